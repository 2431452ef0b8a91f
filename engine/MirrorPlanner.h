#pragma once
// The one-way planner of the mirror and update modes: compares a source tree
// with a target tree under a backup's options and hands every difference, as
// one MirrorOp, to a sink. It never touches the target itself. Also the
// comparison rules shared with the two-way planner and the executor.
//
// Order of operations: depth-first in key order (lower-cased name, then
// exact name); within a folder the source entries come first, each with its
// optional Rename, its own operation and then its subtree, followed by the
// entries only the target has. A folder's Create precedes its children's; a
// Delete with childrenHandled follows its children's.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/Executor.h"
#include "engine/FsHelpers.h"
#include "engine/ListingPrefetch.h"
#include "engine/MirrorOp.h"
#include "engine/MirrorOptions.h"
#include "engine/RunControl.h"

namespace kv::os {
class TimeProbe;
}

namespace velm {

// Count limit of a target-only folder that is deleted as a whole.
inline constexpr uint64_t kDeleteCountLimit = 1000000;

// One day and one hour in FILETIME units.
inline constexpr uint64_t kFileTimeDay = 864000000000ULL;
inline constexpr uint64_t kFileTimeHour = 36000000000ULL;

// The versions folder in the receiving root.
inline constexpr wchar_t kVersionsFolderName[] = L"_Versionen";

// True when the entry at path (relative, '/'-separated) is left alone on both
// sides, with everything beneath it: the root never is; then the excludes;
// then a top-level "_Versionen" (any case), which is left alone in the
// versions delete mode, in two-way mode, and whenever the source has no such
// entry; then IsFilteredOut.
bool IsExcluded(const MirrorOptions& options, const std::wstring& path, const FileStat& src, const FileStat& dst);

// True when the hidden/system filters, includes, size or age limits leave the
// entry out. Includes, sizes and ages apply to files only.
bool IsFilteredOut(const MirrorOptions& options, const std::wstring& path, const FileStat& src, const FileStat& dst);

// True when any filter is set (excludes, includes, sizes, ages, hidden, system).
bool IsFilterActive(const MirrorOptions& options);

// True when two FILETIME values differ by more than the time tolerance, and
// with ignoreDstShift also not within the tolerance of exactly one hour.
bool TimesDiffer(const MirrorOptions& options, uint64_t a, uint64_t b);
// The rule of a run: where both sides keep exact times (see
// kv::os::KeepsExactTimes) any difference is a change, and the tolerance and
// the one-hour rule, which are there for file systems that cannot keep the
// other side's time (FAT, exFAT, network shares), hide none.
bool TimesDiffer(const MirrorOptions& options, uint64_t a, uint64_t b, bool exactTimes);

// Counts an entry that the run leaves out because of what it is (a link
// or special file, by s) into out, when given, keeping its name among the
// first kMaxRunErrors.
void NoteLeftOut(LeftOut* out, const std::wstring& path, const FileStat& s);

// The planning context of one run. Every pointer refers to the caller's
// objects, which must outlive the planning call. Lives on the caller's stack
// and runs on one thread.
struct MirrorPlanner {
  const std::wstring* srcRoot = nullptr;
  const std::wstring* dstRoot = nullptr;
  const MirrorOptions* options = nullptr;
  RunControl* control = nullptr;     // or null
  const OpSink* sink = nullptr;      // an empty sink accepts everything
  bool stopped = false;              // sink refused, cancelled, or source root vanished
  bool sourceVanished = false;       // set with stopped when the source root disappeared
  uint64_t* counters = nullptr;      // [0] source entries seen, [1] target entries seen; or null
  const FileStat* curSrc = nullptr;  // stats of the entry being compared; null outside a comparison
  const FileStat* curDst = nullptr;
  // The target folds case: names are matched by their lower-cased key, a
  // case-only difference becomes a Rename, and a second source name falling
  // on a claimed key becomes a NameClash. Otherwise names match exactly.
  bool foldCase = false;
  // Threads that list the folders of a walk ahead of it (ListingThreads);
  // below 2 every folder is listed on the planning thread. Either way the
  // operations and their order are the same.
  unsigned listingThreads = 1;
  // What the target keeps of a time, or null: a source time that the target
  // cannot hold (FAT before 1980, after 2107, odd seconds) matches the
  // target's entry when it is what the target keeps of it. It also tells
  // whether the target keeps exact times; without it the target's file
  // system type tells.
  kv::os::TimeProbe* targetTimes = nullptr;
  // What is left out on purpose (links, special files, a source folder with
  // the versions folder's name), or null.
  LeftOut* leftOut = nullptr;

  // Compares the folder at path (relative; empty for the root) on both sides.
  // listTarget false: the target folder does not exist yet.
  bool PlanFolder(const std::wstring& path, bool listTarget);
  // Plans one changed path, as a watcher reports it.
  bool PlanPath(const std::wstring& path);
  // Compares one entry; false means stop.
  bool CompareEntry(const std::wstring& path, const FileStat& src, const FileStat& dst);
  // Builds the operation with the current stats and hands it to the sink. The
  // operation is valid only during the sink call. Returns not stopped.
  bool Emit(MirrorOpKind kind, const std::wstring& path, bool isDir, uint64_t size, uint64_t count,
            bool childrenHandled = false);

 private:
  using EntryIt = DirListing::const_iterator;

  bool Walk(const std::wstring& path, bool listTarget, PrefetchedFolder listings);
  bool Enter(const std::wstring& path, bool listTarget, PrefetchedFolder listings);
  void Subfolders(const std::wstring& path, const DirListing& srcList, const DirListing& dstList,
                  std::vector<SubfolderToList>& out) const;

  bool Deliver();
  void FillStats();
  // An Unreadable operation for a folder whose listing just failed, with the
  // listing's cause.
  bool EmitUnlisted(const std::wstring& path);
  bool RenameCheck(const std::wstring& childPath, const std::wstring& folder, const DirEntry& src, const DirEntry& dst);
  bool PlanGroup(const std::wstring& folder, EntryIt srcBegin, EntryIt srcEnd, EntryIt dstBegin, EntryIt dstEnd,
                 std::wstring& child);
  bool ReportNameClash(const std::wstring& path, const std::wstring& claimant, const FileStat& src,
                       const FileStat* dst);
  bool CompareHashes(const std::wstring& path, const FileStat& src, std::wstring_view storedName);
  bool DeleteVanishedFolder(const std::wstring& path);
  void Count(const FileStat& src, const FileStat& dst);

  bool PlanOnePath(const std::wstring& path);
  bool TimesMatch(uint64_t srcTime, uint64_t dstTime) const;
  bool ExactTimes() const;
  bool EmitFolderInfo(const std::wstring& path);
  bool PlanFolderAndInfo(const std::wstring& path, const FileStat& src, const FileStat& dst, PrefetchedFolder listings);
  bool PlanTypeChange(const std::wstring& path, const FileStat& src, const FileStat& dst, PrefetchedFolder listings);

  MirrorOp op_;                 // reused for every emission
  std::wstring clashWith_;      // the claimant of the name clash being emitted
  bool replaceOther_ = false;   // the type clash being emitted moves the target's entry aside
  uint32_t unlistedError_ = 0;  // the cause of the listing failure being emitted
  // An operation that writes into the folder being walked was emitted (its
  // time changes with it); kept per folder level.
  bool wroteHere_ = false;
  // The target's spelling of the entry handed to the next CompareEntry, when
  // it differs from the source's (read and cleared on entry).
  std::wstring_view storedName_;
  ListingPrefetch* prefetch_ = nullptr;  // while a walk lists ahead
  // The listings for the entry handed to the next CompareEntry (read and
  // cleared on entry), when they were asked for ahead.
  PrefetchedFolder nextListings_;
  // Both roots keep exact times (1), not both (0), not looked at yet (-1):
  // found out at the first time that differs.
  mutable int exactTimes_ = -1;
};

// Plans one run: checks both roots, then plans the whole tree (empty path) or
// the one path. The source root must be a folder (else error side "src"); the
// target root must be a folder or missing (else "dst"; a missing one makes
// everything a Create). True when planning completed; a vanished source root
// gives error side "src". errorSide, when given, is emptied first.
// counters, when given, points to two counters that are added to.
bool PlanMirror(const std::wstring& src, const std::wstring& dst, const std::wstring& path,
                const MirrorOptions& options, RunControl* control, const OpSink& sink, std::wstring* errorSide,
                uint64_t* counters, bool foldCase = false, LeftOut* leftOut = nullptr);

}  // namespace velm
