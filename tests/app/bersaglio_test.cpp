// The command line names the file and the port the job takes, or the job is
// refused: a table of lines with what each must give.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/batch.h"
#include "app/bricola_app.h"
#include "app/impostazioni.h"
#include "app/strumento.h"
#include "base/esiti.h"
#include "cartella_prova.h"
#include "tests/support/immagine.h"

namespace bricola {
namespace {

// Its own settings folder with a stored port and file; the machine's ports are
// COM1, COM3, COM62 (a device of another kind), LPT1 and LPT2.
class Bersaglio : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* x = std::getenv("XDG_CONFIG_HOME")) vecchio = x, aveva = true;
    ::setenv("XDG_CONFIG_HOME", cartella.Percorso().c_str(), 1);
    ImpostaNomeProgramma("bricola");
    std::filesystem::create_directories(cartella.File("Corvanti"));
    // Porta 1: the second COM port of the list, COM3.
    std::ofstream(PercorsoImpostazioni()) << "[Settings]\nPorta=1\nFile=" << Salvato() << "\n";
  }
  void TearDown() override {
    if (aveva) ::setenv("XDG_CONFIG_HOME", vecchio.c_str(), 1);
    else ::unsetenv("XDG_CONFIG_HOME");
  }
  std::string Salvato() const { return cartella.File("stored.bin"); }

  static MappaPorte Porte() {
    MappaPorte m;
    m.com[1] = "/nonexistent/prova1";
    m.com[3] = "/nonexistent/prova3";
    m.com[62] = "/nonexistent/ttyXR0";
    m.lpt[1] = "unix:/nonexistent/lpt1";
    m.lpt[2] = "unix:/nonexistent/lpt2";
    return m;
  }

  // Runs the batch start of a command line; the runner keeps what it chose.
  int Avvia(const std::vector<std::string>& argomenti, CBatchProc& runner, std::string* errori = nullptr) {
    CBricolaApp app;
    app.LeggiArgomenti(argomenti);
    RichiestaBatch r;
    r.portaTesto = app.portaTesto;
    r.fileImmagine = app.nomeFile;
    r.caricaSubito = app.caricaSubito;
    r.leggiSubito = app.leggiSubito;
    r.cancellaChiave = app.cancellaChiave;
    std::ostringstream avvisi;
    r.avvisi = &avvisi;
    runner.sorgentePorte = &Bersaglio::Porte;
    const int esito = runner.Avvia(r);
    if (errori) *errori = avvisi.str();
    return esito;
  }

  prova::CartellaProva cartella;
  std::string vecchio;
  bool aveva = false;
};

TEST_F(Bersaglio, EachLineGivesItsFileAndPortOrIsRefused) {
  struct Caso {
    std::vector<std::string> argomenti;
    std::string file;   // "" = the stored file
    std::string porta;  // as bricola-tool names it; "" when refused
    int esito;          // the start's result (the files do not exist: 1 once the port is chosen)
  };
  const Caso casi[] = {
      // The file named is the file loaded, wherever it stands.
      {{"-B", "-S", "new.bin", "-C", "3"}, "new.bin", "COM3", RC_FILE_OPEN},
      {{"-B", "-S", "-C", "3", "new.bin"}, "new.bin", "COM3", RC_FILE_OPEN},
      {{"-B", "new.bin", "-S", "-C", "1"}, "new.bin", "COM1", RC_FILE_OPEN},
      {{"-B", "-S", "new.bin", "-M", "x"}, "new.bin", "COM3", RC_FILE_OPEN},
      {{"-B", "-S"}, "", "COM3", RC_FILE_OPEN},
      // A switch cancels a pending value: 3 is then the file.
      {{"-B", "-S", "-C", "-L", "3"}, "3", "COM3", RC_FILE_OPEN},
      {{"-B", "-S", "new.bin", "-C"}, "new.bin", "COM3", RC_FILE_OPEN},
      // Ports by number and by name.
      {{"-B", "-S", "-C", "COM1", "a.bin"}, "a.bin", "COM1", RC_FILE_OPEN},
      {{"/B", "/S", "/c", "com3", "a.bin"}, "a.bin", "COM3", RC_FILE_OPEN},
      {{"-B", "-S", "-C", "62", "a.bin"}, "a.bin", "COM62", RC_FILE_OPEN},
      {{"-B", "-S", "-C", "52", "a.bin"}, "a.bin", "LPT2", RC_FILE_OPEN},
      {{"-B", "-S", "-C", "LPT1", "a.bin"}, "a.bin", "LPT1", RC_FILE_OPEN},
      {{"-B", "-S", "-C", "61", "a.bin"}, "a.bin", "USB", RC_FILE_OPEN},
      // A port that is not there: refused, whatever the job.
      {{"-B", "-S", "-C", "7", "a.bin"}, "a.bin", "", RC_PORT_OPEN},
      {{"-B", "-S", "a.bin", "-C", "COM3x"}, "a.bin", "", RC_PORT_OPEN},
      {{"-B", "-S", "-C", "55", "a.bin"}, "a.bin", "", RC_PORT_OPEN},
      {{"-B", "-S", "-C", "51x", "a.bin"}, "a.bin", "", RC_PORT_OPEN},
      {{"-B", "-R", "-C", "53", "a.bin"}, "a.bin", "", RC_PORT_OPEN},
      {{"-B", "-E", "-C", "0"}, "", "", RC_PORT_OPEN},
      // No job asked for: nothing to refuse.
      {{"-B", "-C", "7"}, "", "COM3", RC_NO_OPERATION},
  };
  for (const auto& c : casi) {
    const std::string riga = ::testing::PrintToString(c.argomenti);
    CBatchProc runner;
    std::string errori;
    EXPECT_EQ(Avvia(c.argomenti, runner, &errori), c.esito) << riga << "\n" << errori;
    EXPECT_EQ(runner.fileImmagine, c.file.empty() ? Salvato() : c.file) << riga;
    if (c.porta.empty()) {
      EXPECT_NE(errori.find("Bricola: -C "), std::string::npos) << riga << "\n" << errori;
    } else {
      EXPECT_EQ(NomePorta(runner), c.porta) << riga;
      EXPECT_EQ(errori, "") << riga;
    }
  }
}

TEST_F(Bersaglio, AbsentPortIsNamedAndNothingElseIsOpened) {
  CBatchProc runner;
  std::string errori;
  // The stored port would be COM3: it is not taken in place of COM7.
  EXPECT_EQ(Avvia({"-B", "-S", "-C", "7", Salvato()}, runner, &errori), RC_PORT_OPEN);
  EXPECT_EQ(errori, "Bricola: -C 7: there is no COM7 on this machine\n");
  EXPECT_EQ(runner.caricamento.NumModuli(), 0);  // the file was not even analysed
}

TEST_F(Bersaglio, ModulesLeftOutAreNamedAndADamagedOneStopsTheJob) {
  const std::string rotto = cartella.File("rotto.bin");
  prova::CImmagine a;
  a.Intestazione({.tipoMicro = 1, .nome = "buono"}).Dati(0xFC0000, {1, 2, 3, 4}).Fine(0x1234);
  a.Intestazione({.tipoMicro = 1, .nome = "rotto"}).Dati(0xFE0000, {5, 6, 7, 8}).FineCrc(0x1234, 0xBEEF);
  ASSERT_TRUE(a.Scrivi(rotto));
  const std::string sconosciuto = cartella.File("sconosciuto.bin");
  prova::CImmagine b;
  b.Dati(0xFC0000, {1, 2, 3, 4}).Fine(0x7E77);
  b.Intestazione({.tipoMicro = 1, .nome = "buono"}).Dati(0xFC0000, {5, 6, 7, 8}).Fine(0x1234);
  ASSERT_TRUE(b.Scrivi(sconosciuto));

  {
    CBatchProc runner;
    std::string errori;
    EXPECT_EQ(Avvia({"-B", "-S", "-C", "3", rotto}, runner, &errori), RC_MODULE_CORRUPT);
    EXPECT_EQ(errori,
              "Bricola: module 2 of 2 (code 1234, \"rotto\"): its CRC is wrong: the file is damaged and "
              "nothing of it is loaded\n");
  }
  {
    // The known module goes on to the port (which cannot be opened here).
    CBatchProc runner;
    std::string errori;
    EXPECT_EQ(Avvia({"-B", "-S", "-C", "3", sconosciuto}, runner, &errori), RC_PORT_OPEN);
    EXPECT_EQ(errori, "Bricola: module 1 of 2 (code 7E77): unknown machine code, not loaded\n");
  }
}

}  // namespace
}  // namespace bricola
