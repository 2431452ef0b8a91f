#pragma once
// The history page ("Backup History"): the recorded runs of every backup of
// the project, or of one, newest first, optionally only those that need the
// user's attention (failed, aborted, or deletions held back); the files that
// failed in the selected run with the engine's error text; and the export of
// the histories as a text report. The page only reads the history files the
// engine writes; it reads them on every refresh and filter change and never
// polls.
#include <functional>
#include <vector>

#include "engine/RunHistory.h"
#include "pages/KvBaseView.h"
#include "platform/mfc/Geometry.h"

class wxButton;
class wxCheckBox;
class wxChoice;
class wxCommandEvent;
class wxListCtrl;
class wxListEvent;
class wxStaticText;
class wxTextCtrl;
class wxWindow;

inline constexpr UINT IDC_KV_HISTORY_BACKUP = 7801;
inline constexpr UINT IDC_KV_HISTORY_ERRORS_ONLY = 7802;
inline constexpr UINT IDC_KV_HISTORY_REFRESH = 7803;
inline constexpr UINT IDC_KV_HISTORY_EXPORT = 7804;
inline constexpr UINT IDC_KV_HISTORY_RUNS = 7805;
inline constexpr UINT IDC_KV_HISTORY_DETAILS = 7806;
inline constexpr UINT IDC_KV_HISTORY_BACKUP_LABEL = 7850;
inline constexpr UINT IDC_KV_HISTORY_DETAILS_LABEL = 7851;
inline constexpr int kHistoryColumnCount = 11;

// Where the page's controls go below the header (lengths for 96 DPI scaled
// by MulDiv(n, dpi, 96)). The top row keeps the design's widths and gaps and
// widens a control to its own minimum; a row that does not fit wraps.
struct HistoryPageMetrics {
  int rowMinHeight = 0;    // the tallest control of the top row
  int labelMinHeight = 0;  // the details caption
  int minWidth[5] = {};    // label, combo, check box, refresh, export
};
struct HistoryPageLayout {
  CRect backupLabel, backup, errorsOnly, refresh, exportLog;
  CRect runs;
  CRect detailsLabel;
  CRect details;
};
HistoryPageLayout LayoutHistoryPage(int left, int top, int width, int bottom, UINT nDpi,
                                    const HistoryPageMetrics& metrics = {});

// The widths of the run list's columns for a list whose rows are nListWidth
// wide. Each column needs room for its heading and for its widest cell;
// where they fit, every column gets that and the result column the rest,
// so that the columns end at the list's right edge. Where they do not, a
// heading with a blank goes on two lines, and then the free texts give way
// in this order: the result down to its first floor (the widest result but
// a failed start's reason); then, each never narrower than its heading, the
// backup's name; the mode and scope; the result. A column that gives way keeps its short
// cells whole and ends its long ones in an ellipsis. The time stamp, the
// counts, the data and the duration never give way: a number cut short
// reads as another number. Where even that does not fit, the list scrolls
// sideways; no heading is cut.
inline constexpr int kHistoryResultColumn = 4;
struct HistoryColumnNeed {
  int heading = 0;         // the heading on one line, with its margins
  int headingWrapped = 0;  // on two lines (0: it cannot wrap)
  int cells = 0;           // the widest cell, with its margins
  int firstFloor = 0;      // the result's: how far it gives way first (0: not at all)
};
struct HistoryColumnFit {
  std::vector<int> widths;
  bool twoLineHeadings = false;  // some heading is narrower than its one line
};
HistoryColumnFit FitHistoryColumns(int nListWidth, const std::vector<HistoryColumnNeed>& needs);

// One shown run: the backup's index in the project and its record.
struct HistoryRow {
  int backup = 0;
  velm::RunRecord run;
};

// The runs of the histories (histories[i] of backup i, newest first) that
// the page shows for a backup choice (-1: all) and the filter, newest
// first. The filter keeps runs with errors, aborted runs and runs that held
// back deletions.
std::vector<HistoryRow> SelectHistoryRows(const std::vector<std::vector<velm::RunRecord>>& histories, int nBackup,
                                          bool bErrorsOnly);
// The texts of the eleven columns of a row; a ZIP backup's mode reads
// "ZIP-Archiv" / "ZIP Archive".
std::vector<CString> FormatHistoryRow(const HistoryRow& row, const CString& strBackupName, bool bZip = false);
// The details text of a run.
CString FormatRunDetails(const velm::RunRecord& run);

// Asks where to save the export; FALSE when the user cancels. Tests replace
// it; an empty function restores the file dialog.
using HistoryExportPicker = std::function<BOOL(wxWindow* pParent, CString& strPath)>;
void SetHistoryExportPicker(HistoryExportPicker picker);

class CKvHistorieView : public CKvBaseView {
  DECLARE_DYNCREATE(CKvHistorieView)

 public:
  CKvHistorieView();
  ~CKvHistorieView() override;

  void FillRunList();
  void ShowRunDetails();
  void ExportLog();

  // The state folder the histories are read from.
  CString GetStateFolder() const;
  const std::vector<HistoryRow>& GetRows() const { return m_rows; }
  wxChoice* GetBackupCombo() const { return m_pBackup; }
  wxCheckBox* GetErrorsOnlyCheck() const { return m_pErrorsOnly; }
  wxListCtrl* GetRunList() const { return m_pRuns; }
  wxTextCtrl* GetDetailsEdit() const { return m_pDetails; }
  wxButton* GetButton(UINT nID) const;
  // Selects a backup in the combo (0: all) or sets the filter, as the user would.
  void ChooseBackup(int nIndex);
  void SetErrorsOnly(bool bOn);
  void SelectRow(int nRow);

 protected:
  void CreateControls() override;
  void Refresh() override;
  void Layout(int left, int top, int width, int bottom) override;

 private:
  void OnCommand(wxCommandEvent& event);
  void OnRunSelected(wxListEvent& event);
  void ApplyTexts();
  // Sets the columns' widths for the list's width, the headings and the cells
  // shown, and the heading row's height for one or two lines.
  void FitColumns();
  // Paints the heading row: the toolkit's puts a heading on one line only.
  void PaintHeadings();
  int TwoLineHeadingHeight() const;
  std::vector<std::vector<velm::RunRecord>> LoadHistories() const;

  wxStaticText* m_pBackupLabel = nullptr;
  wxChoice* m_pBackup = nullptr;
  wxCheckBox* m_pErrorsOnly = nullptr;
  wxButton* m_pRefresh = nullptr;
  wxButton* m_pExport = nullptr;
  wxListCtrl* m_pRuns = nullptr;
  wxStaticText* m_pDetailsLabel = nullptr;
  wxTextCtrl* m_pDetails = nullptr;
  std::vector<HistoryRow> m_rows;
  wxWindow* m_pHeadings = nullptr;  // the list's heading row, when it has one
  int m_nOneLineHeadingHeight = 0;
  bool m_bTwoLineHeadings = false;
};
