// Interruption on Windows: Ctrl-C, Ctrl-Break and the closing of the console
// come through the console's control handler (on a thread of their own) and
// are noted as SIGINT (Ctrl-C) or SIGTERM (the others), as the signals are on
// Linux. A second one ends the process at once.
#include <windows.h>

#include <csignal>

#include "platform/interruzione.h"

namespace bricola {

namespace {

// How long the console's closing waits for the job's stop step before the
// system ends the process anyway (it allows about five seconds).
constexpr DWORD kAttesaChiusuraMs = 4500;

BOOL WINAPI GestoreConsole(DWORD evento) {
  const int segnale = evento == CTRL_C_EVENT ? SIGINT : SIGTERM;
  // A second one ends the process at once, with the status of a stopped job.
  if (!NotaInterruzione(segnale)) ::ExitProcess(128 + segnale);
  if (evento == CTRL_CLOSE_EVENT || evento == CTRL_LOGOFF_EVENT || evento == CTRL_SHUTDOWN_EVENT) {
    // The process ends when this returns: give the job its stop step first;
    // the program's own end comes earlier when the job stops sooner.
    ::Sleep(kAttesaChiusuraMs);
  }
  return TRUE;
}

}  // namespace

bool InstallaGestoreInterruzione() { return ::SetConsoleCtrlHandler(GestoreConsole, TRUE) != 0; }

}  // namespace bricola
