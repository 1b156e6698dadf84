// The stream socket on Winsock: non-blocking throughout, select for the waits
// (one socket at a time, and select reports a failed connect where WSAPoll
// does not on every Windows).
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <mutex>
#include <string>

#include "platform/presa.h"

namespace bricola {
namespace {

SOCKET Socket(std::intptr_t presa) { return static_cast<SOCKET>(presa); }

// Winsock is started once for the process and left running to its end.
bool AvviaReti() {
  static std::once_flag una;
  static bool avviata = false;
  std::call_once(una, [] {
    WSADATA dati;
    avviata = ::WSAStartup(MAKEWORD(2, 2), &dati) == 0;
  });
  return avviata;
}

timeval Tempo(int ms) {
  ms = std::max(ms, 0);
  timeval t{};
  t.tv_sec = ms / 1000;
  t.tv_usec = (ms % 1000) * 1000;
  return t;
}

// Up to ms for the socket to be readable (lettura) or writable; 1, 0 or
// SOCKET_ERROR. A connect that failed shows in the exception set.
int Attendi(SOCKET s, bool lettura, int ms) {
  fd_set pronte;
  fd_set eccezioni;
  FD_ZERO(&pronte);
  FD_ZERO(&eccezioni);
  FD_SET(s, &pronte);
  FD_SET(s, &eccezioni);
  timeval t = Tempo(ms);
  const int r = ::select(0, lettura ? &pronte : nullptr, lettura ? nullptr : &pronte, &eccezioni, &t);
  return r > 0 ? 1 : r;
}

bool NonBloccante(SOCKET s) {
  u_long uno = 1;
  return ::ioctlsocket(s, FIONBIO, &uno) == 0;
}

}  // namespace

void Presa::Chiudi() {
  if (presa_ == kNessuna) return;
  ::shutdown(Socket(presa_), SD_BOTH);
  ::closesocket(Socket(presa_));
  presa_ = kNessuna;
}

Presa Presa::ConnettiTcp(const std::string& host, int porta, int attesaMs) {
  if (porta < 1 || porta > 65535 || !AvviaReti()) return Presa();
  addrinfo suggerimenti{};
  suggerimenti.ai_family = AF_UNSPEC;
  suggerimenti.ai_socktype = SOCK_STREAM;
  suggerimenti.ai_protocol = IPPROTO_TCP;
  addrinfo* risultati = nullptr;
  const std::string servizio = std::to_string(porta);
  if (::getaddrinfo(host.c_str(), servizio.c_str(), &suggerimenti, &risultati) != 0) return Presa();
  SOCKET sock = INVALID_SOCKET;
  for (addrinfo* a = risultati; a != nullptr && sock == INVALID_SOCKET; a = a->ai_next) {
    const SOCKET s = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (s == INVALID_SOCKET) continue;
    // Not inherited by programs started from this one.
    ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    bool connessa = false;
    if (NonBloccante(s)) {
      connessa = ::connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0;
      if (!connessa && ::WSAGetLastError() == WSAEWOULDBLOCK) {
        int errore = 0;
        int l = sizeof errore;
        connessa = Attendi(s, false, attesaMs) == 1 &&
                   ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&errore), &l) == 0 && errore == 0;
      }
    }
    if (!connessa) {
      ::closesocket(s);
      continue;
    }
    BOOL uno = TRUE;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&uno), sizeof uno);
    sock = s;
  }
  ::freeaddrinfo(risultati);
  return sock == INVALID_SOCKET ? Presa() : Presa(static_cast<std::intptr_t>(sock));
}

// Unix-domain sockets are not offered here (Wine has none): endpoints are TCP.
Presa Presa::ConnettiUnix(const std::string&) { return Presa(); }

int Presa::AttendiLettura(int attesaMs, int* errore) {
  if (presa_ == kNessuna) {
    if (errore != nullptr) *errore = WSAENOTSOCK;
    return -1;
  }
  const int r = Attendi(Socket(presa_), true, attesaMs);
  if (r >= 0) return r;
  if (errore != nullptr) *errore = ::WSAGetLastError();
  return -1;
}

EsitoPresa Presa::Ricevi(std::uint8_t* dati, std::size_t n) {
  EsitoPresa esito;
  if (presa_ == kNessuna) {
    esito.errore = WSAENOTSOCK;
    return esito;
  }
  if (n == 0) return esito;
  const int k = ::recv(Socket(presa_), reinterpret_cast<char*>(dati), static_cast<int>(std::min<std::size_t>(n, 1 << 30)), 0);
  if (k > 0) {
    esito.byte = static_cast<std::size_t>(k);
  } else if (k == 0) {
    esito.chiusa = true;
  } else {
    const int e = ::WSAGetLastError();
    if (e != WSAEWOULDBLOCK) esito.errore = e;
  }
  return esito;
}

EsitoPresa Presa::InviaParte(const std::uint8_t* dati, std::size_t n) {
  EsitoPresa esito;
  if (presa_ == kNessuna) {
    esito.errore = WSAENOTSOCK;
    return esito;
  }
  if (n == 0) return esito;
  const int k = ::send(Socket(presa_), reinterpret_cast<const char*>(dati), static_cast<int>(std::min<std::size_t>(n, 1 << 30)), 0);
  if (k > 0) {
    esito.byte = static_cast<std::size_t>(k);
  } else if (k < 0) {
    const int e = ::WSAGetLastError();
    if (e != WSAEWOULDBLOCK && e != WSAEINTR) esito.errore = e;
  }
  return esito;
}

int Presa::AttendiScrittura(int attesaMs, int* errore) {
  const int r = Attendi(Socket(presa_), false, attesaMs);
  if (r >= 0) return r;
  if (errore != nullptr) *errore = ::WSAGetLastError();
  return -1;
}

// Winsock keeps no receive low-water mark: a wait ends at the first byte.
bool Presa::ImpostaSogliaRicezione(int) { return false; }

bool ErrorePresaChiusaDalPari(int errore) {
  return errore == WSAECONNRESET || errore == WSAECONNABORTED || errore == WSAESHUTDOWN;
}

bool ErrorePresaConnessioneCaduta(int errore) { return ErrorePresaChiusaDalPari(errore) || errore == WSAENOTCONN; }

}  // namespace bricola
