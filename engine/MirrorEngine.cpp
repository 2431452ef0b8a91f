/*
 * Keeps the state of a set of backup pairs and works out when a scheduled pair is due. One index
 * addresses a pair in the configuration, the effective options, the status and the slot, and the
 * queue holds these indexes, so a new configuration has to change them together. The status
 * getters lock the mutex and hand out copies; the queue helpers and ApplyConfiguration touch the
 * same fields without locking, so their caller must hold it. The time functions at the end depend
 * only on their arguments and the local time zone.
 */
#include "engine/MirrorEngine.h"

#include <algorithm>
#include <atomic>
#include <cwctype>
#include <limits>

#include "platform/os/Clock.h"

namespace velm {
namespace {

// Null until SetArchiveRunner is called, so a caller of GetArchiveRunner must expect null.
std::atomic<ArchiveRunnerFn> g_archiveRunner{nullptr};

constexpr std::int64_t kMsPerMinute = 60000;
constexpr std::int64_t kMsPerDay = 86400000;

// Daily fallback when the local time zone cannot be used: UTC days.
std::int64_t DailyPointUtc(std::int64_t nowMs, int minute) {
  // With minute 90 and nowMs 90000000 (01:00 on the second day), the point is first 91800000,
  // which is still ahead, so a day is taken off and 5400000 is returned. The remainder needs a
  // nowMs that is not negative, which NextRunTime ensures.
  std::int64_t point = nowMs - nowMs % kMsPerDay + minute * kMsPerMinute;
  if (point > nowMs) point -= kMsPerDay;
  return point;
}

// The local wall-clock time minute on the day of `day` shifted by dayOffset
// days, through mktime, so that summer time is that day's own.
bool LocalDailyPoint(const kv::os::LocalTime& day, int dayOffset, int minute, std::int64_t& out) {
  kv::os::LocalTime point = day;
  // The day may become 0 or pass the end of the month; mktime carries it into the neighbouring
  // month.
  point.day += dayOffset;
  point.hour = minute / 60;
  point.minute = minute % 60;
  point.second = 0;
  point.millisecond = 0;
  point.isDst = -1;
  return kv::os::UnixMsFromLocalTime(point, out);
}

}  // namespace

void SetArchiveRunner(ArchiveRunnerFn runner) { g_archiveRunner.store(runner); }
ArchiveRunnerFn GetArchiveRunner() { return g_archiveRunner.load(); }

MirrorEngine::MirrorEngine() : MirrorEngine(RealEngineClock()) {}

MirrorEngine::MirrorEngine(EngineClock clock) : clock_(std::move(clock)) {}

MirrorEngine::~MirrorEngine() {
  // Decided under the lock, which its own scope releases before Stop is called.
  bool running;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running = scheduler_.joinable() || state_ != EngineState::Stopped;
  }
  if (running && std::this_thread::get_id() != scheduler_.get_id()) Stop();
}

// Refused unless the engine is stopped and has no joinable thread, so the clock is not replaced
// under a running scheduler.
bool MirrorEngine::SetClock(EngineClock clock) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ != EngineState::Stopped || scheduler_.joinable()) return false;
  clock_ = std::move(clock);
  return true;
}

EngineState MirrorEngine::GetState() {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

bool MirrorEngine::HasPendingConfiguration() {
  std::lock_guard<std::mutex> lock(mutex_);
  return configPending_;
}

std::vector<PairStatus> MirrorEngine::GetStatus() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<PairStatus> copies = status_;
  for (PairStatus& s : copies) {
    if (s.activity == PairActivity::Scanning || s.activity == PairActivity::Copying)
      s.currentFolder = runControl_.GetCurrentFolder();
  }
  return copies;
}

// Everything is copied under one lock, so the same index means the same pair in all three lists.
MirrorEngine::Snapshot MirrorEngine::GetSnapshot() {
  std::lock_guard<std::mutex> lock(mutex_);
  Snapshot snap;
  snap.pairs = pairs_;
  snap.status = status_;
  for (PairStatus& s : snap.status) {
    if (s.activity == PairActivity::Scanning || s.activity == PairActivity::Copying)
      s.currentFolder = runControl_.GetCurrentFolder();
  }
  snap.targetFoldsCase.reserve(slots_.size());
  for (const PairSlot& slot : slots_) snap.targetFoldsCase.push_back(slot.foldsCase);
  return snap;
}

// Reads pairs_ and effective_, so both must already hold the new values for i; an index outside
// either gives a default status.
PairStatus MirrorEngine::FreshStatus(std::size_t i) const {
  PairStatus s;
  if (i < pairs_.size() && i < effective_.size()) {
    s.disabled = !pairs_[i].enabled;
    s.mode = effective_[i].mode;
    s.run = effective_[i].run;
  }
  return s;
}

// A negative delay must become 0 before the cast, as -1 would turn into 18446744073709551615.
std::uint64_t MirrorEngine::BatchDelayMs() const {
  return defaults_.batchDelayMs < 0 ? 0 : static_cast<std::uint64_t>(defaults_.batchDelayMs);
}

// Keeps an index in the queue at most once. With the queue 2, 0, a request for 0 only marks it
// pending, while one for 1 gives 2, 0, 1 and position 3. Requests for a disabled or paused pair
// are dropped.
void MirrorEngine::Enqueue(std::size_t i) {
  if (!ValidIndex(i)) return;
  PairStatus& s = status_[i];
  if (s.disabled || s.paused) return;
  if (i == runningIndex_ || std::find(queue_.begin(), queue_.end(), i) != queue_.end()) {
    s.pending = true;
    return;
  }
  queue_.push_back(i);
  RenumberQueue();
  s.pending = true;
}

// Leaves the pending flag as it is; a caller that wants it cleared must do so itself.
void MirrorEngine::RemoveFromQueue(std::size_t i) {
  auto end = std::remove(queue_.begin(), queue_.end(), i);
  if (end == queue_.end()) return;
  queue_.erase(end, queue_.end());
  RenumberQueue();
}

void MirrorEngine::RenumberQueue() {
  // Positions count from 1 and 0 means not queued, so all are cleared first or a removed pair
  // would keep its old number.
  for (PairStatus& s : status_) s.queuePos = 0;
  std::uint64_t pos = 1;
  for (std::size_t i : queue_) {
    if (i < status_.size()) status_[i].queuePos = pos;
    ++pos;
  }
}

void MirrorEngine::EnterErrorWait(std::size_t i, std::int32_t code) {
  if (!ValidIndex(i)) return;
  PairStatus& s = status_[i];
  s.activity = PairActivity::ErrorWait;
  s.errorPath.clear();
  s.errorCode = code;
  // Measured on the monotonic clock, so setting the system time does not shorten or lengthen the
  // wait.
  slots_[i].retryAt = clock_.MonotonicNow() + clock_.errorWaitMs;
  slots_[i].pending.SetFullRescan();
}

// Shrinking destroys the slots at the end, so their watchers must have been moved out before.
void MirrorEngine::ResizePerPair(std::size_t n) {
  status_.resize(n);
  slots_.resize(n);
}

// Pairs are matched by index alone: one inserted at the front makes the later ones compare with a
// different old pair. Watchers are not stopped nor armed here; the caller gets them in stopList
// and armList.
void MirrorEngine::ApplyConfiguration(std::vector<MirrorPair> pairs, MirrorOptions defaults, WatcherList& stopList,
                                      ArmList& armList) {
  defaults_ = std::move(defaults);
  std::vector<MirrorOptions> newEffective;
  newEffective.reserve(pairs.size());
  for (const MirrorPair& p : pairs) newEffective.push_back(EffectiveOptions(defaults_, p));

  const std::size_t oldCount = slots_.size();
  const std::size_t newCount = pairs.size();
  if (newCount < oldCount) {
    for (std::size_t i = newCount; i < oldCount; ++i) {
      if (slots_[i].sourceWatcher) stopList.push_back(std::move(slots_[i].sourceWatcher));
      if (slots_[i].targetWatcher) stopList.push_back(std::move(slots_[i].targetWatcher));
    }
    queue_.erase(std::remove_if(queue_.begin(), queue_.end(), [&](std::size_t q) { return q >= newCount; }),
                 queue_.end());
  }
  std::vector<MirrorPair> oldPairs = std::move(pairs_);
  std::vector<MirrorOptions> oldEffective = std::move(effective_);
  pairs_.assign(newCount, MirrorPair{});
  effective_.assign(newCount, MirrorOptions{});
  ResizePerPair(newCount);

  for (std::size_t i = 0; i < newCount; ++i) {
    if (i == runningIndex_ && i < oldPairs.size()) {
      // The running backup keeps its old record, options and state.
      pairs_[i] = oldPairs[i];
      effective_[i] = oldEffective[i];
      continue;
    }
    // The size test comes first because it guards the access to the old entries. Only these five
    // values reset a pair; another changed option, such as intervalMin, takes effect while queue
    // place and watchers stay.
    bool changed = i >= oldPairs.size() || pairs[i].src != oldPairs[i].src || pairs[i].dst != oldPairs[i].dst ||
                   pairs[i].enabled != oldPairs[i].enabled || newEffective[i].run != oldEffective[i].run ||
                   newEffective[i].mode != oldEffective[i].mode;
    pairs_[i] = std::move(pairs[i]);
    effective_[i] = std::move(newEffective[i]);
    PairSlot& slot = slots_[i];
    if (changed) {
      if (slot.sourceWatcher) stopList.push_back(std::move(slot.sourceWatcher));
      if (slot.targetWatcher) stopList.push_back(std::move(slot.targetWatcher));
      RemoveFromQueue(i);
      status_[i] = FreshStatus(i);
      // A fresh state object: the old one may still be referenced by nobody,
      // but a new pair must never see the old pair's synchronisation.
      slot.syncState = std::make_shared<SyncState>();
      slot.syncStateLoaded = false;
      slot.syncStateStored = false;
      slot.manualRun = false;
      slot.deleteConfirmed = false;
      slot.pruned = false;
      slot.polling = false;
      slot.pollingCause = FsWatchCause::None;
      slot.nextDueMs = 0;
      slot.lastPruneAt = 0;
      slot.retryAt = 0;
      slot.failedRecheckAt = 0;
      slot.nextPollAt = 0;
      slot.lastEventAt = 0;
      slot.firstEventAt = 0;
      slot.watchError = 0;
      slot.pending.Clear();
      slot.failedPaths.clear();
      slot.runRequested = true;
      // The number is new for each changed pair, so a generation remembered from before the change
      // no longer matches.
      slot.generation = ++nextGeneration_;
      slot.foldsCase = -1;
      slot.runLockSkipped = false;
      slot.startFailureCode = 0;
      slot.runManual = false;
      if (pairs_[i].enabled) armList.emplace_back(i, effective_[i].run);
    } else {
      status_[i].disabled = !pairs_[i].enabled;
      status_[i].mode = effective_[i].mode;
      status_[i].run = effective_[i].run;
      // Here enabled is unchanged, so this pair was disabled before too; it is kept free of queued
      // or pending work.
      if (!pairs_[i].enabled) {
        RemoveFromQueue(i);
        slot.pending.Clear();
        status_[i].pending = false;
        status_[i].queuePos = 0;
      }
    }
  }
  // Needed even when no pair changed: dropping removed indexes from the queue above does not
  // renumber. If 3 leaves the queue 3, 1, pair 1 moves from position 2 to 1 here.
  RenumberQueue();
}

// Reads leading spaces, one optional sign and digits up to the first other character, so "12ab"
// gives 12. Text without digits gives 0, which NextRunTime takes as never run.
std::int64_t ParseLastRunText(const std::wstring& text) {
  std::size_t pos = 0;
  while (pos < text.size() && std::iswspace(static_cast<wint_t>(text[pos]))) ++pos;
  bool negative = false;
  if (pos < text.size() && (text[pos] == L'-' || text[pos] == L'+')) {
    negative = text[pos] == L'-';
    ++pos;
  }
  // Accumulate as a negative number so that the most negative value fits.
  std::int64_t value = 0;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (; pos < text.size() && text[pos] >= L'0' && text[pos] <= L'9'; ++pos) {
    int digit = text[pos] - L'0';
    // The division truncates toward zero, which makes the limit exact: after -922337203685477580 a
    // digit 8 still fits and gives the minimum, while a digit 9 saturates.
    if (value < (kMin + digit) / 10) {
      value = kMin;  // saturate instead of overflowing
      break;
    }
    value = value * 10 - digit;
  }
  if (negative) return value;
  // The minimum has no positive counterpart, so negating it would overflow.
  return value == kMin ? std::numeric_limits<std::int64_t>::max() : -value;
}

std::int64_t NextRunTime(const MirrorOptions& options, std::int64_t lastMs, std::int64_t nowMs) {
  // A last run further ahead than the slack, as after the clock was set back, counts as never run;
  // otherwise the next run could lie far in the future. The first test keeps the addition from
  // overflowing.
  if (nowMs < std::numeric_limits<std::int64_t>::max() - kLastRunSlackMs && lastMs > nowMs + kLastRunSlackMs)
    lastMs = 0;
  if (options.run == Schedule::Interval) {
    if (lastMs <= 0) return nowMs;
    std::int64_t minutes = std::max<std::int64_t>(1, options.intervalMin);
    // An overdue run is due now, not in the past: last 600000 with 15 minutes gives 1500000, but
    // at nowMs 2000000 the result is 2000000. An interval below 1 counts as one minute.
    return std::max(nowMs, lastMs + minutes * kMsPerMinute);
  }
  if (options.run != Schedule::Daily) return 0;
  if (nowMs < 0) nowMs = 0;
  int minute = std::clamp(options.dailyMinute, 0, 1439);

  kv::os::LocalTime today;
  std::int64_t recent = 0;
  int recentDay = 0;  // offset of the most recent point's day from today
  bool local = kv::os::LocalTimeFromUnixMs(nowMs, today) && LocalDailyPoint(today, 0, minute, recent);
  // At 09:00 with a daily time of 22:00, today's point is still ahead, so yesterday's is the most
  // recent and the next one falls on today.
  if (local && recent > nowMs) {
    recentDay = -1;
    local = LocalDailyPoint(today, -1, minute, recent);
  }
  if (!local) recent = DailyPointUtc(nowMs, minute);

  if (lastMs <= 0 || lastMs < recent) return nowMs;  // never ran, or the point was missed
  std::int64_t next = 0;
  // Taken from the calendar day rather than by adding 24 hours, so the wall-clock time holds
  // across a summer time change; the fixed day is only the fallback.
  if (!local || !LocalDailyPoint(today, recentDay + 1, minute, next)) next = recent + kMsPerDay;
  return std::max(next, nowMs);
}

}  // namespace velm
