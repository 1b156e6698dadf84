// Network serial ports: a Telnet client speaking the COM-PORT-OPTION of RFC 2217.
//
// There is no reader thread: whoever waits for something from the server (a
// read for its bytes, a line change for its answer, the opening for the
// negotiation) reads the socket itself, through CFlussoRfc2217, which
// separates the data bytes (kept in order, IAC IAC undone) from Telnet
// commands, answers option negotiation and records the server's answers to
// line changes. So a reply wakes the thread that waits for it, and nobody
// else. One waiter at a time reads; a second one waits for its news. Every
// receive happens under the lock, so blocks are taken in the order they came,
// and a notification or a stray command in the middle of the data never costs
// a data byte. While nobody waits, what the server sends waits in the socket,
// as it would in a serial driver's buffer.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/flusso_rfc2217.h"
#include "platform/linee.h"
#include "platform/presa.h"
#include "platform/rfc2217.h"
#include "platform/sistema.h"

namespace bricola {
namespace {

namespace t = rfc2217;

constexpr int kTimeoutConnessioneMs = 3000;
// Same bound as the write total timeout of the port layer.
constexpr int kTimeoutScritturaMs = 5000;
// Received data nobody has taken yet; beyond this the socket is no longer read
// (TCP holds the rest back) until the line is read or purged.
constexpr std::size_t kMaxIngresso = 1 << 20;
// A read still missing at least this many bytes lets them gather in the socket
// (its receive low-water mark) instead of waking for every piece the server
// sends. Fewer come in one or two pieces on any line, and moving the mark
// would cost more calls than it saves.
constexpr std::size_t kSogliaMinima = 32;

using Orologio = std::chrono::steady_clock;

class LineaRfc2217 final : public LineaSeriale {
 public:
  LineaRfc2217(Presa presa, int attesaRispostaMs) : presa_(std::move(presa)), attesaMs_(attesaRispostaMs) {}

  LineaRfc2217(const LineaRfc2217&) = delete;
  LineaRfc2217& operator=(const LineaRfc2217&) = delete;

  // Option negotiation, then 8N1 without flow control at the given speed and
  // lines. False when the server does not agree to COM-PORT-OPTION in time or
  // refuses one of the settings.
  bool Avvia(int baud, bool dtr, bool rts) {
    // We send binary data and take binary data, without go-aheads, and we are
    // the client side of the COM port option. The states are set before
    // anything is read: a server that asks first finds our requests pending
    // and gets no second answer.
    flusso_.ChiediOpzioni();
    const std::uint8_t richieste[] = {
        t::IAC, t::WILL, t::OPT_COM_PORT,          t::IAC, t::WILL, t::OPT_BINARY,
        t::IAC, t::DO,   t::OPT_BINARY,            t::IAC, t::WILL, t::OPT_SUPPRESS_GO_AHEAD,
        t::IAC, t::DO,   t::OPT_SUPPRESS_GO_AHEAD,
    };
    if (!InviaGrezzo(richieste, sizeof richieste)) return false;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      const auto scadenza = Orologio::now() + std::chrono::milliseconds(attesaMs_);
      // The server's DO COM-PORT-OPTION is the agreement; some servers only
      // offer WILL, and their answers to the settings below decide then.
      ++attesaTelnet_;
      AttendiLeggendo(lock, scadenza, [this] {
        return flusso_.Nostra(t::OPT_COM_PORT) != StatoOpzione::Chiesta ||
               flusso_.Loro(t::OPT_COM_PORT) == StatoOpzione::Si;
      });
      --attesaTelnet_;
      if (flusso_.Nostra(t::OPT_COM_PORT) != StatoOpzione::Si && flusso_.Loro(t::OPT_COM_PORT) != StatoOpzione::Si) {
        return false;
      }
    }
    return ImpostaBaud(baud) && Comando(t::SET_DATASIZE, 8) && Comando(t::SET_PARITY, t::PAR_NONE) &&
           ImpostaBitStop(1) && Comando(t::SET_CONTROL, t::CONTROL_FLOW_NONE) && ImpostaDtr(dtr) && ImpostaRts(rts);
  }

  int Scrivi(const std::uint8_t* dati, int lunghezza) override {
    if (lunghezza < 0 || (lunghezza > 0 && dati == nullptr)) return -1;
    std::vector<std::uint8_t> uscita;
    uscita.reserve(static_cast<std::size_t>(lunghezza) + 16);
    for (int i = 0; i < lunghezza; ++i) {
      uscita.push_back(dati[i]);
      if (dati[i] == t::IAC) uscita.push_back(t::IAC);  // a data byte 255 travels doubled
    }
    return InviaGrezzo(uscita.data(), uscita.size()) ? lunghezza : -1;
  }

  int Leggi(std::uint8_t* buffer, int lunghezza, int timeoutMs) override {
    if (lunghezza < 0 || (lunghezza > 0 && buffer == nullptr)) return -1;
    std::unique_lock<std::mutex> lock(mutex_);
    const auto scadenza = Orologio::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
    const auto voluti = static_cast<std::size_t>(lunghezza);
    datiVoluti_ = voluti;
    AttendiLeggendo(lock, scadenza, [&] { return ingresso_.size() >= voluti; });
    datiVoluti_ = 0;
    const std::size_t n = std::min(voluti, ingresso_.size());
    if (n == 0 && chiusa_) return -1;
    for (std::size_t i = 0; i < n; ++i) {
      buffer[i] = ingresso_.front();
      ingresso_.pop_front();
    }
    return static_cast<int>(n);
  }

  bool ImpostaBaud(int baud) override {
    if (baud <= 0) return false;
    const auto b = static_cast<std::uint32_t>(baud);
    const std::uint8_t valore[4] = {static_cast<std::uint8_t>(b >> 24), static_cast<std::uint8_t>(b >> 16),
                                    static_cast<std::uint8_t>(b >> 8), static_cast<std::uint8_t>(b)};
    return Richiesta(t::SET_BAUDRATE, valore, sizeof valore);
  }

  bool ImpostaBitStop(int n) override { return Comando(t::SET_STOPSIZE, n == 2 ? t::STOPSIZE_2 : t::STOPSIZE_1); }
  bool ImpostaDtr(bool alto) override { return Comando(t::SET_CONTROL, alto ? t::CONTROL_DTR_ON : t::CONTROL_DTR_OFF); }
  bool ImpostaRts(bool alto) override { return Comando(t::SET_CONTROL, alto ? t::CONTROL_RTS_ON : t::CONTROL_RTS_OFF); }

  bool SvuotaIngresso() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ingresso_.clear();
    }
    if (!Comando(t::PURGE_DATA, t::PURGE_RECEIVE)) return false;
    // What the server sent before it purged its own buffer is just as stale.
    std::lock_guard<std::mutex> lock(mutex_);
    ingresso_.clear();
    return true;
  }

  std::string Interruzione() const override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (chiusa_) return motivo_;
    }
    // A reset or a write after the server's close: the server has gone.
    const int e = erroreInvio_.load();
    if (e == 0) return {};
    return ErrorePresaChiusaDalPari(e) ? std::string("connessione chiusa dal server")
                                       : std::string("connessione interrotta: ") + TestoErroreSistema(e);
  }

 private:
  bool Comando(std::uint8_t sottocomando, std::uint8_t valore) { return Richiesta(sottocomando, &valore, 1); }

  // Under `lock`, until `pronto()` holds, the connection has ended or the
  // deadline has passed; whether `pronto()` holds. The first waiter reads the
  // socket itself; another one meanwhile waits for what the first one takes,
  // and reads in its turn when the first one leaves.
  template <typename Pronto>
  bool AttendiLeggendo(std::unique_lock<std::mutex>& lock, Orologio::time_point scadenza, Pronto pronto) {
    for (;;) {
      if (pronto()) return true;
      if (chiusa_) return false;
      const auto adesso = Orologio::now();
      if (letturaInCorso_) {
        if (adesso >= scadenza) {
          // What waits below the reading waiter's mark is this one's too.
          Scarica();
          return pronto();
        }
        cv_.wait_until(lock, scadenza);
        continue;
      }
      if (ingresso_.size() >= kMaxIngresso) {
        // Nobody takes the data: wait for a read or a purge to make room.
        if (adesso >= scadenza) return pronto();
        cv_.wait_until(lock, scadenza);
        continue;
      }
      ImpostaSoglia(SogliaVoluta());
      const auto resto = std::chrono::duration_cast<std::chrono::milliseconds>(scadenza - adesso).count();
      const int attesa = resto > 0 ? static_cast<int>(std::min<long long>(resto + 1, 0x7fffffff)) : 0;
      letturaInCorso_ = true;
      lock.unlock();
      int errore = 0;
      const int r = presa_.AttendiLettura(attesa, &errore);
      lock.lock();
      letturaInCorso_ = false;
      // After a timeout there may still be bytes below the mark.
      if (r > 0 || soglia_ > 1) Scarica();
      cv_.notify_all();  // a waiter behind this one looks (and reads in its turn)
      if (Orologio::now() >= scadenza) return pronto();
      if (r < 0) Chiudi(std::string("connessione interrotta: ") + TestoErroreSistema(errore));
    }
  }

  // Under mutex_: the mark the reading waiter needs. A read still short sets
  // it to what it misses (a data byte is at least one byte on the wire, so
  // never later than the last one comes). Whoever waits for a Telnet answer
  // needs every byte at once.
  std::size_t SogliaVoluta() const {
    if (attesaTelnet_ > 0) return 1;
    if (datiVoluti_ <= ingresso_.size()) return 1;
    const std::size_t mancano = datiVoluti_ - ingresso_.size();
    return mancano >= kSogliaMinima ? mancano : 1;
  }

  // Under mutex_: the socket's receive low-water mark, in bytes. Where the
  // system refuses it the mark stays as it was (one byte at worst: the waiter
  // then wakes for every piece, as it always may).
  void ImpostaSoglia(std::size_t byte) {
    const int valore = static_cast<int>(std::min<std::size_t>(byte, 1 << 16));
    if (valore == soglia_) return;
    if (presa_.ImpostaSogliaRicezione(valore)) soglia_ = valore;
  }

  // Under mutex_, for a waiter that arrives while another one reads with a
  // raised mark: the mark comes down, which wakes the one reading at once
  // when anything is there, and at the next byte otherwise.
  void AbbassaSoglia() {
    if (letturaInCorso_ && soglia_ > 1) ImpostaSoglia(1);
  }

  // Under mutex_: everything the socket holds now, through the Telnet state,
  // without waiting; the answers to the server's negotiation go out at once.
  void Scarica() {
    std::array<std::uint8_t, 4096> blocco{};
    std::vector<std::uint8_t> risposteTelnet;
    while (!chiusa_ && ingresso_.size() < kMaxIngresso) {
      const EsitoPresa esito = presa_.Ricevi(blocco.data(), blocco.size());
      if (esito.byte > 0) {
        for (std::size_t i = 0; i < esito.byte; ++i) flusso_.Analizza(blocco[i], ingresso_, risposteTelnet);
        if (esito.byte < blocco.size()) break;
        continue;
      }
      if (esito.Riuscito()) break;  // nothing more for now
      // The end of the connection, or an error on it.
      Chiudi(esito.chiusa ? std::string("connessione chiusa dal server")
                          : std::string("connessione interrotta: ") + TestoErroreSistema(esito.errore));
    }
    // A few bytes: the socket takes them at once.
    if (!risposteTelnet.empty()) InviaGrezzo(risposteTelnet.data(), risposteTelnet.size());
  }

  // Under mutex_: the connection has ended; the first reason stays.
  void Chiudi(std::string motivo) {
    if (chiusa_) return;
    chiusa_ = true;
    motivo_ = std::move(motivo);
    cv_.notify_all();
  }

  // Sends IAC SB COM-PORT-OPTION <sottocomando> <valore> IAC SE and waits for
  // the server's answer (the sub-command plus 100). The change holds only when
  // the answer carries the value asked for.
  bool Richiesta(std::uint8_t sottocomando, const std::uint8_t* valore, std::size_t lunghezza) {
    std::vector<std::uint8_t> uscita = {t::IAC, t::SB, t::OPT_COM_PORT, sottocomando};
    for (std::size_t i = 0; i < lunghezza; ++i) {
      uscita.push_back(valore[i]);
      if (valore[i] == t::IAC) uscita.push_back(t::IAC);
    }
    uscita.push_back(t::IAC);
    uscita.push_back(t::SE);

    std::uint64_t prima;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (chiusa_) return false;
      prima = flusso_.RispostaA(sottocomando).numero;
      ++attesaTelnet_;
      AbbassaSoglia();  // the answer must not wait below a read's mark
    }
    const bool inviato = InviaGrezzo(uscita.data(), uscita.size());
    std::unique_lock<std::mutex> lock(mutex_);
    if (!inviato) {
      --attesaTelnet_;
      return false;
    }
    const auto scadenza = Orologio::now() + std::chrono::milliseconds(attesaMs_);
    const bool risposto =
        AttendiLeggendo(lock, scadenza, [&] { return flusso_.RispostaA(sottocomando).numero != prima; });
    --attesaTelnet_;
    if (!risposto) return false;  // no answer in time: the change did not happen as far as we know
    const auto& risposta = flusso_.RispostaA(sottocomando).valore;
    return risposta.size() == lunghezza && std::equal(risposta.begin(), risposta.end(), valore);
  }

  // Writes bytes already in wire form; all or nothing within the write bound.
  // A connection the server has reset or closed for writing ends the line.
  bool InviaGrezzo(const std::uint8_t* dati, std::size_t lunghezza) {
    std::lock_guard<std::mutex> lockScrittura(mutexScrittura_);
    const EsitoPresa esito = presa_.Invia(dati, lunghezza, kTimeoutScritturaMs);
    // Kept apart from mutex_, which a sender may hold (Scarica).
    if (ErrorePresaConnessioneCaduta(esito.errore)) erroreInvio_ = esito.errore;
    return esito.Riuscito();
  }

  Presa presa_;
  const int attesaMs_;
  std::mutex mutexScrittura_;  // one writer at a time on the socket
  std::atomic<int> erroreInvio_{0};  // the error of a send that found the connection gone

  mutable std::mutex mutex_;  // everything below
  std::condition_variable cv_;
  std::deque<std::uint8_t> ingresso_;
  std::size_t datiVoluti_ = 0;  // bytes a Leggi now waits for (0: none waits)
  int attesaTelnet_ = 0;        // callers waiting for a Telnet answer
  int soglia_ = 1;                 // the socket's receive low-water mark
  bool letturaInCorso_ = false;    // a waiter waits on the socket
  bool chiusa_ = false;  // the connection ended
  std::string motivo_;   // why, for the log
  CFlussoRfc2217 flusso_;  // the Telnet state of the receiving side
};

}  // namespace

bool AnalizzaUrlRfc2217(std::string_view url, std::string* host, int* porta) {
  constexpr std::string_view kSchema = "rfc2217://";
  if (url.size() < kSchema.size()) return false;
  for (std::size_t i = 0; i < kSchema.size(); ++i) {
    char c = url[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kSchema[i]) return false;
  }
  std::string_view resto = url.substr(kSchema.size());
  if (!resto.empty() && resto.back() == '/') resto.remove_suffix(1);
  std::string_view nome;
  std::string_view numero;
  if (!resto.empty() && resto.front() == '[') {
    const auto chiusa = resto.find(']');
    if (chiusa == std::string_view::npos || chiusa + 1 >= resto.size() || resto[chiusa + 1] != ':') return false;
    nome = resto.substr(1, chiusa - 1);
    numero = resto.substr(chiusa + 2);
  } else {
    const auto dueP = resto.rfind(':');
    if (dueP == std::string_view::npos) return false;
    nome = resto.substr(0, dueP);
    numero = resto.substr(dueP + 1);
    if (nome.find(':') != std::string_view::npos) return false;  // IPv6 needs brackets
  }
  if (nome.empty() || numero.empty() || numero.size() > 5) return false;
  for (char c : nome) {
    if (c == '/' || c == '?' || c == '#' || c == '@' || c == ' ' || c == '[' || c == ']') return false;
  }
  int valore = 0;
  for (char c : numero) {
    if (c < '0' || c > '9') return false;
    valore = valore * 10 + (c - '0');
  }
  if (valore < 1 || valore > 65535) return false;
  if (host != nullptr) host->assign(nome);
  if (porta != nullptr) *porta = valore;
  return true;
}

std::unique_ptr<LineaSeriale> ApriLineaRfc2217(const std::string& host, int porta, int baud, bool dtr, bool rts,
                                               int attesaRispostaMs) {
  if (porta < 1 || porta > 65535) return nullptr;
  Presa presa = Presa::ConnettiTcp(host, porta, kTimeoutConnessioneMs);
  if (!presa.Aperta()) return nullptr;
  auto linea = std::make_unique<LineaRfc2217>(std::move(presa), attesaRispostaMs > 0 ? attesaRispostaMs : 1);
  if (!linea->Avvia(baud, dtr, rts)) return nullptr;
  return linea;
}

std::unique_ptr<LineaSeriale> ApriLinea(const std::string& destinazione, int baud, bool dtr, bool rts) {
  std::string host;
  int porta = 0;
  if (AnalizzaUrlRfc2217(destinazione, &host, &porta)) return ApriLineaRfc2217(host, porta, baud, dtr, rts);
  return ApriLineaLocale(destinazione, baud, dtr, rts);
}

}  // namespace bricola
