#pragma once
// Shared pieces of the side-by-side benchmarks: scale, generated trees,
// running one side as its own process and reading its peak RSS from wait4.
#include <cstdint>
#include <string>
#include <vector>

namespace kvbench {

bool SmallScale();  // BENCH_SCALE=small

// The value after the option `name` on the command line: as a number, or
// fallback; as text, or null.
int ArgInt(int argc, char** argv, const char* name, int fallback);
const char* ArgText(int argc, char** argv, const char* name);

struct RunResult {
  double seconds = 0;
  long maxRssKiB = 0;  // ru_maxrss of the side's process tree (wait4)
  // User plus system time of the side's process tree (wait4): steadier than
  // the elapsed time on a machine that others keep busy.
  double cpuSeconds = 0;
  int exitCode = -1;
};

// Call first in main, before the benchmark allocates: forks the small
// process that starts every measured side (see BenchUtil.cpp for why).
void StartLauncher();
// Runs argv as a child process (no shell, stdout discarded) and waits for it.
RunResult RunProcess(const std::vector<std::string>& argv);

// A fresh folder for the benchmark's data ($BENCH_DIR or the temporary folder).
std::string MakeWorkDir(const std::string& name);
void RemoveTree(const std::string& path);
void MakeDirs(const std::string& path);

// Deterministic pseudo-random numbers so both sides see the same data.
struct Rng {
  uint64_t s;
  explicit Rng(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint64_t Next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  uint64_t Below(uint64_t n) { return Next() % n; }
};

void WriteFileOfSize(const std::string& path, uint64_t size, Rng& rng);

// Every regular file below root, relative, sorted.
std::vector<std::string> ListFiles(const std::string& root);

// Compares two trees (without a top-level _Versionen) by the set of entries, file sizes, modification times
// (to the second) and, for files up to compareBytesUpTo, content. Returns an
// empty text when they match, else the first difference.
std::string CompareTrees(const std::string& a, const std::string& b, uint64_t compareBytesUpTo);

// Drops the page cache when allowed (root); false otherwise.
bool DropCaches();

void PrintRatio(const std::string& bench, const std::string& scenario, const std::string& metric, double value);

// Runs of each scenario: the figures are medians of this many runs, with
// their spread.
inline constexpr int kRuns = 5;

struct Spread {
  double median = 0, min = 0, max = 0;
};
Spread SpreadOf(std::vector<double> values);

// The ratio line with the median of the per-run ratios, followed by their
// spread (min-max); a spread that reaches from below 1.0 to above it is
// marked as crossing 1.0.
void PrintRatioSpread(const std::string& bench, const std::string& scenario, const std::string& metric,
                      const std::vector<double>& ratios);

// One side of a scenario over its runs.
struct Series {
  std::vector<double> seconds;
  std::vector<double> rssKiB;
  std::vector<double> cpuSeconds;
  void Add(const RunResult& r) {
    seconds.push_back(r.seconds);
    rssKiB.push_back(static_cast<double>(r.maxRssKiB));
    cpuSeconds.push_back(r.cpuSeconds);
  }
  // "median s (min-max), median KiB, cpu median s (min-max)"
  std::string Text() const;
};

// Prints the machine's load (the one-minute average of runnable tasks) and
// its cores, so that a reader can tell figures of a busy machine.
void PrintMachineLoad(const std::string& bench);

// Per-run ratios a[i] / b[i].
std::vector<double> Ratios(const std::vector<double>& a, const std::vector<double>& b);

// A copy of the tree from at to (which is removed first) whose files are
// hard links: cheap, and safe as long as both sides replace files by
// renaming a new one over them, as rsync, unison and Kelvaro do.
void LinkCopy(const std::string& from, const std::string& to);

// The folder for generated data that is kept between runs: $BENCH_DIR, or
// /tmp/kv-bench; created when missing.
std::string BenchDataDir();

// A fresh folder inside parent (created when missing).
std::string MakeTempDirIn(const std::string& parent, const std::string& name);

bool PathExists(const std::string& path);

// Free bytes on the file system that holds path; 0 when unknown.
uint64_t FreeBytes(const std::string& path);

}  // namespace kvbench
