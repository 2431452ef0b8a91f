#include "engine/TwoWayPlanner.h"

#include <algorithm>
#include <cwchar>
#include <iterator>
#include <utility>
#include <vector>

#include "engine/Executor.h"
#include "engine/MirrorPlanner.h"
#include "platform/os/Clock.h"
#include "platform/os/Error.h"
#include "platform/os/TimeProbe.h"

namespace velm {

namespace {

constexpr int kSideA = 0;
constexpr int kSideB = 1;

const FileStat kMissing{};

// A missing folder, or a component on the way that is not a folder: the
// entries below it are absent.
bool IsAbsentFolder(uint32_t error) {
  return error == kv::os::kErrFileNotFound || error == kv::os::kErrPathNotFound || error == kv::os::kErrDirectory;
}

// Nothing is there, and that is certain.
bool IsFree(const std::wstring& path) {
  FileStat s = StatPath(path);
  return !s.exists && !s.statError;
}

// child = folder + '/' + name, reusing child's storage: the walk builds one
// path per entry, and the comparison only reads it.
void SetChild(std::wstring& child, const std::wstring& folder, std::wstring_view name) {
  child.assign(folder);
  if (!child.empty()) child.push_back(L'/');
  child.append(name);
}

bool IsFolder(const std::wstring& root) {
  FileStat s = StatPath(root);
  return s.exists && s.isDir;
}

// Keeps the planner's current stats for the duration of one comparison.
class CurrentStats {
 public:
  CurrentStats(const FileStat*& a, const FileStat*& b, const FileStat* newA, const FileStat* newB)
      : a_(a), b_(b), oldA_(a), oldB_(b) {
    a = newA;
    b = newB;
  }
  ~CurrentStats() {
    a_ = oldA_;
    b_ = oldB_;
  }
  CurrentStats(const CurrentStats&) = delete;
  CurrentStats& operator=(const CurrentStats&) = delete;

 private:
  const FileStat*& a_;
  const FileStat*& b_;
  const FileStat* oldA_;
  const FileStat* oldB_;
};

}  // namespace

std::wstring ConflictCopyName(const std::wstring& path, const kv::os::LocalTime& day, int attempt) {
  const size_t slash = path.find_last_of(L'/');
  const size_t nameStart = slash == std::wstring::npos ? 0 : slash + 1;
  std::wstring_view name(path.data() + nameStart, path.size() - nameStart);
  const size_t dot = name.find_last_of(L'.');
  const bool hasExt = dot != std::wstring_view::npos && dot != 0;
  std::wstring_view stem = hasExt ? name.substr(0, dot) : name;
  std::wstring_view ext = hasExt ? name.substr(dot) : std::wstring_view();

  wchar_t date[40];
  std::swprintf(date, sizeof date / sizeof date[0], L"%04u-%02u-%02u", static_cast<unsigned>(day.year),
                static_cast<unsigned>(day.month), static_cast<unsigned>(day.day));
  std::wstring out(path, 0, nameStart);
  out.append(stem);
  out += L" (Konflikt ";
  out += date;
  if (attempt > 1) {
    out += L' ';
    out += std::to_wstring(attempt);
  }
  out += L')';
  out.append(ext);
  return out;
}

std::wstring ConflictName(const std::wstring& rootA, const std::wstring& path, const std::wstring* rootB) {
  kv::os::LocalTime today;  // stays 1970-01-01 when the clock cannot be read
  kv::os::LocalTimeFromUnixMs(kv::os::NowUnixMs(), today);
  // A name taken on B is no better: the copy would meet that file on the
  // next run and could replace it there.
  for (int attempt = 1; attempt <= kMaxConflictCopyTries; ++attempt) {
    std::wstring candidate = ConflictCopyName(path, today, attempt);
    if (IsFree(JoinPath(rootA, candidate)) && (!rootB || IsFree(JoinPath(*rootB, candidate)))) return candidate;
  }
  return {};
}

bool TwoWayPlanner::Emit(MirrorOp& op, bool* succeeded) {
  op.hasSrc = curSrc && curSrc->exists;
  op.srcSize = op.hasSrc ? curSrc->size : 0;
  op.srcTime = op.hasSrc ? curSrc->lastWrite : 0;
  op.hasDst = curDst && curDst->exists;
  op.dstSize = op.hasDst ? curDst->size : 0;
  op.dstTime = op.hasDst ? curDst->lastWrite : 0;
  op.ok = true;
  if (sink && *sink && !(*sink)(op)) stopped = true;
  if (succeeded) *succeeded = op.ok;
  return !stopped;
}

bool TwoWayPlanner::EmitSimple(MirrorOpKind kind, const std::wstring& path, bool isDir, uint64_t size) {
  MirrorOp op;
  op.kind = kind;
  op.path = path;
  op.isDir = isDir;
  op.size = size;
  return Emit(op);
}

void TwoWayPlanner::AddState(const std::wstring& path, const FileStat& stat) {
  if (!newStates) return;
  newStates->push_back(SyncStateChange{path, false, stat.isDir, stat.isDir ? 0 : stat.size, stat.lastWrite});
}

const SyncStateEntry* TwoWayPlanner::FindState(const std::wstring& path, std::wstring_view otherSpelling) const {
  if (!state) return nullptr;
  auto it = state->find(path);
  if (it != state->end()) return &it->second;
  if (otherSpelling.empty()) return nullptr;
  it = state->find(JoinPath(ParentPath(path), otherSpelling));
  return it != state->end() ? &it->second : nullptr;
}

bool TwoWayPlanner::TimesApart(uint64_t a, uint64_t b) const {
  if (a == b) return false;
  if (exactTimes_ < 0) exactTimes_ = kv::os::KeepsExactTimes(*srcRoot) && kv::os::KeepsExactTimes(*dstRoot) ? 1 : 0;
  return TimesDiffer(*options, a, b, exactTimes_ == 1);
}

bool TwoWayPlanner::Changed(const SyncStateEntry* entry, const FileStat& stat) const {
  return !entry || entry->isDir || entry->size != stat.size || TimesApart(entry->lastWrite, stat.lastWrite);
}

bool TwoWayPlanner::CopyOp(const std::wstring& path, const FileStat& stat, bool reverse, bool create, bool keepOld,
                           bool conflict) {
  MirrorOp op;
  op.kind = create ? MirrorOpKind::Create : MirrorOpKind::Update;
  op.path = path;
  op.size = stat.size;
  op.reverse = reverse;
  op.keepOld = keepOld;
  op.conflict = conflict;
  bool ok = false;
  if (!Emit(op, &ok)) return false;
  if (ok) AddState(path, stat);
  return true;
}

bool TwoWayPlanner::DeleteOp(const std::wstring& path, const FileStat& stat, int vanishedSide) {
  // An entry gone because its whole side is gone (an unplugged drive, an
  // unmounted share) was not deleted by anyone.
  if (!IsFolder(vanishedSide == kSideA ? *srcRoot : *dstRoot)) {
    errorSide = vanishedSide == kSideA ? L"src" : L"dst";
    stopped = true;
    return false;
  }
  MirrorOp op;
  op.kind = MirrorOpKind::Delete;
  op.path = path;
  op.isDir = stat.isDir;
  op.size = stat.isDir ? 0 : stat.size;
  op.reverse = vanishedSide == kSideB;  // deleted where it still exists
  op.childrenHandled = stat.isDir;      // what stays inside keeps the folder
  return Emit(op);
}

bool TwoWayPlanner::ResolveConflict(const std::wstring& path, const FileStat& a, const FileStat& b) {
  switch (options->conflict) {
    case ConflictRule::Newer:
      // Equal times (within the tolerance, where it applies) go to the source.
      if (TimesApart(a.lastWrite, b.lastWrite) && b.lastWrite >= a.lastWrite)
        return CopyOp(path, b, true, false, true, true);
      return CopyOp(path, a, false, false, true, true);
    case ConflictRule::Both: {
      MirrorOp op;
      op.path = path;
      op.reverse = true;
      op.conflict = true;
      op.altPath = ConflictName(*srcRoot, path, dstRoot);
      if (op.altPath.empty()) {
        // Every name is taken: report the conflict rather than resolve it
        // over an existing file; both versions stay where they are.
        op.kind = MirrorOpKind::NameClash;
        return Emit(op);
      }
      op.kind = MirrorOpKind::Create;
      op.size = b.size;
      bool ok = false;
      if (!Emit(op, &ok)) return false;
      // B's version must be safe in A before A's version replaces it.
      if (!ok) return true;
      if (!CopyOp(path, a, false, false, true, true)) return false;
      // The conflict copy goes to B in the same run, so that both sides
      // hold the same files when the run ends. It keeps B's size and time,
      // and a name that was free on both sides; one that has been taken on B
      // since is not replaced.
      const std::wstring copyName = op.altPath;
      MirrorOp back;
      back.kind = MirrorOpKind::Create;
      back.path = copyName;
      back.size = b.size;
      back.conflict = true;
      bool copied = false;
      if (!Emit(back, &copied)) return false;
      if (copied) AddState(copyName, b);
      return true;
    }
    case ConflictRule::Source:
    default:
      return CopyOp(path, a, false, false, true, true);
  }
}

// A file on one side where the other side holds a folder. The side whose
// entry changed since the last synchronisation wins; with nothing known, or
// both changed, the conflict rule decides (a folder counting by its own
// time, "both" as "source"). The other side's entry goes into that side's
// versions folder, as a conflict's replaced file does, so that neither is
// lost, and the winner's entry is copied in its place once it is gone.
bool TwoWayPlanner::ResolveTypeClash(const std::wstring& path, const FileStat& a, const FileStat& b,
                                     std::wstring_view otherSpelling) {
  const SyncStateEntry* known = FindState(path, otherSpelling);
  auto changed = [&](const FileStat& s) { return s.isDir ? !known || !known->isDir : Changed(known, s); };
  const bool aChanged = changed(a);
  const bool bChanged = changed(b);
  bool aWins = true;
  if (aChanged != bChanged)
    aWins = aChanged;
  else if (options->conflict == ConflictRule::Newer)
    aWins = !(TimesDiffer(*options, a.lastWrite, b.lastWrite) && b.lastWrite >= a.lastWrite);
  MirrorOp clash;
  clash.kind = MirrorOpKind::TypeClash;
  clash.path = path;
  clash.isDir = a.isDir;
  clash.size = a.isDir ? 0 : a.size;
  clash.reverse = !aWins;  // received, and so moved aside, on the losing side
  clash.replaceOther = true;
  clash.keepOld = true;
  clash.conflict = true;
  bool moved = false;
  if (!Emit(clash, &moved)) return false;
  if (!moved) return true;
  const FileStat& winner = aWins ? a : b;
  if (!winner.isDir) return CopyOp(path, winner, !aWins, true, false, true);
  MirrorOp create;
  create.kind = MirrorOpKind::Create;
  create.path = path;
  create.isDir = true;
  create.reverse = !aWins;
  create.conflict = true;
  bool ok = false;
  if (!Emit(create, &ok)) return false;
  if (ok) AddState(path, winner);
  return Enter(path, aWins, !aWins, nullptr, PrefetchedFolder{});
}

bool TwoWayPlanner::CompareEntry(const std::wstring& path, const FileStat& a, const FileStat& b) {
  std::wstring otherSpelling;
  otherSpelling.swap(otherSpelling_);
  PrefetchedFolder listings = std::move(nextListings_);
  CurrentStats current(curSrc, curDst, &a, &b);
  if (!WaitWhilePaused(control)) {
    stopped = true;
    return false;
  }
  const MirrorOptions& o = *options;
  if (IsExcluded(o, path, a, b)) return true;
  if (counters) {
    if (a.exists) ++counters[0];
    if (b.exists) ++counters[1];
  }
  if (a.statError || b.statError) return EmitSimple(MirrorOpKind::Unreadable, path, a.isDir || b.isDir, 0);

  // Links and special files are neither followed, copied nor deleted.
  if (a.exists && a.isReparse) {
    NoteLeftOut(leftOut, path, a);
    return true;
  }
  if (b.exists && b.isReparse) {
    NoteLeftOut(leftOut, path, b);
    return true;
  }
  if (!a.exists && !b.exists) {
    if (newStates) newStates->push_back(SyncStateChange{path, true, false, 0, 0});
    return true;
  }

  if (a.exists && b.exists) {
    if (a.isDir != b.isDir) return ResolveTypeClash(path, a, b, otherSpelling);
    if (a.isDir) {
      AddState(path, a);
      return Enter(path, true, true, nullptr, std::move(listings));
    }
    if (a.size == b.size && !TimesApart(a.lastWrite, b.lastWrite)) {
      AddState(path, a);
      return true;
    }
    const SyncStateEntry* known = FindState(path, otherSpelling);
    const bool aChanged = Changed(known, a);
    const bool bChanged = Changed(known, b);
    if (aChanged == bChanged) return ResolveConflict(path, a, b);
    if (aChanged) return CopyOp(path, a, false, false, false, false);
    return CopyOp(path, b, true, false, false, false);
  }

  // On one side only.
  const FileStat& s = a.exists ? a : b;
  const bool onlyB = !a.exists;
  const int vanishedSide = onlyB ? kSideA : kSideB;
  const SyncStateEntry* known = FindState(path, {});
  if (s.isDir) {
    if (known && known->isDir) {
      // Deleted on the other side: empty it entry by entry, so that what
      // changed since is copied back, and remove the folder if it ends up
      // empty. A walk that could not list the folder deletes nothing.
      bool complete = false;
      if (!Enter(path, !onlyB, onlyB, &complete, std::move(listings))) return false;
      if (!complete) return !stopped;
      return DeleteOp(path, s, vanishedSide);
    }
    MirrorOp op;
    op.kind = MirrorOpKind::Create;
    op.path = path;
    op.isDir = true;
    op.reverse = onlyB;
    bool ok = false;
    if (!Emit(op, &ok)) return false;
    if (ok) AddState(path, s);
    return Enter(path, !onlyB, onlyB, nullptr, std::move(listings));
  }
  if (known && !Changed(known, s)) return DeleteOp(path, s, vanishedSide);
  // Unknown, or a folder before: a new file, no change to weigh.
  if (!known || known->isDir) return CopyOp(path, s, onlyB, true, false, false);
  // Changed here and deleted there: the change wins and is copied back, as
  // a conflict the run names.
  MirrorOp op;
  op.kind = MirrorOpKind::Create;
  op.path = path;
  op.size = s.size;
  op.reverse = onlyB;
  op.conflict = true;
  op.changedAndDeleted = true;
  bool ok = false;
  if (!Emit(op, &ok)) return false;
  if (ok) AddState(path, s);
  return true;
}

bool TwoWayPlanner::ReportNameClash(const std::wstring& path, const std::wstring& claimant, const FileStat& a,
                                    const FileStat* b) {
  CurrentStats current(curSrc, curDst, &a, b);
  if (!WaitWhilePaused(control)) {
    stopped = true;
    return false;
  }
  if (counters) ++counters[0];
  MirrorOp op;
  op.kind = MirrorOpKind::NameClash;
  op.path = path;
  op.isDir = a.isDir;
  op.size = a.isDir ? 0 : a.size;
  op.clashWith = claimant;
  return Emit(op);
}

// A's entries [aBegin, aEnd) share one lower-cased name, and so do B's
// [bBegin, bEnd). Exact names pair first, then one remaining A entry with
// one remaining B entry (a case-only difference). B folds case, so the name
// is taken there once B holds any entry of the group: every further A entry
// that would be copied is a name clash. The B entries left over are B's own
// and are compared as such.
bool TwoWayPlanner::PlanGroup(const std::wstring& folder, EntryIt aBegin, EntryIt aEnd, EntryIt bBegin, EntryIt bEnd) {
  std::vector<const DirEntry*> as;
  std::vector<const DirEntry*> bs;
  for (EntryIt it = aBegin; it != aEnd; ++it) as.push_back(&it->second);
  for (EntryIt it = bBegin; it != bEnd; ++it) bs.push_back(&it->second);
  std::vector<const DirEntry*> partner(as.size(), nullptr);
  std::vector<bool> bUsed(bs.size(), false);
  std::vector<std::wstring> paths(as.size());
  for (size_t i = 0; i < as.size(); ++i) paths[i] = JoinPath(folder, as[i]->name);

  for (size_t i = 0; i < as.size(); ++i)
    for (size_t j = 0; j < bs.size(); ++j)
      if (!bUsed[j] && bs[j]->name == as[i]->name) {
        partner[i] = bs[j];
        bUsed[j] = true;
        break;
      }

  auto copyable = [&](size_t i) {
    return !as[i]->stat.isReparse && !IsExcluded(*options, paths[i], as[i]->stat, kMissing);
  };
  // The remaining A entry that claims the name: one the state knows under
  // its own spelling (it was in step before), else the first to be copied.
  auto pick = [&]() -> size_t {
    size_t first = as.size();
    for (size_t i = 0; i < as.size(); ++i) {
      if (partner[i] || !copyable(i)) continue;
      if (state && state->count(paths[i])) return i;
      if (first == as.size()) first = i;
    }
    return first;
  };

  size_t oneSided = as.size();  // the A entry compared on its own when B has none of the group
  if (bs.empty()) {
    oneSided = pick();
  } else {
    size_t j = 0;
    while (j < bs.size() && bUsed[j]) ++j;
    if (j < bs.size()) {
      size_t i = pick();
      if (i < as.size()) {
        partner[i] = bs[j];
        bUsed[j] = true;
      }
    }
  }

  for (size_t i = 0; i < as.size(); ++i) {
    if (partner[i]) {
      if (partner[i]->name != as[i]->name) otherSpelling_ = partner[i]->name;
      if (!CompareEntry(paths[i], as[i]->stat, partner[i]->stat)) return false;
    } else if (i == oneSided || !copyable(i)) {
      if (!CompareEntry(paths[i], as[i]->stat, kMissing)) return false;
    } else {
      // The entry that takes the name: an A entry in step with B, else B's own.
      std::wstring claimant = bs.empty() ? std::wstring() : JoinPath(folder, bs.front()->name);
      for (size_t k = 0; k < as.size(); ++k)
        if (k != i && (partner[k] || k == oneSided)) {
          claimant = paths[k];
          break;
        }
      if (!ReportNameClash(paths[i], claimant, as[i]->stat, bs.empty() ? nullptr : &bs.front()->stat)) return false;
    }
  }
  for (size_t j = 0; j < bs.size(); ++j) {
    if (bUsed[j]) continue;
    if (!CompareEntry(JoinPath(folder, bs[j]->name), kMissing, bs[j]->stat)) return false;
  }
  return true;
}

bool TwoWayPlanner::PlanFolder(const std::wstring& path, bool listA, bool listB) {
  return Enter(path, listA, listB, nullptr, PrefetchedFolder{});
}

bool TwoWayPlanner::Enter(const std::wstring& path, bool listA, bool listB, bool* complete, PrefetchedFolder listings) {
  if (prefetch_ || listingThreads < 2) return Walk(path, listA, listB, complete, std::move(listings));
  ListingPrefetch pool(std::min(listingThreads, kMaxListingThreads), control, *srcRoot, *dstRoot,
                       [this](const std::wstring& folder, const DirListing& aList, const DirListing& bList,
                              std::vector<SubfolderToList>& out) { Subfolders(folder, aList, bList, out); });
  PrefetchScope scope(prefetch_, nextListings_, &pool);
  return Walk(path, listA, listB, complete, pool.Start(path, listA, listB));
}

// The subfolders the walk of this folder will enter, in the order it enters
// them: folders on both sides, and folders on
// one side with nothing on the other, that are not left out. A pairing that
// is not plain (several spellings of a name of A on a folding side B) is
// left to the walk, which lists such a folder itself when it gets there.
// Runs on the listing threads too: it only reads.
void TwoWayPlanner::Subfolders(const std::wstring& path, const DirListing& aList, const DirListing& bList,
                               std::vector<SubfolderToList>& out) const {
  std::wstring child;
  auto consider = [&](const DirEntry& entry, const FileStat& a, const FileStat& b) {
    if (a.statError || b.statError || (a.exists && a.isReparse) || (b.exists && b.isReparse)) return;
    if (a.exists && b.exists ? !(a.isDir && b.isDir) : !(a.isDir || b.isDir)) return;
    child = JoinPath(path, entry.name);
    if (IsExcluded(*options, child, a, b)) return;
    out.push_back(SubfolderToList{std::wstring(entry.name), a.exists, b.exists});
  };
  std::vector<const DirEntry*> bOnly;
  EntryIt t = bList.begin();
  const EntryIt tEnd = bList.end();
  if (!foldCase) {
    for (EntryIt s = aList.begin(); s != aList.end(); ++s) {
      int c = 0;
      while (t != tEnd && (c = CompareDirKeys(t->first, s->first)) < 0) {
        if (t->second.stat.isDir) bOnly.push_back(&t->second);
        ++t;
      }
      const bool paired = t != tEnd && c == 0;
      if (s->second.stat.isDir || (paired && t->second.stat.isDir))
        consider(s->second, s->second.stat, paired ? t->second.stat : kMissing);
      if (paired) ++t;
    }
  } else {
    EntryIt s = aList.begin();
    while (s != aList.end()) {
      EntryIt sEnd = std::next(s);
      while (sEnd != aList.end() && CompareFolded(sEnd->first, s->first) == 0) ++sEnd;
      while (t != tEnd && CompareFolded(t->first, s->first) < 0) {
        // B's own entries are walked one by one under their own names.
        if (t->second.stat.isDir) bOnly.push_back(&t->second);
        ++t;
      }
      EntryIt tBegin = t;
      while (t != tEnd && CompareFolded(t->first, s->first) == 0) ++t;
      if (std::next(s) == sEnd) {
        if (tBegin == t)
          consider(s->second, s->second.stat, kMissing);
        else if (std::next(tBegin) == t && tBegin->second.name == s->second.name)
          consider(s->second, s->second.stat, tBegin->second.stat);
      }
      s = sEnd;
    }
  }
  for (; t != tEnd; ++t)
    if (t->second.stat.isDir) bOnly.push_back(&t->second);
  for (const DirEntry* entry : bOnly) consider(*entry, kMissing, entry->stat);
}

bool TwoWayPlanner::Walk(const std::wstring& path, bool listA, bool listB, bool* complete, PrefetchedFolder listings) {
  if (control) control->SetCurrentFolder(path);
  DirListing aList;
  DirListing bList;
  if ((listA && !ListThrough(listings, 0, JoinPath(*srcRoot, path), aList)) ||
      (listB && !ListThrough(listings, 1, JoinPath(*dstRoot, path), bList))) {
    MirrorOp op;
    op.kind = MirrorOpKind::Unreadable;
    op.path = path;
    op.isDir = true;
    op.error = kv::os::GetLastError();  // the listing's own cause
    return Emit(op);
  }

  // Both listings are in key order, so one pass pairs them; B's own entries
  // come after A's.
  std::wstring child;
  child.reserve(path.size() + 64);
  std::vector<std::pair<EntryIt, EntryIt>> bOnly;
  EntryIt t = bList.begin();
  const EntryIt tEnd = bList.end();
  if (!foldCase) {
    for (EntryIt s = aList.begin(); s != aList.end(); ++s) {
      int c = 0;
      while (t != tEnd && (c = CompareDirKeys(t->first, s->first)) < 0) {
        bOnly.emplace_back(t, std::next(t));
        ++t;
      }
      const FileStat* b = &kMissing;
      if (t != tEnd && c == 0) {
        b = &t->second.stat;
        ++t;
      }
      listings.HandOn(s->second.name, nextListings_);
      SetChild(child, path, s->second.name);
      if (!CompareEntry(child, s->second.stat, *b)) return false;
    }
  } else {
    EntryIt s = aList.begin();
    while (s != aList.end()) {
      EntryIt sEnd = std::next(s);
      while (sEnd != aList.end() && CompareFolded(sEnd->first, s->first) == 0) ++sEnd;
      while (t != tEnd && CompareFolded(t->first, s->first) < 0) {
        EntryIt groupEnd = std::next(t);
        while (groupEnd != tEnd && CompareFolded(groupEnd->first, t->first) == 0) ++groupEnd;
        bOnly.emplace_back(t, groupEnd);
        t = groupEnd;
      }
      EntryIt tBegin = t;
      while (t != tEnd && CompareFolded(t->first, s->first) == 0) ++t;
      listings.HandOn(s->second.name, nextListings_);
      if (!PlanGroup(path, s, sEnd, tBegin, t)) return false;
      s = sEnd;
    }
  }
  for (; t != tEnd; ++t) bOnly.emplace_back(t, std::next(t));
  for (const auto& [begin, end] : bOnly)
    for (EntryIt it = begin; it != end; ++it) {
      listings.HandOn(it->second.name, nextListings_);
      SetChild(child, path, it->second.name);
      if (!CompareEntry(child, kMissing, it->second.stat)) return false;
    }
  if (complete) *complete = true;
  return true;
}

bool TwoWayPlanner::PlanPath(const std::wstring& path) {
  if (!foldCase) {
    FileStat a = StatPath(JoinPath(*srcRoot, path));
    FileStat b = StatPath(JoinPath(*dstRoot, path));
    return CompareEntry(path, a, b);
  }

  // On a folding B the entry may be stored in another spelling, and other
  // names of A may fall on the same name of B: judge the path among all names
  // of its folder that share its lower-cased key, as the full scan does.
  const std::wstring folder = ParentPath(path);
  const size_t slash = path.find_last_of(L'/');
  const std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
  DirListing aList;
  DirListing bList;
  uint32_t aError = 0;
  uint32_t bError = 0;
  const bool aListed = ListDirectory(JoinPath(*srcRoot, folder), aList, &aError) || IsAbsentFolder(aError);
  const bool bListed = ListDirectory(JoinPath(*dstRoot, folder), bList, &bError) || IsAbsentFolder(bError);
  if (!aListed || !bListed) {
    FileStat unreadable;
    unreadable.statError = true;
    FileStat a = aListed ? StatPath(JoinPath(*srcRoot, path)) : unreadable;
    FileStat b = bListed ? StatPath(JoinPath(*dstRoot, path)) : unreadable;
    return CompareEntry(path, a, b);
  }
  auto [aBegin, aEnd] = FindFolded(aList, name);
  auto [bBegin, bEnd] = FindFolded(bList, name);
  if (aBegin == aEnd && bBegin == bEnd) return CompareEntry(path, kMissing, kMissing);
  return PlanGroup(folder, aBegin, aEnd, bBegin, bEnd);
}

bool PlanTwoWay(const std::wstring& a, const std::wstring& b, const std::wstring& path, const MirrorOptions& options,
                const SyncState* state, RunControl* control, const OpSink& sink, std::wstring* errorSide,
                uint64_t* counters, std::vector<SyncStateChange>* newStates, bool foldCase, LeftOut* leftOut) {
  if (errorSide) errorSide->clear();
  FileStat aStat = StatPath(a);
  if (!aStat.exists || !aStat.isDir) {
    if (errorSide) *errorSide = L"src";
    return false;
  }
  FileStat bStat = StatPath(b);
  // Only a first real run may create B; on a later run a missing B is a
  // missing drive, not an empty folder.
  const bool noState = !state || state->empty();
  if (!bStat.exists && !bStat.statError && noState && newStates) {
    CreateFolders(b);
    bStat = StatPath(b);
  }
  if (!bStat.exists || bStat.statError || !bStat.isDir) {
    if (errorSide) *errorSide = L"dst";
    return false;
  }

  TwoWayPlanner planner;
  planner.srcRoot = &a;
  planner.dstRoot = &b;
  planner.options = &options;
  planner.state = state;
  planner.control = control;
  planner.sink = &sink;
  planner.counters = counters;
  planner.newStates = newStates;
  planner.foldCase = foldCase;
  planner.leftOut = leftOut;
  planner.listingThreads = ListingThreads(a, b);
  bool ok = path.empty() ? planner.PlanFolder(std::wstring(), true, true) : planner.PlanPath(path);
  if (!planner.errorSide.empty() && errorSide) *errorSide = planner.errorSide;
  return ok && !planner.stopped;
}

}  // namespace velm
