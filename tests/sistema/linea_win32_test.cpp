// The COM port line of Windows, under Wine: the port is a pseudo-terminal of
// the build machine whose other side echoes every byte (com_su_pty.py sets it
// up as the COM port named by BRICOLA_COM_PROVA). Wine cannot move DTR or RTS
// on a pseudo-terminal; everything else of the line is here.
#ifdef _WIN32
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/linee.h"

namespace bricola {
namespace {

using Orologio = std::chrono::steady_clock;

long long MsDa(Orologio::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Orologio::now() - t).count();
}

class LineaWin32Test : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* porta = std::getenv("BRICOLA_COM_PROVA");
    if (porta == nullptr || *porta == '\0') GTEST_SKIP() << "no COM port set up (com_su_pty.py runs this test)";
    linea_ = ApriLineaLocale(porta, 38400, true, true);
    ASSERT_NE(linea_, nullptr) << porta;
    ASSERT_TRUE(linea_->SvuotaIngresso());
  }

  std::unique_ptr<LineaSeriale> linea_;
};

TEST_F(LineaWin32Test, EveryByteValueGoesOutAndComesBackAtTheSpeedsAndStopBitsSet) {
  ASSERT_TRUE(linea_->ImpostaBaud(115200));
  ASSERT_TRUE(linea_->ImpostaBitStop(2));
  ASSERT_TRUE(linea_->ImpostaBitStop(1));
  std::vector<std::uint8_t> uscita(256);
  for (int i = 0; i < 256; ++i) uscita[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  ASSERT_EQ(linea_->Scrivi(uscita.data(), 256), 256);
  std::vector<std::uint8_t> ritorno(256);
  int letti = 0;
  const auto inizio = Orologio::now();
  while (letti < 256 && MsDa(inizio) < 3000) {
    const int n = linea_->Leggi(ritorno.data() + letti, 256 - letti, 500);
    ASSERT_GE(n, 0);
    letti += n;
  }
  EXPECT_EQ(ritorno, uscita);
  EXPECT_EQ(linea_->Interruzione(), "");
}

// A read returns as soon as its count has come, and at its time with what
// came; with no time it takes what is there at once.
TEST_F(LineaWin32Test, AReadEndsWhenItsCountHasComeOrAtItsTime) {
  const std::uint8_t tre[] = {1, 2, 3};
  ASSERT_EQ(linea_->Scrivi(tre, 3), 3);
  std::uint8_t b[8] = {};
  auto inizio = Orologio::now();
  EXPECT_EQ(linea_->Leggi(b, 2, 2000), 2);
  EXPECT_LT(MsDa(inizio), 1000);
  inizio = Orologio::now();
  EXPECT_EQ(linea_->Leggi(b, 5, 300), 1);
  EXPECT_EQ(b[0], 3);
  const auto trascorsi = MsDa(inizio);
  EXPECT_GE(trascorsi, 280);
  EXPECT_LT(trascorsi, 1500);
  inizio = Orologio::now();
  EXPECT_EQ(linea_->Leggi(b, 4, 0), 0);
  EXPECT_LT(MsDa(inizio), 100);
}

TEST_F(LineaWin32Test, APurgeDropsWhatHadCome) {
  const std::uint8_t dati[] = {9, 8, 7, 6};
  ASSERT_EQ(linea_->Scrivi(dati, 4), 4);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(linea_->SvuotaIngresso());
  std::uint8_t b[4] = {};
  EXPECT_EQ(linea_->Leggi(b, 4, 200), 0);
}

// A line change the device refuses (no modem lines here) fails that change
// and leaves the line open.
TEST_F(LineaWin32Test, ARefusedLineChangeDoesNotEndTheLine) {
  (void)linea_->ImpostaDtr(false);
  (void)linea_->ImpostaRts(false);
  EXPECT_EQ(linea_->Interruzione(), "");
  const std::uint8_t uno = 0x55;
  ASSERT_EQ(linea_->Scrivi(&uno, 1), 1);
  std::uint8_t b = 0;
  EXPECT_EQ(linea_->Leggi(&b, 1, 1000), 1);
  EXPECT_EQ(b, 0x55);
}

TEST(LineaWin32, APortThatIsNotThereDoesNotOpen) {
  EXPECT_EQ(ApriLineaLocale("COM97", 38400, false, false), nullptr);
  EXPECT_EQ(ApriLineaLocale("", 38400, false, false), nullptr);
}

}  // namespace
}  // namespace bricola
#endif
