#pragma once
// A page's worker: one task at a time on a thread of its own, with a cancel
// flag (the engine's run control, so that engine work stops with it), the
// latest progress and the outcome handed to the user-interface thread.
//
// Who owns what: the task's function runs on the worker thread and owns
// what it captured; Progress and Finish hand functions to the
// user-interface thread, which runs them in Deliver (a page's timer calls
// it), the latest progress before the outcome. Whoever owns the task (the
// page, the dialog) owns its thread: Cancel and the destructor stop the
// task and join it, and drop what was not delivered, so a window closed
// mid-task never receives a call after it is gone.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "engine/RunControl.h"

class CPageTask {
 public:
  using Work = std::function<void(CPageTask& task)>;
  using OnUi = std::function<void()>;

  CPageTask() = default;
  ~CPageTask();
  CPageTask(const CPageTask&) = delete;
  CPageTask& operator=(const CPageTask&) = delete;

  // Runs work on a new thread; false (nothing started) while a task runs or
  // its outcome waits to be delivered. The cancel flag is cleared first;
  // the pause flag stays as the owner set it.
  bool Start(Work work);
  // Asks the running task to stop; it goes on until it looks at the flag.
  void RequestCancel();
  // Asks the task to stop, waits for its thread and drops what it handed
  // over and was not delivered. Not from the task's own thread.
  void Cancel();

  // ---- the worker thread's side
  bool Cancelled() const { return m_control.cancel.load(std::memory_order_relaxed); }
  const std::atomic<bool>& CancelFlag() const { return m_control.cancel; }
  velm::RunControl& Control() { return m_control; }
  // The progress to show; replaces one that was not delivered yet.
  void Progress(OnUi onUi);
  // The outcome, delivered once after the last progress.
  void Finish(OnUi onUi);

  // ---- the user-interface thread's side
  // True until the task's function has returned.
  bool IsRunning() const { return m_running.load(); }
  // Running, or something waits for delivery.
  bool IsBusy() const;
  // Runs the progress and then the outcome handed over since the last call
  // on the calling thread, and joins a thread that has ended. True when a
  // function ran.
  bool Deliver();
  // Blocks until the task's function has returned or the time is up; true
  // when it has.
  bool WaitForEnd(std::chrono::milliseconds timeout);
  // Waits for the task's thread to end, without asking it to. Not from the
  // task's own thread.
  void Wait() { Join(); }

 private:
  void Join();

  std::thread m_thread;
  velm::RunControl m_control;
  std::atomic<bool> m_running{false};
  mutable std::mutex m_mutex;  // guards what follows
  std::condition_variable m_ended;
  OnUi m_progress;
  OnUi m_outcome;
};
