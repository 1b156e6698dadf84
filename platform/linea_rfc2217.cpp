// Network serial ports: a Telnet client speaking the COM-PORT-OPTION of RFC 2217.
//
// One reader thread owns the receiving side of the socket: through
// CFlussoRfc2217 it separates the data bytes (kept in order, IAC IAC undone)
// from Telnet commands, answers option negotiation, and records the server's
// answers to line changes. The calls of LineaSeriale only write to the socket
// and wait on what the reader has stored, so a notification or a stray
// command in the middle of the data never costs a data byte.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/flusso_rfc2217.h"
#include "platform/linee.h"
#include "platform/rfc2217.h"

namespace bricola {
namespace {

namespace t = rfc2217;

constexpr int kTimeoutConnessioneMs = 3000;
// Same bound as the write total timeout of the port layer.
constexpr int kTimeoutScritturaMs = 5000;
// Received data nobody has taken yet; beyond this the reader stops reading the
// socket (TCP holds the rest back) until the line is read or purged.
constexpr std::size_t kMaxIngresso = 1 << 20;

using Orologio = std::chrono::steady_clock;

class LineaRfc2217 final : public LineaSeriale {
 public:
  LineaRfc2217(int sock, int attesaRispostaMs) : sock_(sock), attesaMs_(attesaRispostaMs) {}

  ~LineaRfc2217() override {
    ::shutdown(sock_, SHUT_RDWR);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      fine_ = true;  // also frees a reader waiting for room in the queue
    }
    cv_.notify_all();
    if (lettore_.joinable()) lettore_.join();
    ::close(sock_);
  }
  LineaRfc2217(const LineaRfc2217&) = delete;
  LineaRfc2217& operator=(const LineaRfc2217&) = delete;

  // Option negotiation, then 8N1 without flow control at the given speed and
  // lines. False when the server does not agree to COM-PORT-OPTION in time or
  // refuses one of the settings.
  bool Avvia(int baud, bool dtr, bool rts) {
    // We send binary data and take binary data, without go-aheads, and we are
    // the client side of the COM port option. The states are set before the
    // reader starts: a server that asks first finds our requests pending and
    // gets no second answer.
    flusso_.ChiediOpzioni();
    lettore_ = std::thread([this] { CicloLettura(); });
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
      cv_.wait_until(lock, scadenza, [this] {
        return fine_ || flusso_.Nostra(t::OPT_COM_PORT) != StatoOpzione::Chiesta ||
               flusso_.Loro(t::OPT_COM_PORT) == StatoOpzione::Si;
      });
      --attesaTelnet_;
      if (fine_) return false;
      if (flusso_.Nostra(t::OPT_COM_PORT) != StatoOpzione::Si && flusso_.Loro(t::OPT_COM_PORT) != StatoOpzione::Si) {
        return false;
      }
    }
    return ImpostaBaud(baud) && Comando(t::SET_DATASIZE, 8) && Comando(t::SET_PARITY, t::PARITY_NONE) &&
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
    // The reader wakes this wait only once enough data have come (or for
    // anything that is not plain data), not for every piece of a long reply.
    // While a purge is unanswered what has come may still be stale: nothing is
    // handed out before the answer (or before the wait for it is over).
    datiVoluti_ = voluti;
    for (;;) {
      if (purgheInSospeso_ > 0 && Orologio::now() >= scadenzaPurga_) purgheInSospeso_ = 0;
      if (chiusa_ || (purgheInSospeso_ == 0 && ingresso_.size() >= voluti)) break;
      const auto fino = purgheInSospeso_ > 0 ? std::min(scadenza, scadenzaPurga_) : scadenza;
      if (cv_.wait_until(lock, fino) == std::cv_status::timeout && Orologio::now() >= scadenza) break;
    }
    datiVoluti_ = 0;
    const std::size_t n = purgheInSospeso_ > 0 ? 0 : std::min(voluti, ingresso_.size());
    if (n == 0 && chiusa_) return -1;
    for (std::size_t i = 0; i < n; ++i) {
      buffer[i] = ingresso_.front();
      ingresso_.pop_front();
    }
    if (n > 0 && ingresso_.size() + n >= kMaxIngresso) cv_.notify_all();  // room for a reader held back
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
    cv_.notify_all();
    if (!Comando(t::PURGE_DATA, t::PURGE_RECEIVE)) return false;
    // What the server sent before it purged its own buffer is just as stale.
    std::lock_guard<std::mutex> lock(mutex_);
    ingresso_.clear();
    cv_.notify_all();
    return true;
  }

  // The same purge without the round trip: the request goes out and the
  // caller goes on (its next write follows the purge on the same stream, so the
  // server purges first all the same). The reader drops every data byte that
  // comes before the server's answer, as the server sent it before purging;
  // a read waits for that answer, at most the answer wait, after which what
  // comes is kept (a server that never answers a purge costs one wait, not
  // the data).
  bool SvuotaIngressoSenzaAttesa() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (chiusa_) return false;
      ingresso_.clear();
      if (purgheInSospeso_ == 0) rispostePurga_ = flusso_.RispostaA(t::PURGE_DATA).numero;
      ++purgheInSospeso_;
      scadenzaPurga_ = Orologio::now() + std::chrono::milliseconds(attesaMs_);
    }
    cv_.notify_all();  // room for a reader held back by a full queue
    const std::uint8_t richiesta[] = {t::IAC, t::SB, t::OPT_COM_PORT, t::PURGE_DATA, t::PURGE_RECEIVE, t::IAC, t::SE};
    if (InviaGrezzo(richiesta, sizeof richiesta)) return true;
    std::lock_guard<std::mutex> lock(mutex_);
    purgheInSospeso_ = 0;
    return false;
  }

 private:
  bool Comando(std::uint8_t sottocomando, std::uint8_t valore) { return Richiesta(sottocomando, &valore, 1); }

  // Under mutex_: one block from the socket through the Telnet state. True
  // when somebody waiting must look: a read whose count has come (with no
  // purge unanswered), or a line change or the negotiation waiting for an
  // answer and the block held something besides data. A read still short,
  // or a notification nobody waits for, wakes nobody.
  bool Assimila(const std::uint8_t* dati, std::size_t n, std::vector<std::uint8_t>& risposteTelnet) {
    const std::size_t prima = ingresso_.size();
    const bool soloDati = flusso_.TraIDati();
    for (std::size_t i = 0; i < n; ++i) {
      flusso_.Analizza(dati[i], ingresso_, risposteTelnet);
      if (purgheInSospeso_ > 0) RispostaPurga();
    }
    const bool tuttiDati = soloDati && flusso_.TraIDati() && ingresso_.size() - prima == n;
    if (attesaTelnet_ > 0 && !tuttiDati) return true;
    return datiVoluti_ > 0 && purgheInSospeso_ == 0 && ingresso_.size() >= datiVoluti_;
  }

  // Under mutex_, after each byte while a purge sent without waiting is
  // unanswered: at each answer to a purge, the data before it are stale.
  void RispostaPurga() {
    const std::uint64_t numero = flusso_.RispostaA(t::PURGE_DATA).numero;
    if (numero == rispostePurga_) return;
    const std::uint64_t nuove = numero - rispostePurga_;
    rispostePurga_ = numero;
    ingresso_.clear();
    purgheInSospeso_ = nuove >= static_cast<std::uint64_t>(purgheInSospeso_) ? 0 : purgheInSospeso_ - static_cast<int>(nuove);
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
    }
    const bool inviato = InviaGrezzo(uscita.data(), uscita.size());
    std::unique_lock<std::mutex> lock(mutex_);
    if (!inviato) {
      --attesaTelnet_;
      return false;
    }
    const auto scadenza = Orologio::now() + std::chrono::milliseconds(attesaMs_);
    const bool risposto =
        cv_.wait_until(lock, scadenza, [&] { return chiusa_ || flusso_.RispostaA(sottocomando).numero != prima; });
    --attesaTelnet_;
    if (!risposto) return false;  // no answer in time: the change did not happen as far as we know
    if (flusso_.RispostaA(sottocomando).numero == prima) return false;
    const auto& risposta = flusso_.RispostaA(sottocomando).valore;
    return risposta.size() == lunghezza && std::equal(risposta.begin(), risposta.end(), valore);
  }

  // Writes bytes already in wire form; all or nothing within the write bound.
  bool InviaGrezzo(const std::uint8_t* dati, std::size_t lunghezza) {
    std::lock_guard<std::mutex> lock(mutexScrittura_);
    const auto scadenza = Orologio::now() + std::chrono::milliseconds(kTimeoutScritturaMs);
    std::size_t inviati = 0;
    while (inviati < lunghezza) {
      ssize_t n = ::send(sock_, dati + inviati, lunghezza - inviati, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        inviati += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
      const auto resto =
          std::chrono::duration_cast<std::chrono::milliseconds>(scadenza - Orologio::now()).count();
      if (resto <= 0) return false;
      pollfd p{sock_, POLLOUT, 0};
      if (::poll(&p, 1, static_cast<int>(resto)) < 0 && errno != EINTR) return false;
    }
    return true;
  }

  void CicloLettura() {
    std::array<std::uint8_t, 4096> blocco{};
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [this] { return fine_ || ingresso_.size() < kMaxIngresso; });
        if (fine_) break;
      }
      ssize_t n = ::recv(sock_, blocco.data(), blocco.size(), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      std::vector<std::uint8_t> risposteTelnet;
      bool sveglia;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        sveglia = Assimila(blocco.data(), static_cast<std::size_t>(n), risposteTelnet);
      }
      if (sveglia) cv_.notify_all();
      if (!risposteTelnet.empty()) InviaGrezzo(risposteTelnet.data(), risposteTelnet.size());
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      chiusa_ = true;
    }
    cv_.notify_all();
  }

  const int sock_;
  const int attesaMs_;
  std::thread lettore_;
  std::mutex mutexScrittura_;  // one writer at a time on the socket

  std::mutex mutex_;  // everything below
  std::condition_variable cv_;
  std::deque<std::uint8_t> ingresso_;
  std::size_t datiVoluti_ = 0;  // bytes a Leggi now waits for (0: none waits)
  int attesaTelnet_ = 0;        // callers waiting for a Telnet answer
  int purgheInSospeso_ = 0;        // purges sent without waiting, not yet answered
  std::uint64_t rispostePurga_ = 0;  // purge answers counted so far
  Orologio::time_point scadenzaPurga_{};  // until then a read waits for their answer
  bool chiusa_ = false;  // the connection ended (reader gone)
  bool fine_ = false;    // the object is being destroyed
  CFlussoRfc2217 flusso_;  // the Telnet state of the receiving side
};

// Connects with a bounded wait; the socket stays non-blocking only for the connect.
int Connetti(const std::string& host, int porta) {
  addrinfo suggerimenti{};
  suggerimenti.ai_family = AF_UNSPEC;
  suggerimenti.ai_socktype = SOCK_STREAM;
  addrinfo* risultati = nullptr;
  const std::string servizio = std::to_string(porta);
  if (::getaddrinfo(host.c_str(), servizio.c_str(), &suggerimenti, &risultati) != 0) return -1;
  int sock = -1;
  for (addrinfo* a = risultati; a != nullptr && sock < 0; a = a->ai_next) {
    int s = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (s < 0) continue;
    bool connesso = ::connect(s, a->ai_addr, a->ai_addrlen) == 0;
    if (!connesso && errno == EINPROGRESS) {
      pollfd p{s, POLLOUT, 0};
      int errore = 0;
      socklen_t l = sizeof errore;
      connesso = ::poll(&p, 1, kTimeoutConnessioneMs) == 1 &&
                 ::getsockopt(s, SOL_SOCKET, SO_ERROR, &errore, &l) == 0 && errore == 0;
    }
    if (!connesso) {
      ::close(s);
      continue;
    }
    ::fcntl(s, F_SETFL, ::fcntl(s, F_GETFL) & ~O_NONBLOCK);
    // Requests are a few bytes each and a board answers at once: no Nagle delay.
    int uno = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &uno, sizeof uno);
    sock = s;
  }
  ::freeaddrinfo(risultati);
  return sock;
}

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
  const int sock = Connetti(host, porta);
  if (sock < 0) return nullptr;
  auto linea = std::make_unique<LineaRfc2217>(sock, attesaRispostaMs > 0 ? attesaRispostaMs : 1);
  if (!linea->Avvia(baud, dtr, rts)) return nullptr;
  return linea;
}

}  // namespace bricola
