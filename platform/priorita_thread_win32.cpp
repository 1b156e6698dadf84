// Thread priority on Windows: the highest of the normal class, not the
// time-critical one (these threads sleep almost always).
#include <windows.h>

#include "platform/linea_seriale.h"

namespace bricola {

bool AlzaPrioritaThread() { return ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_HIGHEST) != 0; }

}  // namespace bricola
