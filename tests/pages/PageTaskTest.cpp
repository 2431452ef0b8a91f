// The pages' task helper: what a worker hands over reaches the thread that
// delivers it, the latest progress before the outcome, and nothing of a
// cancelled or destroyed task arrives afterwards.
// ctest-label: threaded
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pages/PageTask.h"

namespace {

using namespace std::chrono_literals;
constexpr auto kHungWait = 60s;

// Delivers until pred holds or a hung test's deadline passes.
template <class Pred>
bool DeliverUntil(CPageTask& task, Pred pred) {
  const auto end = std::chrono::steady_clock::now() + kHungWait;
  while (!pred() && std::chrono::steady_clock::now() < end) {
    task.Deliver();
    std::this_thread::sleep_for(1ms);
  }
  return pred();
}

TEST(PageTask, TheLatestProgressThenTheOutcomeReachTheDeliveringThreadOnce) {
  CPageTask task;
  const std::thread::id ui = std::this_thread::get_id();
  std::atomic<bool> go{false};
  std::vector<std::string> seen;
  std::vector<std::thread::id> where;
  ASSERT_TRUE(task.Start([&](CPageTask& t) {
    t.Progress([&] { seen.push_back("p1"); });
    t.Progress([&] { seen.push_back("p2"); });
    while (!go.load()) std::this_thread::sleep_for(1ms);
    t.Progress([&] { seen.push_back("p3"); });
    t.Finish([&] {
      seen.push_back("done");
      where.push_back(std::this_thread::get_id());
    });
  }));
  // A second task is refused while one runs.
  EXPECT_FALSE(task.Start([](CPageTask&) {}));
  EXPECT_TRUE(task.IsBusy());
  // Handed over but not delivered: nothing ran.
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(seen.empty());
  ASSERT_TRUE(DeliverUntil(task, [&] { return !seen.empty(); }));
  // The first progress was replaced before it was delivered; the outcome waits for the end.
  EXPECT_EQ(seen, (std::vector<std::string>{"p2"}));
  go = true;
  ASSERT_TRUE(DeliverUntil(task, [&] { return !task.IsBusy(); }));
  EXPECT_EQ(seen, (std::vector<std::string>{"p2", "p3", "done"}));
  EXPECT_EQ(where, std::vector<std::thread::id>{ui});
  EXPECT_FALSE(task.Deliver());
  // Once delivered, the next task starts with its cancel flag cleared.
  task.RequestCancel();
  bool cancelledAtStart = true;
  ASSERT_TRUE(task.Start([&](CPageTask& t) { cancelledAtStart = t.Cancelled(); }));
  ASSERT_TRUE(task.WaitForEnd(kHungWait));
  EXPECT_FALSE(cancelledAtStart);
}

TEST(PageTask, CancelStopsTheTaskAndDropsWhatItHandedOver) {
  struct Case {
    const char* name;
    bool destroy;  // the owner goes instead of calling Cancel
  };
  for (const Case c : {Case{"cancel", false}, Case{"destroyed", true}}) {
    SCOPED_TRACE(c.name);
    auto delivered = std::make_shared<std::atomic<int>>(0);
    std::atomic<bool> running{false}, sawCancel{false};
    auto task = std::make_unique<CPageTask>();
    ASSERT_TRUE(task->Start([&, delivered](CPageTask& t) {
      t.Progress([delivered] { ++*delivered; });
      running = true;
      // The engine's run control carries the flag to engine work.
      while (!t.Control().cancel.load()) std::this_thread::sleep_for(1ms);
      sawCancel = t.Cancelled();
      t.Finish([delivered] { ++*delivered; });
    }));
    const auto end = std::chrono::steady_clock::now() + kHungWait;
    while (!running && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(running);
    if (c.destroy) {
      task.reset();
    } else {
      task->Cancel();
      EXPECT_FALSE(task->IsRunning());
      EXPECT_FALSE(task->IsBusy());
      EXPECT_FALSE(task->Deliver());
    }
    EXPECT_TRUE(sawCancel);
    EXPECT_EQ(delivered->load(), 0);
  }
}

}  // namespace
