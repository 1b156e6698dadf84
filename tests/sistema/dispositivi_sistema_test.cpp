// The device layer's system parts: the parallel-port driver device where the
// system has one, and the endpoint kinds the system offers.
#include <gtest/gtest.h>

#include <string>

#include "platform/dispositivi.h"

namespace bricola {
namespace {

class DispositiviSistema : public ::testing::Test {
 protected:
  void TearDown() override { ImpostaPuntiDispositivi({}); }
};

TEST_F(DispositiviSistema, WithoutAnEndpointTheDriverDeviceOfTheSystemOrNothing) {
#if defined(_WIN32)
  EXPECT_EQ(DispositivoDriverParallelo(0), "\\\\.\\TarvolinxFlash0");
  EXPECT_EQ(DispositivoDriverParallelo(9), "\\\\.\\TarvolinxFlash9");
#else
  EXPECT_EQ(DispositivoDriverParallelo(0), "");
  EXPECT_TRUE(EnumeraPorteParallele().empty());
#endif
  // No driver is installed here: LPT1 and the PIC interface behind it cannot
  // be opened, and nothing hangs or crashes on the way.
  ImpostaPuntiDispositivi({});
  EXPECT_EQ(ApriDriver(0), nullptr);
  EXPECT_EQ(ApriDriverPic(0), nullptr);
  EXPECT_EQ(ApriDriverDispositivo("\\\\.\\TarvolinxFlash7"), nullptr);
  EXPECT_EQ(ApriDriverDispositivo("/dev/null"), nullptr);
  // The machine's parallel ports are numbered from 1, ascending.
  const auto lpt = EnumeraPorteParallele();
  for (std::size_t i = 0; i < lpt.size(); ++i) {
    EXPECT_GE(lpt[i], 1);
    if (i > 0) {
      EXPECT_LT(lpt[i - 1], lpt[i]);
    }
  }
}

TEST_F(DispositiviSistema, UnixEndpointsOnlyWhereTheSystemHasThem) {
  const std::string punto = "unix:/nessuno/qui.sock";
#if defined(_WIN32)
  EXPECT_EQ(PuntoNonDisponibile(punto),
            "unix:/nessuno/qui.sock: Unix-domain sockets are not available on Windows; use tcp:<host>:<port>");
#else
  EXPECT_EQ(PuntoNonDisponibile(punto), "");
#endif
  EXPECT_EQ(PuntoNonDisponibile("tcp:127.0.0.1:7101"), "");
  EXPECT_EQ(ApriDriverPunto(punto), nullptr);
  EXPECT_EQ(ApriChiaveUsbPunto(punto), nullptr);
  ImpostaPuntiDispositivi({punto, {{1, punto}}, {{0, punto}}});
  EXPECT_EQ(ApriChiaveUsb(), nullptr);
  EXPECT_EQ(ApriDriver(0), nullptr);
  EXPECT_EQ(ApriDriverPic(0), nullptr);
}

}  // namespace
}  // namespace bricola
