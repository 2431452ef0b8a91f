#pragma once
// The executor's grouped copies: the group being written, the one being
// flushed and the one being renamed into place, with the threads that work
// on them. Shared by the executor's files; not for use outside the engine's
// executor.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/Executor.h"
#include "engine/FsHelpers.h"
#include "platform/os/FileCopy.h"

namespace velm {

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
  ~CopyBatch();

  bool Receives(const std::wstring& path) const;
  size_t Waiting() const;
  uint64_t WaitingBytes() const;

  // The copies handed to the writers count in the group's bounds as they
  // were planned, each as an open file.
  bool Full() const;
  // A copy of this many bytes would take the group over its bound.
  bool NoRoomFor(uint64_t size) const;
  WriteStart StartOfWrite() const;
  // Takes a written scratch file into the group being written. On a file
  // system flushed as a whole it waits for that flush without a descriptor
  // (parked) when the flush covers it, but for the first of the group there,
  // which the flush goes through; elsewhere, and where the group's first file
  // there was opened after this one was written, it stays open for its own
  // flush, its write-back started now. False when parking failed (the
  // scratch file is gone; result tells why).
  bool Add(Entry& entry, const WriteStart& start, uint64_t nowMs, kv::os::CopyFileResult& result);

  // ---- the writer threads -------------------------------------------------

  size_t HandedOver() const { return handedOver_.size(); }
  // A copy may be handed to the writers: the group has begun (its first
  // copy, written here, opened the file the flush goes through) and the
  // copies handed over so far were given the same options, control and
  // session.
  bool MayHandOver(const MirrorOptions& options, RunControl* control, VssSession* session) const;
  // Hands the copy to the writers; false when no writer thread could be had.
  bool HandOver(std::unique_ptr<Write> write);
  // The first copy handed over and not yet taken back, once the writers are
  // done with it; null when there is none, or when it is not done and wait
  // is false.
  std::unique_ptr<Write> TakeBack(bool wait);
  // Ends the writer threads once they are done with what they were given.
  void StopWriters();

  bool draining = false;  // taking back the handed-over copies (the run's thread)
  bool cut = false;       // a cancel stopped a copy taken back; the ones after it were dropped

  // The group being written, handed over; a new one is begun.
  std::unique_ptr<Group> TakeWriting();

  // Hands the group to the flush threads, one group at a time. Threads are
  // started as a group needs them, no more than it has files to flush
  // (less the run's own thread when it waits for them at once): a small
  // group at the end of a short run should not pay for a full pool.
  void StartFlush(Group& group, bool waitNow);
  // All of the group's files flushed (or failed to be); this thread helps.
  void WaitFlushed(Group& group);
  bool Flushed(const Group& group);

  // ---- the placer thread --------------------------------------------------

  // Whether the placer may put the group in place: an old file kept as a
  // version moves on the run's thread, which records the version.
  static bool Placeable(const Group& group);
  // Moves the group, its flush begun, to placing and the placer thread,
  // which waits for the flush and then renames its copies in their order.
  // The group before it must be done (see WaitPlaced). False when no
  // placer thread could be had: the group stays where it was.
  bool StartPlacing(std::unique_ptr<Group>& group);
  // The placer is done with placing: each entry's outcome is in placed.
  void WaitPlaced();
  bool Placed();

  // Ends the flush threads, the placer and the writers; no group may be
  // flushing or placing.
  void StopThreads();

 private:
  // Whether the scratch file's file system is flushed as a whole: known per
  // run by the device, as it costs a statfs, asked of the first scratch file
  // written there.
  bool FlushesWhole(const kv::os::ScratchCopy& scratch);
  // Groups the entries by file system: those whose file system flushes as
  // a whole share one unit, the others get one each. A unit that flushes
  // the whole file system goes through its first member, which Add held
  // open; a file system found not to flush as a whole after the group began
  // gets a unit for each of its members.
  void PlanUnits(Group& group);
  void FlushUnit(Group& group, const Group::Unit& unit);
  void FlushSome(Group& group);
  // The placer thread: waits for its group's flush, helping with it, and
  // renames the flushed copies into place in their order. Only the group's
  // files and their outcomes are touched here; the run's thread does the
  // rest once the placer is done.
  void PlaceSome();

  void Work();

  // A writer's part of a copy: its first attempt, as FileCopyJob::Run
  // would make it, and what Add would do to it next that needs no run
  // state: a file the group's flush covers is parked, one that waits for
  // its own flush has its write-back started. Not stopped by a pause or a
  // cancel, but for a file grown past what is handed over since the plan.
  void WriteOne(Write& w);
  void WriteSome();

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

// Puts the waiting group in place when it has waited long enough, or when
// the run is about to wait in a pause: copies that are written belong in
// the target, not in scratch files for as long as the pause lasts.
void SettleCopies(RunStats& stats, RunControl* control);

uint64_t NowMs(const RunStats& stats);

// Notes a folder that received a new name, for the flush of the folders.
void NoteNewName(RunStats& stats, const std::wstring& folder);
void FlushFolders(RunStats& stats);
void InParallel(size_t count, const std::function<void(size_t)>& fn);

// Puts the flushing group in place once its flushes are done.
void PlaceFlushing(RunStats& stats);
void FinishPlacing(RunStats& stats);
void PlaceFlushingAside(RunStats& stats);
// Hands the full group being written to the flush threads.
void SealCopies(RunStats& stats);
bool CopiesCut(RunStats& stats);
void TakeBackWrites(RunStats& stats, size_t keep);
bool HandOverCopy(const std::wstring& receivingRoot, const std::wstring& sending, const std::wstring& receiving,
                  const MirrorOp& op, const MirrorOptions& options, RunControl* control, RunStats& stats,
                  VssSession* session, MirrorOp* outcome);
void FailPlacing(RunStats& stats, CopyBatch::Entry& e, uint32_t code);
void PlaceGroup(RunStats& stats, CopyBatch::Group& group);

// ---- from the executor --------------------------------------------------

bool KeepVersionOf(const std::wstring& receivingRoot, const std::wstring& receiving, const MirrorOp& op,
                   RunStats& stats, std::wstring& versionPath, bool& versionLinked, uint32_t& error);
void UndoVersionOf(const std::wstring& receiving, std::wstring& versionPath, bool versionLinked);
void NameOtherSpellings(RunStats& stats, size_t from, const std::wstring& path, const std::wstring& receivingRoot);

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

}  // namespace velm
