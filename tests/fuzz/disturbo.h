// Between a loader and the double it talks to: every piece of reply the
// loader takes is passed through the next byte of a script, which passes it,
// flips a bit, drops it, cuts it, replaces or inserts a byte, or repeats it.
// The script's bytes past its end pass everything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "comm/interfaccia.h"

namespace bricola::prova {

class CDisturbo : public CInterfaccia {
 public:
  CDisturbo(CInterfaccia& i, const std::uint8_t* s, std::size_t n) : interna(i), script(s), lunghezza(n) {}
  int ApriLinea(int porta, int baud, int flag, int* esito) override {
    const int r = interna.ApriLinea(porta, baud, flag, esito);
    handle = interna.handle;
    return r;
  }
  int RiapriLinea(int* esito) override {
    const int r = interna.RiapriLinea(esito);
    handle = interna.handle;
    return r;
  }
  int ChiudiLinea() override {
    const int r = interna.ChiudiLinea();
    handle = interna.handle;
    return r;
  }
  int ScriviLinea(const std::uint8_t* d, int n) override { return interna.ScriviLinea(d, n); }
  int LeggiLinea(std::uint8_t* destinazione, int n) override {
    std::uint8_t pezzo[4096];
    const int k = interna.LeggiLinea(pezzo, static_cast<int>(sizeof pezzo));
    if (k > 0) Disturba(std::vector<std::uint8_t>(pezzo, pezzo + k));
    int dati = 0;
    while (dati < n && !coda.empty()) {
      destinazione[dati++] = coda.front();
      coda.pop_front();
    }
    return dati;
  }
  int SvuotaLinea() override {
    coda.clear();
    return interna.SvuotaLinea();
  }
  void ImpostaDestinatario(int base, int indirizzo) override { interna.ImpostaDestinatario(base, indirizzo); }
  void AttendiRisposta(int conteggio, int timeoutMs) override { interna.AttendiRisposta(conteggio, timeoutMs); }

  int disturbi = 0;  // pieces changed
  int alterati = 0;  // of which with a byte value changed (flip, replace, insert)

 private:
  std::uint8_t Prossimo() { return posizione < lunghezza ? script[posizione++] : 0; }
  void Disturba(std::vector<std::uint8_t> b) {
    const std::uint8_t c = Prossimo();
    const std::uint8_t a = Prossimo();
    const std::size_t i = a % b.size();
    switch (c % 8) {
      case 0: case 1: break;
      case 2: b[i] ^= static_cast<std::uint8_t>(1u << (c >> 5)); break;
      case 3: b.clear(); break;
      case 4: b.resize(i); break;
      case 5: b[i] = Prossimo(); break;
      case 6: b.insert(b.begin() + static_cast<std::ptrdiff_t>(i), Prossimo()); break;
      case 7: { const std::vector<std::uint8_t> copia = b; b.insert(b.end(), copia.begin(), copia.end()); break; }
    }
    if (c % 8 >= 2) ++disturbi;
    if (c % 8 == 2 || c % 8 == 5 || c % 8 == 6) ++alterati;
    coda.insert(coda.end(), b.begin(), b.end());
  }

  CInterfaccia& interna;
  const std::uint8_t* script;
  std::size_t lunghezza;
  std::size_t posizione = 0;
  std::deque<std::uint8_t> coda;
};

}  // namespace bricola::prova
