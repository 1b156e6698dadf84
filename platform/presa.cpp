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

namespace {

using Orologio = std::chrono::steady_clock;

Orologio::time_point Scadenza(int attesaMs) { return Orologio::now() + std::chrono::milliseconds(std::max(attesaMs, 0)); }

// Milliseconds left until `scadenza`, never below 0.
int Resto(Orologio::time_point scadenza) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(scadenza - Orologio::now()).count();
  return static_cast<int>(std::clamp<long long>(ms, 0, 0x7fffffff));
}

}  // namespace

EsitoPresa Presa::RiceviTutto(std::uint8_t* dati, std::size_t n, int attesaMs) {
  const auto scadenza = Scadenza(attesaMs);
  EsitoPresa esito;
  while (esito.byte < n) {
    const int r = AttendiLettura(Resto(scadenza), &esito.errore);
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

EsitoPresa Presa::Invia(const std::uint8_t* dati, std::size_t n, int attesaMs) {
  const auto scadenza = Scadenza(attesaMs);
  EsitoPresa esito;
  for (;;) {
    const EsitoPresa parte = InviaParte(dati + esito.byte, n - esito.byte);
    esito.byte += parte.byte;
    esito.errore = parte.errore;
    if (esito.errore != 0 || esito.byte >= n) return esito;
    if (parte.byte > 0) continue;
    const int resto = Resto(scadenza);
    if (resto <= 0) {
      esito.scaduta = true;
      return esito;
    }
    if (AttendiScrittura(resto, &esito.errore) < 0) return esito;
  }
}

}  // namespace bricola
