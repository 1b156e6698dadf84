#include "comm/porta_seriale.h"

#include <mutex>
#include <utility>

#include "platform/linea_seriale.h"

namespace bricola {
namespace {

struct Apritore {
  std::mutex guardia;
  ApritorePorta apritore;
};

Apritore& Corrente() {
  static Apritore a;
  return a;
}

}  // namespace

void ImpostaApritorePorta(ApritorePorta apritore) {
  Apritore& a = Corrente();
  std::lock_guard<std::mutex> g(a.guardia);
  a.apritore = std::move(apritore);
}

std::unique_ptr<LineaSeriale> ApriPorta(int numero, int baud, bool dtr, bool rts) {
  if (numero < 1 || numero > 99) return nullptr;
  ApritorePorta apritore;
  {
    Apritore& a = Corrente();
    std::lock_guard<std::mutex> g(a.guardia);
    apritore = a.apritore;
  }
  if (!apritore) return nullptr;
  return apritore(numero, baud, dtr, rts);
}

}  // namespace bricola
