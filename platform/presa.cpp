// What the stream socket does the same way on every system, on top of its
// waits and receives.
#include <algorithm>
#include <chrono>

#include "platform/presa.h"

namespace bricola {

Presa::~Presa() { Chiudi(); }

Presa::Presa(Presa&& altra) noexcept : presa_(altra.presa_) { altra.presa_ = kNessuna; }

Presa& Presa::operator=(Presa&& altra) noexcept {
  if (this != &altra) {
    Chiudi();
    presa_ = altra.presa_;
    altra.presa_ = kNessuna;
  }
  return *this;
}

EsitoPresa Presa::RiceviTutto(std::uint8_t* dati, std::size_t n, int attesaMs) {
  using Orologio = std::chrono::steady_clock;
  const auto scadenza = Orologio::now() + std::chrono::milliseconds(std::max(attesaMs, 0));
  EsitoPresa esito;
  while (esito.byte < n) {
    const auto resto = std::chrono::duration_cast<std::chrono::milliseconds>(scadenza - Orologio::now()).count();
    const int r = AttendiLettura(static_cast<int>(std::clamp<long long>(resto, 0, 0x7fffffff)), &esito.errore);
    if (r < 0) return esito;
    if (r == 0) {
      if (Orologio::now() < scadenza) continue;
      esito.scaduta = true;
      return esito;
    }
    const EsitoPresa parte = Ricevi(dati + esito.byte, n - esito.byte);
    esito.byte += parte.byte;
    esito.chiusa = parte.chiusa;
    esito.errore = parte.errore;
    if (!parte.Riuscito()) return esito;
  }
  return esito;
}

}  // namespace bricola
