// The planners with folders listed ahead on several threads must give the
// operations, the new two-way states and the counts of the walk on one
// thread, in the same order: on a generated tree of many kinds of
// differences, with the operations carried out as they come, with folders
// that fail to list part-way, on a target that folds case, and when the walk
// is stopped early.
// ctest-label: threaded
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/Executor.h"
#include "engine/ListingPrefetch.h"
#include "engine/MirrorPlanner.h"
#include "engine/Patterns.h"
#include "engine/RunControl.h"
#include "engine/SyncState.h"
#include "engine/TwoWayPlanner.h"
#include "platform/os/Encoding.h"
#include "platform/os/FaultInjection.h"
#include "platform/os/FileCopy.h"
#include "platform/os/ProcessPriority.h"
#include "platform/os/ScratchNames.h"
#include "support/TempDir.h"
#include "support/Unprivileged.h"

using namespace velm;
using kvtest::TempDir;

namespace {

constexpr int64_t kT0 = 1700000000;

struct Rng {
  uint64_t s;
  explicit Rng(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint64_t Below(uint64_t n) {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s % n;
  }
};

void File(const std::string& path, const std::string& content, int64_t sec) {
  kvtest::MakeDirs(path.substr(0, path.find_last_of('/')));
  kvtest::WriteBytes(path, content);
  struct timespec ts[2] = {{static_cast<time_t>(sec), 0}, {static_cast<time_t>(sec), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// A pair of trees below root ("src" and "dst") with every kind of
// difference the planners know, the same for the same seed: files equal on
// both sides, changed in size or time, on one side only, against a folder;
// folders on one side only, a link, excluded folders, and with caseVariants
// names that differ only in case between and within the sides.
void Generate(const std::string& root, uint64_t seed, bool caseVariants) {
  Rng rng(seed);
  const std::string src = root + "/src";
  const std::string dst = root + "/dst";
  kvtest::MakeDirs(src);
  kvtest::MakeDirs(dst);
  std::vector<std::string> folders = {""};
  for (int i = 0; i < 60; ++i) {
    std::string parent = folders[rng.Below(folders.size())];
    if (std::count(parent.begin(), parent.end(), '/') >= 3) parent.clear();
    std::string name = (i % 13 == 5 ? "skip" : "d") + std::to_string(i);
    folders.push_back(parent.empty() ? name : parent + "/" + name);
  }
  for (size_t i = 1; i < folders.size(); ++i) {
    // Most folders on both sides; some only in the source or only in the target.
    const uint64_t where = rng.Below(10);
    if (where != 8) kvtest::MakeDirs(src + "/" + folders[i]);
    if (where != 9) kvtest::MakeDirs(dst + "/" + folders[i]);
  }
  auto existing = [&](const std::string& side, const std::string& folder) {
    struct stat st;
    return ::stat((side + (folder.empty() ? "" : "/" + folder)).c_str(), &st) == 0;
  };
  for (int i = 0; i < 700; ++i) {
    const std::string& folder = folders[rng.Below(folders.size())];
    const std::string rel = (folder.empty() ? "" : folder + "/") + "f" + std::to_string(i) + ".dat";
    const std::string content(rng.Below(40), static_cast<char>('a' + i % 26));
    const bool inSrc = existing(src, folder);
    const bool inDst = existing(dst, folder);
    switch (rng.Below(12)) {
      case 0:  // changed in size
        if (inSrc) File(src + "/" + rel, content + "x", kT0);
        if (inDst) File(dst + "/" + rel, content, kT0);
        break;
      case 1:  // changed in time
        if (inSrc) File(src + "/" + rel, content, kT0 + 3600 * (1 + i % 3));
        if (inDst) File(dst + "/" + rel, content, kT0);
        break;
      case 2:  // source only
        if (inSrc) File(src + "/" + rel, content, kT0);
        break;
      case 3:  // target only
        if (inDst) File(dst + "/" + rel, content, kT0);
        break;
      case 4:  // a file against a folder
        if (inSrc) File(src + "/" + rel, content, kT0);
        if (inDst) File(dst + "/" + rel + "/inside", content, kT0);
        break;
      default:  // in step
        if (inSrc) File(src + "/" + rel, content, kT0 + i);
        if (inDst) File(dst + "/" + rel, content, kT0 + i);
    }
  }
  ASSERT_EQ(::symlink("d1", (src + "/link").c_str()), 0);
  File(dst + "/link/under", "a folder where the source has a link", kT0);
  if (caseVariants) {
    // A case-only rename of a folder and of a file, two source names of one
    // folded name, and a target folder with twins.
    File(src + "/Docs/report.txt", "r", kT0);
    File(dst + "/docs/report.txt", "r", kT0);
    File(dst + "/docs/old.txt", "o", kT0);
    File(src + "/d0/Readme.md", "m", kT0);
    File(dst + "/d0/readme.md", "m", kT0);
    File(src + "/Twins/a", "1", kT0);
    File(src + "/twins/b", "2", kT0);
    File(dst + "/twins/a", "1", kT0);
    File(src + "/Pair/x", "x", kT0);
    File(dst + "/Pair/x", "x", kT0);
    File(dst + "/pair/y", "y", kT0);
  }
  // Folder and link times as fixed as the files', so that two trees of one
  // seed are alike in every stat.
  for (const std::string& side : {src, dst}) {
    for (const auto& e : std::filesystem::recursive_directory_iterator(side)) {
      if (!e.is_directory() && !e.is_symlink()) continue;
      struct timespec ts[2] = {{static_cast<time_t>(kT0), 0}, {static_cast<time_t>(kT0), 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, e.path().c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << e.path();
    }
  }
}

std::string Describe(const MirrorOp& op) {
  std::string s = std::to_string(static_cast<int>(op.kind)) + " " + kv::os::WideToBytes(op.path);
  s += " d" + std::to_string(op.isDir) + " s" + std::to_string(op.size) + " n" + std::to_string(op.count);
  if (!op.oldPath.empty()) s += " from " + kv::os::WideToBytes(op.oldPath);
  if (!op.altPath.empty()) s += " as " + kv::os::WideToBytes(op.altPath);
  s += " r" + std::to_string(op.reverse) + " k" + std::to_string(op.keepOld) + " c" +
       std::to_string(op.childrenHandled) + " x" + std::to_string(op.conflict);
  s += " src" + std::to_string(op.hasSrc) + ":" + std::to_string(op.srcSize) + ":" + std::to_string(op.srcTime);
  s += " dst" + std::to_string(op.hasDst) + ":" + std::to_string(op.dstSize) + ":" + std::to_string(op.dstTime);
  return s;
}

// A conflict copy's name holds the day it was planned on; a run that passes
// midnight between the serial and the parallel plan names other days. The
// day is taken out, so that the plans compare by all else.
template <typename Text>
void ForgetConflictDay(Text& text) {
  using Char = typename Text::value_type;
  static const Text mark = [] {
    const char* m = "(Konflikt ";
    return Text(m, m + 10);
  }();
  // "YYYY-MM-DD": digits but for the two dashes.
  auto isDateAt = [&](size_t day) {
    if (day + 10 > text.size()) return false;
    for (size_t i = 0; i < 10; ++i) {
      const Char c = text[day + i];
      if (i == 4 || i == 7 ? c != Char('-') : (c < Char('0') || c > Char('9'))) return false;
    }
    return true;
  };
  for (size_t at = text.find(mark); at != Text::npos; at = text.find(mark, at + 1))
    if (isDateAt(at + mark.size())) text.replace(at + mark.size(), 10, 10, Char('D'));
}

struct Outcome {
  bool ok = false;
  bool stopped = false;
  std::vector<std::string> ops;
  std::vector<SyncStateChange> states;
  uint64_t counters[2] = {0, 0};
  std::vector<std::string> folders;  // the run control's current folder at each operation
};

struct PlanSetup {
  explicit PlanSetup(MirrorOptions o) : options(std::move(o)) {}
  MirrorOptions options;
  bool twoWay = false;
  bool foldCase = false;
  bool execute = false;    // carry out each operation as it comes (deletions after the walk)
  size_t stopAfter = 0;    // the sink refuses the n-th operation
  size_t cancelAfter = 0;  // the run is cancelled at the n-th operation
  const SyncState* state = nullptr;
  std::function<void(const std::wstring& root)> arm;  // fault rules for this root, armed before planning
};

Outcome Plan(const std::wstring& root, const PlanSetup& setup, unsigned threads) {
  const std::wstring src = root + L"/src";
  const std::wstring dst = root + L"/dst";
  kv::os::FaultScope faults;
  if (setup.arm) setup.arm(root);
  Outcome out;
  RunControl control;
  RunStats stats;
  CopyPipeline pipeline;
  std::vector<MirrorOp> held;
  OpSink sink = [&](const MirrorOp& op) {
    out.ops.push_back(Describe(op));
    out.folders.push_back(kv::os::WideToBytes(control.GetCurrentFolder()));
    if (setup.cancelAfter != 0 && out.ops.size() == setup.cancelAfter) control.cancel = true;
    if (setup.execute) {
      if (op.kind == MirrorOpKind::Delete) {
        held.push_back(op);
      } else {
        MirrorOp copy = op;
        ExecuteOp(src, dst, copy, setup.options, nullptr, stats, pipeline, nullptr);
        if (!copy.ok) op.ok = false;
      }
    }
    return setup.stopAfter == 0 || out.ops.size() < setup.stopAfter;
  };
  if (setup.twoWay) {
    TwoWayPlanner planner;
    planner.srcRoot = &src;
    planner.dstRoot = &dst;
    planner.options = &setup.options;
    planner.state = setup.state;
    planner.control = &control;
    planner.sink = &sink;
    planner.counters = out.counters;
    planner.newStates = &out.states;
    planner.foldCase = setup.foldCase;
    planner.listingThreads = threads;
    out.ok = planner.PlanFolder(std::wstring(), true, true);
    out.stopped = planner.stopped;
  } else {
    MirrorPlanner planner;
    planner.srcRoot = &src;
    planner.dstRoot = &dst;
    planner.options = &setup.options;
    planner.control = &control;
    planner.sink = &sink;
    planner.counters = out.counters;
    planner.foldCase = setup.foldCase;
    planner.listingThreads = threads;
    out.ok = planner.PlanFolder(std::wstring(), true);
    out.stopped = planner.stopped;
  }
  for (MirrorOp& op : held) ExecuteOp(src, dst, op, setup.options, nullptr, stats, pipeline, nullptr);
  for (std::string& op : out.ops) ForgetConflictDay(op);
  for (SyncStateChange& change : out.states) ForgetConflictDay(change.path);
  return out;
}

MirrorOptions Mirror() {
  MirrorOptions o;
  o.deleteExtra = true;
  o.deleteMode = DeleteMode::Permanent;
  o.retryWaitMs = 10;
  return o;
}

MirrorOptions WithExcludes(MirrorOptions o) {
  o.excludes = ParsePatternList(L"skip*;*.tmp");
  return o;
}

MirrorOptions TwoWayOptions(ConflictRule rule) {
  MirrorOptions o;
  o.mode = SyncMode::TwoWay;
  o.deleteExtra = true;
  o.deleteMode = DeleteMode::Permanent;
  o.conflict = rule;
  o.retryWaitMs = 10;
  return o;
}

// Everything side A holds, as if the last synchronisation had left it so:
// whatever B lacks was deleted there.
SyncState StateOfSideA(const std::string& root) {
  SyncState state;
  const std::filesystem::path a = root + "/src";
  for (auto it = std::filesystem::recursive_directory_iterator(a);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    const std::string rel = std::filesystem::relative(it->path(), a).string();
    FileStat st = StatPath(kv::os::BytesToWide(it->path().string()));
    if (st.isReparse) continue;
    state[kv::os::BytesToWide(rel)] = SyncStateEntry{st.isDir, st.size, st.lastWrite};
  }
  return state;
}

void ExpectSame(const Outcome& serial, const Outcome& parallel, const std::string& what) {
  EXPECT_EQ(serial.ok, parallel.ok) << what;
  EXPECT_EQ(serial.stopped, parallel.stopped) << what;
  EXPECT_EQ(serial.ops, parallel.ops) << what;
  EXPECT_EQ(serial.states, parallel.states) << what;
  EXPECT_EQ(serial.counters[0], parallel.counters[0]) << what;
  EXPECT_EQ(serial.counters[1], parallel.counters[1]) << what;
  EXPECT_EQ(serial.folders, parallel.folders) << what;
}

// One generated pair of trees per run: the runs that carry out their
// operations need a fresh copy each.
struct Runs {
  TempDir dir;
  int next = 0;
  Outcome Run(const PlanSetup& setup, unsigned threads, uint64_t seed, bool caseVariants) {
    const std::string root = dir.sub("t" + std::to_string(next++));
    Generate(root, seed, caseVariants);
    return Plan(kv::os::BytesToWide(root), setup, threads);
  }
};

struct Case {
  const char* what;
  PlanSetup setup;
};

std::vector<Case> Cases() {
  std::vector<Case> cases;
  cases.push_back({"mirror", PlanSetup(Mirror())});
  cases.push_back({"mirror with excludes", PlanSetup(WithExcludes(Mirror()))});
  {
    PlanSetup s{Mirror()};
    s.execute = true;
    cases.push_back({"mirror carried out", s});
  }
  {
    PlanSetup s{WithExcludes(Mirror())};
    s.execute = true;
    cases.push_back({"mirror with excludes carried out", s});
  }
  {
    PlanSetup s{Mirror()};
    s.options.compareHash = true;
    cases.push_back({"mirror comparing hashes", s});
  }
  {
    PlanSetup s{Mirror()};
    s.twoWay = true;
    s.options = TwoWayOptions(ConflictRule::Newer);
    cases.push_back({"two-way first run", s});
  }
  {
    PlanSetup s{Mirror()};
    s.twoWay = true;
    s.options = TwoWayOptions(ConflictRule::Both);
    s.execute = true;
    cases.push_back({"two-way first run carried out", s});
  }
  {
    PlanSetup s{Mirror()};
    s.stopAfter = 40;
    cases.push_back({"mirror, the sink refuses", s});
  }
  {
    PlanSetup s{Mirror()};
    s.cancelAfter = 25;
    s.execute = true;
    cases.push_back({"mirror cancelled", s});
  }
  {
    PlanSetup s{Mirror()};
    s.twoWay = true;
    s.options = TwoWayOptions(ConflictRule::Newer);
    s.stopAfter = 30;
    cases.push_back({"two-way, the sink refuses", s});
  }
  return cases;
}

const unsigned kThreadCounts[] = {2, 8};

// A case's name for its test: its words run together, each capitalised.
std::string CaseName(const char* what) {
  std::string name;
  bool upper = true;
  for (const char* p = what; *p; ++p) {
    if (!std::isalnum(static_cast<unsigned char>(*p))) {
      upper = true;
      continue;
    }
    name.push_back(upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(*p))) : *p);
    upper = false;
  }
  return name;
}

// Each case and seed is a test of its own, so that they run side by side
// and none waits for all the others' trees.
class ParallelPlanCase : public ::testing::TestWithParam<size_t> {};

// The parameter is the case's index times two plus its seed's (1 or 2).
INSTANTIATE_TEST_SUITE_P(Cases, ParallelPlanCase, ::testing::Range<size_t>(0, 2 * Cases().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           return CaseName(Cases()[info.param / 2].what) + "Seed" + std::to_string(info.param % 2 + 1);
                         });

// Two-way runs with a state that propagates deletions, by conflict rule and
// whether the operations are carried out.
struct StateCase {
  ConflictRule rule;
  bool execute;
};
const StateCase kStateCases[] = {
    {ConflictRule::Newer, false}, {ConflictRule::Newer, true}, {ConflictRule::Both, false}, {ConflictRule::Both, true}};

class ParallelPlanState : public ::testing::TestWithParam<size_t> {};

INSTANTIATE_TEST_SUITE_P(Rules, ParallelPlanState, ::testing::Range<size_t>(0, std::size(kStateCases)),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           const StateCase& c = kStateCases[info.param];
                           return std::string(c.rule == ConflictRule::Newer ? "Newer" : "Both") +
                                  (c.execute ? "CarriedOut" : "Planned");
                         });

}  // namespace

TEST_P(ParallelPlanCase, SameOperationsInTheSameOrderOnAGeneratedTree) {
  const Case c = Cases()[GetParam() / 2];
  const uint64_t seed = GetParam() % 2 + 1;
  Runs runs;
  const Outcome serial = runs.Run(c.setup, 1, seed, false);
  EXPECT_TRUE(serial.ops.size() > 50 || c.setup.stopAfter != 0 || c.setup.cancelAfter != 0)
      << c.what << ": the tree gives too little to compare";
  for (unsigned threads : kThreadCounts)
    ExpectSame(serial, runs.Run(c.setup, threads, seed, false),
               std::string(c.what) + ", seed " + std::to_string(seed) + ", threads " + std::to_string(threads));
}

TEST_P(ParallelPlanState, TwoWayWithAStateThatPropagatesDeletions) {
  const StateCase c = kStateCases[GetParam()];
  Runs runs;
  Generate(runs.dir.sub("state"), 3, false);
  const SyncState state = StateOfSideA(runs.dir.sub("state"));
  PlanSetup s{TwoWayOptions(c.rule)};
  s.twoWay = true;
  s.state = &state;
  s.execute = c.execute;
  const Outcome serial = runs.Run(s, 1, 3, false);
  const bool deletes =
      std::any_of(serial.ops.begin(), serial.ops.end(), [](const std::string& op) { return op.rfind("2 ", 0) == 0; });
  EXPECT_TRUE(deletes) << "the state should make deletions";
  for (unsigned threads : kThreadCounts)
    ExpectSame(serial, runs.Run(s, threads, 3, false),
               "rule " + std::to_string(static_cast<int>(c.rule)) + ", carried out " + std::to_string(c.execute) +
                   ", threads " + std::to_string(threads));
}

// The n-th folder (in name order) at depth levels below root, or root
// itself for depth 0.
// Puts a scratch file, as an interrupted run leaves them, into every third
// folder that both sides below root hold (the folders the walk lists),
// keeping the folders' times; returns how many.
size_t AddScratchFiles(const std::string& root) {
  size_t added = 0, n = 0;
  const std::filesystem::path src = root + "/src";
  for (const auto& e : std::filesystem::recursive_directory_iterator(src)) {
    if (!e.is_directory() || e.is_symlink()) continue;
    const std::string rel = std::filesystem::relative(e.path(), src).string();
    struct stat st;
    if (::lstat((root + "/dst/" + rel).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (n++ % 3 != 0) continue;
    for (const char* side : {"/src/", "/dst/"}) {
      const std::string folder = root + side + rel;
      kvtest::WriteBytes(kv::os::WideToBytes(kv::os::TempNameBeside(kv::os::BytesToWide(folder + "/f1.dat"))),
                         "half a copy");
      struct timespec ts[2] = {{static_cast<time_t>(kT0), 0}, {static_cast<time_t>(kT0), 0}};
      EXPECT_EQ(::utimensat(AT_FDCWD, folder.c_str(), ts, 0), 0) << folder;
      ++added;
    }
  }
  return added;
}

size_t ScratchFilesBelow(const std::string& root) {
  size_t found = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root))
    if (kv::os::IsScratchName(kv::os::BytesToWide(e.path().filename().string()))) ++found;
  return found;
}

TEST(ParallelPlan, ScratchFilesOfAnEarlierRunAreSweptAndNeverPlanned) {
  // The listings of a backup run remove what an interrupted run left; the
  // listing threads read ahead, but the files go as the walk takes each
  // folder, and the plan is the one of a tree without them.
  Runs clean;
  const Outcome expected = clean.Run(PlanSetup(Mirror()), 1, 1, false);
  struct SweepCase {
    unsigned threads;
    bool sweep;
  };
  for (const SweepCase& c : {SweepCase{1, true}, SweepCase{4, true}, SweepCase{4, false}}) {
    const std::string what = "threads " + std::to_string(c.threads) + (c.sweep ? ", sweeping" : ", not sweeping");
    TempDir dir;
    const std::string root = dir.sub("t");
    Generate(root, 1, false);
    const size_t added = AddScratchFiles(root);
    ASSERT_GT(added, 10u);
    Outcome got;
    {
      std::optional<ScratchSweep> sweep;
      if (c.sweep) sweep.emplace();
      got = Plan(kv::os::BytesToWide(root), PlanSetup(Mirror()), c.threads);
    }
    ExpectSame(expected, got, what);
    EXPECT_EQ(ScratchFilesBelow(root), c.sweep ? 0u : added) << what;
  }
}

std::wstring FolderAt(const std::wstring& root, int depth, size_t n) {
  if (depth == 0) return root;
  const std::string base = kv::os::WideToBytes(root);
  std::vector<std::string> found;
  for (const auto& e : std::filesystem::recursive_directory_iterator(base)) {
    const std::string rel = std::filesystem::relative(e.path(), base).string();
    if (e.is_directory() && !e.is_symlink() && std::count(rel.begin(), rel.end(), '/') == depth - 1)
      found.push_back(e.path().string());
  }
  std::sort(found.begin(), found.end());
  if (n >= found.size()) {
    ADD_FAILURE() << "no folder " << n << " at depth " << depth;
    return root;
  }
  return kv::os::BytesToWide(found[n]);
}

TEST(ParallelPlan, FoldersThatFailToListPartWay) {
  // A folder's listing fails at its second entry, on one side or the other,
  // in the middle of the tree or at its top.
  struct Fault {
    const char* what;
    struct Where {
      const wchar_t* side;
      int depth;
      size_t n;
    };
    std::vector<Where> folders;
  } faults[] = {
      {"source folder", {{L"/src", 2, 1}}},
      {"target folder", {{L"/dst", 1, 2}}},
      {"both sides", {{L"/src", 2, 1}, {L"/dst", 2, 1}, {L"/dst", 3, 0}}},
      {"source root", {{L"/src", 0, 0}}},
  };
  for (const Fault& f : faults) {
    for (bool twoWay : {false, true}) {
      PlanSetup s{Mirror()};
      if (twoWay) s.options = TwoWayOptions(ConflictRule::Newer);
      s.twoWay = twoWay;
      s.arm = [&f](const std::wstring& root) {
        for (const auto& where : f.folders) {
          kv::os::FaultRule rule;
          rule.op = kv::os::FaultOp::ReadDir;
          rule.atCall = 2;
          rule.pathExact = FolderAt(root + where.side, where.depth, where.n);
          kv::os::ArmFault(rule);
        }
      };
      Runs runs;
      const std::string what = std::string(f.what) + (twoWay ? ", two-way" : ", mirror");
      const Outcome serial = runs.Run(s, 1, 4, false);
      const bool unreadable = std::any_of(serial.ops.begin(), serial.ops.end(),
                                          [](const std::string& op) { return op.rfind("4 ", 0) == 0; });
      EXPECT_TRUE(unreadable) << what << ": the fault did not fire";
      for (unsigned threads : kThreadCounts) ExpectSame(serial, runs.Run(s, threads, 4, false), what);
    }
  }
}

// The folders at depth levels below root that both root/src and root/dst
// have and that the walk enters (not excluded), relative, in name order.
std::vector<std::string> SharedFolders(const std::string& root, int depth) {
  std::vector<std::string> found;
  const std::string src = root + "/src";
  for (const auto& e : std::filesystem::recursive_directory_iterator(src)) {
    const std::string rel = std::filesystem::relative(e.path(), src).string();
    if (!e.is_directory() || e.is_symlink() || std::count(rel.begin(), rel.end(), '/') != depth - 1) continue;
    if (rel.find("skip") != std::string::npos) continue;
    if (std::filesystem::is_directory(root + "/dst/" + rel)) found.push_back(rel);
  }
  std::sort(found.begin(), found.end());
  return found;
}

TEST(ParallelPlan, FoldersThatTheUserMayNotRead) {
  // Folders without read permission, found part-way through the walk on
  // either side: their listing fails for an ordinary user, on whichever
  // thread reads it. Nothing is carried out, so one tree serves every run.
  for (bool twoWay : {false, true}) {
    TempDir dir;
    const std::string root = dir.sub("t");
    Generate(root, 6, false);
    const std::wstring wroot = kv::os::BytesToWide(root);
    // Folders of both sides, none inside another: the source's first and
    // the target's third at the top, and the source's second one level down.
    const std::vector<std::string> top = SharedFolders(root, 1);
    const std::vector<std::string> below = SharedFolders(root, 2);
    ASSERT_GE(top.size(), 3u);
    std::string inner;
    for (const std::string& f : below)
      if (f.rfind(top[0] + "/", 0) != 0 && f.rfind(top[2] + "/", 0) != 0) inner = f;
    ASSERT_FALSE(inner.empty());
    const std::wstring locked[] = {kv::os::BytesToWide(root + "/src/" + top[0]),
                                   kv::os::BytesToWide(root + "/dst/" + top[2]),
                                   kv::os::BytesToWide(root + "/src/" + inner)};
    for (const std::wstring& folder : locked) ASSERT_EQ(::chmod(kv::os::WideToBytes(folder).c_str(), 0300), 0);
    PlanSetup s{twoWay ? TwoWayOptions(ConflictRule::Newer) : Mirror()};
    s.twoWay = twoWay;
    const std::string failure = kvtest::RunUnprivileged(dir.path(), [&]() -> std::string {
      const Outcome serial = Plan(wroot, s, 1);
      const size_t unreadable = static_cast<size_t>(std::count_if(
          serial.ops.begin(), serial.ops.end(), [](const std::string& op) { return op.rfind("4 ", 0) == 0; }));
      if (unreadable < 3) {
        std::string all;
        for (const std::string& op : serial.ops) all += op.substr(0, 40) + "\n";
        return "only " + std::to_string(unreadable) + " folders were unreadable:\n" + all;
      }
      for (unsigned threads : kThreadCounts) {
        const Outcome parallel = Plan(wroot, s, threads);
        const std::string at = " with " + std::to_string(threads) + " threads";
        if (parallel.ops != serial.ops) {
          size_t i = 0;
          while (i < serial.ops.size() && i < parallel.ops.size() && serial.ops[i] == parallel.ops[i]) ++i;
          return "operation " + std::to_string(i) + " differs" + at + ": " +
                 (i < serial.ops.size() ? serial.ops[i] : "(none)") + " | " +
                 (i < parallel.ops.size() ? parallel.ops[i] : "(none)");
        }
        if (parallel.states != serial.states) return "other states" + at;
        if (parallel.ok != serial.ok || parallel.counters[0] != serial.counters[0] ||
            parallel.counters[1] != serial.counters[1] || parallel.folders != serial.folders)
          return "other result or counts" + at;
      }
      return {};
    });
    EXPECT_EQ(failure, "") << (twoWay ? "two-way" : "mirror");
    for (const std::wstring& folder : locked) ::chmod(kv::os::WideToBytes(folder).c_str(), 0700);
  }
}

TEST(ParallelPlan, TargetThatFoldsCase) {
  // The matching of a folding target on a case-sensitive folder; renames are
  // carried out as they come, so a renamed folder is then found under its
  // new name.
  for (bool twoWay : {false, true}) {
    for (bool execute : {false, true}) {
      PlanSetup s{Mirror()};
      if (twoWay) s.options = TwoWayOptions(ConflictRule::Newer);
      s.twoWay = twoWay;
      s.foldCase = true;
      s.execute = execute;
      Runs runs;
      const Outcome serial = runs.Run(s, 1, 5, true);
      if (!twoWay) {
        const bool rename = std::any_of(serial.ops.begin(), serial.ops.end(),
                                        [](const std::string& op) { return op.rfind("5 Docs ", 0) == 0; });
        EXPECT_TRUE(rename) << "the folder rename is missing";
      }
      for (unsigned threads : kThreadCounts)
        ExpectSame(serial, runs.Run(s, threads, 5, true),
                   std::string(twoWay ? "two-way" : "mirror") + (execute ? ", carried out" : "") + ", threads " +
                       std::to_string(threads));
    }
  }
}

// Walks the folder depth first as a planner does, entering every subfolder
// but those below skipBelow, taking pace at each folder; each, when given,
// runs at every folder once its listings are taken.
void WalkAhead(PrefetchedFolder folder, const std::wstring& root, const std::wstring& path,
               const std::wstring& skipBelow, size_t& walked, const std::function<void()>& each = {}) {
  DirListing a, b;
  ASSERT_TRUE(folder.Take(0, JoinPath(root + L"/src", path), a)) << kv::os::WideToBytes(path);
  ASSERT_TRUE(folder.Take(1, JoinPath(root + L"/dst", path), b)) << kv::os::WideToBytes(path);
  ++walked;
  if (each) each();
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  if (path == skipBelow) return;  // what was read ahead below goes with the handle
  for (const auto& [key, entry] : a) {
    if (!entry.stat.isDir) continue;
    PrefetchedFolder next;
    folder.HandOn(entry.name, next);
    EXPECT_TRUE(next.valid()) << "not read ahead: " << kv::os::WideToBytes(entry.name);
    WalkAhead(std::move(next), root, JoinPath(path, entry.name), skipBelow, walked, each);
  }
}

// The 66 folders of ListingsReadAheadStayBounded: six top folders of ten
// subfolders each, every one with n files, on both sides.
std::string MakeTwoLevelTree(TempDir& dir, int n) {
  const std::string root = dir.sub("t");
  for (const char* side : {"/src", "/dst"})
    for (int top = 0; top < 6; ++top)
      for (int sub = -1; sub < 10; ++sub) {
        const std::string folder =
            root + side + "/d" + std::to_string(top) + (sub < 0 ? "" : "/s" + std::to_string(sub));
        kvtest::MakeDirs(folder);
        for (int f = 0; f < n; ++f) kvtest::WriteBytes(folder + "/f" + std::to_string(f), "");
      }
  return root;
}

TEST(ParallelPlan, FoldersTheWalkListedItselfLeaveTheQueue) {
  // The threads are held by a pause, so the walk lists every folder itself.
  // What it queued for them must not stay queued: through a whole walk it
  // would come to every folder of the tree.
  TempDir dir;
  const std::wstring wroot = kv::os::BytesToWide(MakeTwoLevelTree(dir, 3));
  const std::wstring src = wroot + L"/src", dst = wroot + L"/dst";
  auto rule = [](const std::wstring&, const DirListing& a, const DirListing& b, std::vector<SubfolderToList>& out) {
    for (const auto& [key, entry] : a)
      if (entry.stat.isDir)
        out.push_back(SubfolderToList{std::wstring(entry.name), true, FindExact(b, entry.name) != nullptr});
  };
  RunControl control;
  control.pause = true;
  ListingPrefetch pool(2, &control, src, dst, rule);
  size_t walked = 0;
  size_t mostQueued = 0;
  WalkAhead(pool.Start(std::wstring(), true, true), wroot, std::wstring(), L"/", walked,
            [&] { mostQueued = std::max(mostQueued, pool.QueuedFolders()); });
  EXPECT_EQ(walked, 67u);
  EXPECT_EQ(pool.PeakHeldEntries(), 0u) << "a paused thread listed a folder";
  // At most the folders still ahead beside the walk's path: the other top
  // folders and the subfolders of the current one.
  EXPECT_LE(mostQueued, 6u + 10u);
  EXPECT_EQ(pool.QueuedFolders(), 0u);
}

TEST(ParallelPlan, ListingsReadAheadStayBounded) {
  // 66 folders of 100 files on each side, many times what may be held
  // ahead; the walk is slow, so the threads would read the whole tree ahead
  // if nothing held them back.
  TempDir dir;
  const std::wstring wroot = kv::os::BytesToWide(MakeTwoLevelTree(dir, 100));
  const std::wstring src = wroot + L"/src", dst = wroot + L"/dst";
  auto rule = [](const std::wstring&, const DirListing& a, const DirListing& b, std::vector<SubfolderToList>& out) {
    for (const auto& [key, entry] : a)
      if (entry.stat.isDir)
        out.push_back(SubfolderToList{std::wstring(entry.name), true, FindExact(b, entry.name) != nullptr});
  };
  const size_t largest = 2 * 110;  // one folder on both sides
  // "/" is no folder's path: the whole tree is walked.
  for (const std::wstring& skip : {std::wstring(L"/"), std::wstring(L"d1")}) {
    constexpr unsigned kThreads = 4;
    ListingPrefetch pool(kThreads, nullptr, src, dst, rule);
    size_t walked = 0;
    WalkAhead(pool.Start(std::wstring(), true, true), wroot, std::wstring(), skip, walked);
    EXPECT_EQ(walked, skip == L"/" ? 67u : 57u);
    // Threads that started a listing before the limit was reached may each
    // finish theirs.
    EXPECT_LE(pool.PeakHeldEntries(), kMaxAheadEntries + kThreads * largest);
    EXPECT_GE(pool.PeakHeldEntries(), 2 * largest) << "nothing was read ahead";
    // Everything taken or dropped: nothing is counted as held any more, so
    // the threads would go on with the next walk.
    EXPECT_EQ(pool.HeldEntries(), 0u) << "skipping " << kv::os::WideToBytes(skip);
  }
}

// Waits up to ten seconds for a thread to finish reading folder ahead of
// the walk.
bool WaitReadAhead(const PrefetchedFolder& folder) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!folder.ReadAhead()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

bool WaitHeld(ListingPrefetch& pool, size_t entries) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (pool.HeldEntries() < entries) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

auto AllFolders() {
  return [](const std::wstring&, const DirListing& a, const DirListing& b, std::vector<SubfolderToList>& out) {
    for (const auto& [key, entry] : a)
      if (entry.stat.isDir)
        out.push_back(SubfolderToList{std::wstring(entry.name), true, FindExact(b, entry.name) != nullptr});
  };
}

TEST(ParallelPlan, ThreadsGoDownTheTreeAheadOfTheWalk) {
  // Once the walk has the top folder, the threads read the folders below it
  // level after level by themselves, before the walk has looked at any of
  // them; the walk then finds every one read.
  TempDir dir;
  const std::string root = dir.sub("t");
  const char* chain[] = {"a", "a/b", "a/b/c", "a/b/c/d"};
  for (const char* side : {"/src/", "/dst/"})
    for (const char* folder : chain) {
      kvtest::MakeDirs(root + side + folder);
      for (int f = 0; f < 3; ++f) kvtest::WriteBytes(root + side + folder + "/f" + std::to_string(f), "");
    }
  const std::wstring wroot = kv::os::BytesToWide(root);
  const std::wstring src = wroot + L"/src", dst = wroot + L"/dst";
  for (unsigned threads : {1u, 3u}) {
    ListingPrefetch pool(threads, nullptr, src, dst, AllFolders());
    PrefetchedFolder top = pool.Start(std::wstring(), true, true);
    ASSERT_TRUE(WaitReadAhead(top));
    DirListing a, b;
    ASSERT_TRUE(top.Take(0, src, a));
    ASSERT_TRUE(top.Take(1, dst, b));
    // a, a/b and a/b/c: three files and a folder on each side; a/b/c/d: three files.
    const size_t below = 3 * 2 * 4 + 2 * 3;
    EXPECT_TRUE(WaitHeld(pool, below)) << "held " << pool.HeldEntries() << " of " << below << " with " << threads;
    EXPECT_EQ(pool.HeldEntries(), below);
    size_t walked = 0;
    PrefetchedFolder next;
    top.HandOn(L"a", next);
    ASSERT_TRUE(next.valid());
    EXPECT_TRUE(next.ReadAhead());
    WalkAhead(std::move(next), wroot, L"a", L"/", walked, [] {});
    EXPECT_EQ(walked, 4u);
    EXPECT_EQ(pool.HeldEntries(), 0u);
  }
}

TEST(ParallelPlan, NearerFoldersTakeThePlaceOfFarOnesHeldAhead) {
  // The threads have read a large far folder ("b", more than may be held
  // ahead) while the walk read the near one ("a") itself. The subfolders of
  // "a" turn up after that: they are read all the same, in place of "b",
  // which is read again when the walk gets there, whole.
  TempDir dir;
  const std::string root = dir.sub("t");
  for (const char* side : {"/src/", "/dst/"}) {
    for (int s = 0; s < 6; ++s) {
      kvtest::MakeDirs(root + side + "a/s" + std::to_string(s));
      for (int f = 0; f < 2; ++f)
        kvtest::WriteBytes(root + side + "a/s" + std::to_string(s) + "/f" + std::to_string(f), "");
    }
    kvtest::MakeDirs(root + side + "b");
  }
  const size_t large = kMaxAheadEntries + 10;
  for (size_t f = 0; f < large; ++f) kvtest::WriteBytes(root + "/src/b/f" + std::to_string(f), "");
  const std::wstring wroot = kv::os::BytesToWide(root);
  const std::wstring src = wroot + L"/src", dst = wroot + L"/dst";
  RunControl control;
  control.pause = true;  // the walk lists the top folder and "a" itself
  constexpr unsigned kThreads = 2;
  ListingPrefetch pool(kThreads, &control, src, dst, AllFolders());
  PrefetchedFolder top = pool.Start(std::wstring(), true, true);
  DirListing topA, topB;
  ASSERT_TRUE(top.Take(0, src, topA));
  ASSERT_TRUE(top.Take(1, dst, topB));
  PrefetchedFolder a;
  top.HandOn(L"a", a);
  ASSERT_TRUE(a.valid());
  DirListing aA, aB;
  ASSERT_TRUE(a.Take(0, src + L"/a", aA));
  ASSERT_TRUE(a.Take(1, dst + L"/a", aB));
  control.pause = false;  // only "b" is left to read
  ASSERT_TRUE(WaitHeld(pool, large)) << "held " << pool.HeldEntries();
  for (const auto& [key, entry] : aA) {
    PrefetchedFolder sub;
    a.HandOn(entry.name, sub);
    ASSERT_TRUE(sub.valid()) << kv::os::WideToBytes(entry.name);
    EXPECT_TRUE(WaitReadAhead(sub)) << "not read ahead: " << kv::os::WideToBytes(entry.name);
    DirListing sA, sB;
    ASSERT_TRUE(sub.Take(0, src + L"/a/" + std::wstring(entry.name), sA));
    ASSERT_TRUE(sub.Take(1, dst + L"/a/" + std::wstring(entry.name), sB));
    EXPECT_EQ(sA.size(), 2u);
    EXPECT_EQ(sB.size(), 2u);
  }
  PrefetchedFolder b;
  top.HandOn(L"b", b);
  ASSERT_TRUE(b.valid());
  EXPECT_TRUE(WaitReadAhead(b));
  DirListing bA, bB;
  ASSERT_TRUE(b.Take(0, src + L"/b", bA));
  ASSERT_TRUE(b.Take(1, dst + L"/b", bB));
  EXPECT_EQ(bA.size(), large);
  EXPECT_TRUE(bB.empty());
  EXPECT_LE(pool.PeakHeldEntries(), kMaxAheadEntries + kThreads * (large + 2));
  EXPECT_EQ(pool.HeldEntries(), 0u);
}

// Pins the calling thread to the first n cores it may use; false when it
// may use fewer.
bool PinToCores(const cpu_set_t& allowed, int n) {
  cpu_set_t set;
  CPU_ZERO(&set);
  int taken = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE && taken < n; ++cpu)
    if (CPU_ISSET(cpu, &allowed)) {
      CPU_SET(cpu, &set);
      ++taken;
    }
  return taken == n && sched_setaffinity(0, sizeof set, &set) == 0;
}

TEST(ParallelPlan, ListingThreadsFollowTheCoresTheWalkMayUse) {
  TempDir dir;
  const std::wstring there = dir.wpath(), notYet = dir.wsub(L"not yet there");
  // The choice is the usable cores up to the most it takes by itself,
  // whatever the machine's load; a rotating disk would give 1.
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  const unsigned cores = static_cast<unsigned>(CPU_COUNT(&allowed));
  const unsigned all = ListingThreads(there, notYet);
  EXPECT_TRUE(all == std::min(cores, kAutoListingThreads) || all == 1) << all << " with " << cores << " cores";
  // On its own thread, as the affinity is the calling thread's.
  std::thread([&] {
    ASSERT_TRUE(PinToCores(allowed, 1));
    EXPECT_EQ(ListingThreads(there, notYet), 1u) << "one core: the walk lists on its own";
    if (cores >= 2) {
      ASSERT_TRUE(PinToCores(allowed, 2));
      EXPECT_EQ(ListingThreads(there, notYet), all == 1 ? 1u : 2u);
    }
    if (cores > kAutoListingThreads) {
      ASSERT_TRUE(PinToCores(allowed, kAutoListingThreads + 1));
      EXPECT_EQ(ListingThreads(there, notYet), all == 1 ? 1u : kAutoListingThreads)
          << "no more than it takes by itself";
    }
  }).join();
  // A fixed count goes up to the most a walk may use, and 0 gives the choice back.
  for (const auto& [asked, got] : {std::pair{2u, 2u}, std::pair{8u, kMaxListingThreads}, std::pair{50u, 8u}}) {
    OverrideListingThreads(asked);
    EXPECT_EQ(ListingThreads(there, there), got) << asked;
  }
  OverrideListingThreads(0);
  EXPECT_EQ(ListingThreads(there, notYet), all);
}

TEST(ParallelPlan, ListingThreadsRunInTheBackgroundModeOfTheWalk) {
  // A backup below full speed plans in the background mode (idle I/O,
  // batch scheduling); the threads that list for it, started by its
  // thread, list in that mode too, now that the load no longer keeps them
  // off a busy machine.
  TempDir dir;
  const std::string root = dir.sub("t");
  for (const char* side : {"/src/", "/dst/"})
    for (const char* folder : {"a", "a/b", "c"}) kvtest::MakeDirs(root + side + folder);
  const std::wstring wroot = kv::os::BytesToWide(root);
  const std::wstring src = wroot + L"/src", dst = wroot + L"/dst";
  for (const bool background : {true, false}) {
    std::thread([&] {
      if (background) kv::os::EnterBackgroundMode();
      const std::thread::id walk = std::this_thread::get_id();
      std::mutex mutex;
      std::vector<std::pair<int, int>> seen;  // (I/O class, policy) on listing threads
      auto rule = [&](const std::wstring& path, const DirListing& a, const DirListing& b,
                      std::vector<SubfolderToList>& out) {
        if (std::this_thread::get_id() != walk) {
          std::lock_guard<std::mutex> lock(mutex);
          seen.emplace_back(kv::os::CurrentIoPriorityClass(), kv::os::CurrentSchedulingPolicy());
        }
        AllFolders()(path, a, b, out);
      };
      {
        ListingPrefetch pool(2, nullptr, src, dst, rule);
        PrefetchedFolder top = pool.Start(std::wstring(), true, true);
        // Read ahead: a thread has applied the rule to it.
        ASSERT_TRUE(WaitReadAhead(top));
      }
      std::lock_guard<std::mutex> lock(mutex);
      ASSERT_FALSE(seen.empty());
      for (const auto& [io, policy] : seen) {
        EXPECT_EQ(policy, background ? SCHED_BATCH : SCHED_OTHER) << background;
        if (background)
          EXPECT_EQ(io, 3) << "idle I/O class";
        else
          EXPECT_NE(io, 3);
      }
    }).join();
  }
}
