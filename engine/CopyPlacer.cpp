// The placer; see CopyPlacer.h for who owns what and which thread runs it.
#include "engine/CopyPlacer.h"

#include <system_error>

#include "engine/GroupFlush.h"
#include "platform/os/Error.h"
#include "platform/os/FileCopy.h"

namespace velm {

PlacedGroup RenameIntoPlace(FlushedGroup group, const KeepOldHook* keepOld) {
  PlacedGroup placed;
  std::vector<CopyEntry>& entries = group.entries.list;
  placed.copies.assign(entries.size(), PlacedGroup::Copy{});
  for (size_t i = 0; i < entries.size(); ++i) {
    CopyEntry& e = entries[i];
    PlacedGroup::Copy& copy = placed.copies[i];
    if (!e.scratch.Pending()) continue;  // its flush failed
    std::wstring versionPath;
    bool linked = false;
    if (e.keepOld) {
      uint32_t code = kv::os::kErrInvalidFunction;  // no one to keep the old file: it stays
      if (!keepOld || !keepOld->keep(e, versionPath, linked, code)) {
        e.scratch.Discard();
        copy.outcome = PlacedGroup::Outcome::Failed;
        copy.result.error = code;
        continue;
      }
    }
    if (kv::os::CommitScratchCopy(e.scratch, group.flushes[i], &copy.result)) {
      copy.outcome = PlacedGroup::Outcome::Placed;
    } else {
      copy.outcome = PlacedGroup::Outcome::Failed;
      if (keepOld && !versionPath.empty()) keepOld->undo(e, versionPath, linked);
    }
    // An old file kept but not put back still counts as versioned.
    copy.versioned = !versionPath.empty();
  }
  placed.entries = std::move(group.entries);
  placed.synced = std::move(group.synced);
  return placed;
}

bool CopyPlacer::Start(std::unique_ptr<FlushingGroup>& group) {
  if (!placerThread_.joinable()) {
    try {
      placerThread_ = std::thread([this] { PlaceUntilStopped(); });
    } catch (const std::system_error&) {
      return false;
    }
  }
  {
    std::lock_guard<std::mutex> lock(placerMutex_);
    handed_ = std::move(group);
  }
  busy_ = true;
  groupHanded_.notify_one();
  return true;
}

bool CopyPlacer::Done() {
  std::lock_guard<std::mutex> lock(placerMutex_);
  return placed_.has_value();
}

PlacedGroup CopyPlacer::TakeBack() {
  std::unique_lock<std::mutex> lock(placerMutex_);
  groupPlaced_.wait(lock, [this] { return placed_.has_value(); });
  PlacedGroup group = std::move(*placed_);
  placed_.reset();
  busy_ = false;
  return group;
}

void CopyPlacer::Stop() {
  {
    std::lock_guard<std::mutex> lock(placerMutex_);
    stopping_ = true;
  }
  groupHanded_.notify_all();
  if (placerThread_.joinable()) placerThread_.join();
  stopping_ = false;
}

void CopyPlacer::PlaceUntilStopped() {
  std::unique_lock<std::mutex> lock(placerMutex_);
  for (;;) {
    groupHanded_.wait(lock, [this] { return stopping_ || handed_ != nullptr; });
    if (!handed_) return;
    std::unique_ptr<FlushingGroup> group = std::move(handed_);
    lock.unlock();
    // Only the group's files and their outcomes are touched here; the
    // run's thread counts them once it takes the group back.
    PlacedGroup placed = RenameIntoPlace(pool_.Finish(std::move(group)), nullptr);
    lock.lock();
    placed_ = std::move(placed);
    groupPlaced_.notify_all();
  }
}

}  // namespace velm
