// Pseudo file systems told by their statfs type, and devtmpfs, which reports
// tmpfs's type, by its line in the mount table.
#include "platform/os/FileSystemKinds.h"

#include <gtest/gtest.h>

#include "support/TempDir.h"

namespace {

using namespace kv::os;

// A type outside the table must give an empty name rather than a failure. The second half of the
// cases guards file systems that hold real data, and zero, so an entry added too broadly shows up
// here.
TEST(FileSystemKinds, PseudoFileSystemsByTheirType) {
  struct Case {
    int64_t type;
    const char* name;
  } cases[] = {
      {0x9FA0, "proc"},
      {0x62656572, "sysfs"},
      {0x27E0EB, "cgroup"},
      {0x63677270, "cgroup2"},
      {0x64626720, "debugfs"},
      {0x73636673, "securityfs"},
      {0x74726163, "tracefs"},
      {0x6165676C, "pstore"},
      {static_cast<int64_t>(static_cast<int32_t>(0xCAFE4A11u)), "bpf"},  // negative where f_type is signed
      {0xCAFE4A11u, "bpf"},
      {0x62656570, "configfs"},
      {0xDE5E81E4u, "efivarfs"},
      {0x65735543, "fusectl"},
      {0x958458F6u, "hugetlbfs"},
      {0x19800202, "mqueue"},
      {0x0187, "autofs"},
      {0x42494E4D, "binfmt_misc"},
      {0x1CD1, "devpts"},
      {0xEF53, ""},      // ext4
      {0x01021994, ""},  // tmpfs holds real files
      {0x65735546, ""},  // FUSE: a user's data
      {0x9123683E, ""},  // btrfs
      {0x58465342, ""},  // xfs
      {0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(PseudoFileSystemName(c.type), c.name) << std::hex << c.type;
}

TEST(FileSystemKinds, MountTypeOfADeviceFromTheMountTable) {
  // The third field is the device and the type is the first field after the lone dash. Between
  // them stand none, one or two optional fields (shared, master), so the type cannot be found by
  // counting from the left.
  const std::string table =
      "22 1 0:21 / /proc rw,nosuid shared:12 - proc proc rw\n"
      "23 1 0:5 / /dev rw,nosuid shared:2 master:1 - devtmpfs udev rw,size=8000k\n"
      "24 23 0:25 / /dev/shm rw - tmpfs tmpfs rw\n"
      "25 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n"
      "garbage line without fields\n"
      "26 1 0:50 / /srv rw";  // cut short: no separator
  // Devices must match whole: 0:2 begins 0:21 and 0:25, and 0:5 begins 0:50, yet 0:2 gives nothing
  // and 0:5 gives devtmpfs. 0:50 is in the table, but its line ends before the type.
  struct Case {
    unsigned major, minor;
    const char* type;
  } cases[] = {
      {0, 5, "devtmpfs"}, {0, 25, "tmpfs"}, {8, 1, "ext4"}, {0, 21, "proc"}, {0, 50, ""}, {0, 2, ""}, {9, 9, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MountTypeOfDevice(table, c.major, c.minor), c.type) << c.major << ":" << c.minor;
  EXPECT_EQ(MountTypeOfDevice("", 0, 5), "");
}

TEST(FileSystemKinds, PathsOnThisMachine) {
  kvtest::TempDir dir;
  EXPECT_EQ(PseudoFileSystemOf(L"/proc"), "proc");
  EXPECT_EQ(PseudoFileSystemOf(L"/proc/self/fd"), "proc");
  EXPECT_EQ(PseudoFileSystemOf(L"/sys"), "sysfs");
  EXPECT_EQ(PseudoFileSystemOf(L"/sys/not/there/yet"), "sysfs") << "a path to be made is judged by its parent";
  EXPECT_EQ(PseudoFileSystemOf(dir.wpath()), "");
  // Neither new nor new/deeper exists, so the search has to climb more than one level to reach a
  // folder it can ask about.
  EXPECT_EQ(PseudoFileSystemOf(dir.wsub(L"new/deeper")), "");
  EXPECT_EQ(PseudoFileSystemOf(L""), "");
  EXPECT_EQ(PseudoFileSystemOf(L"relative/not/there"), "");
}

}  // namespace
