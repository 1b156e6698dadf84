// Whether the desktop the environment names can be reached, found before any
// toolkit is started: a toolkit that cannot open its display ends the process
// on its own (an ended SSH session's DISPLAY, a display of another user's).
#pragma once

#include <string>

namespace bricola {

struct SSchermo {
  bool raggiungibile = false;
  // Why it cannot be reached, in English ("DISPLAY and WAYLAND_DISPLAY are
  // not set", "the display ':99' cannot be opened"); empty when it can.
  std::string motivo;
};

// Looks at QT_QPA_PLATFORM, WAYLAND_DISPLAY and DISPLAY and tries what they
// name: an X display by opening a connection (authorisation included), a
// Wayland display by connecting to its socket. A platform that needs no
// display (offscreen, vnc, ...) is always reachable.
SSchermo SondaSchermo();

}  // namespace bricola
