// What a loader wrote to its log, as the tests of the reply judges read it:
// the lines of the file without their timestamps, and a log line with bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace bricola::prova {

// The lines of the log at file, each without its "dd/mm/yyyy hh:mm:ss " and
// CR LF (none when the file is not there).
inline std::vector<std::string> RigheRegistro(const std::string& file) {
  std::ifstream f(file, std::ios::binary);
  std::vector<std::string> righe;
  std::string riga;
  while (std::getline(f, riga)) {
    if (!riga.empty() && riga.back() == '\r') riga.pop_back();
    righe.push_back(riga.size() > 20 ? riga.substr(20) : std::string());
  }
  return righe;
}

// A log line of bytes: testo, then " %02x" for each.
inline std::string ConByteEsa(const std::string& testo, const std::vector<std::uint8_t>& b) {
  std::string s = testo;
  char c[4];
  for (std::uint8_t v : b) {
    std::snprintf(c, sizeof c, " %02x", v);
    s += c;
  }
  return s;
}

}  // namespace bricola::prova
