// ctest-label: threaded
#include "engine/RunControl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The cast to milliseconds cuts off the fraction, so a wait of 150.9 ms counts as 150 and still
// meets a limit of 150.
long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

TEST(RunControlTest, NullControlNeverWaitsAndIsNeverCancelled) {
  auto start = Clock::now();
  EXPECT_TRUE(velm::WaitWhilePaused(nullptr));
  EXPECT_FALSE(velm::IsCancelled(nullptr));
  EXPECT_LT(MsSince(start), 50);
}

TEST(RunControlTest, FlagStatesWithoutPause) {
  velm::RunControl rc;
  EXPECT_TRUE(velm::WaitWhilePaused(&rc));
  EXPECT_FALSE(velm::IsCancelled(&rc));
  rc.cancel = true;
  // The result answers whether to go on, so false here means stop, although no pause was ever set.
  EXPECT_FALSE(velm::WaitWhilePaused(&rc));
  EXPECT_TRUE(velm::IsCancelled(&rc));
  // Cancel wins over pause: no wait at all.
  rc.pause = true;
  auto start = Clock::now();
  EXPECT_FALSE(velm::WaitWhilePaused(&rc));
  EXPECT_LT(MsSince(start), 50);
}

// A waiter on a worker thread; returns the wait's result and how long it took.
std::future<std::pair<bool, long long>> StartWaiter(velm::RunControl& rc, std::atomic<bool>& started) {
  // The async policy forces a thread of its own; a deferred task would not start before get(), and
  // WaitStarted would spin forever. Both arguments are captured by reference, so callers declare
  // them before the future, whose destructor waits for the task.
  return std::async(std::launch::async, [&rc, &started] {
    started = true;
    auto start = Clock::now();
    bool go_on = velm::WaitWhilePaused(&rc);
    return std::make_pair(go_on, MsSince(start));
  });
}

// Without this handshake the sleeps in the tests would also count the time the thread needs to
// start.
void WaitStarted(const std::atomic<bool>& started) {
  while (!started) std::this_thread::yield();
}

TEST(RunControlTest, ResumeFromAnotherThreadWithin150ms) {
  velm::RunControl rc;
  rc.pause = true;
  std::atomic<bool> started{false};
  auto waiter = StartWaiter(rc, started);
  WaitStarted(started);
  std::this_thread::sleep_for(milliseconds(350));
  // A wait of 0 ms only polls: timeout means that the worker is still held after the 350 ms.
  ASSERT_EQ(waiter.wait_for(milliseconds(0)), std::future_status::timeout) << "pause did not hold";
  // Taken before the flag changes, so that the measured time covers the whole delay until the
  // waiter is ready.
  auto resumed = Clock::now();
  rc.pause = false;
  ASSERT_EQ(waiter.wait_for(milliseconds(1000)), std::future_status::ready);
  EXPECT_LE(MsSince(resumed), 150);
  auto [go_on, waited] = waiter.get();
  EXPECT_TRUE(go_on);
  EXPECT_GE(waited, 350);
}

TEST(RunControlTest, CancelDuringPauseFromAnotherThreadWithin150ms) {
  velm::RunControl rc;
  rc.pause = true;
  std::atomic<bool> started{false};
  auto waiter = StartWaiter(rc, started);
  WaitStarted(started);
  std::this_thread::sleep_for(milliseconds(250));
  ASSERT_EQ(waiter.wait_for(milliseconds(0)), std::future_status::timeout);
  auto cancelled = Clock::now();
  rc.cancel = true;  // pause stays set: cancel alone must end the wait
  ASSERT_EQ(waiter.wait_for(milliseconds(1000)), std::future_status::ready);
  EXPECT_LE(MsSince(cancelled), 150);
  EXPECT_FALSE(waiter.get().first);
}

TEST(RunControlTest, PauseAppliedFromAnotherThreadStopsAWorkLoop) {
  // A worker checks the control before each unit of work, as the planners do.
  velm::RunControl rc;
  std::atomic<int> units{0};
  std::atomic<bool> finished{false};
  // Up to the join this test uses EXPECT and not ASSERT: an early return would destroy a joinable
  // std::thread, which terminates the program.
  std::thread worker([&] {
    while (velm::WaitWhilePaused(&rc)) {
      ++units;
      std::this_thread::sleep_for(milliseconds(1));
    }
    finished = true;
  });
  std::this_thread::sleep_for(milliseconds(50));
  rc.pause = true;
  std::this_thread::sleep_for(milliseconds(150));  // let the pause take hold
  int held = units.load();
  std::this_thread::sleep_for(milliseconds(300));
  // One unit of slack covers a worker that passed its check before the pause and counts its unit
  // after held was read.
  EXPECT_LE(units.load() - held, 1) << "work went on while paused";
  auto cancelled = Clock::now();
  rc.cancel = true;
  worker.join();
  EXPECT_LE(MsSince(cancelled), 150);
  EXPECT_TRUE(finished);
  // Without this a worker that never ran would pass the check for standing still.
  EXPECT_GT(held, 0);
}

TEST(RunControlTest, CurrentFolderRoundTripsAcrossThreads) {
  velm::RunControl rc;
  EXPECT_EQ(rc.GetCurrentFolder(), L"");
  std::thread writer([&] {
    // The two values differ in length, 3 and 5 characters, so a torn read would match neither of
    // them.
    for (int i = 0; i < 1000; ++i) rc.SetCurrentFolder(i % 2 ? L"a/b" : L"c/d\\e");
  });
  for (int i = 0; i < 1000; ++i) {
    std::wstring f = rc.GetCurrentFolder();
    // Empty is valid too, because the reader may come before the first write.
    EXPECT_TRUE(f.empty() || f == L"a/b" || f == L"c/d\\e");
  }
  writer.join();
  EXPECT_EQ(rc.GetCurrentFolder(), L"a/b");  // the last write, i == 999
}

TEST(RunControlTest, RunGateIsOneProcessWideTimedMutex) {
  EXPECT_EQ(&velm::RunGate(), &velm::RunGate());
  // The attempt below needs its own thread: trying to lock a std::timed_mutex that the calling
  // thread already owns is undefined behaviour.
  std::unique_lock<std::timed_mutex> held(velm::RunGate());
  // A second thread trying for 100 ms at a time, as the preview does, fails while held.
  auto attempt = std::async(std::launch::async, [] {
    auto start = Clock::now();
    bool got = velm::RunGate().try_lock_for(milliseconds(100));
    if (got) velm::RunGate().unlock();
    return std::make_pair(got, MsSince(start));
  });
  auto [got, took] = attempt.get();
  EXPECT_FALSE(got);
  EXPECT_GE(took, 90);
  held.unlock();
  auto again = std::async(std::launch::async, [] {
    bool got = velm::RunGate().try_lock_for(milliseconds(100));
    if (got) velm::RunGate().unlock();
    return got;
  });
  EXPECT_TRUE(again.get());
}

}  // namespace
