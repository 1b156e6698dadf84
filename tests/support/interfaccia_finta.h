// The interface a loader talks to in the tests, without a receive thread:
// what the loader writes goes straight to the line's far end (a board double),
// and a take returns at once what the far end has sent by then. The line
// changes reach the same line state through the port the interface opens.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <utility>
#include <vector>

#include "comm/interfaccia.h"
#include "tests/support/linea_finta.h"

namespace bricola::prova {

class CInterfacciaFinta : public CInterfaccia {
 public:
  explicit CInterfacciaFinta(SStatoLinea& l) : linea(l) {}
  ~CInterfacciaFinta() override { ChiudiLinea(); }

  int ApriLinea(int porta, int baud, int flagLinee, int* esito) override;
  int RiapriLinea(int* esito) override;
  int ChiudiLinea() override;
  int ScriviLinea(const std::uint8_t* dati, int lunghezza) override;
  int LeggiLinea(std::uint8_t* destinazione, int lunghezza) override;
  int SvuotaLinea() override;
  void ImpostaDestinatario(int base, int indirizzo) override { destinatari.emplace_back(base, indirizzo); }
  void AttendiRisposta(int conteggio, int timeoutMs) override { attese.emplace_back(conteggio, timeoutMs); }

  // Each piece the loader takes passes through it first (it may change it,
  // cut it or drop it); unset: pieces pass untouched.
  std::function<void(Byte&)> disturbo;

  int riaperture = 0;
  int byteScritti = 0;
  std::vector<std::pair<int, int>> destinatari;
  std::vector<std::pair<int, int>> attese;

 private:
  SStatoLinea& linea;
  int portaAperta = 0;
  int baudApertura = 0;
  int flagApertura = 0;
  std::deque<std::uint8_t> disturbati;
};

}  // namespace bricola::prova
