// Watches a loader's progress figures step by step, as a job's window or
// batch line would show them: the total stays what the start gave, done
// never passes it, and done and remaining always add up to it. The first
// step that breaks this is reported as a test failure, with its figures.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "load/load.h"

namespace bricola::prova {

class CGuardiaAvanzamento {
 public:
  // After the loader's Avvia: its total is the one every step must keep.
  explicit CGuardiaAvanzamento(const CLoad& l) : loader(l), totale(l.byteTotali) { Guarda(); }

  // After each step; dove names it in the report.
  void Guarda(const std::string& dove = std::string()) {
    const CLoad& l = loader;
    if (l.byteTotali == totale && l.byteFatti >= 0 && l.byteFatti <= totale &&
        l.byteFatti + l.byteRimanenti == totale) {
      return;
    }
    if (fuoriScala++ == 0) {
      ADD_FAILURE() << "progress " << l.byteFatti << " done, " << l.byteRimanenti << " remaining of "
                    << l.byteTotali << " (" << totale << " at the start)" << dove;
    }
  }

 private:
  const CLoad& loader;
  int totale;
  int fuoriScala = 0;
};

}  // namespace bricola::prova
