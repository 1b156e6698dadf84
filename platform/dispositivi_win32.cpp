// The device endpoints on Windows: TCP connections through Winsock (there are
// no Unix-domain sockets here), and the parallel-port driver device reached
// with DeviceIoControl.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string_view>

#include "platform/canale_dispositivo.h"

namespace bricola {
namespace {

using Orologio = std::chrono::steady_clock;

constexpr std::string_view kPrefissoUnix = "unix:";
constexpr std::string_view kPrefissoDispositivo = "\\\\.\\";

bool WinsockPronto() {
  static std::once_flag una;
  static bool pronto = false;
  std::call_once(una, [] {
    WSADATA w;
    pronto = ::WSAStartup(MAKEWORD(2, 2), &w) == 0;
  });
  return pronto;
}

int Resto(Orologio::time_point scadenza) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(scadenza - Orologio::now()).count();
  return ms > 0 ? static_cast<int>(ms) : 0;
}

// Waits for the socket to become readable (or writable) within attesaMs.
bool Attendi(SOCKET s, bool scrittura, int attesaMs) {
  fd_set insieme;
  FD_ZERO(&insieme);
  FD_SET(s, &insieme);
  timeval t{attesaMs / 1000, (attesaMs % 1000) * 1000};
  const int r = ::select(0, scrittura ? nullptr : &insieme, scrittura ? &insieme : nullptr, nullptr, &t);
  return r == 1;
}

class PresaWinsock final : public CanaleDispositivo {
 public:
  explicit PresaWinsock(SOCKET s) : s_(s) {}
  ~PresaWinsock() override { Chiudi(); }
  PresaWinsock(const PresaWinsock&) = delete;
  PresaWinsock& operator=(const PresaWinsock&) = delete;

  bool Aperto() const override { return s_ != INVALID_SOCKET; }
  void Chiudi() override {
    if (s_ != INVALID_SOCKET) ::closesocket(s_);
    s_ = INVALID_SOCKET;
  }

  bool Invia(const std::uint8_t* dati, std::size_t n) override {
    if (s_ == INVALID_SOCKET) return false;
    while (n > 0) {
      const int k = ::send(s_, reinterpret_cast<const char*>(dati), static_cast<int>(std::min<std::size_t>(n, 1 << 20)), 0);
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
    if (s_ == INVALID_SOCKET) return false;
    const auto scadenza = Orologio::now() + std::chrono::milliseconds(attesaMs);
    while (n > 0) {
      const int resto = Resto(scadenza);
      if (resto == 0 || !Attendi(s_, false, resto)) {
        Chiudi();
        return false;
      }
      const int k = ::recv(s_, reinterpret_cast<char*>(dati), static_cast<int>(std::min<std::size_t>(n, 1 << 20)), 0);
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
    char b[256];
    while (s_ != INVALID_SOCKET && Attendi(s_, false, 0)) {
      if (::recv(s_, b, sizeof b, 0) <= 0) Chiudi();  // readable with nothing: the other side has gone
    }
  }

 private:
  SOCKET s_;
};

SOCKET ConnettiIndirizzo(const addrinfo& a, Orologio::time_point scadenza) {
  SOCKET s = ::socket(a.ai_family, a.ai_socktype, a.ai_protocol);
  if (s == INVALID_SOCKET) return s;
  u_long nonBloccante = 1;
  ::ioctlsocket(s, FIONBIO, &nonBloccante);
  bool ok = ::connect(s, a.ai_addr, static_cast<int>(a.ai_addrlen)) == 0;
  if (!ok && ::WSAGetLastError() == WSAEWOULDBLOCK && Attendi(s, true, Resto(scadenza))) {
    int errore = 0;
    int l = sizeof errore;
    ok = ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&errore), &l) == 0 && errore == 0;
  }
  nonBloccante = 0;
  if (!ok || ::ioctlsocket(s, FIONBIO, &nonBloccante) != 0) {
    ::closesocket(s);
    return INVALID_SOCKET;
  }
  // Requests and answers are small: each goes out at once.
  const BOOL uno = TRUE;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&uno), sizeof uno);
  return s;
}

SOCKET ConnettiTcp(const std::string& host, int porta) {
  if (!WinsockPronto()) return INVALID_SOCKET;
  addrinfo richiesta{};
  richiesta.ai_family = AF_UNSPEC;
  richiesta.ai_socktype = SOCK_STREAM;
  richiesta.ai_protocol = IPPROTO_TCP;
  addrinfo* elenco = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(porta).c_str(), &richiesta, &elenco) != 0) return INVALID_SOCKET;
  const auto scadenza = Orologio::now() + std::chrono::milliseconds(kAttesaRispostaDispositivoMs);
  SOCKET s = INVALID_SOCKET;
  for (const addrinfo* a = elenco; a != nullptr && s == INVALID_SOCKET; a = a->ai_next)
    s = ConnettiIndirizzo(*a, scadenza);
  ::freeaddrinfo(elenco);
  return s;
}

std::wstring Largo(const std::string& s) {
  if (s.empty()) return std::wstring();
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// The driver device: one DeviceIoControl per request.
class DriverWin32 final : public DispositivoDriver {
 public:
  explicit DriverWin32(HANDLE h) : h_(h) {}
  ~DriverWin32() override { ::CloseHandle(h_); }
  DriverWin32(const DriverWin32&) = delete;
  DriverWin32& operator=(const DriverWin32&) = delete;

  bool Richiesta(std::uint32_t codice, std::span<const std::uint8_t> ingresso, std::uint32_t capacita,
                 std::vector<std::uint8_t>& uscita) override {
    uscita.assign(capacita, 0);
    DWORD resi = 0;
    const BOOL ok = ::DeviceIoControl(h_, codice, const_cast<std::uint8_t*>(ingresso.data()),
                                      static_cast<DWORD>(ingresso.size()), uscita.data(), capacita, &resi, nullptr);
    uscita.resize(std::min<DWORD>(resi, capacita));
    return ok != FALSE;
  }

 private:
  HANDLE h_;
};

}  // namespace

std::unique_ptr<CanaleDispositivo> ConnettiCanale(const std::string& punto) {
  std::string host;
  int porta = 0;
  if (punto.compare(0, kPrefissoUnix.size(), kPrefissoUnix) == 0) {
    static std::once_flag detto;
    std::call_once(detto, [&] { std::fprintf(stderr, "%s\n", PuntoNonDisponibile(punto).c_str()); });
    return nullptr;
  }
  if (!AnalizzaPuntoTcp(punto, &host, &porta)) return nullptr;
  const SOCKET s = ConnettiTcp(host, porta);
  if (s == INVALID_SOCKET) return nullptr;
  return std::make_unique<PresaWinsock>(s);
}

std::unique_ptr<DispositivoDriver> ApriDriverDispositivo(const std::string& nome) {
  if (nome.compare(0, kPrefissoDispositivo.size(), kPrefissoDispositivo) != 0) return nullptr;
  // Read and write, not shared, existing only.
  const HANDLE h = ::CreateFileW(Largo(nome).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  return std::make_unique<DriverWin32>(h);
}

std::vector<int> EnumeraPorteParallele() {
  std::vector<int> porte;
  HKEY k = nullptr;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\PARALLEL PORTS", 0, KEY_QUERY_VALUE, &k) !=
      ERROR_SUCCESS)
    return porte;
  constexpr std::size_t kCapacita = 10;
  for (DWORD i = 0; porte.size() < kCapacita; ++i) {
    wchar_t nome[257];
    wchar_t dati[129];  // 256 bytes
    DWORD lunghezzaNome = 257, byte = sizeof dati - sizeof(wchar_t), tipo = 0;
    if (::RegEnumValueW(k, i, nome, &lunghezzaNome, nullptr, &tipo, reinterpret_cast<BYTE*>(dati), &byte) !=
        ERROR_SUCCESS)
      break;
    dati[byte / sizeof(wchar_t)] = L'\0';
    int n = 0;
    if (tipo == REG_SZ && ::swscanf(dati, L"\\DosDevices\\LPT%d", &n) == 1) porte.push_back(n);
  }
  ::RegCloseKey(k);
  std::sort(porte.begin(), porte.end());
  return porte;
}

std::string DispositivoDriverParallelo(int indice) {
  return std::string(kPrefissoDispositivo) + "TarvolinxFlash" + std::to_string(indice);
}

std::string PuntoNonDisponibile(const std::string& punto) {
  if (punto.compare(0, kPrefissoUnix.size(), kPrefissoUnix) != 0) return std::string();
  return punto + ": Unix-domain sockets are not available on Windows; use tcp:<host>:<port>";
}

}  // namespace bricola
