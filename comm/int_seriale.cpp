#include "comm/int_seriale.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <system_error>
#include <utility>

#include "base/esiti.h"
#include "comm/porta_seriale.h"
#include "platform/linea_seriale.h"

namespace bricola {
namespace {

using Orologio = std::chrono::steady_clock;

// Pause after a failed read or an arming without room, before waiting again.
constexpr int kPausaMs = 10;
// How long ChiudiLinea waits for the receive thread.
constexpr int kAttesaFineThreadMs = 1000;
// The read of one arming is made in slices of at most this length, so that a
// close never waits for a long read, a write waits at most one slice for the
// line's lock, and bytes of a reply that is still incomplete reach the buffer
// within one slice (a line read waits for the whole count it is given). The
// arming still ends as one read: when its byte count has come, its time has
// passed, or a newer arming replaced it. One step period: the loaders look
// at the buffer no more often than that, and every slice is a wake-up of
// this thread for as long as a reply is awaited.
constexpr int kFettaLetturaMs = 10;

void Pausa(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

void CIntSeriale::CTurni::Prendi() {
  std::unique_lock<std::mutex> l(m_);
  const std::uint64_t turno = prossimo_++;
  cv_.wait(l, [&] { return servito_ == turno; });
}

void CIntSeriale::CTurni::Rilascia() {
  {
    std::lock_guard<std::mutex> l(m_);
    ++servito_;
  }
  cv_.notify_all();
}

template <typename F>
int CIntSeriale::ConLinea(int fallita, F&& operazione) {
  turni.Prendi();
  const int r = linea && !interrotta.load() ? operazione(*linea) : fallita;
  turni.Rilascia();
  return r;
}

CIntSeriale::CIntSeriale() = default;

CIntSeriale::~CIntSeriale() {
  if (threadRicezione.joinable() || handle != kHandleNonValido) ChiudiLinea();
}

int CIntSeriale::ApriLinea(int porta, int baud, int flagLinee, int* esito) {
  // Opening an open interface would lose its line and thread: the old line is
  // closed first.
  if (threadRicezione.joinable() || handle != kHandleNonValido) ChiudiLinea();
  numeroPorta = porta;
  velocitaLinea = baud;
  lineeAttive = flagLinee;
  return ApriSu(ApriPorta(porta + 1, baud, flagLinee != 0, flagLinee != 0), esito);
}

int CIntSeriale::ApriSu(std::unique_ptr<LineaSeriale> nuova, int* esito) {
  if (threadRicezione.joinable() || handle != kHandleNonValido) ChiudiLinea();
  if (!nuova) {
    if (esito != nullptr) *esito = RC_PORT_OPEN;
    return 0;
  }
  turni.Prendi();
  linea = std::move(nuova);
  turni.Rilascia();
  return Avvia(esito);
}

int CIntSeriale::Avvia(int* esito) {
  handle = ++aperture;
  {
    std::lock_guard<std::mutex> lock(mutexInterruzione);
    interruzione.clear();
    interrotta = false;
  }
  {
    std::lock_guard<std::mutex> lock(mutexBuffer);
    byteInBuffer = 0;
  }
  fermaThread = 0;
  {
    std::lock_guard<std::mutex> lock(mutexEvento);
    eventoValido = true;
    eventoSegnalato = false;
    threadFinito = false;
    byteRichiesti = 0;
    timeoutRichiesto = 0;
  }
  try {
    threadRicezione = std::thread([this] { ThreadRicezione(); });
  } catch (const std::system_error&) {
    ChiudiLinea();
    if (esito != nullptr) *esito = RC_TIMER_CREATE;
    return 0;
  }
  if (esito != nullptr) *esito = RC_OK;
  return 1;
}

int CIntSeriale::RiapriLinea(int* esito) { return ApriLinea(numeroPorta, velocitaLinea, lineeAttive, esito); }

int CIntSeriale::ChiudiLinea() {
  if (threadRicezione.joinable()) {
    fermaThread = 1;
    SegnalaEvento();
    {
      std::unique_lock<std::mutex> lock(mutexEvento);
      cvEvento.wait_for(lock, std::chrono::milliseconds(kAttesaFineThreadMs), [this] { return threadFinito; });
    }
    // Every call the thread makes on the line is bounded by one read slice,
    // so it has seen fermaThread by now or will within a slice.
    threadRicezione.join();
  }
  turni.Prendi();
  std::unique_ptr<LineaSeriale> chiusa = std::move(linea);
  turni.Rilascia();
  const int esito = chiusa ? 1 : 0;
  chiusa.reset();
  handle = kHandleNonValido;
  std::lock_guard<std::mutex> lock(mutexEvento);
  eventoValido = false;
  eventoSegnalato = false;
  return esito;
}

void CIntSeriale::Controlla() {
  std::string motivo = linea->Interruzione();
  if (motivo.empty()) return;
  {
    std::lock_guard<std::mutex> lock(mutexInterruzione);
    if (interrotta.load()) return;
    interruzione = std::move(motivo);
    interrotta = true;
  }
  std::lock_guard<std::mutex> lock(mutexEvento);
  if (sveglia != nullptr) sveglia->Segnala();
}

std::string CIntSeriale::LineaInterrotta() const {
  std::lock_guard<std::mutex> lock(mutexInterruzione);
  return interruzione;
}

int CIntSeriale::ScriviLinea(const std::uint8_t* dati, int lunghezza) {
  if (lunghezza < 0) return -1;
  return ConLinea(-1, [&](LineaSeriale& l) {
    const int r = l.Scrivi(dati, lunghezza);
    if (r < 0) Controlla();
    return r;
  });
}

int CIntSeriale::LeggiLinea(std::uint8_t* destinazione, int lunghezza) {
  if (lunghezza <= 0 || destinazione == nullptr) return 0;
  std::lock_guard<std::mutex> lock(mutexBuffer);
  const int n = std::min(lunghezza, byteInBuffer);
  if (n > 0) {
    std::memcpy(destinazione, bufferRicezione, static_cast<std::size_t>(n));
    std::memmove(bufferRicezione, bufferRicezione + n, static_cast<std::size_t>(byteInBuffer - n));
    byteInBuffer -= n;
  }
  return n;
}

int CIntSeriale::SvuotaLinea() {
  // The purge waits for the line to confirm it (a network line asks its server).
  ConLinea(0, [&](LineaSeriale& l) {
    if (!l.SvuotaIngresso()) Controlla();
    return 0;
  });
  return 0;
}

int CIntSeriale::LeggiDiretta(std::uint8_t* destinazione, int lunghezza, int timeoutMs) {
  if (lunghezza < 0 || (lunghezza > 0 && destinazione == nullptr)) return -1;
  return ConLinea(-1, [&](LineaSeriale& l) {
    const int r = l.Leggi(destinazione, lunghezza, timeoutMs > 0 ? timeoutMs : 0);
    if (r < 0) Controlla();
    return r;
  });
}

template <typename F>
int CIntSeriale::CambioLinea(F&& cambio) {
  return ConLinea(0, [&](LineaSeriale& l) {
    if (cambio(l)) return 1;
    Controlla();
    return 0;
  });
}

int CIntSeriale::ImpostaBaud(int baud) {
  return CambioLinea([&](LineaSeriale& l) { return l.ImpostaBaud(baud); });
}

int CIntSeriale::ImpostaBitStop(int n) {
  return CambioLinea([&](LineaSeriale& l) { return l.ImpostaBitStop(n == 2 ? 2 : 1); });
}

int CIntSeriale::ImpostaDtr(bool alto) {
  return CambioLinea([&](LineaSeriale& l) { return l.ImpostaDtr(alto); });
}

int CIntSeriale::ImpostaRts(bool alto) {
  return CambioLinea([&](LineaSeriale& l) { return l.ImpostaRts(alto); });
}

void CIntSeriale::AttendiRisposta(int conteggio, int timeoutMs) {
  {
    std::lock_guard<std::mutex> lock(mutexEvento);
    // A signal of an earlier arming must not wake the step after this one.
    ++armamento;
    if (sveglia != nullptr && !interrotta.load()) sveglia->Azzera();
    byteRichiesti = conteggio;
    const unsigned t = timeoutMs > 0 ? static_cast<unsigned>(timeoutMs) : 0u;
    // Three quarters of the caller's time, rounded up: the loader keeps the
    // last quarter to collect the bytes on its own steps.
    timeoutRichiesto = static_cast<int>(t - t / 4);
  }
  SegnalaEvento();
}

// The read of an arming has ended (its count has come or its time is over):
// the step waiting for it may run now. Not for an arming that a newer one has
// replaced meanwhile.
void CIntSeriale::SvegliaPasso(unsigned armato) {
  std::lock_guard<std::mutex> lock(mutexEvento);
  if (armato == armamento && sveglia != nullptr) sveglia->Segnala();
}

int CIntSeriale::ByteRicevuti() const {
  std::lock_guard<std::mutex> lock(mutexBuffer);
  return byteInBuffer;
}

void CIntSeriale::SegnalaEvento() {
  {
    std::lock_guard<std::mutex> lock(mutexEvento);
    if (!eventoValido) return;
    eventoSegnalato = true;
  }
  cvEvento.notify_all();
}

// A newer request was armed: the reply being read is no longer awaited.
bool CIntSeriale::ArmaturaInAttesa() {
  std::lock_guard<std::mutex> lock(mutexEvento);
  return eventoSegnalato;
}

// Waits without limit for the event and resets it; false if it became invalid.
bool CIntSeriale::AttendiEvento() {
  std::unique_lock<std::mutex> lock(mutexEvento);
  cvEvento.wait(lock, [this] { return eventoSegnalato || !eventoValido; });
  if (!eventoValido) return false;
  eventoSegnalato = false;
  return true;
}

void CIntSeriale::ThreadRicezione() {
  // Replies are short and come fast; where the system refuses a higher
  // priority the thread still works, only less promptly under load.
  (void)AlzaPrioritaThread();
  timeoutCorrente = 0;
  std::uint8_t locale[kDimensioneBuffer];
  for (;;) {
    if (!AttendiEvento()) {
      Pausa(kPausaMs);
      if (fermaThread) break;
      continue;
    }
    if (fermaThread) break;
    int richiesti;
    int tempo;
    unsigned armato;
    {
      std::lock_guard<std::mutex> lock(mutexEvento);
      richiesti = byteRichiesti;
      tempo = timeoutRichiesto;
      armato = armamento;
    }
    int n;
    {
      std::lock_guard<std::mutex> lock(mutexBuffer);
      n = std::min(std::max(richiesti, 0), kDimensioneBuffer - byteInBuffer);
    }
    if (n <= 0) {
      Pausa(kPausaMs);
      continue;
    }
    const auto scadenza = Orologio::now() + std::chrono::milliseconds(tempo);
    int letti = 0;
    bool errore = false;
    do {
      const auto resto = std::chrono::duration_cast<std::chrono::milliseconds>(scadenza - Orologio::now()).count();
      const int fetta = static_cast<int>(std::clamp<long long>(resto, 0, kFettaLetturaMs));
      timeoutCorrente = fetta;
      const int r = ConLinea(-1, [&](LineaSeriale& l) {
        const int k = l.Leggi(locale, n - letti, fetta);
        if (k < 0) Controlla();
        return k;
      });
      if (r < 0) {
        errore = true;
        break;
      }
      if (r > 0) {
        std::lock_guard<std::mutex> lock(mutexBuffer);
        const int spazio = kDimensioneBuffer - byteInBuffer;
        const int copia = std::min(r, spazio);
        std::memcpy(bufferRicezione + byteInBuffer, locale, static_cast<std::size_t>(copia));
        byteInBuffer += copia;
        letti += r;
      }
    } while (letti < n && Orologio::now() < scadenza && !fermaThread && !ArmaturaInAttesa());
    // A line that has ended stays quiet; its end has woken the step already.
    if (errore) Pausa(kPausaMs);
    else if (!fermaThread) SvegliaPasso(armato);
  }
  std::lock_guard<std::mutex> lock(mutexEvento);
  threadFinito = true;
  cvEvento.notify_all();
}

}  // namespace bricola
