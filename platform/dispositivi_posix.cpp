// The device endpoints on POSIX systems: Unix-domain and TCP stream sockets.
// There is no parallel-port driver device here.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>

#include "platform/canale_dispositivo.h"

namespace bricola {
namespace {

using Orologio = std::chrono::steady_clock;

constexpr std::string_view kPrefissoUnix = "unix:";

class PresaPosix final : public CanaleDispositivo {
 public:
  explicit PresaPosix(int fd) : fd_(fd) {}
  ~PresaPosix() override { Chiudi(); }
  PresaPosix(const PresaPosix&) = delete;
  PresaPosix& operator=(const PresaPosix&) = delete;

  bool Aperto() const override { return fd_ >= 0; }
  void Chiudi() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  bool Invia(const std::uint8_t* dati, std::size_t n) override {
    if (fd_ < 0) return false;
    while (n > 0) {
      const ssize_t k = ::send(fd_, dati, n, MSG_NOSIGNAL);
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) {
        Chiudi();
        return false;
      }
      dati += k;
      n -= static_cast<std::size_t>(k);
    }
    return true;
  }

  bool Ricevi(std::uint8_t* dati, std::size_t n, int attesaMs) override {
    if (fd_ < 0) return false;
    const auto scadenza = Orologio::now() + std::chrono::milliseconds(attesaMs);
    while (n > 0) {
      const auto resto = std::chrono::duration_cast<std::chrono::milliseconds>(scadenza - Orologio::now()).count();
      pollfd p{fd_, POLLIN, 0};
      const int r = resto > 0 ? ::poll(&p, 1, static_cast<int>(resto)) : 0;
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        Chiudi();
        return false;
      }
      const ssize_t k = ::recv(fd_, dati, n, 0);
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) {
        Chiudi();
        return false;
      }
      dati += k;
      n -= static_cast<std::size_t>(k);
    }
    return true;
  }

  void Scarta() override {
    if (fd_ < 0) return;
    std::uint8_t b[256];
    for (;;) {
      const ssize_t k = ::recv(fd_, b, sizeof b, MSG_DONTWAIT);
      if (k > 0) continue;
      if (k == 0) Chiudi();  // the other side has gone
      return;
    }
  }

 private:
  int fd_;
};

int ConnettiUnix(const std::string& percorso) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (percorso.empty() || percorso.size() >= sizeof a.sun_path) return -1;
  std::memcpy(a.sun_path, percorso.c_str(), percorso.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One address, connected within what remains of the wait.
int ConnettiIndirizzo(const addrinfo& a, Orologio::time_point scadenza) {
  const int fd = ::socket(a.ai_family, a.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a.ai_protocol);
  if (fd < 0) return -1;
  int r = ::connect(fd, a.ai_addr, a.ai_addrlen);
  if (r != 0 && errno == EINPROGRESS) {
    for (;;) {
      const auto resto = std::chrono::duration_cast<std::chrono::milliseconds>(scadenza - Orologio::now()).count();
      pollfd p{fd, POLLOUT, 0};
      const int k = resto > 0 ? ::poll(&p, 1, static_cast<int>(resto)) : 0;
      if (k < 0 && errno == EINTR) continue;
      int errore = 0;
      socklen_t l = sizeof errore;
      r = (k == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &errore, &l) == 0 && errore == 0) ? 0 : -1;
      break;
    }
  }
  if (r != 0 || ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return -1;
  }
  // Requests and answers are small: each goes out at once.
  const int uno = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &uno, sizeof uno);
  return fd;
}

int ConnettiTcp(const std::string& host, int porta) {
  addrinfo richiesta{};
  richiesta.ai_family = AF_UNSPEC;
  richiesta.ai_socktype = SOCK_STREAM;
  addrinfo* elenco = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(porta).c_str(), &richiesta, &elenco) != 0) return -1;
  const auto scadenza = Orologio::now() + std::chrono::milliseconds(kAttesaRispostaDispositivoMs);
  int fd = -1;
  for (const addrinfo* a = elenco; a != nullptr && fd < 0; a = a->ai_next) fd = ConnettiIndirizzo(*a, scadenza);
  ::freeaddrinfo(elenco);
  return fd;
}

}  // namespace

std::unique_ptr<CanaleDispositivo> ConnettiCanale(const std::string& punto) {
  int fd = -1;
  std::string host;
  int porta = 0;
  if (punto.compare(0, kPrefissoUnix.size(), kPrefissoUnix) == 0) {
    fd = ConnettiUnix(punto.substr(kPrefissoUnix.size()));
  } else if (AnalizzaPuntoTcp(punto, &host, &porta)) {
    fd = ConnettiTcp(host, porta);
  }
  if (fd < 0) return nullptr;
  return std::make_unique<PresaPosix>(fd);
}

std::unique_ptr<DispositivoDriver> ApriDriverDispositivo(const std::string&) { return nullptr; }

std::vector<int> EnumeraPorteParallele() { return {}; }

std::string DispositivoDriverParallelo(int) { return std::string(); }

std::string PuntoNonDisponibile(const std::string&) { return std::string(); }

}  // namespace bricola
