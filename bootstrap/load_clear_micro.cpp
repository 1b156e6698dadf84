#include "bootstrap/load_clear_micro.h"

#include "base/esiti.h"

namespace bricola {

namespace {
// The chip erase is a command of the MB90F345's RAM loader: its image, its
// pieces and its bauds.
constexpr const SMicro& kMicroAmmessoRiga = Micro('R');
constexpr int kVelocitaBootstrap = kMicroAmmessoRiga.velocitaAvvio;
constexpr int kVelocitaCaricatore = kMicroAmmessoRiga.velocitaCaricatore;
}  // namespace

CLoadClearMicro::CLoadClearMicro()
    : CLoadCheck16Lx(kMicroAmmessoRiga.dialetto, kMicroAmmessoRiga.file, kMicroAmmessoRiga.lunghezza,
                     {kMicroAmmessoRiga.pezzi.begin(), kMicroAmmessoRiga.pezzi.end()}, P_FINE) {}

int CLoadClearMicro::Avvia(const std::string&, std::uint32_t, std::uint32_t, std::uint16_t,
                           const std::uint32_t*, int, int, int tipoMicro, CInterfaccia* linea, int,
                           const int*, int, int* esitoAvvio) {
  lineaToccata = false;
  velocitaAvvio = kVelocitaBootstrap;
  velocitaCaricatore = kVelocitaCaricatore;
  Collega(linea);
  PrimoPezzo();
  byteTotali = byteRimanenti = static_cast<int>(lunghezzaCaricatore);
  byteFatti = byteRipetuti = 0;
  if (tipoMicro != kMicroAmmesso) {
    // Only the MB90F345's RAM loader knows the chip erase.
    *esitoAvvio = RC_BOARD_INCOMPATIBLE;
    return Fallisci(RC_BOARD_INCOMPATIBLE);
  }
  if (!CaricaImmagine(esitoAvvio)) return 0;
  lineaToccata = true;
  RegistraValore("velocita' %d bit/s", kVelocitaBootstrap);
  bool ok = AbbassaRts() && ImpostaBitStopLinea(1) && ImpostaVelocita(kVelocitaBootstrap);
  if (ok) {
    Registra("impostazione RTS");
    // No reset: the user powers the board up with the mode line held.
    ok = AlzaRts() != 0;
  }
  if (!ok) {
    *esitoAvvio = RC_PORT_ACCESS;
    return Fallisci(RC_PORT_ACCESS);
  }
  tentativi = 3;
  passoCorrente = P_INVIO_CHECK;
  return Avviato(ST_CHECK_MICRO, esitoAvvio);
}

int CLoadClearMicro::Termina() {
  if (!lineaToccata) return 1;
  lineaToccata = false;
  return AbbassaRts();
}

int CLoadClearMicro::Passo(int* aggiorna) {
  *aggiorna = 0;
  int continua = 1;
  switch (passoCorrente) {
    case P_INVIO_CHECK: continua = InvioCheck16Lx(P_CHECK); break;
    case P_CHECK: continua = CheckRicevi(aggiorna); break;
    case P_BLOCCO: continua = BloccoCaricatore(aggiorna); break;
    case P_ERASE_CHIP: continua = EraseChipRicevi(); break;
    default: break;  // the end step
  }
  if (!continua) *aggiorna = 1;
  return continua;
}

int CLoadClearMicro::CheckRicevi(int* aggiorna) {
  int codice = RC_OK;
  switch (Check16LxRicevi(aggiorna, P_BLOCCO, &codice)) {
    case Check16Lx::Caricatore:
      fase = ST_SEND_LOADER;
      return 1;
    case Check16Lx::Esaurito: return Fallisci(codice);
    case Check16Lx::Finito: return 0;
    default: return 1;
  }
}

int CLoadClearMicro::BloccoCaricatore(int* aggiorna) {
  const Check16Lx c = Esegui16Lx(aggiorna, false);
  if (c != Check16Lx::Caricatore) return c == Check16Lx::Finito ? 0 : 1;
  *aggiorna = 1;
  if (!VelocitaCaricatore(kVelocitaCaricatore)) return 0;
  // A request that cannot be written shows up as the missing reply.
  InviaTrama("InvioEraseChip:", TramaEraseChip(), kEraseChipRisposta, kEraseChipMs);
  tentativi = 1;
  passoCorrente = P_ERASE_CHIP;
  esito = RC_OK;
  fase = ST_ERASING;
  return 1;
}

int CLoadClearMicro::EraseChipRicevi() {
  if (!Raccogli(kEraseChipRisposta)) {
    const int codice = ErroreRicezione("EraseRicevi: ", StileTimeout::Byte);
    return codice ? Fallisci(codice) : 1;
  }
  RegistraMargine("ricevuto erase margine %d tick");
  if (risposta[0] != kEraseChip) {
    Registra("EraseRicevi: inizio risposta errato");
    return Fallisci(RC_REPLY_CRC);
  }
  if (!VerificaRisposta(risposta + 1, 4, kEraseChip)) {
    Registra("EraseRicevi: risposta errata");
    return Fallisci(RC_REPLY_CRC);
  }
  if (risposta[2] != kStatoOk) {
    Registra("EraseRicevi: impossibile cancellare il chip");
    return Fallisci(RC_BLOCK_ERASE);
  }
  return Riuscito();
}

}  // namespace bricola
