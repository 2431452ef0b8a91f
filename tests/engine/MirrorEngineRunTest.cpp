// End-to-end runs of the engine on temporary folders with real threads and
// real inotify: watched changes, batching, full rescans, two-way, root
// errors and their recovery, the polling fallback.
// ctest-label: threaded
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "MirrorEngineTestSupport.h"
#include "platform/os/Clock.h"
#include "engine/FsHelpers.h"
#include "engine/SyncState.h"
#include "platform/os/Error.h"
#include "platform/os/FaultInjection.h"
#include "platform/os/Inotify.h"

using namespace kvtest;
using velm::FsEvent;
using velm::FsEventKind;
using velm::MirrorEngine;
using velm::PairActivity;
using velm::PairStatus;
using velm::Schedule;
using Clock = std::chrono::steady_clock;

namespace {

TEST(MirrorEngineRun, WatchedBackupCopiesNewFileWithRealQuietPeriod) {
  TempDir dir;
  MakeDirs(dir.sub("src/sub"));
  WriteBytes(dir.sub("src/sub/old.txt"), "old");
  auto defaults = TestDefaults(dir);
  defaults.batchDelayMs = 30000;
  auto pair = MakePair(dir, Schedule::Continuous);
  MirrorEngine engine;  // the program's own time constants
  engine.SetPairs({pair}, defaults);
  ASSERT_TRUE(engine.Start());
  ASSERT_TRUE(WaitForStatus(engine, 0, IdleSynced));
  EXPECT_EQ(ReadBytes(dir.sub("dst/sub/old.txt")), "old");
  ASSERT_EQ(History(defaults, pair).size(), 1u);  // the first run always leaves a line
  EXPECT_TRUE(History(defaults, pair)[0].fullScan);

  auto t0 = Clock::now();
  WriteBytes(dir.sub("src/sub/new.txt"), "fresh");
  // The bound is loose for a busy machine; the quiet period is checked below.
  ASSERT_TRUE(WaitUntil([&] { return Exists(dir.sub("dst/sub/new.txt")); }, kHungWait)) << "not backed up";
  EXPECT_GE(Clock::now() - t0, 1400ms) << "ran before the quiet period was over";
  ASSERT_TRUE(WaitForStatus(engine, 0, IdleSynced));
  EXPECT_EQ(ReadBytes(dir.sub("dst/sub/new.txt")), "fresh");
  auto runs = History(defaults, pair);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_FALSE(runs[0].fullScan);
  EXPECT_EQ(runs[0].copied, 1);
  auto st = engine.GetStatus()[0];
  EXPECT_EQ(st.copied, 2);
  EXPECT_GT(st.lastEndMs, 0);
  EXPECT_EQ(st.errorCode, 0);
  EXPECT_TRUE(st.currentFolder.empty());
  engine.Stop();
}

TEST(MirrorEngineRun, UneventfulIncrementalRunLeavesNoHistoryLine) {
  TempDir dir;
  MakeDirs(dir.sub("src"));
  auto defaults = TestDefaults(dir);
  auto pair = MakePair(dir, Schedule::Continuous);
  MirrorEngine engine(FastClock());
  engine.SetPairs({pair}, defaults);
  ASSERT_TRUE(engine.Start());
  ASSERT_TRUE(WaitForStatus(engine, 0, IdleSynced));
  WriteBytes(dir.sub("src/a.txt"), "a");
  ASSERT_TRUE(WaitUntil([&] { return Exists(dir.sub("dst/a.txt")); }));
  ASSERT_TRUE(WaitForStatus(engine, 0, IdleSynced));
  const size_t lines = History(defaults, pair).size();
  ASSERT_EQ(lines, 2u);
  // A file that comes and goes within the quiet period: the run finds nothing to do.
  WriteBytes(dir.sub("src/blip.txt"), "b");
  ::remove(dir.sub("src/blip.txt").c_str());
  ASSERT_TRUE(WaitForStatus(
      engine, 0, [](const PairStatus& s) { return s.pending; }, kHungWait));
  ASSERT_TRUE(WaitForStatus(engine, 0, IdleSynced));
  EXPECT_FALSE(Exists(dir.sub("dst/blip.txt")));
  EXPECT_EQ(History(defaults, pair).size(), lines);
}

TEST(MirrorEngineRun, SteadyStreamIsBackedUpWithinTheBatchWindow) {
  TempDir dir;
  MakeDirs(dir.sub("src"));
  auto defaults = TestDefaults(dir);
  defaults.batchDelayMs = 1000;
  auto clock = FastClock();
  clock.quietMs = 600;  // longer than the gap between changes: only the batch window ends the wait
  auto pair = MakePair(dir, Schedule::Continuous);
  MirrorEngine engine(clock);
  engine.SetPairs({pair}, defaults);
  ASSERT_TRUE(engine.Start());
  ASSERT_TRUE(WaitForStatus(engine, 0, IdleSynced));
  const std::size_t runsBefore = History(defaults, pair).size();
  // Changes keep coming until the first is backed up (or the test hangs).
  const auto t0 = Clock::now();
  const std::int64_t firstChangeMs = kv::os::NowUnixMs();
  bool seen = false;
  for (int k = 0; !seen && Clock::now() - t0 < kHungWait; ++k) {
    WriteBytes(dir.sub("src/f" + std::to_string(k) + ".txt"), "x");
    std::this_thread::sleep_for(200ms);
    seen = Exists(dir.sub("dst/f0.txt"));
  }
  ASSERT_TRUE(seen) << "nothing was backed up while changes kept coming";
  // When the run began, as the engine recorded it on its own clock: how long
  // a loaded machine then takes to copy does not count.
  ASSERT_TRUE(WaitUntil([&] { return History(defaults, pair).size() > runsBefore; }));
  // The list is newest first; the first run after the changes is the oldest new one.
  const auto runs = History(defaults, pair);
  const std::int64_t began = runs[runs.size() - runsBefore - 1].startMs - firstChangeMs;
  EXPECT_GE(began, 900) << "ran before the batch window was over";
  EXPECT_LE(began, 2000) << "waited beyond the batch window";
}

TEST(MirrorEngineRun, ManyChangedPathsOrAnOverflowGiveOneFullRescan) {
  struct Case {
    const char* name;
    int files;
    bool overflow;
    bool fullScan;
  } cases[] = {
      {"2000 paths are planned one by one", 2000, false, false},
      {"2001 paths collapse into a full rescan", 2001, false, true},
      {"an overflow asks for a full rescan", 3, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    MakeDirs(dir.sub("src"));
    auto defaults = TestDefaults(dir);
    defaults.batchDelayMs = 20000;
    auto clock = FastClock();
    clock.quietMs = 1000;
    auto pair = MakePair(dir, Schedule::Continuous);
    MirrorEngine engine(clock);
    engine.SetPairs({pair}, defaults);
    ASSERT_TRUE(engine.Start());
    ASSERT_TRUE(WaitForStatus(engine, 0, IdleSynced));
    for (int k = 0; k < c.files; ++k) WriteBytes(dir.sub("src/f" + std::to_string(k)), "");
    if (c.overflow) {
      FsEvent ev;
      ev.kind = FsEventKind::Overflow;
      ev.path = pair.src;
      velm::MirrorEngineTestPeer::Deliver(engine, 0, pair.src, ev);
    }
    ASSERT_TRUE(WaitUntil([&] { return History(defaults, pair).size() == 2; }, kHungWait));
    ASSERT_TRUE(WaitForStatus(engine, 0, IdleSynced));
    auto runs = History(defaults, pair);
    EXPECT_EQ(runs[0].fullScan, c.fullScan);
    EXPECT_EQ(runs[0].copied, c.files);
    EXPECT_EQ(runs.size(), 2u) << "one run for the whole burst";
    engine.Stop();
  }
}

// A folder that appears is reported together with what it holds, and one
// that goes with what it held, so the paths of one watched run nest. The run
// must count each entry once, as a full run does: the copies of a group are
// not in the target yet when the paths below the folder are looked at, and
// the deletions are held until the end of the planning.
TEST(MirrorEngineRun, WatchedRunCountsEachEntryOfAReportedFolderOnce) {
  const std::vector<std::pair<std::string, std::size_t>> box = {
      {"box/a.txt", 10}, {"box/b.txt", 200}, {"box/in/c.txt", 3000}};
  const std::vector<std::wstring> reported = {L"box", L"box/a.txt", L"box/b.txt", L"box/in", L"box/in/c.txt"};
  enum class Change { Add, Replace, Remove };
  struct Case {
    const char* name;
    velm::SyncMode mode;
    bool deleteExtra;
    Change change;
    bool failB;  // the copy of box/b.txt fails
    int copied;
    std::uint64_t bytes;
    int deleted;
    int skipped;
    int failed;
  } cases[] = {
      {"a new folder is copied", velm::SyncMode::Mirror, true, Change::Add, false, 3, 3210, 0, 0, 0},
      {"a replaced folder's files are updated", velm::SyncMode::Mirror, true, Change::Replace, false, 3, 3210, 0, 0, 0},
      {"a file of a new folder fails once", velm::SyncMode::Mirror, true, Change::Add, true, 2, 3010, 0, 0, 1},
      {"a removed folder goes as one entry", velm::SyncMode::Mirror, true, Change::Remove, false, 0, 0, 1, 0, 0},
      {"a removed folder is skipped once", velm::SyncMode::Mirror, false, Change::Remove, false, 0, 0, 0, 1, 0},
      {"a new folder is carried to the other side", velm::SyncMode::TwoWay, true, Change::Add, false, 3, 3210, 0, 0, 0},
      {"a removed folder goes entry by entry", velm::SyncMode::TwoWay, true, Change::Remove, false, 0, 0, 5, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    MakeDirs(dir.sub("src"));
    auto writeBox = [&](bool fresh) {
      MakeDirs(dir.sub("src/box/in"));
      for (const auto& [rel, size] : box) WriteBytes(dir.sub("src/" + rel), fresh ? std::string(size, 'n') : "old");
    };
    if (c.change != Change::Add) writeBox(false);
    auto defaults = TestDefaults(dir);
    defaults.batchDelayMs = 20000;
    auto clock = FastClock();
    clock.quietMs = 400;
    clock.failedRecheckMs = 600000;  // the failed copy is not tried again within the test
    auto pair = MakePair(dir, Schedule::Continuous);
    pair.mode = c.mode;
    pair.deleteExtra = c.deleteExtra;
    MirrorEngine engine(clock);
    engine.SetPairs({pair}, defaults);
    ASSERT_TRUE(engine.Start());
    ASSERT_TRUE(WaitForStatus(engine, 0, IdleSynced));
    ASSERT_EQ(History(defaults, pair).size(), 1u);
    const PairStatus before = engine.GetStatus()[0];

    kv::os::FaultScope faults;
    if (c.failB) {
      kv::os::FaultRule rule;
      rule.op = kv::os::FaultOp::Open;
      rule.times = kv::os::kFaultAlways;
      rule.pathExact = dir.wsub(L"src/box/b.txt");
      kv::os::ArmFault(rule);
    }
    if (c.change != Change::Add) std::filesystem::remove_all(dir.sub("src/box"));
    if (c.change != Change::Remove) writeBox(true);
    // What the watcher reports for it, whatever its thread has delivered yet.
    for (const std::wstring& rel : reported) {
      FsEvent ev;
      ev.kind = c.change == Change::Remove ? FsEventKind::Removed : FsEventKind::Added;
      ev.path = pair.src + L"/" + rel;
      velm::MirrorEngineTestPeer::Deliver(engine, 0, pair.src, ev);
    }
    ASSERT_TRUE(WaitForStatus(
        engine, 0, [&](const PairStatus& s) { return IdleSynced(s) && s.lastRunEndMs > before.lastRunEndMs; }));
    const auto runs = History(defaults, pair);
    // A run that only skipped deletions leaves no line; the card counts them.
    const bool line = c.copied + c.deleted + c.failed > 0;
    ASSERT_EQ(runs.size(), line ? 2u : 1u);
    if (line) {
      const velm::RunRecord& r = runs[0];
      EXPECT_FALSE(r.fullScan);
      EXPECT_EQ(r.copied, c.copied);
      EXPECT_EQ(r.bytesCopied, c.bytes);
      EXPECT_EQ(r.deleted, c.deleted);
      EXPECT_EQ(r.skipped, c.skipped);
      EXPECT_EQ(r.failed, c.failed);
      EXPECT_EQ(r.errors.size(), static_cast<std::size_t>(c.failed));
    }
    const PairStatus after = engine.GetStatus()[0];
    EXPECT_EQ(after.copied - before.copied, c.copied);
    EXPECT_EQ(after.bytesCopied - before.bytesCopied, c.bytes);
    EXPECT_EQ(after.deleted - before.deleted, c.deleted);
    EXPECT_EQ(after.skipped - before.skipped, c.skipped);
    EXPECT_EQ(after.failed - before.failed, c.failed);
    engine.Stop();
    for (const auto& [rel, size] : box) {
      const std::string target = dir.sub("dst/" + rel);
      if (c.change == Change::Remove) {
        EXPECT_EQ(Exists(target), !c.deleteExtra) << rel;
      } else if (c.failB && rel == "box/b.txt") {
        EXPECT_FALSE(Exists(target)) << rel;
      } else {
        EXPECT_EQ(ReadBytes(target), std::string(size, 'n')) << rel;
      }
    }
  }
}

TEST(MirrorEngineRun, ExcludedChangeNeitherMarksPendingNorRuns) {
  TempDir dir;
  MakeDirs(dir.sub("src"));
  auto defaults = TestDefaults(dir);
  auto pair = MakePair(dir, Schedule::Continuous);
  pair.excludes = L"*.tmp";
  MirrorEngine engine(FastClock());
  engine.SetPairs({pair}, defaults);
  ASSERT_TRUE(engine.Start());
  ASSERT_TRUE(WaitForStatus(engine, 0, IdleSynced));
  WriteBytes(dir.sub("src/scratch.tmp"), "t");
  auto end = Clock::now() + 600ms;
  while (Clock::now() < end) {
    ASSERT_FALSE(engine.GetStatus()[0].pending);
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(History(defaults, pair).size(), 1u);
  EXPECT_FALSE(Exists(dir.sub("dst/scratch.tmp")));
}

TEST(MirrorEngineRun, MissingSourceWaitsAndRecovers) {
  for (Schedule run : {Schedule::Continuous, Schedule::Start}) {
    SCOPED_TRACE(kv::os::ToUtf8(velm::ScheduleName(run)));
    TempDir dir;
    auto defaults = TestDefaults(dir);
    auto pair = MakePair(dir, run);
    MirrorEngine engine(FastClock());
    engine.SetPairs({pair}, defaults);
    ASSERT_TRUE(engine.Start());
    ASSERT_TRUE(WaitForStatus(engine, 0, [](const PairStatus& s) { return s.activity == PairActivity::ErrorWait; }));
    auto st = engine.GetStatus()[0];
    EXPECT_EQ(st.errorCode, 3);
    EXPECT_TRUE(st.errorPath.empty());
    if (run == Schedule::Start) {
      // The timed kind meets the missing folder in its run: a history line
      // says it could not start and names the reason.
      auto runs = History(defaults, pair);
      ASSERT_EQ(runs.size(), 1u);
      EXPECT_TRUE(runs[0].startFailed);
      ASSERT_EQ(runs[0].errors.size(), 1u);
      EXPECT_EQ(runs[0].errors[0].code, 3);
    }
    MakeDirs(dir.sub("src"));
    WriteBytes(dir.sub("src/back.txt"), "b");
    ASSERT_TRUE(WaitUntil([&] { return Exists(dir.sub("dst/back.txt")); }));
    ASSERT_TRUE(WaitForStatus(engine, 0, IdleSynced));
    EXPECT_EQ(engine.GetStatus()[0].errorCode, 0);
    engine.Stop();
  }
}

// The line that says a watched backup could not start is checked like a
// run's: where the state folder takes no write, the card counts the error
// (keeping the reason the run could not start), and once it takes writes
// again the next retry writes the line.
TEST(MirrorEngineRun, ACouldNotStartLineThatCannotBeWrittenIsCountedAndWrittenLater) {
  TempDir dir;
  auto defaults = TestDefaults(dir);
  auto pair = MakePair(dir, Schedule::Continuous);
  kv::os::FaultScope faults;
  const int full = kv::os::ArmFault(
      {kv::os::FaultOp::Write, kv::os::kErrDiskFull, 1, kv::os::kFaultAlways, defaults.stateFolder, L""});
  MirrorEngine engine(FastClock());
  engine.SetPairs({pair}, defaults);
  ASSERT_TRUE(engine.Start());
  ASSERT_TRUE(WaitForStatus(engine, 0, [](const PairStatus& s) { return s.activity == PairActivity::ErrorWait; }));
  ASSERT_TRUE(engine.RunNow(0));
  ASSERT_TRUE(WaitForStatus(engine, 0, [](const PairStatus& s) { return s.failed >= 1; }));
  const PairStatus st = engine.GetStatus()[0];
  EXPECT_EQ(st.errorCode, 3);
  EXPECT_GE(kv::os::FaultsFired(full), 1u);
  EXPECT_TRUE(History(defaults, pair).empty());
  kv::os::ClearFaults();
  ASSERT_TRUE(WaitUntil([&] { return !History(defaults, pair).empty(); }));
  const auto runs = History(defaults, pair);
  EXPECT_TRUE(runs[0].startFailed);
  ASSERT_FALSE(runs[0].errors.empty());
  EXPECT_EQ(runs[0].errors[0].code, 3);
  engine.Stop();
}

TEST(MirrorEngineRun, NestedFoldersAreRefusedForEverySchedule) {
  for (Schedule run : {Schedule::Continuous, Schedule::Start}) {
    TempDir dir;
    MakeDirs(dir.sub("src"));
    WriteBytes(dir.sub("src/a.txt"), "a");
    auto defaults = TestDefaults(dir);
    auto pair = MakePair(dir, run, L"src", L"src/backup");
    MirrorEngine engine(FastClock());
    engine.SetPairs({pair}, defaults);
    ASSERT_TRUE(engine.Start());
    ASSERT_TRUE(WaitForStatus(
        engine, 0, [](const PairStatus& s) { return s.activity == PairActivity::ErrorWait && s.errorCode == 161; }));
    // Retried, and refused again: nothing is ever written into the source.
    std::this_thread::sleep_for(900ms);
    EXPECT_EQ(engine.GetStatus()[0].errorCode, 161);
    EXPECT_FALSE(Exists(dir.sub("src/backup")));
    engine.Stop();
  }
}

TEST(MirrorEngineRun, WatchedTwoWayPairCarriesChangesBothWays) {
  TempDir dir;
  MakeDirs(dir.sub("src"));
  WriteBytes(dir.sub("src/a.txt"), "a");
  auto defaults = TestDefaults(dir);
  auto pair = MakePair(dir, Schedule::Continuous);
  pair.mode = velm::SyncMode::TwoWay;
  MirrorEngine engine(FastClock());
  engine.SetPairs({pair}, defaults);
  ASSERT_TRUE(engine.Start());
  // First sync: the missing target is created (and watched) and filled.
  ASSERT_TRUE(WaitUntil([&] { return Exists(dir.sub("dst/a.txt")); }));
  ASSERT_TRUE(WaitForStatus(engine, 0, IdleSynced));
  velm::SyncState state;
  ASSERT_TRUE(velm::LoadSyncState(velm::StateFilePath(defaults.stateFolder, pair, L".sync"), state));
  EXPECT_EQ(state.count(L"a.txt"), 1u);
  WriteBytes(dir.sub("dst/from-target.txt"), "t");
  ASSERT_TRUE(WaitUntil([&] { return Exists(dir.sub("src/from-target.txt")); }));
  ASSERT_TRUE(WaitForStatus(engine, 0, IdleSynced));
  ASSERT_TRUE(velm::LoadSyncState(velm::StateFilePath(defaults.stateFolder, pair, L".sync"), state));
  EXPECT_EQ(state.count(L"from-target.txt"), 1u);
  // The run settles: no run keeps causing the next.
  const size_t lines = History(defaults, pair).size();
  std::this_thread::sleep_for(800ms);
  EXPECT_EQ(History(defaults, pair).size(), lines);
  EXPECT_FALSE(engine.GetStatus()[0].pending);
  engine.Stop();
}

TEST(MirrorEngineRun, UnwatchableSourceFallsBackToPeriodicScans) {
  kv::os::InotifySeamScope seams;
  TempDir dir;
  MakeDirs(dir.sub("src"));
  kv::os::SetFileSystemMagicForTesting(dir.sub("src"), 0x6969);  // NFS: inotify misses changes there
  auto defaults = TestDefaults(dir);
  auto pair = MakePair(dir, Schedule::Continuous);
  MirrorEngine engine(FastClock());
  engine.SetPairs({pair}, defaults);
  ASSERT_TRUE(engine.Start());
  ASSERT_TRUE(WaitForStatus(engine, 0, [](const PairStatus& s) { return s.polling; }));
  ASSERT_TRUE(WaitForStatus(engine, 0, [](const PairStatus& s) { return s.synced; }));
  EXPECT_EQ(engine.GetStatus()[0].pollingCause, velm::FsWatchCause::RemoteFileSystem);
  WriteBytes(dir.sub("src/late.txt"), "l");
  ASSERT_TRUE(WaitUntil([&] { return Exists(dir.sub("dst/late.txt")); }, kHungWait)) << "the periodic scan did not run";
  engine.Stop();
}

TEST(MirrorEngineRun, ZipBackupWithoutArchiveWriterReportsItsError) {
  ASSERT_EQ(velm::GetArchiveRunner(), nullptr);
  TempDir dir;
  MakeDirs(dir.sub("src"));
  WriteBytes(dir.sub("src/a.txt"), "a");
  auto defaults = TestDefaults(dir);
  auto pair = MakePair(dir, Schedule::Start);
  pair.archiveToZip = true;
  MirrorEngine engine(FastClock());
  engine.SetPairs({pair}, defaults);
  ASSERT_TRUE(engine.Start());
  ASSERT_TRUE(WaitUntil([&] { return History(defaults, pair).size() == 1; }));
  ASSERT_TRUE(WaitForStatus(engine, 0, [](const PairStatus& s) { return s.activity == PairActivity::Idle; }));
  auto st = engine.GetStatus()[0];
  EXPECT_EQ(st.errorCode, velm::kArchiveUnavailableError);
  EXPECT_FALSE(st.synced);
  auto runs = History(defaults, pair);
  EXPECT_TRUE(runs[0].aborted);
  ASSERT_EQ(runs[0].errors.size(), 1u);
  EXPECT_EQ(runs[0].errors[0].code, velm::kArchiveUnavailableError);
  EXPECT_FALSE(Exists(dir.sub("dst")));
}

// A backup that is to write an encrypted archive but whose password is not
// known (it was not saved) does not write a readable one in its place: the
// run is refused with its reason, on the status and in the history, until
// the password is there; then the archive is encrypted.
TEST(MirrorEngineRun, ZipBackupToBeEncryptedDoesNotRunWithoutItsPassword) {
  kvtest::ZipRunnerScope zipRunner;
  TempDir dir;
  MakeDirs(dir.sub("src"));
  WriteBytes(dir.sub("src/Kuendigung.pdf"), "vertraulich");
  auto defaults = TestDefaults(dir);
  auto pair = MakePair(dir, Schedule::Manual);
  pair.archiveToZip = true;
  pair.zipEncrypt = true;
  MirrorEngine engine(FastClock());
  engine.SetPairs({pair}, defaults);
  ASSERT_TRUE(engine.Start());
  ASSERT_TRUE(engine.RunNow(0));
  ASSERT_TRUE(WaitUntil([&] { return History(defaults, pair).size() == 1; }));
  ASSERT_TRUE(WaitForStatus(engine, 0, [](const PairStatus& s) {
    return s.errorCode == velm::kZipPasswordMissingError && s.activity != PairActivity::Scanning &&
           s.activity != PairActivity::Copying;
  }));
  EXPECT_FALSE(engine.GetStatus()[0].synced);
  const auto runs = History(defaults, pair);
  EXPECT_TRUE(runs[0].startFailed);
  ASSERT_EQ(runs[0].errors.size(), 1u);
  EXPECT_EQ(runs[0].errors[0].code, velm::kZipPasswordMissingError);
  const std::string archive = kv::os::ToUtf8(velm::ZipArchivePath(pair.src, pair.dst, false));
  EXPECT_FALSE(Exists(archive));
  EXPECT_FALSE(Exists(dir.sub("dst")));

  pair.zipPassword = L"geheim";
  engine.SetPairs({pair}, defaults);
  ASSERT_TRUE(engine.RunNow(0));
  ASSERT_TRUE(WaitUntil([&] { return Exists(archive) && History(defaults, pair).size() == 2; }));
  engine.Stop();
  // The first entry's general-purpose flags: bit 0 is set for an encrypted one.
  const std::string zip = ReadBytes(archive);
  ASSERT_GT(zip.size(), 8u);
  EXPECT_EQ(zip.substr(0, 4), std::string("PK\x03\x04"));
  EXPECT_EQ(static_cast<unsigned char>(zip[6]) & 1u, 1u) << "the archive was written without encryption";
  EXPECT_EQ(zip.find("vertraulich"), std::string::npos);
}

}  // namespace

TEST(MirrorEngineRun, TwoWayRunWithNothingChangedReadsNoFileAndKeepsTheState) {
  TempDir dir;
  MakeDirs(dir.sub("src/sub"));
  MakeDirs(dir.sub("dst"));
  WriteBytes(dir.sub("src/a.dat"), "a");
  WriteBytes(dir.sub("src/sub/b.dat"), "b");
  WriteBytes(dir.sub("dst/c.dat"), "c");
  auto defaults = TestDefaults(dir);
  auto pair = MakePair(dir, Schedule::Manual);
  pair.mode = velm::SyncMode::TwoWay;
  const std::wstring statePath = velm::StateFilePath(defaults.stateFolder, pair, L".sync");
  MirrorEngine engine(FastClock());
  engine.SetPairs({pair}, defaults);
  ASSERT_TRUE(engine.Start());
  auto run = [&](size_t lines) {
    ASSERT_TRUE(engine.RunNow(0));
    ASSERT_TRUE(WaitUntil([&] { return History(defaults, pair).size() == lines; }));
    ASSERT_TRUE(WaitForStatus(engine, 0, IdleSynced));
  };
  run(1);
  ASSERT_TRUE(Exists(dir.sub("dst/sub/b.dat")));
  ASSERT_TRUE(Exists(dir.sub("src/c.dat")));
  struct stat before {};
  ASSERT_EQ(::stat(kv::os::WideToBytes(statePath).c_str(), &before), 0);

  // With nothing changed no file of either side is opened (no hash, no
  // copy) and the state file is neither written nor replaced. Any such
  // attempt would fail and be counted.
  {
    kv::os::FaultScope faults;
    kv::os::FaultRule rule;
    rule.times = kv::os::kFaultAlways;
    rule.op = kv::os::FaultOp::Open;
    rule.pathContains = L".dat";
    const int openData = kv::os::ArmFault(rule);
    rule.pathContains = L".sync";
    const int openState = kv::os::ArmFault(rule);
    rule.op = kv::os::FaultOp::Rename;
    const int renameState = kv::os::ArmFault(rule);
    run(2);
    EXPECT_EQ(kv::os::FaultsFired(openData), 0u);
    EXPECT_EQ(kv::os::FaultsFired(openState), 0u);
    EXPECT_EQ(kv::os::FaultsFired(renameState), 0u);
  }
  struct stat after {};
  ASSERT_EQ(::stat(kv::os::WideToBytes(statePath).c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(History(defaults, pair).front().errors.size(), 0u);

  // A change is recorded; when its state cannot be saved, the next run
  // saves it even though it finds nothing to do.
  WriteBytes(dir.sub("dst/d.dat"), "d");
  {
    kv::os::FaultScope faults;
    kv::os::FaultRule rule;
    rule.times = kv::os::kFaultAlways;
    rule.op = kv::os::FaultOp::Rename;
    rule.pathContains = L".sync";
    kv::os::ArmFault(rule);
    run(3);
  }
  ASSERT_TRUE(Exists(dir.sub("src/d.dat")));
  velm::SyncState state;
  ASSERT_TRUE(velm::LoadSyncState(statePath, state));
  EXPECT_EQ(state.count(L"d.dat"), 0u) << "the failed save wrote the state";
  run(4);
  ASSERT_TRUE(velm::LoadSyncState(statePath, state));
  EXPECT_EQ(state.count(L"d.dat"), 1u) << "the state was not saved after the failed save";
  engine.Stop();
}
