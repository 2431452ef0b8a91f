#include "platform/os/FaultInjection.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/os/Error.h"

namespace kv::os {

namespace {

struct ArmedRule {
  int id;
  FaultRule rule;
  uint64_t matched = 0;
  uint32_t fired = 0;
};

struct Registry {
  std::mutex mutex;
  std::vector<ArmedRule> rules;  // fired-out rules stay so FaultsFired can report them
  int nextId = 1;
  FaultObserver observer;
};

// Number of rules that can still fire, plus one while an observer is set;
// the fast path reads only this.
std::atomic<int> g_live{0};

Registry& Reg() {
  static Registry* reg = new Registry;  // never destroyed: operations may run during exit
  return *reg;
}

bool PathMatches(const FaultRule& r, std::wstring_view path) {
  if (!r.pathExact.empty() && path != r.pathExact) return false;
  if (!r.pathContains.empty() && path.find(r.pathContains) == std::wstring_view::npos) return false;
  return true;
}

bool Exhausted(const ArmedRule& a) { return a.rule.times != kFaultAlways && a.fired >= a.rule.times; }

}  // namespace

int ArmFault(const FaultRule& rule) {
  Registry& reg = Reg();
  std::lock_guard lock(reg.mutex);
  ArmedRule a{reg.nextId++, rule};
  if (a.rule.atCall == 0) a.rule.atCall = 1;
  reg.rules.push_back(a);
  if (!Exhausted(a)) g_live.fetch_add(1, std::memory_order_relaxed);
  return a.id;
}

uint32_t FaultsFired(int id) {
  Registry& reg = Reg();
  std::lock_guard lock(reg.mutex);
  for (const auto& a : reg.rules) {
    if (a.id == id) return a.fired;
  }
  return 0;
}

void ClearFaults() {
  Registry& reg = Reg();
  std::lock_guard lock(reg.mutex);
  reg.rules.clear();
  reg.observer = nullptr;
  g_live.store(0, std::memory_order_relaxed);
}

void SetFaultObserver(FaultObserver observer) {
  Registry& reg = Reg();
  std::lock_guard lock(reg.mutex);
  const bool had = static_cast<bool>(reg.observer);
  reg.observer = std::move(observer);
  const bool has = static_cast<bool>(reg.observer);
  if (has && !had) g_live.fetch_add(1, std::memory_order_relaxed);
  if (had && !has) g_live.fetch_sub(1, std::memory_order_relaxed);
}

bool InjectedFault(FaultOp op, std::wstring_view path, std::wstring_view otherPath) {
  if (g_live.load(std::memory_order_relaxed) == 0) return false;
  Registry& reg = Reg();
  bool fired = false;
  uint32_t code = 0;
  FaultObserver observer;
  {
    std::lock_guard lock(reg.mutex);
    for (auto& a : reg.rules) {
      if (a.rule.op != op || Exhausted(a)) continue;
      bool match = PathMatches(a.rule, path) || (!otherPath.empty() && PathMatches(a.rule, otherPath));
      if (!match) continue;
      ++a.matched;
      if (a.matched < a.rule.atCall) continue;
      ++a.fired;
      if (Exhausted(a)) g_live.fetch_sub(1, std::memory_order_relaxed);
      fired = true;
      code = a.rule.code;
      break;
    }
    observer = reg.observer;
  }
  if (observer) observer(op, path, otherPath, fired);
  // Last, so that the observer cannot overwrite the failure's code.
  if (fired) SetLastError(code);
  return fired;
}

}  // namespace kv::os
