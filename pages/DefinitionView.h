#pragma once
// The definitions page ("Configure Backups"): the project's backups in a
// list with a check box each, the commands above it (new through the
// wizard, duplicate, delete, preview, default options, edit as text) and
// below it the editor of the selected backup, which writes into the
// project's list as the user types, except the two folders and the two
// pattern fields: these are taken once their field is left (the focus goes
// elsewhere, Enter, a picker, the swap, the page is left or the project
// stored). Each prefix of a typed path is another folder that a run would
// back up into or out of, and a pattern half typed ("*" on the way to
// "*.xlsx") can hand a mirror target files that the whole one leaves alone.
// While the selected backup runs the
// editor is locked; the page looks every 500 ms whether that changed.
//
// The engine's records are matched to the backups by their folders (see
// MapBackupsToEngine), never by place: after a delete or an edit as text the
// engine may still hold its old order until its run ends.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/BackupJob.h"
#include "pages/BackupEditor.h"
#include "pages/DefinitionLayout.h"
#include "pages/DefinitionModel.h"
#include "pages/DeletionNotice.h"
#include "pages/KvBaseView.h"
#include "pages/MemberTimer.h"

class wxButton;
class wxCheckBox;
class wxChoice;
class wxCommandEvent;
class wxListCtrl;
class wxListEvent;
class wxStaticBox;
class wxStaticText;
class wxTextCtrl;
class wxWindow;

inline constexpr int kDefinitionPollMs = 500;

class CKvDefinitionView : public CKvBaseView {
  DECLARE_DYNCREATE(CKvDefinitionView)

 public:
  CKvDefinitionView();
  ~CKvDefinitionView() override;

  // The list and the editor as the project holds them now.
  void FillJobList();
  void LoadEditor();
  // Reads the editor's fields into the selected backup when they changed it.
  // bReadValue false: the value field is not read (the schedule kind changed).
  // bTakeTyped false: the backup keeps its stored folders and patterns,
  // whatever their fields show while they are being typed.
  void SaveEditor(bool bReadValue = true, bool bTakeTyped = false);
  // The password field's hint: it asks for a missing password.
  CString PasswordCue() const;
  // FALSE when no secret store answers and the user does not want the
  // password in the project file.
  bool ConfirmPasswordSaving();
  // The folder and pattern fields as typed into the selected backup (when
  // they changed it); what the leaving of such a field does.
  void CommitTyped();
  void PushJobs();
  // Whether the backup at this place of the project's list runs now.
  bool IsJobRunning(int nIndex);
  // The poll step: reloads the editor when the selected backup started or stopped.
  void OnPoll();

  // The commands, as their buttons run them.
  BOOL OnPageCommand(UINT nID);
  void OnNewBackup();
  void OnDuplicateBackup();
  void OnDeleteBackup();
  void OnPreview();
  void OnDefaultOptions();
  void OnEditAsText();
  void OnToggleAdvanced();
  void OnPickSource();
  void OnPickTarget();
  void OnSwapFolders();
  void OnPickExcludes();

  int GetSelected() const { return m_nSelected; }
  // Selects the backup at this place and loads the editor.
  void Select(int nIndex);
  bool IsLocked() const { return m_bLocked; }
  bool IsAdvancedShown() const { return m_bAdvanced; }
  wxListCtrl* GetList() const { return m_pList; }
  wxWindow* GetControl(UINT nID) const;
  // The texts of a row of the list as shown (column 0 is the check box).
  CString GetCellText(int nRow, int nColumn) const;
  bool IsRowChecked(int nRow) const;
  CString GetSummaryText() const { return m_strSummary; }
  CString GetWarningText() const { return m_strWarning; }
  BOOL IsPollTimerRunning() const { return m_timer.IsRunning(); }
  // Whether the target of the selected backup is being counted for the warning line.
  bool IsCountingTarget() const { return m_targetOnly.IsBusy(); }
  // The layout last applied, as computed.
  const DefinitionPageLayout& GetLastLayout() const { return m_layout; }

 protected:
  void CreateControls() override;
  void Refresh() override;
  void Layout(int left, int top, int width, int bottom) override;
  void OnUpdate(CView* pSender, LPARAM lHint, CObject* pHint) override;
  // The page is left: folders and patterns still being typed are taken.
  void StoreFields() override;
  int GetContentBottom() const override { return m_layout.contentBottom; }

 private:
  std::vector<velm::BackupJob>* Jobs() const;
  bool HasSelection() const;
  void AfterListChange();
  void MarkModified();
  void FillJobRow(int nRow);
  void ApplyTexts();
  void FitColumns();
  void KeepSelectedRowInView();
  void UpdateWarning();
  // Wraps the warning's text to this width (none at 0); its number of lines.
  int WrapWarning(int nWidth);
  void UpdateModeSummary();
  void SetEditorFields(const BackupEditorFields& f);
  BackupEditorFields GetEditorFields() const;
  // The engine's current view of the project's backups: per project index,
  // whether it runs and whether its target folds case.
  void ReadEngine(std::vector<bool>* pRunning, TargetFoldsCase* pFolds);
  // A backup whose run began or ended since the last look: its target's
  // count is made anew.
  void ForgetCountsOfNewRuns();

  void OnButton(wxCommandEvent& event);
  void OnEditorEvent(wxCommandEvent& event);
  void OnListChecked(wxListEvent& event, bool bChecked);
  void OnListSelected(wxListEvent& event);

  int m_nSelected = -1;
  bool m_bFilling = false;
  bool m_bFillingList = false;  // FillJobList fits the columns once at its end
  bool m_bLocked = false;
  bool m_bAdvanced = false;
  // The value field's text as loaded: only a change of it makes an override.
  CString m_strLoadedValue;
  EditorValueProblem m_valueProblem = EditorValueProblem::None;
  // The folders last typed were refused (identical or nested).
  bool m_bFoldersRefused = false;
  bool m_bFoldersOnPseudoFileSystem = false;
  // A folder or pattern field was typed into and not yet taken; the fields
  // as last loaded, so that a reload of the same backup keeps what is typed.
  bool m_bTyped = false;
  BackupEditorFields m_loaded;
  // The user agreed to keep the selected backup's password in the project
  // file; the fields do not show it.
  bool m_bPasswordInFile = false;
  // Counts the files a mirror would remove from the selected backup's target.
  CTargetOnlyCounter m_targetOnly;
  // Per backup (its folders): the start of its run under way and the end of
  // its last one, as the engine told them at the last look.
  using RunStamp = std::pair<std::int64_t, std::int64_t>;
  std::map<std::pair<std::wstring, std::wstring>, RunStamp> m_runStamps;
  bool m_bRunStampsTaken = false;
  CString m_strSummary;
  CString m_strWarning;
  int m_nWarningLines = 1;  // as the layout last made room for

  wxButton* m_pCommands[kDefinitionButtonCount] = {};
  wxButton* m_pToggle = nullptr;
  wxListCtrl* m_pList = nullptr;
  std::map<UINT, wxWindow*> m_controls;
  DefinitionPageLayout m_layout;
  CMemberTimer<CKvDefinitionView, &CKvDefinitionView::OnPoll> m_timer;
};
