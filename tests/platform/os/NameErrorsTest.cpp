// Errors about names: a name the target's file system refuses is told apart
// from a refusal of access, and a name that a folder holds only in another
// spelling is told apart from the same name, both by the mapping itself and
// by the calls that bring new names into being, on a real FAT target.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "platform/os/Encoding.h"
#include "platform/os/Error.h"
#include "platform/os/FileCopy.h"
#include "platform/os/Files.h"
#include "platform/os/TreeOps.h"
#include "support/FatMount.h"
#include "support/TempDir.h"
#include "support/Unprivileged.h"

using namespace kv::os;
using kvtest::TempDir;

namespace {

std::wstring W(const std::string& s) { return BytesToWide(s); }

TEST(NameErrors, RefusalsOfANewNameAreTheNameWhereTheFolderTakesOthers) {
  TempDir dir;
  kvtest::MakeDirs(dir.sub("open"));
  kvtest::WriteBytes(dir.sub("open/there.txt"), "x");
  kvtest::MakeDirs(dir.sub("open/Folder"));
  kvtest::WriteBytes(dir.sub("open/Folder/in.txt"), "x");
  kvtest::WriteBytes(dir.sub("open/File.txt"), "x");
  const struct {
    int err;
    const char* path;  // below dir
    uint32_t want;
  } cases[] = {
      // The folder takes new names: the refusal is about this one.
      {EPERM, "open/a:b.txt", kErrNameNotAllowed},
      {EINVAL, "open/a?b.txt", kErrNameNotAllowed},
      {EACCES, "open/nul\x01.txt", kErrNameNotAllowed},
      {EILSEQ, "open/\xff.txt", kErrNameNotAllowed},
      // The name exists: the refusal is about the entry.
      {EPERM, "open/there.txt", kErrAccessDenied},
      {EACCES, "open/there.txt", kErrAccessDenied},
      // No folder to hold it, and the errors that say what they are.
      {EPERM, "missing/a.txt", kErrAccessDenied},
      {ENOENT, "missing/a.txt", kErrPathNotFound},
      {ENOENT, "open/a.txt", kErrFileNotFound},
      {ENOSPC, "open/a.txt", kErrDiskFull},
      {ENAMETOOLONG, "open/a.txt", kErrFilenameExcedRange},
      {EEXIST, "open/there.txt", kErrAlreadyExists},
      // An entry of the other kind in the way: another spelling of the name
      // on a target that does not tell case apart, else what it is.
      {EISDIR, "open/folder", kErrNameTakenInOtherCase},
      {EISDIR, "open/Folder", kErrDirectory},
      {ENOTEMPTY, "open/FOLDER", kErrNameTakenInOtherCase},
      {ENOTEMPTY, "open/Folder", kErrDirNotEmpty},
      {ENOTDIR, "open/file.txt", kErrNameTakenInOtherCase},
      {ENOTDIR, "open/File.txt", kErrPathNotFound},
      {ENOTDIR, "open/there.txt/a.txt", kErrPathNotFound},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Win32FromErrnoForNewName(c.err, dir.sub(c.path)), c.want) << c.path << " errno " << c.err;
  // The probe for the folder leaves nothing behind.
  std::vector<FolderItem> items;
  ASSERT_TRUE(ListFolder(W(dir.sub("open")), items));
  EXPECT_EQ(items.size(), 3u);
}

TEST(NameErrors, AFolderThatTakesNoNewNamesIsStillAccessDenied) {
  TempDir dir;
  kvtest::MakeDirs(dir.sub("shut"));
  const std::string shut = dir.sub("shut");
  EXPECT_EQ(kvtest::RunUnprivileged(dir.path(),
                                    [&]() -> std::string {
                                      if (::chmod(shut.c_str(), 0555) != 0) return "chmod failed";
                                      const uint32_t code = Win32FromErrnoForNewName(EACCES, shut + "/a.txt");
                                      ::chmod(shut.c_str(), 0755);
                                      return code == kErrAccessDenied ? "" : "code " + std::to_string(code);
                                    }),
            "");
}

TEST(NameErrors, ANameHeldInAnotherSpellingIsToldApart) {
  TempDir dir;
  kvtest::WriteBytes(dir.sub("Case.txt"), "upper");
  kvtest::WriteBytes(dir.sub("both.txt"), "lower");
  kvtest::WriteBytes(dir.sub("Both.txt"), "upper");
  const struct {
    const char* name;
    uint32_t code;
    const char* other;
  } cases[] = {
      {"case.txt", kErrNameTakenInOtherCase, "Case.txt"},
      {"CASE.TXT", kErrNameTakenInOtherCase, "Case.txt"},
      {"Case.txt", kErrAlreadyExists, ""},
      // Where the exact name is there too, the name itself is taken.
      {"both.txt", kErrAlreadyExists, "Both.txt"},
      {"none.txt", kErrAlreadyExists, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AlreadyExistsCode(dir.sub(c.name)), c.code) << c.name;
    EXPECT_EQ(WideToBytes(OtherSpelling(W(dir.sub(c.name)))), c.other) << c.name;
  }
}

// The calls that create, rename or move onto a name report what FAT refuses
// as the name, not as access; FAT's own case folding is seen by the spelling.
TEST(NameErrors, AFatTargetRefusesNamesAndTheCallsSaySo) {
  TempDir dir;
  kvtest::FatMount fat(dir);
  KV_MOUNT_FAT_OR_SKIP(fat);
  const std::string f = fat.path();
  kvtest::WriteBytes(f + "/temp.tmp", "content");
  kvtest::WriteBytes(f + "/Case.txt", "upper");

  EXPECT_FALSE(RenameNoReplace(W(f + "/temp.tmp"), W(f + "/a:b.txt")));
  EXPECT_EQ(GetLastError(), kErrNameNotAllowed);
  // fusefat loses the entry of a rename it refuses: a scratch name of ours.
  kvtest::WriteBytes(f + "/temp2.tmp", "content");
  EXPECT_FALSE(MoveReplace(W(f + "/temp2.tmp"), W(f + "/a?b.txt")));
  EXPECT_EQ(GetLastError(), kErrNameNotAllowed);
  EXPECT_FALSE(CreateFolder(W(f + "/d|x")));
  EXPECT_EQ(GetLastError(), kErrNameNotAllowed);
  EXPECT_FALSE(CreateFolderTree(W(f + "/sub/d*x")));
  EXPECT_EQ(GetLastError(), kErrNameNotAllowed);
  EXPECT_FALSE(WriteFileAtomic(W(f + "/q\".txt"), "q"));
  EXPECT_EQ(GetLastError(), kErrNameNotAllowed);
  // A copy's scratch file carries the name too: refused as the name.
  kvtest::WriteBytes(dir.sub("source.txt"), "s");
  CopyFileResult copied;
  EXPECT_FALSE(CopyFileAtomic(W(dir.sub("source.txt")), W(f + "/c<d.txt"), CopyFileOptions(), &copied));
  EXPECT_EQ(copied.error, kErrNameNotAllowed);

  kvtest::WriteBytes(f + "/temp3.tmp", "content");
  EXPECT_FALSE(RenameNoReplace(W(f + "/temp3.tmp"), W(f + "/case.txt")));
  EXPECT_EQ(GetLastError(), kErrAlreadyExists);
  EXPECT_EQ(AlreadyExistsCode(f + "/case.txt"), kErrNameTakenInOtherCase);
  EXPECT_EQ(WideToBytes(OtherSpelling(W(f + "/case.txt"))), "Case.txt");
  EXPECT_EQ(kvtest::ReadBytes(f + "/Case.txt"), "upper");

  // A file copied where a folder holds its name in another spelling, and a
  // folder made where a file does: the clash, not "is a folder" or "exists".
  kvtest::MakeDirs(f + "/D");
  kvtest::WriteBytes(f + "/D/x.txt", "x");
  copied = CopyFileResult();
  EXPECT_FALSE(CopyFileAtomic(W(dir.sub("source.txt")), W(f + "/d"), CopyFileOptions(), &copied));
  EXPECT_EQ(copied.error, kErrNameTakenInOtherCase);
  EXPECT_FALSE(CreateFolderTree(W(f + "/CASE.TXT")));
  EXPECT_EQ(GetLastError(), kErrNameTakenInOtherCase);
  EXPECT_EQ(kvtest::ReadBytes(f + "/D/x.txt"), "x");
  EXPECT_EQ(kvtest::ReadBytes(f + "/Case.txt"), "upper");
}

}  // namespace
