// A user's request that arrives while a run is ending: at each place where
// the end of a run leaves the engine free for the user-interface thread
// (the result not yet published; published as idle while the scheduler still
// counts the backup as running; the run gate released), a request for the
// same backup is accepted, shows as waiting, and leads to exactly one more
// run that picks up what changed meanwhile.
// ctest-label: threaded
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>

#include "MirrorEngineTestSupport.h"

using namespace kvtest;
using velm::MirrorEngine;
using velm::PairStatus;
using velm::RunEndStep;
using velm::Schedule;

namespace {

enum class Request { RunNow, RunAll };

struct RunEndCase {
  const char* name;
  RunEndStep step;
  Request request;
};

void PrintTo(const RunEndCase& c, std::ostream* os) { *os << c.name; }

class MirrorEngineRunEnd : public testing::TestWithParam<RunEndCase> {};

TEST_P(MirrorEngineRunEnd, ARequestAsTheRunEndsRunsTheBackupOnceMore) {
  const RunEndCase& c = GetParam();
  TempDir dir;
  MakeDirs(dir.sub("src"));
  WriteBytes(dir.sub("src/a.txt"), "a");
  auto defaults = TestDefaults(dir);
  auto pair = MakePair(dir, Schedule::Manual);
  MirrorEngine engine(FastClock());
  engine.SetPairs({pair}, defaults);

  std::atomic<int> ends{0};
  std::atomic<bool> accepted{false};
  std::atomic<bool> shownWaiting{false};
  std::atomic<bool> historyBefore{false};
  velm::MirrorEngineTestPeer::OnRunEnd(engine, [&](RunEndStep step) {
    if (step != c.step || ends.fetch_add(1) != 0) return;
    // The first run has found everything it was going to find.
    historyBefore = History(defaults, pair).size() == 1u;
    WriteBytes(dir.sub("src/b.txt"), "b");
    accepted = c.request == Request::RunNow ? engine.RunNow(0) : engine.RunAll() == 1u;
    const PairStatus s = engine.GetStatus()[0];
    shownWaiting = s.pending || s.queuePos > 0;
  });
  ASSERT_TRUE(engine.Start());
  ASSERT_TRUE(engine.RunNow(0));

  ASSERT_TRUE(WaitUntil([&] { return History(defaults, pair).size() >= 2u; }, 5s))
      << "the request made as the run ended was lost";
  EXPECT_TRUE(historyBefore) << "the hook did not come at the run's end";
  EXPECT_TRUE(accepted);
  EXPECT_TRUE(shownWaiting) << "an accepted request must show as waiting";
  ASSERT_TRUE(WaitForStatus(engine, 0, IdleSynced));
  EXPECT_EQ(ReadBytes(dir.sub("dst/b.txt")), "b");
  const auto runs = History(defaults, pair);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].copied, 1) << "the second run copies the change";
  EXPECT_EQ(runs[1].copied, 1);
  // One request, one more run: nothing keeps running it.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(History(defaults, pair).size(), 2u);
  EXPECT_FALSE(engine.GetStatus()[0].pending);
  engine.Stop();
}

INSTANTIATE_TEST_SUITE_P(
    EachPlace, MirrorEngineRunEnd,
    testing::Values(RunEndCase{"RunNowBeforeThePublishedResult", RunEndStep::Finished, Request::RunNow},
                    RunEndCase{"RunNowAfterTheIdleResult", RunEndStep::Published, Request::RunNow},
                    RunEndCase{"RunNowAfterTheGate", RunEndStep::GateReleased, Request::RunNow},
                    RunEndCase{"RunAllBeforeThePublishedResult", RunEndStep::Finished, Request::RunAll},
                    RunEndCase{"RunAllAfterTheIdleResult", RunEndStep::Published, Request::RunAll},
                    RunEndCase{"RunAllAfterTheGate", RunEndStep::GateReleased, Request::RunAll}),
    [](const testing::TestParamInfo<RunEndCase>& info) { return std::string(info.param.name); });

}  // namespace
