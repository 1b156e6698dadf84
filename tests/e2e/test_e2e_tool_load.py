#!/usr/bin/python3
"""End-to-end tests of `bricola-tool load`: the real program against
bricola-sim over RFC 2217 on 127.0.0.1, one simulator, settings folder and
temporary folder per test. The load must end as `bricola -B -S` ends the same
load (exit status, port checks), with the tool's own options (--modules,
--verify, --json, --wait) and its stop through the job's stop step on SIGINT
and SIGTERM.
"""

import json
import os
import re
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_e2e  # noqa: E402
import test_e2e_interruzione  # noqa: E402
import test_e2e_key  # noqa: E402
from test_e2e import BRICOLA, TIMEOUT_S, Dati, FineMisurata, Scheda, Ucciso  # noqa: E402
from test_e2e_tool import Strumento, TOOL  # noqa: E402


class CaricaStrumento(Strumento, unittest.TestCase):
    """Loads that run to their end."""

    AssertScritto = test_e2e.E2E.AssertScritto
    CaricaBatch = test_e2e.E2E.Carica

    def Scritti(self, scheda):
        return sum(i["lunghezza"] for i in scheda["scritti"])

    def test_a_resident_boot_load_and_each_read_back_mode(self):
        dati = Dati(8192, 1)
        casi = [((), False), (("--verify", "opt"), False), (("--verify", "yes"), True), (("--verify", "no"), False)]
        for opzioni, conLettura in casi:
            with self.subTest(opzioni=opzioni):
                if self.sim:
                    self.sim.Ferma()
                self.Avvia([Scheda()])
                immagine = self.Immagine((0x1234, ["-m", "1", "-n", "App"], [(0xFC0000, dati)]))
                stato, uscita, errori = self.Tool("load", "-C", "3", "-L", *opzioni, immagine)
                self.assertEqual((stato, errori), (0, ""))
                self.assertRegex(uscita, r"^loaded 1 module \(8192 bytes\) in \d+\.\d s\n$")
                self.sim.Ferma()
                dump = self.sim.Dump()
                locale = dump["schede"][0]
                self.AssertScritto(locale, 0xFC0000, dati)
                self.assertEqual(self.Scritti(locale), len(dati))
                self.assertTrue(locale["fineRicevuto"])
                # Micro type 1 needs no read-back in the optimised mode.
                self.assertEqual("Read" in [c for _, c in self.sim.Richieste()], conLettura)
                self.AssertInOrdine(self.Log(), ["start", "interfaccia aperta", "InvioGetFirma: f3 60 03 18",
                                                 "distributore codice 1234", "traferimento completato",
                                                 "chiusura interfaccia"])
                for f in os.listdir(self.tmp):
                    os.remove(os.path.join(self.tmp, f))

    def ImmagineDue(self):
        self.Avvia([Scheda(), Scheda(nome="pagamenti", codice=0x2001, versione=0x67, can=0x0482)])
        return self.Immagine((0x1234, ["-m", "1", "-n", "Controllo"], [(0xFC0000, Dati(4096, 1))]),
                             (0x2001, ["-m", "1", "-a", "0x0482", "-n", "Pagamenti"], [(0xFC0000, Dati(2048, 2))]))

    def test_modules_loads_only_the_modules_asked_for(self):
        immagine = self.ImmagineDue()
        stato, o, errori = self.Json("load", "-C", "3", "--modules", "2", immagine)
        self.assertEqual(stato, 0, errori)
        self.assertEqual((o["modules"], o["bytes"]), ([2], 2048))
        # The module left out is named on standard error, as batch mode names one.
        self.assertIn("module 1 of 2 (code 1234, \"Controllo\"): not among the modules asked for", errori)
        self.sim.Ferma()
        dump = self.sim.Dump()
        self.assertEqual(self.Scritti(dump["schede"][0]), 0)
        self.AssertScritto(dump["schede"][1], 0xFC0000, Dati(2048, 2))

    def test_modules_that_cannot_be_read_or_are_not_in_the_file_end_with_72(self):
        immagine = self.ImmagineDue()
        casi = [(("--modules", "3"), "holds 2 modules, there is no module 3"),
                (("--modules", "1,x"), "--modules needs module numbers"),
                (("--modules", "0"), "--modules needs module numbers"),
                (("--modules", ""), "--modules needs module numbers"),
                (("--verify", "maybe"), "--verify needs yes, opt or no, not 'maybe'"),
                ((), "no image file given")]
        for opzioni, lamentela in casi:
            with self.subTest(opzioni=opzioni):
                argomenti = ["load", "-C", "3"] + list(opzioni) + ([immagine] if opzioni else [])
                stato, uscita, errori = self.Tool(*argomenti)
                self.assertEqual((stato, uscita), (72, ""), errori)
                self.assertIn(lamentela, errori)
                self.assertIn("Usage: bricola-tool load", errori)
        self.sim.Ferma()
        self.assertEqual(self.sim.Richieste(), [])

    def test_json_of_a_load_and_of_a_failure_and_the_status_of_batch_mode(self):
        self.Avvia([Scheda()])
        immagine = self.Immagine((0x1234, ["-m", "1"], [(0xFC0000, Dati(4096, 5))]))
        stato, o, errori = self.Json("load", "-C", "3", immagine)
        self.assertEqual((stato, errori), (0, ""))
        self.assertEqual(list(o), ["command", "result", "message", "file", "port", "modules", "verify", "bytes",
                                   "seconds", "failed_module", "phase", "phase_code"])
        self.assertEqual((o["command"], o["result"], o["message"], o["file"], o["port"]),
                         ("load", 0, "ok", immagine, "COM3"))
        self.assertEqual((o["modules"], o["verify"], o["bytes"]), ([1], "opt", 4096))
        self.assertIsInstance(o["seconds"], float)
        self.assertGreater(o["seconds"], 0)
        self.assertEqual((o["failed_module"], o["phase"], o["phase_code"]), (None, None, None))

        # A module for another machine: the tool ends with batch mode's code.
        self.sim.Ferma()
        self.Avvia([Scheda()])
        altra = self.Immagine((0x4321, ["-m", "1"], [(0xFC0000, Dati(1024, 3))]), nome="altra.bin")
        stato, o, errori = self.Json("load", "-C", "3", altra)
        self.assertEqual(stato, 24, errori)
        self.assertEqual(o["message"], "program and dispenser are not compatible")
        self.assertIn("bricola-tool load: program and dispenser are not compatible (24)", errori)
        self.assertEqual((o["failed_module"], o["bytes"]), (1, 0))
        self.assertIsInstance(o["phase"], str)
        self.assertIsInstance(o["phase_code"], int)
        self.sim.Ferma()
        self.Avvia([Scheda()])
        stato_batch, errori_batch = self.CaricaBatch(altra)
        self.assertEqual(stato_batch, stato, errori_batch)

    def test_an_absent_port_ends_with_11_and_batch_modes_line(self):
        self.Avvia([Scheda()])
        immagine = self.Immagine((0x1234, ["-m", "1"], [(0xFC0000, Dati(1024, 1))]))
        stato, uscita, errori = self.Tool("load", "-C", "9", immagine)
        self.assertEqual((stato, uscita), (11, ""), errori)
        r = subprocess.run([BRICOLA, "-B", "-S", "-C", "9", immagine], capture_output=True, env=self.Ambiente(),
                           timeout=TIMEOUT_S)
        self.assertEqual(r.returncode, 11)
        riga = r.stderr.decode("utf-8", "replace").splitlines()[0]
        self.assertTrue(riga.startswith("Bricola: "), riga)
        self.assertIn(riga, errori.splitlines())
        stato, o, _ = self.Json("load", "-C", "9", immagine)
        self.assertEqual((stato, o["result"], o["failed_module"]), (11, 11, None))
        self.sim.Ferma()
        self.assertEqual(self.sim.Richieste(), [])

class CaricaChiave(unittest.TestCase):
    """A key port loads the key, as batch mode does."""

    Chiave = test_e2e_key.Chiave
    setUp, tearDown, Sim, Immagine = Chiave.setUp, Chiave.tearDown, Chiave.Sim, Chiave.Immagine
    Pagine, Directory, File = Chiave.Pagine, Chiave.Directory, Chiave.File
    Leggi, Registro = Chiave.Leggi, Chiave.Registro

    def test_the_usb_key_is_loaded_as_batch_mode_loads_it(self):
        self.Sim()
        immagine = self.Immagine(["-c", "0x0010", "-l", "3", "-n", "app", "0xFC0000:seq=1000",
                                  "-c", "0x0011", "-a", "0x482", "0x400000:seq=700"])
        env = dict(os.environ, XDG_CONFIG_HOME=self.config, TMPDIR=self.tmp)
        r = subprocess.run([TOOL, "load", "-C", "61", "-L", "--json", immagine], capture_output=True, env=env,
                           timeout=TIMEOUT_S)
        self.assertEqual(r.returncode, 0, r.stderr)
        o = json.loads(r.stdout)
        self.assertEqual((o["result"], o["port"], o["modules"]), (0, "USB", [1, 2]))
        voci = self.Directory(264)
        self.assertEqual(len(voci), 2)
        self.assertEqual(self.File(voci[0]) + self.File(voci[1]), self.Leggi(immagine))
        for riga in ("interfaccia aperta", "caricamento modulo successivo", "chiusura interfaccia"):
            self.assertIn(riga, self.Registro())


class CaricaInterrotta(Strumento, unittest.TestCase):
    """A load stopped by a signal, against a paced simulator (real line timing)."""

    opzioniSimulatore = ("--paced",)

    RigheLog = test_e2e_interruzione.Interruzione.RigheLog

    def test_sigint_and_sigterm_stop_the_load_through_its_stop_step(self):
        for segnale, atteso, nome in ((signal.SIGINT, 130, "SIGINT"), (signal.SIGTERM, 143, "SIGTERM")):
            with self.subTest(segnale=nome):
                if self.sim:
                    self.sim.Ferma()
                for f in os.listdir(self.tmp):
                    os.remove(os.path.join(self.tmp, f))
                self.Avvia([Scheda()])
                immagine = self.Immagine((0x1234, ["-m", "1"], [(0xFC0000, Dati(65536, 4))]))
                with Ucciso(subprocess.Popen([TOOL, "load", "-C", "3", "-L", "--json", immagine],
                                             stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                             env=self.Ambiente())) as p:
                    limite = time.monotonic() + 60
                    while sum(1 for r in self.RigheLog() if re.match(r"invio (\w+ )?dati ", r)) < 3:
                        self.assertIsNone(p.poll(), "the load ended before the signal")
                        self.assertLess(time.monotonic(), limite, "no data packet in time")
                        time.sleep(0.05)
                    uscita, errori, durata = FineMisurata(p, lambda: p.send_signal(segnale))
                errori = errori.decode("utf-8", "replace")
                self.assertEqual(p.returncode, atteso, errori)
                self.assertLess(durata, 8)
                o = json.loads(uscita.decode())
                self.assertEqual((o["result"], o["message"], o["failed_module"]), (atteso, "link interrupted", 1))
                self.assertIn("bricola-tool load: link interrupted", errori)
                log = self.Log()
                self.AssertInOrdine(log, ["start", "interruzione dal segnale " + nome, "chiusura interfaccia", "stop"])
                self.assertEqual(log[-1], "stop")
                testo = self.sim.AttendiErrore("client disconnesso (fine connessione)")
                self.assertIn("client disconnesso (fine connessione)", testo)

    def test_progress_on_a_terminal(self):
        self.Avvia([Scheda()])
        immagine = self.Immagine((0x1234, ["-m", "1"], [(0xFC0000, Dati(32768, 7))]))
        stato, uscita, testo = self.ToolSuTerminale("load", "-C", "3", immagine)
        self.assertEqual(stato, 0)
        self.assertRegex(uscita, r"^loaded 1 module \(32768 bytes\)")
        self.assertRegex(testo, r"\r\x1b\[Kloading module  module 1  \d+/\d+ bytes")
        # The line is cleared at the end.
        self.assertTrue(testo.endswith("\r\x1b[K"), repr(testo[-40:]))


if __name__ == "__main__":
    unittest.main()
