#pragma once
// Pause and cancel block of the running backup, and the process-wide gate that
// keeps an engine run and the execution of a previewed plan apart.
#include <atomic>
#include <mutex>
#include <string>

namespace velm {

// Written by the user-interface thread, read without a lock by the thread that
// runs the backup. currentFolder is guarded by `mutex`, always the last lock taken.
struct RunControl {
  std::atomic<bool> cancel{false};
  std::atomic<bool> pause{false};
  std::mutex mutex;
  std::wstring currentFolder;

  void SetCurrentFolder(const std::wstring& folder);
  std::wstring GetCurrentFolder();
};

// Step of the pause wait; a cancel during a pause is seen within one step.
inline constexpr int kRunControlWaitStepMs = 100;

// While paused and not cancelled, sleeps in steps of kRunControlWaitStepMs.
// Returns false when the run is cancelled (the caller stops its work), true to
// go on. A null control never waits and is never cancelled.
bool WaitWhilePaused(RunControl* control);

// True when a cancel has been asked for; false for a null control.
bool IsCancelled(const RunControl* control);

// The process-wide gate: the scheduler holds it for a whole run, the preview's
// execute thread tries it for 100 ms at a time. Never taken under the engine mutex.
std::timed_mutex& RunGate();

}  // namespace velm
