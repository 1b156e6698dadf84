// Thread priority for the receive threads of the serial lines and the thread
// that steps a job.
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

#include "platform/linea_seriale.h"

namespace bricola {

namespace {

// The best nice value of the normal class.
constexpr int kMigliorNice = -20;

}  // namespace

bool AlzaPrioritaThread() {
  // The highest priority of the normal scheduling class, not a real-time one:
  // these threads sleep almost all the time, and a real-time thread costs
  // more at every wake-up (the scheduler looks for a processor for it among
  // all of them) than it gains. Where the limits allow no nice value this
  // good, the best they allow; a technician's account often allows none.
  const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
  if (::setpriority(PRIO_PROCESS, tid, kMigliorNice) == 0) return true;
  rlimit limite{};
  if (::getrlimit(RLIMIT_NICE, &limite) != 0 || limite.rlim_cur == RLIM_INFINITY) return false;
  // RLIMIT_NICE n allows nice values down to 20 - n.
  const int permesso = 20 - static_cast<int>(std::min<rlim_t>(limite.rlim_cur, 40));
  if (permesso >= 0) return false;
  return ::setpriority(PRIO_PROCESS, tid, std::max(permesso, kMigliorNice)) == 0;
}

}  // namespace bricola
