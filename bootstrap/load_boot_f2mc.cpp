#include "bootstrap/load_boot_f2mc.h"

#include "base/esiti.h"

namespace bricola {

namespace {

constexpr int kTentativiCheck90F = 100000;  // 2 s each: in practice until the board answers
constexpr int kTentativiCheck96F = 5;

}  // namespace

// --- start and end ----------------------------------------------------------------------

CLoadBootF2mc::CLoadBootF2mc(const SMicro& m, int passo)
    : CLoadCheck16Lx(m.dialetto, m.file, m.lunghezza, {m.pezzi.begin(), m.pezzi.end()}, passo + 1),
      passoMotore(passo),
      motore(*this, m) {}

int CLoadBootF2mc::Avvia(const std::string& percorso, std::uint32_t inizio, std::uint32_t fine,
                         std::uint16_t codice, const std::uint32_t* indirizzi, int tipoModulo,
                         int, int, CInterfaccia* linea, int, const int* velocita, int,
                         int* esitoAvvio) {
  velocitaAvvio = velocita ? velocita[0] : 4800;
  velocitaCaricatore = velocita ? velocita[1] : 9600;
  SModuloBoot modulo;
  if (!ApriModuloBoot(percorso, inizio, fine, codice, indirizzi, tipoModulo, linea, &modulo, esitoAvvio)) return 0;
  motore.Prepara(inizio, modulo.blocchi, modulo.indirizzo, modulo.resto);
  const bool ok = Famiglia16Fx() ? ImpulsoIniziale(velocitaAvvio, 450, true)
                                 : ImpulsoIniziale(velocitaAvvio, 400, false);
  if (!ok) return RifiutaAvvio(RC_PORT_ACCESS, esitoAvvio, "errore generazione impulso iniziale");

  byteTotali += modulo.byteDati;
  byteRimanenti = byteTotali;
  byteFatti = byteRipetuti = 0;
  tentativi = Famiglia16Fx() ? kTentativiCheck96F : kTentativiCheck90F;
  passoCorrente = 0;
  esito = RC_OK;
  fase = ST_WAIT_LINK;
  offsetPezzo = 0;
  tempoInizio = tempoUltimo = Secondi();
  return 1;
}

int CLoadBootF2mc::Termina() {
  fileModulo.Chiudi();
  if (!lineaToccata) return 1;
  lineaToccata = false;
  return ImpulsoFinale();
}

int CLoadBootF2mc::Passo(int* aggiorna) {
  *aggiorna = 0;
  int continua = 1;
  if (passoCorrente < passoMotore) {
    continua = PassoFrontale(aggiorna);
  } else if (passoCorrente == passoMotore) {
    continua = motore.Passo(aggiorna);
  }  // else the end step
  if (!continua) *aggiorna = 1;
  return continua;
}

int CLoadBootF2mc::AvviaMotore() {
  passoCorrente = passoMotore;
  return motore.Avvia();
}

// --- F2MC-16LX front end -------------------------------------------------------------------------

CLoad90FxxxBoot::CLoad90FxxxBoot(const SMicro& m) : CLoadBootF2mc(m, P_MOTORE) {}

int CLoad90FxxxBoot::PassoFrontale(int* aggiorna) {
  switch (passoCorrente) {
    case P_INVIO_CHECK: return InvioCheck16Lx(P_CHECK);
    case P_CHECK: {
      int codice = RC_OK;
      switch (Check16LxRicevi(aggiorna, P_BLOCCO, &codice)) {
        case Check16Lx::Esaurito: return Fallisci(codice);
        case Check16Lx::Finito: return 0;
        default: return 1;
      }
    }
    case P_BLOCCO:
      switch (Esegui16Lx(aggiorna, true)) {
        case Check16Lx::Caricatore: return AvviaMotore();
        case Check16Lx::Finito: return 0;
        default: return 1;
      }
    default: return 1;
  }
}

CLoad90F549Boot::CLoad90F549Boot() : CLoad90FxxxBoot(Micro('Q')) {}

CLoad90F497Boot::CLoad90F497Boot() : CLoad90FxxxBoot(Micro('S')) {}

CLoad90F345Boot::CLoad90F345Boot() : CLoad90FxxxBoot(Micro('R')) {}

// --- F2MC-16FX front end -------------------------------------------------------------------------

CLoad96FxxxBoot::CLoad96FxxxBoot(const SMicro& m) : CLoadBootF2mc(m, P_MOTORE) {}

int CLoad96FxxxBoot::PassoFrontale(int* aggiorna) {
  switch (passoCorrente) {
    case P_INVIO_CHECK: return InvioCheck();
    case P_CHECK: return CheckRicevi();
    case P_INVIO_CALIBRATE:
      Registra("invio calibrate off");
      if (!InviaByte(kCalibrateOff16Fx, 5, 1, 2000)) return Fallisci(RC_PACKET_SEND);
      passoCorrente = P_CALIBRATE;
      return 1;
    case P_CALIBRATE: return CalibrateRicevi(aggiorna);
    case P_BLOCCO:
      switch (BloccoRicevi(aggiorna)) {
        case ACK_ATTESA:
        case ACK_PROSSIMO: return 1;
        case ACK_FINE: return 0;
        default: break;
      }
      Registra("invio esecuzione");
      if (!InviaByte(kEsegui16Fx, 5, 1, 2000)) return Fallisci(RC_SERIAL_SEND);
      passoCorrente = P_ESEGUI;
      return 1;
    case P_ESEGUI: return EseguiRicevi();
    default: return 1;
  }
}

int CLoad96FxxxBoot::InvioCheck() { return InvioCheck16Fx("invio check", P_CHECK); }

int CLoad96FxxxBoot::CheckRicevi() {
  if (Raccogli(1)) {
    if (risposta[0] == kCheckOk16Fx || risposta[0] == kCheckAccettato16Fx) {
      Registra(risposta[0] == kCheckOk16Fx ? "ricevuto check" : "ricevuto check errore, ma accettato");
      passoCorrente = P_INVIO_CALIBRATE;
      return 1;
    }
    if (risposta[0] == kChecksumErrata16Fx) {
      Registra("ricevuto checksum inviata errata");
    } else {
      RegistraValore("ricevuto errato [%02x]", risposta[0]);
    }
    byteRicevuti = 0;  // a stray byte: wait on under the same deadline
    return 1;
  }
  if (!Scaduto()) return 1;
  if (!Tentativo("check timeout provvisorio", "check timeout definitivo", RC_REPLY_TIMEOUT)) return 0;
  return InvioCheck();
}

bool CLoad96FxxxBoot::RispostaOk(const char* formatoErrato, const char* rigaTimeout, int* seguito) {
  *seguito = 1;
  if (Raccogli(1)) {
    if (risposta[0] == kOk16Fx) return true;
    if (risposta[0] == kChecksumErrata16Fx) {
      Registra("ricevuto checksum inviata errata");
    } else {
      RegistraValore(formatoErrato, risposta[0]);
    }
    *seguito = Fallisci(RC_PACKET_SEND);
  } else if (Scaduto()) {
    Registra(rigaTimeout);
    *seguito = Fallisci(RC_PACKET_SEND);
  }
  return false;
}

int CLoad96FxxxBoot::CalibrateRicevi(int* aggiorna) {
  int seguito = 1;
  if (!RispostaOk("ricevuto errato [%02x]", "timeout\n", &seguito)) return seguito;
  Registra("ricevuto calibrate");
  tentativi = 1;
  if (!InviaCaricatore(aggiorna)) return 0;
  passoCorrente = P_BLOCCO;
  return 1;
}

int CLoad96FxxxBoot::EseguiRicevi() {
  int seguito = 1;
  if (!RispostaOk("ricevuto esegui [%02x]", "esegui timeout", &seguito)) return seguito;
  Registra("ricevuto esegui corretto");
  return AvviaMotore();
}

CLoad96F338Boot::CLoad96F338Boot() : CLoad96FxxxBoot(Micro('T')) {}

}  // namespace bricola
