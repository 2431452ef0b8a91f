#include "platform/os/ProcessPriority.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>

namespace {

// The mode belongs to the calling thread: a thread of its own keeps the
// test program's other threads out of it.
TEST(ProcessPriority, BackgroundModeIsEnteredAndUndoneWithoutPrivileges) {
  std::thread t([] {
    kv::os::EnterBackgroundMode();
    EXPECT_EQ(kv::os::CurrentIoPriorityClass(), 3);  // idle
    EXPECT_EQ(kv::os::CurrentSchedulingPolicy(), SCHED_BATCH);
    kv::os::LeaveBackgroundMode();
    EXPECT_EQ(kv::os::CurrentIoPriorityClass(), 2);  // best effort
    EXPECT_EQ(kv::os::CurrentSchedulingPolicy(), SCHED_OTHER);
    kv::os::EnterBackgroundMode();  // and again: nothing was lost by undoing it
    EXPECT_EQ(kv::os::CurrentIoPriorityClass(), 3);
  });
  t.join();
  EXPECT_NE(kv::os::CurrentSchedulingPolicy(), SCHED_BATCH) << "another thread's mode leaked into this one";
}

}  // namespace
