#pragma once
// The engine's clocks and the time constants of its scheduling. Tests hand
// the engine shortened constants so that quiet periods, error waits and
// periodic scans pass in seconds; the program uses RealEngineClock().
#include <cstdint>
#include <functional>
#include <string>

namespace velm {

struct EngineClock {
  std::function<std::uint64_t()> monotonicMs;  // waits, retries, batching; empty: kv::os::TickCountMs
  std::function<std::int64_t()> wallMs;        // shown and stored times; empty: kv::os::NowUnixMs
  std::uint64_t quietMs = 1500;                // quiet time after the last watcher event
  std::uint64_t errorWaitMs = 30000;           // error wait of a backup whose roots failed
  std::uint64_t pollIntervalMs = 300000;       // periodic scan of a backup that cannot be watched
  std::uint64_t failedRecheckMs = 300000;      // failed paths are examined again after this
  std::uint64_t powerRetryMs = 60000;          // a backup waiting for mains power is looked at again
  std::uint64_t timerLookMs = 60000;           // the wall clock is looked at at least this often
  std::uint64_t pruneIntervalMs = 3600000;     // versions are pruned at most this often per backup
  // Longest wait for a backup's run lock that another process holds; the
  // executor's retry budget (kRetryBudgetMs), after which the run is skipped.
  std::uint64_t runLockWaitMs = 120000;
  std::string powerSupplyRoot = "/sys/class/power_supply";

  std::uint64_t MonotonicNow() const;
  std::int64_t WallNow() const;
};

// The program's values.
inline EngineClock RealEngineClock() { return EngineClock{}; }

}  // namespace velm
