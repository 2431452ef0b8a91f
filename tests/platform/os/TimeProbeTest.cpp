#include "platform/os/TimeProbe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/os/Clock.h"
#include "platform/os/Encoding.h"
#include "platform/os/Error.h"
#include "platform/os/FaultInjection.h"
#include "platform/os/Files.h"
#include "support/FatMount.h"
#include "support/TempDir.h"

using namespace kv::os;
using kvtest::TempDir;

namespace {

uint64_t Ticks(int64_t sec, long nsec = 0) { return FileTimeFromTimespec(timespec{static_cast<time_t>(sec), nsec}); }

size_t Entries(const std::wstring& folder) {
  std::vector<FolderItem> items;
  EXPECT_TRUE(ListFolder(folder, items));
  return items.size();
}

// A file system that keeps nanoseconds keeps every time as it is given; the
// probe's scratch file goes with the probe.
TEST(TimeProbe, AnExactFileSystemKeepsEveryTime) {
  TempDir dir;
  {
    TimeProbe probe(dir.wpath());
    for (uint64_t t : {Ticks(1600000000, 123456700), Ticks(31536000), Ticks(4102444801), Ticks(1700000001)}) {
      uint64_t stored = 0;
      ASSERT_TRUE(probe.Stored(t, stored));
      EXPECT_EQ(stored, t);
    }
    EXPECT_EQ(Entries(dir.wpath()), 1u);  // the probe, under a scratch name
  }
  EXPECT_EQ(Entries(dir.wpath()), 0u);
}

TEST(TimeProbe, WithoutAnAnswerTheTimeStaysAsItIs) {
  TempDir dir;
  TimeProbe missing(dir.wsub(L"not-there"));
  uint64_t stored = 0;
  EXPECT_FALSE(missing.Stored(Ticks(1700000001), stored));
  EXPECT_EQ(stored, Ticks(1700000001));

  FaultScope faults;
  ArmFault({FaultOp::SetInfo, kErrAccessDenied, 1, kFaultAlways, L".kvtmp-", L""});
  TimeProbe refused(dir.wpath());
  EXPECT_FALSE(refused.Stored(Ticks(1700000001), stored));
  EXPECT_EQ(stored, Ticks(1700000001));
}

// Only a local file system that keeps times to below a second, the same for
// every reader, keeps exact times: not FAT or exFAT (local times, FAT's in
// 2-second steps), not one of whole seconds, not a share, not FUSE.
TEST(TimeProbe, FileSystemTypesThatKeepExactTimes) {
  struct Case {
    const char* name;
    uint32_t type;
    bool exact;
  } cases[] = {
      {"ext2/3/4", 0xEF53u, true},  {"tmpfs", 0x01021994u, true},  {"btrfs", 0x9123683Eu, true},
      {"xfs", 0x58465342u, true},   {"ntfs3", 0x7366746Eu, true},  {"f2fs", 0xF2F52010u, true},
      {"FAT", 0x4D44u, false},      {"exFAT", 0x2011BAB0u, false}, {"HFS+", 0x482Bu, false},
      {"ISO 9660", 0x9660u, false}, {"FUSE", 0x65735546u, false},  {"NFS", 0x6969u, false},
      {"CIFS", 0xFF534D42u, false}, {"SMB2", 0xFE534D42u, false},  {"9P", 0x01021997u, false},
  };
  for (const Case& c : cases) EXPECT_EQ(FileSystemKeepsExactTimes(c.type), c.exact) << c.name;
}

TEST(TimeProbe, ALocalFolderKeepsExactTimesAndAMissingOneIsNotTakenToDoSo) {
  TempDir dir;
  EXPECT_TRUE(KeepsExactTimes(dir.wpath()));
  {
    TimeProbe probe(dir.wpath());
    EXPECT_TRUE(probe.KeepsExactTimes());
  }
  EXPECT_EQ(Entries(dir.wpath()), 0u);
  EXPECT_FALSE(KeepsExactTimes(dir.wsub(L"not-there")));
  TimeProbe missing(dir.wsub(L"not-there"));
  EXPECT_FALSE(missing.KeepsExactTimes());
  // Where the probe cannot stamp its file, the type decides.
  FaultScope faults;
  ArmFault({FaultOp::SetInfo, kErrAccessDenied, 1, kFaultAlways, L".kvtmp-", L""});
  TimeProbe refused(dir.wpath());
  EXPECT_TRUE(refused.KeepsExactTimes());
}

// FAT keeps 1980 to 2107 in 2-second steps; what the driver makes of other
// times is its own affair, and the probe reports it as the driver does.
TEST(TimeProbe, FatKeepsTwoSecondStepsWithinItsRange) {
  TempDir dir;
  kvtest::FatMount fat(dir);
  KV_MOUNT_FAT_OR_SKIP(fat);
  TimeProbe probe(fat.wpath());
  EXPECT_FALSE(probe.KeepsExactTimes());
  EXPECT_FALSE(KeepsExactTimes(fat.wpath()));
  auto kept = [&](uint64_t t) {
    uint64_t stored = 0;
    EXPECT_TRUE(probe.Stored(t, stored));
    return stored;
  };
  EXPECT_EQ(kept(Ticks(1700000000)), Ticks(1700000000));
  const uint64_t odd = kept(Ticks(1700000001, 500000000));
  EXPECT_NE(odd, Ticks(1700000001, 500000000));
  EXPECT_EQ(odd % 20000000, Ticks(1700000000) % 20000000);  // whole 2-second steps
  EXPECT_NE(kept(Ticks(44000000)), Ticks(44000000));        // 1971
  // What a file given the time really holds afterwards is what the probe said.
  const std::string file = fat.path() + "/f.txt";
  kvtest::WriteBytes(file, "x");
  struct timespec ts[2] = {TimespecFromFileTime(Ticks(44000000)), TimespecFromFileTime(Ticks(44000000))};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), ts, 0), 0);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(FileTimeFromTimespec(st.st_mtim), kept(Ticks(44000000)));
}

}  // namespace
