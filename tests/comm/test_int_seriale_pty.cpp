// CIntSeriale over pseudo-terminals: real lines of the system, each with its
// own lock and receive thread.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "comm/int_seriale.h"
#include "tests/comm/tempo_linea.h"
#include "platform/linee.h"

namespace bricola {
namespace {

// Pseudo-terminals: real lines of the system, with the far end in the test.
class Pty {
 public:
  Pty() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0) nome = ::ptsname(master);
  }
  ~Pty() { Chiudi(); }
  void Chiudi() {
    if (master >= 0) ::close(master);
    master = -1;
  }
  int master = -1;
  std::string nome;
};

// Bytes the far end reads within ms.
Byte LeggiMaster(int fd, std::size_t n, int ms = 2000) {
  Byte b;
  const auto inizio = Orologio::now();
  while (b.size() < n && MsDa(inizio) < ms) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    std::uint8_t c[64];
    const ssize_t k = ::read(fd, c, std::min(sizeof c, n - b.size()));
    if (k > 0) b.insert(b.end(), c, c + k);
  }
  return b;
}

// Two lines open in one process, each with its own lock and receive thread:
// requests and replies run on both at once and never mix.
TEST(DueLinee, TwoPseudoTerminalsCarryTrafficAtOnce) {
  Pty a, b;
  ASSERT_FALSE(a.nome.empty());
  ASSERT_FALSE(b.nome.empty());
  CIntSeriale ia, ib;
  int esito = -1;
  ASSERT_EQ(ia.ApriSu(ApriLineaTermios(a.nome, 115200, false, false), &esito), 1);
  ASSERT_EQ(ib.ApriSu(ApriLineaTermios(b.nome, 115200, false, false), &esito), 1);
  EXPECT_NE(ia.handle, kHandleNonValido);
  auto giri = [](CIntSeriale& i, int master, std::uint8_t marca) {
    for (int giro = 0; giro < 40; ++giro) {
      const Byte richiesta = {marca, static_cast<std::uint8_t>(giro), 0xFF};
      i.SvuotaLinea();
      if (i.ScriviLinea(richiesta.data(), 3) != 3) return false;
      i.AttendiRisposta(4, 2000);
      if (LeggiMaster(master, 3) != richiesta) return false;
      const Byte risposta = {static_cast<std::uint8_t>(marca + 1), static_cast<std::uint8_t>(giro), 0x55, 0xAA};
      if (::write(master, risposta.data(), 4) != 4) return false;
      Byte preso(4);
      int presi = 0;
      const auto inizio = Orologio::now();
      while (presi < 4 && MsDa(inizio) < 2000) {
        presi += i.LeggiLinea(preso.data() + presi, 4 - presi);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      if (preso != risposta) return false;
    }
    return true;
  };
  auto su_a = std::async(std::launch::async, [&] { return giri(ia, a.master, 0x10); });
  auto su_b = std::async(std::launch::async, [&] { return giri(ib, b.master, 0x20); });
  EXPECT_TRUE(su_a.get());
  EXPECT_TRUE(su_b.get());
  EXPECT_EQ(ia.ChiudiLinea(), 1);
  EXPECT_EQ(ib.ChiudiLinea(), 1);
}

// The far end of a pseudo-terminal closes while a reply is awaited: the line
// reports its end within a second, the other line does not notice.
TEST(DueLinee, APseudoTerminalClosedAtTheFarEndEndsOnlyItsLine) {
  Pty a, b;
  ASSERT_FALSE(a.nome.empty());
  CIntSeriale ia, ib;
  CSveglia sveglia;
  ia.ImpostaSveglia(&sveglia);
  int esito = -1;
  ASSERT_EQ(ia.ApriSu(ApriLineaTermios(a.nome, 9600, false, false), &esito), 1);
  ASSERT_EQ(ib.ApriSu(ApriLineaTermios(b.nome, 9600, false, false), &esito), 1);
  ia.AttendiRisposta(10, 6000);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const auto inizio = Orologio::now();
  a.Chiudi();
  sveglia.Attendi(1500);
  while (ia.LineaInterrotta().empty() && MsDa(inizio) < 1500) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_LT(MsDa(inizio), 1000);
  EXPECT_EQ(ia.LineaInterrotta().rfind("linea chiusa: ", 0), 0u) << ia.LineaInterrotta();
  const std::uint8_t x = 1;
  EXPECT_EQ(ia.ScriviLinea(&x, 1), -1);
  EXPECT_EQ(ib.LineaInterrotta(), "");
  EXPECT_EQ(ib.ScriviLinea(&x, 1), 1);
  EXPECT_EQ(LeggiMaster(b.master, 1), Byte{1});
  ia.ChiudiLinea();
  ib.ChiudiLinea();
  ia.ImpostaSveglia(nullptr);
}

}  // namespace
}  // namespace bricola
