// libFuzzer target: the 68331 loader stepped against a 68331 board whose
// requests and whose reception the input disturbs. The board is the
// simulator's (sim/scheda_68331_sim), written from the board's side: it checks
// every frame it gets, stores the packets it accepts, asks again for what it
// did not get (a few times, then it gives up) and says when it has it all.
// The input gives:
//   byte 0: options (bits 0-1 the module's machine code, bit 2 a board of
//           another code, bit 3 the PC's frames disturbed too, bits 4-5 the
//           board's delay before each request, bits 6-7 its attempts);
//   bytes 1-2: module length (0 to 2047);
//   byte 3: number F of board faults (at most 8), then F faults of 4 bytes
//           (kind, packet, times, parameter);
//   the rest: one byte for each frame on the line (the board's, and the PC's
//           with bit 3), which passes it, flips a bit, drops it, cuts it,
//           replaces or inserts a byte, or repeats it.
// The loader is stepped on a fake clock advanced by its period each step.
// What must hold: it ends within a budget of steps; every frame it writes is
// one well-formed frame (delimiters, stuffing, length, checksum) carrying a
// start request or a data packet of at most 128 bytes; it ends with ST_DONE
// and result 0 only when the board's last transfer is complete and holds the
// module, otherwise with a non-zero result.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/esiti.h"
#include "comm/porta_seriale.h"
#include "sim/scheda_68331_sim.h"
#include "targets/load_68331.h"
#include "tests/fuzz/disturbo.h"
#include "tests/fuzz/verifica.h"
#include "tests/support/cartella.h"
#include "tests/support/interfaccia_finta.h"
#include "tests/support/linea_finta.h"
#include "tests/support/orologio_finto.h"

namespace {

using namespace bricola;
using Byte = std::vector<std::uint8_t>;

// The serial line between the loader and the board, on the fake clock.
struct SLinea {
  SLinea(sim::CScheda68331Sim& s, prova::COrologioFinto& o, prova::CScriptDisturbi& sc, bool d)
      : scheda(s), orologio(o), script(sc), disturbaPc(d) {}

  // Every write of the loader must be exactly one good frame of a known message.
  void VerificaTrama(const std::uint8_t* d, int n) {
    sim::CRicevitoreTrame68331 ricevitore;
    sim::CRicevitoreTrame68331::Trama t;
    int trame = 0;
    bool buona = false;
    for (int i = 0; i < n; ++i) {
      if (!ricevitore.Byte(d[i], t)) continue;
      ++trame;
      // The frame must end with the write's last byte.
      if (i != n - 1 || !t.difetto.empty()) break;
      Byte m;
      if (sim::AprePacchetto68331(t.payload, m) != sim::EsitoPacchetto68331::Ok || m.empty()) break;
      if (m[0] == sim::MSG_AVVIO_68331) {
        buona = m.size() == 7 && m[5] == 0 && m[6] == 128;
      } else if (m[0] == sim::MSG_DATI_68331) {
        buona = m.size() >= sim::TESTA_DATI_68331 && m.size() <= sim::TESTA_DATI_68331 + 128;
      }
    }
    if (!(buona && trame == 1 && ricevitore.FuoriTrama() == 0)) ++trameErrate;
  }

  void Emetti(std::vector<sim::Emissione68331> uscite) {
    for (auto& e : uscite) {
      Byte b = std::move(e.byte);
      script.Disturba(b);
      if (!b.empty()) inArrivo.push_back({orologio.adesso + e.ritardoMs, std::move(b)});
    }
    if (scheda.PrendiChiusura()) chiusa = true;
  }

  int Scrivi(const std::uint8_t* d, int n) {
    if (chiusa) return -1;
    VerificaTrama(d, n);
    Byte b(d, d + n);
    if (disturbaPc) script.Disturba(b);
    Emetti(scheda.DalPc(b.data(), b.size(), orologio.adesso, [](const std::string&) {}));
    return n;
  }

  int Leggi(std::uint8_t* buffer, int n) {
    if (chiusa) return -1;
    Emetti(scheda.Tempo(orologio.adesso, [](const std::string&) {}));
    int dati = 0;
    while (dati < n && !inArrivo.empty() && inArrivo.front().quando <= orologio.adesso) {
      Byte& b = inArrivo.front().byte;
      const int k = std::min<int>(n - dati, static_cast<int>(b.size()));
      std::copy(b.begin(), b.begin() + k, buffer + dati);
      b.erase(b.begin(), b.begin() + k);
      dati += k;
      if (b.empty()) inArrivo.pop_front();
    }
    return dati;
  }

  struct SPezzo {
    std::int64_t quando;
    Byte byte;
  };
  sim::CScheda68331Sim& scheda;
  prova::COrologioFinto& orologio;
  prova::CScriptDisturbi& script;
  bool disturbaPc;
  bool chiusa = false;
  std::deque<SPezzo> inArrivo;
  int trameErrate = 0;
};

constexpr std::uint16_t kCodici[] = {0x12A0, 0xFFFF, 0x4747, 0x0047};
constexpr std::uint32_t kRitardi[] = {0, 5, 30, 0};
constexpr int kTentativi[] = {3, 1, 0, 5};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dati, std::size_t n) {
  if (n < 4) return 0;
  static prova::CCartellaTemporanea cartella;

  const int opzioni = dati[0];
  const std::uint16_t codiceModulo = kCodici[opzioni & 3];
  const std::uint32_t lunghezza = dati[1] | (dati[2] & 7u) << 8;
  std::size_t p = 4;

  sim::Config68331 config;
  config.codice = (opzioni & 4) ? 0x0147 : (codiceModulo == 0xFFFF ? 0x12A0 : codiceModulo);
  config.ritardoMs = kRitardi[(opzioni >> 4) & 3];
  config.tentativi = kTentativi[opzioni >> 6];
  int usiGuasti = 0;
  for (int g = 0; g < dati[3] % 9 && p + 4 <= n; ++g, p += 4) {
    sim::Guasto68331 guasto;
    guasto.tipo = static_cast<sim::TipoGuasto68331>(dati[p] % 10);
    guasto.pacchetto = dati[p + 1] == 0xFF ? -1 : dati[p + 1] % 20;
    guasto.volte = 1 + dati[p + 2] % 3;
    guasto.richiesto = dati[p + 3] & 1 ? -1 : dati[p + 3] >> 1;
    guasto.richieste = 1 + dati[p + 3] % 3;
    guasto.copie = 1 + dati[p + 3] % 5;
    guasto.posizione = static_cast<std::int8_t>(dati[p + 3]) % 12;
    guasto.bit = dati[p + 2] >> 5;
    // The faults on the PC's requests: the start request, the data packets, any.
    if (dati[p] & 0x80) guasto.richiesta = (dati[p] & 0x40) ? "*" : (dati[p] & 0x20) ? "dati" : "avvio";
    guasto.dopo = dati[p + 1] % 4;
    config.guasti.push_back(guasto);
    usiGuasti += guasto.tipo == sim::TipoGuasto68331::Raffica ? guasto.volte * guasto.copie : guasto.volte;
  }
  sim::CScheda68331Sim scheda(config);

  // The module: a pattern with many 47s (the delimiter) to stuff.
  Byte modulo(lunghezza);
  for (std::uint32_t i = 0; i < lunghezza; ++i) {
    modulo[i] = i % 5 == 0 ? 0x47 : static_cast<std::uint8_t>(i * 37 + dati[1]);
  }
  const std::string percorso = cartella.File("modulo.bin");
  {
    std::ofstream f(percorso, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(modulo.data()), static_cast<std::streamsize>(modulo.size()));
  }

  prova::COrologioFinto orologio;
  orologio.adesso = 1'000'000;
  prova::CScriptDisturbi script(dati + p, n - p);
  SLinea linea(scheda, orologio, script, (opzioni & 8) != 0);
  auto stato = std::make_shared<prova::SStatoLinea>();
  stato->capo.ricevi = [&linea](const std::uint8_t* d, int k) { return linea.Scrivi(d, k); };
  stato->capo.prendi = [&linea](std::uint8_t* b, int k) { return linea.Leggi(b, k); };
  prova::InstallaLineaFinta(stato);
  prova::CInterfacciaFinta interfaccia(*stato);
  int esito = -1;
  Verifica(interfaccia.ApriLinea(2, 38400, 0, &esito) == 1);

  CLoad68331 loader;
  loader.ImpostaOrologio(&orologio);
  const int velocita[2] = {38400, 19200};
  const std::uint32_t indirizzi[4] = {};
  const int avviato = loader.Avvia(percorso, 0, lunghezza, codiceModulo, indirizzi, 0, 0, 0, &interfaccia, 0,
                                   velocita, 0, &esito);
  Verifica(avviato == 1 && esito == RC_OK);

  // The budget: the steps of a clean transfer, and for each disturbance and
  // each use of a board fault the longest silence it can cost (the loader
  // gives a silent board 10 s, 1000 steps).
  const long pacchetti = 2 + static_cast<long>(lunghezza) / 128;
  const long budget = 3000 + 50 * pacchetti + 1200L * (usiGuasti + 1 + static_cast<long>(script.Lunghezza()) / 2);
  long passi = 0;
  int aggiorna = 0;
  while (loader.Passo(&aggiorna)) {
    Verifica(++passi <= budget);
    orologio.adesso += loader.PeriodoTimer();
  }
  Verifica(linea.trameErrate == 0);
  if (loader.fase == ST_DONE) {
    Verifica(loader.esito == RC_OK);
    Verifica(!scheda.Trasferimenti().empty());
    const sim::Trasferimento68331& t = scheda.Trasferimenti().back();
    Verifica(t.esito == "completo");
    Verifica(t.lunghezza == lunghezza);
    Verifica(t.dati == modulo);
  } else {
    Verifica(loader.fase == ST_FAILED);
    Verifica(loader.esito != RC_OK);
  }
  loader.Termina();
  interfaccia.ChiudiLinea();
  return 0;
}
