// The open and stop steps every job shares.
#pragma once

#include "base/esiti.h"
#include "base/registro.h"
#include "comm/interfaccia.h"

namespace bricola {

// Opens the job's line: a running job answers RC_ALREADY_RUNNING; a line that
// does not open writes its line in the log and leaves the interface's code.
// 1 open.
inline int ApriLavoro(const CFileRegistro& registro, int inCorso, CInterfaccia& interfaccia, int porta,
                      int baud, int* esito) {
  if (inCorso) {
    *esito = RC_ALREADY_RUNNING;
    return 0;
  }
  if (!interfaccia.ApriLinea(porta, baud, 0, esito)) {
    registro.Registra("errore apertura interfaccia");
    return 0;
  }
  return 1;
}

// The stop: a job that is not running answers RC_NOT_RUNNING; a running one
// has its loader ended and its line closed (`chiudi`), writes its closing line
// in the log and answers RC_OK.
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
