// Where the per-user settings of a program live on this system, and the
// operations on that place.
//
// Two kinds of store, one per system:
// - a settings file (POSIX): the folder comes from CartellaConfigurazione, the
//   file is replaced whole (SostituisciFile) under a lock on its folder
//   (BloccoCartella); the text format is the caller's;
// - the registry (Windows): HKEY_CURRENT_USER\Software\<company>\<program>,
//   one subkey per section ("Settings", "Ports", "Bootstrap"), integers as
//   32-bit numbers (REG_DWORD), strings as registry strings (REG_SZ; here in
//   the system's ANSI code page, as the command line and the file names).
// RegistroImpostazioniPresente says which one; on a system without a registry
// every registry call fails and the file operations are the store.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bricola {

// The per-user configuration folder ($XDG_CONFIG_HOME, else ~/.config).
std::string CartellaConfigurazione();

// Writes `testo` as the whole file at `percorso` so that a crash leaves the
// old file or the new one. With `daParte`, the old file is first moved there,
// once the new one is ready.
bool SostituisciFile(const std::string& percorso, const std::string& testo, const std::string& daParte);

// Holds a folder locked while a value is read, changed and written back, so
// that two programs writing at once do not lose each other's value.
class BloccoCartella {
 public:
  explicit BloccoCartella(const std::string& cartella);
  ~BloccoCartella();
  BloccoCartella(const BloccoCartella&) = delete;
  BloccoCartella& operator=(const BloccoCartella&) = delete;

 private:
  long long maniglia_;
};

// The registry place of a program's settings.
struct ChiaveImpostazioni {
  std::string azienda;    // "Corvanti"
  std::string programma;  // the program's base name; a folder and ".exe" are dropped
};

bool RegistroImpostazioniPresente();
// "HKEY_CURRENT_USER\Software\Corvanti\bricola" (what the user looks for).
std::string PercorsoRegistroImpostazioni(const ChiaveImpostazioni& chiave);
// False when the value is missing or of another type.
bool LeggiRegistroIntero(const ChiaveImpostazioni& chiave, std::string_view sezione, std::string_view nome,
                         int* valore);
bool LeggiRegistroTesto(const ChiaveImpostazioni& chiave, std::string_view sezione, std::string_view nome,
                        std::string* valore);
bool ScriviRegistroIntero(const ChiaveImpostazioni& chiave, std::string_view sezione, std::string_view nome,
                          int valore);
bool ScriviRegistroTesto(const ChiaveImpostazioni& chiave, std::string_view sezione, std::string_view nome,
                         std::string_view valore);
// Every string value of a section, in the registry's order.
std::vector<std::pair<std::string, std::string>> VociRegistro(const ChiaveImpostazioni& chiave,
                                                              std::string_view sezione);
// Removes the program's whole key (tests start from a clean one).
bool CancellaRegistroImpostazioni(const ChiaveImpostazioni& chiave);

}  // namespace bricola
