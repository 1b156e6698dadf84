#include "bootstrap/load_check_micro.h"

#include "base/esiti.h"

namespace bricola {

namespace {

constexpr std::uint8_t kRichiestaMicro = 0xA5;
constexpr std::uint8_t kRispostaMicro = 0xA6;
constexpr std::uint8_t kMicroBootFr = 8;  // GetMicro of a resident boot on an MB91F465

}  // namespace

const char* NomeMicro(std::uint8_t codice) {
  const SMicro* m = MicroDaLettera(codice);
  return m ? m->nome : "Fu9!F!!!";
}

CLoadCheckMicro::CLoadCheckMicro()
    : CLoadCheck16Lx(Dialetto::F2mc16Lx, kCaricatoreCheckMicro, kLunghezzaCheckMicro,
                     {{0x0990, 198}, {0x0190, 556}}, P_FINE) {
  faseCaricatore = 0;  // the phase stays ST_CHECK_MICRO
  testaScritturaBlocco = false;
}

int CLoadCheckMicro::Avvia(const std::string&, std::uint32_t, std::uint32_t, std::uint16_t,
                           const std::uint32_t*, int, int, int tipoMicro, CInterfaccia* linea, int,
                           const int*, int, int* esitoAvvio) {
  lineaToccata = false;
  Collega(linea);
  codiceMicro = kMicroIgnoto;
  viaBoot = false;
  PrimoPezzo();
  byteTotali = static_cast<int>(lunghezzaCaricatore);
  byteFatti = byteRipetuti = 0;
  byteRimanenti = byteTotali;
  switch (tipoMicro) {
    case 1: modoProva = 4; break;
    case 2: modoProva = 3; break;
    case 4: modoProva = 5; break;
    case 6: modoProva = 2; break;
    case 8: modoProva = 1; break;
    default: modoProva = 0; break;
  }
  esito = RC_OK;
  if (!CaricaImmagine(esitoAvvio)) return 0;
  tempoInizio = tempoUltimo = Secondi();
  const Prova prima = modoProva == 2 ? Prova::F2mc16Fx
                      : (modoProva >= 3 && modoProva <= 5) ? Prova::F2mc16Lx
                                                             : Prova::Fr;
  const int avviata = AvviaProva(prima);
  *esitoAvvio = esito;
  return (avviata || fase == ST_DONE) ? 1 : 0;
}

int CLoadCheckMicro::Termina() {
  if (!lineaToccata) return 1;
  lineaToccata = false;
  if (!AbbassaRts()) return 0;
  return ImpulsoDtrStandard(0);
}

int CLoadCheckMicro::GeneraReset(CInterfaccia* linea, int conRts, int millisecondi, int* esitoReset) {
  Collega(linea);
  RegistraValore("velocita' %d bit/s", 4800);
  bool ok = AbbassaRts() && ImpostaBitStopLinea(1) && ImpostaVelocita(4800);
  if (ok) {
    Registra("inizio impulso DTR");
    ok = ImpulsoDtr(conRts, millisecondi) != 0;
  }
  if (ok) {
    Registra("fine impulso DTR");
    Orologio().Dormi(400);
    RegistraValore("fine attesa %d ms", 400);
  }
  *esitoReset = ok ? RC_OK : RC_PORT_ACCESS;
  return ok ? 1 : 0;
}

// --- probes -----------------------------------------------------------------------------------

CLoadCheckMicro::Prova CLoadCheckMicro::Seguente(Prova p) const {
  switch (modoProva) {
    case 0:
      if (p == Prova::Fr) return Prova::F2mc16Fx;
      if (p == Prova::F2mc16Fx) return Prova::F2mc16Lx;
      if (p == Prova::F2mc16Lx) return Prova::Boot;
      return Prova::Nessuna;
    case 1: return p == Prova::Fr ? Prova::Boot : Prova::Nessuna;
    default: return Prova::Nessuna;
  }
}

int CLoadCheckMicro::AvviaProva(Prova p) {
  fase = ST_CHECK_MICRO;
  esito = RC_OK;
  // No probe answered: the micro is not identified, which is no failure.
  if (p == Prova::Nessuna) return Riuscito();
  // Each probe's reset (baud, RTS with the pulse, wait), its attempts and its
  // first step, in the order of Prova.
  struct SProva {
    int baud;
    bool conRts;
    int attesaMs;
    int tentativi;
    int passo;  // -1: the FR probe, which sends its check at once
  };
  static constexpr SProva kProve[] = {
      {9600, false, 40, 5, -1},
      {19200, true, 450, 5, P_INVIO_CHECK_338},
      {4800, true, 400, 3, P_INVIO_CHECK},
      {38400, false, 400, 3, P_INVIO_GET_FIRMA},
  };
  const SProva& prova = kProve[static_cast<int>(p)];
  const bool ok = ImpulsoProva(prova.baud, prova.conRts, prova.attesaMs);
  tentativi = prova.tentativi;
  if (prova.passo >= 0) passoCorrente = prova.passo;
  if (p == Prova::F2mc16Lx) PrimoPezzo();
  if (!ok) return Fallisci(RC_PORT_ACCESS);
  if (p == Prova::Fr) return InvioCheck465();
  return 1;
}

int CLoadCheckMicro::ProvaFallita(Prova p) { return AvviaProva(Seguente(p)); }

// --- steps --------------------------------------------------------------------------------------

int CLoadCheckMicro::Passo(int* aggiorna) {
  *aggiorna = 0;
  int continua = 1;
  switch (passoCorrente) {
    case P_CHECK_465: continua = Check465Ricevi(); break;
    case P_INVIO_CHECK_338: continua = InvioCheck338(); break;
    case P_CHECK_338: continua = Check338Ricevi(); break;
    case P_INVIO_CHECK: continua = InvioCheck16Lx(P_CHECK); break;
    case P_CHECK: continua = CheckRicevi(aggiorna); break;
    case P_BLOCCO: continua = BloccoCaricatore(aggiorna); break;
    case P_CODICE_MICRO: continua = CodiceMicroRicevi(); break;
    case P_INVIO_GET_FIRMA: continua = InvioGetFirma(); break;
    case P_GET_FIRMA: continua = GetFirmaRicevi(); break;
    case P_MICRO: continua = MicroRicevi(); break;
    default: break;  // the end step
  }
  AggiornaOgniSecondo(aggiorna);
  if (!continua) *aggiorna = 1;
  return continua;
}

int CLoadCheckMicro::InvioCheck465() {
  Registra("invio check 465");
  if (!InviaByte(&kCheckFr, 1, 1, 50)) return Fallisci(RC_PACKET_SEND);
  passoCorrente = P_CHECK_465;
  return 1;
}

int CLoadCheckMicro::Check465Ricevi() {
  if (Raccogli(1)) {
    if (risposta[0] == kCheckOkFr) {
      Registra("ricevuto check 465");
      codiceMicro = kMicro91F465;
      return Riuscito();
    }
    RegistraValore("ricevuto errato [%02x]", risposta[0]);
  } else if (!Scaduto()) {
    return 1;
  }
  if (tentativi-- <= 1) {
    Registra("check 465 timeout definitivo");
    return ProvaFallita(Prova::Fr);
  }
  Registra("check 465 timeout provvisorio");
  return InvioCheck465();
}

int CLoadCheckMicro::InvioCheck338() { return InvioCheck16Fx("invio check 338", P_CHECK_338); }

int CLoadCheckMicro::Check338Ricevi() {
  if (Raccogli(1)) {
    if (risposta[0] == kCheckOk16Fx || risposta[0] == kCheckAccettato16Fx) {
      Registra(risposta[0] == kCheckOk16Fx ? "ricevuto check 338"
                                           : "ricevuto check 338 errore, ma accettato");
      codiceMicro = kMicro96F338;
      return Riuscito();
    }
    RegistraValore("ricevuto errato [%02x]", risposta[0]);
    byteRicevuti = 0;  // a stray byte: wait on under the same deadline
    return 1;
  }
  if (!Scaduto()) return 1;
  if (tentativi-- <= 1) {
    Registra("check 338 timeout definitivo");
    return ProvaFallita(Prova::F2mc16Fx);
  }
  Registra("check 338 timeout provvisorio");
  return InvioCheck338();
}

int CLoadCheckMicro::CheckRicevi(int* aggiorna) {
  int codice = RC_OK;
  switch (Check16LxRicevi(aggiorna, P_BLOCCO, &codice)) {
    case Check16Lx::Esaurito: return ProvaFallita(Prova::F2mc16Lx);
    case Check16Lx::Finito: return 0;
    default: return 1;
  }
}

int CLoadCheckMicro::BloccoCaricatore(int* aggiorna) {
  const Check16Lx c = Esegui16Lx(aggiorna, false);
  if (c != Check16Lx::Caricatore) return c == Check16Lx::Finito ? 0 : 1;
  if (!VelocitaCaricatore(kVelocitaCaricatore)) return 0;
  tentativi = 3;
  return InvioMicro();
}

int CLoadCheckMicro::InvioMicro() {
  Registra("invio micro");
  // A request that cannot be written shows up as the missing reply.
  InviaByte(&kRichiestaMicro, 1, 2, 2000);
  passoCorrente = P_CODICE_MICRO;
  return 1;
}

int CLoadCheckMicro::CodiceMicroRicevi() {
  int codice = RC_REPLY_TIMEOUT;
  if (Raccogli(2)) {
    if (risposta[0] == kRispostaMicro) {
      RegistraValore("ricevuto micro %02x corretto", risposta[1]);
      codiceMicro = risposta[1];
      return Riuscito();
    }
    RegistraValore("ricevuto micro errato [%02x]", risposta[0]);
    codice = RC_UNEXPECTED_REPLY;
  } else if (!Scaduto()) {
    return 1;
  } else {
    Registra("micro timeout");
  }
  if (!Tentativo("micro nuovo tentativo", "micro fine tentativi", codice)) return 0;
  return InvioMicro();
}

int CLoadCheckMicro::InvioGetFirma() {
  if (!InviaTrama("InvioGetFirma:", TramaGetFirma(), kGetFirmaRisposta, kGetFirmaMs)) {
    return Fallisci(RC_SERIAL_SEND);
  }
  passoCorrente = P_GET_FIRMA;
  return 1;
}

int CLoadCheckMicro::RiprovaFirma(int codice) {
  if (tentativi-- <= 1) {
    Registra("richiesta firma fine tentativi");
    return Fallisci(codice == RC_REPLY_TIMEOUT ? RC_MICRO_UNKNOWN : codice);
  }
  RegistraValore("richiesta firma tentativi mancanti %d", tentativi);
  passoCorrente = P_INVIO_GET_FIRMA;  // the next step asks again
  return 1;
}

int CLoadCheckMicro::GetFirmaRicevi() {
  const int valutazione = ValutaFirmaBoot(Raccogli(kGetFirmaRisposta) != 0);
  if (valutazione == kRispostaAttesa) return 1;
  if (valutazione != kRispostaValida) return RiprovaFirma(valutazione);
  if (!InviaTrama("InvioGetMicro:", TramaGetMicro(), kGetMicroRisposta, kGetMicroMs)) {
    return Fallisci(RC_SERIAL_SEND);
  }
  passoCorrente = P_MICRO;
  esito = RC_OK;
  fase = ST_LINKED;
  return 1;
}

int CLoadCheckMicro::MicroRicevi() {
  const int valutazione = ValutaMicroBoot(Raccogli(kGetMicroRisposta) != 0);
  if (valutazione == kRispostaAttesa) return 1;
  if (valutazione != kRispostaValida) return Fallisci(valutazione);
  if (risposta[1] != kMicroBootFr) return Fallisci(RC_BOARD_INCOMPATIBLE);
  codiceMicro = kMicro91F465;
  viaBoot = true;
  return Riuscito();
}

}  // namespace bricola
