#!/usr/bin/python3
"""Checks the relative links of every Markdown file of the tree.

usage: check_links.py ROOT

Every link and image of a *.md file under ROOT (build folders and hidden
folders left out) that names no URL scheme must point at a file or folder that
exists; a link with a #fragment must name a heading of the Markdown file it
points at (or of its own file when the path is empty), by the anchor a GitHub
page gives that heading. Links inside code (fenced blocks and `spans`) are
text, not links. Each broken link is printed as FILE:LINE: TARGET: REASON and
the status is 1; 0 when every link resolves.
"""
import os
import re
import sys
import urllib.parse

FENCE = re.compile(r"^\s{0,3}(`{3,}|~{3,})")
HEADING = re.compile(r"^\s{0,3}(#{1,6})\s+(.*?)\s*#*\s*$")
CODE_SPAN = re.compile(r"(`+)(.+?)\1")
# [text](target "title") and ![alt](target); the text may hold one level of
# brackets (an image inside a link).
INLINE = re.compile(r"!?\[(?:[^\[\]]|\[[^\[\]]*\])*\]\(\s*<?([^)\s>]*)>?(?:\s+\"[^\"]*\")?\s*\)")
REFERENCE = re.compile(r"^\s{0,3}\[[^\]]+\]:\s*<?(\S+?)>?(?:\s+\"[^\"]*\")?\s*$")
SCHEME = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:")


def markdown_files(root):
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if not d.startswith(".") and not d.startswith("build"))
        for name in sorted(files):
            if name.endswith(".md"):
                yield os.path.join(folder, name)


def slug(text):
    """The anchor GitHub gives a heading: markup dropped, lower case, every
    character that is not a letter, digit, blank, '-' or '_' removed, blanks
    turned into '-'."""
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", text)   # a link keeps its text
    text = text.replace("`", "").lower()
    text = "".join(c for c in text if c.isalnum() or c in " -_")
    return text.replace(" ", "-")


def lines_outside_code(path):
    """(line number, text, text with its code spans blanked) of each line
    outside fenced code."""
    fence = None
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            m = FENCE.match(line)
            if m:
                marker = m.group(1)
                if fence is None:
                    fence = marker[0] * len(marker)
                    continue
                if marker[0] == fence[0] and len(marker) >= len(fence):
                    fence = None
                    continue
            if fence is not None:
                continue
            yield number, line, CODE_SPAN.sub(lambda s: " " * len(s.group(0)), line)


_ANCHORS = {}


def anchors(path):
    cache = _ANCHORS
    if path not in cache:
        found, seen = set(), {}
        for _, line, _ in lines_outside_code(path):
            m = HEADING.match(line)
            if not m:
                continue
            base = slug(m.group(2))
            n = seen.get(base, 0)
            seen[base] = n + 1
            found.add(base if n == 0 else f"{base}-{n}")
        # explicit anchors: <a name="x"></a> or id="x"
        with open(path, encoding="utf-8") as f:
            found.update(re.findall(r"<a\s+(?:name|id)=\"([^\"]+)\"", f.read()))
        cache[path] = found
    return cache[path]


def targets(path):
    for number, _, line in lines_outside_code(path):
        for m in INLINE.finditer(line):
            yield number, m.group(1)
        m = REFERENCE.match(line)
        if m:
            yield number, m.group(1)


def check(root):
    root = os.path.abspath(root)
    broken = []
    for md in markdown_files(root):
        for number, target in targets(md):
            if not target or SCHEME.match(target):
                continue
            path, _, fragment = target.partition("#")
            path = urllib.parse.unquote(path)
            if path.startswith("/"):
                full = os.path.join(root, path.lstrip("/"))
            elif path:
                full = os.path.normpath(os.path.join(os.path.dirname(md), path))
            else:
                full = md
            where = f"{os.path.relpath(md, root)}:{number}: {target}"
            if not os.path.exists(full):
                broken.append(f"{where}: no such file")
            elif fragment:
                if not full.endswith(".md") or os.path.isdir(full):
                    broken.append(f"{where}: an anchor into a file that is not Markdown")
                elif urllib.parse.unquote(fragment).lower() not in anchors(full):
                    broken.append(f"{where}: no heading with this anchor in {os.path.relpath(full, root)}")
    return broken


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    broken = check(argv[1])
    for line in broken:
        print(line)
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
