#!/usr/bin/python3
"""The fault matrix, continued: the Memox key. One fault of the common
vocabulary (`chiave.guasti.richieste` of bricola-sim's devices) is aimed at one
request of a key load (`bricola -B -S`) or of a key read-back (`bricola -B -R`),
on the USB key and on the parallel-port driver, and the real program must end
with the code the key's rules give, within a bound of time, with no false
success (a load that reports success leaves the module's bytes in its key file,
a read-back that reports success writes exactly the module back), and with
every handle it opened on the key closed.
"""

import glob
import json
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_e2e_matrice as M  # noqa: E402
from test_e2e_matrice import CHIUSURA, MARGINE_S, NACK, SILENZIO, Volte  # noqa: E402
from test_e2e import BRICOLA, MKIMAGE, SIM  # noqa: E402
from test_e2e_key import SimChiave  # noqa: E402


def Br(posizione, bit=2):
    return {"tipo": "bitRisposta", "posizione": posizione, "bit": bit}


# --- the requests and how their failures are coded -----------------------------------------
#
# A load of one module (1000 bytes of data) onto an empty key. The load first
# opens the key for the fit test (USB: mode select, identify; parallel: the
# extended-set query and identify) and closes it; then opens it again, empties
# it (the directory page erased), reads the directory (the first read), records
# the new file's entry (the directory page read again, then written: the first
# write), writes the file's pages (the second write onward: five pages of 264
# bytes on USB, three of 528 on the parallel key) and last the directory (the
# last write), and closes. The read-back opens the key, reads the directory
# three times (when it prepares the read, to count the files, and when it
# starts the file: a count that differs means the key changed), then the file's
# pages one by one. Emptying the key (`-E`) opens it and erases the directory
# page.
#
# How a failure is coded: the USB key that cannot be opened (its mode select
# fails) 11; the identify fails 36; the parallel driver without the extended
# set asked by a key of 528-byte pages 64; the empty on opening fails 31; the
# directory unreadable 45; the entry cannot be recorded (the read or the write
# of its page fails): the key taken as full, 40; a page write or the directory
# write fails five times 31, fewer are tried again. In the read-back: the
# directory unreadable 45; the files cannot be counted (none found) 46; the
# count when the file starts differs 62; a page read fails 45; nothing is
# tried twice. Emptying: the erase fails, 54.
#
# The faults: a refusal (USB: a nonzero status; driver: the request fails), a
# flipped bit of a reply's status word (posizione 1), a dropped connection
# (every later request on that handle fails), and silence. A silent USB key
# keeps answering "not ready": the exchange reads once more, is repeated once,
# then takes the not-ready bytes as the reply, whose status is not 0 (a
# failure); one silent reply is thus tolerated by the repeat. Left out: silence
# on the driver (a driver request is a system call that completes or fails: the
# tool has no time limit on it), check bytes (the key's requests carry none),
# a flipped bit in a page's data (no check either: no PC could tell), and a
# page stored with a flipped bit (the key load reads nothing back, so no PC
# could tell; the fault exists for the simulator's own tests).

DATI = "0xFC0000:seq=1000"

# device, job, request, ordinal, code of a failure, attempts (1 or 5)
RICHIESTE = [
    ("usb", "carica", "modo", 0, 11, 1),
    ("usb", "carica", "identifica", 0, 36, 1),
    ("usb", "carica", "modo", 1, 11, 1),
    ("usb", "carica", "identifica", 1, 36, 1),
    ("usb", "carica", "cancella", 0, 31, 1),
    ("usb", "carica", "leggi", 0, 45, 1),
    ("usb", "carica", "leggi", 1, 40, 1),
    ("usb", "carica", "scrivi", 0, 40, 1),
    ("usb", "carica", "scrivi", 1, 31, 5),
    ("usb", "carica", "scrivi", 5, 31, 5),
    ("usb", "carica", "scrivi", 6, 31, 5),
    ("usb", "leggi", "modo", 0, 11, 1),
    ("usb", "leggi", "identifica", 0, 36, 1),
    ("usb", "leggi", "leggi", 0, 45, 1),
    ("usb", "leggi", "leggi", 1, 46, 1),
    ("usb", "leggi", "leggi", 2, 62, 1),
    ("usb", "leggi", "leggi", 3, 45, 1),
    ("usb", "leggi", "leggi", 7, 45, 1),
    ("usb", "svuota", "modo", 0, 11, 1),
    ("usb", "svuota", "identifica", 0, 36, 1),
    ("usb", "svuota", "cancella", 0, 54, 1),
    ("lpt", "carica", "identifica", 0, 36, 1),
    ("lpt", "carica", "esteso", 0, 64, 1),
    ("lpt", "carica", "identifica", 1, 36, 1),
    ("lpt", "carica", "esteso", 1, 64, 1),
    ("lpt", "carica", "cancella", 0, 31, 1),
    ("lpt", "carica", "leggi", 0, 45, 1),
    ("lpt", "carica", "leggi", 1, 40, 1),
    ("lpt", "carica", "scrivi", 0, 40, 1),
    ("lpt", "carica", "scrivi", 1, 31, 5),
    ("lpt", "carica", "scrivi", 4, 31, 5),
    ("lpt", "leggi", "identifica", 0, 36, 1),
    ("lpt", "leggi", "esteso", 0, 64, 1),
    ("lpt", "leggi", "leggi", 0, 45, 1),
    ("lpt", "leggi", "leggi", 1, 46, 1),
    ("lpt", "leggi", "leggi", 2, 62, 1),
    ("lpt", "leggi", "leggi", 3, 45, 1),
    ("lpt", "leggi", "leggi", 5, 45, 1),
    ("lpt", "svuota", "identifica", 0, 36, 1),
    ("lpt", "svuota", "esteso", 0, 64, 1),
    ("lpt", "svuota", "cancella", 0, 54, 1),
]


def Righe():
    righe = []
    for dispositivo, lavoro, richiesta, dopo, codice, tentativi in RICHIESTE:
        def Riga(guasto, atteso, perche):
            g = dict(guasto)
            g["richiesta"] = richiesta
            if dopo:
                g["dopo"] = dopo
            nome = "%s.%s.%s%s.%s%s%s" % (dispositivo, lavoro, richiesta, "#%d" % (dopo + 1) if dopo else "",
                                          g["tipo"], "@%d" % g["posizione"] if g["tipo"] == "bitRisposta" else "",
                                          "x%d" % g["volte"] if "volte" in g else "")
            righe.append({"nome": nome, "guasto": g, "atteso": atteso, "limite": MARGINE_S, "perche": perche,
                          "dispositivo": dispositivo, "lavoro": lavoro})

        quante = "%d time(s)" % tentativi
        Riga(NACK, codice, "refused " + quante)
        Riga(Br(1), codice, "status word changed " + quante)
        if richiesta == "esteso":
            # The driver is asked for its extended set before the key is
            # recognised; with the device lost, the recognition fails.
            Riga(CHIUSURA, 36, "lost device at the extended-set query: the recognition after it fails")
        else:
            Riga(CHIUSURA, codice, "lost device: every later request fails")
        if dispositivo == "usb":
            Riga(SILENZIO, codice, "never ready: the exchange takes the not-ready bytes " + quante)
            Riga(Volte(SILENZIO, 1), 0, "one reply never ready: the exchange is repeated")
        if tentativi > 1:
            Riga(Volte(NACK, 1), 0, "one refusal, the page written again")
            Riga(Volte(Br(1), 1), 0, "one changed status, the page written again")
        elif dispositivo == "lpt":
            Riga(Volte(NACK, 1), codice, "one refusal: nothing here is tried twice")
    return righe


def Prova(caso, riga):
    g = riga["guasto"]
    lpt = riga["dispositivo"] == "lpt"
    pagina = 528 if lpt else 264
    file_chiave = os.path.join(caso.cartella, "key.bin")
    immagine = os.path.join(caso.cartella, "image.bin")
    r = subprocess.run([MKIMAGE, "-o", immagine, "-c", "0x0010", "-l", "3", "-n", "app", DATI],
                       capture_output=True, text=True, timeout=60)
    if r.returncode:
        raise RuntimeError("bricola-mkimage: " + r.stderr)
    with open(immagine, "rb") as f:
        modulo = f.read()
    porta = "51" if lpt else "61"
    env = dict(os.environ)
    env["XDG_CONFIG_HOME"] = caso.config
    env["TMPDIR"] = caso.tmp

    def Ini(s):
        with open(os.path.join(caso.config, "Corvanti", "bricola.ini"), "w") as f:
            f.write("[Ports]\nUSB=unix:%s\nLPT1=unix:%s\n" % (s.usb, s.lpt))

    if riga["lavoro"] in ("leggi", "svuota"):
        # The key is loaded first by a simulator without faults.
        s = SimChiave(caso.cartella, file_chiave, pagina=pagina, nome="prima")
        Ini(s)
        r = subprocess.run([BRICOLA, "-B", "-S", "-C", porta, immagine], capture_output=True, env=env,
                           cwd=caso.cartella, timeout=60)
        s.Ferma()
        if r.returncode:
            raise RuntimeError("loading the key failed: %d %r" % (r.returncode, r.stderr))
        argomenti = ["-B", "-R", "-C", porta, "-L", "out.bin"] if riga["lavoro"] == "leggi" else \
            ["-B", "-E", "-C", porta, "-L"]
    else:
        argomenti = ["-B", "-S", "-C", porta, "-L", immagine]
    s = SimChiave(caso.cartella, file_chiave, pagina=pagina, guasti={"richieste": [g]})
    Ini(s)
    inizio = time.monotonic()
    try:
        r = subprocess.run([BRICOLA] + argomenti, capture_output=True, env=env, cwd=caso.cartella,
                           timeout=riga["limite"] + 30)
        stato, errori = r.returncode, r.stderr.decode("utf-8", "replace")
    except subprocess.TimeoutExpired as e:
        stato, errori = None, (e.stderr or b"").decode("utf-8", "replace")
    durata = time.monotonic() - inizio
    # The simulator sees the handles close on its next poll.
    time.sleep(0.3)
    s.Ferma()
    with open(os.path.join(caso.cartella, "sim.transcript.txt")) as f:
        righe = [x.rstrip("\n") for x in f]
    if riga["lavoro"] == "svuota":
        with open(file_chiave, "rb") as f:
            scritto = f.read(pagina) == b"\xff" * pagina
    elif riga["lavoro"] == "leggi":
        uscita = os.path.join(caso.cartella, "out.bin")
        scritto = False
        if os.path.exists(uscita):
            with open(uscita, "rb") as f:
                scritto = f.read() == modulo
    else:
        scritto = File(file_chiave, pagina) == modulo
    problemi = M.Controlla(riga, stato, durata, errori, {}, scritto, False, righe, rom=False)
    # Released: every handle on the key was closed, and a job that opened its
    # interface closed it itself (a socket cannot tell that close from the
    # program's exit: the log tells).
    with open(s.dump) as f:
        eventi = [v.get("evento") for v in json.load(f)["dispositivi"]["richieste"] if "evento" in v]
    if eventi.count("apertura") != eventi.count("chiusura"):
        problemi.append("a handle left open: %r" % eventi)
    registro = []
    for p in glob.glob(os.path.join(caso.tmp, "BricolaLog*.txt")):
        with open(p, "rb") as f:
            registro += [x[20:] for x in f.read().decode("latin-1").split("\r\n")]
    if "interfaccia aperta" in registro:
        dopo = registro[len(registro) - registro[::-1].index("interfaccia aperta"):]
        if "chiusura interfaccia" not in dopo and "interfaccia chiusa" not in dopo:
            problemi.append("the job never closed its interface")
    return problemi


def File(percorso, pagina):
    """The bytes of the first file in the key's directory, or None."""
    with open(percorso, "rb") as f:
        b = f.read()
    v = b[:8]
    if v[0] != 0x33 or v[1] != 0xCC:
        return None
    primo, lunghezza = v[2] | v[3] << 8, v[5] | v[6] << 8 | v[7] << 16
    return b[primo * pagina:primo * pagina + lunghezza]


class MatriceChiave(unittest.TestCase):

    def setUp(self):
        for nome, p in (("BRICOLA", BRICOLA), ("BRICOLA_SIM", SIM), ("BRICOLA_MKIMAGE", MKIMAGE)):
            if not p or not os.access(p, os.X_OK):
                self.fail("%s does not name a program: %r" % (nome, p))

    def test_usb_key_load(self):
        M.EseguiTutte(self, [r for r in Righe() if r["nome"].startswith("usb.carica.")], Prova)

    def test_usb_key_read_back(self):
        M.EseguiTutte(self, [r for r in Righe() if r["nome"].startswith("usb.leggi.")], Prova)

    def test_key_emptied(self):
        M.EseguiTutte(self, [r for r in Righe() if r["lavoro"] == "svuota"], Prova)

    def test_parallel_key_load(self):
        M.EseguiTutte(self, [r for r in Righe() if r["nome"].startswith("lpt.carica.")], Prova)

    def test_parallel_key_read_back(self):
        M.EseguiTutte(self, [r for r in Righe() if r["nome"].startswith("lpt.leggi.")], Prova)


if __name__ == "__main__":
    unittest.main()
