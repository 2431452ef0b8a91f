// The engine's controls: start and stop, requests, the queue, cancel and
// pause of a running backup, reconfiguration during a run, timed backups,
// the battery rule, and Stop in the middle of a large copy.
// ctest-label: threaded
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>

#include "MirrorEngineTestSupport.h"
#include "engine/FsHelpers.h"
#include "platform/os/Clock.h"

using namespace kvtest;
using velm::EngineState;
using velm::MirrorEngine;
using velm::PairActivity;
using velm::PairStatus;
using velm::Schedule;
using Clock = std::chrono::steady_clock;

namespace {

bool Copying(const PairStatus& s) { return s.activity == PairActivity::Copying; }

// A backup whose files copy slowly (Low speed: 5 MiB/s for the whole run).
velm::MirrorPair SlowPair(const TempDir& dir, Schedule run, int files, std::size_t bytesEach) {
  MakeDirs(dir.sub("src"));
  const std::string content = BigContent(bytesEach);
  for (int k = 0; k < files; ++k) WriteBytes(dir.sub("src/f" + std::to_string(k)), content);
  auto pair = MakePair(dir, run);
  pair.speed = velm::Speed::Low;
  return pair;
}

// Every entry of the target is a complete copy of a source file: no
// temporary or half-written file was left behind.
bool OnlyCompleteCopies(const TempDir& dir) {
  velm::DirListing listing;
  velm::ListDirectory(dir.wsub(L"dst"), listing);
  for (const auto& [key, entry] : listing) {
    const std::string name = kv::os::ToUtf8(entry.name);
    if (!Exists(dir.sub("src/" + name)) || ReadBytes(dir.sub("src/" + name)) != ReadBytes(dir.sub("dst/" + name)))
      return false;
  }
  return true;
}

TEST(MirrorEngineControls, RefusalsWhileStoppedOrWithoutPairs) {
  TempDir dir;
  MirrorEngine engine(FastClock());
  EXPECT_FALSE(engine.Start()) << "no pairs";
  EXPECT_EQ(engine.GetState(), EngineState::Stopped);
  auto pair = MakePair(dir, Schedule::Manual);
  engine.SetPairs({pair, pair}, TestDefaults(dir));
  EXPECT_FALSE(engine.ConfirmDeletes(0));
  EXPECT_EQ(engine.RunAll(), 0u);
  EXPECT_FALSE(engine.RunNow(0));
  EXPECT_FALSE(engine.Cancel(0));
  engine.SetPaused(1, true);  // recorded even while stopped
  EXPECT_TRUE(engine.GetStatus()[1].paused);
  EXPECT_EQ(engine.GetStatus().size(), 2u);
  engine.Stop();  // stopping a stopped engine is harmless
  ASSERT_TRUE(engine.Start());
  EXPECT_FALSE(engine.Start()) << "already running";
  engine.PauseAll();
  EXPECT_EQ(engine.GetState(), EngineState::Paused);
  EXPECT_FALSE(engine.Start()) << "paused counts as on";
  engine.Resume();
  EXPECT_EQ(engine.GetState(), EngineState::Running);
  engine.Stop();
  EXPECT_EQ(engine.GetState(), EngineState::Stopped);
}

TEST(MirrorEngineControls, QueueOrderRunAllAndCancelOfQueuedPairs) {
  TempDir dir;
  for (const char* name : {"a", "b", "c"}) {
    MakeDirs(dir.sub(name));
    WriteBytes(dir.sub(std::string(name) + "/file"), name);
  }
  auto defaults = TestDefaults(dir);
  std::vector<velm::MirrorPair> pairs = {
      MakePair(dir, Schedule::Manual, L"a", L"ta"), MakePair(dir, Schedule::Manual, L"b", L"tb"),
      MakePair(dir, Schedule::Manual, L"c", L"tc"), MakePair(dir, Schedule::Manual, L"c", L"td")};
  pairs[3].enabled = false;
  MirrorEngine engine(FastClock());
  engine.SetPairs(pairs, defaults);
  ASSERT_TRUE(engine.Start());
  EXPECT_FALSE(engine.Cancel(0)) << "idle with nothing waiting";
  EXPECT_FALSE(engine.RunNow(3)) << "disabled";
  engine.PauseAll();  // nothing is taken from the queue while paused
  EXPECT_EQ(engine.RunAll(), 3u);
  auto st = engine.GetStatus();
  EXPECT_EQ(st[0].queuePos, 1u);
  EXPECT_EQ(st[1].queuePos, 2u);
  EXPECT_EQ(st[2].queuePos, 3u);
  EXPECT_EQ(st[3].queuePos, 0u);
  EXPECT_EQ(engine.RunAll(), 3u);  // asking again queues nobody twice
  EXPECT_EQ(engine.GetStatus()[2].queuePos, 3u);
  engine.SetPaused(1, true);
  st = engine.GetStatus();
  EXPECT_EQ(st[0].queuePos, 1u);
  EXPECT_EQ(st[1].queuePos, 0u);
  EXPECT_EQ(st[2].queuePos, 2u);
  EXPECT_EQ(engine.RunAll(), 2u) << "paused and disabled pairs are skipped";
  EXPECT_TRUE(engine.Cancel(1)) << "the paused pair still has work waiting";
  EXPECT_FALSE(engine.GetStatus()[1].paused) << "cancel clears the pause";
  EXPECT_TRUE(engine.Cancel(2));
  st = engine.GetStatus();
  EXPECT_EQ(st[0].queuePos, 1u);
  EXPECT_EQ(st[2].queuePos, 0u);
  EXPECT_FALSE(st[2].pending);
  engine.Resume();
  ASSERT_TRUE(WaitForStatus(engine, 0, IdleSynced));
  std::this_thread::sleep_for(200ms);
  st = engine.GetStatus();
  EXPECT_FALSE(st[1].synced);
  EXPECT_FALSE(st[2].synced);
  EXPECT_TRUE(kvtest::Exists(dir.sub("ta/file")));
  EXPECT_FALSE(kvtest::Exists(dir.sub("tb")));
  EXPECT_FALSE(kvtest::Exists(dir.sub("tc")));
}

TEST(MirrorEngineControls, PauseAndCancelOfTheRunningBackup) {
  TempDir dir;
  const std::size_t fileBytes = 512u << 10;
  auto pair = SlowPair(dir, Schedule::Manual, 40, fileBytes);
  auto defaults = TestDefaults(dir);
  MirrorEngine engine(FastClock());
  engine.SetPairs({pair}, defaults);
  ASSERT_TRUE(engine.Start());
  ASSERT_TRUE(engine.RunNow(0));
  ASSERT_TRUE(WaitForStatus(engine, 0, [](const PairStatus& s) { return Copying(s) && s.bytesDone > 0; }));
  engine.SetPaused(0, true);
  // The copy under way is held at its next progress callback; on a loaded
  // machine that may come after the first reading, and the file under way
  // may still be counted then, but never another one: unpaused, five would
  // go through meanwhile.
  std::this_thread::sleep_for(300ms);
  const uint64_t held = engine.GetStatus()[0].bytesDone;
  std::this_thread::sleep_for(500ms);
  const uint64_t later = engine.GetStatus()[0].bytesDone;
  EXPECT_LE(later, held + fileBytes) << "the copy went on while paused";
  engine.SetPaused(0, false);
  ASSERT_TRUE(WaitForStatus(
      engine, 0, [&](const PairStatus& s) { return s.bytesDone > later; }, kHungWait));
  // Work that arrives during the run is dropped by the cancel.
  ASSERT_TRUE(engine.RunNow(0));
  EXPECT_TRUE(engine.GetStatus()[0].pending);
  ASSERT_TRUE(engine.Cancel(0));
  ASSERT_TRUE(WaitForStatus(
      engine, 0, [](const PairStatus& s) { return s.activity == PairActivity::Idle; }, kHungWait));
  std::this_thread::sleep_for(300ms);
  auto st = engine.GetStatus()[0];
  EXPECT_EQ(st.activity, PairActivity::Idle);
  EXPECT_FALSE(st.pending);
  EXPECT_FALSE(st.synced);
  EXPECT_FALSE(st.paused);
  EXPECT_FALSE(kvtest::Exists(dir.sub("dst/f39"))) << "the cancel came too late to show anything";
  EXPECT_TRUE(OnlyCompleteCopies(dir)) << "a cancelled copy leaves nothing half-written";
}

// The card counts a copy only once it is in the target, also while copies
// wait in their group (a run at full speed).
TEST(MirrorEngineControls, TheCardCountsACopyOnlyOnceItIsInTheTarget) {
  TempDir dir;
  constexpr int kFiles = 600;
  const std::size_t kBytes = 48u << 10;
  MakeDirs(dir.sub("src"));
  const std::string content = BigContent(kBytes);
  for (int k = 0; k < kFiles; ++k) WriteBytes(dir.sub("src/f" + std::to_string(k)), content);
  MirrorEngine engine(FastClock());
  engine.SetPairs({MakePair(dir, Schedule::Manual)}, TestDefaults(dir));
  ASSERT_TRUE(engine.Start());
  ASSERT_TRUE(engine.RunNow(0));
  const auto end = Clock::now() + 60s;
  for (;;) {
    const PairStatus st = engine.GetStatus()[0];
    // Looked at after the counts: a copy put in place meanwhile only adds to
    // this. A file at its own name is whole, as a copy is renamed into place.
    int inPlace = 0;
    for (int k = 0; k < kFiles; ++k) {
      struct stat info {};
      if (::stat(dir.sub("dst/f" + std::to_string(k)).c_str(), &info) == 0 &&
          static_cast<std::size_t>(info.st_size) == kBytes)
        ++inPlace;
    }
    ASSERT_LE(st.copied, inPlace) << "the card counts copies that are not in the target";
    ASSERT_LE(st.bytesCopied, static_cast<uint64_t>(inPlace) * kBytes);
    ASSERT_LE(st.filesDone, static_cast<uint64_t>(inPlace));
    if (IdleSynced(st)) break;
    ASSERT_LT(Clock::now(), end) << "the run did not end";
  }
  EXPECT_EQ(engine.GetStatus()[0].copied, kFiles);
  EXPECT_EQ(ReadBytes(dir.sub("dst/f" + std::to_string(kFiles - 1))), content);
  engine.Stop();
}

TEST(MirrorEngineControls, StopReturnsPromptlyDuringALargeCopy) {
  TempDir dir;
  auto pair = SlowPair(dir, Schedule::Start, 1, 40u << 20);
  MirrorEngine engine(FastClock());
  engine.SetPairs({pair}, TestDefaults(dir));
  ASSERT_TRUE(engine.Start());
  ASSERT_TRUE(WaitForStatus(engine, 0, Copying));
  auto t0 = Clock::now();
  engine.Stop();
  EXPECT_LT(Clock::now() - t0, kHungWait);
  auto st = engine.GetStatus()[0];
  EXPECT_EQ(st.activity, PairActivity::Idle);
  EXPECT_TRUE(st.currentItem.empty());
  // The copy (8 s at the low speed) was cut short, not waited for: the file
  // is not in place, however long a loaded machine took to stop.
  EXPECT_FALSE(kvtest::Exists(dir.sub("dst/f0"))) << "the stop waited for the copy";
  EXPECT_TRUE(OnlyCompleteCopies(dir));
  // And it starts again with fresh counters.
  ASSERT_TRUE(engine.Start());
  EXPECT_EQ(engine.GetStatus()[0].bytesCopied, 0u);
  engine.Stop();
}

TEST(MirrorEngineControls, ReconfigurationWhileRunning) {
  TempDir dir;
  auto slow = SlowPair(dir, Schedule::Manual, 24, 1u << 20);
  MakeDirs(dir.sub("other"));
  WriteBytes(dir.sub("other/o.txt"), "o");
  auto defaults = TestDefaults(dir);
  MirrorEngine engine(FastClock());
  engine.SetPairs({slow}, defaults);
  ASSERT_TRUE(engine.Start());
  ASSERT_TRUE(engine.RunNow(0));
  ASSERT_TRUE(WaitForStatus(engine, 0, Copying));

  // Unchanged folders: the new pair applies at once; the running one keeps its record.
  auto added = MakePair(dir, Schedule::Start, L"other", L"other-target");
  engine.SetPairs({slow, added}, defaults);
  EXPECT_FALSE(engine.HasPendingConfiguration());
  auto st = engine.GetStatus();
  ASSERT_EQ(st.size(), 2u);
  EXPECT_EQ(st[0].activity, PairActivity::Copying);

  // The running pair's target changes: nothing applies until its run ends,
  // and of two such hand-overs only the second is kept.
  auto moved = slow;
  moved.dst = dir.wsub(L"dst2");
  engine.SetPairs({moved}, defaults);
  EXPECT_TRUE(engine.HasPendingConfiguration());
  engine.SetPairs({moved, added, MakePair(dir, Schedule::Manual, L"other", L"third")}, defaults);
  EXPECT_TRUE(engine.HasPendingConfiguration());
  EXPECT_EQ(engine.GetStatus().size(), 2u);
  // Only the snapshot's pairs tell whose the records are while the hand-over waits.
  MirrorEngine::Snapshot snap = engine.GetSnapshot();
  ASSERT_EQ(snap.pairs.size(), 2u);
  EXPECT_EQ(snap.pairs[0], slow);
  EXPECT_EQ(snap.pairs[1], added);
  ASSERT_EQ(snap.status.size(), 2u);
  EXPECT_EQ(snap.status[0].activity, PairActivity::Copying);
  ASSERT_EQ(snap.targetFoldsCase.size(), 2u);
  EXPECT_EQ(snap.targetFoldsCase[0], 0) << "the running backup's target was probed and does not fold case";

  ASSERT_TRUE(WaitUntil([&] { return !engine.HasPendingConfiguration(); }, kHungWait));
  st = engine.GetStatus();
  ASSERT_EQ(st.size(), 3u);
  snap = engine.GetSnapshot();
  ASSERT_EQ(snap.pairs.size(), 3u);
  EXPECT_EQ(snap.pairs[0], moved);
  EXPECT_EQ(ReadBytes(dir.sub("dst/f23")).size(), 1u << 20) << "the run finished with the old folders";
  EXPECT_TRUE(WaitUntil([&] { return kvtest::Exists(dir.sub("other-target/o.txt")); }));
  // The moved pair counts as new: fresh record, not run (manual).
  EXPECT_FALSE(engine.GetStatus()[0].synced);
  EXPECT_FALSE(kvtest::Exists(dir.sub("dst2")));
  engine.Stop();
}

TEST(MirrorEngineControls, IntervalWritesItsLastRunAndRunsAgainAfterCancel) {
  TempDir dir;
  MakeDirs(dir.sub("src"));
  WriteBytes(dir.sub("src/a.txt"), "a");
  auto defaults = TestDefaults(dir);
  auto pair = MakePair(dir, Schedule::Interval);
  pair.intervalMin = 5;
  const std::wstring runFile = velm::StateFilePath(defaults.stateFolder, pair, L".run");
  {
    MirrorEngine engine(FastClock());
    engine.SetPairs({pair}, defaults);
    ASSERT_TRUE(engine.Start());  // no last-run file: due at once
    ASSERT_TRUE(WaitForStatus(engine, 0, [](const PairStatus& s) { return IdleSynced(s) && s.nextDueMs > 0; }));
    auto st = engine.GetStatus()[0];
    std::wstring text;
    ASSERT_TRUE(velm::ReadTextFile(runFile, text));
    EXPECT_EQ(text, std::to_wstring(st.lastEndMs));
    EXPECT_EQ(st.nextDueMs, st.lastEndMs + 5 * 60000);
    engine.Stop();
  }
  {
    // A last run 2 minutes ago: armed for 3 minutes from now, not run at start.
    const int64_t last = kv::os::NowUnixMs() - 120000;
    ASSERT_TRUE(velm::WriteTextFileAtomic(runFile, std::to_wstring(last)));
    MirrorEngine engine(FastClock());
    engine.SetPairs({pair}, defaults);
    ASSERT_TRUE(engine.Start());
    ASSERT_TRUE(WaitForStatus(engine, 0, [&](const PairStatus& s) { return s.nextDueMs == last + 300000; }));
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(engine.GetStatus()[0].synced);
    engine.Stop();
  }
  {
    // A cancelled timed run is scheduled again for its next time.
    TempDir slowDir;
    auto slow = SlowPair(slowDir, Schedule::Interval, 1, 40u << 20);
    slow.intervalMin = 5;
    auto slowDefaults = TestDefaults(slowDir);
    MirrorEngine engine(FastClock());
    engine.SetPairs({slow}, slowDefaults);
    ASSERT_TRUE(engine.Start());
    ASSERT_TRUE(WaitForStatus(engine, 0, Copying));
    EXPECT_EQ(engine.GetStatus()[0].nextDueMs, 0);
    const int64_t before = kv::os::NowUnixMs();
    ASSERT_TRUE(engine.Cancel(0));
    ASSERT_TRUE(WaitForStatus(
        engine, 0, [](const PairStatus& s) { return s.activity == PairActivity::Idle; }, kHungWait));
    auto st = engine.GetStatus()[0];
    EXPECT_GE(st.nextDueMs, before + 300000);
    EXPECT_LE(st.nextDueMs, kv::os::NowUnixMs() + 300000);
    EXPECT_FALSE(kvtest::Exists(kv::os::ToUtf8(velm::StateFilePath(slowDefaults.stateFolder, slow, L".run"))));
    engine.Stop();
  }
}

TEST(MirrorEngineControls, BatteryRuleHoldsDueRunsButNotRequestedOnes) {
  TempDir power;
  MakeDirs(power.sub("AC"));
  WriteBytes(power.sub("AC/type"), "Mains\n");
  WriteBytes(power.sub("AC/online"), "0\n");
  MakeDirs(power.sub("BAT0"));
  WriteBytes(power.sub("BAT0/type"), "Battery\n");
  WriteBytes(power.sub("BAT0/present"), "1\n");
  TempDir dir;
  MakeDirs(dir.sub("src"));
  WriteBytes(dir.sub("src/a.txt"), "a");
  auto defaults = TestDefaults(dir);
  defaults.notOnBattery = true;
  auto clock = FastClock();
  clock.powerSupplyRoot = power.path();
  MirrorEngine engine(clock);
  engine.SetPairs({MakePair(dir, Schedule::Start)}, defaults);
  ASSERT_TRUE(engine.Start());
  ASSERT_TRUE(WaitForStatus(engine, 0, [](const PairStatus& s) { return s.waitingForPower; }));
  std::this_thread::sleep_for(400ms);
  EXPECT_FALSE(engine.GetStatus()[0].synced);
  ASSERT_TRUE(engine.RunNow(0));  // the user's request runs anyway
  ASSERT_TRUE(WaitForStatus(engine, 0, IdleSynced));
  EXPECT_FALSE(engine.GetStatus()[0].waitingForPower);
  EXPECT_TRUE(kvtest::Exists(dir.sub("dst/a.txt")));
  engine.Stop();
}

TEST(MirrorEngineControls, RunNowDuringARunRunsAgainRightAfterIt) {
  TempDir dir;
  auto pair = SlowPair(dir, Schedule::Manual, 10, 256u << 10);
  auto defaults = TestDefaults(dir);
  MirrorEngine engine(FastClock());
  engine.SetPairs({pair}, defaults);
  ASSERT_TRUE(engine.Start());
  ASSERT_TRUE(engine.RunNow(0));
  ASSERT_TRUE(WaitForStatus(engine, 0, Copying));
  ASSERT_TRUE(engine.RunNow(0));
  auto st = engine.GetStatus()[0];
  EXPECT_TRUE(st.pending);
  EXPECT_EQ(st.queuePos, 0u) << "the running pair is never queued";
  ASSERT_TRUE(WaitUntil([&] { return History(defaults, pair).size() == 2; }));
  auto runs = History(defaults, pair);
  EXPECT_TRUE(runs[0].fullScan);
  EXPECT_EQ(runs[0].copied, 0);  // everything was already there
  EXPECT_EQ(runs[1].copied, 10);
}

TEST(MirrorEngineControls, RunNowInErrorWaitOnlyMovesTheRetry) {
  TempDir dir;
  auto defaults = TestDefaults(dir);
  auto clock = FastClock();
  clock.errorWaitMs = 60000;  // the retry would be a minute away
  MirrorEngine engine(clock);
  auto pair = MakePair(dir, Schedule::Continuous);
  engine.SetPairs({pair}, defaults);
  ASSERT_TRUE(engine.Start());
  ASSERT_TRUE(WaitForStatus(engine, 0, [](const PairStatus& s) { return s.activity == PairActivity::ErrorWait; }));
  MakeDirs(dir.sub("src"));
  WriteBytes(dir.sub("src/a.txt"), "a");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(engine.GetStatus()[0].activity, PairActivity::ErrorWait);
  EXPECT_EQ(engine.RunAll(), 1u) << "a pair in its error wait counts";
  ASSERT_TRUE(WaitForStatus(engine, 0, IdleSynced, kHungWait));
  EXPECT_TRUE(Exists(dir.sub("dst/a.txt")));
}

TEST(MirrorEngineControls, WatcherErrorDuringARunLeadsToTheErrorWaitAtItsEnd) {
  TempDir dir;
  auto pair = SlowPair(dir, Schedule::Continuous, 8, 256u << 10);
  MirrorEngine engine(FastClock());
  engine.SetPairs({pair}, TestDefaults(dir));
  ASSERT_TRUE(engine.Start());
  ASSERT_TRUE(WaitForStatus(engine, 0, Copying));
  velm::FsEvent ev;
  ev.kind = velm::FsEventKind::Error;
  ev.path = pair.src;
  ev.error = 5;
  velm::MirrorEngineTestPeer::Deliver(engine, 0, pair.src, ev);
  EXPECT_EQ(engine.GetStatus()[0].activity, PairActivity::Copying) << "the run goes on";
  ASSERT_TRUE(WaitForStatus(
      engine, 0, [](const PairStatus& s) { return s.activity == PairActivity::ErrorWait && s.errorCode == 5; }));
  EXPECT_TRUE(Exists(dir.sub("dst/f7")));
  // Its retry arms the watcher again and runs a full rescan.
  ASSERT_TRUE(WaitForStatus(engine, 0, [](const PairStatus& s) { return IdleSynced(s) && s.errorCode == 0; }));
}

}  // namespace
