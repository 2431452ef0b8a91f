// Copies put in place in groups: every copy's data is synced before its
// rename, groups stay within their bounds (files, bytes, time, descriptors
// held open) and commit in the operations' order, a cancelled group puts its
// whole copies in place
// and drops only the one being written, a copy counts once it is in place,
// and a copy whose sync or rename fails is a failed copy, not a copied one.
// ctest-label: threaded
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ExecutorTestSupport.h"
#include "engine/Executor.h"
#include "engine/FsHelpers.h"
#include "engine/MirrorPlanner.h"
#include "engine/RunControl.h"
#include "platform/os/Error.h"
#include "platform/os/FaultInjection.h"
#include "platform/os/FileCopy.h"
#include "platform/os/TreeOps.h"

using namespace exectest;
using kv::os::FaultOp;
using velm::MirrorOp;
using velm::MirrorOpKind;

namespace {

struct Event {
  FaultOp op;
  std::wstring path;
  std::wstring other;
  bool fired;
  std::thread::id thread{};  // that made the call
};

// What the OS layer was asked to do, in order.
class Trace {
 public:
  Trace() {
    kv::os::SetFaultObserver([this](FaultOp op, std::wstring_view path, std::wstring_view other, bool fired) {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back(Event{op, std::wstring(path), std::wstring(other), fired, std::this_thread::get_id()});
      if (onEvent) onEvent(events_.back());
    });
  }
  ~Trace() { kv::os::SetFaultObserver(nullptr); }
  std::vector<Event> Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  std::function<void(const Event&)> onEvent;  // set before the run

 private:
  std::mutex mutex_;
  std::vector<Event> events_;
};

bool IsScratch(const std::wstring& path) { return path.find(L".kvtmp-") != std::wstring::npos; }

// The targets renamed into place from scratch files, in order; fails the
// test for any rename of a scratch file whose data was not synced before:
// by its own flush, or by a flush of the whole file system that came after
// its last write, and, for a file still open at that flush (one the flush
// may have caught part-way), before it was closed.
std::vector<std::wstring> CheckSyncedBeforeRename(const std::vector<Event>& events) {
  std::vector<std::wstring> committed;
  std::vector<std::wstring> synced;
  std::vector<std::wstring> open;    // written since the last flush of the file system
  std::vector<std::wstring> caught;  // still open, but all their data written before such a flush
  std::vector<std::wstring> closed;  // written, then closed, since the last such flush
  auto drop = [](std::vector<std::wstring>& v, const std::wstring& p) {
    v.erase(std::remove(v.begin(), v.end(), p), v.end());
  };
  auto has = [](const std::vector<std::wstring>& v, const std::wstring& p) {
    return std::find(v.begin(), v.end(), p) != v.end();
  };
  for (const Event& e : events) {
    if (e.fired) continue;
    if (e.op == FaultOp::Write && IsScratch(e.path)) {
      drop(caught, e.path);
      drop(open, e.path);
      drop(closed, e.path);
      drop(synced, e.path);
      open.push_back(e.path);
    }
    if (e.op == FaultOp::SyncFs) {
      caught.insert(caught.end(), open.begin(), open.end());
      open.clear();
      synced.insert(synced.end(), closed.begin(), closed.end());
      closed.clear();
    }
    if (e.op == FaultOp::Close && IsScratch(e.path)) {
      if (has(caught, e.path)) synced.push_back(e.path);
      if (has(open, e.path)) closed.push_back(e.path);
      drop(caught, e.path);
      drop(open, e.path);
    }
    if (e.op == FaultOp::Fsync && IsScratch(e.path)) synced.push_back(e.path);
    if (e.op != FaultOp::Rename || !IsScratch(e.path)) continue;
    EXPECT_NE(std::find(synced.begin(), synced.end(), e.path), synced.end())
        << kv::os::WideToBytes(e.path) << " was renamed over " << kv::os::WideToBytes(e.other)
        << " before its data was synced";
    committed.push_back(e.other);
  }
  return committed;
}

// Marks in the trace that a group was put in place: the executor reports
// each group it has counted (CopyPipeline::onCopiesPlaced), and the mark goes
// through the seam, so that it stands in order among the calls.
const wchar_t kGroupPlaced[] = L"(group placed)";
void MarkGroupPlaced() { (void)kv::os::InjectedFault(FaultOp::Socket, kGroupPlaced); }

// The sizes of the groups as they were put in place: the scratch renames
// between two marks of MarkGroupPlaced. A group's renames all come before
// it is counted, and the next group's only after that.
std::vector<size_t> GroupSizes(const std::vector<Event>& events) {
  std::vector<size_t> groups;
  size_t renames = 0;
  for (const Event& e : events) {
    if (e.op == FaultOp::Rename && IsScratch(e.path)) ++renames;
    if (e.op == FaultOp::Socket && e.path == kGroupPlaced && renames > 0) {
      groups.push_back(renames);
      renames = 0;
    }
  }
  EXPECT_EQ(renames, 0u) << "copies were renamed into place after the last group was counted";
  return groups;
}

std::string Name(int i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "d/f%03d.dat", i);
  return buf;
}

// Groups of this many copies at most here: the tests' trees stay small.
constexpr size_t kGroup = 64;

class Batched : public Roots {
 protected:
  Batched() {
    ResetStats();
    pipeline_.batchCopies = true;
    pipeline_.copyBatchFiles = kGroup;
    kvtest::MakeDirs(S("d"));
    kvtest::MakeDirs(D("d"));
  }

  // A run's statistics as they start, but for the marks GroupSizes reads
  // (the tests of the card's counts set their own onCopiesPlaced).
  void ResetStats() {
    stats_ = velm::RunStats{};
    pipeline_ = velm::CopyPipeline{};
    pipeline_.onCopiesPlaced = MarkGroupPlaced;
  }

  // count files in src/d, every third of them an update of an older target.
  std::vector<MirrorOp> CopyOps(int count) {
    std::vector<MirrorOp> ops;
    for (int i = 0; i < count; ++i) {
      const std::string content = Pattern(100 + i, static_cast<unsigned>(i));
      kvtest::WriteBytes(S(Name(i)), content);
      const bool update = i % 3 == 0;
      if (update) kvtest::WriteBytes(D(Name(i)), "old " + std::to_string(i));
      ops.push_back(FileOp(update ? MirrorOpKind::Update : MirrorOpKind::Create, W(Name(i)), content.size()));
    }
    return ops;
  }

  // Runs the operations the way a backup run does; false when one stopped.
  bool RunOps(std::vector<MirrorOp>& ops, velm::RunControl* control = nullptr) {
    bool go = true;
    for (MirrorOp& op : ops) {
      go = velm::ExecuteOp(SrcRoot(), DstRoot(), op, options_, control, stats_, pipeline_, nullptr);
      if (!go) break;
    }
    velm::FlushNewNames(stats_, pipeline_);
    return go;
  }

  // The operations as a run's pass over its copies runs them.
  bool RunOpList(std::vector<MirrorOp>& ops) {
    velm::OpListContext list;
    list.ops = &ops;
    list.src = SrcRoot();
    list.dst = DstRoot();
    list.stats = &stats_;
    list.pipeline = &pipeline_;
    list.options = &options_;
    return velm::ExecuteOpList(list, false);
  }

  // The copy of CopyOps' file i is in place.
  bool CopyInPlace(int i) {
    return kvtest::Exists(D(Name(i))) && kvtest::ReadBytes(D(Name(i))) == Pattern(100 + i, static_cast<unsigned>(i));
  }

  // Every one of CopyOps' files copies, synced before its rename, in two
  // groups in the operations' order, and no scratch file stays.
  void ExpectAllCopiedInTwoGroups(const std::vector<Event>& events, int files) {
    std::vector<std::wstring> expected;
    for (int i = 0; i < files; ++i) expected.push_back(W(D(Name(i))));
    EXPECT_EQ(CheckSyncedBeforeRename(events), expected);
    EXPECT_EQ(GroupSizes(events), (std::vector<size_t>{kGroup, static_cast<size_t>(files) - kGroup}));
    EXPECT_EQ(stats_.copied, files);
    EXPECT_EQ(stats_.failed, 0);
    for (int i = 0; i < files; ++i) EXPECT_TRUE(CopyInPlace(i)) << Name(i);
    EXPECT_TRUE(ScratchLeft().empty());
  }

  std::vector<std::string> ScratchLeft() {
    std::vector<std::string> left;
    for (const std::string& folder : {D(""), D("d")})
      for (const std::string& name : Names(folder))
        if (name.find(".kvtmp-") != std::string::npos) left.push_back(name);
    return left;
  }
};

// Groups of at most kCopyBatchFiles copies, each synced before its rename,
// committed in the operations' order; a deletion in between sees the copies
// before it in place, and the replaced files are kept as versions.
TEST_F(Batched, EveryCopyIsSyncedBeforeItsRenameAndGroupsCommitInPlanOrder) {
  options_.deleteMode = velm::DeleteMode::Versions;
  constexpr int kFiles = 150;
  std::vector<MirrorOp> ops = CopyOps(kFiles);
  kvtest::WriteBytes(D("gone.txt"), "extra");
  MirrorOp deletion = FileOp(MirrorOpKind::Delete, L"gone.txt");
  ops.insert(ops.begin() + 30, deletion);
  ops.insert(ops.begin() + 40, DirOp(MirrorOpKind::Create, L"e"));

  Trace trace;
  ASSERT_TRUE(RunOps(ops));
  const std::vector<Event> events = trace.Events();

  std::vector<std::wstring> expected;
  for (int i = 0; i < kFiles; ++i) expected.push_back(W(D(Name(i))));
  EXPECT_EQ(CheckSyncedBeforeRename(events), expected);

  for (size_t size : GroupSizes(events)) EXPECT_LE(size, kGroup);
  EXPECT_GE(GroupSizes(events).size(), 3u) << "150 copies fit in fewer groups than their bound allows";

  // The deletion (a move into the versions folder) came after the renames
  // of the 30 copies before it, and before any rename of a later one.
  size_t deletionAt = events.size();
  for (size_t k = 0; k < events.size(); ++k)
    if (events[k].op == FaultOp::Rename && events[k].path == W(D("gone.txt"))) deletionAt = k;
  ASSERT_LT(deletionAt, events.size()) << "the deletion did not run";
  int renamedBefore = 0;
  for (size_t k = 0; k < deletionAt; ++k)
    if (events[k].op == FaultOp::Rename && IsScratch(events[k].path)) ++renamedBefore;
  EXPECT_EQ(renamedBefore, 30);

  EXPECT_EQ(stats_.copied, kFiles);
  EXPECT_EQ(stats_.failed, 0);
  EXPECT_EQ(stats_.deleted, 1);
  EXPECT_EQ(stats_.versioned, 1 + (kFiles + 2) / 3);
  for (int i = 0; i < kFiles; ++i) {
    ASSERT_EQ(kvtest::ReadBytes(D(Name(i))), Pattern(100 + i, static_cast<unsigned>(i))) << Name(i);
    if (i % 3 == 0) {
      const std::string kept = D(kv::os::WideToBytes(velm::kVersionsFolderName) + "/" +
                                 kv::os::WideToBytes(stats_.versionStamp) + "/" + Name(i));
      EXPECT_EQ(kvtest::ReadBytes(kept), "old " + std::to_string(i)) << Name(i);
    }
  }
  EXPECT_TRUE(kvtest::Exists(D("e")));
  EXPECT_TRUE(ScratchLeft().empty());
}

// Whether the test's target can be flushed as a whole (a file system and a
// kernel where syncfs reports write-back errors), as the executor sees it.
bool TargetFlushesWhole(const std::string& folder) {
  struct statfs fs;
  struct utsname u;
  return ::statfs(folder.c_str(), &fs) == 0 && ::uname(&u) == 0 &&
         kv::os::FileSystemFlushesWhole(static_cast<int64_t>(fs.f_type), u.release);
}

size_t Count(const std::vector<Event>& events, FaultOp op, bool scratchOnly) {
  return static_cast<size_t>(std::count_if(events.begin(), events.end(), [&](const Event& e) {
    return e.op == op && !e.fired && (!scratchOnly || IsScratch(e.path));
  }));
}

// Fails the test for a copy renamed into a folder that was not flushed after
// the rename (before the pass ended): by its own flush, or by a flush of its
// whole file system (the tests' trees lie on one).
void CheckFolderFlushedAfterRenames(const std::vector<Event>& events) {
  for (size_t k = 0; k < events.size(); ++k) {
    const Event& e = events[k];
    if (e.op != FaultOp::Rename || e.fired || !IsScratch(e.path)) continue;
    const std::wstring folder = e.other.substr(0, e.other.find_last_of(L'/'));
    const bool flushed =
        std::any_of(events.begin() + static_cast<std::ptrdiff_t>(k) + 1, events.end(), [&](const Event& f) {
          return !f.fired && ((f.op == FaultOp::Fsync && f.path == folder) || f.op == FaultOp::SyncFs);
        });
    EXPECT_TRUE(flushed) << kv::os::WideToBytes(e.other) << " renamed, its folder never flushed after";
  }
}

// Every way a group is made durable keeps the order of the calls: each copy
// written, then its data flushed (one flush of the file system for the
// group, or each file's own where the file system cannot flush as a whole),
// then renamed into place, then its folder flushed.
TEST_F(Batched, EachWayOfFlushingAGroupWritesFlushesRenamesThenFlushesTheFolder) {
  struct Case {
    const char* what;
    bool noWholeFlush;  // the file system refuses syncfs: each file is flushed
  };
  const bool whole = TargetFlushesWhole(D(""));
  constexpr int kFiles = 100;  // two groups
  for (const Case& c :
       {Case{"one flush of the file system per group", false}, Case{"the file system cannot flush as a whole", true}}) {
    SCOPED_TRACE(c.what);
    kv::os::FaultScope faults;
    ResetStats();
    pipeline_.batchCopies = true;
    pipeline_.copyBatchFiles = kGroup;
    kv::os::DeleteTree(W(D("d")));
    kvtest::MakeDirs(D("d"));
    std::vector<MirrorOp> ops = CopyOps(kFiles);
    if (c.noWholeFlush)
      kv::os::ArmFault({FaultOp::SyncFs, kv::os::kErrNotSupported, 1, kv::os::kFaultAlways, L"", L""});
    Trace trace;
    ASSERT_TRUE(RunOps(ops));
    const std::vector<Event> events = trace.Events();
    ExpectAllCopiedInTwoGroups(events, kFiles);
    CheckFolderFlushedAfterRenames(events);
    if (c.noWholeFlush || !whole) {
      // The refusal is learnt once: every later copy goes straight to its own flush.
      EXPECT_EQ(Count(events, FaultOp::Fsync, true), static_cast<size_t>(kFiles));
      // Learnt once for the copies and once for their folder, each flushed on its own after that.
      for (const bool scratch : {true, false}) {
        const size_t tries = static_cast<size_t>(std::count_if(events.begin(), events.end(), [&](const Event& e) {
          return e.op == FaultOp::SyncFs && IsScratch(e.path) == scratch;
        }));
        EXPECT_LE(tries, 1u) << (scratch ? "copies" : "folders");
      }
      EXPECT_EQ(Count(events, FaultOp::Fsync, false) - Count(events, FaultOp::Fsync, true), 1u)
          << "the folder's own flush";
    } else {
      EXPECT_EQ(Count(events, FaultOp::SyncFs, true), 2u) << "one flush per group";
      EXPECT_EQ(Count(events, FaultOp::SyncFs, false) - Count(events, FaultOp::SyncFs, true), 1u)
          << "one flush of the file system for the folder, after the renames";
      EXPECT_EQ(Count(events, FaultOp::Fsync, false), 0u)
          << "a file or folder flushed on its own beside the file system's flush";
    }
  }
}

// The scratch files of this process that are open now (listed past the
// fault seam: this runs inside its observer).
size_t OpenScratchFiles() {
  size_t n = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return 0;
  while (const struct dirent* entry = ::readdir(dir)) {
    char target[4096];
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    const ssize_t len = ::readlink(link.c_str(), target, sizeof target - 1);
    if (len > 0 && std::string(target, static_cast<size_t>(len)).find(".kvtmp-") != std::string::npos) ++n;
  }
  ::closedir(dir);
  return n;
}

// A group holds few descriptors whatever its size: on a file system flushed
// as a whole one (the file the flush goes through), the others closed while
// they wait for it; where each file is flushed on its own, the open ones end
// their group at kCopyBatchOpenFiles. Either way every copy is flushed
// before its rename.
TEST_F(Batched, AGroupHoldsFewDescriptorsWhateverItsSize) {
  struct Case {
    const char* what;
    bool noWholeFlush;
  };
  const bool whole = TargetFlushesWhole(D(""));
  constexpr int kFiles = 300;
  for (const Case& c :
       {Case{"one flush of the file system per group", false}, Case{"each file flushed on its own", true}}) {
    SCOPED_TRACE(c.what);
    kv::os::FaultScope faults;
    ResetStats();  // groups as large as a run makes them
    pipeline_.batchCopies = true;
    pipeline_.copyBatchWaitMs = UINT64_MAX;
    kv::os::DeleteTree(W(D("d")));
    kvtest::MakeDirs(D("d"));
    std::vector<MirrorOp> ops = CopyOps(kFiles);
    if (c.noWholeFlush)
      kv::os::ArmFault({FaultOp::SyncFs, kv::os::kErrNotSupported, 1, kv::os::kFaultAlways, L"", L""});
    size_t most = 0;
    Trace trace;
    trace.onEvent = [&most](const Event& e) {
      if (IsScratch(e.path) && (e.op == FaultOp::Write || e.op == FaultOp::SyncFs || e.op == FaultOp::Fsync))
        most = std::max(most, OpenScratchFiles());
    };
    // The first copy goes in place on its own, so that the refusal of the
    // file system's flush is known for the copies after it.
    ASSERT_TRUE(velm::ExecuteOp(SrcRoot(), DstRoot(), ops[0], options_, nullptr, stats_, pipeline_, nullptr));
    velm::CommitCopies(stats_, pipeline_);
    for (int i = 1; i < kFiles; ++i)
      ASSERT_TRUE(velm::ExecuteOp(SrcRoot(), DstRoot(), ops[i], options_, nullptr, stats_, pipeline_, nullptr));
    velm::FlushNewNames(stats_, pipeline_);
    const std::vector<Event> events = trace.Events();
    std::vector<std::wstring> expected;
    for (int i = 0; i < kFiles; ++i) expected.push_back(W(D(Name(i))));
    EXPECT_EQ(CheckSyncedBeforeRename(events), expected);
    EXPECT_EQ(stats_.copied, kFiles);
    EXPECT_EQ(stats_.failed, 0);
    EXPECT_TRUE(ScratchLeft().empty());
    if (c.noWholeFlush || !whole) {
      const std::vector<size_t> groups = GroupSizes(events);
      ASSERT_GE(groups.size(), 1 + (kFiles - 1 + velm::kCopyBatchOpenFiles - 1) / velm::kCopyBatchOpenFiles);
      for (size_t k = 1; k < groups.size(); ++k) EXPECT_LE(groups[k], velm::kCopyBatchOpenFiles);
      // Three groups, the one being written, the one being flushed and the
      // one being renamed into place (each file waits open for its own
      // flush), and the files being written: the run's thread's and one per
      // writer thread. Two groups were the bound before the placer thread;
      // a run's thread slowed down beside the writers (2 busy cores) reaches
      // the third.
      EXPECT_LE(most, 3 * velm::kCopyBatchOpenFiles + velm::kCopyWriteThreads + 1);
      EXPECT_GT(most, 2u) << "files flushed one by one did not wait open";
    } else {
      EXPECT_EQ(GroupSizes(events), (std::vector<size_t>{1, kFiles - 1}));
      // Each group's first file, and the files being written: one on the
      // run's thread or one per writer thread.
      EXPECT_LE(most, 2 + velm::kCopyWriteThreads) << "a group held its waiting files open";
    }
  }
}

// A flush of the file system that reports a write-back error cannot tell
// which file it hit: none of its group is renamed into place (new files get
// no name, replaced files keep their old content and no version), each of
// them is reported with the error, no scratch file stays, and the rest of
// the run is flushed file by file.
TEST_F(Batched, AFailedFileSystemFlushPutsNothingOfItsGroupInPlace) {
  if (!TargetFlushesWhole(D(""))) GTEST_SKIP() << "the test folder's file system is flushed file by file";
  options_.deleteMode = velm::DeleteMode::Versions;
  constexpr int kFiles = 100;
  std::vector<MirrorOp> ops = CopyOps(kFiles);
  kv::os::FaultScope faults;
  const int id = kv::os::ArmFault({FaultOp::SyncFs, kv::os::kErrIoDevice, 1, 1, L"", L""});
  Trace trace;
  ASSERT_TRUE(RunOpList(ops));
  EXPECT_EQ(kv::os::FaultsFired(id), 1u);
  const std::vector<Event> events = trace.Events();
  std::vector<std::wstring> expected;
  for (int i = static_cast<int>(kGroup); i < kFiles; ++i) expected.push_back(W(D(Name(i))));
  EXPECT_EQ(CheckSyncedBeforeRename(events), expected) << "a copy of the failed group was renamed";
  EXPECT_EQ(Count(events, FaultOp::Fsync, true), static_cast<size_t>(kFiles) - kGroup);
  EXPECT_EQ(stats_.failed, static_cast<int>(kGroup));
  EXPECT_EQ(stats_.copied, kFiles - static_cast<int>(kGroup));
  EXPECT_EQ(stats_.firstErrorCode, static_cast<int32_t>(kv::os::kErrIoDevice));
  EXPECT_EQ(stats_.firstErrorPath, W(Name(0)));
  for (int i = 0; i < kFiles; ++i) {
    const bool failed = i < static_cast<int>(kGroup);
    EXPECT_EQ(ops[i].ok, !failed) << Name(i);
    if (!failed) {
      EXPECT_TRUE(CopyInPlace(i)) << Name(i);
    } else if (i % 3 == 0) {
      EXPECT_EQ(kvtest::ReadBytes(D(Name(i))), "old " + std::to_string(i)) << Name(i);
    } else {
      EXPECT_FALSE(kvtest::Exists(D(Name(i)))) << Name(i);
    }
  }
  EXPECT_EQ(stats_.versioned, (kFiles - static_cast<int>(kGroup) + 2) / 3);
  EXPECT_TRUE(ScratchLeft().empty());
}

// A full group is flushed while the next one is written: here the flush of
// the first group's first file waits until the next group's first copy has
// begun, which only a run that goes on writing meanwhile lets happen. The
// renames still come in the operations' order, each after its flush.
TEST_F(Batched, AFullGroupIsFlushedWhileTheNextIsWritten) {
  constexpr int kFiles = 100;
  pipeline_.copyBatchWaitMs = UINT64_MAX;  // groups end by their size alone here
  std::vector<MirrorOp> ops = CopyOps(kFiles);
  const std::wstring nextSource = W(S(Name(static_cast<int>(kGroup))));
  std::mutex mutex;
  std::condition_variable nextBegun;
  bool begun = false;
  bool held = false;
  bool waitedInVain = false;
  std::vector<Event> events;
  kv::os::FaultScope faults;  // removes the observer before the variables it uses go
  kv::os::SetFaultObserver([&](FaultOp op, std::wstring_view path, std::wstring_view other, bool fired) {
    std::unique_lock<std::mutex> lock(mutex);
    events.push_back(Event{op, std::wstring(path), std::wstring(other), fired, std::this_thread::get_id()});
    if (op == FaultOp::Open && path == nextSource) {
      begun = true;
      nextBegun.notify_all();
    }
    if ((op == FaultOp::Fsync || op == FaultOp::SyncFs) && path.find(L".f000.dat.kvtmp-") != std::wstring_view::npos) {
      held = true;
      if (!nextBegun.wait_for(lock, std::chrono::seconds(10), [&] { return begun; })) waitedInVain = true;
    }
  });
  ASSERT_TRUE(RunOps(ops));
  kv::os::SetFaultObserver(nullptr);
  EXPECT_TRUE(held);
  EXPECT_FALSE(waitedInVain) << "the next group was written only after the flushes of the one before";
  ExpectAllCopiedInTwoGroups(events, kFiles);
}

// Renaming a flushed group into place does not hold up the run: the first
// group's flush is held until the second group's last copy begins, so that
// the first group goes in place as the second one is full; then its renames
// are held until the third group's first copy begins, which comes only if
// the run goes on meanwhile. The renames still come in the operations'
// order, each after its flush, and every group is counted.
TEST_F(Batched, AFlushedGroupGoesInPlaceWhileTheRunGoesOn) {
  constexpr int kFiles = 3 * static_cast<int>(kGroup) + 8;
  pipeline_.copyBatchWaitMs = UINT64_MAX;  // groups end by their size alone here
  std::vector<MirrorOp> ops = CopyOps(kFiles);
  const std::wstring secondsLast = W(S(Name(2 * static_cast<int>(kGroup) - 1)));
  const std::wstring thirdsFirst = W(S(Name(2 * static_cast<int>(kGroup))));
  std::mutex mutex;
  std::condition_variable begun;
  bool secondFull = false, thirdBegun = false;
  bool flushHeld = false, renameHeld = false, waitedInVain = false;
  std::vector<Event> events;
  kv::os::FaultScope faults;  // removes the observer before the variables it uses go
  kv::os::SetFaultObserver([&](FaultOp op, std::wstring_view path, std::wstring_view other, bool fired) {
    std::unique_lock<std::mutex> lock(mutex);
    events.push_back(Event{op, std::wstring(path), std::wstring(other), fired, std::this_thread::get_id()});
    if (op == FaultOp::Open && (path == secondsLast || path == thirdsFirst)) {
      (path == secondsLast ? secondFull : thirdBegun) = true;
      begun.notify_all();
    }
    const bool first = path.find(L".f000.dat.kvtmp-") != std::wstring_view::npos;
    if (first && (op == FaultOp::Fsync || op == FaultOp::SyncFs) && !flushHeld) {
      flushHeld = true;
      if (!begun.wait_for(lock, std::chrono::seconds(10), [&] { return secondFull; })) waitedInVain = true;
    }
    if (first && op == FaultOp::Rename) {
      renameHeld = true;
      if (!begun.wait_for(lock, std::chrono::seconds(10), [&] { return thirdBegun; })) waitedInVain = true;
    }
  });
  ASSERT_TRUE(RunOps(ops));
  kv::os::SetFaultObserver(nullptr);
  EXPECT_TRUE(flushHeld);
  EXPECT_TRUE(renameHeld);
  EXPECT_FALSE(waitedInVain) << "the run waited for the first group's renames before it went on";
  std::vector<std::wstring> expected;
  for (int i = 0; i < kFiles; ++i) expected.push_back(W(D(Name(i))));
  EXPECT_EQ(CheckSyncedBeforeRename(events), expected);
  EXPECT_EQ(GroupSizes(events), (std::vector<size_t>{kGroup, kGroup, kGroup, kFiles - 3 * kGroup}));
  EXPECT_EQ(stats_.copied, kFiles);
  EXPECT_EQ(stats_.failed, 0);
  EXPECT_TRUE(pipeline_.unflushedFolders.empty());
  for (int i = 0; i < kFiles; ++i) EXPECT_TRUE(CopyInPlace(i)) << Name(i);
  EXPECT_TRUE(ScratchLeft().empty());
}

// A group is bounded by its bytes too: a copy that would take it over the
// bound waits for the group before it to be in place, and a large copy is a
// group of its own.
TEST_F(Batched, AGroupEndsBeforeItsBytesWouldPassTheBound) {
  const uint64_t big = velm::kCopyBatchBytes / 2 + 1;
  std::vector<MirrorOp> ops;
  for (int i = 0; i < 3; ++i) {
    const std::string name = Name(i);
    {
      FILE* f = std::fopen(S(name).c_str(), "wb");
      ASSERT_NE(f, nullptr);
      ASSERT_EQ(std::fseek(f, static_cast<long>(big - 1), SEEK_SET), 0);
      ASSERT_EQ(std::fputc('0' + i, f), '0' + i);
      std::fclose(f);
    }
    ops.push_back(FileOp(MirrorOpKind::Create, W(name), big));
  }
  Trace trace;
  ASSERT_TRUE(RunOps(ops));
  const std::vector<Event> events = trace.Events();
  EXPECT_EQ(CheckSyncedBeforeRename(events).size(), 3u);
  EXPECT_EQ(GroupSizes(events), (std::vector<size_t>{1, 1, 1}));
  EXPECT_EQ(stats_.copied, 3);
  EXPECT_EQ(stats_.bytesCopied, 3 * big);
}

// A cancel puts the whole copies of the waiting group in place, flushed
// before their renames and counted, as one-by-one copying would have had
// them; only the copy being written at the cancel is dropped: no scratch
// file of it stays and the old file it was to replace is untouched.
TEST_F(Batched, ACancelledGroupPutsItsWholeCopiesInPlace) {
  struct Case {
    const char* what;
    int cancelAtSource;  // the cancel comes as this file's source is opened; -1: none
    int cancelBeforeOp;  // the cancel comes before this operation; -1: after the last one
    int placed;          // copies 0 .. placed - 1 are in place afterwards
  };
  // 69 is an update (69 % 3 == 0): its old target must survive the cut.
  const Case cases[] = {
      {"cancel while copying the 70th file", 69, -1, 69},
      {"cancel before the 71st operation", -1, 70, 70},
      {"cancel after the last operation", -1, -1, 100},
  };
  options_.deleteMode = velm::DeleteMode::Versions;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetStats();
    pipeline_.batchCopies = true;
    pipeline_.copyBatchFiles = kGroup;
    pipeline_.copyBatchWaitMs = UINT64_MAX;  // groups end by their size alone here
    // Each copy written on the run's thread, so that the cancel comes while
    // a chosen one is written; HandedOverCopiesFinishAtACancel covers the
    // writer threads.
    pipeline_.copyWriteThreads = 0;
    kv::os::DeleteTree(W(D("d")));
    kv::os::DeleteTree(W(D(kv::os::WideToBytes(velm::kVersionsFolderName))));
    kvtest::MakeDirs(D("d"));
    constexpr int kFiles = 100;
    std::vector<MirrorOp> ops = CopyOps(kFiles);
    velm::RunControl control;
    Trace trace;
    if (c.cancelAtSource >= 0) {
      const std::wstring source = W(S(Name(c.cancelAtSource)));
      trace.onEvent = [source, &control](const Event& e) {
        if (e.op == FaultOp::Open && e.path == source) control.cancel = true;
      };
    }
    bool go = true;
    for (int i = 0; i < kFiles && go; ++i) {
      if (i == c.cancelBeforeOp) control.cancel = true;
      go = velm::ExecuteOp(SrcRoot(), DstRoot(), ops[i], options_, &control, stats_, pipeline_, nullptr);
    }
    EXPECT_EQ(go, c.cancelAtSource < 0 && c.cancelBeforeOp < 0);
    control.cancel = true;
    velm::FlushNewNames(stats_, pipeline_);

    const std::vector<Event> events = trace.Events();
    EXPECT_EQ(CheckSyncedBeforeRename(events).size(), static_cast<size_t>(c.placed));
    // The first group was full; the second one is what the cancel found waiting.
    const std::vector<size_t> groups = GroupSizes(events);
    ASSERT_GE(groups.size(), 2u);
    EXPECT_EQ(groups[0], kGroup);
    EXPECT_EQ(stats_.copied, c.placed);
    EXPECT_EQ(stats_.failed, 0);
    EXPECT_EQ(stats_.versioned, (c.placed + 2) / 3);
    for (int i = 0; i < kFiles; ++i) {
      if (i < c.placed)
        EXPECT_EQ(kvtest::ReadBytes(D(Name(i))), Pattern(100 + i, static_cast<unsigned>(i))) << Name(i);
      else if (i % 3 == 0)
        EXPECT_EQ(kvtest::ReadBytes(D(Name(i))), "old " + std::to_string(i)) << Name(i);
      else
        EXPECT_FALSE(kvtest::Exists(D(Name(i)))) << Name(i);
    }
    if (c.cancelAtSource >= 0) {
      const std::string kept = D(kv::os::WideToBytes(velm::kVersionsFolderName) + "/" +
                                 kv::os::WideToBytes(stats_.versionStamp) + "/" + Name(c.cancelAtSource));
      EXPECT_FALSE(kvtest::Exists(kept)) << "the cut copy's old file was versioned";
    }
    EXPECT_EQ(ScratchLeft(), std::vector<std::string>{});
  }
}

// A group waits at most copyBatchWaitMs from its first copy: a slow run
// puts its copies in place as it goes. Whenever the counts are looked at
// (after each operation, and when a group was put in place) a copy is
// counted only once it is in the target.
TEST_F(Batched, AGroupIsPutInPlaceOnceItsFirstCopyHasWaitedItsTime) {
  struct Case {
    const char* what;
    uint64_t msPerCopy;  // the clock moves on by this much as each copy starts
    std::vector<int> copiedWhenPlaced;
  };
  // A group is looked at as each copy is written: it ends at the first look
  // 1000 ms or more after its first copy joined it.
  const Case cases[] = {
      {"a clock that stands still", 0, {12}},
      {"400 ms a copy", 400, {3, 6, 9, 12}},
      {"1000 ms a copy", 1000, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
  };
  constexpr int kFiles = 12;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetStats();
    pipeline_.batchCopies = true;
    pipeline_.copyBatchFiles = kGroup;
    kv::os::DeleteTree(W(D("d")));
    kvtest::MakeDirs(D("d"));
    std::vector<MirrorOp> ops = CopyOps(kFiles);
    std::atomic<uint64_t> now{0};
    pipeline_.clockMs = [&now] { return now.load(); };
    pipeline_.copyBatchWaitMs = 1000;
    // The clock moves as each copy is opened: on the run's thread that is
    // between two looks at the group, at known points.
    pipeline_.copyWriteThreads = 0;
    auto inPlace = [&] {
      int n = 0;
      uint64_t bytes = 0;
      for (int i = 0; i < kFiles; ++i) {
        if (CopyInPlace(i)) {
          ++n;
          bytes += 100 + i;
        }
      }
      EXPECT_EQ(stats_.copied, n) << "counted copies that are not in place, or not counted ones that are";
      EXPECT_EQ(stats_.bytesCopied, bytes);
    };
    std::vector<int> copiedWhenPlaced;
    pipeline_.onCopiesPlaced = [&] {
      copiedWhenPlaced.push_back(stats_.copied);
      inPlace();
    };
    Trace trace;
    trace.onEvent = [&](const Event& e) {
      if (e.op == FaultOp::Open && e.path.find(W(S("d/"))) == 0) now += c.msPerCopy;
    };
    for (int i = 0; i < kFiles; ++i) {
      ASSERT_TRUE(velm::ExecuteOp(SrcRoot(), DstRoot(), ops[i], options_, nullptr, stats_, pipeline_, nullptr));
      inPlace();
      EXPECT_EQ(static_cast<size_t>(stats_.copied) + velm::WaitingCopies(pipeline_), static_cast<size_t>(i + 1));
    }
    velm::FlushNewNames(stats_, pipeline_);
    inPlace();
    EXPECT_EQ(copiedWhenPlaced, c.copiedWhenPlaced);
    EXPECT_EQ(CheckSyncedBeforeRename(trace.Events()).size(), static_cast<size_t>(kFiles));
  }
}

// A long copy does not keep the whole copies before it out of place: their
// group is put in place while it is still being written, and counted then.
TEST_F(Batched, ALongCopyLetsTheGroupBeforeItGoInPlaceWhileItIsWritten) {
  std::vector<MirrorOp> ops = CopyOps(3);
  const std::string big = Pattern(3u << 20, 7);
  kvtest::WriteBytes(S("d/big.dat"), big);
  ops.push_back(FileOp(MirrorOpKind::Create, L"d/big.dat", big.size()));
  std::atomic<uint64_t> now{0};
  pipeline_.clockMs = [&now] { return now.load(); };
  pipeline_.copyBatchWaitMs = 1000;
  const std::wstring bigSource = W(S("d/big.dat"));
  Trace trace;
  trace.onEvent = [&](const Event& e) {
    if (e.op == FaultOp::Read && e.path == bigSource) now += 600;  // each chunk of the large file
  };
  // Each time a group went in place: the copies counted, and whether the
  // large one was among them.
  std::vector<std::pair<int, bool>> placings;
  pipeline_.onCopiesPlaced = [&] { placings.emplace_back(stats_.copied, kvtest::Exists(D("d/big.dat"))); };
  ASSERT_TRUE(RunOps(ops));
  ASSERT_EQ(placings, (std::vector<std::pair<int, bool>>{{3, false}, {4, true}}));

  const std::vector<Event> events = trace.Events();
  size_t lastSmallRename = 0;
  size_t lastBigRead = 0;
  for (size_t k = 0; k < events.size(); ++k) {
    if (events[k].op == FaultOp::Rename && IsScratch(events[k].path) && events[k].other != W(D("d/big.dat")))
      lastSmallRename = k;
    if (events[k].op == FaultOp::Read && events[k].path == bigSource) lastBigRead = k;
  }
  EXPECT_LT(lastSmallRename, lastBigRead) << "the group waited for the long copy to end";
  EXPECT_EQ(kvtest::ReadBytes(D("d/big.dat")), big);
  EXPECT_EQ(stats_.copied, 4);
  EXPECT_TRUE(ScratchLeft().empty());
}

// A pause puts the waiting group in place before the run waits in it.
TEST_F(Batched, APausePutsTheWaitingGroupInPlaceFirst) {
  pipeline_.copyBatchWaitMs = UINT64_MAX;
  pipeline_.copyWriteThreads = 0;  // the pause comes as a chosen copy is written
  std::vector<MirrorOp> ops = CopyOps(6);
  velm::RunControl control;
  const std::wstring pauseAt = W(S(Name(4)));
  Trace trace;
  trace.onEvent = [&](const Event& e) {
    if (e.op == FaultOp::Open && e.path == pauseAt) control.pause = true;
  };
  int placedWhilePaused = -1;
  pipeline_.onCopiesPlaced = [&] {
    if (placedWhilePaused >= 0 || !control.pause) return;
    placedWhilePaused = stats_.copied;
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(CopyInPlace(i)) << Name(i);
    control.pause = false;  // the run waits in the pause only after this
  };
  ASSERT_TRUE(RunOps(ops, &control));
  EXPECT_EQ(placedWhilePaused, 4);
  EXPECT_EQ(stats_.copied, 6);
  EXPECT_TRUE(ScratchLeft().empty());
}

// A copy whose data cannot be synced, whose scratch file cannot be closed or
// renamed, or whose write fails, is a failed copy of its own path: it is not
// counted as copied, its operation is not ok, its old file stays (with no
// version left of it), and the copies around it in its group go on. So
// where old files are kept as versions (their groups go in place on the
// run's thread) and where they are not (the placer thread renames them).
TEST_F(Batched, ACopyThatFailsInItsGroupFailsThatFileAlone) {
  struct Case {
    const char* what;
    FaultOp op;
    uint32_t code;
  };
  const Case cases[] = {
      {"sync fails", FaultOp::Fsync, kv::os::kErrIoDevice},
      {"close fails", FaultOp::Close, kv::os::kErrDiskFull},
      {"rename fails", FaultOp::Rename, kv::os::kErrAccessDenied},
      {"write fails", FaultOp::Write, kv::os::kErrDiskFull},
  };
  constexpr int kFailing = 21;  // an update: 21 % 3 == 0
  for (const bool versions : {true, false})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (versions ? ", old files kept as versions" : ", old files replaced"));
      kv::os::FaultScope faults;
      options_.deleteMode = versions ? velm::DeleteMode::Versions : velm::DeleteMode::Permanent;
      ResetStats();
      pipeline_.copyBatchFiles = kGroup;
      pipeline_.copyBatchWaitMs = UINT64_MAX;  // groups end by their size alone here
      kv::os::DeleteTree(W(D("d")));
      kv::os::DeleteTree(W(D(kv::os::WideToBytes(velm::kVersionsFolderName))));
      kvtest::MakeDirs(D("d"));
      constexpr int kFiles = 150;  // the failing copy in the first of three groups
      std::vector<MirrorOp> ops = CopyOps(kFiles);
      kv::os::FaultRule rule;
      rule.op = c.op;
      rule.code = c.code;
      rule.times = kv::os::kFaultAlways;
      rule.pathContains = L".f021.dat.kvtmp-";
      const int id = kv::os::ArmFault(rule);
      // A file's own flush fails only where files are flushed one by one.
      if (c.op == FaultOp::Fsync)
        kv::os::ArmFault({FaultOp::SyncFs, kv::os::kErrNotSupported, 1, kv::os::kFaultAlways, L"", L""});
      Trace trace;
      ASSERT_TRUE(RunOpList(ops));
      EXPECT_GE(kv::os::FaultsFired(id), 1u);
      EXPECT_FALSE(pipeline_.batchCopies) << "the pass left its caller's setting changed";

      const std::vector<std::wstring> committed = CheckSyncedBeforeRename(trace.Events());
      EXPECT_EQ(committed.size(), static_cast<size_t>(kFiles - 1));
      EXPECT_EQ(stats_.copied, kFiles - 1);
      EXPECT_EQ(stats_.failed, 1);
      EXPECT_EQ(stats_.firstErrorCode, static_cast<int32_t>(c.code));
      EXPECT_EQ(stats_.firstErrorPath, W(Name(kFailing)));
      EXPECT_EQ(stats_.versioned, versions ? (kFiles + 2) / 3 - 1 : 0);
      for (int i = 0; i < kFiles; ++i) {
        EXPECT_EQ(ops[i].ok, i != kFailing) << Name(i);
        const std::string want = i == kFailing ? "old 21" : Pattern(100 + i, static_cast<unsigned>(i));
        EXPECT_EQ(kvtest::ReadBytes(D(Name(i))), want) << Name(i);
      }
      const std::string kept = D(kv::os::WideToBytes(velm::kVersionsFolderName) + "/" +
                                 kv::os::WideToBytes(stats_.versionStamp) + "/" + Name(kFailing));
      EXPECT_FALSE(kvtest::Exists(kept)) << "a version of a file that was not replaced";
      EXPECT_EQ(ScratchLeft(), std::vector<std::string>{});
    }
}

// A copy that reads what a copy before it in the group writes (a two-way
// conflict copy carried on to the other side) finds it in place, also
// under another case of its name.
TEST_F(Batched, ACopyReadingAWaitingCopysTargetFindsItInPlace) {
  for (const wchar_t* readAs : {L"d/copy.txt", L"d/COPY.txt"}) {
    SCOPED_TRACE(kv::os::WideToBytes(readAs));
    ResetStats();
    pipeline_.batchCopies = true;
    pipeline_.copyBatchFiles = kGroup;
    kvtest::WriteBytes(S("d/a.txt"), "A's version");
    ::unlink(D("d/copy.txt").c_str());
    ::unlink(S("d/back.txt").c_str());
    MirrorOp first = FileOp(MirrorOpKind::Create, L"d/a.txt", 11);
    first.altPath = L"d/copy.txt";
    MirrorOp back = FileOp(MirrorOpKind::Create, readAs, 11);
    back.reverse = true;
    back.altPath = L"d/back.txt";
    std::vector<MirrorOp> ops{first, back};
    ASSERT_TRUE(RunOps(ops));
    if (std::wstring(readAs) == L"d/copy.txt") {
      EXPECT_EQ(stats_.failed, 0);
      EXPECT_EQ(stats_.copied, 2);
      EXPECT_EQ(kvtest::ReadBytes(S("d/back.txt")), "A's version");
    } else {
      // Only a target that folds case has the other spelling; here the read
      // fails as it would one by one, and no copy of a wrong file is made.
      EXPECT_EQ(stats_.copied, 1);
      EXPECT_FALSE(kvtest::Exists(S("d/back.txt")));
    }
    EXPECT_EQ(kvtest::ReadBytes(D("d/copy.txt")), "A's version");
  }
}

// The new names' folders are flushed once a few thousand are waiting. That
// bound is reached while a group is being put in place; the rest of the
// group and the groups after it still go in place in the plan's order, each
// copy after its sync, and once.
TEST_F(Batched, ManyNewFoldersFlushedOnTheWayKeepTheGroupsInOrder) {
  constexpr int kFolders = 4300;  // beyond the executor's bound of waiting folders
  std::vector<MirrorOp> ops;
  std::vector<std::wstring> expected;
  auto file = [](int i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "d/k%04d/f.dat", i);
    return std::string(buf);
  };
  auto folderOf = [&](int i) { return file(i).substr(0, 7); };  // "d/k0123"
  for (int i = 0; i < kFolders; ++i) {
    const std::string folder = folderOf(i);
    // The folders are there already: a folder to create would put the
    // waiting copies in place first, and the groups would stay small.
    kvtest::MakeDirs(S(folder));
    kvtest::MakeDirs(D(folder));
    kvtest::WriteBytes(S(file(i)), Pattern(20 + i % 50, static_cast<unsigned>(i)));
    ops.push_back(FileOp(MirrorOpKind::Create, W(file(i)), 20 + i % 50));
    expected.push_back(W(D(file(i))));
  }
  Trace trace;
  ASSERT_TRUE(RunOps(ops));
  const std::vector<Event> events = trace.Events();
  const std::vector<std::wstring> committed = CheckSyncedBeforeRename(events);
  EXPECT_EQ(committed.size(), expected.size());
  const auto [at, _] = std::mismatch(committed.begin(), committed.end(), expected.begin(), expected.end());
  if (at != committed.end())
    ADD_FAILURE() << "copy " << (at - committed.begin()) << " put in place was " << kv::os::WideToBytes(*at) << ", not "
                  << kv::os::WideToBytes(expected[static_cast<size_t>(at - committed.begin())]);
  const std::vector<size_t> groups = GroupSizes(events);
  ASSERT_GE(groups.size(), static_cast<size_t>(kFolders) / kGroup);
  EXPECT_EQ(groups.front(), kGroup) << "the copies did not go in place in full groups";
  EXPECT_EQ(stats_.copied, kFolders);
  EXPECT_EQ(stats_.failed, 0);
  EXPECT_TRUE(pipeline_.unflushedFolders.empty());
  for (int i = 0; i < kFolders; ++i)
    ASSERT_EQ(kvtest::ReadBytes(D(file(i))), Pattern(20 + i % 50, static_cast<unsigned>(i))) << file(i);
  for (int i = 0; i < kFolders; i += 997)
    for (const std::string& name : Names(D(folderOf(i))))
      EXPECT_EQ(name, "f.dat") << "a scratch file was left in " << folderOf(i);
}

// A run's listings remove the scratch files an earlier run left, but not
// those of copies waiting in this run's group, also when the copy was
// written on a writer thread and is not yet taken back.
TEST_F(Batched, TheSweepLeavesTheScratchFilesOfAWaitingGroup) {
  for (const size_t writers : {size_t{0}, velm::kCopyWriteThreads}) {
    SCOPED_TRACE(writers == 0 ? "written on the run's thread" : "the second written on a writer thread");
    if (writers > 0 && !TargetFlushesWhole(D(""))) continue;  // below, the writer's parking tells it is done
    kv::os::FaultScope faults;
    ResetStats();
    pipeline_.batchCopies = true;
    pipeline_.copyBatchWaitMs = UINT64_MAX;
    pipeline_.copyWriteThreads = writers;
    kv::os::DeleteTree(W(D("d")));
    kvtest::MakeDirs(D("d"));
    std::mutex mutex;
    std::condition_variable parked;
    bool second = false;
    const std::wstring secondScratch = W("/." + Name(1).substr(2) + ".kvtmp-");
    kv::os::SetFaultObserver([&](FaultOp op, std::wstring_view path, std::wstring_view, bool) {
      if (op != FaultOp::Close || path.find(secondScratch) == std::wstring_view::npos) return;
      std::lock_guard<std::mutex> lock(mutex);
      second = true;
      parked.notify_all();
    });
    velm::ScratchSweep sweep;
    std::vector<MirrorOp> ops = CopyOps(2);
    for (MirrorOp& op : ops)
      ASSERT_TRUE(velm::ExecuteOp(SrcRoot(), DstRoot(), op, options_, nullptr, stats_, pipeline_, nullptr));
    if (writers > 0) {
      std::unique_lock<std::mutex> lock(mutex);
      ASSERT_TRUE(parked.wait_for(lock, std::chrono::seconds(10), [&] { return second; }));
    }
    ASSERT_EQ(ScratchLeft().size(), 2u);
    const std::string crashed = kv::os::WideToBytes(kv::os::TempNameBeside(W(D("d/left.dat"))));
    kvtest::WriteBytes(crashed, "from a crashed run");
    // A writer leaves the folder to the sweep a moment after it parked its file.
    for (int k = 0; k < 1000; ++k) {
      velm::DirListing listing;
      ASSERT_TRUE(velm::ListDirectory(W(D("d")), listing));
      if (!kvtest::Exists(crashed)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(ScratchLeft().size(), 2u) << "the sweep took a waiting copy or left the crashed run's file";
    EXPECT_FALSE(kvtest::Exists(crashed));
    velm::FlushNewNames(stats_, pipeline_);
    kv::os::SetFaultObserver(nullptr);
    EXPECT_EQ(stats_.copied, 2);
    EXPECT_EQ(stats_.failed, 0);
    EXPECT_EQ(kvtest::ReadBytes(D(Name(1))), Pattern(101, 1));
    EXPECT_TRUE(ScratchLeft().empty());
  }
}

// What the OS layer was asked to do and on which thread, for the copies
// handed to the writer threads. onEvent runs outside the lock, so that it
// may wait for another thread's call.
class ThreadTrace {
 public:
  struct Call {
    Event event;
    std::thread::id thread;
  };
  ThreadTrace() {
    kv::os::SetFaultObserver([this](FaultOp op, std::wstring_view path, std::wstring_view other, bool fired) {
      Call call{Event{op, std::wstring(path), std::wstring(other), fired, std::this_thread::get_id()},
                std::this_thread::get_id()};
      {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(call);
      }
      if (onCall) onCall(call);
    });
  }
  ~ThreadTrace() { kv::os::SetFaultObserver(nullptr); }
  std::vector<Call> Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  std::vector<Event> Events() {
    std::vector<Event> out;
    for (const Call& c : Calls()) out.push_back(c.event);
    return out;
  }
  std::function<void(const Call&)> onCall;  // set before the run

 private:
  std::mutex mutex_;
  std::vector<Call> calls_;
};

// The copies of a group but its first are written on several writer
// threads at once, while the run's thread goes on; still every file of a
// group is written before the group's flush, and renamed after it, in the
// operations' order. Where the file system is flushed as a whole, that one
// flush covers every file of the group (none needs its own).
TEST_F(Batched, HandedOverCopiesAreWrittenAtOnceAndFlushedAfterTheLastOfTheirGroup) {
  constexpr int kFiles = 200;
  pipeline_.copyBatchWaitMs = UINT64_MAX;  // groups end by their size alone here
  std::vector<MirrorOp> ops = CopyOps(kFiles);
  const std::thread::id runThread = std::this_thread::get_id();
  std::mutex mutex;
  std::condition_variable written;
  std::set<std::thread::id> writers;
  bool overlapped = false;
  bool waited = false;
  kv::os::FaultScope faults;  // removes the observer before the variables it uses go
  ThreadTrace trace;
  // The first writer to write a scratch file waits until another writer
  // writes one, which only writers at work at once let happen.
  trace.onCall = [&](const ThreadTrace::Call& c) {
    if (c.event.op != FaultOp::Write || !IsScratch(c.event.path) || c.thread == runThread) return;
    std::unique_lock<std::mutex> lock(mutex);
    writers.insert(c.thread);
    if (writers.size() >= 2) {
      overlapped = true;
      written.notify_all();
    }
    if (!waited) {
      waited = true;
      written.wait_for(lock, std::chrono::seconds(10), [&] { return overlapped; });
    }
  };
  ASSERT_TRUE(RunOps(ops));
  const std::vector<Event> events = trace.Events();
  kv::os::SetFaultObserver(nullptr);
  EXPECT_TRUE(overlapped) << "no two scratch files were written at once";
  std::vector<std::wstring> expected;
  for (int i = 0; i < kFiles; ++i) expected.push_back(W(D(Name(i))));
  EXPECT_EQ(CheckSyncedBeforeRename(events), expected);
  EXPECT_EQ(stats_.copied, kFiles);
  EXPECT_EQ(stats_.failed, 0);
  for (int i = 0; i < kFiles; ++i) EXPECT_TRUE(CopyInPlace(i)) << Name(i);
  EXPECT_TRUE(ScratchLeft().empty());
  EXPECT_EQ(GroupSizes(events), (std::vector<size_t>{kGroup, kGroup, kGroup, kFiles - 3 * kGroup}));
  if (TargetFlushesWhole(D(""))) {
    EXPECT_EQ(Count(events, FaultOp::SyncFs, true), 4u) << "one flush per group";
    EXPECT_EQ(Count(events, FaultOp::Fsync, true), 0u) << "a handed-over copy was flushed on its own";
  }
}

// Writers take copies of other folders while one writes in a folder, as
// files created in one folder wait for each other; the copies still go in
// place in the operations' order, each after its flush. The test holds the
// writers that write in the first folder until one writes elsewhere; once
// every copy is handed over, one of them is let go. Taken in order, the
// copies of the first folder would hold every writer there.
TEST_F(Batched, WritersTakeCopiesOfOtherFoldersAndTheyStillGoInPlaceInOrder) {
  pipeline_.copyBatchWaitMs = UINT64_MAX;
  const int firstFolderFiles = 2 + static_cast<int>(velm::kCopyWriteThreads);  // one more than the writers take
  std::vector<MirrorOp> ops;
  std::vector<std::wstring> expected;
  auto file = [](int folder, int i) { return "d/k" + std::to_string(folder) + "/f" + std::to_string(i) + ".dat"; };
  for (int folder = 0; folder < 4; ++folder) {
    kvtest::MakeDirs(S("d/k" + std::to_string(folder)));
    kvtest::MakeDirs(D("d/k" + std::to_string(folder)));
    for (int i = 0; i < (folder == 0 ? firstFolderFiles : 8); ++i) {
      const std::string content = Pattern(50 + i, static_cast<unsigned>(folder * 100 + i));
      kvtest::WriteBytes(S(file(folder, i)), content);
      const bool update = i % 3 == 1;
      if (update) kvtest::WriteBytes(D(file(folder, i)), "old");
      ops.push_back(FileOp(update ? MirrorOpKind::Update : MirrorOpKind::Create, W(file(folder, i)), content.size()));
      expected.push_back(W(D(file(folder, i))));
    }
  }
  ASSERT_LT(ops.size(), velm::kCopyWritesInFlight) << "the run's thread would wait for the held copies";
  const std::thread::id runThread = std::this_thread::get_id();
  const std::wstring firstFolder = W(D("d/k0/"));
  std::mutex mutex;
  std::condition_variable changed;
  bool wroteElsewhere = false, allHandedOver = false, heldTooLong = false;
  std::wstring letGo;  // the scratch file of the writer let go
  kv::os::FaultScope faults;
  ThreadTrace trace;
  trace.onCall = [&](const ThreadTrace::Call& c) {
    if (c.event.op != FaultOp::Write || !IsScratch(c.event.path) || c.thread == runThread) return;
    std::unique_lock<std::mutex> lock(mutex);
    if (c.event.path.compare(0, firstFolder.size(), firstFolder) != 0) {
      wroteElsewhere = true;
      changed.notify_all();
      return;
    }
    if (c.event.path == letGo) return;  // the rest of the file let go
    const bool go = changed.wait_for(lock, std::chrono::seconds(10),
                                     [&] { return wroteElsewhere || (allHandedOver && letGo.empty()); });
    if (!go) heldTooLong = true;
    if (go && !wroteElsewhere) letGo = c.event.path;
  };
  for (MirrorOp& op : ops)
    ASSERT_TRUE(velm::ExecuteOp(SrcRoot(), DstRoot(), op, options_, nullptr, stats_, pipeline_, nullptr));
  {
    std::lock_guard<std::mutex> lock(mutex);
    allHandedOver = true;
  }
  changed.notify_all();
  velm::FlushNewNames(stats_, pipeline_);
  const std::vector<Event> events = trace.Events();
  kv::os::SetFaultObserver(nullptr);
  EXPECT_TRUE(wroteElsewhere);
  EXPECT_FALSE(heldTooLong) << "the writers waited in the first folder while copies of others were waiting";
  EXPECT_EQ(CheckSyncedBeforeRename(events), expected);
  CheckFolderFlushedAfterRenames(events);
  EXPECT_EQ(stats_.copied, static_cast<int>(expected.size()));
  EXPECT_EQ(stats_.failed, 0);
  for (int folder = 0; folder < 4; ++folder) {
    for (int i = 0; i < (folder == 0 ? firstFolderFiles : 8); ++i)
      EXPECT_EQ(kvtest::ReadBytes(D(file(folder, i))), Pattern(50 + i, static_cast<unsigned>(folder * 100 + i)))
          << file(folder, i);
    for (const std::string& name : Names(D("d/k" + std::to_string(folder))))
      EXPECT_EQ(name.find(".kvtmp-"), std::string::npos) << "scratch file left: " << name;
  }
}

// A handed-over copy whose first attempt fails goes on on the run's thread
// as any copy does: the missing folder is made and the copy tried again, a
// transient error is retried, a lasting one fails that copy alone and is
// reported with its path and code.
TEST_F(Batched, AHandedOverCopyThatFailsGoesOnOnTheRunsThread) {
  struct Case {
    const char* what;
    bool missingFolder;  // the copy's folder is not in the target
    FaultOp op;          // the fault on its scratch file
    uint32_t code;       // 0: none
    uint32_t times;
    int retries;
    bool fails;
  };
  const Case cases[] = {
      {"its folder is missing", true, FaultOp::Open, 0, 0, 0, false},
      {"a transient error, once", false, FaultOp::Open, kv::os::kErrSharingViolation, 1, 1, false},
      {"a lasting error", false, FaultOp::Write, kv::os::kErrDiskFull, kv::os::kFaultAlways, 0, true},
  };
  constexpr int kFiles = 30;
  constexpr int kFailing = 10;  // handed over: not the first of its group
  const std::thread::id runThread = std::this_thread::get_id();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kv::os::FaultScope faults;
    ResetStats();
    pipeline_.copyBatchFiles = kGroup;
    kv::os::DeleteTree(W(D("d")));
    kv::os::DeleteTree(W(D("n")));
    kvtest::MakeDirs(D("d"));
    std::vector<MirrorOp> ops = CopyOps(kFiles);
    std::string failing = Name(kFailing);
    if (c.missingFolder) {
      failing = "n/f.dat";
      kvtest::MakeDirs(S("n"));
      kvtest::WriteBytes(S(failing), "in a folder the target lacks");
      ops[kFailing] = FileOp(MirrorOpKind::Create, W(failing), 28);
    }
    const std::wstring scratchOf = W("/." + failing.substr(failing.find('/') + 1) + ".kvtmp-");
    if (c.code != 0) {
      kv::os::FaultRule rule;
      rule.op = c.op;
      rule.code = c.code;
      rule.times = c.times;
      rule.pathContains = scratchOf;
      kv::os::ArmFault(rule);
    }
    ThreadTrace trace;
    ASSERT_TRUE(RunOpList(ops));
    kv::os::SetFaultObserver(nullptr);

    // The first attempt on a writer thread, what came after it on the run's.
    std::vector<std::thread::id> opens;
    for (const ThreadTrace::Call& call : trace.Calls()) {
      if (call.event.op == FaultOp::Open && call.event.path.find(scratchOf) != std::wstring::npos)
        opens.push_back(call.thread);
    }
    ASSERT_GE(opens.size(), c.fails ? 1u : 2u);
    EXPECT_NE(opens.front(), runThread) << "the copy was not handed over";
    if (!c.fails) {
      EXPECT_EQ(opens.back(), runThread) << "the copy did not go on on the run's thread";
    }

    EXPECT_EQ(stats_.retries, c.retries);
    EXPECT_EQ(stats_.copied, c.fails ? kFiles - 1 : kFiles);
    EXPECT_EQ(stats_.failed, c.fails ? 1 : 0);
    EXPECT_EQ(ops[kFailing].ok, !c.fails);
    if (c.fails) {
      EXPECT_EQ(stats_.firstErrorCode, static_cast<int32_t>(c.code));
      EXPECT_EQ(stats_.firstErrorPath, W(failing));
      EXPECT_FALSE(kvtest::Exists(D(failing)));
    } else {
      EXPECT_EQ(kvtest::ReadBytes(D(failing)), kvtest::ReadBytes(S(failing)));
    }
    for (int i = 0; i < kFiles; ++i) {
      if (i == kFailing) continue;
      EXPECT_TRUE(CopyInPlace(i)) << Name(i);
    }
    EXPECT_EQ(CheckSyncedBeforeRename(trace.Events()).size(), static_cast<size_t>(c.fails ? kFiles - 1 : kFiles));
    EXPECT_EQ(ScratchLeft(), std::vector<std::string>{});
    if (c.missingFolder) {
      EXPECT_EQ(Names(D("n")), std::vector<std::string>{"f.dat"});
    }
  }
}

// A cancel finishes the copies handed to the writers before it (they are
// small) and puts them in place with the rest of their group, in order; no
// copy after them is made. A file that grew past what is handed over since
// the plan is cut short at the cancel, like a copy on the run's thread: no
// scratch file of it stays, its old file is untouched, and the copies after
// it are dropped.
TEST_F(Batched, HandedOverCopiesFinishAtACancel) {
  struct Case {
    const char* what;
    int cancelBeforeOp;  // the test cancels before this operation; -1: not
    int cancelAtSource;  // the cancel comes as this file's source is opened; -1: not
    bool grown;          // that file is larger now than the plan says
    int fewest, most;    // copies 0 .. placed - 1 are in place afterwards, fewest <= placed <= most
  };
  const int inFlight = static_cast<int>(velm::kCopyWritesInFlight);
  // 69 is an update (69 % 3 == 0): its old target must survive a cut.
  const Case cases[] = {
      {"cancel before the 71st operation", 70, -1, false, 70, 70},
      {"cancel as a writer opens the 70th file", -1, 69, false, 70, 70 + inFlight},
      {"cancel while a grown 70th file is written", -1, 69, true, 69, 69},
  };
  options_.deleteMode = velm::DeleteMode::Versions;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetStats();
    pipeline_.batchCopies = true;
    pipeline_.copyBatchFiles = kGroup;
    pipeline_.copyBatchWaitMs = UINT64_MAX;  // groups end by their size alone here
    kv::os::DeleteTree(W(D("d")));
    kv::os::DeleteTree(W(D(kv::os::WideToBytes(velm::kVersionsFolderName))));
    kvtest::MakeDirs(D("d"));
    // Enough copies after the 70th that the run's thread, which takes the
    // 70th back before it hands over inFlight more, meets the cancel.
    const int kFiles = 80 + inFlight;
    std::vector<MirrorOp> ops = CopyOps(kFiles);
    if (c.grown) kvtest::WriteBytes(S(Name(c.cancelAtSource)), Pattern(3u << 20, 9));
    velm::RunControl control;
    kv::os::FaultScope faults;
    ThreadTrace trace;
    if (c.cancelAtSource >= 0) {
      const std::wstring source = W(S(Name(c.cancelAtSource)));
      trace.onCall = [source, &control](const ThreadTrace::Call& call) {
        if (call.event.op == FaultOp::Open && call.event.path == source) control.cancel = true;
      };
    }
    bool go = true;
    for (int i = 0; i < kFiles && go; ++i) {
      if (i == c.cancelBeforeOp) control.cancel = true;
      go = velm::ExecuteOp(SrcRoot(), DstRoot(), ops[i], options_, &control, stats_, pipeline_, nullptr);
    }
    EXPECT_FALSE(go);
    velm::FlushNewNames(stats_, pipeline_);
    kv::os::SetFaultObserver(nullptr);

    const std::vector<Event> events = trace.Events();
    const int placed = stats_.copied;
    EXPECT_GE(placed, c.fewest);
    EXPECT_LE(placed, c.most);
    EXPECT_EQ(CheckSyncedBeforeRename(events).size(), static_cast<size_t>(placed));
    EXPECT_EQ(GroupSizes(events).front(), kGroup);
    EXPECT_EQ(stats_.failed, 0);
    EXPECT_EQ(stats_.versioned, (placed + 2) / 3);
    for (int i = 0; i < kFiles; ++i) {
      if (i < placed)
        EXPECT_EQ(kvtest::ReadBytes(D(Name(i))), Pattern(100 + i, static_cast<unsigned>(i))) << Name(i);
      else if (i % 3 == 0)
        EXPECT_EQ(kvtest::ReadBytes(D(Name(i))), "old " + std::to_string(i)) << Name(i);
      else
        EXPECT_FALSE(kvtest::Exists(D(Name(i)))) << Name(i);
    }
    EXPECT_EQ(ScratchLeft(), std::vector<std::string>{});
  }
}

// A pause puts every copy handed over before it in place before the run
// waits in it.
TEST_F(Batched, APausePutsTheHandedOverCopiesInPlaceFirst) {
  pipeline_.copyBatchWaitMs = UINT64_MAX;
  constexpr int kFiles = 50;
  constexpr int kPauseAt = 40;
  std::vector<MirrorOp> ops = CopyOps(kFiles);
  velm::RunControl control;
  int placedWhilePaused = -1;
  pipeline_.onCopiesPlaced = [&] {
    if (placedWhilePaused >= 0 || !control.pause) return;
    placedWhilePaused = stats_.copied;
    for (int i = 0; i < kPauseAt; ++i) EXPECT_TRUE(CopyInPlace(i)) << Name(i);
    control.pause = false;  // the run waits in the pause only after this
  };
  for (int i = 0; i < kFiles; ++i) {
    if (i == kPauseAt) control.pause = true;
    ASSERT_TRUE(velm::ExecuteOp(SrcRoot(), DstRoot(), ops[i], options_, &control, stats_, pipeline_, nullptr));
  }
  velm::FlushNewNames(stats_, pipeline_);
  EXPECT_EQ(placedWhilePaused, kPauseAt);
  EXPECT_EQ(stats_.copied, kFiles);
  EXPECT_TRUE(ScratchLeft().empty());
}

}  // namespace
