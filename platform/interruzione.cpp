#include "platform/interruzione.h"

#include <atomic>
#include <csignal>

namespace bricola {

namespace {

// Read by any thread, written by the handler: it must be lock-free to be
// touched from a signal handler.
std::atomic<int> segnaleNotato{0};
static_assert(std::atomic<int>::is_always_lock_free);

}  // namespace

int SegnaleInterruzione() { return segnaleNotato.load(); }

bool NotaInterruzione(int segnale) {
  int atteso = 0;
  return segnaleNotato.compare_exchange_strong(atteso, segnale);
}

void AzzeraInterruzione() { segnaleNotato.store(0); }

const char* NomeSegnale(int segnale) {
  switch (segnale) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    default: return "?";
  }
}

}  // namespace bricola
