// libFuzzer target: the PIC loader, through the interface's driver layer,
// against the simulator's PIC board (sim/pic_sim, sim/driver_sim: the board's
// side of every driver request) whose answers the input disturbs. The input
// gives:
//   byte 0: options (bit 0 no read-back, bit 1 a boot module, bits 2-3 the
//           board's stored code: blank, the module's, another; bit 4 a record
//           in the configuration bytes, bit 5 a record outside the flash);
//   byte 1: sectors of the board that already hold data (one bit each, the
//           sector at 0 among them);
//   bytes 2-7: three records (offset in its 4 KiB slot / 8, length / 2);
//   the rest: one byte (or two) for each driver request, which passes its
//           answer, fails it, empties or cuts or lengthens its output, flips a
//           bit of it, replaces a byte of it or sets its status word.
// What must hold: the loader ends within a budget of steps; it ends with
// ST_DONE and result 0 or with ST_FAILED and another result; ST_DONE, when no
// answer was falsified into a believable one, means the board's memory holds
// every record and the signature and code the module leaves; the PIC mode is
// off and the driver handle closed once the interface is closed.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/esiti.h"
#include "comm/int_pic.h"
#include "image/analisi.h"
#include "platform/dispositivi.h"
#include "sim/driver_sim.h"
#include "sim/pic_sim.h"
#include "targets/load_pic.h"
#include "tests/fuzz/driver_banco.h"
#include "tests/fuzz/verifica.h"
#include "tests/support/cartella.h"
#include "tests/support/immagine.h"

namespace {

using namespace bricola;
using Byte = std::vector<std::uint8_t>;

// The board behind the driver device of one iteration.
struct SBanco {
  SBanco(sim::CPicSim& p, const std::uint8_t* s, std::size_t n)
      : pic(p), driver(sim::ConfigDriver{}, nullptr, &pic), script(s), lunghezza(n) {}

  std::uint8_t Prossimo() { return posizione < lunghezza ? script[posizione++] : 0; }

  bool Richiesta(std::uint32_t codice, std::span<const std::uint8_t> ingresso, std::uint32_t capacita,
                 Byte& uscita) {
    ++richieste;
    nlohmann::json voce;
    const bool vero = driver.Richiesta(sessione, codice, Byte(ingresso.begin(), ingresso.end()), capacita, uscita, voce);
    const Byte giusta = uscita;
    bool riesce = vero;
    std::size_t i = 0;
    const std::uint8_t c = prova::DisturbaRisposta(uscita, riesce, i, [this] { return Prossimo(); });
    if (c % 10 == 9) {
      // The status word of the answer (the first u32, or the one after the data of a read).
      const std::size_t s = codice == kCodicePicLeggi ? 512 : 0;
      if (uscita.size() >= s + 4) {
        const std::uint8_t v = (c & 0x80) ? 0 : Prossimo();
        for (int k = 0; k < 4; ++k) uscita[s + static_cast<std::size_t>(k)] = k == 0 ? v : 0;
      }
      riesce = riesce || (c & 0x40);
    }
    // A believable answer that is not the board's: the layer cannot tell it.
    if (riesce && uscita.size() == giusta.size() && (uscita != giusta || !vero)) ++menzogne;
    if (!riesce) uscita.clear();
    return riesce && uscita.size() <= capacita;
  }

  sim::CPicSim& pic;
  sim::CDriverSim driver;
  sim::SessioneDriver sessione;
  const std::uint8_t* script;
  std::size_t lunghezza;
  std::size_t posizione = 0;
  int aperti = 0;
  int chiusi = 0;
  int richieste = 0;
  int menzogne = 0;
};

SBanco* bancoAttuale = nullptr;

constexpr std::uint16_t kCodiceModulo = 0x1020;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dati, std::size_t n) {
  if (n < 8) return 0;
  static prova::CCartellaTemporanea cartella;
  static const bool apritore = [] {
    ImpostaApritoreDriverPic([](int) -> std::unique_ptr<DispositivoDriver> {
      if (!bancoAttuale) return nullptr;
      return std::make_unique<prova::CDriverBanco<SBanco>>(*bancoAttuale);
    });
    return true;
  }();
  (void)apritore;

  const int opzioni = dati[0];
  const bool senzaRilettura = opzioni & 1;
  const bool boot = opzioni & 2;

  // The module: up to three records in slots of 4 KiB, one in the
  // configuration bytes, one past the end of the flash.
  struct SRecord {
    std::uint32_t indirizzo;
    Byte byte;
  };
  std::vector<SRecord> record;
  for (int k = 0; k < 3; ++k) {
    const std::uint32_t lunghezza = 2u * (dati[3 + 2 * k] % 100);
    if (lunghezza == 0) continue;
    const std::uint32_t indirizzo = 0x1000u * static_cast<std::uint32_t>(k * 2) + 8u * (dati[2 + 2 * k] % 0x80);
    Byte b(lunghezza);
    for (std::uint32_t i = 0; i < lunghezza; ++i) {
      // Some runs of FF, which are not written.
      b[i] = (i / 16) % 4 == 3 ? 0xFF : static_cast<std::uint8_t>(i * 29 + dati[1] + k);
    }
    record.push_back({indirizzo, b});
  }
  if (opzioni & 16) {
    const std::uint32_t da = dati[7] % 16;
    Byte b(16 - da);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(0x5A ^ (i * 17));
    record.push_back({0x300000 + da, b});
  }
  if (opzioni & 32) record.push_back({0x9000, Byte{1, 2, 3, 4, 5, 6, 7, 8}});
  if (record.empty()) record.push_back({0x0100, Byte{0x12, 0x34}});

  prova::CImmagine img;
  if (boot) {
    img.Intestazione({.tipoMicro = 3, .tipoModulo = 1, .caricabileRemoto = false, .nonSelezionato = false, .nome = {}});
  } else {
    img.Intestazione(prova::IntestazionePerTipoLoad(5));
  }
  for (const SRecord& r : record) img.Dati(r.indirizzo, r.byte);
  img.Fine(kCodiceModulo);
  const std::string percorso = cartella.File("pic.bin");
  Verifica(img.Scrivi(percorso));
  CAnalisiFile analisi;
  CProgDescr moduli[2];
  int numero = 0, tutti = 0, inutile = 0, grezzo = 0, errore = 0;
  Verifica(analisi.AnalizzaFile(percorso, moduli, 2, numero, tutti, inutile, grezzo, errore) == 1 && numero == 1);

  // The board: a stored code, old data in some sectors.
  sim::ConfigPic config;
  const std::uint16_t codici[4] = {0xFFFF, kCodiceModulo, 0x4321, 0xFFFF};
  config.codice = codici[(opzioni >> 2) & 3];
  for (int s = 0; s < 8; ++s) {
    const std::uint32_t a = s == 0 ? 0 : 0x1000u * static_cast<std::uint32_t>(s - 1) + 0x40u * static_cast<std::uint32_t>(s);
    if (dati[1] & (1 << s)) config.contenuto.push_back({a, Byte(0x50, 0x00)});
  }
  sim::CPicSim pic(config);
  SBanco banco(pic, dati + 8, n - 8);
  bancoAttuale = &banco;

  CIntPic interfaccia;
  int esito = -1;
  if (interfaccia.ApriLinea(0, 0, 0, &esito)) {
    Verifica(PicAperto());
    CLoadPic loader;
    const CProgDescr& m = moduli[0];
    const std::uint32_t indirizzi[4] = {};
    const int velocita[2] = {0, 0};
    esito = -1;
    const int avviato = loader.Avvia(percorso, m.inizio, m.fine, m.codice, indirizzi, m.TipoModulo(), m.TipoLoad(),
                                     m.TipoMicro(), &interfaccia, 0, velocita, senzaRilettura ? OPZ_SENZA_RILETTURA : 0,
                                     &esito);
    Verifica(avviato == 1 && esito == RC_OK);
    // The budget: per 8-byte packet a write, a blank check and an erase at
    // most, per 64 bytes a read-back, and the code and signature steps.
    std::size_t totale = 0;
    for (const SRecord& r : record) totale += r.byte.size();
    const long budget = 20 + 3 * static_cast<long>(totale / 8 + record.size() * 2) + static_cast<long>(totale);
    long passi = 0;
    int aggiorna = 0;
    while (loader.Passo(&aggiorna)) Verifica(++passi <= budget);
    if (loader.fase == ST_DONE) {
      Verifica(loader.esito == RC_OK);
      if (banco.menzogne == 0) {
        for (const SRecord& r : record) {
          for (std::size_t i = 0; i < r.byte.size(); ++i) {
            const std::uint32_t a = r.indirizzo + static_cast<std::uint32_t>(i);
            std::uint8_t letto = 0;
            Verifica(pic.Leggi(a, 1, &letto) == sim::stato::OK);
            const std::uint8_t maschera =
                a >= sim::CPicSim::CONFIG ? sim::CPicSim::NON_IMPLEMENTATI[a - sim::CPicSim::CONFIG] : 0;
            Verifica((letto | maschera) == (r.byte[i] | maschera));
          }
        }
        Verifica(pic.Firma() == (boot ? 0x61 : 0x28));
        Verifica(pic.Codice() == (boot ? 0xFFFF : config.codice));
      }
    } else {
      Verifica(loader.fase == ST_FAILED);
      Verifica(loader.esito != RC_OK);
    }
    loader.Termina();
    interfaccia.ChiudiLinea();
    // The mode off went to the board whatever its answer.
    Verifica(!banco.sessione.modoPic);
  } else {
    Verifica(esito == RC_PORT_OPEN);
  }
  Verifica(!PicAperto());
  Verifica(banco.aperti == banco.chiusi);
  bancoAttuale = nullptr;
  return 0;
}
