// The driver device the fuzzers of the key and of the PIC interface install:
// every request goes to the bench of the iteration, which counts the device's
// opens and closes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/dispositivi.h"

namespace bricola::prova {

template <class Banco>
class CDriverBanco : public DispositivoDriver {
 public:
  explicit CDriverBanco(Banco& b) : banco(b) { ++banco.aperti; }
  ~CDriverBanco() override { ++banco.chiusi; }
  bool Richiesta(std::uint32_t codice, std::span<const std::uint8_t> ingresso, std::uint32_t capacita,
                 std::vector<std::uint8_t>& uscita) override {
    return banco.Richiesta(codice, ingresso, capacita, uscita);
  }

 private:
  Banco& banco;
};

// Passes a driver's answer through the script: its next byte c chooses, by
// c % 10, to keep it (0 to 2), to fail the request (3), to empty the answer
// (4), to cut it (5), to add a byte (6), to flip a bit (7) or to replace a
// byte (8); the byte after it gives the position. 9 is the caller's own
// disturbance, at the position returned in `i`. `prossimo` gives the
// script's bytes. Returns c.
template <class Prossimo>
std::uint8_t DisturbaRisposta(std::vector<std::uint8_t>& uscita, bool& riesce, std::size_t& i, Prossimo prossimo) {
  const std::uint8_t c = prossimo();
  const std::uint8_t a = prossimo();
  i = uscita.empty() ? 0 : a % uscita.size();
  switch (c % 10) {
    case 3: riesce = false; break;
    case 4: uscita.clear(); break;
    case 5: uscita.resize(i); break;
    case 6: uscita.push_back(prossimo()); break;
    case 7: if (!uscita.empty()) uscita[i] ^= static_cast<std::uint8_t>(1u << (c >> 5)); break;
    case 8: if (!uscita.empty()) uscita[i] = prossimo(); break;
    default: break;
  }
  return c;
}

}  // namespace bricola::prova
