#include "engine/RunControl.h"

#include <chrono>
#include <thread>

namespace velm {

void RunControl::SetCurrentFolder(const std::wstring& folder) {
  std::lock_guard<std::mutex> lock(mutex);
  currentFolder = folder;
}

std::wstring RunControl::GetCurrentFolder() {
  std::lock_guard<std::mutex> lock(mutex);
  return currentFolder;
}

bool WaitWhilePaused(RunControl* control) {
  if (!control) return true;
  while (control->pause.load() && !control->cancel.load())
    std::this_thread::sleep_for(std::chrono::milliseconds(kRunControlWaitStepMs));
  return !control->cancel.load();
}

bool IsCancelled(const RunControl* control) { return control && control->cancel.load(); }

std::timed_mutex& RunGate() {
  static std::timed_mutex gate;
  return gate;
}

}  // namespace velm
