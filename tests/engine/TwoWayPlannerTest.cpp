#include "engine/TwoWayPlanner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "engine/Executor.h"
#include "engine/MirrorPlanner.h"
#include "engine/RunControl.h"
#include "engine/SyncState.h"
#include "platform/os/Clock.h"
#include "platform/os/Encoding.h"
#include "platform/os/FaultInjection.h"
#include "platform/os/Files.h"
#include "support/FatMount.h"
#include "support/TempDir.h"

using namespace velm;
using kvtest::TempDir;

namespace velm {
// Readable failure messages; internal, so no other test can clash with it.
[[maybe_unused]] static void PrintTo(const SyncStateChange& c, std::ostream* os) {
  *os << (c.removed ? "removed "
          : c.isDir ? "dir "
                    : "file ")
      << kv::os::WideToBytes(c.path) << " " << c.size << " " << c.lastWrite;
}
}  // namespace velm

namespace {

constexpr int64_t kT0 = 1700000000;  // an even second

uint64_t Ticks(int64_t sec) { return kv::os::FileTimeFromTimespec(timespec{static_cast<time_t>(sec), 0}); }

void SetTime(const std::string& path, int64_t sec) {
  struct timespec ts[2] = {{static_cast<time_t>(sec), 0}, {static_cast<time_t>(sec), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << path;
}

void File(const std::string& path, const std::string& content, int64_t sec = kT0) {
  kvtest::MakeDirs(path.substr(0, path.find_last_of('/')));
  kvtest::WriteBytes(path, content);
  SetTime(path, sec);
}

std::wstring W(const std::string& s) { return kv::os::BytesToWide(s); }
std::string N(const std::wstring& s) { return kv::os::WideToBytes(s); }

// Side A and side B below one temporary folder.
struct Sides {
  TempDir dir;
  std::wstring a = dir.wsub(L"a");
  std::wstring b = dir.wsub(L"b");
  Sides() {
    kvtest::MakeDirs(dir.sub("a"));
    kvtest::MakeDirs(dir.sub("b"));
  }
  std::string A(const std::string& rel = "") const { return rel.empty() ? dir.sub("a") : dir.sub("a/" + rel); }
  std::string B(const std::string& rel = "") const { return rel.empty() ? dir.sub("b") : dir.sub("b/" + rel); }
};

MirrorOptions TwoWay(ConflictRule rule = ConflictRule::Newer) {
  MirrorOptions o;
  o.mode = SyncMode::TwoWay;
  o.deleteExtra = true;
  o.conflict = rule;
  o.retryWaitMs = 10;
  return o;
}

// "Kind path": "<" after the kind marks an operation that runs from B to A
// (a copy into A, a deletion on A).
std::string Show(const MirrorOp& op) {
  static const char* const kNames[] = {"Create",     "Update", "Delete",    "TypeClash",
                                       "Unreadable", "Rename", "NameClash", "FolderInfo"};
  std::string s = kNames[static_cast<int>(op.kind)];
  if (op.reverse) s += "<";
  s += " " + N(op.path);
  if (op.isDir) s += "/";
  if (!op.altPath.empty()) s += " as " + N(op.altPath);
  if (op.conflict) s += " !conflict";
  if (op.keepOld) s += " !keepOld";
  if (op.childrenHandled) s += " !children";
  return s;
}

using Ops = std::vector<std::string>;

struct Plan {
  bool ok = false;
  std::wstring side;
  uint64_t counters[2] = {0, 0};
  std::vector<MirrorOp> ops;
  Ops shown;
  std::vector<SyncStateChange> records;
};

struct PlanArgs {
  const SyncState* state = nullptr;
  std::wstring path;
  bool foldCase = false;
  bool records = true;  // pass a new-state list (a real run), else none (a preview)
  RunControl* control = nullptr;
  std::function<bool(const MirrorOp&)> also;  // runs after the op is collected; its answer is the sink's
};

PlanArgs WithState(const SyncState* state) {
  PlanArgs args;
  args.state = state;
  return args;
}

Plan RunPlan(const Sides& s, const MirrorOptions& options, const PlanArgs& args = {}) {
  Plan plan;
  OpSink sink = [&](const MirrorOp& op) {
    plan.ops.push_back(op);
    plan.shown.push_back(Show(op));
    return args.also ? args.also(op) : true;
  };
  plan.side = L"stale";
  plan.ok = PlanTwoWay(s.a, s.b, args.path, options, args.state, args.control, sink, &plan.side, plan.counters,
                       args.records ? &plan.records : nullptr, args.foldCase);
  return plan;
}

// A sink that executes every operation at once, as the engine's run does,
// and reports a failure back through ok.
std::function<bool(const MirrorOp&)> Executing(const Sides& s, const MirrorOptions& options, RunStats& stats,
                                               CopyPipeline& pipeline) {
  return [&s, &options, &stats, &pipeline](const MirrorOp& op) {
    MirrorOp copy = op;
    bool go = ExecuteOp(s.a, s.b, copy, options, nullptr, stats, pipeline, nullptr);
    if (!copy.ok) op.ok = false;
    return go;
  };
}

// One synchronisation as the engine does it: plan with execution, then the
// full-scan merge of the records into the state.
Plan Sync(const Sides& s, const MirrorOptions& options, SyncState& state, bool foldCase = false) {
  RunStats stats;
  CopyPipeline pipeline;
  PlanArgs args;
  args.state = &state;
  args.foldCase = foldCase;
  args.also = Executing(s, options, stats, pipeline);
  Plan plan = RunPlan(s, options, args);
  EXPECT_EQ(stats.failed, 0) << N(stats.firstErrorPath) << " " << stats.firstErrorCode;
  if (plan.ok) MergeSyncState(state, plan.records, true);
  return plan;
}

SyncStateEntry FileEntry(uint64_t size, int64_t sec) { return SyncStateEntry{false, size, Ticks(sec)}; }
SyncStateEntry DirEntryState() { return SyncStateEntry{true, 0, 0}; }

struct Entry {
  bool isDir = false;
  uint64_t size = 0;
  uint64_t time = 0;
  std::string content;
  bool operator==(const Entry&) const = default;
};

// Everything below root except the top-level versions folder.
std::map<std::string, Entry> Snapshot(const std::string& root) {
  namespace fs = std::filesystem;
  std::map<std::string, Entry> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = fs::relative(it->path(), root).string();
    if (rel == "_Versionen") {
      it.disable_recursion_pending();
      continue;
    }
    struct stat st {};
    EXPECT_EQ(::lstat(it->path().c_str(), &st), 0);
    Entry e;
    e.isDir = S_ISDIR(st.st_mode);
    if (!e.isDir) {
      e.size = static_cast<uint64_t>(st.st_size);
      e.time = kv::os::FileTimeFromTimespec(st.st_mtim);
      e.content = kvtest::ReadBytes(it->path().string());
    }
    out[rel] = e;
  }
  return out;
}

// Both sides hold the same entries, and the state describes exactly them.
void ExpectInStep(const Sides& s, const SyncState& state) {
  auto a = Snapshot(s.A());
  auto b = Snapshot(s.B());
  EXPECT_EQ(a, b);
  EXPECT_EQ(state.size(), a.size());
  for (const auto& [path, entry] : a) {
    auto it = state.find(W(path));
    ASSERT_NE(it, state.end()) << path;
    EXPECT_EQ(it->second.isDir, entry.isDir) << path;
    if (!entry.isDir) {
      EXPECT_EQ(it->second.size, entry.size) << path;
      EXPECT_EQ(it->second.lastWrite, entry.time) << path;
    }
  }
}

kv::os::LocalTime Today() {
  kv::os::LocalTime t;
  EXPECT_TRUE(kv::os::LocalTimeFromUnixMs(kv::os::NowUnixMs(), t));
  return t;
}

// ---- the decision table for one file ------------------------------------------------------------

enum class Side { Absent, Base, Changed };

struct FileCase {
  const char* name;
  bool known;  // the state holds the base version
  Side a;
  Side b;
  Ops ops;
  // The record expected for the file: "A" or "B" (that side's version as
  // planned), "removed" (planned as a single path only), or "" for none.
  std::string record;
};

[[maybe_unused]] void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class TwoWayPlannerTable : public ::testing::TestWithParam<FileCase> {};

constexpr char kBase[] = "base";
constexpr char kOnA[] = "changed on A";
constexpr char kOnB[] = "changed on B!!";
constexpr int64_t kTimeA = kT0 + 100;
constexpr int64_t kTimeB = kT0 + 200;

void Put(const std::string& path, Side side, const char* changed, int64_t changedTime) {
  if (side == Side::Base) File(path, kBase, kT0);
  if (side == Side::Changed) File(path, changed, changedTime);
}

TEST_P(TwoWayPlannerTable, PlansAndConverges) {
  const FileCase& c = GetParam();
  Sides s;
  Put(s.A("f.txt"), c.a, kOnA, kTimeA);
  Put(s.B("f.txt"), c.b, kOnB, kTimeB);
  SyncState state;
  if (c.known) state[L"f.txt"] = FileEntry(4, kT0);
  // The source rule makes the conflicts' outcome independent of the times.
  const MirrorOptions options = TwoWay(ConflictRule::Source);

  PlanArgs args;
  args.state = &state;
  Plan plan = RunPlan(s, options, args);
  ASSERT_TRUE(plan.ok);
  EXPECT_EQ(plan.shown, c.ops);

  std::vector<SyncStateChange> expected;
  if (c.record == "A")
    expected.push_back({L"f.txt", false, false, std::strlen(c.a == Side::Base ? kBase : kOnA),
                        Ticks(c.a == Side::Base ? kT0 : kTimeA)});
  if (c.record == "B")
    expected.push_back({L"f.txt", false, false, std::strlen(c.b == Side::Base ? kBase : kOnB),
                        Ticks(c.b == Side::Base ? kT0 : kTimeB)});
  EXPECT_EQ(plan.records, expected);

  // The same path planned alone, as an incremental run does; only there is
  // an entry gone from both sides met, and recorded as removed.
  PlanArgs one = WithState(&state);
  one.path = L"f.txt";
  Plan single = RunPlan(s, options, one);
  ASSERT_TRUE(single.ok);
  EXPECT_EQ(single.shown, c.ops);
  if (c.record == "removed") expected.push_back({L"f.txt", true, false, 0, 0});
  EXPECT_EQ(single.records, expected);

  // Carried out, the run leaves both sides in step, described by the state,
  // and the next run has nothing to do.
  Plan run = Sync(s, options, state);
  ASSERT_TRUE(run.ok);
  EXPECT_EQ(run.shown, c.ops);
  ExpectInStep(s, state);
  Plan again = RunPlan(s, options, WithState(&state));
  EXPECT_TRUE(again.ok);
  EXPECT_EQ(again.shown, Ops{});
}

const char* const kConflictSource = "Update f.txt !conflict !keepOld";

INSTANTIATE_TEST_SUITE_P(
    Cases, TwoWayPlannerTable,
    ::testing::Values(
        FileCase{"KnownSameBoth", true, Side::Base, Side::Base, {}, "A"},
        FileCase{"KnownDeletedOnB", true, Side::Base, Side::Absent, {"Delete< f.txt"}, ""},
        FileCase{"KnownDeletedOnA", true, Side::Absent, Side::Base, {"Delete f.txt"}, ""},
        FileCase{"KnownChangedOnA", true, Side::Changed, Side::Base, {"Update f.txt"}, "A"},
        FileCase{"KnownChangedOnB", true, Side::Base, Side::Changed, {"Update< f.txt"}, "B"},
        FileCase{"KnownChangedOnADeletedOnB", true, Side::Changed, Side::Absent, {"Create f.txt !conflict"}, "A"},
        FileCase{"KnownDeletedOnAChangedOnB", true, Side::Absent, Side::Changed, {"Create< f.txt !conflict"}, "B"},
        FileCase{"KnownChangedBoth", true, Side::Changed, Side::Changed, {kConflictSource}, "A"},
        FileCase{"KnownGoneBoth", true, Side::Absent, Side::Absent, {}, "removed"},
        FileCase{"UnknownSameBoth", false, Side::Base, Side::Base, {}, "A"},
        FileCase{"UnknownOnlyA", false, Side::Base, Side::Absent, {"Create f.txt"}, "A"},
        FileCase{"UnknownOnlyB", false, Side::Absent, Side::Base, {"Create< f.txt"}, "B"},
        FileCase{"UnknownChangedOnlyA", false, Side::Changed, Side::Absent, {"Create f.txt"}, "A"},
        FileCase{"UnknownChangedOnlyB", false, Side::Absent, Side::Changed, {"Create< f.txt"}, "B"},
        FileCase{"UnknownADiffers", false, Side::Changed, Side::Base, {kConflictSource}, "A"},
        FileCase{"UnknownBDiffers", false, Side::Base, Side::Changed, {kConflictSource}, "A"},
        FileCase{"UnknownBothDiffer", false, Side::Changed, Side::Changed, {kConflictSource}, "A"},
        FileCase{"UnknownGoneBoth", false, Side::Absent, Side::Absent, {}, "removed"}),
    [](const ::testing::TestParamInfo<FileCase>& info) { return std::string(info.param.name); });

// The file table for entries the state knows, but in another form.
TEST(TwoWayPlannerState, OnlyAnExactUnchangedFileEntryPropagatesADeletion) {
  struct Case {
    const char* name;
    std::wstring key;
    SyncStateEntry entry;
    Ops ops;
  };
  const std::vector<Case> cases = {
      {"exact", L"f.txt", FileEntry(4, kT0), {"Delete< f.txt"}},
      // Both sides keep exact times: no tolerance hides a difference.
      // Changed since, and deleted on the other side: the change is kept,
      // as a conflict.
      {"time 2 s apart", L"f.txt", FileEntry(4, kT0 + 2), {"Create f.txt !conflict"}},
      {"other size", L"f.txt", FileEntry(5, kT0), {"Create f.txt !conflict"}},
      {"other time", L"f.txt", FileEntry(4, kT0 + 3), {"Create f.txt !conflict"}},
      {"a folder", L"f.txt", DirEntryState(), {"Create f.txt"}},
      // Names compare exactly: another spelling is another entry.
      {"other case", L"F.txt", FileEntry(4, kT0), {"Create f.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sides s;
    File(s.A("f.txt"), kBase);
    SyncState state{{c.key, c.entry}};
    Plan plan = RunPlan(s, TwoWay(), WithState(&state));
    EXPECT_TRUE(plan.ok);
    EXPECT_EQ(plan.shown, c.ops);
  }
}

// ---- folders --------------------------------------------------------------------------------------

TEST(TwoWayPlannerFolders, FolderDeletedOnOneSideIsEmptiedAndChangesWin) {
  Sides s;
  File(s.A("d/same.txt"), "same");
  File(s.A("d/edited.txt"), "edited later", kT0 + 50);
  File(s.A("d/new.txt"), "new");
  File(s.A("d/sub/deep.txt"), "deep");
  SyncState state{{L"d", DirEntryState()},
                  {L"d/same.txt", FileEntry(4, kT0)},
                  {L"d/edited.txt", FileEntry(6, kT0)},
                  {L"d/sub", DirEntryState()},
                  {L"d/sub/deep.txt", FileEntry(4, kT0)}};
  const MirrorOptions options = TwoWay();
  Plan plan = RunPlan(s, options, WithState(&state));
  ASSERT_TRUE(plan.ok);
  EXPECT_EQ(plan.shown, (Ops{"Create d/edited.txt !conflict", "Create d/new.txt", "Delete< d/same.txt",
                             "Delete< d/sub/deep.txt", "Delete< d/sub/ !children", "Delete< d/ !children"}));

  Sync(s, options, state);
  EXPECT_FALSE(kvtest::Exists(s.A("d/same.txt")));
  EXPECT_FALSE(kvtest::Exists(s.A("d/sub")));
  EXPECT_EQ(kvtest::ReadBytes(s.B("d/edited.txt")), "edited later");
  // The folder stays on A for what it still holds; the next run records it.
  EXPECT_TRUE(kvtest::Exists(s.A("d/new.txt")));
  Plan next = Sync(s, options, state);
  EXPECT_EQ(next.shown, Ops{});
  ExpectInStep(s, state);
}

TEST(TwoWayPlannerFolders, UnknownFolderIsCreatedWithItsContent) {
  for (bool knownAsFile : {false, true}) {
    SCOPED_TRACE(knownAsFile);
    Sides s;
    File(s.B("d/x.txt"), "x");
    kvtest::MakeDirs(s.B("d/empty"));
    SyncState state;
    if (knownAsFile) state[L"d"] = FileEntry(1, kT0);
    Plan plan = RunPlan(s, TwoWay(), WithState(&state));
    ASSERT_TRUE(plan.ok);
    EXPECT_EQ(plan.shown, (Ops{"Create< d/", "Create< d/empty/", "Create< d/x.txt"}));
    ASSERT_EQ(plan.records.size(), 3u);
    EXPECT_EQ(plan.records[0].path, L"d");
    EXPECT_TRUE(plan.records[0].isDir);
  }
}

TEST(TwoWayPlannerFolders, UnlistableVanishedFolderIsNotDeleted) {
  Sides s;
  File(s.A("d/x.txt"), kBase);
  SyncState state{{L"d", DirEntryState()}, {L"d/x.txt", FileEntry(4, kT0)}};
  kv::os::FaultScope faults;
  kv::os::ArmFault({kv::os::FaultOp::List, 5, 1, kv::os::kFaultAlways, L"", W(s.A("d"))});
  Plan plan = RunPlan(s, TwoWay(), WithState(&state));
  EXPECT_TRUE(plan.ok);
  EXPECT_EQ(plan.shown, Ops{"Unreadable d/"});
  EXPECT_TRUE(plan.records.empty());
}

// ---- conflicts ------------------------------------------------------------------------------------

TEST(TwoWayPlannerConflict, EachRuleDecidesWhoWins) {
  struct Case {
    const char* name;
    ConflictRule rule;
    int64_t timeA, timeB;
    const char* contentB;
    Ops ops;
  };
  const std::string copy = N(ConflictCopyName(L"f.txt", Today(), 1));
  const std::vector<Case> cases = {
      {"newer: B is newer", ConflictRule::Newer, kT0 + 10, kT0 + 20, "b", {"Update< f.txt !conflict !keepOld"}},
      {"newer: A is newer", ConflictRule::Newer, kT0 + 20, kT0 + 10, "b", {"Update f.txt !conflict !keepOld"}},
      // Equal times but other sizes: the source wins.
      {"newer: equal times", ConflictRule::Newer, kT0 + 20, kT0 + 20, "bbbb", {"Update f.txt !conflict !keepOld"}},
      // Both sides keep exact times: a second is a second.
      {"newer: B a second newer",
       ConflictRule::Newer,
       kT0 + 20,
       kT0 + 21,
       "bbbb",
       {"Update< f.txt !conflict !keepOld"}},
      {"source: B is newer", ConflictRule::Source, kT0 + 10, kT0 + 20, "b", {"Update f.txt !conflict !keepOld"}},
      {"both",
       ConflictRule::Both,
       kT0 + 10,
       kT0 + 20,
       "b",
       {"Create< f.txt as " + copy + " !conflict", "Update f.txt !conflict !keepOld", "Create " + copy + " !conflict"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sides s;
    File(s.A("f.txt"), "aa", c.timeA);
    File(s.B("f.txt"), c.contentB, c.timeB);
    SyncState state{{L"f.txt", FileEntry(8, kT0)}};
    Plan plan = RunPlan(s, TwoWay(c.rule), WithState(&state));
    ASSERT_TRUE(plan.ok);
    EXPECT_EQ(plan.shown, c.ops);
  }
}

TEST(TwoWayPlannerConflict, ExecutedConflictKeepsTheLoserInTheVersionsFolder) {
  Sides s;
  File(s.A("f.txt"), "old on A", kT0 + 10);
  File(s.B("f.txt"), "newer on B", kT0 + 20);
  SyncState state{{L"f.txt", FileEntry(1, kT0)}};
  const MirrorOptions options = TwoWay(ConflictRule::Newer);  // delete mode permanent
  Plan plan = Sync(s, options, state);
  ASSERT_TRUE(plan.ok);
  EXPECT_EQ(kvtest::ReadBytes(s.A("f.txt")), "newer on B");
  auto versions = Snapshot(s.A("_Versionen"));
  ASSERT_EQ(versions.size(), 2u);  // the stamp folder and the file in it
  EXPECT_EQ(std::prev(versions.end())->second.content, "old on A");
  ExpectInStep(s, state);
}

// An entry that became a folder on one side, or a file, while the other
// side kept it as it was: the change wins, and the old entry goes into the
// versions folder of the side that held it. With nothing known both
// changed, and the rule decides; either way nothing of either side is lost.
TEST(TwoWayPlannerConflict, AnEntryThatChangedItsTypeWinsAndTheOldOneIsKept) {
  struct Case {
    const char* name;
    void (*make)(const Sides&);
    SyncState state;
    ConflictRule rule;
    const char* keptOn;   // the side whose old entry went to its versions folder
    const char* kept;     // what it kept there, below the stamp folder
    const char* content;  // and the content of that file
  };
  const Case cases[] = {
      {"a folder became a file on A",
       [](const Sides& s) {
         File(s.A("x"), "now a file", kT0 + 50);
         File(s.B("x/in.txt"), "inside", kT0);
       },
       {{L"x", DirEntryState()}, {L"x/in.txt", FileEntry(6, kT0)}},
       ConflictRule::Newer,
       "b",
       "x/in.txt",
       "inside"},
      {"a file became a folder on B",
       [](const Sides& s) {
         File(s.A("x"), kBase, kT0);
         File(s.B("x/in.txt"), "new inside", kT0 - 500);
       },
       {{L"x", FileEntry(4, kT0)}},
       ConflictRule::Newer,
       "a",
       "x",
       kBase},
      {"nothing known, the source wins by its rule",
       [](const Sides& s) {
         File(s.A("x"), "a file", kT0);
         File(s.B("x/in.txt"), "a folder's file", kT0 + 500);
       },
       {},
       ConflictRule::Source,
       "b",
       "x/in.txt",
       "a folder's file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sides s;
    c.make(s);
    SyncState state = c.state;
    MirrorOptions options = TwoWay(c.rule);  // delete mode permanent: still nothing is lost
    Plan plan = Sync(s, options, state);
    ASSERT_TRUE(plan.ok);
    ExpectInStep(s, state);
    const std::string versions = (std::string(c.keptOn) == "a" ? s.A("_Versionen") : s.B("_Versionen"));
    std::string found;
    for (const auto& [rel, entry] : Snapshot(versions))
      if (!entry.isDir && rel.find('/') != std::string::npos) {
        found = rel.substr(rel.find('/') + 1);
        EXPECT_EQ(entry.content, c.content);
      }
    EXPECT_EQ(found, c.kept);
    // Nothing left to do: the next run plans nothing and finds both in step.
    Plan again = Sync(s, options, state);
    EXPECT_EQ(again.shown, Ops{});
  }
}

TEST(TwoWayPlannerConflict, BothKeepsBVersionAsConflictCopyOnBothSidesInOneRun) {
  Sides s;
  File(s.A("docs/Bericht.docx"), "from A", kT0 + 10);
  File(s.B("docs/Bericht.docx"), "from B!", kT0 + 20);
  SyncState state{{L"docs", DirEntryState()}, {L"docs/Bericht.docx", FileEntry(1, kT0)}};
  const MirrorOptions options = TwoWay(ConflictRule::Both);
  const std::string copy = N(ConflictCopyName(L"docs/Bericht.docx", Today(), 1));

  Plan first = Sync(s, options, state);
  ASSERT_TRUE(first.ok);
  EXPECT_EQ(kvtest::ReadBytes(s.A(copy)), "from B!");
  EXPECT_EQ(kvtest::ReadBytes(s.B(copy)), "from B!");
  EXPECT_EQ(kvtest::ReadBytes(s.A("docs/Bericht.docx")), "from A");
  EXPECT_EQ(kvtest::ReadBytes(s.B("docs/Bericht.docx")), "from A");
  EXPECT_EQ(Snapshot(s.B("_Versionen")).size(), 3u);  // stamp, docs, the old file
  ExpectInStep(s, state);
  Plan second = Sync(s, options, state);
  EXPECT_EQ(second.shown, Ops{});
}

// Conflicts of every kind in one tree, with and without a state: B newer, A
// newer, sizes alike and not, the first run of a pair. After one run both
// sides list the same files and the next run plans nothing.
TEST(TwoWayPlannerConflict, BothLeavesTheSidesInStepAfterOneRun) {
  for (bool known : {true, false}) {
    SCOPED_TRACE(known ? "with a state" : "first run");
    Sides s;
    File(s.A("b-newer.txt"), "a", kT0 + 10);
    File(s.B("b-newer.txt"), "bb", kT0 + 20);
    File(s.A("sub/a-newer.txt"), "aaaa", kT0 + 30);
    File(s.B("sub/a-newer.txt"), "bbbb", kT0 + 20);
    File(s.A("sub/deep/same-size.txt"), "xy", kT0 + 10);
    File(s.B("sub/deep/same-size.txt"), "yx", kT0 + 40);
    File(s.A("only-a.txt"), "a");
    File(s.B("only-b.txt"), "b");
    SyncState state;
    if (known) {
      state = {{L"b-newer.txt", FileEntry(9, kT0)},
               {L"sub", DirEntryState()},
               {L"sub/a-newer.txt", FileEntry(9, kT0)},
               {L"sub/deep", DirEntryState()},
               {L"sub/deep/same-size.txt", FileEntry(9, kT0)}};
    }
    const MirrorOptions options = TwoWay(ConflictRule::Both);
    Plan first = Sync(s, options, state);
    ASSERT_TRUE(first.ok);
    ExpectInStep(s, state);
    const std::string copy = N(ConflictCopyName(L"sub/deep/same-size.txt", Today(), 1));
    EXPECT_EQ(kvtest::ReadBytes(s.A(copy)), "yx");
    EXPECT_EQ(kvtest::ReadBytes(s.B(copy)), "yx");
    EXPECT_EQ(Snapshot(s.A()).size(), Snapshot(s.B()).size());
    EXPECT_EQ(Snapshot(s.A()).size(), 10u);  // 7 files and the conflict copies' 3, folders sub and sub/deep
    Plan second = Sync(s, options, state);
    EXPECT_TRUE(second.ok);
    EXPECT_EQ(second.shown, Ops{});
  }
}

// A conflict copy that cannot reach B leaves B's version in A; the next run
// copies it over as a new file.
TEST(TwoWayPlannerConflict, AConflictCopyThatDoesNotReachBIsCopiedNextRun) {
  Sides s;
  File(s.A("f.txt"), "aa", kT0 + 10);
  File(s.B("f.txt"), "b", kT0 + 20);
  SyncState state{{L"f.txt", FileEntry(8, kT0)}};
  const MirrorOptions options = TwoWay(ConflictRule::Both);
  const std::string copy = N(ConflictCopyName(L"f.txt", Today(), 1));
  RunStats stats;
  CopyPipeline pipeline;
  PlanArgs args;
  args.state = &state;
  auto execute = Executing(s, options, stats, pipeline);
  args.also = [&](const MirrorOp& op) {
    if (op.kind == MirrorOpKind::Create && !op.reverse) {
      op.ok = false;  // as an executing sink reports a failed copy
      return true;
    }
    return execute(op);
  };
  Plan first = RunPlan(s, options, args);
  ASSERT_TRUE(first.ok);
  EXPECT_EQ(first.shown.back(), "Create " + copy + " !conflict");
  MergeSyncState(state, first.records, true);
  EXPECT_EQ(kvtest::ReadBytes(s.A(copy)), "b");
  EXPECT_FALSE(std::filesystem::exists(s.B(copy)));
  Plan second = Sync(s, options, state);
  EXPECT_EQ(second.shown, Ops{"Create " + copy});
  ExpectInStep(s, state);
}

TEST(TwoWayPlannerConflict, FailedConflictCopyLeavesBothVersionsAndNoRecord) {
  Sides s;
  File(s.A("f.txt"), "aa", kT0 + 10);
  File(s.B("f.txt"), "b", kT0 + 20);
  SyncState state{{L"f.txt", FileEntry(8, kT0)}};
  PlanArgs args;
  args.state = &state;
  args.also = [](const MirrorOp& op) {
    op.ok = false;  // as an executing sink reports a failed copy
    return true;
  };
  Plan plan = RunPlan(s, TwoWay(ConflictRule::Both), args);
  EXPECT_TRUE(plan.ok);
  ASSERT_EQ(plan.shown.size(), 1u);
  EXPECT_EQ(plan.ops[0].kind, MirrorOpKind::Create);
  EXPECT_TRUE(plan.records.empty());
}

TEST(TwoWayPlannerConflict, FailedCopyMakesNoRecord) {
  Sides s;
  File(s.A("a.txt"), "a");
  File(s.A("b.txt"), "b");
  PlanArgs args;
  args.also = [](const MirrorOp& op) {
    if (op.path == L"a.txt") op.ok = false;
    return true;
  };
  Plan plan = RunPlan(s, TwoWay(), args);
  EXPECT_EQ(plan.shown, (Ops{"Create a.txt", "Create b.txt"}));
  ASSERT_EQ(plan.records.size(), 1u);
  EXPECT_EQ(plan.records[0].path, L"b.txt");
}

// ---- conflict-copy names --------------------------------------------------------------------------

TEST(TwoWayConflictName, Format) {
  kv::os::LocalTime day;
  day.year = 2026;
  day.month = 12;
  day.day = 2;
  struct Case {
    std::wstring path;
    int attempt;
    std::wstring expected;
  };
  const std::vector<Case> cases = {
      {L"Bericht.docx", 1, L"Bericht (Konflikt 2026-12-02).docx"},
      {L"Bericht.docx", 2, L"Bericht (Konflikt 2026-12-02 2).docx"},
      {L"Bericht.docx", 99, L"Bericht (Konflikt 2026-12-02 99).docx"},
      {L"Bericht.docx", 100, L"Bericht (Konflikt 2026-12-02 100).docx"},
      {L"x/y.d/Bericht.docx", 1, L"x/y.d/Bericht (Konflikt 2026-12-02).docx"},
      {L"x/y.d/Makefile", 1, L"x/y.d/Makefile (Konflikt 2026-12-02)"},
      {L".bashrc", 3, L".bashrc (Konflikt 2026-12-02 3)"},
      {L"a.tar.gz", 1, L"a.tar (Konflikt 2026-12-02).gz"},
      {L"back\\slash.txt", 1, L"back\\slash (Konflikt 2026-12-02).txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(ConflictCopyName(c.path, day, c.attempt), c.expected) << N(c.path);
}

TEST(TwoWayConflictName, FirstFreeNameOnBothSidesCountingPast99) {
  Sides s;
  const kv::os::LocalTime today = Today();
  auto name = [&](int n) { return N(ConflictCopyName(L"sub/f.txt", today, n)); };
  EXPECT_EQ(N(ConflictName(s.a, L"sub/f.txt", &s.b)), name(1));
  File(s.B(name(1)), "taken on B");
  EXPECT_EQ(N(ConflictName(s.a, L"sub/f.txt")), name(1));
  EXPECT_EQ(N(ConflictName(s.a, L"sub/f.txt", &s.b)), name(2));
  for (int n = 1; n <= 99; ++n) File(s.A(name(n)), "taken");
  EXPECT_EQ(N(ConflictName(s.a, L"sub/f.txt", &s.b)), name(100));
  kvtest::MakeDirs(s.A(name(100)));  // a folder takes the name as well
  EXPECT_EQ(N(ConflictName(s.a, L"sub/f.txt", &s.b)), name(101));
}

TEST(TwoWayConflictName, ExecutedConflictCopyNeverReplacesAnExistingCopy) {
  Sides s;
  const kv::os::LocalTime today = Today();
  // Copies of earlier conflicts of the day, in step on both sides.
  for (int n = 1; n <= 100; ++n) {
    const std::string copy = N(ConflictCopyName(L"f.txt", today, n));
    File(s.A(copy), "copy " + std::to_string(n));
    File(s.B(copy), "copy " + std::to_string(n));
  }
  File(s.A("f.txt"), "from A", kT0 + 10);
  File(s.B("f.txt"), "from B", kT0 + 20);
  SyncState state{{L"f.txt", FileEntry(1, kT0)}};
  const auto beforeA = Snapshot(s.A());
  const auto beforeB = Snapshot(s.B());
  const MirrorOptions options = TwoWay(ConflictRule::Both);
  RunStats stats;
  CopyPipeline pipeline;
  PlanArgs args;
  args.state = &state;
  args.also = Executing(s, options, stats, pipeline);
  Plan plan = RunPlan(s, options, args);
  ASSERT_TRUE(plan.ok);
  ASSERT_EQ(plan.ops.size(), 3u);
  const std::string copy = N(ConflictCopyName(L"f.txt", today, 101));
  EXPECT_EQ(N(plan.ops[0].altPath), copy);
  EXPECT_EQ(N(plan.ops[2].path), copy);
  EXPECT_EQ(kvtest::ReadBytes(s.A(copy)), "from B");
  EXPECT_EQ(kvtest::ReadBytes(s.B(copy)), "from B");
  const auto afterA = Snapshot(s.A());
  const auto afterB = Snapshot(s.B());
  for (const auto& [path, entry] : beforeA) {
    if (path != "f.txt") {
      EXPECT_EQ(afterA.at(path), entry) << path;
      EXPECT_EQ(afterB.at(path), beforeB.at(path)) << path;
    }
  }
}

TEST(TwoWayConflictName, NoFreeNameReportsTheConflictAndChangesNothing) {
  Sides s;
  const kv::os::LocalTime today = Today();
  for (int n = 1; n <= kMaxConflictCopyTries; ++n) kvtest::WriteBytes(s.A(N(ConflictCopyName(L"f.txt", today, n))), "");
  EXPECT_EQ(ConflictName(s.a, L"f.txt", &s.b), L"");
  File(s.A("f.txt"), "from A", kT0 + 10);
  File(s.B("f.txt"), "from B", kT0 + 20);
  SyncState state{{L"f.txt", FileEntry(1, kT0)}};
  PlanArgs one = WithState(&state);
  one.path = L"f.txt";
  Plan plan = RunPlan(s, TwoWay(ConflictRule::Both), one);
  EXPECT_TRUE(plan.ok);
  EXPECT_EQ(plan.shown, Ops{"NameClash< f.txt !conflict"});
  EXPECT_TRUE(plan.records.empty());
}

// ---- no usable state ------------------------------------------------------------------------------

TEST(TwoWayPlannerNoState, MissingOrUnreadableStateNeverDeletes) {
  Sides s;
  File(s.A("keep.txt"), "k");
  File(s.A("gone-on-b.txt"), "g");
  File(s.A("d/x.txt"), "x");
  File(s.A("both.txt"), "same");
  File(s.B("both.txt"), "same");
  File(s.A("edited.txt"), "edited on A", kT0 + 30);
  File(s.B("edited.txt"), "old", kT0);
  File(s.B("only-b.txt"), "o");
  const MirrorOptions options = TwoWay(ConflictRule::Newer);

  // What the real state would have done: the deletions are propagated.
  SyncState real{{L"gone-on-b.txt", FileEntry(1, kT0)},
                 {L"d", DirEntryState()},
                 {L"d/x.txt", FileEntry(1, kT0)},
                 {L"edited.txt", FileEntry(3, kT0)},
                 {L"only-b.txt", FileEntry(1, kT0)}};
  Plan withState = RunPlan(s, options, WithState(&real));
  EXPECT_EQ(withState.shown, (Ops{"Delete< d/x.txt", "Delete< d/ !children", "Update edited.txt",
                                  "Delete< gone-on-b.txt", "Create keep.txt", "Delete only-b.txt"}));

  // The state file is gone, or is not one of ours.
  const std::wstring stateFile = s.dir.wsub(L"pair.sync");
  SyncState missing;
  EXPECT_FALSE(LoadSyncState(stateFile, missing));
  kvtest::WriteBytes(N(stateFile), "VELMSYNC2\nf\t1\t0\tgone-on-b.txt\n");
  SyncState foreign = real;
  EXPECT_FALSE(LoadSyncState(stateFile, foreign));

  const Ops expected = {
      "Create d/",       "Create d/x.txt",    "Update edited.txt !conflict !keepOld", "Create gone-on-b.txt",
      "Create keep.txt", "Create< only-b.txt"};
  for (const SyncState* state : std::vector<const SyncState*>{nullptr, &missing, &foreign}) {
    Plan plan = RunPlan(s, options, WithState(state));
    EXPECT_TRUE(plan.ok);
    EXPECT_EQ(plan.shown, expected);
  }
}

// ---- roots ----------------------------------------------------------------------------------------

TEST(TwoWayPlannerRoots, VanishedRootStopsBeforeTheFirstDeletion) {
  struct Case {
    const char* name;
    bool vanishB;  // B vanishes (else A)
    Ops ops;
    const wchar_t* side;
  };
  for (const Case& c : {Case{"B unplugged", true, {"Create a-new.txt"}, L"dst"},
                        Case{"A unplugged", false, {"Create< a-new.txt"}, L"src"}}) {
    SCOPED_TRACE(c.name);
    Sides s;
    // A new entry first, then one the state knows that is gone on the
    // vanishing side, then more of the same.
    const std::string stays = c.vanishB ? s.A() : s.B();
    const std::string vanishes = c.vanishB ? s.B() : s.A();
    File(stays + "/a-new.txt", "n");
    File(stays + "/b-known.txt", kBase);
    File(stays + "/c-known.txt", kBase);
    SyncState state{{L"b-known.txt", FileEntry(4, kT0)}, {L"c-known.txt", FileEntry(4, kT0)}};
    PlanArgs args;
    args.state = &state;
    args.also = [&](const MirrorOp&) {
      std::filesystem::rename(vanishes, vanishes + "-away");  // the drive goes during the walk
      return true;
    };
    Plan plan = RunPlan(s, TwoWay(), args);
    EXPECT_FALSE(plan.ok);
    EXPECT_EQ(plan.side, c.side);
    EXPECT_EQ(plan.shown, c.ops);
  }
}

TEST(TwoWayPlannerRoots, RootProblemsBeforeTheWalk) {
  {
    SCOPED_TRACE("B missing on a first run is created");
    Sides s;
    std::filesystem::remove(s.B());
    File(s.A("a.txt"), "a");
    Plan plan = RunPlan(s, TwoWay());
    EXPECT_TRUE(plan.ok);
    EXPECT_EQ(plan.side, L"");
    EXPECT_EQ(plan.shown, Ops{"Create a.txt"});
    EXPECT_TRUE(kvtest::Exists(s.B()));
  }
  {
    SCOPED_TRACE("B missing on a later run");
    Sides s;
    std::filesystem::remove(s.B());
    File(s.A("a.txt"), "a");
    SyncState state{{L"a.txt", FileEntry(1, kT0)}};
    Plan plan = RunPlan(s, TwoWay(), WithState(&state));
    EXPECT_FALSE(plan.ok);
    EXPECT_EQ(plan.side, L"dst");
    EXPECT_EQ(plan.shown, Ops{});
    EXPECT_FALSE(kvtest::Exists(s.B()));
  }
  {
    SCOPED_TRACE("a preview never creates B");
    Sides s;
    std::filesystem::remove(s.B());
    PlanArgs args;
    args.records = false;
    Plan plan = RunPlan(s, TwoWay(), args);
    EXPECT_FALSE(plan.ok);
    EXPECT_EQ(plan.side, L"dst");
    EXPECT_FALSE(kvtest::Exists(s.B()));
  }
  {
    SCOPED_TRACE("B is a file");
    Sides s;
    std::filesystem::remove(s.B());
    File(s.B(), "x");
    Plan plan = RunPlan(s, TwoWay());
    EXPECT_FALSE(plan.ok);
    EXPECT_EQ(plan.side, L"dst");
  }
  {
    SCOPED_TRACE("A missing");
    Sides s;
    std::filesystem::remove(s.A());
    File(s.B("b.txt"), "b");
    Plan plan = RunPlan(s, TwoWay());
    EXPECT_FALSE(plan.ok);
    EXPECT_EQ(plan.side, L"src");
    EXPECT_EQ(plan.shown, Ops{});
  }
}

// ---- entries that are left alone, and problems ----------------------------------------------------

TEST(TwoWayPlannerSkips, LinksSpecialFilesAndVersionsFolderAreLeftAlone) {
  Sides s;
  File(s.A("target.txt"), "t");
  File(s.B("target.txt"), "t");
  ASSERT_EQ(::symlink("target.txt", s.A("link-a").c_str()), 0);
  ASSERT_EQ(::symlink("target.txt", s.B("link-b").c_str()), 0);
  ASSERT_EQ(::mkfifo(s.A("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("nowhere", s.B("fifo").c_str()), 0);
  ASSERT_EQ(::symlink("target.txt", s.A("known-link").c_str()), 0);
  File(s.A("_Versionen/old.txt"), "v-a");
  File(s.B("_Versionen/other.txt"), "v-b");
  File(s.A("sub/_Versionen/x.txt"), "ordinary");
  // Known entries: a link must not be taken for the file it replaced, nor
  // its absence on B for a deletion.
  SyncState state{{L"known-link", FileEntry(1, kT0)}, {L"link-b", FileEntry(1, kT0)}};
  Plan plan = RunPlan(s, TwoWay(), WithState(&state));
  EXPECT_TRUE(plan.ok);
  EXPECT_EQ(plan.shown, (Ops{"Create sub/", "Create sub/_Versionen/", "Create sub/_Versionen/x.txt"}));
  for (const SyncStateChange& r : plan.records) {
    EXPECT_NE(r.path, L"fifo");
    EXPECT_NE(r.path, L"link-a");
    EXPECT_NE(r.path.substr(0, 10), L"_Versionen");
  }
}

TEST(TwoWayPlannerSkips, TypeClashUnreadableAndCounters) {
  Sides s;
  File(s.A("x"), "file");
  kvtest::MakeDirs(s.B("x"));
  File(s.A("same/one.txt"), "1");
  File(s.B("same/one.txt"), "1");
  File(s.A("z.txt"), "z");
  Plan plan = RunPlan(s, TwoWay());
  EXPECT_TRUE(plan.ok);
  // A file against a folder, neither known: the newer (B's folder) wins by
  // the rule, and A's file is kept in A's versions folder before the folder
  // takes its place.
  EXPECT_EQ(plan.shown, (Ops{"TypeClash< x !conflict !keepOld", "Create< x/ !conflict", "Create z.txt"}));
  EXPECT_EQ(plan.counters[0], 4u);  // same, same/one.txt, x, z.txt
  EXPECT_EQ(plan.counters[1], 3u);

  kv::os::FaultScope faults;
  kv::os::ArmFault({kv::os::FaultOp::Stat, 5, 1, kv::os::kFaultAlways, L"", W(s.B("z.txt"))});
  PlanArgs one;
  one.path = L"z.txt";
  Plan path = RunPlan(s, TwoWay(), one);
  EXPECT_EQ(path.shown, Ops{"Unreadable z.txt"});
  EXPECT_TRUE(path.records.empty());
}

TEST(TwoWayPlannerSkips, CancelStopsThePlan) {
  Sides s;
  File(s.A("a.txt"), "a");
  RunControl control;
  control.cancel = true;
  PlanArgs args;
  args.control = &control;
  Plan plan = RunPlan(s, TwoWay(), args);
  EXPECT_FALSE(plan.ok);
  EXPECT_EQ(plan.shown, Ops{});
}

// ---- a target that folds case ---------------------------------------------------------------------

TEST(TwoWayPlannerFoldCase, NamesPairByFoldedKeyWithoutRename) {
  Sides s;
  File(s.A("Report.txt"), "same");
  File(s.B("report.txt"), "same");
  Plan exact = RunPlan(s, TwoWay());
  EXPECT_EQ(exact.shown, (Ops{"Create Report.txt", "Create< report.txt"}));

  PlanArgs fold;
  fold.foldCase = true;
  Plan folded = RunPlan(s, TwoWay(), fold);
  EXPECT_TRUE(folded.ok);
  EXPECT_EQ(folded.shown, Ops{});
  ASSERT_EQ(folded.records.size(), 1u);
  EXPECT_EQ(folded.records[0].path, L"Report.txt");  // A's spelling

  fold.path = L"REPORT.TXT";  // as a watcher on B may spell it
  Plan path = RunPlan(s, TwoWay(), fold);
  EXPECT_EQ(path.shown, Ops{});
  ASSERT_EQ(path.records.size(), 1u);
  EXPECT_EQ(path.records[0].path, L"Report.txt");
}

TEST(TwoWayPlannerFoldCase, StateUnderBSpellingTellsWhichSideChanged) {
  Sides s;
  File(s.A("Doc.txt"), "edited", kT0 + 40);
  File(s.B("doc.txt"), kBase);
  SyncState state{{L"doc.txt", FileEntry(4, kT0)}};
  PlanArgs fold;
  fold.state = &state;
  fold.foldCase = true;
  EXPECT_EQ(RunPlan(s, TwoWay(ConflictRule::Both), fold).shown, Ops{"Update Doc.txt"});
}

TEST(TwoWayPlannerFoldCase, SecondNameOfAFallingOnOneNameOfBIsAClash) {
  {
    SCOPED_TRACE("B has none");
    Sides s;
    File(s.A("A.txt"), "upper");
    File(s.A("a.txt"), "lower");
    PlanArgs fold;
    fold.foldCase = true;
    Plan plan = RunPlan(s, TwoWay(), fold);
    EXPECT_EQ(plan.shown, (Ops{"Create A.txt", "NameClash a.txt"}));
    EXPECT_EQ(plan.counters[0], 2u);
  }
  {
    SCOPED_TRACE("the name the state knows keeps it");
    Sides s;
    File(s.A("A.txt"), "upper");
    File(s.A("a.txt"), kBase);
    SyncState state{{L"a.txt", FileEntry(4, kT0)}};
    PlanArgs fold;
    fold.state = &state;
    fold.foldCase = true;
    // a.txt was in step and is gone from B: deleted on A. A.txt waits.
    Plan plan = RunPlan(s, TwoWay(), fold);
    EXPECT_EQ(plan.shown, (Ops{"NameClash A.txt", "Delete< a.txt"}));
    File(s.B("a.txt"), kBase);
    Plan paired = RunPlan(s, TwoWay(), fold);
    EXPECT_EQ(paired.shown, Ops{"NameClash A.txt"});
  }
}

// ---- times ----------------------------------------------------------------------------------------

void SetTimeNs(const std::string& path, int64_t sec, long nsec) {
  struct timespec ts[2] = {{static_cast<time_t>(sec), nsec}, {static_cast<time_t>(sec), nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Both sides keep exact times: a same-size edit 1.7 s after the synchronised
// time is a change on the side that has it.
TEST(TwoWayPlannerTimes, ASameSizeEditSecondsAfterTheSyncIsAChange) {
  for (const bool onB : {false, true}) {
    SCOPED_TRACE(onB ? "edited on B" : "edited on A");
    Sides s;
    File(s.A("f.txt"), kBase);
    File(s.B("f.txt"), kBase);
    SyncState state{{L"f.txt", FileEntry(4, kT0)}};
    const std::string edited = onB ? s.B("f.txt") : s.A("f.txt");
    kvtest::WriteBytes(edited, "BASE");
    SetTimeNs(edited, kT0 + 1, 700000000);
    Plan plan = RunPlan(s, TwoWay(), WithState(&state));
    ASSERT_TRUE(plan.ok);
    EXPECT_EQ(plan.shown, onB ? Ops{"Update< f.txt"} : Ops{"Update f.txt"});
  }
}

// A side on FAT cannot keep the other's time: there the tolerance still
// hides what FAT rounds away, also when the conflict rule weighs the times.
TEST(TwoWayPlannerTimes, TheToleranceHidesWhatASideOnFatCannotKeep) {
  TempDir dir;
  kvtest::FatMount fat(dir);
  KV_MOUNT_FAT_OR_SKIP(fat);
  const std::wstring a = dir.wsub(L"a");
  const std::wstring b = fat.wpath();
  auto plan = [&](const SyncState& state) {
    Ops shown;
    OpSink sink = [&](const MirrorOp& op) {
      shown.push_back(Show(op));
      return true;
    };
    std::wstring side;
    EXPECT_TRUE(PlanTwoWay(a, b, L"", TwoWay(), &state, nullptr, sink, &side, nullptr, nullptr, true));
    return shown;
  };
  File(dir.sub("a/f.txt"), kBase, kT0 + 1);  // FAT kept it as kT0
  File(fat.path() + "/f.txt", kBase, kT0);
  SyncState state{{L"f.txt", FileEntry(4, kT0 + 1)}};
  EXPECT_EQ(plan(state), Ops{});
  // Changed on both sides, times within the tolerance: the source wins.
  File(dir.sub("a/f.txt"), "aa", kT0 + 21);
  File(fat.path() + "/f.txt", "bbbb", kT0 + 20);
  EXPECT_EQ(plan(state), Ops{"Update f.txt !conflict !keepOld"});
}

// ---- end to end -----------------------------------------------------------------------------------

TEST(TwoWayPlannerEndToEnd, RunsConvergeAndTheStateReproducesBothSides) {
  TempDir holder;
  Sides s;
  std::filesystem::remove(s.B());  // the first run creates B
  File(s.A("a.txt"), "a");
  File(s.A("docs/report.txt"), "report");
  File(s.A("docs/old/ancient.txt"), "ancient");
  File(s.A("pics/p1.jpg"), "p1");
  kvtest::MakeDirs(s.A("empty"));
  const MirrorOptions options = TwoWay(ConflictRule::Newer);

  SyncState state;
  Plan first = Sync(s, options, state);
  ASSERT_TRUE(first.ok);
  ExpectInStep(s, state);
  EXPECT_EQ(RunPlan(s, options, WithState(&state)).shown, Ops{});

  // Both sides change: new files, edits, deletions of files and of a whole
  // folder, and one conflict.
  File(s.B("b-new.txt"), "from B");
  File(s.A("docs/new-on-a.txt"), "new on A");
  File(s.A("docs/report.txt"), "report edited on A", kT0 + 60);
  File(s.B("docs/report.txt"), "report edited on B, later", kT0 + 90);
  File(s.B("pics/p1.jpg"), "p1 edited on B", kT0 + 30);
  std::filesystem::remove(s.A("a.txt"));
  std::filesystem::remove_all(s.B("docs/old"));
  std::filesystem::remove(s.B("empty"));
  Plan second = Sync(s, options, state);
  ASSERT_TRUE(second.ok);
  EXPECT_EQ(second.shown,
            (Ops{"Create docs/new-on-a.txt", "Delete< docs/old/ancient.txt", "Delete< docs/old/ !children",
                 "Update< docs/report.txt !conflict !keepOld", "Delete< empty/ !children", "Update< pics/p1.jpg",
                 "Delete a.txt", "Create< b-new.txt"}));
  ExpectInStep(s, state);
  EXPECT_EQ(kvtest::ReadBytes(s.A("docs/report.txt")), "report edited on B, later");

  // The state as saved and loaded again plans nothing either.
  const std::wstring stateFile = holder.wsub(L"pair.sync");
  ASSERT_TRUE(SaveSyncState(stateFile, state));
  SyncState loaded;
  ASSERT_TRUE(LoadSyncState(stateFile, loaded));
  EXPECT_EQ(loaded, state);
  Plan third = RunPlan(s, options, WithState(&loaded));
  EXPECT_TRUE(third.ok);
  EXPECT_EQ(third.shown, Ops{});
}

}  // namespace
