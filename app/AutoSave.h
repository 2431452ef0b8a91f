#pragma once
// Automatic saving: when the user turned it on, the active project is saved
// once it has stayed modified for the chosen interval, provided it has a
// file (a new project is never saved to a name the user did not choose).
// Pending input of the shown form is written back first. A save that fails
// is tried again after another interval, not at every tick.
//
// The decision is a plain function of what it is told (tested without a
// window); CAutoSave feeds it from the options, the active document and a
// clock, and the shell calls Tick from a timer.
#include <functional>

#include "platform/mfc/AfxTypes.h"

class CTreeDocument;

class CAutoSave {
 public:
  using Clock = std::function<ULONGLONG()>;                // milliseconds, steady
  using Saver = std::function<BOOL(CTreeDocument* pDoc)>;  // TRUE when saved

  CAutoSave();
  void SetClock(Clock clock) { m_clock = std::move(clock); }
  // By default the document saves itself to its file after its views wrote
  // back their pending input.
  void SetSaver(Saver saver) { m_saver = std::move(saver); }

  // One look at the active document with the program options; TRUE when it
  // saved (or tried to) in this call.
  BOOL Tick();
  // The same with everything named, for the shell's own callers and tests.
  BOOL Tick(CTreeDocument* pDoc, BOOL bEnabled, int nIntervalSeconds);
  // Whether a modified document is waiting for its save.
  BOOL IsWaiting() const { return m_nSince != 0 ? TRUE : FALSE; }

 private:
  Clock m_clock;
  Saver m_saver;
  CTreeDocument* m_pWatched = nullptr;
  ULONGLONG m_nSince = 0;  // when the watched document was first seen modified; 0: not modified
};

// Ticks the automatic saving once a second on the user-interface thread;
// the main frame owns one while it exists. While the window is hidden
// nothing can change the project, so the frame lets the timer stop itself
// at the first tick that finds no save waiting.
class CAutoSaveTimer {
 public:
  CAutoSaveTimer();
  ~CAutoSaveTimer();
  CAutoSaveTimer(const CAutoSaveTimer&) = delete;
  CAutoSaveTimer& operator=(const CAutoSaveTimer&) = delete;
  void Start(int nPeriodMs = 1000);
  void Stop();
  BOOL IsRunning() const;
  void SetStopWhenIdle(BOOL bStop) { m_bStopWhenIdle = bStop; }
  CAutoSave& GetAutoSave() { return m_autosave; }

 private:
  struct Timer;
  CAutoSave m_autosave;
  Timer* m_pTimer;
  BOOL m_bStopWhenIdle = FALSE;
};

// The save the shell uses: commit the form edits, then save to the
// document's own file (a project never over a file another program changed);
// FALSE when the form refused or nothing was written.
BOOL SaveDocumentQuietly(CTreeDocument* pDoc);
