#!/usr/bin/python3
"""Runs a Windows test program under Wine with a COM port that is a
pseudo-terminal of this machine, whose other side echoes every byte.

usage: com_su_pty.py WINEPREFIX COMn PROGRAM [ARGUMENTS...]

The port is linked into the prefix's dosdevices for the run and named to the
program in BRICOLA_COM_PROVA; the program's exit status is this script's."""
import os
import pty
import subprocess
import sys
import threading
import tty


def Eco(master, fine):
    while not fine.is_set():
        try:
            dati = os.read(master, 4096)
        except OSError:
            return
        if not dati:
            return
        os.write(master, dati)


def main():
    prefisso, porta, programma = sys.argv[1], sys.argv[2], sys.argv[3:]
    master, slave = pty.openpty()
    tty.setraw(slave)
    collegamento = os.path.join(prefisso, "dosdevices", porta.lower())
    os.makedirs(os.path.dirname(collegamento), exist_ok=True)
    if os.path.lexists(collegamento):
        os.remove(collegamento)
    os.symlink(os.ttyname(slave), collegamento)
    fine = threading.Event()
    eco = threading.Thread(target=Eco, args=(master, fine), daemon=True)
    eco.start()
    try:
        ambiente = dict(os.environ, WINEPREFIX=prefisso, BRICOLA_COM_PROVA=porta)
        return subprocess.run(["wine"] + programma, env=ambiente, timeout=300).returncode
    finally:
        fine.set()
        os.remove(collegamento)
        os.close(slave)
        os.close(master)


if __name__ == "__main__":
    sys.exit(main())
