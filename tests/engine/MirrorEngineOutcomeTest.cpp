// How a run's end is told: runs that cannot start, cancelled and stopped
// runs, runs with failed files, two-way conflicts that kept both versions,
// the clock of a paused run, and a run done outside the engine.
// ctest-label: threaded
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "MirrorEngineTestSupport.h"
#include "engine/FsHelpers.h"
#include "platform/os/FaultInjection.h"
#include "resources/ActiveResourceModule.h"

using namespace kvtest;
using velm::MirrorEngine;
using velm::PairActivity;
using velm::PairStatus;
using velm::RunRecord;
using velm::Schedule;

namespace {

bool Copying(const PairStatus& s) { return s.activity == PairActivity::Copying; }
bool Idle(const PairStatus& s) { return s.activity == PairActivity::Idle && !s.pending && s.queuePos == 0; }

std::size_t StartFailures(const std::vector<RunRecord>& runs) {
  std::size_t n = 0;
  for (const RunRecord& r : runs) n += r.startFailed ? 1 : 0;
  return n;
}

velm::MirrorPair SlowPair(const TempDir& dir, int files, std::size_t bytesEach) {
  MakeDirs(dir.sub("src"));
  const std::string content = BigContent(bytesEach);
  for (int k = 0; k < files; ++k) WriteBytes(dir.sub("src/f" + std::to_string(k)), content);
  auto pair = MakePair(dir, Schedule::Manual);
  pair.speed = velm::Speed::Low;
  return pair;
}

// A manual backup of 30 files of 512 KiB at Low speed (some seconds), run
// from a request until it copies and the condition holds.
struct SlowRun {
  TempDir dir;
  velm::MirrorPair pair = SlowPair(dir, 30, 512u << 10);
  velm::MirrorOptions defaults = TestDefaults(dir);
  MirrorEngine engine{FastClock()};

  bool Begin(const std::function<bool(const PairStatus&)>& until) {
    engine.SetPairs({pair}, defaults);
    return engine.Start() && engine.RunNow(0) &&
           WaitForStatus(engine, 0, [&](const PairStatus& s) { return Copying(s) && until(s); });
  }
};

// A run that cannot start leaves one line per episode: "could not start"
// with the reason, never "aborted" with a list of files; the retries of the
// error wait add none, a run the user asks for does.
TEST(MirrorEngineOutcome, ARunThatCannotStartIsRecordedOncePerEpisode) {
  struct Case {
    const char* name;
    Schedule run;
    const wchar_t* dst;
    bool makeSource;
    std::int32_t code;
    std::size_t atStart;  // lines once the engine has tried
  };
  const Case cases[] = {
      {"watched, target inside source", Schedule::Continuous, L"src/backup", true, velm::kNestedRootsError, 1},
      {"manual, identical roots", Schedule::Manual, L"src", true, velm::kNestedRootsError, 0},
      {"at start, source missing", Schedule::Start, L"dst", false, velm::kSourceRootError, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.makeSource) MakeDirs(dir.sub("src"));
    auto defaults = TestDefaults(dir);
    auto pair = MakePair(dir, c.run, L"src", c.dst);
    MirrorEngine engine(FastClock());
    engine.SetPairs({pair}, defaults);
    ASSERT_TRUE(engine.Start());
    if (c.atStart == 0) {
      ASSERT_TRUE(engine.RunNow(0));
    }
    ASSERT_TRUE(WaitForStatus(engine, 0, [&](const PairStatus& s) {
      return s.activity == PairActivity::ErrorWait && s.errorCode == c.code;
    }));
    // Two retries of the error wait (400 ms each) refuse the roots again.
    std::this_thread::sleep_for(1000ms);
    auto runs = History(defaults, pair);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_TRUE(runs[0].startFailed);
    EXPECT_FALSE(runs[0].aborted);
    EXPECT_EQ(runs[0].failed, 0);
    ASSERT_EQ(runs[0].errors.size(), 1u);
    EXPECT_EQ(runs[0].errors[0].code, c.code);
    EXPECT_TRUE(runs[0].errors[0].path.empty());
    // Asked for again: a line of its own.
    ASSERT_EQ(engine.RunAll(), 1u);
    ASSERT_TRUE(WaitUntil([&] { return History(defaults, pair).size() == 2; }, kHungWait));
    std::this_thread::sleep_for(500ms);
    runs = History(defaults, pair);
    EXPECT_EQ(runs.size(), 2u);
    EXPECT_EQ(StartFailures(runs), runs.size());
    EXPECT_FALSE(Exists(dir.sub("src/backup"))) << "nothing is ever written into the source";
    engine.Stop();
  }
}

// A run cancelled from its card or ended by the program's exit in the
// middle is in the history as aborted, with no more operations left undone
// than it was handed; the card's record says it was cancelled.
TEST(MirrorEngineOutcome, ARunEndedInTheMiddleSaysWhatItLeftUndone) {
  for (bool cancel : {true, false}) {
    SCOPED_TRACE(cancel ? "cancelled" : "stopped");
    SlowRun slow;
    ASSERT_TRUE(slow.Begin([](const PairStatus& s) { return s.copied >= 2; }));
    MirrorEngine& engine = slow.engine;
    const auto& defaults = slow.defaults;
    const auto& pair = slow.pair;
    // Held first: the end comes while the run waits.
    engine.SetPaused(0, true);
    std::this_thread::sleep_for(200ms);
    if (cancel) {
      ASSERT_TRUE(engine.Cancel(0));
      ASSERT_TRUE(WaitForStatus(engine, 0, Idle, kHungWait));
      const PairStatus st = engine.GetStatus()[0];
      EXPECT_TRUE(st.lastRunCancelled);
      EXPECT_GT(st.lastRunEndMs, 0);
    } else {
      engine.Stop();
    }
    ASSERT_TRUE(WaitUntil([&] { return History(defaults, pair).size() == 1; }, kHungWait));
    const RunRecord run = History(defaults, pair)[0];
    EXPECT_TRUE(run.aborted);
    EXPECT_FALSE(run.startFailed);
    EXPECT_GE(run.copied, 2);
    EXPECT_LE(run.copied + run.notDone, 31) << "no more undone than were planned";
    if (cancel) {
      // The next run that ends says no more of the cancel.
      ASSERT_TRUE(engine.RunNow(0));
      ASSERT_TRUE(WaitForStatus(
          engine, 0, [](const PairStatus& s) { return Idle(s) && s.synced; }, kHungWait));
      EXPECT_FALSE(engine.GetStatus()[0].lastRunCancelled);
      engine.Stop();
    }
  }
}

// The failed files of the last run stay on the record until a run ends
// without errors.
TEST(MirrorEngineOutcome, TheLastRunsErrorsStayUntilARunEndsWithoutThem) {
  TempDir dir;
  MakeDirs(dir.sub("src"));
  WriteBytes(dir.sub("src/a.txt"), "a");
  WriteBytes(dir.sub("src/b.txt"), "b");
  WriteBytes(dir.sub("src/c.txt"), "c");
  auto defaults = TestDefaults(dir);
  auto pair = MakePair(dir, Schedule::Manual);
  MirrorEngine engine(FastClock());
  engine.SetPairs({pair}, defaults);
  ASSERT_TRUE(engine.Start());
  {
    kv::os::FaultScope faults;
    kv::os::FaultRule rule;
    rule.times = kv::os::kFaultAlways;
    rule.op = kv::os::FaultOp::Open;
    rule.code = 5;
    rule.pathContains = L"src/b.txt";
    kv::os::ArmFault(rule);
    rule.pathContains = L"src/c.txt";
    kv::os::ArmFault(rule);
    ASSERT_TRUE(engine.RunNow(0));
    ASSERT_TRUE(WaitUntil([&] { return History(defaults, pair).size() == 1; }));
    ASSERT_TRUE(WaitForStatus(engine, 0, Idle));
  }
  PairStatus st = engine.GetStatus()[0];
  EXPECT_EQ(st.lastRunFailed, 2);
  EXPECT_FALSE(st.lastRunCancelled);
  ASSERT_TRUE(engine.RunNow(0));
  ASSERT_TRUE(WaitUntil([&] { return History(defaults, pair).size() == 2; }));
  ASSERT_TRUE(WaitForStatus(engine, 0, Idle));
  st = engine.GetStatus()[0];
  EXPECT_EQ(st.lastRunFailed, 0);
  EXPECT_TRUE(Exists(dir.sub("dst/c.txt")));
}

// A two-way conflict that kept both versions is named in the run's line,
// with where the target's version went, and counted on the record.
TEST(MirrorEngineOutcome, TwoWayConflictsAreNamedWithTheirCopies) {
  TempDir dir;
  MakeDirs(dir.sub("src"));
  WriteBytes(dir.sub("src/a.txt"), "first");
  auto defaults = TestDefaults(dir);
  defaults.conflict = velm::ConflictRule::Both;
  auto pair = MakePair(dir, Schedule::Manual);
  pair.mode = velm::SyncMode::TwoWay;
  MirrorEngine engine(FastClock());
  engine.SetPairs({pair}, defaults);
  ASSERT_TRUE(engine.Start());
  ASSERT_TRUE(engine.RunNow(0));
  ASSERT_TRUE(WaitUntil([&] { return History(defaults, pair).size() == 1; }));
  ASSERT_TRUE(WaitForStatus(engine, 0, IdleSynced));
  EXPECT_EQ(History(defaults, pair)[0].conflicts, 0);
  // Both sides change the file.
  std::this_thread::sleep_for(20ms);
  WriteBytes(dir.sub("src/a.txt"), "source side");
  WriteBytes(dir.sub("dst/a.txt"), "target side, longer");
  ASSERT_TRUE(engine.RunNow(0));
  ASSERT_TRUE(WaitUntil([&] { return History(defaults, pair).size() == 2; }));
  ASSERT_TRUE(WaitForStatus(engine, 0, IdleSynced));
  const RunRecord run = History(defaults, pair)[0];
  EXPECT_EQ(run.conflicts, 1);
  ASSERT_EQ(run.conflictCopies.size(), 1u);
  EXPECT_EQ(run.conflictCopies[0].path, L"a.txt");
  const std::string copy = kv::os::ToUtf8(run.conflictCopies[0].copy);
  EXPECT_NE(copy.find("Konflikt"), std::string::npos) << copy;
  EXPECT_EQ(ReadBytes(dir.sub("src/" + copy)), "target side, longer");
  EXPECT_EQ(ReadBytes(dir.sub("dst/" + copy)), "target side, longer");
  EXPECT_EQ(ReadBytes(dir.sub("dst/a.txt")), "source side");
  EXPECT_EQ(engine.GetStatus()[0].lastRunConflicts, 1);
}

// A file changed on one side and deleted on the other keeps its change on
// both sides, and the run names it as a conflict, in both directions.
TEST(MirrorEngineOutcome, TwoWayChangeOverADeletionIsKeptAndNamed) {
  TempDir dir;
  MakeDirs(dir.sub("src"));
  WriteBytes(dir.sub("src/a.txt"), "first");
  WriteBytes(dir.sub("src/b.txt"), "first");
  auto defaults = TestDefaults(dir);
  auto pair = MakePair(dir, Schedule::Manual);
  pair.mode = velm::SyncMode::TwoWay;
  MirrorEngine engine(FastClock());
  engine.SetPairs({pair}, defaults);
  ASSERT_TRUE(engine.Start());
  ASSERT_TRUE(engine.RunNow(0));
  ASSERT_TRUE(WaitUntil([&] { return History(defaults, pair).size() == 1; }));
  ASSERT_TRUE(WaitForStatus(engine, 0, IdleSynced));
  ASSERT_EQ(ReadBytes(dir.sub("dst/b.txt")), "first");
  // a.txt changed in the source and deleted in the target; b.txt the other way.
  WriteBytes(dir.sub("src/a.txt"), "changed in the source");
  std::filesystem::remove(dir.sub("dst/a.txt"));
  WriteBytes(dir.sub("dst/b.txt"), "changed in the target");
  std::filesystem::remove(dir.sub("src/b.txt"));
  ASSERT_TRUE(engine.RunNow(0));
  ASSERT_TRUE(WaitUntil([&] { return History(defaults, pair).size() == 2; }));
  ASSERT_TRUE(WaitForStatus(engine, 0, IdleSynced));
  EXPECT_EQ(ReadBytes(dir.sub("dst/a.txt")), "changed in the source");
  EXPECT_EQ(ReadBytes(dir.sub("src/a.txt")), "changed in the source");
  EXPECT_EQ(ReadBytes(dir.sub("src/b.txt")), "changed in the target");
  EXPECT_EQ(ReadBytes(dir.sub("dst/b.txt")), "changed in the target");
  const RunRecord run = History(defaults, pair)[0];
  EXPECT_EQ(run.conflicts, 2);
  EXPECT_EQ(run.deleted, 0);
  std::vector<std::wstring> named;
  for (const velm::RunConflict& c : run.conflictCopies) {
    named.push_back(c.path);
    EXPECT_TRUE(c.copy.empty()) << kv::os::ToUtf8(c.copy);
  }
  std::sort(named.begin(), named.end());
  EXPECT_EQ(named, (std::vector<std::wstring>{L"a.txt", L"b.txt"}));
  const std::wstring details = velm::FormatRunHistory({pair}, {{run}}, false);
  EXPECT_NE(details.find(velm::ConflictCopyText(velm::RunConflict{L"a.txt", L""})), std::wstring::npos);
  const std::wstring said = velm::ConflictCopyText(velm::RunConflict{L"a.txt", L""});
  EXPECT_NE(said.find(IsGermanUI() ? L"auf der anderen gelöscht" : L"deleted on the other"), std::wstring::npos)
      << kv::os::ToUtf8(said);
  EXPECT_EQ(engine.GetStatus()[0].lastRunConflicts, 2);
}

// Whichever pause holds a run, its clock stands still: the record says
// since when it is paused and adds the time when it goes on.
TEST(MirrorEngineOutcome, APausedRunsClockStandsStill) {
  for (bool global : {true, false}) {
    SCOPED_TRACE(global ? "engine's pause" : "backup's own pause");
    SlowRun slow;
    ASSERT_TRUE(slow.Begin([](const PairStatus& s) { return s.bytesDone > 0; }));
    MirrorEngine& engine = slow.engine;
    EXPECT_EQ(engine.GetStatus()[0].pausedAtMs, 0);
    if (global)
      engine.PauseAll();
    else
      engine.SetPaused(0, true);
    PairStatus st = engine.GetStatus()[0];
    EXPECT_GE(st.pausedAtMs, st.runStartMs);
    EXPECT_EQ(st.runPausedMs, 0);
    std::this_thread::sleep_for(300ms);
    if (global)
      engine.Resume();
    else
      engine.SetPaused(0, false);
    st = engine.GetStatus()[0];
    EXPECT_EQ(st.pausedAtMs, 0);
    EXPECT_GE(st.runPausedMs, 250);
    engine.Stop();
  }
}

// A run of the preview joins the backup's record as the engine's own would.
TEST(MirrorEngineOutcome, ARunOutsideTheEngineJoinsTheRecord) {
  TempDir dir;
  MakeDirs(dir.sub("src"));
  auto defaults = TestDefaults(dir);
  auto pair = MakePair(dir, Schedule::Manual);
  MirrorEngine engine(FastClock());
  RunRecord record;
  record.startMs = 1000;
  record.endMs = 2000;
  record.copied = 4;
  record.failed = 3;
  EXPECT_FALSE(engine.NoteOutsideRun(pair, record)) << "a stopped engine keeps no record";
  engine.SetPairs({pair}, defaults);
  ASSERT_TRUE(engine.Start());
  ASSERT_TRUE(engine.NoteOutsideRun(pair, record));
  PairStatus st = engine.GetStatus()[0];
  EXPECT_EQ(st.copied, 4);
  EXPECT_EQ(st.failed, 3);
  EXPECT_EQ(st.lastRunFailed, 3);
  EXPECT_EQ(st.lastRunEndMs, 2000);
  EXPECT_EQ(st.lastEndMs, 2000);
  auto other = pair;
  other.dst = dir.wsub(L"elsewhere");
  EXPECT_FALSE(engine.NoteOutsideRun(other, record));
}

}  // namespace
