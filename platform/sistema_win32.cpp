// The system services that differ on Windows: the temporary folder, the way
// file names compare, the roots of paths.
#include <windows.h>

#include "platform/sistema.h"

namespace bricola {

std::string CartellaTemporanea() {
  // %TMP%, %TEMP%, %USERPROFILE% or the Windows folder, as the system picks it.
  char cartella[MAX_PATH + 2] = {};
  const DWORD n = ::GetTempPathA(sizeof cartella, cartella);
  std::string s = n > 0 && n < sizeof cartella ? std::string(cartella, n) : std::string();
  // "C:\" stays as it is: without its separator it would name the drive's current folder.
  while (s.size() > 3 && (s.back() == '\\' || s.back() == '/')) s.pop_back();
  return s;
}

// Names compare without case here, and both separators are one.
bool StessoNomeFile(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x == '/') x = '\\';
    if (y == '/') y = '\\';
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::size_t LunghezzaRadice(std::string_view percorso) { return LunghezzaUnitaWindows(percorso); }

std::string TestoErroreSistema(int errore) {
  char testo[256] = {};
  const DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                   static_cast<DWORD>(errore), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), testo,
                                   sizeof testo, nullptr);
  std::string s(testo, n);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.')) s.pop_back();
  if (s.empty()) s = "error " + std::to_string(errore);
  return s;
}

std::string CartellaCaricatoriAccanto() {
  char percorso[MAX_PATH + 1] = {};
  const DWORD n = ::GetModuleFileNameA(nullptr, percorso, sizeof percorso);
  if (n == 0 || n >= sizeof percorso) return {};
  // ...\bin\bricola.exe -> ...\bootstrap
  std::string s(percorso, n);
  for (int livelli = 0; livelli < 2; ++livelli) {
    const auto separatore = s.find_last_of("\\/");
    if (separatore == std::string::npos) return {};
    s.resize(separatore);
  }
  return s + "\\bootstrap";
}

}  // namespace bricola
