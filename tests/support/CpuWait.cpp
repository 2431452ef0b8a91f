#include "support/CpuWait.h"

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace kvtest {

pid_t CurrentThreadId() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

std::optional<std::chrono::nanoseconds> CpuWaitOf(pid_t tid) {
  // Three numbers: time on a processor, time waiting for one (both in ns),
  // and the number of time slices.
  // /proc/<tid> holds every thread of the system, also those of another
  // process (a test's program), where /proc/self/task holds only our own.
  std::ifstream in("/proc/" + std::to_string(tid) + "/schedstat");
  unsigned long long onCpu = 0, waiting = 0;
  if (!(in >> onCpu >> waiting)) return std::nullopt;
  return std::chrono::nanoseconds(waiting);
}

std::chrono::nanoseconds ThreadCpuTime() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

ReactionClock::ReactionClock(pid_t tid)
    : tid_(tid), start_(std::chrono::steady_clock::now()), waitAtStart_(CpuWaitOf(tid)) {}

long long ReactionClock::ElapsedMs() const {
  const auto now = std::chrono::steady_clock::now();
  std::chrono::nanoseconds wall = now - start_;
  const auto waitNow = CpuWaitOf(tid_);
  if (waitAtStart_ && waitNow && *waitNow >= *waitAtStart_) wall -= *waitNow - *waitAtStart_;
  return std::chrono::duration_cast<std::chrono::milliseconds>(wall).count();
}

}  // namespace kvtest
