// The loader contract: every protocol engine that moves one module between an
// image file and a target derives from CLoad. The Fujitsu loaders also take
// CLoadFujitsu, which owns the serial line while the loader runs (requests and
// replies, baud rate, stop bits, the DTR/RTS pulses that reset a board, and the
// 3-byte request check).
#pragma once

#include <cstdint>
#include <string>

#include "base/registro.h"
#include "comm/interfaccia.h"
#include "image/file.h"

namespace bricola {

// Bits of the `opzioni` argument of Avvia.
enum : int {
  OPZ_SENZA_RILETTURA = 1 << 0,      // do not read back what was written
  OPZ_BOOT_UNIVERSALE = 1 << 1,      // accept a universal boot and leave it universal
  OPZ_RILETTURA_OTTIMIZZATA = 1 << 2,  // read back only where the micro needs it
  OPZ_VELOCITA_FISSA = 1 << 3,       // keep the start baud rate
  OPZ_SCRITTURA_LENTA = 1 << 4,      // send each byte of a data request 1 ms apart
  OPZ_BUFFER_128 = 1 << 5,           // limit the board's packet buffer to 128 bytes
  OPZ_VIA_BOOT = 1 << 6,             // the identification loader went through a resident boot
  OPZ_MODO_2 = 1 << 7,               // the interface runs in mode 2 (a fixed bit of the contract; no loader reads it)
  OPZ_SOLO_VERIFICA = 1 << 8,        // resident boot: compare the board with the module, write nothing
};

// Time source of a loader: a monotonic millisecond clock and a sleep. The
// default is the steady clock; tests install a clock of their own that moves
// only when they say so.
class COrologio {
 public:
  virtual ~COrologio() = default;
  virtual std::int64_t Millisecondi() = 0;
  virtual void Dormi(int millisecondi) = 0;
  // Waits at most `millisecondi` for the line's wake-up (null: the line has
  // none) and may return earlier: the caller looks at what has come and at
  // its clock again. true when woken. The system clock sleeps on the wake-up;
  // this default, for clocks of their own, sleeps one millisecond of them.
  virtual bool AttendiSveglia(CSveglia* sveglia, int millisecondi) {
    (void)sveglia;
    if (millisecondi > 0) Dormi(1);
    return false;
  }
};
COrologio& OrologioDiSistema();

// The start of a loader, CLoad::Avvia, the same for every loader: each declares
// its own as `FirmaAvvia Avvia;`, which overrides CLoad's by construction (GCC
// takes no `override` after a name declared through a function type).
// 1 started, 0 refused; the result code through esito in every case (0 when started).
//   percorso: image file; inizio, fine: module offsets (fine = its 4 closing bytes);
//   codice: the module's machine code; indirizzi: indirizzo, indirizzoSecondario,
//   indirizzoPredefinito, indirizzoSecondarioPredefinito; modo: the operation's mode
//   flag (the resident-boot loader: start at the addressing step, no reset);
//   velocita: start baud and alternate baud; opzioni: OPZ_* bits.
using FirmaAvvia = int(const std::string& percorso, std::uint32_t inizio, std::uint32_t fine,
                       std::uint16_t codice, const std::uint32_t* indirizzi, int tipoModulo,
                       int tipoLoad, int tipoMicro, CInterfaccia* interfaccia, int modo,
                       const int* velocita, int opzioni, int* esito);

// Where a loader's walk over the module's data records stands: the record in
// hand (the target address of its next byte, how many of its bytes are left),
// its index and how many data records the module has.
struct SRecordModulo {
  std::uint32_t indirizzo = 0;
  std::uint32_t resto = 0;
  int indice = 0;
  int numero = 0;
};

class CLoad : public CFileRegistro {
 public:
  CLoad() = default;
  ~CLoad() override = default;
  CLoad(const CLoad&) = delete;
  CLoad& operator=(const CLoad&) = delete;

  // Milliseconds between two steps while this loader runs.
  virtual int PeriodoTimer() = 0;
  // Starts the loader (the arguments at FirmaAvvia).
  virtual FirmaAvvia Avvia = 0;
  // 1 still running, 0 finished (then read fase and esito). *aggiorna = 1 when
  // the operation should redraw its statistics.
  virtual int Passo(int* aggiorna) = 0;
  // Releases what Avvia opened.
  virtual int Termina() = 0;
  // Name of the entry to write (UTF-8, may be null); the base ignores it.
  virtual void ImpostaNome(const char* nome) { (void)nome; }
  virtual void ImpostaOpzione(int valore) { (void)valore; }

  // The clock behind deadlines, seconds and sleeps (not owned).
  void ImpostaOrologio(COrologio* nuovo) { orologio = nuovo ? nuovo : &OrologioDiSistema(); }
  COrologio& Orologio() const { return *orologio; }

  // Ends the job with faseFinale and codice. Returns 0; the loader puts its
  // own step at rest.
  int Concludi(int faseFinale, int codice) {
    esito = codice;
    fase = faseFinale;
    return 0;
  }
  // A start accepted: esito RC_OK and *esitoAvvio too, fase faseIniziale, the
  // clock of the progress started. Returns 1.
  int Avviato(int faseIniziale, int* esitoAvvio);
  // A start refused before the first step: fase ST_FAILED, esito and
  // *esitoAvvio codice; with riga, the module file closed and riga logged.
  // Returns 0; the loader puts its own step at rest.
  int AvvioRifiutato(int codice, int* esitoAvvio, const char* riga = nullptr);

  // Deadline of the pending request: now + ms.
  void ImpostaScadenza(int ms);
  // Milliseconds left before the deadline (negative once past).
  long Margine() const;
  int Scaduto() const;
  // Whole seconds of the loader clock.
  int Secondi() const;

  // Positions fileModulo at inizio and walks the module's records for
  // lunghezza bytes: totale gets the payload bytes (twice unless
  // conteggioSemplice), blocchi the data records with a payload. 0 only when a
  // record header cannot be read.
  int ContaBlocchi(std::uint32_t inizio, std::uint32_t lunghezza, int conteggioSemplice,
                   int* totale, int* blocchi);
  // From the current position, the next data record with a payload: its
  // length and target address, the file then positioned at the payload.
  // 0 at the end record or when a header cannot be read.
  int ProssimoBlocco(int* lunghezza, int* indirizzo);
  // What every loader checks of its module before it touches the line: the
  // image file opened, the module's closing code equal to codice, its records
  // walked (ContaBlocchi into *totale, their count into primo->numero), then
  // the file at the payload of the first data record, which primo holds.
  // RC_OK, or the refusal's code with its line logged (the file closed once
  // it was opened).
  int ApriModulo(const std::string& percorso, std::uint32_t inizio, std::uint32_t fine,
                 std::uint16_t codice, int conteggioSemplice, int* totale, SRecordModulo* primo);
  // ProssimoBlocco into the record in hand (its index left as it is). false
  // when a record header cannot be read.
  bool ApriRecord(SRecordModulo& record);
  // n bytes of the record in hand done, counted in the progress: 1 the record
  // goes on, 2 the next record opened, 0 that was the last, -1 the next record
  // cannot be read.
  int AvanzaRecord(SRecordModulo& record, std::uint32_t n);

  // Progress, read by the operation.
  int tempoInizio = 0;
  int tempoUltimo = 0;
  int byteTotali = 0;
  int byteFatti = 0;
  int byteRimanenti = 0;
  int byteRipetuti = 0;
  int contatore68331 = 0;  // used only by the 68331 loader
  int fase = 0;
  int esito = 0;

 protected:
  CFileWin fileModulo;
  std::int64_t scadenza = 0;  // milliseconds of the loader clock
  COrologio* orologio = &OrologioDiSistema();
};

// HashRuota5: h = (h rotated left 5 within 16 bits) XOR b, for each byte.
std::uint16_t HashRuota5(const std::uint8_t* dati, int n, std::uint16_t iniziale = 0);

// Companion of the Fujitsu loaders: the serial line and the frame checks.
class CLoadFujitsu {
 public:
  CLoadFujitsu() = default;

  void Collega(CInterfaccia* nuova);
  // SvuotaLinea, byteRicevuti = 0, then the bytes (one by one, 1 ms apart, when lento).
  int ScriviGrezzo(const std::uint8_t* dati, int n, int lento);
  // ScriviGrezzo; 0 unless every byte went out; then arms reception of the reply.
  int InviaRichiesta(const std::uint8_t* trama, int n, int lunghezzaRisposta, int timeoutMs,
                     int lento);
  // Collects what has arrived of an n-byte reply into buffer + byteRicevuti.
  // 1 if this call took at least one byte.
  int RiceviRisposta(std::uint8_t* buffer, int n);
  int ImpostaVelocita(int baud);
  int ImpostaBitStopLinea(int n);
  int AbbassaRts();
  int AlzaRts();
  int ImpulsoDtr(int conRts, int ms);
  int ImpulsoDtrStandard(int conRts) { return ImpulsoDtr(conRts, 600); }
  int RiapriCollegamento();
  void InoltraDestinatario(int base, int indirizzo);

  // Appends the 3 check bytes after the n bytes of a request, so that
  // HashRuota5 over the whole request is 0. The frame needs room for n + 3.
  static void AggiungiControllo(std::uint8_t* trama, int n);
  // 1 if reply[0] is `primo` and the last two bytes (little-endian) carry
  // HashRuota5 of the bytes before them.
  static int VerificaRisposta(const std::uint8_t* risposta, int n, std::uint8_t primo);

  // Which opening of the line the loader works on; the line itself is
  // reached only through `interfaccia`.
  HandleLinea handleLinea = kHandleNonValido;
  CInterfaccia* interfaccia = nullptr;
  int statoRts = 0;
  int statoDtr = 0;
  int bitStop = 1;
  int baudCorrente = 9600;
  int byteRicevuti = 0;
  int lunghezzaAttesa = 0;

 protected:
  // Sleeps of the line changes; the loader sets it to its own clock.
  COrologio* orologioLinea = &OrologioDiSistema();
};

}  // namespace bricola
