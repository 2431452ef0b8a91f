// The public control operations of MirrorEngine: configuration hand-over,
// start and stop, the engine-wide pause, requests, cancels and pauses of
// single backups, and the held deletions.
#include <stdexcept>
#include <system_error>

#include "engine/MirrorEngine.h"

namespace velm {

void MirrorEngine::SetPairs(std::vector<MirrorPair> pairs, MirrorOptions defaults) {
  WatcherList stopList;
  ArmList armList;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ == EngineState::Stopped) {
      configPending_ = false;
      pendingPairs_.clear();
      pairs_ = std::move(pairs);
      defaults_ = std::move(defaults);
      effective_.clear();
      for (const MirrorPair& p : pairs_) effective_.push_back(EffectiveOptions(defaults_, p));
      status_.assign(pairs_.size(), PairStatus{});
      for (std::size_t i = 0; i < status_.size(); ++i) status_[i] = FreshStatus(i);
      // Start resets the rest; keep the per-backup lists as long as the list.
      slots_.resize(pairs_.size());
      return;
    }
    if (runningIndex_ != kNoPair && (runningIndex_ >= pairs.size() || runningIndex_ >= pairs_.size() ||
                                     pairs[runningIndex_].src != pairs_[runningIndex_].src ||
                                     pairs[runningIndex_].dst != pairs_[runningIndex_].dst)) {
      configPending_ = true;
      pendingPairs_ = std::move(pairs);
      pendingDefaults_ = std::move(defaults);
      return;
    }
    configPending_ = false;
    pendingPairs_.clear();
    ApplyConfiguration(std::move(pairs), std::move(defaults), stopList, armList);
    wake_.notify_all();
  }
  StopWatchers(stopList);
  ArmAll(armList);
}

bool MirrorEngine::Start(bool paused, std::size_t requested) {
  ArmList armList;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ != EngineState::Stopped || pairs_.empty() || scheduler_.joinable()) return false;
    runControl_.cancel = false;
    runControl_.pause = paused;
    stopRequested_ = false;
    queue_.clear();
    runningIndex_ = kNoPair;
    cancelRunning_ = false;
    slots_.clear();
    slots_.resize(pairs_.size());
    status_.assign(pairs_.size(), PairStatus{});
    for (std::size_t i = 0; i < pairs_.size(); ++i) {
      status_[i] = FreshStatus(i);
      slots_[i].generation = ++nextGeneration_;
      armList.emplace_back(i, effective_[i].run);
    }
    // Paused from the first moment: the scheduler thread must not find a
    // backup due at the start before the pause is in place.
    state_ = paused ? EngineState::Paused : EngineState::Running;
    if (ValidIndex(requested) && pairs_[requested].enabled) RequestRun(requested, clock_.MonotonicNow());
  }
  ArmAll(armList);
  WatcherList watchers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    try {
      scheduler_ = std::thread([this] { SchedulerLoop(); });
      return true;
    } catch (...) {
      // Back to a clean stop: no watcher may outlive a start that failed.
      state_ = EngineState::Stopped;
      for (PairSlot& slot : slots_) {
        if (slot.sourceWatcher) watchers.push_back(std::move(slot.sourceWatcher));
        if (slot.targetWatcher) watchers.push_back(std::move(slot.targetWatcher));
      }
    }
  }
  StopWatchers(watchers);
  throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                          "MirrorEngine::Start could not create the scheduler thread");
}

void MirrorEngine::Stop() {
  WatcherList watchers;
  std::thread scheduler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ == EngineState::Stopped && !scheduler_.joinable()) return;
    if (scheduler_.joinable() && scheduler_.get_id() == std::this_thread::get_id())
      throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur),
                              "MirrorEngine::Stop called on the scheduler thread");
    state_ = EngineState::Stopped;
    stopRequested_ = true;
    runControl_.cancel = true;
    runControl_.pause = false;
    for (PairSlot& slot : slots_) {
      if (slot.sourceWatcher) watchers.push_back(std::move(slot.sourceWatcher));
      if (slot.targetWatcher) watchers.push_back(std::move(slot.targetWatcher));
    }
    scheduler = std::move(scheduler_);
    wake_.notify_all();
  }
  StopWatchers(watchers);
  if (scheduler.joinable()) scheduler.join();
  std::lock_guard<std::mutex> lock(mutex_);
  queue_.clear();
  runningIndex_ = kNoPair;
  cancelRunning_ = false;
  for (PairStatus& s : status_) {
    s.activity = PairActivity::Idle;
    s.currentItem.clear();
    s.pending = false;
    s.queuePos = 0;
    s.guardTripped = false;
    s.guardReason = GuardReason::None;
    s.guardCount = 0;
    s.guardSeen[0] = s.guardSeen[1] = 0;
  }
}

void MirrorEngine::PauseAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ != EngineState::Running) return;
  state_ = EngineState::Paused;
  runControl_.pause = true;
  NotePauseClock();
}

void MirrorEngine::Resume() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ != EngineState::Paused) return;
  state_ = EngineState::Running;
  runControl_.pause = runningIndex_ != kNoPair && ValidIndex(runningIndex_) && status_[runningIndex_].paused;
  NotePauseClock();
  wake_.notify_all();
}

bool MirrorEngine::ConfirmDeletes(std::size_t i) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ == EngineState::Stopped || !ValidIndex(i) || !status_[i].guardTripped) return false;
  status_[i].guardTripped = false;
  status_[i].guardReason = GuardReason::None;
  slots_[i].deleteConfirmed = true;
  slots_[i].pending.SetFullRescan();
  slots_[i].runRequested = true;
  Enqueue(i);
  wake_.notify_all();
  return true;
}

// Engine mutex held: what RunAll does for one backup.
void MirrorEngine::RequestRun(std::size_t i, std::uint64_t now) {
  PairSlot& slot = slots_[i];
  PairStatus& s = status_[i];
  slot.manualRun = true;
  if (s.activity == PairActivity::ErrorWait) {
    slot.retryAt = now;
    return;
  }
  slot.pending.SetFullRescan();
  slot.runRequested = true;
  Enqueue(i);
  if (s.nextDueMs > 0) {
    slot.nextDueMs = 0;
    s.nextDueMs = 0;
  }
}

unsigned MirrorEngine::RunAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ == EngineState::Stopped || pairs_.empty()) return 0;
  const std::uint64_t now = clock_.MonotonicNow();
  unsigned count = 0;
  for (std::size_t i = 0; ValidIndex(i); ++i) {
    if (status_[i].disabled || status_[i].paused) continue;
    RequestRun(i, now);
    ++count;
  }
  if (count != 0) wake_.notify_all();
  return count;
}

bool MirrorEngine::RunNow(std::size_t i) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ == EngineState::Stopped || !ValidIndex(i) || status_[i].disabled) return false;
  status_[i].paused = false;
  if (i == runningIndex_) runControl_.pause = state_ == EngineState::Paused;
  NotePauseClock();
  RequestRun(i, clock_.MonotonicNow());
  wake_.notify_all();
  return true;
}

bool MirrorEngine::Cancel(std::size_t i) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ == EngineState::Stopped || !ValidIndex(i)) return false;
  PairStatus& s = status_[i];
  PairSlot& slot = slots_[i];
  if (i == runningIndex_) {
    cancelRunning_ = true;
    runControl_.cancel = true;
    runControl_.pause = false;
    NotePauseClock();
  } else {
    const bool queued = s.queuePos != 0;
    if (!queued && !s.pending && slot.pending.Empty()) return false;
    RemoveFromQueue(i);
    slot.pending.Clear();
    slot.runRequested = false;
    slot.manualRun = false;
    s.pending = false;
    s.queuePos = 0;
  }
  s.paused = false;
  wake_.notify_all();
  return true;
}

void MirrorEngine::SetPaused(std::size_t i, bool paused) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!ValidIndex(i) || status_[i].paused == paused) return;
  status_[i].paused = paused;
  if (i == runningIndex_) {
    runControl_.pause = paused || state_ == EngineState::Paused;
    NotePauseClock();
  } else if (paused) {
    RemoveFromQueue(i);
  } else if (!slots_[i].pending.Empty() && slots_[i].runRequested) {
    Enqueue(i);
  }
  wake_.notify_all();
}

void MirrorEngine::NotePauseClock() {
  if (runningIndex_ == kNoPair || !ValidIndex(runningIndex_)) return;
  PairStatus& s = status_[runningIndex_];
  if (s.runStartMs == 0) return;
  const bool paused = runControl_.pause.load();
  const std::int64_t now = clock_.WallNow();
  if (paused && s.pausedAtMs == 0) {
    s.pausedAtMs = std::max<std::int64_t>(now, 1);
  } else if (!paused && s.pausedAtMs != 0) {
    s.runPausedMs += std::max<std::int64_t>(0, now - s.pausedAtMs);
    s.pausedAtMs = 0;
  }
}

bool MirrorEngine::NoteOutsideRun(const MirrorPair& pair, const RunRecord& record) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ == EngineState::Stopped) return false;
  for (std::size_t i = 0; ValidIndex(i); ++i) {
    if (pairs_[i].src != pair.src || pairs_[i].dst != pair.dst || i == runningIndex_) continue;
    PairStatus& s = status_[i];
    s.copied += record.copied;
    s.deleted += record.deleted;
    s.failed += record.failed;
    s.runCopied = record.copied;
    s.runDeleted = record.deleted;
    s.runFailed = record.failed;
    s.skipped += record.skipped;
    s.bytesCopied += record.bytesCopied;
    s.lastRunEndMs = record.endMs;
    s.lastRunFailed = record.failed;
    s.lastRunCancelled = false;
    s.lastRunConflicts = record.conflicts;
    if (!record.aborted && !record.startFailed) s.lastEndMs = record.endMs;
    return true;
  }
  return false;
}

void MirrorEngine::SkipHeldDeletes() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (PairStatus& s : status_) {
    if (!s.guardTripped) continue;
    s.guardTripped = false;
    s.guardReason = GuardReason::None;
    s.guardCount = 0;
    s.guardSeen[0] = s.guardSeen[1] = 0;
  }
}

}  // namespace velm
