#include "platform/os/Inotify.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

namespace kv::os {

namespace {

struct Seams {
  std::atomic<bool> any{false};
  std::mutex mutex;
  int openFailure = 0;
  bool limitArmed = false;
  uint32_t addsLeft = 0;
  std::map<std::string, uint64_t> magic;
};

Seams& TheSeams() {
  static Seams seams;
  return seams;
}

void UpdateAny(Seams& s) {
  s.any.store(s.openFailure != 0 || s.limitArmed || !s.magic.empty(), std::memory_order_relaxed);
}

int CloseRetryless(int fd) {
  // close is not retried on EINTR: Linux has released the descriptor anyway.
  return fd >= 0 ? ::close(fd) : 0;
}

// Large enough for some hundred entries per call; reused for every folder.
constexpr size_t kDentsBuffer = 32 * 1024;

}  // namespace

Inotify::~Inotify() { Close(); }

int Inotify::Open() {
  Close();
  Seams& s = TheSeams();
  if (s.any.load(std::memory_order_relaxed)) {
    std::lock_guard lock(s.mutex);
    if (s.openFailure != 0) return s.openFailure;
  }
  int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return errno;
  fd_ = fd;
  return 0;
}

void Inotify::Close() {
  CloseRetryless(fd_);
  fd_ = -1;
}

void Inotify::CloseInBackground() {
  if (fd_ < 0) return;
  int fd = fd_;
  fd_ = -1;
  try {
    std::thread([fd] { CloseRetryless(fd); }).detach();
  } catch (...) {
    CloseRetryless(fd);
  }
}

int Inotify::AddWatch(const std::string& path, uint32_t mask, int& err) {
  Seams& s = TheSeams();
  bool counted = false;
  if (s.any.load(std::memory_order_relaxed)) {
    std::lock_guard lock(s.mutex);
    if (s.limitArmed) {
      if (s.addsLeft == 0) {
        err = ENOSPC;
        return -1;
      }
      counted = true;
    }
  }
  int wd = ::inotify_add_watch(fd_, path.c_str(), mask);
  if (wd < 0) {
    err = errno;
    return -1;
  }
  if (counted) {
    std::lock_guard lock(s.mutex);
    if (s.limitArmed && s.addsLeft > 0) --s.addsLeft;
  }
  err = 0;
  return wd;
}

void Inotify::RemoveWatch(int wd) {
  if (fd_ >= 0 && wd >= 0) ::inotify_rm_watch(fd_, wd);
}

ssize_t Inotify::Read(void* buffer, size_t size, int& err) {
  for (;;) {
    ssize_t n = ::read(fd_, buffer, size);
    if (n >= 0) {
      err = 0;
      return n;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN) {
      err = 0;
      return 0;
    }
    err = errno;
    return -1;
  }
}

WakeSignal::~WakeSignal() { Close(); }

int WakeSignal::Open() {
  Close();
  int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return errno;
  fd_ = fd;
  return 0;
}

void WakeSignal::Close() {
  CloseRetryless(fd_);
  fd_ = -1;
}

void WakeSignal::Set() {
  if (fd_ < 0) return;
  uint64_t one = 1;
  // The counter is never read back, so it stays non-zero (readable); a full
  // counter (EAGAIN) is set already.
  while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

int WaitReadable(int a, int b, int timeoutMs, int& err) {
  struct pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  for (;;) {
    int n = ::poll(fds, 2, timeoutMs < 0 ? -1 : timeoutMs);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return -1;
    }
    err = 0;
    if (n == 0) return 0;
    int bits = 0;
    // An error or hang-up on a descriptor counts as readable, so that the
    // following read reports it instead of the wait spinning.
    if (fds[0].revents) bits |= kReadableA;
    if (fds[1].revents) bits |= kReadableB;
    return bits;
  }
}

FolderReader::FolderReader() : buffer_(kDentsBuffer) {}

FolderReader::~FolderReader() { Close(); }

int FolderReader::Open(const std::string& path) {
  Close();
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  fd_ = fd;
  path_ = path;
  pos_ = end_ = 0;
  return 0;
}

int FolderReader::FileSystemMagic(uint64_t& magic) {
  Seams& s = TheSeams();
  if (s.any.load(std::memory_order_relaxed)) {
    std::lock_guard lock(s.mutex);
    auto it = s.magic.find(path_);
    if (it != s.magic.end()) {
      magic = it->second;
      return 0;
    }
  }
  struct statfs st;
  if (::fstatfs(fd_, &st) != 0) return errno;
  // f_type is signed on some ABIs; the magic numbers are 32-bit patterns.
  magic = static_cast<uint32_t>(st.f_type);
  return 0;
}

bool FolderReader::Next(std::string_view& name, EntryType& type, int& err) {
  err = 0;
  for (;;) {
    if (pos_ >= end_) {
      ssize_t n = ::getdents64(fd_, buffer_.data(), buffer_.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        err = errno;
        return false;
      }
      if (n == 0) return false;
      pos_ = 0;
      end_ = static_cast<size_t>(n);
    }
    // Entries are copied out field by field: the buffer gives no alignment
    // guarantee for the record type.
    const char* rec = buffer_.data() + pos_;
    unsigned short reclen;
    std::memcpy(&reclen, rec + offsetof(struct dirent64, d_reclen), sizeof reclen);
    unsigned char dtype = static_cast<unsigned char>(rec[offsetof(struct dirent64, d_type)]);
    const char* n = rec + offsetof(struct dirent64, d_name);
    pos_ += reclen;
    if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
    name = std::string_view(n);
    if (dtype == DT_UNKNOWN) {
      // Some file systems report no entry types; only they cost a stat.
      struct stat st;
      if (::fstatat(fd_, n, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;  // removed since it was read
        type = EntryType::Special;
        return true;
      }
      type = S_ISDIR(st.st_mode) ? EntryType::Folder : S_ISREG(st.st_mode) ? EntryType::File : EntryType::Special;
      return true;
    }
    type = dtype == DT_DIR ? EntryType::Folder : dtype == DT_REG ? EntryType::File : EntryType::Special;
    return true;
  }
}

void FolderReader::Close() {
  CloseRetryless(fd_);
  fd_ = -1;
  pos_ = end_ = 0;
}

std::string_view FileSystemTypeName(uint64_t magic) {
  switch (magic) {
    case 0x6969:
      return "nfs";
    case 0x517B:
      return "smb";
    case 0xFF534D42:
      return "cifs";
    case 0xFE534D42:
      return "smb2";
    case 0x65735546:
      return "fuse";
    case 0x01021997:
      return "9p";
    case 0x00C36400:
      return "ceph";
    case 0x5346414F:
    case 0x6B414653:
      return "afs";
    case 0x73757245:
      return "coda";
    case 0x564C:
      return "ncp";
    case 0x7461636F:
      return "ocfs2";
    case 0x01161970:
      return "gfs2";
    case 0x0BD00BD0:
      return "lustre";
    case 0x47504653:
      return "gpfs";
    case 0x786F4256:
      return "vboxsf";
    case 0x20030528:
      return "orangefs";
    default:
      return {};
  }
}

bool IsUnwatchableFileSystem(uint64_t magic) { return !FileSystemTypeName(magic).empty(); }

bool ReadInotifySetting(std::string_view name, uint64_t& value) {
  std::ifstream in("/proc/sys/fs/inotify/" + std::string(name));
  unsigned long long v = 0;
  if (!(in >> v)) return false;
  value = v;
  return true;
}

void SetInotifyOpenFailureForTesting(int err) {
  Seams& s = TheSeams();
  std::lock_guard lock(s.mutex);
  s.openFailure = err;
  UpdateAny(s);
}

void SetWatchLimitForTesting(uint32_t adds) {
  Seams& s = TheSeams();
  std::lock_guard lock(s.mutex);
  s.limitArmed = true;
  s.addsLeft = adds;
  UpdateAny(s);
}

void SetFileSystemMagicForTesting(const std::string& path, uint64_t magic) {
  Seams& s = TheSeams();
  std::lock_guard lock(s.mutex);
  s.magic[path] = magic;
  UpdateAny(s);
}

void ClearInotifyTestSeams() {
  Seams& s = TheSeams();
  std::lock_guard lock(s.mutex);
  s.openFailure = 0;
  s.limitArmed = false;
  s.addsLeft = 0;
  s.magic.clear();
  UpdateAny(s);
}

}  // namespace kv::os
