// The job runner: one object that starts a job, steps it on its period and on
// its wake-up, stops it through its stop step (a Stop button, a signal, a
// deadline without progress) and reports what the job is doing as one small
// struct. The window calls its step from its timer; batch mode and the
// technician's command line let it step the job on a worker thread of its own.
// A runner keeps no state outside itself: several runners may step their jobs
// at once, each on its own thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/sveglia.h"

namespace bricola {

class CFileRegistro;

// What a runner reports of its job: the last step's phase and result code, the
// text to show, the job's figures and how it ended.
struct SRapportoLavoro {
  bool inCorso = false;       // started and not ended yet
  int fase = 0;
  int esito = 0;
  // The phase of the last step that left the job running: where a job that
  // failed stopped.
  int faseInCorso = 0;
  // Running: the phase's text; ended: the job's success text after phase 4,
  // else the text of the result code (in the runner's language).
  std::string testo;
  // Figures (valid when conCifre): 1-based number of the module being worked
  // on (0: the job has no modules), bytes of the job or module, bytes done
  // (below 0: the job counts no bytes), bytes sent again, seconds of the job.
  bool conCifre = false;
  int modulo = 0;
  long long totali = 0;
  long long fatti = -1;
  long long ripetuti = 0;
  int secondi = 0;
  // The machine code the board reported (a load through its resident boot);
  // below 0 while unknown.
  int codiceScheda = -1;
  // The last step asked for the statistics to be refreshed / said that the
  // current module ended in error.
  bool aggiorna = false;
  bool erroreModulo = false;
  // How it ended: stopped through its stop step (Stop, a signal, no progress
  // within the deadline), and the signal that stopped it (0: none).
  bool fermato = false;
  int segnale = 0;
};

// What one step of a job gives back besides "still running".
struct SPassoLavoro {
  int fase = 0;
  int esito = 0;
  bool aggiorna = false;
  bool erroreModulo = false;
};

// A job as the runner drives it; every part but `passo` may be left empty.
struct SLavoroEsecutore {
  // Starts the job: true with its step period and first phase, else false
  // with the result code.
  std::function<bool(int& periodoMs, int& fase, int& esito)> avvia;
  // One step: true while the job runs.
  std::function<bool(SPassoLavoro& passo)> passo;
  // The job's stop step.
  std::function<void()> ferma;
  // The job's figures, after each step (modulo, totali, fatti, ripetuti,
  // secondi); false when they cannot be had now (the report keeps the last).
  std::function<bool(SRapportoLavoro& cifre)> cifre;
  // The text of a job that ended with phase 4.
  std::function<std::string()> testoRiuscita;
  // Called once when the job has ended, whatever ended it, on the thread that
  // stepped it last.
  std::function<void(const SRapportoLavoro& fine)> allaFine;
  // Signalled by the job's line when what a step armed has come: the worker
  // then steps at once instead of at the end of the period.
  CSveglia* sveglia = nullptr;
  // Where a stop by a signal or by the deadline is logged.
  const CFileRegistro* registro = nullptr;
  // The longest time the job may go on with neither its phase nor its figures
  // changing; then it is stopped through its stop step and ends with
  // RC_REPLY_TIMEOUT. 0: no limit.
  int attesaMassimaMs = 0;
  // The language of the report's texts (0 Italian, 456 English).
  int lingua = 0;
};

class CEsecutore {
 public:
  CEsecutore() = default;
  CEsecutore(const CEsecutore&) = delete;
  CEsecutore& operator=(const CEsecutore&) = delete;
  ~CEsecutore();  // stops a job still running and joins the worker

  // Starts the job (any job still running is stopped first); RC_OK when it
  // runs, else its result code (the report then holds it, not running).
  int Avvia(SLavoroEsecutore lavoro);
  // One step of the running job on the caller's thread (a window's tick);
  // true while it runs. Not while a worker runs.
  bool Passo();
  // Stops the running job through its stop step and reports it ended, with
  // phase 6 and the signal that asked for it (0: a Stop). Nothing when no job
  // runs. On the stepping thread, or with no worker running.
  void Ferma(int segnale = 0);

  // Steps the job on a worker thread at the highest normal priority until it
  // ends or a stop is asked for. RC_TIMER_CREATE when no thread can be made
  // (the job is then stopped through its stop step).
  int AvviaWorker();
  // Asks the worker to stop the job through its stop step before its next
  // step, and waits for it to end. Any thread but the worker.
  void FermaWorker(int segnale = 0);
  // Waits at most ms milliseconds for the worker to end; true when it has
  // (or none runs).
  bool AttendiFine(int ms) const;

  // The report, as the last step left it. Any thread.
  SRapportoLavoro Rapporto() const;
  bool InCorso() const { return inCorso.load(); }
  int PeriodoMs() const { return periodoMs; }

  // Asked by the worker before every step: a signal that stops the job (0:
  // none). Empty: nothing stops the worker but FermaWorker.
  std::function<int()> interruzione;

 private:
  void Ciclo();
  // The report for every thread.
  void Pubblica(const SRapportoLavoro& r);
  // The job has ended: the report, then the job's notice.
  void Concludi(const SRapportoLavoro& r);
  void Arresta(int segnale, int esito);
  void Cifre(SRapportoLavoro& r);

  SLavoroEsecutore lavoro;
  int periodoMs = 10;
  std::int64_t ultimoCambioMs = 0;
  mutable std::mutex mutex;  // guards rapporto
  SRapportoLavoro rapporto;
  std::atomic<bool> inCorso{false};
  std::atomic<bool> richiestaStop{false};
  std::atomic<int> segnaleStop{0};
  // The wait between two steps of a job without a wake-up of its own.
  CSveglia attesa;
  // Signalled by the worker as it ends.
  mutable CSveglia fineWorker;
  std::atomic<bool> workerAttivo{false};
  std::thread worker;
};

}  // namespace bricola
