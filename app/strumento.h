// bricola-tool: the technician's command line. One program, one command per
// run (ports, info, boot-check, micro-check, micro-erase, read-flash, verify,
// load); each command only parses its options and drives the same jobs the
// window and batch mode run, with the same job runner. Results go to standard
// output (text, or one JSON object with --json), progress and complaints to
// standard error; the exit status is the job's result code.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/avanzamento.h"
#include "app/porte.h"
#include "jobs/esecutore.h"

namespace bricola {

class CCaricamento;
struct RichiestaBatch;

// Exit status of a command line that cannot be understood (unknown option,
// missing or malformed argument): "no operation", since nothing was done.
inline constexpr int kEsitoUso = 72;  // RC_NO_OPERATION
// A job stopped by SIGINT or SIGTERM exits with 128 plus the signal's number.
inline constexpr int kEsitoSegnaleBase = 128;

// What every command gets from the program.
struct SContestoStrumento {
  std::ostream* uscita = nullptr;  // results
  std::ostream* errori = nullptr;  // progress, usage, complaints
  bool erroriSuTerminale = false;  // progress line redrawn on standard error
  bool ingressoSuTerminale = false;  // a technician may answer on standard input
  std::istream* ingresso = nullptr;
  // The program stops its job on SIGINT and SIGTERM.
  bool gestisciInterruzione = false;
};

// --- options ------------------------------------------------------------------

// One option a command accepts.
struct SOpzione {
  std::string lunga;    // "can" for --can
  char corta = 0;       // 'C' for -C; 0 for none
  bool valore = false;  // takes an argument
  bool ripetibile = false;
};

// A parsed command line: options by long name (every value of a repeatable
// one, in order), then the plain arguments.
struct SArgomenti {
  std::map<std::string, std::vector<std::string>> opzioni;
  std::vector<std::string> posizionali;
  bool Ha(const std::string& nome) const { return opzioni.count(nome) != 0; }
  const std::string& Valore(const std::string& nome) const { return opzioni.at(nome).back(); }
};

// GNU style: --name value, --name=value, -C value, -Cvalue, -- ends the
// options. false with the complaint in `errore` for an unknown option, a
// missing value or a value given to a flag.
bool LeggiOpzioni(std::span<const std::string> argomenti, std::span<const SOpzione> ammesse, SArgomenti& risultato,
                  std::string& errore);

// A hexadecimal number with or without 0x, at most 32 bits.
std::optional<std::uint32_t> NumeroEsadecimale(std::string_view testo);
// "START:END" in hexadecimal, END exclusive and above START.
bool LeggiIntervallo(std::string_view testo, std::uint32_t& inizio, std::uint32_t& fine);

// --- JSON ---------------------------------------------------------------------

// A JSON string literal of UTF-8 text (control characters escaped; invalid
// bytes written as U+FFFD).
std::string JsonTesto(std::string_view testo);
// "0x1234" with at least `cifre` hexadecimal digits, upper case.
std::string Esadecimale(std::uint32_t valore, int cifre);

// One JSON object; members in the order they were added.
class CJsonOggetto {
 public:
  CJsonOggetto& Numero(std::string_view chiave, long long valore);
  CJsonOggetto& Testo(std::string_view chiave, std::string_view valore);
  CJsonOggetto& Booleano(std::string_view chiave, bool valore);
  CJsonOggetto& Nullo(std::string_view chiave);
  // An already written JSON value (object, array).
  CJsonOggetto& Grezzo(std::string_view chiave, std::string valoreJson);
  std::string Json() const;

 private:
  std::vector<std::pair<std::string, std::string>> membri;
};
std::string JsonLista(const std::vector<std::string>& valoriJson);

// The English user text of a result code, trimmed; "ok" for 0 (whose text is blank).
std::string MessaggioEsito(int esito);
// The object every --json answer starts with: "command", "result", "message".
CJsonOggetto OggettoRisultato(std::string_view comando, int esito);

// --- running a job ------------------------------------------------------------

// What the progress line shows of a running job.
struct SStatoLavoro {
  int fase = 0;
  int modulo = 0;             // 1-based module number; 0: the job has no modules
  long long fatti = -1;       // bytes done; below 0: the job counts no bytes
  long long totali = 0;
};

// The result of a stepped job.
struct SFineLavoro {
  int fase = 0;
  int esito = 0;
  int segnale = 0;  // SIGINT or SIGTERM stopped it
};
SFineLavoro FineDelRapporto(const SRapportoLavoro& r);

// The progress line of a running job on a terminal's standard error: redrawn
// at most every 250 ms, cleared at the end.
class CRigaStato {
 public:
  explicit CRigaStato(const SContestoStrumento& contesto);
  ~CRigaStato() { Cancella(); }
  CRigaStato(const CRigaStato&) = delete;
  CRigaStato& operator=(const CRigaStato&) = delete;
  void Disegna(const SRapportoLavoro& r);
  void Cancella();

 private:
  const SContestoStrumento& c;
  std::int64_t inizio = 0;
  std::int64_t ultima = 0;
  bool disegnata = false;
};

// Steps a started job on the runner's worker until it ends or a signal or
// the deadline stops it (through its stop step), with the progress line; the
// end. The worker is joined when this returns.
SFineLavoro EseguiLavoro(const SContestoStrumento& contesto, CEsecutore& esecutore);

// The progress line of a job ("reading module  module 1  4096/65536 bytes
// 2048 bytes/s  00:00:02"; without byte figures only the phase and the time).
std::string RigaStato(const SStatoLavoro& s, std::int64_t millisecondi, long long fattiInizio);

// --- a load on several ports at once ------------------------------------------

// The COM numbers of a load on several ports, in port order: every -C value
// (n or COMn) and every --ports list of numbers and ranges ("3-10,12"). false
// with the complaint for a value that names no COM port, a key port (-C 51 to
// 61, LPTn, USB: the key cannot be shared by several jobs), a range upside
// down or a port named twice.
bool ElencoPorteCarica(const std::vector<std::string>& valoriC, const std::vector<std::string>& valoriPorte,
                       std::vector<int>& porte, std::string& errore);

// How the load on one port ended.
struct SEsitoPorta {
  int porta = 0;          // COM number
  int esito = 0;          // 0: loaded
  std::string messaggio;  // "ok", or what went wrong
  long long byte = 0;     // bytes of the modules loaded
  double secondi = 0;
  bool avviato = false;  // the job started: a failure then names its phase
  int fase = 0;          // the phase a failure stopped in
  int segnale = 0;       // SIGINT or SIGTERM stopped it
  bool Riuscito() const { return esito == 0 && segnale == 0; }
};
// The exit status of a load on several ports (results in port order): 0 when
// every port loaded; 128 + the signal when a signal stopped them; else the
// result code of the first port, in port order, that failed.
int EsitoPiuPorte(const std::vector<SEsitoPorta>& esiti);
// The order of the summary: the failures first, then the ports that loaded,
// each group in port order.
std::vector<std::size_t> OrdineRiepilogo(const std::vector<SEsitoPorta>& esiti);
// The summary table of a load on several ports, in OrdineRiepilogo's order,
// and its last line ("loaded 7 of 8 ports in 12.3 s; failed: COM4").
std::string RiepilogoPorte(const std::vector<SEsitoPorta>& esiti, double secondi);
// One row of the live table: port, board code (when known), phase, bytes,
// speed and elapsed time of a running or ended job.
std::string RigaTabellaPorta(int porta, const SRapportoLavoro& r, std::int64_t millisecondi);
// The live table's head.
std::string TestaTabellaPorte();

// The read-back modes of --verify, as the window's modes 0, 1, 2.
inline constexpr const char* kModiVerifica[] = {"yes", "opt", "no"};
// A text without the blanks around it.
std::string TestoPulito(std::string_view testo);
// Loads the image of `richiesta` into the machine of each port at once, one
// runner and one line per port, with the live table on a terminal and the
// summary (or --json) at the end; the exit status of EsitoPiuPorte.
int CaricaPiuPorte(const SArgomenti& a, const RichiestaBatch& richiesta, const std::vector<int>& porte,
                   const SContestoStrumento& c);

// The bytes of the modules a load took (all of them after a success, those
// before the one that failed otherwise), and their numbers from 1.
long long ByteCaricati(const CCaricamento& caricamento, bool riuscito, std::vector<std::string>* moduli);

// --- the program --------------------------------------------------------------

// Runs one command line (program name excluded); the exit status.
int EseguiStrumento(std::span<const std::string> argomenti, const SContestoStrumento& contesto);

// The commands; each receives the arguments after its name.
using ComandoStrumento = int (*)(std::span<const std::string> argomenti, const SContestoStrumento& contesto);
int ComandoPorte(std::span<const std::string> argomenti, const SContestoStrumento& contesto);
int ComandoInfo(std::span<const std::string> argomenti, const SContestoStrumento& contesto);
int ComandoVerificaBoot(std::span<const std::string> argomenti, const SContestoStrumento& contesto);
int ComandoVerificaMicro(std::span<const std::string> argomenti, const SContestoStrumento& contesto);
int ComandoCancellaMicro(std::span<const std::string> argomenti, const SContestoStrumento& contesto);
int ComandoLeggiFlash(std::span<const std::string> argomenti, const SContestoStrumento& contesto);
int ComandoVerifica(std::span<const std::string> argomenti, const SContestoStrumento& contesto);
int ComandoCarica(std::span<const std::string> argomenti, const SContestoStrumento& contesto);

// --- shared by the commands ---------------------------------------------------

// The default of --wait, in seconds.
inline constexpr int kAttesaPredefinitaS = 30;
// --wait SECONDS of a board command (kAttesaPredefinitaS without it); false for
// a value that is not a whole number from 1 to 3600.
bool LeggiAttesa(const SArgomenti& a, int& millisecondi);

// The common options -C, -L, --json, --help (each command adds its own).
std::vector<SOpzione> OpzioniComuni(bool conPorta);

// Parses a command's line; on a complaint writes it and the usage on standard
// error and gives kEsitoUso; with --help writes the usage on standard output
// and gives 0. Otherwise nullopt: go on.
std::optional<int> PreparaComando(std::string_view nome, std::string_view uso,
                                  std::span<const std::string> argomenti, std::span<const SOpzione> ammesse,
                                  const SContestoStrumento& contesto, SArgomenti& risultato);
// The same for a command that takes exactly one image file (the one plain
// argument).
std::optional<int> PreparaComandoConFile(std::string_view nome, std::string_view uso,
                                         std::span<const std::string> argomenti, std::span<const SOpzione> ammesse,
                                         const SContestoStrumento& contesto, SArgomenti& risultato);
// Writes a complaint and the usage on standard error; kEsitoUso.
int ErroreUso(std::string_view nome, std::string_view uso, const SContestoStrumento& contesto,
              std::string_view complaint);

// The log path of -L (the same file as bricola's); empty without it.
std::string RegistroStrumento(const SArgomenti& a);

// The ports of the machine, enumerated, and the one -C (or the stored "Porta")
// chooses.
struct SPortaScelta {
  CMainProc porte;
  int portaSalvata = 0;
};
// Enumerates the ports and chooses the one of -C, else the stored one; false
// when -C names no port of the machine (the stored port is then chosen).
bool ScegliPortaStrumento(const SArgomenti& a, SPortaScelta& scelta);
// Port and log of a command that talks to a board over a serial line; 0 when
// the command may go on, else RC_PORT_OPEN: a -C value that names no port (said
// on standard error, nothing opened) or a port that is no serial line.
int PreparaPortaSeriale(const SArgomenti& a, const SContestoStrumento& c, std::string_view comando,
                        SPortaScelta& scelta, std::string& registro);
// A board command's job on a serial line: what differs from command to command.
struct SComandoSeriale {
  std::string_view nome;                 // the command, for its complaints
  const char* lineaAvvio = "start";      // the controller's line before the start
  std::function<void()> primaDellAvvio;  // after the port checks, before that line
  // Gives the job its log and port (its wake-up is the one given to the run).
  std::function<void(const std::string& registro, int porta)> prepara;
  std::function<void()> dopoAvvio;  // after a start that succeeded
  SLavoroEsecutore lavoro;          // start, step, stop, figures
  // A job that ends in another phase than 4 without a code of its own ends
  // with RC_INTERNAL (not a failure for a check that only reports).
  bool sempreConCodice = true;
};
// SComandoSeriale::prepara of a job that takes its log, wake-up and port the
// usual way.
template <class Lavoro>
std::function<void(const std::string&, int)> PreparaLavoro(Lavoro& lavoro, CSveglia& sveglia) {
  return [&lavoro, &sveglia](const std::string& registro, int porta) {
    lavoro.ImpostaRegistro(registro);
    lavoro.ImpostaSveglia(&sveglia);
    lavoro.ImpostaPorta(porta);
  };
}
// Chooses the port of -C (a serial line, else RC_PORT_OPEN), writes the log of
// -L, starts the job and steps it to its end with the runner (the --wait
// deadline, SIGINT and SIGTERM stop it through its stop step); the end.
SFineLavoro EseguiComandoSeriale(const SArgomenti& a, const SContestoStrumento& c, SComandoSeriale& comando,
                                 SPortaScelta& scelta, CSveglia& sveglia);
// "COM3", "LPT1", "USB", "PIC0" for the chosen code.
std::string NomePorta(const CMainProc& porte);

// The end of a command that ran a job: the failure's text (or "link
// interrupted") on standard error, the exit status.
int EsitoFinale(const SContestoStrumento& contesto, std::string_view comando, const SFineLavoro& fine);
// The --json answer's head for a stepped job: its result code, or for a job a
// signal stopped the exit status (130, 143) and "link interrupted".
CJsonOggetto OggettoFine(std::string_view comando, const SFineLavoro& fine);

}  // namespace bricola
