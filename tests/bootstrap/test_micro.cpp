// The table of micros checked against itself and against what the rest of
// the tool says about the same micros: letters, load kinds, sectors, RAM
// pieces, image lengths and bauds.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "bootstrap/caricatori_ram.h"
#include "bootstrap/load_check_micro.h"
#include "bootstrap/micro.h"
#include "image/analisi.h"

namespace bricola {
namespace {

TEST(TabellaMicri, LettereNomiTipiLoadEFileUnici) {
  std::set<std::uint8_t> lettere;
  std::set<int> tipi;
  std::set<std::string> nomi, file;
  for (const SMicro& m : kMicri) {
    SCOPED_TRACE(m.nome);
    EXPECT_TRUE(lettere.insert(m.lettera).second);
    EXPECT_TRUE(tipi.insert(m.tipoLoad).second);
    EXPECT_TRUE(nomi.insert(m.nome).second);
    EXPECT_TRUE(file.insert(m.file).second);
    EXPECT_NE(std::string(m.file), kCaricatoreCheckMicro);
    EXPECT_EQ(MicroDaLettera(m.lettera), &m);
    EXPECT_EQ(MicroDaTipoLoad(m.tipoLoad), &m);
    // What the micro check logs for the letter.
    EXPECT_STREQ(NomeMicro(m.lettera), m.nome);
  }
  EXPECT_EQ(MicroDaLettera('P'), nullptr);
  EXPECT_EQ(MicroDaTipoLoad(3), nullptr);
  EXPECT_STREQ(NomeMicro(kMicroIgnoto), "Fu9!F!!!");
}

TEST(TabellaMicri, SettoriContiguiCrescentiDentroLoSpazioDelMicro) {
  for (const SMicro& m : kMicri) {
    SCOPED_TRACE(m.nome);
    // At least one sector: its start and the end.
    ASSERT_GE(m.settori.size(), 2u);
    // Each sector ends where the next begins, so strictly increasing starts
    // leave no gap and no overlap.
    EXPECT_TRUE(std::adjacent_find(m.settori.begin(), m.settori.end(),
                                   [](std::uint32_t a, std::uint32_t b) { return a >= b; }) ==
                m.settori.end());
    // The F2MC micros address 16 MB; their flash ends at its top at most.
    if (m.dialetto != Dialetto::Fr) {
      EXPECT_LE(m.settori.back(), 0x1000000u);
    }
    // No sector overlaps the RAM the loader runs in.
    EXPECT_TRUE(m.settori.back() <= m.ramInizio || m.settori.front() >= m.ramFine);
  }
}

TEST(TabellaMicri, PezziDentroLaRamSenzaSovrapposizioniELunghezzaDelFile) {
  for (const SMicro& m : kMicri) {
    SCOPED_TRACE(m.nome);
    ASSERT_FALSE(m.pezzi.empty());
    ASSERT_LT(m.ramInizio, m.ramFine);
    std::uint64_t somma = 0;
    for (std::size_t i = 0; i < m.pezzi.size(); ++i) {
      const SPezzoRam& p = m.pezzi[i];
      EXPECT_GT(p.lunghezza, 0u);
      EXPECT_GE(p.indirizzo, m.ramInizio);
      EXPECT_LE(std::uint64_t{p.indirizzo} + p.lunghezza, m.ramFine);
      for (std::size_t j = 0; j < i; ++j) {
        const SPezzoRam& q = m.pezzi[j];
        EXPECT_TRUE(p.indirizzo + p.lunghezza <= q.indirizzo || q.indirizzo + q.lunghezza <= p.indirizzo)
            << "pieces " << j << " and " << i << " overlap";
      }
      somma += p.lunghezza;
    }
    // The image holds its pieces back to back: nothing more, nothing less.
    EXPECT_EQ(somma, m.lunghezza);
    // Short writes only where the dialect sends them, each of one or two bytes.
    if (m.dialetto != Dialetto::Fr) {
      EXPECT_TRUE(m.segmenti.empty());
    }
    for (const SSegmentoBreve& b : m.segmenti) {
      EXPECT_GE(b.lunghezza, 1);
      EXPECT_LE(b.lunghezza, b.dati.size());
    }
  }
}

TEST(TabellaMicri, OgniTipoLoadDiScrittoreTrovaIlSuoMicro) {
  // The load kinds a boot module is written with through the ROM bootstrap,
  // and the micro each one is for.
  struct SCaso {
    int tipoLoad;
    std::uint8_t lettera;
  };
  for (const SCaso c : {SCaso{1, 'S'}, SCaso{2, 'Q'}, SCaso{6, 'R'}, SCaso{8, 'T'}, SCaso{10, 'U'}}) {
    SCOPED_TRACE(c.tipoLoad);
    const SMicro* m = MicroDaTipoLoad(c.tipoLoad);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->lettera, c.lettera);
  }
}

TEST(TabellaMicri, VelocitaComeLeDaLIntestazioneDiUnModuloBoot) {
  // A boot module's header names its micro by tipoMicro; the analysis turns
  // that into the load kind and the two bauds. A row's bauds must be those.
  int trovati = 0;
  for (int tipoMicro = 0; tipoMicro < 10; ++tipoMicro) {
    int tipoLoad = 0, avvio = 0, alternativa = 0;
    if (!SelettoreIntestazione(tipoMicro, true, tipoLoad, avvio, alternativa)) continue;
    const SMicro* m = MicroDaTipoLoad(tipoLoad);
    if (!m) continue;
    SCOPED_TRACE(m->nome);
    ++trovati;
    EXPECT_EQ(m->velocitaAvvio, avvio);
    EXPECT_EQ(m->velocitaCaricatore, alternativa);
  }
  // Every row is reachable from some header.
  EXPECT_EQ(trovati, static_cast<int>(std::size(kMicri)));
}

}  // namespace
}  // namespace bricola
