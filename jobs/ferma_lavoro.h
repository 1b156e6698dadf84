// The stop step every job shares: a job that is not running answers
// RC_NOT_RUNNING; a running one has its loader ended and its line closed
// (`chiudi`), writes its closing line in the log and answers RC_OK.
#pragma once

#include "base/esiti.h"
#include "base/registro.h"

namespace bricola {

template <class Chiudi>
int FermaLavoro(const CFileRegistro& registro, int& inCorso, const char* riga, int* esito, Chiudi chiudi) {
  if (!inCorso) {
    *esito = RC_NOT_RUNNING;
    return 0;
  }
  inCorso = 0;
  chiudi();
  registro.Registra(riga);
  *esito = RC_OK;
  return 1;
}

}  // namespace bricola
