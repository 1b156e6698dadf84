#include "platform/schermo.h"

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace bricola {
namespace {

std::string Variabile(const char* nome) {
  const char* v = std::getenv(nome);
  return v != nullptr ? std::string(v) : std::string();
}

// An X display opens when the X client library can connect to it with the
// user's authorisation. The library is the one the toolkit's X back-end uses;
// it is loaded only for the look, so the program needs no X headers to build.
bool XRaggiungibile() {
  void* libreria = ::dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
  if (libreria == nullptr) return false;
  using Connetti = void* (*)(const char*, int*);
  using Errore = int (*)(void*);
  using Chiudi = void (*)(void*);
  const auto connetti = reinterpret_cast<Connetti>(::dlsym(libreria, "xcb_connect"));
  const auto errore = reinterpret_cast<Errore>(::dlsym(libreria, "xcb_connection_has_error"));
  const auto chiudi = reinterpret_cast<Chiudi>(::dlsym(libreria, "xcb_disconnect"));
  bool ok = false;
  if (connetti != nullptr && errore != nullptr && chiudi != nullptr) {
    int schermo = 0;
    void* c = connetti(nullptr, &schermo);  // DISPLAY, XAUTHORITY as the toolkit reads them
    if (c != nullptr) {
      ok = errore(c) == 0;
      chiudi(c);  // also frees a connection in error
    }
  }
  ::dlclose(libreria);
  return ok;
}

// A Wayland display is a socket: $WAYLAND_DISPLAY when it is a path, else in
// $XDG_RUNTIME_DIR.
bool WaylandRaggiungibile() {
  std::string percorso = Variabile("WAYLAND_DISPLAY");
  if (percorso.empty()) percorso = "wayland-0";
  if (percorso.front() != '/') {
    const std::string cartella = Variabile("XDG_RUNTIME_DIR");
    if (cartella.empty()) return false;
    percorso = cartella + "/" + percorso;
  }
  sockaddr_un indirizzo{};
  indirizzo.sun_family = AF_UNIX;
  if (percorso.size() >= sizeof indirizzo.sun_path) return false;
  std::memcpy(indirizzo.sun_path, percorso.c_str(), percorso.size() + 1);
  const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  const bool ok = ::connect(s, reinterpret_cast<const sockaddr*>(&indirizzo), sizeof indirizzo) == 0;
  ::close(s);
  return ok;
}

SSchermo Esito(bool ok, std::string motivo) {
  SSchermo s;
  s.raggiungibile = ok;
  if (!ok) s.motivo = std::move(motivo);
  return s;
}

std::string NonSiApre(std::string_view tipo, const std::string& nome) {
  return "the " + std::string(tipo) + " display '" + nome + "' cannot be opened";
}

}  // namespace

SSchermo SondaSchermo() {
  const std::string display = Variabile("DISPLAY");
  const std::string wayland = Variabile("WAYLAND_DISPLAY");
  std::string piattaforma = Variabile("QT_QPA_PLATFORM");
  piattaforma = piattaforma.substr(0, piattaforma.find_first_of(";:"));  // the first choice, no options
  if (piattaforma == "xcb") return Esito(XRaggiungibile(), NonSiApre("X", display));
  if (piattaforma.rfind("wayland", 0) == 0) {
    return Esito(WaylandRaggiungibile(), NonSiApre("Wayland", wayland.empty() ? "wayland-0" : wayland));
  }
  // offscreen, minimal, vnc, eglfs, linuxfb: no display to open.
  if (!piattaforma.empty()) return Esito(true, {});
  if (display.empty() && wayland.empty()) return Esito(false, "DISPLAY and WAYLAND_DISPLAY are not set");
  if (!wayland.empty() && WaylandRaggiungibile()) return Esito(true, {});
  if (!display.empty() && XRaggiungibile()) return Esito(true, {});
  return Esito(false, display.empty() ? NonSiApre("Wayland", wayland) : NonSiApre("X", display));
}

}  // namespace bricola
