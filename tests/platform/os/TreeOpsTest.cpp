/*
 * Runs tree deletion, renaming, moving and permission changes on real files in temporary folders,
 * then compares what is left on disk with what should be. Small helpers build the trees and turn a
 * folder into a sorted list of names, so one comparison shows both what went and what stayed.
 * Failures are armed as faults for one path while a FaultScope is alive. Tests that need a second
 * file system or a FAT mount skip where there is none.
 */
#include "platform/os/TreeOps.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "support/FatMount.h"
#include "platform/os/Encoding.h"
#include "platform/os/Error.h"
#include "platform/os/FaultInjection.h"
#include "platform/os/FileCopy.h"
#include "platform/os/Files.h"
#include "support/TempDir.h"

using namespace kv::os;
using kvtest::FatMount;
using kvtest::TempDir;

namespace {

std::wstring W(const std::string& s) { return BytesToWide(s); }

// Sorted, so that callers need not depend on the listing order. A folder that can't be listed
// gives one odd name that no test expects, so it can't pass for an empty folder.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<FolderItem> items;
  std::vector<std::string> names;
  if (!ListFolder(W(folder), items)) return {"<unlistable>"};
  for (const auto& it : items) names.push_back(WideToBytes(it.name));
  std::sort(names.begin(), names.end());
  return names;
}

struct stat Lstat(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

// A temporary folder on another file system than the usual ones (the
// shared-memory tmpfs), or null when there is none.
std::unique_ptr<TempDir> TempDirOnOtherDevice(const TempDir& usual) {
  struct stat shm, here;
  if (::stat("/dev/shm", &shm) != 0 || !S_ISDIR(shm.st_mode) || ::access("/dev/shm", W_OK) != 0) return nullptr;
  // Equal device numbers mean the usual folder already lives in shared memory; a move between the
  // two would then stay on one file system and never need a copy.
  if (::stat(usual.path().c_str(), &here) != 0 || here.st_dev == shm.st_dev) return nullptr;
  const char* old = std::getenv("TMPDIR");
  // Copied because setenv may invalidate the pointer that getenv returned. Afterwards old only
  // tells whether the variable was set, so that an unset one is unset again and not left empty.
  std::string saved = old ? old : "";
  ::setenv("TMPDIR", "/dev/shm", 1);
  auto dir = std::make_unique<TempDir>();
  if (old) {
    ::setenv("TMPDIR", saved.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  return dir;
}

// A tree with a bit of everything: nested folders, a read-only folder and
// file, a FIFO, and links that point out of the tree.
void MakeTree(const TempDir& dir, const std::string& root) {
  kvtest::MakeDirs(dir.sub(root + "/a/b/c"));
  kvtest::WriteBytes(dir.sub(root + "/top.txt"), "t");
  kvtest::WriteBytes(dir.sub(root + "/a/b/c/deep.txt"), "d");
  kvtest::MakeDirs(dir.sub(root + "/ro"));
  kvtest::WriteBytes(dir.sub(root + "/ro/file.txt"), "r");
  // Modes go on after the contents, file first: without root rights nothing can be created in a
  // 0555 folder. The same mode blocks unlinking file.txt, so a delete has to make the folder
  // writable before emptying it.
  ASSERT_EQ(::chmod(dir.sub(root + "/ro/file.txt").c_str(), 0444), 0);
  ASSERT_EQ(::chmod(dir.sub(root + "/ro").c_str(), 0555), 0);
  ASSERT_EQ(::mkfifo(dir.sub(root + "/a/pipe").c_str(), 0644), 0);
}

TEST(DeleteTree, RemovesEverythingAndNeverLeavesTheTree) {
  TempDir dir;
  // This folder lies beside the tree. Its names and contents are compared afterwards, so a delete
  // that went through a link would show.
  kvtest::MakeDirs(dir.sub("outside/inner"));
  kvtest::WriteBytes(dir.sub("outside/keep.txt"), "keep");
  kvtest::WriteBytes(dir.sub("outside/inner/keep2.txt"), "keep2");
  MakeTree(dir, "tree");
  ASSERT_EQ(::symlink(dir.sub("outside").c_str(), dir.sub("tree/a/linkdir").c_str()), 0);
  ASSERT_EQ(::symlink(dir.sub("outside/keep.txt").c_str(), dir.sub("tree/linkfile").c_str()), 0);
  ASSERT_EQ(::symlink("../../outside", dir.sub("tree/a/b/relative").c_str()), 0);

  ASSERT_TRUE(DeleteTree(dir.wsub(L"tree")));  // the FIFO in it is unlinked, not opened (no hang)
  EXPECT_FALSE(kvtest::Exists(dir.sub("tree")));
  EXPECT_EQ(Names(dir.sub("outside")), (std::vector<std::string>{"inner", "keep.txt"}));
  EXPECT_EQ(kvtest::ReadBytes(dir.sub("outside/keep.txt")), "keep");
  EXPECT_EQ(kvtest::ReadBytes(dir.sub("outside/inner/keep2.txt")), "keep2");
}

TEST(DeleteTree, SingleEntriesAndAbsentPaths) {
  TempDir dir;
  kvtest::MakeDirs(dir.sub("target"));
  kvtest::WriteBytes(dir.sub("target/x"), "x");
  ASSERT_EQ(::symlink(dir.sub("target").c_str(), dir.sub("link").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir.sub("fifo").c_str(), 0644), 0);
  kvtest::WriteBytes(dir.sub("file"), "f");
  ASSERT_EQ(::chmod(dir.sub("file").c_str(), 0444), 0);

  EXPECT_TRUE(DeleteTree(dir.wsub(L"link")));  // the link, not the folder it names
  EXPECT_FALSE(kvtest::Exists(dir.sub("link")));
  EXPECT_EQ(Names(dir.sub("target")), (std::vector<std::string>{"x"}));
  EXPECT_TRUE(DeleteTree(dir.wsub(L"fifo")));
  EXPECT_TRUE(DeleteTree(dir.wsub(L"file")));
  // An absent path counts as deleted. By now "file" is gone too, so the next call names a path
  // whose parents are missing as well.
  EXPECT_TRUE(DeleteTree(dir.wsub(L"missing")));
  EXPECT_TRUE(DeleteTree(dir.wsub(L"file/below/missing")));
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"target"}));
}

TEST(DeleteTree, AFailedEntryKeepsItsFoldersAndTheRestGoes) {
  TempDir dir;
  kvtest::MakeDirs(dir.sub("tree/sub"));
  kvtest::WriteBytes(dir.sub("tree/sub/stuck.txt"), "s");
  kvtest::WriteBytes(dir.sub("tree/sub/free.txt"), "f");
  kvtest::MakeDirs(dir.sub("tree/other"));
  kvtest::WriteBytes(dir.sub("tree/other/gone.txt"), "g");
  kvtest::WriteBytes(dir.sub("tree/z.txt"), "z");
  FaultScope faults;
  // Just stuck.txt refuses to go. That keeps sub from being empty, and sub keeps tree, while
  // free.txt, other and z.txt are still removed.
  ArmFault({FaultOp::Remove, kErrSharingViolation, 1, kFaultAlways, L"", dir.wsub(L"tree/sub/stuck.txt")});
  EXPECT_FALSE(DeleteTree(dir.wsub(L"tree")));
  // The error comes from the entry that failed, not from the later trouble of removing a folder
  // that is not empty.
  EXPECT_EQ(GetLastError(), kErrSharingViolation);
  EXPECT_EQ(Names(dir.sub("tree")), (std::vector<std::string>{"sub"}));
  EXPECT_EQ(Names(dir.sub("tree/sub")), (std::vector<std::string>{"stuck.txt"}));
}

TEST(DeleteTree, StopsAtOnceWhenAskedInKeyOrder) {
  TempDir dir;
  kvtest::MakeDirs(dir.sub("tree"));
  for (const char* n : {"b", "A", "c", "a"}) kvtest::WriteBytes(dir.sub(std::string("tree/") + n), n);
  // Calls one and two answer true and let A and a go; the third answers false, so b and c stay.
  // The folder itself is not asked about before its entries: one more call up front would have
  // left a in place too.
  int asked = 0;
  bool stopped = false;
  // Lower-cased order first, then exact: A, a, b, c. Stop before the third.
  EXPECT_FALSE(DeleteTree(
      dir.wsub(L"tree"), [&] { return ++asked <= 2; }, &stopped));
  EXPECT_TRUE(stopped);
  EXPECT_EQ(GetLastError(), kErrRequestAborted);
  EXPECT_EQ(Names(dir.sub("tree")), (std::vector<std::string>{"b", "c"}));
}

TEST(DeleteTree, ListingFailuresAreReported) {
  TempDir dir;
  kvtest::MakeDirs(dir.sub("tree/sub"));
  kvtest::WriteBytes(dir.sub("tree/sub/f"), "f");
  FaultScope faults;
  // An unreadable folder must not pass for an empty one: sub can't be listed, so f stays and the
  // listing's error is reported.
  ArmFault({FaultOp::ReadDir, kErrIoDevice, 1, 1, L"", dir.wsub(L"tree/sub")});
  EXPECT_FALSE(DeleteTree(dir.wsub(L"tree")));
  EXPECT_EQ(GetLastError(), kErrIoDevice);
  EXPECT_TRUE(kvtest::Exists(dir.sub("tree/sub/f")));
  ClearFaults();
  EXPECT_TRUE(DeleteTree(dir.wsub(L"tree")));
  EXPECT_FALSE(kvtest::Exists(dir.sub("tree")));
}

TEST(RenameNoReplace, NeverReplaces) {
  TempDir dir;
  kvtest::WriteBytes(dir.sub("a"), "a");
  kvtest::WriteBytes(dir.sub("b"), "b");
  // A link to nothing still holds its name; a check that follows links would take the name as
  // free.
  ASSERT_EQ(::symlink("nowhere", dir.sub("dangling").c_str()), 0);
  kvtest::MakeDirs(dir.sub("emptydir"));
  struct Case {
    const char* from;
    const char* to;
    uint32_t code;
  };
  // A missing source gives file-not-found, a missing folder on the target side path-not-found. A
  // dangling link and an empty folder count as taken, just like a file.
  const Case refused[] = {
      {"a", "b", kErrAlreadyExists},      {"a", "dangling", kErrAlreadyExists},   {"a", "emptydir", kErrAlreadyExists},
      {"missing", "c", kErrFileNotFound}, {"a", "no/folder/c", kErrPathNotFound},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.to);
    EXPECT_FALSE(RenameNoReplace(W(dir.sub(c.from)), W(dir.sub(c.to))));
    EXPECT_EQ(GetLastError(), c.code);
  }
  EXPECT_EQ(kvtest::ReadBytes(dir.sub("a")), "a");
  EXPECT_EQ(kvtest::ReadBytes(dir.sub("b")), "b");
  EXPECT_TRUE(RenameNoReplace(dir.wsub(L"a"), dir.wsub(L"c")));
  EXPECT_TRUE(RenameNoReplace(dir.wsub(L"emptydir"), dir.wsub(L"movedDir")));
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"b", "c", "dangling", "movedDir"}));
}

// FAT through FUSE has no rename-without-replace and no hard links: the
// careful check and rename take over, and still nothing is replaced.
TEST(RenameNoReplace, WorksWhereTheFileSystemLacksIt) {
  TempDir dir;
  FatMount fat(dir);
  KV_MOUNT_FAT_OR_SKIP(fat);
  const std::string f = fat.path();
  kvtest::WriteBytes(f + "/a.txt", "a");
  kvtest::WriteBytes(f + "/b.txt", "b");
  kvtest::MakeDirs(f + "/dir");
  kvtest::MakeDirs(f + "/dir2");
  EXPECT_FALSE(RenameNoReplace(W(f + "/a.txt"), W(f + "/b.txt")));
  EXPECT_EQ(GetLastError(), kErrAlreadyExists);
  // dir2 is empty, the case in which a plain rename may replace a folder without an error.
  EXPECT_FALSE(RenameNoReplace(W(f + "/dir"), W(f + "/dir2")));
  EXPECT_EQ(GetLastError(), kErrAlreadyExists);
  EXPECT_EQ(kvtest::ReadBytes(f + "/b.txt"), "b");
  EXPECT_TRUE(RenameNoReplace(W(f + "/a.txt"), W(f + "/dir/a.txt")));
  EXPECT_TRUE(RenameNoReplace(W(f + "/dir2"), W(f + "/dir3")));
  EXPECT_EQ(Names(f), (std::vector<std::string>{"b.txt", "dir", "dir3"}));
  EXPECT_EQ(kvtest::ReadBytes(f + "/dir/a.txt"), "a");
}

TEST(MoveNoReplace, CopiesAcrossFileSystemsAndDeletesTheOriginal) {
  TempDir dir;
  auto other = TempDirOnOtherDevice(dir);
  if (!other) GTEST_SKIP() << "no second writable file system here";
  kvtest::MakeDirs(dir.sub("tree/sub"));
  kvtest::WriteBytes(dir.sub("tree/sub/f.txt"), "content");
  // Access time first, then modification time. They are set after the write, which would change
  // them again; the chmod below leaves them alone.
  struct timespec ts[2] = {{1500000000, 777}, {1500000000, 777}};
  ASSERT_EQ(::utimensat(AT_FDCWD, dir.sub("tree/sub/f.txt").c_str(), ts, 0), 0);
  // A new file would hardly get 0604 by itself: 0666 under the common umask 022 gives 0644.
  // Finding it on the copy shows that the mode was carried over.
  ASSERT_EQ(::chmod(dir.sub("tree/sub/f.txt").c_str(), 0604), 0);
  kvtest::WriteBytes(dir.sub("outside.txt"), "outside");
  // The target lies outside the tree: copying through the link would make it a file, and deleting
  // through it would lose outside.txt.
  ASSERT_EQ(::symlink(dir.sub("outside.txt").c_str(), dir.sub("tree/link").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir.sub("tree/pipe").c_str(), 0640), 0);

  ASSERT_TRUE(MoveNoReplace(dir.wsub(L"tree"), other->wsub(L"moved")));
  EXPECT_FALSE(kvtest::Exists(dir.sub("tree")));
  EXPECT_EQ(kvtest::ReadBytes(dir.sub("outside.txt")), "outside");
  EXPECT_EQ(Names(other->sub("moved")), (std::vector<std::string>{"link", "pipe", "sub"}));
  EXPECT_EQ(kvtest::ReadBytes(other->sub("moved/sub/f.txt")), "content");
  struct stat st = Lstat(other->sub("moved/sub/f.txt"));
  EXPECT_EQ(st.st_mtim.tv_sec, 1500000000);
  EXPECT_EQ(st.st_mode & 0777, 0604u);
  EXPECT_TRUE(S_ISLNK(Lstat(other->sub("moved/link")).st_mode));
  EXPECT_TRUE(S_ISFIFO(Lstat(other->sub("moved/pipe")).st_mode));

  // Something already there: nothing moves, nothing is replaced.
  kvtest::WriteBytes(dir.sub("again.txt"), "again");
  kvtest::WriteBytes(other->sub("taken.txt"), "taken");
  EXPECT_FALSE(MoveNoReplace(dir.wsub(L"again.txt"), other->wsub(L"taken.txt")));
  EXPECT_EQ(GetLastError(), kErrAlreadyExists);
  EXPECT_EQ(kvtest::ReadBytes(other->sub("taken.txt")), "taken");
  EXPECT_EQ(kvtest::ReadBytes(dir.sub("again.txt")), "again");
}

TEST(MoveNoReplace, AFailedCopyAcrossFileSystemsLeavesTheOriginal) {
  TempDir dir;
  auto other = TempDirOnOtherDevice(dir);
  if (!other) GTEST_SKIP() << "no second writable file system here";
  kvtest::MakeDirs(dir.sub("tree"));
  kvtest::WriteBytes(dir.sub("tree/a.txt"), "a");
  kvtest::WriteBytes(dir.sub("tree/b.txt"), "b");
  FaultScope faults;
  // The copy fails at b.txt. Whatever was already written under moved has to go again, and the
  // original may be deleted only once the whole copy has succeeded.
  ArmFault({FaultOp::Open, kErrDiskFull, 1, 1, L"", dir.wsub(L"tree/b.txt")});
  EXPECT_FALSE(MoveNoReplace(dir.wsub(L"tree"), other->wsub(L"moved")));
  EXPECT_EQ(GetLastError(), kErrDiskFull);
  EXPECT_FALSE(kvtest::Exists(other->sub("moved")));
  EXPECT_EQ(Names(dir.sub("tree")), (std::vector<std::string>{"a.txt", "b.txt"}));
}

TEST(Permissions, ClearReadOnlySetPermissionsAndFolderCheck) {
  TempDir dir;
  kvtest::WriteBytes(dir.sub("f"), "f");
  ASSERT_EQ(::chmod(dir.sub("f").c_str(), 0444), 0);
  kvtest::MakeDirs(dir.sub("d"));
  ASSERT_EQ(::symlink(dir.sub("d").c_str(), dir.sub("l").c_str()), 0);
  EXPECT_TRUE(ClearReadOnly(dir.wsub(L"f")));
  // Just the owner's write bit is added: 0444 | 0200 = 0644.
  EXPECT_EQ(Lstat(dir.sub("f")).st_mode & 0777, 0644u);
  EXPECT_TRUE(ClearReadOnly(dir.wsub(L"l")));  // links are left alone
  // Setting a mode through a link would change the folder it names, so links are refused here,
  // while ClearReadOnly counts them as success.
  EXPECT_FALSE(SetPermissions(dir.wsub(L"l"), 0700));
  EXPECT_EQ(GetLastError(), kErrNotSupported);
  EXPECT_TRUE(SetPermissions(dir.wsub(L"d"), 0750));
  EXPECT_EQ(Lstat(dir.sub("d")).st_mode & 0777, 0750u);
  EXPECT_TRUE(IsFolderOrLinkToFolder(dir.wsub(L"d")));
  EXPECT_TRUE(IsFolderOrLinkToFolder(dir.wsub(L"l")));
  EXPECT_FALSE(IsFolderOrLinkToFolder(dir.wsub(L"f")));
  EXPECT_EQ(GetLastError(), kErrDirectory);
  EXPECT_FALSE(IsFolderOrLinkToFolder(dir.wsub(L"missing")));
}

}  // namespace
