// Which COM and LPT ports the machine has, and the port code of the next job.
//
// COM numbers (1 to 99) come from two places:
// - the [Ports] section of the settings file: COM<n>=<device path> or
//   COM<n>=rfc2217://<host>:<port> (a network serial port), and LPT<n>=<endpoint>
//   for the key and PIC interface on the parallel port (the port exists when
//   its entry is set; its driver device, index n - 1, is "unix:<path>");
// - the serial devices libserialport finds, numbered by a fixed rule so that a
//   device keeps its number from run to run (NumeroComDispositivo):
//     /dev/ttyS<k>   (k 0..9)  -> COM(k + 1)    COM1..COM10
//     /dev/ttyUSB<k> (k 0..19) -> COM(k + 11)   COM11..COM30
//     /dev/ttyACM<k> (k 0..19) -> COM(k + 31)   COM31..COM50
//     COMn (Windows: the machine's device map; n 1..50, 62..99) -> COMn
//     any other device         -> the free numbers from COM62 up, in name order.
// On Windows the machine's parallel ports (its device map) are LPT ports too:
// without an LPT<n>= entry, LPTn is the driver device \\.\TarvolinxFlash<n-1>.
// An explicit entry wins: a found device whose number an entry already uses is
// left out, and a found device that an entry already names keeps only that entry.
// COM51 to COM61 are never given: -C 51 to 61 name the Memox (LPT1 to LPT10 and
// USB), so a COM port there could not be chosen. An entry that asks for one is
// left out and reported (MappaPorte::comRiservate).
//
// The same section says where the key and the PIC interface are (handed to
// platform/dispositivi.h when the ports are enumerated):
//   USB=hid (default: the real key through hidapi) or USB=unix:<path>
//   PIC<k>=unix:<path>  driver device of PIC interface k (port code 61 + k);
//                       without it, the one of LPT<k+1>.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/registro.h"
#include "base/testi.h"

namespace bricola {

struct MappaPorte {
  std::map<int, std::string> com;  // COM number -> device path or rfc2217:// URL
  std::map<int, std::string> lpt;  // LPT number -> driver device endpoint
  std::string usb = "hid";         // the key on USB: "hid" or "unix:<path>"
  std::map<int, std::string> pic;  // PIC interface k -> driver device endpoint
  std::vector<int> comRiservate;   // COM<n>= entries left out: n is one of -C 51..61
};

// The first and last COM numbers that -C cannot name (they name the Memox).
inline constexpr int kPrimoComRiservato = 51;
inline constexpr int kUltimoComRiservato = 61;

// What a -C value names (names in any case, blanks around it ignored):
//   "n" or "COMn"  COMn, but 51 to 60 the (n - 50)th LPT port of the list and
//                  61 the Memox on USB; "LPTn" the port LPTn; "USB" the Memox on USB.
// nullopt when it reads as none of these.
struct SPortaRiga {
  enum Tipo { kCom, kLptPosto, kLptNome, kUsb } tipo = kCom;
  int numero = 0;  // COM number, place in the LPT list (1 the first), LPT number
};
std::optional<SPortaRiga> LeggiPortaRiga(std::string_view testo);

// Decimal digits only, value 0..999; -1 otherwise.
int NumeroTreCifre(std::string_view cifre);

// The COM number the fixed rule gives a found device; 0 for "from COM51 up".
int NumeroComDispositivo(std::string_view percorso);

// The map from the explicit entries, the found serial devices and the found
// parallel ports (LPT numbers) (rule above).
MappaPorte ComponiMappaPorte(const MappaPorte& esplicite, const std::vector<std::string>& trovati,
                             const std::vector<int>& lptTrovate = {});

// The COM<n>=, LPT<n>=, USB= and PIC<k>= entries of [Ports] in the settings file
// at `percorsoIni` (n from 1 to 99, k from 0 to 99, names case-insensitive, empty
// values ignored).
MappaPorte LeggiPorteImpostate(const std::string& percorsoIni);
// The same from a section's name-value pairs (the file's or the registry's).
inline constexpr std::string_view kSezionePorte = "Ports";
MappaPorte PorteDaVoci(const std::vector<std::pair<std::string, std::string>>& voci);

// Explicit entries of the settings file plus the devices found now.
MappaPorte MappaPorteAttuale();

class CMainProc : public CFileRegistro {
 public:
  static constexpr int kMaxCom = 50;
  static constexpr int kMaxLpt = 10;
  static constexpr int kCodiceLpt = 50;
  static constexpr int kCodiceUsb = 60;
  static constexpr int kCodicePic = 61;

  // Interface types given to the jobs.
  static constexpr int kTipoSeriale = 1;
  static constexpr int kTipoParallela = 2;
  static constexpr int kTipoUsb = 3;
  static constexpr int kTipoPic = 4;

  CMainProc() = default;

  // Fills both lists (ascending, at most 50 COM and 10 LPT ports) and makes the
  // COM numbers openable: ApriPorta(n) opens what the map gives for COMn; the
  // key and driver endpoints go to the device layer.
  void EnumeraPorte();
  // Enumerates again; true when the number of COM or of LPT ports changed.
  bool AggiornaPorte();
  // The port a -C value names, else (no value) the stored code, corrected when
  // it no longer fits the lists. A value that names no port of the lists is
  // never replaced by another port: the code is then the stored one and the
  // result false (PortaAssente tells which port was asked for).
  bool ScegliPorta(std::string_view portaTesto, int codiceSalvato);
  // Why a -C value names no port of the machine: "-C 7: there is no COM7 on
  // this machine" (English), "-C 7: la porta COM7 non è presente" (Italian).
  // (Only the value is read, so it says this of any value.)
  static std::string PortaAssente(std::string_view portaTesto, int lingua = kInglese);
  int TipoInterfaccia() const;
  // 0-based port number for the jobs; -1 when a serial or parallel code names no
  // port of the lists (an empty list): opening it then fails with RC_PORT_OPEN.
  int NumeroPorta() const;
  void ImpostaSeriale(int posizione) { codicePorta = posizione; }
  void ImpostaParallela(int posizione) { codicePorta = kCodiceLpt + posizione; }
  void ImpostaUsb() { codicePorta = kCodiceUsb; }
  void LimitaSeriale();

  bool Seriale() const { return codicePorta < kCodiceLpt; }
  bool Parallela() const { return codicePorta >= kCodiceLpt && codicePorta < kCodiceUsb; }
  bool Usb() const { return codicePorta == kCodiceUsb; }
  bool Chiave() const { return Parallela() || Usb(); }
  bool Pic() const { return codicePorta >= kCodicePic; }

  // What is behind COMn / LPTn ("" when nothing).
  std::string DestinazioneCom(int numero) const;
  std::string DestinazioneLpt(int numero) const;

  // COM<n>= entries of the settings file left out (n from 51 to 61).
  const std::vector<int>& ComRiservate() const { return mappa.comRiservate; }

  // Logs both lists with the device or URL behind each number.
  void RegistraPorte() const;

  // Where the ports come from; tests give their own map.
  std::function<MappaPorte()> sorgentePorte;

  int porteCom[kMaxCom] = {};
  int numeroCom = 0;
  int porteLpt[kMaxLpt] = {};
  int numeroLpt = 0;
  // percorsoRegistro: inherited from CFileRegistro (empty = no log)
  int codicePorta = 0;

 private:
  MappaPorte mappa;
};

// With a log (-L): enumerates the ports and logs both lists with what is behind
// each number. Nothing without a log.
void RegistraPorteAvvio(const std::string& percorsoRegistro);

}  // namespace bricola
