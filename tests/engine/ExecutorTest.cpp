// The executor's copies: versions, cancellation, retries, throttle,
// verification and the shadow-copy fallback.
#include "engine/Executor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ExecutorTestSupport.h"
#include "engine/PruneVersions.h"
#include "engine/RunControl.h"
#include "engine/VssSession.h"
#include "platform/os/Clock.h"
#include "platform/os/Error.h"
#include "platform/os/ErrorText.h"
#include "platform/os/FaultInjection.h"
#include "platform/os/FileCopy.h"
#include "support/ChangeWhileRead.h"
#include "support/CpuWait.h"

using namespace exectest;
using velm::MirrorOpKind;

namespace {

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

void SetTimes(const std::string& path, time_t sec, long nsec) {
  struct timespec ts[2] = {{sec, nsec}, {sec, nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), ts, 0), 0);
}

// The temporary file of a copy into folder, once it holds at least minBytes.
// How long a wait goes on before the test is taken to hang; what is waited
// for would take far longer without the event that ends it.
constexpr int kHungWaitMs = 60000;

bool WaitForTempFile(const std::string& folder, off_t minBytes, int timeoutMs) {
  auto start = Clock::now();
  while (MsSince(start) < timeoutMs) {
    for (const auto& name : Names(folder)) {
      struct stat st;
      if (name.find(".kvtmp-") != std::string::npos && ::lstat((folder + "/" + name).c_str(), &st) == 0 &&
          st.st_size >= minBytes) {
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// Every copy test runs with the copies put in place one by one, and put in
// place in groups (each group put in place after its operation, which is
// when the counts and the files can be looked at).
class ExecutorCopy : public Roots, public ::testing::WithParamInterface<bool> {
 protected:
  ExecutorCopy() { pipeline_.batchCopies = GetParam(); }
  // A group is flushed by one flush of its file system where that can be
  // done; a fault in a file's own flush needs one that cannot (until the
  // caller's fault scope ends).
  static void FlushFilesOneByOne() {
    kv::os::ArmFault({kv::os::FaultOp::SyncFs, kv::os::kErrNotSupported, 1, kv::os::kFaultAlways, L"", L""});
  }
};

INSTANTIATE_TEST_SUITE_P(Copies, ExecutorCopy, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Grouped" : "OneByOne";
                         });

TEST_P(ExecutorCopy, CopiesKeepContentTimeAndMode) {
  kvtest::WriteBytes(S("a.txt"), "new content");
  ASSERT_EQ(::chmod(S("a.txt").c_str(), 0640), 0);
  SetTimes(S("a.txt"), 1600000000, 123456700);
  auto op = FileOp(MirrorOpKind::Create, L"a.txt", 11);
  ASSERT_TRUE(Exec(op));
  EXPECT_TRUE(op.ok);
  EXPECT_EQ(kvtest::ReadBytes(D("a.txt")), "new content");
  struct stat st = Lstat(D("a.txt"));
  EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123456700);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(stats_.copied, 1);
  EXPECT_EQ(stats_.bytesCopied, 11u);
  EXPECT_EQ(stats_.failed, 0);
  EXPECT_EQ(Names(D("")), (std::vector<std::string>{"a.txt"}));
}

TEST_P(ExecutorCopy, MissingFoldersOnTheWayAreCreated) {
  kvtest::MakeDirs(S("x/y"));
  kvtest::WriteBytes(S("x/y/z.txt"), "z");
  ASSERT_TRUE(Exec(FileOp(MirrorOpKind::Create, L"x/y/z.txt", 1)));
  EXPECT_EQ(kvtest::ReadBytes(D("x/y/z.txt")), "z");
  EXPECT_EQ(stats_.copied, 1);

  // A file where a folder should be: reported as what it is, nothing written.
  kvtest::MakeDirs(S("f"));
  kvtest::WriteBytes(S("f/g.txt"), "g");
  kvtest::WriteBytes(D("f"), "a file");
  auto blocked = FileOp(MirrorOpKind::Create, L"f/g.txt", 1);
  ASSERT_TRUE(Exec(blocked));
  EXPECT_FALSE(blocked.ok);
  EXPECT_EQ(stats_.firstErrorCode, static_cast<int32_t>(kv::os::kErrFolderWhereFileIs));
  EXPECT_EQ(stats_.firstErrorPath, L"f");
  EXPECT_EQ(kvtest::ReadBytes(D("f")), "a file");
}

// A target root on a drive that vanished during the run (its mount folder is
// gone too) is never recreated by the folders a copy needs.
TEST_P(ExecutorCopy, AVanishedTargetRootIsNeverRecreated) {
  kvtest::MakeDirs(S("x/y"));
  kvtest::WriteBytes(S("x/y/z.txt"), "z");
  const std::wstring drive = dir_.wsub(L"drive");
  const std::wstring root = drive + L"/backup";
  kvtest::MakeDirs(dir_.sub("drive/backup"));
  ASSERT_EQ(::rename(dir_.sub("drive").c_str(), dir_.sub("unplugged").c_str()), 0);
  auto folder = DirOp(MirrorOpKind::Create, L"x");
  auto file = FileOp(MirrorOpKind::Create, L"x/y/z.txt", 1);
  ASSERT_TRUE(velm::ExecuteOp(SrcRoot(), root, folder, options_, nullptr, stats_, pipeline_, nullptr));
  ASSERT_TRUE(velm::ExecuteOp(SrcRoot(), root, file, options_, nullptr, stats_, pipeline_, nullptr));
  options_.deleteMode = velm::DeleteMode::Versions;
  auto update = FileOp(MirrorOpKind::Update, L"x/y/z.txt", 1);
  ASSERT_TRUE(velm::ExecuteOp(SrcRoot(), root, update, options_, nullptr, stats_, pipeline_, nullptr));
  EXPECT_FALSE(folder.ok);
  EXPECT_FALSE(file.ok);
  EXPECT_FALSE(update.ok);
  EXPECT_EQ(stats_.failed, 3);
  for (const auto& e : stats_.errors) EXPECT_EQ(e.code, 3);
  EXPECT_FALSE(kvtest::Exists(dir_.sub("drive")));
  EXPECT_EQ(stats_.copied, 0);
}

TEST_P(ExecutorCopy, AnUnreadableFolderIsRecordedAsAFolder) {
  Exec(DirOp(MirrorOpKind::Unreadable, L"fotos/privat"));
  Exec(FileOp(MirrorOpKind::Unreadable, L"fotos/a.jpg"));
  ASSERT_EQ(stats_.errors.size(), 2u);
  EXPECT_EQ(stats_.errors[0].path, L"fotos/privat");
  EXPECT_TRUE(stats_.errors[0].folder);
  EXPECT_EQ(stats_.errors[1].path, L"fotos/a.jpg");
  EXPECT_FALSE(stats_.errors[1].folder);
}

// A first backup into a new folder on a present disk creates the target root.
TEST_P(ExecutorCopy, ANewTargetRootIsCreatedBelowAnExistingFolder) {
  kvtest::MakeDirs(S("x"));
  kvtest::WriteBytes(S("x/z.txt"), "z");
  const std::wstring root = dir_.wsub(L"dst/new-backup");
  auto folder = DirOp(MirrorOpKind::Create, L"x");
  auto file = FileOp(MirrorOpKind::Create, L"x/z.txt", 1);
  ASSERT_TRUE(velm::ExecuteOp(SrcRoot(), root, folder, options_, nullptr, stats_, pipeline_, nullptr));
  ASSERT_TRUE(velm::ExecuteStableOp(SrcRoot(), root, file, options_, nullptr, stats_, pipeline_, nullptr));
  velm::CommitCopies(stats_, pipeline_);
  EXPECT_TRUE(folder.ok);
  EXPECT_TRUE(file.ok);
  EXPECT_EQ(kvtest::ReadBytes(D("new-backup/x/z.txt")), "z");
  EXPECT_EQ(stats_.failed, 0);
}

// A conflict copy goes to a new name; a file that appeared there after the
// plan is never replaced by it.
TEST_P(ExecutorCopy, AConflictCopyNeverReplacesAFileAtItsName) {
  kvtest::WriteBytes(S("a.txt"), "side a");
  kvtest::WriteBytes(D("a (Konflikt 2026-12-15).txt"), "appeared meanwhile");
  auto copy = FileOp(MirrorOpKind::Create, L"a.txt", 6);
  copy.altPath = L"a (Konflikt 2026-12-15).txt";
  copy.conflict = true;
  ASSERT_TRUE(Exec(copy));
  EXPECT_FALSE(copy.ok);
  EXPECT_EQ(stats_.firstErrorCode, static_cast<int32_t>(kv::os::kErrAlreadyExists));
  EXPECT_EQ(kvtest::ReadBytes(D("a (Konflikt 2026-12-15).txt")), "appeared meanwhile");
  EXPECT_EQ(stats_.copied, 0);

  auto fresh = FileOp(MirrorOpKind::Create, L"a.txt", 6);
  fresh.altPath = L"a (Konflikt 2026-12-15 2).txt";
  ASSERT_TRUE(Exec(fresh));
  EXPECT_TRUE(fresh.ok);
  EXPECT_EQ(kvtest::ReadBytes(D("a (Konflikt 2026-12-15 2).txt")), "side a");
}

// Touched and deleted files in the versions mode: the old copies go to
// _Versionen/<stamp>/, all of one run under one stamp, a second version of
// the same file with the suffix .2.
TEST_P(ExecutorCopy, VersionsKeepReplacedAndDeletedFilesUnderOneStamp) {
  options_.deleteMode = velm::DeleteMode::Versions;
  kvtest::WriteBytes(S("a.txt"), "first update");
  kvtest::WriteBytes(D("a.txt"), "original");
  kvtest::MakeDirs(D("sub"));
  kvtest::WriteBytes(D("sub/b.txt"), "deleted at the source");

  ASSERT_TRUE(Exec(FileOp(MirrorOpKind::Update, L"a.txt", 12)));
  ASSERT_TRUE(Exec(FileOp(MirrorOpKind::Delete, L"sub/b.txt", 21)));
  kvtest::WriteBytes(S("a.txt"), "second update");
  ASSERT_TRUE(Exec(FileOp(MirrorOpKind::Update, L"a.txt", 13)));

  EXPECT_EQ(stats_.failed, 0);
  EXPECT_EQ(stats_.copied, 2);
  EXPECT_EQ(stats_.deleted, 1);
  EXPECT_EQ(stats_.versioned, 3);
  // "YYYY-MM-DD_hhmmss", checked by the same reader that pruning uses.
  kv::os::LocalTime stampTime;
  int64_t stampMs = 0;
  ASSERT_TRUE(velm::ParseVersionStamp(stats_.versionStamp, stampTime));
  ASSERT_TRUE(kv::os::UnixMsFromLocalTime(stampTime, stampMs));
  EXPECT_LT(std::llabs(kv::os::NowUnixMs() - stampMs), 60000) << "the stamp is the local time of the run";

  const std::string stamp = kv::os::WideToBytes(stats_.versionStamp);
  EXPECT_EQ(Names(D("_Versionen")), (std::vector<std::string>{stamp}));
  const std::string v = D("_Versionen/" + stamp);
  EXPECT_EQ(Names(v), (std::vector<std::string>{"a.txt", "a.txt.2", "sub"}));
  EXPECT_EQ(kvtest::ReadBytes(v + "/a.txt"), "original");
  EXPECT_EQ(kvtest::ReadBytes(v + "/a.txt.2"), "first update");
  EXPECT_EQ(kvtest::ReadBytes(v + "/sub/b.txt"), "deleted at the source");
  EXPECT_EQ(kvtest::ReadBytes(D("a.txt")), "second update");
  EXPECT_EQ(Names(D("sub")), std::vector<std::string>{});
  EXPECT_EQ(Names(D("")), (std::vector<std::string>{"_Versionen", "a.txt", "sub"}));
}

// A name at the length limit versioned twice under one stamp: the suffix
// fits because the stem is cut, by whole characters (a three-byte "€" is
// never split), the extension kept; a name without an extension is cut at
// its end.
TEST_P(ExecutorCopy, AVersionSuffixFitsANameAtTheLengthLimit) {
  options_.deleteMode = velm::DeleteMode::Versions;
  std::string euros;
  for (int i = 0; i < 83; ++i) euros += "\xE2\x82\xAC";  // 249 bytes
  struct Case {
    std::string name, second, third;
  };
  const Case cases[] = {
      {"ab" + euros + ".txt", "ab" + euros.substr(0, 246) + ".txt.2", "ab" + euros.substr(0, 246) + ".txt.3"},
      {std::string(255, 'n'), std::string(253, 'n') + ".2", std::string(253, 'n') + ".3"},
      {"." + std::string(254, 'h'), "." + std::string(252, 'h') + ".2", "." + std::string(252, 'h') + ".3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 8));
    ASSERT_EQ(c.name.size(), 255u);
    stats_ = velm::RunStats{};
    kvtest::WriteBytes(D(c.name), "original");
    for (const char* content : {"first update", "second update", "third update"}) {
      kvtest::WriteBytes(S(c.name), content);
      const std::wstring rel = kv::os::BytesToWide(c.name);
      ASSERT_TRUE(Exec(FileOp(MirrorOpKind::Update, rel.c_str(), 12)));
    }
    EXPECT_EQ(stats_.failed, 0) << (stats_.errors.empty() ? 0 : stats_.errors[0].code);
    EXPECT_EQ(stats_.versioned, 3);
    const std::string v = D("_Versionen/" + kv::os::WideToBytes(stats_.versionStamp));
    EXPECT_EQ(kvtest::ReadBytes(v + "/" + c.name), "original");
    EXPECT_EQ(kvtest::ReadBytes(v + "/" + c.second), "first update");
    EXPECT_EQ(kvtest::ReadBytes(v + "/" + c.third), "second update");
    EXPECT_EQ(kvtest::ReadBytes(D(c.name)), "third update");
    std::filesystem::remove_all(D("_Versionen"));
    ::unlink(D(c.name).c_str());
  }
}

TEST_P(ExecutorCopy, KeepOldVersionsTheReceivingSideWhateverTheDeleteMode) {
  options_.deleteMode = velm::DeleteMode::Permanent;
  kvtest::WriteBytes(S("a.txt"), "source side");
  kvtest::WriteBytes(D("a.txt"), "target side");
  // A reversed update with keepOld: the source's file is kept in the source
  // root's versions folder before the target's file replaces it.
  auto op = FileOp(MirrorOpKind::Update, L"a.txt", 11);
  op.reverse = true;
  op.keepOld = true;
  ASSERT_TRUE(Exec(op));
  EXPECT_EQ(kvtest::ReadBytes(S("a.txt")), "target side");
  const std::string stamp = kv::os::WideToBytes(stats_.versionStamp);
  EXPECT_EQ(kvtest::ReadBytes(S("_Versionen/" + stamp + "/a.txt")), "source side");
  EXPECT_EQ(stats_.versioned, 1);

  // Without keepOld in the permanent mode, the replaced file is simply gone.
  kvtest::WriteBytes(S("b.txt"), "b new");
  kvtest::WriteBytes(D("b.txt"), "b old");
  ASSERT_TRUE(Exec(FileOp(MirrorOpKind::Update, L"b.txt", 5)));
  EXPECT_EQ(kvtest::ReadBytes(D("b.txt")), "b new");
  EXPECT_FALSE(kvtest::Exists(D("_Versionen")));
  EXPECT_EQ(stats_.versioned, 1);
}

TEST_P(ExecutorCopy, AnUpdateWhoseOldVersionCannotBeKeptIsNotCopied) {
  options_.deleteMode = velm::DeleteMode::Versions;
  kvtest::WriteBytes(S("a.txt"), "new");
  kvtest::WriteBytes(D("a.txt"), "old");
  {
    kv::os::FaultScope faults;
    kv::os::ArmFault({kv::os::FaultOp::Rename, kv::os::kErrAccessDenied, 1, kv::os::kFaultAlways, L"_Versionen", L""});
    auto op = FileOp(MirrorOpKind::Update, L"a.txt", 3);
    ASSERT_TRUE(Exec(op));
    EXPECT_FALSE(op.ok);
  }
  EXPECT_EQ(stats_.failed, 1);
  EXPECT_EQ(stats_.firstErrorCode, static_cast<int32_t>(kv::os::kErrAccessDenied));
  EXPECT_EQ(stats_.copied, 0);
  EXPECT_EQ(stats_.versioned, 0);
  EXPECT_EQ(kvtest::ReadBytes(D("a.txt")), "old");
  EXPECT_EQ(Names(D("")), (std::vector<std::string>{"_Versionen", "a.txt"}));

  // A receiving file that vanished meanwhile has nothing to keep: copied.
  kvtest::WriteBytes(S("b.txt"), "b");
  ASSERT_TRUE(Exec(FileOp(MirrorOpKind::Update, L"b.txt", 1)));
  EXPECT_EQ(kvtest::ReadBytes(D("b.txt")), "b");
  EXPECT_EQ(stats_.copied, 1);
  EXPECT_EQ(stats_.versioned, 0);
}

// A replacing copy whose flush fails keeps the old file (and no version of
// it, as nothing was replaced); the folder of new and replaced files is
// flushed once, not per file.
TEST_P(ExecutorCopy, AFailedFlushKeepsTheOldFileAndNewNamesAreFlushedPerFolder) {
  options_.deleteMode = velm::DeleteMode::Versions;
  kvtest::WriteBytes(S("a.txt"), "new");
  kvtest::WriteBytes(D("a.txt"), "old");
  {
    kv::os::FaultScope faults;
    int id = kv::os::ArmFault({kv::os::FaultOp::Fsync, 1117, 1, kv::os::kFaultAlways, L".kvtmp-", L""});
    FlushFilesOneByOne();
    auto op = FileOp(MirrorOpKind::Update, L"a.txt", 3);
    ASSERT_TRUE(Exec(op));
    EXPECT_FALSE(op.ok);
    EXPECT_EQ(kv::os::FaultsFired(id), 1u);
  }
  EXPECT_EQ(stats_.failed, 1);
  EXPECT_EQ(stats_.firstErrorCode, 1117);
  EXPECT_EQ(stats_.firstErrorPath, L"a.txt");
  EXPECT_EQ(stats_.copied, 0);
  EXPECT_EQ(stats_.versioned, 0);
  EXPECT_EQ(kvtest::ReadBytes(D("a.txt")), "old");
  EXPECT_EQ(Names(D("")), (std::vector<std::string>{"a.txt"}));

  // The folder is flushed once for all its new names, after them: by one
  // flush of its file system where that flushes as a whole, else by its own.
  struct Case {
    const char* name;
    bool refuseWholeFlush;
  };
  uint64_t device = 0;
  const bool wholeHere = kv::os::FolderFlushesWhole(W(D("")), device);
  for (const Case& c : {Case{"file system flushed whole", false}, Case{"file system flush refused", true}}) {
    SCOPED_TRACE(c.name);
    if (!c.refuseWholeFlush && !wholeHere) continue;  // the target's file system cannot show this case
    const std::string folder = c.refuseWholeFlush ? "e" : "d";
    kvtest::MakeDirs(S(folder));
    for (const char* name : {"x", "y", "z"}) kvtest::WriteBytes(S(folder + "/" + name), name);
    kv::os::FaultScope faults;
    if (c.refuseWholeFlush) FlushFilesOneByOne();
    std::mutex mutex;
    std::vector<std::string> steps;  // renames into the folder and flushes of it
    kv::os::SetFaultObserver([&](kv::os::FaultOp op, std::wstring_view path, std::wstring_view other, bool fired) {
      std::lock_guard<std::mutex> lock(mutex);
      if (op == kv::os::FaultOp::Rename && other.find(W(D(folder + "/"))) == 0) steps.push_back("rename");
      if (path != W(D(folder)) || fired) return;
      if (op == kv::os::FaultOp::Fsync) steps.push_back("folder flush");
      if (op == kv::os::FaultOp::SyncFs) steps.push_back("file system flush");
    });
    ASSERT_TRUE(Exec(DirOp(MirrorOpKind::Create, W(folder))));
    kvtest::WriteBytes(D(folder + "/z"), "old z");
    for (const char* name : {"x", "y", "z"}) {
      auto op = FileOp(name[0] == 'z' ? MirrorOpKind::Update : MirrorOpKind::Create, W(folder + "/" + name), 1);
      ASSERT_TRUE(Exec(op));
      EXPECT_TRUE(op.ok);
    }
    velm::FlushNewNames(stats_, pipeline_);
    velm::FlushNewNames(stats_, pipeline_);
    const std::string flush = c.refuseWholeFlush ? "folder flush" : "file system flush";
    kv::os::SetFaultObserver(nullptr);
    const std::vector<std::string> expected{"rename", "rename", "rename", flush};
    if (GetParam()) {
      EXPECT_EQ(steps, expected);
    } else {
      // Copied one by one, each copy is renamed at once; the folder is still flushed once, after them.
      ASSERT_FALSE(steps.empty());
      EXPECT_EQ(std::count(steps.begin(), steps.end(), flush), 1) << ::testing::PrintToString(steps);
      EXPECT_EQ(steps.back(), flush);
      EXPECT_EQ(std::count(steps.begin(), steps.end(), "rename"), 3);
    }
    EXPECT_EQ(Names(D(folder)), (std::vector<std::string>{"x", "y", "z"}));
  }
}

// Every copy, a new file as much as a replacing one, is written, flushed and
// only then renamed to its name; a flush that fails fails that copy alone:
// no name for a new file, the old content for a replaced one, no scratch
// file left.
TEST_P(ExecutorCopy, EveryCopyIsFlushedBeforeItsNameAndAFailedFlushFailsItAlone) {
  struct Case {
    const char* name;
    MirrorOpKind kind;
  };
  for (const Case& c : {Case{"fresh.txt", MirrorOpKind::Create}, Case{"old.txt", MirrorOpKind::Update}}) {
    SCOPED_TRACE(c.name);
    const std::string name = c.name;
    const bool update = c.kind == MirrorOpKind::Update;
    kvtest::WriteBytes(S(name), "new content");
    if (update) kvtest::WriteBytes(D(name), "old");
    std::mutex mutex;
    std::vector<std::string> seen;  // the steps on this copy's scratch file, in order
    {
      kv::os::FaultScope faults;
      kv::os::SetFaultObserver([&](kv::os::FaultOp op, std::wstring_view path, std::wstring_view, bool) {
        if (path.find(L".kvtmp-") == std::wstring_view::npos) return;
        const char* step = op == kv::os::FaultOp::Write                                    ? "write"
                           : op == kv::os::FaultOp::Fsync || op == kv::os::FaultOp::SyncFs ? "flush"
                           : op == kv::os::FaultOp::Rename                                 ? "rename"
                                                                                           : nullptr;
        std::lock_guard<std::mutex> lock(mutex);
        if (step && (seen.empty() || seen.back() != step)) seen.push_back(step);
      });
      auto op = FileOp(c.kind, W(name), 11);
      ASSERT_TRUE(Exec(op));
      EXPECT_TRUE(op.ok);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"write", "flush", "rename"}));
    EXPECT_EQ(kvtest::ReadBytes(D(name)), "new content");

    const int failedBefore = stats_.failed;
    kvtest::WriteBytes(S(name), "newer");
    if (!update) {
      ASSERT_EQ(::unlink(D(name).c_str()), 0);
    }
    {
      kv::os::FaultScope faults;
      const int id = kv::os::ArmFault({kv::os::FaultOp::Fsync, 1117, 1, kv::os::kFaultAlways, L".kvtmp-", L""});
      FlushFilesOneByOne();
      auto op = FileOp(c.kind, W(name), 5);
      ASSERT_TRUE(Exec(op));
      EXPECT_FALSE(op.ok);
      EXPECT_EQ(kv::os::FaultsFired(id), 1u);
    }
    EXPECT_EQ(stats_.failed, failedBefore + 1);
    EXPECT_EQ(stats_.errors.back().code, 1117);
    EXPECT_EQ(stats_.errors.back().path, W(name));
    if (update) {
      EXPECT_EQ(kvtest::ReadBytes(D(name)), "new content");
    } else {
      EXPECT_FALSE(kvtest::Exists(D(name)));
    }
  }
  EXPECT_EQ(stats_.copied, 2);
  EXPECT_EQ(Names(D("")), (std::vector<std::string>{"old.txt"}));
}

// Cancelling in the middle of updating a 256 MiB file leaves the old target
// exactly as it was and no temporary file.
TEST_P(ExecutorCopy, CancelMidwayLeavesTheOldTargetIntact) {
  constexpr off_t kSize = 256 * 1024 * 1024;
  {
    const std::string head = Pattern(1 << 20, 5);
    int fd = ::open(S("big.bin").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
    ASSERT_EQ(::ftruncate(fd, kSize), 0);  // the rest is a hole: made in no time
    ::close(fd);
  }
  const std::string old = Pattern(3 << 20, 6);
  kvtest::WriteBytes(D("big.bin"), old);
  SetTimes(D("big.bin"), 1500000000, 1);
  options_.deleteMode = velm::DeleteMode::Versions;
  // Slow enough (256 s) that the copy is surely still running when the
  // cancel comes, however slowly a loaded machine gets there.
  options_.bytesPerSecond = 1024ull * 1024;

  velm::RunControl control;
  std::atomic<bool> sawCopy{false};
  std::thread canceller([&] {
    sawCopy = WaitForTempFile(D(""), 1, kHungWaitMs);
    control.cancel = true;
  });
  auto start = Clock::now();
  auto op = FileOp(MirrorOpKind::Update, L"big.bin", kSize);
  EXPECT_FALSE(Exec(op, &control));
  long long elapsed = MsSince(start);
  canceller.join();
  EXPECT_TRUE(sawCopy);
  EXPECT_LT(elapsed, kHungWaitMs) << "the cancel did not end the copy";
  EXPECT_TRUE(kvtest::ReadBytes(D("big.bin")) == old) << "old target changed";
  EXPECT_EQ(Lstat(D("big.bin")).st_mtim.tv_sec, 1500000000);
  EXPECT_EQ(Names(D("")), (std::vector<std::string>{"big.bin"}));
  EXPECT_EQ(stats_.copied, 0);
  EXPECT_EQ(stats_.failed, 0);
  EXPECT_EQ(stats_.versioned, 0);
}

// A sharing violation (or another transient error) is retried; the 120 s
// retry budget is per run and checked with the counters alone.
TEST_P(ExecutorCopy, TransientErrorsAreRetriedWithinTheRunBudget) {
  struct Case {
    const char* what;
    uint32_t code;
    int retryCount;
    int retryWaitMs;
    uint64_t usedBefore;
    int expectRetries;
    uint64_t expectUsed;
  };
  const Case cases[] = {
      {"sharing violation", 32, 3, 10, 0, 3, 30},
      {"lock violation", 33, 3, 10, 0, 3, 30},
      {"network busy", 54, 3, 10, 0, 3, 30},
      {"network unreachable", 1231, 2, 10, 0, 2, 20},
      {"bad network path is not transient", 53, 3, 10, 0, 0, 0},
      {"access denied is not transient", 5, 3, 10, 0, 0, 0},
      {"budget allows two more", 32, 5, 10, 119980, 2, 120000},
      {"budget used up", 32, 3, 10, 120000, 0, 120000},
      {"negative wait counts as none", 32, 3, -7, 0, 3, 0},
      {"no retries configured", 32, 0, 10, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    stats_ = velm::RunStats{};
    pipeline_ = velm::CopyPipeline{};
    pipeline_.batchCopies = GetParam();
    stats_.retryWaitUsedMs = c.usedBefore;
    options_.retryCount = c.retryCount;
    options_.retryWaitMs = c.retryWaitMs;
    kvtest::WriteBytes(S("locked.txt"), "new");
    kvtest::WriteBytes(D("locked.txt"), "old");
    kv::os::FaultScope faults;
    int id = kv::os::ArmFault({kv::os::FaultOp::Open, c.code, 1, kv::os::kFaultAlways, L"", W(S("locked.txt"))});
    auto op = FileOp(MirrorOpKind::Update, L"locked.txt", 3);
    ASSERT_TRUE(Exec(op));
    EXPECT_EQ(stats_.retries, c.expectRetries);
    EXPECT_EQ(stats_.retryWaitUsedMs, c.expectUsed);
    EXPECT_EQ(kv::os::FaultsFired(id), static_cast<uint32_t>(c.expectRetries + 1)) << "attempts";
    EXPECT_EQ(stats_.failed, 1);
    EXPECT_EQ(stats_.firstErrorCode, static_cast<int32_t>(c.code));
    EXPECT_EQ(stats_.firstErrorPath, L"locked.txt");
    EXPECT_FALSE(op.ok);
    EXPECT_EQ(kvtest::ReadBytes(D("locked.txt")), "old");
    EXPECT_EQ(Names(D("")), (std::vector<std::string>{"locked.txt"}));
  }
}

TEST_P(ExecutorCopy, ARetriedCopySucceedsWhenTheErrorClears) {
  kvtest::WriteBytes(S("a.txt"), "new");
  kvtest::WriteBytes(D("a.txt"), "old");
  kv::os::FaultScope faults;
  kv::os::ArmFault({kv::os::FaultOp::Write, kv::os::kErrNetNameDeleted, 1, 2, L".kvtmp-", L""});
  auto op = FileOp(MirrorOpKind::Update, L"a.txt", 3);
  ASSERT_TRUE(Exec(op));
  EXPECT_TRUE(op.ok);
  EXPECT_EQ(stats_.retries, 2);
  EXPECT_EQ(stats_.retryWaitUsedMs, 20u);
  EXPECT_EQ(stats_.copied, 1);
  EXPECT_EQ(stats_.failed, 0);
  EXPECT_EQ(kvtest::ReadBytes(D("a.txt")), "new");
  EXPECT_EQ(Names(D("")), (std::vector<std::string>{"a.txt"}));
}

// A source that is written to during every try of its copy (rewritten in
// place, or growing as a log does) is never put in place: the run's retries
// try it again, then it is the file's error ("changed while it was being
// copied"); the old target stays with its time, so the next run sees the
// difference, and nothing is left beside it.
TEST_P(ExecutorCopy, ASourceThatKeepsChangingWhileItIsCopiedKeepsTheOldTarget) {
  constexpr size_t kSize = 3 * 1024 * 1024;
  struct Case {
    const char* what;
    std::function<void(const std::string& src, int read)> change;
  };
  const Case cases[] = {
      {"rewritten in place",
       [](const std::string& src, int read) { kvtest::RewriteInPlace(src, Pattern(kSize, 10 + read)); }},
      {"growing",
       [](const std::string& src, int read) {
         if (read <= 64) kvtest::Append(src, Pattern(1024 * 1024, read));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    stats_ = velm::RunStats{};
    pipeline_ = velm::CopyPipeline{};
    pipeline_.batchCopies = GetParam();
    options_.retryCount = 2;
    options_.retryWaitMs = 10;
    kvtest::WriteBytes(S("a.bin"), Pattern(kSize, 1));
    kvtest::WriteBytes(D("a.bin"), "old");
    SetTimes(D("a.bin"), 1500000000, 5);
    auto op = FileOp(MirrorOpKind::Update, L"a.bin", kSize);
    {
      kvtest::ChangeWhileRead writer(L"/src/a.bin", [&](int read) { c.change(S("a.bin"), read); });
      ASSERT_TRUE(Exec(op));
      EXPECT_GE(writer.Reads(), 3);
    }
    EXPECT_FALSE(op.ok);
    EXPECT_EQ(stats_.retries, 2);
    EXPECT_EQ(stats_.copied, 0);
    EXPECT_EQ(stats_.failed, 1);
    ASSERT_EQ(stats_.errors.size(), 1u);
    EXPECT_EQ(stats_.errors[0].code, static_cast<int32_t>(kv::os::kErrFileChanged));
    EXPECT_EQ(stats_.errors[0].path, L"a.bin");
    EXPECT_NE(kv::os::ErrorMessage(kv::os::kErrFileChanged, false).find(L"changed while it was being copied"),
              std::wstring::npos);
    EXPECT_EQ(kv::os::ErrorMessage(kv::os::kErrFileChanged, true), L"Datei wurde während des Kopierens geändert.");
    EXPECT_EQ(kvtest::ReadBytes(D("a.bin")), "old");
    EXPECT_EQ(Lstat(D("a.bin")).st_mtim.tv_sec, 1500000000);
    EXPECT_EQ(Names(D("")), (std::vector<std::string>{"a.bin"}));
  }
}

// Changed during one try only: the next try copies the file as it is now,
// whole, with its time.
TEST_P(ExecutorCopy, ASourceChangedDuringOneTryIsCopiedWholeByTheNext) {
  constexpr size_t kSize = 3 * 1024 * 1024;
  kvtest::WriteBytes(S("a.bin"), Pattern(kSize, 1));
  kvtest::WriteBytes(D("a.bin"), "old");
  options_.retryCount = 2;
  options_.retryWaitMs = 10;
  auto op = FileOp(MirrorOpKind::Update, L"a.bin", kSize);
  {
    kvtest::ChangeWhileRead writer(L"/src/a.bin", [&](int read) {
      if (read == 2) kvtest::RewriteInPlace(S("a.bin"), Pattern(kSize, 2));
    });
    ASSERT_TRUE(Exec(op));
  }
  EXPECT_TRUE(op.ok);
  EXPECT_EQ(stats_.retries, 1);
  EXPECT_EQ(stats_.copied, 1);
  EXPECT_EQ(stats_.failed, 0);
  EXPECT_TRUE(kvtest::ReadBytes(D("a.bin")) == Pattern(kSize, 2)) << "the copy is not the file as rewritten";
  EXPECT_EQ(Lstat(D("a.bin")).st_mtim.tv_nsec, Lstat(S("a.bin")).st_mtim.tv_nsec);
  EXPECT_EQ(Names(D("")), (std::vector<std::string>{"a.bin"}));
}

TEST_P(ExecutorCopy, CancelDuringARetryWaitStops) {
  kvtest::WriteBytes(S("a.txt"), "new");
  options_.retryWaitMs = 100000;  // within the retry budget, far longer than a loaded machine's slowness
  velm::RunControl control;
  kv::os::FaultScope faults;
  kv::os::ArmFault({kv::os::FaultOp::Open, kv::os::kErrSharingViolation, 1, kv::os::kFaultAlways, L"", W(S("a.txt"))});
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    control.cancel = true;
  });
  auto start = Clock::now();
  EXPECT_FALSE(Exec(FileOp(MirrorOpKind::Create, L"a.txt", 3), &control));
  canceller.join();
  EXPECT_LT(MsSince(start), kHungWaitMs) << "the cancel did not end the retry wait";
  EXPECT_EQ(stats_.retries, 1);
  EXPECT_EQ(stats_.failed, 0);
}

// The rate limit holds for the run as a whole: many small files, each far
// below what one second allows, still take as long as their sum requires.
TEST_P(ExecutorCopy, ThrottleHoldsAcrossManySmallFiles) {
  constexpr int kFiles = 40;
  constexpr size_t kBytes = 25000;
  for (int i = 0; i < kFiles; ++i) kvtest::WriteBytes(S("f" + std::to_string(i)), Pattern(kBytes, i));
  options_.bytesPerSecond = 2000000;  // the 1,000,000 bytes need 500 ms
  auto start = Clock::now();
  for (int i = 0; i < kFiles; ++i) ASSERT_TRUE(Exec(FileOp(MirrorOpKind::Create, W("f" + std::to_string(i)), kBytes)));
  long long elapsed = MsSince(start);
  EXPECT_EQ(stats_.copied, kFiles);
  EXPECT_EQ(stats_.bytesCopied, kFiles * kBytes);
  EXPECT_GE(elapsed, 500 - static_cast<long long>(velm::kThrottleSlackMs) - 5);
  // That the throttle waits no longer than the rate needs is shown on the
  // throttle alone below; here the copies, each flushed, are on a disk that
  // a loaded machine may keep busy.
  EXPECT_LT(elapsed, kHungWaitMs);
}

TEST(Throttle, IdleTimeDoesNotBecomeABurst) {
  velm::RunStats stats;
  constexpr uint64_t kRate = 1000000;  // 1000 bytes per ms
  ASSERT_TRUE(velm::ThrottleRun(stats, kRate, 1, nullptr));
  std::this_thread::sleep_for(std::chrono::milliseconds(1300));
  // After a pause of 1.3 s, at most one second's worth goes without waiting.
  // The upper bounds count the thread's own time: what a loaded machine kept
  // it waiting for a processor after a sleep is taken off.
  auto start = Clock::now();
  const kvtest::ReactionClock own;
  ASSERT_TRUE(velm::ThrottleRun(stats, kRate, 1300000, nullptr));
  EXPECT_GE(MsSince(start), 300 - static_cast<long long>(velm::kThrottleSlackMs) - 5);
  EXPECT_LT(own.ElapsedMs(), 1000);
  // Unlimited and empty chunks never wait.
  const kvtest::ReactionClock again;
  EXPECT_TRUE(velm::ThrottleRun(stats, 0, 1ull << 40, nullptr));
  EXPECT_TRUE(velm::ThrottleRun(stats, kRate, 0, nullptr));
  EXPECT_LT(again.ElapsedMs(), 50);
}

TEST(Throttle, CancelEndsTheWait) {
  velm::RunStats stats;
  velm::RunControl control;
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    control.cancel = true;
  });
  auto start = Clock::now();
  EXPECT_FALSE(velm::ThrottleRun(stats, 1, 100000, &control));  // would take 100 000 s
  canceller.join();
  EXPECT_LT(MsSince(start), kHungWaitMs) << "the cancel did not end the wait";
}

TEST_P(ExecutorCopy, VerifiedCopyIsCounted) {
  options_.verifyHash = true;
  kvtest::WriteBytes(S("a.bin"), Pattern(3000000, 1));
  kvtest::WriteBytes(D("a.bin"), "old");
  ASSERT_TRUE(Exec(FileOp(MirrorOpKind::Update, L"a.bin", 3000000)));
  EXPECT_EQ(stats_.copied, 1);
  EXPECT_EQ(stats_.failed, 0);
  EXPECT_EQ(kvtest::ReadBytes(D("a.bin")), Pattern(3000000, 1));
}

// A copy whose hash cannot be read back: error 23, and the unverified copy
// never replaces the old file (nor is the old one moved to the versions).
TEST_P(ExecutorCopy, UnreadableCopyFailsVerification) {
  options_.verifyHash = true;
  options_.deleteMode = velm::DeleteMode::Versions;
  kvtest::WriteBytes(S("a.bin"), Pattern(100000, 2));
  kvtest::WriteBytes(D("a.bin"), "old");
  kv::os::FaultScope faults;
  kv::os::ArmFault({kv::os::FaultOp::Read, kv::os::kErrIoDevice, 1, kv::os::kFaultAlways, L".kvtmp-", L""});
  auto op = FileOp(MirrorOpKind::Update, L"a.bin", 100000);
  ASSERT_TRUE(Exec(op));
  EXPECT_FALSE(op.ok);
  EXPECT_EQ(stats_.firstErrorCode, 23);
  EXPECT_EQ(stats_.retries, 0);
  EXPECT_EQ(stats_.copied, 0);
  EXPECT_EQ(stats_.versioned, 0);
  EXPECT_EQ(kvtest::ReadBytes(D("a.bin")), "old");
  EXPECT_EQ(Names(D("")), (std::vector<std::string>{"a.bin"}));
}

// The source changes while it is copied, so the copy does not match what
// the source now holds: error 23, old target intact.
TEST_P(ExecutorCopy, MismatchingCopyFailsVerification) {
  options_.verifyHash = true;
  const std::string content = Pattern(8 << 20, 3);
  kvtest::WriteBytes(S("a.bin"), content);
  kvtest::WriteBytes(D("a.bin"), "old");
  auto op = FileOp(MirrorOpKind::Update, L"a.bin", content.size());
  {
    // The copy reads the file in eight chunks; the source changes after
    // them, before the verification reads it (a change during the copy
    // itself is caught before any verification).
    kvtest::ChangeWhileRead writer(L"/src/a.bin", [&](int read) {
      if (read == 9) kvtest::RewriteInPlace(S("a.bin"), Pattern(4096, 99));
    });
    ASSERT_TRUE(Exec(op));
    ASSERT_GE(writer.Reads(), 9);
  }
  EXPECT_FALSE(op.ok);
  EXPECT_EQ(stats_.firstErrorCode, 23);
  EXPECT_EQ(stats_.copied, 0);
  EXPECT_EQ(kvtest::ReadBytes(D("a.bin")), "old");
  EXPECT_EQ(Names(D("")), (std::vector<std::string>{"a.bin"}));
}

// With the shadow copy on, a locked file is read through the helper (here
// the tests' stand-in) instead of being retried.
TEST_P(ExecutorCopy, LockedFileIsCopiedThroughTheShadowCopy) {
  if (!kvtest::Exists(kv::os::WideToBytes(velm::VssHelperPath()))) GTEST_SKIP() << "no stand-in helper";
  InChildProcess([this] {
    kvtest::TempDir runtime;
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    ::setenv("KVTEST_VSS_STANDIN", "", 1);
    options_.useVss = true;
    options_.deleteMode = velm::DeleteMode::Versions;
    const std::string content = Pattern(2500000, 4);
    kvtest::WriteBytes(S("locked.bin"), content);
    SetTimes(S("locked.bin"), 1600000000, 0);
    kvtest::WriteBytes(D("locked.bin"), "old");
    kv::os::FaultScope faults;
    kv::os::ArmFault(
        {kv::os::FaultOp::Open, kv::os::kErrSharingViolation, 1, kv::os::kFaultAlways, L"", W(S("locked.bin"))});
    {
      velm::VssSession session;
      auto op = FileOp(MirrorOpKind::Update, L"locked.bin", content.size());
      ASSERT_TRUE(Exec(op, nullptr, &session));
      EXPECT_TRUE(op.ok);
    }
    EXPECT_EQ(stats_.copied, 1);
    EXPECT_EQ(stats_.retries, 0);
    EXPECT_EQ(stats_.failed, 0);
    EXPECT_EQ(stats_.bytesCopied, content.size());
    EXPECT_EQ(kvtest::ReadBytes(D("locked.bin")), content);
    EXPECT_EQ(Lstat(D("locked.bin")).st_mtim.tv_sec, 1600000000);
    EXPECT_EQ(kvtest::ReadBytes(D("_Versionen/" + kv::os::WideToBytes(stats_.versionStamp) + "/locked.bin")), "old");
    EXPECT_EQ(Names(D("")), (std::vector<std::string>{"_Versionen", "locked.bin"}));
    velm::VssShutdown();
  });
}

// The helper answers with an error of its own: that one is recorded, the
// copy is not retried, and the old file stays.
TEST_P(ExecutorCopy, ShadowCopyErrorIsRecorded) {
  if (!kvtest::Exists(kv::os::WideToBytes(velm::VssHelperPath()))) GTEST_SKIP() << "no stand-in helper";
  InChildProcess([this] {
    kvtest::TempDir runtime;
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    ::setenv("KVTEST_VSS_STANDIN", "--open-error 1920", 1);
    options_.useVss = true;
    kvtest::WriteBytes(S("locked.bin"), "new");
    kvtest::WriteBytes(D("locked.bin"), "old");
    kv::os::FaultScope faults;
    kv::os::ArmFault(
        {kv::os::FaultOp::Open, kv::os::kErrSharingViolation, 1, kv::os::kFaultAlways, L"", W(S("locked.bin"))});
    auto op = FileOp(MirrorOpKind::Update, L"locked.bin", 3);
    ASSERT_TRUE(Exec(op));  // no session given: one is opened for this copy alone
    EXPECT_FALSE(op.ok);
    EXPECT_EQ(stats_.firstErrorCode, 1920);
    EXPECT_EQ(stats_.retries, 0);
    EXPECT_EQ(kvtest::ReadBytes(D("locked.bin")), "old");
    EXPECT_EQ(Names(D("")), (std::vector<std::string>{"locked.bin"}));
    velm::VssShutdown();
  });
}

}  // namespace
