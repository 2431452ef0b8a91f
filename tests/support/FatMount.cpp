#include "support/FatMount.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/os/Encoding.h"

extern char** environ;

namespace kvtest {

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

}  // namespace

FatMount::FatMount(const TempDir& dir) : folder_(dir.path()), image_(dir.sub("fat.img")), mount_(dir.sub("fat")) {}

FatMount::~FatMount() { Unmount(); }

std::wstring FatMount::wpath() const { return kv::os::BytesToWide(mount_); }

std::string FatMount::Mount(bool& skip) {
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
  if (fd < 0 || ::ftruncate(fd, 16 << 20) != 0) {
    if (fd >= 0) ::close(fd);
    return "cannot create the image file";
  }
  ::close(fd);
  if (Run({mkfs, image_}) != 0) return "mkfs.vfat failed";
  if (::mkdir(mount_.c_str(), 0755) != 0 && errno != EEXIST) return "cannot create the mount point";
  if (Run({fusefat, "-o", "rw+", image_, mount_}) != 0) return "fusefat failed to mount the image";
  mounted_ = true;
  for (int i = 0; i < 100 && !IsMountPoint(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return IsMountPoint() ? std::string() : "the FAT file system did not appear at the mount point";
}

bool FatMount::IsMountPoint() const {
  struct stat a, b;
  return ::stat(folder_.c_str(), &a) == 0 && ::stat(mount_.c_str(), &b) == 0 && a.st_dev != b.st_dev;
}

void FatMount::Unmount() {
  if (!mounted_) return;
  std::string fusermount = FindProgram("fusermount");
  if (fusermount.empty()) fusermount = FindProgram("fusermount3");
  std::vector<std::string> command = fusermount.empty() ? std::vector<std::string>{FindProgram("umount"), mount_}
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

}  // namespace kvtest
