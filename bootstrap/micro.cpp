#include "bootstrap/micro.h"

#include "bootstrap/load_boot_f2mc.h"
#include "bootstrap/load_boot_fr.h"

namespace bricola {

std::unique_ptr<CLoadBootstrap> CreaScrittoreBoot(const SMicro& m) {
  switch (m.dialetto) {
    case Dialetto::F2mc16Lx: return std::make_unique<CLoad90FxxxBoot>(m);
    case Dialetto::F2mc16Fx: return std::make_unique<CLoad96FxxxBoot>(m);
    case Dialetto::Fr: return std::make_unique<CLoad91FxxxBoot>(m);
  }
  return nullptr;
}

}  // namespace bricola
