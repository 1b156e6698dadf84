#include "jobs/cancella_micro.h"

namespace bricola {

namespace {
constexpr int kTipoLoadCancella = 7;
constexpr int kTipoMicro90F345 = 4;
}  // namespace

int CCancellaMicro::Avvia(int* periodoTimer, int* fase, int* esito) {
  return AvviaBootstrap(kVelocitaApertura, kTipoLoadCancella, kTipoMicro90F345, "errore cancellazione micro",
                        periodoTimer, fase, esito);
}

int CCancellaMicro::Passo(int* aggiorna, int* fase, int* esito) {
  if (!inCorso) {
    *fase = ST_NONE;
    *esito = RC_NOT_RUNNING;
    return 0;
  }
  const int continua = PassoLoader(aggiorna);
  *fase = loader.fase;
  *esito = loader.esito;
  if (continua) return 1;
  FermaAllaFine();
  return 0;
}

int CCancellaMicro::Progresso(int* totali, int* fatti, int* secondi) const {
  *totali = loader.byteTotali;
  *fatti = loader.byteFatti;
  *secondi = loader.tempoUltimo - loader.tempoInizio;
  return 1;
}

}  // namespace bricola
