// Directory watcher benchmark, warm page cache.
//   (a) arming: the time DirWatcher::Start takes to watch a tree of 10,000
//       folders, and, when inotify-tools is installed, the same tree watched
//       by `inotifywait -r` (each side its own process: arm, stay idle for
//       one second, end);
//   (b) burst: a watched mirror backup run by the engine, then 50,000 files
//       created as fast as possible, far more records than the kernel queues
//       (fs.inotify.max_queued_events), so that changes are lost and the
//       engine has to rescan; measured from the last file created until the
//       target equals the source. Fails unless every file arrived.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "BenchUtil.h"
#include "engine/DirWatcher.h"
#include "engine/EngineTypes.h"
#include "engine/MirrorEngine.h"
#include "engine/MirrorOptions.h"
#include "engine/RunHistory.h"
#include "platform/os/Encoding.h"
#include "platform/os/Inotify.h"

using namespace kvbench;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "watch: %s\n", what.c_str());
  std::exit(1);
}

bool OnPath(const std::string& tool) {
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    std::string candidate = p.substr(start, end - start) + "/" + tool;
    if (access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// tops folders, each with subs subfolders; the relative paths of all of them.
std::vector<std::string> MakeTree(const std::string& root, int tops, int subs) {
  std::vector<std::string> dirs;
  MakeDirs(root);
  for (int t = 0; t < tops; ++t) {
    std::string top = "t" + std::to_string(t);
    MakeDirs(root + "/" + top);
    dirs.push_back(top);
    for (int s = 0; s < subs; ++s) {
      std::string sub = top + "/s" + std::to_string(s);
      MakeDirs(root + "/" + sub);
      dirs.push_back(sub);
    }
  }
  return dirs;
}

void Arming(const std::string& kvwatch, const std::string& tree, size_t folders) {
  uint64_t watchLimit = 0, queueLimit = 0;
  kv::os::ReadInotifySetting("max_user_watches", watchLimit);
  kv::os::ReadInotifySetting("max_queued_events", queueLimit);
  std::printf("watch: fs.inotify.max_user_watches = %llu (the tree needs %zu, shared with every other watcher of "
              "the user), fs.inotify.max_queued_events = %llu\n",
              static_cast<unsigned long long>(watchLimit), folders + 1, static_cast<unsigned long long>(queueLimit));
  if (watchLimit != 0 && watchLimit < folders + 1) Fail("the watch limit is below the size of the tree");

  // In process: Start returns once every folder is watched.
  std::vector<double> arm, stop;
  for (int i = 0; i < 5; ++i) {
    velm::DirWatcher w;
    bool error = false;
    auto t0 = Clock::now();
    if (!w.Start(kv::os::BytesToWide(tree), [&error](const velm::FsEvent& e) {
          if (e.kind == velm::FsEventKind::Error) error = true;
        }))
      Fail("DirWatcher::Start failed");
    auto t1 = Clock::now();
    w.Stop();
    auto t2 = Clock::now();
    if (error) Fail("the watcher reported an error while arming (watch limit?)");
    arm.push_back(Seconds(t0, t1));
    stop.push_back(Seconds(t1, t2));
  }
  std::sort(arm.begin(), arm.end());
  std::sort(stop.begin(), stop.end());
  std::printf("watch/arm: %zu folders armed by DirWatcher::Start in %.1f ms (median of 5, best %.1f ms); Stop %.1f ms\n",
              folders, arm[2] * 1000, arm[0] * 1000, stop[2] * 1000);
  std::fflush(stdout);

  if (!OnPath("inotifywait")) {
    std::printf("watch/arm: inotifywait (inotify-tools) not installed, no peer comparison\n");
    return;
  }
  // Each side as its own process: arm, one second idle, end. The second is
  // taken off; what remains is start-up, arming and tearing the watches down.
  constexpr double kIdle = 1.0;
  RunResult k, p;
  for (int i = 0; i < 3; ++i) {
    RunResult kr = RunProcess({kvwatch, tree, "1"});
    if (kr.exitCode != 0) Fail("kvwatch failed with exit code " + std::to_string(kr.exitCode));
    RunResult pr = RunProcess({"inotifywait", "-r", "-qq", "-t", "1", tree});
    if (pr.exitCode != 2 && pr.exitCode != 0) Fail("inotifywait failed with exit code " + std::to_string(pr.exitCode));
    if (i == 0 || kr.seconds < k.seconds) k.seconds = kr.seconds;
    if (i == 0 || pr.seconds < p.seconds) p.seconds = pr.seconds;
    k.maxRssKiB = std::max(k.maxRssKiB, kr.maxRssKiB);
    p.maxRssKiB = std::max(p.maxRssKiB, pr.maxRssKiB);
  }
  double kt = std::max(k.seconds - kIdle, 1e-4), pt = std::max(p.seconds - kIdle, 1e-4);
  std::printf("watch/arm (process, best of 3, idle second taken off): kelvaro %.1f ms, %ld KiB | inotifywait -r %.1f ms, "
              "%ld KiB\n",
              kt * 1000, k.maxRssKiB, pt * 1000, p.maxRssKiB);
  PrintRatio("watch", "arm", "time", kt / pt);
  PrintRatio("watch", "arm", "rss", static_cast<double>(k.maxRssKiB) / static_cast<double>(p.maxRssKiB));
}

void Burst(const std::string& work, const std::string& src, const std::vector<std::string>& dirs, int files) {
  // The engine keeps its settings and state below the XDG folders; a private
  // set keeps the run apart from the user's.
  for (const char* var : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
    std::string d = work + "/xdg/" + var;
    MakeDirs(d);
    setenv(var, d.c_str(), 1);
  }
  const std::string dst = work + "/dst";
  velm::MirrorOptions defaults;
  defaults.stateFolder = kv::os::BytesToWide(work + "/state");
  velm::MirrorPair pair;
  pair.src = kv::os::BytesToWide(src);
  pair.dst = kv::os::BytesToWide(dst);
  pair.run = velm::Schedule::Continuous;

  velm::MirrorEngine engine;  // the program's own quiet period and batch window
  const velm::EngineClock clock;
  engine.SetPairs({pair}, defaults);
  if (!engine.Start()) Fail("the engine did not start");
  auto status = [&engine] { return engine.GetStatus().at(0); };
  auto idle = [](const velm::PairStatus& s) {
    return s.activity == velm::PairActivity::Idle && s.synced && !s.pending;
  };
  auto deadline = Clock::now() + std::chrono::minutes(5);
  while (!idle(status())) {
    if (Clock::now() > deadline) Fail("the first run did not finish");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (status().errorCode != 0) Fail("the first run failed with code " + std::to_string(status().errorCode));
  const int64_t firstEnd = status().lastEndMs;
  std::vector<velm::RunRecord> before;
  velm::LoadRunHistory(defaults.stateFolder, pair, before);

  // Half the files into folders made during the burst, half spread over the
  // watched tree.
  Rng rng(11);
  const int perNewFolder = 250;
  auto t0 = Clock::now();
  for (int n = 0; n < files; ++n) {
    std::string path;
    if (n < files / 2) {
      std::string folder = src + "/burst" + std::to_string(n / perNewFolder);
      if (n % perNewFolder == 0) mkdir(folder.c_str(), 0755);
      path = folder + "/f" + std::to_string(n) + ".dat";
    } else {
      path = src + "/" + dirs[static_cast<size_t>(n) % dirs.size()] + "/b" + std::to_string(n) + ".dat";
    }
    WriteFileOfSize(path, 64 + rng.Below(2048), rng);
  }
  auto tLast = Clock::now();
  std::printf("watch/burst: %d files created in %.2f s (about %d inotify records, the queue holds %s)\n", files,
              Seconds(t0, tLast), files * 3, [] {
                uint64_t q = 0;
                return kv::os::ReadInotifySetting("max_queued_events", q) ? std::to_string(q) : std::string("?");
              }().c_str());
  std::fflush(stdout);

  // Converged: the engine is idle after a run that ended after the burst,
  // and the trees match. A mismatch while idle would be a lost change; it is
  // given the time of a further run before the benchmark fails.
  deadline = Clock::now() + std::chrono::minutes(5);
  Clock::time_point converged{};
  std::string diff = "no run after the burst";
  int64_t checkedEnd = firstEnd;
  for (;;) {
    velm::PairStatus s = status();
    auto seen = Clock::now();
    if (idle(s) && s.lastEndMs != checkedEnd) {
      checkedEnd = s.lastEndMs;
      diff = CompareTrees(src, dst, 1 << 20);
      if (diff.empty()) {
        converged = seen;
        break;
      }
    }
    if (seen > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  engine.Stop();
  if (converged == Clock::time_point{}) Fail("the target never matched the source: " + diff);

  // The tree held folders only before the burst.
  const size_t made = ListFiles(src).size(), arrived = ListFiles(dst).size();
  if (made != static_cast<size_t>(files) || arrived != made)
    Fail(std::to_string(arrived) + " of " + std::to_string(made) + " files arrived (" + std::to_string(files) +
         " created)");

  std::vector<velm::RunRecord> runs;
  velm::LoadRunHistory(defaults.stateFolder, pair, runs);
  size_t newRuns = runs.size() > before.size() ? runs.size() - before.size() : 0;
  int copied = 0, failed = 0;
  bool full = false;
  for (size_t i = 0; i < newRuns; ++i) {
    copied += runs[i].copied;
    failed += runs[i].failed;
    full = full || runs[i].fullScan;
  }
  std::printf("watch/burst: every file backed up %.2f s after the last one was created (quiet period %.1f s "
              "included); %zu run(s), full rescan %s, %d copied, %d failed\n",
              Seconds(tLast, converged), static_cast<double>(clock.quietMs) / 1000.0, newRuns, full ? "yes" : "no",
              copied, failed);
  std::fflush(stdout);
  if (failed != 0) Fail("the runs after the burst had failures");
}

}  // namespace

int main(int argc, char** argv) {
  StartLauncher();
  std::string kvwatch = argc > 1 ? argv[1] : "kvwatch";
  const bool small = SmallScale();
  const int tops = small ? 10 : 100;
  const int subs = 99;
  const int files = small ? 5000 : 50000;

  std::string work = MakeWorkDir("watch");
  std::string tree = work + "/src";
  std::vector<std::string> dirs = MakeTree(tree, tops, subs);
  sync();
  std::printf("watch: a tree of %zu folders; warm page cache\n", dirs.size());
  Arming(kvwatch, tree, dirs.size());
  Burst(work, tree, dirs, files);
  RemoveTree(work);
  return 0;
}
