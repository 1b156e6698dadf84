#include "bootstrap/motore_f2mc.h"

#include <algorithm>

#include "base/esiti.h"
#include "bootstrap/load_boot_f2mc.h"

namespace bricola {

namespace {

constexpr int kTentativiMotore = 5;
constexpr int kMaxLettura = 255;

// The RAM loaders answer with the resident boot's frames; these rows say how
// this engine takes their replies (an incomplete reply is judged on every step).
constexpr SRichiesta kLunBufF2mc{
    .primo = kLunBuf, .timeoutMs = kLunBufMs, .lunghezzaRisposta = kLunBufRisposta,
    .tentativi = kTentativiMotore, .nonGestito = false, .giudicaSubito = true,
    .ricevuto = "ricevuto LunBuf margine %d tick", .errata = "LunBuf: risposta errata",
    .prefisso = "LunBuf: ",
    .tentativo = "LunBuf nuovo tentativo", .fineTentativi = "LunBuf fine tentativi"};
constexpr SRichiesta kBlankF2mc{
    .primo = kBlank, .timeoutMs = kBlankMs, .lunghezzaRisposta = kBlankRisposta,
    .nack = Nack::Ignorata, .nonGestito = false, .giudicaSubito = true,
    .ricevuto = "ricevuto blank margine %d tick",
    .inizioErrato = "BlankRicevi: inizio risposta errato", .errata = "BlankRicevi: risposta errata",
    .prefisso = "BlankRicevi: ", .timeout = "blank timeout, ricevuti %d caratteri"};
constexpr SRichiesta kEraseF2mc{
    .primo = kErase, .timeoutMs = kEraseMs, .lunghezzaRisposta = kEraseRisposta,
    .tentativi = kTentativiMotore, .nonGestito = false, .giudicaSubito = true,
    .ricevuto = "ricevuto erase margine %d tick",
    .inizioErrato = "EraseRicevi: inizio risposta errato", .errata = "EraseRicevi: risposta errata",
    .prefisso = "EraseRicevi: ",
    .tentativo = "erase nuovo tentativo", .fineTentativi = "erase fine tentativi"};
constexpr SRichiesta kWriteF2mc{
    .primo = kWrite, .timeoutMs = kWriteMs, .lunghezzaRisposta = kWriteRisposta,
    .tentativi = kTentativiMotore, .nonGestito = false, .giudicaSubito = true,
    .ricevuto = "ricevuto write margine %d tick", .errata = "WriteRicevi: risposta errata",
    .prefisso = "WriteRicevi: ",
    .tentativo = "write altro tentativo", .fineTentativi = "write errore definitivo"};
constexpr SRichiesta kReadF2mc{
    .primo = kRead, .timeoutMs = kReadMs, .lunghezzaRisposta = 0,
    .tentativi = kTentativiMotore, .nonGestito = false, .giudicaSubito = true,
    .ricevuto = "ricevuto read margine %d tick", .errata = "ReadRicevi: risposta errata",
    .prefisso = "ReadRicevi: ",
    .tentativo = "read altro tentativo", .fineTentativi = "read errore definitivo"};
// The erase of the signature sector closes the job: nothing is retried.
constexpr SRichiesta kEraseFirmaF2mc{
    .primo = kErase, .timeoutMs = kEraseMs, .lunghezzaRisposta = kEraseRisposta,
    .nack = Nack::Ignorata, .nonGestito = false, .giudicaSubito = true,
    .ricevuto = "ricevuto erase firma margine %d tick",
    .inizioErrato = "EraseFirmaRicevi: inizio risposta errato", .errata = "inizio risposta errato",
    .prefisso = "EraseFirmaRicevi: ", .timeout = "fine timeout, ricevuti %d caratteri"};

}  // namespace

CMotoreF2mc::CMotoreF2mc(CLoadBootF2mc& scrittore, const SMicro& m)
    : w(scrittore),
      tabellaSettori(m.settori.begin(), m.settori.end()),
      numeroSettori(static_cast<int>(tabellaSettori.size()) - 1) {}

bool CMotoreF2mc::Famiglia16Fx() const { return w.Famiglia16Fx(); }

void CMotoreF2mc::Prepara(std::uint32_t inizio, int blocchi, std::uint32_t indirizzo, std::uint32_t resto) {
  inizioModulo = inizio;
  inCorso = {.indirizzo = indirizzo, .resto = resto, .indice = 0, .numero = blocchi};
  settoreCorrente = numeroSettori;
  ampiezzaScritta = 1;
  bufferRemoto = maxDatiScrittura = 0;
}

int CMotoreF2mc::Avvia() {
  if (!w.VelocitaCaricatore(w.velocitaCaricatore)) return 0;
  if (!InvioLunBuf()) return 0;
  w.tentativi = kLunBufF2mc.tentativi;
  attesa = Attesa::LunBuf;
  return 1;
}

int CMotoreF2mc::Passo(int* aggiorna) {
  aggiornaCorrente = aggiorna;
  int continua = 1;
  switch (attesa) {
    case Attesa::LunBuf: continua = LunBufRicevi(); break;
    case Attesa::Blank: continua = BlankRicevi(); break;
    case Attesa::Erase: continua = EraseRicevi(); break;
    case Attesa::Write: continua = WriteRicevi(); break;
    case Attesa::Read: continua = ReadRicevi(); break;
    case Attesa::EraseFirma: continua = EraseFirmaRicevi(); break;
  }
  aggiornaCorrente = nullptr;
  return continua;
}

// --- the judge and the retries ------------------------------------------------------------

SGiudizio CMotoreF2mc::Giudica(const SRichiesta& riga, int lunghezza) {
  SRichiesta d = riga;
  // The 16LX engine lists the bytes of a reply that did not come whole.
  d.timeoutConByte = !Famiglia16Fx();
  return GiudicaRisposta(d, w, w, w.risposta, lunghezza);
}

int CMotoreF2mc::Segui(const SGiudizio& g, int (CMotoreF2mc::*rinvio)(int)) {
  switch (g.verdetto) {
    case Verdetto::Attesa:
    case Verdetto::Pronta: return 1;
    case Verdetto::Fallita: return w.Fallisci(g.codice);
    case Verdetto::Riprova: break;
  }
  return (this->*rinvio)(g.codice);
}

int CMotoreF2mc::RiprovaLunBuf(int codice) {
  if (!w.Tentativo(kLunBufF2mc, codice)) return 0;
  return InvioLunBuf();
}

int CMotoreF2mc::RiprovaErase(int codice) {
  if (!w.Tentativo(kEraseF2mc, codice)) return 0;
  return InvioErase(tabellaSettori[static_cast<std::size_t>(settoreCorrente)]);
}

int CMotoreF2mc::RiprovaWrite(int codice) {
  if (!w.Tentativo(kWriteF2mc, codice)) return 0;
  w.byteRipetuti += lunghezzaScrittura;
  if (aggiornaCorrente) *aggiornaCorrente = 1;
  return InvioScrittura(true) > 0 ? 1 : 0;
}

int CMotoreF2mc::RiprovaRead(int codice) {
  if (!w.Tentativo(kReadF2mc, codice)) return 0;
  w.byteRipetuti += lunghezzaLettura;
  if (aggiornaCorrente) *aggiornaCorrente = 1;
  return InvioLettura(true) > 0 ? 1 : 0;
}

// --- sectors ------------------------------------------------------------------------------

int CMotoreF2mc::Settore(std::uint32_t a) const {
  // The 16FX table reports addresses below it as outside; the 16LX one takes
  // them as sector 0, which the walk never writes.
  if (Famiglia16Fx() && a < tabellaSettori.front()) return -1;
  for (int i = 0; i < numeroSettori; ++i) {
    if (a < tabellaSettori[static_cast<std::size_t>(i) + 1]) return i;
  }
  return -1;
}

bool CMotoreF2mc::BlankDovuto(int i) const {
  if (i < 0 || i == settoreCorrente) return false;
  return Famiglia16Fx() || i != 0;
}

// --- LunBuf -------------------------------------------------------------------------------

int CMotoreF2mc::InvioLunBuf() {
  if (!w.InviaTrama("InvioLunBuf:", TramaLunBuf(), kLunBufRisposta, kLunBufMs)) {
    return w.Fallisci(RC_SERIAL_SEND);
  }
  return 1;
}

int CMotoreF2mc::LunBufRicevi() {
  const SGiudizio g = Giudica(kLunBufF2mc);
  if (g.verdetto != Verdetto::Pronta) return Segui(g, &CMotoreF2mc::RiprovaLunBuf);
  // The RAM loaders give their buffer as a plain byte count.
  bufferRemoto = w.risposta[1];
  maxDatiScrittura = static_cast<std::uint8_t>(bufferRemoto - 12);
  w.RegistraValore("buffer remoto %d byte", bufferRemoto);
  if (bufferRemoto <= 12) {
    // No room for a single data byte past the write's own 12 (a smaller
    // buffer would wrap the 8-bit count to chunks far larger than the
    // buffer): the walk could never advance safely.
    w.Registra("LunBuf: risposta errata");
    return w.Fallisci(RC_UNEXPECTED_REPLY);
  }
  return InvioBlankOWrite();
}

// --- blank check, erase, write ----------------------------------------------------------------

int CMotoreF2mc::InvioBlankOWrite() {
  const int i = Settore(inCorso.indirizzo);
  if (!BlankDovuto(i)) return InvioPrimaScrittura("InvioBlankOWrite");
  const std::uint32_t inizio = tabellaSettori[static_cast<std::size_t>(i)];
  const std::uint32_t ultimaParola = tabellaSettori[static_cast<std::size_t>(i) + 1] - 2;
  // A request that cannot be written shows up as the missing reply.
  w.InviaTrama("InvioBlank:", TramaBlank(inizio, ultimaParola, false), kBlankRisposta, kBlankMs);
  settoreCorrente = i;
  if (!Famiglia16Fx() && i != numeroSettori - 1) {
    ampiezzaScritta = std::max(ampiezzaScritta, numeroSettori - i);
  }
  attesa = Attesa::Blank;
  return 1;
}

int CMotoreF2mc::InvioPrimaScrittura(const char* chi) {
  const int r = InvioScrittura(false);
  if (r == 0) w.RegistraConcat(chi, ": memoria inesistente");
  if (r <= 0) return 0;
  attesa = Attesa::Write;
  w.esito = RC_OK;
  w.fase = ST_SEND_MODULE;
  return 1;
}

int CMotoreF2mc::InvioErase(std::uint32_t indirizzo) {
  if (!w.InviaTrama("InvioErase:", TramaErase(indirizzo, false), kEraseRisposta, kEraseMs)) {
    return w.Fallisci(RC_SERIAL_SEND);
  }
  return 1;
}

int CMotoreF2mc::BlankRicevi() {
  const SGiudizio g = Giudica(kBlankF2mc);
  if (g.verdetto != Verdetto::Pronta) return Segui(g, &CMotoreF2mc::RiprovaErase);
  if (w.risposta[2] == kBlankVuoto) return InvioPrimaScrittura("TrasfBlankRicevi");
  if (!InvioErase(tabellaSettori[static_cast<std::size_t>(settoreCorrente)])) return 0;
  w.tentativi = kEraseF2mc.tentativi;
  attesa = Attesa::Erase;
  return 1;
}

int CMotoreF2mc::EraseRicevi() {
  const SGiudizio g = Giudica(kEraseF2mc);
  if (g.verdetto != Verdetto::Pronta) return Segui(g, &CMotoreF2mc::RiprovaErase);
  if (w.risposta[2] != kStatoOk) {
    w.RegistraValore("EraseRicevi: impossibile cancellare il blocco (%02x)", w.risposta[2]);
    return RiprovaErase(RC_BLOCK_ERASE);
  }
  return InvioPrimaScrittura("TrasfEraseRicevi");
}

int CMotoreF2mc::InvioScrittura(bool ripetizione) {
  std::uint32_t l = lunghezzaScrittura;
  if (!ripetizione) {
    l = std::min<std::uint32_t>(maxDatiScrittura, inCorso.resto);
    const int i = Settore(inCorso.indirizzo);
    // The chunk's last byte decides whether it crosses a sector end, so that
    // no byte lands in a sector that was not blank-checked.
    const int j = Settore(inCorso.indirizzo + l - 1);
    if (i < 0 || j < 0 || (!Famiglia16Fx() && (i == 0 || j == 0))) {
      return w.Fallisci(RC_EXTFLASH_BOOT_WRITE);
    }
    if (i != j) {
      l = static_cast<std::uint16_t>(tabellaSettori[static_cast<std::size_t>(i) + 1] - inCorso.indirizzo);
    }
    lunghezzaScrittura = static_cast<std::uint16_t>(l);
  } else if (!w.fileModulo.Sposta(-static_cast<std::int32_t>(l))) {
    w.Fallisci(RC_MODULE_CORRUPT);
    return -1;
  }
  if (!w.fileModulo.Leggi(datiScrittura, l)) {
    w.Fallisci(RC_MODULE_CORRUPT);
    return -1;
  }
  const bool daScrivere =
      std::any_of(datiScrittura, datiScrittura + l, [](std::uint8_t b) { return b != 0xFF; });
  if (daScrivere) {
    w.RegistraValore("invio dati %06lx", inCorso.indirizzo);
    const CTrama t = TramaWrite(inCorso.indirizzo, datiScrittura, static_cast<int>(l), false);
    if (!w.InviaTrama(nullptr, t, kWriteRisposta, kWriteMs)) {
      w.Fallisci(RC_SERIAL_SEND);
      return -1;
    }
    scritturaInviata = true;
  } else {
    w.RegistraValore("invio dati %06lx saltato", inCorso.indirizzo);
    scritturaInviata = false;
  }
  w.AggiornaOgniSecondo(aggiornaCorrente);
  if (!ripetizione) w.tentativi = kWriteF2mc.tentativi;
  return 1;
}

int CMotoreF2mc::WriteRicevi() {
  if (!scritturaInviata) return TrasfWriteSuccessivo();
  const SGiudizio g = Giudica(kWriteF2mc);
  if (g.verdetto != Verdetto::Pronta) return Segui(g, &CMotoreF2mc::RiprovaWrite);
  if (w.risposta[1] != kStatoOk) {
    w.RegistraValore("impossibile scrivere i dati risposta %02x", w.risposta[1]);
    return RiprovaWrite(RC_BLOCK_WRITE);
  }
  return TrasfWriteSuccessivo();
}

int CMotoreF2mc::TrasfWriteSuccessivo() {
  const int avanti = w.AvanzaRecord(inCorso, lunghezzaScrittura);
  if (avanti < 0) return w.Fallisci(RC_MODULE_CORRUPT);
  if (avanti > 0) return InvioBlankOWrite();
  // The write pass is over: the verify pass starts from the first record.
  if (!w.fileModulo.Posiziona(inizioModulo) || !w.ApriRecord(inCorso)) return w.Fallisci(RC_MODULE_CORRUPT);
  inCorso.indice = 0;
  return InvioLetturaSeguente("TrasfWriteSuccessivo");
}

// --- verify -------------------------------------------------------------------------------------

int CMotoreF2mc::InvioLettura(bool ripetizione) {
  if (!ripetizione) {
    std::uint32_t r = std::min<std::uint32_t>(inCorso.resto, kMaxLettura);
    const int i = Settore(inCorso.indirizzo);
    const int j = Settore(inCorso.indirizzo + r - 1);
    if (i < 0 || j < 0 || (!Famiglia16Fx() && (i == 0 || j == 0))) return 0;
    if (i != j) r = static_cast<std::uint16_t>(tabellaSettori[static_cast<std::size_t>(i) + 1] - inCorso.indirizzo);
    lunghezzaLettura = static_cast<std::uint16_t>(r);
    if (!w.fileModulo.Leggi(datiFile, r)) {
      w.Fallisci(RC_MODULE_CORRUPT);
      return -1;
    }
    w.tentativi = kReadF2mc.tentativi;
  }
  w.RegistraValore("invio read %06lx", inCorso.indirizzo);
  // A request that cannot be written shows up as the missing reply.
  w.InviaTrama(nullptr, TramaRead(inCorso.indirizzo, lunghezzaLettura, false), lunghezzaLettura + 3, kReadMs);
  w.AggiornaOgniSecondo(aggiornaCorrente);
  attesa = Attesa::Read;
  w.esito = RC_OK;
  w.fase = ST_CHECK_TRANSFER;
  return 1;
}

int CMotoreF2mc::InvioLetturaSeguente(const char* chi) {
  const int r = InvioLettura(false);
  if (r == 0) {
    w.RegistraConcat(chi, ": memoria inesistente");
    return w.Fallisci(RC_EXTFLASH_BOOT_READ);
  }
  return r > 0 ? 1 : 0;
}

int CMotoreF2mc::ReadRicevi() {
  const SGiudizio g = Giudica(kReadF2mc, lunghezzaLettura + 3);
  if (g.verdetto != Verdetto::Pronta) return Segui(g, &CMotoreF2mc::RiprovaRead);
  if (!std::equal(datiFile, datiFile + lunghezzaLettura, w.risposta + 1)) {
    w.Registra("contenuto della flash non corrispondente");
    return w.Fallisci(RC_FLASH_WRITE);
  }
  return TrasfReadSuccessivo();
}

int CMotoreF2mc::TrasfReadSuccessivo() {
  const int avanti = w.AvanzaRecord(inCorso, lunghezzaLettura);
  if (avanti < 0) return w.Fallisci(RC_MODULE_CORRUPT);
  if (avanti > 0) return InvioLetturaSeguente("TrasfReadSuccessivo");
  // Everything verified: the signature sector goes, so the board no longer
  // takes its old application as valid.
  const std::uint32_t firma =
      Famiglia16Fx() ? CLoad96FxxxBoot::kSettoreFirma
                     : tabellaSettori[static_cast<std::size_t>(numeroSettori - ampiezzaScritta - 1)];
  if (!InvioErase(firma)) return 0;
  w.AggiornaOgniSecondo(aggiornaCorrente);
  attesa = Attesa::EraseFirma;
  return 1;
}

int CMotoreF2mc::EraseFirmaRicevi() {
  const SGiudizio g = Giudica(kEraseFirmaF2mc);
  if (g.verdetto != Verdetto::Pronta) return Segui(g, &CMotoreF2mc::RiprovaErase);
  if (w.risposta[2] != kStatoOk) {
    w.Registra("impossibile cancellare il blocco");
    return w.Fallisci(RC_BLOCK_ERASE);
  }
  w.Registra("traferimento completato");
  if (aggiornaCorrente) *aggiornaCorrente = 1;
  return w.Riuscito();
}

}  // namespace bricola
