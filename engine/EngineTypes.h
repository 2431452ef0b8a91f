#pragma once
// The records the engine publishes and keeps per backup: the engine's state,
// a backup's activity, why deletions were held, the status record the pages
// poll, and the work waiting for a backup.
#include <cstdint>
#include <set>
#include <string>

#include "engine/DirWatcher.h"
#include "engine/MirrorOptions.h"
#include "platform/os/TextOrder.h"

namespace velm {

enum class EngineState : std::int32_t { Stopped = 0, Running = 1, Paused = 2 };
enum class PairActivity : std::int32_t { Idle = 0, Scanning = 1, Copying = 2, ErrorWait = 3 };
enum class GuardReason : std::int32_t { None = 0, Count = 1, Percent = 2, EmptySide = 3 };

// The published state of one backup; copied whole into every snapshot. A
// default record has every number 0, every flag false, every text empty.
struct PairStatus {
  PairActivity activity = PairActivity::Idle;
  bool disabled = false;
  bool paused = false;
  SyncMode mode = SyncMode::Mirror;
  Schedule run = Schedule::Continuous;
  std::int64_t nextDueMs = 0;  // next timed run, ms since 1970 UTC; 0: none
  bool waitingForPower = false;
  // The run waits for the backup's run lock, which another Kelvaro holds.
  bool waitingForLock = false;
  bool guardTripped = false;
  GuardReason guardReason = GuardReason::None;
  std::uint64_t guardCount = 0;
  // The entries the held run saw in the source and the target (seen[0],
  // seen[1]), for saying why it held: one side empty, or the share.
  std::uint64_t guardSeen[2] = {0, 0};
  bool pending = false;
  std::uint64_t queuePos = 0;  // 1-based; 0: not queued
  bool synced = false;
  bool polling = false;     // scanned every few minutes instead of watched
  std::int32_t copied = 0;  // summed since the record was reset
  std::int32_t deleted = 0;
  std::int32_t failed = 0;
  std::int32_t skipped = 0;
  std::uint64_t bytesCopied = 0;
  // The counts of the run under way, or else of the last run that ended:
  // what the card shows, never an earlier run's.
  std::int32_t runCopied = 0;
  std::int32_t runDeleted = 0;
  std::int32_t runFailed = 0;
  std::int64_t lastEndMs = 0;
  // How the last finished run ended: its failed operations, whether the
  // user cancelled it, and its two-way conflicts that kept both versions.
  std::int64_t lastRunEndMs = 0;  // 0: no run finished since the record was reset
  std::int32_t lastRunFailed = 0;
  bool lastRunCancelled = false;
  std::int32_t lastRunConflicts = 0;
  std::int64_t runStartMs = 0;
  // The running backup's time spent paused (by its own pause or the
  // engine's) before the current pause, and when that pause began (0: not
  // paused), both in ms; a run's clock stands still while it is paused.
  std::int64_t runPausedMs = 0;
  std::int64_t pausedAtMs = 0;
  std::uint64_t filesTotal = 0;
  std::uint64_t filesDone = 0;
  std::uint64_t bytesTotal = 0;
  std::uint64_t bytesDone = 0;
  std::wstring currentItem;
  std::wstring currentFolder;  // filled only in snapshots
  std::wstring errorPath;
  std::int32_t errorCode = 0;
  // Why the folders cannot be watched while `polling` is set, for the page to
  // explain (WatchCauseText); None when the watcher gave no cause.
  FsWatchCause pollingCause = FsWatchCause::None;

  friend bool operator==(const PairStatus&, const PairStatus&) = default;
};

// Relative paths ordered by UTF-16 code units; an identical path is held once.
using PathSet = std::set<std::wstring, kv::os::Utf16Less>;

// The work waiting for one backup. While fullRescan is set the paths do not
// matter: a full rescan examines everything.
struct PendingWork {
  bool fullRescan = false;
  PathSet paths;

  bool Empty() const { return !fullRescan && paths.empty(); }
  void Clear() {
    fullRescan = false;
    paths.clear();
  }
  void SetFullRescan() {
    fullRescan = true;
    paths.clear();
  }
};

}  // namespace velm
