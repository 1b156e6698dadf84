// The handlers of SIGINT and SIGTERM.
#include <csignal>

#include <signal.h>

#include "platform/interruzione.h"

namespace bricola {

namespace {

extern "C" void GestoreInterruzione(int segnale) {
  if (NotaInterruzione(segnale)) return;
  // A second signal: the default action (the end of the process) at once.
  // Both calls are async-signal-safe; the raised signal is delivered when
  // the handler returns.
  ::signal(segnale, SIG_DFL);
  ::raise(segnale);
}

}  // namespace

bool InstallaGestoreInterruzione() {
  struct sigaction sa {};
  sa.sa_handler = GestoreInterruzione;
  sigemptyset(&sa.sa_mask);
  // Both signals are held back while the handler runs, so two at once never
  // race on the note.
  sigaddset(&sa.sa_mask, SIGINT);
  sigaddset(&sa.sa_mask, SIGTERM);
  sa.sa_flags = SA_RESTART;
  return ::sigaction(SIGINT, &sa, nullptr) == 0 && ::sigaction(SIGTERM, &sa, nullptr) == 0;
}

}  // namespace bricola
