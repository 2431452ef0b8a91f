#pragma once
// All backups of the project as plain text, one per line ("source =>
// target", "# " in front of a switched-off backup), edited in one field and
// turned back into a backup list on "Apply backups". A line whose source and
// target are exactly those of an existing backup keeps that backup's name,
// option overrides and ZIP settings (password included), so an unchanged
// apply changes nothing; new lines get numbered default names.
//
// The definitions page runs it through RunBackupTextDialog:
//
//   std::vector<velm::BackupJob> jobs;
//   if (RunBackupTextDialog(root->m_jobs, this, jobs))
//     ...replace the project's list by jobs, select the first, mark the document modified, hand the list to the engine
#include <wx/gdicmn.h>

#include <vector>

#include "engine/BackupJob.h"
#include "pages/BackupDialogCommon.h"

class wxStaticText;
class wxTextCtrl;
class wxButton;

inline constexpr UINT IDC_TEXT_HINT = 2100;
inline constexpr UINT IDC_TEXT_EDIT = 2101;
// The most lines of backups the dialog takes: far more than anyone keeps,
// and the parser still stops somewhere.
inline constexpr std::size_t kMaxTextDialogBackups = 100000;

// The text the dialog shows for a list: velm::FormatPairList of the pairs.
CString FormatBackupText(const std::vector<velm::BackupJob>& jobs);
// Reads the text back against the old list. 0 and the new list in result
// when every line is usable, else the 1-based number of the first unusable
// line (result untouched).
unsigned ApplyBackupText(const CString& text, const std::vector<velm::BackupJob>& oldJobs,
                         std::vector<velm::BackupJob>& result);
// The message for an unusable line in the user's language.
CString BackupTextLineMessage(unsigned nLine);

// Runs the dialog; TRUE and the new list in result after "Apply backups".
BOOL RunBackupTextDialog(const std::vector<velm::BackupJob>& jobs, CWnd* pParent, std::vector<velm::BackupJob>& result);

class CBackupTextDlg : public CBackupDialogBase {
  DECLARE_DYNAMIC(CBackupTextDlg)

 public:
  CBackupTextDlg(const std::vector<velm::BackupJob>& jobs, CWnd* pParent = nullptr);
  ~CBackupTextDlg() override;

  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnSize(int cx, int cy) override;
  void LayoutControls();

  const std::vector<velm::BackupJob>& GetResult() const { return m_result; }
  // The smallest client size the dialog can be dragged to, in pixels.
  wxSize GetMinimumClientSize() const;

 private:
  std::vector<velm::BackupJob> m_result;
  std::vector<velm::BackupJob> m_old;
  wxStaticText* m_pHint = nullptr;
  wxTextCtrl* m_pEdit = nullptr;
  wxButton* m_pOk = nullptr;
  wxButton* m_pCancel = nullptr;
  bool m_bInitialized = false;
};
