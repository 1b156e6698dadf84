// Small operating-system services: temporary directory, local time, clocks,
// sleeps, file names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace bricola {

struct OraLocale {
  int anno, mese, giorno, ora, minuto, secondo;
};

// The system's folder for temporary files, always without a trailing separator:
// $TMPDIR when set and not empty, else "/tmp"; on Windows %TMP%, %TEMP%, ...
// as the system picks it.
std::string CartellaTemporanea();
OraLocale OraAttuale();
// Milliseconds of a monotonic clock (arbitrary origin).
std::int64_t MillisecondiMonotoni();
void Dormi(int millisecondi);
// Whether two file names name the same file as the file system compares names:
// letter for letter here, where case matters.
bool StessoNomeFile(std::string_view a, std::string_view b);

// The drive or share that begins a Windows path, as a count of characters:
// "C:" 2 ("C:/x", "C:x" too), "//server/share" and "\\server\share" their
// length; 0 when the path begins with neither. The same on every system.
std::size_t LunghezzaUnitaWindows(std::string_view percorso);
// What begins a path of this system and is no folder of its own (one never
// to create): a drive or share on Windows, nothing elsewhere.
std::size_t LunghezzaRadice(std::string_view percorso);

// The system's text for an error code of its calls (errno here, GetLastError
// and WSAGetLastError on Windows), for the log.
std::string TestoErroreSistema(int errore);

// The folder of the RAM-loader images that comes with the program, where the
// system lays one out beside it: on Windows "bootstrap" next to the program's
// own folder (the zip holds bin\ and bootstrap\ side by side); empty elsewhere,
// where the build names its folder.
std::string CartellaCaricatoriAccanto();

}  // namespace bricola
