// A serial line that ends under a running job (the network serial server
// closed the connection, the device went away) ends the job's loader at once:
// nothing more can be written or read on it, so no wait or retry can help.
#pragma once

#include <string>

#include "base/esiti.h"
#include "comm/interfaccia.h"
#include "load/load.h"

namespace bricola {

// After a step of `loader` on `interfaccia` that returned `continua`: when
// the line has ended, the loader is left failed and the log says what
// happened; the result is then 0 (the loader has finished), else `continua`.
// The code is RC_PORT_ACCESS: the port can no longer be used at all, neither
// to write nor to read, which is more than a send that failed (RC_SERIAL_SEND)
// or a reply that did not come (RC_REPLY_TIMEOUT).
inline int DopoPasso(const CInterfaccia* interfaccia, CLoad& loader, int continua) {
  if (interfaccia == nullptr || (!continua && loader.fase == ST_DONE)) return continua;
  const std::string motivo = interfaccia->LineaInterrotta();
  if (motivo.empty()) return continua;
  loader.Registra(motivo);
  loader.fase = ST_FAILED;
  loader.esito = RC_PORT_ACCESS;
  return 0;
}

}  // namespace bricola
