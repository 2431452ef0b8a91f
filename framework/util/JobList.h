#pragma once
// The deferred job queue: any thread hands a small piece of work to the
// user-interface thread, to run after the current message, after a delay or
// repeatedly. The main frame's 100 ms timer calls CJobList::RunDueJob on the
// process-wide queue, which runs at most one due job per tick, taking the
// queued jobs in turn.
//
// Times are milliseconds of a monotonic tick count. The clock is a seam:
// tests install a fake one with SetJobClock.
//
// While the main window is hidden its timer does not tick every 100 ms: it
// sleeps until the earliest due time, and a job handed over meanwhile wakes
// it through the queue's hook.
//
// Ownership: a job belongs to the queue from the moment it is handed over.
// The queue deletes an auto-delete job when it is done with it, also when it
// refuses to queue it (running-all set, lock not had); a job with auto-delete
// off stays with whoever made it.
//
// Locking: the queue's lock is taken with a limit of 500 ms per attempt; an
// operation that cannot take it leaves the queue unchanged. Jobs run, and are
// deleted, outside the lock, so a job's work may queue further jobs.
#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/mfc/AfxTypes.h"
#include "platform/mfc/CString.h"
#include "platform/mfc/Exceptions.h"
#include "platform/mfc/Object.h"

// The clock that due times are measured in: monotonic milliseconds.
using JobClockFn = ULONGLONG (*)();
// Told, on the thread that hands the job over, that a job was queued or a
// queued job got a new due time. Runs outside the queue's lock.
using JobQueuedFn = void (*)();
// Installs the clock; null restores the system's monotonic tick count.
void SetJobClock(JobClockFn pfnClock);
// The current time of the installed clock.
ULONGLONG GetJobTickCount();

// The job base. A job may run when the tick count has reached its due time.
class CvgJob : public CObject {
 public:
  CvgJob();  // auto-delete on, repeat off, due time = now

  virtual BOOL IsAutoDelete() const { return m_bAutoDelete; }
  virtual void SetAutoDelete(BOOL bAutoDelete) { m_bAutoDelete = bAutoDelete; }
  virtual BOOL IsRepeating() const { return m_bRepeat; }
  virtual void SetRepeating(BOOL bRepeat) { m_bRepeat = bRepeat; }
  virtual ULONGLONG GetDueTime() const { return m_dueTime; }
  virtual void SetDueTime(ULONGLONG dueTime) { m_dueTime = dueTime; }
  // The work; nothing in the base.
  virtual void Execute() {}
  // Names are compared exactly; empty in the base.
  virtual CString GetName() const { return CString(); }
  // Milliseconds added to now when the job is queued; 0 in the base. A
  // negative delay counts as 0.
  virtual int GetDelay() const { return 0; }

 private:
  BOOL m_bAutoDelete = TRUE;
  BOOL m_bRepeat = FALSE;
  ULONGLONG m_dueTime = 0;
};

// A job that runs one function.
class COJob : public CvgJob {
 public:
  explicit COJob(std::function<void()> fn, int nDelay = 0);

  void Execute() override;  // calls the function, then sets done
  CString GetName() const override { return m_strName; }
  int GetDelay() const override { return m_nDelay; }

  void SetName(const CString& strName) { m_strName = strName; }
  BOOL IsDone() const { return m_bDone; }
  // Queues the job on the process-wide queue with AddOrReplaceJob.
  void Post();

 private:
  std::function<void()> m_fn;
  int m_nDelay;
  CString m_strName;
  BOOL m_bDone = FALSE;
};

// The pending-delete job: every 10 s once it has run, deletes the objects in
// the pending-delete map under the pending-delete lock.
class CJobDoDelete : public CvgJob {
 public:
  static constexpr int kDelayMs = 10000;

  CJobDoDelete() = default;

  void Execute() override;
  CString GetName() const override { return L"DoDelete"; }
  int GetDelay() const override { return kDelayMs; }
  BOOL HasRun() const { return m_bHasRun; }

 private:
  BOOL m_bHasRun = FALSE;
};

// The queue. Filled from any thread, emptied on the thread that drives
// RunDueJob (the user-interface thread), one job at a time.
class CJobList : public CObject {
 public:
  CJobList() = default;
  ~CJobList() override;  // deletes the auto-delete jobs still queued, runs none
  CJobList(const CJobList&) = delete;
  CJobList& operator=(const CJobList&) = delete;

  virtual BOOL IsRunningAll() const;
  virtual void SetRunningAll(BOOL bRunningAll);
  // Takes every job out of the queue without running it; auto-delete jobs are
  // deleted. Jobs handed over meanwhile are refused.
  virtual void RunAllJobs();
  // Examines the next entry in turn and runs it when it is due; TRUE when a
  // job ran. Does nothing while running-all is set or while a job's work runs
  // (a job that pumps messages cannot start a second one through the timer).
  virtual BOOL RunDueJob();

  // Queues the job at the end with due time = now + its delay.
  void AddJob(CvgJob* pJob);
  // Like AddJob, unless a job of the same name is queued: that one gets the
  // new due time and keeps its place, and the new job is not queued (deleted
  // when the queued one is an auto-delete job).
  void AddOrReplaceJob(CvgJob* pJob);
  // Removes the first queued job of that name (deleted when auto-delete);
  // further jobs of the name stay.
  void RemoveJobsByName(const CString& strName);
  // Every queued job whose name begins with "jbSaveTmpDocument" gets the due
  // time now + its delay.
  void PostponeAutosaveJobs();

  // A look at the queue, for tests and diagnostics: the number of queued jobs
  // and the job at an index (null when outside). -1 when the lock cannot be had.
  INT_PTR GetSize() const;
  CvgJob* GetAt(INT_PTR nIndex) const;
  // The earliest due time of the queued jobs; FALSE when none is queued. A
  // lock that cannot be had counts as a job due now, so that the caller
  // looks again soon rather than never.
  BOOL GetNextDueTime(ULONGLONG& rDue) const;

  // The hook that hears of every job queued and every due time moved; null
  // removes it.
  void SetQueuedHook(JobQueuedFn pfnQueued) { m_pfnQueued.store(pfnQueued); }

 private:
  using Lock = std::unique_lock<std::recursive_timed_mutex>;
  Lock LockQueue() const;             // owns the lock when had within 500 ms
  static void Dispose(CvgJob* pJob);  // deletes an auto-delete job
  void Requeue(CvgJob* pJob);         // after a repeating job ran
  void TellQueued() const;            // calls the hook, if any

  mutable std::recursive_timed_mutex m_mutex;
  std::vector<CvgJob*> m_jobs;  // queue order
  std::size_t m_nextIndex = 0;  // the entry the next RunDueJob examines
  std::atomic<bool> m_bRunningAll{false};
  std::atomic<bool> m_bExecuting{false};
  std::atomic<JobQueuedFn> m_pfnQueued{nullptr};
};

// The process-wide queue that the main frame drives. It lives until the
// process ends; jobs still queued then are not deleted.
CJobList& GetJobList();

// The operations on the process-wide queue.
void AddJob(CvgJob* pJob);
void AddOrReplaceJob(CvgJob* pJob);
void RemoveJobsByName(const CString& strName);
// The form view that asks is not needed; any pointer may be passed.
void PostponeAutosaveJobs(const void* pFormView = nullptr);

// Removes a queued job of that name (when the name is not empty); then, when
// the delay is at most 100 ms and the caller runs on the user-interface
// thread, calls the function at once; otherwise queues it as a named COJob.
// Before the user-interface thread is recorded every function is queued.
void PostJob(int nDelay, std::function<void()> fn, const CString& strName = CString());

// Deletes the object while holding the pending-delete lock, so that it is
// never deleted by this and the pending-delete job at once. Null does nothing.
void SafeDelete(CObject* pObject);

// The first call queues a CJobDoDelete with AddOrReplaceJob on the
// process-wide queue; later calls do nothing.
void InstallDeleteJob();

// Hands an object to the pending-delete job under a key: it is deleted at the
// job's next run. An object already held under the key is deleted at once
// (unless it is the same one). Null does nothing.
void AddPendingDelete(const CString& strKey, CObject* pObject);
// The number of objects waiting in the pending-delete map.
INT_PTR GetPendingDeleteCount();
