// The settings in the registry of the current user (Windows). The settings-file
// operations are kept for completeness: the registry is the store here.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/archivio_impostazioni.h"

namespace bricola {
namespace {

// The program's texts are in the system's ANSI code page, as its command line
// and its file names; the registry holds them as Unicode.
std::wstring Largo(std::string_view s) {
  if (s.empty()) return std::wstring();
  const int n = ::MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) ::MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string Stretto(std::wstring_view w) {
  if (w.empty()) return std::string();
  const int n = ::WideCharToMultiByte(CP_ACP, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) ::WideCharToMultiByte(CP_ACP, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

// The program's key name: its base name without a folder or ".exe".
std::string NomeChiaveProgramma(std::string_view programma) {
  const auto barra = programma.find_last_of("/\\");
  if (barra != std::string_view::npos) programma.remove_prefix(barra + 1);
  if (programma.size() > 4) {
    std::string coda(programma.substr(programma.size() - 4));
    for (char& c : coda) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (coda == ".exe") programma.remove_suffix(4);
  }
  return std::string(programma);
}

std::string ChiaveProgramma(const ChiaveImpostazioni& chiave) {
  return "Software\\" + chiave.azienda + "\\" + NomeChiaveProgramma(chiave.programma);
}

std::wstring ChiaveSezione(const ChiaveImpostazioni& chiave, std::string_view sezione) {
  return Largo(ChiaveProgramma(chiave) + "\\" + std::string(sezione));
}

// An open registry key, closed with the object.
class Chiave {
 public:
  Chiave() = default;
  ~Chiave() {
    if (k_ != nullptr) ::RegCloseKey(k_);
  }
  Chiave(const Chiave&) = delete;
  Chiave& operator=(const Chiave&) = delete;

  bool Apri(const std::wstring& percorso, REGSAM accesso) {
    return ::RegOpenKeyExW(HKEY_CURRENT_USER, percorso.c_str(), 0, accesso, &k_) == ERROR_SUCCESS;
  }
  bool Crea(const std::wstring& percorso) {
    return ::RegCreateKeyExW(HKEY_CURRENT_USER, percorso.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k_,
                             nullptr) == ERROR_SUCCESS;
  }
  HKEY k() const { return k_; }

 private:
  HKEY k_ = nullptr;
};

// A REG_SZ value's text (the ending NULs dropped); false for any other type.
bool TestoValore(HKEY k, const wchar_t* nome, std::string* valore) {
  DWORD tipo = 0, byte = 0;
  if (::RegQueryValueExW(k, nome, nullptr, &tipo, nullptr, &byte) != ERROR_SUCCESS || tipo != REG_SZ) return false;
  std::wstring w(byte / sizeof(wchar_t) + 1, L'\0');
  byte = static_cast<DWORD>(w.size() * sizeof(wchar_t));
  if (::RegQueryValueExW(k, nome, nullptr, &tipo, reinterpret_cast<BYTE*>(w.data()), &byte) != ERROR_SUCCESS ||
      tipo != REG_SZ)
    return false;
  w.resize(byte / sizeof(wchar_t));
  while (!w.empty() && w.back() == L'\0') w.pop_back();
  *valore = Stretto(w);
  return true;
}

}  // namespace

std::string CartellaConfigurazione() {
  const char* dati = std::getenv("APPDATA");
  if (dati != nullptr && dati[0] != '\0') return dati;
  const char* casa = std::getenv("USERPROFILE");
  return casa != nullptr ? std::string(casa) : std::string(".");
}

bool SostituisciFile(const std::string& percorso, const std::string& testo, const std::string& daParte) {
  static std::atomic<unsigned> contatore{0};
  const std::string temporaneo =
      percorso + ".nuovo-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(contatore++);
  {
    std::ofstream f(std::filesystem::path(temporaneo), std::ios::binary | std::ios::trunc);
    f << testo;
    f.flush();
    if (!f) {
      std::error_code e;
      std::filesystem::remove(std::filesystem::path(temporaneo), e);
      return false;
    }
  }
  const std::wstring vecchio = Largo(percorso);
  bool ok = daParte.empty() ||
            ::MoveFileExW(vecchio.c_str(), Largo(daParte).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  ok = ok && ::MoveFileExW(Largo(temporaneo).c_str(), vecchio.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  if (!ok) ::DeleteFileW(Largo(temporaneo).c_str());
  return ok;
}

// One writer at a time is the registry's own business; a folder is not locked here.
BloccoCartella::BloccoCartella(const std::string&) : maniglia_(-1) {}
BloccoCartella::~BloccoCartella() = default;

bool RegistroImpostazioniPresente() { return true; }

std::string PercorsoRegistroImpostazioni(const ChiaveImpostazioni& chiave) {
  return "HKEY_CURRENT_USER\\" + ChiaveProgramma(chiave);
}

bool LeggiRegistroIntero(const ChiaveImpostazioni& chiave, std::string_view sezione, std::string_view nome,
                         int* valore) {
  Chiave k;
  if (!k.Apri(ChiaveSezione(chiave, sezione), KEY_QUERY_VALUE)) return false;
  DWORD tipo = 0, v = 0, byte = sizeof v;
  if (::RegQueryValueExW(k.k(), Largo(nome).c_str(), nullptr, &tipo, reinterpret_cast<BYTE*>(&v), &byte) !=
          ERROR_SUCCESS ||
      tipo != REG_DWORD || byte != sizeof v)
    return false;
  *valore = static_cast<int>(v);
  return true;
}

bool LeggiRegistroTesto(const ChiaveImpostazioni& chiave, std::string_view sezione, std::string_view nome,
                        std::string* valore) {
  Chiave k;
  if (!k.Apri(ChiaveSezione(chiave, sezione), KEY_QUERY_VALUE)) return false;
  return TestoValore(k.k(), Largo(nome).c_str(), valore);
}

bool ScriviRegistroIntero(const ChiaveImpostazioni& chiave, std::string_view sezione, std::string_view nome,
                          int valore) {
  Chiave k;
  if (!k.Crea(ChiaveSezione(chiave, sezione))) return false;
  const DWORD v = static_cast<DWORD>(valore);
  return ::RegSetValueExW(k.k(), Largo(nome).c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v) ==
         ERROR_SUCCESS;
}

bool ScriviRegistroTesto(const ChiaveImpostazioni& chiave, std::string_view sezione, std::string_view nome,
                         std::string_view valore) {
  Chiave k;
  if (!k.Crea(ChiaveSezione(chiave, sezione))) return false;
  const std::wstring w = Largo(valore);
  return ::RegSetValueExW(k.k(), Largo(nome).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(w.c_str()),
                          static_cast<DWORD>((w.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

std::vector<std::pair<std::string, std::string>> VociRegistro(const ChiaveImpostazioni& chiave,
                                                              std::string_view sezione) {
  std::vector<std::pair<std::string, std::string>> voci;
  Chiave k;
  if (!k.Apri(ChiaveSezione(chiave, sezione), KEY_QUERY_VALUE)) return voci;
  DWORD lunghezzaMassima = 0;
  if (::RegQueryInfoKeyW(k.k(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &lunghezzaMassima,
                         nullptr, nullptr, nullptr) != ERROR_SUCCESS)
    return voci;
  std::wstring nome(lunghezzaMassima + 1, L'\0');
  for (DWORD i = 0;; ++i) {
    DWORD n = static_cast<DWORD>(nome.size());
    if (::RegEnumValueW(k.k(), i, nome.data(), &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    const std::wstring questo(nome.data(), n);
    std::string testo;
    if (TestoValore(k.k(), questo.c_str(), &testo)) voci.emplace_back(Stretto(questo), std::move(testo));
  }
  return voci;
}

bool CancellaRegistroImpostazioni(const ChiaveImpostazioni& chiave) {
  const LSTATUS r = ::RegDeleteTreeW(HKEY_CURRENT_USER, Largo(ChiaveProgramma(chiave)).c_str());
  return r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND;
}

}  // namespace bricola
