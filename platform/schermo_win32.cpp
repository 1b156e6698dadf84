// On Windows the desktop is always there for a program the user starts; the
// console programs need none.
#include "platform/schermo.h"

namespace bricola {

SSchermo SondaSchermo() {
  SSchermo s;
  s.raggiungibile = true;
  return s;
}

}  // namespace bricola
