#pragma once
// Shared pieces of the side-by-side benchmarks: scale, generated trees,
// running one side as its own process and reading its peak RSS from wait4.
#include <cstdint>
#include <string>
#include <vector>

namespace kvbench {

bool SmallScale();  // BENCH_SCALE=small

struct RunResult {
  double seconds = 0;
  long maxRssKiB = 0;  // ru_maxrss of the side's process tree (wait4)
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

// The folder for generated data that is kept between runs: $BENCH_DIR, or
// /tmp/kv-bench; created when missing.
std::string BenchDataDir();

// A fresh folder inside parent (created when missing).
std::string MakeTempDirIn(const std::string& parent, const std::string& name);

bool PathExists(const std::string& path);

// Free bytes on the file system that holds path; 0 when unknown.
uint64_t FreeBytes(const std::string& path);

}  // namespace kvbench
