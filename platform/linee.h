// How a device path or a network address becomes an open LineaSeriale, and
// which serial devices the machine has.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linea_seriale.h"

namespace bricola {

// Serial devices of the machine: on Linux those libserialport finds
// ("/dev/ttyUSB0", ...), in its order; on Windows the COM ports of the
// device map ("COM1", "COM3", ...), by number.
std::vector<std::string> EnumeraDispositiviSeriali();

// The port numbers in the data of a device map's values: each value that
// reads as `prefisso` and a number ("COM3" with "COM", "\DosDevices\LPT1"
// with "\DosDevices\LPT") gives its number, in ascending order; other
// values, and numbers below 1, are skipped.
std::vector<int> NumeriMappaDispositivi(const std::vector<std::string>& dati, std::string_view prefisso);
// Windows: the data of the values under HKEY_LOCAL_MACHINE\<chiave>
// ("HARDWARE\DEVICEMAP\SERIALCOMM"), in the registry's order; empty when the
// key cannot be opened.
std::vector<std::string> DatiMappaDispositivi(const std::string& chiave);

// Every opener configures the line as 8 data bits, no parity, 1 stop bit, no
// flow control, DTR and RTS as asked, and returns null when that fails.

// Linux: a local device through libserialport; null also when libserialport refuses
// the path (it does so for pseudo-terminals).
std::unique_ptr<LineaSeriale> ApriLineaLibserialport(const std::string& percorso, int baud, bool dtr, bool rts);
// Linux: a local terminal device through POSIX termios; used for the paths that
// libserialport refuses (socat ports, sniffers, `bricola-sim --pty`). On a
// device without modem lines DTR and RTS at open are skipped, later changes fail.
std::unique_ptr<LineaSeriale> ApriLineaTermios(const std::string& percorso, int baud, bool dtr, bool rts);
// Linux: libserialport first, termios when libserialport refuses the device.
// Windows: the COM port ("COM3" or "\\.\COM3").
std::unique_ptr<LineaSeriale> ApriLineaLocale(const std::string& percorso, int baud, bool dtr, bool rts);

// A network serial port (RFC 2217 access server) at host:porta. Each line
// change waits up to attesaRispostaMs for the server's confirmation; a missing
// or different answer is a failed change. Null when the connection or the
// option negotiation fails.
inline constexpr int kAttesaRispostaRfc2217Ms = 1000;
std::unique_ptr<LineaSeriale> ApriLineaRfc2217(const std::string& host, int porta, int baud, bool dtr, bool rts,
                                               int attesaRispostaMs = kAttesaRispostaRfc2217Ms);

// "rfc2217://host:port" (host may be a name, an IPv4 address or an IPv6 address
// in brackets; port 1..65535). False for anything else.
bool AnalizzaUrlRfc2217(std::string_view url, std::string* host, int* porta);

// An "rfc2217://" URL through ApriLineaRfc2217, anything else through ApriLineaLocale.
std::unique_ptr<LineaSeriale> ApriLinea(const std::string& destinazione, int baud, bool dtr, bool rts);

}  // namespace bricola
