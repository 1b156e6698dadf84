#!/usr/bin/python3
"""The link checker on small trees made here: a sound tree passes, and each
kind of broken link fails the check, named with its file and line."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECKER = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(__file__), "check_links.py")


def tree(files):
    root = tempfile.mkdtemp(prefix="links.")
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)
    return root


def run(root):
    p = subprocess.run(["/usr/bin/python3", CHECKER, root], capture_output=True, text=True)
    return p.returncode, p.stdout


SOUND = {
    "README.md": (
        "# Tool\n\n![picture](docs/p.png)\n\n"
        "See [the manual](docs/manual/loading.md#exit-status-of-a-load), "
        "[codes](docs/manual/loading.md#28-and-the-port-codes) and [below](#the-key-bricola--c-61).\n\n"
        "## The key (`bricola -C 61`)\n\n"
        "[site](https://example.org/x.md) [mail](mailto:a@b) [src](sim/) [ref]\n\n"
        "[ref]: docs/manual/loading.md\n"),
    "docs/p.png": "",
    "docs/manual/loading.md": (
        "# Loading\n\n## Exit status of a load\n\n### 28 and the port codes\n\n"
        "## Twice\n\n## Twice\n\n[second](#twice-1) [up](../../README.md#tool)\n\n"
        "```sh\n[not a link](nowhere.md)\n```\n\n"
        "In code: `[x](missing.md)` is text.\n"),
    "sim/main.cpp": "",
    "build-x/notes.md": "[ignored](missing.md)\n",
}


class Links(unittest.TestCase):
    def test_sound_tree_passes(self):
        code, out = run(tree(SOUND))
        self.assertEqual(code, 0, out)

    def test_each_broken_link_is_named(self):
        cases = [
            ("README.md", "[gone](docs/manual/unloading.md)\n", "README.md:1: docs/manual/unloading.md"),
            ("README.md", "![gone](docs/q.png)\n", "README.md:1: docs/q.png"),
            ("docs/manual/loading.md", "# L\n\n[up](../README.md)\n", "docs/manual/loading.md:3: ../README.md"),
            ("README.md", "[anchor](docs/manual/loading.md#exit-status)\n", "#exit-status: no heading"),
            ("README.md", "# A\n\n[self](#b)\n", "README.md:3: #b: no heading"),
            ("README.md", "[twice](docs/manual/loading.md#twice-2)\n", "#twice-2: no heading"),
            ("README.md", "[into code](sim/main.cpp#L3)\n", "not Markdown"),
            ("README.md", "[ref]\n\n[ref]: docs/none.md\n", "README.md:3: docs/none.md"),
        ]
        for path, text, expected in cases:
            with self.subTest(path=path, text=text):
                files = dict(SOUND)
                files[path] = text
                code, out = run(tree(files))
                self.assertEqual(code, 1, out)
                self.assertIn(expected, out)


if __name__ == "__main__":
    unittest.main()
