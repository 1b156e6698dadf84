// Stored settings: location, defaults, what is written and when.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app/impostazioni.h"
#include "app/porte.h"
#include "cartella_prova.h"

namespace bricola {
namespace {

// Runs with HOME and XDG_CONFIG_HOME pointing into a fresh directory.
class Impostazioni : public ::testing::Test {
 protected:
  void SetUp() override {
    Salva("HOME");
    Salva("XDG_CONFIG_HOME");
    ::setenv("HOME", cartella.Percorso().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", cartella.File("config").c_str(), 1);
    ImpostaAziendaImpostazioni("Corvanti");
    ImpostaNomeProgramma("bricola");
  }
  void TearDown() override {
    for (const auto& [nome, valore] : salvate) {
      if (valore.first) {
        ::setenv(nome.c_str(), valore.second.c_str(), 1);
      } else {
        ::unsetenv(nome.c_str());
      }
    }
  }
  void Salva(const std::string& nome) {
    const char* v = std::getenv(nome.c_str());
    salvate[nome] = {v != nullptr, v != nullptr ? v : ""};
  }
  std::string File() { return PercorsoImpostazioni(); }
  void ScriviFile(const std::string& testo) {
    std::filesystem::create_directories(std::filesystem::path(File()).parent_path());
    std::ofstream(File(), std::ios::binary) << testo;
  }

  prova::CartellaProva cartella;
  std::map<std::string, std::pair<bool, std::string>> salvate;
};

TEST_F(Impostazioni, FileLocation) {
  EXPECT_EQ(File(), cartella.File("config/Corvanti/bricola.ini"));
  ImpostaNomeProgramma("/usr/local/bin/bricola-sim");
  EXPECT_EQ(File(), cartella.File("config/Corvanti/bricola-sim.ini"));
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(File(), cartella.File(".config/Corvanti/bricola-sim.ini"));
  ::setenv("XDG_CONFIG_HOME", "relativa", 1);  // not absolute: ignored
  EXPECT_EQ(File(), cartella.File(".config/Corvanti/bricola-sim.ini"));
  ::setenv("XDG_CONFIG_HOME", "", 1);
  EXPECT_EQ(File(), cartella.File(".config/Corvanti/bricola-sim.ini"));
}

TEST_F(Impostazioni, FirstRunGivesDefaultsAndWritesNothing) {
  CImpostazioni valori;
  valori.porta = 9;
  valori.connessione = 5;
  valori.fileRecenti[3] = "x";
  valori.Leggi();
  EXPECT_EQ(valori.porta, 0);
  for (const auto& f : valori.fileRecenti) EXPECT_EQ(f, "");
  EXPECT_EQ(valori.indirizzoCan, "");
  EXPECT_EQ(valori.connessione, 0);  // local
  EXPECT_EQ(valori.selezione, 0);
  EXPECT_EQ(valori.telefonoMittente, "");
  EXPECT_EQ(valori.passwordBatteria, "");
  const CImpostazioni iniziali = valori;
  EXPECT_EQ(valori.ScriviCambiati(iniziali), 0);
  EXPECT_FALSE(std::filesystem::exists(File()));
}

TEST_F(Impostazioni, OnlyTheChangedPortIsWritten) {
  CImpostazioni iniziali;
  iniziali.Leggi();
  CImpostazioni attuali = iniziali;
  attuali.porta = 2;
  EXPECT_EQ(attuali.ScriviCambiati(iniziali), 1);
  const std::string testo = prova::LeggiTutto(File());
  EXPECT_EQ(testo, "[Settings]\nPorta=2\n");
}

TEST_F(Impostazioni, EveryValueRoundTrips) {
  CImpostazioni iniziali;
  CImpostazioni attuali;
  attuali.porta = 61;
  attuali.fileRecenti = {"/home/tecnico/img/a.bin", "b, c.bin", "perché.bin", "d=e.bin", "", "f;g.bin",
                         " spazio .bin", "#h.bin"};
  attuali.indirizzoCan = "1A";
  attuali.connessione = 1;
  attuali.selezione = 1;
  attuali.telefonoMittente = "+39 02 1234";
  attuali.telefonoDestinatario = "333\"444";
  attuali.passwordConnessione = "p[1]";
  attuali.passwordBatteria = "\\x";
  EXPECT_EQ(attuali.ScriviCambiati(iniziali), 15);  // every value but the unchanged empty "File4"
  CImpostazioni letti;
  letti.Leggi();
  EXPECT_EQ(letti.porta, attuali.porta);
  EXPECT_EQ(letti.fileRecenti, attuali.fileRecenti);
  EXPECT_EQ(letti.indirizzoCan, attuali.indirizzoCan);
  EXPECT_EQ(letti.connessione, 1);
  EXPECT_EQ(letti.selezione, 1);
  EXPECT_EQ(letti.telefonoMittente, attuali.telefonoMittente);
  EXPECT_EQ(letti.telefonoDestinatario, attuali.telefonoDestinatario);
  EXPECT_EQ(letti.passwordConnessione, attuali.passwordConnessione);
  EXPECT_EQ(letti.passwordBatteria, attuali.passwordBatteria);

  CImpostazioni batch;
  batch.LeggiBatch();
  EXPECT_EQ(batch.porta, 61);
  EXPECT_EQ(batch.fileRecenti[0], "/home/tecnico/img/a.bin");
  EXPECT_EQ(batch.fileRecenti[1], "");  // batch reads "Porta" and "File" only
  EXPECT_EQ(batch.indirizzoCan, "");

  // Strings compare exactly, case included.
  CImpostazioni dopo = letti;
  dopo.indirizzoCan = "1a";
  EXPECT_EQ(dopo.ScriviCambiati(letti), 1);
  EXPECT_EQ(LeggiImpostazioneStringa(kValoreIndirizzoCan, ""), "1a");
}

TEST_F(Impostazioni, HandWrittenValues) {
  ScriviFile("[Settings]\nPorta=abc\nConnessione= 1 \nFile=/a/b, c.bin\nSelezione=2x\n[Other]\nPorta=5\n");
  CImpostazioni v;
  v.Leggi();
  EXPECT_EQ(v.porta, 0);  // not a number: the default
  EXPECT_EQ(v.connessione, 1);
  EXPECT_EQ(v.fileRecenti[0], "/a/b, c.bin");
  EXPECT_EQ(v.selezione, 0);
}

TEST_F(Impostazioni, CorrectedPortIsWrittenBack) {
  ScriviFile("[Settings]\nPorta=7\nFile=/img/x.bin\n");
  CImpostazioni iniziali;
  iniziali.Leggi();
  ASSERT_EQ(iniziali.porta, 7);
  CMainProc porte;
  porte.sorgentePorte = [] {
    MappaPorte m;
    for (int n : {1, 2, 3, 4}) m.com[n] = "/dev/ttyS" + std::to_string(n - 1);
    return m;
  };
  porte.EnumeraPorte();
  porte.ScegliPorta("", iniziali.porta);
  ASSERT_EQ(porte.codicePorta, 0);  // 7 does not fit four COM ports
  CImpostazioni attuali = iniziali;
  attuali.porta = porte.codicePorta;
  EXPECT_EQ(attuali.ScriviCambiati(iniziali), 1);
  EXPECT_EQ(LeggiImpostazioneIntero(kValorePorta, -1), 0);
  EXPECT_EQ(LeggiImpostazioneStringa(kValoreFile, ""), "/img/x.bin");
}

TEST_F(Impostazioni, CorruptFileGivesDefaultsAndIsOnlyReplacedByChangedValues) {
  const std::string guasto = std::string("[Settings\nPorta=3\n\x01\x02\xff\xfe=\n[", 25) + std::string("\0\0garbage", 9);
  ScriviFile(guasto);
  CImpostazioni v;
  v.Leggi();
  EXPECT_EQ(v.porta, 0);
  const CImpostazioni iniziali = v;
  EXPECT_EQ(v.ScriviCambiati(iniziali), 0);
  EXPECT_EQ(prova::LeggiTutto(File()), guasto);
  CImpostazioni attuali = iniziali;
  attuali.porta = 4;
  EXPECT_EQ(attuali.ScriviCambiati(iniziali), 1);
  EXPECT_EQ(prova::LeggiTutto(File()), "[Settings]\nPorta=4\n");
  EXPECT_EQ(prova::LeggiTutto(File() + ".guasto"), guasto);  // nothing of it is lost
}

TEST_F(Impostazioni, FileShapesTakenAsCorrupt) {
  const char* casi[] = {
      "[Settings]\nPorta=3\ngarbage line\n",        // a line that is no pair
      "[Settings]\nPorta=3\n=5\n",                  // a value without a name
      "[Settings\nPorta=3\n",                       // an unclosed header
      "[Settings]\nPorta=3\nFile=\xc3\x28\n",        // not UTF-8
      "[Settings]\nPorta=3\nFile=a\x01b\n",         // a control character
  };
  for (const char* testo : casi) {
    ScriviFile(testo);
    EXPECT_EQ(LeggiImpostazioneIntero(kValorePorta, -1), -1) << testo;
  }
  // Comments, blanks, CR LF line ends and spaces around are sound.
  ScriviFile("; Bricola\r\n\r\n# ports below\r\n[Settings]\r\n  Porta = 3 \r\n[Ports]\r\nCOM3=/dev/ttyUSB0\r\n");
  EXPECT_EQ(LeggiImpostazioneIntero(kValorePorta, -1), 3);
}

// '#' starts a comment as ';' does, wherever the line stands: the values
// around it read, reading leaves the file as it is, and a write succeeds and
// keeps the other values.
TEST_F(Impostazioni, HashCommentsDoNotSpoilReadingOrWriting) {
  // A lone CR ends a line too.
  const std::string testo = "# made by hand\r# more\n[Settings]\nPorta=3\n  # the image\nFile=/a/fw.bin\n[Bootstrap]\n#\nDirectory=/r\n";
  ScriviFile(testo);
  EXPECT_EQ(LeggiImpostazioneIntero(kValorePorta, -1), 3);
  EXPECT_EQ(LeggiImpostazioneStringa(kValoreFile, "-"), "/a/fw.bin");
  EXPECT_EQ(LeggiImpostazioneSezione(kSezioneBootstrap, kValoreCartellaBootstrap, "-"), "/r");
  EXPECT_EQ(prova::LeggiTutto(File()), testo);
  // No copy is left beside the file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(std::filesystem::path(File()).parent_path()),
                          std::filesystem::directory_iterator()),
            1);

  EXPECT_TRUE(ScriviImpostazioneIntero(kValorePorta, 5));
  EXPECT_EQ(LeggiImpostazioneIntero(kValorePorta, -1), 5);
  EXPECT_EQ(LeggiImpostazioneStringa(kValoreFile, "-"), "/a/fw.bin");
  EXPECT_EQ(LeggiImpostazioneSezione(kSezioneBootstrap, kValoreCartellaBootstrap, "-"), "/r");
  EXPECT_FALSE(std::filesystem::exists(File() + ".guasto"));
}

// Names the INI reader cannot parse ('"' or ';' in them) make the file
// corrupt: defaults, and the first write keeps it whole aside and succeeds.
TEST_F(Impostazioni, NamesTheIniReaderRefusesMakeTheFileCorrupt) {
  for (const std::string testo : {"[Settings]\nPorta=3\nFile\"=x\n", "[Settings]\nPorta=3\nA;b=x\n",
                                   "[Settings]\nPorta=3\nA=b\rgarbage\n"}) {
    std::filesystem::remove(File() + ".guasto");
    ScriviFile(testo);
    EXPECT_EQ(LeggiImpostazioneIntero(kValorePorta, -1), -1) << testo;
    EXPECT_TRUE(ScriviImpostazioneIntero(kValorePorta, 5)) << testo;
    EXPECT_EQ(LeggiImpostazioneIntero(kValorePorta, -1), 5) << testo;
    EXPECT_EQ(prova::LeggiTutto(File() + ".guasto"), testo);
  }
}

TEST_F(Impostazioni, UnreadableFileGivesDefaultsWithoutCrash) {
  // A directory where the file should be: it can be neither read nor written.
  std::filesystem::create_directories(File());
  CImpostazioni v;
  v.Leggi();
  EXPECT_EQ(v.porta, 0);
  CImpostazioni attuali = v;
  attuali.porta = 3;
  EXPECT_EQ(attuali.ScriviCambiati(v), 0);  // the write failed and says so
  EXPECT_TRUE(std::filesystem::is_directory(File()));
}

// Any string stored reads back byte for byte, and the file it is stored in
// stays sound (the other values still read, nothing is set aside as corrupt).
TEST_F(Impostazioni, StoredStringsReadBackByteForByte) {
  const std::string valori[] = {
      "/srv/fw,v2/m.bin",
      "a, b,,c,",
      ",",
      "\"quoted\"",
      "333\"444",
      "\"",
      "f;g.bin",
      ";",
      "#h.bin",
      "=x",
      "a=b",
      "C:\\fw\\new.bin",
      "\\x41\\n",
      "ends with \\",
      "\\",
      " leading",
      "trailing ",
      "  ",
      "\t tab around \t",
      "",
      "perché € 😀",
      "@at",
      "@@at",
      "@",
      "line\nbreak\r\nend\r",
      std::string("nul\0" "1", 5),
      std::string("\0", 1),
      "\x01" "1a\x1f" "F",
      "del\x7f" "f",
      "latin-1 \xe9\xe8 bytes \xff\xfe",
      "cut \xc3",
      "\xdc\x80",
      "[Settings]",
      "; not a comment",
      "%20",
      "name=value ; \"mixed\" , # all",
  };
  ASSERT_TRUE(ScriviImpostazioneIntero(kValorePorta, 7));
  for (const std::string& v : valori) {
    ASSERT_TRUE(ScriviImpostazioneStringa(kValoreFile, v)) << v;
    EXPECT_EQ(LeggiImpostazioneStringa(kValoreFile, "-"), v);
    EXPECT_EQ(LeggiImpostazioneIntero(kValorePorta, -1), 7) << v;
    // A value written next to it does not disturb it.
    ASSERT_TRUE(ScriviImpostazioneStringa(kValoreTelefonoMittente, v));
    EXPECT_EQ(LeggiImpostazioneStringa(kValoreTelefonoMittente, "-"), v);
    EXPECT_EQ(LeggiImpostazioneStringa(kValoreFile, "-"), v);
    CImpostazioni batch;
    batch.LeggiBatch();
    EXPECT_EQ(batch.fileRecenti[0], v);
  }
  EXPECT_FALSE(std::filesystem::exists(File() + ".guasto"));
}

// Values written by hand: what each line reads as.
TEST_F(Impostazioni, HandWrittenLinesReadAsWritten) {
  const struct {
    const char* riga;
    const char* valore;
  } casi[] = {
      {"File=/srv/fw,v2/m.bin", "/srv/fw,v2/m.bin"},
      {"File = /srv/fw,v2/m.bin  ", "/srv/fw,v2/m.bin"},
      {"File=/a/b, c.bin", "/a/b, c.bin"},
      {"File=fw.bin ; the last one", "fw.bin"},
      {"File=fw.bin;x", "fw.bin"},
      {"File=\"a;b.bin\" ; quoted", "a;b.bin"},
      {"File=\" a \"", " a "},
      {"File=/srv/my fw.bin", "/srv/my fw.bin"},
      {"File=#1.bin", "#1.bin"},
      {"File=a=b", "a=b"},
      {"File=perché.bin", "perché.bin"},
      {"File=", ""},
      {"File=;", ""},
      {"File=@@x", "@x"},
      {"File=\\x41\\102C", "ABC"},
      {"File=a\\;b", "a;b"},
  };
  for (const auto& c : casi) {
    ScriviFile(std::string("[Settings]\n") + c.riga + "\n");
    EXPECT_EQ(LeggiImpostazioneStringa(kValoreFile, "-"), c.valore) << c.riga;
  }
  // Names with blanks as the program used to store them and as a person writes them.
  ScriviFile("[Settings]\nIndirizzo%20CAN=1A\nTelefono mittente=+39 02 1234\n");
  CImpostazioni v;
  v.Leggi();
  EXPECT_EQ(v.indirizzoCan, "1A");
  EXPECT_EQ(v.telefonoMittente, "+39 02 1234");
  // A name given twice: its last line counts.
  ScriviFile("[Settings]\nPorta=1\n[Other]\nPorta=2\n[Settings]\nPorta=3\nFile=x\n");
  EXPECT_EQ(LeggiImpostazioneIntero(kValorePorta, -1), 3);
  // Integers: blanks and a sign allowed, nothing else.
  const struct {
    const char* testo;
    int valore;
  } interi[] = {{"12", 12}, {" -3 ", -3}, {"+4", 4}, {"\"5\"", 5}, {"0x10", -1}, {"1.0", -1},
                {"2147483647", 2147483647}, {"-2147483648", -2147483647 - 1}, {"2147483648", -1},
                {"99999999999999999999", -1}, {"-", -1}, {"", -1}};
  for (const auto& c : interi) {
    ScriviFile(std::string("[Settings]\nPorta=") + c.testo + "\n");
    EXPECT_EQ(LeggiImpostazioneIntero(kValorePorta, -1), c.valore) << c.testo;
  }
}

// Each value as the program stored it until now, line for line: it reads back
// as it was written, and the program stores it the same way today.
TEST_F(Impostazioni, FilesWrittenByEarlierVersionsReadAndAreWrittenAlike) {
  const struct {
    std::string_view nome;
    const char* riga;
    std::string valore;
  } voci[] = {
      {kValoreFile, "File=\"/srv/fw,v2/m.bin\"", "/srv/fw,v2/m.bin"},
      {"File1", "File1=\" spazio .bin\"", " spazio .bin"},
      {"File2", "File2=perché €.bin", "perché €.bin"},
      {"File3", "File3=\"f;g=h.bin\"", "f;g=h.bin"},
      {"File4", "File4=@@fw.bin", "@fw.bin"},
      {"File5", "File5=C:\\\\fw\\\\\\\"new\\\".bin", "C:\\fw\\\"new\".bin"},
      {"File6", "File6=#6.bin", "#6.bin"},
      {"File7", "File7=tab\\there\\x1\\x31", "tab\there\x01" "1"},
      {kValoreIndirizzoCan, "Indirizzo%20CAN=1A", "1A"},
      {kValorePasswordBatteria, "Password%20di%20batteria=p[1]\\n", "p[1]\n"},
      {kValoreTelefonoMittente, "Telefono%20mittente=+39 02 1234", "+39 02 1234"},
  };
  std::string testo = "[Bootstrap]\nDirectory=/home/tecnico/ram\n\n[Settings]\n";
  for (const auto& v : voci) testo += std::string(v.riga) + "\n";
  testo += "Porta=51\n";
  ScriviFile(testo);
  CImpostazioni letti;
  letti.Leggi();
  EXPECT_EQ(letti.porta, 51);
  EXPECT_EQ(letti.fileRecenti[0], "/srv/fw,v2/m.bin");
  EXPECT_EQ(letti.fileRecenti[7], "tab\there\x01" "1");
  EXPECT_EQ(LeggiImpostazioneSezione(kSezioneBootstrap, kValoreCartellaBootstrap, "-"), "/home/tecnico/ram");
  for (const auto& v : voci) {
    EXPECT_EQ(LeggiImpostazioneStringa(v.nome, "-"), v.valore) << v.riga;
  }
  for (const auto& v : voci) {
    std::filesystem::remove(File());
    ASSERT_TRUE(ScriviImpostazioneStringa(v.nome, v.valore));
    EXPECT_EQ(prova::LeggiTutto(File()), std::string("[Settings]\n") + v.riga + "\n");
  }
}

// Writing a value changes its own line only: comments, blank lines, line
// ends, other sections and a comment after the value stay as they were.
TEST_F(Impostazioni, WritingKeepsTheRestOfTheFile) {
  ScriviFile(
      "; Bricola\r\n[Settings]\r\nPorta=3   ; the USB adapter\r\nFile=/a.bin\r\n\r\n"
      "[Ports]\r\nCOM3=/dev/pts/5 ; sniffer\r\n# end\r\n");
  ASSERT_TRUE(ScriviImpostazioneIntero(kValorePorta, 5));
  ASSERT_TRUE(ScriviImpostazioneIntero(kValoreSelezione, 1));
  ASSERT_TRUE(ScriviImpostazioneStringa(kValoreFile, "/b;c.bin"));
  EXPECT_EQ(prova::LeggiTutto(File()),
            "; Bricola\r\n[Settings]\r\nPorta=5   ; the USB adapter\r\nFile=\"/b;c.bin\"\r\nSelezione=1\r\n\r\n"
            "[Ports]\r\nCOM3=/dev/pts/5 ; sniffer\r\n# end\r\n");

  // The stored form of a name replaces the hand-written one; the last of two
  // lines of a name is the one rewritten, so that the new value reads.
  ScriviFile("[Settings]\nIndirizzo CAN = 1A ; board\nPorta=1\n[Settings]\nPorta=2\n");
  ASSERT_TRUE(ScriviImpostazioneStringa(kValoreIndirizzoCan, "2B"));
  ASSERT_TRUE(ScriviImpostazioneIntero(kValorePorta, 9));
  EXPECT_EQ(prova::LeggiTutto(File()), "[Settings]\nIndirizzo%20CAN=2B ; board\nPorta=1\n[Settings]\nPorta=9\n");
  EXPECT_EQ(LeggiImpostazioneIntero(kValorePorta, -1), 9);

  // Without the section, it is added at the end; a last line without its end gets one.
  ScriviFile("[Ports]\nCOM3=/dev/pts/5");
  ASSERT_TRUE(ScriviImpostazioneIntero(kValorePorta, 2));
  EXPECT_EQ(prova::LeggiTutto(File()), "[Ports]\nCOM3=/dev/pts/5\n\n[Settings]\nPorta=2\n");
  // An empty section takes the value under its header.
  ScriviFile("[Settings]\n\n[Ports]\nCOM3=/dev/pts/5\n");
  ASSERT_TRUE(ScriviImpostazioneIntero(kValorePorta, 2));
  EXPECT_EQ(prova::LeggiTutto(File()), "[Settings]\nPorta=2\n\n[Ports]\nCOM3=/dev/pts/5\n");
}

// The file is replaced whole by a new one: its permissions stay, no other
// file is left beside it, and a link stays a link to the file it names.
TEST_F(Impostazioni, WritingReplacesTheFileSafely) {
  ScriviFile("[Settings]\nPorta=3\n");
  ASSERT_EQ(::chmod(File().c_str(), 0640), 0);
  ASSERT_TRUE(ScriviImpostazioneIntero(kValorePorta, 4));
  struct stat st {};
  ASSERT_EQ(::stat(File().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  const auto cartellaFile = std::filesystem::path(File()).parent_path();
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(cartellaFile), std::filesystem::directory_iterator()),
            1);

  const std::string vero = cartella.File("dotfiles/bricola.ini");
  std::filesystem::create_directories(cartella.File("dotfiles"));
  std::ofstream(vero) << "; mine\n[Settings]\nPorta=1\n";
  std::filesystem::remove(File());
  std::filesystem::create_symlink(vero, File());
  ASSERT_TRUE(ScriviImpostazioneIntero(kValorePorta, 6));
  EXPECT_TRUE(std::filesystem::is_symlink(File()));
  EXPECT_EQ(prova::LeggiTutto(vero), "; mine\n[Settings]\nPorta=6\n");
}

// Two writers at the same time lose none of each other's values: each one
// reads back what it has just written, and both last values stay.
TEST_F(Impostazioni, WritersAtTheSameTimeLoseNothing) {
  constexpr int kVolte = 25;
  std::atomic<int> persi{0};
  auto scrittore = [&persi](std::string_view nome) {
    for (int i = 1; i <= kVolte; ++i) {
      if (!ScriviImpostazioneIntero(nome, i) || LeggiImpostazioneIntero(nome, -1) != i) ++persi;
    }
  };
  std::thread a(scrittore, kValoreConnessione);
  std::thread b(scrittore, kValoreSelezione);
  a.join();
  b.join();
  EXPECT_EQ(persi, 0);
  EXPECT_EQ(LeggiImpostazioneIntero(kValoreConnessione, -1), kVolte);
  EXPECT_EQ(LeggiImpostazioneIntero(kValoreSelezione, -1), kVolte);
}

}  // namespace
}  // namespace bricola
