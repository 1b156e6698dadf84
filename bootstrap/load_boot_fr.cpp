#include "bootstrap/load_boot_fr.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string_view>
#include <utility>

#include "base/esiti.h"

namespace bricola {

namespace {

constexpr int kTentativiKernel = 5;

constexpr int kEcoRomMs = 20;
constexpr int kGraziaEcoMs = 80;  // more for an echo not yet there after the window
constexpr int kChiamataMs = 200;
constexpr int kMaxChunkKernel = 256;
constexpr int kVelocitaBoot = 38400;  // a resident boot listens here after a reset
constexpr std::uint8_t kMicroBootFr = 8;

// The probe: 1 byte 0xFF written at 0x0000BFF4, then 4 bytes read there.
constexpr std::uint8_t kSondaScrittura[7] = {0xF4, 0xBF, 0x00, 0x00, 0x01, 0x00, 0xFF};
constexpr std::uint8_t kSondaLettura[6] = {0xF4, 0xBF, 0x00, 0x00, 0x04, 0x00};
constexpr std::uint8_t kChiamataKernel[4] = {0x00, 0x00, 0x03, 0x00};  // 0x00030000, low byte first

// The kernel's replies (lengths in bytes).
constexpr const char* kInizioBlank = " checking ...";
constexpr int kBlankRispostaK = 31;
constexpr const char* kEraseInit = "\r\n sector : ";
constexpr const char* kCodaErase = "h erasing...\r\n OK \r\n";
constexpr int kEraseRispostaK = 64;
constexpr const char* kWriteInit = "\r\n data ...\r\n";
constexpr const char* kModoWrite = "HEXDWL";
constexpr const char* kIndirizzo = "\r\nADDR:";
constexpr const char* kLunghezza = "\r\nLEN:";
constexpr const char* kDato = "\r\nDATA:";
constexpr const char* kProg32Ok = "\r\n OK \r\n>";
constexpr const char* kPromptSync = " >";
constexpr char kCheckOk[] = {static_cast<char>(kCheckOkFr), '\0'};
constexpr char kAck[] = {0x06, '\0'};
constexpr int kCrQuit = 7, kPausaCrMs = 100;
constexpr int kPausaDopoBlankMs = 200;

constexpr std::uint8_t kCr = '\r';

// Header of a dump: the echoed count (3) and 54 characters.
constexpr int kIntestazioneDump = 57;
constexpr int kPrefissoRigaDump = 11;

// The request table, in RichiestaFr order.
const SRichiestaFr kRichiesteFr[] = {
    // the ROM bootstrap: check (until the board answers), then a write and a read probe
    {.risposta = 1, .ms = 50, .tentativi = 100000, .rom = true, .atteso = kCheckOk, .ricevuto = "ricevuto check 465",
     .errata = "ricevuto errato [%02x]", .tentativo = "check timeout provvisorio", .fine = "check timeout definitivo"},
    {.risposta = 2, .ms = 200, .tentativi = 3, .rom = true, .controllo = ControlloFr::SommaSegmento,
     .ricevuto = "ricevuto write check",
     .errata = "ricevuto errato [%02x]", .tentativo = "write check timeout provvisorio",
     .fine = "write check timeout definitivo"},
    {.risposta = 6, .ms = 200, .tentativi = 3, .rom = true, .controllo = ControlloFr::SommaLetta, .ricevuto = "ricevuto read check",
     .errata = "ricevuto errato [%02x]", .tentativo = "read check timeout provvisorio",
     .fine = "read check timeout definitivo"},
    // a kernel segment, acknowledged by its sum
    {.risposta = 2, .ms = 1000, .tentativi = 1, .controllo = ControlloFr::SommaSegmento, .ricevuto = "ricevuto write",
     .timeout = "dati timeout", .errata = "ricevuto errato [%02x]", .tentativo = "dati nuovo tentativo",
     .fine = "dati fine tentativi", .codiceErrata = RC_REPLY_TIMEOUT},
    // the kernel's check and sync
    {.risposta = 1, .ms = 100, .tentativi = 3, .atteso = kCheckOk, .ricevuto = "ricevuto check loader",
     .errata = "ricevuto errato [%02x]", .tentativo = "check loader timeout provvisorio",
     .fine = "check loader timeout definitivo"},
    {.risposta = 2, .ms = 100, .tentativi = 0, .atteso = kPromptSync, .ricevuto = "ricevuto sync loader",
     .errata = "ricevuti errati [%02x %02x]", .tentativo = "sync loader timeout provvisorio",
     .fine = "sync loader timeout definitivo"},
    // a resident boot's signature (judged with the resident boot's frames)
    {.risposta = kGetFirmaRisposta, .ms = kGetFirmaMs, .tentativi = 100000, .tentativo = "richiesta firma tentativo",
     .fine = "richiesta firma fine tentativi"},
    // blank check and erase
    {.risposta = kBlankRispostaK, .ms = 3000, .tentativi = 0, .atteso = kInizioBlank,
     .margine = "ricevuto inizio blank margine %d tick", .timeout = "blank timeout, ricevuti %d caratteri",
     .errata = "BlankRicevi: inizio risposta errato"},
    {.risposta = 12, .ms = 3000, .tentativi = kTentativiKernel, .atteso = kEraseInit,
     .margine = "ricevuto erase init margine %d tick",
     .timeout = "TrasfEraseInitRicevi: timeout, ricevuti %d caratteri",
     .errata = "TrasfEraseInitRicevi: risposta errata",
     .tentativo = "erase nuovo tentativo", .fine = "erase fine tentativi", .codiceErrata = RC_BLOCK_ERASE},
    {.risposta = kEraseRispostaK, .ms = 3000, .tentativi = 0,
     .posizione = kEraseRispostaK - static_cast<int>(std::string_view(kCodaErase).size()), .atteso = kCodaErase,
     .margine = "ricevuto erase margine %d tick", .timeout = "EraseRicevi: timeout, ricevuti %d caratteri",
     .errata = "EraseRicevi: risposta errata", .tentativo = "erase nuovo tentativo", .fine = "erase fine tentativi",
     .codiceErrata = RC_BLOCK_ERASE},
    // the write pass
    {.risposta = 13, .ms = 1000, .tentativi = 0, .atteso = kWriteInit,
     .margine = "ricevuto inizio write margine %d tick", .timeout = "write init timeout, ricevuti %d caratteri",
     .errata = "WriteInitRicevi: inizio risposta errato"},
    {.risposta = 6, .ms = 1000, .tentativi = 0, .atteso = kModoWrite, .margine = "ricevuto mode write margine %d tick",
     .timeout = "write init timeout, ricevuti %d caratteri", .errata = "WriteModeRicevi: inizio risposta errato"},
    {.risposta = 1, .ms = 1000, .tentativi = kTentativiKernel, .atteso = kAck,
     .margine = "ricevuto write margine %d tick", .timeout = "WriteRicevi: timeout, ricevuti %d caratteri",
     .errata = "WriteRicevi: risposta errata", .tentativo = "write altro tentativo", .fine = "write errore definitivo",
     .codiceErrata = RC_REPLY_CRC},
    {.risposta = 1, .ms = 100, .tentativi = kTentativiKernel, .atteso = ">",
     .margine = "ricevuto quit write margine %d tick", .timeout = "write quit timeout, ricevuti %d caratteri",
     .errata = "write quit risposta inattesa %02x", .tentativo = "write quit altro tentativo",
     .fine = "write quit errore definitivo"},
    {.risposta = 1, .ms = 100, .tentativi = kTentativiKernel, .atteso = ">",
     .margine = "ricevuto fine write margine %d tick", .timeout = "write fine timeout, ricevuti %d caratteri",
     .errata = "write fine risposta inattesa %02x", .tentativo = "write quit altro tentativo",
     .fine = "write quit errore definitivo"},
    // the verify pass
    {.risposta = 7, .ms = 300, .tentativi = 0, .atteso = kIndirizzo, .margine = "ricevuto inizio read margine %d tick",
     .timeout = "read init timeout, ricevuti %d caratteri", .errata = "ReadInitRicevi: risposta errata",
     .attesa = "ReadInitRicevi: risposta attesa", .immagineAttesa = kIndirizzo},
    {.risposta = 14, .ms = 300, .tentativi = 0, .posizione = 8, .atteso = kLunghezza,
     .margine = "ricevuto addr read margine %d tick", .timeout = "read addr timeout, ricevuti %d caratteri",
     .errata = "ReadAddrRicevi: risposta errata", .attesa = "ReadAddrRicevi: risposta attesa",
     .immagineAttesa = "????????\r\nLEN:"},
    {.risposta = 0, .ms = 1000, .tentativi = kTentativiKernel, .posizione = 52, .atteso = "\n\r\n\r\n",
     .margine = "ricevuto read margine %d tick", .timeout = "ReadRicevi: timeout, ricevuti %d caratteri",
     .attesi = "ReadRicevi: attesi %d", .ricevuti = "ReadRicevi: risposta",
     .errata = "ReadDatiRicevi: risposta malformata", .tentativo = "read altro tentativo",
     .fine = "read errore definitivo"},
    // the closing word
    {.risposta = 7, .ms = 300, .tentativi = 0, .atteso = kIndirizzo,
     .margine = "ricevuto inizio prog32 margine %d tick",
     .timeout = "prog32 init timeout, ricevuti %d caratteri", .errata = "Prog32InitRicevi: risposta errata"},
    {.risposta = 15, .ms = 300, .tentativi = 0, .posizione = 8, .atteso = kDato,
     .margine = "ricevuto addr prog32 margine %d tick", .timeout = "prog32 addr timeout, ricevuti %d caratteri",
     .errata = "Prog32AddrRicevi: risposta errata"},
    {.risposta = 17, .ms = 1000, .tentativi = 0, .posizione = 8, .atteso = kProg32Ok,
     .margine = "ricevuto dato prog32 margine %d tick", .timeout = "prog32 addr timeout, ricevuti %d caratteri",
     .errata = "Prog32DatoRicevi: risposta errata"},
};
static_assert(std::size(kRichiesteFr) == RF_NUMERO, "one row per request");

const char kCifre[] = "0123456789abcdef";

std::string Esadecimale(std::uint32_t v, int cifre) {
  std::string s(static_cast<std::size_t>(cifre), '0');
  for (int i = cifre - 1; i >= 0; --i) {
    s[static_cast<std::size_t>(i)] = kCifre[v & 15];
    v >>= 4;
  }
  return s;
}

}  // namespace

const SRichiestaFr& RigaRichiestaFr(RichiestaFr r) { return kRichiesteFr[r]; }

// --- the kernel's text protocol ------------------------------------------------------------

int RecordS2(std::uint32_t a, const std::uint8_t* dati, int n, std::uint8_t* record) {
  record[0] = 'S';
  record[1] = '2';
  record[2] = static_cast<std::uint8_t>(n + 4);
  record[3] = static_cast<std::uint8_t>(a >> 16);
  record[4] = static_cast<std::uint8_t>(a >> 8);
  record[5] = static_cast<std::uint8_t>(a);
  std::copy(dati, dati + n, record + 6);
  unsigned somma = 0;
  for (int i = 2; i < 6 + n; ++i) somma += record[i];
  record[6 + n] = static_cast<std::uint8_t>(~somma);
  return n + 7;
}

int LunghezzaDump(int r) { return 3 * r + 13 * ((r + 15) / 16) + 58; }

bool UgualeTesto(const std::uint8_t* dati, const char* t, int n) {
  return std::memcmp(dati, t, static_cast<std::size_t>(n)) == 0;
}

int ValoriBlank(const std::uint8_t* risposta, int n, int valori[6]) {
  const int inizio = static_cast<int>(std::strlen(kInizioBlank));
  if (n < inizio || !UgualeTesto(risposta, kInizioBlank, inizio)) return 1;
  const std::string resto(reinterpret_cast<const char*>(risposta) + inizio, static_cast<std::size_t>(n - inizio));
  if (std::sscanf(resto.c_str(), "%d\r\n%d\r\n%d\r\n%d\r\n%d\r\n%d\r\n", &valori[0], &valori[1], &valori[2],
                  &valori[3], &valori[4], &valori[5]) != 6) {
    return 2;
  }
  return 0;
}

bool IntestazioneDumpValida(const std::uint8_t* dump, int n) {
  return n >= kIntestazioneDump && UgualeTesto(dump + 52, "\n\r\n\r\n", 5);
}

bool EstraiDatiLetti(const std::uint8_t* dump, int n, int r, std::uint8_t* valori, std::string* rigaErrore) {
  const auto fallisci = [&](std::string riga) {
    if (rigaErrore) *rigaErrore = std::move(riga);
    return false;
  };
  int p = kIntestazioneDump;
  int presi = 0;
  while (presi < r) {
    const int inRiga = std::min(r - presi, 16);
    for (int k = 0; k < inRiga; ++k) {
      const int posizione = kPrefissoRigaDump + 3 * k;
      const int da = p + posizione;
      char testo[4] = {0, 0, 0, 0};
      for (int c = 0; c < 3 && da + c < n; ++c) testo[c] = static_cast<char>(dump[da + c]);
      unsigned int v = 0;
      if (da + 2 >= n || std::sscanf(testo, "%02x ", &v) != 1) {
        return fallisci(FormattaInteri("EstraiDatiLetti: sscanf %d %d", {presi, posizione}));
      }
      if (v > 255) return fallisci("EstraiDatiLetti: valore");
      valori[presi++] = static_cast<std::uint8_t>(v);
    }
    const int fine = p + kPrefissoRigaDump + 3 * inRiga;
    if (fine >= n || dump[fine] != '\r') return fallisci("EstraiDatiLetti: CR mancante");
    if (fine + 1 >= n || dump[fine + 1] != '\n') return fallisci("EstraiDatiLetti: LF mancante");
    p = fine + 2;
  }
  if (p >= n || dump[p] != '>') return fallisci("EstraiDatiLetti: prompt mancante");
  return true;
}

// --- start and end ------------------------------------------------------------------------------

namespace {

// The pieces in sending order: the kernel, then every short write.
std::vector<SPezzoRam> Pezzi(const SMicro& m) {
  std::vector<SPezzoRam> p(m.pezzi.begin(), m.pezzi.end());
  for (const SSegmentoBreve& b : m.segmenti) p.push_back({b.indirizzo, b.lunghezza});
  return p;
}

// What is sent of each piece: the kernel's bytes come from its image (no data
// here), the short writes carry theirs.
std::vector<CLoad91FxxxBoot::SSegmento> Segmenti(const SMicro& m) {
  std::vector<CLoad91FxxxBoot::SSegmento> s;
  for (const SPezzoRam& k : m.pezzi) s.push_back({k.indirizzo, {}});
  for (const SSegmentoBreve& b : m.segmenti) {
    s.push_back({b.indirizzo, {b.dati.begin(), b.dati.begin() + b.lunghezza}});
  }
  return s;
}

}  // namespace

CLoad91FxxxBoot::CLoad91FxxxBoot(const SMicro& m)
    : CLoadBootstrap(m.dialetto, m.file, m.lunghezza, Pezzi(m), P_FINE),
      segmenti(Segmenti(m)),
      tabellaSettori(m.settori.begin(), m.settori.end()),
      numeroSettori(static_cast<int>(tabellaSettori.size()) - 1) {}

int CLoad91FxxxBoot::Avvia(const std::string& percorso, std::uint32_t inizio, std::uint32_t fine,
                           std::uint16_t codice, const std::uint32_t* indirizzi, int tipoModulo, int, int,
                           CInterfaccia* linea, int, const int* velocita, int opzioni, int* esitoAvvio) {
  velocitaAvvio = velocita ? velocita[0] : 9600;
  velocitaCaricatore = velocita ? velocita[1] : 115200;
  SModuloBoot modulo;
  if (!ApriModuloBoot(percorso, inizio, fine, codice, indirizzi, tipoModulo, linea, &modulo, esitoAvvio)) return 0;
  inizioModulo = inizio;
  inCorso.numero = modulo.blocchi;
  inCorso.resto = modulo.resto;
  inCorso.indirizzo = modulo.indirizzo;
  // The figures count what the write and verify passes move: the closing
  // word, which goes by Prog32 alone (never an S2 record, never read back),
  // is left out like the kernel's short set-up segments. A module of that one
  // record has no closing word: it is written and read back like any other.
  const bool parolaFinale = modulo.blocchi > 1 && modulo.ultimo == kParolaFinaleFr;
  const int contati = modulo.byteDati - (parolaFinale ? 2 * static_cast<int>(kParolaFinaleFr) : 0);
  const bool viaBoot = (opzioni & OPZ_VIA_BOOT) != 0;
  lineaLibera = 0;
  if (!ImpulsoIniziale(viaBoot ? kVelocitaBoot : velocitaAvvio, 40, false)) {
    return RifiutaAvvio(RC_PORT_ACCESS, esitoAvvio, "errore generazione impulso iniziale");
  }
  byteTotali += contati;
  byteRimanenti = byteTotali;
  byteFatti = byteRipetuti = 0;
  ArmaTentativi(viaBoot ? RF_GET_FIRMA : RF_CHECK_465);
  offsetPezzo = 0;
  settoreCorrente = numeroSettori;
  inCorso.indice = 0;
  modoScrittura = false;
  recordInviato = false;
  writeInitInviato = false;
  soloSettoreParola = false;
  tempoInizio = tempoUltimo = Secondi();
  esito = RC_OK;
  if (viaBoot) {
    return Avanti(P_INVIO_GET_FIRMA, ST_CHECK_BOOT);
  }
  fase = ST_WAIT_LINK;
  // A check that cannot be written ends the job on its first step, so that
  // the board reset into its bootstrap is released again.
  InvioCheck465();
  return 1;
}

int CLoad91FxxxBoot::Termina() {
  fileModulo.Chiudi();
  if (!lineaToccata) return 1;
  lineaToccata = false;
  Registra("inizio impulso finale DTR");
  const int r = ImpulsoDtrStandard(0);
  Registra("fine impulso finale DTR");
  return r;
}

int CLoad91FxxxBoot::Passo(int* aggiorna) {
  *aggiorna = 0;
  aggiornaCorrente = aggiorna;
  const int continua = EseguiPasso();
  if (!continua) *aggiorna = 1;
  aggiornaCorrente = nullptr;
  return continua;
}

// What each step does, in step order: most wait for a reply. (A switch rather
// than a table of member pointers: several steps are the bootstrap base's.)
int CLoad91FxxxBoot::EseguiPasso() {
  switch (passoCorrente) {
    case P_CHECK_465: return Check465Ricevi();
    case P_INVIO_WRITE_CHECK: return InvioWriteCheck();
    case P_WRITE_CHECK: return WriteCheckRicevi();
    case P_INVIO_READ_CHECK: return InvioReadCheck();
    case P_READ_CHECK: return ReadCheckRicevi();
    case P_SEGMENTO: return SegmentoRicevi();
    case P_CAMBIO_VELOCITA: return CambioVelocita();
    case P_INVIO_CHECK_LOADER: return InvioCheckLoader();
    case P_CHECK_LOADER: return CheckLoaderRicevi();
    case P_SYNC_LOADER: return SyncLoaderRicevi();
    case P_BLANK: return BlankRicevi();
    case P_ERASE_INIT: return EraseInitRicevi();
    case P_ERASE_SECT: return EraseSectRicevi();
    case P_WRITE_INIT: return WriteInitRicevi();
    case P_WRITE_MODE: return WriteModeRicevi();
    case P_WRITE: return WriteRicevi();
    case P_WRITE_QUIT: return WriteQuitRicevi();
    case P_WRITE_FINE: return WriteFineRicevi();
    case P_READ_INIT: return ReadInitRicevi();
    case P_READ_ADDR: return ReadAddrRicevi();
    case P_READ_DATI: return ReadDatiRicevi();
    case P_PROG32_INIT: return Prog32InitRicevi();
    case P_PROG32_ADDR: return Prog32AddrRicevi();
    case P_PROG32_DATO: return Prog32DatoRicevi();
    case P_INVIO_GET_FIRMA: return InvioGetFirma();
    case P_GET_FIRMA: return GetFirmaRicevi();
    case P_MICRO: return MicroRicevi();
    case P_ATTESA_CANCELLAZIONE: return AttesaCancellazione();
    default: return 1;  // the end step does nothing
  }
}

int CLoad91FxxxBoot::Settore(std::uint32_t a) const {
  if (a < tabellaSettori.front()) return -1;
  for (int i = 0; i < numeroSettori; ++i) {
    if (a < tabellaSettori[static_cast<std::size_t>(i) + 1]) return i;
  }
  return -1;
}

// --- the line -----------------------------------------------------------------------------------

void CLoad91FxxxBoot::ContaSullaLinea(int n) {
  const std::int64_t adesso = Orologio().Millisecondi();
  const int baud = baudCorrente > 0 ? baudCorrente : 9600;
  lineaLibera = std::max(lineaLibera, adesso) + (static_cast<std::int64_t>(n) * 10000 + baud - 1) / baud;
}

int CLoad91FxxxBoot::RaccogliRisposta(int n) {
  if (!Raccogli(n)) return 0;
  // A whole reply means the chip had the whole request: the line is free.
  lineaLibera = 0;
  return 1;
}

void CLoad91FxxxBoot::ScadenzaDopoLinea(int ms) {
  // Where the port's write returns only once the bytes are out this is the
  // plain deadline; where it returns at once the reply cannot come before the
  // line has carried the request.
  const std::int64_t adesso = Orologio().Millisecondi();
  ImpostaScadenza(ms + static_cast<int>(std::max<std::int64_t>(0, lineaLibera - adesso)));
}

int CLoad91FxxxBoot::InviaKernel(RichiestaFr r, const std::uint8_t* dati, int n) {
  const int lunghezzaRisposta = LunghezzaRisposta(r);
  const int timeoutMs = kRichiesteFr[r].ms;
  ContaSullaLinea(n);
  // The reply is awaited for its time once the line has carried the request;
  // the receive thread reads for three quarters of what it is given, so the
  // line's time is added as four thirds.
  const std::int64_t inCoda = std::max<std::int64_t>(0, lineaLibera - Orologio().Millisecondi());
  const int inviato =
      InviaRichiesta(dati, n, lunghezzaRisposta, timeoutMs + static_cast<int>((inCoda * 4 + 2) / 3), 0);
  ScadenzaDopoLinea(timeoutMs);
  return inviato;
}

int CLoad91FxxxBoot::InviaKernel(RichiestaFr r, const char* testo) {
  return InviaKernel(r, reinterpret_cast<const std::uint8_t*>(testo), static_cast<int>(std::strlen(testo)));
}

int CLoad91FxxxBoot::InviaRom(RichiestaFr r, const std::uint8_t* dati, int n) {
  if (!InviaRichiesta(dati, n, LunghezzaRisposta(r), kRichiesteFr[r].ms, 0)) return 0;
  ImpostaScadenza(kRichiesteFr[r].ms);
  return 1;
}

int CLoad91FxxxBoot::Invio(const char* testo, RichiestaFr r, const std::uint8_t* dati, int n, int codiceErrore,
                           int passo) {
  if (testo) Registra(testo);
  const int inviato = kRichiesteFr[r].rom ? InviaRom(r, dati, n) : InviaKernel(r, dati, n);
  if (!inviato) return Fallisci(codiceErrore);
  passoCorrente = passo;
  return 1;
}

int CLoad91FxxxBoot::Invio(const char* testo, RichiestaFr r, const char* comando, int codiceErrore, int passo) {
  return Invio(testo, r, reinterpret_cast<const std::uint8_t*>(comando), static_cast<int>(std::strlen(comando)),
               codiceErrore, passo);
}

// --- the judge ------------------------------------------------------------------------------------

int CLoad91FxxxBoot::LunghezzaRisposta(RichiestaFr r) const {
  return kRichiesteFr[r].risposta > 0 ? kRichiesteFr[r].risposta : LunghezzaDump(lunghezzaLettura);
}

void CLoad91FxxxBoot::ArmaTentativi(RichiestaFr r) { tentativi = kRichiesteFr[r].tentativi; }

CLoad91FxxxBoot::SGiudizio CLoad91FxxxBoot::Giudica(RichiestaFr id) {
  const SRichiestaFr& r = kRichiesteFr[id];
  const int n = LunghezzaRisposta(id);
  if (!RaccogliRisposta(n)) {
    if (!Scaduto()) return {Giudizio::Attesa, RC_OK, false};
    if (r.timeout) RegistraValore(r.timeout, byteRicevuti);
    if (r.attesi) {
      RegistraValore(r.attesi, n);
      RegistraByte(r.ricevuti, risposta, std::min<int>(byteRicevuti, static_cast<int>(sizeof risposta)));
    }
    return Rifiuta(id, r.codiceMancante, false);
  }
  if (r.margine) RegistraMargine(r.margine);
  bool buona = false;
  switch (r.controllo) {
    case ControlloFr::Testo:
      buona = UgualeTesto(risposta + r.posizione, r.atteso.data(), static_cast<int>(r.atteso.size()));
      break;
    case ControlloFr::SommaSegmento:
      buona = (risposta[n - 2] | (risposta[n - 1] << 8)) == sommaSegmento;
      break;
    case ControlloFr::SommaLetta: {
      int somma = 0;
      for (int i = 0; i < n - 2; ++i) somma += risposta[i];
      buona = (risposta[n - 2] | (risposta[n - 1] << 8)) == somma;
      break;
    }
  }
  if (buona) {
    if (r.ricevuto) Registra(r.ricevuto);
    return {Giudizio::Pronta, RC_OK, true};
  }
  if (r.attesa) {
    RegistraByte(r.errata, risposta, n);
    RegistraByte(r.attesa, reinterpret_cast<const std::uint8_t*>(r.immagineAttesa), n);
  } else {
    RegistraValori(r.errata, risposta[0], risposta[1]);
  }
  return Rifiuta(id, r.codiceErrata, true);
}

CLoad91FxxxBoot::SGiudizio CLoad91FxxxBoot::Rifiuta(RichiestaFr id, int codice, bool completa) {
  const SRichiestaFr& r = kRichiesteFr[id];
  if (!r.tentativo) {
    Fallisci(codice);
    return {Giudizio::Fallita, codice, completa};
  }
  if (!Tentativo(r.tentativo, r.fine, codice)) return {Giudizio::Fallita, codice, completa};
  return {Giudizio::Riprova, codice, completa};
}

int CLoad91FxxxBoot::Esamina(RichiestaFr r, int (CLoad91FxxxBoot::*rinvio)()) {
  const SGiudizio g = Giudica(r);
  return g.stato == Giudizio::Pronta ? kPronta : Seguito(g, rinvio);
}

int CLoad91FxxxBoot::Avanti(int passo, int faseNuova) {
  passoCorrente = passo;
  esito = RC_OK;
  fase = faseNuova;
  return 1;
}

int CLoad91FxxxBoot::Seguito(const SGiudizio& g, int (CLoad91FxxxBoot::*rinvio)()) {
  if (g.stato == Giudizio::Attesa) return 1;
  if (g.stato == Giudizio::Riprova && rinvio) return (this->*rinvio)();
  return 0;
}

int CLoad91FxxxBoot::ComandoRom(ComandoRomFr c) {
  static constexpr std::uint8_t kComandi[3] = {0x02, 0x03, 0x04};
  const std::uint8_t invio[2] = {0x01, kComandi[c]};
  const std::uint8_t eco[2] = {0xF1, static_cast<std::uint8_t>(0x80 | kComandi[c])};
  for (int k = 0; k < 2; ++k) {
    if (!InviaRichiesta(&invio[k], 1, 1, kEcoRomMs, 0)) return 0;
    ImpostaScadenza(kEcoRomMs);
    // The bootstrap echoes each byte; the whole window is waited either way,
    // so the echo is taken once it is over (the receive thread keeps it).
    while (!Scaduto()) Orologio().Dormi(static_cast<int>(std::max<long>(1, Margine())));
    RiceviRisposta(risposta, 1);
    if (byteRicevuti < 1) {
      // The chip echoes within the window; a line that carries the bytes over
      // a network (RFC 2217) and a busy machine can add more than that on the
      // way back. An echo still missing is awaited a little longer, until the
      // receive thread says it has come; a wrong one fails at once all the same.
      interfaccia->AttendiRisposta(1, kGraziaEcoMs);
      ImpostaScadenza(kGraziaEcoMs);
      while (byteRicevuti < 1 && !Scaduto()) {
        Orologio().AttendiSveglia(interfaccia->Sveglia(), static_cast<int>(std::max<long>(1, Margine())));
        RiceviRisposta(risposta, 1);
      }
    }
    if (byteRicevuti < 1) return 0;
    if (risposta[0] != eco[k]) {
      RegistraValori("start comando inatteso %02x alla posizione %d", risposta[0], k);
      return 0;
    }
  }
  return 1;
}

// --- bootstrap probe ----------------------------------------------------------------------------

int CLoad91FxxxBoot::InvioCheck465() {
  return Invio("invio check 465", RF_CHECK_465, &kCheckFr, 1, RC_PACKET_SEND, P_CHECK_465);
}

int CLoad91FxxxBoot::Check465Ricevi() {
  if (const int r = Esamina(RF_CHECK_465, &CLoad91FxxxBoot::InvioCheck465); r != kPronta) return r;
  ArmaTentativi(RF_WRITE_CHECK);
  return Avanti(P_INVIO_WRITE_CHECK, ST_CHECK_BOOT);
}

int CLoad91FxxxBoot::InvioSonda(RichiestaFr r, ComandoRomFr c, const std::uint8_t* dati, int n, int passo,
                                const char* testoInvio, const char* testoErrore, const char* testoErroreInvio) {
  Registra(testoInvio);
  if (!ComandoRom(c)) {
    Registra(testoErrore);
    return Fallisci(RC_PACKET_SEND);
  }
  if (Invio(nullptr, r, dati, n, RC_PACKET_SEND, passo)) return 1;
  Registra(testoErroreInvio);
  return 0;
}

int CLoad91FxxxBoot::InvioWriteCheck() {
  // The byte written is acknowledged by its sum.
  sommaSegmento = 0x00FF;
  return InvioSonda(RF_WRITE_CHECK, ROM_SCRIVI, kSondaScrittura, sizeof kSondaScrittura, P_WRITE_CHECK,
                    "invio write check", "write check errore", "write check errore invio");
}

int CLoad91FxxxBoot::WriteCheckRicevi() {
  if (const int r = Esamina(RF_WRITE_CHECK, &CLoad91FxxxBoot::InvioWriteCheck); r != kPronta) return r;
  ArmaTentativi(RF_READ_CHECK);
  return Avanti(P_INVIO_READ_CHECK, ST_WAIT_LINK);
}

int CLoad91FxxxBoot::InvioReadCheck() {
  return InvioSonda(RF_READ_CHECK, ROM_LEGGI, kSondaLettura, sizeof kSondaLettura, P_READ_CHECK,
                    "invio read check", "read check errore", "read check errore invio");
}

int CLoad91FxxxBoot::ReadCheckRicevi() {
  if (const int r = Esamina(RF_READ_CHECK, &CLoad91FxxxBoot::InvioReadCheck); r != kPronta) return r;
  ArmaTentativi(RF_SEGMENTO);
  return InviaCaricatore(aggiornaCorrente);
}

// --- kernel transfer ------------------------------------------------------------------------------

const std::uint8_t* CLoad91FxxxBoot::DatiSegmento(int p) const {
  return p == 0 ? immagine.data() : segmenti[static_cast<std::size_t>(p)].dati.data();
}

int CLoad91FxxxBoot::InviaCaricatore(int* aggiorna) {
  bool nuovo = false;
  if (!PezzoSeguente(&nuovo)) return 0;
  fase = nuovo ? ST_LINKED : ST_SEND_LOADER;
  if (offsetPezzo == 0 && !ComandoRom(ROM_SCRIVI)) {
    Registra("write errore");
    return Fallisci(RC_SERIAL_SEND);
  }
  const std::uint32_t c = std::min<std::uint32_t>(lunghezzaPezzo - offsetPezzo, kMaxChunkKernel);
  std::uint8_t trama[6 + kMaxChunkKernel];
  int n = 0;
  if (offsetPezzo == 0) {
    // Each segment opens with its address and length, both low byte first.
    trama[n++] = static_cast<std::uint8_t>(indirizzoRam);
    trama[n++] = static_cast<std::uint8_t>(indirizzoRam >> 8);
    trama[n++] = static_cast<std::uint8_t>(indirizzoRam >> 16);
    trama[n++] = static_cast<std::uint8_t>(indirizzoRam >> 24);
    trama[n++] = static_cast<std::uint8_t>(lunghezzaPezzo);
    trama[n++] = static_cast<std::uint8_t>(lunghezzaPezzo >> 8);
    sommaSegmento = 0;
  }
  const std::uint8_t* dati = DatiSegmento(pezzo) + offsetPezzo;
  for (std::uint32_t i = 0; i < c; ++i) {
    trama[n++] = dati[i];
    sommaSegmento = static_cast<std::uint16_t>(sommaSegmento + dati[i]);
  }
  lunghezzaChunk = c;
  RegistraValori("InvioBlocco: inizio %06lx, lung. %04x", indirizzoRam, c);
  if (!InviaKernel(RF_SEGMENTO, trama, n)) {
    Registra("write errore invio");
    return Fallisci(RC_SERIAL_SEND);
  }
  AggiornaOgniSecondo(aggiorna);
  passoCorrente = P_SEGMENTO;
  return 1;
}

int CLoad91FxxxBoot::SegmentoRicevi() {
  const auto avanza = [&] {
    indirizzoRam += lunghezzaChunk;
    offsetPezzo += lunghezzaChunk;
    // Only the kernel itself counts in the progress figures.
    if (pezzo == 0) {
      byteFatti += static_cast<int>(lunghezzaChunk);
      byteRimanenti -= static_cast<int>(lunghezzaChunk);
    }
  };
  if (offsetPezzo + lunghezzaChunk < lunghezzaPezzo) {
    // Inside a segment nothing is acknowledged: the next chunk follows.
    avanza();
    ArmaTentativi(RF_SEGMENTO);
    return InviaCaricatore(aggiornaCorrente);
  }
  if (const int r = Esamina(RF_SEGMENTO, &CLoad91FxxxBoot::RipetiSegmento); r != kPronta) return r;
  avanza();
  if (CaricatoreCompleto()) return Chiamata();
  ArmaTentativi(RF_SEGMENTO);
  return InviaCaricatore(aggiornaCorrente);
}

int CLoad91FxxxBoot::RipetiSegmento() {
  // The sum covers the whole segment: it goes again from its start, and the
  // kernel bytes already counted as done are counted again as they go.
  byteRipetuti += static_cast<int>(offsetPezzo + lunghezzaChunk);
  if (pezzo == 0) {
    byteFatti -= static_cast<int>(offsetPezzo);
    byteRimanenti += static_cast<int>(offsetPezzo);
  }
  offsetPezzo = 0;
  indirizzoRam = segmenti[static_cast<std::size_t>(pezzo)].indirizzo;
  if (aggiornaCorrente) *aggiornaCorrente = 1;
  return InviaCaricatore(aggiornaCorrente);
}

int CLoad91FxxxBoot::Chiamata() {
  if (!ComandoRom(ROM_CHIAMA)) {
    Registra("call errore");
    return Fallisci(RC_SERIAL_SEND);
  }
  ContaSullaLinea(4);
  if (ScriviGrezzo(kChiamataKernel, 4, 0) != 4) {
    Registra("call errore invio");
    return Fallisci(RC_PACKET_SEND);
  }
  ScadenzaDopoLinea(kChiamataMs);
  passoCorrente = P_CAMBIO_VELOCITA;
  return 1;
}

// --- kernel check and sync -------------------------------------------------------------------

int CLoad91FxxxBoot::CambioVelocita() {
  if (!Scaduto()) return 1;
  if (!VelocitaCaricatore(velocitaCaricatore)) return 0;
  Registra("cambio velocita' riuscito");
  ArmaTentativi(RF_CHECK_LOADER);
  passoCorrente = P_INVIO_CHECK_LOADER;
  return 1;
}

int CLoad91FxxxBoot::InvioCheckLoader() {
  return Invio("invio check loader", RF_CHECK_LOADER, &kCheckFr, 1, RC_PACKET_SEND, P_CHECK_LOADER);
}

int CLoad91FxxxBoot::CheckLoaderRicevi() {
  if (const int r = Esamina(RF_CHECK_LOADER, &CLoad91FxxxBoot::InvioCheckLoader); r != kPronta) return r;
  return InvioSync();
}

int CLoad91FxxxBoot::InvioSync() {
  return Invio("invio sync loader", RF_SYNC, "R\r", RC_PACKET_SEND, P_SYNC_LOADER);
}

int CLoad91FxxxBoot::SyncLoaderRicevi() {
  if (const int r = Esamina(RF_SYNC, &CLoad91FxxxBoot::InvioSync); r != kPronta) return r;
  return InvioBlankOWrite();
}

// --- resident boot path -----------------------------------------------------------------------

int CLoad91FxxxBoot::InvioGetFirma() {
  const SRichiestaFr& r = kRichiesteFr[RF_GET_FIRMA];
  if (!InviaTrama("InvioGetFirma:", TramaGetFirma(), r.risposta, r.ms)) {
    return Fallisci(RC_SERIAL_SEND);
  }
  passoCorrente = P_GET_FIRMA;
  return 1;
}

int CLoad91FxxxBoot::GetFirmaRicevi() {
  const int valutazione = ValutaFirmaBoot(RaccogliRisposta(kGetFirmaRisposta) != 0);
  if (valutazione == kRispostaAttesa) return 1;
  if (valutazione != kRispostaValida) {
    return Seguito(Rifiuta(RF_GET_FIRMA, valutazione, false), &CLoad91FxxxBoot::InvioGetFirma);
  }
  if (!InviaTrama("InvioGetMicro:", TramaGetMicro(), kGetMicroRisposta, kGetMicroMs)) {
    return Fallisci(RC_SERIAL_SEND);
  }
  return Avanti(P_MICRO, ST_CHECK_BOOT);
}

int CLoad91FxxxBoot::MicroRicevi() {
  const int valutazione = ValutaMicroBoot(RaccogliRisposta(kGetMicroRisposta) != 0);
  if (valutazione == kRispostaAttesa) return 1;
  if (valutazione != kRispostaValida) return Fallisci(valutazione);
  if (risposta[1] != kMicroBootFr) return Fallisci(RC_BOARD_INCOMPATIBLE);
  // The boot hands over to the chip erase and answers no more.
  const CTrama t = TramaCancellaChip();
  RegistraByte("InvioCancellaChip:", t.Dati(), t.Lunghezza());
  if (ScriviGrezzo(t.Dati(), t.Lunghezza(), 0) != t.Lunghezza()) return Fallisci(RC_SERIAL_SEND);
  ImpostaScadenza(kCancellaChipMs);
  return Avanti(P_ATTESA_CANCELLAZIONE, ST_ERASING);
}

int CLoad91FxxxBoot::AttesaCancellazione() {
  if (!Scaduto()) return 1;
  if (!ImpulsoIniziale(velocitaAvvio, 40, false)) {
    Registra("errore generazione impulso reset");
    return Fallisci(RC_PORT_ACCESS);
  }
  lineaLibera = 0;
  ArmaTentativi(RF_CHECK_465);
  return InvioCheck465();
}

// --- write pass ---------------------------------------------------------------------------------

int CLoad91FxxxBoot::InvioBlank(std::uint32_t inizioSettore) {
  RegistraValore("InvioBlank: %06lx", inizioSettore);
  return Invio(nullptr, RF_BLANK, "b", RC_SERIAL_SEND, P_BLANK);
}

int CLoad91FxxxBoot::InvioBlankOWrite() {
  const int i = Settore(inCorso.indirizzo);
  if (i >= 0 && i != settoreCorrente) {
    settoreCorrente = i;
    if (modoScrittura) {
      // A new sector is blank-checked at the kernel's prompt: download mode goes first.
      modoScrittura = false;
      ArmaTentativi(RF_WRITE_QUIT);
      if (!InvioWriteQuit()) return 0;
      passoCorrente = P_WRITE_QUIT;
      return 1;
    }
    return InvioBlank(tabellaSettori[static_cast<std::size_t>(i)]);
  }
  return ScritturaInviata("InvioBlankOWrite: memoria inesistente");
}

int CLoad91FxxxBoot::ScritturaInviata(const char* rigaSenzaSettore) {
  // The closing word's sector is ready for Prog32: nothing else goes there.
  if (soloSettoreParola) return FinePassataScrittura();
  const int r = InvioScrittura(false);
  if (r == 0) Registra(rigaSenzaSettore);
  if (r <= 0) return 0;
  return Avanti(PassoDopoScrittura(), ST_SEND_MODULE);
}

int CLoad91FxxxBoot::InvioScrittura(bool ripetizione) {
  std::uint32_t l = lunghezzaScrittura;
  if (!ripetizione) {
    l = std::min<std::uint32_t>(static_cast<std::uint32_t>(maxDatiRecord), inCorso.resto);
    const int i = Settore(inCorso.indirizzo);
    // The chunk's last byte decides whether it crosses a sector end, so that
    // no record reaches into a sector that was not blank-checked.
    const int j = Settore(inCorso.indirizzo + l - 1);
    if (i < 0 || j < 0) return Fallisci(RC_EXTFLASH_BOOT_WRITE);
    if (i != j) l = tabellaSettori[static_cast<std::size_t>(i) + 1] - inCorso.indirizzo;
    lunghezzaScrittura = static_cast<std::uint16_t>(l);
  } else if (!fileModulo.Sposta(-static_cast<std::int32_t>(l))) {
    Fallisci(RC_MODULE_CORRUPT);
    return -1;
  }
  if (!fileModulo.Leggi(datiScrittura, l)) {
    Fallisci(RC_MODULE_CORRUPT);
    return -1;
  }
  writeInitInviato = false;
  const bool daScrivere = std::any_of(datiScrittura, datiScrittura + l, [](std::uint8_t b) { return b != 0xFF; });
  if (!daScrivere) {
    // Erased flash already holds it; the verify pass still reads it back.
    RegistraValore("invio dati %06lx saltato", inCorso.indirizzo);
    recordInviato = false;
  } else if (modoScrittura) {
    if (!InvioRecordS2()) return -1;
  } else {
    Registra("invio write init");
    if (!InviaKernel(RF_WRITE_INIT, "n")) {
      Fallisci(RC_SERIAL_SEND);
      return -1;
    }
    recordInviato = false;
    writeInitInviato = true;
  }
  AggiornaOgniSecondo(aggiornaCorrente);
  if (!ripetizione) ArmaTentativi(RF_WRITE);
  return 1;
}

int CLoad91FxxxBoot::InvioRecordS2() {
  std::uint8_t record[kMaxDatiRecordFr + 7];
  const int n = RecordS2(inCorso.indirizzo, datiScrittura, lunghezzaScrittura, record);
  RegistraValore("invio dati %06lx", inCorso.indirizzo);
  if (!InviaKernel(RF_WRITE, record, n)) {
    Fallisci(RC_SERIAL_SEND);
    return 0;
  }
  modoScrittura = true;
  recordInviato = true;
  return 1;
}

int CLoad91FxxxBoot::InvioEraseInit() {
  return Invio("InvioEraseInit", RF_ERASE_INIT, "s", RC_SERIAL_SEND, P_ERASE_INIT);
}

int CLoad91FxxxBoot::BlankRicevi() {
  const SGiudizio g = Giudica(RF_BLANK);
  if (!g.completa) return Seguito(g, nullptr);
  int continua = 0;
  if (g.stato == Giudizio::Pronta) {
    int valori[6] = {};
    if (ValoriBlank(risposta, kBlankRispostaK, valori) != 0) {
      Registra("BlankRicevi: blocchi risposta errato");
      continua = Seguito(Rifiuta(RF_BLANK, RC_UNEXPECTED_REPLY, true), nullptr);
    } else if (valori[settoreCorrente + 4] != 0) {
      // The kernel numbers the sectors from 4: a nonzero value is a blank sector.
      continua = ScritturaInviata("TrasfBlankRicevi: memoria inesistente");
    } else {
      continua = InvioEraseInit();
      ArmaTentativi(RF_ERASE_INIT);
    }
  }
  // The kernel needs a moment at its prompt after the check.
  Orologio().Dormi(kPausaDopoBlankMs);
  return continua;
}

int CLoad91FxxxBoot::EraseInitRicevi() {
  if (const int r = Esamina(RF_ERASE_INIT, &CLoad91FxxxBoot::InvioEraseInit); r != kPronta) return r;
  char numero[8];
  std::snprintf(numero, sizeof numero, "%02d\r", (settoreCorrente + 4) % 100);
  RegistraByte("InvioEraseSect:", reinterpret_cast<const std::uint8_t*>(numero), 3);
  if (!InviaKernel(RF_ERASE_SECT, numero)) {
    Registra("TrasfEraseInitRicevi: memoria inesistente");
    return Fallisci(RC_SERIAL_SEND);
  }
  return Avanti(P_ERASE_SECT, ST_SEND_MODULE);
}

int CLoad91FxxxBoot::EraseSectRicevi() {
  if (const int r = Esamina(RF_ERASE_SECT, &CLoad91FxxxBoot::InvioEraseInit); r != kPronta) return r;
  return ScritturaInviata("TrasfEraseRicevi: memoria inesistente");
}

int CLoad91FxxxBoot::WriteInitRicevi() {
  if (const int r = Esamina(RF_WRITE_INIT, nullptr); r != kPronta) return r;
  Registra("invio write mode");
  if (!InviaKernel(RF_WRITE_MODE, "HEXDWL\r")) return Fallisci(RC_SERIAL_SEND);
  return Avanti(P_WRITE_MODE, ST_SEND_MODULE);
}

int CLoad91FxxxBoot::WriteModeRicevi() {
  if (const int r = Esamina(RF_WRITE_MODE, nullptr); r != kPronta) return r;
  if (!InvioRecordS2()) return 0;
  return Avanti(P_WRITE, ST_SEND_MODULE);
}

int CLoad91FxxxBoot::RipetiScrittura() {
  byteRipetuti += lunghezzaScrittura;
  if (aggiornaCorrente) *aggiornaCorrente = 1;
  if (InvioScrittura(true) <= 0) return 0;
  passoCorrente = PassoDopoScrittura();
  return 1;
}

int CLoad91FxxxBoot::WriteRicevi() {
  if (!recordInviato) return TrasfWriteSuccessivo();
  if (const int r = Esamina(RF_WRITE, &CLoad91FxxxBoot::RipetiScrittura); r != kPronta) return r;
  return TrasfWriteSuccessivo();
}

int CLoad91FxxxBoot::TrasfWriteSuccessivo() {
  const int avanti = AvanzaRecord(inCorso, lunghezzaScrittura);
  if (avanti == 0) return FinePassataScrittura();
  if (avanti < 0) return Fallisci(RC_INTERNAL);
  // The module's last word is programmed on its own at the very end; its
  // sector is blank-checked first like every sector written, when no record
  // has entered it (Prog32 over old data would leave a wrong word behind).
  if (avanti == 2 && UltimoRecordParola()) {
    const int i = Settore(inCorso.indirizzo);
    if (i < 0 || i == settoreCorrente) return FinePassataScrittura();
    soloSettoreParola = true;
  }
  return InvioBlankOWrite();
}

int CLoad91FxxxBoot::LetturaSeguente(const char* rigaSenzaSettore) {
  const int r = InvioLettura(false);
  if (r == 0) {
    Registra(rigaSenzaSettore);
    return Fallisci(RC_EXTFLASH_BOOT_READ);
  }
  return r > 0 ? 1 : 0;
}

int CLoad91FxxxBoot::FinePassataScrittura() {
  if (!fileModulo.Posiziona(inizioModulo) || !ApriRecord(inCorso)) return Fallisci(RC_INTERNAL);
  inCorso.indice = 0;
  soloSettoreParola = false;
  if (modoScrittura) {
    modoScrittura = false;
    ArmaTentativi(RF_WRITE_FINE);
    if (!InvioWriteQuit()) return 0;
    passoCorrente = P_WRITE_FINE;
    return 1;
  }
  return LetturaSeguente("TrasfWriteSuccessivo: memoria inesistente");
}

int CLoad91FxxxBoot::InvioWriteQuit() {
  Registra("invio write quit");
  // Download mode ends on a run of carriage returns.
  for (int i = 0; i < kCrQuit; ++i) {
    ContaSullaLinea(1);
    ScriviGrezzo(&kCr, 1, 0);
    Orologio().Dormi(kPausaCrMs);
  }
  if (!InviaKernel(RF_WRITE_QUIT, &kCr, 1)) return Fallisci(RC_SERIAL_SEND);
  return 1;
}

int CLoad91FxxxBoot::WriteQuitRicevi() { return FineDownloadRicevi(false); }

int CLoad91FxxxBoot::WriteFineRicevi() { return FineDownloadRicevi(true); }

int CLoad91FxxxBoot::FineDownloadRicevi(bool fine) {
  const RichiestaFr richiesta = fine ? RF_WRITE_FINE : RF_WRITE_QUIT;
  if (const int r = Esamina(richiesta, &CLoad91FxxxBoot::InvioWriteQuit); r != kPronta) return r;
  if (!fine) return InvioBlank(tabellaSettori[static_cast<std::size_t>(settoreCorrente)]);
  return LetturaSeguente("TrasfWriteFineRicevi: memoria inesistente");
}

// --- verify pass and the last word ----------------------------------------------------------------

int CLoad91FxxxBoot::InvioLettura(bool ripetizione) {
  if (!ripetizione) {
    std::uint32_t r = std::min<std::uint32_t>(inCorso.resto, kMaxLetturaFr);
    const int i = Settore(inCorso.indirizzo);
    const int j = Settore(inCorso.indirizzo + r - 1);
    if (i < 0 || j < 0) return 0;
    if (i != j) r = tabellaSettori[static_cast<std::size_t>(i) + 1] - inCorso.indirizzo;
    lunghezzaLettura = static_cast<std::uint16_t>(r);
    if (!fileModulo.Leggi(datiFile, r)) {
      Fallisci(RC_MODULE_CORRUPT);
      return -1;
    }
    ArmaTentativi(RF_READ_DATI);
  }
  Registra("invio read init");
  if (!InviaKernel(RF_READ_INIT, "r")) {
    Fallisci(RC_SERIAL_SEND);
    return -1;
  }
  AggiornaOgniSecondo(aggiornaCorrente);
  return Avanti(P_READ_INIT, ST_CHECK_TRANSFER);
}

int CLoad91FxxxBoot::RipetiLettura() {
  byteRipetuti += lunghezzaLettura;
  if (aggiornaCorrente) *aggiornaCorrente = 1;
  return InvioLettura(true) > 0 ? 1 : 0;
}

int CLoad91FxxxBoot::ReadInitRicevi() {
  if (const int r = Esamina(RF_READ_INIT, nullptr); r != kPronta) return r;
  RegistraValore("InvioReadAddr: %08lx", inCorso.indirizzo);
  if (!InviaKernel(RF_READ_ADDR, Esadecimale(inCorso.indirizzo, 8).c_str())) return Fallisci(RC_SERIAL_SEND);
  return Avanti(P_READ_ADDR, ST_CHECK_TRANSFER);
}

int CLoad91FxxxBoot::ReadAddrRicevi() {
  if (const int r = Esamina(RF_READ_ADDR, nullptr); r != kPronta) return r;
  RegistraValore("InvioReadNum: %03x", lunghezzaLettura);
  if (!InviaKernel(RF_READ_DATI, Esadecimale(lunghezzaLettura, 3).c_str())) return Fallisci(RC_SERIAL_SEND);
  return Avanti(P_READ_DATI, ST_CHECK_TRANSFER);
}

int CLoad91FxxxBoot::ReadDatiRicevi() {
  if (const int r = Esamina(RF_READ_DATI, &CLoad91FxxxBoot::RipetiLettura); r != kPronta) return r;
  const int n = LunghezzaRisposta(RF_READ_DATI);
  std::uint8_t letti[kMaxLetturaFr];
  std::string riga;
  if (!EstraiDatiLetti(risposta, n, lunghezzaLettura, letti, &riga)) {
    Registra(riga);
    Registra("ReadDatiRicevi: risposta malformata");
    RegistraByte("EstraiDatiLetti: risposta", risposta + kIntestazioneDump, n - kIntestazioneDump);
    return Seguito(Rifiuta(RF_READ_DATI, RC_REPLY_CRC, true), &CLoad91FxxxBoot::RipetiLettura);
  }
  if (!std::equal(datiFile, datiFile + lunghezzaLettura, letti)) {
    Registra("contenuto della flash non corrispondente");
    return Fallisci(RC_FLASH_WRITE);
  }
  return TrasfReadSuccessivo();
}

int CLoad91FxxxBoot::TrasfReadSuccessivo() {
  const int avanti = AvanzaRecord(inCorso, lunghezzaLettura);
  // Every record was written and verified, and none was left for the last word.
  if (avanti == 0) return Fallisci(RC_FILE_UNLOADABLE);
  if (avanti < 0) return Fallisci(RC_INTERNAL);
  if (avanti == 2 && UltimoRecordParola()) {
    Registra("invio Prog32 init");
    if (!InviaKernel(RF_PROG32_INIT, "p")) return Fallisci(RC_SERIAL_SEND);
    AggiornaOgniSecondo(aggiornaCorrente);
    return Avanti(P_PROG32_INIT, ST_CHECK_TRANSFER);
  }
  return LetturaSeguente("TrasfReadSuccessivo: memoria inesistente");
}

int CLoad91FxxxBoot::Prog32InitRicevi() {
  if (const int r = Esamina(RF_PROG32_INIT, nullptr); r != kPronta) return r;
  RegistraValore("InvioProg32Addr: %08lx", inCorso.indirizzo);
  if (!InviaKernel(RF_PROG32_ADDR, Esadecimale(inCorso.indirizzo, 8).c_str())) return Fallisci(RC_SERIAL_SEND);
  return Avanti(P_PROG32_ADDR, ST_CHECK_TRANSFER);
}

int CLoad91FxxxBoot::Prog32AddrRicevi() {
  if (const int r = Esamina(RF_PROG32_ADDR, nullptr); r != kPronta) return r;
  std::uint8_t parola[4];
  if (!fileModulo.Leggi(parola, 4)) return Fallisci(RC_MODULE_CORRUPT);
  std::string cifre;
  for (std::uint8_t b : parola) cifre += Esadecimale(b, 2);
  RegistraByte("InvioProg32Addr:", reinterpret_cast<const std::uint8_t*>(cifre.data()), 8);
  if (!InviaKernel(RF_PROG32_DATO, cifre.c_str())) return Fallisci(RC_SERIAL_SEND);
  return Avanti(P_PROG32_DATO, ST_CHECK_TRANSFER);
}

int CLoad91FxxxBoot::Prog32DatoRicevi() {
  if (const int r = Esamina(RF_PROG32_DATO, nullptr); r != kPronta) return r;
  Registra("traferimento completato");
  if (aggiornaCorrente) *aggiornaCorrente = 1;
  return Riuscito();
}

// --- the MB91F465 ---------------------------------------------------------------------------------

CLoad91F465Boot::CLoad91F465Boot() : CLoad91FxxxBoot(Micro('U')) {}

}  // namespace bricola
