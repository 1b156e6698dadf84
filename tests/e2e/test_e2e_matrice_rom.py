#!/usr/bin/python3
"""The fault matrix, continued: the MB96F338 (F2MC-16FX) ROM bootstrap with its
writer's RAM loader, the micro check and the MB90F345 chip erase run alone
(`bricola-tool micro-check`, `micro-erase --yes`), and the two resident-boot
requests the plain load never sends: `Codice` (a universal boot bound before
`Fine`, through the e2e driver's loader with the read-back optimised) and
`FlashType` (an external flash found by its query, in a load and in the boot
check). Each row aims one fault at one request and is judged as in
test_e2e_matrice.py: the exit status the protocol's rules give, a bound of
time, the fault fired, no false success, the board released.
"""

import json
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_e2e_matrice as M  # noqa: E402
from test_e2e_matrice import (BIT_INVERTITO, BIT_RISPOSTA, CHIUSURA, CONTROLLO, MARGINE_S, NACK, SILENZIO,  # noqa: E402
                              Volte)
from test_e2e import BRICOLA, DRIVER, MKIMAGE, SIM, Dati, Memoria, Scheda  # noqa: E402

TOOL = os.environ.get("BRICOLA_TOOL", "")


def Br(posizione, bit=2):
    return {"tipo": "bitRisposta", "posizione": posizione, "bit": bit}


def Nome(prefisso, g):
    return "%s.%s%s.%s%s%s" % (prefisso, g["richiesta"], "#%d" % (g["dopo"] + 1) if g.get("dopo") else "",
                               g["tipo"], "@%d" % g["posizione"] if g["tipo"] == "bitRisposta" else "",
                               "x%d" % g["volte"] if "volte" in g else "")


def Guasto(richiesta, dopo, guasto):
    g = dict(guasto)
    g["richiesta"] = richiesta
    if dopo:
        g["dopo"] = dopo
    return g


def Esegui(caso, programma, argomenti, limite_s):
    """A program with the row's settings: (exit status or None on a hang, seconds, stdout, stderr)."""
    env = dict(os.environ)
    env["XDG_CONFIG_HOME"] = caso.config
    env["TMPDIR"] = caso.tmp
    inizio = time.monotonic()
    try:
        r = subprocess.run([programma] + argomenti, capture_output=True, env=env, timeout=limite_s + 30)
        stato, uscita, errori = r.returncode, r.stdout.decode("utf-8", "replace"), r.stderr.decode("utf-8", "replace")
    except subprocess.TimeoutExpired as e:
        stato = None
        uscita = (e.stdout or b"").decode("utf-8", "replace")
        errori = (e.stderr or b"").decode("utf-8", "replace")
    durata = time.monotonic() - inizio
    caso.sim.Ferma()
    return stato, durata, uscita, errori


def Giudica(riga, stato, durata, dump, buono, righe, rom, rilascio=True):
    """As test_e2e_matrice.Controlla, for programs that print no "upload complete":
    buono tells whether the board holds what an exit status 0 claims."""
    problemi = []
    if not any(r.split(" ", 1)[-1].startswith(("guasto ", "guasto:")) for r in righe):
        problemi.append("the fault never fired")
    if stato is None:
        problemi.append("no end within %.0f s (hang)" % (riga["limite"] + 30))
        return problemi
    if stato != riga["atteso"]:
        problemi.append("exit status %d, expected %d" % (stato, riga["atteso"]))
    if durata > riga["limite"]:
        problemi.append("took %.1f s, bound %.1f s" % (durata, riga["limite"]))
    if stato == 0 and not buono:
        problemi.append("exit 0 but the board does not show it (false success)")
    if not rilascio:
        return problemi
    linea = dump.get("linea", {})
    if linea.get("rts", True):
        problemi.append("RTS left asserted")
    if rom:
        if linea.get("ultimoResetConRts", True) or not linea.get("ultimoResetDopoDati", False):
            problemi.append("no final DTR pulse without RTS after the last byte: %r" % linea)
    elif linea.get("resetConRts", 1):
        problemi.append("a reset with RTS asserted: %r" % linea)
    return problemi


def CaricatoriRam(caso):
    cartella = os.path.join(caso.cartella, "ram")
    r = subprocess.run([MKIMAGE, "--ram-loaders", cartella, "7"], capture_output=True, text=True, timeout=60)
    if r.returncode:
        raise RuntimeError("bricola-mkimage --ram-loaders: " + r.stderr)
    return "[Bootstrap]\nDirectory=%s\n" % cartella


def Flash(scheda):
    m = {}
    for intervallo in scheda["nonVuoti"]:
        for i, b in enumerate(bytes.fromhex(intervallo["dati"])):
            m[intervallo["indirizzo"] + i] = b
    return m


# --- F2MC-16FX ROM bootstrap and the MB96F338 writer's RAM loader --------------------------
#
# A boot module of 512 bytes at DF2000 into an MB96F338 (sectors DF0000,
# DF2000, DF4000, DF6000 of 8 KB; DF2000 holds data already). On the wire: the
# 16FX check, the calibrate off, seven RAM blocks (six of 256 bytes, one of
# 196), the execute (answered 'i'), then the loader's LunBuf, Blank of DF2000,
# Erase, Write x5 (buffer 128: 116-byte chunks), Read x3 (at most 255 bytes),
# and the Erase of the signature sector FF0000 (the second Erase).
#
# Attempts and timeouts: the check 5 x 50 ms; the calibrate off, a block and
# the execute 1 x 2000 ms; the loader as the 16LX writer's: LunBuf, Erase,
# Write, Read 5 (2000, 8000, 3000, 1000 ms), Blank and the signature Erase none
# (6000, 8000 ms).
#
# How a failure is coded: the check's answers other than 'F' or 'Z' (the
# refusal '<', a changed byte) are logged and waited past, so every one of
# them ends as the check's timeout, 28 after five windows; the calibrate off
# and the execute end the job with 21 whatever goes wrong (refusal, changed
# byte, nothing by the deadline); a block acknowledged other than 'i' is 27,
# unanswered 28, never sent again. The loader's replies as the 16LX writer's:
# timeout 28, a lone F9 35, a failing frame check 29, a stored bit flipped 32
# at the read-back; Blank and the signature Erase have no NACK test and no
# retry: a lone F9 waits for the deadline, 28. A dropped connection: the
# repeated check cannot be written, 21; the calibrate off, a block and the
# execute have no second attempt and time out (21, 28, 21); the loader's
# requests with attempts are sent again on a line that is gone, 22; a Read that
# cannot be written is not tested, it ends as a timeout, 28. A connection that
# dropped cannot carry the release pulse: those rows do not judge the release.

FX_DATI = Dati(512, 51)
FX_INDIRIZZO = 0xDF2000

# request, ordinal, timeout s, attempts, a NACK's code, how a dropped connection ends
FX_RICHIESTE = [
    ("check", 0, 0.05, 5, 28, 21),
    ("calibrazione", 0, 2, 1, 21, 21),
    ("blocco", 0, 2, 1, 27, 28),
    ("blocco", 6, 2, 1, 27, 28),
    ("esecuzione", 0, 2, 1, 21, 21),
    ("LunBuf", 0, 2, 5, 35, 22),
    ("Blank", 0, 6, 1, 28, 28),
    ("Erase", 0, 8, 5, 35, 22),
    ("Write", 0, 3, 5, 35, 22),
    ("Read", 0, 1, 5, 35, 28),
    ("Erase", 1, 8, 1, 28, 28),
]


def RigheFx():
    righe = []

    def Riga(richiesta, dopo, guasto, atteso, attesa, perche):
        g = Guasto(richiesta, dopo, guasto)
        righe.append({"nome": Nome("f2mc16fx", g), "guasto": g, "atteso": atteso, "limite": attesa + MARGINE_S,
                      "perche": perche})

    for richiesta, dopo, t, tentativi, nack, chiusura in FX_RICHIESTE:
        tempo = t * tentativi
        if richiesta == "check":
            Riga(richiesta, dopo, SILENZIO, 28, tempo, "check unanswered in five windows")
            Riga(richiesta, dopo, NACK, 28, tempo, "'<' logged and waited past: five empty windows")
            Riga(richiesta, dopo, CONTROLLO, 28, tempo, "a changed answer is waited past")
            Riga(richiesta, dopo, BIT_RISPOSTA, 28, tempo, "a changed answer is waited past")
            Riga(richiesta, dopo, CHIUSURA, chiusura, tempo, "lost line: the repeated check cannot be written")
            Riga(richiesta, dopo, Volte(SILENZIO, 4), 0, tempo, "four windows empty, the fifth answered")
            Riga(richiesta, dopo, Volte(NACK, 2), 0, tempo, "two checks refused, the third answered")
            continue
        bootstrap = richiesta in ("calibrazione", "blocco", "esecuzione")
        sbagliato = 27 if richiesta == "blocco" else 21 if bootstrap else 29
        Riga(richiesta, dopo, SILENZIO, 28 if richiesta == "blocco" else 21 if bootstrap else 28, tempo,
             "no answer: %d attempt(s)" % tentativi)
        Riga(richiesta, dopo, NACK, nack, tempo, "refused" if bootstrap else "NACK after %d attempt(s)" % tentativi)
        Riga(richiesta, dopo, CONTROLLO, sbagliato, tempo, "answer changed" if bootstrap else "reply check fails")
        Riga(richiesta, dopo, BIT_RISPOSTA if not bootstrap else Br(0), sbagliato, tempo, "flipped reply bit")
        Riga(richiesta, dopo, CHIUSURA, chiusura, tempo + t, "lost line")
        if tentativi > 1:
            Riga(richiesta, dopo, Volte(SILENZIO, 1), 0, t, "one timeout, retried")
            Riga(richiesta, dopo, Volte(NACK, 1), 0, 0, "one NACK, retried")
            Riga(richiesta, dopo, Volte(CONTROLLO, 1), 0, 0, "one bad check, retried")
        if richiesta == "Write":
            Riga(richiesta, dopo, BIT_INVERTITO, 32, 0, "stored bit flipped: the verify read differs")
    return M.LineaPersa(righe)


def ProvaFx(caso, riga):
    ini = CaricatoriRam(caso)
    flash = {"regioni": [{"inizio": "0xDF0000", "dimensione": "0x8000",
                          "settori": [{"dimensione": "0x2000", "numero": 4}]},
                         {"inizio": "0xF80000", "dimensione": "0x80000", "settori": "F64x8"}],
             "allineamento": 1, "contenuto": [{"indirizzo": "0xDF2010", "dati": "00" * 16}]}
    scheda = {"nome": "micro", "codice": "0x0030", "indirizzoCan": "0x0100", "flash": flash,
              "f2mc": {"micro": "T", "pausaMs": M.PAUSA_MS, "guasti": [riga["guasto"]]}}
    caso.Avvia([scheda], ini)
    immagine = caso.Immagine(0x0030, ["-l", "8"], [(FX_INDIRIZZO, FX_DATI)], nome="module.bin")
    stato, durata, errori = caso.Carica(immagine, riga["limite"])
    dump = caso.Dump()
    f = Flash(dump["schede"][0])
    scritto = all(f.get(FX_INDIRIZZO + i, 0xFF) == b for i, b in enumerate(FX_DATI))
    return M.Controlla(riga, stato, durata, errori, dump, scritto, riga["guasto"]["tipo"] != "chiusura",
                       caso.sim.Righe(), rom=True)


# --- the micro check run alone ----------------------------------------------------------
#
# `bricola-tool micro-check` (the expected family 7): the FR probe ('V', 5 x
# 50 ms at 9600), the 16FX probe (5 x 50 ms at 19200), the 16LX probe (0x18, 3 x
# 2000 ms at 4800, then the micro-query loader's four blocks, its execute and the
# query A5, 3 x 2000 ms) and last a resident boot at 38400 (GetFirma 3 x 1000 ms,
# GetMicro 1000 ms, no retry). The operation never fails once started: whatever
# ends the probes (a probe's last failure, a block refused, a line that is
# gone), the status is 0 and the name tells what was found, "Fu9!F!!!" when
# nothing was. So every row here ends with 0; what is judged is the name: the
# chip's own when the fault was tolerated, "Fu9!F!!!" when it was not, never
# another chip's.
#
# Boards: an MB91F465 in its bootstrap (no resident boot), an MB96F338, an
# MB90F497 (both with their resident boot, which reports a micro other than 8
# to the last probe: not identified), and a board whose resident boot reports
# micro 8 (found by the last probe as "Fu91F465").
#
# Left out: check bytes on the bootstrap checks and the micro query (they have
# none: "controllo" flips the answer's only byte, as bitRisposta does), and a
# flipped micro letter in the query's answer (A6 'S' with a bit flipped is
# another chip's letter, which no PC could tell).

CHECK_PROVE = [
    # board, request, ordinal, fault, name, why
    ("fr", "check", 0, SILENZIO, None, "FR check unanswered: every probe after it fails"),
    ("fr", "check", 0, Volte(SILENZIO, 4), "Fu91F465", "the fifth FR check answered"),
    ("fr", "check", 0, NACK, None, "FR check answered wrongly five times"),
    ("fr", "check", 0, Volte(NACK, 4), "Fu91F465", "four wrong answers, the fifth right"),
    ("fr", "check", 0, Br(0), None, "FR check answer changed"),
    ("fr", "check", 0, CHIUSURA, None, "lost line"),
    ("fx", "check", 0, SILENZIO, None, "16FX check unanswered"),
    ("fx", "check", 0, Volte(SILENZIO, 4), "Fu96F338", "the fifth 16FX check answered"),
    ("fx", "check", 0, NACK, None, "'<' waited past in every window"),
    ("fx", "check", 0, Volte(NACK, 4), "Fu96F338", "'<' four times, then 'F'"),
    ("fx", "check", 0, Br(0), None, "16FX check answer changed"),
    ("fx", "check", 0, Volte(Br(0), 1), "Fu96F338", "one changed answer waited past"),
    ("fx", "check", 0, CHIUSURA, None, "lost line"),
    ("lx", "check", 0, SILENZIO, None, "16LX check unanswered 3 times"),
    ("lx", "check", 0, Volte(SILENZIO, 2), "Fu90F497", "the third 16LX check answered"),
    ("lx", "check", 0, NACK, None, "16LX check refused 3 times"),
    ("lx", "check", 0, Volte(NACK, 2), "Fu90F497", "two refusals, the third answered"),
    ("lx", "check", 0, Br(0), None, "16LX check answer changed"),
    ("lx", "check", 0, CHIUSURA, None, "lost line"),
    ("lx", "blocco", 0, SILENZIO, None, "first block unanswered: one attempt"),
    ("lx", "blocco", 0, NACK, None, "first block refused"),
    ("lx", "blocco", 0, Br(0), None, "block acknowledge changed"),
    ("lx", "blocco", 0, CHIUSURA, None, "lost line"),
    ("lx", "blocco", 3, SILENZIO, None, "last block unanswered"),
    ("lx", "blocco", 3, NACK, None, "last block refused"),
    ("lx", "esecuzione", 0, CHIUSURA, None, "lost line at the execute"),
    ("lx", "micro", 0, SILENZIO, None, "micro query unanswered 3 times"),
    ("lx", "micro", 0, Volte(SILENZIO, 2), "Fu90F497", "the third query answered"),
    ("lx", "micro", 0, NACK, None, "a lone F9 is short of the 2-byte answer"),
    ("lx", "micro", 0, Br(0), None, "the answer's A6 changed 3 times"),
    ("lx", "micro", 0, Volte(Br(0), 2), "Fu90F497", "two changed answers, the third right"),
    ("lx", "micro", 0, CHIUSURA, None, "lost line at the query"),
    ("boot", "GetFirma", 0, SILENZIO, None, "GetFirma unanswered 3 times (71)"),
    ("boot", "GetFirma", 0, Volte(SILENZIO, 2), "Fu91F465", "the third GetFirma answered"),
    ("boot", "GetFirma", 0, NACK, None, "GetFirma refused 3 times (37)"),
    ("boot", "GetFirma", 0, Volte(NACK, 2), "Fu91F465", "two refusals, the third answered"),
    ("boot", "GetFirma", 0, CONTROLLO, None, "GetFirma reply check fails (29)"),
    ("boot", "GetFirma", 0, Volte(CONTROLLO, 1), "Fu91F465", "one bad check, retried"),
    ("boot", "GetFirma", 0, BIT_RISPOSTA, None, "flipped reply bit fails the check"),
    ("boot", "GetFirma", 0, CHIUSURA, None, "lost line"),
    ("boot", "GetMicro", 0, SILENZIO, None, "GetMicro: no retry (28)"),
    ("boot", "GetMicro", 0, NACK, None, "GetMicro refused (35)"),
    ("boot", "GetMicro", 0, CONTROLLO, None, "GetMicro reply check fails (29)"),
    ("boot", "GetMicro", 0, BIT_RISPOSTA, None, "flipped reply bit fails the check"),
    ("boot", "GetMicro", 0, CHIUSURA, None, "lost line"),
]


def RigheCheck():
    righe = []
    for scheda, richiesta, dopo, guasto, nome, perche in CHECK_PROVE:
        g = Guasto(richiesta, dopo, guasto)
        righe.append({"nome": Nome("microcheck." + scheda, g), "guasto": g, "atteso": 0, "scheda": scheda,
                      "micro": nome or "Fu9!F!!!", "limite": 15 + MARGINE_S, "perche": perche})
    return righe


def ProvaCheck(caso, riga):
    ini = CaricatoriRam(caso)
    tipo = riga["scheda"]
    g = riga["guasto"]
    if tipo == "fr":
        scheda = Scheda(nome="fr", micro=8, flash={"mappa": "M465"}, fr={"bootResidente": False, "guasti": [g]})
    elif tipo == "boot":
        scheda = Scheda(micro=8, guasti=[g])
    else:
        scheda = Scheda(nome="micro", f2mc={"micro": "T" if tipo == "fx" else "S", "pausaMs": M.PAUSA_MS,
                                            "guasti": [g]})
        del scheda["tipoMicro"], scheda["codiceBuffer"], scheda["flash"]
    caso.Avvia([scheda], ini)
    stato, durata, uscita, errori = Esegui(caso, TOOL, ["micro-check", "-C", "3", "--json", "-L"], riga["limite"])
    dump = caso.Dump()
    try:
        o = json.loads(uscita)
    except ValueError:
        o = {}
    problemi = Giudica(riga, stato, durata, dump, o.get("micro_name") == riga["micro"], caso.sim.Righe(), rom=True,
                       rilascio=g["tipo"] != "chiusura")
    if stato == 0 and o.get("micro_name") != riga["micro"]:
        problemi.append("micro %r, expected %r (%s)" % (o.get("micro_name"), riga["micro"], errori.strip()))
    return problemi


# --- the MB90F345 chip erase run alone ---------------------------------------------------
#
# `bricola-tool micro-erase --yes`: 4800 bit/s, RTS asserted with the board
# unpowered (it is powered then, into its bootstrap); the check 0x18 (3 x 2000
# ms), the MB90F345 loader in seven blocks (one attempt each), the execute
# (no answer), then at 38400 the loader's EraseChip (20000 ms, never repeated).
#
# How a failure is coded: a check answered wrongly 27, unanswered 28; a block
# acknowledged wrongly 27, unanswered 28; EraseChip: no reply 28, a lone F9 35,
# a frame failing its check 29. A dropped connection: the repeated check cannot
# be written, 21; a block has no second attempt, 28; after the execute the line
# is set to the loader's speed, which a line that is gone cannot do, 68; the
# EraseChip lost with the line times out, 28. Released: RTS cleared, and never
# a reset with RTS (the job has no DTR pulse at all). No stored-bit column: the
# job writes nothing.

CANCELLA_PROVE = [
    ("check", 0, SILENZIO, 28, 6, "check unanswered 3 times"),
    ("check", 0, NACK, 27, 6, "check refused 3 times"),
    ("check", 0, Br(0), 27, 6, "check answer changed 3 times"),
    ("check", 0, CHIUSURA, 21, 4, "lost line: the repeated check cannot be written"),
    ("check", 0, Volte(SILENZIO, 2), 0, 4, "the third check answered"),
    ("check", 0, Volte(NACK, 2), 0, 0, "two refusals, the third check answered"),
    ("blocco", 0, SILENZIO, 28, 2, "first block unanswered"),
    ("blocco", 0, NACK, 27, 0, "first block refused"),
    ("blocco", 0, Br(0), 27, 0, "block acknowledge changed"),
    ("blocco", 0, CHIUSURA, 28, 2, "lost line: no second attempt"),
    ("blocco", 6, SILENZIO, 28, 2, "last block unanswered"),
    ("blocco", 6, NACK, 27, 0, "last block refused"),
    ("esecuzione", 0, CHIUSURA, 68, 0, "lost line: the loader's speed cannot be set"),
    ("EraseChip", 0, SILENZIO, 28, 20, "chip erase unanswered"),
    ("EraseChip", 0, NACK, 35, 0, "chip erase refused with F9"),
    ("EraseChip", 0, CONTROLLO, 29, 0, "chip erase reply check fails"),
    ("EraseChip", 0, BIT_RISPOSTA, 29, 0, "flipped reply bit fails the check"),
    ("EraseChip", 0, CHIUSURA, 28, 20, "lost line: the erase goes unanswered"),
]


def RigheCancella():
    righe = []
    for richiesta, dopo, guasto, atteso, attesa, perche in CANCELLA_PROVE:
        g = Guasto(richiesta, dopo, guasto)
        righe.append({"nome": Nome("microerase", g), "guasto": g, "atteso": atteso, "limite": attesa + MARGINE_S,
                      "perche": perche})
    return M.LineaPersa(righe)


def ProvaCancella(caso, riga):
    ini = CaricatoriRam(caso)
    contenuto = [{"indirizzo": "0xF80000", "dati": "0102"}, {"indirizzo": "0xFFC000", "dati": "03"}]
    scheda = Scheda(nome="micro", f2mc={"micro": "R", "accensione": "rts", "pausaMs": M.PAUSA_MS,
                                        "guasti": [riga["guasto"]]},
                    flash={"regioni": [{"inizio": "0xF80000", "dimensione": "0x80000", "settori": "F512"}],
                           "allineamento": 1, "contenuto": contenuto})
    del scheda["tipoMicro"], scheda["codiceBuffer"]
    caso.Avvia([scheda], ini)
    stato, durata, uscita, errori = Esegui(caso, TOOL, ["micro-erase", "-C", "3", "--yes", "--json", "-L"],
                                           riga["limite"])
    dump = caso.Dump()
    try:
        o = json.loads(uscita)
    except ValueError:
        o = {}
    cancellata = dump["schede"][0]["nonVuoti"] == []
    problemi = Giudica(riga, stato, durata, dump, cancellata and o.get("erased") is True, caso.sim.Righe(),
                       rom=False, rilascio=riga["guasto"]["tipo"] != "chiusura")
    if stato not in (None, 0) and o.get("erased"):
        problemi.append("failed, yet reported erased")
    return problemi


# --- the resident boot's Codice and FlashType ------------------------------------------
#
# Codice: a universal boot (FFFF) at CAN address 0483 behind the local board,
# loaded by the resident-boot loader alone with the read-back optimised (option
# bit 2, bit 1 clear: the e2e driver's "carica"): after the last Write the boot
# is bound with Codice (machine code 3001, CAN address 0483), 5 attempts of
# 2000 ms, then Fine. Silence 28, a lone F9 35 (the incomplete-reply rule, then
# retried), a failing check 29, after 5 attempts; a dropped connection: the
# repeated Codice cannot be written, 22. A success must leave the module in
# flash and the boot bound to 3001.
#
# FlashType: a module at 600000 on a board whose built-in map (boot 67) asks
# the chip there: the query at offset 32 (FlashType) and the extended-table
# query at 128 (the second FlashType), one attempt of 1000 ms each. Silence 28,
# a NACK the code of an unknown query (69), a failing check 29; a dropped
# connection leaves the request unanswered: 28. In the boot check (boot 31,
# micro type 1 from its code: the flash at 400000 is asked) the same faults end
# the check well: it succeeds whenever the board gave its machine code, which
# must then be the board's own.

CODICE_PROVE = [
    (SILENZIO, 28, 10, "Codice unanswered 5 times"),
    (NACK, 35, 0, "Codice refused 5 times"),
    (CONTROLLO, 29, 10, "Codice reply check fails 5 times"),
    (BIT_RISPOSTA, 29, 10, "flipped reply bit fails the check"),
    (CHIUSURA, 22, 4, "lost line: the repeated Codice cannot be written"),
    (Volte(SILENZIO, 1), 0, 2, "one Codice unanswered, retried"),
    (Volte(NACK, 1), 0, 0, "one NACK, retried"),
    (Volte(CONTROLLO, 1), 0, 0, "one bad check, retried"),
]

FLASHTYPE_PROVE = [
    (SILENZIO, 28, 1, "query unanswered: one attempt"),
    (NACK, 69, 0, "query not known by the boot"),
    (CONTROLLO, 29, 0, "query reply check fails"),
    (BIT_RISPOSTA, 29, 0, "flipped reply bit fails the check"),
    (CHIUSURA, 28, 1, "lost line: no attempt left"),
]

CODICE_DATI = Dati(1024, 53)
ESTERNA_DATI = Dati(1024, 54)


def RigheBootAltre():
    righe = []
    for guasto, atteso, attesa, perche in CODICE_PROVE:
        g = Guasto("Codice", 0, guasto)
        righe.append({"nome": Nome("boot", g), "guasto": g, "atteso": atteso, "limite": attesa + MARGINE_S,
                      "perche": perche, "scenario": "codice"})
    for dopo in (0, 1):
        for guasto, atteso, attesa, perche in FLASHTYPE_PROVE:
            g = Guasto("FlashType", dopo, guasto)
            righe.append({"nome": Nome("boot", g), "guasto": g, "atteso": atteso, "limite": attesa + MARGINE_S,
                          "perche": perche, "scenario": "esterna"})
            righe.append({"nome": Nome("bootcheck", g), "guasto": g, "atteso": 0, "limite": attesa + MARGINE_S,
                          "perche": "the boot check succeeds once the code came", "scenario": "verifica"})
    return M.LineaPersa(righe)


def ProvaBootAltre(caso, riga):
    scenario = riga["scenario"]
    g = riga["guasto"]
    chiusura = g["tipo"] == "chiusura"
    if scenario == "codice":
        caso.Avvia([Scheda(), Scheda("erogatore", 0xFFFF, can=0x0483, avvio="applicazione", guasti=[g])])
        immagine = caso.Immagine(0x3001, ["-m", "1", "-a", "0x483,0x484"], [(0xFC0000, CODICE_DATI)])
        url = "rfc2217://127.0.0.1:%d" % caso.sim.porta
        stato, durata, _, errori = Esegui(caso, DRIVER, ["carica", url, immagine, "4",
                                                         os.path.join(caso.tmp, "BricolaLogDriver.txt")],
                                          riga["limite"])
        dump = caso.Dump()
        s = dump["schede"][1]
        m = Memoria(s)
        buono = s["codice"] == 0x3001 and all(m.get(0xFC0000 + i) == b for i, b in enumerate(CODICE_DATI))
        return Giudica(riga, stato, durata, dump, buono, caso.sim.Righe(), rom=False, rilascio=not chiusura)
    esterna = {"base": "0x600000" if scenario == "esterna" else "0x400000", "tipo": "cfi",
               "dimensione": "0x200000", "settori": "ETop"}
    if scenario == "esterna":
        caso.Avvia([Scheda(versione=0x67, flash={"mappa": "M256", "esterne": [esterna]}, guasti=[g])])
        immagine = caso.Immagine(0x1234, ["-m", "1"], [(0x600000, ESTERNA_DATI)])
        stato, durata, errori = caso.Carica(immagine, riga["limite"])
        dump = caso.Dump()
        m = Memoria(dump["schede"][0])
        scritto = all(m.get(0x600000 + i) == b for i, b in enumerate(ESTERNA_DATI))
        return M.Controlla(riga, stato, durata, errori, dump, scritto, not chiusura, caso.sim.Righe(), rom=False)
    caso.Avvia([Scheda(versione=0x31, flash={"mappa": "M256", "esterne": [esterna]}, guasti=[g])])
    stato, durata, uscita, errori = Esegui(caso, TOOL, ["boot-check", "-C", "3", "--json", "-L"], riga["limite"])
    dump = caso.Dump()
    try:
        o = json.loads(uscita)
    except ValueError:
        o = {}
    buono = (o.get("machine_code"), o.get("boot_version")) == (0x1234, "3.1")
    problemi = Giudica(riga, stato, durata, dump, buono, caso.sim.Righe(), rom=False, rilascio=not chiusura)
    if stato == 0 and not buono:
        problemi.append("boot check gave %r" % o)
    return problemi


class MatriceRom(unittest.TestCase):

    def setUp(self):
        for nome, p in (("BRICOLA", BRICOLA), ("BRICOLA_SIM", SIM), ("BRICOLA_MKIMAGE", MKIMAGE),
                        ("BRICOLA_TOOL", TOOL), ("BRICOLA_E2E_DRIVER", DRIVER)):
            if not p or not os.access(p, os.X_OK):
                self.fail("%s does not name a program: %r" % (nome, p))

    def test_f2mc16fx_bootstrap(self):
        M.EseguiTutte(self, [r for r in RigheFx() if r["guasto"]["richiesta"] in
                             ("check", "calibrazione", "blocco", "esecuzione")], ProvaFx)

    def test_f2mc16fx_ram_loader(self):
        M.EseguiTutte(self, [r for r in RigheFx() if r["guasto"]["richiesta"] not in
                             ("check", "calibrazione", "blocco", "esecuzione")], ProvaFx)

    def test_micro_check_bootstraps(self):
        M.EseguiTutte(self, [r for r in RigheCheck() if r["scheda"] in ("fr", "fx")], ProvaCheck)

    def test_micro_check_16lx_and_resident_boot(self):
        M.EseguiTutte(self, [r for r in RigheCheck() if r["scheda"] in ("lx", "boot")], ProvaCheck)

    def test_micro_erase(self):
        M.EseguiTutte(self, RigheCancella(), ProvaCancella)

    def test_resident_boot_codice_and_flashtype(self):
        M.EseguiTutte(self, RigheBootAltre(), ProvaBootAltre)


if __name__ == "__main__":
    unittest.main()
