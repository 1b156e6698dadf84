// libFuzzer target: the ROM-bootstrap loaders of the F2MC families (the
// MB90F549, MB90F497 and MB90F345 writers with their RAM loaders, the MB96F338
// writer, the micro check and the chip erase) stepped against the scripted
// micro of tests/bootstrap, whose replies the input disturbs. The input gives:
//   byte 0: bits 0-2 the job (writer 549, 497, 345, 338, micro check, chip
//           erase), bit 3 a paced line, bits 4-7 the family the micro check
//           finds (FR, 16FX, 16LX, resident boot, silent);
//   byte 1: bits 0-5 module length / 8, bits 6-7 where the module holds FF
//           (nowhere, its first half, all of it, a run in the middle); for the
//           micro check the expected family and the RAM loader's code;
//   byte 2: the module's sector (low bits) and its offset there (high bits,
//           15: across the sector's end);
//   byte 3: faults of the micro, one per bit (a block answered wrongly, a
//           sector that cannot be erased, a byte read back changed, a chip
//           erase that fails, wrong checks before the good one, powered late,
//           the buffer it reports, data already in the module's sectors);
//   bytes 4, 5: the faults' values;
//   the rest: one byte for each piece of reply the loader takes (see
//           tests/fuzz/disturbo.h).
// The loader is stepped on a fake clock advanced by its period each step.
// What must hold: it ends within a budget of steps that grows with each
// disturbance; every bootstrap block and RAM-loader request it sends carries a
// good check and fits the loader's buffer, and every write lands inside the
// module; it ends with ST_DONE and result 0 or ST_FAILED and a non-zero result.
// A writer's success means the micro's RAM holds the RAM loader and its flash
// the module (every writer reads the module back); a micro check's success
// names the micro the board carries (or none) when no reply had a byte changed;
// a chip erase's success means the micro erased its flash.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/esiti.h"
#include "bootstrap/caricatori_ram.h"
#include "bootstrap/load_boot_f2mc.h"
#include "bootstrap/load_check_micro.h"
#include "bootstrap/load_clear_micro.h"
#include "comm/porta_seriale.h"
#include "tests/bootstrap/micro_finto.h"
#include "tests/fuzz/disturbo.h"
#include "tests/fuzz/verifica.h"
#include "tests/load/scheda_finta.h"
#include "tests/support/caricatori.h"
#include "tests/support/cartella.h"
#include "tests/support/immagine.h"

namespace {

using namespace bricola;
using prova::Byte;
using prova::Famiglia;

enum Lavoro { L_549, L_497, L_345, L_338, L_CHECK, L_CLEAR };

struct SScrittore {
  const char* caricatore;
  std::size_t lunghezza;
  std::vector<SPezzoRam> pezzi;
  std::vector<std::uint32_t> settori;
  int baudBootstrap;
  int baudCaricatore;
};

// The writers as the micro sees them: where their RAM loaders go, the flash
// sectors, the bootstrap's and the RAM loader's baud rates.
const SScrittore& Scrittore(int lavoro) {
  static const SScrittore kScrittori[4] = {
      {kCaricatore90F549, kLunghezza90F549, {{0x0251, 1534}, {0x0990, 198}},
       {0xFC0000, 0xFD0000, 0xFE0000, 0xFF0000, 0xFF8000, 0xFFA000, 0xFFC000, 0x1000000}, 4800, 9600},
      {kCaricatore90F497, kLunghezza90F497, {{0x0190, 1732}},
       {0xFF0000, 0xFF8000, 0xFFA000, 0xFFC000, 0x1000000}, 4800, 9600},
      {kCaricatore90F345, kLunghezza90F345, {{0x0190, 1757}},
       {0xF80000, 0xF90000, 0xFA0000, 0xFB0000, 0xFB8000, 0xFBA000, 0xFBC000, 0xFC0000, 0xFD0000, 0xFE0000,
        0xFF0000, 0xFF8000, 0xFFA000, 0xFFC000, 0x1000000},
       4800, 38400},
      {kCaricatore96F338, kLunghezza96F338, {{0x7900, 1732}},
       {0xDF0000, 0xDF2000, 0xDF4000, 0xDF6000, 0xDF8000}, 19200, 38400},
  };
  return kScrittori[lavoro];
}

std::unique_ptr<CLoadBootstrap> Crea(int lavoro) {
  switch (lavoro) {
    case L_549: return std::make_unique<CLoad90F549Boot>();
    case L_497: return std::make_unique<CLoad90F497Boot>();
    case L_345: return std::make_unique<CLoad90F345Boot>();
    case L_338: return std::make_unique<CLoad96F338Boot>();
    case L_CHECK: return std::make_unique<CLoadCheckMicro>();
    default: return std::make_unique<CLoadClearMicro>();
  }
}

constexpr Famiglia kFamiglie[5] = {Famiglia::Fr, Famiglia::F2mc16Fx, Famiglia::F2mc16Lx, Famiglia::BootResidente,
                                   Famiglia::Muto};
constexpr int kTipiMicro[6] = {1, 2, 4, 6, 8, 0};
constexpr std::uint8_t kSemeCaricatori = 5;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dati, std::size_t n) {
  if (n < 6) return 0;
  static prova::CCartellaTemporanea cartella;
  static const bool caricatori = [] {
    prova::ScriviCaricatori(cartella.File("ram"), kSemeCaricatori);
    ImpostaCartellaCaricatori(cartella.File("ram"));
    return true;
  }();
  (void)caricatori;
  auto linea = std::make_shared<prova::SStatoLinea>();
  prova::InstallaLineaFinta(linea);
  const int lavoro = (dati[0] & 7) % 6;
  const bool scrittore = lavoro <= L_338;
  const int guasti = dati[3];
  const std::uint8_t v1 = dati[4], v2 = dati[5];
  const std::size_t p = 6;

  prova::COrologioFinto orologio;
  linea->orologio = &orologio;
  prova::CMicroFinto micro(orologio);
  prova::Collega(*linea, micro);
  micro.cadenzato = (dati[0] & 8) != 0;
  if (guasti & 1) {
    micro.bloccoGuasto = v1 % 8;
    micro.rispostaGuasta = v2;
  }
  if (guasti & 8) micro.risultatoEraseChip = static_cast<std::uint8_t>(v2 | 1);
  if (guasti & 16) micro.checkSbagliati = v1 % 4;
  if (guasti & 32) micro.accensione = orologio.adesso + 20 * v1;
  if (guasti & 64) micro.lunBuf = v2;

  // The module of a writer.
  Byte contenuto;
  std::uint32_t indirizzo = 0;
  int velocita[2] = {4800, 9600};
  std::string percorso;
  std::uint32_t fine = 0;
  if (scrittore) {
    const SScrittore& s = Scrittore(lavoro);
    micro.famiglia = lavoro == L_338 ? Famiglia::F2mc16Fx : Famiglia::F2mc16Lx;
    micro.settori = s.settori;
    micro.baudBootstrap = velocita[0] = s.baudBootstrap;
    micro.baudCaricatore = velocita[1] = s.baudCaricatore;
    const std::uint32_t lunghezza = 8u * (1u + dati[1] % 64);
    const std::size_t settore = dati[2] % (s.settori.size() - 1);
    const std::uint32_t ampiezza = s.settori[settore + 1] - s.settori[settore];
    const int dove = dati[2] >> 4;
    indirizzo = s.settori[settore] + (dove == 15 ? ampiezza - lunghezza / 2 : static_cast<std::uint32_t>(dove) * 0x10);
    contenuto = prova::Schema(lunghezza, static_cast<std::uint32_t>(dati[1] | dati[2] << 8));
    switch (dati[1] >> 6) {
      case 1: std::fill(contenuto.begin(), contenuto.begin() + lunghezza / 2, 0xFF); break;
      case 2: std::fill(contenuto.begin(), contenuto.end(), 0xFF); break;
      case 3: std::fill(contenuto.begin() + lunghezza / 4, contenuto.begin() + lunghezza / 2, 0xFF); break;
      default: break;
    }
    if (guasti & 2) micro.nonCancellabili.insert(s.settori[settore]);
    if (guasti & 4) micro.indirizzoAlterato = indirizzo + v1 % lunghezza;
    if (guasti & 128) {
      for (std::uint32_t i = 0; i < 16; ++i) micro.flash[indirizzo + i * 7] = static_cast<std::uint8_t>(i);
    }
    prova::CImmagine img;
    img.Dati(indirizzo, contenuto).Fine(0x0030);
    percorso = cartella.File("modulo.bin");
    Verifica(img.Scrivi(percorso));
    fine = img.Posizione() - 4;
  } else if (lavoro == L_CHECK) {
    micro.famiglia = kFamiglie[(dati[0] >> 4) % 5];
    if (micro.famiglia == Famiglia::F2mc16Fx) micro.baudBootstrap = 19200;
    static constexpr std::uint8_t kCodici[4] = {'Q', 'R', 'S', 0x00};
    micro.codiceMicro = kCodici[(dati[1] >> 3) % 4] ? kCodici[(dati[1] >> 3) % 4] : v1;
    micro.microBoot = (dati[1] & 0x80) ? v2 : 8;
  } else {
    micro.famiglia = Famiglia::F2mc16Lx;
    micro.baudCaricatore = 38400;
    if (guasti & 128) micro.flash[0xF80000] = 0x11;
  }

  prova::CInterfacciaFinta interfaccia(*linea);
  prova::CScriptDisturbi disturbi(dati + p, n - p);
  Verifica(prova::ApriDisturbata(interfaccia, disturbi, 9600));
  int esito = -1;

  std::unique_ptr<CLoadBootstrap> loader = Crea(lavoro);
  loader->ImpostaOrologio(&orologio);
  const std::uint32_t indirizzi[4] = {0, 0, 0, 0};
  const int tipoMicro = lavoro == L_CHECK ? kTipiMicro[dati[1] % 6] : 4;
  const int avviato = loader->Avvia(percorso, 0, fine, 0x0030, indirizzi, 1, 2, tipoMicro, &interfaccia, 0,
                                    velocita, OPZ_BOOT_UNIVERSALE, &esito);
  Verifica(avviato == 1 && (esito == RC_OK || esito == RC_MODULE_TYPE));

  // The budget: a clean run of the job, and for each disturbance or fault the
  // longest wait and retry it can cost (a chip erase waits 20 s, a sector
  // erase is tried five times 8 s each, the 16LX check comes again every 2 s).
  const long budget = 30000 + static_cast<long>(contenuto.size()) + 2500 * static_cast<long>((n - p) / 2 + 1);
  long passi = 0;
  int aggiorna = 0;
  while (loader->Passo(&aggiorna)) {
    Verifica(++passi <= budget);
    orologio.adesso += loader->PeriodoTimer();
  }
  Verifica(micro.trameErrate == 0);
  Verifica(loader->fase == ST_DONE || loader->fase == ST_FAILED);
  Verifica((loader->fase == ST_DONE) == (loader->esito == RC_OK));
  if (scrittore) {
    // Every write lands inside the module.
    for (std::size_t i = 0; i < micro.scritture.size(); ++i) {
      Verifica(micro.scritture[i] >= indirizzo);
      Verifica(micro.scritture[i] + static_cast<std::uint32_t>(micro.lunghezzeScritture[i]) <=
               indirizzo + contenuto.size());
    }
  }
  if (loader->fase == ST_DONE) {
    if (scrittore) {
      const SScrittore& s = Scrittore(lavoro);
      const Byte immagine = prova::ContenutoCaricatore(s.caricatore, s.lunghezza, kSemeCaricatori);
      std::size_t k = 0;
      for (const SPezzoRam& pezzo : s.pezzi) {
        for (std::uint32_t i = 0; i < pezzo.lunghezza; ++i, ++k) {
          Verifica(micro.ram.count(pezzo.indirizzo + i) && micro.ram[pezzo.indirizzo + i] == immagine[k]);
        }
      }
      Verifica(micro.eseguito >= 1);
      for (std::uint32_t i = 0; i < contenuto.size(); ++i) Verifica(micro.Flash(indirizzo + i) == contenuto[i]);
    } else if (lavoro == L_CHECK) {
      std::uint8_t codice = 0;
      bool daBoot = false;
      static_cast<CLoadCheckMicro&>(*loader).CodiceMicro(&codice, &daBoot);
      if (codice != kMicroIgnoto && disturbi.alterati == 0) {
        switch (micro.famiglia) {
          case Famiglia::Fr: Verifica(codice == kMicro91F465 && !daBoot); break;
          case Famiglia::F2mc16Fx: Verifica(codice == kMicro96F338 && !daBoot); break;
          case Famiglia::F2mc16Lx: Verifica(codice == micro.codiceMicro && !daBoot); break;
          case Famiglia::BootResidente: Verifica(codice == kMicro91F465 && daBoot && micro.microBoot == 8); break;
          default: Verifica(false);
        }
      }
    } else {
      Verifica(micro.chipCancellato && micro.flash.empty());
    }
  }
  loader->Termina();
  interfaccia.ChiudiLinea();
  return 0;
}
