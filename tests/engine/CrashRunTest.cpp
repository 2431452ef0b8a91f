// A large backup in a process of its own, killed with SIGKILL at random
// moments. After each kill every target file is its old or its new version,
// the source is untouched, the history and state files load, and the next
// run converges and removes the scratch files the killed one left.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "TreeCheck.h"
#include "engine/MirrorEngine.h"
#include "engine/MirrorPlanner.h"
#include "engine/RunHistory.h"
#include "engine/SyncState.h"
#include "platform/os/Encoding.h"

using namespace kvtest;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kRunner = (std::string(KV_BINARY_DIR) + "/tests/kv_crash_runner");

pid_t Spawn(const std::string& src, const std::string& dst, const std::string& state, const char* mode) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl(kRunner.c_str(), kRunner.c_str(), src.c_str(), dst.c_str(), state.c_str(), mode, nullptr);
    ::_exit(127);
  }
  return pid;
}

int WaitExit(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The content of a file in generation gen: small files vary in size, a few
// are large enough that a kill often lands inside their copy.
std::string Content(int file, int gen) {
  const std::size_t size = file % 61 == 0 ? (2u << 20) + file : 200 + (file * 131) % 20000;
  std::string s(size, static_cast<char>('a' + (file + gen) % 26));
  const std::string tag = "file " + std::to_string(file) + " gen " + std::to_string(gen) + "\n";
  s.replace(0, std::min(tag.size(), s.size()), tag.substr(0, std::min(tag.size(), s.size())));
  return s;
}

std::string RelPath(int file) {
  return "d" + std::to_string(file % 23) + "/s" + std::to_string(file % 5) + "/f" + std::to_string(file) + ".dat";
}

struct SourceModel {
  int files = 300;
  Tree source;  // what the source holds now
};

void WriteSourceFile(const std::string& src, SourceModel& s, int file, int gen) {
  const std::string rel = RelPath(file);
  MakeDirs(fs::path(src + "/" + rel).parent_path().string());
  const std::string content = Content(file, gen);
  WriteBytes(src + "/" + rel, content);
  // Modification times one second apart per generation, well outside the
  // comparison's tolerance.
  const auto when = fs::file_time_type::clock::now() - std::chrono::hours(1) + std::chrono::seconds(10 * gen);
  fs::last_write_time(src + "/" + rel, when);
  s.source[rel] = content;
}

// Changes about a third of the files, adds a few and removes a few (fewer
// than the deletion guard holds back).
void NextGeneration(const std::string& src, SourceModel& s, int gen, std::mt19937& rng) {
  std::uniform_int_distribution<int> pick(0, s.files - 1);
  for (int k = 0; k < s.files / 4; ++k) WriteSourceFile(src, s, pick(rng), gen);
  for (int k = 0; k < 5; ++k) WriteSourceFile(src, s, s.files + gen * 10 + k, gen);
  for (int k = 0; k < 4; ++k) {
    auto it = s.source.begin();
    std::advance(it, std::uniform_int_distribution<std::size_t>(0, s.source.size() - 1)(rng));
    fs::remove(src + "/" + it->first);
    s.source.erase(it);
  }
}

TEST(CrashRun, KilledMirrorRunsNeverLeaveAHalfFile) {
  ASSERT_EQ(::access(kRunner.c_str(), X_OK), 0) << kRunner;
  TempDir dir;
  const std::string src = dir.sub("src"), dst = dir.sub("dst"), state = dir.sub("state");
  SourceModel s;
  std::mt19937 rng(20261215);
  for (int f = 0; f < s.files; ++f) WriteSourceFile(src, s, f, 0);

  // A full uninterrupted run fills the target.
  auto t0 = Clock::now();
  ASSERT_EQ(WaitExit(Spawn(src, dst, state, "mirror")), 0);
  const auto full = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
  ASSERT_EQ(DiffTrees(Snapshot(dst), s.source), "");

  // A change run copies about a third of the data, and its length, not the
  // full run's, is the range the kills fall in: with the copies flushed a
  // group at a time, a change run is over long before half a full run. Its
  // shortest of three: a change run is mostly one flush of the file
  // system, whose length depends on what else the machine writes, and a
  // kill after the run has ended proves nothing.
  auto change = std::chrono::milliseconds::max();
  for (int gen = 31; gen <= 33; ++gen) {
    NextGeneration(src, s, gen, rng);
    t0 = Clock::now();
    ASSERT_EQ(WaitExit(Spawn(src, dst, state, "mirror")), 0);
    change = std::min(change, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0));
    ASSERT_EQ(DiffTrees(Snapshot(dst), s.source), "");
  }

  velm::MirrorPair pair;
  pair.src = kv::os::BytesToWide(src);
  pair.dst = kv::os::BytesToWide(dst);
  int killedMidRun = 0;
  int rounds = 0;
  const int longest = std::max<int>(5, static_cast<int>(std::min(change.count() * 3 / 4, full.count() / 2)));
  int limit = longest;
  // Thirty rounds on an idle machine; on a loaded one every flush is slow,
  // so the rounds stop after a time budget once enough of them have run.
  const auto started = Clock::now();
  for (int round = 1; round <= 30; ++round) {
    if (round > 10 && Clock::now() - started > std::chrono::seconds(120)) break;
    ++rounds;
    SCOPED_TRACE("round " + std::to_string(round));
    const Tree before = s.source;  // the target has converged on this
    NextGeneration(src, s, round, rng);
    const Tree after = s.source;

    // Kill somewhere between the start-up and three quarters of a change run
    // (no later than half a full run): with its copies written on several
    // threads a change run is short, and its length varies with the load.
    const int delay = std::uniform_int_distribution<int>(1, limit)(rng);
    const pid_t pid = Spawn(src, dst, state, "mirror");
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    ::kill(pid, SIGKILL);
    if (WaitExit(pid) == 128 + SIGKILL) {
      ++killedMidRun;
      limit = std::min(longest, limit + limit / 8 + 1);
    } else {
      // The run was over before the kill: the machine runs them faster now
      // than when they were timed, so the next kills come sooner.
      limit = std::max(5, limit * 2 / 3);
    }

    EXPECT_EQ(DiffTrees(Snapshot(src), after), "") << "source touched";
    const Tree target = Snapshot(dst);
    for (const auto& [rel, content] : target) {
      const auto o = before.find(rel);
      const auto n = after.find(rel);
      EXPECT_TRUE((o != before.end() && o->second == content) || (n != after.end() && n->second == content))
          << rel << " is neither its old nor its new version (" << content.size() << " bytes)";
    }
    for (const auto& [rel, content] : before)
      if (after.count(rel)) {
        EXPECT_TRUE(target.count(rel)) << rel << " was lost";
      }
    std::vector<velm::RunRecord> runs;
    const std::wstring wstate = kv::os::BytesToWide(state);
    if (Exists(kv::os::ToUtf8(velm::StateFilePath(wstate, pair, velm::kHistorySuffix)))) {
      EXPECT_TRUE(velm::LoadRunHistory(wstate, pair, runs)) << "history unreadable after the kill";
    }

    ASSERT_EQ(WaitExit(Spawn(src, dst, state, "mirror")), 0) << "the run after the kill failed";
    EXPECT_EQ(DiffTrees(Snapshot(dst), after), "") << "did not converge after the kill";
    EXPECT_EQ(TempLeftovers(dst), std::vector<std::string>{});
    EXPECT_EQ(TempLeftovers(src), std::vector<std::string>{});
    if (HasFailure()) break;
  }
  // The kills must have hit runs under way, or the test proved nothing.
  EXPECT_GE(killedMidRun, rounds * 2 / 3) << "of " << rounds << " rounds";
}

}  // namespace
