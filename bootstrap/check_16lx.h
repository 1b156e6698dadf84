// The check of the F2MC-16LX ROM bootstrap and the start of its RAM loader,
// one step each for every loader that talks to it (the boot writer, the micro
// check, the chip erase): the byte 18 goes out, 11 must come back within 2 s;
// the check is repeated while the attempts last, and on 11 the first block of
// the RAM loader goes out; once its last block is in, the loader is started.
#pragma once

#include "bootstrap/bootstrap.h"

namespace bricola {

class CLoadCheck16Lx : public CLoadBootstrap {
 protected:
  using CLoadBootstrap::CLoadBootstrap;

  // What the answer to the check meant.
  enum class Check16Lx {
    Attesa,      // nothing decided yet (or the check went out again)
    Caricatore,  // 11 came: the RAM loader's first block is out, passoBlocco set
    Finito,      // the job ended (a send failed; esito set)
    Esaurito,    // no good answer and no attempt left: the final line is logged
  };

  // "invio check", the byte, then passoCheck. 1 sent; 0 the job ended with
  // RC_PACKET_SEND.
  int InvioCheck16Lx(int passoCheck);
  // One step of the check. With Esaurito, *codice says why the last attempt
  // failed: RC_REPLY_TIMEOUT (nothing came) or RC_UNEXPECTED_REPLY.
  Check16Lx Check16LxRicevi(int* aggiorna, int passoBlocco, int* codice);
  // One step of the RAM loader's blocks: Attesa while they go on, Finito when
  // the job ended, Caricatore once the last is in and "invio esecuzione" has
  // started the loader. testaEsecuzione: a start that cannot be written ends
  // the job with RC_SERIAL_SEND (else the loader's silence tells).
  Check16Lx Esegui16Lx(int* aggiorna, bool testaEsecuzione);
};

}  // namespace bricola
