#pragma once
// The two-way planner: keeps two folders (side A, the pair's source, and
// side B, its target) in step in both directions. Each entry is compared on
// both sides and with what both sides held after the last successful
// synchronisation (the pair's SyncState), which tells a new or changed entry
// from one deleted on the other side. Changes and deletions travel either
// way; an entry changed on both sides goes through the backup's conflict
// rule. Like the one-way planner it hands MirrorOps to a sink and never
// touches a file itself; unlike it, it reads each copy's `ok` after the sink
// returned and lists, for every entry in step afterwards, a SyncStateChange
// from which the engine builds the next state (MergeSyncState).
//
// Safety rules:
// - A deletion is propagated only for an entry the state knows under exactly
//   its path and that is unchanged since: without a usable state (none, or an
//   empty one after a missing or unreadable file) nothing is ever deleted,
//   every one-sided entry is copied and every difference is a conflict.
// - Before each deletion the root of the side where the entry vanished is
//   checked; a vanished root (an unplugged drive) stops planning with its
//   error side instead of reading as deleted files.
// - A changed file wins over a deletion: it is copied back.
// - Symbolic links, FIFOs, sockets and devices are never followed, copied
//   or deleted; a top-level "_Versionen" is left alone on both sides.
//
// An executing sink receives the operation by const reference; it runs a
// copy of it and, when that failed, clears `ok` (mutable) on the one it got,
// so that no state record is made for it.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/FsHelpers.h"
#include "engine/ListingPrefetch.h"
#include "engine/MirrorOp.h"
#include "engine/MirrorOptions.h"
#include "engine/RunControl.h"
#include "engine/SyncState.h"

namespace kv::os {
struct LocalTime;
}

namespace velm {

// How many conflict-copy names are tried before the conflict is reported
// (as a NameClash) instead of resolved.
inline constexpr int kMaxConflictCopyTries = 10000;

// The planning context of one call. Every pointer refers to the caller's
// objects, which must outlive the call; options must be a two-way pair's
// effective options (mode TwoWay, deleteExtra on). Runs on one thread.
struct TwoWayPlanner {
  bool stopped = false;                   // sink refused, cancelled, or a root vanished
  std::wstring errorSide;                 // "src" or "dst" when a root vanished during the walk
  const std::wstring* srcRoot = nullptr;  // side A
  const std::wstring* dstRoot = nullptr;  // side B
  const MirrorOptions* options = nullptr;
  const SyncState* state = nullptr;                   // as of the last synchronisation; null: none
  RunControl* control = nullptr;                      // or null
  const OpSink* sink = nullptr;                       // an empty sink accepts everything
  uint64_t* counters = nullptr;                       // [0] entries seen on A, [1] on B; or null
  std::vector<SyncStateChange>* newStates = nullptr;  // appended to; null: no records
  const FileStat* curSrc = nullptr;                   // stats of the entry being compared
  const FileStat* curDst = nullptr;
  // Side B folds case: names pair by their lower-cased key (written with A's
  // spelling, no case-only rename); a second name of A that falls on a name
  // B already holds is reported as a NameClash, never written through.
  bool foldCase = false;
  // Threads that list the folders of a walk ahead of it (ListingThreads);
  // below 2 every folder is listed on the planning thread. Either way the
  // operations and their order are the same.
  unsigned listingThreads = 1;

  // Compares the folder at path (relative; empty for the roots). A side that
  // is not listed counts as empty (the folder does not exist there).
  bool PlanFolder(const std::wstring& path, bool listA, bool listB);
  // Plans one changed path, as an incremental run reports it.
  bool PlanPath(const std::wstring& path);
  // Compares one entry; false means stop.
  bool CompareEntry(const std::wstring& path, const FileStat& a, const FileStat& b);
  // Fills in the current stats, hands op to the sink (a false answer sets
  // stopped) and, when asked, tells whether op is still `ok` afterwards.
  // Returns not stopped.
  bool Emit(MirrorOp& op, bool* succeeded = nullptr);

 private:
  using EntryIt = DirListing::const_iterator;

  bool Walk(const std::wstring& path, bool listA, bool listB, bool* complete, PrefetchedFolder listings);
  bool Enter(const std::wstring& path, bool listA, bool listB, bool* complete, PrefetchedFolder listings);
  void Subfolders(const std::wstring& path, const DirListing& aList, const DirListing& bList,
                  std::vector<SubfolderToList>& out) const;
  bool PlanGroup(const std::wstring& folder, EntryIt aBegin, EntryIt aEnd, EntryIt bBegin, EntryIt bEnd);
  bool ReportNameClash(const std::wstring& path, const std::wstring& claimant, const FileStat& a, const FileStat* b);
  bool EmitSimple(MirrorOpKind kind, const std::wstring& path, bool isDir, uint64_t size);
  void AddState(const std::wstring& path, const FileStat& stat);
  bool CopyOp(const std::wstring& path, const FileStat& stat, bool reverse, bool create, bool keepOld, bool conflict);
  bool DeleteOp(const std::wstring& path, const FileStat& stat, int vanishedSide);
  bool ResolveConflict(const std::wstring& path, const FileStat& a, const FileStat& b);
  const SyncStateEntry* FindState(const std::wstring& path, std::wstring_view otherSpelling) const;
  bool Changed(const SyncStateEntry* entry, const FileStat& stat) const;
  // TimesDiffer under the rule of this pair of sides (exact times on both,
  // or the tolerance).
  bool TimesApart(uint64_t a, uint64_t b) const;

  // B's spelling of the entry handed to the next CompareEntry, when it
  // differs from A's (read and cleared on entry): its state record may have
  // been made under that name.
  std::wstring otherSpelling_;
  ListingPrefetch* prefetch_ = nullptr;  // while a walk lists ahead
  // The listings for the entry handed to the next CompareEntry (read and
  // cleared on entry), when they were asked for ahead.
  PrefetchedFolder nextListings_;
  // Both sides keep exact times (1), not both (0), not looked at yet (-1).
  mutable int exactTimes_ = -1;
};

// The conflict copy's relative path for try `attempt` (1, 2, ...) on the
// local date `day`: in path's folder, stem + " (Konflikt YYYY-MM-DD" + for
// tries from 2 on " " and the try's number + ")" + extension. The extension
// starts at the name's last "."; a name without one, or whose only dot is
// its first character, has none.
std::wstring ConflictCopyName(const std::wstring& path, const kv::os::LocalTime& day, int attempt);

// The first conflict-copy name of today (local date) for path that neither
// exists under rootA nor, when given, under rootB, and is not unexaminable;
// the counting goes on past 99. Empty when none of kMaxConflictCopyTries
// names is free.
std::wstring ConflictName(const std::wstring& rootA, const std::wstring& path, const std::wstring* rootB = nullptr);

// Plans one two-way run between roots a and b, the whole tree (empty path)
// or one path. Root A must be a folder (else error side "src"). Root B must
// be a folder (else "dst"); a missing one is created first only on a first
// real run (no usable state and a new-state list given). True when planning
// completed. errorSide, when given, is emptied first and receives the side
// of a root problem; counters, when given, are added to.
bool PlanTwoWay(const std::wstring& a, const std::wstring& b, const std::wstring& path, const MirrorOptions& options,
                const SyncState* state, RunControl* control, const OpSink& sink, std::wstring* errorSide,
                uint64_t* counters, std::vector<SyncStateChange>* newStates, bool foldCase = false);

}  // namespace velm
