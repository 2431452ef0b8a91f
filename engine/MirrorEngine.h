#pragma once
// The one object that runs backups. It holds the backups handed over by the
// user interface, their effective options, one published status record per
// backup, the work waiting for each backup, the directory watchers, the
// in-memory two-way states, the run queue and the scheduler thread. The
// pages poll it (GetStatus); it sends no messages.
//
// Threads: the user-interface thread calls the public operations; the
// scheduler thread decides when a backup is due and runs it, one at a time,
// under RunGate(); the watcher threads deliver their events through
// OnFsEvent. Lock order: the façade's mutex, then the engine mutex, then the
// run control's mutex. RunGate() is never taken with the engine mutex held,
// and watchers are stopped (joined) only with it released, because their
// threads take it to deliver events.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/DirWatcher.h"
#include "engine/EngineClock.h"
#include "engine/EngineTypes.h"
#include "engine/Executor.h"
#include "engine/MirrorOp.h"
#include "engine/MirrorOptions.h"
#include "engine/RunControl.h"
#include "engine/RunHistory.h"
#include "engine/SyncState.h"

namespace velm {

class BackupRunLock;

// Progress of a ZIP run: current item, copied, failed, bytes done, files
// total, files done, bytes total.
using ProgressFn =
    std::function<void(const std::wstring& item, std::int32_t copied, std::int32_t failed, std::uint64_t bytesDone,
                       std::uint64_t filesTotal, std::uint64_t filesDone, std::uint64_t bytesTotal)>;

// Writes one ZIP backup: resolved pair, effective options, run control,
// progress function, the run's stats, the failed-side text. True when the
// archive was completed.
using ArchiveRunnerFn = bool (*)(const MirrorPair& resolved, const MirrorOptions& options, RunControl* control,
                                 const ProgressFn* progress, RunStats* stats, std::wstring* failedSide);

// The process-wide ZIP runner; null until the service installs one. While it
// is null a ZIP backup ends with kArchiveUnavailableError for its run.
void SetArchiveRunner(ArchiveRunnerFn runner);
ArchiveRunnerFn GetArchiveRunner();
inline constexpr std::int32_t kArchiveUnavailableError = 50;  // ERROR_NOT_SUPPORTED
// A ZIP backup to be encrypted whose password is not known does not start.
inline constexpr std::int32_t kZipPasswordMissingError = 0x20000201;

// Codes the engine itself sets for a backup's roots.
inline constexpr std::int32_t kSourceRootError = 3;     // source missing or unusable
inline constexpr std::int32_t kTargetRootError = 267;   // target unusable
inline constexpr std::int32_t kNestedRootsError = 161;  // roots nested, equal or empty
// Source and target are one folder reached by two paths (a bind mount, a
// link): said as such, since the two paths alone do not show it.
inline constexpr std::int32_t kSameFolderRootsError = 0x20000103;
// Recorded for a run that ended by an unexpected exception.
inline constexpr std::int32_t kRunExceptionError = 1359;  // ERROR_INTERNAL_ERROR
inline constexpr std::int32_t kOutOfMemoryError = 8;
// A state or history file of the backup could not be written.
inline constexpr std::int32_t kWriteFaultError = 29;  // ERROR_WRITE_FAULT

// Limits of one run and of the event intake.
inline constexpr std::size_t kMaxHeldDeletes = 200000;
inline constexpr std::size_t kMaxFailedPaths = 200;
inline constexpr std::size_t kMaxPendingPaths = 2000;
inline constexpr std::size_t kHeldRootCheckEvery = 50;

inline constexpr std::size_t kNoPair = static_cast<std::size_t>(-1);

// What the deletion guard weighs: the deletions a run holds (the count
// fields' sum; overflow when more were planned than could be held) and the
// entries its plan saw in the source and the target (seen[0], seen[1]),
// which count only when the plan covered the whole tree.
struct DeletionCounts {
  std::uint64_t held = 0;
  bool overflow = false;
  std::uint64_t seen[2] = {0, 0};
  bool wholePlan = false;
  bool twoWay = false;
};
// The first guard rule that holds for deletions not yet confirmed: an empty
// side against a full other side (EmptySide), more than guardMaxFiles
// (Count), more than guardPercent of the entries seen when at least 10
// (Percent); None when the deletions may run.
GuardReason JudgeDeletions(const DeletionCounts& deletions, const MirrorOptions& options);

// A selection of one backup's planned operations, as the preview of changes
// carries it out.
struct SelectionRun {
  MirrorPair pair;        // as configured: names the backup's files
  MirrorOptions options;  // the backup's effective options
  std::vector<MirrorOp> ops;
  // Entries the plan the operations came from saw in the source and the
  // target, and whether it planned the whole tree.
  std::uint64_t seen[2] = {0, 0};
  bool wholePlan = false;
  // The user confirmed the deletions the guard would hold.
  bool confirmed = false;
};
struct SelectionOutcome {
  bool ran = false;       // the run lock was had (not cancelled while waiting for it)
  bool ok = false;        // every step completed
  bool recorded = false;  // the history line was written
  GuardReason guard = GuardReason::None;
  std::uint64_t heldCount = 0;  // deletions the guard held
  std::wstring failedSide;      // "src" or "dst" for a root problem
  std::int32_t rootCode = 0;    // its code
  std::int32_t copied = 0;
  std::int32_t deleted = 0;
  std::int32_t failed = 0;
  std::uint64_t bytesCopied = 0;
  RunRecord record;  // the history line, for the backup's card
};
// The selection waits for another process's run of the backup in steps of this.
inline constexpr std::uint64_t kSelectionLockStepMs = 100;

// The places at the end of a run where the scheduler holds no engine lock, so
// that a request of the user can come in: the run is over but its result is
// not published yet; the result is published (the backup shows idle) while
// the scheduler still counts it as running; the run gate is released.
enum class RunEndStep { Finished, Published, GateReleased };

// Identity of a state file on disk: another writer changes one of these.
struct StateFileStamp {
  bool exists = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t mtimeSec = 0;
  std::int64_t mtimeNsec = 0;

  friend bool operator==(const StateFileStamp&, const StateFileStamp&) = default;
};
StateFileStamp StampStateFile(const std::wstring& path);

class MirrorEngine {
 public:
  MirrorEngine();
  explicit MirrorEngine(EngineClock clock);
  // The owner calls Stop first; a running engine is stopped here only so
  // that a forgotten Stop cannot end the process through a joinable thread.
  ~MirrorEngine();
  MirrorEngine(const MirrorEngine&) = delete;
  MirrorEngine& operator=(const MirrorEngine&) = delete;

  // Replaces the clock and time constants; refused (false) unless stopped.
  bool SetClock(EngineClock clock);

  // ---- controls (user-interface thread; each takes the engine mutex) ----
  // A new configuration. While a backup runs whose place or folders change,
  // the configuration waits for the end of that run.
  void SetPairs(std::vector<MirrorPair> pairs, MirrorOptions defaults);
  // Fresh counters and states, arms every backup and starts the scheduler
  // thread, paused when asked (as PauseAll leaves it, but without a moment
  // in which a run could begin). False when not stopped or without backups.
  // Throws std::system_error when the thread cannot be created. A backup
  // given as requested is asked to run as RunNow would ask it, before it is
  // armed: the first run a continuous or at-start backup makes anyway is
  // then that same run, so one request makes one run, and one history line
  // when the run cannot start.
  bool Start(bool paused = false, std::size_t requested = kNoPair);
  // Cancels a run under way, stops every watcher and joins the scheduler
  // thread. Throws std::system_error when called on the scheduler thread.
  void Stop();
  // Engine-wide pause of the service's pause button: no run starts, the
  // running backup waits.
  void PauseAll();
  void Resume();
  EngineState GetState();

  bool ConfirmDeletes(std::size_t i);
  unsigned RunAll();
  bool RunNow(std::size_t i);
  bool Cancel(std::size_t i);
  void SetPaused(std::size_t i, bool paused);
  void SkipHeldDeletes();
  // Carries out a selection of a backup's planned operations through the
  // steps of a run: the root checks, the deletion guard (its deletions held
  // unless confirmed), the backup's run lock (waited for until the control
  // is cancelled), execution, the flushes, the two-way state and the history
  // line. It touches no engine's state, so a worker thread may call it; the
  // caller holds RunGate() as the scheduler does for a run, and hands the
  // outcome to the user-interface thread, which tells the engine
  // (NoteOutsideRun). Not for a backup that writes an archive.
  static SelectionOutcome RunSelection(SelectionRun request, RunControl* control);
  // A run of the pair carried out outside the engine (the preview's): its
  // record joins the backup's counters and last run as any run's would.
  // False when the engine is stopped or holds no backup of that source and
  // target (or it is running now).
  bool NoteOutsideRun(const MirrorPair& pair, const RunRecord& record);

  // A copy of every status record; a running backup's carries the folder
  // its planner examines.
  std::vector<PairStatus> GetStatus();
  // The records together with the configuration they belong to, taken under
  // one lock: while a hand-over waits for a run to end, the records are still
  // in the order of the previous configuration, and only its pairs tell which
  // record is whose. targetFoldsCase holds, per record, 1 when the last full
  // run found the target to fold case, 0 when not, -1 before any run.
  struct Snapshot {
    std::vector<MirrorPair> pairs;
    std::vector<PairStatus> status;
    std::vector<int> targetFoldsCase;
  };
  Snapshot GetSnapshot();
  // A configuration waits for the end of the current run.
  bool HasPendingConfiguration();

 private:
  // Tests deliver watcher events that a real watcher cannot be made to send
  // on demand (queue overflow, unsupported file systems).
  friend struct MirrorEngineTestPeer;

  struct PairSlot {
    bool deleteConfirmed = false;
    bool pruned = false;
    std::uint64_t lastPruneAt = 0;
    PendingWork pending;
    bool runRequested = true;
    std::uint64_t retryAt = 0;
    PathSet failedPaths;
    std::uint64_t failedRecheckAt = 0;
    std::unique_ptr<DirWatcher> sourceWatcher;
    std::unique_ptr<DirWatcher> targetWatcher;
    // Shared with a run under way, so that a configuration hand-over that
    // resizes the lists cannot move or free the state the run works on.
    std::shared_ptr<SyncState> syncState = std::make_shared<SyncState>();
    bool syncStateLoaded = false;
    // The state file as this engine last read or wrote it. Another process
    // that ran the backup since has replaced it, and the next run reads it
    // again instead of acting on what it remembers.
    StateFileStamp syncStamp;
    // The last run was skipped because another process held the backup's run
    // lock; the retries of that series keep the reason and add no history.
    bool runLockSkipped = false;
    // The state file holds syncState as it is (it was loaded from there, or
    // saved there last), so a run that changes nothing need not write it.
    bool syncStateStored = false;
    std::int64_t nextDueMs = 0;
    bool manualRun = false;
    std::uint64_t lastEventAt = 0;
    std::uint64_t firstEventAt = 0;
    std::int32_t watchError = 0;
    bool polling = false;
    FsWatchCause pollingCause = FsWatchCause::None;
    std::uint64_t nextPollAt = 0;
    // Changes whenever the backup at this index is replaced, so that an
    // arming that read the old backup does not store its result for the new one.
    std::uint64_t generation = 0;
    // The target's case behaviour as the last full run probed it (-1: not
    // yet). Incremental runs reuse it: the probe file is itself a change
    // that a watched two-way target reports, so probing on every run would
    // make every run cause the next one.
    int foldsCase = -1;
    // The code of the last run that could not start and was recorded in the
    // history (0: none since a run started): the retries of one such episode
    // add no further line, a requested run does.
    std::int32_t startFailureCode = 0;
    // The run under way was requested by the user.
    bool runManual = false;
  };
  using WatcherList = std::vector<std::unique_ptr<DirWatcher>>;
  using ArmList = std::vector<std::pair<std::size_t, Schedule>>;
  struct RunContext;

  // ---- engine mutex held ----
  bool ValidIndex(std::size_t i) const { return i < pairs_.size() && i < status_.size() && i < slots_.size(); }
  void Enqueue(std::size_t i);
  void RemoveFromQueue(std::size_t i);
  void RenumberQueue();
  void EnterErrorWait(std::size_t i, std::int32_t code);
  // Lines the running backup's pause clock up with the run control's pause.
  void NotePauseClock();
  void ApplyConfiguration(std::vector<MirrorPair> pairs, MirrorOptions defaults, WatcherList& stopList,
                          ArmList& armList);
  void ResizePerPair(std::size_t n);
  PairStatus FreshStatus(std::size_t i) const;
  void RequestRun(std::size_t i, std::uint64_t now);
  std::uint64_t BatchDelayMs() const;
  // The scheduler's steps with the mutex held: each pass reviews the
  // backups, takes the next run from the queue and starts it, and after it
  // ends the run (the run itself, RunChosen, goes without the mutex).
  struct ChosenRun;
  bool ReviewSlot(std::size_t i, std::uint64_t now, std::uint64_t& wakeAt);
  std::size_t TakeFromQueue(std::uint64_t now, std::uint64_t& wakeAt);
  ChosenRun StartChosenRun(std::size_t i);
  void EndChosenRun(std::size_t i, bool failedOutside);
  // Called with the mutex held in lock; drops it to stop and arm watchers.
  void ApplyPendingConfiguration(std::unique_lock<std::mutex>& lock);

  // ---- engine mutex released ----
  void ArmTimer(std::size_t i);
  bool ArmWatchers(std::size_t i);
  std::int32_t StartWatchers(std::size_t i, const MirrorPair& pair, const MirrorPair& resolved,
                             const MirrorOptions& options, bool watchTarget, std::unique_ptr<DirWatcher>& sourceWatcher,
                             std::unique_ptr<DirWatcher>& targetWatcher);
  void ArmAll(const ArmList& armList);
  static void StopWatchers(WatcherList& watchers);
  void OnFsEvent(std::size_t i, const std::wstring& root, const FsEvent& event);
  void SchedulerLoop();
  bool RunChosen(ChosenRun& chosen);
  void RunPair(std::size_t i, const MirrorPair& pair, const MirrorPair& resolved, const MirrorOptions& options,
               PendingWork work, const PairStatus& baseline, bool confirmed);
  // RunPair's steps in their order; each takes the mutex only for the
  // slot and status fields it reads or sets.
  void SetRunPriority(Speed speed);
  void PrepareRun(RunContext& run);
  bool TakeRunLock(RunContext& run, BackupRunLock& runLock);
  int LoadRunState(RunContext& run);
  void CheckAndPlan(RunContext& run, PendingWork& work, int foldsCase);
  void FinishOperations(RunContext& run);
  void StoreTwoWayState(RunContext& run);
  void PruneIfDue(RunContext& run);
  void WriteLastRunFile(RunContext& run);
  void WriteRunHistory(RunContext& run, bool& historyWritten);
  void EndRun(RunContext& run);
  bool ExecuteTracked(RunContext& run, const MirrorOp& op);
  void PublishCounts(RunContext& run);
  bool PlanAndExecute(RunContext& run);
  bool ExecuteHeldDeletes(RunContext& run);
  // The steps every run takes, a scheduled one and a selection alike.
  static bool CheckRoots(RunContext& run, SyncState* state);
  static bool RootsUsable(RunContext& run);
  static void ApplyDeletionGuard(RunContext& run, bool wholePlan);
  static bool ExecuteSelection(RunContext& run, std::vector<MirrorOp>& ops, bool wholePlan, RunControl* control);
  static bool StartFailed(const RunContext& run);
  static RunRecord BuildRunRecord(const RunContext& run, bool startFailed);
  static bool WriteHistoryRow(RunContext& run, const RunRecord& record);
  static void EndRunByException(RunContext& run, bool historyWritten, std::int64_t nowMs);
  void PublishResult(RunContext& run);
  bool OnBattery() const;
  void AtRunEnd(RunEndStep step) const {
    if (runEndHook_) runEndHook_(step);
  }

  EngineClock clock_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<MirrorPair> pairs_;
  MirrorOptions defaults_;
  std::vector<MirrorOptions> effective_;
  bool backgroundMode_ = false;  // touched only by the scheduler thread
  EngineState state_ = EngineState::Stopped;
  std::vector<PairStatus> status_;
  std::vector<PairSlot> slots_;
  RunControl runControl_;
  std::thread scheduler_;
  bool stopRequested_ = false;
  std::deque<std::size_t> queue_;
  std::size_t runningIndex_ = kNoPair;
  bool cancelRunning_ = false;
  bool configPending_ = false;
  std::vector<MirrorPair> pendingPairs_;
  MirrorOptions pendingDefaults_;
  std::uint64_t nextGeneration_ = 0;
  // Tests make requests arrive at each step of a run's end; set while the
  // engine is stopped, called on the scheduler thread without the mutex.
  std::function<void(RunEndStep)> runEndHook_;
};

// The next timed run in ms since 1970 UTC for Interval and Daily backups
// (last: end of the last successful full run, 0 when none; now: the wall
// clock); 0 for other schedules. Daily points are local wall-clock times,
// so a summer-time change moves them with the clock. A last run later than
// now by more than kLastRunSlackMs (a clock set back, a damaged file) counts
// as none: it would hold the schedule back until that time comes.
inline constexpr std::int64_t kLastRunSlackMs = 60000;
std::int64_t NextRunTime(const MirrorOptions& options, std::int64_t lastMs, std::int64_t nowMs);

// The path below root ('/'-separated, no leading '/'), or empty when path is
// the root itself or not inside it.
std::wstring RelativeSubPath(const std::wstring& root, const std::wstring& path);

// The computer runs on battery (see kv::os::IsOnBatteryPower).
bool IsOnBattery();
bool IsOnBattery(const std::string& powerSupplyRoot);

// A last-run file's text: optional leading white space and sign, then
// digits up to the first other character; no digits give 0.
std::int64_t ParseLastRunText(const std::wstring& text);

}  // namespace velm
