// The settings through their interface, on the store of the system the tests
// run on: the INI file on Linux, the registry on Windows. Each test starts
// from an empty store of its own.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/impostazioni.h"
#include "app/porte.h"
#include "base/testo_ini.h"
#include "platform/archivio_impostazioni.h"

namespace bricola {
namespace {

void Ambiente(const char* nome, const std::string& valore) {
#if defined(_WIN32)
  ::_putenv_s(nome, valore.c_str());
#else
  ::setenv(nome, valore.c_str(), 1);
#endif
}

class ArchivioImpostazioni : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* prova = ::testing::UnitTest::GetInstance()->current_test_info();
    // The settings folder of the Linux store; the temporary folder where there
    // is one (a Windows prefix may name one that is gone), else the current one.
    std::error_code e;
    std::filesystem::path base = std::filesystem::temp_directory_path(e);
    if (e || !std::filesystem::is_directory(base)) base = std::filesystem::current_path();
    cartella = base / ("bricola-archivio-" + std::string(prova->name()));
    std::filesystem::remove_all(cartella);
    std::filesystem::create_directories(cartella);
    const char* x = std::getenv("XDG_CONFIG_HOME");
    xdgPrima = x != nullptr ? x : "";
    Ambiente("XDG_CONFIG_HOME", cartella.string());
    ImpostaAziendaImpostazioni("Corvanti");
    // A program name of its own: its registry key is this test's alone.
    programma = "bricola-prova-" + std::string(prova->name());
    ImpostaNomeProgramma(programma + (RegistroImpostazioniPresente() ? ".exe" : ""));
    CancellaRegistroImpostazioni({"Corvanti", programma});
  }
  void TearDown() override {
    CancellaRegistroImpostazioni({"Corvanti", programma});
    Ambiente("XDG_CONFIG_HOME", xdgPrima);
    ImpostaNomeProgramma("bricola");
    std::error_code e;
    std::filesystem::remove_all(cartella, e);
  }
  // A value of another section, as a technician or an installer puts it there.
  void ScriviSezione(std::string_view sezione, std::string_view nome, std::string_view valore) {
    if (RegistroImpostazioniPresente()) {
      ASSERT_TRUE(ScriviRegistroTesto({"Corvanti", programma}, sezione, nome, valore));
      return;
    }
    std::string testo;
    LeggiFileIni(PercorsoImpostazioni(), &testo);
    CTestoIni ini(testo);
    ini.Imposta(sezione, nome, valore);
    std::filesystem::create_directories(std::filesystem::path(PercorsoImpostazioni()).parent_path());
    std::ofstream(PercorsoImpostazioni(), std::ios::binary) << ini.Testo();
  }

  std::filesystem::path cartella;
  std::string xdgPrima;
  std::string programma;
};

TEST_F(ArchivioImpostazioni, FirstRunGivesDefaultsAndANamedPlace) {
  CImpostazioni s;
  s.porta = 9;
  s.Leggi();
  EXPECT_EQ(s.porta, 0);
  EXPECT_EQ(s.fileRecenti[0], "");
  EXPECT_EQ(s.connessione, 0);
  EXPECT_EQ(LeggiImpostazioneIntero(kValorePorta, -7), -7);
  EXPECT_EQ(LeggiImpostazioneStringa(kValoreFile, "x"), "x");
  EXPECT_EQ(LeggiImpostazioneSezione(kSezioneBootstrap, kValoreCartellaBootstrap, "-"), "-");
  EXPECT_TRUE(VociImpostazioniSezione(kSezionePorte).empty());
  EXPECT_EQ(CImpostazioni().ScriviCambiati(s), 0);
  // Where the settings are, named by the program (without a folder or ".exe").
  const std::string luogo = PercorsoImpostazioni();
  EXPECT_NE(luogo.find("Corvanti"), std::string::npos) << luogo;
  EXPECT_NE(luogo.find(programma), std::string::npos) << luogo;
  EXPECT_EQ(luogo.find(".exe"), std::string::npos) << luogo;
}

TEST_F(ArchivioImpostazioni, ValuesRoundTripAndRewritesReplaceThem) {
  // Texts the store must keep byte for byte: separators, quotes, backslashes,
  // accents, blanks at the ends, the empty text.
  const std::string testi[] = {"C:\\Immagini\\a.bin", "b, c.bin", "perché.bin", "d=e;f", " spazio ", "333\"444",
                               "\\x", "#h", "p[1]", ""};
  for (const std::string& t : testi) {
    ASSERT_TRUE(ScriviImpostazioneStringa(kValoreTelefonoMittente, t)) << t;
    EXPECT_EQ(LeggiImpostazioneStringa(kValoreTelefonoMittente, "-"), t);
  }
  for (int n : {61, -1, 0, INT_MIN, INT_MAX}) {
    ASSERT_TRUE(ScriviImpostazioneIntero(kValoreSelezione, n)) << n;
    EXPECT_EQ(LeggiImpostazioneIntero(kValoreSelezione, 7), n);
  }
  // The window's whole set: read back as written, the batch reads two values.
  CImpostazioni attuali;
  attuali.porta = 61;
  attuali.fileRecenti[0] = "C:\\Immagini\\ultimo.bin";
  attuali.fileRecenti[7] = "ottavo.bin";
  attuali.indirizzoCan = "1A";
  attuali.connessione = 1;
  EXPECT_EQ(attuali.ScriviCambiati(CImpostazioni()), 5);
  CImpostazioni letti;
  letti.Leggi();
  EXPECT_EQ(letti.fileRecenti, attuali.fileRecenti);
  EXPECT_EQ(letti.indirizzoCan, "1A");
  EXPECT_EQ(letti.connessione, 1);
  CImpostazioni batch;
  batch.LeggiBatch();
  EXPECT_EQ(batch.porta, 61);
  EXPECT_EQ(batch.fileRecenti[0], attuali.fileRecenti[0]);
  EXPECT_EQ(batch.fileRecenti[7], "");
  // Values of the same name in other sections are not these.
  EXPECT_EQ(LeggiImpostazioneSezione(kSezionePorte, kValorePorta, "-"), "-");
}

TEST_F(ArchivioImpostazioni, PortsAndBootstrapSections) {
  ScriviSezione(kSezioneBootstrap, kValoreCartellaBootstrap, "C:\\Bricola\\ram");
  ScriviSezione(kSezionePorte, "COM3", "rfc2217://127.0.0.1:4000");
  ScriviSezione(kSezionePorte, "lpt2", "tcp:127.0.0.1:4001");
  ScriviSezione(kSezionePorte, "USB", "tcp:[::1]:4002");
  ScriviSezione(kSezionePorte, "PIC0", "tcp:localhost:4003");
  ScriviSezione(kSezionePorte, "COM55", "COM9");  // a number -C gives to the Memox
  EXPECT_EQ(LeggiImpostazioneSezione(kSezioneBootstrap, kValoreCartellaBootstrap, ""), "C:\\Bricola\\ram");
  EXPECT_EQ(VociImpostazioniSezione(kSezionePorte).size(), 5u);
  const MappaPorte m = ComponiMappaPorte(PorteDaVoci(VociImpostazioniSezione(kSezionePorte)), {"COM4", "\\\\.\\COM12"});
  EXPECT_EQ(m.com, (std::map<int, std::string>{{3, "rfc2217://127.0.0.1:4000"}, {4, "COM4"}, {12, "\\\\.\\COM12"}}));
  EXPECT_EQ(m.lpt, (std::map<int, std::string>{{2, "tcp:127.0.0.1:4001"}}));
  EXPECT_EQ(m.usb, "tcp:[::1]:4002");
  EXPECT_EQ(m.pic, (std::map<int, std::string>{{0, "tcp:localhost:4003"}}));
  EXPECT_EQ(m.comRiservate, std::vector<int>{55});
  // The settings section is untouched by the others.
  EXPECT_EQ(LeggiImpostazioneStringa("COM3", "-"), "-");
}

#if defined(_WIN32)
// The registry holds integers as numbers and strings as strings: a value of
// the other type is no value.
TEST_F(ArchivioImpostazioni, RegistryTypes) {
  const ChiaveImpostazioni chiave{"Corvanti", programma};
  ASSERT_TRUE(ScriviImpostazioneIntero(kValorePorta, 3));
  ASSERT_TRUE(ScriviImpostazioneStringa(kValoreFile, "a.bin"));
  int n = 0;
  std::string t;
  EXPECT_TRUE(LeggiRegistroIntero(chiave, "Settings", "Porta", &n));
  EXPECT_EQ(n, 3);
  EXPECT_FALSE(LeggiRegistroTesto(chiave, "Settings", "Porta", &t));
  EXPECT_TRUE(LeggiRegistroTesto(chiave, "Settings", "File", &t));
  EXPECT_EQ(t, "a.bin");
  EXPECT_FALSE(LeggiRegistroIntero(chiave, "Settings", "File", &n));
  ASSERT_TRUE(ScriviRegistroTesto(chiave, "Settings", "Connessione", "1"));
  EXPECT_EQ(LeggiImpostazioneIntero(kValoreConnessione, 0), 0);
  EXPECT_EQ(PercorsoImpostazioni(), "HKEY_CURRENT_USER\\Software\\Corvanti\\" + programma);
}
#endif

}  // namespace
}  // namespace bricola
