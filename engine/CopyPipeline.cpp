// The run's thread's side of the grouped copies.
#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "engine/CopyBatch.h"
#include "engine/RunControl.h"
#include "platform/os/CaseMap.h"
#include "platform/os/Clock.h"
#include "platform/os/Error.h"
#include "platform/os/FileCopy.h"
#include "platform/os/Files.h"

namespace velm {

using kv::os::CopyStage;

uint64_t NowMs(const RunStats& stats) { return stats.clockMs ? stats.clockMs() : kv::os::TickCountMs(); }

// A new name, or a new file renamed over an old one, lasts through a power
// cut once its folder is flushed; until then the folder holds the old file or
// none, never a partial one. The folders are flushed at the end of the run,
// or when this many are waiting.
constexpr size_t kMaxUnflushedFolders = 4096;

// Flushes the folders noted so far. Copies waiting in their groups are left
// where they are: this runs while a group is being put in place, and the
// group after it must not go in place before the rest of it.
// Where a folder's file system flushes as a whole, one flush of it serves
// all of that file system's folders; the others, and those of a file system
// whose flush fails, are flushed one by one, several at a time.
void FlushFolders(RunStats& stats) {
  std::vector<std::wstring> each;
  std::unordered_map<uint64_t, std::vector<std::wstring>> whole;  // by device
  for (const std::wstring& folder : stats.unflushedFolders) {
    uint64_t device = 0;
    if (!kv::os::FolderDevice(folder, device)) {
      each.push_back(folder);
      continue;
    }
    auto known = stats.folderFlushesWhole.find(device);
    if (known == stats.folderFlushesWhole.end()) {
      uint64_t same = 0;
      const bool flushesWhole = kv::os::FolderFlushesWhole(folder, same) && same == device;
      known = stats.folderFlushesWhole.emplace(device, flushesWhole).first;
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
    stats.folderFlushesWhole[device] = false;
    each.insert(each.end(), folders.begin(), folders.end());
  }
  InParallel(each.size(), [&each](size_t i) { (void)kv::os::FlushFolder(each[i]); });
  stats.unflushedFolders.clear();
}

void NoteNewName(RunStats& stats, const std::wstring& folder) {
  auto& pending = stats.unflushedFolders;
  if (pending.count(folder)) return;
  if (pending.size() >= kMaxUnflushedFolders) FlushFolders(stats);
  pending.insert(folder);
}

CopyBatch::~CopyBatch() {
  // Whatever was not put in place goes with its scratch files, but only
  // once no thread touches them.
  StopWriters();
  handedOver_.clear();
  if (placing) WaitPlaced();
  if (flushing) WaitFlushed(*flushing);
  StopThreads();
}

bool CopyBatch::Receives(const std::wstring& path) const {
  if (writing.receivingKeys.empty() && !flushing && !placing && handedOver_.empty()) return false;
  const std::wstring key = kv::os::ToLower(path);
  if (writing.Receives(key) || (flushing && flushing->Receives(key)) || (placing && placing->Receives(key)))
    return true;
  return std::any_of(handedOver_.begin(), handedOver_.end(), [&key](const auto& w) { return w->key == key; });
}

size_t CopyBatch::Waiting() const {
  return writing.entries.size() + handedOver_.size() + (flushing ? flushing->entries.size() : 0) +
         (placing ? placing->entries.size() : 0);
}

uint64_t CopyBatch::WaitingBytes() const {
  return writing.bytes + handedOverBytes_ + (flushing ? flushing->bytes : 0) + (placing ? placing->bytes : 0);
}

bool CopyBatch::Full() const {
  const size_t files = writing.entries.size() + handedOver_.size();
  return files >= files_ || writing.bytes + handedOverBytes_ >= kCopyBatchBytes ||
         writing.open + handedOver_.size() >= kCopyBatchOpenFiles;
}

bool CopyBatch::NoRoomFor(uint64_t size) const {
  const size_t files = writing.entries.size() + handedOver_.size();
  return files >= files_ || writing.open + handedOver_.size() >= kCopyBatchOpenFiles ||
         (files > 0 && writing.bytes + handedOverBytes_ + size > kCopyBatchBytes);
}

CopyBatch::WriteStart CopyBatch::StartOfWrite() const {
  const bool any = !writing.anchored.empty();
  return WriteStart{generation_, writing.anchored.size(), any, any ? writing.anchored.front() : 0};
}

bool CopyBatch::Add(Entry& entry, const WriteStart& start, uint64_t nowMs, kv::os::CopyFileResult& result) {
  kv::os::ScratchCopy& scratch = entry.scratch;
  const uint64_t device = scratch.Device();
  const auto at = std::find(writing.anchored.begin(), writing.anchored.end(), device);
  entry.covered = false;
  if (!FlushesWhole(scratch)) {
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
  if (writing.entries.empty()) writing.firstMs = nowMs;
  if (scratch.Open()) ++writing.open;
  entry.scratchName = scratch.TempPath();
  NoteScratchInUse(entry.scratchName, true);
  writing.bytes += scratch.Bytes();
  writing.receivingKeys.insert(kv::os::ToLower(entry.receiving));
  writing.entries.push_back(std::move(entry));
  entry.scratchName.clear();
  return true;
}

std::unique_ptr<CopyBatch::Group> CopyBatch::TakeWriting() {
  ++generation_;
  auto taken = std::make_unique<Group>();
  taken->entries = std::move(writing.entries);
  writing.entries.clear();
  taken->bytes = writing.bytes;
  taken->firstMs = writing.firstMs;
  taken->receivingKeys = std::move(writing.receivingKeys);
  writing.receivingKeys.clear();
  taken->anchored = std::move(writing.anchored);
  writing.anchored.clear();
  writing.bytes = 0;
  writing.open = 0;
  return taken;
}

void CopyBatch::StopThreads() {
  {
    std::lock_guard<std::mutex> lock(placeMutex_);
    stopPlacer_ = true;
  }
  placeWake_.notify_all();
  if (placer_.joinable()) placer_.join();
  stopPlacer_ = false;
  StopWriters();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
  threads_.clear();
  std::lock_guard<std::mutex> lock(mutex_);
  stop_ = false;
}

void SettleCopies(RunStats& stats, RunControl* control) {
  if (!stats.copyBatch) return;
  CopyBatch& batch = *stats.copyBatch;
  if (batch.Waiting() == 0) return;
  if (control && control->pause.load()) {
    CommitCopies(stats);
    return;
  }
  const uint64_t now = NowMs(stats);
  // A flushed group goes in place as soon as the run looks, so that the
  // target shows its files and the card counts them; one that has waited
  // its time goes in place now.
  if (batch.placing && (batch.Placed() || now - batch.placing->firstMs >= stats.copyBatchWaitMs)) FinishPlacing(stats);
  if (batch.flushing) {
    if (now - batch.flushing->firstMs >= stats.copyBatchWaitMs) {
      PlaceFlushing(stats);
    } else if (!batch.placing && batch.Flushed(*batch.flushing)) {
      PlaceFlushingAside(stats);
    }
  }
  if (!batch.writing.entries.empty() && now - batch.writing.firstMs >= stats.copyBatchWaitMs) CommitCopies(stats);
}

// A cancel stopped a copy taken back from the writer threads: the copies
// before it go in place, and the run stops.
bool CopiesCut(RunStats& stats) {
  if (!stats.copyBatch || !stats.copyBatch->cut) return false;
  CommitCopies(stats);
  return true;
}

// Takes back the copies handed to the writer threads, in the operations'
// order, until no more than keep are left handed over, and then those
// already written: a written one joins the group being written, one that
// failed goes on here from its failed attempt as it would have, its errors
// named as ExecuteOpNamed names them. A cancel that stops one drops those
// handed over after it (batch.cut). A retry's wait may put the group in
// place meanwhile (SettleCopies): the copies after the retried one then
// wait here, handed over, and join the next group.
void TakeBackWrites(RunStats& stats, size_t keep) {
  if (!stats.copyBatch) return;
  CopyBatch& batch = *stats.copyBatch;
  if (batch.draining) return;
  batch.draining = true;
  struct Done {
    CopyBatch& batch;
    ~Done() { batch.draining = false; }
  } done{batch};
  while (batch.HandedOver() > 0) {
    std::unique_ptr<CopyBatch::Write> w = batch.TakeBack(batch.HandedOver() > keep);
    if (!w) return;
    if (batch.cut) continue;  // dropped, scratch file and all
    CopyBatch::Entry& e = w->entry;
    if (w->ok) {
      if (batch.Add(e, w->start, NowMs(stats), w->result)) continue;
      w->Drop();
    }
    const size_t before = stats.errors.size();
    const bool go = FileCopyJob(e.receivingRoot, w->sending, e.receiving, e.op, *w->options, w->control, stats,
                                w->session, &batch, e.outcome)
                        .Run(&w->result);
    NameOtherSpellings(stats, before, e.op.path, e.receivingRoot);
    if (!e.op.ok && e.outcome) e.outcome->ok = false;
    if (!go) batch.cut = true;
  }
}

// Hands the copy to the writer threads when it may go there (see
// RunStats::copyWriteThreads); false: it is to be copied here.
bool HandOverCopy(const std::wstring& receivingRoot, const std::wstring& sending, const std::wstring& receiving,
                  const MirrorOp& op, const MirrorOptions& options, RunControl* control, RunStats& stats,
                  VssSession* session, MirrorOp* outcome) {
  CopyBatch& batch = *stats.copyBatch;
  // A hash to compare and an ACL to copy are work of the run's thread between
  // write and flush; a large copy is the device's time, not the kernel's.
  if (options.verifyHash || options.copyAcl || op.size > kCopyWriteHandOverBytes ||
      !batch.MayHandOver(options, control, session))
    return false;
  auto w = std::make_unique<CopyBatch::Write>();
  w->entry.op = op;
  w->entry.outcome = outcome;
  w->entry.receivingRoot = receivingRoot;
  w->entry.receiving = receiving;
  w->entry.keepOld = op.kind == MirrorOpKind::Update && (options.deleteMode == DeleteMode::Versions || op.keepOld);
  w->sending = sending;
  w->key = kv::os::ToLower(receiving);
  w->size = op.size;
  // As FileCopyJob: a conflict copy never replaces what appeared at its name.
  w->replace = !(op.kind == MirrorOpKind::Create && (!op.altPath.empty() || op.conflict));
  w->options = &options;
  w->control = control;
  w->session = session;
  if (!batch.HandOver(std::move(w))) return false;
  // The oldest go back first when too many are out; the written ones as they come.
  TakeBackWrites(stats, kCopyWritesInFlight - 1);
  return true;
}

size_t WaitingCopies(const RunStats& stats) { return stats.copyBatch ? stats.copyBatch->Waiting() : 0; }

uint64_t WaitingCopyBytes(const RunStats& stats) { return stats.copyBatch ? stats.copyBatch->WaitingBytes() : 0; }

void PlaceFlushing(RunStats& stats) {
  CopyBatch& batch = *stats.copyBatch;
  FinishPlacing(stats);
  if (!batch.flushing) return;
  batch.WaitFlushed(*batch.flushing);
  const std::unique_ptr<CopyBatch::Group> group = std::move(batch.flushing);
  PlaceGroup(stats, *group);
}

// The flushing group goes to the placer thread, once the group before it
// there is counted, and goes in place while the run writes on; a group that
// keeps old versions, or one no placer thread could be had for, is put in
// place here.
void PlaceFlushingAside(RunStats& stats) {
  CopyBatch& batch = *stats.copyBatch;
  FinishPlacing(stats);
  if (!batch.flushing) return;
  if (!CopyBatch::Placeable(*batch.flushing) || !batch.StartPlacing(batch.flushing)) PlaceFlushing(stats);
}

// The group being written is full: the group before it goes in place, and
// this one to the flush threads while the next one is written.
void SealCopies(RunStats& stats) {
  // Every file of the group written before its flush.
  TakeBackWrites(stats, 0);
  PlaceFlushingAside(stats);
  CopyBatch& batch = *stats.copyBatch;
  if (batch.writing.entries.empty()) return;
  batch.flushing = batch.TakeWriting();
  batch.StartFlush(*batch.flushing, false);
}

namespace {

std::atomic<size_t> g_copyBatchFilesOverride{0};  // 0: kCopyBatchFiles

}  // namespace

size_t DefaultCopyBatchFiles() {
  const size_t n = g_copyBatchFilesOverride.load(std::memory_order_relaxed);
  return n != 0 ? n : kCopyBatchFiles;
}

void OverrideCopyBatchFiles(size_t n) { g_copyBatchFilesOverride.store(n, std::memory_order_relaxed); }

void CommitCopies(RunStats& stats) {
  if (!stats.copyBatch) return;
  TakeBackWrites(stats, 0);
  PlaceFlushing(stats);
  CopyBatch& batch = *stats.copyBatch;
  if (batch.writing.entries.empty()) return;
  // All durable first, flushed together; each file's write-back started
  // already when it was written.
  const std::unique_ptr<CopyBatch::Group> group = batch.TakeWriting();
  batch.StartFlush(*group, true);
  batch.WaitFlushed(*group);
  PlaceGroup(stats, *group);
}

void FlushNewNames(RunStats& stats) {
  CommitCopies(stats);
  // The flush threads wait for the next group; a pass that has ended needs them no more.
  if (stats.copyBatch) {
    stats.copyBatch->StopThreads();
    stats.copyBatch->cut = false;
  }
  FlushFolders(stats);
}

}  // namespace velm
