#include "tests/support/interfaccia_finta.h"

#include <algorithm>

#include "base/esiti.h"
#include "comm/porta_seriale.h"

namespace bricola::prova {

int CInterfacciaFinta::ApriLinea(int porta, int baud, int flagLinee, int* esito) {
  portaLinea = ApriPorta(porta + 1, baud, false, false);
  if (!portaLinea) {
    handle = kHandleNonValido;
    *esito = RC_PORT_OPEN;
    return 0;
  }
  handle = ++aperture;
  portaAperta = porta;
  baudApertura = baud;
  flagApertura = flagLinee;
  *esito = RC_OK;
  return 1;
}

int CInterfacciaFinta::RiapriLinea(int* esito) {
  ++riaperture;
  return ApriLinea(portaAperta, baudApertura, flagApertura, esito);
}

int CInterfacciaFinta::ChiudiLinea() {
  if (handle == kHandleNonValido) return 0;
  portaLinea.reset();
  handle = kHandleNonValido;
  return 1;
}

int CInterfacciaFinta::ScriviLinea(const std::uint8_t* dati, int lunghezza) {
  if (handle == kHandleNonValido) return -1;
  const int n = linea.Scrivi(dati, lunghezza);
  if (n > 0) byteScritti += n;
  return n;
}

int CInterfacciaFinta::LeggiLinea(std::uint8_t* destinazione, int lunghezza) {
  if (!disturbo) return std::max(0, linea.Prendi(destinazione, lunghezza));
  std::uint8_t pezzo[4096];
  const int k = linea.Prendi(pezzo, static_cast<int>(sizeof pezzo));
  if (k > 0) {
    Byte b(pezzo, pezzo + k);
    disturbo(b);
    disturbati.insert(disturbati.end(), b.begin(), b.end());
  }
  int dati = 0;
  while (dati < lunghezza && !disturbati.empty()) {
    destinazione[dati++] = disturbati.front();
    disturbati.pop_front();
  }
  return dati;
}

int CInterfacciaFinta::LeggiDiretta(std::uint8_t* destinazione, int lunghezza, int timeoutMs) {
  (void)timeoutMs;
  if (!Aperta()) return -1;
  return linea.Leggi(destinazione, lunghezza, 0);
}

int CInterfacciaFinta::SvuotaLinea() {
  disturbati.clear();
  linea.Svuota();
  return 1;
}

}  // namespace bricola::prova
