#include "app/batch.h"

#include <cstdio>
#include <utility>

#include "base/esiti.h"
#include "base/testi.h"
#include "app/impostazioni.h"
#include "image/analisi.h"
#include "jobs/lavori.h"
#include "platform/interruzione.h"
#include "platform/linea_seriale.h"
#include "platform/sistema.h"

namespace bricola {

namespace {
constexpr int kPeriodoAttesa = 100;  // ms between two polls of the main thread
}

CBatchProc::~CBatchProc() { Ferma(); }

int CBatchProc::Avvia(const RichiestaBatch& richiesta) {
  ImpostaFileRegistro(richiesta.percorsoRegistro, richiesta.prefissoRegistro);
  // Written by the main thread before any worker exists.
  Registra("start");

  EnumeraPorte();
  caricamento.ImpostaRegistro(richiesta.percorsoRegistro, richiesta.prefissoRegistro);
  caricamento.ImpostaSveglia(&sveglia);
  lettura.ImpostaRegistro(richiesta.percorsoRegistro);
  portaSalvata = LeggiImpostazioneIntero(kValorePorta, 0);
  fileSalvato = LeggiImpostazioneStringa(kValoreFile, "");
  const bool portaPresente = ScegliPorta(richiesta.portaTesto, portaSalvata);
  fileImmagine = richiesta.fileImmagine.empty() ? fileSalvato : richiesta.fileImmagine;

  // The port named is that port or nothing: a job that needs it does not
  // start on another one, and no other line is touched.
  auto rifiutaPorta = [&] {
    RegistraConcat("porta assente: ", richiesta.portaTesto);
    if (richiesta.avvisi) {
      *richiesta.avvisi << "Bricola: " << PortaAssente(richiesta.portaTesto) << '\n';
      richiesta.avvisi->flush();
    }
    return RC_PORT_OPEN;
  };

  inizioMs = MillisecondiMonotoni();
  if (richiesta.caricaSubito) {
    // A load of packed directory trees only goes to the disk: the port is not
    // needed, whatever it names.
    if (!portaPresente && !SoloAlberi()) return rifiutaPorta();
    return AvviaCaricamento(richiesta);
  }
  if ((richiesta.leggiSubito || richiesta.cancellaChiave) && !portaPresente) return rifiutaPorta();
  if (richiesta.leggiSubito) return AvviaLettura(richiesta.elenco, richiesta.avvisi);
  if (richiesta.cancellaChiave) return CancellaChiave();
  return RC_NO_OPERATION;
}

int CBatchProc::AvviaLettura(std::ostream* elenco, std::ostream* avvisiLettura) {
  lettura.ImpostaInterfaccia(NumeroPorta(), Usb() ? 1 : 0);
  if (!Chiave()) return RC_PORT_OPEN;
  int codice = RC_OK;
  if (fileImmagine == kFileElenco) {
    // The key's content, one module a line: number, code, class, length, name.
    if (!lettura.LeggiContenuto(&codice)) return codice;
    for (int i = 0; i < lettura.ModuliElencati(); ++i) {
      SInfoModulo info;
      int esitoModulo = RC_OK;
      char riga[64];
      if (lettura.InfoModulo(i, info, &esitoModulo)) {
        std::snprintf(riga, sizeof riga, "%d %04X %s %u ", i + 1, info.codice,
                      EtichettaModulo(info.tipoModulo), info.lunghezza);
        if (elenco) *elenco << riga << info.nome << '\n';
      } else {
        std::snprintf(riga, sizeof riga, "%d ???? ", i + 1);
        if (elenco) *elenco << riga << TestoDiEsito(esitoModulo, kInglese) << '\n';
      }
    }
    if (elenco) elenco->flush();
    // Nothing is left out without a word.
    if (lettura.ElencoIncompleto()) {
      if (avvisiLettura) {
        *avvisiLettura << "Bricola: the key holds more than 100 modules: only the first 100 are listed\n";
        avvisiLettura->flush();
      }
      return RC_TOO_MANY_MODULES;
    }
    return RC_OK;
  }
  leggendo = true;
  SLavoroEsecutore l;
  l.avvia = [this](int& periodoJob, int& faseIniziale, int& esitoAvvio) {
    return lettura.Avvia(fileImmagine, 0, 1, &periodoJob, &faseIniziale, &esitoAvvio) != 0;
  };
  PassiLettura(l, lettura);
  return AvviaLavoro(std::move(l), 0);
}

int CBatchProc::CancellaChiave() {
  lettura.ImpostaInterfaccia(NumeroPorta(), Usb() ? 1 : 0);
  if (!Chiave()) return RC_PORT_OPEN;
  int codice = RC_OK;
  if (!lettura.CancellaChiave(&codice)) return codice;
  return RC_OK;
}

int CBatchProc::ModuliEsclusi(std::ostream* avvisi, bool sceltiDaUtente) const {
  // A file that cannot be loaded at all is refused whole by the start.
  if (caricamento.Inutilizzabile()) return RC_OK;
  const int n = caricamento.NumModuli();
  bool altri = false;
  for (int i = 0; i < n; ++i) altri = altri || caricamento.Selezionato(i);
  int danneggiato = RC_OK;
  for (int i = 0; i < n; ++i) {
    if (caricamento.Selezionato(i)) continue;
    const CProgDescr& m = caricamento.Descrittore(i);
    const char* perche = "the file marks it not to be loaded by default";
    const char* registro = "modulo %d non caricato: non preselezionato";
    // A module the file itself leaves unticked is named when others are
    // loaded; with none loaded the job ends with "no program selected".
    if (m.stato == STATO_VALIDO && !altri) continue;
    if (sceltiDaUtente) {
      perche = "not among the modules asked for";
      registro = "modulo %d non caricato: non richiesto";
    }
    if (m.stato == STATO_CRC) {
      perche = "its CRC is wrong: the file is damaged and nothing of it is loaded";
      registro = "modulo %d danneggiato (CRC errato): nessun modulo caricato";
      danneggiato = RC_MODULE_CORRUPT;
    } else if (m.stato == STATO_SCONOSCIUTO) {
      perche = "unknown machine code, not loaded";
      registro = "modulo %d non caricato: codice macchina sconosciuto";
    } else if (m.stato == STATO_SENZA_DATI) {
      perche = "it holds no data, not loaded";
      registro = "modulo %d non caricato: senza dati";
    }
    RegistraValore(registro, i + 1);
    if (avvisi) {
      char testa[64];
      std::snprintf(testa, sizeof testa, "Bricola: module %d of %d (code %04X", i + 1, n, m.codice);
      *avvisi << testa;
      if (m.conIntestazione && !m.nome.empty()) *avvisi << ", \"" << m.nome << '"';
      *avvisi << "): " << perche << '\n';
    }
  }
  if (avvisi) avvisi->flush();
  return danneggiato;
}

bool CBatchProc::SoloAlberi() {
  int errore = 0;
  if (!caricamento.Analizza(fileImmagine, &errore)) return false;
  bool alcuno = false;
  for (int i = 0; i < caricamento.NumModuli(); ++i) {
    if (!caricamento.Selezionato(i)) continue;
    if (caricamento.Descrittore(i).TipoModulo() != MODULO_MMI) return false;
    alcuno = true;
  }
  return alcuno;
}

int CBatchProc::AvviaCaricamento(const RichiestaBatch& richiesta) {
  // Batch mode always loads over a local connection, reading back in the
  // optimised form (only on microcontrollers that need it) unless asked
  // otherwise.
  caricamento.ImpostaInterfaccia(NumeroPorta(), TipoInterfaccia(), 0, 0);
  caricamento.verificaScrittura = richiesta.modoVerifica != 2 ? 1 : 0;
  caricamento.verificaOttimizzata = richiesta.modoVerifica == 1 ? 1 : 0;
  int errore = 0;
  // A file that cannot be taken whole (more than 100 modules) is refused here,
  // before any line is touched, like a file that cannot be read.
  if (!caricamento.Analizza(fileImmagine, &errore)) return EsitoErroreAnalisi(errore);
  if (!richiesta.moduli.empty()) {
    int flags[kMaxModuli] = {};
    for (const int m : richiesta.moduli) {
      if (m >= 1 && m <= kMaxModuli) flags[m - 1] = 1;
    }
    caricamento.SelezionaModuli(flags, kMaxModuli);
  }
  // Nothing is left out without a word; a damaged module stops the job before
  // any line is touched.
  if (const int escluso = ModuliEsclusi(richiesta.avvisi, !richiesta.moduli.empty())) return escluso;
  int codice = RC_OK;
  if (Chiave() && !caricamento.ChiaveCapiente(&codice)) return codice;

  leggendo = false;
  caricando = true;
  moduloVisto = -1;
  SLavoroEsecutore l;
  l.avvia = [this](int& periodoJob, int& faseIniziale, int& esitoAvvio) {
    return caricamento.Avvia(&periodoJob, &faseIniziale, &esitoAvvio) != 0;
  };
  PassiCaricamento(l, caricamento);
  const int avvio = AvviaLavoro(std::move(l), richiesta.attesaMassimaMs);
  if (avvio != RC_OK) caricando = false;
  return avvio;
}

bool CBatchProc::Avanzamento(SAvanzamento& a) {
  if (!caricando) return false;
  const SRapportoLavoro r = esecutore.Rapporto();
  if (!r.conCifre) return false;
  const std::int64_t adesso = MillisecondiMonotoni();
  if (r.modulo != moduloVisto) {
    moduloVisto = r.modulo;
    inizioModuloMs = adesso;
  }
  a.fase = r.fase;
  a.modulo = r.modulo;
  a.totali = static_cast<int>(r.totali);
  a.fatti = static_cast<int>(r.fatti);
  a.millisecondiModulo = adesso - inizioModuloMs;
  a.secondiTotali = static_cast<int>((adesso - inizioMs) / 1000);
  return true;
}

void CBatchProc::Stato(bool& inCorsoOut, int& faseOut, int& esitoOut) const {
  const SRapportoLavoro r = esecutore.Rapporto();
  inCorsoOut = esecutore.InCorso();
  faseOut = r.fase;
  esitoOut = r.esito;
}

void CBatchProc::Ferma() { esecutore.FermaWorker(); }

int CBatchProc::AttendiFine(const CBatchProc& runner) { return AttendiFine(runner, nullptr); }

int CBatchProc::AttendiFine(CBatchProc& runner, CAvanzamento& avanzamento) {
  return AttendiFine(runner, [&](const SRapportoLavoro&) {
    SAvanzamento a;
    if (runner.Avanzamento(a)) avanzamento.Aggiorna(a, MillisecondiMonotoni());
  });
}

int CBatchProc::AttendiFine(const CBatchProc& runner, const std::function<void(const SRapportoLavoro&)>& disegna) {
  bool attivo = true;
  int faseAttuale = 0;
  int esitoAttuale = 0;
  for (;;) {
    // The poll's wait ends at once when the worker has ended.
    runner.esecutore.AttendiFine(kPeriodoAttesa);
    runner.Stato(attivo, faseAttuale, esitoAttuale);
    if (!attivo) return esitoAttuale;
    if (disegna) disegna(runner.esecutore.Rapporto());
  }
}

int CBatchProc::AvviaWorker(Passo passo, int periodoMs) {
  SLavoroEsecutore l;
  l.avvia = [periodoMs](int& p, int&, int&) {
    p = periodoMs;
    return true;
  };
  l.passo = [passo = std::move(passo)](SPassoLavoro& p) { return passo(p.fase, p.esito); };
  return AvviaLavoro(std::move(l), 0);
}

int CBatchProc::AvviaLavoro(SLavoroEsecutore l, int attesaMassimaMs) {
  l.sveglia = &sveglia;
  l.registro = this;
  l.attesaMassimaMs = attesaMassimaMs;
  l.lingua = kInglese;
  // After a signal the stop step has run: the controller's last line.
  l.allaFine = [this](const SRapportoLavoro& fine) {
    if (fine.segnale) Registra("stop");
    fineMs.store(MillisecondiMonotoni());
  };
  esecutore.interruzione = [] { return SegnaleInterruzione(); };
  if (const int codice = esecutore.Avvia(std::move(l))) return codice;
  periodo = esecutore.PeriodoMs();
  return esecutore.AvviaWorker();
}

}  // namespace bricola
