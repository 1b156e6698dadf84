// The batch runner: starts the one operation the command line asks for and steps it
// on a worker thread until it ends; the application polls it with Stato.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "app/avanzamento.h"
#include "app/porte.h"
#include "jobs/caricamento.h"
#include "jobs/esecutore.h"
#include "jobs/lettura.h"
#include "platform/sveglia.h"

namespace bricola {

// What the command line gives the runner.
struct RichiestaBatch {
  std::string portaTesto;        // -C value as typed (empty: the stored port)
  std::string fileImmagine;      // confirmed file name (empty: the stored file)
  std::string percorsoRegistro;  // empty: no log
  // Before every log line of the run, after the time ("COM3: " when several
  // runners share one log); empty: the lines as they stand.
  std::string prefissoRegistro;
  bool caricaSubito = false;     // -S
  bool leggiSubito = false;      // -R
  bool cancellaChiave = false;   // -E
  // Where a read with the file name "DIR" lists the key's modules (null: nowhere).
  std::ostream* elenco = nullptr;
  // Where the runner says what it refuses or leaves out before the job starts
  // (an absent port, a module not loaded); standard error (null: nowhere).
  std::ostream* avvisi = nullptr;
  // The load's read-back, as the window's modes: 0 every module, 1 optimised
  // (only on the microcontrollers that need it; batch mode's), 2 none.
  int modoVerifica = 1;
  // The modules to load, 1-based (empty: the ones the analysis preselects).
  std::vector<int> moduli;
  // The longest time the job may go on without progress (0: no limit).
  int attesaMassimaMs = 0;
};

// The name that asks a read to list the key instead of copying it.
inline constexpr const char* kFileElenco = "DIR";

class CBatchProc : public CMainProc {
 public:
  // One step of the running operation: returns true while it runs and leaves its
  // phase and result code in the out-parameters.
  using Passo = std::function<bool(int& fase, int& esito)>;

  CBatchProc() = default;
  CBatchProc(const CBatchProc&) = delete;
  CBatchProc& operator=(const CBatchProc&) = delete;
  ~CBatchProc() override;  // stops and joins the worker

  // Starts the operation the flags ask for: -S load, else -R read, else -E erase the
  // key. Returns 0 when the operation is running on the worker, otherwise the
  // result code of the whole batch run (RC_NO_OPERATION when nothing was asked for).
  int Avvia(const RichiestaBatch& richiesta);

  // Worker still running, phase and result code of its last step.
  void Stato(bool& inCorso, int& fase, int& esito) const;

  // Asks the worker to stop before its next step and waits for it.
  void Ferma();

  // The signal (SIGINT, SIGTERM) that stopped the job; 0 when none did. The
  // worker looks for one before every step and stops the job through its
  // stop step.
  int Interruzione() const { return esecutore.Rapporto().segnale; }

  // Polls the runner every 100 ms until its worker has ended; the last result code.
  static int AttendiFine(const CBatchProc& runner);
  // The same, handing the job's report to `disegna` after each poll.
  static int AttendiFine(const CBatchProc& runner, const std::function<void(const SRapportoLavoro&)>& disegna);
  // The same, redrawing the progress display after each poll.
  static int AttendiFine(CBatchProc& runner, CAvanzamento& avanzamento);

  // The running load's figures for the progress display; false when no load
  // was started or its figures could not be had in time. Any thread.
  bool Avanzamento(SAvanzamento& a);
  // What the runner reports of the job. Any thread.
  SRapportoLavoro Rapporto() const { return esecutore.Rapporto(); }
  // Waits at most ms milliseconds for the worker to end; true when it has (or
  // none runs). Any thread but the worker.
  bool AttendiWorker(int ms) const { return esecutore.AttendiFine(ms); }
  // When the job ended (MillisecondiMonotoni), 0 while it has not. Any thread.
  std::int64_t FineMs() const { return fineMs.load(); }

  // The stored settings "Porta" and "File" as read by the last start, and the
  // image file of the job.
  int portaSalvata = 0;
  std::string fileSalvato;
  std::string fileImmagine;
  // Ends the worker's wait between two steps early (a reply the step armed has
  // come, a stop). Declared before the operations, whose lines signal it, so
  // that it outlives them.
  CSveglia sveglia;
  // The load operation.
  CCaricamento caricamento;
  // The read of the key (also its listing and emptying).
  CLettura lettura;

 protected:
  // Starts the worker: it calls `passo` every `periodoMs` milliseconds until the step
  // reports the end or a stop is asked. RC_TIMER_CREATE when no thread can be made.
  int AvviaWorker(Passo passo, int periodoMs);

 private:
  // Starts the load of fileImmagine on the chosen port; 0 when it runs on the
  // worker, else the batch result.
  int AvviaCaricamento(const RichiestaBatch& richiesta);
  // The image file holds only packed directory trees to load (they go to the
  // disk, not to the port).
  bool SoloAlberi();
  // Names every module left unticked and why (sceltiDaUtente: the ticks are
  // the modules asked for, not the analysis's); RC_MODULE_CORRUPT when one of
  // them is damaged (nothing of the file is loaded then), else 0.
  int ModuliEsclusi(std::ostream* avvisi, bool sceltiDaUtente) const;
  // The read of every key file into fileImmagine (or, for "DIR", the listing,
  // 74 when the key holds more modules than it lists); 0 when it runs on the
  // worker, else the batch result.
  int AvviaLettura(std::ostream* elenco, std::ostream* avvisi);
  // Empties the key at once; the batch result.
  int CancellaChiave();
  // Runs the started job on the worker; RC_TIMER_CREATE when it cannot.
  int AvviaLavoro(SLavoroEsecutore lavoro, int attesaMassimaMs);

  bool leggendo = false;   // the worker steps the read (else the load)
  bool caricando = false;  // a load was started
  std::int64_t inizioMs = 0;         // start of the batch run
  std::atomic<std::int64_t> fineMs{0};  // when the job ended
  int moduloVisto = -1;              // module of the last progress picture
  std::int64_t inizioModuloMs = 0;   // when that module was first seen

  // Steps the job on its worker; declared after the operations, so that it
  // stops a job still running while they are there.
  CEsecutore esecutore;
  int periodo = 1000;
};

}  // namespace bricola
