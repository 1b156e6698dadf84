// The clock of the tests: it moves only when the test moves it or a loader
// sleeps on it. Built "on the system clock" it runs with real time instead,
// and a sleep still costs nothing: for jobs whose line runs on real time.
#pragma once

#include <cstdint>

#include "load/load.h"

namespace bricola::prova {

class COrologioFinto : public COrologio {
 public:
  COrologioFinto() = default;
  struct SulSistema {};
  explicit COrologioFinto(SulSistema) : adesso(0), sistema(true) {}

  std::int64_t Millisecondi() override { return (sistema ? OrologioDiSistema().Millisecondi() : 0) + adesso; }
  void Dormi(int ms) override {
    adesso += ms;
    dormito += ms;
  }

  std::int64_t adesso = 5'000'000;  // on the system clock: the time skipped by sleeps
  std::int64_t dormito = 0;

 private:
  bool sistema = false;
};

}  // namespace bricola::prova
