#!/usr/bin/python3
"""The bash completion of bricola-tool, sourced into a plain `bash --norc`.

Usage: test_completamento.py COMPLETION_SCRIPT BRICOLA_TOOL

What it offers is compared with the program's own texts: the commands with
`bricola-tool --help`, each command's options with `bricola-tool CMD --help`,
so the two cannot drift apart. The -C values come from `bricola-tool ports`
run against a settings file of the test's own (XDG_CONFIG_HOME).
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

SCRIPT, PROGRAMMA = (os.path.abspath(p) for p in sys.argv[1:3])

# Completes the last of `parole` (the program name first) and prints COMPREPLY.
ESEGUI = r'''
source "$SCRIPT" || exit 90
COMP_WORDS=("$@")
COMP_CWORD=$(($# - 1))
COMP_LINE="$*"
COMP_POINT=${#COMP_LINE}
_bricola_tool || exit 91
printf '%s\n' "${COMPREPLY[@]}"
'''


def Testo(*argomenti, ambiente=None):
    r = subprocess.run([PROGRAMMA, *argomenti], capture_output=True, text=True, timeout=30, env=ambiente)
    return r.stdout


def Sezione(testo, titolo):
    """The lines of a usage text's section, from its title to the next blank line."""
    righe = testo.splitlines()
    inizio = righe.index(titolo) + 1
    fine = next((i for i in range(inizio, len(righe)) if not righe[i].strip()), len(righe))
    return righe[inizio:fine]


def OpzioniDelUso(comando):
    """Every option a command's usage names in its Options section (-o, --output both)."""
    opzioni = set()
    for riga in Sezione(Testo(comando, "--help"), "Options:"):
        m = re.match(r"^  (-[^\s,]+)(?:, (-[^\s,]+))?", riga)
        if m:
            opzioni.update(o for o in m.groups() if o)
    return opzioni


class Completamento(unittest.TestCase):

    def setUp(self):
        self.cartella = tempfile.mkdtemp(prefix="bricola-completion-")
        self.addCleanup(shutil.rmtree, self.cartella, ignore_errors=True)
        impostazioni = os.path.join(self.cartella, "config", "Corvanti")
        os.makedirs(impostazioni)
        with open(os.path.join(impostazioni, "bricola.ini"), "w") as f:
            f.write("[Ports]\nCOM3=rfc2217://127.0.0.1:9\n")
            for voce in ("COM12", "LPT2", "PIC1"):
                f.write("%s=unix:%s/nessuno\n" % (voce, self.cartella))
        self.ambiente = dict(os.environ, XDG_CONFIG_HOME=os.path.join(self.cartella, "config"))

    def Completa(self, *parole, cartella=None, programma=PROGRAMMA):
        r = subprocess.run(["bash", "--norc", "--noprofile", "-c", ESEGUI, "bash", programma, *parole],
                           cwd=cartella or self.cartella, env=dict(self.ambiente, SCRIPT=SCRIPT),
                           capture_output=True, text=True, timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, "")
        return [riga for riga in r.stdout.split("\n") if riga]

    def test_commands_are_the_usage_commands(self):
        comandi = [riga.split()[0] for riga in Sezione(Testo("--help"), "Commands:") if riga.startswith("  ")]
        self.assertIn("load", comandi)
        self.assertEqual(self.Completa(""), comandi)
        self.assertEqual(self.Completa("micro-"), ["micro-check", "micro-erase"])
        self.assertEqual(set(self.Completa("--")), {"--help", "--version"})

    def test_options_of_every_command_are_its_usage_options(self):
        comandi = [riga.split()[0] for riga in Sezione(Testo("--help"), "Commands:") if riga.startswith("  ")]
        for comando in comandi:
            with self.subTest(comando=comando):
                uso = OpzioniDelUso(comando)
                self.assertTrue(uso, comando)
                self.assertEqual(set(self.Completa(comando, "-")), uso)
        self.assertEqual(set(self.Completa("load", "-C", "3", "--")),
                         {"--ports", "--modules", "--verify", "--wait", "--json", "--help"})
        self.assertEqual(self.Completa("load", "--verify", ""), ["yes", "opt", "no"])
        self.assertEqual(self.Completa("read-flash", "--map", "M512"), ["M512", "M512x", "M512r"])

    def test_port_values_come_from_the_port_list(self):
        # The machine's own serial devices may add COM ports; the settings'
        # entries, the key on the first LPT port (51) and on USB (61) are
        # always there, and a PIC interface (no -C value) never.
        valori = self.Completa("load", "-C", "")
        self.assertTrue({"3", "12", "51", "61"} <= set(valori), valori)
        tabella = [riga.split() for riga in Testo("ports", ambiente=self.ambiente).splitlines()]
        self.assertEqual(tabella[0][:2], ["port", "-C"])
        self.assertEqual(valori, [r[1] for r in tabella[1:] if len(r) > 1 and r[1].isdigit()])
        uno = self.Completa("boot-check", "-C", "1")
        self.assertIn("12", uno)
        self.assertTrue(all(v.startswith("1") for v in uno), uno)
        self.assertEqual(self.Completa("boot-check", "-C1"), ["-C" + v for v in uno])

    def test_port_values_are_quiet_and_quick_when_the_list_cannot_be_had(self):
        self.assertEqual(self.Completa("load", "-C", "", programma=os.path.join(self.cartella, "assente")), [])
        fermo = os.path.join(self.cartella, "fermo")
        with open(fermo, "w") as f:
            f.write("#!/bin/sh\necho 'a line on standard error' >&2\nexec sleep 30\n")
        os.chmod(fermo, 0o755)
        inizio = time.monotonic()
        self.assertEqual(self.Completa("micro-check", "-C", "", programma=fermo), [])
        self.assertLess(time.monotonic() - inizio, 10)

    def test_image_files_then_every_file(self):
        immagini = os.path.join(self.cartella, "immagini")
        os.makedirs(os.path.join(immagini, "vecchie"))
        for nome in ("fw.bin", "OLD.BIN", "nota.txt", "con spazio.bin"):
            open(os.path.join(immagini, nome), "w").close()
        for comando in ("load", "info", "verify"):
            with self.subTest(comando=comando):
                self.assertEqual(sorted(self.Completa(comando, "", cartella=immagini)),
                                 ["OLD.BIN", "con spazio.bin", "fw.bin", "vecchie"])
        self.assertEqual(self.Completa("load", "-C", "3", "f", cartella=immagini), ["fw.bin"])
        # No image file matches: every file.
        self.assertEqual(self.Completa("load", "no", cartella=immagini), ["nota.txt"])
        self.assertEqual(sorted(self.Completa("read-flash", "-o", "", cartella=immagini)),
                         ["OLD.BIN", "con spazio.bin", "fw.bin", "nota.txt", "vecchie"])
        # Commands without a file argument offer none.
        self.assertEqual(self.Completa("boot-check", "", cartella=immagini), [])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
