// The deletion guard of a run: held deletions by count, by share and for an
// emptied side; confirming and skipping them.
// ctest-label: threaded
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "MirrorEngineTestSupport.h"
#include "engine/RootIdentity.h"

namespace fs = std::filesystem;
using namespace kvtest;
using velm::GuardReason;
using velm::MirrorEngine;
using velm::PairActivity;
using velm::PairStatus;
using velm::Schedule;

namespace {

int CountFiles(const TempDir& dir, const std::string& folder, int upTo) {
  int n = 0;
  for (int k = 0; k < upTo; ++k) n += Exists(dir.sub(folder + "/x" + std::to_string(k))) ? 1 : 0;
  return n;
}

// A source with `keep` files and a target holding them plus `extra` files
// that a deleting mirror removes.
void MakeTrees(const TempDir& dir, int keep, int extra) {
  MakeDirs(dir.sub("src"));
  MakeDirs(dir.sub("dst"));
  for (int k = 0; k < keep; ++k) {
    WriteBytes(dir.sub("src/k" + std::to_string(k)), "k");
    WriteBytes(dir.sub("dst/k" + std::to_string(k)), "k");
  }
  for (int k = 0; k < extra; ++k) WriteBytes(dir.sub("dst/x" + std::to_string(k)), "x");
}

velm::MirrorPair DeletingPair(const TempDir& dir) {
  auto pair = MakePair(dir, Schedule::Manual);
  pair.deleteExtra = true;
  return pair;
}

bool RunDone(const PairStatus& s) { return s.activity == PairActivity::Idle && !s.pending; }

// Runs the manual pair once and waits until that run has been published.
void RunOnce(MirrorEngine& engine, const velm::MirrorOptions& defaults, const velm::MirrorPair& pair) {
  const size_t before = History(defaults, pair).size();
  ASSERT_TRUE(engine.RunNow(0));
  ASSERT_TRUE(WaitUntil([&] { return History(defaults, pair).size() > before || before == velm::kMaxHistoryRuns; }));
  ASSERT_TRUE(WaitForStatus(engine, 0, RunDone));
}

TEST(MirrorEngineGuard, CountHoldsDeletionsUntilConfirmed) {
  TempDir dir;
  MakeTrees(dir, 5, 150);
  auto defaults = TestDefaults(dir);
  defaults.guardMaxFiles = 100;
  auto pair = DeletingPair(dir);
  MirrorEngine engine(FastClock());
  engine.SetPairs({pair}, defaults);
  ASSERT_TRUE(engine.Start());
  RunOnce(engine, defaults, pair);
  auto st = engine.GetStatus()[0];
  EXPECT_TRUE(st.guardTripped);
  EXPECT_EQ(st.guardReason, GuardReason::Count);
  EXPECT_EQ(st.guardCount, 150u);
  EXPECT_EQ(CountFiles(dir, "dst", 150), 150);
  auto runs = History(defaults, pair);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_TRUE(runs[0].guardTripped);
  EXPECT_EQ(runs[0].heldDeletes, 150u);
  EXPECT_EQ(runs[0].deleted, 0);

  ASSERT_TRUE(engine.ConfirmDeletes(0));
  st = engine.GetStatus()[0];
  EXPECT_FALSE(st.guardTripped);
  EXPECT_EQ(st.guardCount, 150u);  // confirming keeps the count on show
  EXPECT_FALSE(engine.ConfirmDeletes(0)) << "nothing is held any more";
  ASSERT_TRUE(WaitUntil([&] { return History(defaults, pair).size() == 2; }));
  ASSERT_TRUE(WaitForStatus(engine, 0, RunDone));
  EXPECT_EQ(CountFiles(dir, "dst", 150), 0);
  EXPECT_EQ(CountFiles(dir, "src", 150), 0);
  EXPECT_TRUE(Exists(dir.sub("dst/k0")));
  st = engine.GetStatus()[0];
  EXPECT_FALSE(st.guardTripped);
  EXPECT_EQ(st.guardCount, 0u);
  EXPECT_EQ(st.deleted, 150);
  runs = History(defaults, pair);
  EXPECT_FALSE(runs[0].guardTripped);
  EXPECT_EQ(runs[0].deleted, 150);
}

TEST(MirrorEngineGuard, SkipDropsHeldDeletionsAndTheNextRunHoldsThemAgain) {
  TempDir dir;
  MakeTrees(dir, 5, 150);
  auto defaults = TestDefaults(dir);
  defaults.guardMaxFiles = 100;
  auto pair = DeletingPair(dir);
  MirrorEngine engine(FastClock());
  engine.SetPairs({pair}, defaults);
  ASSERT_TRUE(engine.Start());
  RunOnce(engine, defaults, pair);
  ASSERT_TRUE(engine.GetStatus()[0].guardTripped);
  engine.SkipHeldDeletes();
  auto st = engine.GetStatus()[0];
  EXPECT_FALSE(st.guardTripped);
  EXPECT_EQ(st.guardReason, GuardReason::None);
  EXPECT_EQ(st.guardCount, 0u);
  std::this_thread::sleep_for(300ms);  // nothing was woken or executed
  EXPECT_EQ(CountFiles(dir, "dst", 150), 150);
  EXPECT_EQ(History(defaults, pair).size(), 1u);
  RunOnce(engine, defaults, pair);
  st = engine.GetStatus()[0];
  EXPECT_TRUE(st.guardTripped);
  EXPECT_EQ(st.guardCount, 150u);
  EXPECT_EQ(CountFiles(dir, "dst", 150), 150);
}

TEST(MirrorEngineGuard, ReasonsByShareAndEmptySide) {
  struct Case {
    const char* name;
    int keep;
    int extra;
    int guardMaxFiles;
    int guardPercent;
    bool twoWay;
    GuardReason reason;
  } cases[] = {
      {"11 of 40 target entries trip 25 %", 29, 11, 0, 25, false, GuardReason::Percent},
      {"10 of 40 do not (1000 is not above 1000)", 30, 10, 0, 25, false, GuardReason::None},
      {"9 deletions never trip the share", 1, 9, 0, 25, false, GuardReason::None},
      {"an emptied source holds every deletion, limits off", 0, 5, 0, 0, false, GuardReason::EmptySide},
      {"an emptied source outranks the count", 0, 150, 100, 25, false, GuardReason::EmptySide},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    MakeTrees(dir, c.keep, c.extra);
    auto defaults = TestDefaults(dir);
    defaults.guardMaxFiles = c.guardMaxFiles;
    defaults.guardPercent = c.guardPercent;
    auto pair = DeletingPair(dir);
    MirrorEngine engine(FastClock());
    engine.SetPairs({pair}, defaults);
    ASSERT_TRUE(engine.Start());
    RunOnce(engine, defaults, pair);
    auto st = engine.GetStatus()[0];
    EXPECT_EQ(st.guardReason, c.reason);
    EXPECT_EQ(st.guardTripped, c.reason != GuardReason::None);
    EXPECT_EQ(CountFiles(dir, "dst", c.extra), c.reason == GuardReason::None ? 0 : c.extra);
    // What the reason is said with: the entries each side held, on the card
    // and in the history line with the limits of the run.
    const std::uint64_t seenSrc = c.reason == GuardReason::None ? 0u : static_cast<std::uint64_t>(c.keep);
    const std::uint64_t seenDst = c.reason == GuardReason::None ? 0u : static_cast<std::uint64_t>(c.keep + c.extra);
    EXPECT_EQ(st.guardSeen[0], seenSrc);
    EXPECT_EQ(st.guardSeen[1], seenDst);
    const auto runs = History(defaults, pair);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].guardReason, static_cast<std::int32_t>(c.reason));
    EXPECT_EQ(runs[0].guardSeen[0], seenSrc);
    EXPECT_EQ(runs[0].guardSeen[1], seenDst);
    EXPECT_EQ(runs[0].guardMaxFiles, c.reason == GuardReason::None ? 0 : c.guardMaxFiles);
    EXPECT_EQ(runs[0].guardPercent, c.reason == GuardReason::None ? 0 : c.guardPercent);
    engine.Stop();
  }
}

TEST(MirrorEngineGuard, TwoWayEmptiedTargetHoldsTheDeletionsOfTheSource) {
  TempDir dir;
  MakeDirs(dir.sub("src"));
  for (int k = 0; k < 5; ++k) WriteBytes(dir.sub("src/x" + std::to_string(k)), "x");
  auto defaults = TestDefaults(dir);
  defaults.guardMaxFiles = 0;
  defaults.guardPercent = 0;
  auto pair = MakePair(dir, Schedule::Manual);
  pair.mode = velm::SyncMode::TwoWay;
  MirrorEngine engine(FastClock());
  engine.SetPairs({pair}, defaults);
  ASSERT_TRUE(engine.Start());
  RunOnce(engine, defaults, pair);  // first sync: the target is filled
  ASSERT_EQ(CountFiles(dir, "dst", 5), 5);
  // The target is emptied (a wiped drive): propagating that would empty the source.
  for (int k = 0; k < 5; ++k) ::remove(dir.sub("dst/x" + std::to_string(k)).c_str());
  const std::string statePath = kv::os::ToUtf8(velm::StateFilePath(defaults.stateFolder, pair, L".sync"));
  const std::string stateBefore = ReadBytes(statePath);
  // The target held files after the last run: the run does not start.
  ASSERT_TRUE(engine.RunNow(0));
  ASSERT_TRUE(WaitForStatus(engine, 0, [](const PairStatus& s) {
    return s.activity == PairActivity::ErrorWait && s.errorCode == velm::kTargetUnavailableError;
  }));
  EXPECT_EQ(CountFiles(dir, "src", 5), 5);
  EXPECT_EQ(ReadBytes(statePath), stateBefore) << "a run that did not start leaves the state file alone";
  // A backup whose roots the engine does not know yet (of an earlier
  // version) has the guard hold the deletions.
  ASSERT_TRUE(fs::remove(kv::os::ToUtf8(velm::StateFilePath(defaults.stateFolder, pair, velm::kRootsSuffix))));
  RunOnce(engine, defaults, pair);
  auto st = engine.GetStatus()[0];
  EXPECT_EQ(st.guardReason, GuardReason::EmptySide);
  EXPECT_EQ(st.guardCount, 5u);
  // The source is the side whose entries would go: the target looked empty.
  EXPECT_EQ(st.guardSeen[0], 5u);
  EXPECT_EQ(st.guardSeen[1], 0u);
  EXPECT_EQ(CountFiles(dir, "src", 5), 5);
  EXPECT_EQ(ReadBytes(statePath), stateBefore) << "a guarded run leaves the state file alone";
}

// The counts a card shows are those of the newest run: the one under way,
// else the last that ended; a run that could not start keeps those of the
// run before it. The totals since the start go on summing.
TEST(MirrorEngineGuard, RunCountsAreThoseOfTheNewestRun) {
  TempDir dir;
  MakeTrees(dir, 0, 0);
  for (int k = 0; k < 4; ++k) WriteBytes(dir.sub("src/a" + std::to_string(k)), "a");
  auto defaults = TestDefaults(dir);
  defaults.guardMaxFiles = 2;
  defaults.guardPercent = 0;
  auto pair = DeletingPair(dir);
  MirrorEngine engine(FastClock());
  engine.SetPairs({pair}, defaults);
  ASSERT_TRUE(engine.Start());
  RunOnce(engine, defaults, pair);
  auto st = engine.GetStatus()[0];
  EXPECT_EQ(st.runCopied, 4);
  EXPECT_EQ(st.runDeleted, 0);

  // One new file and three deleted ones, held by the count: the held run
  // copied one and deleted none.
  WriteBytes(dir.sub("src/b"), "b");
  for (int k = 0; k < 3; ++k) fs::remove(dir.sub("src/a" + std::to_string(k)));
  RunOnce(engine, defaults, pair);
  st = engine.GetStatus()[0];
  ASSERT_TRUE(st.guardTripped);
  EXPECT_EQ(st.runCopied, 1);
  EXPECT_EQ(st.runDeleted, 0);
  EXPECT_EQ(st.copied, 5);

  // Confirmed: the next run deletes the three and copies nothing.
  ASSERT_TRUE(engine.ConfirmDeletes(0));
  ASSERT_TRUE(WaitUntil([&] { return History(defaults, pair).size() == 3; }));
  ASSERT_TRUE(WaitForStatus(engine, 0, RunDone));
  st = engine.GetStatus()[0];
  EXPECT_EQ(st.runCopied, 0);
  EXPECT_EQ(st.runDeleted, 3);
  EXPECT_EQ(st.copied, 5);
  EXPECT_EQ(st.deleted, 3);

  // A source gone: the run cannot start, and the counts stay the last run's.
  fs::rename(dir.sub("src"), dir.sub("src-gone"));
  ASSERT_TRUE(engine.RunNow(0));
  ASSERT_TRUE(WaitForStatus(engine, 0, [](const PairStatus& s) { return s.activity == PairActivity::ErrorWait; }));
  st = engine.GetStatus()[0];
  EXPECT_EQ(st.runCopied, 0);
  EXPECT_EQ(st.runDeleted, 3);
  engine.Stop();
}

}  // namespace
