#include "engine/Executor.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "engine/FsHelpers.h"
#include "engine/HashFile.h"
#include "engine/MirrorPlanner.h"
#include "engine/RunControl.h"
#include "engine/VssSession.h"
#include "platform/os/Acl.h"
#include "platform/os/CaseMap.h"
#include "platform/os/Clock.h"
#include "platform/os/Encoding.h"
#include "platform/os/Error.h"
#include "platform/os/FileCopy.h"
#include "platform/os/Files.h"
#include "platform/os/Trash.h"
#include "platform/os/TreeOps.h"

namespace velm {

namespace {

using kv::os::CopyStage;

constexpr uint32_t kErrVerifyFailed = kv::os::kErrCrc;  // 23
constexpr uint32_t kErrRequestAborted = kv::os::kErrRequestAborted;

uint32_t OrAccessDenied(uint32_t code) { return code == 0 ? kv::os::kErrAccessDenied : code; }

void SleepMs(uint64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

uint64_t NowMs(const RunStats& stats) { return stats.clockMs ? stats.clockMs() : kv::os::TickCountMs(); }

// Puts the waiting group in place when it has waited long enough, or when
// the run is about to wait in a pause: copies that are written belong in
// the target, not in scratch files for as long as the pause lasts.
void SettleCopies(RunStats& stats, RunControl* control);

// Waits in kRetryWaitStepMs steps, waiting on the run control before each.
// The copies of the waiting group do not wait for the retried one.
bool WaitRetry(int waitMs, RunControl* control, RunStats& stats) {
  for (int left = waitMs; left > 0; left -= kRetryWaitStepMs) {
    SettleCopies(stats, control);
    if (!WaitWhilePaused(control)) return false;
    SleepMs(static_cast<uint64_t>(std::min(left, kRetryWaitStepMs)));
  }
  return WaitWhilePaused(control);
}

// A missing receiving root is created only when the folder that should hold
// it exists: that is a new backup folder on a present disk. A root whose
// parent is gone is an unplugged drive or an unmounted share, and recreating
// its path would write the backup onto whatever disk holds the mount point.
bool RootIsThere(const std::wstring& root, uint32_t& error) {
  if (kv::os::IsFolderOrLinkToFolder(root)) return true;
  const std::wstring parent = ParentPath(root);
  if (!parent.empty() && parent != root && kv::os::IsFolderOrLinkToFolder(parent) &&
      (kv::os::CreateFolder(root, 0755) || kv::os::IsFolderOrLinkToFolder(root))) {
    return true;
  }
  error = kv::os::kErrPathNotFound;
  return false;
}

// The versioning step of MoveToVersions, also telling where the entry went
// so that a copy that cannot take its place afterwards can put it back.
// With linked given, the entry is a file about to be replaced: it gets its
// versions name as a second name and stays in place, so that the receiving
// path holds the old file until the new one is renamed over it (a crash in
// between leaves the old file, not a gap). *linked tells whether that
// happened; on file systems without hard links the file is moved.
bool MoveToVersionsAt(const std::wstring& root, const std::wstring& relPath, RunStats& stats, uint32_t& error,
                      std::wstring* movedTo, bool* linked = nullptr) {
  if (linked) *linked = false;
  error = 0;
  if (relPath.empty()) {
    error = kv::os::kErrInvalidParameter;  // the root itself is never versioned
    return false;
  }
  if (stats.versionStamp.empty()) {
    kv::os::LocalTime now;
    if (!kv::os::LocalTimeFromUnixMs(kv::os::NowUnixMs(), now)) {
      error = kv::os::kErrInvalidFunction;
      return false;
    }
    stats.versionStamp = MakeVersionStamp(now);
  }
  const std::wstring base = JoinPath(JoinPath(JoinPath(root, kVersionsFolderName), stats.versionStamp), relPath);
  if (!RootIsThere(root, error)) return false;
  if (!CreateFolders(ParentPath(base))) {
    error = OrAccessDenied(kv::os::GetLastError());
    return false;
  }
  const std::wstring from = JoinPath(root, relPath);
  // Trying each name in turn with a move that never replaces is what makes
  // "the first free suffix" safe against anything created meanwhile.
  bool tryLink = linked != nullptr;
  for (int n = 1; n <= kMaxVersionSuffix; ++n) {
    std::wstring candidate = n == 1 ? base : base + L"." + std::to_wstring(n);
    if (tryLink) {
      if (kv::os::LinkNoReplace(from, candidate)) {
        if (movedTo) *movedTo = candidate;
        *linked = true;
        return true;
      }
      const uint32_t code = kv::os::GetLastError();
      if (code == kv::os::kErrAlreadyExists || code == kv::os::kErrFileExists) continue;
      if (code != kv::os::kErrNotSupported && code != kv::os::kErrNotSameDevice) {
        error = OrAccessDenied(code);
        return false;
      }
      tryLink = false;  // no hard links here: move, as on any such disk
    }
    if (kv::os::MoveNoReplace(from, candidate)) {
      if (movedTo) *movedTo = candidate;
      return true;
    }
    uint32_t code = kv::os::GetLastError();
    if (code != kv::os::kErrAlreadyExists && code != kv::os::kErrFileExists) {
      error = OrAccessDenied(code);
      return false;
    }
  }
  error = kv::os::kErrAlreadyExists;
  return false;
}

// A case-only rename on a target that folds case finds the new name taken
// by the entry itself; renaming it over itself is then what is asked for.
// Whether the name is really the entry's own shows in its folder's listing:
// a case-sensitive folder lists both names, a folding one only the old.
bool RenameEntry(const std::wstring& from, const std::wstring& to) {
  if (kv::os::RenameNoReplace(from, to)) return true;
  if (kv::os::GetLastError() != kv::os::kErrAlreadyExists) return false;
  const std::wstring folder = ParentPath(to);
  const std::wstring name = to.substr(to.find_last_of(L'/') + 1);
  std::vector<kv::os::FolderItem> items;
  bool ownName = ParentPath(from) == folder && kv::os::ToLower(from) == kv::os::ToLower(to) &&
                 kv::os::ListFolder(folder, items, kv::os::ListDetail::TypeOnly) &&
                 std::none_of(items.begin(), items.end(), [&](const kv::os::FolderItem& i) { return i.name == name; });
  if (ownName) return kv::os::MoveReplace(from, to);
  kv::os::SetLastError(kv::os::AlreadyExistsCode(kv::os::WideToBytes(to)));
  return false;
}

// Creates the receiving folder of a folder operation; false when an error
// was recorded. Folders are planned before their content, so the parent is
// nearly always there and one mkdir does it: a parent that exists is inside
// the root, so the root is there too and needs no look of its own.
bool MakeReceivingFolder(const std::wstring& receivingRoot, const std::wstring& receiving, MirrorOp& op,
                         RunStats& stats) {
  if (kv::os::CreateFolder(receiving, 0755)) return true;
  const uint32_t code = kv::os::GetLastError();
  if (code == kv::os::kErrAlreadyExists && kv::os::IsFolderOrLinkToFolder(receiving)) return true;
  if (code != kv::os::kErrAlreadyExists && code != kv::os::kErrFileNotFound && code != kv::os::kErrPathNotFound) {
    RecordError(op, OrAccessDenied(code), stats);
    return false;
  }
  uint32_t rootError = 0;
  if (!RootIsThere(receivingRoot, rootError)) {
    RecordError(op, rootError, stats);
    return false;
  }
  if (!CreateFolders(receiving)) {
    RecordError(op, OrAccessDenied(kv::os::GetLastError()), stats);
    return false;
  }
  return true;
}

// A new name, or a new file renamed over an old one, lasts through a power
// cut once its folder is flushed; until then the folder holds the old file or
// none, never a partial one. The folders are flushed at the end of the run,
// or when this many are waiting.
constexpr size_t kMaxUnflushedFolders = 4096;

// Copies waiting in the writers' queue per writer at work before another
// writer is woken (see CopyBatch::HandOver).
constexpr size_t kCopiesPerWake = 4;

void InParallel(size_t count, const std::function<void(size_t)>& fn);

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

}  // namespace

// The copies written to their scratch files and not yet in place, in the
// order of their operations: the group being written and the full group
// before it, whose files the flush threads make durable meanwhile. Writing
// one group while the device takes the one before keeps both busy; the
// renames still come in the operations' order, on the run's thread.
class CopyBatch {
 public:
  struct Entry {
    kv::os::ScratchCopy scratch;
    MirrorOp op;                  // for its errors and its version
    MirrorOp* outcome = nullptr;  // the caller's operation, when it outlives the call
    std::wstring receivingRoot;
    std::wstring receiving;
    bool keepOld = false;
    std::wstring scratchName;  // kept from the run's sweep until the group is gone
    // Written after the group's first file on its file system was opened
    // (or that file itself): the flush through that file covers it.
    bool covered = false;
  };

  // Where a write began: the group being written then, and how many of its
  // file systems had their first file open. A file joins the group's
  // flush of its file system only when that first file was open before it
  // was written: the flush reports the write-back errors of files written
  // after it was opened, and a file written on another thread before it
  // might have met its error unseen.
  struct WriteStart {
    uint64_t generation = 0;
    size_t anchored = 0;
    bool parkable = false;  // the writer may park a file on this device (the group's first)
    uint64_t device = 0;
  };

  // A copy handed to the writer threads; its fields are the run's thread's
  // but for scratch, result, ok and done, which the writer fills.
  struct Write {
    Entry entry;  // the scratch file, once written, and what the group needs of the copy
    std::wstring sending;
    std::wstring key;     // entry.receiving lower-cased, for Receives
    std::wstring folder;  // where the scratch file is made, busy for the sweep until it is noted
    uint64_t size = 0;    // planned
    bool replace = true;
    const MirrorOptions* options = nullptr;
    RunControl* control = nullptr;
    VssSession* session = nullptr;
    WriteStart start;
    kv::os::CopyFileResult result;
    bool ok = false;
    // Set by the writer under the writers' mutex once it is done with the
    // copy; read without the lock by the run's thread looking in passing.
    std::atomic<bool> done{false};

    Write() = default;
    Write(const Write&) = delete;
    Write& operator=(const Write&) = delete;
    ~Write() {
      Drop();
      Settled();
    }
    // Its scratch file, if any, is noted in use: the sweep may look at its folder again.
    void Settled() {
      if (!folder.empty()) NoteScratchFolderBusy(folder, false);
      folder.clear();
    }
    // The scratch file goes, and only then its name from the sweep's list.
    void Drop() {
      entry.scratch.Discard();
      if (!entry.scratchName.empty()) NoteScratchInUse(entry.scratchName, false);
      entry.scratchName.clear();
    }
  };

  struct Group {
    std::vector<Entry> entries;
    uint64_t bytes = 0;
    // Scratch files held open while the group is written: the first of the
    // group on each file system that is flushed as a whole (its descriptor,
    // opened before the others were written, is the one whose flush reports
    // their write-back errors) and those that are flushed one by one. The
    // others are parked.
    size_t open = 0;
    std::vector<uint64_t> anchored;  // devices whose first scratch file is held open
    uint64_t firstMs = 0;            // when the first of the entries joined
    // The receiving paths of the entries, lower-cased: a copy that reads one
    // of them (a two-way conflict copy carried on to the other side) must
    // find it in place. Lower-cased, as the side may fold case.
    std::unordered_set<std::wstring> receivingKeys;
    // The flushes' outcomes, one per entry.
    std::vector<kv::os::CopyFileResult> synced;
    std::vector<char> ok;
    // What the flush threads do: one flush of a file system for all the
    // entries written to it, or one flush of a single file where the file
    // system cannot be flushed as a whole.
    struct Unit {
      bool whole = false;
      uint64_t device = 0;
      std::vector<size_t> members;  // entries, the first opened first
    };
    std::vector<Unit> units;
    std::atomic<size_t> next{0};  // the next unit to flush
    size_t flushed = 0;           // units flushed (the pool's mutex)
    size_t helpers = 0;           // threads at work on the group (the pool's mutex)
    // What the placer thread did with each entry, once it is done with the
    // group: nothing (kNotPlaced: its flush failed, or it had no scratch
    // file), renamed into place, or failed to be (committed tells why).
    enum : char { kNotPlaced = 0, kPlaced = 1, kPlaceFailed = 2 };
    std::vector<char> placed;
    std::vector<kv::os::CopyFileResult> committed;

    Group() = default;
    Group(const Group&) = delete;
    Group& operator=(const Group&) = delete;
    ~Group() {
      for (const Entry& e : entries) NoteScratchInUse(e.scratchName, false);
    }
    bool Receives(const std::wstring& lowerPath) const { return receivingKeys.count(lowerPath) != 0; }
  };

  Group writing;
  std::unique_ptr<Group> flushing;  // handed to the flush threads, not yet in place
  // Handed to the placer thread, which renames its copies into place once
  // its flush is done; the run's thread counts them when the placer is done.
  // Renaming a group takes about as long as writing one: on the run's
  // thread the writers would wait for it.
  std::unique_ptr<Group> placing;

  CopyBatch(size_t files, size_t writers) : files_(std::max<size_t>(files, 1)), writers_(writers) {}
  CopyBatch(const CopyBatch&) = delete;
  CopyBatch& operator=(const CopyBatch&) = delete;
  ~CopyBatch() {
    // Whatever was not put in place goes with its scratch files, but only
    // once no thread touches them.
    StopWriters();
    handedOver_.clear();
    if (placing) WaitPlaced();
    if (flushing) WaitFlushed(*flushing);
    StopThreads();
  }

  bool Receives(const std::wstring& path) const {
    if (writing.receivingKeys.empty() && !flushing && !placing && handedOver_.empty()) return false;
    const std::wstring key = kv::os::ToLower(path);
    if (writing.Receives(key) || (flushing && flushing->Receives(key)) || (placing && placing->Receives(key)))
      return true;
    return std::any_of(handedOver_.begin(), handedOver_.end(), [&key](const auto& w) { return w->key == key; });
  }
  size_t Waiting() const {
    return writing.entries.size() + handedOver_.size() + (flushing ? flushing->entries.size() : 0) +
           (placing ? placing->entries.size() : 0);
  }
  uint64_t WaitingBytes() const {
    return writing.bytes + handedOverBytes_ + (flushing ? flushing->bytes : 0) + (placing ? placing->bytes : 0);
  }

  // The copies handed to the writers count in the group's bounds as they
  // were planned, each as an open file.
  bool Full() const {
    const size_t files = writing.entries.size() + handedOver_.size();
    return files >= files_ || writing.bytes + handedOverBytes_ >= kCopyBatchBytes ||
           writing.open + handedOver_.size() >= kCopyBatchOpenFiles;
  }
  // A copy of this many bytes would take the group over its bound.
  bool NoRoomFor(uint64_t size) const {
    const size_t files = writing.entries.size() + handedOver_.size();
    return files >= files_ || writing.open + handedOver_.size() >= kCopyBatchOpenFiles ||
           (files > 0 && writing.bytes + handedOverBytes_ + size > kCopyBatchBytes);
  }
  WriteStart StartOfWrite() const {
    const bool any = !writing.anchored.empty();
    return WriteStart{generation_, writing.anchored.size(), any, any ? writing.anchored.front() : 0};
  }
  // Takes a written scratch file into the group being written. On a file
  // system flushed as a whole it waits for that flush without a descriptor
  // (parked) when the flush covers it, but for the first of the group there,
  // which the flush goes through; elsewhere, and where the group's first file
  // there was opened after this one was written, it stays open for its own
  // flush, its write-back started now. False when parking failed (the
  // scratch file is gone; result tells why).
  bool Add(Entry& entry, const WriteStart& start, uint64_t nowMs, kv::os::CopyFileResult& result) {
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

  // ---- the writer threads -------------------------------------------------

  size_t HandedOver() const { return handedOver_.size(); }
  // A copy may be handed to the writers: the group has begun (its first
  // copy, written here, opened the file the flush goes through) and the
  // copies handed over so far were given the same options, control and
  // session.
  bool MayHandOver(const MirrorOptions& options, RunControl* control, VssSession* session) const {
    if (writers_ == 0 || writing.entries.empty() || !writersWork_) return false;
    if (handedOver_.empty()) return true;
    const Write& last = *handedOver_.back();
    return last.options == &options && last.control == control && last.session == session;
  }
  // Hands the copy to the writers; false when no writer thread could be had.
  bool HandOver(std::unique_ptr<Write> write) {
    if (threadsOfWriters_.size() < writers_) {
      try {
        while (threadsOfWriters_.size() < writers_) threadsOfWriters_.emplace_back([this] { WriteSome(); });
      } catch (const std::system_error&) {
        // Fewer writers, or none: then every copy is written here.
      }
      if (threadsOfWriters_.empty()) {
        writersWork_ = false;
        return false;
      }
    }
    write->start = StartOfWrite();
    write->folder = ParentPath(write->entry.receiving);
    NoteScratchFolderBusy(write->folder, true);
    handedOverBytes_ += write->size;
    Write* w = write.get();
    handedOver_.push_back(std::move(write));
    bool wake = false;
    {
      std::lock_guard<std::mutex> lock(writeMutex_);
      queue_.push_back(w);
      // A copy never waits with no writer at work; another writer is woken
      // only when those at work fall behind: a wake per copy costs more than
      // the copy's wait for a writer that is at work anyway.
      const size_t busy = threadsOfWriters_.size() - idleWriters_;
      wake = idleWriters_ > 0 && (busy == 0 || queue_.size() > kCopiesPerWake * busy);
    }
    if (wake) writeWake_.notify_one();
    return true;
  }
  // The first copy handed over and not yet taken back, once the writers are
  // done with it; null when there is none, or when it is not done and wait
  // is false.
  std::unique_ptr<Write> TakeBack(bool wait) {
    if (handedOver_.empty()) return nullptr;
    Write& first = *handedOver_.front();
    {
      if (!wait && !first.done.load(std::memory_order_acquire)) return nullptr;
      std::unique_lock<std::mutex> lock(writeMutex_);
      if (!first.done) {
        writeWake_.notify_all();  // whatever waits in the queue is needed now
        awaited_ = &first;
        writeDone_.wait(lock, [&first] { return first.done.load(); });
        awaited_ = nullptr;
      }
    }
    std::unique_ptr<Write> w = std::move(handedOver_.front());
    handedOver_.pop_front();
    handedOverBytes_ -= w->size;
    return w;
  }
  // Ends the writer threads once they are done with what they were given.
  void StopWriters() {
    {
      std::lock_guard<std::mutex> lock(writeMutex_);
      stopWriters_ = true;
    }
    writeWake_.notify_all();
    for (std::thread& t : threadsOfWriters_) t.join();
    threadsOfWriters_.clear();
    std::lock_guard<std::mutex> lock(writeMutex_);
    stopWriters_ = false;
    queue_.clear();  // what no writer began stays unwritten
    for (const auto& w : handedOver_) w->done = true;
  }

  bool draining = false;  // taking back the handed-over copies (the run's thread)
  bool cut = false;       // a cancel stopped a copy taken back; the ones after it were dropped

  // The group being written, handed over; a new one is begun.
  std::unique_ptr<Group> TakeWriting() {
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

  // Hands the group to the flush threads, one group at a time. Threads are
  // started as a group needs them, no more than it has files to flush
  // (less the run's own thread when it waits for them at once): a small
  // group at the end of a short run should not pay for a full pool.
  void StartFlush(Group& group, bool waitNow) {
    const size_t n = group.entries.size();
    group.synced.assign(n, kv::os::CopyFileResult{});
    group.ok.assign(n, 0);
    group.next = 0;
    PlanUnits(group);
    const size_t units = group.units.size();
    const size_t wanted = std::min(kCopySyncThreads, waitNow ? units - 1 : units);
    if (threads_.size() < wanted) {
      try {
        while (threads_.size() < wanted) threads_.emplace_back([this] { Work(); });
      } catch (const std::system_error&) {
        // No further thread to be had: the flushes are only slower, and the
        // run's thread does them all itself when it waits for them.
      }
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      group.flushed = 0;
      group.helpers = 0;
      job_ = &group;
    }
    wake_.notify_all();
  }
  // All of the group's files flushed (or failed to be); this thread helps.
  void WaitFlushed(Group& group) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++group.helpers;
    }
    FlushSome(group);
    std::unique_lock<std::mutex> lock(mutex_);
    --group.helpers;
    done_.wait(lock, [&] { return group.flushed == group.units.size() && group.helpers == 0; });
    if (job_ == &group) job_ = nullptr;
  }
  bool Flushed(const Group& group) {
    std::lock_guard<std::mutex> lock(mutex_);
    return group.flushed == group.units.size();
  }

  // ---- the placer thread --------------------------------------------------

  // Whether the placer may put the group in place: an old file kept as a
  // version moves on the run's thread, which records the version.
  static bool Placeable(const Group& group) {
    return std::none_of(group.entries.begin(), group.entries.end(), [](const Entry& e) { return e.keepOld; });
  }
  // Moves the group, its flush begun, to placing and the placer thread,
  // which waits for the flush and then renames its copies in their order.
  // The group before it must be done (see WaitPlaced). False when no
  // placer thread could be had: the group stays where it was.
  bool StartPlacing(std::unique_ptr<Group>& group) {
    if (!placer_.joinable()) {
      try {
        placer_ = std::thread([this] { PlaceSome(); });
      } catch (const std::system_error&) {
        return false;
      }
    }
    placing = std::move(group);
    {
      std::lock_guard<std::mutex> lock(placeMutex_);
      placeJob_ = placing.get();
    }
    placeWake_.notify_one();
    return true;
  }
  // The placer is done with placing: each entry's outcome is in placed.
  void WaitPlaced() {
    std::unique_lock<std::mutex> lock(placeMutex_);
    placeDone_.wait(lock, [this] { return placeJob_ == nullptr; });
  }
  bool Placed() {
    std::lock_guard<std::mutex> lock(placeMutex_);
    return placeJob_ == nullptr;
  }

  // Ends the flush threads, the placer and the writers; no group may be
  // flushing or placing.
  void StopThreads() {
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

 private:
  // Whether the scratch file's file system is flushed as a whole: known per
  // run by the device, as it costs a statfs, asked of the first scratch file
  // written there.
  bool FlushesWhole(const kv::os::ScratchCopy& scratch) {
    std::lock_guard<std::mutex> lock(mutex_);
    const uint64_t device = scratch.Device();
    auto known = wholeFlush_.find(device);
    if (known == wholeFlush_.end()) {
      // A scratch file that is not open cannot be asked; its flush is its own.
      if (!scratch.Open()) return false;
      known = wholeFlush_.emplace(device, kv::os::FileSystemFlushesWhole(scratch)).first;
    }
    return known->second;
  }
  // Groups the entries by file system: those whose file system flushes as
  // a whole share one unit, the others get one each. A unit that flushes
  // the whole file system goes through its first member, which Add held
  // open; a file system found not to flush as a whole after the group began
  // gets a unit for each of its members.
  void PlanUnits(Group& group) {
    group.units.clear();
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < group.entries.size(); ++i) {
      const kv::os::ScratchCopy& scratch = group.entries[i].scratch;
      const uint64_t device = scratch.Device();
      auto known = wholeFlush_.find(device);
      const bool anchored = std::find(group.anchored.begin(), group.anchored.end(), device) != group.anchored.end();
      if (known == wholeFlush_.end() || !known->second || !anchored || !group.entries[i].covered) {
        group.units.push_back(Group::Unit{false, device, {i}});
        continue;
      }
      auto unit = std::find_if(group.units.begin(), group.units.end(),
                               [device](const Group::Unit& u) { return u.whole && u.device == device; });
      if (unit == group.units.end()) {
        group.units.push_back(Group::Unit{true, device, {i}});
      } else {
        unit->members.push_back(i);
      }
    }
  }
  void FlushUnit(Group& group, const Group::Unit& unit) {
    if (!unit.whole) {
      const size_t i = unit.members.front();
      group.ok[i] = kv::os::SyncScratchCopy(group.entries[i].scratch, &group.synced[i]) ? 1 : 0;
      return;
    }
    uint32_t error = 0;
    if (kv::os::SyncScratchFileSystem(group.entries[unit.members.front()].scratch, error)) {
      for (size_t i : unit.members)
        group.ok[i] = kv::os::CloseSyncedScratch(group.entries[i].scratch, &group.synced[i]) ? 1 : 0;
      return;
    }
    // The rest of the run flushes this file system file by file: after an
    // unsupported call that is all it can do, and after a write-back error
    // each file's own flush tells which copies it hit.
    {
      std::lock_guard<std::mutex> lock(mutex_);
      wholeFlush_[unit.device] = false;
    }
    if (kv::os::FileSystemFlushUnsupported(error)) {
      for (size_t i : unit.members)
        group.ok[i] = kv::os::SyncScratchCopy(group.entries[i].scratch, &group.synced[i]) ? 1 : 0;
      return;
    }
    // Some write-back on the file system failed since the group began, and
    // which file it hit is not known: none of the group takes its place.
    for (size_t i : unit.members) {
      group.entries[i].scratch.Discard();
      group.synced[i].stage = CopyStage::Content;
      group.synced[i].error = error;
      group.ok[i] = 0;
    }
  }
  void FlushSome(Group& group) {
    const size_t n = group.units.size();
    for (size_t u = group.next++; u < n; u = group.next++) {
      FlushUnit(group, group.units[u]);
      std::lock_guard<std::mutex> lock(mutex_);
      if (++group.flushed == n) done_.notify_all();
    }
  }
  // The placer thread: waits for its group's flush, helping with it, and
  // renames the flushed copies into place in their order. Only the group's
  // files and their outcomes are touched here; the run's thread does the
  // rest once the placer is done.
  void PlaceSome() {
    std::unique_lock<std::mutex> lock(placeMutex_);
    for (;;) {
      placeWake_.wait(lock, [this] { return stopPlacer_ || placeJob_ != nullptr; });
      if (!placeJob_) return;
      Group& group = *placeJob_;
      lock.unlock();
      WaitFlushed(group);
      const size_t n = group.entries.size();
      group.placed.assign(n, Group::kNotPlaced);
      group.committed.assign(n, kv::os::CopyFileResult{});
      for (size_t i = 0; i < n; ++i) {
        kv::os::ScratchCopy& scratch = group.entries[i].scratch;
        if (!scratch.Pending()) continue;
        group.placed[i] =
            kv::os::CommitScratchCopy(scratch, &group.committed[i]) ? Group::kPlaced : Group::kPlaceFailed;
      }
      lock.lock();
      placeJob_ = nullptr;
      placeDone_.notify_all();
    }
  }

  void Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stop_ || (job_ && job_->next.load() < job_->units.size()); });
      if (stop_) return;
      Group& group = *job_;
      ++group.helpers;
      lock.unlock();
      FlushSome(group);
      lock.lock();
      if (--group.helpers == 0) done_.notify_all();
    }
  }

  // A writer's part of a copy: its first attempt, as FileCopyJob::Run
  // would make it, and what Add would do to it next that needs no run
  // state: a file the group's flush covers is parked, one that waits for
  // its own flush has its write-back started. Not stopped by a pause or a
  // cancel, but for a file grown past what is handed over since the plan.
  void WriteOne(Write& w) {
    kv::os::CopyFileOptions copy;
    copy.replace = w.replace;
    copy.flushNew = true;
    copy.flushFolder = false;
    RunControl* control = w.control;
    copy.progress = [control](uint64_t done) { return done <= kCopyWriteHandOverBytes || !IsCancelled(control); };
    kv::os::ScratchCopy& scratch = w.entry.scratch;
    if (!kv::os::WriteScratchCopy(w.sending, w.entry.receiving, copy, scratch, &w.result)) return;
    w.entry.scratchName = scratch.TempPath();
    NoteScratchInUse(w.entry.scratchName, true);
    // On the file system of the group's first file the flush of the whole
    // was found to work (should it fail after all, Add leaves the parked
    // file to its own flush); Add parks the files of the group's other file
    // systems that its flush covers.
    if (w.start.parkable && scratch.Device() == w.start.device) {
      if (scratch.OwnerCanReopen() && !kv::os::ParkScratchCopy(scratch, &w.result)) {
        w.Drop();
        return;
      }
    } else if (!FlushesWhole(scratch)) {
      kv::os::StartScratchWriteBack(scratch);
    }
    w.ok = true;
  }
  void WriteSome() {
    std::unique_lock<std::mutex> lock(writeMutex_);
    for (;;) {
      if (!stopWriters_ && queue_.empty()) {
        ++idleWriters_;
        writeWake_.wait(lock, [this] { return stopWriters_ || !queue_.empty(); });
        --idleWriters_;
      }
      if (stopWriters_) return;
      // Creating a file holds its folder's lock: writers creating in one
      // folder wait on each other in the kernel, so a writer takes the first
      // copy whose folder no other writer is at; the run's thread still
      // takes the copies back in their order.
      auto pick = std::find_if(queue_.begin(), queue_.end(), [this](const Write* q) {
        return std::none_of(writingIn_.begin(), writingIn_.end(),
                            [q](const std::wstring* f) { return *f == q->folder; });
      });
      if (pick == queue_.end()) pick = queue_.begin();
      Write* w = *pick;
      queue_.erase(pick);
      writingIn_.push_back(&w->folder);
      lock.unlock();
      WriteOne(*w);
      lock.lock();
      writingIn_.erase(std::find(writingIn_.begin(), writingIn_.end(), &w->folder));
      lock.unlock();
      w->Settled();
      lock.lock();
      // The copy is the run's thread's again once done is set: it may go at once.
      const bool awaited = w == awaited_;
      w->done.store(true, std::memory_order_release);
      if (awaited) writeDone_.notify_one();
    }
  }

  const size_t files_;                             // the most copies a group holds
  const size_t writers_;                           // writer threads at most
  std::deque<std::unique_ptr<Write>> handedOver_;  // in the operations' order
  uint64_t handedOverBytes_ = 0;                   // as planned
  uint64_t generation_ = 0;                        // groups begun
  bool writersWork_ = true;                        // false once no writer thread could be had
  std::mutex writeMutex_;
  std::condition_variable writeWake_;           // the writers: a copy to write, or the end
  std::condition_variable writeDone_;           // the run's thread: a copy written
  std::deque<Write*> queue_;                    // handed over, not yet begun
  std::vector<const std::wstring*> writingIn_;  // the folders of the copies being written
  std::vector<std::thread> threadsOfWriters_;
  size_t idleWriters_ = 0;          // waiting for a copy (the writers' mutex)
  const Write* awaited_ = nullptr;  // the copy the run's thread waits for (the writers' mutex)
  bool stopWriters_ = false;
  std::mutex mutex_;
  std::condition_variable wake_;  // the flush threads: a group to flush, or the end
  std::condition_variable done_;  // the waiter: a group flushed
  std::vector<std::thread> threads_;
  Group* job_ = nullptr;
  bool stop_ = false;
  std::unordered_map<uint64_t, bool> wholeFlush_;  // by device: one flush serves all its copies
  std::thread placer_;
  std::mutex placeMutex_;
  std::condition_variable placeWake_;  // the placer: a group to place, or the end
  std::condition_variable placeDone_;  // the run's thread: the group placed
  Group* placeJob_ = nullptr;          // placing, until the placer is done with it
  bool stopPlacer_ = false;
};

namespace {

// Puts the flushing group in place once its flushes are done.
void PlaceFlushing(RunStats& stats);
void FinishPlacing(RunStats& stats);
void PlaceFlushingAside(RunStats& stats);
// Hands the full group being written to the flush threads.
void SealCopies(RunStats& stats);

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

// One file copy of ExecuteOp, from sending to receiving.
class FileCopyJob {
 public:
  FileCopyJob(const std::wstring& receivingRoot, const std::wstring& sending, const std::wstring& receiving,
              MirrorOp& op, const MirrorOptions& options, RunControl* control, RunStats& stats, VssSession* session,
              CopyBatch* batch = nullptr, MirrorOp* outcome = nullptr)
      : batch_(batch),
        outcome_(outcome),
        receivingRoot_(receivingRoot),
        sending_(sending),
        receiving_(receiving),
        op_(op),
        options_(options),
        control_(control),
        stats_(stats),
        session_(session),
        keepOld_(op.kind == MirrorOpKind::Update && (options.deleteMode == DeleteMode::Versions || op.keepOld)),
        // A conflict copy is a new name, also when it is carried to the
        // other side: whatever appeared there since the plan belongs to
        // someone else and is never replaced.
        neverReplace_(op.kind == MirrorOpKind::Create && (!op.altPath.empty() || op.conflict)) {}

  // handedBack: the failed first attempt the writer threads made; the
  // copy goes on from it.
  bool Run(const kv::os::CopyFileResult* handedBack = nullptr);

 private:
  enum class Shadow { Copied, Cancelled, Recorded, NoCode };

  bool KeepOldVersion(uint32_t& error);
  void UndoOldVersion();
  bool BeforeCommit(const std::wstring& temp, uint32_t& error);
  Shadow TryShadowCopy();
  void CountCopied(uint64_t bytes);

  CopyBatch* batch_;   // null: the copy is put in place at once
  MirrorOp* outcome_;  // the caller's own operation, told a failure found when the group is put in place
  const std::wstring& receivingRoot_;
  const std::wstring& sending_;
  const std::wstring& receiving_;
  MirrorOp& op_;
  const MirrorOptions& options_;
  RunControl* control_;
  RunStats& stats_;
  VssSession* session_;
  const bool keepOld_;
  const bool neverReplace_;
  bool hookCancelled_ = false;
  std::wstring versionPath_;    // where the old receiving file went; empty while it is in place
  bool versionLinked_ = false;  // versionPath_ is a second name of the file still in place
};

// Moves the receiving file into the versions folder just before the new
// copy takes its place. A file that vanished meanwhile has nothing to keep.
bool KeepVersionOf(const std::wstring& receivingRoot, const std::wstring& receiving, const MirrorOp& op,
                   RunStats& stats, std::wstring& versionPath, bool& versionLinked, uint32_t& error) {
  uint32_t code = 0;
  const std::wstring rel = op.altPath.empty() ? op.path : op.altPath;
  if (MoveToVersionsAt(receivingRoot, rel, stats, code, &versionPath, &versionLinked)) return true;
  FileStat now = StatPath(receiving);
  if (!now.exists && !now.statError) return true;
  error = OrAccessDenied(code);
  return false;
}

// The new copy could not be renamed into place: the old file goes back.
void UndoVersionOf(const std::wstring& receiving, std::wstring& versionPath, bool versionLinked) {
  if (versionPath.empty()) return;
  if (versionLinked) {
    // The old file never left: only its second name goes.
    if (kv::os::RemoveFile(versionPath)) versionPath.clear();
    return;
  }
  if (kv::os::RenameNoReplace(versionPath, receiving)) versionPath.clear();
}

bool FileCopyJob::KeepOldVersion(uint32_t& error) {
  if (!keepOld_) return true;
  return KeepVersionOf(receivingRoot_, receiving_, op_, stats_, versionPath_, versionLinked_, error);
}

void FileCopyJob::UndoOldVersion() { UndoVersionOf(receiving_, versionPath_, versionLinked_); }

bool FileCopyJob::BeforeCommit(const std::wstring& temp, uint32_t& error) {
  if (options_.verifyHash) {
    std::wstring sent, written;
    bool ok = HashFile(sending_, sent, control_) && HashFile(temp, written, control_);
    if (IsCancelled(control_)) {
      hookCancelled_ = true;
      error = kErrRequestAborted;
      return false;
    }
    if (!ok || sent != written) {
      error = kErrVerifyFailed;
      return false;
    }
  }
  if (options_.copyAcl) CopyAcl(sending_, temp);
  // In a group the old file is kept when its copy is put in place.
  return batch_ ? true : KeepOldVersion(error);
}

FileCopyJob::Shadow FileCopyJob::TryShadowCopy() {
  // The shadow copy is put in place at once: the copies before it go first.
  if (batch_) CommitCopies(stats_);
  std::optional<VssSession> own;
  VssSession* session = session_;
  if (!session) session = &own.emplace();
  // The shadow copy, too, is written beside the receiving file and only
  // then takes its place.
  // The plain copy may have failed before it looked for the receiving
  // folder (a first run into a new root); the shadow copy needs it too.
  const std::wstring parent = ParentPath(receiving_);
  if (!parent.empty() && !kv::os::IsFolderOrLinkToFolder(parent)) {
    uint32_t rootError = 0;
    if (!RootIsThere(receivingRoot_, rootError)) {
      if (own) own->End();
      RecordError(op_, rootError, stats_);
      return Shadow::Recorded;
    }
    if (!CreateFolders(parent)) {
      if (own) own->End();
      RecordError(op_, kv::os::GetLastError(), stats_);
      return Shadow::Recorded;
    }
  }
  const std::wstring temp = kv::os::TempNameBeside(receiving_);
  uint64_t bytes = 0;
  int32_t error = 0;
  bool ok = VssCopyFile(*session, sending_, temp, control_, options_.bytesPerSecond, bytes, error);
  if (own) own->End();
  if (!ok) {
    kv::os::RemoveFile(temp);
    if (IsCancelled(control_) || static_cast<uint32_t>(error) == kErrRequestAborted) return Shadow::Cancelled;
    if (error != 0) {
      RecordError(op_, static_cast<uint32_t>(error), stats_);
      return Shadow::Recorded;
    }
    return Shadow::NoCode;
  }
  uint32_t code = 0;
  if (!KeepOldVersion(code)) {
    kv::os::RemoveFile(temp);
    RecordError(op_, code, stats_);
    return Shadow::Recorded;
  }
  const bool moved = neverReplace_ ? kv::os::RenameNoReplace(temp, receiving_) : kv::os::MoveReplace(temp, receiving_);
  if (!moved) {
    code = kv::os::GetLastError();
    kv::os::RemoveFile(temp);
    UndoOldVersion();
    if (!versionPath_.empty()) ++stats_.versioned;
    RecordError(op_, code, stats_);
    return Shadow::Recorded;
  }
  // Rare enough to flush at once: the shadow copy may have replaced a file.
  (void)kv::os::FlushFolder(ParentPath(receiving_));
  // The helper throttled this file on its own; the run's budget learns of
  // the bytes so that the next file waits for them.
  ThrottleRun(stats_, options_.bytesPerSecond, bytes, control_);
  CountCopied(bytes);
  return Shadow::Copied;
}

void FileCopyJob::CountCopied(uint64_t bytes) {
  if (!versionPath_.empty()) ++stats_.versioned;
  ++stats_.copied;
  stats_.bytesCopied += bytes;
}

bool FileCopyJob::Run(const kv::os::CopyFileResult* handedBack) {
  kv::os::CopyFileOptions copy;
  copy.replace = !neverReplace_;
  // Every copy is on the device before its name, new files too: a two-way
  // run records a copy as in step, and a power cut must not leave that
  // name with no data behind it (the next run would carry the empty file
  // back to the other side). The folder is flushed once for all the copies
  // into it.
  copy.flushNew = true;
  copy.flushFolder = false;
  copy.beforeCommit = [this](const std::wstring& temp, uint32_t& error) { return BeforeCommit(temp, error); };
  bool parentCreated = false;
  int attempt = 0;
  for (;;) {
    CopyProgressContext progress{control_, options_.bytesPerSecond, &stats_, 0};
    copy.progress = [&progress](uint64_t done) { return CopyProgress(done, progress); };
    kv::os::CopyFileResult result;
    versionPath_.clear();
    if (handedBack) {
      result = *handedBack;
      handedBack = nullptr;
    } else if (batch_) {
      CopyBatch::Entry entry;
      const CopyBatch::WriteStart start = batch_->StartOfWrite();
      if (kv::os::WriteScratchCopy(sending_, receiving_, copy, entry.scratch, &result)) {
        entry.op = op_;
        entry.outcome = outcome_;
        entry.receivingRoot = receivingRoot_;
        entry.receiving = receiving_;
        entry.keepOld = keepOld_;
        if (batch_->Add(entry, start, NowMs(stats_), result)) return true;
      }
    } else if (kv::os::CopyFileAtomic(sending_, receiving_, copy, &result)) {
      if (result.folderFlushDue) NoteNewName(stats_, ParentPath(receiving_));
      CountCopied(result.bytes);
      return true;
    }
    uint32_t error = result.error;
    if (result.stage == CopyStage::Target && error == kv::os::kErrPathNotFound && !parentCreated) {
      // Folders are planned before their files, so the parent is nearly
      // always there; it is only looked for when the copy misses it.
      parentCreated = true;
      uint32_t rootError = 0;
      if (!RootIsThere(receivingRoot_, rootError)) {
        RecordError(op_, rootError, stats_);
        return true;
      }
      if (!CreateFolders(ParentPath(receiving_))) {
        RecordError(op_, OrAccessDenied(kv::os::GetLastError()), stats_);
        return true;
      }
      continue;
    }
    if (result.stage == CopyStage::Hook) {
      if (hookCancelled_) return false;
      RecordError(op_, error, stats_);
      return true;
    }
    if (result.stage == CopyStage::Commit) {
      UndoOldVersion();
      if (!versionPath_.empty()) {
        // The old file is kept but could not be put back: count it, report the copy.
        ++stats_.versioned;
        RecordError(op_, error, stats_);
        return true;
      }
    }
    if (error == kErrRequestAborted || IsCancelled(control_)) return false;

    if (options_.useVss && (error == kv::os::kErrSharingViolation || error == kv::os::kErrLockViolation ||
                            error == kv::os::kErrAccessDenied)) {
      switch (TryShadowCopy()) {
        case Shadow::Copied:
        case Shadow::Recorded:
          return true;
        case Shadow::Cancelled:
          return false;
        case Shadow::NoCode:
          break;
      }
    }

    const int wait = std::max(options_.retryWaitMs, 0);
    if (IsTransientCopyError(error) && attempt < options_.retryCount &&
        stats_.retryWaitUsedMs + static_cast<uint64_t>(wait) <= kRetryBudgetMs) {
      ++stats_.retries;
      stats_.retryWaitUsedMs += static_cast<uint64_t>(wait);
      if (!WaitRetry(wait, control_, stats_)) return false;
      ++attempt;
      continue;
    }
    RecordError(op_, error, stats_);
    return true;
  }
}

bool ExecuteDelete(const std::wstring& receivingRoot, const std::wstring& receiving, MirrorOp& op,
                   const MirrorOptions& options, RunControl* control, RunStats& stats) {
  if (!options.deleteExtra) {
    ++stats.skipped;
    return true;
  }
  if (op.childrenHandled && op.isDir) {
    // Its content had operations of its own; what stayed keeps the folder.
    if (kv::os::RemoveFolder(receiving)) {
      ++stats.deleted;
    } else {
      uint32_t code = kv::os::GetLastError();
      if (code == kv::os::kErrDirNotEmpty || code == kv::os::kErrFileNotFound || code == kv::os::kErrPathNotFound) {
        ++stats.skipped;
      } else {
        RecordError(op, code, stats);
      }
    }
    return true;
  }
  FileStat st = StatPath(receiving);
  if (!st.exists && !st.statError) {
    ++stats.deleted;  // already gone
    return true;
  }
  uint32_t error = 0;
  bool ok;
  switch (options.deleteMode) {
    case DeleteMode::Recycle:
      ok = MoveToRecycleBin(receiving, error);
      break;
    case DeleteMode::Permanent:
      ok = DeleteTree(receiving, control, error);
      break;
    default:  // Versions, and any value that is not a mode: never lose the file
      ok = MoveToVersions(receivingRoot, op.altPath.empty() ? op.path : op.altPath, stats, error);
      if (ok) ++stats.versioned;
      break;
  }
  if (ok) {
    ++stats.deleted;
    return true;
  }
  if (IsCancelled(control)) return false;
  RecordError(op, OrAccessDenied(error), stats);
  return true;
}

}  // namespace

void RecordError(const MirrorOp& op, uint32_t code, RunStats& stats) {
  op.ok = false;
  if (stats.onError) stats.onError(op.path);
  ++stats.failed;
  if (stats.firstErrorPath.empty()) {
    stats.firstErrorPath = op.path;
    stats.firstErrorCode = static_cast<int32_t>(code);
  }
  if (stats.errors.size() < kMaxRunErrors) {
    RunError error{static_cast<int32_t>(code), op.path, op.isDir && !op.path.empty()};
    if (code == kv::os::kErrNameTakenInOtherCase) error.other = op.clashWith;
    stats.errors.push_back(std::move(error));
  }
}

namespace {

// Calls fn(0) ... fn(count - 1) on up to kCopySyncThreads threads, this one
// among them, and returns when all have returned. For flushes: each waits
// for the device's cache, a few milliseconds one after the other, while
// the flushes of several threads at once are served together.
void InParallel(size_t count, const std::function<void(size_t)>& fn) {
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i = next++; i < count; i = next++) fn(i);
  };
  const size_t threads = std::min(count, kCopySyncThreads);
  std::vector<std::thread> pool;
  pool.reserve(threads);
  try {
    for (size_t t = 1; t < threads; ++t) pool.emplace_back(work);
  } catch (const std::system_error&) {
    // No further thread to be had: the flushes are only slower.
  }
  work();
  for (std::thread& t : pool) t.join();
}

// A cancel stopped a copy taken back from the writer threads: the copies
// before it go in place, and the run stops.
bool CopiesCut(RunStats& stats) {
  if (!stats.copyBatch || !stats.copyBatch->cut) return false;
  CommitCopies(stats);
  return true;
}

// Operations that may run while copies before them wait in their group: a
// copy joins it, a folder does not change what the copies replace, and a
// skipped deletion touches nothing. Everything else sees the copies in place.
bool MayPassCopies(const MirrorOp& op, const MirrorOptions& options) {
  switch (op.kind) {
    case MirrorOpKind::Create:
    case MirrorOpKind::Update:
      return true;
    case MirrorOpKind::Delete:
      return !options.deleteExtra;
    default:
      return false;
  }
}

// A name the target holds in another spelling though the run did not take it
// for a target that folds case (a folder below its root on such a file
// system): the entry in the way is named beside the path, as the planner
// names a clash it foresaw. Looked up only for errors of that kind.
void NameOtherSpellings(RunStats& stats, size_t from, const std::wstring& path, const std::wstring& receivingRoot) {
  for (size_t i = from; i < stats.errors.size(); ++i) {
    RunError& error = stats.errors[i];
    if (error.code != static_cast<int32_t>(kv::os::kErrNameTakenInOtherCase) || !error.other.empty() ||
        error.path != path)
      continue;
    // The clash may be at any folder on the way (a file where a folder of
    // the path is to go), so each is looked at from the root down.
    for (size_t end = path.find(L'/');; end = path.find(L'/', end + 1)) {
      const std::wstring part = path.substr(0, end);
      const std::wstring full = JoinPath(receivingRoot, part);
      if (kv::os::AlreadyExistsCode(kv::os::WideToBytes(full)) == kv::os::kErrNameTakenInOtherCase) {
        error.other = JoinPath(ParentPath(part), kv::os::OtherSpelling(full));
        break;
      }
      if (end == std::wstring::npos) break;
    }
  }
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

bool ExecuteOpAt(const std::wstring& src, const std::wstring& dst, MirrorOp& op, const MirrorOptions& options,
                 RunControl* control, RunStats& stats, VssSession* session, MirrorOp* outcome);

bool ExecuteOpNamed(const std::wstring& src, const std::wstring& dst, MirrorOp& op, const MirrorOptions& options,
                    RunControl* control, RunStats& stats, VssSession* session, MirrorOp* outcome) {
  const size_t before = stats.errors.size();
  const bool go = ExecuteOpAt(src, dst, op, options, control, stats, session, outcome);
  NameOtherSpellings(stats, before, op.path, op.reverse ? src : dst);
  return go;
}

bool ExecuteOpAt(const std::wstring& src, const std::wstring& dst, MirrorOp& op, const MirrorOptions& options,
                 RunControl* control, RunStats& stats, VssSession* session, MirrorOp* outcome) {
  SettleCopies(stats, control);
  if (!WaitWhilePaused(control)) {
    // The copies written before the cancel are whole: they go in place.
    CommitCopies(stats);
    return false;
  }
  if (WaitingCopies(stats) > 0 && !MayPassCopies(op, options)) CommitCopies(stats);
  if (CopiesCut(stats)) return false;
  const std::wstring& sendingRoot = op.reverse ? dst : src;
  const std::wstring& receivingRoot = op.reverse ? src : dst;
  const std::wstring sending = JoinPath(sendingRoot, op.path);
  const std::wstring receiving = JoinPath(receivingRoot, op.altPath.empty() ? op.path : op.altPath);

  switch (op.kind) {
    case MirrorOpKind::TypeClash:
      RecordError(op, kv::os::kErrDirectory, stats);
      return true;
    case MirrorOpKind::Unreadable:
      RecordError(op, kv::os::kErrAccessDenied, stats);
      return true;
    case MirrorOpKind::NameClash:
      RecordError(op, kv::os::kErrNameTakenInOtherCase, stats);
      return true;
    case MirrorOpKind::Rename:
      if (RenameEntry(JoinPath(receivingRoot, op.oldPath), receiving)) {
        ++stats.renamed;
      } else {
        RecordError(op, OrAccessDenied(kv::os::GetLastError()), stats);
      }
      return true;
    case MirrorOpKind::Delete:
      return ExecuteDelete(receivingRoot, receiving, op, options, control, stats);
    case MirrorOpKind::FolderInfo:
      // Best effort, as for files: a file system without modes or without
      // folder times still holds the content.
      (void)kv::os::CopyFolderTimeAndMode(sending, receiving);
      return true;
    case MirrorOpKind::Create:
    case MirrorOpKind::Update:
      if (op.isDir) {
        if (!MakeReceivingFolder(receivingRoot, receiving, op, stats)) return true;
        if (op.kind == MirrorOpKind::Create) NoteNewName(stats, ParentPath(receiving));
        if (options.copyAcl && op.kind == MirrorOpKind::Create) {
          // Hidden is a matter of the name and system has no meaning here,
          // so of the folder's attributes only its permissions travel; the
          // owner keeps full access so that the content can follow.
          kv::os::FileInfo info;
          if (kv::os::GetFileInfo(sending, info) && info.isDir) {
            kv::os::SetPermissions(receiving, (info.mode & 07777) | S_IRWXU);
          }
          CopyAcl(sending, receiving);
        }
        return true;
      }
      // A throttled run copies one by one: its pace is what the user asked
      // for, and a group would put its files in place (and on the card) in
      // bursts; the flushes a group saves hardly count at that pace.
      if (stats.batchCopies && options.bytesPerSecond == 0) {
        if (!stats.copyBatch)
          stats.copyBatch = std::make_shared<CopyBatch>(stats.copyBatchFiles, stats.copyWriteThreads);
        if (stats.copyBatch->Receives(sending)) CommitCopies(stats);
        if (stats.copyBatch->NoRoomFor(op.size)) SealCopies(stats);
        if (CopiesCut(stats)) return false;
        if (!HandOverCopy(receivingRoot, sending, receiving, op, options, control, stats, session, outcome)) {
          // Copied here, after the ones handed over before it.
          TakeBackWrites(stats, 0);
          if (CopiesCut(stats)) return false;
          if (!FileCopyJob(receivingRoot, sending, receiving, op, options, control, stats, session,
                           stats.copyBatch.get(), outcome)
                   .Run()) {
            // Only the copy being written was cut short, and it left no
            // scratch file; the whole ones before it go in place.
            CommitCopies(stats);
            return false;
          }
        }
        if (CopiesCut(stats)) return false;
        if (stats.copyBatch->Full()) SealCopies(stats);
        SettleCopies(stats, control);
        if (CopiesCut(stats)) return false;
        return true;
      }
      return FileCopyJob(receivingRoot, sending, receiving, op, options, control, stats, session).Run();
  }
  return true;  // kinds this executor does not know: nothing to do
}

}  // namespace

bool ExecuteOp(const std::wstring& src, const std::wstring& dst, MirrorOp& op, const MirrorOptions& options,
               RunControl* control, RunStats& stats, VssSession* session) {
  return ExecuteOpNamed(src, dst, op, options, control, stats, session, nullptr);
}

bool ExecuteStableOp(const std::wstring& src, const std::wstring& dst, MirrorOp& op, const MirrorOptions& options,
                     RunControl* control, RunStats& stats, VssSession* session) {
  return ExecuteOpNamed(src, dst, op, options, control, stats, session, &op);
}

size_t WaitingCopies(const RunStats& stats) { return stats.copyBatch ? stats.copyBatch->Waiting() : 0; }

uint64_t WaitingCopyBytes(const RunStats& stats) { return stats.copyBatch ? stats.copyBatch->WaitingBytes() : 0; }

namespace {

// A copy of the group that did not go in place.
void FailPlacing(RunStats& stats, CopyBatch::Entry& e, uint32_t code) {
  const size_t before = stats.errors.size();
  RecordError(e.op, code, stats);
  NameOtherSpellings(stats, before, e.op.path, e.receivingRoot);
  if (e.outcome) e.outcome->ok = false;
}

// Renames a flushed group's files into place in their order; nothing here
// waits on the run control: a cancel puts the group in place as a whole,
// as one-by-one copying would have had each of its copies.
void PlaceGroup(RunStats& stats, CopyBatch::Group& group) {
  for (size_t i = 0; i < group.entries.size(); ++i)
    if (!group.ok[i]) FailPlacing(stats, group.entries[i], group.synced[i].error);
  for (CopyBatch::Entry& e : group.entries) {
    if (!e.scratch.Pending()) continue;
    std::wstring versionPath;
    bool versionLinked = false;
    uint32_t code = 0;
    if (e.keepOld && !KeepVersionOf(e.receivingRoot, e.receiving, e.op, stats, versionPath, versionLinked, code)) {
      e.scratch.Discard();
      FailPlacing(stats, e, code);
      continue;
    }
    kv::os::CopyFileResult result;
    if (!kv::os::CommitScratchCopy(e.scratch, &result)) {
      UndoVersionOf(e.receiving, versionPath, versionLinked);
      // An old file kept but not put back still counts as versioned.
      if (!versionPath.empty()) ++stats.versioned;
      FailPlacing(stats, e, result.error);
      continue;
    }
    NoteNewName(stats, ParentPath(e.receiving));
    if (!versionPath.empty()) ++stats.versioned;
    ++stats.copied;
    stats.bytesCopied += result.bytes;
  }
  if (stats.onCopiesPlaced) stats.onCopiesPlaced();
}

// Counts the group the placer thread put in place, once it is done with it,
// as PlaceGroup counts a group; its new names wait for their folders' flush.
void FinishPlacing(RunStats& stats) {
  CopyBatch& batch = *stats.copyBatch;
  if (!batch.placing) return;
  batch.WaitPlaced();
  const std::unique_ptr<CopyBatch::Group> group = std::move(batch.placing);
  for (size_t i = 0; i < group->entries.size(); ++i)
    if (!group->ok[i]) FailPlacing(stats, group->entries[i], group->synced[i].error);
  for (size_t i = 0; i < group->entries.size(); ++i) {
    CopyBatch::Entry& e = group->entries[i];
    if (group->placed[i] == CopyBatch::Group::kPlaceFailed) {
      FailPlacing(stats, e, group->committed[i].error);
    } else if (group->placed[i] == CopyBatch::Group::kPlaced) {
      NoteNewName(stats, ParentPath(e.receiving));
      ++stats.copied;
      stats.bytesCopied += group->committed[i].bytes;
    }
  }
  if (stats.onCopiesPlaced) stats.onCopiesPlaced();
}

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

bool ExecuteOpList(OpListContext& context, bool deletionsPass) {
  uint64_t localDeletions = 0;
  uint64_t localDone = 0;
  uint64_t& deletions = context.deleteCounter ? *context.deleteCounter : localDeletions;
  uint64_t& done = context.done ? *context.done : localDone;
  if (!context.ops || !context.stats || !context.options) return true;
  const bool batched = context.stats->batchCopies;
  context.stats->batchCopies = true;
  struct Restore {
    RunStats& stats;
    bool batched;
    ~Restore() { stats.batchCopies = batched; }
  } restore{*context.stats, batched};
  for (MirrorOp& op : *context.ops) {
    // Folder times go last, after the deletions that would change them.
    const bool late = op.kind == MirrorOpKind::Delete || op.kind == MirrorOpKind::FolderInfo;
    if (late != deletionsPass) continue;
    RunControl* control = context.control ? *context.control : nullptr;
    SettleCopies(*context.stats, control);
    if (!WaitWhilePaused(control)) {
      FlushNewNames(*context.stats);
      return false;
    }
    if (op.kind == MirrorOpKind::Delete && deletions++ % 25 == 0) {
      // A root that vanished (an unplugged drive, an unmounted share) must
      // not turn into deletions of everything below it.
      if (!kv::os::IsFolderOrLinkToFolder(context.src) || !kv::os::IsFolderOrLinkToFolder(context.dst)) {
        RecordError(op, kv::os::kErrPathNotFound, *context.stats);
        return false;
      }
    }
    if (!ExecuteOpAt(context.src, context.dst, op, *context.options, control, *context.stats, context.session, &op)) {
      FlushNewNames(*context.stats);
      return false;
    }
    if (context.progress) context.progress(++done);
  }
  FlushNewNames(*context.stats);
  return true;
}

bool CreateFolders(const std::wstring& path) {
  if (path.empty()) {
    kv::os::SetLastError(kv::os::kErrPathNotFound);
    return false;
  }
  return kv::os::CreateFolderTree(path);
}

void ClearReadOnly(const std::wstring& path) { kv::os::ClearReadOnly(path); }

bool DeleteTree(const std::wstring& path, RunControl* control, uint32_t& error) {
  error = 0;
  kv::os::TreeContinueFn keepGoing;
  if (control) keepGoing = [control] { return WaitWhilePaused(control); };
  if (kv::os::DeleteTree(path, keepGoing)) return true;
  error = OrAccessDenied(kv::os::GetLastError());
  return false;
}

bool MoveToVersions(const std::wstring& root, const std::wstring& relPath, RunStats& stats, uint32_t& error) {
  return MoveToVersionsAt(root, relPath, stats, error, nullptr);
}

bool MoveToRecycleBin(const std::wstring& path, uint32_t& error) {
  error = 0;
  if (kv::os::MoveToTrash(path)) return true;
  error = OrAccessDenied(kv::os::GetLastError());
  return false;
}

void CopyAcl(const std::wstring& from, const std::wstring& to) {
  kv::os::FileInfo info;
  bool folder = kv::os::GetFileInfo(to, info) && info.isDir;
  (void)kv::os::CopyAcl(from, to, folder);
}

std::wstring MakeVersionStamp(const kv::os::LocalTime& t) {
  wchar_t buf[32];
  std::swprintf(buf, sizeof buf / sizeof buf[0], L"%04u-%02u-%02u_%02u%02u%02u", static_cast<unsigned>(t.year),
                static_cast<unsigned>(t.month), static_cast<unsigned>(t.day), static_cast<unsigned>(t.hour),
                static_cast<unsigned>(t.minute), static_cast<unsigned>(t.second));
  return buf;
}

bool IsTransientCopyError(uint32_t code) {
  switch (code) {
    case 32:    // sharing violation
    case 33:    // lock violation
    case 51:    // remote computer not listening
    case 54:    // network busy
    case 55:    // network resource gone
    case 59:    // unexpected network error
    case 64:    // network name deleted
    case 121:   // semaphore timeout
    case 1006:  // the source changed while it was being copied (kErrFileChanged)
    case 1231:  // network unreachable
      return true;
    default:
      return false;
  }
}

bool ThrottleRun(RunStats& stats, uint64_t bytesPerSecond, uint64_t bytes, RunControl* control) {
  if (bytesPerSecond == 0 || bytes == 0) return true;
  uint64_t now = kv::os::TickCountMs();
  if (!stats.throttleActive) {
    stats.throttleActive = true;
    stats.throttleStartMs = now;
    stats.throttledBytes = 0;
  }
  const uint64_t paidUntil = stats.throttleStartMs + stats.throttledBytes * 1000 / bytesPerSecond;
  if (paidUntil + kThrottleBurstMs < now) {
    stats.throttleStartMs = now > kThrottleBurstMs ? now - kThrottleBurstMs : 0;
    stats.throttledBytes = 0;
  }
  stats.throttledBytes += bytes;
  const uint64_t due = stats.throttleStartMs + stats.throttledBytes * 1000 / bytesPerSecond;
  for (;;) {
    now = kv::os::TickCountMs();
    if (now + kThrottleSlackMs >= due) return true;
    SleepMs(std::min(due - now, kThrottleMaxSleepMs));
    // A slow copy does not keep the whole ones before it out of place.
    SettleCopies(stats, control);
    if (!WaitWhilePaused(control)) return false;
  }
}

bool CopyProgress(uint64_t bytesDone, CopyProgressContext& context) {
  if (context.stats) SettleCopies(*context.stats, context.control);
  if (!WaitWhilePaused(context.control)) return false;
  const uint64_t delta = bytesDone > context.reported ? bytesDone - context.reported : 0;
  context.reported = bytesDone;
  if (context.bytesPerSecond == 0 || bytesDone == 0 || !context.stats) return true;
  return ThrottleRun(*context.stats, context.bytesPerSecond, delta, context.control);
}

}  // namespace velm
