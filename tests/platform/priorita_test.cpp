// The priority of the receive and stepping threads.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/linea_seriale.h"

namespace bricola {
namespace {

// The thread stays in the normal class, and its nice value improves exactly
// when the call says so; the other threads of the process keep theirs.
TEST(PrioritaThread, BestNiceOfTheNormalClassForTheCallingThreadOnly) {
  const int principale = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
  bool alzata = false;
  int prima = 0;
  int dopo = 0;
  int politica = -1;
  std::thread t([&] {
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    prima = ::getpriority(PRIO_PROCESS, tid);
    alzata = AlzaPrioritaThread();
    errno = 0;
    dopo = ::getpriority(PRIO_PROCESS, tid);
    politica = ::sched_getscheduler(0);
  });
  t.join();
  EXPECT_EQ(politica, SCHED_OTHER);
  if (alzata) {
    EXPECT_LT(dopo, prima);
    rlimit limite{};
    ASSERT_EQ(::getrlimit(RLIMIT_NICE, &limite), 0);
    // Root (or an unlimited nice limit) gets the best value there is.
    if (::geteuid() == 0 || limite.rlim_cur == RLIM_INFINITY) {
      EXPECT_EQ(dopo, -20);
    }
  } else {
    EXPECT_EQ(dopo, prima);
  }
  EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid))), principale);
}

}  // namespace
}  // namespace bricola
