// The key and driver devices behind socket endpoints, and the table of where
// each device is.
#include "platform/dispositivi.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/presa.h"

namespace bricola {
namespace {

constexpr std::string_view kPrefissoUnix = "unix:";
constexpr std::string_view kPrefissoTcp = "tcp:";
// A driver output beyond this is taken as a broken answer, not read.
constexpr std::uint32_t kMassimaUscitaDriver = 1u << 20;
// A failed USB get may or may not carry its report: this long is waited for it.
constexpr int kAttesaReportDopoFallimentoMs = 20;

struct Stato {
  std::mutex mutex;
  PuntiDispositivi punti;
  std::function<std::unique_ptr<DispositivoDriver>(int)> apritoreDriver;
  std::function<std::unique_ptr<DispositivoDriver>(int)> apritoreDriverPic;
  std::function<std::unique_ptr<DispositivoHid>()> apritoreUsb;
};

Stato& LoStato() {
  static Stato s;
  return s;
}

using Orologio = std::chrono::steady_clock;

// The connection to an endpoint: a request goes out whole and an answer must
// come whole within the wait; any failure gives the connection up, and every
// later request on it fails at once.
class Connessione {
 public:
  explicit Connessione(Presa presa) : presa_(std::move(presa)) {}

  bool Aperta() const { return presa_.Aperta(); }
  void Chiudi() { presa_.Chiudi(); }

  bool Invia(const std::uint8_t* dati, std::size_t n) {
    if (!presa_.Aperta()) return false;
    if (!presa_.Invia(dati, n, kAttesaRispostaDispositivoMs).Riuscito()) presa_.Chiudi();
    return presa_.Aperta();
  }

  // Exactly n bytes within attesaMs.
  bool Ricevi(std::uint8_t* dati, std::size_t n, int attesaMs = kAttesaRispostaDispositivoMs) {
    if (!presa_.Aperta()) return false;
    if (!presa_.RiceviTutto(dati, n, attesaMs).Riuscito()) presa_.Chiudi();
    return presa_.Aperta();
  }

  // Drops whatever has arrived unasked (a late part of an earlier answer).
  void Scarta() {
    std::uint8_t b[256];
    while (presa_.Aperta()) {
      const EsitoPresa e = presa_.Ricevi(b, sizeof b);
      if (e.chiusa || e.errore != 0) presa_.Chiudi();  // the other side has gone
      if (e.byte == 0) return;
    }
  }

 private:
  Presa presa_;
};

// "unix:<path>" or "tcp:<host>:<port>"; a closed socket for anything else or
// when nothing answers there.
Presa Connetti(const std::string& punto) {
  if (punto.compare(0, kPrefissoUnix.size(), kPrefissoUnix) == 0) {
    if (const std::string perche = PuntoNonDisponibile(punto); !perche.empty()) {
      static std::once_flag detto;
      std::call_once(detto, [&perche] { std::fprintf(stderr, "%s\n", perche.c_str()); });
      return Presa();
    }
    const std::string percorso = punto.substr(kPrefissoUnix.size());
    return percorso.empty() ? Presa() : Presa::ConnettiUnix(percorso);
  }
  std::string host;
  int porta = 0;
  if (!AnalizzaPuntoTcp(punto, &host, &porta)) return Presa();
  return Presa::ConnettiTcp(host, porta, kAttesaRispostaDispositivoMs);
}

std::uint32_t Le32(const std::uint8_t* p) {
  return p[0] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}
void AccodaLe32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) b.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}

class DriverPresa final : public DispositivoDriver {
 public:
  explicit DriverPresa(Presa presa) : presa_(std::move(presa)) {}

  bool Richiesta(std::uint32_t codice, std::span<const std::uint8_t> ingresso, std::uint32_t capacita,
                 std::vector<std::uint8_t>& uscita) override {
    uscita.clear();
    std::vector<std::uint8_t> r;
    r.reserve(12 + ingresso.size());
    AccodaLe32(r, codice);
    AccodaLe32(r, static_cast<std::uint32_t>(ingresso.size()));
    r.insert(r.end(), ingresso.begin(), ingresso.end());
    AccodaLe32(r, capacita);
    presa_.Scarta();
    if (!presa_.Invia(r.data(), r.size())) return false;
    std::uint8_t testa[8];
    if (!presa_.Ricevi(testa, sizeof testa)) return false;
    const std::uint32_t esito = Le32(testa);
    const std::uint32_t n = Le32(testa + 4);
    if (n > kMassimaUscitaDriver) {
      presa_.Chiudi();
      return false;
    }
    uscita.resize(n);
    if (n > 0 && !presa_.Ricevi(uscita.data(), n)) {
      uscita.clear();
      return false;
    }
    return esito == 1 && n <= capacita;
  }

 private:
  Connessione presa_;
};

class HidPresa final : public DispositivoHid {
 public:
  explicit HidPresa(Presa presa) : presa_(std::move(presa)) {}

  bool ImpostaFeature(const std::uint8_t* report) override {
    std::uint8_t r[1 + kLunghezzaReport];
    r[0] = 'S';
    std::memcpy(r + 1, report, kLunghezzaReport);
    presa_.Scarta();
    std::uint8_t esito = 0;
    return presa_.Invia(r, sizeof r) && presa_.Ricevi(&esito, 1) && esito == 1;
  }

  bool LeggiFeature(std::uint8_t* report) override {
    std::uint8_t r[1 + kLunghezzaReport] = {};
    r[0] = 'G';
    r[1] = report[0];
    presa_.Scarta();
    std::uint8_t esito = 0;
    if (!presa_.Invia(r, sizeof r) || !presa_.Ricevi(&esito, 1)) return false;
    if (esito != 1) {
      // A device may send a report with its failure: whatever of it arrives
      // within a short wait is dropped, the rest before the next request.
      const auto scadenza = Orologio::now() + std::chrono::milliseconds(kAttesaReportDopoFallimentoMs);
      while (presa_.Aperta() && Orologio::now() < scadenza) {
        presa_.Scarta();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      return false;
    }
    return presa_.Ricevi(report, kLunghezzaReport);
  }

 private:
  Connessione presa_;
};

}  // namespace

void ImpostaPuntiDispositivi(PuntiDispositivi punti) {
  std::lock_guard<std::mutex> lock(LoStato().mutex);
  LoStato().punti = std::move(punti);
}

PuntiDispositivi PuntiDispositiviAttuali() {
  std::lock_guard<std::mutex> lock(LoStato().mutex);
  return LoStato().punti;
}

bool AnalizzaPuntoTcp(std::string_view punto, std::string* host, int* porta) {
  if (punto.substr(0, kPrefissoTcp.size()) != kPrefissoTcp) return false;
  punto.remove_prefix(kPrefissoTcp.size());
  const auto duePunti = punto.rfind(':');
  if (duePunti == std::string_view::npos) return false;
  std::string_view nome = punto.substr(0, duePunti);
  const std::string_view cifre = punto.substr(duePunti + 1);
  if (nome.size() >= 2 && nome.front() == '[' && nome.back() == ']') {
    nome = nome.substr(1, nome.size() - 2);
  } else if (nome.find(':') != std::string_view::npos) {
    return false;  // an IPv6 address goes between brackets
  }
  if (nome.empty() || cifre.empty() || cifre.size() > 5) return false;
  int n = 0;
  for (char c : cifre) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  if (n < 1 || n > 65535) return false;
  *host = std::string(nome);
  *porta = n;
  return true;
}

std::unique_ptr<DispositivoDriver> ApriDriverPunto(const std::string& punto) {
  if (Presa presa = Connetti(punto); presa.Aperta()) return std::make_unique<DriverPresa>(std::move(presa));
  return ApriDriverDispositivo(punto);
}

std::unique_ptr<DispositivoHid> ApriChiaveUsbPunto(const std::string& punto) {
  Presa presa = Connetti(punto);
  if (!presa.Aperta()) return nullptr;
  return std::make_unique<HidPresa>(std::move(presa));
}

std::unique_ptr<DispositivoDriver> ApriDriver(int indice) {
  std::function<std::unique_ptr<DispositivoDriver>(int)> apritore;
  std::string punto;
  {
    std::lock_guard<std::mutex> lock(LoStato().mutex);
    apritore = LoStato().apritoreDriver;
    const auto it = LoStato().punti.lpt.find(indice + 1);
    if (it != LoStato().punti.lpt.end()) punto = it->second;
  }
  if (apritore) return apritore(indice);
  if (indice < 0) return nullptr;
  // Without an endpoint, the system's own driver device, where there is one.
  if (punto.empty()) punto = DispositivoDriverParallelo(indice);
  if (punto.empty()) return nullptr;
  return ApriDriverPunto(punto);
}

std::unique_ptr<DispositivoDriver> ApriDriverPic(int k) {
  std::function<std::unique_ptr<DispositivoDriver>(int)> apritore;
  std::string punto;
  {
    std::lock_guard<std::mutex> lock(LoStato().mutex);
    apritore = LoStato().apritoreDriverPic;
    const auto it = LoStato().punti.pic.find(k);
    if (it != LoStato().punti.pic.end()) punto = it->second;
  }
  if (apritore) return apritore(k);
  if (k < 0) return nullptr;
  if (!punto.empty()) return ApriDriverPunto(punto);
  return ApriDriver(k);
}

std::unique_ptr<DispositivoHid> ApriChiaveUsb() {
  std::function<std::unique_ptr<DispositivoHid>()> apritore;
  std::string punto;
  {
    std::lock_guard<std::mutex> lock(LoStato().mutex);
    apritore = LoStato().apritoreUsb;
    punto = LoStato().punti.usb;
  }
  if (apritore) return apritore();
  if (punto.empty() || punto == "hid" || punto == "HID") return ApriChiaveHid();
  return ApriChiaveUsbPunto(punto);
}

void ImpostaApritoreDriver(std::function<std::unique_ptr<DispositivoDriver>(int indice)> apritore) {
  std::lock_guard<std::mutex> lock(LoStato().mutex);
  LoStato().apritoreDriver = std::move(apritore);
}

void ImpostaApritoreDriverPic(std::function<std::unique_ptr<DispositivoDriver>(int k)> apritore) {
  std::lock_guard<std::mutex> lock(LoStato().mutex);
  LoStato().apritoreDriverPic = std::move(apritore);
}

void ImpostaApritoreChiaveUsb(std::function<std::unique_ptr<DispositivoHid>()> apritore) {
  std::lock_guard<std::mutex> lock(LoStato().mutex);
  LoStato().apritoreUsb = std::move(apritore);
}

}  // namespace bricola
