#!/usr/bin/python3
"""End-to-end tests of a line that ends in the middle of a load: the network
serial server closes the connection (an access server rebooted), or the far
end of a pseudo-terminal closes (an adapter pulled out). bricola-sim does it
with --close-after. `bricola -B -S` must notice at once: exit with 68 within
two seconds of the close, with a log line that says what happened, and
without waiting out its retries.
"""

import json
import os
import re
import select
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_e2e_68331  # noqa: E402
import test_e2e_interruzione  # noqa: E402
from test_e2e import BRICOLA, SIM, Dati, FineMisurata, Scheda, Ucciso  # noqa: E402

# Longest time from the end of the line to the end of the program.
FINE_MAX_S = 2
RC_PORT_ACCESS = 68


class LineaPersa(test_e2e_interruzione.Interruzione, unittest.TestCase):

    def CaricaFinoAllaChiusura(self, immagine, segno):
        """Runs the load until the simulator writes `segno` on stderr (the
        close); (exit status, stderr, seconds from the close to the end)."""
        with Ucciso(subprocess.Popen([BRICOLA, "-B", "-S", "-C", "3", "-L", immagine], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=self.Ambiente())) as p:
            limite = time.monotonic() + 60
            while True:
                with open(os.path.join(self.cartella, "sim.err")) as f:
                    if segno in f.read():
                        break
                if p.poll() is not None:
                    self.fail("the load ended before the close: %s\n%s" % (p.returncode, "\n".join(self.RigheLog())))
                self.assertLess(time.monotonic(), limite, "the simulator never closed the line")
                time.sleep(0.02)
            _, errori, durata = FineMisurata(p, lambda: None)
        return p.returncode, errori.decode("utf-8", "replace"), durata

    def test_server_closing_the_connection_during_the_writes_ends_the_load_at_once(self):
        self.opzioniSimulatore = ("--paced", "--close-after", "20000")
        self.Avvia([Scheda()])
        immagine = self.Immagine((0x1234, ["-m", "1"], [(0xFC0000, Dati(65536, 4))]))
        stato, errori, durata = self.CaricaFinoAllaChiusura(immagine, "client disconnesso (chiusura simulata)")
        self.assertEqual(stato, RC_PORT_ACCESS, errori)
        self.assertLess(durata, FINE_MAX_S)
        log = self.RigheLog()
        self.AssertInOrdine(log, ["interfaccia aperta", "connessione chiusa dal server", "chiusura interfaccia"])
        # Nothing was retried on the dead line.
        dopo = log[log.index("connessione chiusa dal server"):]
        self.assertFalse([r for r in dopo if "ritento" in r or "timeout" in r], dopo)
        self.sim.Ferma()
        scheda = self.sim.Dump()["schede"][0]
        self.assertLess(sum(i["lunghezza"] for i in scheda["scritti"]), 65536)

    def test_pseudo_terminal_closed_at_the_far_end_ends_the_load_at_once(self):
        macchina = {"schede": [test_e2e_68331.Scheda68331()]}
        file_macchina = os.path.join(self.cartella, "machine.json")
        with open(file_macchina, "w") as f:
            json.dump(macchina, f)
        errori_sim = open(os.path.join(self.cartella, "sim.err"), "w")
        sim = subprocess.Popen([SIM, "--pty", "--paced", "--close-after", "3000", "--machine", file_macchina],
                               stdout=subprocess.PIPE, stderr=errori_sim, text=True)
        try:
            pronto, _, _ = select.select([sim.stdout], [], [], 10)
            riga = sim.stdout.readline() if pronto else ""
            m = re.match(r"pty (\S+)", riga)
            self.assertTrue(m, riga)
            with open(os.path.join(self.config, "Corvanti", "bricola.ini"), "w") as f:
                f.write("[Ports]\nCOM3=%s\n" % m.group(1))
            dati = test_e2e_68331.DatiCon47(20000, 3)
            immagine = test_e2e_68331.Board68331.Grezza(self, dati)
            stato, errori, durata = self.CaricaFinoAllaChiusura(immagine, "linea chiusa (chiusura simulata)")
        finally:
            if sim.poll() is None:
                sim.terminate()
            sim.wait(10)
            sim.stdout.close()
            errori_sim.close()
        self.assertEqual(stato, RC_PORT_ACCESS, errori)
        self.assertLess(durata, FINE_MAX_S)
        log = self.RigheLog()
        chiusa = [r for r in log if r.startswith("linea chiusa: ")]
        self.assertEqual(len(chiusa), 1, log)
        self.AssertInOrdine(log, ["interfaccia aperta", chiusa[0], "chiusura interfaccia"])


if __name__ == "__main__":
    unittest.main()
