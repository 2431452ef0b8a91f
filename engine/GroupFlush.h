#pragma once
// The group flush: a pool of threads that make a group's scratch files
// durable (one flush of each file system it was written to, or, where a
// file system cannot be flushed as a whole, one flush per file) while the
// run's thread writes the next group.
//
// Who owns what: FlushPool::Start takes a WrittenGroup from the run's thread
// and gives back the FlushingGroup; the pool's threads flush its units
// while whoever waits for it (the run's thread or the placer thread) owns
// it and helps with its last units in FlushPool::Finish, which gives back
// the FlushedGroup. The pool's threads serve the group started last; a
// group started before it is finished by its own waiter. The flushes'
// outcomes are written by whichever thread flushed the unit and read once
// Finish has seen every unit done. WholeFlushes is shared by every thread
// of the run's copies, under its own mutex.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "engine/CopyGroup.h"

namespace velm {

// Whether a device's file system is flushed as a whole (see
// kv::os::FileSystemFlushesWhole): known per run by the device, as it costs
// a statfs, asked of the first open scratch file written there.
class WholeFlushes {
 public:
  bool Of(const kv::os::ScratchCopy& scratch);
  // Known to be flushed as a whole; false also when not asked yet.
  bool Known(uint64_t device);
  // Its flush failed: the rest of the run flushes that file system file by file.
  void Lose(uint64_t device);

 private:
  std::mutex byDeviceMutex_;
  std::unordered_map<uint64_t, bool> byDevice_;
};

// A group in the pool's hands: its files are being flushed.
class FlushingGroup {
 public:
  // The run's thread's, also while the pool works: the pool never touches it.
  GroupSummary summary;

 private:
  friend class FlushPool;
  // What the flush threads do: one flush of a file system for all the
  // entries written to it, or one flush of a single file where the file
  // system cannot be flushed as a whole.
  struct Unit {
    bool whole = false;
    uint64_t device = 0;
    std::vector<size_t> members;  // entries, the first opened first
  };
  GroupEntries entries;
  std::vector<uint64_t> anchored;  // devices whose first scratch file was held open
  std::vector<Unit> units;
  std::atomic<size_t> nextUnit{0};
  size_t unitsFlushed = 0;  // under the pool's mutex
  size_t helpers = 0;       // threads at work on the group, under the pool's mutex
  std::vector<kv::os::CopyFileResult> synced;
  std::vector<kv::os::ScratchFlush> flushes;
};

class FlushPool {
 public:
  explicit FlushPool(WholeFlushes& whole) : whole_(whole) {}
  FlushPool(const FlushPool&) = delete;
  FlushPool& operator=(const FlushPool&) = delete;
  ~FlushPool() { Stop(); }

  // Hands the group to the pool's threads, which serve it until the next
  // group is started. Threads are started as a group needs them, no more
  // than it has units to flush (less the caller's own thread when it waits
  // for them at once, waitNow): a small group at the end of a short run
  // should not pay for a full pool.
  std::unique_ptr<FlushingGroup> Start(WrittenGroup&& group, bool waitNow);
  // Every unit of the group flushed (or failed to be).
  bool Flushed(const FlushingGroup& group);
  // Waits until every file of the group is flushed, this thread helping.
  FlushedGroup Finish(std::unique_ptr<FlushingGroup> group);
  // Ends the pool's threads; no group may be flushing.
  void Stop();

 private:
  // Groups the entries by file system: those whose file system flushes as
  // a whole share one unit, the others get one each. A unit that flushes
  // the whole file system goes through its first member, which the run's
  // thread held open; a file system found not to flush as a whole after the
  // group began gets a unit for each of its members.
  void PlanUnits(FlushingGroup& group);
  void FlushUnit(FlushingGroup& group, const FlushingGroup::Unit& unit);
  void FlushUnitsOf(FlushingGroup& group);
  // A pool thread: flushes the units of the group being served, until Stop.
  void ServeGroups();

  WholeFlushes& whole_;
  std::mutex poolMutex_;
  std::condition_variable unitsWaiting_;  // the pool's threads: a group with units left, or the end
  std::condition_variable groupFlushed_;  // Finish: the last unit of its group done
  std::vector<std::thread> flushThreads_;
  FlushingGroup* served_ = nullptr;  // the group the pool's threads take units of
  bool stopping_ = false;
};

// Calls fn(0) ... fn(count - 1) on up to kCopySyncThreads threads, this one
// among them, and returns when all have returned. For flushes: each waits
// for the device's cache, a few milliseconds one after the other, while
// the flushes of several threads at once are served together.
void InParallel(size_t count, const std::function<void(size_t)>& fn);

}  // namespace velm
