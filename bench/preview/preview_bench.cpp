// Preview benchmark: the preview's comparison (its compare worker, rows
// taken every 150 ms as the dialog takes them) against the engine's own
// planning of the same tree (PlanMirror into a sink that counts), on the
// tree shape of the mirror benchmark: 20,000 files in 1,000 folders. File
// sizes do not matter to a comparison, which only lists and stats, so the
// files are small. Each side runs as its own process (this program with
// --side) and reports the time of the comparison alone; peak RSS comes from
// wait4. Warm page cache; medians of kRuns runs with their spread. Wall time
// and CPU time (all threads of the side) are both given: on a busy machine
// the wall time of the side with more threads varies most.
//   (a) empty target: every entry is a new-file row;
//   (b) target equal to the source: no rows, the comparison alone.
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "BenchUtil.h"
#include "engine/MirrorPlanner.h"
#include "engine/RunControl.h"
#include "pages/PreviewWorkers.h"
#include "platform/os/CaseProbe.h"
#include "platform/os/Encoding.h"

using namespace kvbench;

namespace {

// CPU seconds of the whole process (every thread), for the share of a run
// that does not depend on how busy the machine is.
double CpuNow() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

velm::MirrorOptions Options(const std::string& state) {
  velm::MirrorOptions o;
  o.deleteExtra = true;
  o.stateFolder = kv::os::BytesToWide(state);
  return o;
}

// One comparison; its seconds and the number of operations into out.
int RunSide(const std::string& side, const std::string& src, const std::string& dst, const std::string& state,
            const std::string& out) {
  const std::wstring wsrc = kv::os::BytesToWide(src), wdst = kv::os::BytesToWide(dst);
  const velm::MirrorOptions options = Options(state);
  std::size_t ops = 0;
  double seconds = 0, cpu = 0;
  const double start = Now(), cpuStart = CpuNow();
  if (side == "engine") {
    velm::RunControl control;
    // Folder times are no row of the preview: they are counted on neither side.
    const velm::OpSink sink = [&](const velm::MirrorOp& op) {
      if (op.kind != velm::MirrorOpKind::FolderInfo) ++ops;
      return true;
    };
    std::wstring error;
    velm::PlanMirror(wsrc, wdst, std::wstring(), options, &control, sink, &error, nullptr,
                     kv::os::FolderFoldsCase(wdst));
    seconds = Now() - start;
    cpu = CpuNow() - cpuStart;
  } else {
    velm::BackupJob job;
    job.name = L"bench";
    job.pair.src = wsrc;
    job.pair.dst = wdst;
    CPreviewWorkers workers;
    workers.StartCompare({job}, options);
    std::vector<PreviewRow> rows;
    double lastTake = Now();
    while (!workers.IsFinished()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (Now() - lastTake >= 0.150) {
        std::vector<PreviewRow> taken = workers.TakePendingRows();
        rows.insert(rows.end(), std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end()));
        lastTake = Now();
      }
    }
    workers.FinishOff();
    for (PreviewRow& r : workers.TakePendingRows()) rows.push_back(std::move(r));
    ops = rows.size();
    // The rows are the dialog's: freeing them is no part of the comparison.
    seconds = Now() - start;
    cpu = CpuNow() - cpuStart;
  }
  std::ofstream(out) << seconds << " " << cpu << " " << ops << "\n";
  return 0;
}

struct Measured {
  std::vector<double> seconds, cpu, rss;
  std::size_t ops = 0;
};

void RunOnce(const std::string& self, const std::string& side, const std::string& src, const std::string& dst,
             const std::string& work, Measured& m) {
  const std::string out = work + "/result-" + side;
  const RunResult r = RunProcess({self, "--side", side, src, dst, work + "/state", out});
  if (r.exitCode != 0) {
    std::fprintf(stderr, "%s side failed with exit code %d\n", side.c_str(), r.exitCode);
    std::exit(1);
  }
  std::ifstream in(out);
  double seconds = 0, cpu = 0;
  std::size_t ops = 0;
  if (!(in >> seconds >> cpu >> ops)) {
    std::fprintf(stderr, "%s side wrote no result\n", side.c_str());
    std::exit(1);
  }
  m.seconds.push_back(seconds);
  m.cpu.push_back(cpu);
  m.rss.push_back(static_cast<double>(r.maxRssKiB));
  m.ops = ops;
}

std::string Text(const std::vector<double>& v, const char* unit, double scale) {
  const Spread s = SpreadOf(v);
  char buf[128];
  std::snprintf(buf, sizeof buf, "%.1f %s (%.1f-%.1f)", s.median * scale, unit, s.min * scale, s.max * scale);
  return buf;
}

void Scenario(const std::string& label, const std::string& self, const std::string& src, const std::string& dst,
              const std::string& work) {
  Measured pv, en;
  // The engine first in each round: any cache advantage of running second
  // goes to the preview's side only after the engine had it too.
  for (int i = 0; i < kRuns; ++i) {
    RunOnce(self, "engine", src, dst, work, en);
    RunOnce(self, "preview", src, dst, work, pv);
  }
  if (pv.ops != en.ops) {
    std::fprintf(stderr, "preview/%s: the preview listed %zu rows, the engine planned %zu operations\n",
                 label.c_str(), pv.ops, en.ops);
    std::exit(1);
  }
  std::printf(
      "preview/%s (warm page cache, median of %d, %zu operations): preview %s, cpu %s, %s | engine %s, cpu %s, %s\n",
      label.c_str(), kRuns, en.ops, Text(pv.seconds, "ms", 1000).c_str(), Text(pv.cpu, "ms", 1000).c_str(),
      Text(pv.rss, "KiB", 1).c_str(), Text(en.seconds, "ms", 1000).c_str(), Text(en.cpu, "ms", 1000).c_str(),
      Text(en.rss, "KiB", 1).c_str());
  PrintRatioSpread("preview", label, "time", Ratios(pv.seconds, en.seconds));
  PrintRatioSpread("preview", label, "cpu", Ratios(pv.cpu, en.cpu));
  PrintRatioSpread("preview", label, "rss", Ratios(pv.rss, en.rss));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 7 && std::string(argv[1]) == "--side") return RunSide(argv[2], argv[3], argv[4], argv[5], argv[6]);
  StartLauncher();
  const std::string self = "/proc/self/exe";
  char path[4096];
  const ssize_t n = readlink(self.c_str(), path, sizeof path - 1);
  if (n <= 0) return 1;
  path[n] = 0;
  const bool small = SmallScale();
  const int files = small ? 2000 : 20000;
  const int folders = small ? 100 : 1000;
  const std::string work = MakeWorkDir("preview");
  const std::string src = work + "/src";
  MakeDirs(work + "/state");
  Rng rng(42);
  std::vector<std::string> dirs;
  for (int i = 0; i < folders; ++i) {
    std::string d = "d" + std::to_string(i / 20) + "/s" + std::to_string(i % 20);
    MakeDirs(src + "/" + d);
    dirs.push_back(d);
  }
  for (int i = 0; i < files; ++i)
    WriteFileOfSize(src + "/" + dirs[rng.Below(dirs.size())] + "/f" + std::to_string(i) + ".dat",
                    1 + rng.Below(256), rng);
  sync();
  std::printf("preview: %d files in %d folders\n", files, folders);
  Scenario("compare", path, src, work + "/dst-empty", work);
  LinkCopy(src, work + "/dst-equal");
  Scenario("unchanged", path, src, work + "/dst-equal", work);
  RemoveTree(work);
  return 0;
}
