#include "app/impostazioni.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>

#include "base/testo_ini.h"

namespace bricola {
namespace {

struct Radice {
  std::mutex mutex;
  std::string azienda = "Corvanti";
  std::string programma = "bricola";
};

Radice& LaRadice() {
  static Radice r;
  return r;
}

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

constexpr std::string_view kSezioneImpostazioni = "Settings";

// The text of a value of `sezione`, or false when there is none or the file
// cannot be read or is corrupt.
bool LeggiTesto(std::string_view sezione, std::string_view nome, std::string* testo) {
  std::string contenuto;
  if (LeggiFileIni(PercorsoImpostazioni(), &contenuto) != StatoFileIni::Integro) return false;
  return CTestoIni(std::move(contenuto)).Valore(sezione, nome, testo);
}

// Writes `testo` as the whole file at `percorso` so that a crash leaves the
// old file or the new one: a new file beside it, flushed to disk, renamed over
// it. The file keeps its permissions; a new one gets those the umask allows.
// With `daParte`, the old file is first moved there, once the new one is ready.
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

// Holds the settings folder locked while a value is read, changed and written
// back, so that two programs writing at once do not lose each other's value.
class BloccoCartella {
 public:
  explicit BloccoCartella(const std::string& cartella)
      : fd(::open(cartella.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd >= 0) {
      while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~BloccoCartella() {
    if (fd >= 0) ::close(fd);
  }
  BloccoCartella(const BloccoCartella&) = delete;
  BloccoCartella& operator=(const BloccoCartella&) = delete;

 private:
  int fd;
};

bool Scrivi(std::string_view sezione, std::string_view nome, std::string_view valore) {
  std::string percorso = PercorsoImpostazioni();
  std::error_code e;
  // A settings file that is a link (to a folder of dotfiles, say) stays one: its target is written.
  if (std::filesystem::is_symlink(percorso, e)) {
    const auto destinazione = std::filesystem::canonical(percorso, e);
    if (!e) percorso = destinazione.string();
  }
  const std::string cartella = std::filesystem::path(percorso).parent_path().string();
  std::filesystem::create_directories(cartella, e);
  BloccoCartella blocco(cartella);
  std::string contenuto;
  const StatoFileIni stato = LeggiFileIni(percorso, &contenuto);
  if (stato == StatoFileIni::Illeggibile) return false;
  // A corrupt file gives nothing to the new one.
  CTestoIni ini(stato == StatoFileIni::Integro ? std::move(contenuto) : std::string());
  ini.Imposta(sezione, nome, valore);
  // A corrupt file is kept aside, whole, as "<name>.ini.guasto"; the new file
  // holds only the values written from now on.
  return SostituisciFile(percorso, ini.Testo(), stato == StatoFileIni::Guasto ? percorso + ".guasto" : std::string());
}

std::string NomeFile(int i) { return i == 0 ? std::string(kValoreFile) : std::string(kValoreFile) + std::to_string(i); }

}  // namespace

void ImpostaAziendaImpostazioni(std::string_view azienda) {
  std::lock_guard<std::mutex> lock(LaRadice().mutex);
  LaRadice().azienda = azienda;
}

void ImpostaNomeProgramma(std::string_view nome) {
  const auto barra = nome.find_last_of('/');
  if (barra != std::string_view::npos) nome.remove_prefix(barra + 1);
  if (nome.empty()) return;
  std::lock_guard<std::mutex> lock(LaRadice().mutex);
  LaRadice().programma = nome;
}

std::string PercorsoImpostazioni() {
  std::string azienda, programma;
  {
    std::lock_guard<std::mutex> lock(LaRadice().mutex);
    azienda = LaRadice().azienda;
    programma = LaRadice().programma;
  }
  return CartellaConfigurazione() + "/" + azienda + "/" + programma + ".ini";
}

int LeggiImpostazioneIntero(std::string_view nome, int predefinito) {
  std::string testo;
  if (!LeggiTesto(kSezioneImpostazioni, nome, &testo)) return predefinito;
  // A decimal number, a sign allowed, blanks around it ignored; anything else is no value.
  std::string_view t(testo);
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.remove_prefix(1);
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.remove_suffix(1);
  const bool negativo = !t.empty() && t.front() == '-';
  if (!t.empty() && (t.front() == '-' || t.front() == '+')) t.remove_prefix(1);
  if (t.empty()) return predefinito;
  long long v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return predefinito;
    v = v * 10 + (c - '0');
    if (v > static_cast<long long>(INT_MAX) + 1) return predefinito;
  }
  if (negativo) v = -v;
  return v < INT_MIN || v > INT_MAX ? predefinito : static_cast<int>(v);
}

std::string LeggiImpostazioneStringa(std::string_view nome, std::string_view predefinito) {
  std::string testo;
  if (!LeggiTesto(kSezioneImpostazioni, nome, &testo)) return std::string(predefinito);
  return testo;
}

bool ScriviImpostazioneIntero(std::string_view nome, int valore) {
  return Scrivi(kSezioneImpostazioni, nome, std::to_string(valore));
}

bool ScriviImpostazioneStringa(std::string_view nome, std::string_view valore) {
  return Scrivi(kSezioneImpostazioni, nome, valore);
}

void CImpostazioni::Leggi() {
  porta = LeggiImpostazioneIntero(kValorePorta, 0);
  for (int i = 0; i < kFileRecenti; ++i) fileRecenti[static_cast<std::size_t>(i)] = LeggiImpostazioneStringa(NomeFile(i), "");
  indirizzoCan = LeggiImpostazioneStringa(kValoreIndirizzoCan, "");
  connessione = LeggiImpostazioneIntero(kValoreConnessione, 0);
  selezione = LeggiImpostazioneIntero(kValoreSelezione, 0);
  telefonoMittente = LeggiImpostazioneStringa(kValoreTelefonoMittente, "");
  telefonoDestinatario = LeggiImpostazioneStringa(kValoreTelefonoDestinatario, "");
  passwordConnessione = LeggiImpostazioneStringa(kValorePasswordConnessione, "");
  passwordBatteria = LeggiImpostazioneStringa(kValorePasswordBatteria, "");
}

void CImpostazioni::LeggiBatch() {
  porta = LeggiImpostazioneIntero(kValorePorta, 0);
  fileRecenti[0] = LeggiImpostazioneStringa(kValoreFile, "");
}

int CImpostazioni::ScriviCambiati(const CImpostazioni& iniziali) const {
  int scritti = 0;
  auto intero = [&](std::string_view nome, int attuale, int prima) {
    if (attuale != prima && ScriviImpostazioneIntero(nome, attuale)) ++scritti;
  };
  auto stringa = [&](std::string_view nome, const std::string& attuale, const std::string& prima) {
    if (attuale != prima && ScriviImpostazioneStringa(nome, attuale)) ++scritti;
  };
  intero(kValorePorta, porta, iniziali.porta);
  for (int i = 0; i < kFileRecenti; ++i) {
    const auto k = static_cast<std::size_t>(i);
    stringa(NomeFile(i), fileRecenti[k], iniziali.fileRecenti[k]);
  }
  intero(kValoreConnessione, connessione, iniziali.connessione);
  intero(kValoreSelezione, selezione, iniziali.selezione);
  stringa(kValoreTelefonoMittente, telefonoMittente, iniziali.telefonoMittente);
  stringa(kValoreTelefonoDestinatario, telefonoDestinatario, iniziali.telefonoDestinatario);
  stringa(kValorePasswordConnessione, passwordConnessione, iniziali.passwordConnessione);
  stringa(kValorePasswordBatteria, passwordBatteria, iniziali.passwordBatteria);
  stringa(kValoreIndirizzoCan, indirizzoCan, iniziali.indirizzoCan);
  return scritti;
}

std::string LeggiImpostazioneSezione(std::string_view sezione, std::string_view nome,
                                     std::string_view predefinito) {
  std::string testo;
  if (!LeggiTesto(sezione, nome, &testo)) return std::string(predefinito);
  return testo;
}

}  // namespace bricola
