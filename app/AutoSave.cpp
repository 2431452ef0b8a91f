/*
 * Decides at each timer tick whether a modified document has waited long enough, and then saves
 * it. The timer calls the plain Tick, which passes the active document and the options to the full
 * overload; that one keeps the watched document and the start of its wait between calls. Unless
 * another saver is set, the save goes through SaveDocumentQuietly.
 */
#include "app/AutoSave.h"

#include <wx/timer.h>

#include <chrono>

#include "app/Options.h"
#include "framework/model/ProjektDokument.h"
#include "framework/model/TreeDocument.h"
#include "framework/model/UiInterfaces.h"

namespace {
ULONGLONG SteadyMs() {
  return static_cast<ULONGLONG>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}
}  // namespace

BOOL SaveDocumentQuietly(CTreeDocument* pDoc) {
  if (!pDoc || pDoc->GetPathName().IsEmpty()) return FALSE;
  if (!pDoc->CommitEdits()) return FALSE;
  // A project saves itself without questions and never over a file another
  // program changed (it says so in the status bar).
  if (auto* pProject = dynamic_cast<CProjektDokument*>(pDoc))
    return pProject->AutoSave() == CProjektDokument::AutoSaveResult::Saved ? TRUE : FALSE;
  return pDoc->DoSave(pDoc->GetPathName(), TRUE);
}

CAutoSave::CAutoSave() : m_clock(&SteadyMs), m_saver(&SaveDocumentQuietly) {}

BOOL CAutoSave::Tick() {
  return Tick(GetActiveTreeDocument(), g_Options.m_bAutomatischesSpeichern,
              g_Options.m_nAutomatischSpeichernNachSekunden);
}

BOOL CAutoSave::Tick(CTreeDocument* pDoc, BOOL bEnabled, int nIntervalSeconds) {
  if (!bEnabled || !pDoc || !pDoc->IsModified() || pDoc->GetPathName().IsEmpty()) {
    // A save made by hand or switching the option off ends the wait; the next change starts from
    // zero.
    m_pWatched = pDoc;
    m_nSince = 0;
    return FALSE;
  }
  const ULONGLONG now = m_clock();
  if (pDoc != m_pWatched || m_nSince == 0) {
    m_pWatched = pDoc;
    m_nSince = now;
    return FALSE;
  }
  // Less than one second counts as one. With 30 seconds, a change first seen at 5000 ms is saved
  // at the first tick from 35000 ms on.
  const ULONGLONG interval = static_cast<ULONGLONG>(nIntervalSeconds < 1 ? 1 : nIntervalSeconds) * 1000u;
  if (now - m_nSince < interval) return FALSE;
  // Whatever the outcome, the next try waits a whole interval.
  m_nSince = now;
  m_saver(pDoc);
  return TRUE;
}

struct CAutoSaveTimer::Timer : wxTimer {
  Timer(CAutoSave& autosave, const BOOL& bStopWhenIdle) : m_autosave(autosave), m_bStopWhenIdle(bStopWhenIdle) {}
  void Notify() override {
    m_autosave.Tick();
    if (m_bStopWhenIdle && !m_autosave.IsWaiting()) Stop();
  }
  CAutoSave& m_autosave;
  const BOOL& m_bStopWhenIdle;
};

// m_bStopWhenIdle is declared after m_pTimer and has no value yet; the timer only binds a
// reference here and reads it at a tick.
CAutoSaveTimer::CAutoSaveTimer() : m_pTimer(new Timer(m_autosave, m_bStopWhenIdle)) {}
CAutoSaveTimer::~CAutoSaveTimer() {
  m_pTimer->Stop();
  delete m_pTimer;
}
void CAutoSaveTimer::Start(int nPeriodMs) { m_pTimer->Start(nPeriodMs); }
void CAutoSaveTimer::Stop() { m_pTimer->Stop(); }
BOOL CAutoSaveTimer::IsRunning() const { return m_pTimer->IsRunning() ? TRUE : FALSE; }
