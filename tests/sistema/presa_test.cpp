// The stream socket: connecting, the deadlines of its sends and receives, and
// what a closed or vanished peer looks like. The peer is a plain TCP listener
// on 127.0.0.1 written here on the system's own calls.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/presa.h"
#include "platform/sistema.h"

namespace bricola {
namespace {

using Orologio = std::chrono::steady_clock;

#ifdef _WIN32
using Socket = SOCKET;
constexpr Socket kNessuno = INVALID_SOCKET;
void ChiudiSocket(Socket s) { ::closesocket(s); }
#else
using Socket = int;
constexpr Socket kNessuno = -1;
void ChiudiSocket(Socket s) { ::close(s); }
#endif

// A listener on 127.0.0.1 at a free port; Accetta takes one connection.
class Ascolto {
 public:
  Ascolto() {
#ifdef _WIN32
    WSADATA dati;
    ::WSAStartup(MAKEWORD(2, 2), &dati);
#endif
    s_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t l = sizeof a;
    if (::bind(s_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s_, 4) != 0 ||
        ::getsockname(s_, reinterpret_cast<sockaddr*>(&a), &l) != 0) {
      ChiudiSocket(s_);
      s_ = kNessuno;
      return;
    }
    porta_ = ntohs(a.sin_port);
  }
  ~Ascolto() {
    if (s_ != kNessuno) ChiudiSocket(s_);
  }
  Ascolto(const Ascolto&) = delete;
  Ascolto& operator=(const Ascolto&) = delete;

  int Porta() const { return porta_; }
  Socket Accetta() { return ::accept(s_, nullptr, nullptr); }

 private:
  Socket s_ = kNessuno;
  int porta_ = 0;
};

void Manda(Socket s, const std::vector<std::uint8_t>& b) {
  ASSERT_EQ(::send(s, reinterpret_cast<const char*>(b.data()), static_cast<int>(b.size()), 0),
            static_cast<int>(b.size()));
}

long long MsDa(Orologio::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Orologio::now() - t).count();
}

class PresaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(ascolto_.Porta(), 0);
    presa_ = Presa::ConnettiTcp("127.0.0.1", ascolto_.Porta(), 2000);
    ASSERT_TRUE(presa_.Aperta());
    pari_ = ascolto_.Accetta();
    ASSERT_NE(pari_, kNessuno);
  }
  void TearDown() override { ChiudiPari(); }
  void ChiudiPari() {
    if (pari_ != kNessuno) ChiudiSocket(pari_);
    pari_ = kNessuno;
  }

  Ascolto ascolto_;
  Presa presa_;
  Socket pari_ = kNessuno;
};

TEST_F(PresaTest, BytesGoBothWaysAndAReceiveTakesExactlyWhatWasAskedFor) {
  const std::vector<std::uint8_t> uscita = {0x00, 0xff, 0x10, 0x20};
  const EsitoPresa inviati = presa_.Invia(uscita.data(), uscita.size(), 1000);
  EXPECT_TRUE(inviati.Riuscito());
  EXPECT_EQ(inviati.byte, uscita.size());
  std::vector<std::uint8_t> arrivati(uscita.size());
  ASSERT_EQ(::recv(pari_, reinterpret_cast<char*>(arrivati.data()), static_cast<int>(arrivati.size()), MSG_WAITALL),
            static_cast<int>(arrivati.size()));
  EXPECT_EQ(arrivati, uscita);

  // Two pieces, the second late: the receive gathers both; the byte after them
  // stays for the next receive.
  std::thread pari([&] {
    Manda(pari_, {1, 2, 3});
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Manda(pari_, {4, 5, 6});
  });
  std::vector<std::uint8_t> letti(5);
  const EsitoPresa esito = presa_.RiceviTutto(letti.data(), letti.size(), 2000);
  pari.join();
  EXPECT_TRUE(esito.Riuscito());
  EXPECT_EQ(esito.byte, 5u);
  EXPECT_EQ(letti, (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));
  std::uint8_t resto = 0;
  EXPECT_EQ(presa_.AttendiLettura(1000), 1);
  EXPECT_EQ(presa_.Ricevi(&resto, 1).byte, 1u);
  EXPECT_EQ(resto, 6);
}

// A peer that sends less than asked for: the receive ends at its deadline,
// not before and not much after, with what has come.
TEST_F(PresaTest, AShortAnswerEndsAtTheDeadlineWithWhatCame) {
  Manda(pari_, {7, 8, 9});
  std::vector<std::uint8_t> letti(5);
  const auto inizio = Orologio::now();
  const EsitoPresa esito = presa_.RiceviTutto(letti.data(), letti.size(), 300);
  const auto trascorsi = MsDa(inizio);
  EXPECT_TRUE(esito.scaduta);
  EXPECT_FALSE(esito.chiusa);
  EXPECT_EQ(esito.errore, 0);
  EXPECT_EQ(esito.byte, 3u);
  EXPECT_EQ(letti[2], 9);
  EXPECT_GE(trascorsi, 290);
  EXPECT_LT(trascorsi, 1500);

  // Nothing there: a look without waiting says so at once.
  std::uint8_t b = 0;
  EXPECT_EQ(presa_.AttendiLettura(0), 0);
  const EsitoPresa vuoto = presa_.Ricevi(&b, 1);
  EXPECT_TRUE(vuoto.Riuscito());
  EXPECT_EQ(vuoto.byte, 0u);
}

// The peer closes: a waiting receive wakes at once and says so, after the
// bytes that came before the close.
TEST_F(PresaTest, APeerThatClosesEndsTheWaitAtOnce) {
  std::thread pari([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Manda(pari_, {42});
    ChiudiPari();
  });
  std::vector<std::uint8_t> letti(4);
  const auto inizio = Orologio::now();
  const EsitoPresa esito = presa_.RiceviTutto(letti.data(), letti.size(), 5000);
  pari.join();
  EXPECT_TRUE(esito.chiusa);
  EXPECT_FALSE(esito.scaduta);
  EXPECT_EQ(esito.byte, 1u);
  EXPECT_EQ(letti[0], 42);
  EXPECT_LT(MsDa(inizio), 2000);
}

// Sends to a peer that has gone fail soon with an error that says the
// connection is gone.
TEST_F(PresaTest, SendsToAPeerThatHasGoneFailAsAConnectionGone) {
  ChiudiPari();
  const std::vector<std::uint8_t> blocco(1024, 0x55);
  EsitoPresa esito;
  for (int i = 0; i < 200 && esito.Riuscito(); ++i) {
    esito = presa_.Invia(blocco.data(), blocco.size(), 1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(esito.Riuscito());
  EXPECT_FALSE(esito.scaduta);
  EXPECT_TRUE(ErrorePresaConnessioneCaduta(esito.errore)) << TestoErroreSistema(esito.errore);
  EXPECT_FALSE(TestoErroreSistema(esito.errore).empty());
}

// A peer that reads nothing: the send stops at its deadline with the part
// the socket took.
TEST_F(PresaTest, ASendThatFindsNoRoomEndsAtTheDeadline) {
  const std::vector<std::uint8_t> grande(64u << 20, 0xaa);
  const auto inizio = Orologio::now();
  const EsitoPresa esito = presa_.Invia(grande.data(), grande.size(), 300);
  const auto trascorsi = MsDa(inizio);
  EXPECT_TRUE(esito.scaduta);
  EXPECT_EQ(esito.errore, 0);
  EXPECT_GT(esito.byte, 0u);
  EXPECT_LT(esito.byte, grande.size());
  EXPECT_GE(trascorsi, 290);
  EXPECT_LT(trascorsi, 3000);
}

TEST(Presa, NoConnectionWithoutAListenerOrWithABadAddress) {
  int libera = 0;
  {
    Ascolto a;
    libera = a.Porta();
  }
  ASSERT_GT(libera, 0);
  const auto inizio = Orologio::now();
  EXPECT_FALSE(Presa::ConnettiTcp("127.0.0.1", libera, 2000).Aperta());
  EXPECT_LT(MsDa(inizio), 2000);
  EXPECT_FALSE(Presa::ConnettiTcp("127.0.0.1", 0, 2000).Aperta());
  EXPECT_FALSE(Presa::ConnettiTcp("127.0.0.1", 65536, 2000).Aperta());
  EXPECT_FALSE(Presa::ConnettiTcp("no such host.invalid", 1234, 2000).Aperta());
  EXPECT_FALSE(Presa::ConnettiUnix("").Aperta());

  // A closed socket refuses everything and says so.
  Presa chiusa;
  std::uint8_t b = 0;
  EXPECT_EQ(chiusa.AttendiLettura(0), -1);
  EXPECT_NE(chiusa.Ricevi(&b, 1).errore, 0);
  EXPECT_NE(chiusa.Invia(&b, 1, 10).errore, 0);
}

}  // namespace
}  // namespace bricola
