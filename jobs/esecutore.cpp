#include "jobs/esecutore.h"

#include <system_error>
#include <utility>

#include "base/esiti.h"
#include "base/registro.h"
#include "base/testi.h"
#include "platform/interruzione.h"
#include "platform/linea_seriale.h"
#include "platform/sistema.h"

namespace bricola {

CEsecutore::~CEsecutore() {
  FermaWorker();
  Ferma();
}

int CEsecutore::Avvia(SLavoroEsecutore nuovo) {
  FermaWorker();
  Ferma();
  lavoro = std::move(nuovo);
  richiestaStop = false;
  segnaleStop = 0;
  attesa.Azzera();
  int periodo = 10;
  int fase = 0;
  int esito = RC_OK;
  SRapportoLavoro r;
  if (lavoro.avvia && !lavoro.avvia(periodo, fase, esito)) {
    if (esito == RC_OK) esito = RC_INTERNAL;
    r.fase = fase;
    r.esito = esito;
    r.testo = TestoDiEsito(esito, lavoro.lingua);
    Pubblica(r);
    return esito;
  }
  periodoMs = periodo;
  r.inCorso = true;
  r.fase = fase;
  r.faseInCorso = fase;
  r.testo = TestoDiFase(fase, lavoro.lingua);
  Cifre(r);
  ultimoCambioMs = MillisecondiMonotoni();
  Pubblica(r);
  inCorso = true;
  return RC_OK;
}

void CEsecutore::Cifre(SRapportoLavoro& r) {
  if (!lavoro.cifre) return;
  SRapportoLavoro c = r;
  r.conCifre = lavoro.cifre(c);
  if (!r.conCifre) return;
  r.modulo = c.modulo;
  r.totali = c.totali;
  r.fatti = c.fatti;
  r.ripetuti = c.ripetuti;
  r.secondi = c.secondi;
  r.codiceScheda = c.codiceScheda;
}

bool CEsecutore::Passo() {
  if (!inCorso) return false;
  SRapportoLavoro r = Rapporto();
  SPassoLavoro p;
  p.fase = r.fase;
  p.esito = r.esito;
  const bool continua = lavoro.passo(p);
  const SRapportoLavoro prima = r;
  r.fase = p.fase;
  r.esito = p.esito;
  r.aggiorna = p.aggiorna;
  r.erroreModulo = p.erroreModulo;
  Cifre(r);
  if (!continua) {
    r.inCorso = false;
    if (r.fase == ST_DONE) {
      r.testo = lavoro.testoRiuscita ? lavoro.testoRiuscita() : std::string();
    } else {
      r.testo = TestoDiEsito(r.esito, lavoro.lingua);
    }
    Concludi(r);
    return false;
  }
  r.testo = TestoDiFase(r.fase, lavoro.lingua);
  r.faseInCorso = r.fase;
  Pubblica(r);
  const std::int64_t adesso = MillisecondiMonotoni();
  if (r.fase != prima.fase || r.fatti != prima.fatti || r.modulo != prima.modulo) {
    ultimoCambioMs = adesso;
  } else if (lavoro.attesaMassimaMs > 0 && adesso - ultimoCambioMs >= lavoro.attesaMassimaMs) {
    // A board that never answers: the resident boot's signature request is
    // repeated practically without end.
    if (lavoro.registro) {
      lavoro.registro->RegistraValore("nessun avanzamento da %lld ms, arresto", adesso - ultimoCambioMs);
    }
    Arresta(0, RC_REPLY_TIMEOUT);
    return false;
  }
  return true;
}

void CEsecutore::Ferma(int segnale) {
  if (!inCorso) return;
  Arresta(segnale, Rapporto().esito);
}

void CEsecutore::Arresta(int segnale, int esito) {
  // The job ends through its own stop step: the line closed, a board in its
  // bootstrap released with its final pulse, a key closed.
  if (segnale && lavoro.registro) lavoro.registro->RegistraConcat("interruzione dal segnale ", NomeSegnale(segnale));
  if (lavoro.ferma) lavoro.ferma();
  SRapportoLavoro r = Rapporto();
  r.inCorso = r.aggiorna = r.erroreModulo = false;
  r.fermato = true;
  r.fase = ST_FAILED;
  r.esito = esito;
  r.segnale = segnale;
  Cifre(r);
  r.testo = esito == RC_REPLY_TIMEOUT && !segnale ? std::string(TestoDiEsito(esito, lavoro.lingua))
                                                  : std::string(Testo(kTestoCollegamentoInterrotto + lavoro.lingua));
  Concludi(r);
}

void CEsecutore::Pubblica(const SRapportoLavoro& r) {
  std::lock_guard<std::mutex> l(mutex);
  rapporto = r;
}

void CEsecutore::Concludi(const SRapportoLavoro& r) {
  Pubblica(r);
  inCorso = false;
  if (lavoro.allaFine) lavoro.allaFine(r);
}

int CEsecutore::AvviaWorker() {
  if (!inCorso) return RC_OK;
  if (worker.joinable()) worker.join();
  fineWorker.Azzera();
  richiestaStop = false;
  workerAttivo = true;
  try {
    worker = std::thread(&CEsecutore::Ciclo, this);
  } catch (const std::system_error&) {
    workerAttivo = false;
    Ferma();
    return RC_TIMER_CREATE;
  }
  return RC_OK;
}

void CEsecutore::Ciclo() {
  // The worker runs at the highest normal priority; a refusal only costs pace.
  (void)AlzaPrioritaThread();
  while (inCorso) {
    if (richiestaStop) {
      Ferma(segnaleStop);
      break;
    }
    if (interruzione) {
      if (const int segnale = interruzione()) {
        Ferma(segnale);
        break;
      }
    }
    if (!Passo()) break;
    // The period is the longest wait: the line ends it as soon as what the
    // step armed has come.
    CSveglia* s = lavoro.sveglia ? lavoro.sveglia : &attesa;
    s->Attendi(periodoMs);
  }
  workerAttivo = false;
  fineWorker.Segnala();
}

void CEsecutore::FermaWorker(int segnale) {
  if (worker.joinable()) {
    if (workerAttivo) {
      segnaleStop = segnale;
      richiestaStop = true;
      if (lavoro.sveglia) lavoro.sveglia->Segnala();
      attesa.Segnala();
    }
    worker.join();
  }
  workerAttivo = false;
}

bool CEsecutore::AttendiFine(int ms) const {
  if (!workerAttivo) return true;
  fineWorker.Attendi(ms);
  return !workerAttivo;
}

SRapportoLavoro CEsecutore::Rapporto() const {
  std::lock_guard<std::mutex> l(mutex);
  return rapporto;
}

}  // namespace bricola
