#include "pages/PageTask.h"

#include <utility>

CPageTask::~CPageTask() { Cancel(); }

bool CPageTask::Start(Work work) {
  if (IsBusy()) return false;
  Join();
  // A pause stays as its owner set it.
  m_control.cancel.store(false);
  m_running.store(true);
  m_thread = std::thread([this, work = std::move(work)] {
    work(*this);
    // Under the waiter's lock, so that one that just saw the task running is
    // already waiting when the wake-up comes.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_running.store(false);
    m_ended.notify_all();
  });
  return true;
}

void CPageTask::RequestCancel() { m_control.cancel.store(true); }

void CPageTask::Cancel() {
  RequestCancel();
  Join();
  std::lock_guard<std::mutex> lock(m_mutex);
  m_progress = nullptr;
  m_outcome = nullptr;
}

void CPageTask::Join() {
  if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
}

void CPageTask::Progress(OnUi onUi) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_progress = std::move(onUi);
}

void CPageTask::Finish(OnUi onUi) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_outcome = std::move(onUi);
}

bool CPageTask::IsBusy() const {
  if (m_running.load()) return true;
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_progress || m_outcome;
}

bool CPageTask::Deliver() {
  OnUi progress, outcome;
  bool ended = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    progress.swap(m_progress);
    // The outcome only once the task has returned: nothing it hands over
    // afterwards can overtake it.
    ended = !m_running.load();
    if (ended) outcome.swap(m_outcome);
  }
  if (ended) Join();
  if (progress) progress();
  if (outcome) outcome();
  return progress || outcome;
}

bool CPageTask::WaitForEnd(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_ended.wait_for(lock, timeout, [this] { return !m_running.load(); });
}
