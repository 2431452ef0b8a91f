/*
 * Builds small source and target trees in a temporary folder, lets the planner compare them and
 * checks the operations it hands out against expected lists of short text lines. The usual path is
 * Trees, then File to fill both sides, then RunPlan, whose sink records what PlanMirror reports
 * and turns it into text through Show. Nothing is copied or deleted by planning, so a test that
 * needs a change to happen during the walk makes it from the sink. The two rule tests call the
 * comparison functions without any tree, one test drives MirrorPlanner directly, and the last two
 * plan against a mounted FAT volume.
 */
#include "engine/MirrorPlanner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/Patterns.h"
#include "engine/RunControl.h"
#include "platform/os/CaseProbe.h"
#include "platform/os/Clock.h"
#include "platform/os/Encoding.h"
#include "platform/os/FaultInjection.h"
#include "support/FatMount.h"
#include "support/TempDir.h"

extern char** environ;

using namespace velm;
using kvtest::TempDir;

namespace {

constexpr int64_t kT0 = 1700000000;  // an even second, so that FAT can hold it

// Sets access and modification time to the same value. AT_SYMLINK_NOFOLLOW stamps a link itself
// and not what it points to. A failed ASSERT leaves just this helper: the calling test runs on,
// with the failure recorded.
void SetTime(const std::string& path, int64_t sec, long nsec = 0) {
  struct timespec ts[2] = {{static_cast<time_t>(sec), nsec}, {static_cast<time_t>(sec), nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Needs a path with a slash, since the part before the last slash is created as the folder. The
// time is set last because writing moves it to the present. With the default kT0, files written on
// both sides have equal times unless a test asks otherwise; the folders above them are not
// stamped.
void File(const std::string& path, const std::string& content, int64_t sec = kT0, long nsec = 0) {
  kvtest::MakeDirs(path.substr(0, path.find_last_of('/')));
  kvtest::WriteBytes(path, content);
  SetTime(path, sec, nsec);
}

// A source and a target root below one temporary folder.
struct Trees {
  // Must stay ahead of src and dst: members are initialised in the order of declaration, and both
  // of those are derived from dir.
  TempDir dir;
  std::wstring src = dir.wsub(L"src");
  std::wstring dst = dir.wsub(L"dst");
  Trees() {
    kvtest::MakeDirs(dir.sub("src"));
    kvtest::MakeDirs(dir.sub("dst"));
  }
  // S and D give byte strings for creating files, while src and dst hold the wide strings that the
  // planner takes.
  std::string S(const std::string& rel) const { return dir.sub("src/" + rel); }
  std::string D(const std::string& rel) const { return dir.sub("dst/" + rel); }
};

// The options most tests start from: target-only entries are to be deleted, all else keeps its
// default. Tests of the update mode switch deleteExtra off again.
MirrorOptions Mirror() {
  MirrorOptions o;
  o.deleteExtra = true;
  return o;
}

// Gives an operation as one line, for example "Delete old/ #9" for a folder that stands for nine
// entries, or "Rename a > b". A count of 1 is left out. Sizes and times do not appear, so tests
// that care about them read the MirrorOp itself.
std::string Show(const MirrorOp& op) {
  // Indexed by the numeric value of MirrorOpKind, so the names must stand in the order of the
  // enum. A new kind needs its name at the matching place, or the lookup gives a wrong name or
  // reads past the end.
  static const char* const kNames[] = {"Create",     "Update", "Delete",    "TypeClash",
                                       "Unreadable", "Rename", "NameClash", "FolderInfo"};
  std::string s = kNames[static_cast<int>(op.kind)];
  s += " ";
  if (op.kind == MirrorOpKind::Rename) s += kv::os::WideToBytes(op.oldPath) + " > ";
  s += kv::os::WideToBytes(op.path);
  if (op.isDir) s += "/";
  if (op.count != 1) s += " #" + std::to_string(op.count);
  if (op.childrenHandled) s += " (children)";
  return s;
}

// What one planning run produced. ops and shown grow together, so shown[i] is the text of ops[i].
struct Plan {
  bool ok = false;
  std::wstring side;
  uint64_t counters[2] = {0, 0};
  std::vector<MirrorOp> ops;
  std::vector<std::string> shown;
  // The folders whose time and mode are planned, apart from the other
  // operations, which they follow.
  std::vector<std::string> folders;
};

// Plans the whole tree when path is empty, otherwise that one path. The callback `also` is called
// after the operation was recorded, so an operation it refuses still appears in the result. Its
// return value goes back to the planner, where false ends the plan.
Plan RunPlan(const Trees& t, const MirrorOptions& options, const std::wstring& path = L"", bool foldCase = false,
             RunControl* control = nullptr, std::function<bool(const MirrorOp&)> also = {}) {
  Plan plan;
  OpSink sink = [&](const MirrorOp& op) {
    // Folder times are kept out of shown because File does not stamp folders: theirs come from the
    // moment the test created them and usually differ between the sides, which would make the
    // expected lists depend on timing.
    if (op.kind == MirrorOpKind::FolderInfo) {
      plan.folders.push_back(kv::os::WideToBytes(op.path));
    } else {
      plan.ops.push_back(op);
      plan.shown.push_back(Show(op));
    }
    // An empty std::function converts to false, so without a callback the plan goes on.
    return also ? also(op) : true;
  };
  // Filled beforehand so that a test expecting an empty side proves that the planner sets it, not
  // merely that it was left alone.
  plan.side = L"stale";
  plan.ok = PlanMirror(t.src, t.dst, path, options, control, sink, &plan.side, plan.counters, foldCase);
  return plan;
}

using Ops = std::vector<std::string>;

}  // namespace

// ---------------------------------------------------------------- comparison rules

TEST(MirrorPlannerRules, TimesDiffer) {
  // File times count ticks of 100 ns, so a second has ten million of them.
  constexpr uint64_t kSec = 10000000;
  // The bounds belong to the tolerance. With 2 s and the shift ignored, two ranges count as equal:
  // 0 to 2 s and 3598 to 3602 s. So 3 s, 3597 s and 3603 s apart all differ. The hour rule also
  // holds without a tolerance, as the last case shows.
  struct Case {
    int tolerance;
    bool ignoreDst;
    uint64_t apart;
    bool differ;
  } cases[] = {
      {2, false, 0, false},
      {2, false, 2 * kSec, false},
      {2, false, 2 * kSec + 1, true},  // one 100-ns tick beyond the tolerance
      {2, false, kFileTimeHour, true},
      {2, true, kFileTimeHour, false},
      {2, true, kFileTimeHour + 2 * kSec, false},
      {2, true, kFileTimeHour - 2 * kSec, false},
      {2, true, kFileTimeHour + 3 * kSec, true},
      {2, true, kFileTimeHour - 3 * kSec, true},
      {2, true, 3 * kSec, true},
      {0, false, 1, true},
      {-5, false, 1, true},  // a negative tolerance counts as none
      {-5, true, kFileTimeHour, false},
  };
  for (const auto& c : cases) {
    MirrorOptions o;
    o.timeToleranceSec = c.tolerance;
    o.ignoreDstShift = c.ignoreDst;
    const uint64_t base = 133000000000000000ULL;
    EXPECT_EQ(TimesDiffer(o, base, base + c.apart), c.differ) << c.tolerance << " " << c.ignoreDst << " " << c.apart;
    // The times are unsigned, so subtracting the later from the earlier would wrap round to a huge
    // distance. Both orders must give the same answer.
    EXPECT_EQ(TimesDiffer(o, base + c.apart, base), c.differ) << "reversed " << c.apart;
  }
}

// Size and age limits look at the source and fall back to the target when the source has no such
// entry, so a filter also protects target-only files. The limits themselves are still inside: 100
// bytes pass a minSize of 100 and fail one of 101. Include patterns do not apply to folders, which
// would otherwise hide the matching files beneath them.
TEST(MirrorPlannerRules, IsExcludedAndIsFilteredOut) {
  // 100 bytes and three days old, measured from now. The age cases use limits of two and four
  // days, a full day away on either side, so the time the test takes cannot tip them.
  FileStat file{true, false, false, false, 100, kv::os::SystemTimeAsFileTime() - 3 * kFileTimeDay, 0x80};
  FileStat hidden = file;
  // 0x02 is the hidden bit of the Windows file attributes.
  hidden.attributes = 0x02;
  FileStat folder{true, true, false, false, 0, file.lastWrite, 0x10};
  // All flags false: the entry does not exist on that side.
  FileStat none{};
  struct Case {
    const char* what;
    const wchar_t* path;
    FileStat src, dst;
    // A plain function pointer is enough because the lambdas capture nothing. Each case applies
    // its setup to fresh options, so no filter carries over to the next.
    void (*setup)(MirrorOptions&);
    bool excluded;
  } cases[] = {
      {"root never", L"", file, none, [](MirrorOptions& o) { o.excludes = {L"*"}; }, false},
      {"exclude by name", L"a/b.tmp", file, none, [](MirrorOptions& o) { o.excludes = {L"*.tmp"}; }, true},
      {"versions, source has none", L"_Versionen", none, folder, [](MirrorOptions&) {}, true},
      {"versions below, any case", L"_VERSIONEN/x", none, file, [](MirrorOptions&) {}, true},
      {"versions in source, mirror", L"_Versionen/x", file, none, [](MirrorOptions&) {}, false},
      {"versions in source, versions mode", L"_Versionen/x", file, none,
       [](MirrorOptions& o) { o.deleteMode = DeleteMode::Versions; }, true},
      {"versions in source, two-way", L"_Versionen", folder, none, [](MirrorOptions& o) { o.mode = SyncMode::TwoWay; },
       true},
      {"versions only at the top", L"sub/_Versionen", none, folder, [](MirrorOptions&) {}, false},
      {"longer name is not versions", L"_Versionen2", none, folder, [](MirrorOptions&) {}, false},
      {"hidden source", L".cfg", hidden, none, [](MirrorOptions& o) { o.skipHidden = true; }, true},
      {"hidden target", L".cfg", none, hidden, [](MirrorOptions& o) { o.skipHidden = true; }, true},
      {"hidden kept", L".cfg", hidden, none, [](MirrorOptions&) {}, false},
      {"includes skip files", L"a.txt", file, none, [](MirrorOptions& o) { o.includes = {L"*.docx"}; }, true},
      {"includes keep folders", L"sub", folder, none, [](MirrorOptions& o) { o.includes = {L"*.docx"}; }, false},
      {"below min size", L"a", file, none, [](MirrorOptions& o) { o.minSize = 101; }, true},
      {"at min size", L"a", file, none, [](MirrorOptions& o) { o.minSize = 100; }, false},
      {"above max size", L"a", file, none, [](MirrorOptions& o) { o.maxSize = 99; }, true},
      {"younger than older-than", L"a", file, none, [](MirrorOptions& o) { o.olderThanDays = 4; }, true},
      {"older than older-than", L"a", file, none, [](MirrorOptions& o) { o.olderThanDays = 2; }, false},
      {"older than newer-than", L"a", file, none, [](MirrorOptions& o) { o.newerThanDays = 2; }, true},
      {"target stat when no source", L"a", none, file, [](MirrorOptions& o) { o.maxSize = 99; }, true},
  };
  for (const auto& c : cases) {
    MirrorOptions o;
    c.setup(o);
    EXPECT_EQ(IsExcluded(o, c.path, c.src, c.dst), c.excluded) << c.what;
  }
}

// ---------------------------------------------------------------- whole-tree plans

TEST(MirrorPlanner, IdenticalTreesPlanNothingAndCountEverything) {
  Trees t;
  for (auto rel : {"a.txt", "sub/b.txt", "sub/deep/c.txt"}) {
    File(t.S(rel), rel);
    File(t.D(rel), rel);
  }
  kvtest::MakeDirs(t.S("empty"));
  kvtest::MakeDirs(t.D("empty"));
  Plan p = RunPlan(t, Mirror());
  EXPECT_TRUE(p.ok);
  EXPECT_TRUE(p.side.empty());
  EXPECT_EQ(p.shown, Ops{});
  // Three files and the folders sub, sub/deep and empty make six on each side; the root is not
  // counted.
  EXPECT_EQ(p.counters[0], 6u);
  EXPECT_EQ(p.counters[1], 6u);
}

TEST(MirrorPlanner, FilesChangeBySizeAndTime) {
  struct Case {
    const char* what;
    std::string dstContent;
    int64_t dstSec;
    long dstNsec;
    bool ignoreDst;
    bool update;
  } cases[] = {
      {"same", "12345", kT0, 0, false, false},
      // Both sides keep exact times: the tolerance and the one-hour rule,
      // which are there for file systems that cannot, hide nothing.
      {"100 ns apart", "12345", kT0, 100, false, true},
      {"an edit 1.7 s after the backed-up time", "12345", kT0 - 2, 300000000, false, true},
      {"2 s apart", "12345", kT0 + 2, 0, false, true},
      {"size differs", "1234", kT0, 0, false, true},
      {"one hour, shift ignored", "12345", kT0 + 3600, 0, true, true},
      {"one hour, shift counted", "12345", kT0 - 3600, 0, false, true},
  };
  for (const auto& c : cases) {
    Trees t;
    File(t.S("f"), "12345");
    // Only the target varies; the source stays at five bytes and kT0. In the 1.7 s case the target
    // stands at kT0 - 2 s + 0.3 s, a difference that a 2 s tolerance would hide if it applied
    // here.
    File(t.D("f"), c.dstContent, c.dstSec, c.dstNsec);
    MirrorOptions o = Mirror();
    o.ignoreDstShift = c.ignoreDst;
    Plan p = RunPlan(t, o);
    EXPECT_EQ(p.shown, c.update ? Ops{"Update f"} : Ops{}) << c.what;
  }
}

TEST(MirrorPlanner, OperationsCarryBothStats) {
  Trees t;
  File(t.S("changed"), "new content", kT0, 500);
  File(t.D("changed"), "old", kT0 - 10);
  File(t.S("new"), "abc");
  File(t.D("gone"), "xyz12");
  Plan p = RunPlan(t, Mirror());
  // Shows the order within a folder: first the source's entries by name, then what only the target
  // has. The ASSERT is needed because the lines below index into ops.
  ASSERT_EQ(p.shown, (Ops{"Update changed", "Create new", "Delete gone"}));
  const uint64_t t0 = kv::os::kFileTimeUnixEpoch + kT0 * 10000000ULL;
  const MirrorOp& u = p.ops[0];
  EXPECT_TRUE(u.hasSrc && u.hasDst && u.ok);
  EXPECT_EQ(u.size, 11u);
  EXPECT_EQ(u.srcSize, 11u);
  // The source was stamped 500 ns after kT0, which is 5 ticks; the target lies 10 s before it,
  // which is 100000000 ticks.
  EXPECT_EQ(u.srcTime, t0 + 5);
  EXPECT_EQ(u.dstSize, 3u);
  EXPECT_EQ(u.dstTime, t0 - 100000000);
  EXPECT_TRUE(p.ops[1].hasSrc);
  EXPECT_FALSE(p.ops[1].hasDst);
  EXPECT_FALSE(p.ops[2].hasSrc);
  EXPECT_TRUE(p.ops[2].hasDst);
  // With no source to copy from, size is that of the target file to be deleted. For the update
  // above it was the source's 11 bytes.
  EXPECT_EQ(p.ops[2].size, 5u);
  EXPECT_EQ(p.ops[2].dstSize, 5u);
}

// A folder that exists only in the target is one operation as long as all of it may go. An active
// exclude forces a walk, and the folders then come after their content, marked as having their
// children handled. With deleteExtra off the planner still emits a Delete for the folder, so that
// kind alone does not mean that the options allow deleting.
TEST(MirrorPlanner, TargetOnlyFolder) {
  struct Case {
    const char* what;
    const wchar_t* excludes;
    bool deleteExtra;
    Ops ops;
  } cases[] = {
      {"no filter: one deletion for all", L"", true, {"Delete old/ #9"}},
      {"update mode: the folder alone", L"", false, {"Delete old/"}},
      {"exclude active: file by file, excluded ones stay",
       L"*.tmp",
       true,
       {"Delete old/f1.txt", "Delete old/f3.txt", "Delete old/f5.txt", "Delete old/sub/g.txt",
        "Delete old/sub/ (children)", "Delete old/ (children)"}},
  };
  for (const auto& c : cases) {
    Trees t;
    for (auto rel :
         {"old/f1.txt", "old/f2.tmp", "old/f3.txt", "old/f4.tmp", "old/f5.txt", "old/sub/g.txt", "old/sub/h.tmp"})
      File(t.D(rel), "x");
    MirrorOptions o = Mirror();
    o.deleteExtra = c.deleteExtra;
    o.excludes = ParsePatternList(c.excludes);
    Plan p = RunPlan(t, o);
    EXPECT_TRUE(p.ok) << c.what;
    EXPECT_EQ(p.shown, c.ops) << c.what;
    // Holds for the first case alone: seven files plus old and old/sub make nine. A folder
    // reported in one piece must still count all its content.
    if (c.deleteExtra && o.excludes.empty()) {
      EXPECT_EQ(p.counters[1], 9u) << c.what;
    }
  }
}

// A folder's time and mode are planned after its content when something is
// written into it or the times differ; never for the root, never for a
// folder whose content only a report names.
void TargetOnly(const Trees& t) {
  // Adding the file moves the time of the folder, which is therefore set back below. Otherwise the
  // differing time alone would plan the folder, and the update-mode case, which expects none,
  // could not tell the two reasons apart.
  File(t.D("a/extra.txt"), "x");
  SetTime(t.D("a"), kT0);  // the target folder's time as before
}

// Only the folder that is written into is planned, not those above it: a change to a/b/f.txt names
// a/b and leaves out a. A new folder a/new is an entry written into a, so both appear, the inner
// one first, since an outer folder must wait until its content is finished.
TEST(MirrorPlanner, FolderTimesFollowWhatIsWrittenIntoTheFolder) {
  struct Case {
    const char* name;
    std::function<void(const Trees&)> change;
    bool update;        // update mode: target-only entries stay
    std::wstring path;  // empty: a full walk
    std::vector<std::string> folders;
  };
  const std::vector<Case> cases = {
      {"nothing changed", [](const Trees&) {}, false, L"", {}},
      {"a file changed deep down", [](const Trees& t) { File(t.S("a/b/f.txt"), "longer now"); }, false, L"", {"a/b"}},
      {"a file at the root", [](const Trees& t) { File(t.S("r.txt"), "root file"); }, false, L"", {}},
      {"a target-only file", [](const Trees& t) { TargetOnly(t); }, false, L"", {"a"}},
      {"a target-only file kept in update mode", [](const Trees& t) { TargetOnly(t); }, true, L"", {}},
      {"a new folder", [](const Trees& t) { File(t.S("a/new/n.txt"), "n"); }, false, L"", {"a/new", "a"}},
      {"only the folder's time", [](const Trees& t) { SetTime(t.D("a/b"), kT0 - 100); }, false, L"", {"a/b"}},
      {"a time a second apart", [](const Trees& t) { SetTime(t.D("a/b"), kT0 + 1); }, false, L"", {"a/b"}},
      {"one changed path", [](const Trees& t) { File(t.S("a/b/f.txt"), "longer now"); }, false, L"a/b/f.txt", {"a/b"}},
      {"one unchanged path", [](const Trees&) {}, false, L"a/b/f.txt", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Trees t;
    // S("") and D("") end in a slash, so the relative names can be appended directly.
    for (const std::string& side : {t.S(""), t.D("")}) {
      File(side + "a/b/f.txt", "f");
      File(side + "a/g.txt", "g");
      // Folders are stamped after their files because creating an entry moves the time of the
      // folder that holds it. The change under test comes later still, so it is the sole
      // difference between the sides.
      SetTime(side + "a/b", kT0);
      SetTime(side + "a", kT0);
    }
    c.change(t);
    MirrorOptions options = Mirror();
    options.deleteExtra = !c.update;
    Plan plan = RunPlan(t, options, c.path);
    ASSERT_TRUE(plan.ok);
    EXPECT_EQ(plan.folders, c.folders);
  }
}

TEST(MirrorPlanner, FiveFilesInATargetOnlyFolderCountSix) {
  Trees t;
  for (int i = 1; i <= 5; ++i) File(t.D("old/f" + std::to_string(i)), "x");
  Plan p = RunPlan(t, Mirror());
  ASSERT_EQ(p.ops.size(), 1u);
  EXPECT_EQ(p.ops[0].kind, MirrorOpKind::Delete);
  EXPECT_TRUE(p.ops[0].isDir);
  // Five files and the folder itself. childrenHandled is false because no separate operations were
  // planned for the files, so this one has to cover them.
  EXPECT_EQ(p.ops[0].count, 6u);
  EXPECT_FALSE(p.ops[0].childrenHandled);
  EXPECT_EQ(p.counters[1], 6u);
}

// At the top of the target, _Versionen yields no deletion in any of these modes, whatever its
// letter case. In the source it is copied as an ordinary folder in mirror mode with permanent
// deletion, and left out when versions are kept or the sync is two-way. Below the top the name has
// no special meaning, hence the deletion that counts the folder and x.
TEST(MirrorPlanner, VersionsFolder) {
  struct Case {
    const char* what;
    const char* srcFile;  // created in the source when set
    const char* dstFile;  // created in the target when set
    SyncMode mode;
    DeleteMode deleteMode;
    Ops ops;
  } cases[] = {
      {"target only, mirror", nullptr, "_Versionen/2024/x", SyncMode::Mirror, DeleteMode::Permanent, {}},
      {"target only, versions", nullptr, "_Versionen/2024/x", SyncMode::Mirror, DeleteMode::Versions, {}},
      {"target only, two-way", nullptr, "_Versionen/2024/x", SyncMode::TwoWay, DeleteMode::Recycle, {}},
      {"target only, other case", nullptr, "_VERSIONEN/x", SyncMode::Mirror, DeleteMode::Permanent, {}},
      {"in the source, mirror",
       "_Versionen/x",
       nullptr,
       SyncMode::Mirror,
       DeleteMode::Permanent,
       {"Create _Versionen/", "Create _Versionen/x"}},
      {"in the source, versions", "_Versionen/x", nullptr, SyncMode::Mirror, DeleteMode::Versions, {}},
      {"in the source, two-way", "_Versionen/x", nullptr, SyncMode::TwoWay, DeleteMode::Permanent, {}},
      {"below the top",
       "sub/keep",
       "sub/_Versionen/x",
       SyncMode::Mirror,
       DeleteMode::Permanent,
       {"Delete sub/_Versionen/ #2"}},
  };
  for (const auto& c : cases) {
    Trees t;
    if (c.srcFile) File(t.S(c.srcFile), "x");
    if (c.dstFile) File(t.D(c.dstFile), "x");
    // Gives both sides the same sub/keep, so that sub itself matches and its _Versionen folder is
    // all that remains to be planned.
    if (c.srcFile && std::string(c.srcFile) == "sub/keep") File(t.D("sub/keep"), "x");
    MirrorOptions o = Mirror();
    o.mode = c.mode;
    o.deleteMode = c.deleteMode;
    Plan p = RunPlan(t, o);
    EXPECT_EQ(p.shown, c.ops) << c.what;
  }
}

// A source that disappears during the walk looks just like one whose files were all deleted, and
// believing it would empty the target. The planner must therefore notice that the root is gone
// before it names a deletion, even in a folder such as sub whose files it is already working
// through.
TEST(MirrorPlanner, SourceRootVanishingStopsBeforeAnyDeletion) {
  struct Case {
    std::vector<const char*> src, dst;
    const char* trigger;  // the operation after which the source root is removed
    Ops ops;
  } cases[] = {
      {{"b.txt"}, {"c.txt", "d/e.txt"}, "Create b.txt", {"Create b.txt"}},
      {{"b.txt", "sub/new"}, {"sub/old", "z.txt"}, "Create sub/new", {"Create b.txt", "Create sub/new"}},
  };
  for (const auto& c : cases) {
    Trees t;
    for (auto n : c.src) File(t.S(n), "new");
    for (auto n : c.dst) File(t.D(n), "target only");
    auto removeSource = [&](const MirrorOp& op) {
      // Runs inside the sink, so the source is gone before the planner takes its next step.
      if (Show(op) == c.trigger) std::filesystem::remove_all(t.dir.sub("src"));
      return true;
    };
    Plan p = RunPlan(t, Mirror(), L"", false, nullptr, removeSource);
    EXPECT_FALSE(p.ok) << c.trigger;
    EXPECT_EQ(p.side, L"src") << c.trigger;
    EXPECT_EQ(p.shown, c.ops) << c.trigger;
  }
}

// A missing target root is no error, unlike a missing source root: it counts as empty, and the
// plan succeeds. Each folder is created ahead of what goes into it.
TEST(MirrorPlanner, MissingTargetRootGivesOnlyCreates) {
  Trees t;
  File(t.S("a.txt"), "a");
  File(t.S("sub/b.txt"), "b");
  File(t.S("sub/deep/c.txt"), "c");
  ::rmdir(t.dir.sub("dst").c_str());
  Plan p = RunPlan(t, Mirror());
  EXPECT_TRUE(p.ok);
  EXPECT_EQ(p.shown,
            (Ops{"Create a.txt", "Create sub/", "Create sub/b.txt", "Create sub/deep/", "Create sub/deep/c.txt"}));
  // Three files and two folders on the source side, nothing on the target side.
  EXPECT_EQ(p.counters[0], 5u);
  EXPECT_EQ(p.counters[1], 0u);
}

// When one side has a folder and the other a file or link, the plan gives a single TypeClash. It
// neither deletes what the target holds nor goes into the folder, so x/inner.txt appears in no
// operation. The plan as a whole still succeeds.
TEST(MirrorPlanner, TypeClashNeverDeletes) {
  struct Case {
    const char* what;
    // Returns void because ASSERT_EQ, used in the last case, can only stand in a void function.
    void (*make)(const Trees&);
    Ops ops;
  } cases[] = {
      {"file over folder",
       [](const Trees& t) {
         File(t.S("x"), "file");
         File(t.D("x/inner.txt"), "keep");
       },
       {"TypeClash x"}},
      {"folder over file",
       [](const Trees& t) {
         File(t.S("x/inner.txt"), "new");
         File(t.D("x"), "keep");
       },
       {"TypeClash x/"}},
      {"folder over link",
       [](const Trees& t) {
         File(t.S("x/inner.txt"), "new");
         ASSERT_EQ(::symlink("elsewhere", t.D("x").c_str()), 0);
       },
       {"TypeClash x/"}},
  };
  for (const auto& c : cases) {
    Trees t;
    c.make(t);
    Plan p = RunPlan(t, Mirror());
    EXPECT_TRUE(p.ok) << c.what;
    EXPECT_EQ(p.shown, c.ops) << c.what;
  }
}

TEST(MirrorPlanner, LinksAndSpecialFilesInTheSourceAreSkipped) {
  Trees t;
  File(t.S("a.txt"), "a");
  File(t.D("a.txt"), "a");
  // Lies outside both roots and can be reached only through dirlink. A planner that followed the
  // link would plan to create inside.txt.
  File(t.dir.sub("elsewhere/inside.txt"), "outside the source");
  ASSERT_EQ(::symlink("a.txt", t.S("link").c_str()), 0);
  ASSERT_EQ(::symlink("../elsewhere", t.S("dirlink").c_str()), 0);
  ASSERT_EQ(::mkfifo(t.S("fifo").c_str(), 0600), 0);
  // The source does have an entry of this name, though one that is not copied. The target's file
  // must therefore not pass for target-only and be deleted.
  File(t.D("link"), "a file where the source has a link");
  // Target side: a FIFO where the source has a file is replaced, never opened.
  File(t.S("pipe"), "");
  ASSERT_EQ(::mkfifo(t.D("pipe").c_str(), 0600), 0);
  // The source's pipe is an empty file with the same time, so size and time do not tell it from
  // the FIFO. With compareHash on, only a look at the type keeps the planner from opening it.
  SetTime(t.D("pipe"), kT0);
  MirrorOptions o = Mirror();
  o.compareHash = true;
  // Opening a FIFO to read waits until somebody writes to it. The plan runs on a thread of its own
  // so that the test can put a limit on the wait.
  auto result = std::async(std::launch::async, [&] { return RunPlan(t, o); });
  ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  Plan p = result.get();
  EXPECT_TRUE(p.ok);
  EXPECT_EQ(p.shown, Ops{"Update pipe"});
}

// The filter works on both sides: e.txt matches no pattern and so stays in the target, while
// f.docx is deleted. The folder sub is created although its name matches nothing, because
// sub/c.docx needs it.
TEST(MirrorPlanner, IncludesLimitFilesButNotFolders) {
  Trees t;
  File(t.S("a.docx"), "a");
  File(t.S("b.txt"), "b");
  File(t.S("sub/c.docx"), "c");
  File(t.S("sub/d.txt"), "d");
  File(t.D("e.txt"), "target only, not included");
  File(t.D("f.docx"), "target only");
  MirrorOptions o = Mirror();
  o.includes = ParsePatternList(L"*.docx");
  Plan p = RunPlan(t, o);
  EXPECT_EQ(p.shown, (Ops{"Create a.docx", "Create sub/", "Create sub/c.docx", "Delete f.docx"}));
}

// Both files are four bytes long and stamped kT0, so their content is the one difference. Without
// compareHash it goes unnoticed, as the third case records.
TEST(MirrorPlanner, CompareHashFindsSameSizeSameTimeDifferences) {
  struct Case {
    bool compareHash;
    std::string dstContent;
    Ops ops;
  } cases[] = {
      {true, "abcd", {}},
      {true, "abcX", {"Update f"}},
      {false, "abcX", {}},
  };
  for (const auto& c : cases) {
    Trees t;
    File(t.S("f"), "abcd");
    File(t.D("f"), c.dstContent);
    MirrorOptions o = Mirror();
    o.compareHash = c.compareHash;
    EXPECT_EQ(RunPlan(t, o).shown, c.ops) << c.compareHash << " " << c.dstContent;
  }
}

// The contents differ but size and time agree, and the source copy cannot be opened to find out.
// Calling the files equal would hide a missing backup, so the file gets an operation of its own,
// while the plan goes on and succeeds.
TEST(MirrorPlanner, FileThatCannotBeHashedIsReportedNotTakenForEqual) {
  Trees t;
  File(t.S("f"), "abcd");
  File(t.D("f"), "abcX");
  kv::os::FaultScope scope;
  kv::os::FaultRule rule;
  rule.op = kv::os::FaultOp::Open;
  rule.pathExact = t.src + L"/f";
  kv::os::ArmFault(rule);
  MirrorOptions o = Mirror();
  o.compareHash = true;
  Plan p = RunPlan(t, o);
  EXPECT_TRUE(p.ok);
  EXPECT_EQ(p.shown, Ops{"Unreadable f"});
}

// If either listing of sub fails, the whole folder becomes one Unreadable line: no Create for
// sub/new and no Delete for sub/b. A half-read target listing counts as failed too, since files it
// did not get to would look missing.
TEST(MirrorPlanner, FolderThatCannotBeListed) {
  struct Case {
    const char* what;
    kv::os::FaultOp op;
    const wchar_t* side;
    uint32_t atCall;
  } cases[] = {
      {"source folder", kv::os::FaultOp::List, L"src", 1},
      {"target folder", kv::os::FaultOp::List, L"dst", 1},
      {"target folder failing part-way", kv::os::FaultOp::ReadDir, L"dst", 2},
  };
  for (const auto& c : cases) {
    Trees t;
    File(t.S("sub/a"), "a");
    File(t.S("sub/new"), "new");
    File(t.D("sub/a"), "a");
    File(t.D("sub/b"), "target only, but the listing is not to be trusted");
    kv::os::FaultScope scope;
    kv::os::FaultRule rule;
    rule.op = c.op;
    // Counts the matching calls: with 2 the first read of the folder succeeds and the second
    // fails, which leaves an incomplete listing.
    rule.atCall = c.atCall;
    rule.pathExact = t.dir.wsub(c.side) + L"/sub";
    int id = kv::os::ArmFault(rule);
    Plan p = RunPlan(t, Mirror());
    // Proves that the planner really ran into the fault, and that it did not try the folder a
    // second time.
    EXPECT_EQ(kv::os::FaultsFired(id), 1u) << c.what;
    EXPECT_TRUE(p.ok) << c.what;
    EXPECT_EQ(p.shown, Ops{"Unreadable sub/"}) << c.what;
  }
}

TEST(MirrorPlanner, RootProblemsAndStops) {
  {
    Trees t;
    ::rmdir(t.dir.sub("src").c_str());
    Plan p = RunPlan(t, Mirror());
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.side, L"src");
  }
  {
    // A file where the source folder should be is refused like a missing root.
    Trees t;
    ::rmdir(t.dir.sub("src").c_str());
    kvtest::WriteBytes(t.dir.sub("src"), "a file");
    EXPECT_EQ(RunPlan(t, Mirror()).side, L"src");
  }
  {
    // A missing target root is acceptable, but a file in its place is not: nothing could be
    // created beneath it, so the plan fails before its first operation.
    Trees t;
    File(t.S("a"), "a");
    ::rmdir(t.dir.sub("dst").c_str());
    kvtest::WriteBytes(t.dir.sub("dst"), "a file");
    Plan p = RunPlan(t, Mirror());
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.side, L"dst");
    EXPECT_TRUE(p.ops.empty());
  }
  {
    // Cancelling fails the plan but leaves side empty, which is how a caller tells it from a root
    // that cannot be used.
    Trees t;
    File(t.S("a"), "a");
    RunControl control;
    control.cancel = true;
    Plan p = RunPlan(t, Mirror(), L"", false, &control);
    EXPECT_FALSE(p.ok);
    EXPECT_TRUE(p.side.empty());
    EXPECT_TRUE(p.ops.empty());
  }
  {
    // "Create a" was recorded before the callback refused it, and b is not reached any more.
    Trees t;
    File(t.S("a"), "a");
    File(t.S("b"), "b");
    Plan p = RunPlan(t, Mirror(), L"", false, nullptr, [](const MirrorOp&) { return false; });
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.shown, Ops{"Create a"});
  }
}

// The plan runs on another thread because it is expected to block. The 300 ms timeout shows that
// it is being held.
TEST(MirrorPlanner, PauseHoldsThePlanUntilCancelled) {
  Trees t;
  File(t.S("a"), "a");
  RunControl control;
  control.pause = true;
  auto result = std::async(std::launch::async, [&] { return RunPlan(t, Mirror(), L"", false, &control); });
  EXPECT_EQ(result.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  // pause stays set on purpose: a cancel must get through to a paused plan, or it could not be
  // ended without resuming it first.
  control.cancel = true;
  ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  Plan p = result.get();
  EXPECT_FALSE(p.ok);
  EXPECT_TRUE(p.ops.empty());
}

// ---------------------------------------------------------------- names and case

TEST(MirrorPlanner, NamesMatchExactlyOnACaseSensitiveTarget) {
  struct Case {
    const char* what;
    std::vector<const char*> src, dst;
    Ops ops;
  } cases[] = {
      {"two names differing in case", {"a.txt", "A.txt"}, {}, {"Create A.txt", "Create a.txt"}},
      {"case changed in the source", {"Report.docx"}, {"report.docx"}, {"Create Report.docx", "Delete report.docx"}},
      {"target twin", {"a.txt"}, {"a.txt", "A.txt"}, {"Delete A.txt"}},
  };
  for (const auto& c : cases) {
    Trees t;
    for (auto n : c.src) File(t.S(n), "same");
    for (auto n : c.dst) File(t.D(n), "same");
    EXPECT_EQ(RunPlan(t, Mirror()).shown, c.ops) << c.what;
  }
}

// An exact match comes before a folded one: if the target holds a.txt, the source's a.txt keeps it
// and A.txt clashes, although A.txt sorts first. With no match in the target, the first name in
// order wins. A target twin is not deleted, since on a folding file system its name would reach
// the very file that was just matched.
TEST(MirrorPlanner, FoldedNamesOnATargetThatFoldsCase) {
  // The planner's matching alone, on a case-sensitive folder: the listings
  // give what a folding target would hold.
  struct Case {
    const char* what;
    std::vector<const char*> src, dst;
    Ops ops;
  } cases[] = {
      {"case-only rename", {"Report.docx"}, {"report.docx"}, {"Rename report.docx > Report.docx"}},
      {"rename below the top", {"sub/Report.docx"}, {"sub/report.docx"}, {"Rename sub/report.docx > sub/Report.docx"}},
      {"folder rename", {"Docs/x"}, {"docs/x"}, {"Rename docs > Docs/"}},
      {"two source names, no target", {"a.txt", "A.txt"}, {}, {"Create A.txt", "NameClash a.txt"}},
      {"two source names, target holds one", {"a.txt", "A.txt"}, {"a.txt"}, {"NameClash A.txt"}},
      {"target twins claimed by one source name", {"a.txt"}, {"a.txt", "A.txt"}, {}},
      {"folders clash, nothing beneath the second",
       {"Docs/x", "docs/y"},
       {},
       {"Create Docs/", "Create Docs/x", "NameClash docs/"}},
      {"file against folder of another case", {"Sub/f"}, {"sub"}, {"TypeClash Sub/"}},
  };
  for (const auto& c : cases) {
    Trees t;
    for (auto n : c.src) File(t.S(n), "same");
    for (auto n : c.dst) File(t.D(n), "same");
    // Renames are carried out on the spot, as the run does, so that a renamed
    // folder is found under its new name on this case-sensitive folder.
    auto renameNow = [&](const MirrorOp& op) {
      // Both paths are relative to the target root. Returning true afterwards lets the walk
      // continue below the new name.
      if (op.kind == MirrorOpKind::Rename) std::filesystem::rename(t.dst + L"/" + op.oldPath, t.dst + L"/" + op.path);
      return true;
    };
    EXPECT_EQ(RunPlan(t, Mirror(), L"", true, nullptr, renameNow).shown, c.ops) << c.what;
  }
}

// A source entry claims a folded name only if it would be copied. In both blocks A.txt sorts first
// but is skipped, once as a link and once as larger than 10 bytes; if it held the name all the
// same, a.txt would be reported as a clash and not copied.
TEST(MirrorPlanner, OnlyCopyableSourceNamesClash) {
  {
    Trees t;
    File(t.S("a.txt"), "a file");
    ASSERT_EQ(::symlink("a.txt", t.S("A.txt").c_str()), 0);
    EXPECT_EQ(RunPlan(t, Mirror(), L"", true).shown, Ops{"Create a.txt"});
  }
  {
    Trees t;
    File(t.S("A.txt"), "a file too large for the filter");
    File(t.S("a.txt"), "small");
    MirrorOptions o = Mirror();
    o.maxSize = 10;
    EXPECT_EQ(RunPlan(t, o, L"", true).shown, Ops{"Create a.txt"});
  }
}

// A file renamed and edited at once takes two operations. The rename comes first, so the update
// can already use the new name.
TEST(MirrorPlanner, RenameCarriesBothSides) {
  Trees t;
  File(t.S("sub/Report.docx"), "changed!", kT0 + 100);
  File(t.D("sub/report.docx"), "old");
  Plan p = RunPlan(t, Mirror(), L"", true);
  ASSERT_EQ(p.shown, (Ops{"Rename sub/report.docx > sub/Report.docx", "Update sub/Report.docx"}));
  // The rename already carries the stats of both files: 8 bytes in the source, 3 in the target,
  // and times 100 s apart.
  const MirrorOp& r = p.ops[0];
  EXPECT_EQ(r.size, 8u);
  EXPECT_TRUE(r.hasSrc && r.hasDst);
  EXPECT_EQ(r.srcSize, 8u);
  EXPECT_EQ(r.dstSize, 3u);
  EXPECT_NE(r.srcTime, r.dstTime);
}

// Planning one path covers what lies beneath it but not its parents: newdir/n gives the file
// alone, newdir gives the folder and its content. A path that neither side has is no error and
// plans nothing.
TEST(MirrorPlanner, PlanPathExact) {
  struct Case {
    const char* what;
    const wchar_t* path;
    Ops ops;
  } cases[] = {
      {"changed file", L"changed", {"Update changed"}},
      {"new file in a new folder", L"newdir/n", {"Create newdir/n"}},
      {"new folder", L"newdir", {"Create newdir/", "Create newdir/n"}},
      {"deleted in the source", L"gone", {"Delete gone"}},
      {"unchanged", L"same", {}},
      {"missing on both sides", L"nothing", {}},
  };
  for (const auto& c : cases) {
    Trees t;
    File(t.S("changed"), "new!");
    File(t.D("changed"), "old");
    File(t.S("newdir/n"), "n");
    File(t.D("gone"), "g");
    File(t.S("same"), "s");
    File(t.D("same"), "s");
    Plan p = RunPlan(t, Mirror(), c.path);
    EXPECT_TRUE(p.ok) << c.what;
    EXPECT_EQ(p.shown, c.ops) << c.what;
  }
}

// Even for one path the siblings count, because another source name may own the target's file. In
// the clash case the target's A.txt belongs exactly to the source's A.txt, so a.txt gets nothing.
// A deletion names the entry as the target stores it, Gone.txt, not as it was reported.
TEST(MirrorPlanner, PlanPathFolded) {
  struct Case {
    const char* what;
    std::vector<const char*> src, dst;
    const wchar_t* path;
    Ops ops;
  } cases[] = {
      {"stored in another case",
       {"sub/Report.docx"},
       {"sub/report.docx"},
       L"sub/Report.docx",
       {"Rename sub/report.docx > sub/Report.docx"}},
      // The target's a.txt belongs to the source's a.txt: the reported A.txt
      // is gone, but nothing may be deleted through that name.
      {"removed twin", {"a.txt"}, {"a.txt"}, L"A.txt", {}},
      {"reported twin clashes", {"a.txt", "A.txt"}, {"A.txt"}, L"a.txt", {"NameClash a.txt"}},
      {"deleted in the source", {}, {"Gone.txt"}, L"gone.txt", {"Delete Gone.txt"}},
      {"parent missing in the target", {"new/f"}, {}, L"new/f", {"Create new/f"}},
  };
  for (const auto& c : cases) {
    Trees t;
    for (auto n : c.src) File(t.S(n), "same");
    for (auto n : c.dst) File(t.D(n), "same");
    Plan p = RunPlan(t, Mirror(), c.path, true);
    EXPECT_TRUE(p.ok) << c.what;
    EXPECT_EQ(p.shown, c.ops) << c.what;
  }
}

// The entry exists in the target alone, so without a check of the source root it would be planned
// as a deletion. The planner is set up by hand here because the root disappears at a point that
// PlanMirror's own check would catch first.
TEST(MirrorPlanner, PlanPathStopsWhenTheSourceRootIsGone) {
  Trees t;
  File(t.D("gone"), "g");
  std::filesystem::remove_all(t.dir.sub("src"));  // after the run checked its roots
  std::vector<std::string> shown;
  OpSink sink = [&](const MirrorOp& op) {
    shown.push_back(Show(op));
    return true;
  };
  MirrorOptions o = Mirror();
  for (bool foldCase : {false, true}) {
    // A new planner for each pass, so that stopped and sourceVanished from the first cannot
    // satisfy the second. It holds pointers to the roots, the options and the sink, which
    // therefore have to outlive it.
    MirrorPlanner planner;
    planner.srcRoot = &t.src;
    planner.dstRoot = &t.dst;
    planner.options = &o;
    planner.sink = &sink;
    planner.foldCase = foldCase;
    EXPECT_FALSE(planner.PlanPath(L"gone")) << foldCase;
    EXPECT_TRUE(planner.stopped) << foldCase;
    EXPECT_TRUE(planner.sourceVanished) << foldCase;
  }
  EXPECT_EQ(shown, Ops{});
}

// ---------------------------------------------------------------- a real FAT target

// FAT keeps 2-second local times: there the tolerance (2 s unless set
// otherwise) and the one-hour rule still hide what FAT cannot keep, and the
// user's own tolerance counts as set.
TEST(MirrorPlannerFat, TheToleranceHidesWhatFatCannotKeep) {
  TempDir dir;
  // Built from dir and declared after it, so it is destroyed first, while the folder still exists.
  kvtest::FatMount fat(dir);
  KV_MOUNT_FAT_OR_SKIP(fat);
  // With the 2 s tolerance a distance of exactly 2 s is hidden and 4 s is not; with 5 s the 4 s
  // are hidden as well. The hour is hidden only with ignoreDst, in contrast to the test on exact
  // file systems above. A differing size means an update whatever the times say.
  struct Case {
    const char* what;
    std::string srcContent;
    int64_t srcSec;
    long srcNsec;
    int tolerance;
    bool ignoreDst;
    bool update;
  } cases[] = {
      {"same", "12345", kT0, 0, 2, false, false},
      {"1 s apart", "12345", kT0 + 1, 0, 2, false, false},
      {"1.7 s apart", "12345", kT0 + 1, 700000000, 2, false, false},
      {"2 s apart", "12345", kT0 + 2, 0, 2, false, false},
      {"4 s apart", "12345", kT0 + 4, 0, 2, false, true},
      {"4 s apart, a tolerance of 5 s", "12345", kT0 + 4, 0, 5, false, false},
      {"3 s apart, no tolerance", "12345", kT0 + 3, 0, 0, false, true},
      {"size differs", "1234", kT0, 0, 2, false, true},
      {"one hour, shift ignored", "12345", kT0 + 3600, 0, 2, true, false},
      {"one hour, shift counted", "12345", kT0 + 3600, 0, 2, false, true},
  };
  kvtest::MakeDirs(dir.sub("src"));
  // One target file serves all cases, since planning does not change it; only the source file is
  // written anew for each.
  File(fat.path() + "/f", "12345");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    File(dir.sub("src/f"), c.srcContent, c.srcSec, c.srcNsec);
    MirrorOptions o = Mirror();
    o.timeToleranceSec = c.tolerance;
    o.ignoreDstShift = c.ignoreDst;
    std::vector<std::string> shown;
    OpSink sink = [&](const MirrorOp& op) {
      shown.push_back(Show(op));
      return true;
    };
    std::wstring side;
    ASSERT_TRUE(PlanMirror(dir.wsub(L"src"), fat.wpath(), L"", o, nullptr, sink, &side, nullptr, true));
    EXPECT_EQ(shown, c.update ? Ops{"Update f"} : Ops{});
  }
}

TEST(MirrorPlannerFat, CaseOnlyRenameAndNameClash) {
  TempDir dir;
  std::wstring src = dir.wsub(L"src");
  std::wstring dst = dir.wsub(L"fat");
  kvtest::FatMount fat(dir);
  KV_MOUNT_FAT_OR_SKIP(fat);

  // The expectations below rest on this: on a target that kept both spellings apart they would
  // prove nothing.
  ASSERT_TRUE(kv::os::FolderFoldsCase(dst));

  // Plans without carrying anything out, so the same two trees can be planned with and without
  // folding and compared.
  auto plan = [&](bool foldCase) {
    std::vector<std::string> shown;
    OpSink sink = [&](const MirrorOp& op) {
      shown.push_back(Show(op));
      return true;
    };
    std::wstring side;
    EXPECT_TRUE(PlanMirror(src, dst, L"", Mirror(), nullptr, sink, &side, nullptr, foldCase));
    return shown;
  };

  // The target holds report.docx, the source now calls it Report.docx.
  File(dir.sub("src/Report.docx"), "same content");
  File(dir.sub("fat/report.docx"), "same content");
  EXPECT_EQ(plan(true), Ops{"Rename report.docx > Report.docx"});
  // Matched exactly, the copy would land on report.docx and then be deleted
  // through that very name.
  EXPECT_EQ(plan(false), (Ops{"Create Report.docx", "Delete report.docx"}));

  // Two source names that fall on one FAT name: the first is copied, the
  // second is a clash.
  std::filesystem::remove(dir.sub("src/Report.docx"));
  std::filesystem::remove(dir.sub("fat/report.docx"));
  // The source folder tells the two spellings apart, so these are two files with different
  // content. On the FAT side they would share one name, and the second copy would overwrite the
  // first.
  File(dir.sub("src/a.txt"), "lower");
  File(dir.sub("src/A.txt"), "upper");
  EXPECT_EQ(plan(true), (Ops{"Create A.txt", "NameClash a.txt"}));

  // Once A.txt is on the target, a.txt still clashes and A.txt is in step.
  File(dir.sub("fat/A.txt"), "upper");
  // The exact match settles it: A.txt agrees in size and time and needs nothing, and a.txt must
  // not be taken for a change to that file.
  EXPECT_EQ(plan(true), Ops{"NameClash a.txt"});
}
