// Two-way benchmark: Kelvaro's two-way planner and executor against
// `unison -batch` on the same generated pairs of trees, each side its own
// process, warm page cache.
//   (a) first sync of two trees with 10 % differences on each side,
//   (b) re-run with nothing changed, (c) 1 % changed on each side;
//   unchanged-pool: (b) with the listing pool at the size the engine
//   chooses on an idle machine against the single walk, both fixed
//   whatever the load: the pool's time and memory.
// Each scenario runs kRuns times; (a) and (c) start every run from the same
// trees, state file and unison archive. The figures are medians with their
// spread.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchUtil.h"

using namespace kvbench;

namespace {

struct Pair {
  std::string a, b;
};

void Generate(const std::string& root, const std::vector<std::string>& dirs, const std::vector<std::string>& names,
              Rng& rng) {
  for (auto& d : dirs) MakeDirs(root + "/" + d);
  for (auto& n : names) WriteFileOfSize(root + "/" + n, 512 + rng.Below(16 * 1024), rng);
}

// Changes a share of the files on one side: a third modified (with a later
// time), a third deleted, a third added.
void Change(const std::string& root, const std::vector<std::string>& dirs, std::vector<std::string>& names, int count,
            const std::string& tag, Rng& rng) {
  for (int i = 0; i < count; ++i) {
    int what = i % 3;
    if (what == 0) {
      const std::string path = root + "/" + names[rng.Below(names.size())];
      struct stat before {};
      if (stat(path.c_str(), &before) != 0) continue;
      WriteFileOfSize(path, 512 + rng.Below(16 * 1024), rng);
      struct timespec times[2] = {{0, UTIME_OMIT}, {before.st_mtim.tv_sec + 100 + i, 0}};
      utimensat(AT_FDCWD, path.c_str(), times, 0);
    } else if (what == 1) {
      unlink((root + "/" + names[rng.Below(names.size())]).c_str());
    } else {
      WriteFileOfSize(root + "/" + dirs[rng.Below(dirs.size())] + "/" + tag + std::to_string(i) + ".dat",
                      512 + rng.Below(16 * 1024), rng);
    }
  }
}

void Copy(const std::string& from, const std::string& to) {
  RunResult r = RunProcess({"cp", "-a", from, to});
  if (r.exitCode != 0) {
    std::fprintf(stderr, "cp failed\n");
    std::exit(1);
  }
}

RunResult Side(const std::string& name, const std::string& tool, const Pair& p, const std::string& state,
               const std::string& unisonHome) {
  RunResult r;
  if (name == "kelvaro") {
    r = RunProcess({tool, p.a, p.b, state});
  } else {
    // unison keeps its archive under HOME/.unison; a private HOME keeps it
    // apart from the user's. -times so that it compares like Kelvaro does.
    r = RunProcess({"env", "HOME=" + unisonHome, "unison", "-batch", "-silent", "-times", "-perms", "0", "-prefer",
                    "newer", "-confirmbigdel=false", p.a, p.b});
  }
  if (r.exitCode != 0) {
    std::fprintf(stderr, "%s failed with exit code %d\n", name.c_str(), r.exitCode);
    std::exit(1);
  }
  return r;
}

// What a scenario starts from: both pairs of trees, Kelvaro's state file and
// unison's archive, kept as hard-link copies, so that every run of the
// scenario starts from the same point.
struct Start {
  std::string dir;
  void Save(const Pair& kv, const Pair& un, const std::string& state, const std::string& unisonHome) {
    RemoveTree(dir);
    MakeDirs(dir);
    LinkCopy(kv.a, dir + "/kv-a");
    LinkCopy(kv.b, dir + "/kv-b");
    LinkCopy(un.a, dir + "/un-a");
    LinkCopy(un.b, dir + "/un-b");
    if (PathExists(state)) Copy(state, dir + "/kelvaro.sync");
    Copy(unisonHome, dir + "/unison-home");
  }
  void Restore(const Pair& kv, const Pair& un, const std::string& state, const std::string& unisonHome) const {
    LinkCopy(dir + "/kv-a", kv.a);
    LinkCopy(dir + "/kv-b", kv.b);
    LinkCopy(dir + "/un-a", un.a);
    LinkCopy(dir + "/un-b", un.b);
    ::unlink(state.c_str());
    if (PathExists(dir + "/kelvaro.sync")) Copy(dir + "/kelvaro.sync", state);
    RemoveTree(unisonHome);
    Copy(dir + "/unison-home", unisonHome);
  }
};

// kRuns runs of both sides, unison first in each round. start, when given,
// is restored before every round.
void Scenario(const std::string& label, const std::string& tool, const Pair& kv, const Pair& un,
              const std::string& state, const std::string& unisonHome, const Start* start) {
  Series u, k;
  for (int i = 0; i < kRuns; ++i) {
    if (start) start->Restore(kv, un, state, unisonHome);
    u.Add(Side("unison", tool, un, state, unisonHome));
    k.Add(Side("kelvaro", tool, kv, state, unisonHome));
  }
  for (const Pair* p : {&kv, &un}) {
    std::string diff = CompareTrees(p->a, p->b, 1 << 20);
    if (!diff.empty()) {
      std::fprintf(stderr, "%s: %s sides differ after the sync: %s\n", label.c_str(), p == &kv ? "kelvaro" : "unison",
                   diff.c_str());
      std::exit(1);
    }
  }
  std::string diff = CompareTrees(kv.a, un.a, 1 << 20);
  if (!diff.empty()) {
    std::fprintf(stderr, "%s: kelvaro and unison disagree on the result: %s\n", label.c_str(), diff.c_str());
    std::exit(1);
  }
  std::printf("twoway/%s (warm page cache, median of %d): kelvaro %s | unison %s\n", label.c_str(), kRuns,
              k.Text().c_str(), u.Text().c_str());
  PrintRatioSpread("twoway", label, "time", Ratios(k.seconds, u.seconds));
  PrintRatioSpread("twoway", label, "rss", Ratios(k.rssKiB, u.rssKiB));
  PrintRatioSpread("twoway", label, "cpu", Ratios(k.cpuSeconds, u.cpuSeconds));
}

// The no-change run of Kelvaro alone, with and without the listing pool.
void PoolScenario(const std::string& tool, const Pair& kv, const std::string& state) {
  Series pool, single;
  for (int i = 0; i < kRuns; ++i) {
    for (Series* s : {&single, &pool}) {
      RunResult r = RunProcess({tool, "-t", s == &pool ? "max" : "1", kv.a, kv.b, state});
      if (r.exitCode != 0) {
        std::fprintf(stderr, "kelvaro failed with exit code %d\n", r.exitCode);
        std::exit(1);
      }
      s->Add(r);
    }
  }
  std::printf("twoway/unchanged-pool (median of %d): pool %s | single walk %s\n", kRuns, pool.Text().c_str(),
              single.Text().c_str());
  PrintRatioSpread("twoway", "unchanged-pool", "time", Ratios(pool.seconds, single.seconds));
  PrintRatioSpread("twoway", "unchanged-pool", "rss", Ratios(pool.rssKiB, single.rssKiB));
  PrintRatioSpread("twoway", "unchanged-pool", "cpu", Ratios(pool.cpuSeconds, single.cpuSeconds));
}

}  // namespace

int main(int argc, char** argv) {
  StartLauncher();
  PrintMachineLoad("twoway");
  std::string tool = argc > 1 ? argv[1] : "kvtwoway";
  const bool small = SmallScale();
  const int files = small ? 2000 : 20000;
  const int folders = small ? 100 : 1000;

  std::string work = MakeWorkDir("twoway");
  std::string unisonHome = work + "/unison-home";
  MakeDirs(unisonHome);
  std::string state = work + "/kelvaro.sync";
  Rng rng(7);

  std::vector<std::string> dirs;
  for (int i = 0; i < folders; ++i) dirs.push_back("d" + std::to_string(i / 20) + "/s" + std::to_string(i % 20));
  std::vector<std::string> names;
  for (int i = 0; i < files; ++i) names.push_back(dirs[rng.Below(dirs.size())] + "/f" + std::to_string(i) + ".dat");

  // One base tree; both sides start from it and then differ by 10 % each.
  Generate(work + "/base", dirs, names, rng);
  Pair kv{work + "/kv-a", work + "/kv-b"};
  Pair un{work + "/un-a", work + "/un-b"};
  Copy(work + "/base", kv.a);
  Copy(work + "/base", kv.b);
  RemoveTree(work + "/base");
  Change(kv.a, dirs, names, files / 10, "a", rng);
  Change(kv.b, dirs, names, files / 10, "b", rng);
  Copy(kv.a, un.a);
  Copy(kv.b, un.b);
  sync();
  std::printf("twoway: two trees of %d files in %d folders, 10 %% differences on each side\n", files, folders);

  Start start{work + "/start"};
  start.Save(kv, un, state, unisonHome);
  Scenario("first", tool, kv, un, state, unisonHome, &start);
  Scenario("unchanged", tool, kv, un, state, unisonHome, nullptr);
  PoolScenario(tool, kv, state);

  std::vector<std::string> now = ListFiles(kv.a);
  Change(kv.a, dirs, now, files / 100, "c", rng);
  Change(kv.b, dirs, now, files / 100, "e", rng);
  // Same changes on unison's pair: copy the changed trees over.
  RemoveTree(un.a);
  RemoveTree(un.b);
  Copy(kv.a, un.a);
  Copy(kv.b, un.b);
  start.Save(kv, un, state, unisonHome);
  Scenario("changed", tool, kv, un, state, unisonHome, &start);

  RemoveTree(work);
  return 0;
}
