#include "jobs/verifica_micro.h"

namespace bricola {

namespace {
// What the micro check asks of the loader: any family, probed in full.
constexpr int kTipoLoadVerifica = 3;
constexpr int kTipoMicroVerifica = 7;
}  // namespace

int CVerificaMicro::GeneraReset(int conRts, int millisecondi, int* esito) {
  if (!ApriLavoro(*this, inCorso, seriale, porta, kVelocitaApertura, esito)) return 0;
  Registra("interfaccia aperta");
  const int ok = loader.GeneraReset(&seriale, conRts, millisecondi, esito);
  seriale.ChiudiLinea();
  if (!ok) {
    Registra("errore generazione reset");
    return 0;
  }
  *esito = RC_OK;
  return 1;
}

int CVerificaMicro::Avvia(int* periodoTimer, int* fase, int* esito) {
  return AvviaBootstrap(kVelocitaApertura, kTipoLoadVerifica, kTipoMicroVerifica, "errore lettura versione",
                        periodoTimer, fase, esito);
}

int CVerificaMicro::Passo(int* aggiorna, int* fase, int* esito, std::string* nome) {
  if (!inCorso) {
    *fase = ST_NONE;
    *esito = RC_NOT_RUNNING;
    return 0;
  }
  if (PassoLoader(aggiorna)) {
    *fase = loader.fase;
    *esito = loader.esito;
    return 1;
  }
  // The check never fails once started: a micro nobody answered for is
  // shown by its name for "unknown".
  std::uint8_t codice = kMicroIgnoto;
  bool daBoot = false;
  loader.CodiceMicro(&codice, &daBoot);
  *nome = NomeMicro(codice);
  *fase = ST_DONE;
  *esito = RC_OK;
  FermaAllaFine();
  return 0;
}

}  // namespace bricola
