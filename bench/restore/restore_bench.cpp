// Restore benchmark: a whole backup of 43,000 files in 4,300 folders
// (BENCH_SCALE=small: 3,000 in 300), sizes 0-16 KiB, restored into an empty
// folder by Kelvaro's restore (kvrestore: the listing and the engine's copy
// path, each file flushed before its rename) against `rsync -a` followed by
// `sync -f` on its target, so that both end with the data on the device.
// Each side its own process, warm page cache, the write-back of what ran
// before settled (`sync`) before every timed run; median of kRuns runs with
// their spread. Both results are compared with the backup afterwards.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchUtil.h"

using namespace kvbench;

namespace {

constexpr uint64_t kSeed = 43;
constexpr uint64_t kMaxFileSize = 16 * 1024;

RunResult Run(const std::vector<std::string>& argv, const char* what) {
  RunResult r = RunProcess(argv);
  if (r.exitCode != 0) {
    std::fprintf(stderr, "restore: %s failed with exit code %d\n", what, r.exitCode);
    std::exit(1);
  }
  return r;
}

void Check(const std::string& backup, const std::string& dst) {
  const std::string diff = CompareTrees(backup, dst, kMaxFileSize);
  if (!diff.empty()) {
    std::fprintf(stderr, "restore: %s differs from the backup: %s\n", dst.c_str(), diff.c_str());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  StartLauncher();
  PrintMachineLoad("restore");
  const std::string tool = argc > 1 ? argv[1] : "kvrestore";
  const int files = SmallScale() ? 3000 : 43000;
  const int folders = files / 10;

  const std::string work = MakeWorkDir("restore");
  const std::string backup = work + "/backup";
  std::vector<std::string> dirs;
  for (int i = 0; i < folders; ++i) {
    const std::string d = "t" + std::to_string(i / 100) + "/s" + std::to_string(i % 100);
    MakeDirs(backup + "/" + d);
    dirs.push_back(d);
  }
  Rng rng(kSeed);
  for (int i = 0; i < files; ++i)
    WriteFileOfSize(backup + "/" + dirs[rng.Below(dirs.size())] + "/f" + std::to_string(i) + ".dat",
                    rng.Below(kMaxFileSize + 1), rng);
  sync();
  std::printf("restore: %d files in %d folders, sizes 0-16 KiB, seed %llu\n", files, folders,
              static_cast<unsigned long long>(kSeed));

  const std::string dstRsync = work + "/dst-rsync";
  const std::string dstKv = work + "/dst-kelvaro";
  const std::vector<std::string> rsync = {
      "env", "KV_FLUSH=" + dstRsync, "sh",          "-c", "\"$@\" && exec sync -f \"$KV_FLUSH\"", "sh", "rsync",
      "-a",  backup + "/",           dstRsync + "/"};
  const std::vector<std::string> kv = {tool, backup, dstKv};
  // The peer first in each round, so that any cache advantage of running second goes to it.
  Series peer, ours;
  for (int i = 0; i < kRuns; ++i) {
    RemoveTree(dstRsync);
    sync();
    peer.Add(Run(rsync, "rsync + sync -f"));
    RemoveTree(dstKv);
    sync();
    ours.Add(Run(kv, "kelvaro"));
  }
  Check(backup, dstRsync);
  Check(backup, dstKv);
  std::printf("restore/all (warm page cache, median of %d): kelvaro %s | rsync -a + sync -f %s\n", kRuns,
              ours.Text().c_str(), peer.Text().c_str());
  PrintRatioSpread("restore", "all", "time", Ratios(ours.seconds, peer.seconds));
  PrintRatioSpread("restore", "all", "rss", Ratios(ours.rssKiB, peer.rssKiB));
  PrintRatioSpread("restore", "all", "cpu", Ratios(ours.cpuSeconds, peer.cpuSeconds));
  RemoveTree(work);
  return 0;
}
