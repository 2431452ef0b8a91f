// The run lock of a backup: in one process (two lock objects, waits, cancel,
// the preview's scope with the run gate) and across real processes (two
// programs running the same backup at once, a holder killed with SIGKILL).
#include "engine/RunLock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "TreeCheck.h"
#include "engine/EngineTexts.h"
#include "engine/MirrorEngine.h"
#include "engine/RunHistory.h"
#include "engine/SyncState.h"
#include "platform/os/Clock.h"
#include "platform/os/Encoding.h"
#include "resources/ActiveResourceModule.h"

using namespace kvtest;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

velm::MirrorPair PairOf(const std::string& src, const std::string& dst) {
  velm::MirrorPair pair;
  pair.src = kv::os::BytesToWide(src);
  pair.dst = kv::os::BytesToWide(dst);
  return pair;
}

std::int64_t ElapsedMs(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// ---- one process ------------------------------------------------------------------------------

TEST(RunLock, TwoHoldersOfOneBackupExcludeEachOtherAndOtherBackupsDoNot) {
  TempDir dir;
  const std::wstring state = dir.wsub(L"state/deeper");  // created on the way
  const velm::MirrorPair pair = PairOf(dir.sub("src"), dir.sub("dst"));
  const velm::MirrorPair other = PairOf(dir.sub("src"), dir.sub("dst2"));

  velm::BackupRunLock first;
  ASSERT_EQ(first.Acquire(state, pair, 0, nullptr), velm::RunLockResult::Locked);
  EXPECT_TRUE(first.Held());
  EXPECT_EQ(velm::RunLockPath(state, pair), velm::StateFilePath(state, pair, L".lock"));
  EXPECT_TRUE(Exists(kv::os::ToUtf8(velm::RunLockPath(state, pair))));

  velm::BackupRunLock second;
  EXPECT_EQ(second.Acquire(state, pair, 0, nullptr), velm::RunLockResult::Busy);
  EXPECT_FALSE(second.Held());
  velm::BackupRunLock third;
  EXPECT_EQ(third.Acquire(state, other, 0, nullptr), velm::RunLockResult::Locked) << "another backup's lock";

  first.Release();
  EXPECT_FALSE(first.Held());
  EXPECT_EQ(second.Acquire(state, pair, 0, nullptr), velm::RunLockResult::Locked);
  {
    // Going out of scope releases too.
    velm::BackupRunLock scoped;
    second.Release();
    ASSERT_EQ(scoped.Acquire(state, pair, 0, nullptr), velm::RunLockResult::Locked);
  }
  EXPECT_EQ(first.Acquire(state, pair, 0, nullptr), velm::RunLockResult::Locked);
}

TEST(RunLock, WaitEndsWhenTheHolderLetsGoOrTheBudgetOrTheRunEnds) {
  TempDir dir;
  const std::wstring state = dir.wsub(L"state");
  const velm::MirrorPair pair = PairOf(dir.sub("src"), dir.sub("dst"));
  velm::BackupRunLock holder;
  ASSERT_EQ(holder.Acquire(state, pair, 0, nullptr), velm::RunLockResult::Locked);

  // The budget runs out.
  velm::BackupRunLock waiter;
  auto t0 = Clock::now();
  EXPECT_EQ(waiter.Acquire(state, pair, 300, nullptr), velm::RunLockResult::Busy);
  EXPECT_GE(ElapsedMs(t0), 290);
  EXPECT_LT(ElapsedMs(t0), 60000) << "the budget did not end the wait";

  // A cancel ends a long wait at its next step.
  velm::RunControl control;
  std::thread canceller([&] {
    std::this_thread::sleep_for(200ms);
    control.cancel = true;
  });
  t0 = Clock::now();
  // A budget far longer than a loaded machine's slowness: the result and the
  // time both show that the cancel, not the budget, ended the wait.
  EXPECT_EQ(waiter.Acquire(state, pair, 600000, &control), velm::RunLockResult::Cancelled);
  EXPECT_LT(ElapsedMs(t0), 60000);
  canceller.join();
  EXPECT_FALSE(waiter.Held());

  // The holder lets go in the middle of the wait.
  std::thread releaser([&] {
    std::this_thread::sleep_for(250ms);
    holder.Release();
  });
  t0 = Clock::now();
  EXPECT_EQ(waiter.Acquire(state, pair, 600000, nullptr), velm::RunLockResult::Locked);
  EXPECT_GE(ElapsedMs(t0), 200);
  EXPECT_LT(ElapsedMs(t0), 60000);
  releaser.join();
}

TEST(RunLock, StateFolderThatCannotBeCreatedMakesTheLockUnavailable) {
  TempDir dir;
  WriteBytes(dir.sub("blocked"), "a file where the state folder should be");
  velm::BackupRunLock lock;
  EXPECT_EQ(lock.Acquire(dir.wsub(L"blocked/state"), PairOf(dir.sub("src"), dir.sub("dst")), 0, nullptr),
            velm::RunLockResult::Unavailable);
  EXPECT_FALSE(lock.Held());
  EXPECT_NE(lock.Error(), 0u);
}

TEST(RunLock, PreviewScopeHoldsTheRunGateAndTheLockAndLetsBothGo) {
  TempDir dir;
  const std::wstring state = dir.wsub(L"state");
  const velm::MirrorPair pair = PairOf(dir.sub("src"), dir.sub("dst"));
  {
    velm::BackupRunScope scope;
    ASSERT_EQ(scope.Enter(state, pair, 0, nullptr), velm::RunLockResult::Locked);
    EXPECT_TRUE(scope.HoldsGate());
    EXPECT_TRUE(scope.Lock().Held());
    std::thread probe([&] {
      // The engine's scheduler would wait here, and a second process too.
      EXPECT_FALSE(velm::RunGate().try_lock());
      velm::BackupRunLock lock;
      EXPECT_EQ(lock.Acquire(state, pair, 0, nullptr), velm::RunLockResult::Busy);
    });
    probe.join();
  }
  ASSERT_TRUE(velm::RunGate().try_lock());
  velm::RunGate().unlock();

  // Another holder of the backup's lock: the scope gives the gate back.
  velm::BackupRunLock holder;
  ASSERT_EQ(holder.Acquire(state, pair, 0, nullptr), velm::RunLockResult::Locked);
  velm::BackupRunScope scope;
  EXPECT_EQ(scope.Enter(state, pair, 100, nullptr), velm::RunLockResult::Busy);
  EXPECT_FALSE(scope.HoldsGate());
  ASSERT_TRUE(velm::RunGate().try_lock());
  velm::RunGate().unlock();
}

TEST(RunLock, ReasonOfASkippedRunInBothLanguages) {
  SetActiveResourceModule(nullptr);  // the German built-in texts
  EXPECT_EQ(velm::ErrorText(velm::kRunBusyError), L"l\u00E4uft bereits in einem anderen Kelvaro-Fenster");
  auto module = std::make_shared<CResourceModule>();
  ASSERT_TRUE(module->LoadFromText("1\tx\n", L"test", nullptr));
  SetActiveResourceModule(module);
  EXPECT_EQ(velm::ErrorText(velm::kRunBusyError), L"already running in another Kelvaro window");
  velm::RunRecord skipped;
  skipped.aborted = true;
  skipped.errors.push_back(velm::RunError{velm::kRunBusyError, L""});
  const std::wstring report = velm::FormatRunHistory({velm::MirrorPair{}}, {{skipped}}, true);
  EXPECT_NE(report.find(L"already running in another Kelvaro window"), std::wstring::npos) << kv::os::ToUtf8(report);
  SetActiveResourceModule(nullptr);
}

// ---- real processes ---------------------------------------------------------------------------

const std::string kRunner = (std::string(KV_BINARY_DIR) + "/tests/kv_lock_runner");

// startMs: the moment the run is asked for (0: at once).
pid_t SpawnRun(const std::string& src, const std::string& dst, const std::string& state, const char* mode,
               std::uint64_t waitMs, const std::string& gate = std::string()) {
  const std::string wait = std::to_string(waitMs);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (gate.empty())
      ::execl(kRunner.c_str(), kRunner.c_str(), "run", src.c_str(), dst.c_str(), state.c_str(), mode, wait.c_str(),
              nullptr);
    else
      ::execl(kRunner.c_str(), kRunner.c_str(), "run", src.c_str(), dst.c_str(), state.c_str(), mode, wait.c_str(),
              gate.c_str(), nullptr);
    ::_exit(127);
  }
  return pid;
}

// A process that holds the backup's lock once this returns.
pid_t SpawnHolder(const std::string& src, const std::string& dst, const std::string& state) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::close(fds[0]);
    ::close(fds[1]);
    ::execl(kRunner.c_str(), kRunner.c_str(), "hold", src.c_str(), dst.c_str(), state.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(fds[1]);
  char buf[16] = {};
  const ssize_t n = ::read(fds[0], buf, sizeof buf - 1);
  ::close(fds[0]);
  if (n <= 0 || std::string(buf, static_cast<std::size_t>(n)) != "locked\n") {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
  }
  return pid;
}

int WaitExit(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string RelPath(int file) { return "d" + std::to_string(file % 17) + "/f" + std::to_string(file) + ".txt"; }

std::string Content(int file, int gen, std::size_t size = 0) {
  std::string s = "file " + std::to_string(file) + " generation " + std::to_string(gen) + "\n";
  s.resize(size ? size : 100 + (file * 37) % 900, static_cast<char>('a' + file % 26));
  return s;
}

void Put(const std::string& root, const std::string& rel, const std::string& content, Tree* model, int ageSec) {
  MakeDirs(fs::path(root + "/" + rel).parent_path().string());
  WriteBytes(root + "/" + rel, content);
  fs::last_write_time(root + "/" + rel, fs::file_time_type::clock::now() - std::chrono::seconds(ageSec));
  if (model) (*model)[rel] = content;
}

struct Sides {
  Tree src;  // what each side must hold after one run
  Tree dst;
};

// 3000 files, a few of them large so that one run lasts long enough for the
// other process to want the backup while it runs. For two-way the target
// was synchronised once, and then both sides changed.
Sides Prepare(const std::string& src, const std::string& dst, const std::string& state, bool twoWay) {
  Sides want;
  constexpr int kFiles = 3000;
  for (int f = 0; f < kFiles; ++f) Put(src, RelPath(f), Content(f, 0, f % 300 == 0 ? (3u << 20) : 0), &want.src, 7200);
  if (!twoWay) {
    want.dst = want.src;
    return want;
  }
  EXPECT_EQ(WaitExit(SpawnRun(src, dst, state, "twoway", 0)), 0) << "first synchronisation";
  EXPECT_EQ(DiffTrees(Snapshot(dst), want.src), "");
  // Changes on both sides: about a thousand files change, some are new, a
  // few are deleted (fewer than the deletion guard holds back).
  for (int f = 0; f < kFiles; f += 6)
    Put(src, RelPath(f), Content(f, 1, f % 300 == 0 ? (3u << 20) : 0), &want.src, 3600);
  for (int f = 3; f < kFiles; f += 6) Put(dst, RelPath(f), Content(f, 2), &want.src, 3600);
  for (int f = kFiles; f < kFiles + 50; ++f) Put(f % 2 ? src : dst, RelPath(f), Content(f, 1), &want.src, 3600);
  for (int f = 1; f < 60; f += 12) {
    fs::remove(src + "/" + RelPath(f));
    want.src.erase(RelPath(f));
    fs::remove(dst + "/" + RelPath(f + 4));
    want.src.erase(RelPath(f + 4));
  }
  want.dst = want.src;
  return want;
}

// One test per mode: each prepares and runs thousands of files twice, and
// together they took most of the test time limit on a loaded 2-core machine.
class RunLockProcessesModes : public testing::TestWithParam<const char*> {};

TEST_P(RunLockProcessesModes, TwoProgramsRunningOneBackupRunItOneAfterTheOther) {
  ASSERT_EQ(::access(kRunner.c_str(), X_OK), 0) << kRunner;
  const char* mode = GetParam();
  const bool twoWay = std::string(mode) == "twoway";
  TempDir dir;
  const std::string src = dir.sub("src"), dst = dir.sub("dst"), state = dir.sub("state");
  MakeDirs(src);
  const Sides want = Prepare(src, dst, state, twoWay);
  const velm::MirrorPair pair = PairOf(src, dst);
  std::vector<velm::RunRecord> before;
  velm::LoadRunHistory(kv::os::BytesToWide(state), pair, before);

  // Both programs ask for the run at the same moment: once both are ready,
  // however long a loaded machine takes for that, the gate opens. The
  // second waits for the lock longer than a loaded machine takes for the
  // first run.
  const std::string gate = dir.sub("gate");
  const pid_t a = SpawnRun(src, dst, state, mode, 600000, gate);
  const pid_t b = SpawnRun(src, dst, state, mode, 600000, gate);
  const auto ready = [&](pid_t p) { return ::access((gate + ".ready." + std::to_string(p)).c_str(), F_OK) == 0; };
  for (const auto hung = Clock::now() + std::chrono::seconds(60); !(ready(a) && ready(b)) && Clock::now() < hung;)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(ready(a) && ready(b)) << "the programs did not get ready";
  const std::int64_t startMs = kv::os::NowUnixMs();
  WriteBytes(gate, "");
  EXPECT_EQ(WaitExit(a), 0);
  EXPECT_EQ(WaitExit(b), 0);

  EXPECT_EQ(DiffTrees(Snapshot(src), want.src), "") << "source";
  EXPECT_EQ(DiffTrees(Snapshot(dst), want.dst), "") << "target";
  EXPECT_EQ(TempLeftovers(src), std::vector<std::string>{});
  EXPECT_EQ(TempLeftovers(dst), std::vector<std::string>{});

  std::vector<velm::RunRecord> runs;
  ASSERT_TRUE(velm::LoadRunHistory(kv::os::BytesToWide(state), pair, runs));
  ASSERT_EQ(runs.size(), before.size() + 2);
  const velm::RunRecord& second = runs[0];  // newest first
  const velm::RunRecord& first = runs[1];
  EXPECT_FALSE(first.aborted);
  EXPECT_FALSE(second.aborted);
  EXPECT_TRUE(first.errors.empty());
  EXPECT_TRUE(second.errors.empty());
  EXPECT_GE(first.startMs, startMs);
  // The second began after the first had ended, finding nothing left to do.
  EXPECT_GE(second.startMs, first.endMs);
  EXPECT_GT(first.copied, twoWay ? 1000 : 2999);
  EXPECT_EQ(second.copied, 0);
  EXPECT_EQ(second.deleted, 0);
  EXPECT_EQ(second.renamed + second.versioned, 0);
  if (twoWay) {
    velm::SyncState synced;
    ASSERT_TRUE(velm::LoadSyncState(velm::StateFilePath(kv::os::BytesToWide(state), pair, L".sync"), synced));
    std::size_t files = 0;
    for (const auto& [path, entry] : synced) files += entry.isDir ? 0 : 1;
    EXPECT_EQ(files, want.src.size());
  }
}

INSTANTIATE_TEST_SUITE_P(RunLockProcesses, RunLockProcessesModes, testing::Values("mirror", "twoway"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

TEST(RunLockProcesses, RunIsSkippedWithItsReasonWhileAnotherProgramHoldsTheBackup) {
  ASSERT_EQ(::access(kRunner.c_str(), X_OK), 0) << kRunner;
  TempDir dir;
  const std::string src = dir.sub("src"), dst = dir.sub("dst"), state = dir.sub("state");
  Tree want;
  for (int f = 0; f < 20; ++f) Put(src, RelPath(f), Content(f, 0), &want, 100);
  const pid_t holder = SpawnHolder(src, dst, state);
  ASSERT_GT(holder, 0);

  const auto t0 = Clock::now();
  EXPECT_EQ(WaitExit(SpawnRun(src, dst, state, "mirror", 400)), 4) << "not skipped";
  EXPECT_GE(ElapsedMs(t0), 400) << "did not wait";
  EXPECT_EQ(Snapshot(dst), Tree{}) << "the skipped run touched the target";
  std::vector<velm::RunRecord> runs;
  ASSERT_TRUE(velm::LoadRunHistory(kv::os::BytesToWide(state), PairOf(src, dst), runs));
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_TRUE(runs[0].aborted);
  ASSERT_EQ(runs[0].errors.size(), 1u);
  EXPECT_EQ(runs[0].errors[0].code, velm::kRunBusyError);
  EXPECT_EQ(runs[0].copied, 0);

  ::kill(holder, SIGKILL);
  EXPECT_EQ(WaitExit(holder), 128 + SIGKILL);
  // The killed holder's lock is gone with it: one try is enough.
  EXPECT_EQ(WaitExit(SpawnRun(src, dst, state, "mirror", 0)), 0);
  EXPECT_EQ(DiffTrees(Snapshot(dst), want), "");
}

TEST(RunLockProcesses, BackupKilledWhileHoldingTheLockLeavesItFree) {
  ASSERT_EQ(::access(kRunner.c_str(), X_OK), 0) << kRunner;
  TempDir dir;
  const std::string src = dir.sub("src"), dst = dir.sub("dst"), state = dir.sub("state");
  const std::wstring wstate = kv::os::BytesToWide(state);
  const velm::MirrorPair pair = PairOf(src, dst);
  Tree want;
  for (int f = 0; f < 400; ++f) Put(src, RelPath(f), Content(f, 0, f % 40 == 0 ? (4u << 20) : 0), &want, 100);

  // The probes below take the lock for a moment; the run waits them out.
  const pid_t runner = SpawnRun(src, dst, state, "mirror", 10000);
  // Killed in the middle of its run, with the lock held. The lock is probed
  // only once the run writes to the target: probing from the start can keep
  // a runner on a loaded machine from ever winning the lock.
  bool seenHeld = false;
  for (auto end = Clock::now() + 20s; !seenHeld && Clock::now() < end;) {
    std::error_code ec;
    if (std::filesystem::directory_iterator(dst, ec) != std::filesystem::directory_iterator()) {
      velm::BackupRunLock probe;
      seenHeld = probe.Acquire(wstate, pair, 0, nullptr) == velm::RunLockResult::Busy;
    }
    if (!seenHeld) std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(seenHeld) << "the run never held its lock while writing";
  ::kill(runner, SIGKILL);
  ASSERT_EQ(WaitExit(runner), 128 + SIGKILL) << "the run ended before the kill";

  velm::BackupRunLock next;
  EXPECT_EQ(next.Acquire(wstate, pair, 0, nullptr), velm::RunLockResult::Locked);
  next.Release();
  EXPECT_EQ(WaitExit(SpawnRun(src, dst, state, "mirror", 0)), 0);
  EXPECT_EQ(DiffTrees(Snapshot(dst), want), "");
  EXPECT_EQ(TempLeftovers(dst), std::vector<std::string>{});
}

}  // namespace
