// The interface a loader talks to in the tests, without a receive thread:
// what the loader writes goes straight to the line's far end (a board double),
// and a take or a direct read returns at once what the far end has sent by
// then (the far end runs on the test's clock, not on real time). The line
// changes, made through the interface or through the port it opens, reach the
// same line state.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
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
  int ImpostaBaud(int baud) override { return Aperta() && linea.ImpostaBaud(baud) ? 1 : 0; }
  int ImpostaBitStop(int n) override { return Aperta() && linea.ImpostaBitStop(n == 2 ? 2 : 1) ? 1 : 0; }
  int ImpostaDtr(bool alto) override { return Aperta() && linea.ImpostaDtr(alto) ? 1 : 0; }
  int ImpostaRts(bool alto) override { return Aperta() && linea.ImpostaRts(alto) ? 1 : 0; }
  int LeggiDiretta(std::uint8_t* destinazione, int lunghezza, int timeoutMs) override;
  std::string LineaInterrotta() const override { return Aperta() ? linea.Interrotta() : std::string(); }

  // Each piece the loader takes passes through it first (it may change it,
  // cut it or drop it); unset: pieces pass untouched.
  std::function<void(Byte&)> disturbo;

  int riaperture = 0;
  int byteScritti = 0;
  std::vector<std::pair<int, int>> destinatari;
  std::vector<std::pair<int, int>> attese;

 private:
  bool Aperta() const { return handle != kHandleNonValido; }

  SStatoLinea& linea;
  std::unique_ptr<LineaSeriale> portaLinea;  // the port opened: the open is recorded by the line
  HandleLinea aperture = 0;                  // a new handle at each open
  int portaAperta = 0;
  int baudApertura = 0;
  int flagApertura = 0;
  std::deque<std::uint8_t> disturbati;
};

}  // namespace bricola::prova
