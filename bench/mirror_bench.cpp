// Mirror benchmark: Kelvaro's planner and executor against `rsync -a --delete`
// on the same generated trees, each side its own process, warm page cache.
//   (a) initial mirror, (b) re-run with nothing changed,
//   (c) 1 % of files modified, 0.5 % added, 0.5 % deleted.
// Each scenario runs kRuns times, every run on a fresh target (an empty one
// for (a), the target as it was before the changes for (c)); the figures
// are medians with their spread.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "BenchUtil.h"

using namespace kvbench;

namespace {

struct Side {
  std::string name;
  std::string dst;
  std::vector<std::string> argv(const std::string& tool, const std::string& src) const {
    if (name == "kelvaro") return {tool, src, dst};
    return {"rsync", "-a", "--delete", src + "/", dst + "/"};
  }
};

RunResult Run(const Side& side, const std::string& tool, const std::string& src) {
  RunResult r = RunProcess(side.argv(tool, src));
  if (r.exitCode != 0) {
    std::fprintf(stderr, "%s failed with exit code %d\n", side.name.c_str(), r.exitCode);
    std::exit(1);
  }
  return r;
}

// kRuns runs of both sides, rsync first in each round so that any cache
// advantage of running second goes to the peer, not to us. prepare, when
// given, sets up a side's target before each of its runs (not measured).
// The page cache is settled (`sync`, not measured) before every timed run:
// rsync flushes nothing, and its write-back would otherwise fall into the
// next run, whose flush of the file system waits for it.
void Scenario(const std::string& label, const std::vector<Side>& sides, const std::string& tool, const std::string& src,
              const std::function<void(const Side&)>& prepare) {
  Series kv, rs;
  for (int i = 0; i < kRuns; ++i) {
    if (prepare) prepare(sides[1]);
    sync();
    rs.Add(Run(sides[1], tool, src));
    if (prepare) prepare(sides[0]);
    sync();
    kv.Add(Run(sides[0], tool, src));
  }
  for (const auto& s : sides) {
    std::string diff = CompareTrees(src, s.dst, 1 << 20);
    if (!diff.empty()) {
      std::fprintf(stderr, "%s: %s target differs from source: %s\n", label.c_str(), s.name.c_str(), diff.c_str());
      std::exit(1);
    }
  }
  std::printf("mirror/%s (warm page cache, median of %d): kelvaro %s | rsync %s\n", label.c_str(), kRuns,
              kv.Text().c_str(), rs.Text().c_str());
  PrintRatioSpread("mirror", label, "time", Ratios(kv.seconds, rs.seconds));
  PrintRatioSpread("mirror", label, "rss", Ratios(kv.rssKiB, rs.rssKiB));
  PrintRatioSpread("mirror", label, "cpu", Ratios(kv.cpuSeconds, rs.cpuSeconds));
}

}  // namespace

int main(int argc, char** argv) {
  StartLauncher();
  PrintMachineLoad("mirror");
  std::string tool = argc > 1 ? argv[1] : "kvmirror";
  const bool small = SmallScale();
  const int files = small ? 2000 : 20000;
  const int folders = small ? 100 : 1000;
  const uint64_t bigSize = small ? (8ull << 20) : (256ull << 20);

  std::string work = MakeWorkDir("mirror");
  std::string src = work + "/src";
  std::vector<Side> sides = {{"kelvaro", work + "/dst-kelvaro"}, {"rsync", work + "/dst-rsync"}};
  Rng rng(42);

  // 1,000 folders in two levels, files of 1-64 KiB spread over them, plus four big files.
  std::vector<std::string> dirs;
  for (int i = 0; i < folders; ++i) {
    std::string d = "d" + std::to_string(i / 20) + "/s" + std::to_string(i % 20);
    MakeDirs(src + "/" + d);
    dirs.push_back(d);
  }
  std::vector<std::string> names;
  for (int i = 0; i < files; ++i) {
    std::string rel = dirs[rng.Below(dirs.size())] + "/f" + std::to_string(i) + ".dat";
    WriteFileOfSize(src + "/" + rel, 1024 + rng.Below(63 * 1024 + 1), rng);
    names.push_back(rel);
  }
  for (int i = 0; i < 4; ++i) WriteFileOfSize(src + "/big" + std::to_string(i) + ".bin", bigSize, rng);
  sync();
  std::printf("mirror: %d files in %d folders plus 4 files of %llu MiB\n", files, folders,
              static_cast<unsigned long long>(bigSize >> 20));

  // Every run of the first mirror starts from an empty target.
  Scenario("initial", sides, tool, src, [](const Side& side) { RemoveTree(side.dst); });
  Scenario("unchanged", sides, tool, src, nullptr);
  // The target as it stands before the changes, for every run of the
  // changed scenario to start from.
  const std::string before = work + "/dst-before";
  LinkCopy(sides[1].dst, before);

  // 1 % modified (same size, new content and time), 0.5 % added, 0.5 % deleted.
  for (int i = 0; i < files / 100; ++i) {
    const std::string path = src + "/" + names[rng.Below(names.size())];
    struct stat before {};
    stat(path.c_str(), &before);
    WriteFileOfSize(path, 1024 + rng.Below(63 * 1024 + 1), rng);
    // A time clearly apart from the old one, whatever the clock did meanwhile.
    struct timespec times[2] = {{0, UTIME_OMIT}, {before.st_mtim.tv_sec + 100, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
  }
  for (int i = 0; i < files / 200; ++i) {
    std::string rel = dirs[rng.Below(dirs.size())] + "/new" + std::to_string(i) + ".dat";
    WriteFileOfSize(src + "/" + rel, 1024 + rng.Below(63 * 1024 + 1), rng);
  }
  for (int i = 0; i < files / 200; ++i) unlink((src + "/" + names[rng.Below(names.size())]).c_str());
  Scenario("changed", sides, tool, src, [&](const Side& side) { LinkCopy(before, side.dst); });

  RemoveTree(work);
  return 0;
}
