/*
 * Checks how folders are told apart: an identity is read from a folder, compared for the same file
 * system and the same folder, and turned into text and back. The first tests use real folders and,
 * where allowed, device nodes. The later ones fill in identities by hand, so the deciding rules
 * can be tried without mounting anything.
 */
#include "platform/os/VolumeIdentity.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "support/TempDir.h"

namespace {

using kv::os::FolderIdentity;
using kvtest::TempDir;

// Two folders of one file system are one file system and two folders; a
// folder renamed keeps what it is; a missing one has no identity.
TEST(VolumeIdentity, FoldersOfOneFileSystemAndAFolderMoved) {
  TempDir dir;
  kvtest::MakeDirs(dir.sub("a"));
  kvtest::MakeDirs(dir.sub("b"));
  FolderIdentity a, b, moved, none;
  // Nothing creates no-udev, so no UUID link can be found there and the comparisons rest on the
  // other fields.
  ASSERT_TRUE(kv::os::GetFolderIdentity(dir.wsub(L"a"), a, dir.sub("no-udev")));
  ASSERT_TRUE(kv::os::GetFolderIdentity(dir.wsub(L"b"), b, dir.sub("no-udev")));
  EXPECT_TRUE(a.Known());
  EXPECT_TRUE(kv::os::SameFileSystem(a, b));
  EXPECT_FALSE(kv::os::SameFolder(a, b));
  ASSERT_EQ(::rename(dir.sub("a").c_str(), dir.sub("c").c_str()), 0);
  ASSERT_TRUE(kv::os::GetFolderIdentity(dir.wsub(L"c"), moved, dir.sub("no-udev")));
  EXPECT_EQ(moved, a);
  EXPECT_FALSE(kv::os::GetFolderIdentity(dir.wsub(L"a"), none, dir.sub("no-udev")));
  EXPECT_FALSE(none.Known());

  bool empty = false;
  ASSERT_TRUE(kv::os::IsFolderEmpty(dir.wsub(L"b"), empty));
  EXPECT_TRUE(empty);
  kvtest::WriteBytes(dir.sub("b/.hidden"), "x");
  ASSERT_TRUE(kv::os::IsFolderEmpty(dir.wsub(L"b"), empty));
  EXPECT_FALSE(empty);
  // The return value tells whether the folder could be read, the argument whether it is empty; a
  // missing folder is a failure.
  EXPECT_FALSE(kv::os::IsFolderEmpty(dir.wsub(L"a"), empty));
}

// The UUID comes from the link that udev names after it, pointing at the
// device node of the folder's file system.
TEST(VolumeIdentity, UuidFromTheLinkToTheFileSystemsDevice) {
  TempDir dir;
  kvtest::MakeDirs(dir.sub("by-uuid"));
  kvtest::MakeDirs(dir.sub("dev"));
  struct stat st {};
  ASSERT_EQ(::stat(dir.path().c_str(), &st), 0);
  // Making block nodes usually takes root rights, hence the skip. The second node gets the device
  // number of the temporary folder's own file system, and that number is what has to match.
  if (::mknod(dir.sub("dev/other").c_str(), S_IFBLK | 0600, ::makedev(7, 250)) != 0 ||
      ::mknod(dir.sub("dev/this").c_str(), S_IFBLK | 0600, st.st_dev) != 0)
    GTEST_SKIP() << "no device node can be made here (" << std::strerror(errno) << ")";
  ASSERT_EQ(::symlink("../dev/other", dir.sub("by-uuid/1111-2222").c_str()), 0);
  ASSERT_EQ(::symlink("../dev/this", dir.sub("by-uuid/3f1c-77AB").c_str()), 0);
  // Leads to the right device as well, but a name with spaces is no UUID and must not be picked.
  ASSERT_EQ(::symlink("../dev/this", dir.sub("by-uuid/not a uuid").c_str()), 0);
  FolderIdentity id;
  ASSERT_TRUE(kv::os::GetFolderIdentity(dir.wpath(), id, dir.sub("by-uuid")));
  EXPECT_EQ(id.uuid, "3f1c-77AB");
}

// The UUIDs decide where both sides know one, then the statfs ids, then the
// device numbers; the inode tells folders of one file system apart.
TEST(VolumeIdentity, WhatDecidesOnSameFileSystem) {
  struct Case {
    const char* what;
    // The numbers in a row are statfs id, device and inode. An id of 0 means unknown: in the last
    // row 0 against 5 decides nothing, so devices 10 and 11 do.
    FolderIdentity a, b;
    bool sameFs;
  } cases[] = {
      {"same uuid, device moved", {1, 10, 2, "u1"}, {1, 11, 2, "u1"}, true},
      {"other uuid, same fsid and device", {5, 10, 2, "u1"}, {5, 10, 2, "u2"}, false},
      {"one uuid unknown, fsids agree", {5, 10, 2, "u1"}, {5, 12, 2, ""}, true},
      {"fsids differ on one device", {5, 10, 2, ""}, {6, 10, 2, ""}, false},
      {"no fsid, devices agree", {0, 10, 2, ""}, {0, 10, 2, ""}, true},
      {"no fsid, devices differ", {0, 10, 2, ""}, {5, 11, 2, ""}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kv::os::SameFileSystem(c.a, c.b), c.sameFs) << c.what;
    EXPECT_EQ(kv::os::SameFolder(c.a, c.b), c.sameFs) << c.what;
    FolderIdentity other = c.b;
    // The rows share inode 2; with 3 on one side it is another folder even where the file system
    // matches.
    other.inode = 3;
    EXPECT_FALSE(kv::os::SameFolder(c.a, other)) << c.what;
  }
}

TEST(VolumeIdentity, TextRoundTripsAndRefusesOtherShapes) {
  const FolderIdentity ids[] = {{0, 0, 0, ""}, {0xffffffffffffffffULL, UINT64_MAX, 1, "ABCD-1234"}, {42, 7, 9, ""}};
  for (const FolderIdentity& id : ids) {
    FolderIdentity back;
    ASSERT_TRUE(kv::os::ParseFolderIdentityText(kv::os::FolderIdentityText(id), back));
    EXPECT_EQ(back, id);
  }
  EXPECT_EQ(kv::os::FolderIdentityText({0x2a, 7, 9, "x-1"}), "000000000000002a\t7\t9\tx-1");
  // Among these are upper-case hex, too few hex digits, a sign, an empty inode and
  // 18446744073709551616, one more than 64 bits can hold. An empty UUID is allowed, as the round
  // trip above shows.
  const char* bad[] = {"",
                       "000000000000002a\t7\t9",
                       "000000000000002a\t7\t9\tx\textra",
                       "000000000000002A\t7\t9\t",
                       "2a\t7\t9\t",
                       "000000000000002a\t-7\t9\t",
                       "000000000000002a\t7\t18446744073709551616\t",
                       "000000000000002a\t7\t\t",
                       "000000000000002a\t7\t9\tu u"};
  for (const char* text : bad) {
    // Filled beforehand to show that a refused text leaves the caller's identity untouched.
    FolderIdentity id{1, 2, 3, "keep"};
    EXPECT_FALSE(kv::os::ParseFolderIdentityText(text, id)) << text;
    EXPECT_EQ(id, (FolderIdentity{1, 2, 3, "keep"})) << text;
  }
}

}  // namespace
