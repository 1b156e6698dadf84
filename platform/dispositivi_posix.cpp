// The device layer's system parts on POSIX systems: no parallel-port driver
// device and no parallel-port list here (the key and the PIC interface are
// reached through socket endpoints only).
#include "platform/dispositivi.h"

namespace bricola {

std::unique_ptr<DispositivoDriver> ApriDriverDispositivo(const std::string&) { return nullptr; }

std::vector<int> EnumeraPorteParallele() { return {}; }

std::string DispositivoDriverParallelo(int) { return std::string(); }

std::string PuntoNonDisponibile(const std::string&) { return std::string(); }

}  // namespace bricola
