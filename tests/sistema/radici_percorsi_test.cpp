// The roots of Windows paths: what begins a path and is no folder to create.
#include <gtest/gtest.h>

#include <string_view>

#include "platform/sistema.h"

namespace bricola {
namespace {

TEST(UnitaWindows, DriveOrShareThatBeginsThePath) {
  struct Caso {
    std::string_view percorso;
    std::size_t lunghezza;
  };
  const Caso casi[] = {
      {"C:", 2},
      {"C:/Corvanti/chiave", 2},
      {"c:\\Corvanti", 2},
      {"Z:relativo/a", 2},  // the current folder of drive Z, then "relativo"
      {"//server/share/a/b", 14},
      {"\\\\server\\share\\a", 14},
      {"\\\\server\\share", 14},
      {"//server", 0},      // a share needs its name
      {"//server/", 0},
      {"///a/b", 0},
      {"/tmp/a", 0},
      {"relativo/C:/a", 0},
      {"1:/a", 0},
      {":", 0},
      {"", 0},
  };
  for (const auto& c : casi) EXPECT_EQ(LunghezzaUnitaWindows(c.percorso), c.lunghezza) << c.percorso;
}

TEST(UnitaWindows, OnlyWindowsPathsHaveARoot) {
#ifdef _WIN32
  EXPECT_EQ(LunghezzaRadice("C:/a/b"), 2u);
  EXPECT_EQ(LunghezzaRadice("\\\\server\\share\\a"), 14u);
#else
  EXPECT_EQ(LunghezzaRadice("C:/a/b"), 0u);
  EXPECT_EQ(LunghezzaRadice("//server/share/a"), 0u);
#endif
}

}  // namespace
}  // namespace bricola
