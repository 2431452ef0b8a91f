#include "platform/os/TimeProbe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/os/Clock.h"
#include "platform/os/Encoding.h"
#include "platform/os/FaultInjection.h"
#include "platform/os/FileCopy.h"

namespace kv::os {

namespace {
// Answers kept at most; a run asks about the times of the files that differ.
constexpr size_t kMaxKnown = 65536;
}  // namespace

TimeProbe::TimeProbe(std::wstring folder) : folder_(std::move(folder)) {}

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
  if (known_.size() < kMaxKnown) known_.emplace(fileTime, stored);
  return true;
}

}  // namespace kv::os
