// Port map, port codes and the opener the map installs.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/esiti.h"
#include "app/impostazioni.h"
#include "app/porte.h"
#include "cartella_prova.h"
#include "comm/int_seriale.h"
#include "comm/porta_seriale.h"
#include "platform/dispositivi.h"
#include "platform/rfc2217.h"
#include "tests/comm/server_prova.h"

namespace bricola {
namespace {

// A CMainProc over given COM and LPT numbers.
CMainProc ConPorte(const std::vector<int>& com, const std::vector<int>& lpt) {
  CMainProc p;
  p.sorgentePorte = [com, lpt] {
    MappaPorte m;
    for (int n : com) m.com[n] = "/dev/prova" + std::to_string(n);
    for (int n : lpt) m.lpt[n] = "/dev/parport" + std::to_string(n);
    return m;
  };
  p.EnumeraPorte();
  return p;
}

TEST(CodicePorta, CommandLineValues) {
  struct Caso {
    const char* testo;
    int salvato;
    bool presente;
    int codice, tipo, numero;
  };
  // COM 1, 3, 4 and LPT 1, 2. A value names that port or none: then the
  // stored code stands and the choice says the port is absent.
  const Caso casi[] = {
      {"3", 0, true, 1, 1, 2},          // COM3 is the second of the list
      {"1", 2, true, 0, 1, 0},
      {"4", 0, true, 2, 1, 3},
      {"COM3", 0, true, 1, 1, 2},       // the port's name
      {"com4", 0, true, 2, 1, 3},
      {" 3 ", 0, true, 1, 1, 2},
      {"51", 0, true, 50, 2, 0},        // LPT1
      {"52", 0, true, 51, 2, 1},        // LPT2
      {"LPT2", 0, true, 51, 2, 1},
      {"61", 0, true, 60, 3, 0},        // the USB key
      {"usb", 0, true, 60, 3, 0},
      {"", 2, true, 2, 1, 3},           // no value: the stored code
      {"5", 2, false, 2, 1, 3},         // no COM5
      {"55", 0, false, 0, 1, 0},        // no fifth LPT port
      {"60", 2, false, 2, 1, 3},        // no tenth LPT port
      {"LPT3", 2, false, 2, 1, 3},
      {"62", 2, false, 2, 1, 3},        // no COM62 (a PIC is never named on the line)
      {"0", 2, false, 2, 1, 3},
      {"-4", 2, false, 2, 1, 3},
      {"abc", 2, false, 2, 1, 3},
      {"-", 2, false, 2, 1, 3},
      {"3x", 0, false, 0, 1, 0},
      {"+4", 0, false, 0, 1, 0},
      {"COM", 2, false, 2, 1, 3},
      {"LPT11", 2, false, 2, 1, 3},
      {"99999999999", 2, false, 2, 1, 3},
  };
  for (const auto& c : casi) {
    CMainProc p = ConPorte({4, 1, 3}, {2, 1});
    EXPECT_EQ(p.ScegliPorta(c.testo, c.salvato), c.presente) << "-C '" << c.testo << "'";
    EXPECT_EQ(p.codicePorta, c.codice) << "-C '" << c.testo << "'";
    EXPECT_EQ(p.TipoInterfaccia(), c.tipo) << "-C '" << c.testo << "'";
    EXPECT_EQ(p.NumeroPorta(), c.numero) << "-C '" << c.testo << "'";
  }
}

TEST(CodicePorta, LptByItsPlaceInTheListOrByItsName) {
  // LPT2 and LPT3 only: -C 51 is the first of the list (LPT2), -C 53 a third
  // that is not there; -C LPT1 names a port that is not there.
  CMainProc p = ConPorte({1}, {3, 2});
  EXPECT_TRUE(p.ScegliPorta("51", 0));
  EXPECT_EQ(p.NumeroPorta(), 1);
  EXPECT_TRUE(p.ScegliPorta("52", 0));
  EXPECT_EQ(p.NumeroPorta(), 2);
  EXPECT_FALSE(p.ScegliPorta("53", 0));
  EXPECT_EQ(p.codicePorta, 0);
  EXPECT_TRUE(p.ScegliPorta("lpt3", 0));
  EXPECT_EQ(p.codicePorta, 51);
  EXPECT_FALSE(p.ScegliPorta("LPT1", 0));
  EXPECT_EQ(p.codicePorta, 0);
}

TEST(CodicePorta, AbsentPortIsNamedInTheMessage) {
  const std::pair<const char*, const char*> casi[] = {
      {"7", "-C 7: there is no COM7 on this machine"},
      {"COM7", "-C COM7: there is no COM7 on this machine"},
      {"55", "-C 55: this machine has fewer than 5 LPT ports"},
      {"LPT4", "-C LPT4: there is no LPT4 on this machine"},
      {"abc", "-C abc: not a port (n or COMn for a serial port, 50+n for the nth LPT port, 61 for the Memox on USB)"},
      {"0", "-C 0: not a port (n or COMn for a serial port, 50+n for the nth LPT port, 61 for the Memox on USB)"},
  };
  for (auto [testo, messaggio] : casi) EXPECT_EQ(CMainProc::PortaAssente(testo), messaggio);
  EXPECT_EQ(CMainProc::PortaAssente("7", kItaliano), "-C 7: la porta COM7 non è presente");
}

TEST(CodicePorta, StoredCodes) {
  struct Caso {
    int salvato, codice, tipo, numero;
  };
  // Four COM ports (2, 5, 6, 9) and LPT 1, 2.
  const Caso casi[] = {
      {0, 0, 1, 1},   {3, 3, 1, 8},     {7, 0, 1, 1},      {4, 0, 1, 1},  {-1, 0, 1, 1},
      {49, 0, 1, 1},  {50, 50, 2, 0},   {51, 51, 2, 1},    {52, 50, 2, 0}, {59, 50, 2, 0},
      {60, 60, 3, 0}, {61, 61, 4, 0},   {75, 75, 4, 14},   {200, 200, 4, 139},
  };
  for (const auto& c : casi) {
    CMainProc p = ConPorte({9, 2, 6, 5}, {1, 2});
    p.ScegliPorta("", c.salvato);
    EXPECT_EQ(p.codicePorta, c.codice) << c.salvato;
    EXPECT_EQ(p.TipoInterfaccia(), c.tipo) << c.salvato;
    EXPECT_EQ(p.NumeroPorta(), c.numero) << c.salvato;
  }
}

TEST(CodicePorta, ListsAreSortedAndCapped) {
  CMainProc p = ConPorte({7, 2, 4}, {});
  ASSERT_EQ(p.numeroCom, 3);
  EXPECT_EQ(std::vector<int>(p.porteCom, p.porteCom + 3), (std::vector<int>{2, 4, 7}));
  EXPECT_EQ(p.numeroLpt, 0);

  std::vector<int> tanti;
  for (int n = 99; n >= 1; --n) tanti.push_back(n);
  CMainProc q = ConPorte(tanti, tanti);
  EXPECT_EQ(q.numeroCom, CMainProc::kMaxCom);
  EXPECT_EQ(q.porteCom[0], 1);
  EXPECT_EQ(q.porteCom[49], 50);
  EXPECT_EQ(q.numeroLpt, CMainProc::kMaxLpt);
  EXPECT_EQ(q.porteLpt[9], 10);
}

TEST(CodicePorta, SettersPredicatesAndLimit) {
  CMainProc p = ConPorte({1, 2, 3, 4}, {3});
  EXPECT_EQ(p.codicePorta, 0);
  p.ImpostaSeriale(6);
  EXPECT_TRUE(p.Seriale());
  p.LimitaSeriale();
  EXPECT_EQ(p.codicePorta, 3);
  p.ImpostaSeriale(2);
  p.LimitaSeriale();
  EXPECT_EQ(p.codicePorta, 2);
  p.ImpostaParallela(0);
  EXPECT_EQ(p.codicePorta, 50);
  EXPECT_TRUE(p.Parallela() && p.Chiave() && !p.Seriale());
  EXPECT_EQ(p.NumeroPorta(), 2);  // LPT3
  p.ImpostaUsb();
  EXPECT_TRUE(p.Usb() && p.Chiave() && !p.Pic());
  p.codicePorta = 61;
  EXPECT_TRUE(p.Pic() && !p.Chiave());
}

TEST(CodicePorta, EmptyListsNameNoPortAndNothingIsOpened) {
  CMainProc p = ConPorte({}, {});
  p.ScegliPorta("3", 0);
  EXPECT_EQ(p.codicePorta, 0);
  EXPECT_EQ(p.TipoInterfaccia(), 1);
  EXPECT_EQ(p.NumeroPorta(), -1);
  p.ScegliPorta("", 50);  // a stored LPT code with no LPT port
  EXPECT_EQ(p.codicePorta, 50);
  EXPECT_EQ(p.NumeroPorta(), -1);
  p.ImpostaSeriale(0);
  CIntSeriale interfaccia;
  int esito = 0;
  EXPECT_EQ(interfaccia.ApriLinea(p.NumeroPorta(), 38400, 1, &esito), 0);
  EXPECT_EQ(esito, RC_PORT_OPEN);
  EXPECT_EQ(interfaccia.handle, kHandleNonValido);
}

TEST(CodicePorta, RefreshTellsWhetherTheCountsChanged) {
  std::vector<int> com = {1, 3};
  std::vector<int> lpt = {};
  CMainProc p;
  p.sorgentePorte = [&] {
    MappaPorte m;
    for (int n : com) m.com[n] = "x";
    for (int n : lpt) m.lpt[n] = "y";
    return m;
  };
  p.EnumeraPorte();
  EXPECT_FALSE(p.AggiornaPorte());
  com = {1, 4};  // same count, another port
  EXPECT_FALSE(p.AggiornaPorte());
  EXPECT_EQ(p.porteCom[1], 4);
  com = {1, 4, 5};
  EXPECT_TRUE(p.AggiornaPorte());
  lpt = {1};
  EXPECT_TRUE(p.AggiornaPorte());
}

TEST(MappaPorte, FixedNumbersOfFoundDevices) {
  const std::pair<const char*, int> casi[] = {
      {"/dev/ttyS0", 1},      {"/dev/ttyS9", 10},     {"/dev/ttyS10", 0},    {"/dev/ttyUSB0", 11},
      {"/dev/ttyUSB19", 30},  {"/dev/ttyUSB20", 0},   {"/dev/ttyACM0", 31},  {"/dev/ttyACM19", 50},
      {"/dev/ttyACM20", 0},   {"/dev/ttyAMA0", 0},    {"/dev/ttyUSB", 0},    {"/dev/ttyUSBx", 0},
      {"/dev/ttyS-1", 0},     {"/dev/rfcomm0", 0},    {"ttyUSB2", 13},
      // Windows names its ports: COMn keeps n, unless -C n names the Memox.
      {"COM1", 1},            {"COM50", 50},          {"\\\\.\\COM12", 12},    {"COM62", 62},
      {"COM99", 99},          {"COM51", 0},           {"COM61", 0},          {"COM100", 0},
      {"COM0", 0},            {"COMx", 0},            {"com3", 0},           {"/dev/COM3", 0},
  };
  for (auto [percorso, numero] : casi) EXPECT_EQ(NumeroComDispositivo(percorso), numero) << percorso;
}

TEST(MappaPorte, ExplicitEntriesWinAndOtherDevicesTakeFreeNumbersFrom62) {
  MappaPorte esplicite;
  esplicite.com[11] = "rfc2217://10.0.0.5:4001";  // takes ttyUSB0's number
  esplicite.com[5] = "/dev/ttyUSB3";              // named here, not again at COM14
  esplicite.com[51] = "/dev/ttyXR0";              // -C 51 names LPT1: left out, reported
  esplicite.com[61] = "/dev/ttyXR9";              // -C 61 names the USB key
  esplicite.com[0] = "/dev/zero";                 // out of range: ignored
  esplicite.com[100] = "/dev/null";
  esplicite.lpt[1] = "/dev/parport0";
  const std::vector<std::string> trovati = {"/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyUSB3", "/dev/ttyS0",
                                            "/dev/ttyAMA0", "/dev/rfcomm0", "/dev/ttyUSB1", "/dev/ttyXR0"};
  const MappaPorte m = ComponiMappaPorte(esplicite, trovati);
  const std::map<int, std::string> attesa = {
      {1, "/dev/ttyS0"},   {5, "/dev/ttyUSB3"},  {11, "rfc2217://10.0.0.5:4001"}, {12, "/dev/ttyUSB1"},
      {62, "/dev/rfcomm0"}, {63, "/dev/ttyAMA0"}, {64, "/dev/ttyXR0"},
  };
  EXPECT_EQ(m.com, attesa);
  EXPECT_EQ(m.comRiservate, (std::vector<int>{51, 61}));
  // Every COM number listed is one -C can name.
  for (const auto& [n, d] : m.com) EXPECT_FALSE(n >= 51 && n <= 61) << n;
  EXPECT_EQ(m.lpt, (std::map<int, std::string>{{1, "/dev/parport0"}}));
}

TEST(MappaPorte, ParallelPortsOfTheMachineUseTheDriverDeviceUnlessAnEntryNamesOne) {
  MappaPorte esplicite;
  esplicite.lpt[2] = "tcp:127.0.0.1:7101";
  const MappaPorte m = ComponiMappaPorte(esplicite, {"COM7", "COM55"}, {1, 2, 0, 100});
  EXPECT_EQ(m.lpt, (std::map<int, std::string>{{1, DispositivoDriverParallelo(0)}, {2, "tcp:127.0.0.1:7101"}}));
  EXPECT_EQ(m.com, (std::map<int, std::string>{{7, "COM7"}, {62, "COM55"}}));
}

TEST(MappaPorte, OtherDevicesStopAt99) {
  MappaPorte esplicite;
  std::vector<std::string> trovati;
  for (int i = 0; i < 60; ++i) trovati.push_back("/dev/ttyXR" + std::to_string(100 + i));
  const MappaPorte m = ComponiMappaPorte(esplicite, trovati);
  EXPECT_EQ(m.com.size(), 38u);
  EXPECT_EQ(m.com.begin()->first, 62);
  EXPECT_EQ(m.com.rbegin()->first, 99);
}

class PorteImpostate : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* x = std::getenv("XDG_CONFIG_HOME");
    if (x != nullptr) vecchio = x;
    aveva = x != nullptr;
    ::setenv("XDG_CONFIG_HOME", cartella.Percorso().c_str(), 1);
    ImpostaNomeProgramma("bricola");
    std::filesystem::create_directories(cartella.File("Corvanti"));
  }
  void TearDown() override {
    if (aveva) {
      ::setenv("XDG_CONFIG_HOME", vecchio.c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
    ImpostaApritorePorta(nullptr);
  }
  void Scrivi(const std::string& testo) { std::ofstream(PercorsoImpostazioni()) << testo; }

  prova::CartellaProva cartella;
  std::string vecchio;
  bool aveva = false;
};

TEST_F(PorteImpostate, PortsSectionEntries) {
  Scrivi(
      "[Settings]\nPorta=3\n\n[Ports]\nCOM3=rfc2217://127.0.0.1:4000\ncom12 = /dev/ttyUSB7\nCOM0=/dev/a\n"
      "COM100=/dev/b\nCOMx=/dev/c\nCOM5=\nLPT1=/dev/parport0\nLpt2=/dev/parport1\nAUX1=/dev/d\n");
  const MappaPorte m = LeggiPorteImpostate(PercorsoImpostazioni());
  EXPECT_EQ(m.com, (std::map<int, std::string>{{3, "rfc2217://127.0.0.1:4000"}, {12, "/dev/ttyUSB7"}}));
  EXPECT_EQ(m.lpt, (std::map<int, std::string>{{1, "/dev/parport0"}, {2, "/dev/parport1"}}));
  EXPECT_TRUE(LeggiPorteImpostate(cartella.File("mancante.ini")).com.empty());
}

// Entries as README shows them: a comment after the value, commas, ';' in a
// quoted value, blanks around; names without case, the last of two lines of a
// name counts. A value the program writes later leaves them all as they are.
TEST_F(PorteImpostate, EntriesWithCommentsCommasAndQuotes) {
  Scrivi(
      "; the ports of the bench\n[Ports]\n"
      "COM3=rfc2217://127.0.0.1:7000       ; a network serial port (RFC 2217 access server)\n"
      "COM4=/dev/serial/by-id/usb-FTDI_FT232R,rev2-if00-port0\n"
      "# a pseudo-terminal\n"
      "COM7=\"/dev/pts/5;a\"   ; quoted\n"
      "LPT1=unix:/run/bricola/lpt1.sock    ; the key and PIC interface on the parallel port\n"
      "USB=unix:/run/bricola/memox,1.sock\n"
      "PIC0 = unix:/run/pic0.sock ;\n"
      "COM9=/dev/ttyS8\ncom9=/dev/ttyS9\n"
      "[Settings]\nCOM10=/dev/not-a-port\n");
  const std::map<int, std::string> com = {{3, "rfc2217://127.0.0.1:7000"},
                                          {4, "/dev/serial/by-id/usb-FTDI_FT232R,rev2-if00-port0"},
                                          {7, "/dev/pts/5;a"},
                                          {9, "/dev/ttyS9"}};
  for (int volta = 0; volta < 2; ++volta) {
    const MappaPorte m = LeggiPorteImpostate(PercorsoImpostazioni());
    EXPECT_EQ(m.com, com);
    EXPECT_EQ(m.lpt, (std::map<int, std::string>{{1, "unix:/run/bricola/lpt1.sock"}}));
    EXPECT_EQ(m.usb, "unix:/run/bricola/memox,1.sock");
    EXPECT_EQ(m.pic, (std::map<int, std::string>{{0, "unix:/run/pic0.sock"}}));
    ASSERT_TRUE(ScriviImpostazioneIntero(kValorePorta, 4));
  }
  EXPECT_NE(prova::LeggiTutto(PercorsoImpostazioni()).find("       ; a network serial port"), std::string::npos);
}

// A corrupt settings file: its values take their defaults, but the [Ports]
// entries that can be read still count.
TEST_F(PorteImpostate, CorruptFileStillGivesTheEntriesThatRead) {
  Scrivi("[Settings]\nPorta=3\n[Ports]\nCOM3=/dev/pts/5\nthis line is no entry\nCOM4=/dev/caf\xe9\nLPT1=unix:/x\n");
  EXPECT_EQ(LeggiImpostazioneIntero(kValorePorta, -1), -1);
  const MappaPorte m = LeggiPorteImpostate(PercorsoImpostazioni());
  EXPECT_EQ(m.com, (std::map<int, std::string>{{3, "/dev/pts/5"}, {4, "/dev/caf\xe9"}}));
  EXPECT_EQ(m.lpt, (std::map<int, std::string>{{1, "unix:/x"}}));
}

TEST_F(PorteImpostate, KeyAndDriverEndpointsReachTheDeviceLayer) {
  Scrivi(
      "[Ports]\nusb = unix:/run/memox.sock\nLPT1=unix:/run/lpt1.sock\nLPT3=unix:/run/lpt3.sock\n"
      "PIC0=unix:/run/pic0.sock\npic7=unix:/run/pic7.sock\nPIC100=unix:/x\nPICx=unix:/y\nPIC2=\n");
  const MappaPorte m = LeggiPorteImpostate(PercorsoImpostazioni());
  EXPECT_EQ(m.usb, "unix:/run/memox.sock");
  EXPECT_EQ(m.pic, (std::map<int, std::string>{{0, "unix:/run/pic0.sock"}, {7, "unix:/run/pic7.sock"}}));

  CMainProc p;
  p.sorgentePorte = [] { return ComponiMappaPorte(LeggiPorteImpostate(PercorsoImpostazioni()), {}); };
  p.EnumeraPorte();
  // An LPT port exists because its entry is set.
  ASSERT_EQ(p.numeroLpt, 2);
  EXPECT_EQ(p.porteLpt[0], 1);
  EXPECT_EQ(p.porteLpt[1], 3);
  p.ScegliPorta("52", 0);
  EXPECT_EQ(p.TipoInterfaccia(), CMainProc::kTipoParallela);
  EXPECT_EQ(p.NumeroPorta(), 2);  // device index of LPT3
  const PuntiDispositivi punti = PuntiDispositiviAttuali();
  EXPECT_EQ(punti.usb, "unix:/run/memox.sock");
  EXPECT_EQ(punti.lpt, (std::map<int, std::string>{{1, "unix:/run/lpt1.sock"}, {3, "unix:/run/lpt3.sock"}}));
  EXPECT_EQ(punti.pic, m.pic);

  // Without USB= the key is the real one through hidapi.
  Scrivi("[Ports]\nLPT1=unix:/run/lpt1.sock\n");
  p.EnumeraPorte();
  EXPECT_EQ(PuntiDispositiviAttuali().usb, "hid");
  EXPECT_TRUE(PuntiDispositiviAttuali().pic.empty());
  ImpostaPuntiDispositivi({});
}

TEST_F(PorteImpostate, ComNumberReachesTheNetworkPortOfTheSettingsFile) {
  prova::ServerRfc2217 server;
  server.Avvia();
  Scrivi("[Ports]\nCOM3=rfc2217://127.0.0.1:" + std::to_string(server.Porta()) + "\n");
  CMainProc p;
  p.EnumeraPorte();
  EXPECT_EQ(p.DestinazioneCom(3), "rfc2217://127.0.0.1:" + std::to_string(server.Porta()));
  p.ScegliPorta("3", 0);
  ASSERT_EQ(p.TipoInterfaccia(), 1);
  ASSERT_EQ(p.NumeroPorta(), 2);
  CIntSeriale interfaccia;
  int esito = -1;
  ASSERT_EQ(interfaccia.ApriLinea(p.NumeroPorta(), 38400, 0, &esito), 1);
  EXPECT_EQ(esito, RC_OK);
  EXPECT_TRUE(server.AttendiNegoziazione(rfc2217::WILL, rfc2217::OPT_COM_PORT));
  EXPECT_EQ(interfaccia.ImpostaDtr(true), 1);
  EXPECT_EQ(interfaccia.ImpostaDtr(false), 1);
  EXPECT_EQ(interfaccia.ImpostaBaud(115200), 1);
  const auto sotto = server.Sottonegoziazioni();
  ASSERT_GE(sotto.size(), 3u);
  const std::vector<std::vector<std::uint8_t>> ultime(sotto.end() - 3, sotto.end());
  EXPECT_EQ(ultime, (std::vector<std::vector<std::uint8_t>>{{44, 5, 8}, {44, 5, 9}, {44, 1, 0x00, 0x01, 0xC2, 0x00}}));
  EXPECT_EQ(interfaccia.ChiudiLinea(), 1);
}

TEST_F(PorteImpostate, ComNumberReachesAPseudoTerminal) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  Scrivi(std::string("[Ports]\nCOM7=") + ::ptsname(master) + "\n");
  CMainProc p;
  p.EnumeraPorte();
  p.ScegliPorta("7", 0);
  ASSERT_EQ(p.NumeroPorta(), 6);
  CIntSeriale interfaccia;
  int esito = -1;
  ASSERT_EQ(interfaccia.ApriLinea(p.NumeroPorta(), 9600, 1, &esito), 1);
  const std::uint8_t richiesta[] = {0x55, 0xFF};
  ASSERT_EQ(interfaccia.ScriviLinea(richiesta, 2), 2);
  std::uint8_t b[2] = {};
  ASSERT_EQ(::read(master, b, 2), 2);
  EXPECT_EQ(b[1], 0xFF);
  interfaccia.AttendiRisposta(1, 1000);
  ASSERT_EQ(::write(master, "\x06", 1), 1);
  int presi = 0;
  for (int i = 0; i < 200 && presi == 0; ++i) {
    presi = interfaccia.LeggiLinea(b, 1);
    ::usleep(5000);
  }
  EXPECT_EQ(presi, 1);
  EXPECT_EQ(b[0], 0x06);
  // A pseudo-terminal has no modem lines: the reset pulse is a failed line change.
  EXPECT_EQ(interfaccia.ImpostaDtr(true), 0);
  interfaccia.ChiudiLinea();
  ::close(master);
}

TEST_F(PorteImpostate, LogListsEveryNumberWithItsDevice) {
  Scrivi("[Ports]\nCOM3=rfc2217://127.0.0.1:4000\nLPT2=/dev/parport1\n");
  CMainProc p;
  p.sorgentePorte = [] { return ComponiMappaPorte(LeggiPorteImpostate(PercorsoImpostazioni()), {"/dev/ttyUSB0"}); };
  p.EnumeraPorte();
  p.ImpostaFileRegistro(cartella.File("registro.txt"));
  p.RegistraPorte();
  const std::string registro = prova::LeggiTutto(cartella.File("registro.txt"));
  EXPECT_NE(registro.find("porte COM: 2"), std::string::npos) << registro;
  EXPECT_NE(registro.find("COM3 = rfc2217://127.0.0.1:4000"), std::string::npos) << registro;
  EXPECT_NE(registro.find("COM11 = /dev/ttyUSB0"), std::string::npos) << registro;
  EXPECT_NE(registro.find("porte LPT: 1"), std::string::npos) << registro;
  EXPECT_NE(registro.find("LPT2 = /dev/parport1"), std::string::npos) << registro;
}

}  // namespace
}  // namespace bricola
