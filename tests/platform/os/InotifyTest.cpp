/*
 * Exercises the inotify and folder-reading layer against the real kernel: which file system types
 * count as unwatchable, what a folder read yields, how a wait ends and how failures are reported.
 * Open calls give 0 or an errno value, while the other calls return a result and put the errno in
 * an out parameter. Tests that need files make their own temporary folder. The last test replaces
 * kernel limits with test hooks, whose order matters because each step builds on the allowance
 * left by the one before.
 */
#include "platform/os/Inotify.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>

#include "support/TempDir.h"

using kv::os::EntryType;
using kvtest::TempDir;

namespace {

using Clock = std::chrono::steady_clock;

// Rounds down to whole milliseconds, so 29.9 ms elapsed reads as 29.
long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

}  // namespace

TEST(InotifyFileSystems, RemoteAndFuseTypesAreUnwatchable) {
  struct Case {
    uint64_t magic;
    const char* name;  // empty: watchable
  } cases[] = {
      {0x6969, "nfs"},
      {0x517B, "smb"},
      {0xFF534D42, "cifs"},
      {0xFE534D42, "smb2"},
      {0x65735546, "fuse"},
      {0x01021997, "9p"},
      {0x00C36400, "ceph"},
      {0xEF53, ""} /* ext4 */,
      {0x01021994, ""} /* tmpfs */,
      {0x9123683E, ""} /* btrfs */,
      {0x58465342, ""} /* xfs */,
      {0x4D44, ""} /* vfat */,
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kv::os::FileSystemTypeName(c.magic), c.name) << std::hex << c.magic;
    // The expected flag comes from the name: "nfs" gives true, "" gives false. A type thus has a
    // name exactly when it is unwatchable.
    EXPECT_EQ(kv::os::IsUnwatchableFileSystem(c.magic), *c.name != '\0') << std::hex << c.magic;
  }
}

TEST(InotifyFolderReader, ListsNamesWithTypesWithoutDots) {
  TempDir dir;
  kvtest::WriteBytes(dir.sub("file.txt"), "x");
  kvtest::MakeDirs(dir.sub("sub"));
  ASSERT_EQ(::symlink(dir.sub("sub").c_str(), dir.sub("link").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir.sub("fifo").c_str(), 0600), 0);
  kvtest::WriteBytes(dir.sub("\xff raw"), "x");
  kv::os::FolderReader reader;
  ASSERT_EQ(reader.Open(dir.path()), 0);
  uint64_t magic = 0;
  EXPECT_EQ(reader.FileSystemMagic(magic), 0);
  EXPECT_NE(magic, 0u);
  // emplace reports false for a name already present, so an entry delivered twice fails the loop
  // below instead of vanishing in the map.
  std::map<std::string, EntryType> seen;
  std::string_view name;
  EntryType type;
  // Starts at a value other than 0, so the check after the loop proves that Next wrote the result
  // itself at the end of the folder.
  int err = -1;
  while (reader.Next(name, type, err)) EXPECT_TRUE(seen.emplace(std::string(name), type).second) << name;
  EXPECT_EQ(err, 0);
  std::map<std::string, EntryType> expected = {{"file.txt", EntryType::File},
                                               {"sub", EntryType::Folder},
                                               {"link", EntryType::Special},
                                               {"fifo", EntryType::Special},
                                               {"\xff raw", EntryType::File}};
  EXPECT_EQ(seen, expected);

  // A link to a folder, a file and a missing path do not open as folders.
  EXPECT_NE(reader.Open(dir.sub("link")), 0);
  // The same reader is reopened after a full listing. For the link any error will do; here the
  // exact errno counts.
  EXPECT_EQ(reader.Open(dir.sub("file.txt")), ENOTDIR);
  EXPECT_EQ(reader.Open(dir.sub("missing")), ENOENT);
}

TEST(InotifyFolderReader, ManyEntriesSpanSeveralReads) {
  TempDir dir;
  constexpr int kCount = 3000;  // well beyond one buffer of records
  // Each name has 26 to 29 bytes, so the names alone come to about 86 KB.
  for (int i = 0; i < kCount; ++i) kvtest::WriteBytes(dir.sub("entry-with-a-longer-name-" + std::to_string(i)), "");
  kv::os::FolderReader reader;
  ASSERT_EQ(reader.Open(dir.path()), 0);
  std::string_view name;
  EntryType type;
  int err = 0, count = 0;
  while (reader.Next(name, type, err)) ++count;
  EXPECT_EQ(err, 0);
  EXPECT_EQ(count, kCount);
}

TEST(InotifyWait, WakeSignalEndsAWaitAndTimeOutsReturnZero) {
  kv::os::Inotify in;
  ASSERT_EQ(in.Open(), 0);
  kv::os::WakeSignal wake;
  ASSERT_EQ(wake.Open(), 0);
  int err = 0;
  auto start = Clock::now();
  EXPECT_EQ(kv::os::WaitReadable(in.Fd(), wake.Fd(), 30, err), 0);
  // The 5 ms below the requested 30 leave room for rounding and timer granularity.
  EXPECT_GE(MsSince(start), 25);
  // The sleep makes it likely that the wait has begun before Set runs. If Set came first the wait
  // would still end, as the signal stays set. Only EXPECT checks may stand between here and join:
  // a failed ASSERT would return and destroy a joinable thread, which terminates the process.
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    wake.Set();
  });
  start = Clock::now();
  EXPECT_EQ(kv::os::WaitReadable(in.Fd(), wake.Fd(), -1, err), kv::os::kReadableB);
  // The wait has no time limit: only the wake ends it.
  EXPECT_LT(MsSince(start), 60000);
  setter.join();
  // It stays set.
  EXPECT_EQ(kv::os::WaitReadable(in.Fd(), wake.Fd(), 0, err), kv::os::kReadableB);
  char buf[256];
  EXPECT_EQ(in.Read(buf, sizeof buf, err), 0);  // nothing queued: no blocking
  EXPECT_EQ(err, 0);
}

TEST(InotifySeams, WatchLimitAndOpenFailure) {
  // Declared first and so destroyed last, after the folder and both Inotify objects.
  kv::os::InotifySeamScope scope;
  TempDir dir;
  kvtest::MakeDirs(dir.sub("a"));
  kvtest::MakeDirs(dir.sub("b"));
  kv::os::Inotify in;
  ASSERT_EQ(in.Open(), 0);
  kv::os::SetWatchLimitForTesting(1);
  int err = 0;
  EXPECT_GE(in.AddWatch(dir.sub("a"), IN_CREATE, err), 0);
  // The one allowed watch went to "a", so this fails with ENOSPC, the errno inotify itself gives
  // at its watch limit.
  EXPECT_EQ(in.AddWatch(dir.sub("b"), IN_CREATE, err), -1);
  EXPECT_EQ(err, ENOSPC);
  // A failing real call does not use up the allowance.
  kv::os::SetWatchLimitForTesting(1);
  EXPECT_EQ(in.AddWatch(dir.sub("missing"), IN_CREATE, err), -1);
  EXPECT_EQ(err, ENOENT);
  // Succeeds although "a" is still watched: the allowance counts from the latest call that set it,
  // not from the watches that exist.
  EXPECT_GE(in.AddWatch(dir.sub("b"), IN_CREATE, err), 0);
  kv::os::SetInotifyOpenFailureForTesting(EMFILE);
  kv::os::Inotify other;
  EXPECT_EQ(other.Open(), EMFILE);
  EXPECT_FALSE(other.IsOpen());
  kv::os::ClearInotifyTestSeams();
  EXPECT_EQ(other.Open(), 0);
  // The allowance of one was used up by "b", so success here shows that clearing lifts the watch
  // limit as well as the open failure.
  EXPECT_GE(other.AddWatch(dir.sub("a"), IN_CREATE, err), 0);
}
