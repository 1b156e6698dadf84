// Which back-end a COM number opens. The port map of the application installs
// the opener; tests install fakes. There is no port state here: every open
// line is its own object (CIntSeriale), with its own lock and receive thread,
// and several can be open at once.
#pragma once

#include <functional>
#include <memory>

namespace bricola {

class LineaSeriale;  // back-end of one open line (platform/linea_seriale.h)

// How a COM number becomes an open back-end configured as 8N1, no flow
// control, DTR and RTS as asked. Returns null when the port cannot be opened.
using ApritorePorta = std::function<std::unique_ptr<LineaSeriale>(int numero, int baud, bool dtr, bool rts)>;
void ImpostaApritorePorta(ApritorePorta apritore);

// Opens COM<numero> (1..99) through the opener installed; null when the number
// is out of range, no opener is installed or the opener fails.
std::unique_ptr<LineaSeriale> ApriPorta(int numero, int baud, bool dtr, bool rts);

}  // namespace bricola
