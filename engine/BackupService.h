#pragma once
// The one process-wide object through which the user interface reaches the
// engine. It owns the MirrorEngine, keeps copies of the backup list and the
// default options last handed over, completes the defaults before they reach
// the engine (state folder, the program's shadow-copy option), and keeps a
// transfer-rate history per backup for the start page.
//
// Threads: every caller is on the user-interface thread. The service mutex
// guards jobs, defaults and rates; SetJobs and Start call into the engine
// while holding it (lock order: service mutex, then engine mutex, then the
// run control's mutex). GetState, PauseAll and Resume take only the engine
// mutex, and the engine's own controls (Engine()) are called without the
// service mutex. The one exception is RunSelection: it touches neither the
// service nor the engine, so a worker thread calls it, and hands its outcome
// to the user-interface thread, which reports it with NoteOutsideRun.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/BackupJob.h"
#include "engine/EngineClock.h"
#include "engine/EngineTypes.h"
#include "engine/MirrorEngine.h"
#include "engine/MirrorOptions.h"

namespace velm {

inline constexpr std::size_t kRateSamples = 60;       // one per second: the last minute
inline constexpr std::size_t kRateRecentSamples = 5;  // a job counts as transferring within these
inline constexpr std::int64_t kRateSampleMs = 1000;

// The transfer-rate history of one backup: bytes per second, one sample per
// elapsed second, the newest kRateSamples kept in a ring. A new history is
// all zero.
struct RateHistory {
  std::array<float, kRateSamples> samples{};
  std::uint64_t head = 0;   // index of the next sample to write
  std::uint64_t count = 0;  // valid samples, at most kRateSamples
  bool hasBase = false;
  std::int64_t baseMs = 0;      // time of the baseline, ms since 1970 UTC
  std::uint64_t baseBytes = 0;  // the backup's summed bytesCopied at the baseline

  // One sampling at nowMs of the backup's summed bytes copied. Less than a
  // second after the baseline nothing changes, so that short intervals add
  // up. A clock or counter that went back (the engine restarted and reset
  // its counters) only takes a new baseline. A gap of several seconds writes
  // the average rate once per elapsed second, at most kRateSamples times.
  void AddSample(std::int64_t nowMs, std::uint64_t bytes);
  // The newest sample, or 0 when the history is empty.
  float Newest() const;
  // The i-th newest valid sample (0: newest); 0 outside the valid ones.
  float Recent(std::size_t i) const;
};

// Reads the program's shadow-copy option ("UseVss" of the program options).
// The application installs its reader at start; without one the option's own
// default (on) applies. Called at every hand-over, outside the service mutex.
using UseVssOptionReader = std::function<bool()>;
void SetUseVssOptionReader(UseVssOptionReader reader);
bool ReadUseVssOption();

class BackupService {
 public:
  BackupService();
  // For tests: an engine with shortened time constants.
  explicit BackupService(EngineClock clock);
  // Releases the copies, then stops the engine (joining its threads) and
  // destroys it. Must not run on the engine's scheduler thread.
  ~BackupService();
  BackupService(const BackupService&) = delete;
  BackupService& operator=(const BackupService&) = delete;

  // Hands a configuration to the engine. The defaults are completed first:
  // with the program's shadow-copy option on, useVss is set (off leaves the
  // project's value); an empty stateFolder becomes GetDefaultStateFolder().
  // The rate histories follow the job count: existing ones stay, new ones
  // are empty, surplus ones go. How a hand-over during a run is applied is
  // the engine's decision (MirrorEngine::SetPairs).
  void SetJobs(const std::vector<BackupJob>& jobs, const MirrorOptions& defaults);

  // MirrorEngine::Start: false when the engine is already on or there are no
  // jobs. Throws std::system_error when the scheduler thread cannot be made.
  // The job given as requested runs as the start's first request.
  bool Start(bool paused = false, std::size_t requested = kNoPair);
  // Engine-wide pause and its end (the start page's pause button).
  void PauseAll();
  void Resume();
  EngineState GetState();

  // One rate sample per job (nowMs: ms since 1970 UTC; statuses: the
  // engine's records in job order). A status list of another length than the
  // histories replaces them all by new, empty ones.
  void SampleRates(std::int64_t nowMs, const std::vector<PairStatus>& statuses);
  // The job's current rate in bytes per second: the newest sample while one
  // of the newest kRateRecentSamples is positive, else 0 (also for an
  // invalid index or an empty history).
  float CurrentRate(std::size_t i);

  // Copies of what the service holds, as last handed over (defaults completed).
  std::vector<BackupJob> GetJobs();
  MirrorOptions GetDefaults();
  // Copy of job i's history; false for an invalid index.
  bool GetRateHistory(std::size_t i, RateHistory& out);

  // Carries out a selection of a backup's planned operations (the preview's
  // "Run selection") through the steps of the engine's runs
  // (MirrorEngine::RunSelection). Any thread; the caller holds RunGate().
  static SelectionOutcome RunSelection(SelectionRun request, RunControl* control) {
    return MirrorEngine::RunSelection(std::move(request), control);
  }
  // Tells the engine of a selection's outcome, so that the backup's card
  // counts it as any run's (MirrorEngine::NoteOutsideRun). False when
  // nothing ran (cancelled while waiting) or the engine holds no such backup.
  bool NoteOutsideRun(const MirrorPair& pair, const SelectionOutcome& outcome) {
    return outcome.ran && engine->NoteOutsideRun(pair, outcome.record);
  }

  // The engine's own controls, as MirrorEngine's of the same names; they
  // take no service mutex. Call them without holding anything the engine
  // might wait for.
  void Stop() { engine->Stop(); }
  unsigned RunAll() { return engine->RunAll(); }
  bool RunNow(std::size_t i) { return engine->RunNow(i); }
  bool Cancel(std::size_t i) { return engine->Cancel(i); }
  void SetPaused(std::size_t i, bool paused) { engine->SetPaused(i, paused); }
  bool ConfirmDeletes(std::size_t i) { return engine->ConfirmDeletes(i); }
  void SkipHeldDeletes() { engine->SkipHeldDeletes(); }
  std::vector<PairStatus> GetStatus() { return engine->GetStatus(); }
  MirrorEngine::Snapshot GetSnapshot() { return engine->GetSnapshot(); }

  // The owned engine itself, for tests that drive it; the program reaches it
  // through the calls above.
  MirrorEngine& Engine() { return *engine; }

 private:
  std::mutex mutex;
  const std::unique_ptr<MirrorEngine> engine;
  std::vector<BackupJob> jobs;
  MirrorOptions defaults;
  std::vector<RateHistory> rates;
};

// The process-wide service, created on the first call (safe against
// concurrent first calls); the same object on every later call. The first
// call also installs the ZIP runner into the engine (SetArchiveRunner, once
// per process) and registers ShutdownBackupService to run at exit as a
// safety net.
//
// After ShutdownBackupService a call throws std::logic_error: a caller that
// still runs then (a late timer) is a fault of the exit order, and a new
// service would start an engine after exit began. Such callers ask
// BackupServiceIsShutDown() first.
BackupService& GetBackupService();

// Stops the engine and destroys the service, joining every engine thread,
// before static destruction begins. The owner calls it once the main window
// and every page that polls the service are gone; references obtained from
// GetBackupService are invalid afterwards. Idempotent; also closes the
// service to later calls when it was never created.
void ShutdownBackupService();
bool BackupServiceIsShutDown();

}  // namespace velm
