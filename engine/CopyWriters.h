#pragma once
// The writers: threads that write the scratch files of a group's small
// copies while the run's thread walks on. A first backup of many small
// files is bound by the kernel's work of creating and filling each file,
// which one thread does one file at a time.
//
// Who owns what: the run's thread hands a CopyWrite over (HandOver) and
// keeps owning it in handedOver_, in the operations' order; a writer
// thread fills its scratch file, result and ok, and sets done, after which
// it is the run's thread's again, taken back (TakeBack) in the operations'
// order. The queue of copies not yet begun, the folders being written in
// and the idle count are under writersMutex_.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/CopyGroup.h"

namespace velm {

class WholeFlushes;

class CopyWriters {
 public:
  CopyWriters(size_t writers, WholeFlushes& whole) : writers_(writers), whole_(whole) {}
  CopyWriters(const CopyWriters&) = delete;
  CopyWriters& operator=(const CopyWriters&) = delete;
  ~CopyWriters() { Stop(); }

  size_t HandedOver() const { return handedOver_.size(); }
  uint64_t HandedOverBytes() const { return handedOverBytes_; }
  // A copy handed over and not taken back receives this lower-cased path.
  bool Receives(const std::wstring& key) const;
  // A copy may be handed over: there are writers, the group has begun (its
  // first copy, written on the run's thread, opened the file the flush goes
  // through) and the copies handed over so far were given the same options,
  // control and session.
  bool MayHandOver(const MirrorOptions& options, RunControl* control, VssSession* session, bool groupBegun) const;
  // Hands the copy, its start set, to the writers; false when no writer
  // thread could be had.
  bool HandOver(std::unique_ptr<CopyWrite> write);
  // The first copy handed over and not yet taken back, once the writers are
  // done with it; null when there is none, or when it is not done and wait
  // is false.
  std::unique_ptr<CopyWrite> TakeBack(bool wait);
  // Ends the writer threads once they are done with what they began; what
  // no writer began stays unwritten, and is done.
  void Stop();
  // Drops the copies handed over, scratch files and all; the writers must be stopped.
  void Drop() {
    handedOver_.clear();
    handedOverBytes_ = 0;
  }

 private:
  // A writer's part of a copy: its first attempt, as the executor's copy
  // would make it, and what the group would do to it next that needs no
  // run state: a file the group's flush covers is parked, one that waits
  // for its own flush has its write-back started. Not stopped by a pause or
  // a cancel, but for a file grown past what is handed over since the plan.
  void WriteOne(CopyWrite& w);
  // A writer thread: takes copies from the queue until Stop.
  void WriteUntilStopped();

  const size_t writers_;  // writer threads at most
  WholeFlushes& whole_;
  // The run's thread's.
  std::deque<std::unique_ptr<CopyWrite>> handedOver_;  // in the operations' order
  uint64_t handedOverBytes_ = 0;                       // as planned
  bool writersWork_ = true;                            // false once no writer thread could be had
  std::vector<std::thread> writerThreads_;
  // Under writersMutex_.
  std::mutex writersMutex_;
  std::condition_variable copyQueued_;          // the writers: a copy to write, or the end
  std::condition_variable copyWritten_;         // the run's thread: the copy it waits for written
  std::deque<CopyWrite*> queue_;                // handed over, not yet begun
  std::vector<const std::wstring*> writingIn_;  // the folders of the copies being written
  size_t idleWriters_ = 0;                      // waiting for a copy
  const CopyWrite* awaited_ = nullptr;          // the copy the run's thread waits for
  bool stopping_ = false;
};

}  // namespace velm
