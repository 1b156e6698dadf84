// The resident boot's judge on its own: one request row, the real request
// sent to the scripted board with one fault on its reply, and the judge
// called as a loader's steps would call it (the step the reply comes on, the
// next one, the deadline). What it decides, on which step, and every log line
// it writes are checked against a table of cases.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/esiti.h"
#include "comm/porta_seriale.h"
#include "load/load_90fxxx.h"
#include "load/protocollo_boot.h"
#include "tests/load/righe_registro.h"
#include "tests/load/scheda_finta.h"
#include "tests/support/banco_linea.h"
#include "tests/support/cartella.h"

namespace bricola {
namespace {

using prova::Byte;
using prova::Guasto;

// The steps the judge is called on: the one the reply comes on (10 ms after
// the send), one more before the deadline, the deadline itself.
enum Momento { kArrivo = 0, kDopo = 1, kScadenza = 2 };


struct SCaso {
  const char* nome;
  SRichiesta riga;
  CTrama trama;                 // the request the board answers
  std::optional<Guasto> guasto;  // on its reply (none: the board's own reply)
  int valore;                   // of the fault (Parziale: bytes kept)
  Momento momento;              // the step that decides
  Verdetto verdetto;
  int codice;
  Motivo motivo;
  std::vector<std::string> righe;  // every line the judge logs, in order
};

class GiudiceBoot : public prova::CBancoLinea {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ApriBanco(scheda, 2, 38400));
    // The resident-boot loader lends the judge its line, clock and log; it is
    // never started, so nothing but the judge touches either.
    motore.ImpostaOrologio(&orologio);
    motore.Collega(&interfaccia);
  }
  // Sends the case's request, then judges on the three steps until a verdict
  // other than Attesa; checks the verdict, its step and the log.
  void Verifica(const SCaso& c, int numero) {
    SCOPED_TRACE(c.nome);
    const std::string file = cartella.File("caso" + std::to_string(numero) + ".txt");
    motore.ImpostaFileRegistro(file);
    scheda.Ricomincia();
    scheda.Svuota();
    scheda.guasti.clear();
    if (c.guasto) scheda.guasti.push_back({Chiave(c.trama), 1, *c.guasto, c.valore});
    motore.ImpostaScadenza(c.riga.timeoutMs);
    ASSERT_EQ(motore.InviaRichiesta(c.trama.Dati(), c.trama.Lunghezza(), c.riga.lunghezzaRisposta, c.riga.timeoutMs, 0),
              1);
    const std::int64_t inviata = orologio.adesso;
    std::uint8_t risposta[kMaxRisposta] = {};
    SGiudizio g;
    int momento = -1;
    for (int m = kArrivo; m <= kScadenza; ++m) {
      orologio.adesso = m == kScadenza ? inviata + c.riga.timeoutMs : inviata + 10 * (m + 1);
      g = GiudicaRisposta(c.riga, motore, motore, risposta, 0);
      if (g.verdetto != Verdetto::Attesa) {
        momento = m;
        break;
      }
      // Nothing is logged while the judge waits.
      EXPECT_TRUE(prova::RigheRegistro(file).empty()) << "step " << m;
    }
    EXPECT_EQ(momento, static_cast<int>(c.momento));
    EXPECT_EQ(g.verdetto, c.verdetto);
    EXPECT_EQ(g.codice, c.codice);
    EXPECT_EQ(g.motivo, c.motivo);
    EXPECT_EQ(prova::RigheRegistro(file), c.righe);
  }

  static std::uint16_t Chiave(const CTrama& t) {
    const std::uint8_t* b = t.Dati();
    return b[0] == kComandoEsteso ? static_cast<std::uint16_t>(0xF700 | b[1]) : b[0];
  }

  prova::CCartellaTemporanea cartella;
  prova::CSchedaFinta scheda{orologio};
  CLoad90Fxxx motore;
};

// What the scripted board answers (its default board: code 0010, buffer code C0).
const Byte kFirmaScheda = prova::ConControllo({kGetFirma, 0x10, 0x00});
Byte FirmaConControlloErrato() {
  Byte b = kFirmaScheda;
  b.back() ^= 0x55;
  return b;
}

TEST_F(GiudiceBoot, OgniRispostaDiOgniRigaComeLaRegolaDice) {
  const SRichiesta& blank = Descrizione(Richiesta::Blank);
  const SRichiesta& erase = Descrizione(Richiesta::Erase);
  const SRichiesta& lunBuf = Descrizione(Richiesta::LunBuf);
  const SRichiesta& firma = Descrizione(Richiesta::GetFirma);
  const SRichiesta& versione = Descrizione(Richiesta::GetVersione);
  const SRichiesta& reboot = Descrizione(Richiesta::Reboot);
  const SRichiesta& modoDati = Descrizione(Richiesta::ModoDati);
  const SRichiesta& setRemoto = Descrizione(Richiesta::SetRemoto);
  const SRichiesta& fine = Descrizione(Richiesta::Fine);
  // The RAM loaders' engine: an incomplete reply judged on every step, the
  // bytes of a missing reply logged.
  SRichiesta blankRam = blank;
  blankRam.giudicaSubito = true;
  blankRam.timeoutConByte = true;

  const CTrama tBlank = TramaBlank(0xFC0000, 0xFCFFFE, false);
  const CTrama tErase = TramaErase(0xFC0000, false);
  const auto R = Verdetto::Riprova;
  const auto F = Verdetto::Fallita;
  const auto P = Verdetto::Pronta;
  const std::vector<SCaso> casi = {
      // Blank: five attempts, the extra command byte before the checked frame.
      {"blank buona", blank, tBlank, {}, 0, kArrivo, P, RC_OK, Motivo::Nessuno, {"ricevuto blank margine 5990 tick"}},
      {"blank corta", blank, tBlank, Guasto::Parziale, 3, kScadenza, R, RC_REPLY_TIMEOUT, Motivo::Mancante,
       {"BlankRicevi: timeout, ricevuti 3 caratteri"}},
      {"blank muta", blank, tBlank, Guasto::Silenzio, 0, kScadenza, R, RC_REPLY_TIMEOUT, Motivo::Mancante,
       {"BlankRicevi: timeout, ricevuti 0 caratteri"}},
      {"blank senza il byte in piu'", blank, tBlank, Guasto::InizioErrato, 0, kArrivo, R, RC_REPLY_CRC, Motivo::Errata,
       {"ricevuto blank margine 5990 tick", "BlankRicevi: inizio risposta errato"}},
      {"blank controllo errato", blank, tBlank, Guasto::Controllo, 0, kArrivo, R, RC_REPLY_CRC, Motivo::Errata,
       {"ricevuto blank margine 5990 tick", "BlankRicevi: risposta errata"}},
      // A NACK is taken on the step after the one it came on.
      {"blank nack", blank, tBlank, Guasto::Nack, 0, kDopo, R, RC_NACK, Motivo::Nack, {"BlankRicevi: errore per nack"}},
      {"blank non gestito", blank, tBlank, Guasto::NonGestito, 0, kScadenza, R, RC_INTERNAL, Motivo::NonGestito,
       {"BlankRicevi: errore per comando non gestito"}},
      // Erase: the same rules with its own texts and deadline.
      {"erase buona", erase, tErase, {}, 0, kArrivo, P, RC_OK, Motivo::Nessuno, {"ricevuto erase margine 7990 tick"}},
      {"erase senza il byte in piu'", erase, tErase, Guasto::InizioErrato, 0, kArrivo, R, RC_REPLY_CRC, Motivo::Errata,
       {"ricevuto erase margine 7990 tick", "EraseRicevi: inizio risposta errato"}},
      {"erase nack", erase, tErase, Guasto::Nack, 0, kDopo, R, RC_NACK, Motivo::Nack, {"EraseRicevi: errore per nack"}},
      {"erase corta", erase, tErase, Guasto::Parziale, 4, kScadenza, R, RC_REPLY_TIMEOUT, Motivo::Mancante,
       {"EraseRicevi: timeout, ricevuti 4 caratteri"}},
      // LunBuf: a 4-byte reply, so F7 FF + check is a whole reply, and a wrong one.
      {"lunbuf buona", lunBuf, TramaLunBuf(), {}, 0, kArrivo, P, RC_OK, Motivo::Nessuno,
       {"ricevuto LunBuf margine 1990 tick"}},
      {"lunbuf primo byte errato", lunBuf, TramaLunBuf(), Guasto::InizioErrato, 0, kArrivo, R, RC_REPLY_CRC,
       Motivo::Errata, {"ricevuto LunBuf margine 1990 tick", "LunBuf: risposta errata"}},
      {"lunbuf controllo errato", lunBuf, TramaLunBuf(), Guasto::Controllo, 0, kArrivo, R, RC_REPLY_CRC, Motivo::Errata,
       {"ricevuto LunBuf margine 1990 tick", "LunBuf: risposta errata"}},
      {"lunbuf non gestito", lunBuf, TramaLunBuf(), Guasto::NonGestito, 0, kArrivo, R, RC_REPLY_CRC, Motivo::Errata,
       {"ricevuto LunBuf margine 1990 tick", "LunBuf: risposta errata"}},
      {"lunbuf nack", lunBuf, TramaLunBuf(), Guasto::Nack, 0, kDopo, R, RC_NACK, Motivo::Nack,
       {"LunBuf: errore per nack"}},
      {"lunbuf corta", lunBuf, TramaLunBuf(), Guasto::Parziale, 2, kScadenza, R, RC_REPLY_TIMEOUT, Motivo::Mancante,
       {"LunBuf: timeout, ricevuti 2 caratteri"}},
      // GetFirma: its own NACK line and code, the wrong reply with its bytes,
      // F7 FF not looked for.
      {"firma buona", firma, TramaGetFirma(), {}, 0, kArrivo, P, RC_OK, Motivo::Nessuno,
       {"GetFirmaRicevi: ricevuto margine 990 tick"}},
      {"firma controllo errato", firma, TramaGetFirma(), Guasto::Controllo, 0, kArrivo, R, RC_REPLY_CRC, Motivo::Errata,
       {"GetFirmaRicevi: ricevuto margine 990 tick",
        prova::ConByteEsa("GetFirmaRicevi: risposta errata ", FirmaConControlloErrato())}},
      {"firma nack", firma, TramaGetFirma(), Guasto::Nack, 0, kDopo, R, RC_REMOTE_UNREACHABLE, Motivo::Nack,
       {"GetFirmaRicevi: richiesta firma scheda remota non raggiungibile"}},
      {"firma non gestita", firma, TramaGetFirma(), Guasto::NonGestito, 0, kScadenza, R, RC_REPLY_TIMEOUT,
       Motivo::Mancante, {"GetFirmaRicevi: timeout, ricevuti 4 caratteri"}},
      {"firma muta", firma, TramaGetFirma(), Guasto::Silenzio, 0, kScadenza, R, RC_REPLY_TIMEOUT, Motivo::Mancante,
       {"GetFirmaRicevi: timeout, ricevuti 0 caratteri"}},
      // A row without retries fails on every fault.
      {"versione controllo errato", versione, TramaGetVersione(), Guasto::Controllo, 0, kArrivo, F, RC_REPLY_CRC,
       Motivo::Errata, {"VersioneRicevi: ricevuto margine 990 tick", "VersioneRicevi: risposta errata"}},
      {"versione nack", versione, TramaGetVersione(), Guasto::Nack, 0, kDopo, F, RC_NACK, Motivo::Nack,
       {"VersioneRicevi: errore per nack"}},
      {"versione corta", versione, TramaGetVersione(), Guasto::Parziale, 1, kScadenza, F, RC_REPLY_TIMEOUT,
       Motivo::Mancante, {"VersioneRicevi: timeout, ricevuti 1 caratteri"}},
      // A final NACK ends the job although the row has retries.
      {"reboot nack", reboot, TramaReboot(), Guasto::Nack, 0, kDopo, F, RC_REBOOT, Motivo::Nack,
       {"RebootRicevi: raggiunto numero max nack"}},
      {"reboot muto", reboot, TramaReboot(), Guasto::Silenzio, 0, kScadenza, R, RC_REMOTE_UNREACHABLE, Motivo::Mancante,
       {"RebootRicevi: nuova richiesta per timeout, ricevuti 0 caratteri"}},
      {"modo dati nack", modoDati, TramaModoDati(), Guasto::Nack, 0, kDopo, F, RC_BOOT_NO_DATA, Motivo::Nack,
       {"ModoDati: errore per nack", "ModoDati: non riconosciuto"}},
      // SetRemoto counts its NACKs itself: no line; its timeout has a line of its own.
      {"set remoto nack", setRemoto, TramaSetRemoto(0), Guasto::Nack, 0, kDopo, R, RC_REMOTE_LOAD, Motivo::Nack, {}},
      {"set remoto muto", setRemoto, TramaSetRemoto(0), Guasto::Silenzio, 0, kScadenza, R, RC_REMOTE_LOAD,
       Motivo::Mancante, {"InvioSetRemoto: nuova richiesta per timeout, ricevuti 0 caratteri"}},
      // Fine does not look for a NACK: the F9 is a reply too short at the deadline.
      {"fine nack", fine, TramaFine(), Guasto::Nack, 0, kScadenza, F, RC_REPLY_TIMEOUT, Motivo::Mancante,
       {"FineRicevi: timeout, ricevuti 1 caratteri"}},
      // The RAM loaders' rows: a NACK on the step it comes on, the bytes of a
      // short reply, and what did not come.
      {"blank ram nack", blankRam, tBlank, Guasto::Nack, 0, kArrivo, R, RC_NACK, Motivo::Nack,
       {"BlankRicevi: errore per nack"}},
      {"blank ram corta", blankRam, tBlank, Guasto::Parziale, 2, kScadenza, R, RC_REPLY_TIMEOUT, Motivo::Mancante,
       {"BlankRicevi: timeout, ricevuti ec ec"}},
      {"blank ram un byte", blankRam, tBlank, Guasto::Parziale, 1, kScadenza, R, RC_REPLY_TIMEOUT, Motivo::Mancante,
       {"BlankRicevi: timeout, ricevuti ec"}},
      {"blank ram muta", blankRam, tBlank, Guasto::Silenzio, 0, kScadenza, R, RC_REPLY_TIMEOUT, Motivo::Mancante,
       {"BlankRicevi: timeout, nessun carattere ricevuto"}},
      {"blank ram buona", blankRam, tBlank, {}, 0, kArrivo, P, RC_OK, Motivo::Nessuno,
       {"ricevuto blank margine 5990 tick"}},
  };
  for (std::size_t i = 0; i < casi.size(); ++i) Verifica(casi[i], static_cast<int>(i));
}

// A reply that comes in pieces is waited for until it is whole, and a
// complete reply is judged even on the step its last byte comes at the deadline.
TEST_F(GiudiceBoot, RispostaInRitardoGiudicataQuandoArriva) {
  const SRichiesta& lunBuf = Descrizione(Richiesta::LunBuf);
  const std::string file = cartella.File("ritardo.txt");
  motore.ImpostaFileRegistro(file);
  scheda.guasti = {{kLunBuf, 1, Guasto::Ritardo, lunBuf.timeoutMs}};
  const CTrama t = TramaLunBuf();
  motore.ImpostaScadenza(lunBuf.timeoutMs);
  ASSERT_EQ(motore.InviaRichiesta(t.Dati(), t.Lunghezza(), 4, lunBuf.timeoutMs, 0), 1);
  std::uint8_t risposta[kMaxRisposta] = {};
  orologio.adesso += lunBuf.timeoutMs - 1;
  EXPECT_EQ(GiudicaRisposta(lunBuf, motore, motore, risposta, 0).verdetto, Verdetto::Attesa);
  orologio.adesso += 1;
  const SGiudizio g = GiudicaRisposta(lunBuf, motore, motore, risposta, 0);
  EXPECT_EQ(g.verdetto, Verdetto::Pronta);
  EXPECT_EQ(prova::RigheRegistro(file), (std::vector<std::string>{"ricevuto LunBuf margine 0 tick"}));
  EXPECT_EQ(Byte(risposta, risposta + 4), prova::ConControllo({kLunBuf, scheda.codiceBuffer}));
}

}  // namespace
}  // namespace bricola
