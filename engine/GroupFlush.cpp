// The flush of a group of copies.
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

void CopyBatch::StartFlush(Group& group, bool waitNow) {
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

void CopyBatch::WaitFlushed(Group& group) {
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

bool CopyBatch::Flushed(const Group& group) {
  std::lock_guard<std::mutex> lock(mutex_);
  return group.flushed == group.units.size();
}

bool CopyBatch::FlushesWhole(const kv::os::ScratchCopy& scratch) {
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

void CopyBatch::PlanUnits(Group& group) {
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

void CopyBatch::FlushUnit(Group& group, const Group::Unit& unit) {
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

void CopyBatch::FlushSome(Group& group) {
  const size_t n = group.units.size();
  for (size_t u = group.next++; u < n; u = group.next++) {
    FlushUnit(group, group.units[u]);
    std::lock_guard<std::mutex> lock(mutex_);
    if (++group.flushed == n) done_.notify_all();
  }
}

void CopyBatch::Work() {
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

}  // namespace velm
