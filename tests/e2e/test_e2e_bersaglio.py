#!/usr/bin/python3
"""End-to-end tests: the command line, the ports and the settings never load
another file or another board than the one the technician named.

Each test runs the real bricola against its own bricola-sim (as test_e2e.py
does) and checks, besides the outcome, that nothing reached the simulated
machine where nothing may: no request, no modem-line change.
"""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_e2e  # noqa: E402
from test_e2e import BRICOLA, TIMEOUT_S, Dati, Scheda  # noqa: E402


class Bersaglio(test_e2e.E2E, unittest.TestCase):

    def Impostazioni(self, testo):
        with open(os.path.join(self.config, "Corvanti", "bricola.ini"), "w") as f:
            f.write(testo)

    def Bricola(self, *argomenti, ambiente=None):
        r = subprocess.run([BRICOLA] + list(argomenti), capture_output=True,
                           env=ambiente or self.Ambiente(), timeout=TIMEOUT_S)
        return r.returncode, r.stdout.decode("utf-8", "replace"), r.stderr.decode("utf-8", "replace")

    def AssertNienteToccato(self):
        self.sim.Ferma()
        self.assertEqual(self.sim.Richieste(), [])
        self.assertFalse(any("dtr" in r for r in self.sim.Righe()), self.sim.Righe()[:5])
        self.AssertSenzaScritture(self.sim.Dump())

    def test_file_named_before_a_trailing_port_is_the_file_loaded(self):
        self.Avvia([Scheda()])
        vecchio = self.Immagine((0x1234, ["-m", "1"], [(0xFC0000, Dati(1024, 40))]), nome="old.bin")
        nuovo_dati = Dati(1024, 41)
        nuovo = self.Immagine((0x1234, ["-m", "1"], [(0xFC0000, nuovo_dati)]), nome="new.bin")
        self.Impostazioni("[Ports]\nCOM3=rfc2217://127.0.0.1:%d\n[Settings]\nFile=%s\n" % (self.sim.porta, vecchio))
        stato, _, errori = self.Bricola("-B", "-S", nuovo, "-C", "3")
        self.sim.Ferma()
        self.assertEqual(stato, 0, errori)
        self.AssertScritto(self.sim.Dump()["schede"][0], 0xFC0000, nuovo_dati)

    def test_port_named_is_that_port_or_nothing(self):
        # COM1 and COM3 are the simulator, the stored port is the first of the
        # list: a port that is not there must never turn into one of them.
        self.Avvia([Scheda()])
        immagine = self.Immagine((0x1234, ["-m", "1"], [(0xFC0000, Dati(512, 42))]))
        url = "rfc2217://127.0.0.1:%d" % self.sim.porta
        self.Impostazioni("[Ports]\nCOM1=%s\nCOM3=%s\nLPT1=unix:%s\n[Settings]\nPorta=0\nFile=%s\n"
                          % (url, url, os.path.join(self.cartella, "none.sock"), immagine))
        casi = [
            (("-B", "-S", "-C", "7", immagine), "Bricola: -C 7: there is no COM7 on this machine"),
            (("-B", "-S", "-C", "COM9", immagine), "Bricola: -C COM9: there is no COM9 on this machine"),
            (("-B", "-S", "-C", "tre", immagine),
             "Bricola: -C tre: not a port (n or COMn for a serial port, 50+n for the nth LPT port, "
             "61 for the Memox on USB)"),
            (("-B", "-S", "-C", "55", immagine), "Bricola: -C 55: this machine has fewer than 5 LPT ports"),
            (("-B", "-R", "-C", "52", os.path.join(self.cartella, "copy.bin")),
             "Bricola: -C 52: this machine has fewer than 2 LPT ports"),
            (("-B", "-E", "-C", "0"),
             "Bricola: -C 0: not a port (n or COMn for a serial port, 50+n for the nth LPT port, "
             "61 for the Memox on USB)"),
        ]
        for argomenti, messaggio in casi:
            with self.subTest(argomenti):
                stato, _, errori = self.Bricola("-L", *argomenti)
                self.assertEqual(stato, 11, errori)
                righe = errori.splitlines()
                self.assertEqual(righe[0], messaggio)
                self.assertEqual(righe[-1], "Port open error")
        self.assertIn("porta assente: 7", self.Log())
        self.AssertNienteToccato()

    def test_port_by_name_loads_through_it(self):
        self.Avvia([Scheda()])
        dati = Dati(512, 43)
        immagine = self.Immagine((0x1234, ["-m", "1"], [(0xFC0000, dati)]))
        self.Impostazioni("[Ports]\nCOM3=rfc2217://127.0.0.1:%d\n" % self.sim.porta)
        stato, _, errori = self.Bricola("-B", "-S", "-C", "COM3", immagine)
        self.sim.Ferma()
        self.assertEqual(stato, 0, errori)
        self.AssertScritto(self.sim.Dump()["schede"][0], 0xFC0000, dati)

    def test_module_with_a_bad_crc_stops_the_job_before_the_line(self):
        self.Avvia([Scheda()])
        immagine = self.Immagine((0x1234, ["-m", "1", "-n", "buono"], [(0xFC0000, Dati(512, 44))]),
                                 (0x1234, ["-m", "1", "-n", "rotto", "--bad-crc"], [(0xFE0000, Dati(512, 45))]))
        self.Impostazioni("[Ports]\nCOM3=rfc2217://127.0.0.1:%d\n" % self.sim.porta)
        stato, _, errori = self.Bricola("-B", "-S", "-C", "3", "-L", immagine)
        self.assertEqual(stato, 16, errori)
        self.assertEqual(errori.splitlines(), [
            'Bricola: module 2 of 2 (code 1234, "rotto"): its CRC is wrong: the file is damaged and '
            'nothing of it is loaded',
            "Program module corrupted"])
        self.assertIn("modulo 2 danneggiato (CRC errato): nessun modulo caricato", self.Log())
        self.AssertNienteToccato()

    def test_module_of_an_unknown_machine_code_is_named_and_the_rest_loaded(self):
        self.Avvia([Scheda()])
        dati = Dati(512, 46)
        immagine = self.Immagine((0x7E77, [], [(0xFC0000, Dati(256, 47))]),
                                 (0x1234, ["-m", "1"], [(0xFC0000, dati)]))
        self.Impostazioni("[Ports]\nCOM3=rfc2217://127.0.0.1:%d\n" % self.sim.porta)
        stato, _, errori = self.Bricola("-B", "-S", "-C", "3", "-L", immagine)
        self.sim.Ferma()
        self.assertEqual(stato, 0, errori)
        self.assertEqual(errori.splitlines()[0],
                         "Bricola: module 1 of 2 (code 7E77): unknown machine code, not loaded")
        self.assertIn("modulo 1 non caricato: codice macchina sconosciuto", self.Log())
        self.AssertScritto(self.sim.Dump()["schede"][0], 0xFC0000, dati)

    def test_stored_file_with_a_comma_in_its_name_is_loaded(self):
        self.Avvia([Scheda()])
        cartella = os.path.join(self.cartella, "fw,v2")
        os.makedirs(cartella)
        dati = Dati(512, 48)
        immagine = self.Immagine((0x1234, ["-m", "1"], [(0xFC0000, dati)]), nome="fw,v2/m.bin")
        self.Impostazioni("[Ports]\nCOM3=rfc2217://127.0.0.1:%d\n[Settings]\nFile=%s\n" % (self.sim.porta, immagine))
        stato, _, errori = self.Bricola("-B", "-S", "-C", "3")
        self.sim.Ferma()
        self.assertEqual(stato, 0, errori)
        self.AssertScritto(self.sim.Dump()["schede"][0], 0xFC0000, dati)

    def test_unreachable_display_is_found_before_the_toolkit(self):
        # An X display nobody serves, as after an ended SSH session.
        ambiente = self.Ambiente()
        for v in ("QT_QPA_PLATFORM", "WAYLAND_DISPLAY"):
            ambiente.pop(v, None)
        ambiente["DISPLAY"] = "127.0.0.1:97"
        stato, uscita, errori = self.Bricola("-?", ambiente=ambiente)
        self.assertEqual((stato, errori), (0, ""))
        self.assertTrue(uscita.startswith("Bricola [-?] [-C {Com}]"), uscita)
        stato, uscita, errori = self.Bricola(ambiente=ambiente)
        self.assertEqual(stato, 1)
        self.assertEqual(uscita, "")
        self.assertIn("the X display '127.0.0.1:97' cannot be opened", errori)


if __name__ == "__main__":
    unittest.main()
