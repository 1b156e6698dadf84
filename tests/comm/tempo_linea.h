// What the tests of CIntSeriale share: bytes on the line and the time since a
// moment, in milliseconds.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

namespace bricola {

using Byte = std::vector<std::uint8_t>;
using Orologio = std::chrono::steady_clock;

inline long long MsDa(Orologio::time_point inizio) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Orologio::now() - inizio).count();
}

}  // namespace bricola
