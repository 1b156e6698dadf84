#include "jobs/verifica_boot.h"

#include <cstdio>

namespace bricola {

namespace {
constexpr int kBaudVerifica = 38400;
}

std::string TestoVersioneBoot(std::uint8_t versione) {
  if (versione == 0) return "3.1";
  if (versione == 0xFF) return "2.x";
  char testo[8];
  std::snprintf(testo, sizeof testo, "%d.%d", versione >> 4, versione & 0x0F);
  return testo;
}

int CVerificaBoot::Avvia(int indirizzo, int* periodoTimer, int* fase, int* esito) {
  return AvviaSuLinea(kBaudVerifica, "errore lettura versione", false, periodoTimer, fase, esito,
                      [this, indirizzo](int* codice) { return loader.AvviaVerificaBoot(indirizzo, &seriale, codice); });
}

int CVerificaBoot::Passo(int* aggiorna, int* fase, int* esito, std::uint16_t* codiceMacchina,
                         std::string* versione) {
  if (PassoLoader(aggiorna)) {
    *fase = loader.fase;
    *esito = loader.esito;
    return 1;
  }
  // The check succeeds whenever the board gave its machine code.
  if (loader.FirmaRicevuta()) {
    *codiceMacchina = loader.CodiceScheda();
    *versione = TestoVersioneBoot(loader.VersioneBoot());
    *fase = ST_DONE;
    *esito = RC_OK;
  } else {
    *versione = "?.?";
    *fase = ST_FAILED;
    *esito = loader.esito;
  }
  FermaAllaFine();
  return 0;
}

}  // namespace bricola
