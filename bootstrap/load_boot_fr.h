// The FR boot writer: a boot module written into the flash of an MB91F465
// through the ROM bootstrap of the FR family and the flash kernel it runs.
// The bootstrap is proved with a one-byte write and a four-byte read, the
// 12 KB kernel and seven short set-up segments go into RAM (each segment
// acknowledged by its 16-bit sum), the kernel is called and then driven by
// its text protocol: blank check and erase per sector, the module's data as
// binary S2 records in hex download mode, the read-back as hex dumps, and the
// module's last 32-bit word programmed on its own at the very end.
//
// A board known to run a resident boot (the micro check reached it through
// that boot) is first asked to erase its chip, and the bootstrap is entered
// after it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bootstrap/bootstrap.h"

namespace bricola {

// --- the kernel's text protocol ------------------------------------------------------------

// Largest data length of one S2 record and of one read.
inline constexpr int kMaxDatiRecordFr = 16;
inline constexpr int kMaxLetturaFr = 64;
// A module's last record of this length is its closing word, programmed on
// its own with Prog32 after the verify pass.
inline constexpr std::uint32_t kParolaFinaleFr = 4;

// S2 record for n data bytes at a: 'S' '2', n + 4, a (high byte first), the
// data, the one's complement of the 8-bit sum of the count, address and data.
// Returns its length n + 7.
int RecordS2(std::uint32_t a, const std::uint8_t* dati, int n, std::uint8_t* record);

// Length of the kernel's hex dump of r values: the echoed count, a 57-character
// header, one line per 16 values (11 characters, "xx " per value, CR LF), '>'.
int LunghezzaDump(int r);

// The six values of a blank-check reply (31 characters: " checking ..." and six
// decimal values each followed by CR LF). 0 read; 1 the start is not
// " checking ..."; 2 the values cannot be read.
int ValoriBlank(const std::uint8_t* risposta, int n, int valori[6]);

// The header of a dump: characters 52 to 56 are LF CR LF CR LF.
bool IntestazioneDumpValida(const std::uint8_t* dump, int n);

// Parses the r values of a dump of LunghezzaDump(r) characters from character
// 57 on. true with the values; false with the line the failure is logged with
// ("EstraiDatiLetti: sscanf %d %d" with the values so far and the position in
// the line, "EstraiDatiLetti: valore", "... CR mancante", "... LF mancante",
// "... prompt mancante").
bool EstraiDatiLetti(const std::uint8_t* dump, int n, int r, std::uint8_t* valori, std::string* rigaErrore);

// n bytes equal the text t (of n characters).
bool UgualeTesto(const std::uint8_t* dati, const char* t, int n);

// --- the writer --------------------------------------------------------------------------------

// The requests of the bootstrap probe, the kernel transfer and the kernel's
// protocol: one row each in the request table of load_boot_fr.cpp, which holds
// its reply length, deadline, attempts, expected reply, log texts and codes.
enum RichiestaFr : int {
  RF_CHECK_465, RF_WRITE_CHECK, RF_READ_CHECK, RF_SEGMENTO, RF_CHECK_LOADER, RF_SYNC, RF_GET_FIRMA,
  RF_BLANK, RF_ERASE_INIT, RF_ERASE_SECT, RF_WRITE_INIT, RF_WRITE_MODE, RF_WRITE, RF_WRITE_QUIT,
  RF_WRITE_FINE, RF_READ_INIT, RF_READ_ADDR, RF_READ_DATI, RF_PROG32_INIT, RF_PROG32_ADDR,
  RF_PROG32_DATO, RF_NUMERO
};

// How a good reply is recognised.
enum class ControlloFr {
  Testo,          // `atteso` stands at `posizione`
  SommaSegmento,  // its two bytes (low first) are the sum of what was written
  SommaLetta      // its last two bytes (low first) are the sum of the bytes before them
};

// One request: everything its reply is judged by. A row without retry texts
// ends the job on its first failure; attempts 0 go on with the count of the
// request before it (the kernel check and its sync, the erase init and its
// sector share theirs).
struct SRichiestaFr {
  int risposta;  // reply length (0: the dump of the read in flight)
  int ms;        // deadline (a kernel request's once the line has carried it)
  int tentativi;
  bool rom = false;  // a request of the ROM bootstrap, not of the kernel
  ControlloFr controllo = ControlloFr::Testo;
  int posizione = 0;
  std::string_view atteso = {};
  const char* ricevuto = nullptr;  // logged for a good reply
  const char* margine = nullptr;   // logged for a whole reply ("... margine %d tick")
  const char* timeout = nullptr;   // logged for a reply missing at its deadline (%d: characters come)
  const char* attesi = nullptr;    // then the length awaited (%d) ...
  const char* ricevuti = nullptr;  // ... and the bytes come
  const char* errata = nullptr;    // logged for a wrong reply (%02x: its first bytes)
  const char* attesa = nullptr;    // with errata: the reply and immagineAttesa logged as bytes
  const char* immagineAttesa = nullptr;
  const char* tentativo = nullptr;  // retry texts: one attempt taken, none left
  const char* fine = nullptr;
  int codiceErrata = RC_UNEXPECTED_REPLY;
  int codiceMancante = RC_REPLY_TIMEOUT;
};

// The row of request r.
const SRichiestaFr& RigaRichiestaFr(RichiestaFr r);

class CLoad91FxxxBoot : public CLoadBootstrap {
 public:
  // One piece as sent: the kernel (its bytes from the image) or a short write.
  struct SSegmento {
    std::uint32_t indirizzo;
    std::vector<std::uint8_t> dati;
  };
  enum : int {
    P_CHECK_465 = 0, P_INVIO_WRITE_CHECK = 1, P_WRITE_CHECK = 2, P_INVIO_READ_CHECK = 3,
    P_READ_CHECK = 4, P_SEGMENTO = 5, P_CAMBIO_VELOCITA = 6, P_INVIO_CHECK_LOADER = 7,
    P_CHECK_LOADER = 8, P_SYNC_LOADER = 9, P_BLANK = 10, P_ERASE_INIT = 11, P_ERASE_SECT = 12,
    P_WRITE_INIT = 13, P_WRITE_MODE = 14, P_WRITE = 15, P_WRITE_QUIT = 16, P_WRITE_FINE = 17,
    P_READ_INIT = 18, P_READ_ADDR = 19, P_READ_DATI = 20, P_PROG32_INIT = 21, P_PROG32_ADDR = 22,
    P_PROG32_DATO = 23, P_INVIO_GET_FIRMA = 24, P_GET_FIRMA = 25, P_MICRO = 26,
    P_ATTESA_CANCELLAZIONE = 27, P_FINE = 28
  };

  FirmaAvvia Avvia;
  int Passo(int* aggiorna) override;
  // Closes the file and restarts the board with a DTR pulse (RTS as it is).
  int Termina() override;

  int InviaCaricatore(int* aggiorna) override;

  // Sector index of an address, -1 outside the table.
  int Settore(std::uint32_t indirizzo) const;
  bool ModoScrittura() const { return modoScrittura; }

  // The kernel, its short writes and the sector table come from the micro's row.
  explicit CLoad91FxxxBoot(const SMicro& micro);

 protected:

 private:
  // Runs the current step.
  int EseguiPasso();
  enum ComandoRomFr { ROM_LEGGI, ROM_SCRIVI, ROM_CHIAMA };

  // The bootstrap's two-byte command prefix, each byte echoed within 20 ms.
  int ComandoRom(ComandoRomFr c);
  const std::uint8_t* DatiSegmento(int p) const;
  // What the judge of a reply found: waiting, a good reply, a retry to send
  // (the attempt taken, its text logged) or the job ended, with the code.
  enum class Giudizio { Attesa, Pronta, Riprova, Fallita };
  struct SGiudizio {
    Giudizio stato;
    int codice;
    bool completa;  // the whole reply had come
  };
  // Judges the reply to request r from its row: collects it, logs a timeout,
  // the margin, a wrong reply, and takes an attempt. The receivers keep only
  // what a good reply means for the next step.
  SGiudizio Giudica(RichiestaFr r);
  // The one retry pattern: a failure with codice takes an attempt of r's row
  // (Riprova), or ends the job (Fallita) when none is left or r has none.
  SGiudizio Rifiuta(RichiestaFr r, int codice, bool completa);
  // What a receiver returns for a verdict other than Pronta: 1 waiting, the
  // resend's result for Riprova, 0 when the job ended.
  int Seguito(const SGiudizio& g, int (CLoad91FxxxBoot::*rinvio)());
  // Giudica and Seguito in one: kPronta for a good reply, else what the
  // receiver returns.
  static constexpr int kPronta = -1;
  int Esamina(RichiestaFr r, int (CLoad91FxxxBoot::*rinvio)());
  // The next step and its phase (the job goes on: esito RC_OK). Returns 1.
  int Avanti(int passo, int faseNuova);
  // Loads the attempt counter from r's row as r starts.
  void ArmaTentativi(RichiestaFr r);
  int LunghezzaRisposta(RichiestaFr r) const;
  // Sends bytes of the kernel's protocol for request r: deadline and reply
  // arming from its row. 1 sent.
  int InviaKernel(RichiestaFr r, const std::uint8_t* dati, int n);
  int InviaKernel(RichiestaFr r, const char* testo);
  // Sends a request of the ROM bootstrap (its deadline from the send). 1 sent.
  int InviaRom(RichiestaFr r, const std::uint8_t* dati, int n);
  // A request sent as its row says (ROM or kernel), testo logged first when
  // given: 1 with passo as the next step; 0 with the job ended with codiceErrore.
  int Invio(const char* testo, RichiestaFr r, const std::uint8_t* dati, int n, int codiceErrore, int passo);
  int Invio(const char* testo, RichiestaFr r, const char* comando, int codiceErrore, int passo);
  // A deadline that counts from when the line has carried what this loader
  // wrote (a port whose writes return before the bytes have left).
  void ScadenzaDopoLinea(int ms);
  void ContaSullaLinea(int n);
  // Raccogli; a complete reply also frees the line.
  int RaccogliRisposta(int n);

  // bootstrap and kernel start
  // A probe: the command prefix, then its bytes; the step that awaits the reply.
  int InvioSonda(RichiestaFr r, ComandoRomFr c, const std::uint8_t* dati, int n, int passo, const char* testoInvio,
                 const char* testoErrore, const char* testoErroreInvio);
  int InvioCheck465();
  int Check465Ricevi();
  int InvioWriteCheck();
  int WriteCheckRicevi();
  int InvioReadCheck();
  int ReadCheckRicevi();
  int SegmentoRicevi();
  int Chiamata();
  int CambioVelocita();
  int InvioCheckLoader();
  int CheckLoaderRicevi();
  int InvioSync();
  int SyncLoaderRicevi();
  // A segment whose sum came wrong or late goes again from its start.
  int RipetiSegmento();

  // resident boot path
  int InvioGetFirma();
  int GetFirmaRicevi();
  int MicroRicevi();
  int AttesaCancellazione();

  // programming
  int InvioBlankOWrite();
  int InvioBlank(std::uint32_t inizioSettore);
  // 1 sent (a record, or the write init) or skipped; 0 no sector for the
  // chunk (esito 52); -1 another failure (esito set).
  int InvioScrittura(bool ripetizione);
  int InvioRecordS2();
  // After InvioScrittura: the step that waits for what it sent.
  int PassoDopoScrittura() const { return writeInitInviato ? P_WRITE_INIT : P_WRITE; }
  int ScritturaInviata(const char* rigaSenzaSettore);
  int InvioWriteQuit();
  int InvioEraseInit();
  int BlankRicevi();
  int EraseInitRicevi();
  int EraseSectRicevi();
  int WriteInitRicevi();
  int WriteModeRicevi();
  int WriteRicevi();
  int TrasfWriteSuccessivo();
  int FinePassataScrittura();
  // The prompt after download mode: before a new sector's blank check (quit)
  // or before the verify pass (fine).
  int WriteQuitRicevi();
  int WriteFineRicevi();
  int FineDownloadRicevi(bool fine);
  // 1 sent; 0 no sector for the read; -1 another failure (esito set).
  int InvioLettura(bool ripetizione);
  // InvioLettura of the next piece; no sector for it ends the job with
  // RC_EXTFLASH_BOOT_READ after rigaSenzaSettore.
  int LetturaSeguente(const char* rigaSenzaSettore);
  int ReadInitRicevi();
  int ReadAddrRicevi();
  int ReadDatiRicevi();
  int TrasfReadSuccessivo();
  int Prog32InitRicevi();
  int Prog32AddrRicevi();
  int Prog32DatoRicevi();
  // The record (or write init) and the read in flight sent again.
  int RipetiScrittura();
  int RipetiLettura();
  bool UltimoRecordParola() const {
    return inCorso.indice == inCorso.numero - 1 && inCorso.resto == kParolaFinaleFr;
  }

  std::vector<SSegmento> segmenti;
  std::vector<std::uint32_t> tabellaSettori;  // starts, then the end
  int numeroSettori;
  int* aggiornaCorrente = nullptr;

  std::uint32_t inizioModulo = 0;
  int settoreCorrente = 0;
  SRecordModulo inCorso;  // the walk over the module's data records
  std::uint16_t lunghezzaScrittura = 0;
  std::uint16_t lunghezzaLettura = 0;
  std::uint16_t sommaSegmento = 0;
  std::uint32_t lunghezzaChunk = 0;  // data bytes of the kernel chunk in flight
  int maxDatiRecord = kMaxDatiRecordFr;
  bool modoScrittura = false;
  bool recordInviato = false;
  bool writeInitInviato = false;
  // The write pass is over but the closing word's sector was never entered:
  // it is blank-checked (and erased when needed) before the verify pass.
  bool soloSettoreParola = false;
  std::uint8_t datiScrittura[kMaxDatiRecordFr] = {};
  std::uint8_t datiFile[kMaxLetturaFr] = {};
  std::int64_t lineaLibera = 0;  // loader clock: when the line has carried our last byte
};

class CLoad91F465Boot : public CLoad91FxxxBoot {
 public:
  CLoad91F465Boot();
};

}  // namespace bricola
