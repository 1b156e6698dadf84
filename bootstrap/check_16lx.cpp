#include "bootstrap/check_16lx.h"

namespace bricola {

namespace {
constexpr int kCheckMs = 2000;
}  // namespace

int CLoadCheck16Lx::InvioCheck16Lx(int passoCheck) {
  Registra("invio check");
  if (!InviaByte(&kCheck16Lx, 1, 1, kCheckMs)) return Fallisci(RC_PACKET_SEND);
  passoCorrente = passoCheck;
  return 1;
}

CLoadCheck16Lx::Check16Lx CLoadCheck16Lx::Check16LxRicevi(int* aggiorna, int passoBlocco,
                                                            int* codice) {
  *codice = RC_REPLY_TIMEOUT;
  if (Raccogli(1)) {
    if (risposta[0] == kCheckOk16Lx) {
      Registra("ricevuto check");
      tentativi = 1;
      if (!InviaCaricatore(aggiorna)) return Check16Lx::Finito;
      passoCorrente = passoBlocco;
      return Check16Lx::Caricatore;
    }
    RegistraValore("ricevuto errato [%02x]", risposta[0]);
    *codice = RC_UNEXPECTED_REPLY;
  } else if (!Scaduto()) {
    return Check16Lx::Attesa;
  }
  const int rimasti = tentativi--;
  if (rimasti <= 1) {
    Registra("check timeout definitivo");
    return Check16Lx::Esaurito;
  }
  Registra("check timeout provvisorio");
  return InvioCheck16Lx(passoCorrente) ? Check16Lx::Attesa : Check16Lx::Finito;
}

CLoadCheck16Lx::Check16Lx CLoadCheck16Lx::Esegui16Lx(int* aggiorna, bool testaEsecuzione) {
  switch (BloccoRicevi(aggiorna)) {
    case ACK_ATTESA:
    case ACK_PROSSIMO: return Check16Lx::Attesa;
    case ACK_FINE: return Check16Lx::Finito;
    default: break;
  }
  Registra("invio esecuzione");
  const int scritti = ScriviGrezzo(kEsegui16Lx, sizeof kEsegui16Lx, 0);
  if (testaEsecuzione && scritti != static_cast<int>(sizeof kEsegui16Lx)) {
    Fallisci(RC_SERIAL_SEND);
    return Check16Lx::Finito;
  }
  // The RAM loader sets up its UART before it listens.
  Orologio().Dormi(200);
  return Check16Lx::Caricatore;
}

}  // namespace bricola
