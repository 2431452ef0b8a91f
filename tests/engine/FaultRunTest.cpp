// Whole backup runs through the engine with faults injected at the OS layer:
// full disks, I/O errors, refused access, files held by other programs and
// folders that vanish, each at several points of the run. Whatever fails,
// every target file must be either its old or its new version, the source
// must be untouched, the state and history files must load, and the next
// run without faults must converge and leave no temporary file behind.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "MirrorEngineTestSupport.h"
#include "TreeCheck.h"
#include "engine/MirrorPlanner.h"
#include "engine/RootIdentity.h"
#include "engine/RunHistory.h"
#include "engine/SyncState.h"
#include "engine/TwoWayPlanner.h"
#include "engine/ZipBackup.h"
#include "platform/os/FaultInjection.h"

namespace fs = std::filesystem;
using namespace kvtest;
using kv::os::FaultOp;
using kv::os::FaultRule;
using velm::MirrorEngine;
using velm::PairActivity;
using velm::PairStatus;
using velm::Schedule;
using velm::SyncMode;

namespace {

void SetAge(const std::string& path, int secondsAgo) {
  struct timeval now;
  ::gettimeofday(&now, nullptr);
  struct timeval tv[2] = {{now.tv_sec - secondsAgo, 0}, {now.tv_sec - secondsAgo, 0}};
  ASSERT_EQ(::utimes(path.c_str(), tv), 0) << path;
}

void Put(const std::string& path, const std::string& content, int secondsAgo) {
  MakeDirs(fs::path(path).parent_path().string());
  WriteBytes(path, content);
  SetAge(path, secondsAgo);
}

// One run of pair 0 on a fresh engine; waits for the run to end, whatever
// its outcome.
PairStatus RunOnce(const velm::MirrorPair& pair, const velm::MirrorOptions& defaults) {
  MirrorEngine engine(FastClock());
  engine.SetPairs({pair}, defaults);
  EXPECT_TRUE(engine.Start());
  EXPECT_TRUE(engine.RunNow(0));
  const bool ended = WaitForStatus(
      engine, 0,
      [](const PairStatus& s) {
        const bool settled = s.activity == PairActivity::Idle || s.activity == PairActivity::ErrorWait;
        // A tripped guard keeps the work pending until someone confirms it.
        // A root problem ends in the error wait without an end time.
        return settled && s.queuePos == 0 &&
               ((s.lastEndMs > 0 && !s.pending) || s.guardTripped || s.activity == PairActivity::ErrorWait);
      },
      // A run takes a few seconds; under the sanitizers on a machine loaded
      // with other builds one took over 20 s, so the limit only catches a hang.
      90s);
  PairStatus st = engine.GetStatus()[0];
  EXPECT_TRUE(ended) << "run did not end: activity " << static_cast<int>(st.activity) << " pending " << st.pending
                     << " queued " << st.queuePos << " lastEnd " << st.lastEndMs << " error " << st.errorCode << " at "
                     << kv::os::ToUtf8(st.errorPath);
  engine.Stop();
  return st;
}

// Files of the old and the new generation: kept, changed, added, removed,
// in two folders, with one file large enough for several write calls.
struct Generations {
  Tree before;  // the source as the last good run saw it
  Tree after;   // the source as it is now
};

Generations MakeGenerations(const std::string& src, const std::string& prefix) {
  Generations g;
  const std::string big(3 << 20, 'B');
  for (int i = 0; i < 12; ++i) {
    const std::string rel = (i % 2 ? "sub/" : "") + prefix + "f" + std::to_string(i) + ".txt";
    g.before[rel] = "old " + rel;
  }
  g.before["sub/deep/" + prefix + "big.bin"] = big;
  g.after = g.before;
  for (int i = 0; i < 12; i += 3)
    g.after[(i % 2 ? "sub/" : "") + prefix + "f" + std::to_string(i) + ".txt"] = "NEW content";
  g.after["sub/deep/" + prefix + "big.bin"] = std::string(3 << 20, 'N');
  g.after.erase((std::string("sub/") + prefix + "f1.txt"));
  g.after["new/" + prefix + "added.txt"] = "added";
  (void)src;
  return g;
}

void WriteTree(const std::string& root, const Tree& t, int secondsAgo) {
  for (const auto& [rel, content] : t) Put(root + "/" + rel, content, secondsAgo);
}

void ApplyChange(const std::string& root, const Generations& g) {
  for (const auto& [rel, content] : g.before)
    if (!g.after.count(rel)) {
      ASSERT_EQ(::remove((root + "/" + rel).c_str()), 0) << rel;
    }
  for (const auto& [rel, content] : g.after) {
    auto old = g.before.find(rel);
    if (old == g.before.end() || old->second != content) Put(root + "/" + rel, content, 10);
  }
}

// Every file that should exist in some form does, in its old or new version;
// files that exist hold one of the two.
void ExpectOldOrNew(const Tree& target, const Generations& g, const std::string& what) {
  for (const auto& [rel, content] : target) {
    const auto o = g.before.find(rel);
    const auto n = g.after.find(rel);
    const bool isOld = o != g.before.end() && o->second == content;
    const bool isNew = n != g.after.end() && n->second == content;
    EXPECT_TRUE(isOld || isNew) << what << ": " << rel << " is neither its old nor its new version (" << content.size()
                                << " bytes)";
  }
  for (const auto& [rel, content] : g.before)
    if (g.after.count(rel)) {
      EXPECT_TRUE(target.count(rel)) << what << ": " << rel << " was lost";
    }
}

struct FaultCase {
  const char* name;
  FaultOp op;
  uint32_t code;
  uint32_t atCall;
  uint32_t times;
};

// ENOSPC 112, EIO 1117, EACCES 5, sharing violation 32, vanished folder 3.
const FaultCase kFaults[] = {
    {"disk full on first write", FaultOp::Write, 112, 1, kv::os::kFaultAlways},
    {"disk full part-way", FaultOp::Write, 112, 4, kv::os::kFaultAlways},
    {"io error once", FaultOp::Write, 1117, 2, 1},
    {"io error on read", FaultOp::Read, 1117, 3, kv::os::kFaultAlways},
    {"fsync fails", FaultOp::Fsync, 1117, 1, kv::os::kFaultAlways},
    {"file system flush fails", FaultOp::SyncFs, 1117, 1, kv::os::kFaultAlways},
    {"close fails", FaultOp::Close, 112, 2, 1},
    {"access denied on open", FaultOp::Open, 5, 2, kv::os::kFaultAlways},
    {"held by another program", FaultOp::Open, 32, 1, 3},
    {"rename refused", FaultOp::Rename, 5, 1, kv::os::kFaultAlways},
    {"rename fails later", FaultOp::Rename, 1117, 3, 2},
    {"mkdir refused", FaultOp::Mkdir, 5, 1, kv::os::kFaultAlways},
    {"remove refused", FaultOp::Remove, 5, 1, kv::os::kFaultAlways},
    {"copy fails", FaultOp::Copy, 112, 2, kv::os::kFaultAlways},
    {"folder vanishes on listing", FaultOp::List, 3, 2, kv::os::kFaultAlways},
    {"listing breaks part-way", FaultOp::ReadDir, 1117, 3, 1},
    {"stat fails", FaultOp::Stat, 1117, 5, 2},
    {"times not settable", FaultOp::SetInfo, 5, 1, kv::os::kFaultAlways},
};

struct ModeCase {
  const char* name;
  SyncMode mode;
  velm::DeleteMode deleteMode;
};

const ModeCase kModes[] = {
    {"mirror, versions", SyncMode::Mirror, velm::DeleteMode::Versions},
    {"mirror, permanent", SyncMode::Mirror, velm::DeleteMode::Permanent},
    {"update", SyncMode::Update, velm::DeleteMode::Versions},
};

// What a further run would do; empty when the target has converged.
std::string PlannedOps(const velm::MirrorPair& pair, const velm::MirrorOptions& defaults) {
  const velm::MirrorOptions opt = velm::EffectiveOptions(defaults, pair);
  std::string ops;
  std::wstring side;
  EXPECT_TRUE(velm::PlanMirror(
      pair.src, pair.dst, L"", opt, nullptr,
      [&](const velm::MirrorOp& op) {
        // Extra target files stay in update mode; the executor skips their deletion.
        if (op.kind == velm::MirrorOpKind::Delete && !opt.deleteExtra) return true;
        ops += std::to_string(static_cast<int>(op.kind)) + " " + kv::os::ToUtf8(op.path) + "; ";
        return true;
      },
      &side, nullptr));
  return ops;
}

// One run with the fault armed; the rule is cleared when the run is over.
void RunUnderFault(const FaultCase& fc, const velm::MirrorPair& pair, const velm::MirrorOptions& defaults) {
  kv::os::FaultScope scope;
  FaultRule rule;
  rule.op = fc.op;
  rule.code = fc.code;
  rule.atCall = fc.atCall;
  rule.times = fc.times;
  kv::os::ArmFault(rule);
  RunOnce(pair, defaults);
}

// One test per fault, so that the cases run side by side.
class FaultRun : public ::testing::TestWithParam<FaultCase> {};

std::string CaseName(const ::testing::TestParamInfo<FaultCase>& info) {
  std::string n;
  for (const char* c = info.param.name; *c; ++c) n += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  return n;
}

TEST_P(FaultRun, MirrorAndUpdateKeepEveryFileWhole) {
  const FaultCase& fc = GetParam();
  for (const ModeCase& mode : kModes) {
    {
      SCOPED_TRACE(std::string(mode.name) + " / " + fc.name);
      TempDir dir;
      const Generations g = MakeGenerations(dir.sub("src"), "");
      WriteTree(dir.sub("src"), g.before, 1000);
      auto defaults = TestDefaults(dir);
      auto pair = MakePair(dir, Schedule::Manual);
      pair.mode = mode.mode;
      pair.deleteMode = mode.deleteMode;
      pair.deleteExtra = mode.mode == SyncMode::Mirror;

      PairStatus first = RunOnce(pair, defaults);
      ASSERT_EQ(first.errorCode, 0);
      ASSERT_EQ(DiffTrees(Snapshot(dir.sub("dst")), g.before), "");

      ApplyChange(dir.sub("src"), g);
      RunUnderFault(fc, pair, defaults);
      EXPECT_EQ(DiffTrees(Snapshot(dir.sub("src")), g.after), "") << "source touched";
      const Tree target = Snapshot(dir.sub("dst"));
      ExpectOldOrNew(target, g, "after the faulted run");
      // Versions hold old generations only.
      for (const auto& [rel, content] : Snapshot(dir.sub("dst/_Versionen"), true)) {
        bool known = false;
        for (const auto& [r, c] : g.before) known = known || c == content;
        EXPECT_TRUE(known) << "versions folder holds a foreign file " << rel;
      }
      std::vector<velm::RunRecord> runs;
      EXPECT_TRUE(velm::LoadRunHistory(defaults.stateFolder, pair, runs)) << "history unreadable";
      EXPECT_FALSE(runs.empty());

      PairStatus healed = RunOnce(pair, defaults);
      EXPECT_EQ(healed.errorCode, 0);
      Tree expected = g.after;
      if (mode.mode == SyncMode::Update)
        for (const auto& [rel, content] : g.before)
          if (!g.after.count(rel)) expected[rel] = content;  // update never deletes
      EXPECT_EQ(DiffTrees(Snapshot(dir.sub("dst")), expected), "") << "next run did not converge";
      EXPECT_EQ(PlannedOps(pair, defaults), "") << "work left after the clean run";
      EXPECT_EQ(TempLeftovers(dir.path()), std::vector<std::string>{});
    }
  }
}

TEST_P(FaultRun, TwoWayKeepsBothSidesWhole) {
  const FaultCase& fc = GetParam();
  {
    TempDir dir;
    // Changes on both sides, on disjoint files, so the merged result is known.
    const Generations ga = MakeGenerations(dir.sub("src"), "a_");
    const Generations gb = MakeGenerations(dir.sub("dst"), "b_");
    Tree base = ga.before;
    base.insert(gb.before.begin(), gb.before.end());
    WriteTree(dir.sub("src"), base, 1000);
    auto defaults = TestDefaults(dir);
    auto pair = MakePair(dir, Schedule::Manual);
    pair.mode = SyncMode::TwoWay;
    pair.deleteMode = velm::DeleteMode::Versions;

    ASSERT_EQ(RunOnce(pair, defaults).errorCode, 0);
    ASSERT_EQ(DiffTrees(Snapshot(dir.sub("dst")), base), "");

    ApplyChange(dir.sub("src"), ga);
    ApplyChange(dir.sub("dst"), gb);
    Generations merged;
    merged.before = base;
    merged.after = ga.after;
    merged.after.insert(gb.after.begin(), gb.after.end());
    RunUnderFault(fc, pair, defaults);
    ExpectOldOrNew(Snapshot(dir.sub("src")), merged, "side A");
    ExpectOldOrNew(Snapshot(dir.sub("dst")), merged, "side B");
    const std::wstring statePath = velm::StateFilePath(defaults.stateFolder, pair, L".sync");
    if (Exists(kv::os::ToUtf8(statePath))) {
      velm::SyncState state;
      EXPECT_TRUE(velm::LoadSyncState(statePath, state)) << "state file unreadable";
    }

    PairStatus healed = RunOnce(pair, defaults);
    EXPECT_EQ(healed.errorCode, 0);
    // No side may have lost a change: both converge on the merged result.
    // A fault that kept the run from reading the state or a folder may bring
    // a deleted file back (a copy is the safe answer when the state is
    // unknown), but only with its last content and on both sides alike.
    const Tree sideA = Snapshot(dir.sub("src"));
    const Tree sideB = Snapshot(dir.sub("dst"));
    EXPECT_EQ(DiffTrees(sideA, sideB), "") << "the sides differ after the clean run";
    Tree expected = merged.after;
    for (const auto& [rel, content] : base)
      if (!merged.after.count(rel) && sideA.count(rel)) expected[rel] = content;
    EXPECT_EQ(DiffTrees(sideA, expected), "") << "side A did not converge";
    EXPECT_EQ(TempLeftovers(dir.path()), std::vector<std::string>{});
  }
}

// Entry name -> content of a ZIP archive, read by Python's zipfile (which
// checks every CRC); empty with ok false when the archive does not read.
Tree ReadArchive(const std::string& path, bool& ok) {
  Tree t;
  ok = false;
  const std::string cmd =
      "python3 -c \"import sys,zipfile\n"
      "z=zipfile.ZipFile(sys.argv[1])\n"
      "assert z.testzip() is None\n"
      "for i in z.infolist():\n"
      "  d=z.read(i)\n"
      "  sys.stdout.write(i.filename+chr(0)+str(len(d))+chr(0))\n"
      "  sys.stdout.flush(); sys.stdout.buffer.write(d)\n\" '" +
      path + "' 2>/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return t;
  std::string out;
  char buf[65536];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  if (::pclose(p) != 0) return t;
  for (size_t at = 0; at < out.size();) {
    const size_t z1 = out.find('\0', at);
    const size_t z2 = out.find('\0', z1 + 1);
    if (z1 == std::string::npos || z2 == std::string::npos) return t;
    const size_t len = std::stoul(out.substr(z1 + 1, z2 - z1 - 1));
    t[out.substr(at, z1 - at)] = out.substr(z2 + 1, len);
    at = z2 + 1 + len;
  }
  ok = true;
  return t;
}

// ZIP output under the same faults: the archive in place is always a whole
// one, of the old or of the new source; the next run writes the new one and
// leaves no temporary archive.
TEST_P(FaultRun, ZipArchiveIsOldOrNewAndWhole) {
  const FaultCase& fc = GetParam();
  kvtest::ZipRunnerScope zipRunner;

  TempDir dir;
  const Generations g = MakeGenerations(dir.sub("src"), "");
  WriteTree(dir.sub("src"), g.before, 1000);
  MakeDirs(dir.sub("dst"));
  auto defaults = TestDefaults(dir);
  auto pair = MakePair(dir, Schedule::Manual);
  pair.archiveToZip = true;
  ASSERT_EQ(RunOnce(pair, defaults).errorCode, 0);
  const std::string archive = kv::os::ToUtf8(velm::ZipArchivePath(pair.src, pair.dst, false));
  bool ok = false;
  ASSERT_EQ(DiffTrees(ReadArchive(archive, ok), g.before), "");
  ASSERT_TRUE(ok);

  ApplyChange(dir.sub("src"), g);
  RunUnderFault(fc, pair, defaults);
  EXPECT_EQ(DiffTrees(Snapshot(dir.sub("src")), g.after), "") << "source touched";
  const Tree inPlace = ReadArchive(archive, ok);
  EXPECT_TRUE(ok) << "the archive in place does not read";
  // A file that could not be read is left out of a finished archive and
  // counted; everything in it is of the new source, or all of it is old.
  if (DiffTrees(inPlace, g.before) != "") {
    for (const auto& [rel, content] : inPlace) {
      auto n = g.after.find(rel);
      EXPECT_TRUE(n != g.after.end() && n->second == content) << rel << " is not its new version";
    }
  }

  ASSERT_EQ(RunOnce(pair, defaults).errorCode, 0);
  EXPECT_EQ(DiffTrees(ReadArchive(archive, ok), g.after), "") << "next run did not write the new archive";
  for (const auto& e : fs::directory_iterator(dir.sub("dst")))
    EXPECT_EQ(e.path().extension(), ".zip") << "left behind: " << e.path();
}

// A drive that is not mounted leaves an empty mount point behind. As the
// source, it must not empty the target; as the target, the backup must not
// be written afresh onto the disk that now holds the path.
TEST(VanishedRoots, UnmountedSourceHoldsDeletionsAndUnmountedTargetIsNotRecreated) {
  TempDir dir;
  for (int i = 0; i < 8; ++i) Put(dir.sub("media/disk/src/f" + std::to_string(i)), "data", 1000);
  auto defaults = TestDefaults(dir);
  auto pair = MakePair(dir, Schedule::Manual, L"media/disk/src", L"backup/dst");
  pair.deleteExtra = true;
  pair.deleteMode = velm::DeleteMode::Permanent;
  MakeDirs(dir.sub("backup"));
  ASSERT_EQ(RunOnce(pair, defaults).errorCode, 0);
  const Tree full = Snapshot(dir.sub("backup/dst"));
  ASSERT_EQ(full.size(), 8u);

  // Source drive gone: its mount point is an empty folder, not the folder
  // of the last run, and the run does not start.
  fs::rename(dir.sub("media/disk/src"), dir.sub("media/disk/src.away"));
  MakeDirs(dir.sub("media/disk/src"));
  PairStatus refused = RunOnce(pair, defaults);
  EXPECT_EQ(refused.errorCode, velm::kSourceUnavailableError);
  EXPECT_EQ(DiffTrees(Snapshot(dir.sub("backup/dst")), full), "") << "the target was emptied";
  fs::remove(dir.sub("media/disk/src"));
  fs::rename(dir.sub("media/disk/src.away"), dir.sub("media/disk/src"));
  // The source folder itself emptied: its deletions are held.
  MakeDirs(dir.sub("media/aside"));
  for (int i = 0; i < 8; ++i)
    fs::rename(dir.sub("media/disk/src/f" + std::to_string(i)), dir.sub("media/aside/f" + std::to_string(i)));
  PairStatus held = RunOnce(pair, defaults);
  EXPECT_TRUE(held.guardTripped);
  EXPECT_EQ(held.guardReason, velm::GuardReason::EmptySide);
  EXPECT_EQ(DiffTrees(Snapshot(dir.sub("backup/dst")), full), "") << "the target was emptied";
  for (int i = 0; i < 8; ++i)
    fs::rename(dir.sub("media/aside/f" + std::to_string(i)), dir.sub("media/disk/src/f" + std::to_string(i)));

  // Target drive gone: the folder that held the target is still there.
  fs::rename(dir.sub("backup/dst"), dir.sub("backup.away"));
  PairStatus gone = RunOnce(pair, defaults);
  EXPECT_EQ(gone.errorCode, velm::kTargetRootError);
  EXPECT_FALSE(Exists(dir.sub("backup/dst"))) << "the backup was started afresh elsewhere";
  fs::rename(dir.sub("backup.away"), dir.sub("backup/dst"));
  PairStatus back = RunOnce(pair, defaults);
  EXPECT_EQ(back.errorCode, 0);
  EXPECT_EQ(DiffTrees(Snapshot(dir.sub("backup/dst")), full), "");

  // A new backup into a missing folder on a present disk is created.
  auto fresh = MakePair(dir, Schedule::Manual, L"media/disk/src", L"backup/second");
  EXPECT_EQ(RunOnce(fresh, defaults).errorCode, 0);
  EXPECT_EQ(Snapshot(dir.sub("backup/second")).size(), 8u);
}

// A two-way run records a copy as in step; after a power cut the record
// must not point at a name with no data behind it. So each copy, new files
// and replaced ones, both ways, is written, flushed and only then renamed
// to its name, and the state file is written after all of them; a copy
// whose flush fails keeps the old file (or no file) and gets no record, and
// the next run copies it.
TEST(TwoWayDurability, CopiesAreFlushedBeforeTheirNamesAndTheStateComesLast) {
  TempDir dir;
  Put(dir.sub("src/same.txt"), "same", 1000);
  Put(dir.sub("dst/same.txt"), "same", 1000);
  Put(dir.sub("src/sub/upd.txt"), "old", 1000);
  Put(dir.sub("dst/sub/upd.txt"), "old", 1000);
  auto defaults = TestDefaults(dir);
  auto pair = MakePair(dir, Schedule::Manual);
  pair.mode = SyncMode::TwoWay;
  pair.deleteMode = velm::DeleteMode::Permanent;
  const std::wstring statePath = velm::StateFilePath(defaults.stateFolder, pair, L".sync");
  ASSERT_EQ(RunOnce(pair, defaults).errorCode, 0);

  Put(dir.sub("src/sub/upd.txt"), "new content", 10);
  Put(dir.sub("src/fresh.txt"), "fresh", 10);
  Put(dir.sub("dst/back.txt"), "back", 10);
  std::mutex mutex;
  std::vector<std::string> steps;       // "flush X" and "name X" for the copies, "state" for the state file
  std::map<std::string, bool> written;  // scratch file -> written since its last flush
  {
    kv::os::FaultScope faults;
    kv::os::SetFaultObserver([&](FaultOp op, std::wstring_view path, std::wstring_view other, bool) {
      const std::string p = kv::os::ToUtf8(std::wstring(path));
      std::lock_guard<std::mutex> lock(mutex);
      if (p.find(".kvtmp-") != std::string::npos) {
        if (op == FaultOp::Write) written[p] = true;
        if (op == FaultOp::Fsync) {
          if (!written[p]) steps.push_back("flush before its data " + p);
          const std::string scratch = fs::path(p).filename().string();  // "." + name + ".kvtmp-..."
          steps.push_back("flush " + scratch.substr(1, scratch.find(".kvtmp-") - 1));
        }
        if (op == FaultOp::Rename)
          steps.push_back("name " + fs::path(kv::os::ToUtf8(std::wstring(other))).filename().string());
      } else if (op == FaultOp::Rename && p.find(".sync") != std::string::npos) {
        steps.push_back("state");
      }
    });
    ASSERT_EQ(RunOnce(pair, defaults).errorCode, 0);
  }
  // The copies come in the planner's order; each is flushed right before its name.
  ASSERT_EQ(steps.size(), 7u) << ::testing::PrintToString(steps);
  std::set<std::string> named;
  for (size_t i = 0; i + 1 < steps.size(); i += 2) {
    const std::string file = steps[i].substr(6);
    EXPECT_EQ(steps[i], "flush " + file);
    EXPECT_EQ(steps[i + 1], "name " + file);
    named.insert(file);
  }
  EXPECT_EQ(named, (std::set<std::string>{"back.txt", "fresh.txt", "upd.txt"}));
  EXPECT_EQ(steps.back(), "state");
  EXPECT_EQ(ReadBytes(dir.sub("dst/sub/upd.txt")), "new content");
  EXPECT_EQ(ReadBytes(dir.sub("src/back.txt")), "back");

  // The flushes of a new file and of a replacing copy fail.
  Put(dir.sub("src/sub/upd.txt"), "newer", 5);
  Put(dir.sub("src/fresh2.txt"), "fresh2", 5);
  {
    kv::os::FaultScope faults;
    FaultRule rule{FaultOp::Fsync, 5, 1, kv::os::kFaultAlways, L".upd.txt.kvtmp-", L""};
    const int upd = kv::os::ArmFault(rule);
    rule.pathContains = L".fresh2.txt.kvtmp-";
    const int fresh = kv::os::ArmFault(rule);
    const PairStatus st = RunOnce(pair, defaults);
    EXPECT_NE(st.errorCode, 0);
    EXPECT_GE(kv::os::FaultsFired(upd), 1u);
    EXPECT_GE(kv::os::FaultsFired(fresh), 1u);
  }
  EXPECT_EQ(ReadBytes(dir.sub("dst/sub/upd.txt")), "new content");
  EXPECT_FALSE(Exists(dir.sub("dst/fresh2.txt")));
  EXPECT_EQ(TempLeftovers(dir.path()), std::vector<std::string>{});
  velm::SyncState state;
  ASSERT_TRUE(velm::LoadSyncState(statePath, state));
  EXPECT_FALSE(state.contains(L"fresh2.txt"));
  // A full walk's state holds what it found in step: the failed update
  // keeps no record at all, or its old one, never the new file's.
  if (state.contains(L"sub/upd.txt")) {
    EXPECT_EQ(state.find(L"sub/upd.txt")->second.size, 11u);
  }
  ASSERT_TRUE(state.contains(L"fresh.txt"));

  ASSERT_EQ(RunOnce(pair, defaults).errorCode, 0);
  EXPECT_EQ(ReadBytes(dir.sub("dst/sub/upd.txt")), "newer");
  EXPECT_EQ(ReadBytes(dir.sub("dst/fresh2.txt")), "fresh2");
  EXPECT_EQ(DiffTrees(Snapshot(dir.sub("src")), Snapshot(dir.sub("dst"))), "");
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultRun, ::testing::ValuesIn(kFaults), CaseName);

}  // namespace
