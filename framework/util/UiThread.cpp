#include "framework/util/UiThread.h"

#include <atomic>

namespace {

// Atomic: worker threads ask while the main frame records it.
std::atomic<std::thread::id> g_uiThread{std::thread::id()};

}  // namespace

void SetUiThreadId(std::thread::id id) { g_uiThread.store(id); }

std::thread::id GetUiThreadId() { return g_uiThread.load(); }

BOOL IsUiThread() {
  const std::thread::id ui = g_uiThread.load();
  return ui != std::thread::id() && ui == std::this_thread::get_id() ? TRUE : FALSE;
}
