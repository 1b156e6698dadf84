// libFuzzer target: the MB91F465 boot writer (bootstrap probe, the kernel and
// its set-up segments into RAM, the kernel's text protocol) stepped against
// the scripted FR chip of tests/bootstrap, whose replies the input disturbs.
// The input gives:
//   byte 0: bit 0 the board runs a resident boot (the writer goes through it
//           and its chip erase first), bit 1 that boot names another micro,
//           bits 2-3 the module's shape (in the first sector, across the
//           sectors' border, in the second sector, without the closing word),
//           bits 4-5 where it holds FF, bit 6 the kernel's baud rate;
//   byte 1: module length / 8 (bits 0-4);
//   byte 2: faults of the chip, one per bit (a wrong prefix echo, a segment
//           answered with a wrong sum, an erase answered NG, a byte read back
//           changed, broken dumps, late echoes, data already in its flash);
//   bytes 3, 4: the faults' values;
//   the rest: one byte for each piece of reply the loader takes (see
//           tests/fuzz/disturbo.h).
// The loader is stepped on a fake clock advanced by its period each step.
// What must hold: it ends within a budget of steps that grows with each
// disturbance; every S2 record and boot request it sends is well formed, and
// every record lands inside the module's data; it ends with ST_DONE and
// result 0 or ST_FAILED and a non-zero result. Success
// means the chip's RAM holds the kernel and its flash the module: every byte
// the loader read back unless two replies had a byte changed (a blank check
// whose digits were changed can leave old data under the records, and a dump
// changed as well can hide it), and also the closing word, programmed without
// a read back, when no reply had a byte changed; through a resident boot,
// success also means the chip was erased.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/esiti.h"
#include "bootstrap/caricatori_ram.h"
#include "bootstrap/load_boot_fr.h"
#include "comm/porta_seriale.h"
#include "tests/bootstrap/chip_fr.h"
#include "tests/fuzz/disturbo.h"
#include "tests/fuzz/verifica.h"
#include "tests/load/scheda_finta.h"
#include "tests/support/caricatori.h"
#include "tests/support/cartella.h"
#include "tests/support/immagine.h"

namespace {

using namespace bricola;
using prova::Byte;

constexpr std::uint8_t kSemeKernel = 6;
constexpr std::uint32_t kSegmenti[8] = {0x00030000, 0x0002FFFE, 0x0002FFF1, 0x0002FFF5,
                                        0x0002FFF9, 0x00000680, 0x00000681, 0x0003FFF0};
constexpr std::uint32_t kParola = 0x14FFFC;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dati, std::size_t n) {
  if (n < 5) return 0;
  static prova::CCartellaTemporanea cartella;
  static const bool caricatori = [] {
    prova::ScriviCaricatori(cartella.File("ram"), kSemeKernel);
    ImpostaCartellaCaricatori(cartella.File("ram"));
    return true;
  }();
  (void)caricatori;
  auto linea = std::make_shared<prova::SStatoLinea>();
  prova::InstallaLineaFinta(linea);
  const bool viaBoot = (dati[0] & 1) != 0;
  const int forma = (dati[0] >> 2) & 3;
  const int guasti = dati[2];
  const std::uint8_t v1 = dati[3], v2 = dati[4];
  const std::size_t p = 5;

  prova::COrologioFinto orologio;
  linea->orologio = &orologio;
  prova::CChipFr chip;
  chip.orologio = &orologio;
  prova::Collega(*linea, chip);
  chip.bootResidente = viaBoot;
  if (dati[0] & 2) chip.microBoot = v2;
  if (guasti & 1) chip.ecoPrefisso = v1;
  if (guasti & 2) chip.sommaErrataA = kSegmenti[v1 % 8];
  if (guasti & 4) chip.codaErase = " NG \r\n";
  if (guasti & 16) chip.dumpRotti = v1 % 4;
  if (guasti & 32) chip.ritardoEcoMs = v2 % 160;

  // The module: its data records, then (but in the last shape) the closing
  // word at the top of the second sector.
  const std::uint32_t lunghezza = 8u * (1u + dati[1] % 32);
  static constexpr std::uint32_t kInizi[4] = {0x148000, 0x14C000, 0x14C100, 0x148400};
  const std::uint32_t indirizzo = forma == 1 ? 0x14C000 - lunghezza / 2 : kInizi[forma];
  Byte contenuto = prova::Schema(lunghezza, static_cast<std::uint32_t>(dati[1] | dati[0] << 8));
  switch ((dati[0] >> 4) & 3) {
    case 1: std::fill(contenuto.begin(), contenuto.begin() + lunghezza / 2, 0xFF); break;
    case 2: std::fill(contenuto.begin(), contenuto.end(), 0xFF); break;
    case 3: std::fill(contenuto.begin() + lunghezza / 4, contenuto.begin() + lunghezza / 2, 0xFF); break;
    default: break;
  }
  const Byte parola = {0xDE, 0xAD, static_cast<std::uint8_t>(v1 & 0x7F), 0x42};
  const bool conParola = forma != 3;
  if (guasti & 8) chip.alteratoA = indirizzo + v1 % lunghezza;
  if (guasti & 64) {
    for (std::uint32_t i = 0; i < 16; ++i) chip.flash[indirizzo + i * 5] = static_cast<std::uint8_t>(i);
    chip.flash[kParola + 1] = 0x0F;
  }
  prova::CImmagine img;
  img.Dati(indirizzo, contenuto);
  if (conParola) img.Dati(kParola, parola);
  img.Fine(0x4321);
  const std::string percorso = cartella.File("modulo.bin");
  Verifica(img.Scrivi(percorso));
  const std::uint32_t fine = img.Posizione() - 4;

  prova::CInterfacciaFinta interfaccia(*linea);
  prova::CScriptDisturbi disturbi(dati + p, n - p);
  Verifica(prova::ApriDisturbata(interfaccia, disturbi, 9600));
  int esito = -1;

  CLoad91F465Boot loader;
  loader.ImpostaOrologio(&orologio);
  const std::uint32_t indirizzi[4] = {0, 0, 0, 0};
  const int velocita[2] = {9600, (dati[0] & 64) ? 57600 : 115200};
  const int avviato = loader.Avvia(percorso, 0, fine, 0x4321, indirizzi, 1, 10, 8, &interfaccia, 0, velocita,
                                   viaBoot ? OPZ_VIA_BOOT : 0, &esito);
  Verifica(avviato == 1 && esito == RC_OK);

  // The budget: a clean run (the 12 KB kernel in 48 chunks, the module in
  // records of 16 and reads of 64) and for each disturbance the longest wait
  // and retry it can cost (the chip erase of a resident boot waits 10 s, a
  // kernel command 3 s and is tried five times).
  const long budget = 20000 + 2500 * static_cast<long>((n - p) / 2 + 1);
  long passi = 0;
  int aggiorna = 0;
  while (loader.Passo(&aggiorna)) {
    Verifica(++passi <= budget);
    orologio.adesso += loader.PeriodoTimer();
  }
  Verifica(chip.trameErrate == 0);
  // Every record lands inside the module's data (the closing word goes by Prog32).
  for (const auto& [a, l] : chip.recordS2) Verifica(a >= indirizzo && a + l <= indirizzo + lunghezza);
  Verifica(loader.fase == ST_DONE || loader.fase == ST_FAILED);
  Verifica((loader.fase == ST_DONE) == (loader.esito == RC_OK));
  if (loader.fase == ST_DONE) {
    Verifica(conParola);
    const Byte kernel = prova::ContenutoCaricatore(kCaricatore91F465, kLunghezza91F465, kSemeKernel);
    for (std::uint32_t i = 0; i < kLunghezza91F465; ++i) {
      Verifica(chip.ram.count(0x30000 + i) && chip.ram[0x30000 + i] == kernel[i]);
    }
    Verifica(chip.chiamate >= 1);
    if (disturbi.alterati <= 1) {
      for (std::uint32_t i = 0; i < lunghezza; ++i) Verifica(chip.Flash(indirizzo + i) == contenuto[i]);
    }
    if (disturbi.alterati == 0) {
      for (std::uint32_t i = 0; i < 4; ++i) Verifica(chip.Flash(kParola + i) == parola[i]);
    }
    if (viaBoot) Verifica(chip.chipCancellato);
  }
  loader.Termina();
  interfaccia.ChiudiLinea();
  return 0;
}
