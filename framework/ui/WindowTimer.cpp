#include "framework/ui/WindowTimer.h"

#include <algorithm>
#include <vector>

namespace {

bool g_bAsleep = false;
// The timers that are started or sleeping; a tick may start or stop timers,
// so the wake-up walks a copy and checks each one again.
std::vector<CWindowTimer*>& Timers() {
  static auto* timers = new std::vector<CWindowTimer*>;
  return *timers;
}

}  // namespace

CWindowTimer::~CWindowTimer() { CWindowTimer::Stop(); }

bool CWindowTimer::Start(int nMilliseconds, bool bOneShot) {
  if (nMilliseconds > 0) m_nPeriodMs = nMilliseconds;
  m_bOneShot = bOneShot;
  if (!m_bRegistered) {
    Timers().push_back(this);
    m_bRegistered = true;
  }
  if (g_bAsleep) {
    wxTimer::Stop();
    m_bSleeping = true;
    return true;
  }
  m_bSleeping = false;
  return wxTimer::Start(nMilliseconds, bOneShot);
}

void CWindowTimer::Stop() {
  m_bSleeping = false;
  if (m_bRegistered) {
    auto& timers = Timers();
    timers.erase(std::remove(timers.begin(), timers.end(), this), timers.end());
    m_bRegistered = false;
  }
  wxTimer::Stop();
}

void CWindowTimer::Sleep() {
  if (!IsRunning()) return;
  m_nPeriodMs = GetInterval();
  m_bOneShot = IsOneShot();
  wxTimer::Stop();
  m_bSleeping = true;
}

void CWindowTimer::Wake(bool bTick) {
  if (!m_bSleeping) return;
  m_bSleeping = false;
  // The tick that was missed comes now; a one-shot timer has had its tick then.
  if (!m_bOneShot)
    wxTimer::Start(m_nPeriodMs > 0 ? m_nPeriodMs : GetInterval(), wxTIMER_CONTINUOUS);
  else if (bTick)
    Stop();
  else
    wxTimer::Start(m_nPeriodMs > 0 ? m_nPeriodMs : GetInterval(), wxTIMER_ONE_SHOT);
  if (bTick) Notify();
}

void SetWindowTimersAsleep(bool bAsleep, bool bTick) {
  if (bAsleep == g_bAsleep) return;
  g_bAsleep = bAsleep;
  const std::vector<CWindowTimer*> timers = Timers();
  for (CWindowTimer* timer : timers) {
    // An earlier tick of this wake-up may have stopped or destroyed it.
    const auto& now = Timers();
    if (std::find(now.begin(), now.end(), timer) == now.end()) continue;
    if (bAsleep)
      timer->Sleep();
    else
      timer->Wake(bTick);
    if (g_bAsleep != bAsleep) break;  // a tick changed the state again
  }
}

bool AreWindowTimersAsleep() { return g_bAsleep; }
