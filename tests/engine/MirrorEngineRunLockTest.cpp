// The engine's runs under a backup's run lock: a run waits for another
// holder, is skipped with its reason when the wait runs out and retried
// later, ends its wait when the engine stops, goes ahead without a lock that
// cannot be had, and a two-way run reads the state another engine wrote.
// ctest-label: threaded
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "MirrorEngineTestSupport.h"
#include "engine/RunHistory.h"
#include "engine/RunLock.h"
#include "engine/SyncState.h"
#include "platform/os/Clock.h"
#include "platform/os/Encoding.h"
#include "platform/os/Error.h"
#include "platform/os/FaultInjection.h"

using namespace kvtest;
using velm::MirrorEngine;
using velm::PairActivity;
using velm::PairStatus;
using velm::Schedule;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

velm::EngineClock LockClock(std::uint64_t waitMs) {
  velm::EngineClock c = FastClock();
  c.runLockWaitMs = waitMs;
  return c;
}

TEST(MirrorEngineRunLock, RunIsSkippedWhileAnotherHolderRunsTheBackupAndRetriedAfter) {
  TempDir dir;
  MakeDirs(dir.sub("src"));
  WriteBytes(dir.sub("src/a.txt"), "a");
  auto defaults = TestDefaults(dir);
  auto pair = MakePair(dir, Schedule::Manual);
  velm::BackupRunLock other;
  ASSERT_EQ(other.Acquire(defaults.stateFolder, pair, 0, nullptr), velm::RunLockResult::Locked);

  MirrorEngine engine(LockClock(300));
  engine.SetPairs({pair}, defaults);
  ASSERT_TRUE(engine.Start());
  ASSERT_TRUE(engine.RunNow(0));
  ASSERT_TRUE(WaitForStatus(engine, 0, [](const PairStatus& s) {
    return s.activity == PairActivity::ErrorWait && s.errorCode == velm::kRunBusyError;
  }));
  EXPECT_FALSE(Exists(dir.sub("dst/a.txt")));
  auto runs = History(defaults, pair);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_TRUE(runs[0].aborted);
  ASSERT_EQ(runs[0].errors.size(), 1u);
  EXPECT_EQ(runs[0].errors[0].code, velm::kRunBusyError);

  // Retried after the error wait and skipped again while the other holds
  // on: the status keeps the reason, the history does not fill up with it.
  std::this_thread::sleep_for(1600ms);
  EXPECT_EQ(engine.GetStatus()[0].errorCode, velm::kRunBusyError);
  EXPECT_FALSE(Exists(dir.sub("dst/a.txt")));
  EXPECT_EQ(History(defaults, pair).size(), 1u);

  other.Release();
  ASSERT_TRUE(WaitUntil([&] { return Exists(dir.sub("dst/a.txt")); }));
  ASSERT_TRUE(WaitForStatus(engine, 0, IdleSynced));
  EXPECT_EQ(engine.GetStatus()[0].errorCode, 0);
  runs = History(defaults, pair);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_FALSE(runs[0].aborted);
  EXPECT_EQ(runs[0].copied, 1);
  engine.Stop();
}

// A skip the history cannot take: the card names the state folder and its
// cause instead of the other holder, and the next skip tries the line again.
TEST(MirrorEngineRunLock, ASkipThatCannotBeRecordedSaysWhyOnTheCard) {
  TempDir dir;
  MakeDirs(dir.sub("src"));
  WriteBytes(dir.sub("src/a.txt"), "a");
  auto defaults = TestDefaults(dir);
  auto pair = MakePair(dir, Schedule::Manual);
  velm::BackupRunLock other;
  ASSERT_EQ(other.Acquire(defaults.stateFolder, pair, 0, nullptr), velm::RunLockResult::Locked);
  kv::os::FaultScope faults;
  kv::os::ArmFault({kv::os::FaultOp::Write, kv::os::kErrDiskFull, 1, kv::os::kFaultAlways,
                    velm::PairKey(pair) + velm::kHistorySuffix, L""});
  MirrorEngine engine(LockClock(300));
  engine.SetPairs({pair}, defaults);
  ASSERT_TRUE(engine.Start());
  ASSERT_TRUE(engine.RunNow(0));
  const std::int32_t full = velm::StateFolderError(kv::os::kErrDiskFull);
  ASSERT_TRUE(WaitForStatus(
      engine, 0, [full](const PairStatus& s) { return s.activity == PairActivity::ErrorWait && s.errorCode == full; }));
  EXPECT_EQ(engine.GetStatus()[0].errorPath, defaults.stateFolder);
  EXPECT_GE(engine.GetStatus()[0].failed, 1);
  EXPECT_TRUE(History(defaults, pair).empty());
  kv::os::ClearFaults();
  ASSERT_TRUE(WaitUntil([&] { return !History(defaults, pair).empty(); }));
  const auto runs = History(defaults, pair);
  ASSERT_EQ(runs[0].errors.size(), 1u);
  EXPECT_EQ(runs[0].errors[0].code, velm::kRunBusyError);
  engine.Stop();
}

TEST(MirrorEngineRunLock, RunWaitsForTheHolderAndStartsWhenItLetsGo) {
  TempDir dir;
  MakeDirs(dir.sub("src"));
  WriteBytes(dir.sub("src/a.txt"), "a");
  auto defaults = TestDefaults(dir);
  auto pair = MakePair(dir, Schedule::Manual);
  velm::BackupRunLock other;
  ASSERT_EQ(other.Acquire(defaults.stateFolder, pair, 0, nullptr), velm::RunLockResult::Locked);

  MirrorEngine engine(LockClock(20000));
  engine.SetPairs({pair}, defaults);
  ASSERT_TRUE(engine.Start());
  ASSERT_TRUE(engine.RunNow(0));
  // The run waits for the lock while it shows as scanning; held a while
  // longer, it still waits (its wait is 20 s on the engine's clock).
  ASSERT_TRUE(WaitForStatus(engine, 0, [](const PairStatus& s) { return s.activity == PairActivity::Scanning; }));
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(Exists(dir.sub("dst/a.txt")));
  EXPECT_EQ(engine.GetStatus()[0].activity, PairActivity::Scanning);
  const std::int64_t releasedMs = kv::os::NowUnixMs();
  other.Release();
  ASSERT_TRUE(WaitForStatus(engine, 0, IdleSynced));
  EXPECT_TRUE(Exists(dir.sub("dst/a.txt")));
  const auto runs = History(defaults, pair);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_FALSE(runs[0].aborted);
  EXPECT_GE(runs[0].startMs, releasedMs);
  engine.Stop();
}

// While another holder keeps the lock the status says the run waits for
// it, and no marker of a run under way is left; the run that follows
// marks itself while it runs and clears the mark when it ends.
TEST(MirrorEngineRunLock, AWaitForAnotherHolderIsShownAndTheRunMarksItselfOnlyWhileItRuns) {
  TempDir dir;
  MakeDirs(dir.sub("src"));
  WriteBytes(dir.sub("src/a.txt"), "a");
  auto defaults = TestDefaults(dir);
  auto pair = MakePair(dir, Schedule::Manual);
  const std::string marker =
      kv::os::WideToBytes(velm::StateFilePath(defaults.stateFolder, pair, velm::kRunMarkerSuffix));
  velm::BackupRunLock other;
  ASSERT_EQ(other.Acquire(defaults.stateFolder, pair, 0, nullptr), velm::RunLockResult::Locked);

  MirrorEngine engine(LockClock(60000));
  engine.SetPairs({pair}, defaults);
  // At the end of each run, before it lets go of the lock: its mark is there.
  std::atomic<int> markedAtEnd{0};
  velm::MirrorEngineTestPeer::OnRunEnd(engine, [&](velm::RunEndStep step) {
    if (step == velm::RunEndStep::Finished && Exists(marker)) ++markedAtEnd;
  });
  ASSERT_TRUE(engine.Start());
  ASSERT_TRUE(engine.RunNow(0));
  ASSERT_TRUE(WaitForStatus(engine, 0, [](const velm::PairStatus& s) { return s.waitingForLock; }))
      << "the wait for the other holder is not shown";
  EXPECT_FALSE(Exists(marker)) << "a run that has not started marked itself";
  other.Release();
  ASSERT_TRUE(WaitForStatus(engine, 0, IdleSynced));
  EXPECT_FALSE(engine.GetStatus()[0].waitingForLock);
  EXPECT_TRUE(Exists(dir.sub("dst/a.txt")));
  EXPECT_FALSE(Exists(marker)) << "the mark outlived its run";
  // Without another holder no wait is shown at any moment of a run.
  ASSERT_TRUE(engine.RunNow(0));
  ASSERT_TRUE(WaitForStatus(engine, 0, IdleSynced));
  EXPECT_FALSE(engine.GetStatus()[0].waitingForLock);
  engine.Stop();
  EXPECT_EQ(markedAtEnd, 2) << "a run did not mark itself while under way";
  EXPECT_FALSE(Exists(marker));
}

TEST(MirrorEngineRunLock, StopEndsTheWaitWithoutARecord) {
  TempDir dir;
  MakeDirs(dir.sub("src"));
  WriteBytes(dir.sub("src/a.txt"), "a");
  auto defaults = TestDefaults(dir);
  auto pair = MakePair(dir, Schedule::Manual);
  velm::BackupRunLock other;
  ASSERT_EQ(other.Acquire(defaults.stateFolder, pair, 0, nullptr), velm::RunLockResult::Locked);

  MirrorEngine engine(LockClock(120000));
  engine.SetPairs({pair}, defaults);
  ASSERT_TRUE(engine.Start());
  ASSERT_TRUE(engine.RunNow(0));
  std::this_thread::sleep_for(300ms);
  const auto t0 = Clock::now();
  engine.Stop();
  // Well below the lock wait of 120 s, however slowly a loaded machine goes.
  EXPECT_LT(Clock::now() - t0, kHungWait) << "the stop did not end the wait for the lock";
  EXPECT_TRUE(History(defaults, pair).empty());
  EXPECT_FALSE(Exists(dir.sub("dst/a.txt")));
}

TEST(MirrorEngineRunLock, LockThatCannotBeHadDoesNotStopTheBackup) {
  kv::os::FaultScope faults;
  TempDir dir;
  MakeDirs(dir.sub("src"));
  WriteBytes(dir.sub("src/a.txt"), "a");
  auto defaults = TestDefaults(dir);
  auto pair = MakePair(dir, Schedule::Manual);
  kv::os::FaultRule rule;
  rule.op = kv::os::FaultOp::Open;
  rule.code = 5;
  rule.times = kv::os::kFaultAlways;
  rule.pathExact = velm::RunLockPath(defaults.stateFolder, pair);
  const int id = kv::os::ArmFault(rule);

  MirrorEngine engine(LockClock(300));
  engine.SetPairs({pair}, defaults);
  ASSERT_TRUE(engine.Start());
  ASSERT_TRUE(engine.RunNow(0));
  ASSERT_TRUE(WaitForStatus(engine, 0, IdleSynced));
  EXPECT_GE(kv::os::FaultsFired(id), 1u);
  EXPECT_EQ(engine.GetStatus()[0].errorCode, 0);
  EXPECT_TRUE(Exists(dir.sub("dst/a.txt")));
  engine.Stop();
}

// Two engines of one two-way backup, as two programs would hold them. A
// file the user restores into the target with its old time looks, to a
// state that still remembers it, like an unchanged file deleted in the
// source; only the state the other engine wrote knows that it was deleted
// on both sides in between.
TEST(MirrorEngineRunLock, TwoWayRunActsOnTheStateAnotherEngineWrote) {
  TempDir dir;
  MakeDirs(dir.sub("src"));
  WriteBytes(dir.sub("src/a.txt"), "a");
  WriteBytes(dir.sub("src/b.txt"), "the report");
  const auto oldTime = fs::file_time_type::clock::now() - std::chrono::hours(3);
  fs::last_write_time(dir.sub("src/b.txt"), oldTime);
  auto defaults = TestDefaults(dir);
  auto pair = MakePair(dir, Schedule::Manual);
  pair.mode = velm::SyncMode::TwoWay;

  MirrorEngine first(FastClock());
  MirrorEngine second(FastClock());
  first.SetPairs({pair}, defaults);
  second.SetPairs({pair}, defaults);
  ASSERT_TRUE(first.Start());
  ASSERT_TRUE(second.Start());
  auto runOnce = [&](MirrorEngine& engine) {
    const std::int64_t before = engine.GetStatus()[0].lastEndMs;
    ASSERT_TRUE(engine.RunNow(0));
    ASSERT_TRUE(WaitForStatus(engine, 0, [&](const PairStatus& s) { return IdleSynced(s) && s.lastEndMs > before; }));
  };
  runOnce(first);
  ASSERT_TRUE(Exists(dir.sub("dst/b.txt")));
  runOnce(second);  // reads the state: a and b on both sides

  fs::remove(dir.sub("src/b.txt"));
  runOnce(first);  // the deletion reaches the target; the state forgets b
  ASSERT_FALSE(Exists(dir.sub("dst/b.txt")));

  WriteBytes(dir.sub("dst/b.txt"), "the report");
  fs::last_write_time(dir.sub("dst/b.txt"), oldTime);
  runOnce(second);
  EXPECT_TRUE(Exists(dir.sub("dst/b.txt"))) << "the restored file was deleted";
  EXPECT_TRUE(Exists(dir.sub("src/b.txt"))) << "the restored file did not reach the source";
  first.Stop();
  second.Stop();
}

}  // namespace
