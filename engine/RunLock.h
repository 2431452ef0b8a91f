#pragma once
// One run of a backup at a time across processes. The program may run twice
// (the autostart copy in the tray and one started from the menu) with the
// same project; two runs of one backup at once would copy every file twice,
// race on the scratch files and the state file, and a two-way run could act
// on a state the other process wrote in the middle of it.
//
// The lock is an flock(2) on a file beside the backup's state in the state
// folder (StateFilePath with ".lock"). It is held for the whole run and dies
// with its holder: a process killed while holding it leaves the lock free at
// once. The file itself stays; removing it could let two processes lock two
// different files of the same name. Within one process two lock objects of
// the same backup exclude each other as well (each opens the file anew).
//
// Lock order: RunGate() first, then a backup's run lock; never a run lock
// with the engine mutex held.
#include <cstdint>
#include <mutex>
#include <string>

#include "engine/MirrorOptions.h"
#include "engine/RunControl.h"

namespace velm {

inline constexpr wchar_t kRunLockSuffix[] = L".lock";
// Step of the wait for a lock another process holds.
inline constexpr int kRunLockStepMs = 50;
// A run that did not get its backup's lock in time ends with this code
// (ERROR_SERVICE_ALREADY_RUNNING); ErrorText gives the user's reason.
inline constexpr std::int32_t kRunBusyError = 1056;

// The lock file of a backup: beside its state, history and last-run files.
std::wstring RunLockPath(const std::wstring& stateFolder, const MirrorPair& pair);

enum class RunLockResult {
  Locked,       // held until Release or destruction
  Busy,         // another holder kept it for the whole wait
  Cancelled,    // the run control was cancelled while waiting
  Unavailable,  // the lock file cannot be created or locked (Error() tells why)
};

class BackupRunLock {
 public:
  BackupRunLock() = default;
  ~BackupRunLock() { Release(); }
  BackupRunLock(const BackupRunLock&) = delete;
  BackupRunLock& operator=(const BackupRunLock&) = delete;

  // Takes the lock of the backup, waiting up to waitMs (0: one try) in steps
  // of kRunLockStepMs; a cancelled control ends the wait. The state folder is
  // created when missing. A lock already held by this object is released first.
  RunLockResult Acquire(const std::wstring& stateFolder, const MirrorPair& pair, std::uint64_t waitMs,
                        RunControl* control);
  bool Held() const { return fd_ >= 0; }
  void Release();
  // Why the last Acquire gave Unavailable (a Win32 code); 0 otherwise.
  std::uint32_t Error() const { return error_; }

 private:
  int fd_ = -1;
  std::uint32_t error_ = 0;
};

// What the preview holds while it executes a plan of one backup: RunGate(),
// taken in tries of 100 ms until it is free or the control is cancelled,
// then the backup's run lock, waited for up to waitMs. Both are released
// when the object goes away, the lock first.
class BackupRunScope {
 public:
  BackupRunScope() = default;
  ~BackupRunScope() { Leave(); }
  BackupRunScope(const BackupRunScope&) = delete;
  BackupRunScope& operator=(const BackupRunScope&) = delete;

  // Locked: the plan may run. Busy or Cancelled: nothing is held. Unavailable:
  // the gate is held and the plan may run, as an engine run then would.
  RunLockResult Enter(const std::wstring& stateFolder, const MirrorPair& pair, std::uint64_t waitMs,
                      RunControl* control);
  void Leave();
  bool HoldsGate() const { return gate_.owns_lock(); }
  const BackupRunLock& Lock() const { return lock_; }

 private:
  std::unique_lock<std::timed_mutex> gate_;
  BackupRunLock lock_;
};

}  // namespace velm
