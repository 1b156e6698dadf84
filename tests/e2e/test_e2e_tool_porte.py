#!/usr/bin/python3
"""End-to-end tests of `bricola-tool load` on several ports at once: one
process loads the same image into several simulated machines (one bricola-sim
each on 127.0.0.1, one COM entry each), one of them made to fail; the others
must hold the image, the exit status must be the failed port's code, the JSON
and the summary must agree, SIGINT must stop them all through their stop
steps, and every log line must carry its port.
"""

import collections
import glob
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
from test_e2e import TIMEOUT_S, Dati, Scheda, Simulatore  # noqa: E402
from test_e2e_tool import Strumento, TOOL  # noqa: E402

LUNGHEZZA = 16384
# A board that refuses its third write and every one after it: the load
# retries and ends with the write's failure.
GUASTO_TERZA_SCRITTURA = [{"tipo": "nack", "richiesta": "Write", "dopo": 2}]


class Banco(Strumento):
    """A bench of simulated machines, one per COM entry."""

    AssertScritto = test_e2e.E2E.AssertScritto

    def Macchine(self, porte, guaste=(), opzioni=()):
        """One simulator per COM number in porte (those in guaste refuse their
        third write); the [Ports] entries; {port: simulator}."""
        self.simulatori = {}
        righe = ["[Ports]"]
        for n in porte:
            cartella = os.path.join(self.cartella, "com%d" % n)
            os.makedirs(cartella)
            scheda = Scheda(guasti=GUASTO_TERZA_SCRITTURA) if n in guaste else Scheda()
            self.simulatori[n] = Simulatore(cartella, {"schede": [scheda]}, opzioni)
            righe.append("COM%d=rfc2217://127.0.0.1:%d" % (n, self.simulatori[n].porta))
        with open(os.path.join(self.config, "Corvanti", "bricola.ini"), "w") as f:
            f.write("\n".join(righe) + "\n")
        return self.simulatori

    def tearDown(self):
        for s in getattr(self, "simulatori", {}).values():
            s.Ferma()
        super().tearDown()

    def ImmagineUna(self, n=LUNGHEZZA):
        return self.Immagine((0x1234, ["-m", "1", "-n", "App"], [(0xFC0000, Dati(n, 5))]))

    def LogPerPorta(self):
        """{port name: [its log texts]}; every line whole and carrying its port."""
        per = collections.defaultdict(list)
        for testo in self.Log():
            m = re.match(r"^(COM\d+): (.*)$", testo)
            self.assertIsNotNone(m, "a log line without its port: %r" % testo)
            self.assertNotRegex(testo, r"\d\d/\d\d/\d{4} \d\d:\d\d:\d\d ")
            per[m.group(1)].append(m.group(2))
        return per


class PiuPorte(Banco, unittest.TestCase):
    """Several machines, one command."""

    def test_eight_machines_one_failing_its_third_write(self):
        porte = list(range(3, 11))
        simulatori = self.Macchine(porte, guaste=(8,))
        immagine = self.ImmagineUna()
        stato, o, errori = self.Json("load", "--ports", "3-10", "-L", immagine)
        for s in simulatori.values():
            s.Ferma()
        self.assertNotIn(stato, (0, 72), errori)
        self.assertEqual([p["port"] for p in o["ports"]], ["COM%d" % n for n in porte])
        for p in o["ports"]:
            with self.subTest(porta=p["port"]):
                if p["port"] == "COM8":
                    self.assertEqual(p["result"], stato)
                    self.assertNotEqual(p["message"], "ok")
                    self.assertIsInstance(p["phase"], str)
                    self.assertTrue(p["phase"])
                    self.assertIsInstance(p["phase_code"], int)
                    self.assertEqual(p["bytes"], 0)
                else:
                    self.assertEqual((p["result"], p["message"], p["bytes"]), (0, "ok", LUNGHEZZA))
                    self.assertIsNone(p["phase"])
                self.assertGreater(p["seconds"], 0)
        self.assertEqual((o["command"], o["modules"]), ("load", [1]))
        self.assertIn("bricola-tool load: COM8: ", errori)
        for n, s in simulatori.items():
            scheda = s.Dump()["schede"][0]
            if n == 8:
                self.assertTrue(any(" guasto " in r for r in s.Righe()))
                self.assertFalse(scheda["fineRicevuto"])
            else:
                self.AssertScritto(scheda, 0xFC0000, Dati(LUNGHEZZA, 5))
                self.assertTrue(scheda["fineRicevuto"])
        # One file, every port's lines whole and named; each job from its
        # start to its end, as a load alone writes it.
        per = self.LogPerPorta()
        self.assertEqual(sorted(per), sorted("COM%d" % n for n in porte))
        for nome, righe in per.items():
            with self.subTest(log=nome):
                self.AssertInOrdine(righe, ["start", "interfaccia aperta", "distributore codice 1234",
                                            "chiusura interfaccia"])
                if nome != "COM8":
                    self.assertIn("traferimento completato", righe)

    def test_an_absent_port_fails_alone_and_the_summary_names_it_first(self):
        self.Macchine([3, 4])
        immagine = self.ImmagineUna(4096)
        stato, uscita, errori = self.Tool("load", "-C", "4", "-C", "12", "-C", "3", immagine)
        for s in self.simulatori.values():
            s.Ferma()
        self.assertEqual(stato, 11, errori)
        righe = uscita.splitlines()
        self.assertRegex(righe[0], r"^port +result +bytes +seconds +message$")
        # The failure first, then the ports that loaded, in port order.
        self.assertRegex(righe[1], r"^COM12 +11 +0 +\d+\.\d +-C 12: there is no COM12 on this machine$")
        self.assertRegex(righe[2], r"^COM3 +0 +4096 +\d+\.\d +ok$")
        self.assertRegex(righe[3], r"^COM4 +0 +4096 +\d+\.\d +ok$")
        self.assertRegex(righe[4], r"^loaded 2 of 3 ports in \d+\.\d s; failed: COM12$")
        self.assertEqual(len(righe), 5, uscita)
        self.assertIn("bricola-tool load: COM12: -C 12: there is no COM12 on this machine (11)", errori)
        for n in (3, 4):
            self.AssertScritto(self.simulatori[n].Dump()["schede"][0], 0xFC0000, Dati(4096, 5))

    def test_every_port_loaded_exits_0(self):
        self.Macchine([5, 6, 7])
        immagine = self.ImmagineUna(4096)
        stato, o, errori = self.Json("load", "-C", "5", "--ports", "6-7", immagine)
        self.assertEqual(stato, 0, errori)
        self.assertEqual(o["message"], "ok")
        self.assertEqual([(p["port"], p["result"], p["bytes"]) for p in o["ports"]],
                         [("COM5", 0, 4096), ("COM6", 0, 4096), ("COM7", 0, 4096)])

    def test_port_lists_that_cannot_be_taken_end_with_72_and_touch_nothing(self):
        self.Macchine([3])
        immagine = self.ImmagineUna(4096)
        casi = [
            (("--ports", "10-3"), "the range 10-3 ends before it starts"),
            (("--ports", "3,4,3"), "COM3 is named twice"),
            (("-C", "3", "--ports", "2-4"), "COM3 is named twice"),
            (("--ports", "3,x"), "needs COM numbers from 1 to 255"),
            (("--ports", ""), "needs COM numbers from 1 to 255"),
            (("-C", "3", "-C", "61"), "is the Memox"),
            (("-C", "3", "-C", "USB"), "is the Memox"),
            (("--ports", "50-52"), "is the Memox"),
        ]
        for argomenti, lamentela in casi:
            with self.subTest(argomenti=argomenti):
                stato, uscita, errori = self.Tool("load", *argomenti, immagine)
                self.assertEqual((stato, uscita), (72, ""), errori)
                self.assertIn(lamentela, errori)
        self.simulatori[3].Ferma()
        self.assertEqual([r for r in self.simulatori[3].Righe() if " -> " in r], [])

    def test_the_live_table_on_a_terminal(self):
        self.Macchine([3, 4])
        immagine = self.ImmagineUna(32768)
        stato, uscita, testo = self.ToolSuTerminale("load", "-C", "3", "-C", "4", immagine)
        self.assertEqual(stato, 0)
        self.assertRegex(uscita, r"loaded 2 of 2 ports")
        self.assertRegex(testo, r"\r\x1b\[Kport +board +phase +bytes +speed +elapsed")
        self.assertRegex(testo, r"\r\x1b\[KCOM3 +")
        self.assertRegex(testo, r"\r\x1b\[KCOM4 +")
        # The table is cleared at the end.
        self.assertTrue(testo.endswith("\r\x1b[J"), repr(testo[-40:]))


class PiuPorteInterrotte(Banco, unittest.TestCase):
    """A load on several ports stopped by a signal, against paced simulators."""

    def test_sigint_stops_every_port_through_its_stop_step(self):
        porte = [3, 4, 5]
        self.Macchine(porte, opzioni=("--paced",))
        immagine = self.ImmagineUna(65536)
        p = subprocess.Popen([TOOL, "load", "--ports", "3-5", "-L", "--json", immagine], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, env=self.Ambiente())
        try:
            limite = time.monotonic() + 60
            while True:
                log = self.Log() if glob.glob(os.path.join(self.tmp, "BricolaLog*.txt")) else []
                per = collections.Counter(m.group(1) for m in (re.match(r"^(COM\d+): invio (\w+ )?dati ", t)
                                                               for t in log) if m)
                if all(per["COM%d" % n] >= 2 for n in porte):
                    break
                self.assertIsNone(p.poll(), "the load ended before the signal")
                self.assertLess(time.monotonic(), limite, "no data packet in time")
                time.sleep(0.05)
            p.send_signal(signal.SIGINT)
            uscita, errori = p.communicate(timeout=30)
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
        errori = errori.decode("utf-8", "replace")
        self.assertEqual(p.returncode, 130, errori)
        o = json.loads(uscita.decode())
        self.assertEqual((o["result"], o["message"]), (130, "link interrupted"))
        self.assertEqual([(x["port"], x["result"]) for x in o["ports"]], [("COM3", 130), ("COM4", 130), ("COM5", 130)])
        per = self.LogPerPorta()
        for n in porte:
            with self.subTest(porta=n):
                righe = per["COM%d" % n]
                self.AssertInOrdine(righe, ["start", "interruzione dal segnale SIGINT", "chiusura interfaccia",
                                            "stop"])
                self.assertEqual(righe[-1], "stop")
                testo = self.simulatori[n].AttendiErrore("client disconnesso (fine connessione)")
                self.assertIn("client disconnesso (fine connessione)", testo)


if __name__ == "__main__":
    unittest.main(verbosity=2)
