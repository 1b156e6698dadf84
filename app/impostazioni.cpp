#include "app/impostazioni.h"

#include <cctype>
#include <climits>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>

#include "base/testo_ini.h"
#include "platform/archivio_impostazioni.h"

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

constexpr std::string_view kSezioneImpostazioni = "Settings";

ChiaveImpostazioni LaChiave() {
  std::lock_guard<std::mutex> lock(LaRadice().mutex);
  return {LaRadice().azienda, LaRadice().programma};
}

// The text of a value of `sezione`, or false when there is none or the file
// cannot be read or is corrupt.
bool LeggiTesto(std::string_view sezione, std::string_view nome, std::string* testo) {
  if (RegistroImpostazioniPresente()) return LeggiRegistroTesto(LaChiave(), sezione, nome, testo);
  std::string contenuto;
  if (LeggiFileIni(PercorsoImpostazioni(), &contenuto) != StatoFileIni::Integro) return false;
  return CTestoIni(std::move(contenuto)).Valore(sezione, nome, testo);
}

bool Scrivi(std::string_view sezione, std::string_view nome, std::string_view valore) {
  if (RegistroImpostazioniPresente()) return ScriviRegistroTesto(LaChiave(), sezione, nome, valore);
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
  const ChiaveImpostazioni chiave = LaChiave();
  if (RegistroImpostazioniPresente()) return PercorsoRegistroImpostazioni(chiave);
  return CartellaConfigurazione() + "/" + chiave.azienda + "/" + chiave.programma + ".ini";
}

int LeggiImpostazioneIntero(std::string_view nome, int predefinito) {
  if (RegistroImpostazioniPresente()) {
    int valore = 0;
    return LeggiRegistroIntero(LaChiave(), kSezioneImpostazioni, nome, &valore) ? valore : predefinito;
  }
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
  if (RegistroImpostazioniPresente()) return ScriviRegistroIntero(LaChiave(), kSezioneImpostazioni, nome, valore);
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

std::vector<std::pair<std::string, std::string>> VociImpostazioniSezione(std::string_view sezione) {
  if (RegistroImpostazioniPresente()) return VociRegistro(LaChiave(), sezione);
  std::string testo;
  // From a corrupt file too: the entries that can be read still count.
  LeggiFileIni(PercorsoImpostazioni(), &testo);
  return CTestoIni(std::move(testo)).Voci(sezione);
}

}  // namespace bricola
