#pragma once
// The run's thread's side of the grouped copies: settle, seal, hand over,
// take back. With CopyPipeline::batchCopies set, each copy is written to
// its scratch file as its operation comes and joins the group being
// written; a full group is sealed and handed to the flush pool
// (engine/GroupFlush.h) while the next one is written, and once flushed,
// renamed into place by the placer thread (engine/CopyPlacer.h) while the
// run writes on, or on this thread for a group that keeps old files as
// versions. Small copies are written by the writer threads
// (engine/CopyWriters.h) and taken back here in their operations' order.
// So up to three groups are in flight: the one being written, the one
// being flushed, and the one being renamed into place.
//
// Who owns what: everything here runs on the run's thread, which owns
// CopyGroups, the group being written, the summaries of the groups in
// flight and the counting; the stages own the groups they hold until they
// give them back. A copy's outcome (its counts, its error, its ok) is known
// only when its group is put in place and counted here, before the group
// after it is.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/CopyGroup.h"
#include "engine/CopyPlacer.h"
#include "engine/CopyWriters.h"
#include "engine/Executor.h"
#include "engine/GroupFlush.h"

namespace velm {

// The groups of one run's copies in flight, and the threads that work on them.
class CopyGroups {
 public:
  CopyGroups(size_t files, size_t writerThreads)
      : pool(whole), writers(writerThreads, whole), placer(pool), files_(std::max<size_t>(files, 1)) {}
  CopyGroups(const CopyGroups&) = delete;
  CopyGroups& operator=(const CopyGroups&) = delete;
  // Whatever was not put in place goes with its scratch files, but only
  // once no thread touches them.
  ~CopyGroups();

  // A copy waiting in a group receives the path.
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
  bool Add(CopyEntry& entry, const WriteStart& start, uint64_t nowMs, kv::os::CopyFileResult& result);
  // The group being written, sealed; a new one is begun.
  WrittenGroup Seal();
  // Ends the placer, the writers and the flush pool; no group may be in flight.
  void StopThreads();

  WholeFlushes whole;
  FlushPool pool;
  CopyWriters writers;
  CopyPlacer placer;
  WrittenGroup writing;
  std::unique_ptr<FlushingGroup> flushing;  // in the pool's hands, not yet in place
  GroupSummary placing;                     // of the group at the placer, while placer.Busy()
  bool draining = false;                    // taking back the handed-over copies
  bool cut = false;                         // a cancel stopped a copy taken back; the ones after it were dropped

 private:
  const size_t files_;       // the most copies a group holds
  uint64_t generation_ = 0;  // groups begun
};

// Puts the waiting group in place when it has waited long enough, or when
// the run is about to wait in a pause: copies that are written belong in
// the target, not in scratch files for as long as the pause lasts.
void SettleCopies(RunStats& stats, CopyPipeline& pipeline, RunControl* control);
// The group being written is full: the group before it goes in place, and
// this one to the flush pool while the next one is written.
void SealCopies(RunStats& stats, CopyPipeline& pipeline);
// A cancel stopped a copy taken back from the writer threads: the copies
// before it go in place, and the run stops (true).
bool CopiesCut(RunStats& stats, CopyPipeline& pipeline);
// Takes back the copies handed to the writer threads, in the operations'
// order, until no more than keep are left handed over, and then those
// already written: a written one joins the group being written, one that
// failed goes on here from its failed attempt as it would have. A cancel
// that stops one drops those handed over after it (cut). A retry's wait may
// put the group in place meanwhile (SettleCopies): the copies after the
// retried one then wait here, handed over, and join the next group.
void TakeBackWrites(RunStats& stats, CopyPipeline& pipeline, size_t keep);
// Hands the copy to the writer threads when it may go there (see
// CopyPipeline::copyWriteThreads); false: it is to be copied here.
bool HandOverCopy(const std::wstring& receivingRoot, const std::wstring& sending, const std::wstring& receiving,
                  const MirrorOp& op, const MirrorOptions& options, RunControl* control, RunStats& stats,
                  CopyPipeline& pipeline, VssSession* session, MirrorOp* outcome);
uint64_t NowMs(const CopyPipeline& pipeline);
// Notes a folder that received a new name, for the flush of the folders.
void NoteNewName(CopyPipeline& pipeline, const std::wstring& folder);

// ---- the executor's, for the stages ---------------------------------------

// What a copy does to what it finds at its receiving path: keep the old
// file as a version (an update in versions mode, or one the plan marked),
// and whether it may replace an entry at all. A conflict copy is a new
// name, also when it is carried to the other side: whatever appeared there
// since the plan belongs to someone else and is never replaced.
struct CopyRule {
  bool keepOld = false;
  bool neverReplace = false;
};
CopyRule CopyRuleOf(const MirrorOp& op, const MirrorOptions& options);
// The keep-old hook of a group put in place on the run's thread: the old
// files go to the run's versions folder.
KeepOldHook VersionsHook(RunStats& stats);
// Goes on with a copy the writers failed to write, from its failed
// attempt, as the executor's copy would (the missing folder, retries, the
// shadow copy, its error). False: cancelled.
bool ContinueFailedWrite(CopyWrite& write, RunStats& stats, CopyPipeline& pipeline);
// Names the entry in the way for errors from index from on (see Executor.cpp).
void NameOtherSpellings(RunStats& stats, size_t from, const std::wstring& path, const std::wstring& receivingRoot);
// The same, and a clash of a file with a folder on the receiving side named
// as such (see Executor.cpp).
void NameClashes(RunStats& stats, size_t from, const MirrorOp& op, const std::wstring& receivingRoot);

}  // namespace velm
