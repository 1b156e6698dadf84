// Local serial ports on Windows (\\.\COMn) and the machine's list of them.
//
// The port is opened exclusive and not overlapped: every call on a line comes
// through the line's own lock above (one at a time), so a read never stands
// in the way of a write. A read's wait is the port's read total timeout, set
// again only when a read asks for another one.
#include <windows.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/linee.h"
#include "platform/sistema.h"

namespace bricola {
namespace {

// Queues of the serial driver, each way.
constexpr DWORD kCoda = 1024;
// Same bound as the write total timeout of the other lines.
constexpr DWORD kTimeoutScritturaMs = 5000;
// The device map of the serial ports.
constexpr const char* kMappaSeriali = "HARDWARE\\DEVICEMAP\\SERIALCOMM";

// "COM3", "com12", "\\.\COM3" -> "\\.\COM3" (the form that also opens COM10
// and above); other names are taken as they are.
std::string NomeDispositivo(const std::string& percorso) {
  if (percorso.rfind("\\\\.\\", 0) == 0 || percorso.rfind("//./", 0) == 0) return percorso;
  if (percorso.size() > 3 && (percorso[0] == 'C' || percorso[0] == 'c') && (percorso[1] == 'O' || percorso[1] == 'o') &&
      (percorso[2] == 'M' || percorso[2] == 'm')) {
    return "\\\\.\\" + percorso;
  }
  return percorso;
}

class LineaWin32 final : public LineaSeriale {
 public:
  explicit LineaWin32(HANDLE porta) : porta_(porta) {}
  ~LineaWin32() override {
    if (timeoutSalvati_) ::SetCommTimeouts(porta_, &salvati_);
    ::CloseHandle(porta_);
  }
  LineaWin32(const LineaWin32&) = delete;
  LineaWin32& operator=(const LineaWin32&) = delete;

  // Queues, the receive event, the timeouts (a read returns at once with what
  // is there), then 8N1 in binary mode without flow control, DTR and RTS as asked.
  bool Configura(int baud, bool dtr, bool rts) {
    if (baud <= 0 || !::SetupComm(porta_, kCoda, kCoda) || !::SetCommMask(porta_, EV_RXCHAR)) return false;
    if (!::GetCommTimeouts(porta_, &salvati_)) return false;
    timeoutSalvati_ = true;
    if (!ImpostaTimeoutLettura(-1)) return false;
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(porta_, &dcb)) return false;
    dcb.BaudRate = static_cast<DWORD>(baud);
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    dcb.fTXContinueOnXoff = TRUE;
    dcb.fDtrControl = dtr ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
    dcb.fRtsControl = rts ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
    dcb.EofChar = 0;
    dcb.EvtChar = 0;
    return ::SetCommState(porta_, &dcb) != 0;
  }

  int Scrivi(const std::uint8_t* dati, int lunghezza) override {
    if (lunghezza < 0 || (lunghezza > 0 && dati == nullptr)) return -1;
    if (lunghezza == 0) return 0;
    DWORD scritti = 0;
    if (!::WriteFile(porta_, dati, static_cast<DWORD>(lunghezza), &scritti, nullptr)) return Fallita();
    return static_cast<int>(scritti);
  }

  int Leggi(std::uint8_t* buffer, int lunghezza, int timeoutMs) override {
    if (lunghezza < 0 || (lunghezza > 0 && buffer == nullptr)) return -1;
    if (lunghezza == 0) return 0;
    if (!ImpostaTimeoutLettura(timeoutMs > 0 ? timeoutMs : -1)) return Fallita();
    DWORD letti = 0;
    if (!::ReadFile(porta_, buffer, static_cast<DWORD>(lunghezza), &letti, nullptr)) return Fallita();
    return static_cast<int>(letti);
  }

  bool ImpostaBaud(int baud) override {
    if (baud <= 0) return false;
    return CambiaStato([baud](DCB& d) { d.BaudRate = static_cast<DWORD>(baud); });
  }
  bool ImpostaBitStop(int n) override {
    return CambiaStato([n](DCB& d) { d.StopBits = n == 2 ? TWOSTOPBITS : ONESTOPBIT; });
  }
  bool ImpostaDtr(bool alto) override { return Funzione(alto ? SETDTR : CLRDTR); }
  bool ImpostaRts(bool alto) override { return Funzione(alto ? SETRTS : CLRRTS); }
  bool SvuotaIngresso() override {
    if (::PurgeComm(porta_, PURGE_RXCLEAR)) return true;
    Fallita();
    return false;
  }
  std::string Interruzione() const override {
    std::lock_guard<std::mutex> lock(mutexFine_);
    return fine_;
  }

 private:
  // Read timeouts: a total of `ms` for the whole read; below 1, a read takes
  // what is there and returns at once. Writes keep their bound.
  bool ImpostaTimeoutLettura(int ms) {
    if (ms == timeoutLettura_) return true;
    COMMTIMEOUTS t{};
    if (ms > 0) {
      t.ReadIntervalTimeout = 0;
      t.ReadTotalTimeoutConstant = static_cast<DWORD>(ms);
    } else {
      t.ReadIntervalTimeout = MAXDWORD;
      t.ReadTotalTimeoutConstant = 0;
    }
    t.ReadTotalTimeoutMultiplier = 0;
    t.WriteTotalTimeoutMultiplier = 0;
    t.WriteTotalTimeoutConstant = kTimeoutScritturaMs;
    if (!::SetCommTimeouts(porta_, &t)) return false;
    timeoutLettura_ = ms;
    return true;
  }

  template <typename Cambio>
  bool CambiaStato(Cambio cambio) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (::GetCommState(porta_, &dcb)) {
      cambio(dcb);
      if (::SetCommState(porta_, &dcb)) return true;
    }
    Fallita();
    return false;
  }

  bool Funzione(DWORD funzione) {
    if (::EscapeCommFunction(porta_, funzione)) return true;
    Fallita();
    return false;
  }

  // After a failed call: the port's error state is cleared; an error that
  // means the device has gone (an adapter pulled out) ends the line. -1.
  int Fallita() {
    const DWORD errore = ::GetLastError();
    DWORD errori = 0;
    ::ClearCommError(porta_, &errori, nullptr);
    if (errore == ERROR_BAD_COMMAND || errore == ERROR_DEVICE_REMOVED || errore == ERROR_GEN_FAILURE ||
        errore == ERROR_DEVICE_NOT_CONNECTED || errore == ERROR_INVALID_HANDLE || errore == ERROR_FILE_NOT_FOUND) {
      std::lock_guard<std::mutex> lock(mutexFine_);
      if (fine_.empty()) fine_ = "linea chiusa: " + TestoErroreSistema(static_cast<int>(errore));
    }
    return -1;
  }

  HANDLE porta_;
  COMMTIMEOUTS salvati_{};  // the timeouts found at the open, back at the close
  bool timeoutSalvati_ = false;
  int timeoutLettura_ = 0;  // the read total timeout set now (-1: none, a read returns at once)
  mutable std::mutex mutexFine_;
  std::string fine_;  // why the line ended; empty while it lives
};

// The data of every value under HKLM\<chiave>, in the registry's order;
// empty when the key cannot be opened.
std::vector<std::string> DatiChiaveMacchina(const char* chiave) {
  std::vector<std::string> dati;
  HKEY k = nullptr;
  if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, chiave, 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS) return dati;
  for (DWORD i = 0;; ++i) {
    char nome[257];
    DWORD lunghezzaNome = sizeof nome;
    BYTE valore[257] = {};
    DWORD lunghezzaValore = sizeof valore - 1;
    DWORD tipo = 0;
    if (::RegEnumValueA(k, i, nome, &lunghezzaNome, nullptr, &tipo, valore, &lunghezzaValore) != ERROR_SUCCESS) break;
    if (tipo != REG_SZ && tipo != REG_EXPAND_SZ) continue;
    std::string testo(reinterpret_cast<const char*>(valore), lunghezzaValore);
    while (!testo.empty() && testo.back() == '\0') testo.pop_back();
    dati.push_back(std::move(testo));
  }
  ::RegCloseKey(k);
  return dati;
}

}  // namespace

std::vector<std::string> DatiMappaDispositivi(const std::string& chiave) { return DatiChiaveMacchina(chiave.c_str()); }

std::vector<std::string> EnumeraDispositiviSeriali() {
  std::vector<std::string> nomi;
  for (const int n : NumeriMappaDispositivi(DatiChiaveMacchina(kMappaSeriali), "COM")) {
    nomi.push_back("COM" + std::to_string(n));
  }
  return nomi;
}

std::unique_ptr<LineaSeriale> ApriLineaLocale(const std::string& percorso, int baud, bool dtr, bool rts) {
  if (percorso.empty()) return nullptr;
  const std::string nome = NomeDispositivo(percorso);
  HANDLE porta = ::CreateFileA(nome.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (porta == INVALID_HANDLE_VALUE) return nullptr;
  auto linea = std::make_unique<LineaWin32>(porta);
  if (!linea->Configura(baud, dtr, rts)) return nullptr;
  return linea;
}

}  // namespace bricola
