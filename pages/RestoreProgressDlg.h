#pragma once
// A running restore and the window it shows beside the main window: files
// and bytes done of the total, the entry last handled, the time left, a
// bar, and Cancel, which asks the restore to stop after the file being
// copied. Modeless: the main window and its pages stay usable meanwhile.
//
// The window owns the restore's page task and lives as long as the restore:
// the restore page that started it may go (another page shown) and come
// back, while the restore goes on. The window is a child of the main
// window, so it goes with it, cancelling and joining the restore. One
// restore runs at a time.
#include <wx/dialog.h>
#include <wx/timer.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/Restore.h"
#include "pages/PageTask.h"
#include "pages/RestoreWorker.h"

class wxButton;
class wxGauge;
class wxStaticText;

class CRestoreProgressDlg : public wxDialog {
 public:
  // Told on the user-interface thread once the restore has ended and its
  // window is hidden.
  using EndFn = std::function<void(const RestoreOutcome& outcome)>;

  // Starts restoring the files into destination (see RestoreFileList) and
  // shows the window; null while another restore runs.
  static CRestoreProgressDlg* Start(wxWindow* parent, std::vector<RestoreFile> files, std::wstring destination,
                                    bool copyAcl, EndFn onEnd);
  // The running restore's window; null when none runs.
  static CRestoreProgressDlg* Running();
  // What the last restore of the process ended with.
  static const RestoreOutcome& LastOutcome();

  ~CRestoreProgressDlg() override;

  // The latest progress; elapsedMs since the restore began.
  void ShowProgress(const velm::RestoreProgress& progress, std::int64_t elapsedMs);
  // The texts again in the interface language.
  void ApplyTexts();
  bool IsCancelling() const { return m_bCancelling; }
  // Asks the restore to stop after the file being copied.
  void PressCancel();
  // The restore's task: its run control pauses and cancels it as the engine's runs are.
  CPageTask& Task() { return m_task; }
  wxButton* GetCancelButton() const { return m_pCancel; }
  wxStaticText* GetCountsLabel() const { return m_pCounts; }
  wxStaticText* GetCurrentLabel() const { return m_pCurrent; }
  wxStaticText* GetTimeLeftLabel() const { return m_pTimeLeft; }
  wxGauge* GetGauge() const { return m_pGauge; }

 private:
  CRestoreProgressDlg(wxWindow* parent, EndFn onEnd);
  void GrowToTexts();
  void End(RestoreOutcome outcome);

  EndFn m_onEnd;
  CPageTask m_task;
  wxTimer m_timer;
  std::uint64_t m_nStartMs = 0;
  bool m_bCancelling = false;
  velm::RestoreProgress m_last;
  std::int64_t m_lastElapsedMs = 0;
  wxStaticText* m_pCounts = nullptr;
  wxStaticText* m_pCurrent = nullptr;
  wxStaticText* m_pTimeLeft = nullptr;
  wxGauge* m_pGauge = nullptr;
  wxButton* m_pCancel = nullptr;
};
