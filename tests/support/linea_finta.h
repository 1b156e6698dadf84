// A serial line in memory: what the PC writes is recorded and reaches the far
// end (a board double, or nobody), what the far end sends (or the test pushes)
// is what the PC reads, and every line change is recorded. One state serves
// the port back-end the port layer opens (CLineaFinta) and the in-process
// interface a loader talks to (tests/support/interfaccia_finta.h).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "load/load.h"
#include "platform/linea_seriale.h"

namespace bricola::prova {

using Byte = std::vector<std::uint8_t>;

struct SEventoLinea {
  std::int64_t ms;   // on `orologio`, 0 without one
  std::string cosa;  // "baud", "dtr", "rts", "stop"
  int valore;
};

// The far end: whatever answers on the line. Unset: what is written is only
// recorded, and what is read comes from `ingresso`.
struct SAltroCapo {
  std::function<int(const std::uint8_t*, int)> ricevi;  // bytes from the PC: n, or -1 (the far end is gone)
  std::function<int(std::uint8_t*, int)> prendi;        // up to n bytes it has sent by now; -1: gone
  std::function<void()> svuota;                         // the PC purged its input
};

// Every call below takes `mutex`; so does a test that touches the far end
// while a receive thread reads.
struct SStatoLinea {
  std::mutex mutex;
  std::condition_variable cv;

  // The line.
  COrologio* orologio = nullptr;
  int baud = 0;
  bool dtr = false;
  bool rts = false;
  SAltroCapo capo;
  std::function<void()> resetScheda;  // DTR released after being asserted
  std::deque<std::uint8_t> ingresso;  // bytes pushed by the test, read before the far end's
  // A read waits at most this long whatever its timeout (ms; -1: its timeout),
  // so that a board that never answers does not hold the port a read's whole time.
  int attesaMassimaMs = -1;

  // Faults.
  std::atomic<bool> guasta{false};           // every call fails
  std::atomic<bool> senzaModem{false};       // DTR/RTS changes fail
  std::atomic<bool> baudGuasto{false};       // every baud change fails
  std::atomic<bool> scritturaGuasta{false};  // every write fails
  std::atomic<bool> letturaGuasta{false};    // every read fails
  // Why the line has ended under the PC (empty: it lives); from then on every
  // write and read fails.
  std::string interrotta;

  // What happened.
  Byte scritti;                      // every byte written, in order
  std::vector<SEventoLinea> eventi;  // the line changes
  std::vector<std::string> diario;   // opens, line changes and purges: "apri 3 38400 0 0", "baud 115200", "svuota"
  std::vector<int> timeoutLetture;   // the timeout of every read of the port
  int letture = 0;
  int aperture = 0;  // opens of the port
  std::atomic<bool> chiusa{false};  // the port back-end was destroyed

  // The test's side.
  void Arriva(const Byte& b);
  std::vector<std::string> Eventi();
  Byte Scritti();
  int Letture();
  void Interrompi(const std::string& motivo);
  std::string Interrotta();

  // The PC's side.
  int Scrivi(const std::uint8_t* dati, int n);
  // Waits up to timeoutMs (real time) for n bytes; what has come, or -1.
  int Leggi(std::uint8_t* b, int n, int timeoutMs);
  // What has come by now, without waiting (not counted as a read of the port); -1: gone.
  int Prendi(std::uint8_t* b, int n);
  bool ImpostaBaud(int b);
  bool ImpostaBitStop(int n);
  bool ImpostaDtr(bool alto);
  bool ImpostaRts(bool alto);
  bool Svuota();

 private:
  bool Evento(const char* cosa, int valore);
  int PrendiGiaBloccato(std::uint8_t* b, int n);
};

// The port back-end over a state.
class CLineaFinta final : public LineaSeriale {
 public:
  explicit CLineaFinta(std::shared_ptr<SStatoLinea> s) : stato(std::move(s)) {}
  ~CLineaFinta() override { stato->chiusa = true; }
  int Scrivi(const std::uint8_t* dati, int n) override { return stato->Scrivi(dati, n); }
  int Leggi(std::uint8_t* b, int n, int timeoutMs) override { return stato->Leggi(b, n, timeoutMs); }
  bool ImpostaBaud(int baud) override { return stato->ImpostaBaud(baud); }
  bool ImpostaBitStop(int n) override { return stato->ImpostaBitStop(n); }
  bool ImpostaDtr(bool alto) override { return stato->ImpostaDtr(alto); }
  bool ImpostaRts(bool alto) override { return stato->ImpostaRts(alto); }
  bool SvuotaIngresso() override { return stato->Svuota(); }
  std::string Interruzione() const override { return stato->Interrotta(); }

 private:
  std::shared_ptr<SStatoLinea> stato;
};

// Installs an opener that gives a CLineaFinta over `stato` for COM`numero`
// (every number when 0); each open sets the baud rate and is recorded.
void InstallaLineaFinta(std::shared_ptr<SStatoLinea> stato, int numero = 0);

}  // namespace bricola::prova
