#pragma once
// The restore page ("Restore Data"): a backup, whether to restore from its
// earlier versions (the time-stamped folders the engine keeps in
// "_Versionen" inside the target, and for two-way backups inside the source
// as well) or from the current state of the target; the versions with their
// file counts and sizes; the files and folders of the selected one, sorted
// by path so that a folder's content follows its row; and copying the
// selected files and folders (a folder with its content), or all of them,
// back into the source or into a folder the user picks, after one question
// that says how many files it replaces.
//
// The folders are read on a worker thread (CRestoreLister) whose result a
// timer takes, so a huge or looping tree never stops the window; the page
// reads them again only when the backup, its folders or the choice change,
// or on "Refresh", not on every change of the document. A restore runs on a
// task of its own that its progress window owns (CRestoreProgressDlg): the
// window and every page stay usable, this page's two restore buttons wait
// for the end, which the status bar or, after failures, a message box tells.

#include <wx/string.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/BackupJob.h"
#include "pages/KvBaseView.h"
#include "pages/MemberTimer.h"
#include "pages/RestoreWorker.h"
#include "platform/mfc/Geometry.h"

class CRestoreProgressDlg;
class wxButton;
class wxChoice;
class wxCommandEvent;
class wxListCtrl;
class wxListEvent;
class wxStaticText;
class wxWindow;

inline constexpr UINT IDC_KV_RESTORE_BACKUP = 7901;
inline constexpr UINT IDC_KV_RESTORE_SOURCE = 7902;
inline constexpr UINT IDC_KV_RESTORE_REFRESH = 7903;
inline constexpr UINT IDC_KV_RESTORE_TO_SOURCE = 7904;
inline constexpr UINT IDC_KV_RESTORE_TO_FOLDER = 7905;
inline constexpr UINT IDC_KV_RESTORE_VERSIONS = 7906;
inline constexpr UINT IDC_KV_RESTORE_FILES = 7907;
inline constexpr UINT IDC_KV_RESTORE_BACKUP_LABEL = 7950;
inline constexpr UINT IDC_KV_RESTORE_SHOW_LABEL = 7951;
inline constexpr UINT IDC_KV_RESTORE_VERSIONS_LABEL = 7952;
inline constexpr UINT IDC_KV_RESTORE_FILES_LABEL = 7953;
inline constexpr int kRestorePollMs = 50;

// Where the page's controls go below the header (96-DPI lengths scaled by
// MulDiv(n, dpi, 96)); rows grow to the controls' own heights and widths.
struct RestorePageMetrics {
  int rowMinHeight = 0;
  int labelMinHeight = 0;
  int minWidth[7] = {};  // backup label, backup, show label, show, refresh, to source, to folder
};
struct RestorePageLayout {
  CRect backupLabel, backup, showLabel, show, refresh;
  CRect toSource, toFolder;
  CRect versionsLabel, versions;
  CRect filesLabel, files;
};
RestorePageLayout LayoutRestorePage(int left, int top, int width, int bottom, UINT nDpi,
                                    const RestorePageMetrics& metrics = {});

// Asks for the folder to restore into; FALSE when the user cancels. Tests
// replace it; an empty function restores the folder dialog.
using RestoreFolderPicker = std::function<BOOL(wxWindow* pParent, CString& strFolder)>;
void SetRestoreFolderPicker(RestoreFolderPicker picker);

class CKvWiederherstellenView : public CKvBaseView {
  DECLARE_DYNCREATE(CKvWiederherstellenView)

 public:
  CKvWiederherstellenView();
  ~CKvWiederherstellenView() override;

  // Reads the versions of the chosen backup again (on the worker).
  void FillVersionList();
  // The files of the selected version (on the worker).
  void FillFileList();
  void OnRestoreToSource();
  void OnRestoreToFolder();
  // Asks, then restores the chosen rows into the destination on the restore task.
  void RestoreFiles(const CString& strDestination);
  // Takes a finished listing; the timer calls it.
  void PollLister();
  // While a restore runs: its buttons again once it has ended; the restore's timer calls it.
  void PollRestore();
  // A restore runs (started here or on an earlier instance of the page).
  bool IsRestoring() const;
  // The running restore's window; null when none runs.
  CRestoreProgressDlg* GetProgressDialog() const;
  // What the last restore ended with.
  const RestoreOutcome& GetLastRestore() const;

  const std::vector<RestoreVersion>& GetVersions() const { return m_versions; }
  const std::vector<RestoreFile>& GetFiles() const { return m_files; }
  bool IsListing() const { return m_lister.IsBusy(); }
  const ListOutcome& GetFilesOutcome() const { return m_filesOutcome; }
  wxChoice* GetBackupCombo() const { return m_pBackup; }
  wxChoice* GetSourceCombo() const { return m_pSource; }
  wxListCtrl* GetVersionList() const { return m_pVersions; }
  wxListCtrl* GetFileList() const { return m_pFiles; }
  wxStaticText* GetVersionsLabel() const { return m_pVersionsLabel; }
  wxStaticText* GetFilesLabel() const { return m_pFilesLabel; }
  wxButton* GetButton(UINT nID) const;
  // As the user would choose them.
  void ChooseBackup(int nIndex);
  void ChooseSource(int nIndex);
  void SelectVersion(int nRow);
  // How many listings were started (a document change that alters nothing
  // starts none).
  int GetListingCount() const { return m_nListings; }

 protected:
  void CreateControls() override;
  void Refresh() override;
  void Layout(int left, int top, int width, int bottom) override;

 private:
  void OnCommand(wxCommandEvent& event);
  void OnVersionSelected(wxListEvent& event);
  void OnFileSelected(wxListEvent& event);
  void ClearFiles();
  // Which backup's run made each version, from the histories.
  void NameVersionRuns();
  // The selected rows of the files list, ascending.
  std::vector<std::size_t> SelectedFileRows() const;
  void ApplyTexts();
  void ShowFiles();
  // The caption and rows of the versions list from m_versions, keeping the selection.
  void RenderVersions();
  CString VersionsCaption() const;
  void SetFilesCaption();
  // Both lists' columns from their measured texts, the path columns the rest.
  void FitColumns();
  // What the listing depends on; a refresh that changes none of it keeps the lists.
  std::wstring ListingSignature() const;
  const velm::BackupJob* ChosenJob() const;
  // The two restore buttons: off for an archive's backup and while a restore runs.
  void EnableRestoreButtons();

  wxStaticText* m_pBackupLabel = nullptr;
  wxStaticText* m_pShowLabel = nullptr;
  wxStaticText* m_pVersionsLabel = nullptr;
  wxStaticText* m_pFilesLabel = nullptr;
  wxChoice* m_pBackup = nullptr;
  wxChoice* m_pSource = nullptr;
  wxButton* m_pRefresh = nullptr;
  wxButton* m_pToSource = nullptr;
  wxButton* m_pToFolder = nullptr;
  wxListCtrl* m_pVersions = nullptr;
  wxListCtrl* m_pFiles = nullptr;
  std::vector<RestoreVersion> m_versions;
  std::vector<RestoreFile> m_files;
  ListOutcome m_filesOutcome;
  RestoreSummary m_summary;
  std::vector<wxString> m_longestPaths;  // stand for the widest path when the column is fitted
  bool m_bVersionsLimited = false;
  CRestoreLister m_lister;
  std::uint64_t m_nGeneration = 0;
  std::uint64_t m_nVersionsGeneration = 0;  // the versions listing the rows came from
  bool m_bFilling = false;
  int m_nListings = 0;
  std::wstring m_strSignature;
  CMemberTimer<CKvWiederherstellenView, &CKvWiederherstellenView::PollLister> m_timer;
  CMemberTimer<CKvWiederherstellenView, &CKvWiederherstellenView::PollRestore> m_restoreTimer;
};
