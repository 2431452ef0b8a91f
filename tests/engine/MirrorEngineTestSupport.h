#pragma once
// Shared pieces of the engine tests: a fast clock, pair and option builders,
// waiting for a status condition, and small file helpers.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/MirrorEngine.h"
#include "engine/RunHistory.h"
#include "engine/SyncState.h"
#include "engine/ZipBackup.h"
#include "platform/os/Encoding.h"
#include "support/TempDir.h"

namespace velm {

// Reaches the engine's event intake, for events a real watcher cannot be
// made to send on demand, and the steps of a run's end.
struct MirrorEngineTestPeer {
  static void Deliver(MirrorEngine& engine, std::size_t i, const std::wstring& root, const FsEvent& event) {
    engine.OnFsEvent(i, root, event);
  }
  // Called at each step of every run's end, on the scheduler thread; set
  // before Start.
  static void OnRunEnd(MirrorEngine& engine, std::function<void(RunEndStep)> hook) {
    engine.runEndHook_ = std::move(hook);
  }
};

}  // namespace velm

namespace kvtest {

using namespace std::chrono_literals;

// Scheduling constants shortened so that each test runs in seconds.
inline velm::EngineClock FastClock() {
  velm::EngineClock c;
  c.quietMs = 150;
  c.errorWaitMs = 400;
  c.pollIntervalMs = 800;
  c.failedRecheckMs = 800;
  c.powerRetryMs = 200;
  c.timerLookMs = 200;
  return c;
}

inline velm::MirrorOptions TestDefaults(const TempDir& dir) {
  velm::MirrorOptions o;
  o.stateFolder = dir.wsub(L"state");
  o.batchDelayMs = 1000;
  o.retryCount = 0;
  o.retryWaitMs = 0;
  return o;
}

inline velm::MirrorPair MakePair(const TempDir& dir, velm::Schedule run, const std::wstring& src = L"src",
                                 const std::wstring& dst = L"dst") {
  velm::MirrorPair p;
  p.src = dir.wsub(src);
  p.dst = dir.wsub(dst);
  p.run = run;
  return p;
}

// How long a wait for a state goes on before the test is taken to hang. It
// only ends a hung test: a loaded machine may take many times longer than an
// idle one, and each wait ends as soon as its state is reached.
inline constexpr std::chrono::milliseconds kHungWait = 60s;

// Polls the engine's snapshot until pred holds for pair i or the time is up.
inline bool WaitForStatus(velm::MirrorEngine& engine, std::size_t i,
                          const std::function<bool(const velm::PairStatus&)>& pred,
                          std::chrono::milliseconds limit = kHungWait) {
  auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto st = engine.GetStatus();
    if (i < st.size() && pred(st[i])) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
}

inline bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit = kHungWait) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Idle after at least one completed run.
inline bool IdleSynced(const velm::PairStatus& s) {
  return s.activity == velm::PairActivity::Idle && s.synced && !s.pending;
}

inline std::vector<velm::RunRecord> History(const velm::MirrorOptions& defaults, const velm::MirrorPair& pair) {
  std::vector<velm::RunRecord> runs;
  velm::LoadRunHistory(defaults.stateFolder, pair, runs);
  return runs;  // newest first
}

inline std::string BigContent(std::size_t bytes) {
  std::string s(bytes, 'x');
  for (std::size_t i = 0; i < bytes; i += 4096) s[i] = static_cast<char>('a' + (i / 4096) % 26);
  return s;
}

// Installs the ZIP runner for a test's lifetime and puts back what was there.
class ZipRunnerScope {
 public:
  ZipRunnerScope() : m_previous(velm::GetArchiveRunner()) { velm::SetArchiveRunner(&velm::RunZipBackup); }
  ~ZipRunnerScope() { velm::SetArchiveRunner(m_previous); }
  ZipRunnerScope(const ZipRunnerScope&) = delete;
  ZipRunnerScope& operator=(const ZipRunnerScope&) = delete;

 private:
  velm::ArchiveRunnerFn m_previous;
};

}  // namespace kvtest
