// The engine at scale: one backup run through the whole engine (kvscale)
// against `rsync -a --delete` on a generated tree of 300,000 files in 30,000
// folders (BENCH_SCALE=small: 3,000 in 300; BENCH_SCALE=medium: 30,000 in
// 3,000), each side its own process,
// warm page cache.
//   initial  first mirror into an empty target; also against two peers that
//            end on the device as a Kelvaro copy does: rsync followed by
//            `sync -f` on its target (initial-durable), and the floor of
//            a durable copy, `cp -a` followed by `sync -f` (initial-floor).
//            Each side's flush is inside its own timing, and the page cache
//            is settled (`sync`) before every timed run, so that no side
//            pays for another's write-back.
//   rescan   nothing changed; also against two floors over both trees: one
//            `find SRC DST -printf '%s %T@\n'`, and syscall_floor, a
//            single-threaded walk doing only getdents64 and statx
//   rescan-pool  the same run with the listing pool at the most the engine
//            chooses by itself against the single walk, both fixed whatever
//            the disks and cores: the pool's time and memory
//   rescan-excludes  the same with eight exclude patterns that match nothing
//            (rsync gets the same patterns)
//   growth   peak RSS of the no-change run at a tenth of the files and at all
//   held     the deletions of two thirds of the target held by the guard
// The source trees are kept in $BENCH_DIR (default /tmp/kv-bench) and reused
// when present; the seed makes them the same on every machine.
// BENCH_SCENARIOS=rescan,rescan-pool (names separated by commas) runs only
// those; without initial, both targets are made once, unmeasured.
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

constexpr uint64_t kSeed = 42;
constexpr uint64_t kMaxFileSize = 16 * 1024;

struct TreeSpec {
  int files;
  int folders;
};

std::string TreeName(const TreeSpec& t) {
  return "scale-src-" + std::to_string(t.files) + "-" + std::to_string(t.folders) + "-seed" + std::to_string(kSeed);
}

// Folders in two levels: t<k> with s<j> below each, every one of them
// holding files.
std::vector<std::string> Folders(const TreeSpec& t) {
  const int top = t.folders >= 300 ? t.folders / 300 : 1;
  const int perTop = t.folders / top;  // the top folder and its subfolders
  std::vector<std::string> dirs;
  for (int k = 0; k < top; ++k) {
    const std::string d = "t" + std::to_string(k);
    dirs.push_back(d);
    for (int j = 1; j < perTop; ++j) dirs.push_back(d + "/s" + std::to_string(j));
  }
  return dirs;
}

// Sizes 0 to 16 KiB, folders chosen at random.
void Generate(const std::string& root, const TreeSpec& t) {
  const std::vector<std::string> dirs = Folders(t);
  for (const auto& d : dirs) MakeDirs(root + "/" + d);
  Rng rng(kSeed);
  for (int i = 0; i < t.files; ++i) {
    const std::string& d = dirs[rng.Below(dirs.size())];
    WriteFileOfSize(root + "/" + d + "/f" + std::to_string(i) + ".dat", rng.Below(kMaxFileSize + 1), rng);
  }
}

// The source tree of spec below data, generated unless a complete one is there.
std::string SourceTree(const std::string& data, const TreeSpec& t) {
  const std::string root = data + "/" + TreeName(t);
  const std::string done = root + ".complete";
  if (PathExists(done) && PathExists(root)) {
    std::printf("scale: reusing %s\n", root.c_str());
    return root;
  }
  RemoveTree(root);
  const uint64_t need = static_cast<uint64_t>(t.files) * (kMaxFileSize / 2 + 4096) * 3;
  const uint64_t free = FreeBytes(data);
  if (free != 0 && free < need) {
    std::fprintf(stderr, "scale: %s has %llu MiB free, the trees need about %llu MiB\n", data.c_str(),
                 static_cast<unsigned long long>(free >> 20), static_cast<unsigned long long>(need >> 20));
    std::exit(1);
  }
  std::printf("scale: generating %d files in %d folders in %s\n", t.files, t.folders, root.c_str());
  std::fflush(stdout);
  Generate(root, t);
  sync();
  if (FILE* f = std::fopen(done.c_str(), "w")) std::fclose(f);
  return root;
}

std::vector<std::string> Rsync(const std::string& src, const std::string& dst) {
  return {"rsync", "-a", "--delete", src + "/", dst + "/"};
}

// A command followed by a flush of its target's file system, timed as one.
std::vector<std::string> ThenFlush(const std::vector<std::string>& argv, const std::string& dst) {
  std::vector<std::string> out = {"sh", "-c", "\"$@\" && exec sync -f \"$KV_FLUSH\"", "sh"};
  out.insert(out.end(), argv.begin(), argv.end());
  out.insert(out.begin(), {"env", "KV_FLUSH=" + dst});
  return out;
}

RunResult Run(const std::vector<std::string>& argv, const char* what) {
  RunResult r = RunProcess(argv);
  if (r.exitCode != 0) {
    std::fprintf(stderr, "scale: %s failed with exit code %d\n", what, r.exitCode);
    std::exit(1);
  }
  return r;
}

// One command of a scenario, with what has to be set up before each of its
// runs (not measured).
struct Command {
  const char* what;
  std::vector<std::string> argv;
  std::function<void()> prepare;
};

// kRuns rounds of the commands in the given order (the peer first, so that
// any cache advantage of running second goes to the peer).
std::vector<Series> Rounds(const std::vector<Command>& commands) {
  std::vector<Series> out(commands.size());
  for (int i = 0; i < kRuns; ++i)
    for (size_t c = 0; c < commands.size(); ++c) {
      if (commands[c].prepare) commands[c].prepare();
      // The write-back of what ran before (and of the preparation) is not
      // this run's to pay.
      sync();
      out[c].Add(Run(commands[c].argv, commands[c].what));
    }
  return out;
}

void Check(const char* label, const std::string& src, const std::string& dst) {
  const std::string diff = CompareTrees(src, dst, kMaxFileSize);
  if (!diff.empty()) {
    std::fprintf(stderr, "scale/%s: %s differs from the source: %s\n", label, dst.c_str(), diff.c_str());
    std::exit(1);
  }
}

void Report(const char* label, const Series& kv, const Series& rs) {
  std::printf("scale/%s (warm page cache, median of %d): kelvaro %s | rsync %s\n", label, kRuns, kv.Text().c_str(),
              rs.Text().c_str());
  PrintRatioSpread("scale", label, "time", Ratios(kv.seconds, rs.seconds));
  PrintRatioSpread("scale", label, "rss", Ratios(kv.rssKiB, rs.rssKiB));
  PrintRatioSpread("scale", label, "cpu", Ratios(kv.cpuSeconds, rs.cpuSeconds));
}

// True when the scenario is to run: BENCH_SCENARIOS is unset or names it.
bool Wanted(const std::string& name) {
  const char* list = std::getenv("BENCH_SCENARIOS");
  if (!list || !*list) return true;
  const std::string text = std::string(",") + list + ",";
  return text.find("," + name + ",") != std::string::npos;
}

// A source with the same folders as src and every third of its files
// (hard links), so that a mirror of it into a copy of src deletes the others.
int MakeThinnedSource(const std::string& src, const TreeSpec& spec, const std::string& out) {
  int removed = 0;
  int n = 0;
  for (const auto& d : Folders(spec)) MakeDirs(out + "/" + d);
  std::vector<std::string> files = ListFiles(src);
  for (const std::string& rel : files) {
    const std::string to = out + "/" + rel;
    if (n++ % 3 == 0) {
      if (link((src + "/" + rel).c_str(), to.c_str()) != 0) {
        std::fprintf(stderr, "scale: cannot link %s\n", to.c_str());
        std::exit(1);
      }
    } else {
      ++removed;
    }
  }
  return removed;
}

}  // namespace

int main(int argc, char** argv) {
  StartLauncher();
  PrintMachineLoad("scale");
  const std::string tool = argc > 1 ? argv[1] : "kvscale";
  const std::string floorTool = argc > 2 ? argv[2] : "syscall_floor";
  const char* scale = std::getenv("BENCH_SCALE");
  const bool medium = scale && std::string(scale) == "medium";
  const TreeSpec full = SmallScale() ? TreeSpec{3000, 300} : medium ? TreeSpec{30000, 3000} : TreeSpec{300000, 30000};
  const TreeSpec tenth{full.files / 10, full.folders / 10};

  const std::string data = BenchDataDir();
  const std::string src = SourceTree(data, full);
  const std::string src10 = SourceTree(data, tenth);
  const std::string work = MakeTempDirIn(data, "scale-run");
  const std::string dstRsync = work + "/dst-rsync";
  const std::string dstKv = work + "/dst-kelvaro";
  auto kvArgs = [&](const std::string& s, const std::string& d, const std::string& state) {
    return std::vector<std::string>{tool, s, d, work + "/" + state};
  };
  std::printf("scale: %d files in %d folders, sizes 0-16 KiB, seed %llu\n", full.files, full.folders,
              static_cast<unsigned long long>(kSeed));

  // Initial mirror, every run into an empty target.
  if (!Wanted("initial")) {
    Run(Rsync(src, dstRsync), "rsync");
    Run(kvArgs(src, dstKv, "kv-full"), "kelvaro");
  } else {
    const std::string dstCp = work + "/dst-cp";
    const std::vector<Series> r = Rounds({
        {"rsync", Rsync(src, dstRsync), [&] { RemoveTree(dstRsync); }},
        {"rsync + sync -f", ThenFlush(Rsync(src, dstRsync), dstRsync), [&] { RemoveTree(dstRsync); }},
        {"cp -a + sync -f", ThenFlush({"cp", "-a", src, dstCp}, dstCp), [&] { RemoveTree(dstCp); }},
        {"kelvaro", kvArgs(src, dstKv, "kv-full"),
         [&] {
           RemoveTree(dstKv);
           RemoveTree(work + "/kv-full");  // a target that received files and is gone is an error
         }},
    });
    Check("initial", src, dstRsync);
    Check("initial", src, dstCp);
    Check("initial", src, dstKv);
    RemoveTree(dstCp);
    Report("initial", r[3], r[0]);
    std::printf("scale/initial durable peers (median of %d): rsync + sync -f %s | cp -a + sync -f %s\n", kRuns,
                r[1].Text().c_str(), r[2].Text().c_str());
    PrintRatioSpread("scale", "initial-durable", "time", Ratios(r[3].seconds, r[1].seconds));
    PrintRatioSpread("scale", "initial-durable", "cpu", Ratios(r[3].cpuSeconds, r[1].cpuSeconds));
    PrintRatioSpread("scale", "initial-floor", "time", Ratios(r[3].seconds, r[2].seconds));
  }

  // Nothing changed, and two floors over both trees: `find` printing sizes
  // and times, and a walk that makes only the system calls of a stat pass.
  Series kvRescan;
  if (Wanted("rescan")) {
    const std::vector<Series> r = Rounds({
        {"rsync", Rsync(src, dstRsync), nullptr},
        {"kelvaro", kvArgs(src, dstKv, "kv-full"), nullptr},
        {"find", {"find", src, dstKv, "-printf", "%s %T@\n"}, nullptr},
        {"syscall floor", {floorTool, src, dstKv}, nullptr},
    });
    kvRescan = r[1];
    Check("rescan", src, dstKv);
    Report("rescan", r[1], r[0]);
    std::printf("scale/rescan floors (median of %d): find over both trees %s | getdents64+statx walk %s\n", kRuns,
                r[2].Text().c_str(), r[3].Text().c_str());
    PrintRatioSpread("scale", "rescan", "floor", Ratios(r[1].seconds, r[2].seconds));
    PrintRatioSpread("scale", "rescan", "syscall-floor", Ratios(r[1].seconds, r[3].seconds));
    PrintRatioSpread("scale", "rescan", "syscall-floor-cpu", Ratios(r[1].cpuSeconds, r[3].cpuSeconds));
  }

  // The listing pool (as large as the engine makes it by itself) against the
  // single walk, each fixed whatever the disks and cores (on a rotating
  // disk or a single core the engine itself would choose the single walk).
  if (Wanted("rescan-pool")) {
    std::vector<std::string> pool = {tool, "-t", "max", src, dstKv, work + "/kv-full"};
    std::vector<std::string> single = {tool, "-t", "1", src, dstKv, work + "/kv-full"};
    const std::vector<Series> r = Rounds({
        {"kelvaro single walk", single, nullptr},
        {"kelvaro pool", pool, nullptr},
    });
    std::printf("scale/rescan-pool (median of %d): pool %s | single walk %s\n", kRuns, r[1].Text().c_str(),
                r[0].Text().c_str());
    PrintRatioSpread("scale", "rescan-pool", "time", Ratios(r[1].seconds, r[0].seconds));
    PrintRatioSpread("scale", "rescan-pool", "rss", Ratios(r[1].rssKiB, r[0].rssKiB));
    PrintRatioSpread("scale", "rescan-pool", "cpu", Ratios(r[1].cpuSeconds, r[0].cpuSeconds));
  }

  // The same with exclude patterns, as most backups have them.
  if (Wanted("rescan-excludes")) {
    const std::vector<std::string> patterns = {"*.tmp",  "*.bak",        "~*",        "Thumbs.db",
                                               ".cache", "node_modules", "build/out", "*.o"};
    std::vector<std::string> rsync = {"rsync", "-a", "--delete"};
    std::string text;
    for (const auto& p : patterns) {
      rsync.push_back("--exclude=" + p);
      text += (text.empty() ? "" : ";") + p;
    }
    rsync.push_back(src + "/");
    rsync.push_back(dstRsync + "/");
    const std::vector<Series> r = Rounds({
        {"rsync", rsync, nullptr},
        {"kelvaro", {tool, "-x", text, src, dstKv, work + "/kv-full"}, nullptr},
    });
    Report("rescan-excludes", r[1], r[0]);
  }

  // Memory growth: the same no-change run on a tenth of the tree (beside the
  // rescan's figures).
  if (Wanted("growth") && !kvRescan.seconds.empty()) {
    const std::string dst10 = work + "/dst-kelvaro-tenth";
    Run(kvArgs(src10, dst10, "kv-tenth"), "kelvaro");
    const Series kv10 = Rounds({{"kelvaro", kvArgs(src10, dst10, "kv-tenth"), nullptr}})[0];
    Check("growth", src10, dst10);
    std::printf("scale/growth (median of %d): no-change run at %d files %s | at %d files %s\n", kRuns, tenth.files,
                kv10.Text().c_str(), full.files, kvRescan.Text().c_str());
    PrintRatioSpread("scale", "growth", "rss", Ratios(kvRescan.rssKiB, kv10.rssKiB));
  }

  // Held deletions: the guard holds every deletion of the run and deletes nothing.
  if (Wanted("held") && !kvRescan.seconds.empty()) {
    const std::string thin = work + "/src-thinned";
    const int held = MakeThinnedSource(src, full, thin);
    std::vector<std::string> args = kvArgs(thin, dstKv, "kv-held");
    args.push_back(std::to_string(held));
    const Series kv = Rounds({{"kelvaro", args, nullptr}})[0];
    Check("held", src, dstKv);  // nothing was deleted
    std::printf("scale/held (median of %d): %d deletions held by the guard: %s (no-change run %s)\n", kRuns, held,
                kv.Text().c_str(), kvRescan.Text().c_str());
  }

  RemoveTree(work);
  return 0;
}
