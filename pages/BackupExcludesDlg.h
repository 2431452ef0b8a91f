#pragma once
// The excludes picker "Ausnahmen aus Quellordner wählen": it scans a
// backup's source folder on a worker thread, shows the subfolders as a tree
// of check boxes and the file extensions found as a checked list, pre-set
// from the current exclude text, and on "Apply excludes" gives the exclude
// text back (see pages/ExcludesScan.h for the rules). A checked item is
// included in the backup, an unchecked one excluded.
//
// The backup editor opens it with the backup's source folder and the text of
// its exclude field and, after IDOK, puts GetResultText() into that field:
//
//   CBackupExcludesDlg dlg(strSource, strExcludes, this);
//   if (dlg.DoModal() == IDOK) SetExcludeText(dlg.GetResultText());
//
// "Apply excludes" is enabled only once the scan is done (or no scan was
// possible), so it never returns the empty text of lists not yet filled.
// The worker is cancelled and joined when the dialog ends.
//
// It is one of the backup dialogs (pages/BackupDialogCommon.h): its window
// comes from the in-memory template, 480 x 310 dialog units, resizable.
#include <wx/timer.h>

#include <memory>
#include <vector>

#include "framework/ui/Wnd.h"
#include "pages/BackupDialogCommon.h"
#include "pages/ExcludesScan.h"
#include "pages/PageTask.h"
#include "platform/mfc/CString.h"

class wxDialog;
class wxListCtrl;
class wxTreeCtrl;
class wxTreeEvent;
class wxTreeItemId;

inline constexpr UINT IDC_EXCL_FOLDERS = 7401;
inline constexpr UINT IDC_EXCL_EXTENSIONS = 7402;
inline constexpr UINT IDC_EXCL_FILES = 7403;
inline constexpr UINT IDC_EXCL_FOLDERS_ALL = 7404;
inline constexpr UINT IDC_EXCL_FOLDERS_NONE = 7405;
inline constexpr UINT IDC_EXCL_EXT_ALL = 7406;
inline constexpr UINT IDC_EXCL_EXT_NONE = 7407;
inline constexpr UINT IDC_EXCL_FILTER = 7408;
inline constexpr UINT IDC_EXCL_FILTER_EXCLUDE = 7409;
inline constexpr UINT IDC_EXCL_EXTRA = 7410;
inline constexpr UINT IDC_EXCL_HINT = 7420;
inline constexpr UINT IDC_EXCL_STATUS = 7421;
inline constexpr UINT IDC_EXCL_FOLDERS_LABEL = 7422;
inline constexpr UINT IDC_EXCL_EXT_LABEL = 7423;
inline constexpr UINT IDC_EXCL_EXTRA_LABEL = 7424;
inline constexpr UINT IDC_EXCL_SEARCH_LABEL = 7425;
inline constexpr UINT IDC_EXCL_FILES_LABEL = 7426;

// Where the controls stand for a client size and DPI. The design's rows and
// buttons grow to what the toolkit needs to show them whole.
struct ExcludesLayoutItem {
  UINT id;
  CRect rect;
};
struct ExcludesToolkitSizes {
  int editHeight = 0;
  int buttonHeight = 0;
  int smallButtonWidth = 0;   // the widest of "All" and "None"
  int filterButtonWidth = 0;  // "Exclude as filter"
  int applyButtonWidth = 0;
  int cancelButtonWidth = 0;
  int labelHeight = 0;       // one line of text
  int searchLabelWidth = 0;  // "Search:"
  int extraLabelWidth = 0;   // "Extra patterns:"
  // The widths of the texts that stand in one line above the panes.
  int hintWidth = 0;          // "Checked items are included ..."
  int foldersLabelWidth = 0;  // "Folders in source directory:"
  int extLabelWidth = 0;      // "File extensions in source directory:"
};
std::vector<ExcludesLayoutItem> ComputeExcludesLayout(int cx, int cy, UINT dpi, const ExcludesToolkitSizes& sizes);
// The narrowest client width, at least the design's 640 px, at which the hint
// and both pane headings show whole beside their buttons: the dialog's
// minimum width, so that none of them ends in an ellipsis.
int ExcludesMinClientWidth(UINT dpi, const ExcludesToolkitSizes& sizes);

class CBackupExcludesDlg : public CBackupDialogBase {
 public:
  CBackupExcludesDlg(const CString& strSource, const CString& strExcludes, CWnd* pParent = nullptr);
  ~CBackupExcludesDlg() override;

  // IDOK after "Apply excludes", else IDCANCEL.
  INT_PTR DoModal() override;
  const CString& GetResultText() const { return m_strResult; }
  const CString& GetSourceFolder() const { return m_strSource; }

  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  BOOL OnCommand(UINT nID, LPARAM lParam) override;
  void OnSize(int cx, int cy) override;

  // For the window's tests and the handlers.
  wxWindow* Item(UINT nID) const { return FindControl(nID); }
  bool IsScanDone() const { return m_bShown; }
  CExcludesModel& GetModel() { return m_model; }
  // A folder item's check box as the user sets it (with its subfolders).
  void SetFolderCheck(const wxTreeItemId& item, bool bChecked);
  // An extension row's check box as the user sets it.
  void SetExtensionCheck(long nRow, bool bChecked);
  void OnFoldersAll(bool bChecked);
  void OnExtensionsAll(bool bChecked);
  void OnFilterChanged();
  void OnExcludeAsFilter();

 private:
  void CreateControls();
  ExcludesToolkitSizes MeasureSizes() const;
  void Layout();
  void StartScan();
  void OnTimer();
  void ShowScanResult(ExcludesScanResult result);
  void FillFolderTree();
  void FillExtensionList();
  void ShowFoundStatus();
  void ShowFolderFiles(int nIndex);
  void SetStatus(const CString& strText);
  void StopWorker();

  CString m_strResult;
  CString m_strSource;
  CString m_strExcludes;
  wxTreeCtrl* m_pTree = nullptr;
  wxListCtrl* m_pFiles = nullptr;
  wxListCtrl* m_pExtensions = nullptr;
  bool m_bInitialised = false;
  bool m_bTreeFilling = false;
  bool m_bListFilling = false;
  bool m_bShown = false;    // the scan's result is shown, or no scan was possible
  bool m_bScanned = false;  // a scan's result is shown: the status line tells its counts

  CPageTask m_scan;  // reads the source folder; its result comes through OnTimer
  wxTimer m_timer;

  CExcludesModel m_model;
  std::vector<ExtensionEntry> m_entries;  // in list order
};
