#pragma once
// The preview of changes: before anything is copied or deleted, the
// operations a synchronisation of the backups would perform, in a virtual
// list that fills while the comparison runs on a worker; the user narrows the
// list by backup and kind, skips single rows and carries out the shown (or
// the selected) rows at once. After an execution the dialog compares again,
// so the list always shows what is left to do. The workers and the rows'
// rules are in PreviewWorkers.h.
#include <wx/listctrl.h>
#include <wx/timer.h>

#include <cstdint>
#include <vector>

#include "engine/BackupJob.h"
#include "engine/MirrorOptions.h"
#include "pages/BackupDialogCommon.h"
#include "pages/PreviewWorkers.h"

class wxButton;
class wxChoice;
class wxStaticText;
class CBackupCompareDlg;

// The list in owner-data mode: it asks the dialog for the visible cells only.
class CPreviewListCtrl : public wxListCtrl {
 public:
  CPreviewListCtrl(wxWindow* pParent, int nId, CBackupCompareDlg* pDlg);
  wxString OnGetItemText(long nItem, long nColumn) const override;
  // The selected items, in ascending order.
  std::vector<std::int32_t> GetSelectedItems() const;
  // Cells formatted so far (only what is shown is asked for).
  long GetCellRequests() const { return m_nRequests; }

 private:
  CBackupCompareDlg* m_pDlg;
  mutable long m_nRequests = 0;
};

inline constexpr UINT IDC_PREVIEW_BACKUP = 2200;
inline constexpr UINT IDC_PREVIEW_KIND = 2201;
inline constexpr UINT IDC_PREVIEW_REFRESH = 2202;
inline constexpr UINT IDC_PREVIEW_RUN = 2203;
inline constexpr UINT IDC_PREVIEW_SKIP = 2204;
inline constexpr UINT IDC_PREVIEW_PLANNED = 2205;
inline constexpr UINT IDC_PREVIEW_LIST = 2206;
inline constexpr UINT IDC_PREVIEW_STATUS = 2207;
inline constexpr int kPreviewTimerId = 1;
inline constexpr int kPreviewTimerMs = 150;

class CBackupCompareDlg : public CBackupDialogBase {
 public:
  CBackupCompareDlg(std::vector<velm::BackupJob> jobs, velm::MirrorOptions defaults, int nPreselect,
                    CWnd* pParent = nullptr);
  ~CBackupCompareDlg() override;

  BOOL OnInitDialog() override;
  void OnCancel() override;
  BOOL OnCommand(UINT nID, LPARAM lParam) override;
  void OnSize(int cx, int cy) override;

  void StartCompare();
  void RunSelection();
  void SetSelectedAction(UINT nID);
  void OnTimer(int nIDEvent);

  // What the list and the status line show (tests, screenshots); the
  // status control shows the text in up to two lines.
  const std::vector<PreviewRow>& GetRows() const { return m_rows; }
  const std::vector<std::int32_t>& GetShownRows() const { return m_shown; }
  const CString& GetStatusText() const { return m_strStatus; }
  // The text of the last execution's end, "Done: ...".
  const CString& GetResultText() const { return m_strResult; }
  CString GetCellText(int nShown, int nColumn) const;
  bool IsBusy() const { return m_workers.IsBusy(); }
  bool IsTimerRunning() const { return m_timer.IsRunning(); }
  // Timer ticks taken so far and the longest gap between two (ms).
  int GetTickCount() const { return m_nTicks; }
  std::int64_t GetLongestTickGapMs() const { return m_nLongestGapMs; }
  CPreviewListCtrl* GetList() const { return m_pList; }

 protected:
  void CreateControls();
  void Layout();
  void ApplyFilter(bool bSelectionStays);
  // The columns from their measured texts, the path column the rest of the
  // list's width; the widest paths of rows taken since nFrom are measured.
  void FitColumns();
  void MeasurePaths(std::size_t nFrom);
  void UpdateStatus();
  void SetStatus(const CString& text);
  void ShowStatus();
  void SetBusyButtons(bool bBusy);
  void FinishOffWorker();
  void OnSelChange(UINT nID) override;

 private:
  class CTickTimer : public wxTimer {
   public:
    explicit CTickTimer(CBackupCompareDlg* pDlg) : m_pDlg(pDlg) {}
    void Notify() override { m_pDlg->OnTimer(kPreviewTimerId); }

   private:
    CBackupCompareDlg* m_pDlg;
  };

  std::vector<velm::BackupJob> m_jobs;
  velm::MirrorOptions m_defaults;
  int m_nPreselect = -1;
  bool m_bInitialized = false;
  wxChoice* m_pBackupCombo = nullptr;
  wxChoice* m_pKindCombo = nullptr;
  wxButton* m_pButtons[5] = {};  // Refresh, Skip selected, Use planned action, Run selection, Close
  wxStaticText* m_pStatus = nullptr;
  CRect m_rcStatus;
  CPreviewListCtrl* m_pList = nullptr;
  std::vector<PreviewRow> m_rows;
  std::vector<std::int32_t> m_shown;
  int m_nPathCells = 0;  // the widest path measured, with its margins
  CString m_strStatus;
  CString m_strResult;
  bool m_bShowResult = false;
  int m_nTicks = 0;
  std::int64_t m_nLastTickMs = 0;
  std::int64_t m_nLongestGapMs = 0;
  CPreviewWorkers m_workers;
  CTickTimer m_timer{this};
};
