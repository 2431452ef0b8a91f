// The writer threads of the grouped copies.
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

// Copies waiting in the writers' queue per writer at work before another
// writer is woken (see CopyBatch::HandOver).
constexpr size_t kCopiesPerWake = 4;

bool CopyBatch::MayHandOver(const MirrorOptions& options, RunControl* control, VssSession* session) const {
  if (writers_ == 0 || writing.entries.empty() || !writersWork_) return false;
  if (handedOver_.empty()) return true;
  const Write& last = *handedOver_.back();
  return last.options == &options && last.control == control && last.session == session;
}

bool CopyBatch::HandOver(std::unique_ptr<Write> write) {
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

std::unique_ptr<CopyBatch::Write> CopyBatch::TakeBack(bool wait) {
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

void CopyBatch::StopWriters() {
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

void CopyBatch::WriteOne(Write& w) {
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

void CopyBatch::WriteSome() {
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
      return std::none_of(writingIn_.begin(), writingIn_.end(), [q](const std::wstring* f) { return *f == q->folder; });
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

}  // namespace velm
