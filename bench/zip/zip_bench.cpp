// ZIP benchmark: Kelvaro's ZIP backup against Info-ZIP's `zip -r -q -6` on
// the same generated tree at the same level, each side its own process,
// warm page cache (the tree was just written and is read once before).
// Both archives are checked with `unzip -tq` afterwards.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchUtil.h"

using namespace kvbench;

namespace {

// Text-like content that deflate really works on: words of a small
// vocabulary in random order, so matches are short and frequent.
void WriteText(const std::string& path, uint64_t size, Rng& rng) {
  static const char* words[] = {"backup ", "archive ", "folder ", "Datei ", "Sicherung ", "the ",   "of ",
                                "and ",    "2024 ",    "\n",      "value=", "42 ",        "Größe ", "zip "};
  std::string s;
  s.reserve(size + 16);
  while (s.size() < size) s += words[rng.Below(sizeof words / sizeof words[0])];
  s.resize(size);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(s.data(), 1, s.size(), f) != s.size()) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
  std::fclose(f);
}

uint64_t FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

RunResult Measure(const std::vector<std::string>& argv, const std::string& archive, int repeats) {
  RunResult best;
  for (int i = 0; i < repeats; ++i) {
    ::unlink(archive.c_str());
    RunResult r = RunProcess(argv);
    if (r.exitCode != 0) {
      std::fprintf(stderr, "%s failed with exit code %d\n", argv[0].c_str(), r.exitCode);
      std::exit(1);
    }
    if (i == 0 || r.seconds < best.seconds) best.seconds = r.seconds;
    if (r.maxRssKiB > best.maxRssKiB) best.maxRssKiB = r.maxRssKiB;
    best.exitCode = 0;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  StartLauncher();
  const std::string tool = argc > 1 ? argv[1] : "kvzip";
  const bool small = SmallScale();
  const int files = small ? 2000 : 20000;
  const int folders = small ? 100 : 1000;
  const uint64_t bigSize = small ? (8ull << 20) : (128ull << 20);
  const int repeats = small ? 3 : 2;

  const std::string work = MakeWorkDir("zip");
  const std::string src = work + "/src";
  Rng rng(7);
  std::vector<std::string> dirs;
  for (int i = 0; i < folders; ++i) {
    std::string d = "d" + std::to_string(i / 20) + "/s" + std::to_string(i % 20);
    MakeDirs(src + "/" + d);
    dirs.push_back(d);
  }
  // Three in four files are text (1-64 KiB), the rest random bytes; two big
  // files, one of each kind.
  for (int i = 0; i < files; ++i) {
    const std::string path = src + "/" + dirs[rng.Below(dirs.size())] + "/f" + std::to_string(i) + ".dat";
    const uint64_t size = 1024 + rng.Below(63 * 1024 + 1);
    if (i % 4 == 3)
      WriteFileOfSize(path, size, rng);
    else
      WriteText(path, size, rng);
  }
  WriteText(src + "/big-text.log", bigSize, rng);
  WriteFileOfSize(src + "/big-random.bin", bigSize, rng);
  sync();
  std::printf("zip: %d files in %d folders plus 2 files of %llu MiB, level 6\n", files, folders,
              static_cast<unsigned long long>(bigSize >> 20));

  const std::string kvArchive = work + "/kelvaro.zip";
  const std::string zipArchive = work + "/infozip.zip";
  // Info-ZIP first, so that any advantage of running second goes to the peer.
  Measure({"zip", "-r", "-q", "-6", zipArchive, src}, zipArchive, 1);  // warms the page cache
  RunResult peer = Measure({"zip", "-r", "-q", "-6", zipArchive, src}, zipArchive, repeats);
  RunResult kv = Measure({tool, src, kvArchive, "6"}, kvArchive, repeats);

  for (const std::string& a : {kvArchive, zipArchive}) {
    if (std::system(("unzip -tq '" + a + "' >/dev/null").c_str()) != 0) {
      std::fprintf(stderr, "%s does not test clean\n", a.c_str());
      return 1;
    }
  }
  std::printf("zip/pack (warm page cache): kelvaro %.3f s, %ld KiB, %llu bytes | zip %.3f s, %ld KiB, %llu bytes\n",
              kv.seconds, kv.maxRssKiB, static_cast<unsigned long long>(FileSize(kvArchive)), peer.seconds,
              peer.maxRssKiB, static_cast<unsigned long long>(FileSize(zipArchive)));
  PrintRatio("zip", "pack", "time", kv.seconds / peer.seconds);
  PrintRatio("zip", "pack", "rss", static_cast<double>(kv.maxRssKiB) / static_cast<double>(peer.maxRssKiB));

  RemoveTree(work);
  return 0;
}
