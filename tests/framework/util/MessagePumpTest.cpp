#include "framework/util/MessagePump.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/CpuWait.h"

namespace {

using Clock = std::chrono::steady_clock;

long long MsOf(const std::function<void()>& f) {
  auto start = Clock::now();
  f();
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The calling thread's own time for f: what a loaded machine kept it
// waiting for a processor is taken off. For the upper bounds.
long long OwnMsOf(const std::function<void()>& f) {
  const kvtest::ReactionClock own;
  f();
  return own.ElapsedMs();
}

struct MessagePumpTest : testing::Test {
  std::atomic<int> calls{0};
  MessagePumpTest() {
    SetPumpMessagesHook([this] {
      ++calls;
      return 42;
    });
  }
  ~MessagePumpTest() override {
    SetPumpMessagesHook(nullptr);
    SetUiThreadId(std::thread::id());
  }
};

}  // namespace

TEST_F(MessagePumpTest, BeforeTheMainWindowNoThreadPumpsAndEachOnlyWaits) {
  SetUiThreadId(std::thread::id());
  EXPECT_FALSE(IsUiThread());
  int result = -1;
  long long ms = MsOf([&] { result = PumpWaitingMessages(); });
  EXPECT_EQ(result, 0);
  EXPECT_GE(ms, 95);
  EXPECT_EQ(calls, 0);
}

TEST_F(MessagePumpTest, TheUserInterfaceThreadPumpsAndOthersWait) {
  SetUiThreadId(std::this_thread::get_id());
  EXPECT_TRUE(IsUiThread());
  EXPECT_EQ(GetUiThreadId(), std::this_thread::get_id());
  EXPECT_EQ(PumpWaitingMessages(), 42);
  EXPECT_EQ(calls, 1);

  int result = -1;
  long long ms = -1, ownMs = -1;
  BOOL workerIsUi = TRUE;
  std::thread worker([&] {
    workerIsUi = IsUiThread();
    const kvtest::ReactionClock own;
    ms = MsOf([&] { result = PumpWaitingMessages(); });
    ownMs = own.ElapsedMs();
  });
  worker.join();
  EXPECT_FALSE(workerIsUi);
  EXPECT_EQ(result, 0);
  EXPECT_GE(ms, 95);
  EXPECT_LT(ownMs, 1000);
  EXPECT_EQ(calls, 1);  // the worker dispatched nothing

  SetPumpMessagesHook(nullptr);  // no toolkit: nothing to dispatch, no wait
  ms = OwnMsOf([&] { result = PumpWaitingMessages(); });
  EXPECT_EQ(result, 0);
  EXPECT_LT(ms, 50);
}
