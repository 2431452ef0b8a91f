#include "platform/os/ProcessPriority.h"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kv::os {
namespace {

// From the kernel's ioprio interface; glibc has no wrapper.
constexpr int kIoprioWhoProcess = 1;  // with id 0: the calling thread
constexpr int kIoprioClassShift = 13;
constexpr int kIoprioClassBestEffort = 2;
constexpr int kIoprioClassIdle = 3;
constexpr int kIoprioDefaultLevel = 4;

int IoprioValue(int ioClass, int level) { return (ioClass << kIoprioClassShift) | level; }

void SetIoPriority(int value) { (void)syscall(SYS_ioprio_set, kIoprioWhoProcess, 0, value); }

void SetPolicy(int policy) {
  sched_param param{};
  param.sched_priority = 0;
  (void)sched_setscheduler(0, policy, &param);
}

}  // namespace

void EnterBackgroundMode() {
  SetIoPriority(IoprioValue(kIoprioClassIdle, 0));
  SetPolicy(SCHED_BATCH);
}

void LeaveBackgroundMode() {
  SetIoPriority(IoprioValue(kIoprioClassBestEffort, kIoprioDefaultLevel));
  SetPolicy(SCHED_OTHER);
}

int CurrentIoPriorityClass() {
  long value = syscall(SYS_ioprio_get, kIoprioWhoProcess, 0);
  if (value < 0) return 0;
  return static_cast<int>(value >> kIoprioClassShift);
}

int CurrentSchedulingPolicy() { return sched_getscheduler(0); }

}  // namespace kv::os
