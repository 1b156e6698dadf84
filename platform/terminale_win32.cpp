// Terminals on Windows: a standard stream is one when it is a console (a
// character device such as NUL is not). The C runtime's text mode is left for
// standard input only.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "platform/terminale.h"

namespace bricola {
namespace {

bool Console(DWORD flusso) {
  DWORD modo = 0;
  const HANDLE h = ::GetStdHandle(flusso);
  return h != nullptr && h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &modo) != 0;
}

}  // namespace

bool ErroriSuTerminale() { return Console(STD_ERROR_HANDLE); }

bool IngressoSuTerminale() { return Console(STD_INPUT_HANDLE); }

void UsciteSenzaTraduzione() {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
}

}  // namespace bricola
