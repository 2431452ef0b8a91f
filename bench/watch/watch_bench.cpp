// Directory watcher benchmark, warm page cache.
//   (a) arming: the time DirWatcher::Start takes to watch a tree of 10,000
//       folders, and, when inotify-tools is installed, the same tree watched
//       by `inotifywait -r` (each side its own process: arm, stay idle for
//       one second, end);
//   (b) burst: a watched mirror backup run by the engine, then 50,000 files
//       created as fast as possible, some 150,000 records, more than the
//       kernel queues (fs.inotify.max_queued_events) should the watcher fall
//       behind; lost records or not, more than 2000 changed paths make the
//       engine scan the whole tree. Measured from the last file created until
//       the target equals the source, on a fresh tree each of kRuns times
//       (median and spread). The peer is one `rsync -a` followed by `sync -f`
//       on the target, started after the same burst: what a tool that does
//       not watch needs to bring the target up to date, as durably. Fails
//       unless every file arrived. Each round then times one more full run of
//       the backup, which finds nothing to copy: the scan's share of the time
//       after the quiet period, apart from copying and flushing.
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
  std::printf(
      "watch: fs.inotify.max_user_watches = %llu (the tree needs %zu, shared with every other watcher of "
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
  std::printf(
      "watch/arm: %zu folders armed by DirWatcher::Start in %.1f ms (median of 5, best %.1f ms); Stop %.1f ms\n",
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
  std::printf(
      "watch/arm (process, best of 3, idle second taken off): kelvaro %.1f ms, %ld KiB | inotifywait -r %.1f ms, "
      "%ld KiB\n",
      kt * 1000, k.maxRssKiB, pt * 1000, p.maxRssKiB);
  PrintRatio("watch", "arm", "time", kt / pt);
  PrintRatio("watch", "arm", "rss", static_cast<double>(k.maxRssKiB) / static_cast<double>(p.maxRssKiB));
}

struct BurstResult {
  double seconds = 0;      // last file created until the target had every file
  double peerSeconds = 0;  // rsync -a and sync -f of the same burst, started after it
  double scanSeconds = 0;  // a full run of the backed-up trees with nothing to copy
};

// One burst on a fresh tree below work: the engine backs up the tree of
// folders, then files are created as fast as possible; measured from the
// last file created until the engine is idle with the target equal to the
// source. The runs after the burst are listed from the history, so that the
// time shows where it went: before a run began (the watcher's lag and the
// quiet period) or in the runs.
// Half the files into folders made during the burst, half spread over the
// tree; the seconds it took.
double WriteBurst(const std::string& root, const std::vector<std::string>& dirs, int files, int round) {
  Rng rng(11 + static_cast<uint64_t>(round));
  const int perNewFolder = 250;
  auto t0 = Clock::now();
  for (int n = 0; n < files; ++n) {
    std::string path;
    if (n < files / 2) {
      std::string folder = root + "/burst" + std::to_string(n / perNewFolder);
      if (n % perNewFolder == 0) mkdir(folder.c_str(), 0755);
      path = folder + "/f" + std::to_string(n) + ".dat";
    } else {
      path = root + "/" + dirs[static_cast<size_t>(n) % dirs.size()] + "/b" + std::to_string(n) + ".dat";
    }
    WriteFileOfSize(path, 64 + rng.Below(2048), rng);
  }
  return Seconds(t0, Clock::now());
}

// The peer: the same burst into a tree that nothing watches, then one rsync
// started right after the last write, with the flush that makes its copies
// as durable as the engine's, each in its own timing. Like the engine's
// first flush, the peer's meets the burst's own unwritten data.
double PeerBurst(const std::string& work, int tops, int subs, int files, int round) {
  const std::string src = work + "/peer-src", dst = work + "/peer-dst";
  const std::vector<std::string> dirs = MakeTree(src, tops, subs);
  if (RunProcess({"rsync", "-a", src + "/", dst + "/"}).exitCode != 0) Fail("rsync failed");
  sync();
  WriteBurst(src, dirs, files, round);
  RunResult rs = RunProcess({"rsync", "-a", src + "/", dst + "/"});
  if (rs.exitCode != 0) Fail("rsync failed with exit code " + std::to_string(rs.exitCode));
  RunResult fl = RunProcess({"sync", "-f", dst});
  if (fl.exitCode != 0) Fail("sync -f failed");
  const std::string diff = CompareTrees(src, dst, 1 << 20);
  if (!diff.empty()) Fail("rsync's target differs: " + diff);
  RemoveTree(src);
  RemoveTree(dst);
  return rs.seconds + fl.seconds;
}

BurstResult Burst(const std::string& work, int tops, int subs, int files, int round) {
  BurstResult result;
  result.peerSeconds = PeerBurst(work, tops, subs, files, round);
  const std::string src = work + "/src";
  const std::vector<std::string> dirs = MakeTree(src, tops, subs);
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
  sync();

  const double writeSeconds = WriteBurst(src, dirs, files, round);
  auto tLast = Clock::now();
  const int64_t lastWallMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();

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
  if (converged == Clock::time_point{}) {
    engine.Stop();
    Fail("the target never matched the source: " + diff);
  }
  // The runs that brought the target up to date, before another is made.
  std::vector<velm::RunRecord> runs;
  velm::LoadRunHistory(defaults.stateFolder, pair, runs);

  // The scan alone: the same full run, now with nothing to copy. A watched
  // backup's run that changes nothing writes no history line, so its end
  // shows in the status only.
  const int64_t convergedEnd = status().lastEndMs;
  const int32_t convergedCopies = status().copied;
  auto scanStart = Clock::now();
  if (!engine.RunNow(0)) Fail("the scan run was not accepted");
  deadline = scanStart + std::chrono::minutes(5);
  for (;;) {
    velm::PairStatus s = status();
    if (idle(s) && s.lastEndMs != convergedEnd) break;
    if (Clock::now() > deadline) Fail("the scan run did not finish");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  result.scanSeconds = Seconds(scanStart, Clock::now());
  if (status().copied != convergedCopies) Fail("the run after the target matched the source copied files");
  engine.Stop();

  // The tree held folders only before the burst.
  const size_t made = ListFiles(src).size(), arrived = ListFiles(dst).size();
  if (made != static_cast<size_t>(files) || arrived != made)
    Fail(std::to_string(arrived) + " of " + std::to_string(made) + " files arrived (" + std::to_string(files) +
         " created)");

  size_t newRuns = runs.size() > before.size() ? runs.size() - before.size() : 0;
  int failed = 0;
  std::string timeline;
  char buf[160];
  for (size_t k = newRuns; k-- > 0;) {  // newest first in the history
    const velm::RunRecord& r = runs[k];
    failed += r.failed;
    std::snprintf(buf, sizeof buf, "%s%s run from %+.2f s to %+.2f s, %d copied", timeline.empty() ? "" : ";",
                  r.fullScan ? "full" : "paths", static_cast<double>(r.startMs - lastWallMs) / 1000.0,
                  static_cast<double>(r.endMs - lastWallMs) / 1000.0, r.copied);
    timeline += buf;
  }
  result.seconds = Seconds(tLast, converged);
  std::printf(
      "watch/burst #%d: %d files created in %.2f s; every file backed up %.2f s after the last one (quiet "
      "period %.1f s included); after the last write: %s; a full run with nothing to copy: %.2f s\n",
      round + 1, files, writeSeconds, result.seconds, static_cast<double>(clock.quietMs) / 1000.0, timeline.c_str(),
      result.scanSeconds);
  std::fflush(stdout);
  if (failed != 0) Fail("the runs after the burst had failures");

  RemoveTree(work);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  StartLauncher();
  std::string kvwatch = argc > 1 && argv[1][0] != '-' ? argv[1] : "kvwatch";
  const bool small = SmallScale();
  const int tops = small ? 10 : 100;
  const int subs = 99;
  // --files N: a burst of another size on the same tree.
  const int files = ArgInt(argc, argv, "--files", small ? 5000 : 50000);

  std::string work = MakeWorkDir("watch");
  std::string tree = work + "/src";
  std::vector<std::string> dirs = MakeTree(tree, tops, subs);
  sync();
  std::printf("watch: a tree of %zu folders; warm page cache\n", dirs.size());
  Arming(kvwatch, tree, dirs.size());
  RemoveTree(tree);

  uint64_t queue = 0;
  std::printf(
      "watch/burst: %d files into a watched tree of %zu folders, about %d inotify records; the queue holds %s\n", files,
      dirs.size(), files * 3,
      kv::os::ReadInotifySetting("max_queued_events", queue) ? std::to_string(queue).c_str() : "?");
  PrintMachineLoad("watch/burst");
  std::vector<double> kelvaro, peer, scan;
  for (int round = 0; round < kRuns; ++round) {
    BurstResult r = Burst(work + "/burst" + std::to_string(round), tops, subs, files, round);
    kelvaro.push_back(r.seconds);
    peer.push_back(r.peerSeconds);
    scan.push_back(r.scanSeconds);
  }
  const Spread k = SpreadOf(kelvaro), p = SpreadOf(peer), sc = SpreadOf(scan);
  std::printf(
      "watch/burst: all backed up after the last write %.2f s (median of %d, %.2f-%.2f) | rsync -a and sync -f "
      "started at the last write %.2f s (%.2f-%.2f); the full scan alone %.2f s (%.2f-%.2f)\n",
      k.median, kRuns, k.min, k.max, p.median, p.min, p.max, sc.median, sc.min, sc.max);
  PrintMachineLoad("watch/burst");
  PrintRatioSpread("watch", "burst", "time", Ratios(kelvaro, peer));
  RemoveTree(work);
  return 0;
}
