// RAM-loader image files for tests: every image the ROM-bootstrap loaders
// read, with its name and length, filled with a pattern from a seed (tests
// never ship target code).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bricola::prova {

struct SFileCaricatore {
  const char* nome;
  std::size_t lunghezza;
};
// Every image: the micro check's checkmicro.bin and the one of each micro's row.
const std::vector<SFileCaricatore>& FileCaricatori();
// The content of one image from a seed (the same seed and name give the same bytes).
std::vector<std::uint8_t> ContenutoCaricatore(const std::string& nome, std::size_t lunghezza,
                                              std::uint32_t seme);
// Writes them all into cartella (created if missing). false on a write error.
bool ScriviCaricatori(const std::string& cartella, std::uint32_t seme = 1);

}  // namespace bricola::prova
