#include "tests/support/linea_finta.h"

#include <algorithm>
#include <chrono>

#include "comm/porta_seriale.h"

namespace bricola::prova {

void SStatoLinea::Arriva(const Byte& b) {
  {
    std::lock_guard<std::mutex> g(mutex);
    ingresso.insert(ingresso.end(), b.begin(), b.end());
  }
  cv.notify_all();
}

std::vector<std::string> SStatoLinea::Eventi() {
  std::lock_guard<std::mutex> g(mutex);
  return diario;
}

Byte SStatoLinea::Scritti() {
  std::lock_guard<std::mutex> g(mutex);
  return scritti;
}

int SStatoLinea::Letture() {
  std::lock_guard<std::mutex> g(mutex);
  return letture;
}

void SStatoLinea::Interrompi(const std::string& motivo) {
  {
    std::lock_guard<std::mutex> g(mutex);
    interrotta = motivo;
  }
  cv.notify_all();
}

std::string SStatoLinea::Interrotta() {
  std::lock_guard<std::mutex> g(mutex);
  return interrotta;
}

int SStatoLinea::Scrivi(const std::uint8_t* dati, int n) {
  std::lock_guard<std::mutex> g(mutex);
  if (guasta || scritturaGuasta || !interrotta.empty()) return -1;
  scritti.insert(scritti.end(), dati, dati + n);
  return capo.ricevi ? capo.ricevi(dati, n) : n;
}

int SStatoLinea::PrendiGiaBloccato(std::uint8_t* b, int n) {
  int k = 0;
  while (k < n && !ingresso.empty()) {
    b[k++] = ingresso.front();
    ingresso.pop_front();
  }
  if (k == n || !capo.prendi) return k;
  const int altri = capo.prendi(b + k, n - k);
  return altri < 0 ? -1 : k + altri;
}

int SStatoLinea::Prendi(std::uint8_t* b, int n) {
  std::lock_guard<std::mutex> g(mutex);
  if (guasta || letturaGuasta || !interrotta.empty()) return -1;
  return PrendiGiaBloccato(b, n);
}

int SStatoLinea::Leggi(std::uint8_t* b, int n, int timeoutMs) {
  std::unique_lock<std::mutex> g(mutex);
  const int attesa = attesaMassimaMs >= 0 ? std::min(timeoutMs, attesaMassimaMs) : timeoutMs;
  const auto fine = std::chrono::steady_clock::now() + std::chrono::milliseconds(attesa);
  ++letture;
  timeoutLetture.push_back(timeoutMs);
  if (guasta || letturaGuasta || !interrotta.empty()) return -1;
  int presi = 0;
  for (;;) {
    const int k = PrendiGiaBloccato(b + presi, n - presi);
    if (k < 0 || !interrotta.empty()) return -1;
    presi += k;
    if (presi >= n || std::chrono::steady_clock::now() >= fine) return presi;
    if (capo.prendi) {
      // The far end makes its bytes visible in its own time: look again soon.
      cv.wait_for(g, std::chrono::milliseconds(1));
    } else {
      cv.wait_until(g, fine, [&] { return !ingresso.empty() || !interrotta.empty(); });
    }
  }
}

bool SStatoLinea::Evento(const char* cosa, int valore) {
  if (guasta) return false;
  eventi.push_back({orologio ? orologio->Millisecondi() : 0, cosa, valore});
  diario.push_back(std::string(cosa) + " " + std::to_string(valore));
  return true;
}

bool SStatoLinea::ImpostaBaud(int b) {
  std::lock_guard<std::mutex> g(mutex);
  if (guasta || baudGuasto) return false;
  baud = b;
  return Evento("baud", b);
}

bool SStatoLinea::ImpostaBitStop(int n) {
  std::lock_guard<std::mutex> g(mutex);
  return Evento("stop", n);
}

bool SStatoLinea::ImpostaDtr(bool alto) {
  std::lock_guard<std::mutex> g(mutex);
  if (!Evento("dtr", alto ? 1 : 0) || senzaModem) return false;
  const bool prima = dtr;
  dtr = alto;
  if (prima && !alto && resetScheda) resetScheda();
  return true;
}

bool SStatoLinea::ImpostaRts(bool alto) {
  std::lock_guard<std::mutex> g(mutex);
  if (!Evento("rts", alto ? 1 : 0) || senzaModem) return false;
  rts = alto;
  return true;
}

bool SStatoLinea::Svuota() {
  std::lock_guard<std::mutex> g(mutex);
  ingresso.clear();
  if (capo.svuota) capo.svuota();
  diario.push_back("svuota");
  return !guasta;
}

void InstallaLineaFinta(std::shared_ptr<SStatoLinea> stato, int numero) {
  ImpostaApritorePorta([stato, numero](int n, int baud, bool dtr, bool rts) -> std::unique_ptr<LineaSeriale> {
    {
      std::lock_guard<std::mutex> g(stato->mutex);
      stato->diario.push_back("apri " + std::to_string(n) + " " + std::to_string(baud) + " " + std::to_string(dtr) +
                              " " + std::to_string(rts));
      if (numero != 0 && n != numero) return nullptr;
      stato->baud = baud;
      ++stato->aperture;
      stato->chiusa = false;
    }
    return std::make_unique<CLineaFinta>(stato);
  });
}

}  // namespace bricola::prova
