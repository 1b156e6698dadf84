// The fixture of a loader's tests on the line in memory: the clock, the line
// and the interface without a thread. SetUp of the test puts its board double
// at the far end and opens the interface on the line, installed as every COM
// port; TearDown closes it and takes the line away.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "comm/porta_seriale.h"
#include "tests/support/interfaccia_finta.h"
#include "tests/support/linea_finta.h"
#include "tests/support/orologio_finto.h"

namespace bricola::prova {

class CBancoLinea : public ::testing::Test {
 protected:
  // Opens the interface on port `porta` at `baud`, the line on this clock.
  void ApriBanco(int porta, int baud) {
    linea->orologio = &orologio;
    InstallaLineaFinta(linea);
    int esito = -1;
    ASSERT_EQ(interfaccia.ApriLinea(porta, baud, 0, &esito), 1);
  }
  // The same with `scheda` at the far end (its Collega).
  template <class S>
  void ApriBanco(S& scheda, int porta, int baud) {
    Collega(*linea, scheda);
    ApriBanco(porta, baud);
  }
  void TearDown() override {
    interfaccia.ChiudiLinea();
    ImpostaApritorePorta(nullptr);
  }

  COrologioFinto orologio;
  std::shared_ptr<SStatoLinea> linea = std::make_shared<SStatoLinea>();
  CInterfacciaFinta interfaccia{*linea};
};

}  // namespace bricola::prova
