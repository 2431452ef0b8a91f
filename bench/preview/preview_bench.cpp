// Preview benchmark: the preview's comparison (its compare worker, rows
// taken every 150 ms as the dialog takes them) against the engine's own
// planning of the same tree (PlanMirror into a sink that counts), on the
// tree shape of the mirror benchmark: 20,000 files in 1,000 folders. File
// sizes do not matter to a comparison, which only lists and stats, so the
// files are small. Each side runs as its own process (this program with
// --side) and reports the time of the comparison alone; peak RSS comes from
// wait4. Warm page cache: one round of both sides that is not counted comes
// first, then kRounds rounds, each of both sides one right after the other,
// in turns first, so that neither side keeps the better moment of a busy
// machine; the ratios are per round, their median with the spread. Wall
// time and CPU time (all threads of the side) are both given, with the
// page faults of the comparison. The planners pick their listing threads
// from the machine's load, so two sides that saw another load would list
// differently: the number is chosen once per round, by the load at its
// start, and both sides of the round list with it.
//   (a) empty target: every entry is a new-file row;
//   (b) target equal to the source: no rows, the comparison alone.
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "BenchUtil.h"
#include "engine/ListingPrefetch.h"
#include "engine/MirrorPlanner.h"
#include "engine/RunControl.h"
#include "pages/PreviewWorkers.h"
#include "platform/os/CaseProbe.h"
#include "platform/os/Encoding.h"

using namespace kvbench;

namespace {

// Rounds of each scenario after the warm-up round.
constexpr int kRounds = 9;
static_assert(kRounds >= kRuns);

// CPU seconds of the whole process (every thread), for the share of a run
// that does not depend on how busy the machine is.
double CpuNow() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

long MinorFaults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

velm::MirrorOptions Options(const std::string& state) {
  velm::MirrorOptions o;
  o.deleteExtra = true;
  o.stateFolder = kv::os::BytesToWide(state);
  return o;
}

// One comparison; its seconds and the number of operations into out.
int RunSide(const std::string& side, const std::string& src, const std::string& dst, const std::string& state,
            const std::string& out, unsigned threads) {
  const std::wstring wsrc = kv::os::BytesToWide(src), wdst = kv::os::BytesToWide(dst);
  const velm::MirrorOptions options = Options(state);
  std::size_t ops = 0;
  double seconds = 0, cpu = 0;
  long faults = 0;
  velm::OverrideListingThreads(threads);
  const long faultsStart = MinorFaults();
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
    faults = MinorFaults() - faultsStart;
  } else {
    velm::BackupJob job;
    job.name = L"bench";
    job.pair.src = wsrc;
    job.pair.dst = wdst;
    CPreviewWorkers workers;
    workers.StartCompare({job}, options);
    // The rows go where the dialog keeps them, taken as its timer takes them.
    std::vector<PreviewRow> rows;
    // The wait wakes at the end at once: no polling thread competes with
    // the worker for a core, and the end is seen when it comes.
    while (!workers.WaitForFinish(std::chrono::milliseconds(150))) workers.TakePendingRows(rows);
    workers.FinishOff();
    workers.TakePendingRows(rows);
    ops = rows.size();
    // The rows are the dialog's: freeing them is no part of the comparison.
    seconds = Now() - start;
    cpu = CpuNow() - cpuStart;
    faults = MinorFaults() - faultsStart;
  }
  std::ofstream(out) << seconds << " " << cpu << " " << ops << " " << faults << " " << velm::ListingThreads(wsrc, wdst)
                     << "\n";
  return 0;
}

struct Measured {
  std::vector<double> seconds, cpu, rss, faults, threads;
  std::size_t ops = 0;
};

void RunOnce(const std::string& self, const std::string& side, const std::string& src, const std::string& dst,
             const std::string& work, unsigned threads, Measured* m) {
  const std::string out = work + "/result-" + side;
  const RunResult r = RunProcess({self, "--side", side, src, dst, work + "/state", out, std::to_string(threads)});
  if (r.exitCode != 0) {
    std::fprintf(stderr, "%s side failed with exit code %d\n", side.c_str(), r.exitCode);
    std::exit(1);
  }
  std::ifstream in(out);
  double seconds = 0, cpu = 0, faults = 0;
  std::size_t ops = 0;
  double listed = 0;
  if (!(in >> seconds >> cpu >> ops >> faults >> listed) || listed != threads) {
    std::fprintf(stderr, "%s side wrote no result, or listed with other threads than asked\n", side.c_str());
    std::exit(1);
  }
  if (!m) return;  // the warm-up round
  m->seconds.push_back(seconds);
  m->cpu.push_back(cpu);
  m->rss.push_back(static_cast<double>(r.maxRssKiB));
  m->faults.push_back(faults);
  m->threads.push_back(listed);
  m->ops = ops;
}

// "median unit (min-max)"; counts (no scale) without decimals.
std::string Text(const std::vector<double>& v, const char* unit, double scale) {
  const Spread s = SpreadOf(v);
  const int decimals = scale == 1 ? 0 : 1;
  char buf[128];
  std::snprintf(buf, sizeof buf, "%.*f%s%s (%.*f-%.*f)", decimals, s.median * scale, *unit ? " " : "", unit, decimals,
                s.min * scale, decimals, s.max * scale);
  return buf;
}

void Scenario(const std::string& label, const std::string& self, const std::string& src, const std::string& dst,
              const std::string& work) {
  Measured pv, en;
  PrintMachineLoad("preview/" + label);
  const std::wstring wsrc = kv::os::BytesToWide(src), wdst = kv::os::BytesToWide(dst);
  RunOnce(self, "engine", src, dst, work, velm::ListingThreads(wsrc, wdst), nullptr);
  RunOnce(self, "preview", src, dst, work, velm::ListingThreads(wsrc, wdst), nullptr);
  for (int i = 0; i < kRounds; ++i) {
    const unsigned threads = velm::ListingThreads(wsrc, wdst);
    const bool engineFirst = i % 2 == 0;
    RunOnce(self, engineFirst ? "engine" : "preview", src, dst, work, threads, engineFirst ? &en : &pv);
    RunOnce(self, engineFirst ? "preview" : "engine", src, dst, work, threads, engineFirst ? &pv : &en);
  }
  if (pv.ops != en.ops) {
    std::fprintf(stderr, "preview/%s: the preview listed %zu rows, the engine planned %zu operations\n", label.c_str(),
                 pv.ops, en.ops);
    std::exit(1);
  }
  std::printf(
      "preview/%s (warm page cache, median of %d rounds after a warm-up, %zu operations): preview %s, cpu %s, %s, "
      "%s | engine %s, cpu %s, %s, %s\n",
      label.c_str(), kRounds, en.ops, Text(pv.seconds, "ms", 1000).c_str(), Text(pv.cpu, "ms", 1000).c_str(),
      Text(pv.faults, "faults", 1).c_str(), Text(pv.rss, "KiB", 1).c_str(), Text(en.seconds, "ms", 1000).c_str(),
      Text(en.cpu, "ms", 1000).c_str(), Text(en.faults, "faults", 1).c_str(), Text(en.rss, "KiB", 1).c_str());
  std::printf("preview/%s: listing threads per round, the same on both sides: %s\n", label.c_str(),
              Text(en.threads, "", 1).c_str());
  PrintRatioSpread("preview", label, "time", Ratios(pv.seconds, en.seconds));
  PrintRatioSpread("preview", label, "cpu", Ratios(pv.cpu, en.cpu));
  PrintRatioSpread("preview", label, "rss", Ratios(pv.rss, en.rss));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 8 && std::string(argv[1]) == "--side")
    return RunSide(argv[2], argv[3], argv[4], argv[5], argv[6], static_cast<unsigned>(std::atoi(argv[7])));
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
    WriteFileOfSize(src + "/" + dirs[rng.Below(dirs.size())] + "/f" + std::to_string(i) + ".dat", 1 + rng.Below(256),
                    rng);
  sync();
  std::printf("preview: %d files in %d folders\n", files, folders);
  Scenario("compare", path, src, work + "/dst-empty", work);
  LinkCopy(src, work + "/dst-equal");
  Scenario("unchanged", path, src, work + "/dst-equal", work);
  RemoveTree(work);
  return 0;
}
