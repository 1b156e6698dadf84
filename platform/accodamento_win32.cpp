// The locked append on Windows: the file is opened for appending with sharing,
// locked whole with LockFileEx (retried up to the bound), written, unlocked.
#include <windows.h>

#include "platform/accodamento.h"

namespace bricola {

bool AccodaEsclusivo(const std::string& percorso, std::string_view dati) {
  if (percorso.empty()) return false;
  HANDLE f = ::CreateFileA(percorso.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  OVERLAPPED zona{};
  const bool preso = PrendiBloccoConPause([f, &zona] {
    if (::LockFileEx(f, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &zona)) {
      return EsitoBlocco::Preso;
    }
    return ::GetLastError() == ERROR_LOCK_VIOLATION ? EsitoBlocco::Occupato : EsitoBlocco::Fallito;
  });
  if (!preso) {
    ::CloseHandle(f);
    return false;
  }
  bool riuscito = true;
  const char* p = dati.data();
  std::size_t resto = dati.size();
  while (resto > 0) {
    DWORD scritti = 0;
    const DWORD parte = static_cast<DWORD>(resto < (1u << 30) ? resto : (1u << 30));
    if (!::WriteFile(f, p, parte, &scritti, nullptr) || scritti == 0) {
      riuscito = false;
      break;
    }
    p += scritti;
    resto -= scritti;
  }
  ::UnlockFileEx(f, 0, MAXDWORD, MAXDWORD, &zona);
  ::CloseHandle(f);
  return riuscito;
}

}  // namespace bricola
