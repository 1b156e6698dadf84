#include "platform/accodamento.h"

#include <chrono>
#include <thread>

namespace bricola {

bool PrendiBloccoConPause(const std::function<EsitoBlocco()>& prova) {
  // Another writer (this process or another bricola on the same bench) holds the
  // file only for the length of one append: wait for it, but no longer than
  // kAttesaMassimaMs, so that a stuck writer cannot stall a protocol step.
  const auto limite = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAttesaMassimaMs);
  auto pausa = std::chrono::microseconds(200);
  for (;;) {
    const EsitoBlocco esito = prova();
    if (esito == EsitoBlocco::Preso) return true;
    if (esito == EsitoBlocco::Fallito || std::chrono::steady_clock::now() >= limite) return false;
    std::this_thread::sleep_for(pausa);
    if (pausa < std::chrono::milliseconds(2)) pausa *= 2;
  }
}

}  // namespace bricola
