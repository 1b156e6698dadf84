// bricola-tool load on several ports: the same image into the machine of each
// port at once, in one process. Every port has its own runner (its own line,
// worker thread, wake-up and load job); the main thread only waits for them,
// redraws the table on a terminal and writes the summary. A failure on one
// port never touches the others; a signal stops them all, each through its
// own stop step.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "app/batch.h"
#include "app/strumento.h"
#include "base/esiti.h"
#include "base/testi.h"
#include "platform/sistema.h"

namespace bricola {

namespace {

// The live table is redrawn at most four times a second.
constexpr int kIntervalloTabellaMs = 250;
// The highest COM number a list may name.
constexpr int kMassimaPorta = 255;

std::string NomeCom(int porta) { return "COM" + std::to_string(porta); }

bool PortaChiave(int porta) { return porta >= kPrimoComRiservato && porta <= kUltimoComRiservato; }

std::string Durata(std::int64_t ms) {
  const long long sec = ms / 1000;
  char b[32];
  std::snprintf(b, sizeof b, "%02lld:%02lld:%02lld", sec / 3600, (sec % 3600) / 60, sec % 60);
  return b;
}

// The text of a failure, with the phase it stopped in.
std::string MessaggioConFase(const SEsitoPorta& e) {
  if (e.Riuscito() || !e.avviato || e.segnale) return e.messaggio;
  return e.messaggio + " (in: " + TestoPulito(TestoDiFase(e.fase, kInglese)) + ")";
}

}  // namespace

bool ElencoPorteCarica(const std::vector<std::string>& valoriC, const std::vector<std::string>& valoriPorte,
                       std::vector<int>& porte, std::string& errore) {
  porte.clear();
  auto aggiungi = [&](int porta, std::string_view come) {
    if (PortaChiave(porta)) {
      errore = std::string(come) + ": port " + std::to_string(porta) +
               " is the Memox: a load on several ports goes over serial lines only";
      return false;
    }
    if (std::find(porte.begin(), porte.end(), porta) != porte.end()) {
      errore = std::string(come) + ": " + NomeCom(porta) + " is named twice";
      return false;
    }
    porte.push_back(porta);
    return true;
  };
  for (const std::string& v : valoriC) {
    const auto r = LeggiPortaRiga(v);
    if (!r) {
      errore = "-C needs a port number, not '" + v + "'";
      return false;
    }
    if (r->tipo != SPortaRiga::kCom) {
      errore = "-C " + v + " is the Memox: a load on several ports goes over serial lines only";
      return false;
    }
    if (r->numero < 1 || r->numero > kMassimaPorta) {
      errore = "-C needs a COM number from 1 to 255, not '" + v + "'";
      return false;
    }
    if (!aggiungi(r->numero, "-C " + v)) return false;
  }
  for (const std::string& v : valoriPorte) {
    const std::string come = "--ports " + v;
    std::size_t i = 0;
    while (i <= v.size()) {
      const std::size_t virgola = std::min(v.find(',', i), v.size());
      const std::string_view voce = std::string_view(v).substr(i, virgola - i);
      const std::size_t trattino = voce.find('-');
      const int primo = NumeroTreCifre(voce.substr(0, trattino));
      const int ultimo = trattino == std::string_view::npos ? primo : NumeroTreCifre(voce.substr(trattino + 1));
      if (primo < 1 || ultimo < 1 || primo > kMassimaPorta || ultimo > kMassimaPorta) {
        errore = come + ": needs COM numbers from 1 to 255 and ranges such as 3-10, comma separated";
        return false;
      }
      if (ultimo < primo) {
        errore = come + ": the range " + std::string(voce) + " ends before it starts";
        return false;
      }
      for (int p = primo; p <= ultimo; ++p) {
        if (!aggiungi(p, come)) return false;
      }
      i = virgola + 1;
    }
  }
  if (porte.empty()) {
    errore = "no port given";
    return false;
  }
  std::sort(porte.begin(), porte.end());
  return true;
}

int EsitoPiuPorte(const std::vector<SEsitoPorta>& esiti) {
  for (const SEsitoPorta& e : esiti) {
    if (e.segnale) return kEsitoSegnaleBase + e.segnale;
  }
  for (const SEsitoPorta& e : esiti) {
    if (!e.Riuscito()) return e.esito;
  }
  return 0;
}

std::vector<std::size_t> OrdineRiepilogo(const std::vector<SEsitoPorta>& esiti) {
  std::vector<std::size_t> ordine;
  for (std::size_t i = 0; i < esiti.size(); ++i) ordine.push_back(i);
  std::stable_sort(ordine.begin(), ordine.end(), [&esiti](std::size_t x, std::size_t y) {
    const SEsitoPorta& a = esiti[x];
    const SEsitoPorta& b = esiti[y];
    if (a.Riuscito() != b.Riuscito()) return !a.Riuscito();
    return a.porta < b.porta;
  });
  return ordine;
}

std::string RiepilogoPorte(const std::vector<SEsitoPorta>& esiti, double secondi) {
  std::string t = "port     result  bytes       seconds  message\n";
  std::string falliti;
  int riusciti = 0;
  char b[128];
  for (const std::size_t i : OrdineRiepilogo(esiti)) {
    const SEsitoPorta& e = esiti[i];
    const int esito = e.segnale ? kEsitoSegnaleBase + e.segnale : e.esito;
    std::snprintf(b, sizeof b, "%-8s %6d  %-10lld  %7.1f  ", NomeCom(e.porta).c_str(), esito, e.byte, e.secondi);
    t += b;
    t += MessaggioConFase(e);
    t += '\n';
    if (e.Riuscito()) {
      ++riusciti;
    } else {
      falliti += (falliti.empty() ? "" : ", ") + NomeCom(e.porta);
    }
  }
  std::snprintf(b, sizeof b, "loaded %d of %zu ports in %.1f s", riusciti, esiti.size(), secondi);
  t += b;
  if (!falliti.empty()) t += "; failed: " + falliti;
  t += '\n';
  return t;
}

std::string TestaTabellaPorte() {
  char b[160];
  std::snprintf(b, sizeof b, "%-7s %-5s %-30s %-15s %-11s %s", "port", "board", "phase", "bytes", "speed",
                "elapsed");
  return b;
}

std::string RigaTabellaPorta(int porta, const SRapportoLavoro& r, std::int64_t ms) {
  char codice[16] = "-";
  if (r.codiceScheda >= 0) std::snprintf(codice, sizeof codice, "%04X", static_cast<unsigned>(r.codiceScheda & 0xFFFF));
  std::string fase = r.inCorso ? TestoPulito(TestoDiFase(r.fase, kInglese)) : TestoPulito(r.testo);
  if (fase.size() > 30) fase.resize(30);
  char byte[40] = "-";
  char velocita[32] = "-";
  if (r.conCifre && r.fatti >= 0) {
    std::snprintf(byte, sizeof byte, "%lld/%lld", r.fatti, r.totali);
    std::snprintf(velocita, sizeof velocita, "%lld B/s", ms >= 1000 ? r.fatti * 1000 / ms : 0LL);
  }
  char b[200];
  std::snprintf(b, sizeof b, "%-7s %-5s %-30s %-15s %-11s %s", NomeCom(porta).c_str(), codice, fase.c_str(), byte,
                velocita, Durata(ms).c_str());
  return b;
}

int CaricaPiuPorte(const SArgomenti& a, const RichiestaBatch& base, const std::vector<int>& porte,
                   const SContestoStrumento& c) {
  const std::size_t n = porte.size();
  // The ports of the machine, once: a port that is not there is named by
  // itself and the others go on.
  CMainProc macchina;
  macchina.EnumeraPorte();
  std::vector<std::unique_ptr<CBatchProc>> runner;
  std::vector<SEsitoPorta> esiti(n);
  std::vector<std::int64_t> inizio(n, 0);
  std::vector<bool> avviato(n, false);
  const std::int64_t inizioTutto = MillisecondiMonotoni();
  bool avvisiDati = false;
  std::vector<RichiestaBatch> richieste(n, base);
  std::vector<bool> presente(n, false);
  for (std::size_t i = 0; i < n; ++i) {
    RichiestaBatch& r = richieste[i];
    r.portaTesto = std::to_string(porte[i]);
    r.prefissoRegistro = NomeCom(porte[i]) + ": ";
    presente[i] = macchina.ScegliPorta(r.portaTesto, 0) && macchina.Seriale();
    // What is left out of the image is the same on every port: said once.
    r.avvisi = nullptr;
    if (presente[i] && !avvisiDati) {
      r.avvisi = c.errori;
      avvisiDati = true;
    }
    runner.push_back(std::make_unique<CBatchProc>());
    esiti[i].porta = porte[i];
  }
  // Every start at once: a start opens its line and resets its board, which
  // takes its time on each line; one after the other they would add up.
  {
    std::vector<std::thread> avvii;
    for (std::size_t i = 0; i < n; ++i) {
      avvii.emplace_back([&, i] {
        inizio[i] = MillisecondiMonotoni();
        esiti[i].esito = runner[i]->Avvia(richieste[i]);
        esiti[i].secondi = static_cast<double>(MillisecondiMonotoni() - inizio[i]) / 1000.0;
      });
    }
    for (std::thread& t : avvii) t.join();
  }
  for (std::size_t i = 0; i < n; ++i) {
    avviato[i] = esiti[i].esito == RC_OK;
    if (!avviato[i]) {
      esiti[i].messaggio =
          presente[i] ? MessaggioEsito(esiti[i].esito) : CMainProc::PortaAssente(richieste[i].portaTesto);
    }
  }

  // The live table on a terminal, redrawn in place.
  std::size_t righeDisegnate = 0;
  auto disegna = [&] {
    if (!c.erroriSuTerminale || !c.errori) return;
    const std::int64_t adesso = MillisecondiMonotoni();
    std::string t;
    if (righeDisegnate > 0) t += "\x1b[" + std::to_string(righeDisegnate) + "A";
    t += "\r\x1b[K" + TestaTabellaPorte() + "\n";
    for (std::size_t i = 0; i < n; ++i) {
      SRapportoLavoro r;
      std::int64_t fine = adesso;
      if (avviato[i]) {
        r = runner[i]->Rapporto();
        if (runner[i]->FineMs() != 0) fine = runner[i]->FineMs();
      } else {
        r.testo = esiti[i].messaggio;
        fine = inizio[i];
      }
      t += "\r\x1b[K" + RigaTabellaPorta(porte[i], r, fine - inizio[i]) + "\n";
    }
    *c.errori << t;
    c.errori->flush();
    righeDisegnate = n + 1;
  };
  for (;;) {
    disegna();
    // Each wait ends at once when its worker ends; all of them together end
    // by the next redraw.
    const std::int64_t limite = MillisecondiMonotoni() + kIntervalloTabellaMs;
    bool tutti = true;
    for (std::size_t i = 0; i < n; ++i) {
      if (!avviato[i]) continue;
      const std::int64_t resto = std::max<std::int64_t>(0, limite - MillisecondiMonotoni());
      if (!runner[i]->AttendiWorker(static_cast<int>(resto))) tutti = false;
    }
    if (tutti) break;
  }
  if (righeDisegnate > 0) {
    *c.errori << "\x1b[" << righeDisegnate << "A\r\x1b[J";
    c.errori->flush();
  }
  const double secondiTutto = static_cast<double>(MillisecondiMonotoni() - inizioTutto) / 1000.0;

  for (std::size_t i = 0; i < n; ++i) {
    if (!avviato[i]) continue;
    CBatchProc& p = *runner[i];
    p.Ferma();
    const SRapportoLavoro r = p.Rapporto();
    SEsitoPorta& e = esiti[i];
    const bool riuscito = r.esito == RC_OK && !r.segnale && r.fase == ST_DONE;
    e.esito = r.esito;
    // A job that ended in no final phase of its own without a code of its own.
    if (!riuscito && !r.segnale && e.esito == RC_OK) e.esito = RC_INTERNAL;
    e.segnale = r.segnale;
    e.messaggio = riuscito ? "ok" : r.segnale ? Testo(kTestoCollegamentoInterrotto + kInglese) : MessaggioEsito(e.esito);
    e.byte = ByteCaricati(p.caricamento, riuscito, nullptr);
    e.avviato = true;
    e.fase = r.faseInCorso;
    const std::int64_t fine = p.FineMs() != 0 ? p.FineMs() : MillisecondiMonotoni();
    e.secondi = static_cast<double>(fine - inizio[i]) / 1000.0;
  }

  const int stato = EsitoPiuPorte(esiti);
  if (a.Ha("json")) {
    SFineLavoro fine;
    fine.esito = stato;
    for (const SEsitoPorta& e : esiti) fine.segnale = fine.segnale ? fine.segnale : e.segnale;
    CJsonOggetto o = OggettoFine("load", fine);
    std::vector<std::string> moduli;
    ByteCaricati(runner[0]->caricamento, true, &moduli);
    std::vector<std::string> voci;
    char secondi[32];
    for (const SEsitoPorta& e : esiti) {
      CJsonOggetto p;
      std::snprintf(secondi, sizeof secondi, "%.3f", e.secondi);
      p.Testo("port", NomeCom(e.porta))
          .Numero("result", e.segnale ? kEsitoSegnaleBase + e.segnale : e.esito)
          .Testo("message", e.messaggio)
          .Numero("bytes", e.byte)
          .Grezzo("seconds", secondi);
      if (e.Riuscito() || !e.avviato) {
        p.Nullo("phase").Nullo("phase_code");
      } else {
        p.Testo("phase", TestoPulito(TestoDiFase(e.fase, kInglese))).Numero("phase_code", e.fase);
      }
      voci.push_back(p.Json());
    }
    std::snprintf(secondi, sizeof secondi, "%.3f", secondiTutto);
    o.Testo("file", base.fileImmagine)
        .Grezzo("modules", JsonLista(moduli))
        .Testo("verify", kModiVerifica[base.modoVerifica])
        .Grezzo("seconds", secondi)
        .Grezzo("ports", JsonLista(voci));
    *c.uscita << o.Json() << '\n';
  } else {
    *c.uscita << RiepilogoPorte(esiti, secondiTutto);
  }
  c.uscita->flush();
  if (stato != 0) {
    for (const std::size_t i : OrdineRiepilogo(esiti)) {
      const SEsitoPorta& e = esiti[i];
      if (e.Riuscito()) break;
      *c.errori << "bricola-tool load: " << NomeCom(e.porta) << ": " << MessaggioConFase(e);
      if (!e.segnale) *c.errori << " (" << e.esito << ")";
      *c.errori << '\n';
    }
    c.errori->flush();
  }
  return stato;
}

}  // namespace bricola
