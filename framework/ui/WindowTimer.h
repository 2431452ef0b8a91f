#pragma once
// A timer that serves only what the main window shows: the navigation, the
// pages' polls of the engine, the tree's item refresh. While the window is
// hidden in the tray or minimised nobody sees what they keep up to date, so
// they sleep instead of waking a core several times a second for hours; the
// engine, its schedules and its watchers run on their own threads meanwhile.
// When the window comes back each sleeping timer ticks once at once, so that
// the first picture is current, and then runs with its period again.
//
// The sleep is process-wide and belongs to the user-interface thread, as the
// timers do. A timer started while they sleep waits for the wake-up.
#include <wx/timer.h>

class CWindowTimer : public wxTimer {
 public:
  CWindowTimer() = default;
  CWindowTimer(wxEvtHandler* pOwner, int nId) : wxTimer(pOwner, nId) {}
  ~CWindowTimer() override;
  CWindowTimer(const CWindowTimer&) = delete;
  CWindowTimer& operator=(const CWindowTimer&) = delete;

  bool Start(int nMilliseconds = -1, bool bOneShot = wxTIMER_CONTINUOUS) override;
  void Stop() override;
  // Started, and sleeping until the window comes back.
  bool IsSleeping() const { return m_bSleeping; }

 private:
  friend void SetWindowTimersAsleep(bool bAsleep, bool bTick);
  void Sleep();
  void Wake(bool bTick);

  bool m_bSleeping = false;
  bool m_bRegistered = false;
  int m_nPeriodMs = -1;
  bool m_bOneShot = false;
};

// Puts every started window timer to sleep (true) or wakes them (false),
// each with its tick at once unless bTick is false (a window that goes has
// nothing to show); nothing happens when the state does not change.
void SetWindowTimersAsleep(bool bAsleep, bool bTick = true);
bool AreWindowTimersAsleep();
