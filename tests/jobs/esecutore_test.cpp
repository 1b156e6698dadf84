// The job runner against a scripted job: start, steps, the wake-up, the stop
// through the stop step (asked, by a signal, by the deadline) and the end
// report; two runners at once.
#include "jobs/esecutore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "base/esiti.h"
#include "base/testi.h"

namespace bricola {
namespace {

using Orologio = std::chrono::steady_clock;

// A job of `passi` steps: phase 2 while it runs, then phase 4 (or `faseFine`
// with `esitoFine`). Counts what the runner calls.
struct LavoroFinto {
  int passi = 3;
  int faseFine = ST_DONE;
  int esitoFine = RC_OK;
  bool avvioRiesce = true;
  int periodo = 10;
  std::atomic<int> fatti{0};
  std::atomic<int> fermate{0};
  std::atomic<int> fini{0};
  std::atomic<bool> avanza{true};  // false: the figures never change
  SRapportoLavoro fine;
  CSveglia sveglia;

  SLavoroEsecutore Lavoro() {
    SLavoroEsecutore l;
    l.avvia = [this](int& p, int& f, int& e) {
      p = periodo;
      f = 1;
      if (!avvioRiesce) e = RC_PORT_OPEN;
      return avvioRiesce;
    };
    l.passo = [this](SPassoLavoro& p) {
      const int n = ++fatti;
      p.aggiorna = n == 1;
      if (n >= passi) {
        p.fase = faseFine;
        p.esito = esitoFine;
        return false;
      }
      p.fase = avanza ? 2 : 1;
      return true;
    };
    l.ferma = [this] { ++fermate; };
    l.cifre = [this](SRapportoLavoro& c) {
      c.modulo = 1;
      c.totali = 100;
      c.fatti = avanza ? fatti.load() * 10 : 0;
      return true;
    };
    l.testoRiuscita = [] { return std::string("fatto"); };
    l.allaFine = [this](const SRapportoLavoro& r) {
      fine = r;
      ++fini;
    };
    l.sveglia = &sveglia;
    l.lingua = kInglese;
    return l;
  }
};

TEST(Esecutore, StartStepsAndEndReportOnTheCallersThread) {
  LavoroFinto j;
  CEsecutore e;
  ASSERT_EQ(e.Avvia(j.Lavoro()), RC_OK);
  SRapportoLavoro r = e.Rapporto();
  EXPECT_TRUE(r.inCorso);
  EXPECT_EQ(r.fase, 1);
  EXPECT_EQ(r.testo, TestoDiFase(1, kInglese));
  EXPECT_TRUE(r.conCifre);
  EXPECT_EQ(r.fatti, 0);

  EXPECT_TRUE(e.Passo());
  r = e.Rapporto();
  EXPECT_TRUE(r.aggiorna);
  EXPECT_EQ(r.fase, 2);
  EXPECT_EQ(r.fatti, 10);
  EXPECT_EQ(r.testo, TestoDiFase(2, kInglese));
  EXPECT_TRUE(e.Passo());
  EXPECT_FALSE(e.Rapporto().aggiorna);
  EXPECT_FALSE(e.Passo());
  r = e.Rapporto();
  EXPECT_FALSE(r.inCorso);
  EXPECT_EQ(r.fase, ST_DONE);
  EXPECT_EQ(r.testo, "fatto");
  EXPECT_FALSE(r.fermato);
  EXPECT_EQ(j.fini, 1);
  EXPECT_EQ(j.fermate, 0);
  // An ended job takes no more steps.
  EXPECT_FALSE(e.Passo());
  EXPECT_EQ(j.fatti, 3);
}

TEST(Esecutore, AStartOrAJobThatFailsReportsTheTextOfItsCode) {
  {
    LavoroFinto j;
    j.avvioRiesce = false;
    CEsecutore e;
    EXPECT_EQ(e.Avvia(j.Lavoro()), RC_PORT_OPEN);
    EXPECT_FALSE(e.InCorso());
    EXPECT_EQ(e.Rapporto().testo, TestoDiEsito(RC_PORT_OPEN, kInglese));
    EXPECT_FALSE(e.Passo());
    EXPECT_EQ(j.fatti, 0);
    EXPECT_EQ(j.fini, 0);
  }
  {
    LavoroFinto j;
    j.passi = 2;
    j.faseFine = ST_FAILED;
    j.esitoFine = RC_REPLY_TIMEOUT;
    CEsecutore e;
    ASSERT_EQ(e.Avvia(j.Lavoro()), RC_OK);
    EXPECT_TRUE(e.Passo());
    EXPECT_FALSE(e.Passo());
    const SRapportoLavoro r = e.Rapporto();
    EXPECT_EQ(r.esito, RC_REPLY_TIMEOUT);
    EXPECT_EQ(r.testo, TestoDiEsito(RC_REPLY_TIMEOUT, kInglese));
    EXPECT_EQ(j.fine.esito, RC_REPLY_TIMEOUT);
  }
}

TEST(Esecutore, TheWorkerStepsToTheEnd) {
  LavoroFinto j;
  j.passi = 5;
  j.periodo = 1;
  CEsecutore e;
  ASSERT_EQ(e.Avvia(j.Lavoro()), RC_OK);
  ASSERT_EQ(e.AvviaWorker(), RC_OK);
  while (!e.AttendiFine(1000)) {
  }
  EXPECT_EQ(j.fatti, 5);
  EXPECT_EQ(j.fini, 1);
  EXPECT_EQ(e.Rapporto().fase, ST_DONE);
  EXPECT_EQ(e.Rapporto().fatti, 50);
}

TEST(Esecutore, TheWakeUpStepsBeforeThePeriodEnds) {
  LavoroFinto j;
  j.passi = 1000;
  j.periodo = 60000;  // without the wake-up only the first step would run
  CEsecutore e;
  ASSERT_EQ(e.Avvia(j.Lavoro()), RC_OK);
  ASSERT_EQ(e.AvviaWorker(), RC_OK);
  const auto inizio = Orologio::now();
  for (int atteso = 2; atteso <= 4; ++atteso) {
    while (j.fatti < atteso - 1) std::this_thread::yield();
    j.sveglia.Segnala();
    while (j.fatti < atteso && Orologio::now() - inizio < std::chrono::seconds(5)) std::this_thread::yield();
  }
  EXPECT_EQ(j.fatti, 4);
  EXPECT_LT(Orologio::now() - inizio, std::chrono::seconds(5));
  e.FermaWorker();
  EXPECT_EQ(j.fermate, 1);
}

TEST(Esecutore, StopsGoThroughTheStopStepOnce) {
  struct Caso {
    const char* nome;
    int segnaleChiesto;  // FermaWorker's
    int segnaleInterruzione;
    int attesaMassimaMs;
    int segnale;
    int esito;
  };
  const Caso casi[] = {
      {"Stop", 0, 0, 0, 0, RC_OK},
      {"SIGTERM asked", SIGTERM, 0, 0, SIGTERM, RC_OK},
      {"SIGINT seen by the worker", 0, SIGINT, 0, SIGINT, RC_OK},
      {"no progress within the deadline", 0, 0, 50, 0, RC_REPLY_TIMEOUT},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.nome);
    LavoroFinto j;
    j.passi = 1 << 30;
    j.periodo = 1;
    j.avanza = false;
    SLavoroEsecutore l = j.Lavoro();
    l.attesaMassimaMs = c.attesaMassimaMs;
    CEsecutore e;
    std::atomic<bool> segnalato{false};
    if (c.segnaleInterruzione) {
      e.interruzione = [&] { return segnalato ? c.segnaleInterruzione : 0; };
    }
    ASSERT_EQ(e.Avvia(std::move(l)), RC_OK);
    ASSERT_EQ(e.AvviaWorker(), RC_OK);
    if (c.attesaMassimaMs == 0) {
      // A few steps first, so that the stop meets a job under way. (With a
      // deadline the runner may stop it before that on a busy machine.)
      while (j.fatti < 3) std::this_thread::yield();
      segnalato = true;
      if (!c.segnaleInterruzione) e.FermaWorker(c.segnaleChiesto);
    }
    while (!e.AttendiFine(1000)) {
    }
    const SRapportoLavoro r = e.Rapporto();
    EXPECT_FALSE(r.inCorso);
    EXPECT_TRUE(r.fermato);
    EXPECT_EQ(r.fase, ST_FAILED);
    EXPECT_EQ(r.segnale, c.segnale);
    EXPECT_EQ(r.esito, c.esito);
    EXPECT_EQ(j.fermate, 1);
    EXPECT_EQ(j.fini, 1);
    EXPECT_EQ(j.fine.segnale, c.segnale);
    e.FermaWorker();
    EXPECT_EQ(j.fermate, 1);
  }
}

TEST(Esecutore, AStopOnTheCallersThreadAndTheDestructorStopARunningJob) {
  LavoroFinto j;
  {
    CEsecutore e;
    ASSERT_EQ(e.Avvia(j.Lavoro()), RC_OK);
    EXPECT_TRUE(e.Passo());
    e.Ferma();
    EXPECT_EQ(j.fermate, 1);
    EXPECT_EQ(e.Rapporto().testo, Testo(kTestoCollegamentoInterrotto + kInglese));
    e.Ferma();  // nothing runs any more
    EXPECT_EQ(j.fermate, 1);
    ASSERT_EQ(e.Avvia(j.Lavoro()), RC_OK);
  }
  EXPECT_EQ(j.fermate, 2);
}

TEST(Esecutore, TwoRunnersStepTheirJobsAtOnce) {
  LavoroFinto a, b;
  a.passi = 200;
  b.passi = 300;
  a.periodo = b.periodo = 1;
  CEsecutore ea, eb;
  ASSERT_EQ(ea.Avvia(a.Lavoro()), RC_OK);
  ASSERT_EQ(eb.Avvia(b.Lavoro()), RC_OK);
  ASSERT_EQ(ea.AvviaWorker(), RC_OK);
  ASSERT_EQ(eb.AvviaWorker(), RC_OK);
  while (!ea.AttendiFine(1000) || !eb.AttendiFine(1000)) {
  }
  EXPECT_EQ(a.fatti, 200);
  EXPECT_EQ(b.fatti, 300);
  EXPECT_EQ(ea.Rapporto().fatti, 2000);
  EXPECT_EQ(eb.Rapporto().fatti, 3000);
  EXPECT_EQ(a.fini + b.fini, 2);
}

}  // namespace
}  // namespace bricola
