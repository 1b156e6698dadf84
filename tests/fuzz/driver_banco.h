// The driver device the fuzzers of the key and of the PIC interface install:
// every request goes to the bench of the iteration, which counts the device's
// opens and closes.
#pragma once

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

}  // namespace bricola::prova
