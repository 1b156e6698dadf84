// The port numbers read from the data of a device map's values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/linee.h"

namespace bricola {
namespace {

TEST(MappaDispositivi, NumbersOfTheValuesThatReadAsThePrefixAndANumberInOrder) {
  EXPECT_EQ(NumeriMappaDispositivi({"COM7", "COM2", "COM4"}, "COM"), (std::vector<int>{2, 4, 7}));
  // Values that do not read are skipped and do not count; what follows the
  // number does not matter, as to a C conversion.
  EXPECT_EQ(NumeriMappaDispositivi({"COM", "com3", "XCOM4", "COMx", "COM12abc", "COM 5", "", "COM0", "COM-2", "COM+9"},
                                   "COM"),
            (std::vector<int>{5, 9, 12}));
  EXPECT_EQ(NumeriMappaDispositivi({"COM99999999999"}, "COM"), std::vector<int>{});
  EXPECT_EQ(NumeriMappaDispositivi({"\\DosDevices\\LPT2", "\\DosDevices\\LPT1", "LPT3"}, "\\DosDevices\\LPT"),
            (std::vector<int>{1, 2}));
  EXPECT_EQ(NumeriMappaDispositivi({}, "COM"), std::vector<int>{});
}

}  // namespace
}  // namespace bricola
