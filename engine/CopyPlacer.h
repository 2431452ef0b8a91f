#pragma once
// The placer: renames a flushed group's copies into place, in the order of
// their operations, while the run's thread writes on. Renaming a group
// takes about as long as writing one: on the run's thread the writers
// would wait for it.
//
// Who owns what: RenameIntoPlace is the one loop that renames copies into
// place, run by the placer thread for a group handed to it and by the run's
// thread for a group it puts in place itself (one that keeps old files as
// versions, which only the run's thread records, or one no placer thread
// could be had for). A group handed to the placer (Start) is the placer
// thread's until the run's thread takes its outcome back (TakeBack); the
// run's thread then counts it. The hand-over is under placerMutex_.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "engine/CopyGroup.h"

namespace velm {

class FlushPool;
class FlushingGroup;

// Keeps the file a copy is about to replace as a version, just before the
// rename (keep; false with a code: the copy is not put in place), and puts
// it back when the rename then fails (undo). Runs on the run's thread.
struct KeepOldHook {
  std::function<bool(const CopyEntry& e, std::wstring& versionPath, bool& linked, uint32_t& error)> keep;
  std::function<void(const CopyEntry& e, std::wstring& versionPath, bool linked)> undo;
};

// Renames the group's flushed copies into place in their order, an entry
// that keeps its old file after keepOld kept it; nothing here waits on the
// run control: a cancel puts the group in place as a whole, as one-by-one
// copying would have had each of its copies. Without keepOld, a copy that
// is to keep its old file is not put in place.
PlacedGroup RenameIntoPlace(FlushedGroup group, const KeepOldHook* keepOld);

class CopyPlacer {
 public:
  explicit CopyPlacer(FlushPool& pool) : pool_(pool) {}
  CopyPlacer(const CopyPlacer&) = delete;
  CopyPlacer& operator=(const CopyPlacer&) = delete;
  ~CopyPlacer() { Stop(); }

  // Whether the placer may put the group in place: an old file kept as a
  // version moves on the run's thread, which records the version.
  static bool Takes(const GroupSummary& group) { return !group.keepsOld; }
  // Hands the group, its flush begun, to the placer thread, which finishes
  // its flush and renames its copies. The group before it must have been
  // taken back. False when no placer thread could be had: the group stays
  // with the caller.
  bool Start(std::unique_ptr<FlushingGroup>& group);
  // A group was handed over and not taken back (the run's thread).
  bool Busy() const { return busy_; }
  // The placer is done with the group handed over.
  bool Done();
  // The outcome of the group handed over, once the placer is done with it.
  PlacedGroup TakeBack();
  // Ends the placer thread once it is done with its group.
  void Stop();

 private:
  void PlaceUntilStopped();

  FlushPool& pool_;
  bool busy_ = false;  // the run's thread's
  std::thread placerThread_;
  std::mutex placerMutex_;
  std::condition_variable groupHanded_;  // the placer: a group to place, or the end
  std::condition_variable groupPlaced_;  // the run's thread: the group placed
  std::unique_ptr<FlushingGroup> handed_;
  std::optional<PlacedGroup> placed_;
  bool stopping_ = false;
};

}  // namespace velm
