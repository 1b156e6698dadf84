#!/usr/bin/python3
"""End-to-end tests of what an image file gives the jobs: every module of it or
none, and each module with its own bytes.

- A load-kind-0 module (a raw program for a 68331 board) goes onto the Memox
  key whole, records, CRC and code, on USB and on the parallel port; read back
  from the key it is the same module and lists with its own machine code.
- A file of more than 100 modules is refused before the key is touched, and
  `bricola-tool info` lists its first hundred and ends with the same code; a
  file of 100 loads whole.
- A record file closed by a bare 4-byte trailer of a raw-capable code keeps its
  records: the 68331 board receives the payload only, never the record heads.

The real bricola and bricola-tool against bricola-sim (the key devices on
Unix-domain sockets, the 68331 board over RFC 2217 on 127.0.0.1).
"""

import json
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_e2e  # noqa: E402
import test_e2e_key  # noqa: E402
from test_e2e import TIMEOUT_S  # noqa: E402
from test_e2e_68331 import Scheda68331  # noqa: E402

TOOL = os.environ.get("BRICOLA_TOOL", "")

TROPPI_MODULI = 74
TESTO_TROPPI_MODULI = "The file holds more than 100 modules and can't be loaded"


def Tool(ambiente, *argomenti):
    """bricola-tool ARGS; (exit status, stdout, stderr)."""
    if not TOOL or not os.access(TOOL, os.X_OK):
        raise AssertionError("BRICOLA_TOOL does not name a program: %r" % TOOL)
    r = subprocess.run([TOOL] + list(argomenti), capture_output=True, env=ambiente, timeout=TIMEOUT_S)
    return r.returncode, r.stdout.decode("utf-8", "replace"), r.stderr.decode("utf-8", "replace")


def Piccoli(n):
    """mkimage arguments of n small modules, alternately for 0x0010 and 0x0011."""
    argomenti = []
    for i in range(n):
        argomenti += ["-c", "0x%04X" % (0x0010 + i % 2), "0xFC0000:seq=%d" % (20 + i % 7)]
    return argomenti


class ChiaveBase:
    """The key tests' set-up and helpers (without their test methods)."""

    setUp = test_e2e_key.Chiave.setUp
    tearDown = test_e2e_key.Chiave.tearDown
    Sim = test_e2e_key.Chiave.Sim
    PuntoAssente = test_e2e_key.Chiave.PuntoAssente
    Immagine = test_e2e_key.Chiave.Immagine
    Bricola = test_e2e_key.Chiave.Bricola
    Pagine = test_e2e_key.Chiave.Pagine
    Directory = test_e2e_key.Chiave.Directory
    File = test_e2e_key.Chiave.File
    Leggi = test_e2e_key.Chiave.Leggi
    ScritturePagina = test_e2e_key.Chiave.ScritturePagina
    Ambiente = test_e2e.E2E.Ambiente  # the same two folders: settings and temporary


class Chiave(ChiaveBase, unittest.TestCase):

    def Kind0SullaChiaveERitorno(self, porta, **sim):
        """Two load-kind-0 modules (one plain, one with header and address closed
        by a bare trailer) loaded onto the key and read back."""
        self.Sim(**sim)
        immagine = self.Immagine(["-c", "0x0001", "0x100:seq=300",
                                  "-c", "0x0002", "-l", "0", "-k", "2", "-n", "dati", "-a", "0x40",
                                  "0x200:seq=50", "--trailer"])
        originale = self.Leggi(immagine)
        rc, _, err = self.Bricola("-S", "-C", porta, immagine)
        self.assertEqual(rc, 0, err)
        self.assertIn("upload complete", err)
        # Each key file is its module whole: together they are the image file.
        voci = self.Directory()
        self.assertEqual(len(voci), 2)
        self.assertEqual(self.File(voci[0]) + self.File(voci[1]), originale)
        self.assertEqual(voci[0][4], 8 + 300 + 12)

        rc, _, err = self.Bricola("-R", "-C", porta, "out.bin")
        self.assertEqual(rc, 0, err)
        riletto = os.path.join(self.lavoro, "out.bin")
        self.assertEqual(self.Leggi(riletto), originale)

        # Listed with their own codes and classes, never as an unknown machine.
        rc, elenco, err = self.Bricola("-R", "-C", porta, "DIR")
        self.assertEqual(rc, 0, err)
        righe = elenco.splitlines()
        self.assertEqual(len(righe), 2, elenco)
        self.assertTrue(righe[0].startswith("1 0001 Prog 300 "), elenco)
        self.assertTrue(righe[1].startswith("2 0002 Data 50 dati"), elenco)

        # With its CRCs checked the file read back is what the image was.
        stati = []
        for f in (riletto, immagine):
            rc, uscita, err = Tool(self.Ambiente(), "info", "--json", f)
            self.assertEqual(rc, 0, err)
            o = json.loads(uscita)
            stati.append([(m["code"], m["class"], m["crc"], m["state"], m["load_kind"], m["length"])
                          for m in o["modules"]])
        self.assertEqual(stati[0], stati[1])
        self.assertEqual(stati[0], [(1, 0, "ok", "valid", 0, 300), (2, 2, "ok", "valid", 0, 50)])

    def test_load_kind_0_modules_on_the_usb_key_come_back_whole(self):
        self.Kind0SullaChiaveERitorno("61")

    def test_load_kind_0_modules_on_the_parallel_key_come_back_whole(self):
        self.Kind0SullaChiaveERitorno("51", driver="base")

    def test_more_than_100_modules_are_refused_before_the_key_is_touched(self):
        s = self.Sim(lpt=2, pagina=528)
        troppi = self.Immagine(Piccoli(101), nome="101.bin")
        rc, _, err = self.Bricola("-S", "-C", "52", "-L", troppi)
        self.assertEqual(rc, TROPPI_MODULI, err)
        self.assertIn(TESTO_TROPPI_MODULI, err)
        self.assertEqual(s.Richieste(), [])
        self.assertFalse(os.path.exists(self.file_chiave) and any(p != b"\xff" * 528 for p in self.Pagine(528)))

        # A hundred load whole.
        self.Sim(lpt=2, pagina=528)
        cento = self.Immagine(Piccoli(100), nome="100.bin")
        rc, _, err = self.Bricola("-S", "-C", "52", cento)
        self.assertEqual(rc, 0, err)
        file_ = [v for v in self.Directory(528) if v[2] != 0xF]
        self.assertEqual(len(file_), 100)
        self.assertEqual(b"".join(self.File(v, 528) for v in file_), self.Leggi(cento))


    def test_a_key_of_more_than_100_modules_lists_the_first_100_and_says_so(self):
        self.Sim(lpt=2, pagina=528)
        rc, _, err = self.Bricola("-S", "-C", "52", self.Immagine(Piccoli(100), nome="100.bin"))
        self.assertEqual(rc, 0, err)
        self.sim[-1].Ferma()
        # Another tool put a 101st file on the key: a second entry for the first
        # file, in the first free slot of the directory's continuation page.
        voci = self.Directory(528)
        collegamento = [v for v in voci if v[2] == 0xF]
        self.assertEqual(len(collegamento), 1, voci)
        pagina = collegamento[0][1]
        with open(self.file_chiave, "r+b") as f:
            f.seek(0)
            prima = f.read(8)
            f.seek(pagina * 528)
            continuazione = f.read(528)
            libero = next(i for i in range(66) if continuazione[i * 8:i * 8 + 2] != b"\x33\xcc")
            f.seek(pagina * 528 + libero * 8)
            f.write(prima)
        self.assertEqual(len([v for v in self.Directory(528) if v[2] != 0xF]), 101)
        self.Sim(lpt=2, pagina=528)
        rc, elenco, err = self.Bricola("-R", "-C", "52", "DIR")
        self.assertEqual(rc, TROPPI_MODULI, err)
        self.assertEqual(len(elenco.splitlines()), 100, elenco)
        self.assertIn("Bricola: the key holds more than 100 modules: only the first 100 are listed", err)


class Info(ChiaveBase, unittest.TestCase):

    def test_info_lists_the_first_hundred_and_ends_with_the_refusal(self):
        troppi = self.Immagine(Piccoli(101), nome="101.bin")
        rc, uscita, err = Tool(self.Ambiente(), "info", "--json", troppi)
        self.assertEqual(rc, TROPPI_MODULI, err)
        o = json.loads(uscita)
        self.assertEqual((o["result"], o["analysis_error"], o["module_count"], o["preselected_count"]),
                         (TROPPI_MODULI, 5, 100, 0))
        self.assertEqual((o["loadable"], o["all_valid"]), (False, False))
        self.assertEqual(o["message"], TESTO_TROPPI_MODULI)
        self.assertEqual([m["number"] for m in o["modules"]], list(range(1, 101)))
        self.assertTrue(all(m["state"] == "valid" for m in o["modules"]))

        rc, uscita, err = Tool(self.Ambiente(), "info", troppi)
        self.assertEqual(rc, TROPPI_MODULI)
        self.assertIn("modules: 100, preselected: 0\n", uscita)
        self.assertIn("(%d)" % TROPPI_MODULI, err)

        rc, uscita, err = Tool(self.Ambiente(), "info", "--json", self.Immagine(Piccoli(100), nome="100.bin"))
        self.assertEqual(rc, 0, err)
        o = json.loads(uscita)
        self.assertEqual((o["module_count"], o["preselected_count"], o["loadable"]), (100, 100, True))


class Scheda68331Base:
    """The load tests' set-up and helpers (without their test methods)."""

    opzioniSimulatore = ()
    setUp = test_e2e.E2E.setUp
    tearDown = test_e2e.E2E.tearDown
    Avvia = test_e2e.E2E.Avvia
    Immagine = test_e2e.E2E.Immagine
    Ambiente = test_e2e.E2E.Ambiente
    Carica = test_e2e.E2E.Carica


class Board68331(Scheda68331Base, unittest.TestCase):

    def test_a_record_file_closed_by_a_bare_trailer_sends_its_payload_only(self):
        dati = test_e2e.Dati(300, 41)
        casi = [
            ("end record", 0x0001, [], False),
            ("bare trailer", 0x0001, ["--trailer"], True),
            ("header and address, bare trailer", 0x0000, ["-l", "0", "-a", "0x40", "--trailer"], True),
        ]
        for nome, codice, opzioni, trailer in casi:
            with self.subTest(nome):
                immagine = self.Immagine((codice, opzioni, [(0x100, dati)]), nome="m%d.bin" % len(nome))
                with open(immagine, "rb") as f:
                    contenuto = f.read()
                self.assertEqual(contenuto[-12:-8] == b"\xff" * 4, not trailer)

                rc, uscita, err = Tool(self.Ambiente(), "info", "--json", immagine)
                self.assertEqual(rc, 0, err)
                o = json.loads(uscita)
                self.assertFalse(o["raw"])
                m = o["modules"][0]
                self.assertEqual((m["code"], m["length"], m["size"], m["load_kind"], m["crc"]),
                                 (codice, 300, 300, 0, "ok"))
                self.assertEqual(contenuto[m["file_start"]:m["file_end"]], dati)

                self.Avvia([Scheda68331(codice=codice)])
                stato, errori = self.Carica(immagine)
                self.assertEqual(stato, 0, errori)
                scheda = self.sim.Dump()["schede"][0]
                self.assertEqual(scheda["anomalie"], [])
                self.assertEqual(bytes.fromhex(scheda["scritti"][0]["dati"]), dati)
                self.assertEqual([t["lunghezza"] for t in scheda["trasferimenti"]], [300])


if __name__ == "__main__":
    unittest.main()
