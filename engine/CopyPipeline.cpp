// The run's thread's side of the grouped copies; see CopyPipeline.h for who
// owns what.
#include "engine/CopyPipeline.h"

#include <algorithm>
#include <atomic>
#include <unordered_map>
#include <vector>

#include "engine/RunControl.h"
#include "platform/os/CaseMap.h"
#include "platform/os/Clock.h"
#include "platform/os/FileCopy.h"
#include "platform/os/Files.h"

namespace velm {

namespace {

// A new name, or a new file renamed over an old one, lasts through a power
// cut once its folder is flushed; until then the folder holds the old file or
// none, never a partial one. The folders are flushed at the end of the run,
// or when this many are waiting.
constexpr size_t kMaxUnflushedFolders = 4096;

std::atomic<size_t> g_copyBatchFilesOverride{0};  // 0: kCopyBatchFiles

// Flushes the folders noted so far. Copies waiting in their groups are left
// where they are: this runs while a group is being counted, and the group
// after it must not go in place before the rest of it.
// Where a folder's file system flushes as a whole, one flush of it serves
// all of that file system's folders; the others, and those of a file system
// whose flush fails, are flushed one by one, several at a time.
void FlushFolders(CopyPipeline& pipeline) {
  std::vector<std::wstring> each;
  std::unordered_map<uint64_t, std::vector<std::wstring>> whole;  // by device
  for (const std::wstring& folder : pipeline.unflushedFolders) {
    uint64_t device = 0;
    if (!kv::os::FolderDevice(folder, device)) {
      each.push_back(folder);
      continue;
    }
    auto known = pipeline.folderFlushesWhole.find(device);
    if (known == pipeline.folderFlushesWhole.end()) {
      uint64_t same = 0;
      const bool flushesWhole = kv::os::FolderFlushesWhole(folder, same) && same == device;
      known = pipeline.folderFlushesWhole.emplace(device, flushesWhole).first;
    }
    if (known->second) {
      whole[device].push_back(folder);
    } else {
      each.push_back(folder);
    }
  }
  for (auto& [device, folders] : whole) {
    uint32_t error = 0;
    if (kv::os::SyncFolderFileSystem(folders.front(), error)) continue;
    // The rest of the run flushes this file system's folders one by one.
    pipeline.folderFlushesWhole[device] = false;
    each.insert(each.end(), folders.begin(), folders.end());
  }
  InParallel(each.size(), [&each](size_t i) { (void)kv::os::FlushFolder(each[i]); });
  pipeline.unflushedFolders.clear();
}

// A copy of the group that did not go in place.
void FailPlacing(RunStats& stats, CopyEntry& e, uint32_t code) {
  const size_t before = stats.errors.size();
  RecordError(e.op, code, stats);
  NameClashes(stats, before, e.op, e.receivingRoot);
  if (e.outcome) e.outcome->ok = false;
}

// Counts a group put in place, by the placer or here: its failed flushes
// first, then each copy in its order. Its new names wait for their
// folders' flush.
void CountPlaced(RunStats& stats, CopyPipeline& pipeline, PlacedGroup& group) {
  std::vector<CopyEntry>& entries = group.entries.list;
  for (size_t i = 0; i < entries.size(); ++i)
    if (group.copies[i].outcome == PlacedGroup::Outcome::NotFlushed)
      FailPlacing(stats, entries[i], group.synced[i].error);
  for (size_t i = 0; i < entries.size(); ++i) {
    const PlacedGroup::Copy& copy = group.copies[i];
    if (copy.outcome == PlacedGroup::Outcome::NotFlushed) continue;
    if (copy.versioned) ++stats.versioned;
    if (copy.outcome == PlacedGroup::Outcome::Failed) {
      FailPlacing(stats, entries[i], copy.result.error);
      continue;
    }
    NoteNewName(pipeline, ParentPath(entries[i].receiving));
    ++stats.copied;
    stats.bytesCopied += copy.result.bytes;
  }
  if (pipeline.onCopiesPlaced) pipeline.onCopiesPlaced();
}

// Counts the group at the placer, once the placer is done with it.
void TakeBackPlaced(RunStats& stats, CopyPipeline& pipeline) {
  CopyGroups& groups = *pipeline.groups;
  if (!groups.placer.Busy()) return;
  PlacedGroup placed = groups.placer.TakeBack();
  groups.placing = GroupSummary{};
  CountPlaced(stats, pipeline, placed);
}

// Puts a flushed group in place here, keeping old files as versions.
void PlaceHere(RunStats& stats, CopyPipeline& pipeline, FlushedGroup group) {
  const KeepOldHook versions = VersionsHook(stats);
  PlacedGroup placed = RenameIntoPlace(std::move(group), &versions);
  CountPlaced(stats, pipeline, placed);
}

// Puts the flushing group in place here once its flushes are done, after
// the group at the placer.
void PlaceFlushing(RunStats& stats, CopyPipeline& pipeline) {
  CopyGroups& groups = *pipeline.groups;
  TakeBackPlaced(stats, pipeline);
  if (!groups.flushing) return;
  PlaceHere(stats, pipeline, groups.pool.Finish(std::move(groups.flushing)));
}

// The flushing group goes to the placer thread, once the group before it
// there is counted, and goes in place while the run writes on; a group that
// keeps old versions, or one no placer thread could be had for, is put in
// place here.
void PlaceFlushingAside(RunStats& stats, CopyPipeline& pipeline) {
  CopyGroups& groups = *pipeline.groups;
  TakeBackPlaced(stats, pipeline);
  if (!groups.flushing) return;
  GroupSummary summary = groups.flushing->summary;
  if (CopyPlacer::Takes(summary) && groups.placer.Start(groups.flushing)) {
    groups.placing = std::move(summary);
    return;
  }
  PlaceFlushing(stats, pipeline);
}

}  // namespace

uint64_t NowMs(const CopyPipeline& pipeline) { return pipeline.clockMs ? pipeline.clockMs() : kv::os::TickCountMs(); }

void NoteNewName(CopyPipeline& pipeline, const std::wstring& folder) {
  auto& pending = pipeline.unflushedFolders;
  if (pending.count(folder)) return;
  if (pending.size() >= kMaxUnflushedFolders) FlushFolders(pipeline);
  pending.insert(folder);
}

CopyGroups::~CopyGroups() {
  writers.Stop();
  writers.Drop();
  if (placer.Busy()) (void)placer.TakeBack();
  if (flushing) (void)pool.Finish(std::move(flushing));
  StopThreads();
}

bool CopyGroups::Receives(const std::wstring& path) const {
  const bool flushingAny = flushing && !flushing->summary.receivingKeys.empty();
  if (writing.summary.receivingKeys.empty() && !flushingAny && placing.receivingKeys.empty() &&
      writers.HandedOver() == 0)
    return false;
  const std::wstring key = kv::os::ToLower(path);
  if (writing.summary.Receives(key) || (flushing && flushing->summary.Receives(key)) || placing.Receives(key))
    return true;
  return writers.Receives(key);
}

size_t CopyGroups::Waiting() const {
  return writing.summary.files + writers.HandedOver() + (flushing ? flushing->summary.files : 0) + placing.files;
}

uint64_t CopyGroups::WaitingBytes() const {
  return writing.summary.bytes + writers.HandedOverBytes() + (flushing ? flushing->summary.bytes : 0) + placing.bytes;
}

bool CopyGroups::Full() const {
  const size_t files = writing.summary.files + writers.HandedOver();
  return files >= files_ || writing.summary.bytes + writers.HandedOverBytes() >= kCopyBatchBytes ||
         writing.open + writers.HandedOver() >= kCopyBatchOpenFiles;
}

bool CopyGroups::NoRoomFor(uint64_t size) const {
  const size_t files = writing.summary.files + writers.HandedOver();
  return files >= files_ || writing.open + writers.HandedOver() >= kCopyBatchOpenFiles ||
         (files > 0 && writing.summary.bytes + writers.HandedOverBytes() + size > kCopyBatchBytes);
}

WriteStart CopyGroups::StartOfWrite() const {
  const bool any = !writing.anchored.empty();
  return WriteStart{generation_, writing.anchored.size(), any, any ? writing.anchored.front() : 0};
}

bool CopyGroups::Add(CopyEntry& entry, const WriteStart& start, uint64_t nowMs, kv::os::CopyFileResult& result) {
  kv::os::ScratchCopy& scratch = entry.scratch;
  const uint64_t device = scratch.Device();
  const auto at = std::find(writing.anchored.begin(), writing.anchored.end(), device);
  entry.covered = false;
  if (!whole.Of(scratch)) {
    kv::os::StartScratchWriteBack(scratch);
  } else if (at != writing.anchored.end()) {
    entry.covered =
        start.generation == generation_ && static_cast<size_t>(at - writing.anchored.begin()) < start.anchored;
    if (!entry.covered) {
      kv::os::StartScratchWriteBack(scratch);
    } else if (scratch.Open() && scratch.OwnerCanReopen() && !kv::os::ParkScratchCopy(scratch, &result)) {
      return false;
    }
  } else if (scratch.Open()) {
    writing.anchored.push_back(device);
    entry.covered = true;
  } else {
    kv::os::StartScratchWriteBack(scratch);
  }
  GroupSummary& summary = writing.summary;
  if (summary.files == 0) summary.firstMs = nowMs;
  if (scratch.Open()) ++writing.open;
  entry.scratchName = scratch.TempPath();
  NoteScratchInUse(entry.scratchName, true);
  ++summary.files;
  summary.bytes += scratch.Bytes();
  summary.keepsOld = summary.keepsOld || entry.keepOld;
  summary.receivingKeys.insert(kv::os::ToLower(entry.receiving));
  writing.entries.list.push_back(std::move(entry));
  // The moved-from name is left in a state of its own choosing: emptied, so
  // that the caller's entry no longer names the scratch file it gave away.
  entry.scratchName.clear();  // NOLINT(bugprone-use-after-move)
  return true;
}

WrittenGroup CopyGroups::Seal() {
  ++generation_;
  WrittenGroup sealed = std::move(writing);
  writing = WrittenGroup{};
  return sealed;
}

void CopyGroups::StopThreads() {
  placer.Stop();
  writers.Stop();
  pool.Stop();
}

void SettleCopies(RunStats& stats, CopyPipeline& pipeline, RunControl* control) {
  if (!pipeline.groups) return;
  CopyGroups& groups = *pipeline.groups;
  if (groups.Waiting() == 0) return;
  if (control && control->pause.load()) {
    CommitCopies(stats, pipeline);
    return;
  }
  const uint64_t now = NowMs(pipeline);
  // A flushed group goes in place as soon as the run looks, so that the
  // target shows its files and the card counts them; one that has waited
  // its time goes in place now.
  if (groups.placer.Busy() && (groups.placer.Done() || now - groups.placing.firstMs >= pipeline.copyBatchWaitMs))
    TakeBackPlaced(stats, pipeline);
  if (groups.flushing) {
    if (now - groups.flushing->summary.firstMs >= pipeline.copyBatchWaitMs) {
      PlaceFlushing(stats, pipeline);
    } else if (!groups.placer.Busy() && groups.pool.Flushed(*groups.flushing)) {
      PlaceFlushingAside(stats, pipeline);
    }
  }
  if (groups.writing.summary.files > 0 && now - groups.writing.summary.firstMs >= pipeline.copyBatchWaitMs)
    CommitCopies(stats, pipeline);
}

bool CopiesCut(RunStats& stats, CopyPipeline& pipeline) {
  if (!pipeline.groups || !pipeline.groups->cut) return false;
  CommitCopies(stats, pipeline);
  return true;
}

void TakeBackWrites(RunStats& stats, CopyPipeline& pipeline, size_t keep) {
  if (!pipeline.groups) return;
  CopyGroups& groups = *pipeline.groups;
  if (groups.draining) return;
  groups.draining = true;
  struct Done {
    CopyGroups& groups;
    ~Done() { groups.draining = false; }
  } done{groups};
  while (groups.writers.HandedOver() > 0) {
    std::unique_ptr<CopyWrite> w = groups.writers.TakeBack(groups.writers.HandedOver() > keep);
    if (!w) return;
    if (groups.cut) continue;  // dropped, scratch file and all
    if (w->ok) {
      if (groups.Add(w->entry, w->start, NowMs(pipeline), w->result)) continue;
      w->Drop();
    }
    if (!ContinueFailedWrite(*w, stats, pipeline)) groups.cut = true;
  }
}

bool HandOverCopy(const std::wstring& receivingRoot, const std::wstring& sending, const std::wstring& receiving,
                  const MirrorOp& op, const MirrorOptions& options, RunControl* control, RunStats& stats,
                  CopyPipeline& pipeline, VssSession* session, MirrorOp* outcome) {
  CopyGroups& groups = *pipeline.groups;
  // A hash to compare and an ACL to copy are work of the run's thread between
  // write and flush; a large copy is the device's time, not the kernel's.
  if (options.verifyHash || options.copyAcl || op.size > kCopyWriteHandOverBytes ||
      !groups.writers.MayHandOver(options, control, session, groups.writing.summary.files > 0))
    return false;
  const CopyRule rule = CopyRuleOf(op, options);
  auto w = std::make_unique<CopyWrite>();
  w->entry.op = op;
  w->entry.outcome = outcome;
  w->entry.receivingRoot = receivingRoot;
  w->entry.receiving = receiving;
  w->entry.keepOld = rule.keepOld;
  w->sending = sending;
  w->key = kv::os::ToLower(receiving);
  w->size = op.size;
  w->replace = !rule.neverReplace;
  w->options = &options;
  w->control = control;
  w->session = session;
  w->start = groups.StartOfWrite();
  if (!groups.writers.HandOver(std::move(w))) return false;
  // The oldest go back first when too many are out; the written ones as they come.
  TakeBackWrites(stats, pipeline, kCopyWritesInFlight - 1);
  return true;
}

size_t WaitingCopies(const CopyPipeline& pipeline) { return pipeline.groups ? pipeline.groups->Waiting() : 0; }

uint64_t WaitingCopyBytes(const CopyPipeline& pipeline) {
  return pipeline.groups ? pipeline.groups->WaitingBytes() : 0;
}

void SealCopies(RunStats& stats, CopyPipeline& pipeline) {
  // Every file of the group written before its flush.
  TakeBackWrites(stats, pipeline, 0);
  PlaceFlushingAside(stats, pipeline);
  CopyGroups& groups = *pipeline.groups;
  if (groups.writing.summary.files == 0) return;
  groups.flushing = groups.pool.Start(groups.Seal(), false);
}

size_t DefaultCopyBatchFiles() {
  const size_t n = g_copyBatchFilesOverride.load(std::memory_order_relaxed);
  return n != 0 ? n : kCopyBatchFiles;
}

void OverrideCopyBatchFiles(size_t n) { g_copyBatchFilesOverride.store(n, std::memory_order_relaxed); }

void CommitCopies(RunStats& stats, CopyPipeline& pipeline) {
  if (!pipeline.groups) return;
  TakeBackWrites(stats, pipeline, 0);
  PlaceFlushing(stats, pipeline);
  CopyGroups& groups = *pipeline.groups;
  if (groups.writing.summary.files == 0) return;
  // All durable first, flushed together; each file's write-back started
  // already when it was written.
  PlaceHere(stats, pipeline, groups.pool.Finish(groups.pool.Start(groups.Seal(), true)));
}

void FlushNewNames(RunStats& stats, CopyPipeline& pipeline) {
  CommitCopies(stats, pipeline);
  // The pool's and the writers' threads wait for the next group; a pass
  // that has ended needs them no more.
  if (pipeline.groups) {
    pipeline.groups->StopThreads();
    pipeline.groups->cut = false;
  }
  FlushFolders(pipeline);
}

}  // namespace velm
