// The writers; see CopyWriters.h for who owns what and which thread runs it.
#include "engine/CopyWriters.h"

#include <algorithm>
#include <system_error>

#include "engine/Executor.h"
#include "engine/GroupFlush.h"
#include "engine/RunControl.h"
#include "platform/os/FileCopy.h"

namespace velm {

namespace {

// Copies waiting in the writers' queue per writer at work before another
// writer is woken (see CopyWriters::HandOver).
constexpr size_t kCopiesPerWake = 4;

}  // namespace

bool CopyWriters::Receives(const std::wstring& key) const {
  return std::any_of(handedOver_.begin(), handedOver_.end(), [&key](const auto& w) { return w->key == key; });
}

bool CopyWriters::MayHandOver(const MirrorOptions& options, RunControl* control, VssSession* session,
                              bool groupBegun) const {
  if (writers_ == 0 || !groupBegun || !writersWork_) return false;
  if (handedOver_.empty()) return true;
  const CopyWrite& last = *handedOver_.back();
  return last.options == &options && last.control == control && last.session == session;
}

bool CopyWriters::HandOver(std::unique_ptr<CopyWrite> write) {
  if (writerThreads_.size() < writers_) {
    try {
      while (writerThreads_.size() < writers_) writerThreads_.emplace_back([this] { WriteUntilStopped(); });
    } catch (const std::system_error&) {
      // Fewer writers, or none: then every copy is written on the run's thread.
    }
    if (writerThreads_.empty()) {
      writersWork_ = false;
      return false;
    }
  }
  write->folder = ParentPath(write->entry.receiving);
  NoteScratchFolderBusy(write->folder, true);
  handedOverBytes_ += write->size;
  CopyWrite* w = write.get();
  handedOver_.push_back(std::move(write));
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(writersMutex_);
    queue_.push_back(w);
    // A copy never waits with no writer at work; another writer is woken
    // only when those at work fall behind: a wake per copy costs more than
    // the copy's wait for a writer that is at work anyway.
    const size_t busy = writerThreads_.size() - idleWriters_;
    wake = idleWriters_ > 0 && (busy == 0 || queue_.size() > kCopiesPerWake * busy);
  }
  if (wake) copyQueued_.notify_one();
  return true;
}

std::unique_ptr<CopyWrite> CopyWriters::TakeBack(bool wait) {
  if (handedOver_.empty()) return nullptr;
  CopyWrite& first = *handedOver_.front();
  {
    if (!wait && !first.done.load(std::memory_order_acquire)) return nullptr;
    std::unique_lock<std::mutex> lock(writersMutex_);
    if (!first.done) {
      copyQueued_.notify_all();  // whatever waits in the queue is needed now
      awaited_ = &first;
      copyWritten_.wait(lock, [&first] { return first.done.load(); });
      awaited_ = nullptr;
    }
  }
  std::unique_ptr<CopyWrite> w = std::move(handedOver_.front());
  handedOver_.pop_front();
  handedOverBytes_ -= w->size;
  return w;
}

void CopyWriters::Stop() {
  {
    std::lock_guard<std::mutex> lock(writersMutex_);
    stopping_ = true;
  }
  copyQueued_.notify_all();
  for (std::thread& t : writerThreads_) t.join();
  writerThreads_.clear();
  std::lock_guard<std::mutex> lock(writersMutex_);
  stopping_ = false;
  queue_.clear();  // what no writer began stays unwritten
  for (const auto& w : handedOver_) w->done = true;
}

void CopyWriters::WriteOne(CopyWrite& w) {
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
  // was found to work (should it fail after all, the group leaves the
  // parked file to its own flush); the run's thread parks the files of the
  // group's other file systems that its flush covers.
  if (w.start.parkable && scratch.Device() == w.start.device) {
    if (scratch.OwnerCanReopen() && !kv::os::ParkScratchCopy(scratch, &w.result)) {
      w.Drop();
      return;
    }
  } else if (!whole_.Of(scratch)) {
    kv::os::StartScratchWriteBack(scratch);
  }
  w.ok = true;
}

void CopyWriters::WriteUntilStopped() {
  std::unique_lock<std::mutex> lock(writersMutex_);
  for (;;) {
    if (!stopping_ && queue_.empty()) {
      ++idleWriters_;
      copyQueued_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      --idleWriters_;
    }
    if (stopping_) return;
    // Creating a file holds its folder's lock: writers creating in one
    // folder wait on each other in the kernel, so a writer takes the first
    // copy whose folder no other writer is at; the run's thread still
    // takes the copies back in their order.
    auto pick = std::find_if(queue_.begin(), queue_.end(), [this](const CopyWrite* q) {
      return std::none_of(writingIn_.begin(), writingIn_.end(), [q](const std::wstring* f) { return *f == q->folder; });
    });
    if (pick == queue_.end()) pick = queue_.begin();
    CopyWrite* w = *pick;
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
    if (awaited) copyWritten_.notify_one();
  }
}

}  // namespace velm
