// One run of one backup on the scheduler thread (MirrorEngine::RunPair):
// priority, planning with the operation sink, the deletion guard and the
// held deletions, then the backup's files in a fixed order (two-way state,
// pruned versions, last-run file, history line) and the published result.
// A selection the user chose in the preview of changes (RunSelection) takes
// the same steps for its roots, the guard, the run lock and the history line.
#include <algorithm>
#include <chrono>
#include <deque>
#include <limits>
#include <new>
#include <string_view>
#include <utility>

#include "engine/FsHelpers.h"
#include "engine/MirrorEngine.h"
#include "engine/MirrorPlanner.h"
#include "engine/PathResolve.h"
#include "engine/PruneVersions.h"
#include "engine/RootIdentity.h"
#include "engine/RunHistory.h"
#include "engine/RunLock.h"
#include "engine/TwoWayPlanner.h"
#include "engine/VssSession.h"
#include "platform/os/Beneath.h"
#include "platform/os/CaseProbe.h"
#include "platform/os/Error.h"
#include "platform/os/Files.h"
#include "platform/os/ProcessPriority.h"
#include "platform/os/TimeProbe.h"

namespace velm {
namespace {

bool IsTimed(Schedule s) { return s == Schedule::Interval || s == Schedule::Daily; }

bool IsFolder(const std::wstring& path) {
  FileStat st = StatPath(path);
  return st.exists && st.isDir;
}

// Records an error of the run as a whole (empty path).
void RecordRunError(RunStats& stats, std::int32_t code) {
  MirrorOp op;
  RecordError(op, static_cast<std::uint32_t>(code), stats);
}

// A folder's plan takes in everything below it, and a folder that appears
// or goes is reported with its content. A path below another of the run's
// paths is therefore left to that one: looked at again, it would still find
// the target as before the run (copies wait in their group, deletions are
// held), and its copies and deletions would be done and counted twice.
bool BelowOtherPath(const PathSet& paths, const std::wstring& path) {
  const std::wstring_view text(path);
  for (std::size_t slash = text.find(L'/'); slash != std::wstring_view::npos; slash = text.find(L'/', slash + 1))
    if (paths.find(text.substr(0, slash)) != paths.end()) return true;
  return false;
}

}  // namespace

StateFileStamp StampStateFile(const std::wstring& path) {
  StateFileStamp stamp;
  kv::os::FileInfo info;
  if (!kv::os::GetFileInfo(path, info) || !info.exists) return stamp;
  stamp.exists = true;
  stamp.device = info.device;
  stamp.inode = info.inode;
  stamp.size = info.size;
  stamp.mtimeSec = static_cast<std::int64_t>(info.mtime.tv_sec);
  stamp.mtimeNsec = static_cast<std::int64_t>(info.mtime.tv_nsec);
  return stamp;
}

struct MirrorEngine::RunContext {
  std::size_t index = kNoPair;
  // The run wrote its marker of a run under way (RunHistory.h); it goes
  // before the result is published.
  bool marked = false;
  const MirrorPair* pair = nullptr;      // as configured: names the backup's files
  const MirrorPair* resolved = nullptr;  // the roots examined and changed
  const MirrorOptions* options = nullptr;
  const PendingWork* work = nullptr;
  const PairStatus* baseline = nullptr;
  bool confirmed = false;

  RunStats stats;
  CopyPipeline pipeline;  // how the run's copies go in place, and those in flight
  std::int64_t startMs = 0;
  std::int64_t endMs = 0;
  std::wstring failedSide;    // "src" or "dst" for a root problem
  std::int32_t rootCode = 0;  // a root problem's code when it is neither 3 nor 267
  RootCheck roots;            // the roots against the last good run's
  bool twoWay = false;
  std::wstring statePath;
  // A deque grows in small blocks: a vector of 200,000 held deletions would
  // hold its old and its doubled block at once while it grows.
  std::deque<MirrorOp> held;
  // Folder times, set after the deletions that would change them.
  std::deque<MirrorOp> folderInfo;
  TypeChangeHold typeChanges;
  std::uint64_t heldCount = 0;
  bool overflow = false;
  std::uint64_t counters[2] = {0, 0};
  std::vector<SyncStateChange> newStates;
  PathSet failedPaths;
  VssSession session;
  bool foldCase = false;
  std::shared_ptr<SyncState> syncState;
  bool ok = false;
  // Another process ran this backup for the whole wait for its run lock.
  bool skipped = false;
  GuardReason guard = GuardReason::None;
  bool followUp = false;
  bool manual = false;  // the user asked for this run
  // Counted operations handed to the run (an aborted run says how many of
  // them it left undone) and the operations the executor took.
  std::int64_t planned = 0;
  std::int64_t done = 0;
  // Two-way conflicts whose versions were both kept.
  std::int32_t conflicts = 0;
  std::vector<RunConflict> conflictCopies;
  // The executor's working copy of each operation; reusing it keeps the
  // path texts' storage from one operation to the next.
  MirrorOp scratch;

  std::int32_t RootErrorCode() const {
    if (rootCode != 0) return rootCode;
    return failedSide == L"dst" ? kTargetRootError : kSourceRootError;
  }
  // The root a root problem is about; a target found unusable by a planner
  // is named too, so that the error is not taken for one of the files.
  std::wstring RootErrorPath() const {
    if (!roots.path.empty() || !resolved) return roots.path;
    return failedSide == L"dst" ? resolved->dst : roots.path;
  }
};

bool MirrorEngine::ExecuteTracked(RunContext& run, const MirrorOp& op) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ValidIndex(run.index)) {
      status_[run.index].activity = PairActivity::Copying;
      if (!op.isDir) status_[run.index].currentItem = op.path;
    }
  }
  MirrorOp& copy = run.scratch;
  copy = op;
  const bool result = ExecuteOp(run.resolved->src, run.resolved->dst, copy, *run.options, &runControl_, run.stats,
                                run.pipeline, &run.session);
  if (!copy.ok) op.ok = false;  // the two-way planner makes no state record for it
  if (result) ++run.done;
  // The target's version has its own name in the source now: the conflict
  // keeps both versions.
  // A change kept over a deletion is a conflict too, without a copy.
  if (result && copy.ok && op.conflict && op.kind == MirrorOpKind::Create &&
      (!op.altPath.empty() || op.changedAndDeleted)) {
    ++run.conflicts;
    if (run.conflictCopies.size() < kMaxHistoryErrors) run.conflictCopies.push_back(RunConflict{op.path, op.altPath});
  }
  PublishCounts(run);
  return result;
}

// The card's counts while the run goes on. A copy waiting in its group is
// not yet in the target, so it is counted once its group is put in place.
void MirrorEngine::PublishCounts(RunContext& run) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!ValidIndex(run.index)) return;
  PairStatus& s = status_[run.index];
  const PairStatus& b = *run.baseline;
  s.copied = b.copied + run.stats.copied;
  s.deleted = b.deleted + run.stats.deleted;
  s.failed = b.failed + run.stats.failed;
  s.skipped = b.skipped + run.stats.skipped;
  s.bytesCopied = b.bytesCopied + run.stats.bytesCopied;
  s.runCopied = run.stats.copied;
  s.runDeleted = run.stats.deleted;
  s.runFailed = run.stats.failed;
  s.filesDone = static_cast<std::uint64_t>(run.stats.copied) + static_cast<std::uint64_t>(run.stats.deleted) +
                static_cast<std::uint64_t>(run.stats.skipped);
  s.bytesDone = run.stats.bytesCopied;
  if (!run.stats.firstErrorPath.empty() || run.stats.firstErrorCode != 0) {
    s.errorPath = run.stats.firstErrorPath;
    s.errorCode = run.stats.firstErrorCode;
  }
}

// The roots a plan of changed paths (or a chosen selection) walks from, as
// a full plan's planner checks them: the source a folder; the target a
// folder, or for a one-way run missing (everything is new), and for a
// two-way run created while nothing was synchronised yet.
bool MirrorEngine::RootsUsable(RunContext& run) {
  const MirrorPair& r = *run.resolved;
  if (!IsFolder(r.src)) {
    run.failedSide = L"src";
    return false;
  }
  if (run.twoWay) {
    FileStat dstStat = StatPath(r.dst);
    if (!dstStat.exists && !dstStat.statError && run.syncState->empty() && CreateFolders(r.dst))
      dstStat = StatPath(r.dst);
    if (!dstStat.exists || !dstStat.isDir) {
      run.failedSide = L"dst";
      run.roots.path = r.dst;
      return false;
    }
    return true;
  }
  const FileStat dstStat = StatPath(r.dst);
  if (dstStat.statError || (dstStat.exists && !dstStat.isDir)) {
    run.failedSide = L"dst";
    run.roots.path = r.dst;
    return false;
  }
  return true;
}

bool MirrorEngine::PlanAndExecute(RunContext& run) {
  const MirrorPair& r = *run.resolved;
  const MirrorOptions& opt = *run.options;

  if (run.pair->archiveToZip) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (ValidIndex(run.index)) status_[run.index].activity = PairActivity::Copying;
    }
    ArchiveRunnerFn runner = GetArchiveRunner();
    if (!runner) {
      // No ZIP writer is installed in this build: an error of the run, not a
      // missing root, so the backup is not retried every few seconds.
      RecordRunError(run.stats, kArchiveUnavailableError);
      return false;
    }
    const PairStatus baseline = *run.baseline;
    const std::size_t index = run.index;
    ProgressFn progress = [this, baseline, index](const std::wstring& item, std::int32_t copied, std::int32_t failed,
                                                  std::uint64_t bytesDone, std::uint64_t filesTotal,
                                                  std::uint64_t filesDone, std::uint64_t bytesTotal) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!ValidIndex(index)) return;
      PairStatus& s = status_[index];
      s.activity = PairActivity::Copying;
      s.currentItem = item;
      s.copied = baseline.copied + copied;
      s.failed = baseline.failed + failed;
      s.runCopied = copied;
      s.runFailed = failed;
      s.bytesCopied = baseline.bytesCopied + bytesDone;
      s.filesTotal = filesTotal;
      s.filesDone = filesDone;
      s.bytesTotal = bytesTotal;
      s.bytesDone = bytesDone;
    };
    return runner(r, opt, &runControl_, &progress, &run.stats, &run.failedSide);
  }

  OpSink sink = [this, &run](const MirrorOp& op) -> bool {
    const bool typeChange = run.typeChanges.Holds(op);
    if (op.kind == MirrorOpKind::FolderInfo && !typeChange) {
      run.folderInfo.push_back(op);
      return !runControl_.cancel.load();
    }
    if (IsCountedOperation(op)) ++run.planned;
    if (typeChange || (op.kind == MirrorOpKind::Delete && run.options->deleteExtra)) {
      if (op.kind == MirrorOpKind::Delete || op.kind == MirrorOpKind::TypeClash) run.heldCount += op.count;
      if (run.held.size() >= kMaxHeldDeletes)
        run.overflow = true;
      else
        run.held.push_back(op);
      return !runControl_.cancel.load();
    }
    return ExecuteTracked(run, op);
  };

  const bool full = run.work->fullRescan;
  if (run.twoWay) {
    if (full)
      return PlanTwoWay(r.src, r.dst, std::wstring(), opt, run.syncState.get(), &runControl_, sink, &run.failedSide,
                        run.counters, &run.newStates, run.foldCase, &run.stats.leftOut);
    if (!RootsUsable(run)) return false;
    TwoWayPlanner planner;
    planner.srcRoot = &r.src;
    planner.dstRoot = &r.dst;
    planner.options = &opt;
    planner.state = run.syncState.get();
    planner.control = &runControl_;
    planner.sink = &sink;
    planner.newStates = &run.newStates;
    planner.foldCase = run.foldCase;
    planner.leftOut = &run.stats.leftOut;
    for (const std::wstring& path : run.work->paths) {
      if (path.empty() || BelowOtherPath(run.work->paths, path)) continue;
      if (!planner.PlanPath(path) || planner.stopped) {
        if (!planner.errorSide.empty()) run.failedSide = planner.errorSide;
        return false;
      }
    }
    return true;
  }

  if (full)
    return PlanMirror(r.src, r.dst, std::wstring(), opt, &runControl_, sink, &run.failedSide, run.counters,
                      run.foldCase, &run.stats.leftOut);
  if (!RootsUsable(run)) return false;
  MirrorPlanner planner;
  planner.srcRoot = &r.src;
  planner.dstRoot = &r.dst;
  planner.options = &opt;
  planner.control = &runControl_;
  planner.sink = &sink;
  planner.foldCase = run.foldCase;
  planner.leftOut = &run.stats.leftOut;
  kv::os::TimeProbe probe(r.dst);
  planner.targetTimes = &probe;
  for (const std::wstring& path : run.work->paths) {
    if (path.empty() || BelowOtherPath(run.work->paths, path)) continue;
    if (!planner.PlanPath(path) || planner.stopped) {
      if (planner.sourceVanished) run.failedSide = L"src";
      return false;
    }
  }
  return true;
}

bool MirrorEngine::ExecuteHeldDeletes(RunContext& run) {
  for (std::size_t k = 0; k < run.held.size(); ++k) {
    if (k % kHeldRootCheckEvery == 0) {
      // An unplugged drive must not read as a folder whose files are gone.
      if (!IsFolder(run.resolved->src)) {
        run.failedSide = L"src";
        return false;
      }
      if (run.twoWay && !IsFolder(run.resolved->dst)) {
        run.failedSide = L"dst";
        return false;
      }
    }
    if (run.typeChanges.Skips(run.held[k])) continue;
    if (!ExecuteTracked(run, run.held[k])) return false;
    run.typeChanges.Done(run.held[k]);
  }
  return true;
}

namespace {

// True when the target root is missing while an earlier run of this backup
// copied into it.
bool TargetVanished(const std::wstring& stateFolder, const MirrorPair& pair, const std::wstring& target) {
  const FileStat st = StatPath(target);
  if (st.exists || st.statError) return false;
  std::vector<RunRecord> runs;
  if (!LoadRunHistory(stateFolder, pair, runs)) return false;
  for (const RunRecord& r : runs)
    if (r.copied > 0) return true;
  return false;
}

}  // namespace

// A ZIP backup to be encrypted without a known password is refused first.
// Nested or empty roots are refused for every schedule: a target inside
// its source grows without end, a source inside its target would have the
// rest of the target deleted.
//
// Then the roots against the last good run's: an empty root on another
// drive or folder is an unplugged drive, not a target (RootIdentity). A
// two-way state given is fitted to the roots.
bool MirrorEngine::CheckRoots(RunContext& run, SyncState* state) {
  const MirrorPair& resolved = *run.resolved;
  if (ZipPasswordMissing(*run.pair)) {
    // Without its password the archive would be written readable to all.
    run.failedSide = L"dst";
    run.rootCode = kZipPasswordMissingError;
    return false;
  }
  if (resolved.src.empty()) {
    run.failedSide = L"src";
    return false;
  }
  if (resolved.dst.empty()) {
    run.failedSide = L"dst";
    return false;
  }
  if (const RootsRelation relation = RelateRoots(resolved.src, resolved.dst); relation != RootsRelation::Apart) {
    run.failedSide = L"src";
    run.rootCode = relation == RootsRelation::SameFolder ? kSameFolderRootsError : kNestedRootsError;
    return false;
  }
  if (!run.twoWay && TargetVanished(run.options->stateFolder, *run.pair, resolved.dst)) {
    // The target received files before and is gone as a whole: its drive
    // is not mounted (or was renamed). Creating it afresh would copy the
    // whole source onto whatever disk now holds that path.
    run.failedSide = L"dst";
    run.rootCode = kTargetRootError;
    run.roots.path = resolved.dst;
    return false;
  }
  run.roots = velm::CheckRoots(run.options->stateFolder, *run.pair, resolved, state);
  // A two-way target is made where no state says it held files (RootsUsable);
  // a ZIP backup's target is its archive, a file the writer makes.
  if (run.roots.failedSide.empty() && !run.twoWay && !run.pair->archiveToZip) MakeMissingTarget(resolved, run.roots);
  if (!run.roots.failedSide.empty()) {
    run.failedSide = run.roots.failedSide;
    run.rootCode = run.roots.code;
    return false;
  }
  return true;
}

GuardReason JudgeDeletions(const DeletionCounts& d, const MirrorOptions& options) {
  if (d.held == 0 && !d.overflow) return GuardReason::None;
  const std::uint64_t srcSeen = d.seen[0];
  const std::uint64_t dstSeen = d.seen[1];
  if (d.wholePlan && ((srcSeen == 0 && dstSeen > 0) || (d.twoWay && dstSeen == 0 && srcSeen > 0)))
    return GuardReason::EmptySide;
  if (d.overflow || (options.guardMaxFiles > 0 && d.held > static_cast<std::uint64_t>(options.guardMaxFiles)))
    return GuardReason::Count;
  if (d.wholePlan && options.guardPercent > 0 && d.held >= 10) {
    const std::uint64_t base = d.twoWay ? std::max(srcSeen, dstSeen) : dstSeen;
    if (d.held * 100 > static_cast<std::uint64_t>(options.guardPercent) * base) return GuardReason::Percent;
  }
  return GuardReason::None;
}

// The deletion guard over the run's held deletions: none for a confirmed
// run (whose overflow asks for a follow-up run), else the first of its rules
// that holds. The counters take part only when they are of a whole plan.
void MirrorEngine::ApplyDeletionGuard(RunContext& run, bool wholePlan) {
  if (run.heldCount == 0 && !run.overflow) return;
  if (run.confirmed) {
    if (run.overflow) run.followUp = true;
    return;
  }
  DeletionCounts counts;
  counts.held = run.heldCount;
  counts.overflow = run.overflow;
  counts.seen[0] = run.counters[0];
  counts.seen[1] = run.counters[1];
  counts.wholePlan = wholePlan;
  counts.twoWay = run.twoWay;
  run.guard = JudgeDeletions(counts, *run.options);
}

// A root problem before anything was done: the run could not start.
bool MirrorEngine::StartFailed(const RunContext& run) {
  const RunStats& st = run.stats;
  const std::int64_t sum = static_cast<std::int64_t>(st.copied) + st.deleted + st.failed + st.renamed + st.versioned;
  return !run.ok && !run.failedSide.empty() && sum == 0 && run.done == 0;
}

// The run's history line, for every way a run ends.
RunRecord MirrorEngine::BuildRunRecord(const RunContext& run, bool startFailed) {
  const RunStats& st = run.stats;
  RunRecord record = RunRecordFromStats(st);
  record.startMs = run.startMs;
  record.endMs = run.endMs;
  record.mode = static_cast<std::int32_t>(run.options->mode);
  record.fullScan = run.work->fullRescan;
  record.startFailed = startFailed;
  record.aborted = !run.ok && !startFailed;
  record.guardTripped = run.guard != GuardReason::None;
  record.heldDeletes = record.guardTripped ? run.heldCount : 0;
  if (record.guardTripped) {
    record.guardReason = static_cast<std::int32_t>(run.guard);
    record.guardSeen[0] = run.counters[0];
    record.guardSeen[1] = run.counters[1];
    record.guardMaxFiles = run.options->guardMaxFiles;
    record.guardPercent = run.options->guardPercent;
  }
  // A copy waiting in its group counts as done only once it is in place.
  // What the run left out on purpose is counted as skipped but was never
  // planned; a file that vanished before its copy was.
  const std::int64_t outcomes = static_cast<std::int64_t>(st.copied) + st.deleted + st.failed + st.renamed +
                                st.skipped - (st.leftOut.Count() - st.leftOut.vanished);
  if (record.aborted && run.planned > outcomes)
    record.notDone = static_cast<std::int32_t>(
        std::min<std::int64_t>(run.planned - outcomes, std::numeric_limits<std::int32_t>::max()));
  record.conflicts = run.conflicts;
  record.conflictCopies = run.conflictCopies;
  const bool rootFailure = !run.ok && !run.failedSide.empty();
  record.stateMismatch = run.roots.state.mismatch;
  if (rootFailure && record.errors.empty()) record.errors.push_back(RunError{run.RootErrorCode(), run.RootErrorPath()});
  return record;
}

// A line that cannot be written is the run's error: the files are done, but
// the history would not tell of it.
bool MirrorEngine::WriteHistoryRow(RunContext& run, const RunRecord& record) {
  if (AppendRunRecord(run.options->stateFolder, *run.pair, record)) return true;
  RecordStateFolderError(run.stats, run.options->stateFolder, kv::os::GetLastError());
  return false;
}

// Whatever escaped a run is that run's error; the engine goes on. Called
// from the handler that caught it.
void MirrorEngine::EndRunByException(RunContext& run, bool historyWritten, std::int64_t nowMs) {
  std::int32_t code = kRunExceptionError;
  try {
    throw;
  } catch (const std::bad_alloc&) {
    code = kOutOfMemoryError;
  } catch (...) {
  }
  run.ok = false;
  run.guard = GuardReason::None;
  run.followUp = false;
  RecordRunError(run.stats, code);
  if (run.endMs == 0) run.endMs = nowMs;
  if (!historyWritten) {
    try {
      WriteHistoryRow(run, BuildRunRecord(run, false));
    } catch (...) {
    }
  }
}

// Priority: a Full-speed backup runs at normal priority, and so do the
// runs after it until one of another speed.
void MirrorEngine::SetRunPriority(Speed speed) {
  if (speed == Speed::Full) {
    if (backgroundMode_) {
      kv::os::LeaveBackgroundMode();
      backgroundMode_ = false;
    }
  } else if (!backgroundMode_) {
    kv::os::EnterBackgroundMode();
    backgroundMode_ = true;
  }
}

// What the run is and how its copies and errors are reported, before it
// touches either folder.
void MirrorEngine::PrepareRun(RunContext& run) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ValidIndex(run.index)) run.manual = slots_[run.index].runManual;
  }
  SetRunPriority(run.options->speed);
  run.twoWay = !run.pair->archiveToZip && run.options->mode == SyncMode::TwoWay;
  // The two-way planner reads each copy's outcome as soon as the sink
  // returns, so its copies are put in place one by one.
  run.pipeline.batchCopies = !run.twoWay;
  // Errors by their own paths: a copy of a group fails only when the group
  // is put in place, during a later operation or at the end of the run.
  run.stats.onError = [&run](const std::wstring& path) {
    if (!path.empty() && run.failedPaths.size() < kMaxFailedPaths) run.failedPaths.insert(path);
  };
  // A group put in place in the middle of a slow copy shows on the card at once.
  run.pipeline.onCopiesPlaced = [this, &run] { PublishCounts(run); };
  if (run.twoWay) run.statePath = StateFilePath(run.options->stateFolder, *run.pair, L".sync");
}

// One run of this backup at a time across processes, for planning,
// execution and every file of the backup. A lock that cannot be had at all
// (a read-only state folder) does not stop the backup; its state and
// history writes then report their own errors. False when another process
// kept it for the whole wait, or the wait was cancelled: the run is then
// over, its skip recorded.
bool MirrorEngine::TakeRunLock(RunContext& run, BackupRunLock& runLock) {
  const std::size_t i = run.index;
  const std::int64_t waitStartMs = clock_.WallNow();
  bool skippedBefore = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ValidIndex(i) && slots_[i].runLockSkipped) {
      // A retry of a skipped run: while it waits, the reason stays in view.
      skippedBefore = true;
      status_[i].errorPath.clear();
      status_[i].errorCode = kRunBusyError;
    }
  }
  // A first try tells whether another Kelvaro runs this backup now: the
  // card then says what the run waits for, not that it scans.
  RunLockResult locked = runLock.Acquire(run.options->stateFolder, *run.pair, 0, &runControl_);
  if (locked == RunLockResult::Busy && clock_.runLockWaitMs > 0) {
    auto setWaiting = [this, i](bool waiting) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (ValidIndex(i)) status_[i].waitingForLock = waiting;
    };
    setWaiting(true);
    try {
      locked = runLock.Acquire(run.options->stateFolder, *run.pair, clock_.runLockWaitMs, &runControl_);
    } catch (...) {
      setWaiting(false);
      throw;
    }
    setWaiting(false);
  }
  if (locked != RunLockResult::Cancelled) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ValidIndex(i)) {
      slots_[i].runLockSkipped = locked == RunLockResult::Busy;
      if (locked != RunLockResult::Busy && status_[i].errorCode == kRunBusyError) status_[i].errorCode = 0;
    }
  }
  if (locked != RunLockResult::Busy && locked != RunLockResult::Cancelled) return true;
  run.ok = false;
  run.skipped = locked == RunLockResult::Busy;
  run.startMs = waitStartMs;
  run.endMs = clock_.WallNow();
  // A series of skips is recorded once; the status tells the rest.
  if (run.skipped && !skippedBefore) {
    try {
      RunRecord record = BuildRunRecord(run, false);
      record.errors.push_back(RunError{kRunBusyError, std::wstring()});
      if (!WriteHistoryRow(run, record)) {
        // Not said after all: the next skip tries again.
        std::lock_guard<std::mutex> lock(mutex_);
        if (ValidIndex(i)) slots_[i].runLockSkipped = false;
      }
    } catch (...) {
    }
  }
  return false;
}

// The backup's two-way state as the run starts from it, read again when
// another process has written it since. Returns the target's case
// behaviour as last probed (-1: not yet).
int MirrorEngine::LoadRunState(RunContext& run) {
  const std::size_t i = run.index;
  bool loadState = false;
  int foldsCase = -1;
  StateFileStamp knownStamp;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ValidIndex(i)) {
      run.syncState = slots_[i].syncState;
      loadState = run.twoWay && !slots_[i].syncStateLoaded;
      if (loadState) slots_[i].syncStateLoaded = true;
      knownStamp = slots_[i].syncStamp;
      foldsCase = slots_[i].foldsCase;
    }
  }
  if (!run.syncState) run.syncState = std::make_shared<SyncState>();
  if (!run.twoWay) return foldsCase;
  // Another process that ran this backup since wrote what both folders
  // hold now; acting on the remembered state could delete a file it
  // brought back.
  const StateFileStamp onDisk = StampStateFile(run.statePath);
  if (!loadState && onDisk.exists && onDisk != knownStamp) loadState = true;
  if (loadState) {
    // A file that does not load is read as an empty state whatever it
    // holds, so the empty state counts as stored, too.
    LoadSyncState(run.statePath, *run.syncState);
    std::lock_guard<std::mutex> lock(mutex_);
    if (ValidIndex(i)) {
      slots_[i].syncStamp = onDisk;
      if (slots_[i].syncState == run.syncState) slots_[i].syncStateStored = true;
    }
  } else if (onDisk != knownStamp) {
    // The file is gone: what the engine remembers is written again.
    std::lock_guard<std::mutex> lock(mutex_);
    if (ValidIndex(i)) slots_[i].syncStateStored = false;
  }
  return foldsCase;
}

// The roots checked, then the plan carried out with its copies; deletions
// stay held for the guard.
void MirrorEngine::CheckAndPlan(RunContext& run, PendingWork& work, int foldsCase) {
  if (!CheckRoots(run, run.twoWay ? run.syncState.get() : nullptr)) {
    run.ok = false;
    return;
  }
  // A state set aside is made afresh from both folders as a whole.
  if (run.roots.state.mismatch) work.fullRescan = true;
  if (!run.pair->archiveToZip) {
    if (work.fullRescan || foldsCase < 0) {
      foldsCase = kv::os::FolderFoldsCase(run.resolved->dst) ? 1 : 0;
      std::lock_guard<std::mutex> lock(mutex_);
      if (ValidIndex(run.index)) slots_[run.index].foldsCase = foldsCase;
    }
    run.foldCase = foldsCase == 1;
  }
  run.ok = PlanAndExecute(run);
  // Left out on purpose: skipped, with their reason (the executor counts a
  // vanished file itself, possibly after this).
  run.stats.skipped += run.stats.leftOut.Count() - run.stats.leftOut.vanished;
}

// The held deletions unless the guard holds them, the folder times after
// them, and every copy still waiting in its group put in place.
void MirrorEngine::FinishOperations(RunContext& run) {
  if (run.ok && (run.heldCount > 0 || run.overflow)) {
    ApplyDeletionGuard(run, run.work->fullRescan);
    if (run.guard == GuardReason::None) run.ok = ExecuteHeldDeletes(run);
  }
  if (run.ok) {
    for (const MirrorOp& op : run.folderInfo)
      if (!ExecuteTracked(run, op)) break;
  }
  FlushNewNames(run.stats, run.pipeline);
  if (run.ok && run.guard == GuardReason::None)
    RememberRoots(run.options->stateFolder, *run.pair, *run.resolved, run.roots,
                  run.twoWay ? run.syncState.get() : nullptr);
}

// The two-way state after a complete run, written only when it changed or
// the file no longer says what the engine holds.
void MirrorEngine::StoreTwoWayState(RunContext& run) {
  if (!run.twoWay || !run.ok || run.guard != GuardReason::None) return;
  const std::size_t i = run.index;
  const bool full = run.work->fullRescan;
  bool stored = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stored = ValidIndex(i) && slots_[i].syncState == run.syncState && slots_[i].syncStateStored;
  }
  // Nothing changed: the file already says what the merge would give.
  if (stored && !run.roots.state.rootsChanged && SyncStateMatches(*run.syncState, run.newStates, full)) return;
  MergeSyncState(*run.syncState, std::move(run.newStates), full);
  const bool saved = SaveSyncState(run.statePath, *run.syncState);
  const std::uint32_t code = kv::os::GetLastError();
  const StateFileStamp written = saved ? StampStateFile(run.statePath) : StateFileStamp{};
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ValidIndex(i)) {
      if (saved) slots_[i].syncStamp = written;
      if (slots_[i].syncState == run.syncState) slots_[i].syncStateStored = saved;
    }
  }
  // The files are in step, but the next run would not know it: say so.
  if (!saved) RecordStateFolderError(run.stats, run.options->stateFolder, code);
}

// Old versions pruned after a complete full run, at most once an interval
// per backup.
void MirrorEngine::PruneIfDue(RunContext& run) {
  const MirrorOptions& options = *run.options;
  if (!run.ok || !run.work->fullRescan || (options.deleteMode != DeleteMode::Versions && !run.twoWay) ||
      !(options.keepDays > 0 || options.keepCount > 0))
    return;
  bool prune = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ValidIndex(run.index)) {
      PairSlot& slot = slots_[run.index];
      const std::uint64_t now = clock_.MonotonicNow();
      if (!slot.pruned || now - slot.lastPruneAt > clock_.pruneIntervalMs) {
        slot.pruned = true;
        slot.lastPruneAt = now;
        prune = true;
      }
    }
  }
  if (!prune) return;
  PruneVersions(run.resolved->dst, options, &runControl_);
  if (run.twoWay) PruneVersions(run.resolved->src, options, &runControl_);
}

// The end of a complete full timed run, from which the next one is due.
void MirrorEngine::WriteLastRunFile(RunContext& run) {
  const MirrorOptions& options = *run.options;
  if (run.ok && run.work->fullRescan && IsTimed(options.run) &&
      !WriteTextFileAtomic(StateFilePath(options.stateFolder, *run.pair, L".run"), std::to_wstring(run.endMs)))
    RecordStateFolderError(run.stats, options.stateFolder, kv::os::GetLastError());
}

// The history line of a run that did or found something. A run that could
// not start adds no line on its retries until a run starts again or the
// user asks for one. historyWritten is set before the line is tried.
void MirrorEngine::WriteRunHistory(RunContext& run, bool& historyWritten) {
  const RunStats& st = run.stats;
  const std::int64_t sum = static_cast<std::int64_t>(st.copied) + st.deleted + st.failed + st.renamed + st.versioned;
  const bool rootFailure = !run.ok && !run.failedSide.empty();
  const bool startFailed = StartFailed(run);
  bool write = sum > 0 || run.guard != GuardReason::None || rootFailure || run.roots.state.mismatch;
  if (!write && run.ok)
    write = !run.baseline->synced || (run.work->fullRescan && run.options->run != Schedule::Continuous);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ValidIndex(run.index)) {
      PairSlot& slot = slots_[run.index];
      if (!startFailed) {
        slot.startFailureCode = 0;
      } else if (!run.manual && slot.startFailureCode == run.RootErrorCode()) {
        write = false;
      } else {
        slot.startFailureCode = run.RootErrorCode();
      }
    }
  }
  if (!write) return;
  historyWritten = true;
  if (!WriteHistoryRow(run, BuildRunRecord(run, startFailed))) PublishCounts(run);
}

// The run's result on its card, with the steps tests wait on either side.
void MirrorEngine::EndRun(RunContext& run) {
  AtRunEnd(RunEndStep::Finished);
  // Only this run's own: a skipped run's lock, and marker, are another's.
  if (run.marked) RemoveRunMarker(run.options->stateFolder, *run.pair);
  run.marked = false;
  PublishResult(run);
  AtRunEnd(RunEndStep::Published);
}

void MirrorEngine::RunPair(std::size_t i, const MirrorPair& pair, const MirrorPair& resolved,
                           const MirrorOptions& options, PendingWork work, const PairStatus& baseline, bool confirmed) {
  // Scratch files an interrupted run left in either folder go as the
  // planner lists them.
  ScratchSweep sweep;
  RunContext run;
  run.index = i;
  run.pair = &pair;
  run.resolved = &resolved;
  run.options = &options;
  run.work = &work;
  run.baseline = &baseline;
  run.confirmed = confirmed;
  PrepareRun(run);
  BackupRunLock runLock;
  if (!TakeRunLock(run, runLock)) {
    EndRun(run);
    return;
  }

  // Below both roots no link is followed for the rest of the run, whatever
  // is swapped in meanwhile; the roots themselves were resolved with the pair.
  const kv::os::GuardedRoot sourceGuard(resolved.src);
  const kv::os::GuardedRoot targetGuard(resolved.dst);
  run.startMs = clock_.WallNow();
  // Beside the history while the run is under way: a death of the program
  // leaves it, and the next start records the run as interrupted. Removed
  // at the run's end, while the lock is still held.
  run.marked = WriteRunMarker(options.stateFolder, pair, run.startMs);
  bool historyWritten = false;
  try {
    const int foldsCase = LoadRunState(run);
    CheckAndPlan(run, work, foldsCase);
    FinishOperations(run);
    // The backup's own files, in their fixed order.
    StoreTwoWayState(run);
    PruneIfDue(run);
    run.endMs = clock_.WallNow();
    WriteLastRunFile(run);
    WriteRunHistory(run, historyWritten);
    // The backup's own files fail after the last operation: their errors
    // reach the card from here.
    PublishCounts(run);
  } catch (...) {
    EndRunByException(run, historyWritten, clock_.WallNow());
  }

  EndRun(run);
  run.session.End();
}

namespace {

std::int64_t SelectionWallNow() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// After a selection the two-way state must say which entries are in step
// now, or the next run acts on the old one (copying back what was deleted,
// deleting what was copied). A planning pass that executes nothing finds the
// entries in step; an entry that still differs (skipped, failed) keeps its
// old record, so it stays exactly as pending as it was. False (with the
// code) when the state file could not be written.
bool SaveSelectionState(const MirrorPair& resolved, const std::wstring& statePath, const SyncState& old,
                        const MirrorOptions& options, RunControl* control, std::uint32_t& error) {
  std::vector<SyncStateChange> changes;
  std::vector<std::pair<std::wstring, bool>> pending;
  const OpSink sink = [&](const MirrorOp& op) {
    if (op.kind != MirrorOpKind::FolderInfo) {
      op.ok = false;
      pending.emplace_back(op.path, op.isDir || op.kind == MirrorOpKind::Delete);
      if (!op.oldPath.empty()) pending.emplace_back(op.oldPath, op.isDir);
    }
    return !IsCancelled(control);
  };
  std::wstring side;
  if (!PlanTwoWay(resolved.src, resolved.dst, std::wstring(), options, &old, control, sink, &side, nullptr, &changes,
                  kv::os::FolderFoldsCase(resolved.dst)))
    return true;  // nothing known for sure: the old state stays
  SyncState fresh;
  fresh.SetRoots(old.Roots());
  MergeSyncState(fresh, std::move(changes), true);
  // Gathered first and added in one pass: one by one, each addition would
  // move the entries after it.
  std::vector<std::pair<std::wstring_view, SyncStateEntry>> kept;
  for (const auto& [p, below] : pending) {
    if (auto it = old.find(p); it != old.end()) kept.emplace_back(it->first, it->second);
    if (!below) continue;
    const std::wstring prefix = p.empty() ? std::wstring() : p + L"/";
    for (auto it = old.lower_bound(prefix); it != old.end() && it->first.starts_with(prefix); ++it)
      kept.emplace_back(it->first, it->second);
  }
  fresh.EmplaceAll(kept);
  if (fresh == old) return true;
  if (SaveSyncState(statePath, fresh)) return true;
  error = kWriteFaultError;  // the files are in step, the state file does not say so
  return false;
}

}  // namespace

// The selection's operations as the run's: deletions held for the guard
// like a planned run's, everything else executed first, the deletions and
// folder times after it.
bool MirrorEngine::ExecuteSelection(RunContext& run, std::vector<MirrorOp>& ops, bool wholePlan, RunControl* control) {
  for (const MirrorOp& op : ops) {
    if (IsCountedOperation(op)) ++run.planned;
    if (op.kind == MirrorOpKind::Delete) run.heldCount += op.count;
  }
  ApplyDeletionGuard(run, wholePlan);
  if (run.guard != GuardReason::None)
    ops.erase(
        std::remove_if(ops.begin(), ops.end(), [](const MirrorOp& op) { return op.kind == MirrorOpKind::Delete; }),
        ops.end());
  std::uint64_t deleteCounter = 0;
  RunControl* listControl = control;
  OpListContext list;
  list.ops = &ops;
  list.control = &listControl;
  list.deleteCounter = &deleteCounter;
  list.src = run.resolved->src;
  list.dst = run.resolved->dst;
  list.stats = &run.stats;
  list.pipeline = &run.pipeline;
  list.options = run.options;
  list.session = &run.session;
  return ExecuteOpList(list, false) && ExecuteOpList(list, true);
}

SelectionOutcome MirrorEngine::RunSelection(SelectionRun request, RunControl* control) {
  SelectionOutcome out;
  if (request.pair.archiveToZip) return out;
  // A chosen deletion stands for itself, whatever the mode would plan.
  request.options.deleteExtra = true;
  const MirrorPair resolved = ResolvePair(request.pair);
  const PendingWork work;  // nothing pending: the selection is the plan
  const PairStatus baseline;
  RunContext run;
  run.pair = &request.pair;
  run.resolved = &resolved;
  run.options = &request.options;
  run.work = &work;
  run.baseline = &baseline;
  run.confirmed = request.confirmed;
  run.manual = true;
  run.twoWay = request.options.mode == SyncMode::TwoWay;
  run.counters[0] = request.seen[0];
  run.counters[1] = request.seen[1];
  if (run.twoWay) run.statePath = StateFilePath(request.options.stateFolder, request.pair, L".sync");

  // Another process may run this backup: its lock keeps the two apart, for
  // as long as it runs.
  BackupRunLock runLock;
  for (;;) {
    const RunLockResult r = runLock.Acquire(request.options.stateFolder, request.pair, kSelectionLockStepMs, control);
    if (r == RunLockResult::Locked || r == RunLockResult::Unavailable) break;
    if (r == RunLockResult::Cancelled || IsCancelled(control)) return out;
  }
  out.ran = true;
  run.startMs = SelectionWallNow();
  bool historyWritten = false;
  try {
    run.syncState = std::make_shared<SyncState>();
    if (run.twoWay) LoadSyncState(run.statePath, *run.syncState);
    // The two-way state is fitted to the roots as a run's is (the
    // comparison fitted its own copy the same way).
    run.ok = CheckRoots(run, run.twoWay ? run.syncState.get() : nullptr) && RootsUsable(run) &&
             ExecuteSelection(run, request.ops, request.wholePlan, control);
    FlushNewNames(run.stats, run.pipeline);
    if (run.twoWay && run.ok && run.guard == GuardReason::None) {
      std::uint32_t error = 0;
      if (!SaveSelectionState(resolved, run.statePath, *run.syncState, request.options, control, error))
        RecordRunError(run.stats, static_cast<std::int32_t>(error));
    }
    run.endMs = SelectionWallNow();
    out.record = BuildRunRecord(run, StartFailed(run));
    historyWritten = true;
    out.recorded = WriteHistoryRow(run, out.record);
  } catch (...) {
    EndRunByException(run, historyWritten, SelectionWallNow());
    out.record = BuildRunRecord(run, false);
  }
  run.session.End();
  out.ok = run.ok;
  out.guard = run.guard;
  out.heldCount = run.guard != GuardReason::None ? run.heldCount : 0;
  out.failedSide = run.failedSide;
  out.rootCode = run.failedSide.empty() ? 0 : run.RootErrorCode();
  out.copied = run.stats.copied;
  out.deleted = run.stats.deleted;
  out.failed = run.stats.failed;
  out.bytesCopied = run.stats.bytesCopied;
  return out;
}

void MirrorEngine::PublishResult(RunContext& run) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::size_t i = run.index;
  if (!ValidIndex(i)) return;
  PairStatus& s = status_[i];
  PairSlot& slot = slots_[i];
  const MirrorOptions& options = *run.options;
  const bool full = run.work->fullRescan;
  const PairStatus& b = *run.baseline;

  s.currentItem.clear();
  s.runStartMs = 0;
  s.runPausedMs = s.pausedAtMs = 0;
  s.filesTotal = s.filesDone = s.bytesTotal = s.bytesDone = 0;
  // A run that ends as a run (not one that could not start or waits to be
  // tried again) is the newest run whose counts the card shows.
  const bool ended = cancelRunning_ || (slot.watchError == 0 && !run.skipped && (run.ok || run.failedSide.empty()));
  s.runCopied = ended ? run.stats.copied : b.runCopied;
  s.runDeleted = ended ? run.stats.deleted : b.runDeleted;
  s.runFailed = ended ? run.stats.failed : b.runFailed;
  if (state_ == EngineState::Stopped) {
    s.activity = PairActivity::Idle;
    return;
  }
  s.copied = b.copied + run.stats.copied;
  s.deleted = b.deleted + run.stats.deleted;
  s.failed = b.failed + run.stats.failed;
  s.skipped = b.skipped + run.stats.skipped;
  s.bytesCopied = b.bytesCopied + run.stats.bytesCopied;

  // A timed backup whose run did not complete is due again at its next time,
  // not only after a restart.
  auto scheduleNext = [&] {
    if (IsTimed(options.run) && slot.nextDueMs == 0) {
      slot.nextDueMs = NextRunTime(options, run.endMs, run.endMs);
      s.nextDueMs = slot.nextDueMs;
    }
  };

  if (cancelRunning_) {
    s.lastRunCancelled = true;
    s.lastRunEndMs = run.endMs;
    s.lastRunFailed = run.stats.failed;
    s.lastRunConflicts = run.conflicts;
    s.activity = PairActivity::Idle;
    s.paused = false;
    s.pending = false;
    s.queuePos = 0;
    slot.pending.Clear();
    slot.runRequested = false;
    slot.manualRun = false;
    scheduleNext();
    return;
  }
  if (slot.watchError != 0) {
    EnterErrorWait(i, slot.watchError);
    return;
  }
  if (run.skipped) {
    // Tried again after the error wait, with a full rescan: the events this
    // run took with it are gone, and the other process may stop meanwhile.
    // A skip the history could not take says why instead.
    s.activity = PairActivity::ErrorWait;
    const bool unrecorded = IsStateFolderError(run.stats.firstErrorCode);
    s.errorPath = unrecorded ? run.stats.firstErrorPath : std::wstring();
    s.errorCode = unrecorded ? run.stats.firstErrorCode : kRunBusyError;
    slot.retryAt = clock_.MonotonicNow() + clock_.errorWaitMs;
    slot.pending.SetFullRescan();
    return;
  }
  if (run.guard != GuardReason::None) {
    s.guardTripped = true;
    s.guardReason = run.guard;
    s.guardCount = run.heldCount;
    s.guardSeen[0] = run.counters[0];
    s.guardSeen[1] = run.counters[1];
  } else if (run.ok && full) {
    s.guardTripped = false;
    s.guardReason = GuardReason::None;
    s.guardCount = 0;
    s.guardSeen[0] = s.guardSeen[1] = 0;
  }
  if (run.followUp) {
    slot.deleteConfirmed = true;
    slot.pending.SetFullRescan();
    slot.runRequested = true;
  }
  if (run.ok || run.failedSide.empty()) {
    s.activity = PairActivity::Idle;
    s.lastRunCancelled = false;
    s.lastRunEndMs = run.endMs;
    s.lastRunFailed = run.stats.failed;
    s.lastRunConflicts = run.conflicts;
    if (run.ok) {
      s.synced = true;
      s.lastEndMs = run.endMs;
      if (run.stats.failed == 0) {
        s.errorPath.clear();
        s.errorCode = 0;
      }
      if (full && IsTimed(options.run)) {
        slot.nextDueMs = NextRunTime(options, run.endMs, run.endMs);
        s.nextDueMs = slot.nextDueMs;
      }
    } else {
      if (run.stats.firstErrorCode != 0) {
        s.errorPath = run.stats.firstErrorPath;
        s.errorCode = run.stats.firstErrorCode;
      }
      scheduleNext();
    }
    if (!run.failedPaths.empty() && !slot.pending.fullRescan) {
      slot.failedPaths.insert(run.failedPaths.begin(), run.failedPaths.end());
      slot.failedRecheckAt = clock_.MonotonicNow() + clock_.failedRecheckMs;
    } else if (full && run.failedPaths.empty()) {
      slot.failedPaths.clear();
    }
  } else {
    s.activity = PairActivity::ErrorWait;
    s.errorPath = run.RootErrorPath();
    s.errorCode = run.RootErrorCode();
    slot.retryAt = clock_.MonotonicNow() + clock_.errorWaitMs;
    slot.pending.SetFullRescan();
  }
}

}  // namespace velm
