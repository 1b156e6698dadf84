// The settings file's folder, its safe replacement and its lock on POSIX
// systems; there is no registry here.
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "platform/archivio_impostazioni.h"

namespace bricola {

std::string CartellaConfigurazione() {
  // XDG: a relative XDG_CONFIG_HOME is to be ignored.
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  std::string casa = (home != nullptr && home[0] != '\0') ? home : "";
  if (casa.empty()) {
    if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) casa = pw->pw_dir;
  }
  if (casa.empty()) casa = "/tmp";
  return casa + "/.config";
}

// A new file beside the old one, flushed to disk, renamed over it. The file
// keeps its permissions; a new one gets those the umask allows.
bool SostituisciFile(const std::string& percorso, const std::string& testo, const std::string& daParte) {
  struct stat vecchio {};
  const bool esiste = ::stat(percorso.c_str(), &vecchio) == 0;
  static std::atomic<unsigned> contatore{0};
  std::string temporaneo;
  int fd = -1;
  for (int tentativo = 0; tentativo < 100 && fd < 0; ++tentativo) {
    temporaneo = percorso + ".nuovo-" + std::to_string(::getpid()) + "-" + std::to_string(contatore++);
    fd = ::open(temporaneo.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  bool ok = !esiste || ::fchmod(fd, vecchio.st_mode & 07777) == 0;
  for (std::size_t scritti = 0; ok && scritti < testo.size();) {
    const ssize_t n = ::write(fd, testo.data() + scritti, testo.size() - scritti);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) scritti += static_cast<std::size_t>(n);
  }
  // A file system that cannot flush (EINVAL) still takes the file.
  if (::fsync(fd) != 0 && errno != EINVAL) ok = false;
  ok = ::close(fd) == 0 && ok;
  ok = ok && (daParte.empty() || ::rename(percorso.c_str(), daParte.c_str()) == 0);
  ok = ok && ::rename(temporaneo.c_str(), percorso.c_str()) == 0;
  if (!ok) {
    ::unlink(temporaneo.c_str());
    return false;
  }
  // The rename itself reaches the disk with the folder.
  const std::string cartella = std::filesystem::path(percorso).parent_path().string();
  const int fdCartella = ::open(cartella.empty() ? "." : cartella.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fdCartella >= 0) {
    ::fsync(fdCartella);
    ::close(fdCartella);
  }
  return true;
}

BloccoCartella::BloccoCartella(const std::string& cartella)
    : maniglia_(::open(cartella.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  if (maniglia_ >= 0) {
    while (::flock(static_cast<int>(maniglia_), LOCK_EX) != 0 && errno == EINTR) {
    }
  }
}

BloccoCartella::~BloccoCartella() {
  if (maniglia_ >= 0) ::close(static_cast<int>(maniglia_));
}

bool RegistroImpostazioniPresente() { return false; }
std::string PercorsoRegistroImpostazioni(const ChiaveImpostazioni&) { return std::string(); }
bool LeggiRegistroIntero(const ChiaveImpostazioni&, std::string_view, std::string_view, int*) { return false; }
bool LeggiRegistroTesto(const ChiaveImpostazioni&, std::string_view, std::string_view, std::string*) {
  return false;
}
bool ScriviRegistroIntero(const ChiaveImpostazioni&, std::string_view, std::string_view, int) { return false; }
bool ScriviRegistroTesto(const ChiaveImpostazioni&, std::string_view, std::string_view, std::string_view) {
  return false;
}
std::vector<std::pair<std::string, std::string>> VociRegistro(const ChiaveImpostazioni&, std::string_view) {
  return {};
}
bool CancellaRegistroImpostazioni(const ChiaveImpostazioni&) { return false; }

}  // namespace bricola
