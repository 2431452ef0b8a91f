#include "framework/util/MessagePump.h"

#include <atomic>
#include <chrono>
#include <mutex>

namespace {

std::mutex& HookMutex() {
  static std::mutex m;
  return m;
}

PumpMessagesHook& Hook() {
  static PumpMessagesHook hook;
  return hook;
}

}  // namespace

void SetPumpMessagesHook(PumpMessagesHook hook) {
  std::lock_guard<std::mutex> lock(HookMutex());
  Hook() = std::move(hook);
}

int PumpWaitingMessages() {
  if (!IsUiThread()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return 0;
  }
  PumpMessagesHook hook;
  {
    std::lock_guard<std::mutex> lock(HookMutex());
    hook = Hook();
  }
  return hook ? hook() : 0;
}
