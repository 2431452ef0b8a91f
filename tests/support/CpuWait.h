#pragma once
// Time a thread spent ready to run but waiting for a processor, as the
// kernel's scheduler counts it (/proc/self/task/<tid>/schedstat). A test
// that bounds how soon a thread reacts takes this time off what it
// measured: on a loaded machine a woken thread can wait for a processor for
// a long time, which says nothing about the program.
#include <sys/types.h>

#include <chrono>
#include <optional>

namespace kvtest {

// The calling thread's id, for CpuWaitOf from another thread. A thread of
// another process counts too (its main thread's id is its pid).
pid_t CurrentThreadId();
// How long the thread has waited for a processor since it started; nullopt
// where the kernel keeps no such count (the thread ended, or no schedstat).
std::optional<std::chrono::nanoseconds> CpuWaitOf(pid_t tid);

// The calling thread's time on a processor: what a piece of work costs,
// whatever else the machine runs meanwhile.
std::chrono::nanoseconds ThreadCpuTime();

// Measures an interval of one thread: the wall time from Start to Elapsed
// less the time that thread waited for a processor meanwhile (where the
// kernel does not tell, the wall time alone).
class ReactionClock {
 public:
  // Starts the interval for the thread tid (the calling thread by default).
  explicit ReactionClock(pid_t tid = CurrentThreadId());
  // The thread's own time since the start, in milliseconds; call it on any
  // thread while the measured thread still runs.
  long long ElapsedMs() const;

 private:
  pid_t tid_;
  std::chrono::steady_clock::time_point start_;
  std::optional<std::chrono::nanoseconds> waitAtStart_;
};

}  // namespace kvtest
