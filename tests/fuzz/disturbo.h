// The script of disturbances the fuzzers read from their input: each piece of
// bytes on its way is passed through the next byte of the script, which
// passes it, flips a bit, drops it, cuts it, replaces or inserts a byte, or
// repeats it. The script's bytes past its end pass everything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tests/support/interfaccia_finta.h"

namespace bricola::prova {

class CScriptDisturbi {
 public:
  CScriptDisturbi(const std::uint8_t* s, std::size_t n) : script(s), lunghezza(n) {}
  // Passes the piece through the next byte of the script; false when it changed it.
  bool Disturba(std::vector<std::uint8_t>& b) {
    if (b.empty()) return true;
    const std::uint8_t c = Prossimo();
    const std::uint8_t a = Prossimo();
    const std::size_t i = a % b.size();
    switch (c % 8) {
      case 0: case 1: return true;
      case 2: b[i] ^= static_cast<std::uint8_t>(1u << (c >> 5)); break;
      case 3: b.clear(); break;
      case 4: b.resize(i); break;
      case 5: b[i] = Prossimo(); break;
      case 6: b.insert(b.begin() + static_cast<std::ptrdiff_t>(i), Prossimo()); break;
      case 7: { const std::vector<std::uint8_t> copia = b; b.insert(b.end(), copia.begin(), copia.end()); break; }
    }
    ++disturbi;
    if (c % 8 == 2 || c % 8 == 5 || c % 8 == 6) ++alterati;
    return false;
  }
  std::size_t Lunghezza() const { return lunghezza; }

  int disturbi = 0;  // pieces changed
  int alterati = 0;  // of which with a byte value changed (flip, replace, insert)

 private:
  std::uint8_t Prossimo() { return posizione < lunghezza ? script[posizione++] : 0; }
  const std::uint8_t* script;
  std::size_t lunghezza;
  std::size_t posizione = 0;
};

// Opens the interface on the line's port (COM3) at `baud`, every piece the
// loader takes passed through `script` first. True when open.
inline bool ApriDisturbata(CInterfacciaFinta& interfaccia, CScriptDisturbi& script, int baud) {
  interfaccia.disturbo = [&script](std::vector<std::uint8_t>& b) { script.Disturba(b); };
  int esito = -1;
  return interfaccia.ApriLinea(2, baud, 0, &esito) == 1;
}

}  // namespace bricola::prova
