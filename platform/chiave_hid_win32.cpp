// The key on USB through the Windows HID services: the HID interfaces the
// system lists, the first with the key's vendor and product, feature reports.
#include <windows.h>

#include <setupapi.h>
extern "C" {
#include <hidsdi.h>
}

#include <cstring>
#include <memory>
#include <vector>

#include "platform/dispositivi.h"

namespace bricola {
namespace {

class ChiaveHidWin32 final : public DispositivoHid {
 public:
  explicit ChiaveHidWin32(HANDLE h) : h_(h) {}
  ~ChiaveHidWin32() override { ::CloseHandle(h_); }
  ChiaveHidWin32(const ChiaveHidWin32&) = delete;
  ChiaveHidWin32& operator=(const ChiaveHidWin32&) = delete;

  bool ImpostaFeature(const std::uint8_t* report) override {
    std::uint8_t r[kLunghezzaReport];
    std::memcpy(r, report, kLunghezzaReport);
    return ::HidD_SetFeature(h_, r, kLunghezzaReport) != FALSE;
  }

  bool LeggiFeature(std::uint8_t* report) override {
    std::uint8_t r[kLunghezzaReport] = {};
    r[0] = report[0];
    if (::HidD_GetFeature(h_, r, kLunghezzaReport) == FALSE) return false;
    std::memcpy(report, r, kLunghezzaReport);
    return true;
  }

 private:
  HANDLE h_;
};

// The device path of interface `i` of the list; false at the end of the list
// or when its path cannot be had.
bool PercorsoInterfaccia(HDEVINFO elenco, const GUID& classe, DWORD i, std::vector<std::uint8_t>* spazio) {
  SP_DEVICE_INTERFACE_DATA interfaccia{};
  interfaccia.cbSize = sizeof interfaccia;
  if (!::SetupDiEnumDeviceInterfaces(elenco, nullptr, &classe, i, &interfaccia)) return false;
  DWORD richiesti = 0;
  ::SetupDiGetDeviceInterfaceDetailW(elenco, &interfaccia, nullptr, 0, &richiesti, nullptr);
  if (richiesti < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) return false;
  spazio->assign(richiesti, 0);
  auto* dettaglio = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(spazio->data());
  dettaglio->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
  return ::SetupDiGetDeviceInterfaceDetailW(elenco, &interfaccia, dettaglio, richiesti, nullptr, nullptr) != FALSE;
}

}  // namespace

std::unique_ptr<DispositivoHid> ApriChiaveHid() {
  GUID classe;
  ::HidD_GetHidGuid(&classe);
  const HDEVINFO elenco = ::SetupDiGetClassDevsW(&classe, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (elenco == INVALID_HANDLE_VALUE) return nullptr;
  HANDLE trovato = INVALID_HANDLE_VALUE;
  std::vector<std::uint8_t> spazio;
  // The walk ends at the end of the list, at an interface whose path cannot
  // be had, or at the first device with the key's identity.
  for (DWORD i = 0; trovato == INVALID_HANDLE_VALUE && PercorsoInterfaccia(elenco, classe, i, &spazio); ++i) {
    const auto* dettaglio = reinterpret_cast<const SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(spazio.data());
    const HANDLE h = ::CreateFileW(dettaglio->DevicePath, GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) continue;
    HIDD_ATTRIBUTES a{};
    a.Size = sizeof a;
    if (::HidD_GetAttributes(h, &a) && a.VendorID == kVendorMemox && a.ProductID == kProductMemox) {
      trovato = h;
    } else {
      ::CloseHandle(h);
    }
  }
  ::SetupDiDestroyDeviceInfoList(elenco);
  if (trovato == INVALID_HANDLE_VALUE) return nullptr;
  return std::make_unique<ChiaveHidWin32>(trovato);
}

}  // namespace bricola
