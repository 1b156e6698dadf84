// The MB91F465 writer's reply judge, row by row: the writer runs against the
// scripted chip until it waits for the reply of one kernel request (blank
// check, erase init, an S2 record, a read dump); there the attempt counter is
// set (first, middle or last attempt) and the chip's reply is replaced by the
// case's own (or left as the chip gave it), and the writer is stepped as the
// timer would step it: the step the reply comes on, one more, the deadline.
// What that step decides shows in the step result, the next step, the
// attempts left, the result code and the lines the judge logs.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/esiti.h"
#include "bootstrap/caricatori_ram.h"
#include "bootstrap/load_boot_fr.h"
#include "comm/porta_seriale.h"
#include "tests/bootstrap/chip_fr.h"
#include "tests/load/righe_registro.h"
#include "tests/load/scheda_finta.h"
#include "tests/support/caricatori.h"
#include "tests/support/cartella.h"
#include "tests/support/immagine.h"

namespace bricola {
namespace {

using prova::Byte;

// The judge is private to the writer: the attempt counter it takes from is
// the one seam a test has, through this subclass.
class CScrittoreFr : public CLoad91F465Boot {
 public:
  void ImpostaTentativi(int n) { tentativi = n; }
};

// The scripted chip's line, whose reply to the request in flight the test may
// replace: with a script set, the bytes read are the script's and nothing else.
class CLineaCopione : public prova::CInterfacciaFinta {
 public:
  using prova::CInterfacciaFinta::CInterfacciaFinta;
  int LeggiLinea(std::uint8_t* d, int n) override {
    if (!copione) return prova::CInterfacciaFinta::LeggiLinea(d, n);
    const int k = std::min<int>(n, static_cast<int>(copione->size()));
    std::copy(copione->begin(), copione->begin() + k, d);
    copione->erase(copione->begin(), copione->begin() + k);
    return k;
  }
  std::optional<Byte> copione;
};

Byte Testo(const std::string& s) { return Byte(s.begin(), s.end()); }


const Byte kDati = prova::Schema(64, 1);
const Byte kParola = {0xDE, 0xAD, 0xBE, 0xEF};
const Byte kBlankBuono = Testo(" checking ...1\r\n1\r\n1\r\n1\r\n1\r\n1\r\n");
const Byte kDumpBuono = Testo(prova::DumpKernel(0x148000, kDati));

Byte Corta(const Byte& b, std::size_t n) { return Byte(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n)); }
Byte Cambia(Byte b, std::size_t i, char c) {
  b[i] = static_cast<std::uint8_t>(c);
  return b;
}

enum Momento { kArrivo = 0, kDopo = 1, kScadenza = 2 };

struct SCasoFr {
  const char* nome;
  int passo;                  // the step that waits for the reply
  bool settoreScritto;        // the first sector holds data (its blank check leads to an erase)
  std::optional<Byte> copione;  // the reply (none: the chip's own)
  int tentativi;              // attempts left when the reply is judged
  Momento momento;            // the step that decides
  int continua;               // what that step returns
  int passoDopo;
  int tentativiDopo;          // -1: not looked at (a good reply arms the next request)
  int esito;
  // The judge's lines, at the head of what the step logs ("%M": the margin).
  std::vector<std::string> righe;
};

class GiudiceFr : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(prova::ScriviCaricatori(cartella.File("ram"), 4));
    ImpostaCartellaCaricatori(cartella.File("ram"));
    percorso = cartella.File("modulo.bin");
    prova::CImmagine img;
    img.Intestazione(prova::IntestazionePerTipoLoad(10)).Dati(0x148000, kDati).Dati(0x14FFFC, kParola).Fine(0x4321);
    ASSERT_TRUE(img.Scrivi(percorso));
    fine = img.Posizione() - 4;
  }
  void TearDown() override {
    ImpostaApritorePorta(nullptr);
    ImpostaCartellaCaricatori("");
  }

  void Verifica(const SCasoFr& c, int numero) {
    SCOPED_TRACE(c.nome);
    prova::COrologioFinto orologio;
    auto linea = std::make_shared<prova::SStatoLinea>();
    prova::CChipFr chip;
    CLineaCopione interfaccia{*linea};
    CScrittoreFr l;
    linea->orologio = &orologio;
    prova::Collega(*linea, chip);
    prova::InstallaLineaFinta(linea);
    int esito = 0;
    ASSERT_EQ(interfaccia.ApriLinea(2, 9600, 0, &esito), 1);
    chip.orologio = &orologio;
    if (c.settoreScritto) chip.flash[0x148100] = 0x00;
    l.ImpostaOrologio(&orologio);
    const std::string file = cartella.File("fr" + std::to_string(numero) + ".txt");
    l.ImpostaFileRegistro(file);
    const std::uint32_t indirizzi[4] = {0, 0, 0, 0};
    const int velocita[2] = {9600, 115200};
    ASSERT_EQ(l.Avvia(percorso, 0, fine, 0x4321, indirizzi, 1, 10, 8, &interfaccia, 0, velocita, 0, &esito), 1);
    int aggiorna = 0;
    for (int i = 0; l.PassoCorrente() != c.passo; ++i) {
      ASSERT_LT(i, 100000) << "the writer never waited at step " << c.passo;
      ASSERT_EQ(l.Passo(&aggiorna), 1) << "esito " << l.esito;
      orologio.adesso += l.PeriodoTimer();
    }

    l.ImpostaTentativi(c.tentativi);
    interfaccia.copione = c.copione;
    const std::size_t prima = prova::RigheRegistro(file).size();
    int continua = 1;
    int momento = -1;
    long margine = 0;
    for (int m = kArrivo; m <= kScadenza; ++m) {
      if (m == kDopo) orologio.adesso += l.PeriodoTimer();
      if (m == kScadenza) orologio.adesso += l.Margine();
      margine = l.Margine();
      continua = l.Passo(&aggiorna);
      if (prova::RigheRegistro(file).size() != prima || l.PassoCorrente() != c.passo || !continua) {
        momento = m;
        break;
      }
      // Waiting: nothing logged, the same step, no attempt taken.
      EXPECT_EQ(l.Tentativi(), c.tentativi) << "step " << m;
    }
    EXPECT_EQ(momento, static_cast<int>(c.momento));
    EXPECT_EQ(continua, c.continua);
    EXPECT_EQ(l.PassoCorrente(), c.passoDopo);
    if (c.tentativiDopo >= 0) {
      EXPECT_EQ(l.Tentativi(), c.tentativiDopo);
    }
    EXPECT_EQ(l.esito, c.esito);
    EXPECT_EQ(l.fase == ST_FAILED, c.continua == 0);

    std::vector<std::string> attese = c.righe;
    for (auto& r : attese) {
      const auto p = r.find("%M");
      if (p != std::string::npos) r.replace(p, 2, std::to_string(margine));
    }
    const auto tutte = prova::RigheRegistro(file);
    const std::vector<std::string> nuove(tutte.begin() + static_cast<std::ptrdiff_t>(prima), tutte.end());
    ASSERT_GE(nuove.size(), attese.size()) << "logged:\n" << Unite(nuove);
    EXPECT_EQ(std::vector<std::string>(nuove.begin(), nuove.begin() + static_cast<std::ptrdiff_t>(attese.size())),
              attese)
        << "logged:\n" << Unite(nuove);
  }

  static std::string Unite(const std::vector<std::string>& r) {
    std::string s;
    for (const auto& x : r) s += x + "\n";
    return s;
  }

  prova::CCartellaTemporanea cartella;
  std::string percorso;
  std::uint32_t fine = 0;
};

using L = CLoad91FxxxBoot;

TEST_F(GiudiceFr, OgniRispostaDiOgniRigaAOgniTentativo) {
  const Byte vuota;
  const Byte nak = {0x15};
  const Byte dumpTesta = Cambia(kDumpBuono, 53, 'x');  // a checked header character
  const std::vector<SCasoFr> casi = {
      // Blank check: no retries, every failure ends the job whatever the count.
      {"blank buono", L::P_BLANK, false, {}, 5, kArrivo, 1, L::P_WRITE_INIT, -1, RC_OK,
       {"ricevuto inizio blank margine %M tick"}},
      {"blank inizio errato, primo tentativo", L::P_BLANK, false, Cambia(kBlankBuono, 1, 'C'), 5, kArrivo, 0, L::P_FINE,
       5, RC_UNEXPECTED_REPLY, {"ricevuto inizio blank margine %M tick", "BlankRicevi: inizio risposta errato"}},
      {"blank corto", L::P_BLANK, false, Corta(kBlankBuono, 20), 3, kScadenza, 0, L::P_FINE, 3, RC_REPLY_TIMEOUT,
       {"blank timeout, ricevuti 20 caratteri"}},
      {"blank muto, ultimo tentativo", L::P_BLANK, false, vuota, 1, kScadenza, 0, L::P_FINE, 1, RC_REPLY_TIMEOUT,
       {"blank timeout, ricevuti 0 caratteri"}},
      // Erase init: five attempts, a wrong reply is 30.
      {"erase init buono", L::P_ERASE_INIT, true, {}, 3, kArrivo, 1, L::P_ERASE_SECT, 3, RC_OK,
       {"ricevuto erase init margine %M tick", "InvioEraseSect: 30 34 0d"}},
      {"erase init errato, tentativo di mezzo", L::P_ERASE_INIT, true, Testo("\r\n sector ; "), 3, kArrivo, 1,
       L::P_ERASE_INIT, 2, RC_OK,
       {"ricevuto erase init margine %M tick", "TrasfEraseInitRicevi: risposta errata", "erase nuovo tentativo",
        "InvioEraseInit"}},
      {"erase init errato, ultimo tentativo", L::P_ERASE_INIT, true, Testo("\n\n sector : "), 1, kArrivo, 0, L::P_FINE,
       0, RC_BLOCK_ERASE,
       {"ricevuto erase init margine %M tick", "TrasfEraseInitRicevi: risposta errata", "erase fine tentativi"}},
      {"erase init corto, primo tentativo", L::P_ERASE_INIT, true, Testo("\r\n sec"), 5, kScadenza, 1, L::P_ERASE_INIT,
       4, RC_OK, {"TrasfEraseInitRicevi: timeout, ricevuti 6 caratteri", "erase nuovo tentativo", "InvioEraseInit"}},
      {"erase init muto, ultimo tentativo", L::P_ERASE_INIT, true, vuota, 1, kScadenza, 0, L::P_FINE, 0,
       RC_REPLY_TIMEOUT, {"TrasfEraseInitRicevi: timeout, ricevuti 0 caratteri", "erase fine tentativi"}},
      // An S2 record: the ACK byte, five attempts, a wrong byte is 29.
      {"record buono, ultimo tentativo", L::P_WRITE, false, {}, 1, kArrivo, 1, L::P_WRITE, -1, RC_OK,
       {"ricevuto write margine %M tick", "invio dati 148010"}},
      {"record rifiutato, primo tentativo", L::P_WRITE, false, nak, 5, kArrivo, 1, L::P_WRITE, 4, RC_OK,
       {"ricevuto write margine %M tick", "WriteRicevi: risposta errata", "write altro tentativo",
        "invio dati 148000"}},
      {"record rifiutato, tentativo di mezzo", L::P_WRITE, false, nak, 3, kArrivo, 1, L::P_WRITE, 2, RC_OK,
       {"ricevuto write margine %M tick", "WriteRicevi: risposta errata", "write altro tentativo",
        "invio dati 148000"}},
      {"record rifiutato, ultimo tentativo", L::P_WRITE, false, nak, 1, kArrivo, 0, L::P_FINE, 0, RC_REPLY_CRC,
       {"ricevuto write margine %M tick", "WriteRicevi: risposta errata", "write errore definitivo"}},
      {"record senza risposta, tentativo di mezzo", L::P_WRITE, false, vuota, 3, kScadenza, 1, L::P_WRITE, 2, RC_OK,
       {"WriteRicevi: timeout, ricevuti 0 caratteri", "write altro tentativo", "invio dati 148000"}},
      {"record senza risposta, ultimo tentativo", L::P_WRITE, false, vuota, 1, kScadenza, 0, L::P_FINE, 0,
       RC_REPLY_TIMEOUT, {"WriteRicevi: timeout, ricevuti 0 caratteri", "write errore definitivo"}},
      // A read dump: its length from the read in flight, five attempts.
      {"dump buono", L::P_READ_DATI, false, {}, 5, kArrivo, 1, L::P_PROG32_INIT, -1, RC_OK,
       {"ricevuto read margine %M tick", "invio Prog32 init"}},
      {"dump con l'intestazione errata, primo tentativo", L::P_READ_DATI, false, dumpTesta, 5, kArrivo, 1,
       L::P_READ_INIT, 4, RC_OK,
       {"ricevuto read margine %M tick", "ReadDatiRicevi: risposta malformata", "read altro tentativo",
        "invio read init"}},
      {"dump con l'intestazione errata, ultimo tentativo", L::P_READ_DATI, false, dumpTesta, 1, kArrivo, 0, L::P_FINE,
       0, RC_UNEXPECTED_REPLY,
       {"ricevuto read margine %M tick", "ReadDatiRicevi: risposta malformata", "read errore definitivo"}},
      {"dump corto, tentativo di mezzo", L::P_READ_DATI, false, Corta(kDumpBuono, 100), 3, kScadenza, 1,
       L::P_READ_INIT, 2, RC_OK,
       {"ReadRicevi: timeout, ricevuti 100 caratteri", "ReadRicevi: attesi 302",
        prova::ConByteEsa("ReadRicevi: risposta", Corta(kDumpBuono, 100)), "read altro tentativo", "invio read init"}},
      {"dump muto, ultimo tentativo", L::P_READ_DATI, false, vuota, 1, kScadenza, 0, L::P_FINE, 0, RC_REPLY_TIMEOUT,
       {"ReadRicevi: timeout, ricevuti 0 caratteri", "ReadRicevi: attesi 302", "ReadRicevi: risposta",
        "read errore definitivo"}},
  };
  for (std::size_t i = 0; i < casi.size(); ++i) Verifica(casi[i], static_cast<int>(i));
}

}  // namespace
}  // namespace bricola
