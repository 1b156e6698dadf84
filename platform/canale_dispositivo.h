// The connection to a device endpoint (inside platform/ only): a connected
// stream with bounded sends and receives, one implementation per system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/dispositivi.h"

namespace bricola {

class CanaleDispositivo {
 public:
  virtual ~CanaleDispositivo() = default;
  virtual bool Aperto() const = 0;
  virtual void Chiudi() = 0;
  // All n bytes; a failure closes the connection.
  virtual bool Invia(const std::uint8_t* dati, std::size_t n) = 0;
  // Exactly n bytes within attesaMs; anything less closes the connection.
  virtual bool Ricevi(std::uint8_t* dati, std::size_t n, int attesaMs = kAttesaRispostaDispositivoMs) = 0;
  // Drops whatever has arrived unasked (a late part of an earlier answer);
  // closes when the other side has gone.
  virtual void Scarta() = 0;
};

// "unix:<path>" or "tcp:<host>:<port>"; null when it names neither, the
// system lacks the kind, or nothing answers there.
std::unique_ptr<CanaleDispositivo> ConnettiCanale(const std::string& punto);

// A driver device opened by its system name (Windows: "\\.\TarvolinxFlash0");
// null elsewhere or when it cannot be opened.
std::unique_ptr<DispositivoDriver> ApriDriverDispositivo(const std::string& nome);

}  // namespace bricola
