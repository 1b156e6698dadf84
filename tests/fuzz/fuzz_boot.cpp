// libFuzzer target: the resident-boot loader stepped against a correct board
// whose replies the input disturbs. The board (tests/load/scheda_finta) stores
// what it is sent as real flash does (a write only clears bits) and answers
// the protocol; the input gives:
//   byte 0: options (bit 0 no read-back, bit 1 optimised read-back, bit 2
//           128-byte buffer, bit 3 fixed speed, bit 4 a remote board by CAN
//           address, bit 5 the sector already holds data, bits 6-7 boot version);
//   byte 1: module length / 8, byte 2: offset of the module in the sector;
//   byte 3: number F of board faults (at most 16), then F faults of 4 bytes
//           (request, occurrence, kind, value);
//   the rest: one byte for each piece of reply the loader takes, which passes
//           it, flips a bit, drops it, cuts it, replaces or inserts a byte,
//           or repeats it.
// The loader is stepped on a fake clock advanced by its period each step.
// What must hold: it ends within a budget of steps that grows with the module
// and with each disturbance; it never sends a request with a wrong check; it
// ends with ST_DONE and result 0 or with another phase and a non-zero result;
// ST_DONE with a full read-back means the board holds the module.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/esiti.h"
#include "comm/porta_seriale.h"
#include "load/load_90fxxx.h"
#include "load/protocollo_boot.h"
#include "tests/fuzz/disturbo.h"
#include "tests/fuzz/verifica.h"
#include "tests/load/scheda_finta.h"
#include "tests/support/cartella.h"
#include "tests/support/immagine.h"

namespace {

using namespace bricola;
using prova::Byte;

constexpr std::uint16_t kChiavi[] = {kGetFirma, kGetVersione, prova::kChiaveGetMicro,
                                     prova::kChiaveVelocitaMassima, prova::kChiaveSetVelocita, kSetRemoto,
                                     kReboot, kLunBuf, kBlank, kErase, kWrite, kRead, kFine,
                                     prova::kChiaveModoDati, prova::kChiaveCodice, prova::kChiaveFlashBlocco};
constexpr std::uint8_t kVersioni[] = {0x60, 0x53, 0x55, 0x68};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dati, std::size_t n) {
  if (n < 4) return 0;
  static prova::CCartellaTemporanea cartella;
  auto linea = std::make_shared<prova::SStatoLinea>();
  prova::InstallaLineaFinta(linea);
  const int opzioniFuzz = dati[0];
  const std::uint32_t lunghezzaModulo = 8u * (1u + dati[1] % 64);
  const std::uint32_t indirizzo = 0xFC0000u + (dati[2] & 0xF0u) * 4u;
  std::size_t p = 4;
  const int numeroGuasti = dati[3] % 17;

  prova::COrologioFinto orologio;
  linea->orologio = &orologio;
  prova::CSchedaFinta scheda(orologio);
  prova::Collega(*linea, scheda);
  scheda.locale.versione = kVersioni[opzioniFuzz >> 6];
  scheda.locale.flashReale = true;
  const bool remota = (opzioniFuzz & 16) != 0;
  if (remota) {
    prova::SScheda r;
    r.versione = scheda.locale.versione;
    r.flashReale = true;
    scheda.remote[0x0123] = r;
  }
  prova::SScheda& bersaglio = remota ? scheda.remote[0x0123] : scheda.locale;
  if (opzioniFuzz & 32) {
    for (std::uint32_t i = 0; i < 16; ++i) bersaglio.flash[0xFC0000u + i * 3] = static_cast<std::uint8_t>(i);
  }
  for (int g = 0; g < numeroGuasti && p + 4 <= n; ++g, p += 4) {
    scheda.guasti.push_back({kChiavi[dati[p] % 16], 1 + dati[p + 1] % 8, static_cast<prova::Guasto>(dati[p + 2] % 8),
                             dati[p + 3]});
  }
  const std::size_t guastiVeri = scheda.guasti.size();

  // The module: a pattern from the input's first bytes.
  const Byte contenuto = prova::Schema(lunghezzaModulo, static_cast<std::uint32_t>(dati[1] | dati[2] << 8));
  prova::CImmagine img;
  img.Dati(indirizzo, contenuto).Fine(0x0010);
  const std::string percorso = cartella.File("modulo.bin");
  Verifica(img.Scrivi(percorso));

  prova::CInterfacciaFinta interfaccia(*linea);
  prova::CScriptDisturbi disturbi(dati + p, n - p);
  Verifica(prova::ApriDisturbata(interfaccia, disturbi, 38400));
  int esito = -1;

  CLoad90Fxxx loader;
  loader.ImpostaOrologio(&orologio);
  int opzioni = OPZ_BOOT_UNIVERSALE;
  if (opzioniFuzz & 1) opzioni |= OPZ_SENZA_RILETTURA;
  if (opzioniFuzz & 2) opzioni |= OPZ_RILETTURA_OTTIMIZZATA;
  if (opzioniFuzz & 4) opzioni |= OPZ_BUFFER_128;
  if (opzioniFuzz & 8) opzioni |= OPZ_VELOCITA_FISSA;
  const std::uint32_t indirizzi[4] = {remota ? 0x0123u : 0u, 0, 0, 0};
  const int velocita[2] = {38400, 19200};
  const std::uint32_t fine = img.Posizione() - 4;
  const int avviato = loader.Avvia(percorso, 0, fine, 0x0010, indirizzi, 0, 3, 1, &interfaccia, 0, velocita, opzioni,
                                   &esito);
  Verifica(avviato == 1 && esito == RC_OK);

  // The budget: the steps of a clean load of this module, and for each
  // disturbance the longest wait and retry it can cost.
  const long pacchetti = 1 + static_cast<long>(lunghezzaModulo) / 128;
  const long budget = 2000 + 40 * pacchetti + 1000 * static_cast<long>(guastiVeri + 1 + (n - p) / 2);
  long passi = 0;
  int aggiorna = 0;
  while (loader.Passo(&aggiorna)) {
    Verifica(++passi <= budget);
    orologio.adesso += loader.PeriodoTimer();
  }
  Verifica(scheda.trameErrate == 0);
  if (loader.fase == ST_DONE) {
    Verifica(loader.esito == RC_OK);
    if (!(opzioni & (OPZ_SENZA_RILETTURA | OPZ_RILETTURA_OTTIMIZZATA))) {
      for (std::uint32_t i = 0; i < lunghezzaModulo; ++i) Verifica(bersaglio.Leggi(indirizzo + i) == contenuto[i]);
    }
  } else {
    Verifica(loader.esito != RC_OK);
  }
  loader.Termina();
  interfaccia.ChiudiLinea();
  return 0;
}
