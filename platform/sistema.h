// Small operating-system services: temporary directory, local time, clocks,
// sleeps, file names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace bricola {

struct OraLocale {
  int anno, mese, giorno, ora, minuto, secondo;
};

// $TMPDIR when set and not empty, else "/tmp"; always without a trailing '/'.
std::string CartellaTemporanea();
OraLocale OraAttuale();
// Milliseconds of a monotonic clock (arbitrary origin).
std::int64_t MillisecondiMonotoni();
void Dormi(int millisecondi);
// Whether two file names name the same file as the file system compares names:
// letter for letter here, where case matters.
bool StessoNomeFile(std::string_view a, std::string_view b);

}  // namespace bricola
