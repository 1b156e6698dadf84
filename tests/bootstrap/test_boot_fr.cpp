// The MB91F465 boot writer: the S2 record, the kernel's replies and hex dumps
// as the loader reads them, and the step machine against a scripted FR chip on
// a fake clock (bootstrap prefixes with their echoes, segment sums, kernel text
// commands), where its faults show.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/esiti.h"
#include "bootstrap/caricatori_ram.h"
#include "bootstrap/load_boot_fr.h"
#include "comm/porta_seriale.h"
#include "tests/bootstrap/avanzamento.h"
#include "tests/bootstrap/chip_fr.h"
#include "tests/load/righe_registro.h"
#include "tests/load/scheda_finta.h"
#include "tests/support/banco_linea.h"
#include "tests/support/caricatori.h"
#include "tests/support/cartella.h"
#include "tests/support/immagine.h"

namespace bricola {
namespace {

using prova::Byte;

Byte Testo(const std::string& s) { return Byte(s.begin(), s.end()); }

std::string Dump(std::uint32_t a, const Byte& v) { return prova::DumpKernel(a, v); }

// --- the kernel's protocol ------------------------------------------------------------

TEST(ProtocolloKernelFr, RecordS2BinarioConSommaComplementata) {
  const std::uint8_t dati[3] = {0x10, 0x20, 0x30};
  std::uint8_t r[16];
  ASSERT_EQ(RecordS2(0x14BFF1, dati, 3, r), 10);
  // Count 7, address high first, data, ~(07 + 14 + BF + F1 + 10 + 20 + 30) = ~0x2B (of 0x22B).
  EXPECT_EQ(Byte(r, r + 10), (Byte{'S', '2', 0x07, 0x14, 0xBF, 0xF1, 0x10, 0x20, 0x30, 0xD4}));
  const Byte sedici(16, 0xAB);
  std::uint8_t lungo[32];
  ASSERT_EQ(RecordS2(0x148000, sedici.data(), 16, lungo), 23);
  EXPECT_EQ(lungo[2], 20);
}

TEST(ProtocolloKernelFr, LunghezzaDelDump) {
  EXPECT_EQ(LunghezzaDump(64), 302);  // the largest reply: the buffer holds it and a zero
  EXPECT_EQ(LunghezzaDump(1), 3 + 13 + 58);
  EXPECT_EQ(LunghezzaDump(17), 51 + 26 + 58);
  EXPECT_EQ(static_cast<int>(Dump(0x148000, Byte(64, 0x5A)).size()), 302);
  EXPECT_EQ(static_cast<int>(Dump(0x14BFF1, Byte(15, 0x00)).size()), LunghezzaDump(15));
}

TEST(ProtocolloKernelFr, ValoriDelBlankCheck) {
  int v[6] = {};
  const Byte buona = Testo(" checking ...1\r\n1\r\n1\r\n1\r\n0\r\n1\r\n");
  ASSERT_EQ(buona.size(), 31u);
  EXPECT_EQ(ValoriBlank(buona.data(), 31, v), 0);
  EXPECT_EQ(v[4], 0);  // table sector 0 (0x148000) is the fifth value
  EXPECT_EQ(v[5], 1);
  const Byte inizio = Testo(" checking ..,1\r\n1\r\n1\r\n1\r\n0\r\n1\r\n");
  EXPECT_EQ(ValoriBlank(inizio.data(), 31, v), 1);
  const Byte valori = Testo(" checking ...1\r\n1\r\n1\r\nx\r\n0\r\n1\r\n");
  EXPECT_EQ(ValoriBlank(valori.data(), 31, v), 2);
}

TEST(ProtocolloKernelFr, EstraiDatiLettiEOgniRigaDiErrore) {
  Byte valori(20);
  for (std::size_t i = 0; i < valori.size(); ++i) valori[i] = static_cast<std::uint8_t>(0xE0 + i * 3);
  const std::string buono = Dump(0x148000, valori);
  std::uint8_t letti[64];
  std::string riga;
  const auto estrai = [&](std::string d) {
    riga.clear();
    return EstraiDatiLetti(reinterpret_cast<const std::uint8_t*>(d.data()), static_cast<int>(d.size()), 20, letti,
                           &riga);
  };
  ASSERT_TRUE(IntestazioneDumpValida(reinterpret_cast<const std::uint8_t*>(buono.data()), 302));
  ASSERT_TRUE(estrai(buono)) << riga;
  EXPECT_EQ(Byte(letti, letti + 20), valori);

  // Positions: header 57, line 1 values from 57 + 11, its CR at 57 + 11 + 48,
  // line 2 from 57 + 61 (4 values), its CR at 118 + 11 + 12, then '>'.
  struct {
    std::size_t posizione;
    char carattere;
    const char* riga;
  } casi[] = {
      {57 + 11 + 3 * 5, 'g', "EstraiDatiLetti: sscanf 5 26"},
      {118 + 11, 'z', "EstraiDatiLetti: sscanf 16 11"},
      {57 + 11 + 48, ' ', "EstraiDatiLetti: CR mancante"},
      {57 + 11 + 49, '\r', "EstraiDatiLetti: LF mancante"},
      {118 + 11 + 12, 'x', "EstraiDatiLetti: CR mancante"},
      {118 + 11 + 14, '?', "EstraiDatiLetti: prompt mancante"},
  };
  for (const auto& c : casi) {
    std::string d = buono;
    d[c.posizione] = c.carattere;
    EXPECT_FALSE(estrai(d)) << c.riga;
    EXPECT_EQ(riga, c.riga);
  }
  // A value that scans but is no byte.
  std::string negativo = buono;
  negativo[57 + 11] = '-';
  negativo[57 + 12] = '1';
  EXPECT_FALSE(estrai(negativo));
  EXPECT_EQ(riga, "EstraiDatiLetti: valore");
  // The header's checked characters.
  std::string intestazione = buono;
  intestazione[54] = 'x';
  EXPECT_FALSE(IntestazioneDumpValida(reinterpret_cast<const std::uint8_t*>(intestazione.data()), 302));
}

// --- the request table ------------------------------------------------------------------

// Every row can be judged as it stands: its expected reply lies inside the
// reply, a wrong reply has its log line, retries have both texts, and a row
// that loads attempts can take them.
TEST(RichiesteFr, OgniRigaSiPuoGiudicare) {
  for (int i = 0; i < RF_NUMERO; ++i) {
    const auto id = static_cast<RichiestaFr>(i);
    const SRichiestaFr& r = RigaRichiestaFr(id);
    SCOPED_TRACE(i);
    EXPECT_GT(r.ms, 0);
    // The read's dump is the one reply whose length follows the request: its
    // shortest, for one value, must still hold the checked header.
    const int risposta = id == RF_READ_DATI ? LunghezzaDump(1) : r.risposta;
    EXPECT_EQ(r.risposta == 0, id == RF_READ_DATI);
    EXPECT_LE(risposta, 304);  // the loader's reply buffer
    EXPECT_EQ(r.tentativo == nullptr, r.fine == nullptr);
    if (r.tentativi > 1) {
      EXPECT_NE(r.tentativo, nullptr);
    }
    EXPECT_GE(r.tentativi, 0);
    // The signature of a resident boot is judged by the resident boot's own
    // check; only its retries come from the table.
    if (id == RF_GET_FIRMA) continue;
    EXPECT_NE(r.errata, nullptr);
    if (r.controllo == ControlloFr::Testo) {
      EXPECT_FALSE(r.atteso.empty());
      EXPECT_LE(r.posizione + static_cast<int>(r.atteso.size()), risposta);
    } else {
      EXPECT_GE(risposta, 2);  // the sum's two bytes
    }
    if (r.attesa) {
      ASSERT_NE(r.immagineAttesa, nullptr);
      EXPECT_EQ(std::string(r.immagineAttesa).size(), static_cast<std::size_t>(r.risposta));
    }
    EXPECT_EQ(r.attesi == nullptr, r.ricevuti == nullptr);
  }
}

// --- against the scripted MB91F465 ----------------------------------------------------------

using prova::CChipFr;

class BootFr : public prova::CBancoLinea {
 protected:
  void SetUp() override {
    ASSERT_TRUE(prova::ScriviCaricatori(cartella.File("ram"), 4));
    ImpostaCartellaCaricatori(cartella.File("ram"));
    ASSERT_NO_FATAL_FAILURE(ApriBanco(chip, 2, 9600));
    l.ImpostaOrologio(&orologio);
    chip.orologio = &orologio;
    l.ImpostaFileRegistro(cartella.File("registro.txt"));
  }
  void TearDown() override {
    CBancoLinea::TearDown();
    ImpostaCartellaCaricatori("");
  }

  // Starts the writer on a module of these records; runs it to its end,
  // watching the progress figures after every step whatever the outcome.
  void Esegui(prova::CImmagine img, int opzioni = 0) {
    const std::string percorso = cartella.File("modulo.bin");
    ASSERT_TRUE(img.Fine(0x4321).Scrivi(percorso));
    const std::uint32_t fine = img.Posizione() - 4;
    const std::uint32_t indirizzi[4] = {0, 0, 0, 0};
    const int velocita[2] = {9600, 115200};
    int esito = -1;
    ASSERT_EQ(l.Avvia(percorso, 0, fine, 0x4321, indirizzi, 1, 10, 8, &interfaccia, 0, velocita, opzioni, &esito),
              1);
    prova::CGuardiaAvanzamento avanzamento(l);
    for (int i = 0; i < 1000000; ++i) {
      int aggiorna = 0;
      const int passo = l.PassoCorrente();
      const int continua = l.Passo(&aggiorna);
      avanzamento.Guarda(", at step " + std::to_string(passo));
      if (!continua) return;
      orologio.adesso += l.PeriodoTimer();
    }
    FAIL() << "the writer never ended";
  }

  std::vector<std::string> Registro() const { return prova::RigheRegistro(cartella.File("registro.txt")); }
  int Conta(const std::string& t) const {
    const auto r = Registro();
    return static_cast<int>(std::count(r.begin(), r.end(), t));
  }
  std::string Righe() const {
    std::string t;
    for (const auto& r : Registro()) t += r + "\n";
    return t;
  }
  int ContaComandi(const std::string& c) const {
    return static_cast<int>(std::count(chip.comandi.begin(), chip.comandi.end(), c));
  }

  prova::CCartellaTemporanea cartella;
  CChipFr chip;
  CLoad91F465Boot l;
};

const Byte kParola = {0xDE, 0xAD, 0xBE, 0xEF};

TEST_F(BootFr, KernelInBlocchiSenzaAttesaESoloLUltimoAttendeLaSomma) {
  const Byte dati = prova::Schema(64, 1);
  Esegui(prova::CImmagine().Intestazione(prova::IntestazionePerTipoLoad(10)).Dati(0x148000, dati)
             .Dati(0x14FFFC, kParola));
  ASSERT_EQ(l.fase, ST_DONE) << l.esito << "\n" << Righe();
  const Byte kernel = prova::ContenutoCaricatore(kCaricatore91F465, kLunghezza91F465, 4);
  for (std::uint32_t i = 0; i < 0x3000; ++i) ASSERT_EQ(chip.ram[0x30000 + i], kernel[i]) << i;
  EXPECT_EQ(chip.ram[0x2FFFF], 0xD0);
  EXPECT_EQ(chip.ram[0x681], 0xFF);
  EXPECT_EQ(chip.chiamate, 1);
  // 48 chunks of 256 bytes, the first with the 6-byte header; one write prefix
  // for the kernel and one for each short segment (each with its own header).
  EXPECT_EQ(Conta("ricevuto write"), 8);
  EXPECT_EQ(Conta("InvioBlocco: inizio 030000, lung. 0100"), 1);
  EXPECT_EQ(Conta("InvioBlocco: inizio 032f00, lung. 0100"), 1);
  EXPECT_EQ(std::count(chip.scrittureLinea.begin(), chip.scrittureLinea.end(), 262), 1);
  EXPECT_EQ(std::count(chip.scrittureLinea.begin(), chip.scrittureLinea.end(), 256), 47);
  // The module: S2 records, reads of 64, the last word by Prog32.
  for (std::uint32_t i = 0; i < 64; ++i) ASSERT_EQ(chip.Flash(0x148000 + i), dati[i]);
  for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(chip.Flash(0x14FFFC + i), kParola[i]);
  EXPECT_EQ(ContaComandi("S2"), 4);
  EXPECT_EQ(ContaComandi("040"), 1);
  EXPECT_EQ(ContaComandi("deadbeef"), 1);
  EXPECT_EQ(Conta("traferimento completato"), 1);
  EXPECT_EQ(l.byteFatti, 0x3000 + 2 * 64);
}

TEST_F(BootFr, AUnCaricamentoRiuscitoIlFattoArrivaEsattamenteAlTotale) {
  // The figures count the kernel (0x3000) and every byte of the module but
  // the closing word twice, written and read back; the writer always reads
  // back, so the figures are the same when the job asks for no read-back.
  Byte conFf = prova::Schema(48, 12);
  std::fill(conFf.begin() + 16, conFf.begin() + 32, 0xFF);  // a chunk that is skipped
  struct SCaso {
    const char* nome;
    prova::CImmagine modulo;
    int contati;  // module bytes in the figures, once
    bool bootResidente;
    int dumpRotti;
    std::uint32_t settoreVecchio;  // a byte of old data there (0: none)
  };
  const std::vector<SCaso> casi = {
      {"data in one sector, the word in the other",
       prova::CImmagine().Dati(0x148000, prova::Schema(64, 1)).Dati(0x14FFFC, kParola), 64, false, 0, 0},
      {"records across the sector end, a skipped chunk, the word after them",
       prova::CImmagine().Dati(0x148000, conFf).Dati(0x14BFF8, prova::Schema(24, 13)).Dati(0x14C100, kParola),
       48 + 24, false, 0, 0x14C200},
      {"only the word in its sector, erased first",
       prova::CImmagine().Dati(0x148000, prova::Schema(32, 11)).Dati(0x14FFFC, kParola), 32, false, 0, 0x14D000},
      {"reads repeated", prova::CImmagine().Dati(0x148000, prova::Schema(100, 14)).Dati(0x14FFFC, kParola), 100,
       false, 2, 0},
      {"through the resident boot",
       prova::CImmagine().Dati(0x148000, prova::Schema(40, 15)).Dati(0x14FFFC, kParola), 40, true, 0, 0},
  };
  for (const auto& c : casi) {
    for (const int senzaRilettura : {0, 1}) {
      SCOPED_TRACE(std::string(c.nome) + (senzaRilettura ? ", no read-back asked" : ""));
      chip = CChipFr();
      chip.orologio = &orologio;
      chip.bootResidente = c.bootResidente;
      chip.dumpRotti = c.dumpRotti;
      if (c.settoreVecchio) chip.flash[c.settoreVecchio] = 0x00;
      const int opzioni = (senzaRilettura ? OPZ_SENZA_RILETTURA : 0) | (c.bootResidente ? OPZ_VIA_BOOT : 0);
      Esegui(c.modulo, opzioni);
      ASSERT_EQ(l.fase, ST_DONE) << l.esito << "\n" << Righe();
      EXPECT_EQ(ContaComandi("deadbeef"), 1);
      EXPECT_EQ(l.byteTotali, 0x3000 + 2 * c.contati);
      EXPECT_EQ(l.byteFatti, l.byteTotali);
      EXPECT_EQ(l.byteRimanenti, 0);
      EXPECT_EQ(l.byteRipetuti > 0, c.dumpRotti > 0);
      l.Termina();
    }
  }
}

TEST_F(BootFr, UnModuloDiUnaSolaParolaVieneContatoScrittoERiletto) {
  // With no record before it a lone 4-byte record is no closing word: it is
  // written and read back like any record, and the job ends with 6; the
  // figures counted it both times.
  Esegui(prova::CImmagine().Dati(0x148000, kParola));
  EXPECT_EQ(l.esito, RC_FILE_UNLOADABLE);
  EXPECT_EQ(ContaComandi("S2"), 1);
  EXPECT_EQ(ContaComandi("004"), 1);
  EXPECT_EQ(l.byteTotali, 0x3000 + 2 * 4);
  EXPECT_EQ(l.byteFatti, l.byteTotali);
}

TEST_F(BootFr, EcoDelPrefissoErrataNonInviaIlSecondoByte) {
  chip.ecoPrefisso = 0xF0;
  const std::int64_t prima = orologio.adesso;
  Esegui(prova::CImmagine().Dati(0x148000, prova::Schema(16, 2)).Dati(0x14FFFC, kParola));
  EXPECT_EQ(l.fase, ST_FAILED);
  EXPECT_EQ(l.esito, RC_PACKET_SEND);
  EXPECT_EQ(Conta("start comando inatteso f0 alla posizione 0"), 1) << Righe();
  EXPECT_EQ(Conta("write check errore"), 1);
  // After the check only the prefix byte 01 went out, and it took its full 20 ms.
  ASSERT_GE(chip.dalPc.size(), 2u);
  EXPECT_EQ(Byte(chip.dalPc.begin(), chip.dalPc.end()), (Byte{'V', 0x01}));
  EXPECT_GE(orologio.adesso - prima, 600 + 27 + 40 + 20);
}

TEST_F(BootFr, EcoInRitardoVieneAttesoUnPoDiPiuMaNonSenzaFine) {
  // An echo 30 ms late (a network line) still counts ...
  chip.ritardoEcoMs = 30;
  Esegui(prova::CImmagine().Dati(0x148000, prova::Schema(16, 2)).Dati(0x14FFFC, kParola));
  EXPECT_EQ(l.fase, ST_DONE) << l.esito << "\n" << Righe();
}

TEST_F(BootFr, EcoCheNonArrivaFinisceCon21) {
  // ... one that does not come within 100 ms does not.
  chip.ritardoEcoMs = 150;
  Esegui(prova::CImmagine().Dati(0x148000, prova::Schema(16, 2)).Dati(0x14FFFC, kParola));
  EXPECT_EQ(l.esito, RC_PACKET_SEND);
  EXPECT_EQ(Conta("write check errore"), 1) << Righe();
  EXPECT_EQ(Byte(chip.dalPc.begin(), chip.dalPc.end()), (Byte{'V', 0x01}));
}

TEST_F(BootFr, SommaDiSegmentoErrataFinisceSenzaAltriSegmentiNeChiamata) {
  chip.sommaErrataA = 0x0002FFF5;
  Esegui(prova::CImmagine().Dati(0x148000, prova::Schema(16, 3)).Dati(0x14FFFC, kParola));
  EXPECT_EQ(l.esito, RC_REPLY_TIMEOUT);
  EXPECT_EQ(Conta("dati fine tentativi"), 1) << Righe();
  EXPECT_EQ(Conta("InvioBlocco: inizio 02fff9, lung. 0001"), 0);
  EXPECT_EQ(chip.chiamate, 0);
}

TEST_F(BootFr, UnPrimoBloccoTuttoFfDopoIlBlankNonAttendeUnWriteInit) {
  // The first chunk after the blank check is all FF: no write init is sent,
  // and none is waited for; the next chunk opens download mode.
  Byte dati(32, 0xFF);
  std::fill(dati.begin() + 16, dati.end(), 0x42);
  Esegui(prova::CImmagine().Dati(0x148000, dati).Dati(0x14FFFC, kParola));
  ASSERT_EQ(l.fase, ST_DONE) << l.esito << "\n" << Righe();
  EXPECT_EQ(Conta("invio dati 148000 saltato"), 1);
  EXPECT_EQ(Conta("invio write init"), 1);
  EXPECT_EQ(ContaComandi("S2"), 1);
  EXPECT_EQ(chip.Flash(0x148010), 0x42);
  EXPECT_EQ(ContaComandi("020"), 1);  // the verify pass reads the skipped chunk too
}

TEST_F(BootFr, IlSettoreDellUltimaParolaVieneControllatoAncheSenzaRecord) {
  // Only the closing word goes into the second sector: before Prog32 that
  // sector is blank-checked and, holding old data, erased, so that the word
  // is not programmed over it.
  chip.flash[0x14D000] = 0x00;
  chip.flash[0x14FFFD] = 0x0F;
  const Byte dati = prova::Schema(32, 11);
  Esegui(prova::CImmagine().Dati(0x148000, dati).Dati(0x14FFFC, kParola));
  ASSERT_EQ(l.fase, ST_DONE) << l.esito << "\n" << Righe();
  EXPECT_EQ(ContaComandi("b"), 2);
  EXPECT_EQ(ContaComandi("05\r"), 1);
  EXPECT_EQ(chip.erase, 1);
  EXPECT_EQ(chip.Flash(0x14D000), 0xFF);
  for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(chip.Flash(0x14FFFC + i), kParola[i]) << i;
  for (std::uint32_t i = 0; i < 32; ++i) EXPECT_EQ(chip.Flash(0x148000 + i), dati[i]) << i;
  // Download mode was left once, before the check; the verify pass follows it.
  EXPECT_EQ(Conta("invio write quit"), 1);
  EXPECT_EQ(ContaComandi("S2"), 2);
  EXPECT_EQ(ContaComandi("deadbeef"), 1);
}

TEST_F(BootFr, EraseConRispostaErrataRiprovaCinqueVolteEFinisceCon30) {
  chip.flash[0x148100] = 0x00;
  chip.codaErase = " NG \r\n";
  Esegui(prova::CImmagine().Dati(0x148000, prova::Schema(16, 4)).Dati(0x14FFFC, kParola));
  EXPECT_EQ(l.esito, RC_BLOCK_ERASE);
  EXPECT_EQ(chip.erase, 5);
  EXPECT_EQ(Conta("EraseRicevi: risposta errata"), 5) << Righe();
  EXPECT_EQ(Conta("erase nuovo tentativo"), 4);
  EXPECT_EQ(Conta("erase fine tentativi"), 1);
  EXPECT_EQ(ContaComandi("S2"), 0);
}

TEST_F(BootFr, DumpMalformatoRiprovaLaLettura) {
  chip.dumpRotti = 2;
  Esegui(prova::CImmagine().Dati(0x148000, prova::Schema(16, 5)).Dati(0x14FFFC, kParola));
  ASSERT_EQ(l.fase, ST_DONE) << l.esito << "\n" << Righe();
  EXPECT_EQ(Conta("EstraiDatiLetti: sscanf 0 11"), 2);
  EXPECT_EQ(Conta("ReadDatiRicevi: risposta malformata"), 2);
  EXPECT_EQ(Conta("read altro tentativo"), 2);
  EXPECT_EQ(l.byteRipetuti, 2 * 16);
}

TEST_F(BootFr, ByteRilettoDiversoFinisceCon32SenzaProg32) {
  chip.alteratoA = 0x148005;
  Esegui(prova::CImmagine().Dati(0x148000, prova::Schema(16, 6)).Dati(0x14FFFC, kParola));
  EXPECT_EQ(l.esito, RC_FLASH_WRITE);
  EXPECT_EQ(Conta("contenuto della flash non corrispondente"), 1);
  EXPECT_EQ(ContaComandi("p"), 0);
}

TEST_F(BootFr, ModuloSenzaLUltimaParolaFinisceCon6DopoLaVerifica) {
  Esegui(prova::CImmagine().Dati(0x148000, prova::Schema(24, 7)));
  EXPECT_EQ(l.esito, RC_FILE_UNLOADABLE);
  EXPECT_EQ(l.fase, ST_FAILED);
  EXPECT_EQ(ContaComandi("018"), 1);
  EXPECT_EQ(ContaComandi("p"), 0);
}

TEST_F(BootFr, IndirizzoFuoriDaiSettoriFinisceCon52) {
  Esegui(prova::CImmagine().Dati(0x147FF0, prova::Schema(16, 8)).Dati(0x14FFFC, kParola));
  EXPECT_EQ(l.esito, RC_EXTFLASH_BOOT_WRITE);
  EXPECT_EQ(Conta("InvioBlankOWrite: memoria inesistente"), 1) << Righe();
  EXPECT_EQ(ContaComandi("b"), 0);
}

}  // namespace
}  // namespace bricola
