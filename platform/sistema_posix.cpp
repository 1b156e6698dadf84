// The system services that differ from Windows: the temporary folder, the
// way file names compare, the roots of paths.
#include <cstdlib>
#include <cstring>

#include "platform/sistema.h"

namespace bricola {

std::string CartellaTemporanea() {
  const char* t = std::getenv("TMPDIR");
  std::string cartella = (t != nullptr && *t != '\0') ? t : "/tmp";
  while (cartella.size() > 1 && cartella.back() == '/') cartella.pop_back();
  return cartella;
}

bool StessoNomeFile(std::string_view a, std::string_view b) { return a == b; }

// "C:" is a folder's name like any other here.
std::size_t LunghezzaRadice(std::string_view) { return 0; }

std::string TestoErroreSistema(int errore) { return std::strerror(errore); }

// Installed programs find their files where the build put them.
std::string CartellaCaricatoriAccanto() { return {}; }

}  // namespace bricola
