// The placer of the grouped copies.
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

bool CopyBatch::Placeable(const Group& group) {
  return std::none_of(group.entries.begin(), group.entries.end(), [](const Entry& e) { return e.keepOld; });
}

bool CopyBatch::StartPlacing(std::unique_ptr<Group>& group) {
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

void CopyBatch::WaitPlaced() {
  std::unique_lock<std::mutex> lock(placeMutex_);
  placeDone_.wait(lock, [this] { return placeJob_ == nullptr; });
}

bool CopyBatch::Placed() {
  std::lock_guard<std::mutex> lock(placeMutex_);
  return placeJob_ == nullptr;
}

void CopyBatch::PlaceSome() {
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
      group.placed[i] = kv::os::CommitScratchCopy(scratch, &group.committed[i]) ? Group::kPlaced : Group::kPlaceFailed;
    }
    lock.lock();
    placeJob_ = nullptr;
    placeDone_.notify_all();
  }
}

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

}  // namespace velm
