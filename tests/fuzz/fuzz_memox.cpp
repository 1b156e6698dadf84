// libFuzzer target: the Memox key devices (USB feature reports, the parallel
// driver's requests) driven by the key interface and the key loader, against
// the simulator's key (sim/chiave_sim, sim/driver_sim: the key's side of every
// report and request) whose answers the input disturbs. The input gives:
//   byte 0: options (bit 0 the key on USB, else on the parallel driver; bit 1
//           528-byte pages; bit 2 a driver without the extended set; bits 3-4
//           replies the USB key first announces as not ready; bit 5 a page
//           whose writes fail; bit 6 the files read back afterwards; bit 7 the
//           key emptied when the interface opens);
//   byte 1: files already on the key (one page each);
//   bytes 2-3: the module's length, class and load kind;
//   the rest: one byte (or two) for each report or request, which passes the
//           answer, fails it, loses it, cuts or lengthens it, flips a bit,
//           replaces a byte, forges a status of success, or (USB) answers
//           "not ready" or the last report again.
// What must hold: no crash or undefined behaviour, nothing read or written
// beyond a buffer; the loads end within a budget of steps; while no answer was
// falsified into a believable one and no USB exchange was put out of step in a
// way its reports cannot show (a report given twice, a reply left over from
// an exchange given up, a request cut short that the key completes with the
// next one), every page write, read and erase the device reports done is what
// the key holds, and a load reported done left its file and its directory
// entry on the key; the devices are closed at the end.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/esiti.h"
#include "key/int_parallela.h"
#include "key/load_memox.h"
#include "key/memox_parallela.h"
#include "key/memox_usb.h"
#include "platform/dispositivi.h"
#include "sim/chiave_sim.h"
#include "sim/driver_sim.h"
#include "tests/fuzz/driver_banco.h"
#include "tests/fuzz/verifica.h"
#include "tests/support/cartella.h"

namespace {

using namespace bricola;
using Byte = std::vector<std::uint8_t>;

// The key of one iteration and the disturbances of its answers.
struct SBanco {
  SBanco(sim::CChiaveSim& c, std::set<std::uint32_t>& w, bool esteso, const std::uint8_t* s, std::size_t n)
      : chiave(c), scritte(w), usb(c), driver(sim::ConfigDriver{esteso}, &c, nullptr), script(s), lunghezza(n) {}

  std::uint8_t Prossimo() { return posizione < lunghezza ? script[posizione++] : 0; }

  // Parallel driver: one request.
  bool Richiesta(std::uint32_t codice, std::span<const std::uint8_t> ingresso, std::uint32_t capacita,
                 Byte& uscita) {
    nlohmann::json voce;
    const bool vero = driver.Richiesta(sessione, codice, Byte(ingresso.begin(), ingresso.end()), capacita, uscita, voce);
    if (voce.contains("pagina") && voce.value("richiesta", std::string()).rfind("scrivi", 0) == 0) {
      scritte.insert(voce["pagina"].get<std::uint32_t>());
    }
    const Byte giusta = uscita;
    bool riesce = vero;
    std::size_t i = 0;
    if (prova::DisturbaRisposta(uscita, riesce, i, [this] { return Prossimo(); }) % 10 == 9) {
      // A status word of success where the script says, and a result of success.
      for (std::size_t k = i; k < i + 4 && k < uscita.size(); ++k) uscita[k] = 0;
      riesce = true;
    }
    if (riesce && uscita.size() == giusta.size() && (uscita != giusta || !vero)) ++menzogne;
    if (!riesce) uscita.clear();
    return riesce && uscita.size() <= capacita;
  }

  // USB: one set-feature.
  bool Imposta(sim::SessioneUsb& sessioneUsb, const std::uint8_t* report) {
    // A request that stops short leaves the reply the key still holds from
    // before (an exchange given up halfway) to be read as its own: nothing in
    // the reports tells them apart.
    const std::uint8_t c = Prossimo();
    if (c % 16 == 15) {
      // Lost on the way.
      if (!sessioneUsb.risposta.empty()) ++menzogne;
      return false;
    }
    sim::EventoUsb e;
    const bool fatto = usb.Imposta(sessioneUsb, report, e);
    if (e.richiesta == "scriviPagina") scritte.insert(e.pagina);
    if (c % 16 == 14) {
      // Taken, and answered as failed.
      if (!sessioneUsb.richiesta.empty() && !sessioneUsb.risposta.empty()) ++menzogne;
      return false;
    }
    return fatto;
  }

  // USB: one get-feature.
  bool Ottieni(sim::SessioneUsb& sessioneUsb, std::uint8_t* report) {
    const std::uint8_t c = Prossimo();
    const std::uint8_t a = Prossimo();
    // A key that holds a request cut short drops it at the next report read
    // from it. Reads that never reach it leave it there, and the next request
    // completes it: the key then carries out a garbled request and answers
    // it, which nothing in the reports tells from the reply to the request
    // really sent.
    switch (c % 10) {
      case 3:
        // The key not reached.
        if (!sessioneUsb.richiesta.empty()) ++menzogne;
        return false;
      case 7:
        // A key says "not ready" only before a reply begins (in the middle of
        // one it would be a report of its reply falsified), and never over a
        // request cut short.
        if ((sessioneUsb.rispostaIniziata && !sessioneUsb.risposta.empty()) || !sessioneUsb.richiesta.empty()) {
          ++menzogne;
        }
        report[0] = 0;
        std::memcpy(report + 1, sim::NON_PRONTO, 32);
        return true;
      case 8:
        // The last report once more; the key's own next one stays queued, so
        // the rest of a pending reply comes out of step: believable only in
        // place of a "not ready" with nothing pending.
        std::memcpy(report, ultimo, sizeof ultimo);
        if (!sessioneUsb.richiesta.empty() || !sessioneUsb.risposta.empty() ||
            std::memcmp(report + 1, sim::NON_PRONTO, 32) != 0) {
          ++menzogne;
        }
        return true;
      default:
        break;
    }
    const bool iniziata = sessioneUsb.rispostaIniziata;
    sim::EventoUsb e;
    if (!usb.Ottieni(sessioneUsb, report, e)) return false;
    const Byte vero(report, report + 33);
    const std::size_t i = 1 + a % 32;
    switch (c % 10) {
      case 4:
        // Answered, and lost on the way back. The head of a longer reply lost
        // so puts the key's reports out of step, which the exchange cannot
        // see on its second round (it takes the next report as the head).
        if (!iniziata && e.risposta == "dati" && !sessioneUsb.risposta.empty()) ++menzogne;
        return false;
      case 5: report[i] ^= static_cast<std::uint8_t>(1u << (c >> 5)); break;
      case 6: report[i] = Prossimo(); break;
      case 9: std::memset(report + 1, 0, 4); break;
      default: break;
    }
    if (Byte(report, report + 33) != vero) ++menzogne;
    std::memcpy(ultimo, report, sizeof ultimo);
    return true;
  }

  sim::CChiaveSim& chiave;
  std::set<std::uint32_t>& scritte;  // pages the key was asked to write
  sim::CUsbSim usb;
  sim::CDriverSim driver;
  sim::SessioneDriver sessione;
  std::uint8_t ultimo[kLunghezzaReport] = {};
  const std::uint8_t* script;
  std::size_t lunghezza;
  std::size_t posizione = 0;
  int aperti = 0;
  int chiusi = 0;
  int menzogne = 0;
};

SBanco* bancoAttuale = nullptr;

class CHidFuzz : public DispositivoHid {
 public:
  explicit CHidFuzz(SBanco& b) : banco(b) {
    ++banco.aperti;
    banco.usb.Apertura();
  }
  ~CHidFuzz() override {
    ++banco.chiusi;
    banco.usb.Chiusura();
  }
  bool ImpostaFeature(const std::uint8_t* report) override { return banco.Imposta(sessione, report); }
  bool LeggiFeature(std::uint8_t* report) override { return banco.Ottieni(sessione, report); }

 private:
  SBanco& banco;
  sim::SessioneUsb sessione;  // each handle its own
};

// The key device as the interface and the loader see it, with every
// operation it reports done checked against the key itself.
class CChiaveSorvegliata : public CMemoxInterfaccia {
 public:
  CChiaveSorvegliata(CMemoxInterfaccia& d, SBanco& b) : interna(d), banco(b) {}
  int Apri(int porta) override { return interna.Apri(porta); }
  int Chiudi() override { return interna.Chiudi(); }
  bool DriverEsteso() override { return interna.DriverEsteso(); }
  int CancellaTutto() override {
    const int r = interna.CancellaTutto();
    if (r && banco.menzogne == 0) Verifica(banco.chiave.PagineNonVuote() == 0);
    return r;
  }
  int LeggiIntervallo(std::uint16_t pagina, std::uint16_t offset, std::uint8_t* buffer,
                      std::uint16_t lunghezza) override {
    const int r = interna.LeggiIntervallo(pagina, offset, buffer, lunghezza);
    if (r) Letti(pagina, offset, buffer, lunghezza);
    return r;
  }
  std::uint16_t DimensionePagina() const override { return interna.DimensionePagina(); }
  void ImpostaDimensionePagina(std::uint16_t d) override { interna.ImpostaDimensionePagina(d); }
  int LeggiPagina(std::uint16_t pagina, std::uint16_t offset, std::uint8_t* buffer, std::uint16_t lunghezza) override {
    const int r = interna.LeggiPagina(pagina, offset, buffer, lunghezza);
    if (r) Letti(pagina, offset, buffer, lunghezza);
    return r;
  }
  int ScriviPagina(std::uint16_t pagina, std::uint16_t offset, const std::uint8_t* buffer,
                   std::uint16_t lunghezza) override {
    const int r = interna.ScriviPagina(pagina, offset, buffer, lunghezza);
    if (r && banco.menzogne == 0) {
      // Done means the key holds it.
      Byte k(lunghezza);
      Verifica(banco.chiave.Leggi(pagina, offset, lunghezza, k.data()) == sim::stato::OK);
      Verifica(std::memcmp(k.data(), buffer, lunghezza) == 0);
    }
    return r;
  }
  int CancellaPagina(std::uint16_t pagina) override {
    const int r = interna.CancellaPagina(pagina);
    if (r && banco.menzogne == 0) {
      Byte k(banco.chiave.DimensionePagina());
      Verifica(banco.chiave.Leggi(pagina, 0, static_cast<std::uint32_t>(k.size()), k.data()) == sim::stato::OK);
      for (std::uint8_t b : k) Verifica(b == 0xFF);
    }
    return r;
  }
  int LeggiTipo(std::uint8_t* tipo) override { return interna.LeggiTipo(tipo); }

 private:
  void Letti(std::uint16_t pagina, std::uint16_t offset, const std::uint8_t* buffer, std::uint16_t lunghezza) {
    if (banco.menzogne != 0) return;
    Byte k(lunghezza);
    Verifica(banco.chiave.Leggi(pagina, offset, lunghezza, k.data()) == sim::stato::OK);
    Verifica(std::memcmp(k.data(), buffer, lunghezza) == 0);
  }
  CMemoxInterfaccia& interna;
  SBanco& banco;
};

void MettiLe16(Byte& b, std::size_t i, std::uint32_t v) {
  b[i] = static_cast<std::uint8_t>(v);
  b[i + 1] = static_cast<std::uint8_t>(v >> 8);
}

// An entry of a directory page: in use, first page, class nibble, length.
void Voce(Byte& pagina, int i, std::uint32_t prima, std::uint8_t nibble, std::uint32_t lunghezza) {
  const std::size_t o = static_cast<std::size_t>(i) * 8;
  MettiLe16(pagina, o, 0xCC33);
  MettiLe16(pagina, o + 2, prima);
  pagina[o + 4] = nibble;
  pagina[o + 5] = static_cast<std::uint8_t>(lunghezza);
  pagina[o + 6] = static_cast<std::uint8_t>(lunghezza >> 8);
  pagina[o + 7] = static_cast<std::uint8_t>(lunghezza >> 16);
}

// The key's entry of a file of this length (page 0, then the page its link names).
bool TrovaFile(sim::CChiaveSim& chiave, std::uint32_t lunghezza, std::uint32_t* prima) {
  const std::uint32_t p = chiave.DimensionePagina();
  const int e = static_cast<int>(p / 8);
  Byte pagina(p);
  std::uint32_t numero = 0;
  for (int giro = 0; giro < 2; ++giro) {
    if (chiave.Leggi(numero, 0, p, pagina.data()) != sim::stato::OK) return false;
    std::uint32_t collegamento = 0;
    for (int i = 0; i < e; ++i) {
      const std::uint8_t* v = pagina.data() + i * 8;
      if ((v[0] | v[1] << 8) != 0xCC33) continue;
      const std::uint32_t pr = v[2] | v[3] << 8;
      if ((v[4] & 0x0F) == 0x0F) {
        if (giro == 0 && i == e - 1) collegamento = pr;
        continue;
      }
      if ((v[5] | v[6] << 8 | static_cast<std::uint32_t>(v[7]) << 16) == lunghezza) {
        *prima = pr;
        return true;
      }
    }
    if (!collegamento) return false;
    numero = collegamento;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dati, std::size_t n) {
  if (n < 4) return 0;
  static prova::CCartellaTemporanea cartella;
  static sim::CChiaveSim chiavi[2];
  static std::set<std::uint32_t> sporche[2];
  static const bool pronte = [] {
    for (int k = 0; k < 2; ++k) {
      sim::ConfigChiave c;
      c.file = cartella.File(k ? "chiave528" : "chiave264");
      c.dimensionePagina = k ? 528 : 264;
      std::string errore;
      Verifica(chiavi[k].Apri(c, errore));
    }
    ImpostaApritoreDriver([](int) -> std::unique_ptr<DispositivoDriver> {
      if (!bancoAttuale) return nullptr;
      return std::make_unique<prova::CDriverBanco<SBanco>>(*bancoAttuale);
    });
    ImpostaApritoreChiaveUsb([]() -> std::unique_ptr<DispositivoHid> {
      if (!bancoAttuale) return nullptr;
      return std::make_unique<CHidFuzz>(*bancoAttuale);
    });
    return true;
  }();
  (void)pronte;

  const int opzioni = dati[0];
  const bool usb = opzioni & 1;
  sim::CChiaveSim& chiave = chiavi[(opzioni >> 1) & 1];
  // The key erased again where the last run wrote (erasing it whole each
  // time would cost most of the run).
  std::set<std::uint32_t>& scritte = sporche[(opzioni >> 1) & 1];
  chiave.Guasti() = {};
  for (std::uint32_t pagina : scritte) {
    // (A write asked beyond the key's last page was refused.)
    if (pagina < chiave.NumeroPagine()) Verifica(chiave.CancellaPagina(pagina) == sim::stato::OK);
  }
  scritte.clear();
  const std::uint32_t p = chiave.DimensionePagina();
  const int e = static_cast<int>(p / 8);

  // The files already there: one page each, 7 bytes long; once page 0 is full
  // its last entry links to the continuation page.
  const int esistenti = dati[1] % (e + 4);
  {
    Byte zero(p, 0xFF), continua(p, 0xFF);
    std::uint32_t prossima = 1;
    for (int i = 0; i < esistenti; ++i) {
      if (i == e - 1) {
        Voce(zero, e - 1, prossima, 0x0F, p);
        ++prossima;
      }
      if (i < e - 1) Voce(zero, i, prossima, 0x30, 7);
      else Voce(continua, i - (e - 1), prossima, 0x30, 7);
      const Byte contenuto(7, static_cast<std::uint8_t>(i));
      Verifica(chiave.Scrivi(prossima, 0, contenuto.data(), 7) == sim::stato::OK);
      scritte.insert(prossima);
      ++prossima;
    }
    Verifica(chiave.Scrivi(0, 0, zero.data(), p) == sim::stato::OK);
    scritte.insert(0);
    if (esistenti >= e - 1) {
      Verifica(chiave.Scrivi(static_cast<std::uint32_t>(e), 0, continua.data(), p) == sim::stato::OK);
      scritte.insert(static_cast<std::uint32_t>(e));
    }
  }
  chiave.Guasti().nonPronto = (opzioni >> 3) & 3;
  if (opzioni & 32) chiave.Guasti().scritturaFallita.valori.insert(1u + dati[2] % 4);

  const std::uint32_t lunghezza = 8 + (dati[2] | dati[3] << 8) % 1500;
  Byte modulo(lunghezza + 4);
  for (std::size_t i = 0; i < modulo.size(); ++i) modulo[i] = static_cast<std::uint8_t>(i * 131 + dati[2]);
  const std::string percorso = cartella.File("modulo.bin");
  {
    CFileWin f;
    Verifica(f.Crea(percorso));
    Verifica(f.Scrivi(modulo.data(), static_cast<std::uint32_t>(modulo.size())));
    f.Chiudi();
  }

  SBanco banco(chiave, scritte, !(opzioni & 4), dati + 4, n - 4);
  bancoAttuale = &banco;
  DriverMemox().Ripristina();
  CMemoxUsb memoxUsb;
  CMemoxParallela memoxParallela;
  CChiaveSorvegliata dispositivo(usb ? static_cast<CMemoxInterfaccia&>(memoxUsb) : memoxParallela, banco);
  CIntParallela interfaccia;
  interfaccia.ImpostaDispositivoChiave(&dispositivo);
  int esito = -1;
  if (interfaccia.ApriLinea(0, 0, (opzioni & 128) ? 1 : 0, &esito)) {
    Verifica(esito == RC_OK);
    CLoadMemox loader;
    loader.ImpostaDispositivo(&dispositivo);
    const std::uint32_t indirizzi[4] = {};
    const int velocita[2] = {0, 0};
    esito = -1;
    if (loader.Avvia(percorso, 0, lunghezza, 0x1020, indirizzi, dati[2] & 7, dati[3] >> 4, 0, &interfaccia, 0,
                     velocita, 0, &esito)) {
      Verifica(esito == RC_OK);
      // In the pages the device was set to (a falsified identify answer may
      // have given it another geometry than the key's).
      const long q = loader.DimensionePagina();
      Verifica(q > 0);
      const long pagine = (static_cast<long>(modulo.size()) + q - 1) / q;
      const long budget = CLoadMemox::kTentativi * (pagine + 1) + 2;
      long passi = 0;
      int aggiorna = 0;
      while (loader.Passo(&aggiorna)) Verifica(++passi <= budget);
      if (loader.fase == ST_DONE) {
        Verifica(loader.esito == RC_OK);
        if (banco.menzogne == 0) {
          std::uint32_t prima = 0;
          Verifica(TrovaFile(chiave, static_cast<std::uint32_t>(modulo.size()), &prima));
          Byte k(modulo.size());
          for (std::size_t da = 0; da < k.size(); da += p) {
            const auto pezzo = static_cast<std::uint32_t>(std::min<std::size_t>(p, k.size() - da));
            Verifica(chiave.Leggi(prima + static_cast<std::uint32_t>(da / p), 0, pezzo, k.data() + da) == sim::stato::OK);
          }
          Verifica(k == modulo);
        }
      } else {
        Verifica(loader.fase == ST_FAILED);
        Verifica(loader.esito != RC_OK);
      }
      loader.Termina();
    } else {
      Verifica(esito != RC_OK);
    }

    if (opzioni & 64) {
      // Every file back into one disk file.
      CLoadMemox lettore;
      lettore.ImpostaDispositivo(&dispositivo);
      const std::string copia = cartella.File("copia.bin");
      if (lettore.PreparaLettura(copia, &esito)) {
        const int file = lettore.FileSullaChiave();
        // Page 0 and the continuation page hold at most 2E - 1 files.
        Verifica(file > 0 && file < 2 * lettore.VociPerPagina());
        for (int f = 0; f < file; ++f) {
          if (!lettore.AvviaLettura(copia, f, &esito)) break;
          Verifica(lettore.DimensionePagina() > 0);
          const long budget = lettore.byteTotali / static_cast<long>(lettore.DimensionePagina()) + 2;
          long passi = 0;
          int aggiorna = 0;
          while (lettore.PassoLettura(&aggiorna)) Verifica(++passi <= budget);
          lettore.TerminaLettura();
          if (lettore.fase != ST_DONE) break;
        }
      }
    }
    interfaccia.ChiudiLinea();
  }
  Verifica(!DriverMemox().Aperto());
  Verifica(banco.aperti == banco.chiusi);
  bancoAttuale = nullptr;
  return 0;
}
