/*
 * Guards a backup's run with a lock file between processes and with RunGate() inside this one.
 * Enter takes the gate, then calls Acquire; Leave undoes both in reverse. An open descriptor in
 * fd_ is the held lock: Acquire stores it only once flock has succeeded and closes it on each
 * later exit.
 */
#include "engine/RunLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "engine/Executor.h"
#include "engine/FsHelpers.h"
#include "engine/SyncState.h"
#include "platform/os/Encoding.h"
#include "platform/os/Error.h"
#include "platform/os/FaultInjection.h"
#include "platform/os/Files.h"

namespace velm {

std::wstring RunLockPath(const std::wstring& stateFolder, const MirrorPair& pair) {
  return StateFilePath(stateFolder, pair, kRunLockSuffix);
}

RunLockResult BackupRunLock::Acquire(const std::wstring& stateFolder, const MirrorPair& pair, std::uint64_t waitMs,
                                     RunControl* control) {
  // A lock still held here would conflict with the newly opened descriptor, and the object would
  // wait for itself.
  Release();
  error_ = 0;
  const std::wstring path = RunLockPath(stateFolder, pair);
  const std::wstring folder = ParentFolder(path);
  if (!folder.empty() && !kv::os::CreatePrivateFolderTree(folder)) {
    error_ = kv::os::GetLastError();
    // Unavailable needs a nonzero code, since 0 from Error() means no failure.
    if (error_ == 0) error_ = kv::os::kErrPathNotFound;
    return RunLockResult::Unavailable;
  }
  if (kv::os::InjectedFault(kv::os::FaultOp::Open, path)) {
    error_ = kv::os::GetLastError();
    return RunLockResult::Unavailable;
  }
  // Close-on-exec: a helper program started during the run must not keep
  // the lock alive after this process is gone.
  const std::string bytes = kv::os::WideToBytes(path);
  int fd = -1;
  do {
    fd = ::open(bytes.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    error_ = kv::os::Win32FromErrnoForPath(errno, bytes);
    return RunLockResult::Unavailable;
  }
  kv::os::KeepToOwner(fd);

  // Fixed once, so retries cannot stretch the wait. With waitMs 0 the first refused try already
  // ends in Busy, without a sleep.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      fd_ = fd;
      return RunLockResult::Locked;
    }
    const int err = errno;
    // A held lock or a signal leads to another try; other errors are final.
    if (err != EWOULDBLOCK && err != EINTR) {
      error_ = kv::os::Win32FromErrno(err);
      ::close(fd);
      return RunLockResult::Unavailable;
    }
    if (IsCancelled(control)) {
      ::close(fd);
      return RunLockResult::Cancelled;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      ::close(fd);
      return RunLockResult::Busy;
    }
    // The last sleep is cut to the time left: waitMs 120 gives tries at about 0, 50, 100 and 120
    // ms.
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(std::chrono::milliseconds(kRunLockStepMs), deadline - now));
  }
}

void BackupRunLock::Release() {
  if (fd_ < 0) return;
  // Closing the only descriptor of the open file releases the lock.
  ::close(fd_);
  fd_ = -1;
}

RunLockResult BackupRunScope::Enter(const std::wstring& stateFolder, const MirrorPair& pair, std::uint64_t waitMs,
                                    RunControl* control) {
  // Keeps the lock order: an old run lock must not stay held while waiting for the gate.
  Leave();
  gate_ = std::unique_lock<std::timed_mutex>(RunGate(), std::defer_lock);
  // This wait has no time limit; waitMs counts only from Acquire on.
  while (!gate_.try_lock_for(std::chrono::milliseconds(100))) {
    if (IsCancelled(control)) return RunLockResult::Cancelled;
  }
  const RunLockResult result = lock_.Acquire(stateFolder, pair, waitMs, control);
  if (result == RunLockResult::Busy || result == RunLockResult::Cancelled) gate_.unlock();
  return result;
}

void BackupRunScope::Leave() {
  lock_.Release();
  if (gate_.owns_lock()) gate_.unlock();
}

}  // namespace velm
