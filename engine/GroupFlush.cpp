// The group flush; see GroupFlush.h for who owns what and which thread runs it.
#include "engine/GroupFlush.h"

#include <algorithm>
#include <system_error>

#include "engine/Executor.h"
#include "platform/os/FileCopy.h"

namespace velm {

using kv::os::CopyStage;

bool WholeFlushes::Of(const kv::os::ScratchCopy& scratch) {
  std::lock_guard<std::mutex> lock(byDeviceMutex_);
  const uint64_t device = scratch.Device();
  auto known = byDevice_.find(device);
  if (known == byDevice_.end()) {
    // A scratch file that is not open cannot be asked; its flush is its own.
    if (!scratch.Open()) return false;
    known = byDevice_.emplace(device, kv::os::FileSystemFlushesWhole(scratch)).first;
  }
  return known->second;
}

bool WholeFlushes::Known(uint64_t device) {
  std::lock_guard<std::mutex> lock(byDeviceMutex_);
  auto known = byDevice_.find(device);
  return known != byDevice_.end() && known->second;
}

void WholeFlushes::Lose(uint64_t device) {
  std::lock_guard<std::mutex> lock(byDeviceMutex_);
  byDevice_[device] = false;
}

std::unique_ptr<FlushingGroup> FlushPool::Start(WrittenGroup&& written, bool waitNow) {
  auto group = std::make_unique<FlushingGroup>();
  group->summary = std::move(written.summary);
  group->entries = std::move(written.entries);
  group->anchored = std::move(written.anchored);
  const size_t n = group->entries.list.size();
  group->synced.assign(n, kv::os::CopyFileResult{});
  group->flushes.assign(n, kv::os::ScratchFlush{});
  PlanUnits(*group);
  const size_t units = group->units.size();
  const size_t wanted = std::min(kCopySyncThreads, waitNow ? units - 1 : units);
  if (flushThreads_.size() < wanted) {
    try {
      while (flushThreads_.size() < wanted) flushThreads_.emplace_back([this] { ServeGroups(); });
    } catch (const std::system_error&) {
      // No further thread to be had: the flushes are only slower, and the
      // waiting thread does them all itself.
    }
  }
  {
    std::lock_guard<std::mutex> lock(poolMutex_);
    served_ = group.get();
  }
  unitsWaiting_.notify_all();
  return group;
}

bool FlushPool::Flushed(const FlushingGroup& group) {
  std::lock_guard<std::mutex> lock(poolMutex_);
  return group.unitsFlushed == group.units.size();
}

FlushedGroup FlushPool::Finish(std::unique_ptr<FlushingGroup> owned) {
  FlushingGroup& group = *owned;
  {
    std::lock_guard<std::mutex> lock(poolMutex_);
    ++group.helpers;
  }
  FlushUnitsOf(group);
  {
    std::unique_lock<std::mutex> lock(poolMutex_);
    --group.helpers;
    groupFlushed_.wait(lock, [&] { return group.unitsFlushed == group.units.size() && group.helpers == 0; });
    if (served_ == &group) served_ = nullptr;
  }
  FlushedGroup flushed;
  flushed.entries = std::move(group.entries);
  flushed.synced = std::move(group.synced);
  flushed.flushes = std::move(group.flushes);
  return flushed;
}

void FlushPool::Stop() {
  {
    std::lock_guard<std::mutex> lock(poolMutex_);
    stopping_ = true;
  }
  unitsWaiting_.notify_all();
  for (std::thread& t : flushThreads_) t.join();
  flushThreads_.clear();
  std::lock_guard<std::mutex> lock(poolMutex_);
  stopping_ = false;
}

void FlushPool::PlanUnits(FlushingGroup& group) {
  group.units.clear();
  const std::vector<CopyEntry>& entries = group.entries.list;
  for (size_t i = 0; i < entries.size(); ++i) {
    const uint64_t device = entries[i].scratch.Device();
    const bool anchored = std::find(group.anchored.begin(), group.anchored.end(), device) != group.anchored.end();
    if (!anchored || !entries[i].covered || !whole_.Known(device)) {
      group.units.push_back(FlushingGroup::Unit{false, device, {i}});
      continue;
    }
    auto unit = std::find_if(group.units.begin(), group.units.end(),
                             [device](const FlushingGroup::Unit& u) { return u.whole && u.device == device; });
    if (unit == group.units.end()) {
      group.units.push_back(FlushingGroup::Unit{true, device, {i}});
    } else {
      unit->members.push_back(i);
    }
  }
}

void FlushPool::FlushUnit(FlushingGroup& group, const FlushingGroup::Unit& unit) {
  std::vector<CopyEntry>& entries = group.entries.list;
  if (!unit.whole) {
    const size_t i = unit.members.front();
    group.flushes[i] = kv::os::SyncScratchCopy(entries[i].scratch, &group.synced[i]);
    return;
  }
  uint32_t error = 0;
  if (kv::os::SyncScratchFileSystem(entries[unit.members.front()].scratch, error)) {
    for (size_t i : unit.members) group.flushes[i] = kv::os::CloseSyncedScratch(entries[i].scratch, &group.synced[i]);
    return;
  }
  // The rest of the run flushes this file system file by file: after an
  // unsupported call that is all it can do, and after a write-back error
  // each file's own flush tells which copies it hit.
  whole_.Lose(unit.device);
  if (kv::os::FileSystemFlushUnsupported(error)) {
    for (size_t i : unit.members) group.flushes[i] = kv::os::SyncScratchCopy(entries[i].scratch, &group.synced[i]);
    return;
  }
  // Some write-back on the file system failed since the group began, and
  // which file it hit is not known: none of the group takes its place.
  for (size_t i : unit.members) {
    entries[i].scratch.Discard();
    group.synced[i].stage = CopyStage::Content;
    group.synced[i].error = error;
  }
}

void FlushPool::FlushUnitsOf(FlushingGroup& group) {
  const size_t n = group.units.size();
  for (size_t u = group.nextUnit++; u < n; u = group.nextUnit++) {
    FlushUnit(group, group.units[u]);
    std::lock_guard<std::mutex> lock(poolMutex_);
    if (++group.unitsFlushed == n) groupFlushed_.notify_all();
  }
}

void FlushPool::ServeGroups() {
  std::unique_lock<std::mutex> lock(poolMutex_);
  for (;;) {
    unitsWaiting_.wait(lock,
                       [this] { return stopping_ || (served_ && served_->nextUnit.load() < served_->units.size()); });
    if (stopping_) return;
    FlushingGroup& group = *served_;
    ++group.helpers;
    lock.unlock();
    FlushUnitsOf(group);
    lock.lock();
    if (--group.helpers == 0) groupFlushed_.notify_all();
  }
}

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
