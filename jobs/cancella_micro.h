// The micro erase: the whole flash of an MB90F345 erased through its ROM
// bootstrap. The prompts around it (power the board off, then on) are the
// controller's: Avvia asserts the mode line with the board unpowered, and
// Passo is called only once the user has powered it.
#pragma once

#include "bootstrap/load_clear_micro.h"
#include "jobs/lavoro_seriale.h"

namespace bricola {

class CCancellaMicro : public CLavoroSeriale<CLoadClearMicro> {
 public:
  static constexpr int kVelocitaApertura = 9600;

  // Opens the port and sets the line for the erase. 1 started; 0 with the code.
  int Avvia(int* periodoTimer, int* fase, int* esito);
  // 1 running; 0 finished (ST_DONE when the chip was erased).
  int Passo(int* aggiorna, int* fase, int* esito);
  int Progresso(int* totali, int* fatti, int* secondi) const;
};

}  // namespace bricola
