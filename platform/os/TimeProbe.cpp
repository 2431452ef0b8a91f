/*
 * Finds out what a folder's file system makes of a file time, first from the type number statfs
 * gives and then by stamping a scratch file. Stored sets the time through the open descriptor,
 * reads it back with fstat and keeps the pair in known_, so a repeated question needs no system
 * call. KeepsExactTimes asks the type first and stamps just when the type promises exact times.
 * Both share the one scratch file, which Open makes on first need.
 */
#include "platform/os/TimeProbe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/os/Clock.h"
#include "platform/os/Encoding.h"
#include "platform/os/FaultInjection.h"
#include "platform/os/FileSystemKinds.h"
#include "platform/os/FileCopy.h"

namespace kv::os {

namespace {
// Answers kept at most; a run asks about the times of the files that differ.
constexpr size_t kMaxKnown = 65536;
constexpr uint64_t kTicksPerSecond = 10000000;
}  // namespace

bool FileSystemKeepsExactTimes(int64_t fsType) {
  switch (static_cast<uint32_t>(fsType)) {
    case 0x00004D44u:  // FAT (msdos, vfat)
    case 0x2011BAB0u:  // exFAT
    case 0x00004244u:  // HFS
    case 0x0000482Bu:  // HFS+
    case 0x00009660u:  // ISO 9660
      return false;
    default:
      return !IsNetworkOrFuseFileSystem(fsType);
  }
}

bool KeepsExactTimes(const std::wstring& path) {
  struct statfs fs;
  if (::statfs(WideToBytes(path).c_str(), &fs) != 0) return false;
  return FileSystemKeepsExactTimes(static_cast<int64_t>(fs.f_type));
}

TimeProbe::TimeProbe(std::wstring folder) : folder_(std::move(folder)) {}

// fd_ is set only after O_EXCL has created the file, so the unlink cannot hit a file that was
// there before, even though path_ is filled in earlier.
TimeProbe::~TimeProbe() {
  if (fd_ < 0) return;
  ::close(fd_);
  ::unlink(path_.c_str());
}

bool TimeProbe::Open() {
  if (fd_ >= 0) return true;
  if (failed_) return false;
  failed_ = true;  // one try per probe
  const std::wstring name = TempNameBeside(folder_ + L"/time-probe");
  if (InjectedFault(FaultOp::Open, name)) return false;
  path_ = WideToBytes(name);
  int fd;
  do {
    fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  fd_ = fd;
  failed_ = false;
  return true;
}

bool TimeProbe::KeepsExactTimes() {
  if (exact_ < 0) {
    bool exact = kv::os::KeepsExactTimes(folder_);
    // An even second and a fraction that no rounding to a coarser step
    // leaves in place.
    const uint64_t probe = FileTimeFromTimespec(timespec{1600000000, 123456700});
    uint64_t stored = 0;
    // The probe time ends in 1234567 ticks of 100 ns, so a remainder of 0 means the fraction was
    // dropped. When Stored fails, the answer from the type stands.
    if (exact && Stored(probe, stored)) exact = stored % kTicksPerSecond != 0;
    exact_ = exact ? 1 : 0;
  }
  return exact_ == 1;
}

bool TimeProbe::Stored(uint64_t fileTime, uint64_t& stored) {
  stored = fileTime;
  auto it = known_.find(fileTime);
  if (it != known_.end()) {
    stored = it->second;
    return true;
  }
  if (!Open()) return false;
  if (InjectedFault(FaultOp::SetInfo, BytesToWide(path_))) return false;
  const struct timespec t = TimespecFromFileTime(fileTime);
  const struct timespec times[2] = {t, t};
  struct stat st;
  if (::futimens(fd_, times) != 0 || ::fstat(fd_, &st) != 0) return false;
  stored = FileTimeFromTimespec(st.st_mtim);
  // Once the map is full, new times are still answered but stamped again at each question.
  if (known_.size() < kMaxKnown) known_.emplace(fileTime, stored);
  return true;
}

}  // namespace kv::os
