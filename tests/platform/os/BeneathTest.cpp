// Below a guarded root no operation follows a link: a folder swapped for a
// link to somewhere else ends each operation on a path through it with
// "changed during the run", and nothing outside the root is read, written,
// moved or removed. Every case runs with openat2 and with the walk of
// openat calls that older kernels get.
#include "platform/os/Beneath.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "platform/os/Acl.h"
#include "platform/os/Encoding.h"
#include "platform/os/Error.h"
#include "platform/os/ErrorText.h"
#include "platform/os/FileCopy.h"
#include "platform/os/Files.h"
#include "platform/os/TreeOps.h"
#include "support/TempDir.h"

using namespace kv::os;
using kvtest::TempDir;

namespace {

std::wstring W(const std::string& s) { return BytesToWide(s); }

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::vector<std::string> Entries(const std::string& folder) {
  std::vector<FolderItem> items;
  std::vector<std::string> names;
  if (!ListFolder(W(folder), items)) return {"<unlistable>"};
  for (const auto& it : items) names.push_back(WideToBytes(it.name));
  return names;
}

class BeneathTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ForceBeneathWalk(GetParam());
    // root/sub holds the run's files; outside/ lies beside the root with
    // files of the same names. sub is then swapped for a link to outside.
    kvtest::MakeDirs(tmp.sub("root/sub/inner"));
    kvtest::MakeDirs(tmp.sub("outside/inner"));
    kvtest::WriteBytes(tmp.sub("root/sub/f.txt"), "inside");
    kvtest::WriteBytes(tmp.sub("root/a.txt"), "a");
    kvtest::WriteBytes(tmp.sub("outside/f.txt"), "outside");
    kvtest::WriteBytes(tmp.sub("outside/inner/g.txt"), "outside");
    kvtest::WriteBytes(tmp.sub("plain.txt"), "plain");
    kvtest::MakeDirs(tmp.sub("copies"));
    ASSERT_EQ(::chmod(tmp.sub("outside/f.txt").c_str(), 0644), 0);
  }
  void TearDown() override { ForceBeneathWalk(false); }

  void SwapSubForLink() {
    ASSERT_EQ(::rename(tmp.sub("root/sub").c_str(), tmp.sub("root/sub.old").c_str()), 0);
    ASSERT_EQ(::symlink(tmp.sub("outside").c_str(), tmp.sub("root/sub").c_str()), 0);
  }

  // Nothing outside the root changed.
  void ExpectOutsideUntouched() {
    EXPECT_EQ(kvtest::ReadBytes(tmp.sub("outside/f.txt")), "outside");
    EXPECT_EQ(kvtest::ReadBytes(tmp.sub("outside/inner/g.txt")), "outside");
    EXPECT_EQ(ModeOf(tmp.sub("outside/f.txt")), 0644u);
    auto names = Entries(tmp.sub("outside"));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"f.txt", "inner"}));
  }

  TempDir tmp;
};

TEST_P(BeneathTest, NoOperationFollowsALinkSwappedInBelowTheRoot) {
  GuardedRoot guard(W(tmp.sub("root")));
  SwapSubForLink();
  const std::string in = tmp.sub("root/sub");
  struct Case {
    const char* what;
    std::function<bool()> call;
  };
  const std::vector<Case> cases = {
      {"stat",
       [&] {
         FileInfo info;
         return GetFileInfo(W(in + "/f.txt"), info);
       }},
      {"list the link",
       [&] {
         std::vector<FolderItem> items;
         return ListFolder(W(in), items);
       }},
      {"list below it",
       [&] {
         std::vector<FolderItem> items;
         return ListFolder(W(in + "/inner"), items);
       }},
      {"read for a copy", [&] { return CopyFileAtomic(W(in + "/f.txt"), W(tmp.sub("copies/f.txt")), {}); }},
      {"write a copy", [&] { return CopyFileAtomic(W(tmp.sub("plain.txt")), W(in + "/new.txt"), {}); }},
      {"write a scratch copy",
       [&] {
         ScratchCopy scratch;
         return WriteScratchCopy(W(tmp.sub("plain.txt")), W(in + "/new.txt"), {}, scratch);
       }},
      {"replace a file", [&] { return CopyFileAtomic(W(tmp.sub("plain.txt")), W(in + "/f.txt"), {}); }},
      {"create folders", [&] { return CreateFolderTree(W(in + "/x/y")); }},
      {"create a folder", [&] { return CreateFolder(W(in + "/x")); }},
      {"remove a file", [&] { return RemoveFile(W(in + "/f.txt")); }},
      {"remove a folder", [&] { return RemoveFolder(W(in + "/inner")); }},
      {"delete a tree", [&] { return DeleteTree(W(in + "/inner")); }},
      {"move in", [&] { return MoveReplace(W(tmp.sub("root/a.txt")), W(in + "/a.txt")); }},
      {"move out", [&] { return MoveReplace(W(in + "/f.txt"), W(tmp.sub("root/f.txt"))); }},
      {"rename in", [&] { return RenameNoReplace(W(tmp.sub("root/a.txt")), W(in + "/a.txt")); }},
      {"link in", [&] { return LinkNoReplace(W(tmp.sub("root/a.txt")), W(in + "/a.txt")); }},
      {"set permissions", [&] { return SetPermissions(W(in + "/f.txt"), 0600); }},
      {"folder time and mode", [&] { return CopyFolderTimeAndMode(W(tmp.sub("root")), W(in + "/inner")); }},
      {"is it a folder", [&] { return IsFolderOrLinkToFolder(W(in)); }},
      {"flush", [&] { return FlushFolder(W(in + "/inner")); }},
      {"copy an ACL from", [&] { return CopyAcl(W(in + "/f.txt"), W(tmp.sub("root/a.txt")), false); }},
      {"copy an ACL to", [&] { return CopyAcl(W(tmp.sub("root/a.txt")), W(in + "/f.txt"), false); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(c.call());
    EXPECT_EQ(GetLastError(), kErrChangedDuringRun);
    ExpectOutsideUntouched();
  }
  EXPECT_EQ(OpenNoFollow(W(in + "/f.txt"), O_RDONLY), -1);
  EXPECT_EQ(errno, ELOOP);
  EXPECT_FALSE(kvtest::Exists(tmp.sub("copies/f.txt")));
  // The link itself is an entry of its folder, described, not followed.
  FileInfo link;
  ASSERT_TRUE(GetFileInfo(W(in), link));
  EXPECT_TRUE(link.isReparse);
  EXPECT_TRUE(HasErrorMessage(kErrChangedDuringRun));
}

TEST_P(BeneathTest, EverythingWorksAsBeforeWhereNoLinkIsMet) {
  GuardedRoot guard(W(tmp.sub("root")));
  const std::string in = tmp.sub("root/sub");
  CopyFileResult r;
  ASSERT_TRUE(CopyFileAtomic(W(in + "/f.txt"), W(tmp.sub("copies/f.txt")), {}, &r));
  EXPECT_EQ(kvtest::ReadBytes(tmp.sub("copies/f.txt")), "inside");
  ASSERT_TRUE(CopyFileAtomic(W(tmp.sub("plain.txt")), W(in + "/f.txt"), {}, &r));
  EXPECT_TRUE(r.replaced);
  EXPECT_EQ(kvtest::ReadBytes(in + "/f.txt"), "plain");
  ASSERT_TRUE(CreateFolderTree(W(in + "/x/y")));
  ASSERT_TRUE(RenameNoReplace(W(tmp.sub("root/a.txt")), W(in + "/x/y/a.txt")));
  ASSERT_TRUE(MoveReplace(W(in + "/x/y/a.txt"), W(in + "/inner/a.txt")));
  ASSERT_TRUE(SetPermissions(W(in + "/inner/a.txt"), 0600));
  EXPECT_EQ(ModeOf(in + "/inner/a.txt"), 0600u);
  ASSERT_EQ(::chmod((in + "/f.txt").c_str(), 0640), 0);
  ASSERT_TRUE(CopyAcl(W(in + "/f.txt"), W(in + "/inner/a.txt"), false)) << GetLastError();
  EXPECT_EQ(ModeOf(in + "/inner/a.txt"), 0640u);
  EXPECT_EQ(Entries(in + "/inner"), std::vector<std::string>{"a.txt"});
  ASSERT_TRUE(DeleteTree(W(in + "/x")));
  EXPECT_FALSE(kvtest::Exists(in + "/x"));
  FileInfo info;
  ASSERT_TRUE(GetFileInfo(W(in + "/inner/a.txt"), info));
  EXPECT_EQ(info.size, 1u);
  EXPECT_FALSE(GetFileInfo(W(in + "/inner/missing.txt"), info));
  EXPECT_EQ(GetLastError(), kErrFileNotFound);
  EXPECT_FALSE(GetFileInfo(W(in + "/missing/b.txt"), info));
  EXPECT_EQ(GetLastError(), kErrPathNotFound);
}

TEST_P(BeneathTest, ARootThatIsALinkIsFollowedOnceAndLinksBelowItAreNot) {
  ASSERT_EQ(::symlink(tmp.sub("root").c_str(), tmp.sub("rootlink").c_str()), 0);
  GuardedRoot guard(W(tmp.sub("rootlink")));
  const std::string in = tmp.sub("rootlink/sub");
  std::string bytes;
  ASSERT_TRUE(ReadWholeFile(W(in + "/f.txt"), bytes));
  EXPECT_EQ(bytes, "inside");
  SwapSubForLink();
  FileInfo info;
  EXPECT_FALSE(GetFileInfo(W(in + "/f.txt"), info));
  EXPECT_EQ(GetLastError(), kErrChangedDuringRun);
  // Pointing the root's link elsewhere during the run changes nothing for
  // the run: the root was resolved when it was guarded.
  ASSERT_EQ(::unlink(tmp.sub("rootlink").c_str()), 0);
  ASSERT_EQ(::symlink(tmp.sub("outside").c_str(), tmp.sub("rootlink").c_str()), 0);
  EXPECT_FALSE(GetFileInfo(W(tmp.sub("rootlink/inner/g.txt")), info));
  ASSERT_TRUE(GetFileInfo(W(tmp.sub("rootlink/a.txt")), info));
}

TEST_P(BeneathTest, ARootMadeDuringTheRunIsGuardedOnceItExists) {
  GuardedRoot guard(W(tmp.sub("new")));
  ASSERT_TRUE(CreateFolderTree(W(tmp.sub("new/sub/inner"))));
  ASSERT_EQ(::rename(tmp.sub("new/sub").c_str(), tmp.sub("new/sub.old").c_str()), 0);
  ASSERT_EQ(::symlink(tmp.sub("outside").c_str(), tmp.sub("new/sub").c_str()), 0);
  EXPECT_FALSE(CopyFileAtomic(W(tmp.sub("plain.txt")), W(tmp.sub("new/sub/f.txt")), {}));
  EXPECT_EQ(GetLastError(), kErrChangedDuringRun);
  ExpectOutsideUntouched();
}

TEST_P(BeneathTest, WithoutAGuardLinksOnTheWayAreFollowedAsBefore) {
  { GuardedRoot guard(W(tmp.sub("root"))); }
  SwapSubForLink();
  FileInfo info;
  ASSERT_TRUE(GetFileInfo(W(tmp.sub("root/sub/f.txt")), info));
  EXPECT_EQ(info.size, 7u);
}

INSTANTIATE_TEST_SUITE_P(Resolve, BeneathTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Walk" : "Openat2"; });

}  // namespace
