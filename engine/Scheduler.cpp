// The scheduler thread of MirrorEngine: arming backups (timers, watchers,
// root checks), the intake of watcher events, and the loop that makes
// backups due, queues them and runs them one at a time.
#include <algorithm>
#include <chrono>

#include "engine/Executor.h"
#include "engine/FsHelpers.h"
#include "engine/MirrorEngine.h"
#include "engine/PathResolve.h"
#include "engine/RootIdentity.h"
#include "engine/Patterns.h"
#include "platform/os/Error.h"
#include "platform/os/PowerSupply.h"
#include "platform/os/ProcessPriority.h"

namespace velm {
namespace {

constexpr std::uint64_t kLongestWaitMs = 86400000;  // one timed wait at most a day

bool IsTimed(Schedule s) { return s == Schedule::Interval || s == Schedule::Daily; }

// The earliest of the times the scheduler must look again at (0: none).
void WakeBy(std::uint64_t& wakeAt, std::uint64_t t) {
  if (wakeAt == 0 || t < wakeAt) wakeAt = t;
}

// Watcher errors after which the folders are scanned periodically instead.
bool IsUnwatchableError(std::int32_t code) { return code == 1 || code == kWatchUnsupported || code == 87; }

}  // namespace

bool IsOnBattery() { return kv::os::IsOnBatteryPower(); }
bool IsOnBattery(const std::string& powerSupplyRoot) { return kv::os::IsOnBatteryPower(powerSupplyRoot); }

bool MirrorEngine::OnBattery() const { return IsOnBattery(clock_.powerSupplyRoot); }

std::wstring RelativeSubPath(const std::wstring& root, const std::wstring& path) {
  const bool needSeparator = root.empty() || root.back() != L'/';
  const std::size_t skip = root.size() + (needSeparator ? 1 : 0);
  if (skip >= path.size()) return std::wstring();
  // Watcher paths are built from the root's own text, so a text comparison
  // is exact here (and costs no file-system lookups per event).
  if (path.compare(0, root.size(), root) != 0) return std::wstring();
  if (needSeparator && !root.empty() && path[root.size()] != L'/') return std::wstring();
  std::size_t pos = root.empty() ? 0 : skip;
  while (pos < path.size() && path[pos] == L'/') ++pos;
  return path.substr(pos);
}

void MirrorEngine::StopWatchers(WatcherList& watchers) {
  for (auto& w : watchers) {
    if (w) w->Stop();
  }
  watchers.clear();
}

void MirrorEngine::ArmAll(const ArmList& armList) {
  for (const auto& [index, schedule] : armList) {
    if (schedule == Schedule::Continuous)
      ArmWatchers(index);
    else
      ArmTimer(index);
  }
}

void MirrorEngine::ArmTimer(std::size_t i) {
  MirrorPair pair;
  MirrorOptions options;
  std::uint64_t generation;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ == EngineState::Stopped || !ValidIndex(i)) return;
    pair = pairs_[i];
    options = effective_[i];
    generation = slots_[i].generation;
  }
  if (!pair.enabled) return;
  const std::int64_t wall = clock_.WallNow();
  std::int64_t last = 0;
  if (IsTimed(options.run)) {
    std::wstring text;
    if (ReadTextFile(StateFilePath(options.stateFolder, pair, L".run"), text)) last = ParseLastRunText(text);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ == EngineState::Stopped || !ValidIndex(i) || slots_[i].generation != generation) return;
  PairSlot& slot = slots_[i];
  if (options.run == Schedule::Start) {
    slot.pending.SetFullRescan();
    slot.runRequested = true;
  } else if (IsTimed(options.run)) {
    slot.nextDueMs = NextRunTime(options, last, wall);
    status_[i].nextDueMs = slot.nextDueMs;
  }
  wake_.notify_all();
}

// Without the mutex. The backup's watchers on its resolved roots, the
// target's only when watchTarget; 0, or the code of the watcher that could
// not start, with neither left running.
std::int32_t MirrorEngine::StartWatchers(std::size_t i, const MirrorPair& pair, const MirrorPair& resolved,
                                         const MirrorOptions& options, bool watchTarget,
                                         std::unique_ptr<DirWatcher>& sourceWatcher,
                                         std::unique_ptr<DirWatcher>& targetWatcher) {
  std::int32_t code = 0;
  // A first two-way sync creates the target so that it can be watched.
  if (watchTarget && !StatPath(resolved.dst).exists &&
      !StatPath(StateFilePath(options.stateFolder, pair, L".sync")).exists)
    CreateFolders(resolved.dst);
  sourceWatcher = std::make_unique<DirWatcher>();
  const std::wstring srcRoot = resolved.src;
  if (!sourceWatcher->Start(srcRoot, [this, i, srcRoot](const FsEvent& e) { OnFsEvent(i, srcRoot, e); })) {
    std::uint32_t err = kv::os::GetLastError();
    code = err != 0 ? static_cast<std::int32_t>(err) : 5;
    sourceWatcher.reset();
  }
  if (code == 0 && watchTarget) {
    targetWatcher = std::make_unique<DirWatcher>();
    const std::wstring dstRoot = resolved.dst;
    if (!targetWatcher->Start(dstRoot, [this, i, dstRoot](const FsEvent& e) { OnFsEvent(i, dstRoot, e); })) {
      std::uint32_t err = kv::os::GetLastError();
      code = err != 0 ? static_cast<std::int32_t>(err) : kSourceRootError;
      targetWatcher.reset();
      sourceWatcher->Stop();
      sourceWatcher.reset();
    }
  }
  return code;
}

bool MirrorEngine::ArmWatchers(std::size_t i) {
  MirrorPair pair;
  MirrorOptions options;
  std::uint64_t generation;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ == EngineState::Stopped || !ValidIndex(i)) return false;
    pair = pairs_[i];
    options = effective_[i];
    generation = slots_[i].generation;
    // Cleared before the new watchers start: their first report (an
    // unwatchable folder is reported at once) may arrive before they are stored.
    PairSlot& slot = slots_[i];
    slot.watchError = 0;
    slot.polling = false;
    slot.pollingCause = FsWatchCause::None;
    status_[i].polling = false;
    status_[i].pollingCause = FsWatchCause::None;
  }
  const bool watch = options.run == Schedule::Continuous;
  const bool watchTarget = !pair.archiveToZip && options.mode == SyncMode::TwoWay;
  if (!pair.enabled) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ != EngineState::Stopped && ValidIndex(i) && slots_[i].generation == generation) {
      status_[i].disabled = true;
      status_[i].activity = PairActivity::Idle;
    }
    return false;
  }

  const MirrorPair resolved = ResolvePair(pair);
  std::int32_t code = 0;
  const FileStat srcStat = resolved.src.empty() ? FileStat{} : StatPath(resolved.src);
  if (!srcStat.exists || !srcStat.isDir)
    code = kSourceRootError;
  else if (resolved.dst.empty())
    code = kNestedRootsError;
  else if (const RootsRelation relation = RelateRoots(resolved.src, resolved.dst); relation != RootsRelation::Apart)
    code = relation == RootsRelation::SameFolder ? kSameFolderRootsError : kNestedRootsError;

  std::unique_ptr<DirWatcher> sourceWatcher;
  std::unique_ptr<DirWatcher> targetWatcher;
  if (code == 0 && watch) code = StartWatchers(i, pair, resolved, options, watchTarget, sourceWatcher, targetWatcher);

  WatcherList toStop;
  bool result = false;
  RunRecord failure;
  bool recordFailure = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ == EngineState::Stopped || !ValidIndex(i) || slots_[i].generation != generation) {
      toStop.push_back(std::move(sourceWatcher));
      toStop.push_back(std::move(targetWatcher));
    } else {
      PairSlot& slot = slots_[i];
      PairStatus& s = status_[i];
      toStop.push_back(std::move(slot.sourceWatcher));
      toStop.push_back(std::move(slot.targetWatcher));
      slot.sourceWatcher = std::move(sourceWatcher);
      slot.targetWatcher = std::move(targetWatcher);
      if (code == 0 && slot.watchError != 0) code = slot.watchError;  // a new watcher failed already
      if (code != 0) {
        s.activity = PairActivity::ErrorWait;
        s.errorPath.clear();
        s.errorCode = code;
        slot.retryAt = clock_.MonotonicNow() + clock_.errorWaitMs;
        // The run that was due or asked for cannot start: said once per
        // episode, and again for each run the user asks for.
        const bool due = slot.manualRun || (watch && slot.runRequested);
        if (due && (slot.manualRun || slot.startFailureCode != code)) {
          recordFailure = true;
          failure.startMs = failure.endMs = clock_.WallNow();
          failure.mode = static_cast<std::int32_t>(options.mode);
          failure.fullScan = true;
          failure.startFailed = true;
          failure.errors.push_back(RunError{code, std::wstring()});
          slot.startFailureCode = code;
        }
        slot.manualRun = false;
      } else {
        s.activity = PairActivity::Idle;
        // A drive that was away is back only once the run has found it is
        // the same drive: until then the card keeps saying it is missing.
        if (s.errorCode != kTargetUnavailableError && s.errorCode != kSourceUnavailableError) s.errorCode = 0;
        slot.pending.SetFullRescan();
        slot.runRequested = true;
        wake_.notify_all();
        result = true;
      }
    }
  }
  StopWatchers(toStop);
  if (recordFailure) {
    bool written = false;
    try {
      written = AppendRunRecord(options.stateFolder, pair, failure);
    } catch (...) {
    }
    if (!written) {
      // The card keeps the reason the run could not start and counts the
      // unwritten row as an error; the next retry says it again.
      std::lock_guard<std::mutex> lock(mutex_);
      if (state_ != EngineState::Stopped && ValidIndex(i) && slots_[i].generation == generation) {
        ++status_[i].failed;
        slots_[i].startFailureCode = 0;
      }
    }
  }
  return result;
}

void MirrorEngine::OnFsEvent(std::size_t i, const std::wstring& root, const FsEvent& event) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ == EngineState::Stopped || !ValidIndex(i)) return;
  PairSlot& slot = slots_[i];
  PairStatus& s = status_[i];
  const std::uint64_t now = clock_.MonotonicNow();
  if (event.kind == FsEventKind::Error) {
    if (IsUnwatchableError(event.error)) {
      slot.polling = true;
      slot.pollingCause = event.cause;
      slot.nextPollAt = now + clock_.pollIntervalMs;
      s.polling = true;
      s.pollingCause = event.cause;
    } else {
      slot.watchError = event.error != 0 ? event.error : kSourceRootError;
      if (s.activity == PairActivity::Idle) EnterErrorWait(i, slot.watchError);
    }
    wake_.notify_all();
    return;
  }
  const bool wasEmpty = slot.pending.Empty();
  if (event.kind == FsEventKind::Overflow) {
    slot.pending.SetFullRescan();
  } else {
    std::wstring rel = RelativeSubPath(root, event.path);
    if (rel.empty() || MatchPatternList(effective_[i].excludes, rel)) return;
    if (!slot.pending.fullRescan) {
      slot.pending.paths.insert(std::move(rel));
      if (slot.pending.paths.size() > kMaxPendingPaths) slot.pending.SetFullRescan();
    }
  }
  if (wasEmpty) slot.firstEventAt = now;
  s.pending = true;
  slot.lastEventAt = now;
  wake_.notify_all();
}

// Holds mutex_. What backup i waits for: its timer, its failed paths'
// recheck, its poll, and its batch of events; a backup that is due joins
// the queue. True when its error wait is over: the caller drops the mutex
// and arms it again before it looks at anything else.
bool MirrorEngine::ReviewSlot(std::size_t i, std::uint64_t now, std::uint64_t& wakeAt) {
  PairStatus& s = status_[i];
  PairSlot& slot = slots_[i];
  if (s.disabled || s.paused) return false;
  if (s.activity == PairActivity::ErrorWait) {
    if (now >= slot.retryAt) return true;
    WakeBy(wakeAt, slot.retryAt);
    return false;
  }
  const MirrorOptions& options = effective_[i];
  if (IsTimed(options.run) && slot.nextDueMs > 0) {
    const std::int64_t wall = clock_.WallNow();
    if (wall >= slot.nextDueMs) {
      slot.pending.SetFullRescan();
      slot.runRequested = true;
      slot.nextDueMs = 0;
      s.nextDueMs = 0;
      s.pending = true;
    } else {
      std::uint64_t remaining = static_cast<std::uint64_t>(slot.nextDueMs - wall);
      WakeBy(wakeAt, now + std::min(remaining, clock_.timerLookMs));
    }
  }
  if (!slot.failedPaths.empty()) {
    if (now >= slot.failedRecheckAt) {
      if (!slot.pending.fullRescan) slot.pending.paths.insert(slot.failedPaths.begin(), slot.failedPaths.end());
      slot.failedPaths.clear();
    } else {
      WakeBy(wakeAt, slot.failedRecheckAt);
    }
  }
  if (slot.polling) {
    if (now >= slot.nextPollAt) {
      slot.pending.SetFullRescan();
      slot.runRequested = true;
      slot.nextPollAt = now + clock_.pollIntervalMs;
    } else {
      WakeBy(wakeAt, slot.nextPollAt);
    }
  }
  if (slot.pending.Empty()) return false;
  bool due = slot.runRequested;
  if (!due) {
    std::uint64_t dueAt = std::min(slot.firstEventAt + BatchDelayMs(), slot.lastEventAt + clock_.quietMs);
    if (now >= dueAt)
      due = true;
    else
      WakeBy(wakeAt, dueAt);
  }
  if (!due) return false;
  if (!slot.manualRun && options.notOnBattery && OnBattery()) {
    s.waitingForPower = true;
    WakeBy(wakeAt, now + clock_.powerRetryMs);
  } else {
    s.waitingForPower = false;
    Enqueue(i);
  }
  return false;
}

// Holds mutex_. The first backup in the queue that may run now (kNoPair:
// none); those that no longer need to run leave the queue.
std::size_t MirrorEngine::TakeFromQueue(std::uint64_t now, std::uint64_t& wakeAt) {
  std::size_t chosen = kNoPair;
  const bool hadQueue = !queue_.empty();
  while (!queue_.empty() && chosen == kNoPair) {
    std::size_t i = queue_.front();
    queue_.pop_front();
    if (!ValidIndex(i)) continue;
    PairStatus& s = status_[i];
    if (s.disabled || s.paused || s.activity == PairActivity::ErrorWait || slots_[i].pending.Empty()) {
      s.pending = false;
      continue;
    }
    if (slots_[i].manualRun || !effective_[i].notOnBattery || !OnBattery()) {
      chosen = i;
    } else {
      s.waitingForPower = true;
      WakeBy(wakeAt, now + clock_.powerRetryMs);
    }
  }
  if (hadQueue) RenumberQueue();
  return chosen;
}

struct MirrorEngine::ChosenRun {
  std::size_t index = kNoPair;
  MirrorPair pair;
  MirrorOptions options;
  PendingWork work;
  PairStatus baseline;
  bool confirmed = false;
};

// Holds mutex_. Backup i becomes the running one: its pending work and
// what it runs with are taken from its slot, its card shows the start.
MirrorEngine::ChosenRun MirrorEngine::StartChosenRun(std::size_t i) {
  PairSlot& slot = slots_[i];
  PairStatus& s = status_[i];
  runningIndex_ = i;
  cancelRunning_ = false;
  runControl_.cancel = false;
  runControl_.pause = state_ == EngineState::Paused;
  ChosenRun chosen;
  chosen.index = i;
  chosen.work = std::move(slot.pending);
  slot.pending.Clear();
  slot.runRequested = false;
  s.pending = false;
  s.queuePos = 0;
  s.activity = PairActivity::Scanning;
  s.currentItem.clear();
  s.runStartMs = clock_.WallNow();
  s.runPausedMs = 0;
  s.pausedAtMs = runControl_.pause.load() ? std::max<std::int64_t>(s.runStartMs, 1) : 0;
  s.filesTotal = s.filesDone = s.bytesTotal = s.bytesDone = 0;
  runControl_.SetCurrentFolder(std::wstring());
  chosen.pair = pairs_[i];
  chosen.options = effective_[i];
  chosen.confirmed = slot.deleteConfirmed;
  slot.deleteConfirmed = false;
  slot.runManual = slot.manualRun;
  slot.manualRun = false;
  s.waitingForPower = false;
  chosen.baseline = s;
  // The baseline keeps the last ended run's counts for a run that cannot
  // start.
  s.runCopied = s.runDeleted = s.runFailed = 0;
  return chosen;
}

// Without mutex_, under the run gate. False when something escaped around
// RunPair, which records its own failures.
bool MirrorEngine::RunChosen(ChosenRun& chosen) {
  bool ok = true;
  try {
    const MirrorPair resolved = ResolvePair(chosen.pair);
    std::lock_guard<std::timed_mutex> gate(RunGate());
    RunPair(chosen.index, chosen.pair, resolved, chosen.options, std::move(chosen.work), chosen.baseline,
            chosen.confirmed);
  } catch (...) {
    ok = false;
  }
  AtRunEnd(RunEndStep::GateReleased);
  return ok;
}

// Holds mutex_. No backup runs any more; a cancel that ended the run is
// cleared for the next one.
void MirrorEngine::EndChosenRun(std::size_t i, bool failedOutside) {
  if (failedOutside && ValidIndex(i) && state_ != EngineState::Stopped) {
    PairStatus& st = status_[i];
    st.activity = PairActivity::Idle;
    st.currentItem.clear();
    st.runStartMs = 0;
    st.runPausedMs = st.pausedAtMs = 0;
    st.errorPath.clear();
    st.errorCode = kRunExceptionError;
  }
  runningIndex_ = kNoPair;
  if (cancelRunning_) {
    cancelRunning_ = false;
    if (state_ != EngineState::Stopped) runControl_.cancel = false;
    runControl_.pause = state_ == EngineState::Paused;
  }
}

// Takes lock holding mutex_ and returns with it held; drops it while the
// old watchers stop and the new backups are armed. A configuration that
// waited for the run's end is applied now.
void MirrorEngine::ApplyPendingConfiguration(std::unique_lock<std::mutex>& lock) {
  if (!configPending_ || state_ == EngineState::Stopped || stopRequested_) return;
  configPending_ = false;
  std::vector<MirrorPair> pairs = std::move(pendingPairs_);
  pendingPairs_.clear();
  MirrorOptions defaults = std::move(pendingDefaults_);
  pendingDefaults_ = MirrorOptions{};
  WatcherList stopList;
  ArmList armList;
  ApplyConfiguration(std::move(pairs), std::move(defaults), stopList, armList);
  lock.unlock();
  StopWatchers(stopList);
  ArmAll(armList);
  lock.lock();
}

// Each pass holds mutex_ while it looks at the backups and picks the next
// run; it drops it to arm a backup whose error wait is over, for the run
// itself, and while it waits for the next event or time.
void MirrorEngine::SchedulerLoop() {
  kv::os::EnterBackgroundMode();
  backgroundMode_ = true;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (stopRequested_) return;
    const std::uint64_t now = clock_.MonotonicNow();
    std::uint64_t wakeAt = 0;  // 0: none
    std::size_t chosen = kNoPair;
    if (state_ == EngineState::Running) {
      std::size_t retry = kNoPair;
      for (std::size_t i = 0; i < slots_.size() && ValidIndex(i) && retry == kNoPair; ++i)
        if (ReviewSlot(i, now, wakeAt)) retry = i;
      if (retry != kNoPair) {
        lock.unlock();
        ArmWatchers(retry);
        lock.lock();
        continue;
      }
      chosen = TakeFromQueue(now, wakeAt);
    }

    if (chosen != kNoPair) {
      ChosenRun run = StartChosenRun(chosen);
      lock.unlock();
      const bool ranThrough = RunChosen(run);
      lock.lock();
      EndChosenRun(chosen, !ranThrough);
      ApplyPendingConfiguration(lock);
      continue;
    }

    if (wakeAt == 0) {
      wake_.wait(lock);
    } else {
      const std::uint64_t t = clock_.MonotonicNow();
      if (wakeAt > t) wake_.wait_for(lock, std::chrono::milliseconds(std::min(wakeAt - t, kLongestWaitMs)));
    }
  }
}

}  // namespace velm
