#include "platform/os/FileCopy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/os/Encoding.h"
#include "platform/os/Error.h"
#include "platform/os/FaultInjection.h"
#include "platform/os/Files.h"
#include "support/ChangeWhileRead.h"
#include "support/FatMount.h"
#include "support/TempDir.h"

using namespace kv::os;
using kvtest::FatMount;
using kvtest::TempDir;

namespace {

std::string Pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = static_cast<char>(x >> 24);
  }
  return s;
}

std::vector<std::string> Names(const std::string& folder) {
  std::vector<FolderItem> items;
  std::vector<std::string> names;
  if (!ListFolder(BytesToWide(folder), items)) return {"<unlistable>"};
  for (const auto& it : items) names.push_back(WideToBytes(it.name));
  std::sort(names.begin(), names.end());
  return names;
}

std::wstring ParentOf(const std::wstring& path) { return path.substr(0, path.find_last_of(L'/')); }

void SetTimes(const std::string& path, time_t sec, long nsec) {
  struct timespec ts[2] = {{sec, nsec}, {sec, nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), ts, 0), 0);
}

struct stat Lstat(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

TEST(CopyFileAtomic, ReplacesTheTargetWithContentTimeAndMode) {
  TempDir dir;
  const std::string content = Pattern(3 * 1024 * 1024 + 17, 1);  // several chunks and a remainder
  kvtest::WriteBytes(dir.sub("src"), content);
  ASSERT_EQ(::chmod(dir.sub("src").c_str(), 0640), 0);
  SetTimes(dir.sub("src"), 1600000000, 123456789);
  kvtest::WriteBytes(dir.sub("dst"), "old");

  std::vector<uint64_t> seen;
  CopyFileOptions options;
  options.progress = [&](uint64_t done) {
    seen.push_back(done);
    return true;
  };
  CopyFileResult result;
  ASSERT_TRUE(CopyFileAtomic(dir.wsub(L"src"), dir.wsub(L"dst"), options, &result));
  EXPECT_EQ(result.stage, CopyStage::None);
  EXPECT_EQ(result.bytes, content.size());
  EXPECT_EQ(kvtest::ReadBytes(dir.sub("dst")), content);
  struct stat st = Lstat(dir.sub("dst"));
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
  ASSERT_FALSE(seen.empty());
  EXPECT_GE(seen.size(), 4u);  // one call per chunk of at most 1 MiB
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(seen.back(), content.size());
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"dst", "src"}));
}

TEST(CopyFileAtomic, EmptyFileAndNameWithOddBytes) {
  TempDir dir;
  kvtest::WriteBytes(dir.sub("empty"), "");
  const std::string odd = "b\xff\\a d.txt";
  ASSERT_TRUE(CopyFileAtomic(dir.wsub(L"empty"), BytesToWide(dir.sub(odd)), {}));
  EXPECT_EQ(kvtest::ReadBytes(dir.sub(odd)), "");
  kvtest::WriteBytes(dir.sub(odd + ".src"), "xyz");
  ASSERT_TRUE(CopyFileAtomic(BytesToWide(dir.sub(odd + ".src")), BytesToWide(dir.sub(odd)), {}));
  EXPECT_EQ(kvtest::ReadBytes(dir.sub(odd)), "xyz");
}

// Every way the copy can fail part-way leaves the old target as it was and
// no temporary file beside it.
TEST(CopyFileAtomic, FailuresKeepTheOldTargetAndLeaveNoTemporaryFile) {
  struct Case {
    const char* what;
    FaultOp op;
    const wchar_t* pathContains;  // L"SRC" stands for the source, L"DST" for the target
    uint32_t atCall;
    CopyStage stage;
  };
  const Case cases[] = {
      {"copy", FaultOp::Copy, L"SRC", 1, CopyStage::Source},
      {"open source", FaultOp::Open, L"SRC", 1, CopyStage::Source},
      {"create temporary", FaultOp::Open, L".kvtmp-", 1, CopyStage::Target},
      {"first read", FaultOp::Read, L"SRC", 1, CopyStage::Content},
      {"later read", FaultOp::Read, L"SRC", 2, CopyStage::Content},
      {"later write", FaultOp::Write, L".kvtmp-", 3, CopyStage::Content},
      {"flush", FaultOp::Fsync, L".kvtmp-", 1, CopyStage::Content},
      {"close", FaultOp::Close, L".kvtmp-", 1, CopyStage::Content},
      {"rename", FaultOp::Rename, L"DST", 1, CopyStage::Commit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string old = Pattern(100000, 7);
    kvtest::WriteBytes(dir.sub("src.bin"), Pattern(2 * 1024 * 1024 + 5, 8));
    kvtest::WriteBytes(dir.sub("dst.bin"), old);
    SetTimes(dir.sub("dst.bin"), 1500000000, 5);
    std::wstring filter = c.pathContains;
    if (filter == L"SRC") filter = L"src.bin";
    if (filter == L"DST") filter = L"dst.bin";
    FaultScope faults;
    int id = ArmFault({c.op, kErrSharingViolation, c.atCall, 1, filter, L""});
    CopyFileResult result;
    EXPECT_FALSE(CopyFileAtomic(dir.wsub(L"src.bin"), dir.wsub(L"dst.bin"), {}, &result));
    EXPECT_EQ(FaultsFired(id), 1u);
    EXPECT_EQ(GetLastError(), kErrSharingViolation);
    EXPECT_EQ(result.error, kErrSharingViolation);
    EXPECT_EQ(result.stage, c.stage);
    EXPECT_EQ(kvtest::ReadBytes(dir.sub("dst.bin")), old);
    EXPECT_EQ(Lstat(dir.sub("dst.bin")).st_mtim.tv_sec, 1500000000);
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"dst.bin", "src.bin"}));
  }
}

// A source written to while it is read is not put in place: rewritten in
// place (the copy would mix two versions), grown (the copy would go on for
// as long as it grows) or cut short. The writer acts between two chunks of
// the copy; whatever it did, the copy read no more than the size at the
// open, the old target stays with its time and no scratch file is left.
TEST(CopyFileAtomic, ASourceChangedWhileItIsReadIsNotPutInPlace) {
  constexpr size_t kSize = 3 * 1024 * 1024 + 5;  // four chunks
  struct Case {
    const char* what;
    std::function<void(const std::string& src, int read)> change;
  };
  const Case cases[] = {
      {"rewritten in place after the first chunk",
       [](const std::string& src, int read) {
         if (read == 2) kvtest::RewriteInPlace(src, Pattern(kSize, 99));
       }},
      {"grows by a chunk at every read",
       [](const std::string& src, int read) {
         if (read <= 16) kvtest::Append(src, Pattern(1024 * 1024, 100 + read));
       }},
      {"cut short after the second chunk",
       [](const std::string& src, int read) {
         if (read == 3) {
           ASSERT_EQ(::truncate(src.c_str(), 1024 * 1024), 0);
         }
       }},
  };
  for (const bool inSteps : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (inSteps ? ", written in steps" : ", copied at once"));
      TempDir dir;
      const std::string src = dir.sub("src.bin");
      kvtest::WriteBytes(src, Pattern(kSize, 1));
      kvtest::WriteBytes(dir.sub("dst.bin"), "old");
      SetTimes(dir.sub("dst.bin"), 1500000000, 5);
      CopyFileResult result;
      bool copied = false;
      {
        kvtest::ChangeWhileRead writer(L"/src.bin", [&](int read) { c.change(src, read); });
        if (inSteps) {
          ScratchCopy scratch;
          copied = WriteScratchCopy(dir.wsub(L"src.bin"), dir.wsub(L"dst.bin"), {}, scratch, &result) &&
                   SyncScratchCopy(scratch, &result) && CommitScratchCopy(scratch, &result);
        } else {
          copied = CopyFileAtomic(dir.wsub(L"src.bin"), dir.wsub(L"dst.bin"), {}, &result);
        }
        EXPECT_GE(writer.Reads(), 2);
      }
      EXPECT_FALSE(copied);
      EXPECT_EQ(result.stage, CopyStage::Content);
      EXPECT_EQ(result.error, kErrFileChanged);
      EXPECT_EQ(GetLastError(), kErrFileChanged);
      EXPECT_LE(result.bytes, kSize);
      EXPECT_TRUE(kvtest::ReadBytes(dir.sub("dst.bin")) == "old") << "the old target is gone";
      EXPECT_EQ(Lstat(dir.sub("dst.bin")).st_mtim.tv_sec, 1500000000);
      EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"dst.bin", "src.bin"}));
    }
  }
}

// Once the writer is done, the copy holds the file as it is now, whole.
TEST(CopyFileAtomic, ASourceChangedBeforeItIsOpenedIsCopiedAsItIsThen) {
  TempDir dir;
  const std::string src = dir.sub("src.bin");
  kvtest::WriteBytes(src, Pattern(2 * 1024 * 1024, 1));
  kvtest::RewriteInPlace(src, Pattern(2 * 1024 * 1024, 2));
  kvtest::Append(src, "tail");
  ASSERT_TRUE(CopyFileAtomic(dir.wsub(L"src.bin"), dir.wsub(L"dst.bin"), {}));
  EXPECT_TRUE(kvtest::ReadBytes(dir.sub("dst.bin")) == Pattern(2 * 1024 * 1024, 2) + "tail");
}

// A file whose size says less than it yields (a pseudo file of /proc, which
// reads without end for some) gives the copy no more than its size.
TEST(CopyFileAtomic, NoCopyWritesMoreThanTheSizeTheSourceHadWhenOpened) {
  TempDir dir;
  struct stat st {};
  ASSERT_EQ(::stat("/proc/self/mountinfo", &st), 0);
  ASSERT_EQ(st.st_size, 0);
  CopyFileResult result;
  ASSERT_TRUE(CopyFileAtomic(L"/proc/self/mountinfo", dir.wsub(L"copy"), {}, &result));
  EXPECT_EQ(result.bytes, 0u);
  EXPECT_EQ(kvtest::ReadBytes(dir.sub("copy")), "");
}

// A copy that replaces a file is on the device before the rename, and the
// folder after it (or by the caller, who asks to flush it); a new file is
// left to the flush of its folder.
TEST(CopyFileAtomic, AReplacingCopyIsFlushedBeforeItsRename) {
  TempDir dir;
  kvtest::WriteBytes(dir.sub("src"), "new content");
  kvtest::WriteBytes(dir.sub("old"), "old");
  FaultScope faults;
  int fileRule = ArmFault({FaultOp::Fsync, kErrSharingViolation, 1, kFaultAlways, L".kvtmp-", L""});
  // A folder flush that fails after the rename does not undo the copy; the
  // rule only counts the flushes.
  int folderRule = ArmFault({FaultOp::Fsync, kErrSharingViolation, 1, kFaultAlways, L"", dir.wpath()});

  CopyFileResult result;
  ASSERT_TRUE(CopyFileAtomic(dir.wsub(L"src"), dir.wsub(L"fresh"), {}, &result));
  EXPECT_FALSE(result.replaced);
  EXPECT_EQ(FaultsFired(fileRule), 0u);
  EXPECT_EQ(FaultsFired(folderRule), 1u);
  EXPECT_EQ(kvtest::ReadBytes(dir.sub("fresh")), "new content");

  EXPECT_FALSE(CopyFileAtomic(dir.wsub(L"src"), dir.wsub(L"old"), {}, &result));
  EXPECT_EQ(FaultsFired(fileRule), 1u);
  EXPECT_EQ(result.stage, CopyStage::Content);
  EXPECT_EQ(kvtest::ReadBytes(dir.sub("old")), "old");
  EXPECT_EQ(FaultsFired(folderRule), 1u);

  ClearFaults();
  folderRule = ArmFault({FaultOp::Fsync, kErrSharingViolation, 1, kFaultAlways, L"", dir.wpath()});
  ASSERT_TRUE(CopyFileAtomic(dir.wsub(L"src"), dir.wsub(L"old"), {}, &result));
  EXPECT_TRUE(result.replaced);
  EXPECT_FALSE(result.folderFlushDue);
  EXPECT_EQ(FaultsFired(folderRule), 1u);
  EXPECT_EQ(kvtest::ReadBytes(dir.sub("old")), "new content");

  // The caller takes the folder's flush over; the file's own stays.
  ClearFaults();
  fileRule = ArmFault({FaultOp::Fsync, kErrSharingViolation, 1, kFaultAlways, L".kvtmp-", L""});
  folderRule = ArmFault({FaultOp::Fsync, kErrSharingViolation, 1, kFaultAlways, L"", dir.wpath()});
  CopyFileOptions caller;
  caller.flushFolder = false;
  kvtest::WriteBytes(dir.sub("src"), "third");
  EXPECT_FALSE(CopyFileAtomic(dir.wsub(L"src"), dir.wsub(L"old"), caller, &result));
  ClearFaults();
  folderRule = ArmFault({FaultOp::Fsync, kErrSharingViolation, 1, kFaultAlways, L"", dir.wpath()});
  ASSERT_TRUE(CopyFileAtomic(dir.wsub(L"src"), dir.wsub(L"old"), caller, &result));
  EXPECT_TRUE(result.folderFlushDue);
  EXPECT_EQ(FaultsFired(folderRule), 0u);
  EXPECT_EQ(kvtest::ReadBytes(dir.sub("old")), "third");

  // Without flushing asked for, the file is not flushed.
  ClearFaults();
  fileRule = ArmFault({FaultOp::Fsync, kErrSharingViolation, 1, kFaultAlways, L".kvtmp-", L""});
  CopyFileOptions noFlush;
  noFlush.flush = false;
  kvtest::WriteBytes(dir.sub("src"), "fourth");
  ASSERT_TRUE(CopyFileAtomic(dir.wsub(L"src"), dir.wsub(L"old"), noFlush, &result));
  EXPECT_EQ(FaultsFired(fileRule), 0u);
  EXPECT_EQ(kvtest::ReadBytes(dir.sub("old")), "fourth");
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"fresh", "old", "src"}));
}

// Asked to (flushNew), a new file too is on the device before its name: a
// flush that fails leaves no name and no scratch file.
TEST(CopyFileAtomic, ANewFileIsFlushedBeforeItsNameWhenAskedFor) {
  TempDir dir;
  kvtest::WriteBytes(dir.sub("src"), "new content");
  CopyFileOptions options;
  options.flushNew = true;
  FaultScope faults;
  int fileRule = ArmFault({FaultOp::Fsync, kErrSharingViolation, 1, 1, L".kvtmp-", L""});
  CopyFileResult result;
  EXPECT_FALSE(CopyFileAtomic(dir.wsub(L"src"), dir.wsub(L"fresh"), options, &result));
  EXPECT_EQ(FaultsFired(fileRule), 1u);
  EXPECT_EQ(result.stage, CopyStage::Content);
  EXPECT_EQ(result.error, kErrSharingViolation);
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"src"}));

  fileRule = ArmFault({FaultOp::Fsync, kErrSharingViolation, 1, kFaultAlways, L".kvtmp-", L""});
  options.flush = false;  // no flush asked for at all: flushNew alone does not flush
  ASSERT_TRUE(CopyFileAtomic(dir.wsub(L"src"), dir.wsub(L"fresh"), options, &result));
  EXPECT_EQ(FaultsFired(fileRule), 0u);
  EXPECT_EQ(kvtest::ReadBytes(dir.sub("fresh")), "new content");
}

TEST(CopyFileAtomic, ProgressCanStopTheCopy) {
  TempDir dir;
  kvtest::WriteBytes(dir.sub("src"), Pattern(5 * 1024 * 1024, 2));
  kvtest::WriteBytes(dir.sub("dst"), "old target");
  int calls = 0;
  CopyFileOptions options;
  options.progress = [&](uint64_t) { return ++calls < 2; };
  CopyFileResult result;
  EXPECT_FALSE(CopyFileAtomic(dir.wsub(L"src"), dir.wsub(L"dst"), options, &result));
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(result.error, kErrRequestAborted);
  EXPECT_EQ(GetLastError(), kErrRequestAborted);
  EXPECT_EQ(result.stage, CopyStage::Content);
  EXPECT_EQ(kvtest::ReadBytes(dir.sub("dst")), "old target");
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"dst", "src"}));
}

TEST(CopyFileAtomic, CommitHookSeesTheCompleteCopyAndCanRefuseIt) {
  TempDir dir;
  const std::string content = Pattern(1500000, 3);
  kvtest::WriteBytes(dir.sub("src"), content);
  ASSERT_EQ(::chmod(dir.sub("src").c_str(), 0640), 0);
  kvtest::WriteBytes(dir.sub("dst"), "old target");
  std::wstring hookPath;
  CopyFileOptions options;
  options.beforeCommit = [&](const std::wstring& temp, uint32_t& error) {
    hookPath = temp;
    std::string tempBytes = WideToBytes(temp);
    EXPECT_EQ(kvtest::ReadBytes(tempBytes), content);
    EXPECT_EQ(Lstat(tempBytes).st_mode & 0777, 0640u);
    kvtest::WriteBytes(tempBytes, "corrupted");  // what a bad disk would hand back
    error = kErrCrc;
    return false;
  };
  CopyFileResult result;
  EXPECT_FALSE(CopyFileAtomic(dir.wsub(L"src"), dir.wsub(L"dst"), options, &result));
  EXPECT_EQ(result.stage, CopyStage::Hook);
  EXPECT_EQ(result.error, kErrCrc);
  EXPECT_EQ(ParentOf(hookPath), dir.wpath()) << "the temporary file lies beside the target";
  EXPECT_EQ(kvtest::ReadBytes(dir.sub("dst")), "old target");
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"dst", "src"}));

  // A hook that refuses without a code still fails the copy.
  options.beforeCommit = [](const std::wstring&, uint32_t&) { return false; };
  EXPECT_FALSE(CopyFileAtomic(dir.wsub(L"src"), dir.wsub(L"dst"), options, &result));
  EXPECT_EQ(result.error, kErrAccessDenied);
}

TEST(CopyFileAtomic, TimeAndModeAreBestEffort) {
  TempDir dir;
  kvtest::WriteBytes(dir.sub("src"), "data");
  ASSERT_EQ(::chmod(dir.sub("src").c_str(), 0444), 0);
  SetTimes(dir.sub("src"), 1300000000, 0);
  FaultScope faults;
  // A file system that takes neither a mode nor a time (FAT through some drivers).
  int id = ArmFault({FaultOp::SetInfo, kErrAccessDenied, 1, kFaultAlways, L".kvtmp-", L""});
  ASSERT_TRUE(CopyFileAtomic(dir.wsub(L"src"), dir.wsub(L"dst"), {}));
  EXPECT_EQ(FaultsFired(id), 2u);
  EXPECT_EQ(kvtest::ReadBytes(dir.sub("dst")), "data");
  EXPECT_EQ(Lstat(dir.sub("dst")).st_mode & 0777, 0600u);
  EXPECT_NE(Lstat(dir.sub("dst")).st_mtim.tv_sec, 1300000000);

  // Without the faults the read-only mode travels, and the read-only target
  // is still replaced the next time.
  ClearFaults();
  ASSERT_TRUE(CopyFileAtomic(dir.wsub(L"src"), dir.wsub(L"dst"), {}));
  EXPECT_EQ(Lstat(dir.sub("dst")).st_mode & 0777, 0444u);
  kvtest::WriteBytes(dir.sub("src2"), "newer");
  ASSERT_TRUE(CopyFileAtomic(dir.wsub(L"src2"), dir.wsub(L"dst"), {}));
  EXPECT_EQ(kvtest::ReadBytes(dir.sub("dst")), "newer");
}

TEST(CopyFileAtomic, RefusesWhatIsNotARegularFile) {
  TempDir dir;
  ASSERT_EQ(::mkfifo(dir.sub("fifo").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("real", dir.sub("link").c_str()), 0);
  kvtest::WriteBytes(dir.sub("real"), "real");
  kvtest::MakeDirs(dir.sub("folder"));
  struct Case {
    const char* source;
    const char* target;
    uint32_t code;
    CopyStage stage;
  };
  const Case cases[] = {
      {"fifo", "out", kErrAccessDenied, CopyStage::Source},  // never blocks on the FIFO
      {"link", "out", kErrCantResolveFilename, CopyStage::Source},
      {"folder", "out", kErrAccessDenied, CopyStage::Source},
      {"missing", "out", kErrFileNotFound, CopyStage::Source},
      {"real", "no/such/folder/out", kErrPathNotFound, CopyStage::Target},
      {"real", "folder", kErrDirectory, CopyStage::Commit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    CopyFileResult result;
    EXPECT_FALSE(CopyFileAtomic(BytesToWide(dir.sub(c.source)), BytesToWide(dir.sub(c.target)), {}, &result));
    EXPECT_EQ(result.error, c.code);
    EXPECT_EQ(result.stage, c.stage);
    EXPECT_FALSE(kvtest::Exists(dir.sub("out")));
  }
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"fifo", "folder", "link", "real"}));
  EXPECT_TRUE(Names(dir.sub("folder")).empty());
}

TEST(CopyFileAtomic, WithoutReplaceAnExistingTargetStays) {
  TempDir dir;
  kvtest::WriteBytes(dir.sub("src"), "new");
  kvtest::WriteBytes(dir.sub("dst"), "old");
  ASSERT_EQ(::symlink("nowhere", dir.sub("dangling").c_str()), 0);
  CopyFileOptions options;
  options.replace = false;
  CopyFileResult result;
  EXPECT_FALSE(CopyFileAtomic(dir.wsub(L"src"), dir.wsub(L"dst"), options, &result));
  EXPECT_EQ(result.error, kErrAlreadyExists);
  EXPECT_EQ(kvtest::ReadBytes(dir.sub("dst")), "old");
  EXPECT_FALSE(CopyFileAtomic(dir.wsub(L"src"), dir.wsub(L"dangling"), options, &result));
  EXPECT_EQ(result.error, kErrAlreadyExists);
  ASSERT_TRUE(CopyFileAtomic(dir.wsub(L"src"), dir.wsub(L"fresh"), options));
  EXPECT_EQ(kvtest::ReadBytes(dir.sub("fresh")), "new");
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"dangling", "dst", "fresh", "src"}));
}

TEST(CopyFileAtomic, LargeFileGoesInLargerChunks) {
  TempDir dir;
  constexpr off_t kSize = 66 * 1024 * 1024;
  // Sparse: only the ends hold data, made in no time.
  {
    int fd = ::open(dir.sub("big").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "head", 4, 0), 4);
    ASSERT_EQ(::pwrite(fd, "tail", 4, kSize - 4), 4);
    ::close(fd);
  }
  int calls = 0;
  CopyFileOptions options;
  options.progress = [&](uint64_t) {
    ++calls;
    return true;
  };
  CopyFileResult result;
  ASSERT_TRUE(CopyFileAtomic(dir.wsub(L"big"), dir.wsub(L"copy"), options, &result));
  EXPECT_EQ(result.bytes, static_cast<uint64_t>(kSize));
  EXPECT_LE(calls, 66 / 4 + 1);
  EXPECT_GE(calls, 66 / 4);
  int fd = ::open(dir.sub("copy").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  char head[4], mid[4], tail[4];
  EXPECT_EQ(::pread(fd, head, 4, 0), 4);
  EXPECT_EQ(::pread(fd, mid, 4, kSize / 2), 4);
  EXPECT_EQ(::pread(fd, tail, 4, kSize - 4), 4);
  ::close(fd);
  EXPECT_EQ(std::string(head, 4), "head");
  EXPECT_EQ(std::string(mid, 4), std::string(4, '\0'));
  EXPECT_EQ(std::string(tail, 4), "tail");
  EXPECT_EQ(Lstat(dir.sub("copy")).st_size, kSize);
}

// Between file systems the kernel may refuse copy_file_range; read and
// write take over. On FAT, modes cannot be kept and times only to 2 s, and
// the copy still counts.
TEST(CopyFileAtomic, CopiesOntoFat) {
  TempDir dir;
  FatMount fat(dir);
  KV_MOUNT_FAT_OR_SKIP(fat);
  const std::string content = Pattern(2 * 1024 * 1024 + 3, 4);
  kvtest::WriteBytes(dir.sub("src"), content);
  ASSERT_EQ(::chmod(dir.sub("src").c_str(), 0444), 0);
  SetTimes(dir.sub("src"), 1600000001, 987654321);
  const std::string target = fat.path() + "/copy.bin";
  kvtest::WriteBytes(target, "old");
  ASSERT_TRUE(CopyFileAtomic(dir.wsub(L"src"), BytesToWide(target), {}));
  EXPECT_EQ(kvtest::ReadBytes(target), content);
  struct stat st = Lstat(target);
  EXPECT_LE(std::llabs(static_cast<long long>(st.st_mtim.tv_sec) - 1600000001LL), 2);
  EXPECT_EQ(Names(fat.path()), (std::vector<std::string>{"copy.bin"}));

  CopyFileOptions options;
  options.replace = false;
  CopyFileResult result;
  EXPECT_FALSE(CopyFileAtomic(dir.wsub(L"src"), BytesToWide(target), options, &result));
  EXPECT_EQ(result.error, kErrAlreadyExists);
  ASSERT_TRUE(CopyFileAtomic(dir.wsub(L"src"), BytesToWide(fat.path() + "/second.bin"), options));
  EXPECT_EQ(kvtest::ReadBytes(fat.path() + "/second.bin"), content);
}

TEST(TempNameBeside, StaysInTheFolderAndWithinNameLimits) {
  TempDir dir;
  std::wstring t = TempNameBeside(dir.wsub(L"report.pdf"));
  EXPECT_EQ(t.rfind(dir.wpath() + L"/.report.pdf.kvtmp-", 0), 0u);
  EXPECT_NE(TempNameBeside(dir.wsub(L"report.pdf")), t);
  std::wstring longName(250, L'x');
  std::wstring l = TempNameBeside(dir.wsub(longName));
  std::string lb = WideToBytes(l.substr(dir.wpath().size() + 1));
  EXPECT_LE(lb.size() + 16, 255u);
  EXPECT_EQ(lb.rfind(".kvtmp-", 0), 0u);
}

}  // namespace

namespace {

TEST(ScratchGroup, AFileSystemFlushesAsAWholeOnlyWhereSyncfsReportsErrors) {
  struct Case {
    int64_t type;
    const char* release;
    bool whole;
  };
  const Case cases[] = {
      {0xEF53, "6.1.0-18-amd64", true},  // ext4
      {0x9123683E, "5.8.0", true},       // btrfs, the first release that reports errors
      {0x01021994, "6.18.44", true},     // tmpfs
      {0xEF53, "5.7.19", false},         // syncfs returned 0 whatever write-back failed
      {0xEF53, "4.19.0", false},
      {0xEF53, "", false},                                  // a release that cannot be read
      {0x65735546, "6.1.0", false},                         // FUSE: the daemon decides
      {0x6969, "6.1.0", false},                             // NFS
      {static_cast<int64_t>(0xFF534D42u), "6.1.0", false},  // CIFS
      {static_cast<int64_t>(0xFE534D42u), "6.1.0", false},  // SMB2
      {0x01021997, "6.1.0", false},                         // 9p
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileSystemFlushesWhole(c.type, c.release), c.whole) << std::hex << c.type << " " << c.release;
  }
  EXPECT_TRUE(FileSystemFlushUnsupported(kErrNotSupported));
  EXPECT_FALSE(FileSystemFlushUnsupported(kErrIoDevice));
  EXPECT_FALSE(FileSystemFlushUnsupported(kErrDiskFull));
}

// Two scratch files made durable by one flush of their file system, then
// closed and put in place; a failed flush removes nothing, so the caller can
// drop the whole group or flush each file on its own.
TEST(ScratchGroup, OneFileSystemFlushServesTheGroupAndAFailureLeavesItToTheCaller) {
  TempDir dir;
  FILE* f = std::fopen(dir.sub("a").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("alpha", f);
  std::fclose(f);
  f = std::fopen(dir.sub("b").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("beta", f);
  std::fclose(f);
  ScratchCopy first, second;
  ASSERT_TRUE(WriteScratchCopy(dir.wsub(L"a"), dir.wsub(L"a2"), {}, first));
  ASSERT_TRUE(WriteScratchCopy(dir.wsub(L"b"), dir.wsub(L"b2"), {}, second));
  EXPECT_EQ(first.Device(), static_cast<uint64_t>(Lstat(dir.sub("a")).st_dev));
  EXPECT_EQ(first.Device(), second.Device());
  uint32_t error = 0;
  {
    FaultScope faults;
    const int id = ArmFault({FaultOp::SyncFs, kErrIoDevice, 1, 1, L"", L""});
    EXPECT_FALSE(SyncScratchFileSystem(first, error));
    EXPECT_EQ(FaultsFired(id), 1u);
    EXPECT_EQ(error, kErrIoDevice);
    EXPECT_EQ(GetLastError(), kErrIoDevice);
  }
  EXPECT_TRUE(first.Pending());
  EXPECT_TRUE(second.Pending());
  EXPECT_EQ(Names(dir.path()).size(), 4u) << "a scratch file went with the failed flush";
  // The second waits for the flush closed: the first one's descriptor,
  // opened before it was written, flushes it too.
  ASSERT_TRUE(ParkScratchCopy(second));
  EXPECT_TRUE(second.Parked());
  EXPECT_FALSE(second.Open());
  ASSERT_TRUE(SyncScratchFileSystem(first, error)) << error;
  ASSERT_TRUE(CloseSyncedScratch(first));
  ASSERT_TRUE(CloseSyncedScratch(second));
  EXPECT_FALSE(second.Parked());
  ASSERT_TRUE(CommitScratchCopy(first));
  ASSERT_TRUE(CommitScratchCopy(second));
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"a", "a2", "b", "b2"}));
  std::string bytes;
  ASSERT_TRUE(ReadWholeFile(dir.wsub(L"b2"), bytes));
  EXPECT_EQ(bytes, "beta");
  // A closed scratch file has no descriptor left to flush its file system by.
  ScratchCopy none;
  EXPECT_FALSE(SyncScratchFileSystem(none, error));
  EXPECT_EQ(error, kErrInvalidHandle);
}

// A parked scratch file that is flushed on its own is opened again by its
// name, flushed and put in place; one whose name another file took since is
// refused and that file left alone, and a failed reopen removes the scratch
// file. Each is a failed copy that leaves the old target as it was.
TEST(ScratchGroup, AParkedFileIsOpenedAgainForItsOwnFlushOnlyIfItIsStillThere) {
  enum class Then { Flush, NameTaken, OpenFails };
  struct Case {
    const char* what;
    Then then;
  };
  for (const Case& c :
       {Case{"flushed on its own", Then::Flush}, Case{"its name taken by another file", Then::NameTaken},
        Case{"the reopen fails", Then::OpenFails}}) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    kvtest::WriteBytes(dir.sub("src"), "new content");
    kvtest::WriteBytes(dir.sub("dst"), "old");
    ScratchCopy scratch;
    ASSERT_TRUE(WriteScratchCopy(dir.wsub(L"src"), dir.wsub(L"dst"), {}, scratch));
    ASSERT_TRUE(ParkScratchCopy(scratch));
    const std::string temp = WideToBytes(scratch.TempPath());
    if (c.then == Then::NameTaken) {
      ASSERT_EQ(::unlink(temp.c_str()), 0);
      kvtest::WriteBytes(temp, "someone else's");
    }
    FaultScope faults;
    std::vector<FaultOp> seen;
    SetFaultObserver([&](FaultOp op, std::wstring_view path, std::wstring_view, bool) {
      if (path.find(L".kvtmp-") != std::wstring_view::npos) seen.push_back(op);
    });
    if (c.then == Then::OpenFails) ArmFault({FaultOp::Open, kErrTooManyOpenFiles, 1, 1, L".kvtmp-", L""});
    CopyFileResult result;
    const bool synced = SyncScratchCopy(scratch, &result);
    SetFaultObserver(nullptr);
    if (c.then == Then::Flush) {
      ASSERT_TRUE(synced) << result.error;
      EXPECT_EQ(seen, (std::vector<FaultOp>{FaultOp::Open, FaultOp::Fsync, FaultOp::Close}));
      ASSERT_TRUE(CommitScratchCopy(scratch));
      EXPECT_EQ(kvtest::ReadBytes(dir.sub("dst")), "new content");
      EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"dst", "src"}));
      continue;
    }
    EXPECT_FALSE(synced);
    EXPECT_EQ(result.stage, CopyStage::Content);
    EXPECT_FALSE(scratch.Pending());
    EXPECT_EQ(seen.front(), FaultOp::Open);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), FaultOp::Fsync), 0);
    EXPECT_FALSE(CommitScratchCopy(scratch));
    EXPECT_EQ(kvtest::ReadBytes(dir.sub("dst")), "old");
    if (c.then == Then::NameTaken) {
      EXPECT_EQ(result.error, kErrAccessDenied);
      EXPECT_EQ(kvtest::ReadBytes(temp), "someone else's");
    } else {
      EXPECT_EQ(result.error, kErrTooManyOpenFiles);
      EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"dst", "src"}));
    }
  }
}

}  // namespace
