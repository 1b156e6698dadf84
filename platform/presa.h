// A connected stream socket with bounded waits: the network serial client and
// the key and driver endpoints share it. The socket never blocks; every wait
// has a deadline in milliseconds. One implementation per system (BSD sockets,
// Winsock); the network start-up happens on the first connection.
//
// Any thread may send while another one waits for or takes received bytes;
// two threads never receive at once (the caller sees to it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace bricola {

// What a send or a receive did.
struct EsitoPresa {
  std::size_t byte = 0;   // bytes sent or received
  bool chiusa = false;    // receive: the other side has ended the connection
  bool scaduta = false;   // the time ran out first
  int errore = 0;         // the system's error code (0: none)

  // Every byte asked for went through.
  bool Riuscito() const { return !chiusa && !scaduta && errore == 0; }
};

class Presa {
 public:
  Presa() = default;
  ~Presa();
  Presa(Presa&& altra) noexcept;
  Presa& operator=(Presa&& altra) noexcept;
  Presa(const Presa&) = delete;
  Presa& operator=(const Presa&) = delete;

  // TCP to host:porta (a name, an IPv4 or an IPv6 address), each address in
  // turn, each within attesaMs; requests go out at once (no Nagle delay).
  // Closed when nothing answers.
  static Presa ConnettiTcp(const std::string& host, int porta, int attesaMs);
  // A Unix-domain stream socket at `percorso`; closed where the system has
  // none, the path is too long or nothing listens there.
  static Presa ConnettiUnix(const std::string& percorso);

  bool Aperta() const { return presa_ != kNessuna; }
  // Shuts both directions and releases the socket.
  void Chiudi();

  // Waits up to attesaMs (0: only looks) until a receive would not wait: data
  // has come, the other side has ended or the connection has failed.
  // 1 then, 0 when the time ran out, -1 on an error of the wait (*errore).
  int AttendiLettura(int attesaMs, int* errore = nullptr);
  // Up to n bytes of what has come, without waiting. `byte` 0 with no other
  // mark: nothing is there now.
  EsitoPresa Ricevi(std::uint8_t* dati, std::size_t n);
  // Exactly n bytes within attesaMs (fewer: scaduta, chiusa or errore).
  EsitoPresa RiceviTutto(std::uint8_t* dati, std::size_t n, int attesaMs);
  // All n bytes within attesaMs, waiting for room in the socket as needed.
  EsitoPresa Invia(const std::uint8_t* dati, std::size_t n, int attesaMs);

  // The receive low-water mark: a wait for reading ends only once this many
  // bytes are there (or the connection ends). False where the system refuses
  // it; the mark then stays as it was.
  bool ImpostaSogliaRicezione(int byte);

 private:
  static constexpr std::intptr_t kNessuna = -1;
  // The system's halves of Invia: one send of what the socket takes now
  // (`byte` 0 with no other mark: no room now), and the wait for room (as
  // AttendiLettura).
  EsitoPresa InviaParte(const std::uint8_t* dati, std::size_t n);
  int AttendiScrittura(int attesaMs, int* errore);
  explicit Presa(std::intptr_t presa) : presa_(presa) {}
  std::intptr_t presa_ = kNessuna;  // the descriptor, or Winsock's SOCKET
};

// The other side has reset or closed the connection (a send or receive error).
bool ErrorePresaChiusaDalPari(int errore);
// The connection is gone for good: reset, closed, or no longer connected.
bool ErrorePresaConnessioneCaduta(int errore);

}  // namespace bricola
