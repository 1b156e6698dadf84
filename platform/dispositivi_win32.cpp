// The device layer's system parts on Windows: the parallel-port driver device
// reached with DeviceIoControl, the parallel ports of the machine's device
// map. Endpoints are TCP only here (no Unix-domain sockets).
#include <windows.h>

#include <algorithm>
#include <string_view>

#include "platform/dispositivi.h"
#include "platform/linee.h"

namespace bricola {
namespace {

constexpr std::string_view kPrefissoUnix = "unix:";
constexpr std::string_view kPrefissoDispositivo = "\\\\.\\";

// The driver device: one DeviceIoControl per request.
class DriverWin32 final : public DispositivoDriver {
 public:
  explicit DriverWin32(HANDLE h) : h_(h) {}
  ~DriverWin32() override { ::CloseHandle(h_); }
  DriverWin32(const DriverWin32&) = delete;
  DriverWin32& operator=(const DriverWin32&) = delete;

  bool Richiesta(std::uint32_t codice, std::span<const std::uint8_t> ingresso, std::uint32_t capacita,
                 std::vector<std::uint8_t>& uscita) override {
    uscita.assign(capacita, 0);
    DWORD resi = 0;
    const BOOL ok = ::DeviceIoControl(h_, codice, const_cast<std::uint8_t*>(ingresso.data()),
                                      static_cast<DWORD>(ingresso.size()), uscita.data(), capacita, &resi, nullptr);
    uscita.resize(std::min<DWORD>(resi, capacita));
    return ok != FALSE;
  }

 private:
  HANDLE h_;
};

}  // namespace

std::unique_ptr<DispositivoDriver> ApriDriverDispositivo(const std::string& nome) {
  if (nome.compare(0, kPrefissoDispositivo.size(), kPrefissoDispositivo) != 0) return nullptr;
  // Read and write, not shared, existing only.
  const HANDLE h = ::CreateFileA(nome.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  return std::make_unique<DriverWin32>(h);
}

std::vector<int> EnumeraPorteParallele() {
  return NumeriMappaDispositivi(DatiMappaDispositivi("HARDWARE\\DEVICEMAP\\PARALLEL PORTS"), "\\DosDevices\\LPT");
}

std::string DispositivoDriverParallelo(int indice) {
  return std::string(kPrefissoDispositivo) + "TarvolinxFlash" + std::to_string(indice);
}

std::string PuntoNonDisponibile(const std::string& punto) {
  if (punto.compare(0, kPrefissoUnix.size(), kPrefissoUnix) != 0) return std::string();
  return punto + ": Unix-domain sockets are not available on Windows; use tcp:<host>:<port>";
}

}  // namespace bricola
