#include "framework/util/JobList.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <utility>

#include "framework/util/UiThread.h"
#include "platform/os/Clock.h"

namespace {

constexpr auto kLockLimit = std::chrono::milliseconds(500);
constexpr int kInlineDelayLimitMs = 100;
constexpr wchar_t kAutosavePrefix[] = L"jbSaveTmpDocument";

std::atomic<JobClockFn> g_clock{nullptr};

ULONGLONG DueFromNow(const CvgJob& job) {
  return GetJobTickCount() + static_cast<ULONGLONG>(std::max(job.GetDelay(), 0));
}

// An empty name is no name: it never matches, so that two unnamed jobs do
// not replace or remove each other.
bool IsNamed(const CvgJob& job, const CString& strName) { return !strName.IsEmpty() && job.GetName() == strName; }

// The objects waiting for the pending-delete job, and the lock it shares with
// SafeDelete. Recursive, so that a destructor running under it may delete
// further objects through SafeDelete. Never destroyed: objects still waiting
// at exit are not deleted.
struct PendingDeletes {
  std::recursive_mutex mutex;
  std::map<CString, CObject*> objects;
};

PendingDeletes& Pending() {
  static auto* pending = new PendingDeletes;
  return *pending;
}

void DeleteObject(CObject* pObject) {
  try {
    delete pObject;
  } catch (CException* e) {
    e->Delete();
  }
}

}  // namespace

void SetJobClock(JobClockFn pfnClock) { g_clock.store(pfnClock); }

ULONGLONG GetJobTickCount() {
  const JobClockFn clock = g_clock.load();
  return clock ? clock() : kv::os::TickCountMs();
}

// ---------------------------------------------------------------------------

CvgJob::CvgJob() : m_dueTime(GetJobTickCount()) {}

COJob::COJob(std::function<void()> fn, int nDelay) : m_fn(std::move(fn)), m_nDelay(nDelay) {}

void COJob::Execute() {
  if (m_fn) m_fn();
  m_bDone = TRUE;
}

void COJob::Post() { AddOrReplaceJob(this); }

void CJobDoDelete::Execute() {
  PendingDeletes& pending = Pending();
  std::lock_guard<std::recursive_mutex> lock(pending.mutex);
  // Taken out first: a destructor may hand further objects to the map, and
  // those wait for the next run.
  std::map<CString, CObject*> objects;
  objects.swap(pending.objects);
  for (auto& entry : objects) DeleteObject(entry.second);
  SetRepeating(TRUE);
  m_bHasRun = TRUE;
}

// ---------------------------------------------------------------------------

CJobList::~CJobList() {
  for (CvgJob* job : m_jobs) Dispose(job);
}

CJobList::Lock CJobList::LockQueue() const {
  Lock lock(m_mutex, std::defer_lock);
  (void)lock.try_lock_for(kLockLimit);
  return lock;
}

void CJobList::Dispose(CvgJob* pJob) {
  if (pJob && pJob->IsAutoDelete()) DeleteObject(pJob);
}

BOOL CJobList::IsRunningAll() const { return m_bRunningAll.load() ? TRUE : FALSE; }

void CJobList::SetRunningAll(BOOL bRunningAll) { m_bRunningAll.store(bRunningAll != FALSE); }

void CJobList::AddJob(CvgJob* pJob) {
  if (!pJob) return;
  if (!IsRunningAll()) {
    pJob->SetDueTime(DueFromNow(*pJob));
    Lock lock = LockQueue();
    // Checked again under the lock, so nothing slips in while the queue is emptied.
    if (lock.owns_lock() && !IsRunningAll()) {
      m_jobs.push_back(pJob);
      lock.unlock();
      TellQueued();
      return;
    }
  }
  Dispose(pJob);
}

void CJobList::TellQueued() const {
  if (const JobQueuedFn pfn = m_pfnQueued.load()) pfn();
}

void CJobList::AddOrReplaceJob(CvgJob* pJob) {
  if (!pJob) return;
  CvgJob* queued = nullptr;
  {
    if (IsRunningAll()) {
      Dispose(pJob);
      return;
    }
    Lock lock = LockQueue();
    if (!lock.owns_lock() || IsRunningAll()) {
      lock = Lock();
      Dispose(pJob);
      return;
    }
    const ULONGLONG due = DueFromNow(*pJob);
    pJob->SetDueTime(due);
    const CString name = pJob->GetName();
    for (CvgJob* job : m_jobs) {
      if (IsNamed(*job, name)) {
        job->SetDueTime(due);
        queued = job;
        break;
      }
    }
    if (!queued) m_jobs.push_back(pJob);
  }
  TellQueued();
  if (!queued) return;
  // The new job is not queued. It is deleted when the queue owns it, that is
  // by its own auto-delete flag, and never when it is the queued job itself.
  if (queued != pJob) Dispose(pJob);
}

void CJobList::RemoveJobsByName(const CString& strName) {
  CvgJob* removed = nullptr;
  {
    Lock lock = LockQueue();
    if (!lock.owns_lock()) return;
    for (std::size_t i = 0; i < m_jobs.size(); ++i) {
      if (IsNamed(*m_jobs[i], strName)) {
        removed = m_jobs[i];
        m_jobs.erase(m_jobs.begin() + static_cast<std::ptrdiff_t>(i));
        // The entries behind move up; keep the turn on the same entry.
        if (i < m_nextIndex) --m_nextIndex;
        break;
      }
    }
  }
  Dispose(removed);
}

void CJobList::PostponeAutosaveJobs() {
  {
    Lock lock = LockQueue();
    if (!lock.owns_lock()) return;
    const int prefixLength = static_cast<int>(std::size(kAutosavePrefix)) - 1;
    for (CvgJob* job : m_jobs) {
      if (job->GetName().Left(prefixLength) == kAutosavePrefix) job->SetDueTime(DueFromNow(*job));
    }
  }
  TellQueued();
}

INT_PTR CJobList::GetSize() const {
  Lock lock = LockQueue();
  if (!lock.owns_lock()) return -1;
  return static_cast<INT_PTR>(m_jobs.size());
}

CvgJob* CJobList::GetAt(INT_PTR nIndex) const {
  Lock lock = LockQueue();
  if (!lock.owns_lock() || nIndex < 0 || static_cast<std::size_t>(nIndex) >= m_jobs.size()) return nullptr;
  return m_jobs[static_cast<std::size_t>(nIndex)];
}

BOOL CJobList::GetNextDueTime(ULONGLONG& rDue) const {
  Lock lock = LockQueue();
  if (!lock.owns_lock()) {
    rDue = GetJobTickCount();
    return TRUE;
  }
  if (m_jobs.empty()) return FALSE;
  rDue = m_jobs.front()->GetDueTime();
  for (const CvgJob* job : m_jobs) rDue = std::min(rDue, job->GetDueTime());
  return TRUE;
}

BOOL CJobList::RunDueJob() {
  if (IsRunningAll() || m_bExecuting.load()) return FALSE;
  CvgJob* job = nullptr;
  {
    Lock lock = LockQueue();
    if (!lock.owns_lock() || m_jobs.empty()) return FALSE;
    if (m_nextIndex >= m_jobs.size()) m_nextIndex = 0;
    CvgJob* entry = m_jobs[m_nextIndex];
    if (entry->GetDueTime() > GetJobTickCount()) {
      // Not due: its turn passes to the entry behind it.
      if (++m_nextIndex >= m_jobs.size()) m_nextIndex = 0;
      return FALSE;
    }
    // Taken out: the entry behind moves up to this index and has the next
    // turn, so due jobs run in queue order and none is passed over.
    m_jobs.erase(m_jobs.begin() + static_cast<std::ptrdiff_t>(m_nextIndex));
    if (m_nextIndex >= m_jobs.size()) m_nextIndex = 0;
    job = entry;
  }

  m_bExecuting.store(true);
  // A failing job ends its work and counts as run; it must not stop the
  // timer that drives the queue.
  try {
    job->Execute();
  } catch (CException* e) {
    e->Delete();
  } catch (...) {
  }
  m_bExecuting.store(false);

  if (job->IsRepeating()) {
    Requeue(job);
  } else {
    Dispose(job);
  }
  return TRUE;
}

void CJobList::Requeue(CvgJob* pJob) {
  pJob->SetDueTime(DueFromNow(*pJob));
  // A repeating job is not given up for a busy lock: wait as long as it takes.
  for (;;) {
    Lock lock = LockQueue();
    if (!lock.owns_lock()) continue;
    if (IsRunningAll()) break;
    m_jobs.push_back(pJob);
    return;
  }
  Dispose(pJob);
}

void CJobList::RunAllJobs() {
  {
    Lock lock = LockQueue();
    if (lock.owns_lock() && m_jobs.empty()) return;
  }
  // Restored rather than cleared: a job's destructor may empty the queue too.
  const bool wasRunningAll = m_bRunningAll.exchange(true);
  for (;;) {
    std::vector<CvgJob*> taken;
    {
      Lock lock = LockQueue();
      if (!lock.owns_lock()) continue;
      if (m_jobs.empty()) {
        m_nextIndex = 0;
        break;
      }
      taken.swap(m_jobs);
      m_nextIndex = 0;
    }
    for (CvgJob* job : taken) Dispose(job);
  }
  m_bRunningAll.store(wasRunningAll);
}

// ---------------------------------------------------------------------------

CJobList& GetJobList() {
  static auto* list = new CJobList;
  return *list;
}

void AddJob(CvgJob* pJob) { GetJobList().AddJob(pJob); }

void AddOrReplaceJob(CvgJob* pJob) { GetJobList().AddOrReplaceJob(pJob); }

void RemoveJobsByName(const CString& strName) { GetJobList().RemoveJobsByName(strName); }

void PostponeAutosaveJobs(const void* /*pFormView*/) { GetJobList().PostponeAutosaveJobs(); }

void PostJob(int nDelay, std::function<void()> fn, const CString& strName) {
  if (!strName.IsEmpty()) RemoveJobsByName(strName);
  if (nDelay <= kInlineDelayLimitMs && IsUiThread()) {
    if (fn) fn();
    return;
  }
  auto* job = new COJob(std::move(fn), nDelay);
  job->SetName(strName);
  AddJob(job);
}

void SafeDelete(CObject* pObject) {
  if (!pObject) return;
  PendingDeletes& pending = Pending();
  std::lock_guard<std::recursive_mutex> lock(pending.mutex);
  DeleteObject(pObject);
}

void InstallDeleteJob() {
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) return;
  AddOrReplaceJob(new CJobDoDelete);
}

void AddPendingDelete(const CString& strKey, CObject* pObject) {
  if (!pObject) return;
  PendingDeletes& pending = Pending();
  std::lock_guard<std::recursive_mutex> lock(pending.mutex);
  CObject*& slot = pending.objects[strKey];
  CObject* previous = slot;
  slot = pObject;
  if (previous && previous != pObject) DeleteObject(previous);
}

INT_PTR GetPendingDeleteCount() {
  PendingDeletes& pending = Pending();
  std::lock_guard<std::recursive_mutex> lock(pending.mutex);
  return static_cast<INT_PTR>(pending.objects.size());
}
