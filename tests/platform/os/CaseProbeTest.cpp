#include "platform/os/CaseProbe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/Encoding.h"
#include "platform/os/FaultInjection.h"
#include "platform/os/Files.h"
#include "support/TempDir.h"

extern char** environ;

using kv::os::CaseProbeMethod;
using kv::os::FolderFoldsCase;
using kvtest::TempDir;

namespace {

std::string FindProgram(const std::string& name) {
  std::string dirs = std::getenv("PATH") ? std::getenv("PATH") : "";
  dirs += ":/usr/sbin:/sbin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

// Runs a program with its output discarded; its exit status, or -1.
int Run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A small FAT file system in an image file, mounted through FUSE: a real
// case-insensitive file system without privileges for kernel mounts.
class FatMount {
 public:
  explicit FatMount(const std::string& folder) : folder_(folder), image_(folder + "/fat.img"), mount_(folder + "/fat") {}
  ~FatMount() { Unmount(); }
  FatMount(const FatMount&) = delete;
  FatMount& operator=(const FatMount&) = delete;

  // Empty when mounted, else the reason; skip tells that this machine cannot
  // mount through FUSE at all.
  std::string Mount(bool& skip) {
    skip = false;
    int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fuse < 0) {
      skip = true;
      return "/dev/fuse is missing or cannot be opened here; a FAT file system cannot be mounted through FUSE";
    }
    ::close(fuse);
    std::string mkfs = FindProgram("mkfs.vfat");
    std::string fusefat = FindProgram("fusefat");
    if (mkfs.empty()) return "mkfs.vfat (Debian package dosfstools) is not installed";
    if (fusefat.empty()) return "fusefat (Debian package fusefat) is not installed";
    int fd = ::open(image_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::ftruncate(fd, 16 << 20) != 0) return "cannot create the image file";
    ::close(fd);
    if (Run({mkfs, image_}) != 0) return "mkfs.vfat failed";
    if (::mkdir(mount_.c_str(), 0755) != 0) return "cannot create the mount point";
    if (Run({fusefat, "-o", "rw+", image_, mount_}) != 0) return "fusefat failed to mount the image";
    mounted_ = true;
    for (int i = 0; i < 100 && !IsMountPoint(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return IsMountPoint() ? std::string() : "the FAT file system did not appear at the mount point";
  }

  const std::string& path() const { return mount_; }
  std::wstring wpath() const { return kv::os::BytesToWide(mount_); }

 private:
  bool IsMountPoint() const {
    struct stat a, b;
    return ::stat(folder_.c_str(), &a) == 0 && ::stat(mount_.c_str(), &b) == 0 && a.st_dev != b.st_dev;
  }

  void Unmount() {
    if (!mounted_) return;
    std::string fusermount = FindProgram("fusermount");
    if (fusermount.empty()) fusermount = FindProgram("fusermount3");
    std::vector<std::string> command =
        fusermount.empty() ? std::vector<std::string>{FindProgram("umount"), mount_}
                           : std::vector<std::string>{fusermount, "-u", mount_};
    // A file system that is still busy for a moment is retried before it is
    // detached lazily, so the temporary folder can always be removed.
    for (int i = 0; i < 20 && IsMountPoint(); ++i) {
      if (Run(command) == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (IsMountPoint() && !fusermount.empty()) Run({fusermount, "-u", "-z", mount_});
    mounted_ = false;
  }

  std::string folder_, image_, mount_;
  bool mounted_ = false;
};

std::vector<std::string> Listing(const std::string& folder) {
  std::vector<kv::os::FolderItem> items;
  EXPECT_TRUE(kv::os::ListFolder(kv::os::BytesToWide(folder), items));
  std::vector<std::string> names;
  for (const auto& item : items) names.push_back(kv::os::WideToBytes(item.name));
  return names;
}

int ArmAlways(kv::os::FaultOp op, const std::wstring& contains) {
  kv::os::FaultRule rule;
  rule.op = op;
  rule.code = 5;
  rule.times = kv::os::kFaultAlways;
  rule.pathContains = contains;
  return kv::os::ArmFault(rule);
}

}  // namespace

TEST(CaseProbe, PlainTempFolderIsExactAndKeepsNoProbe) {
  TempDir dir;
  kvtest::WriteBytes(dir.sub("Existing.txt"), "x");
  CaseProbeMethod how = CaseProbeMethod::Assumed;
  EXPECT_FALSE(FolderFoldsCase(dir.wpath(), &how));
  EXPECT_EQ(how, CaseProbeMethod::ProbeFile);
  EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"Existing.txt"});
  EXPECT_FALSE(FolderFoldsCase(dir.wpath() + L"/"));  // a trailing slash changes nothing
}

TEST(CaseProbe, ReadOnlyFallbackOnACaseSensitiveFolder) {
  struct Case {
    const char* what;
    std::vector<std::string> entries;
    bool failLookups;  // every lookup of a spelling fails for another reason than absence
    bool folds;
    CaseProbeMethod how;
  } cases[] = {
      {"an entry with letters", {"123", "Readme.txt"}, false, false, CaseProbeMethod::ExistingEntry},
      {"two names differing only in case", {"a.txt", "A.txt"}, true, false, CaseProbeMethod::ExistingEntry},
      {"no entry with a letter", {"123", "4-5"}, false, true, CaseProbeMethod::Assumed},
      {"an empty folder", {}, false, true, CaseProbeMethod::Assumed},
      {"lookups that fail", {"Readme.txt"}, true, true, CaseProbeMethod::Assumed},
  };
  for (const auto& c : cases) {
    TempDir dir;
    for (const auto& name : c.entries) kvtest::WriteBytes(dir.sub(name), "x");
    kv::os::FaultScope scope;
    int open = ArmAlways(kv::os::FaultOp::Open, dir.wpath());  // the folder cannot be written
    if (c.failLookups) ArmAlways(kv::os::FaultOp::Stat, dir.wpath());
    CaseProbeMethod how = CaseProbeMethod::ProbeFile;
    EXPECT_EQ(FolderFoldsCase(dir.wpath(), &how), c.folds) << c.what;
    EXPECT_EQ(how, c.how) << c.what;
    EXPECT_GE(kv::os::FaultsFired(open), 1u) << c.what;
    EXPECT_EQ(Listing(dir.path()).size(), c.entries.size()) << c.what;
  }
}

TEST(CaseProbe, MissingFolderIsJudgedByItsNearestParent) {
  TempDir dir;
  kvtest::WriteBytes(dir.sub("Readme.txt"), "x");
  CaseProbeMethod how = CaseProbeMethod::ProbeFile;
  EXPECT_FALSE(FolderFoldsCase(dir.wsub(L"not/yet/there"), &how));
  EXPECT_EQ(how, CaseProbeMethod::ExistingEntry);
  EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"Readme.txt"});  // nothing written into the parent
}

TEST(CaseProbe, FatFileSystemFolds) {
  TempDir dir;
  FatMount fat(dir.path());
  bool skip = false;
  std::string why = fat.Mount(skip);
  if (skip) GTEST_SKIP() << why;
  ASSERT_TRUE(why.empty()) << why;

  CaseProbeMethod how = CaseProbeMethod::Assumed;
  EXPECT_TRUE(FolderFoldsCase(fat.wpath(), &how));
  EXPECT_EQ(how, CaseProbeMethod::ProbeFile);
  EXPECT_TRUE(Listing(fat.path()).empty());  // the probe is gone

  // Read-only: the folder cannot be written, an existing entry decides.
  kvtest::WriteBytes(fat.path() + "/Readme.txt", "x");
  {
    kv::os::FaultScope scope;
    ArmAlways(kv::os::FaultOp::Open, fat.wpath());
    EXPECT_TRUE(FolderFoldsCase(fat.wpath(), &how));
    EXPECT_EQ(how, CaseProbeMethod::ExistingEntry);
  }
  EXPECT_TRUE(FolderFoldsCase(fat.wpath() + L"/Backup/new", &how));
  EXPECT_EQ(how, CaseProbeMethod::ExistingEntry);
  EXPECT_EQ(Listing(fat.path()), std::vector<std::string>{"Readme.txt"});
}
