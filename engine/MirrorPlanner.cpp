#include "engine/MirrorPlanner.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "engine/HashFile.h"
#include "engine/Patterns.h"
#include "platform/os/CaseMap.h"
#include "platform/os/Clock.h"
#include "platform/os/Error.h"
#include "platform/os/Files.h"
#include "platform/os/TimeProbe.h"

namespace velm {

namespace {

constexpr uint32_t kAttrSystem = 0x04;

const FileStat kMissing{};

bool IsVersionsPath(std::wstring_view path) {
  constexpr std::wstring_view name(kVersionsFolderName);
  if (path.size() < name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i)
    if (kv::os::ToLowerChar(path[i]) != kv::os::ToLowerChar(name[i])) return false;
  return path.size() == name.size() || path[name.size()] == L'/';
}

bool HiddenOrSystem(const MirrorOptions& options, const FileStat& s) {
  if (!s.exists) return false;
  return (options.skipHidden && (s.attributes & kv::os::kAttrHidden)) ||
         (options.skipSystem && (s.attributes & kAttrSystem));
}

// child = folder + '/' + name, reusing child's storage.
void SetChild(std::wstring& child, const std::wstring& folder, std::wstring_view name) {
  child.assign(folder);
  if (!child.empty()) child.push_back(L'/');
  child.append(name);
}

// A missing folder, or a component on the way that is not a folder: the
// entries below it are absent, as a stat of them would find.
bool IsAbsentFolder(uint32_t error) {
  return error == kv::os::kErrFileNotFound || error == kv::os::kErrPathNotFound || error == kv::os::kErrDirectory;
}

bool IsNotFound(uint32_t error) { return error == kv::os::kErrFileNotFound || error == kv::os::kErrPathNotFound; }

// Keeps the planner's current stats for the duration of one comparison.
class CurrentStats {
 public:
  CurrentStats(const FileStat*& src, const FileStat*& dst, const FileStat* newSrc, const FileStat* newDst)
      : src_(src), dst_(dst), oldSrc_(src), oldDst_(dst) {
    src = newSrc;
    dst = newDst;
  }
  ~CurrentStats() {
    src_ = oldSrc_;
    dst_ = oldDst_;
  }
  CurrentStats(const CurrentStats&) = delete;
  CurrentStats& operator=(const CurrentStats&) = delete;

 private:
  const FileStat*& src_;
  const FileStat*& dst_;
  const FileStat* oldSrc_;
  const FileStat* oldDst_;
};

}  // namespace

void NoteLeftOut(LeftOut* out, const std::wstring& path, const FileStat& s) {
  if (!out) return;
  if (!s.isReparse)
    ++out->reserved;
  else if (s.isLink)
    ++out->links;
  else
    ++out->special;
  if (out->names.size() < kMaxRunErrors) out->names.push_back(path);
}

bool IsFilterActive(const MirrorOptions& o) {
  return !o.excludes.empty() || !o.includes.empty() || o.minSize != 0 || o.maxSize != 0 || o.olderThanDays > 0 ||
         o.newerThanDays > 0 || o.skipHidden || o.skipSystem;
}

bool IsExcluded(const MirrorOptions& options, const std::wstring& path, const FileStat& src, const FileStat& dst) {
  if (path.empty()) return false;
  if (!options.excludes.empty() && MatchPatternList(options.excludes, path)) return true;
  if (IsVersionsPath(path) &&
      (options.deleteMode == DeleteMode::Versions || options.mode == SyncMode::TwoWay || !src.exists))
    return true;
  return IsFilteredOut(options, path, src, dst);
}

bool IsFilteredOut(const MirrorOptions& options, const std::wstring& path, const FileStat& src, const FileStat& dst) {
  if (HiddenOrSystem(options, src) || HiddenOrSystem(options, dst)) return true;
  if (!src.exists && !dst.exists) return false;
  const FileStat& s = src.exists ? src : dst;
  if (s.isDir) return false;
  if (!options.includes.empty() && !MatchPatternList(options.includes, path)) return true;
  if (options.minSize != 0 && s.size < options.minSize) return true;
  if (options.maxSize != 0 && s.size > options.maxSize) return true;
  if (options.olderThanDays < 1 && options.newerThanDays < 1) return false;
  uint64_t now = kv::os::SystemTimeAsFileTime();
  uint64_t age = now > s.lastWrite ? now - s.lastWrite : 0;
  if (options.olderThanDays >= 1 && age < static_cast<uint64_t>(options.olderThanDays) * kFileTimeDay) return true;
  if (options.newerThanDays >= 1 && age > static_cast<uint64_t>(options.newerThanDays) * kFileTimeDay) return true;
  return false;
}

bool TimesDiffer(const MirrorOptions& options, uint64_t a, uint64_t b) {
  uint64_t seconds = options.timeToleranceSec > 0 ? static_cast<uint64_t>(options.timeToleranceSec) : 0;
  uint64_t tolerance = seconds * 10000000ULL;
  uint64_t d = a > b ? a - b : b - a;
  if (d <= tolerance) return false;
  if (options.ignoreDstShift) {
    uint64_t fromHour = d > kFileTimeHour ? d - kFileTimeHour : kFileTimeHour - d;
    if (fromHour <= tolerance) return false;
  }
  return true;
}

bool TimesDiffer(const MirrorOptions& options, uint64_t a, uint64_t b, bool exactTimes) {
  return exactTimes ? a != b : TimesDiffer(options, a, b);
}

bool MirrorPlanner::ExactTimes() const {
  if (exactTimes_ < 0) {
    const bool exact = kv::os::KeepsExactTimes(*srcRoot) &&
                       (targetTimes ? targetTimes->KeepsExactTimes() : kv::os::KeepsExactTimes(*dstRoot));
    exactTimes_ = exact ? 1 : 0;
  }
  return exactTimes_ == 1;
}

bool MirrorPlanner::TimesMatch(uint64_t srcTime, uint64_t dstTime) const {
  if (srcTime == dstTime) return true;
  const bool exact = ExactTimes();
  if (!TimesDiffer(*options, srcTime, dstTime, exact)) return true;
  // Compared as the target keeps the source's time: one that keeps only
  // microseconds, or FAT's 2-second steps and range.
  uint64_t stored = 0;
  return targetTimes && targetTimes->Stored(srcTime, stored) && stored != srcTime &&
         !TimesDiffer(*options, stored, dstTime, exact);
}

void MirrorPlanner::FillStats() {
  op_.hasSrc = curSrc && curSrc->exists;
  op_.srcSize = op_.hasSrc ? curSrc->size : 0;
  op_.srcTime = op_.hasSrc ? curSrc->lastWrite : 0;
  op_.hasDst = curDst && curDst->exists;
  op_.dstSize = op_.hasDst ? curDst->size : 0;
  op_.dstTime = op_.hasDst ? curDst->lastWrite : 0;
}

bool MirrorPlanner::Deliver() {
  switch (op_.kind) {
    case MirrorOpKind::Create:
    case MirrorOpKind::Update:
    case MirrorOpKind::Rename:
      wroteHere_ = true;
      break;
    case MirrorOpKind::Delete:
      wroteHere_ = wroteHere_ || options->deleteExtra;
      break;  // update mode keeps them
    default:
      break;  // reports, and a folder's own time, leave its parent's time alone
  }
  if (sink && *sink && !(*sink)(op_)) stopped = true;
  return !stopped;
}

bool MirrorPlanner::EmitFolderInfo(const std::wstring& path) {
  return Emit(MirrorOpKind::FolderInfo, path, true, 0, 1);
}

// Walks a folder that the target has or is about to get, then gives it the
// source's time and mode when the walk wrote into it or the times differ.
bool MirrorPlanner::PlanFolderAndInfo(const std::wstring& path, const FileStat& src, const FileStat& dst,
                                      PrefetchedFolder listings) {
  const bool outer = wroteHere_;
  wroteHere_ = false;
  const bool walked = Enter(path, dst.exists, std::move(listings));
  const bool wrote = wroteHere_;
  wroteHere_ = outer;
  if (!walked) return false;
  if (!wrote && dst.exists && TimesMatch(src.lastWrite, dst.lastWrite)) return true;
  return EmitFolderInfo(path);
}

bool MirrorPlanner::Emit(MirrorOpKind kind, const std::wstring& path, bool isDir, uint64_t size, uint64_t count,
                         bool childrenHandled) {
  op_.kind = kind;
  op_.path.assign(path);
  op_.isDir = isDir;
  op_.size = size;
  op_.oldPath.clear();
  op_.count = count;
  op_.reverse = false;
  op_.keepOld = false;
  op_.childrenHandled = childrenHandled;
  op_.conflict = false;
  op_.altPath.clear();
  op_.clashWith = clashWith_;
  op_.replaceOther = replaceOther_;
  op_.error = kind == MirrorOpKind::Unreadable ? unlistedError_ : 0;
  unlistedError_ = 0;
  op_.ok = true;
  FillStats();
  return Deliver();
}

bool MirrorPlanner::EmitUnlisted(const std::wstring& path) {
  unlistedError_ = kv::os::GetLastError();
  return Emit(MirrorOpKind::Unreadable, path, true, 0, 1);
}
void MirrorPlanner::Count(const FileStat& src, const FileStat& dst) {
  if (!counters) return;
  if (src.exists) ++counters[0];
  if (dst.exists) ++counters[1];
}

bool MirrorPlanner::CompareEntry(const std::wstring& path, const FileStat& src, const FileStat& dst) {
  std::wstring_view storedName = storedName_;
  storedName_ = {};
  PrefetchedFolder listings = std::move(nextListings_);
  CurrentStats current(curSrc, curDst, &src, &dst);
  if (!WaitWhilePaused(control)) {
    stopped = true;
    return false;
  }
  const MirrorOptions& o = *options;
  if (IsExcluded(o, path, src, dst)) {
    // A source folder of the user's that bears the versions folder's name
    // at the top, where the target's versions folder takes that name: left
    // out, and said, unless the user's own filters left it out anyway.
    if (src.exists && path.size() == std::wstring_view(kVersionsFolderName).size() && IsVersionsPath(path) &&
        o.deleteMode == DeleteMode::Versions && o.mode != SyncMode::TwoWay &&
        !(!o.excludes.empty() && MatchPatternList(o.excludes, path)) && !IsFilteredOut(o, path, src, dst))
      NoteLeftOut(leftOut, path, FileStat{});
    return true;
  }
  Count(src, dst);

  if (src.statError || dst.statError) return Emit(MirrorOpKind::Unreadable, path, src.isDir || dst.isDir, 0, 1);
  if (!src.exists && !dst.exists) return true;

  if (!src.exists) {
    // A source that vanished as a whole must not read as "everything was
    // deleted": stop before the first deletion.
    FileStat root = StatPath(*srcRoot);
    if (!root.exists || !root.isDir) {
      stopped = true;
      sourceVanished = true;
      return false;
    }
    if (dst.isDir && !dst.isReparse && o.deleteExtra) {
      if (IsFilterActive(o)) return DeleteVanishedFolder(path);
      uint64_t inside = CountEntries(JoinPath(*dstRoot, path), kDeleteCountLimit);
      if (counters) counters[1] += inside;
      return Emit(MirrorOpKind::Delete, path, true, 0, 1 + inside);
    }
    return Emit(MirrorOpKind::Delete, path, dst.isDir, dst.size, 1);
  }

  if (src.isReparse) {
    // Links and special files are neither followed nor copied.
    NoteLeftOut(leftOut, path, src);
    return true;
  }

  if (!src.isDir) {
    if (!dst.exists) return Emit(MirrorOpKind::Create, path, false, src.size, 1);
    if (dst.isDir) return PlanTypeChange(path, src, dst, std::move(listings));
    // A link or special file never holds the file's content, whatever its
    // size and time say.
    if (dst.isReparse || src.size != dst.size || !TimesMatch(src.lastWrite, dst.lastWrite))
      return Emit(MirrorOpKind::Update, path, false, src.size, 1);
    if (!o.compareHash) return true;
    return CompareHashes(path, src, storedName);
  }

  if (!dst.exists) {
    if (!Emit(MirrorOpKind::Create, path, true, 0, 1)) return false;
    return PlanFolderAndInfo(path, src, dst, std::move(listings));
  }
  if (!dst.isDir || dst.isReparse) return PlanTypeChange(path, src, dst, std::move(listings));
  return PlanFolderAndInfo(path, src, dst, std::move(listings));
}

// A file that became a folder or a folder that became a file. Where the
// delete mode keeps what it removes, the target's entry of the old type is
// removed as a deletion would remove it (the count is the deletion's, for
// the guard), and the new entry is planned as onto an empty place after it;
// the run carries those out once the old entry is gone. Permanent deletion
// never removes a folder full of files because a file took its name: the
// clash stays an error that says what to do.
bool MirrorPlanner::PlanTypeChange(const std::wstring& path, const FileStat& src, const FileStat& dst,
                                   PrefetchedFolder listings) {
  const bool keeps = options->deleteMode == DeleteMode::Versions || options->deleteMode == DeleteMode::Recycle;
  uint64_t count = 1;
  if (keeps && dst.isDir && !dst.isReparse) {
    const uint64_t inside = CountEntries(JoinPath(*dstRoot, path), kDeleteCountLimit);
    if (counters) counters[1] += inside;
    count += inside;
  }
  replaceOther_ = keeps;
  const bool go = Emit(MirrorOpKind::TypeClash, path, src.isDir, src.isDir ? 0 : src.size, count);
  replaceOther_ = false;
  if (!go || !keeps) return go;
  CurrentStats current(curSrc, curDst, &src, &kMissing);
  if (!src.isDir) return Emit(MirrorOpKind::Create, path, false, src.size, 1);
  if (!Emit(MirrorOpKind::Create, path, true, 0, 1)) return false;
  return PlanFolderAndInfo(path, src, kMissing, std::move(listings));
}

bool MirrorPlanner::CompareHashes(const std::wstring& path, const FileStat& src, std::wstring_view storedName) {
  std::wstring srcHash, dstHash;
  bool ok = HashFile(JoinPath(*srcRoot, path), srcHash, control);
  if (ok) {
    ok = HashFile(JoinPath(*dstRoot, path), dstHash, control);
    // A case-only rename that has not been carried out yet: the target
    // still has the entry under its stored spelling.
    if (!ok && !storedName.empty() && IsNotFound(kv::os::GetLastError()) && !IsCancelled(control))
      ok = HashFile(JoinPath(*dstRoot, JoinPath(ParentPath(path), storedName)), dstHash, control);
  }
  if (!ok) {
    if (IsCancelled(control)) {
      stopped = true;
      return false;
    }
    // Could not compare: report it rather than take the files for equal.
    return Emit(MirrorOpKind::Unreadable, path, false, 0, 1);
  }
  if (srcHash != dstHash) return Emit(MirrorOpKind::Update, path, false, src.size, 1);
  return true;
}

bool MirrorPlanner::DeleteVanishedFolder(const std::wstring& path) {
  DirListing listing;
  if (!ListDirectory(JoinPath(*dstRoot, path), listing)) return EmitUnlisted(path);
  std::wstring child;
  child.reserve(path.size() + 64);
  for (const auto& [key, entry] : listing) {
    SetChild(child, path, entry.name);
    if (!CompareEntry(child, kMissing, entry.stat)) return false;
  }
  return Emit(MirrorOpKind::Delete, path, true, 0, 1, true);
}

bool MirrorPlanner::RenameCheck(const std::wstring& childPath, const std::wstring& folder, const DirEntry& src,
                                const DirEntry& dst) {
  if (src.name == dst.name) return true;
  const FileStat& s = src.stat;
  const FileStat& d = dst.stat;
  if (!s.exists || !d.exists || s.isReparse || s.isDir != d.isDir) return true;
  CurrentStats current(curSrc, curDst, &s, &d);
  if (!WaitWhilePaused(control)) {
    stopped = true;
    return false;
  }
  if (IsExcluded(*options, childPath, s, d)) return true;
  op_ = MirrorOp{};
  op_.kind = MirrorOpKind::Rename;
  op_.path.assign(childPath);
  SetChild(op_.oldPath, folder, dst.name);
  op_.isDir = s.isDir;
  op_.size = s.isDir ? 0 : s.size;
  FillStats();
  return Deliver();
}

bool MirrorPlanner::ReportNameClash(const std::wstring& path, const std::wstring& claimant, const FileStat& src,
                                    const FileStat* dst) {
  CurrentStats current(curSrc, curDst, &src, dst);
  if (!WaitWhilePaused(control)) {
    stopped = true;
    return false;
  }
  if (counters) ++counters[0];
  clashWith_ = claimant;
  const bool go = Emit(MirrorOpKind::NameClash, path, src.isDir, src.isDir ? 0 : src.size, 1);
  clashWith_.clear();
  return go;
}

// Source entries [srcBegin, srcEnd) share one lower-cased name, and so do the
// target entries [dstBegin, dstEnd). One source entry pairs with one target
// entry; every other source entry that would be copied is a name clash, and
// the other target entries are left alone, as a source name claims them.
bool MirrorPlanner::PlanGroup(const std::wstring& folder, EntryIt srcBegin, EntryIt srcEnd, EntryIt dstBegin,
                              EntryIt dstEnd, std::wstring& child) {
  const MirrorOptions& o = *options;
  auto copyable = [&](EntryIt it) {
    SetChild(child, folder, it->second.name);
    return !it->second.stat.isReparse && !IsExcluded(o, child, it->second.stat, kMissing);
  };
  auto exactTarget = [&](std::wstring_view name) -> const DirEntry* {
    for (EntryIt t = dstBegin; t != dstEnd; ++t)
      if (t->second.name == name) return &t->second;
    return nullptr;
  };

  const bool single = std::next(srcBegin) == srcEnd;
  EntryIt chosen = srcBegin;
  if (!single) {
    // The entry the target already holds under its own spelling keeps it;
    // otherwise the first that would be copied.
    EntryIt firstCopyable = srcEnd;
    EntryIt matched = srcEnd;
    for (EntryIt it = srcBegin; it != srcEnd; ++it) {
      if (!copyable(it)) continue;
      if (firstCopyable == srcEnd) firstCopyable = it;
      if (exactTarget(it->second.name)) {
        matched = it;
        break;
      }
    }
    chosen = matched != srcEnd ? matched : firstCopyable != srcEnd ? firstCopyable : srcBegin;
  }
  const DirEntry* partner = nullptr;
  if (dstBegin != dstEnd) {
    partner = exactTarget(chosen->second.name);
    if (!partner) partner = &dstBegin->second;
  }

  for (EntryIt it = srcBegin; it != srcEnd; ++it) {
    if (it == chosen) {
      SetChild(child, folder, it->second.name);
      if (partner && !RenameCheck(child, folder, it->second, *partner)) return false;
      if (partner && partner->name != it->second.name) storedName_ = partner->name;
      if (!CompareEntry(child, it->second.stat, partner ? partner->stat : kMissing)) return false;
    } else if (copyable(it)) {
      std::wstring claimant;
      SetChild(claimant, folder, chosen->second.name);
      SetChild(child, folder, it->second.name);
      if (!ReportNameClash(child, claimant, it->second.stat, partner ? &partner->stat : nullptr)) return false;
    } else {
      if (!CompareEntry(child, it->second.stat, kMissing)) return false;
    }
  }
  return true;
}

bool MirrorPlanner::PlanFolder(const std::wstring& path, bool listTarget) {
  if (prefetch_ || listingThreads < 2) return Walk(path, listTarget, PrefetchedFolder{});
  ListingPrefetch pool(std::min(listingThreads, kMaxListingThreads), control, *srcRoot, *dstRoot,
                       [this](const std::wstring& folder, const DirListing& srcList, const DirListing& dstList,
                              std::vector<SubfolderToList>& out) { Subfolders(folder, srcList, dstList, out); });
  PrefetchScope scope(prefetch_, nextListings_, &pool);
  return Walk(path, listTarget, pool.Start(path, true, listTarget));
}

bool MirrorPlanner::Enter(const std::wstring& path, bool listTarget, PrefetchedFolder listings) {
  if (!prefetch_) return PlanFolder(path, listTarget);
  return Walk(path, listTarget, std::move(listings));
}

// The subfolders the walk of this folder will enter, in the order it enters
// them: source folders that are not left out and meet a target folder or
// nothing. A pairing that is not plain (a name another spelling shares on a
// folding target) is left to the walk, which lists such a folder itself
// when it gets there, after any rename. Runs on the listing threads too: it
// only reads.
void MirrorPlanner::Subfolders(const std::wstring& path, const DirListing& srcList, const DirListing& dstList,
                               std::vector<SubfolderToList>& out) const {
  std::wstring child;
  auto consider = [&](const DirEntry& s, const FileStat& d) {
    if (!s.stat.isDir || s.stat.isReparse || s.stat.statError || d.statError) return;
    if (d.exists && (!d.isDir || d.isReparse)) return;
    SetChild(child, path, s.name);
    if (IsExcluded(*options, child, s.stat, d)) return;
    out.push_back(SubfolderToList{std::wstring(s.name), true, d.exists});
  };
  EntryIt t = dstList.begin();
  const EntryIt tEnd = dstList.end();
  if (!foldCase) {
    for (EntryIt s = srcList.begin(); s != srcList.end(); ++s) {
      if (!s->second.stat.isDir) continue;
      int c = 0;
      while (t != tEnd && (c = CompareDirKeys(t->first, s->first)) < 0) ++t;
      consider(s->second, t != tEnd && c == 0 ? t->second.stat : kMissing);
    }
    return;
  }
  EntryIt s = srcList.begin();
  while (s != srcList.end()) {
    EntryIt sEnd = std::next(s);
    while (sEnd != srcList.end() && CompareFolded(sEnd->first, s->first) == 0) ++sEnd;
    while (t != tEnd && CompareFolded(t->first, s->first) < 0) ++t;
    EntryIt tBegin = t;
    while (t != tEnd && CompareFolded(t->first, s->first) == 0) ++t;
    if (std::next(s) == sEnd && s->second.stat.isDir) {
      if (tBegin == t)
        consider(s->second, kMissing);
      else if (std::next(tBegin) == t && tBegin->second.name == s->second.name)
        consider(s->second, tBegin->second.stat);
    }
    s = sEnd;
  }
}

bool MirrorPlanner::Walk(const std::wstring& path, bool listTarget, PrefetchedFolder listings) {
  if (control) control->SetCurrentFolder(path);
  DirListing srcList;
  DirListing dstList;
  if (!ListThrough(listings, 0, JoinPath(*srcRoot, path), srcList)) return EmitUnlisted(path);
  if (listTarget && !ListThrough(listings, 1, JoinPath(*dstRoot, path), dstList)) return EmitUnlisted(path);

  std::wstring child;
  child.reserve(path.size() + 64);
  // Both listings are in key order, so one pass pairs them; the target-only
  // entries are taken after the source entries.
  std::vector<const DirEntry*> targetOnly;
  EntryIt t = dstList.begin();
  const EntryIt tEnd = dstList.end();
  if (!foldCase) {
    for (EntryIt s = srcList.begin(); s != srcList.end(); ++s) {
      int c = 0;
      while (t != tEnd && (c = CompareDirKeys(t->first, s->first)) < 0) {
        targetOnly.push_back(&t->second);
        ++t;
      }
      const FileStat* dst = &kMissing;
      if (t != tEnd && c == 0) {
        dst = &t->second.stat;
        ++t;
      }
      SetChild(child, path, s->second.name);
      listings.HandOn(s->second.name, nextListings_);
      if (!CompareEntry(child, s->second.stat, *dst)) return false;
    }
  } else {
    EntryIt s = srcList.begin();
    while (s != srcList.end()) {
      EntryIt sEnd = std::next(s);
      while (sEnd != srcList.end() && CompareFolded(sEnd->first, s->first) == 0) ++sEnd;
      while (t != tEnd && CompareFolded(t->first, s->first) < 0) {
        targetOnly.push_back(&t->second);
        ++t;
      }
      EntryIt tBegin = t;
      while (t != tEnd && CompareFolded(t->first, s->first) == 0) ++t;
      listings.HandOn(s->second.name, nextListings_);
      if (!PlanGroup(path, s, sEnd, tBegin, t, child)) return false;
      s = sEnd;
    }
  }
  for (; t != tEnd; ++t) targetOnly.push_back(&t->second);
  for (const DirEntry* entry : targetOnly) {
    SetChild(child, path, entry->name);
    if (!CompareEntry(child, kMissing, entry->stat)) return false;
  }
  return true;
}

bool MirrorPlanner::PlanPath(const std::wstring& path) {
  // A path written into its folder changes the folder's time, which goes
  // back to the source's afterwards, as after a full walk.
  const bool outer = wroteHere_;
  wroteHere_ = false;
  bool ok = PlanOnePath(path);
  const bool wrote = wroteHere_;
  wroteHere_ = outer;
  if (!ok || !wrote) return ok;
  const std::wstring folder = ParentPath(path);
  if (folder.empty()) return true;  // the root keeps its own time
  FileStat src = StatPath(JoinPath(*srcRoot, folder));
  FileStat dst = StatPath(JoinPath(*dstRoot, folder));
  if (!src.exists || !src.isDir || src.isReparse || IsExcluded(*options, folder, src, dst)) return true;
  CurrentStats current(curSrc, curDst, &src, &dst);
  return EmitFolderInfo(folder);
}

bool MirrorPlanner::PlanOnePath(const std::wstring& path) {
  if (!foldCase) {
    FileStat src = StatPath(JoinPath(*srcRoot, path));
    FileStat dst = StatPath(JoinPath(*dstRoot, path));
    return CompareEntry(path, src, dst);
  }

  // On a folding target the entry may be stored in another spelling, and
  // other source names may fall on the same target name: judge the path
  // among all names of its folder that share its lower-cased key, as the
  // full scan does.
  std::wstring folder = ParentPath(path);
  auto slash = path.find_last_of(L'/');
  std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
  DirListing srcList;
  DirListing dstList;
  uint32_t srcError = 0;
  uint32_t dstError = 0;
  bool srcListed = ListDirectory(JoinPath(*srcRoot, folder), srcList, &srcError) || IsAbsentFolder(srcError);
  bool dstListed = ListDirectory(JoinPath(*dstRoot, folder), dstList, &dstError) || IsAbsentFolder(dstError);
  if (!srcListed || !dstListed) {
    FileStat unreadable;
    unreadable.statError = true;
    FileStat src = srcListed ? StatPath(JoinPath(*srcRoot, path)) : unreadable;
    FileStat dst = dstListed ? StatPath(JoinPath(*dstRoot, path)) : unreadable;
    return CompareEntry(path, src, dst);
  }

  auto [srcBegin, srcEnd] = FindFolded(srcList, name);
  auto [dstBegin, dstEnd] = FindFolded(dstList, name);
  std::wstring child;
  if (srcBegin != srcEnd) return PlanGroup(folder, srcBegin, srcEnd, dstBegin, dstEnd, child);
  if (dstBegin == dstEnd) return CompareEntry(path, kMissing, kMissing);
  for (EntryIt t = dstBegin; t != dstEnd; ++t) {
    SetChild(child, folder, t->second.name);
    if (!CompareEntry(child, kMissing, t->second.stat)) return false;
  }
  return true;
}

bool PlanMirror(const std::wstring& src, const std::wstring& dst, const std::wstring& path,
                const MirrorOptions& options, RunControl* control, const OpSink& sink, std::wstring* errorSide,
                uint64_t* counters, bool foldCase, LeftOut* leftOut) {
  if (errorSide) errorSide->clear();
  FileStat srcStat = StatPath(src);
  if (!srcStat.exists || !srcStat.isDir) {
    if (errorSide) *errorSide = L"src";
    return false;
  }
  FileStat dstStat = StatPath(dst);
  if (dstStat.statError || (dstStat.exists && !dstStat.isDir)) {
    if (errorSide) *errorSide = L"dst";
    return false;
  }
  MirrorPlanner planner;
  planner.srcRoot = &src;
  planner.dstRoot = &dst;
  planner.options = &options;
  planner.control = control;
  planner.sink = &sink;
  planner.counters = counters;
  planner.foldCase = foldCase;
  planner.leftOut = leftOut;
  planner.listingThreads = ListingThreads(src, dst);
  kv::os::TimeProbe probe(dst);
  planner.targetTimes = &probe;
  bool ok = path.empty() ? planner.PlanFolder(std::wstring(), dstStat.exists) : planner.PlanPath(path);
  if (planner.sourceVanished && errorSide) *errorSide = L"src";
  return ok && !planner.stopped;
}

}  // namespace velm
