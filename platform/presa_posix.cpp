// The stream socket on BSD sockets: non-blocking throughout, poll for the
// waits, MSG_NOSIGNAL so a send to a closed peer is an error and not a signal.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/presa.h"

namespace bricola {
namespace {

int Descrittore(std::intptr_t presa) { return static_cast<int>(presa); }

bool NonBloccante(int fd) {
  const int f = ::fcntl(fd, F_GETFL);
  return f >= 0 && ::fcntl(fd, F_SETFL, f | O_NONBLOCK) == 0;
}

}  // namespace

void Presa::Chiudi() {
  if (presa_ == kNessuna) return;
  ::shutdown(Descrittore(presa_), SHUT_RDWR);
  ::close(Descrittore(presa_));
  presa_ = kNessuna;
}

Presa Presa::ConnettiTcp(const std::string& host, int porta, int attesaMs) {
  if (porta < 1 || porta > 65535) return Presa();
  addrinfo suggerimenti{};
  suggerimenti.ai_family = AF_UNSPEC;
  suggerimenti.ai_socktype = SOCK_STREAM;
  addrinfo* risultati = nullptr;
  const std::string servizio = std::to_string(porta);
  if (::getaddrinfo(host.c_str(), servizio.c_str(), &suggerimenti, &risultati) != 0) return Presa();
  int sock = -1;
  for (addrinfo* a = risultati; a != nullptr && sock < 0; a = a->ai_next) {
    const int s = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (s < 0) continue;
    bool connessa = ::connect(s, a->ai_addr, a->ai_addrlen) == 0;
    if (!connessa && errno == EINPROGRESS) {
      pollfd p{s, POLLOUT, 0};
      int errore = 0;
      socklen_t l = sizeof errore;
      connessa = ::poll(&p, 1, attesaMs) == 1 && ::getsockopt(s, SOL_SOCKET, SO_ERROR, &errore, &l) == 0 &&
                 errore == 0;
    }
    if (!connessa) {
      ::close(s);
      continue;
    }
    int uno = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &uno, sizeof uno);
    sock = s;
  }
  ::freeaddrinfo(risultati);
  return sock < 0 ? Presa() : Presa(sock);
}

Presa Presa::ConnettiUnix(const std::string& percorso) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (percorso.empty() || percorso.size() >= sizeof a.sun_path) return Presa();
  std::memcpy(a.sun_path, percorso.c_str(), percorso.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Presa();
  // Connected while blocking: a local listener either takes it or refuses it.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || !NonBloccante(fd)) {
    ::close(fd);
    return Presa();
  }
  return Presa(fd);
}

int Presa::AttendiLettura(int attesaMs, int* errore) {
  if (presa_ == kNessuna) {
    if (errore != nullptr) *errore = EBADF;
    return -1;
  }
  pollfd p{Descrittore(presa_), POLLIN, 0};
  const int r = ::poll(&p, 1, std::max(attesaMs, 0));
  if (r > 0) return 1;
  if (r == 0 || errno == EINTR) return 0;  // a signal: the caller looks at its clock and waits again
  if (errore != nullptr) *errore = errno;
  return -1;
}

EsitoPresa Presa::Ricevi(std::uint8_t* dati, std::size_t n) {
  EsitoPresa esito;
  if (presa_ == kNessuna) {
    esito.errore = EBADF;
    return esito;
  }
  if (n == 0) return esito;
  for (;;) {
    const ssize_t k = ::recv(Descrittore(presa_), dati, n, MSG_DONTWAIT);
    if (k > 0) {
      esito.byte = static_cast<std::size_t>(k);
    } else if (k == 0) {
      esito.chiusa = true;
    } else if (errno == EINTR) {
      continue;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
      esito.errore = errno;
    }
    return esito;
  }
}

EsitoPresa Presa::InviaParte(const std::uint8_t* dati, std::size_t n) {
  EsitoPresa esito;
  if (presa_ == kNessuna) {
    esito.errore = EBADF;
    return esito;
  }
  if (n == 0) return esito;
  for (;;) {
    const ssize_t k = ::send(Descrittore(presa_), dati, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (k > 0) {
      esito.byte = static_cast<std::size_t>(k);
    } else if (k < 0 && errno == EINTR) {
      continue;
    } else if (k < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      esito.errore = errno;
    }
    return esito;
  }
}

int Presa::AttendiScrittura(int attesaMs, int* errore) {
  pollfd p{Descrittore(presa_), POLLOUT, 0};
  const int r = ::poll(&p, 1, std::max(attesaMs, 0));
  if (r > 0) return 1;
  if (r == 0 || errno == EINTR) return 0;
  if (errore != nullptr) *errore = errno;
  return -1;
}

bool Presa::ImpostaSogliaRicezione(int byte) {
  if (presa_ == kNessuna || byte < 1) return false;
  return ::setsockopt(Descrittore(presa_), SOL_SOCKET, SO_RCVLOWAT, &byte, sizeof byte) == 0;
}

bool ErrorePresaChiusaDalPari(int errore) { return errore == ECONNRESET || errore == EPIPE; }

bool ErrorePresaConnessioneCaduta(int errore) { return ErrorePresaChiusaDalPari(errore) || errore == ENOTCONN; }


}  // namespace bricola
