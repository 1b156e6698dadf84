// bricola-tool load: the load of bricola -B -S from the technician's command
// line, with the module choice and the read-back mode of the window.
#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "app/batch.h"
#include "app/porte.h"
#include "app/strumento.h"
#include "base/esiti.h"
#include "base/testi.h"
#include "platform/sistema.h"

namespace bricola {

namespace {

constexpr std::string_view kUsoCarica =
    "Usage: bricola-tool load [-C N]... [--ports LIST] [--modules LIST]\n"
    "                         [--verify yes|opt|no] [--wait S] [--json] [-L] IMAGE\n"
    "\n"
    "Loads the modules of IMAGE as bricola -B -S does: over the serial line into\n"
    "the boards (through their resident boot or their microcontroller's ROM\n"
    "bootstrap), or onto the Memox on a key port (-C 61, -C 50+N); packed\n"
    "directory trees are unpacked into their folder. The exit status is the one\n"
    "bricola -B -S gives for the same load.\n"
    "\n"
    "Options:\n"
    "  -C N            port (bricola's -C); without it the stored port. Given more\n"
    "                  than once, the same image is loaded into the machine of\n"
    "                  each port at once (serial ports only)\n"
    "  --ports LIST    ports to load at once, numbers and ranges: 3-10,12\n"
    "  --modules LIST  the modules to load, by number as info lists them, comma\n"
    "                  separated (1,3); without it the ones the file preselects\n"
    "  --verify MODE   read back what was written: yes every module, opt only on\n"
    "                  the microcontrollers that need it (the default, as batch\n"
    "                  mode), no never\n"
    "  --wait S        end with 28 when the load makes no progress for S seconds\n"
    "                  (a board that does not answer; 30 by default)\n"
    "  --json          one JSON object on standard output\n"
    "  -L              write the troubleshooting log\n"
    "  --help          this text\n"
    "\n"
    "Exit status: 0 every module was loaded; otherwise the result code of the\n"
    "load (1 the file cannot be opened, 3 it is malformed, 8 no module is\n"
    "selected, 11 the port cannot be opened, 24 the board carries another\n"
    "machine code, 28 no answer, 32 the read-back differs); 72 for a command\n"
    "line that cannot be understood; 130/143 stopped by SIGINT/SIGTERM. On several\n"
    "ports: 0 when every port was loaded, else the code of the first port that\n"
    "failed, in port order; the summary names them all.\n";


// "1,3,4": module numbers from 1; false for anything else.
bool LeggiModuli(const std::string& testo, std::vector<int>& moduli) {
  moduli.clear();
  std::size_t i = 0;
  while (i <= testo.size()) {
    const std::size_t virgola = std::min(testo.find(',', i), testo.size());
    const int n = NumeroTreCifre(std::string_view(testo).substr(i, virgola - i));
    if (n < 1 || n > kMaxModuli) return false;
    moduli.push_back(n);
    i = virgola + 1;
  }
  return !moduli.empty();
}

}  // namespace

std::string TestoPulito(std::string_view t) {
  while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
  while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
  return std::string(t);
}

long long ByteCaricati(const CCaricamento& caricamento, bool riuscito, std::vector<std::string>* moduli) {
  long long byte = 0;
  const int fallito = riuscito ? -1 : caricamento.IndiceModulo();
  for (int i = 0; i < caricamento.NumModuli(); ++i) {
    if (!caricamento.Selezionato(i)) continue;
    if (moduli) moduli->push_back(std::to_string(i + 1));
    if (riuscito || i < fallito) byte += caricamento.Descrittore(i).lunghezzaDati;
  }
  return byte;
}

int ComandoCarica(std::span<const std::string> argomenti, const SContestoStrumento& c) {
  auto ammesse = OpzioniComuni(true);
  for (auto& o : ammesse) {
    if (o.lunga == "port") o.ripetibile = true;
  }
  ammesse.push_back({"ports", 0, true, true});
  ammesse.push_back({"modules", 0, true, false});
  ammesse.push_back({"verify", 0, true, false});
  SArgomenti a;
  constexpr std::string_view nome = "load";
  if (auto fine = PreparaComandoConFile(nome, kUsoCarica, argomenti, ammesse, c, a)) return *fine;
  RichiestaBatch richiesta;
  richiesta.fileImmagine = a.posizionali[0];
  richiesta.caricaSubito = true;
  if (a.Ha("modules") && !LeggiModuli(a.Valore("modules"), richiesta.moduli)) {
    return ErroreUso(nome, kUsoCarica, c,
                     "--modules needs module numbers from 1 to 100, comma separated, not '" + a.Valore("modules") +
                         "'");
  }
  if (a.Ha("verify")) {
    richiesta.modoVerifica = -1;
    for (int m = 0; m < 3; ++m) {
      if (a.Valore("verify") == kModiVerifica[m]) richiesta.modoVerifica = m;
    }
    if (richiesta.modoVerifica < 0) {
      return ErroreUso(nome, kUsoCarica, c, "--verify needs yes, opt or no, not '" + a.Valore("verify") + "'");
    }
  }
  LeggiAttesa(a, richiesta.attesaMassimaMs);
  const bool piuPorte = a.Ha("ports") || (a.Ha("port") && a.opzioni.at("port").size() > 1);
  std::vector<int> porte;
  if (piuPorte) {
    static const std::vector<std::string> kNessuno;
    std::string errore;
    if (!ElencoPorteCarica(a.Ha("port") ? a.opzioni.at("port") : kNessuno,
                           a.Ha("ports") ? a.opzioni.at("ports") : kNessuno, porte, errore)) {
      return ErroreUso(nome, kUsoCarica, c, errore);
    }
  }
  richiesta.portaTesto = a.Ha("port") ? a.Valore("port") : std::string();
  richiesta.percorsoRegistro = RegistroStrumento(a);
  richiesta.avvisi = c.errori;

  CBatchProc runner;
  if (!richiesta.moduli.empty()) {
    // A number beyond the file's modules is a mistake of the command line;
    // a file that cannot be analysed is refused by the start with its code.
    int errore = 0;
    if (runner.caricamento.Analizza(richiesta.fileImmagine, &errore)) {
      for (const int m : richiesta.moduli) {
        if (m > runner.caricamento.NumModuli()) {
          return ErroreUso(nome, kUsoCarica, c,
                           "--modules: " + richiesta.fileImmagine + " holds " +
                               std::to_string(runner.caricamento.NumModuli()) + " modules, there is no module " +
                               std::to_string(m));
        }
      }
    }
  }

  if (piuPorte) return CaricaPiuPorte(a, richiesta, porte, c);

  const std::int64_t inizio = MillisecondiMonotoni();
  SFineLavoro fine;
  fine.esito = runner.Avvia(richiesta);
  if (fine.esito == RC_OK) {
    CRigaStato riga(c);
    fine.esito = CBatchProc::AttendiFine(runner, [&riga](const SRapportoLavoro& r) { riga.Disegna(r); });
    runner.Ferma();
    riga.Cancella();
    fine = FineDelRapporto(runner.Rapporto());
  }
  const std::int64_t durataMs = MillisecondiMonotoni() - inizio;
  const SRapportoLavoro r = runner.Rapporto();
  const bool riuscito = fine.esito == RC_OK && !fine.segnale && fine.fase == ST_DONE;

  // The modules of the load and the bytes of those that were loaded.
  std::vector<std::string> moduli;
  const long long byte = ByteCaricati(runner.caricamento, riuscito, &moduli);
  const int fallito = riuscito ? -1 : runner.caricamento.IndiceModulo();
  const bool avviato = r.inCorso || r.fase != 0 || fine.segnale;
  if (a.Ha("json")) {
    CJsonOggetto o = OggettoFine(nome, fine);
    char secondi[32];
    std::snprintf(secondi, sizeof secondi, "%.3f", static_cast<double>(durataMs) / 1000.0);
    o.Testo("file", richiesta.fileImmagine)
        .Testo("port", NomePorta(runner))
        .Grezzo("modules", JsonLista(moduli))
        .Testo("verify", kModiVerifica[richiesta.modoVerifica])
        .Numero("bytes", byte)
        .Grezzo("seconds", secondi);
    if (riuscito || !avviato) {
      o.Nullo("failed_module").Nullo("phase").Nullo("phase_code");
    } else {
      o.Numero("failed_module", fallito + 1)
          .Testo("phase", TestoPulito(TestoDiFase(r.faseInCorso, kInglese)))
          .Numero("phase_code", r.faseInCorso);
    }
    *c.uscita << o.Json() << '\n';
  } else if (riuscito) {
    char b[160];
    std::snprintf(b, sizeof b, "loaded %zu module%s (%lld bytes) in %.1f s\n", moduli.size(),
                  moduli.size() == 1 ? "" : "s", byte, static_cast<double>(durataMs) / 1000.0);
    *c.uscita << b;
  }
  c.uscita->flush();
  return EsitoFinale(c, nome, fine);
}

}  // namespace bricola
