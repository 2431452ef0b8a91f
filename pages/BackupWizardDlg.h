#pragma once
// The new-backup wizard: four steps (what, where to, when, review), each
// checked before the next is shown; "Create backup" on the last step gives a
// backup with its name, folders, enabled flag and schedule; everything else
// it inherits from the project's default options.
//
// The definitions page runs it through RunBackupWizard:
//
//   velm::BackupJob job;
//   if (RunBackupWizard(root->m_defaults, static_cast<int>(root->m_jobs.size()) + 1, this, job))
//     ...append job to the project's list, select it, mark the document modified, hand the list to the engine
//
// The rules of the steps are plain functions below (tested without a window);
// the dialog reads its controls into a CWizardInput and asks them.
#include <wx/font.h>

#include <optional>
#include <vector>

#include "engine/BackupJob.h"
#include "engine/MirrorOptions.h"
#include "pages/BackupDialogCommon.h"

class wxButton;
class wxChoice;
class wxStaticText;
class wxTextCtrl;
class wxWindow;

// ------------------------------------------------------------------- rules

// What the user entered, as the controls hold it.
struct CWizardInput {
  CString strName;
  CString strSource;
  CString strTarget;
  int nSchedule = -1;  // index of the schedule list, -1: no selection
  CString strInterval;
  CString strTime;
};

// The field a failed step puts the focus on.
enum class WizardField { None, Source, Target, Interval, Time };

// The backup the input describes (empty name: "Backup N" with the number).
velm::BackupJob BuildWizardJob(const CWizardInput& input, const velm::MirrorOptions& defaults, int nBackupNumber);
// The message of a failed step in the user's language and the field to
// focus, or an empty text when the step may be left. Steps 0 and 1 look at
// the disk (the source must be an existing folder; the pair checks).
CString ValidateWizardStep(int nStep, const CWizardInput& input, const velm::MirrorOptions& defaults, int nBackupNumber,
                           WizardField* pField = nullptr);
// What the target step says without keeping the user on it: the files of
// the target that a deleting mirror would remove (FormatTargetOnlyFiles),
// or an empty text. Looks at the disk.
CString WizardTargetNotice(const velm::BackupJob& job, const velm::MirrorOptions& defaults);
// The review text of the backup under its effective options, lines ended by
// "\r\n", with the target notice and the pair checks' findings (the disk is
// looked at) at the end; strTargetNotice is the notice when it is known.
CString BuildWizardSummary(const velm::BackupJob& job, const velm::MirrorOptions& defaults,
                           const std::optional<CString>& strTargetNotice = std::nullopt);

// Runs the wizard modally; TRUE and the new backup in job after "Create
// backup", FALSE (job untouched) after Cancel.
BOOL RunBackupWizard(const velm::MirrorOptions& defaults, int nBackupNumber, CWnd* pParent, velm::BackupJob& job);

// ------------------------------------------------------------------ dialog

inline constexpr UINT IDC_WIZ_NEXT = 8101;
inline constexpr UINT IDC_WIZ_BACK = 8102;
inline constexpr UINT IDC_WIZ_PICK_SOURCE = 8103;
inline constexpr UINT IDC_WIZ_PICK_TARGET = 8104;
inline constexpr UINT IDC_WIZ_SCHEDULE = 8105;
inline constexpr UINT IDC_WIZ_TITLE = 8110;
inline constexpr UINT IDC_WIZ_HINT = 8111;
inline constexpr UINT IDC_WIZ_ERROR = 8112;
inline constexpr UINT IDC_WIZ_FIRST_LABEL = 8120;
inline constexpr UINT IDC_WIZ_NAME = 8201;
inline constexpr UINT IDC_WIZ_SOURCE = 8203;
inline constexpr UINT IDC_WIZ_TARGET = 8211;
inline constexpr UINT IDC_WIZ_INTERVAL = 8223;
inline constexpr UINT IDC_WIZ_TIME = 8225;
inline constexpr UINT IDC_WIZ_REVIEW = 8300;
inline constexpr int kWizardSteps = 4;

class CBackupWizardDlg : public CBackupDialogBase {
  DECLARE_DYNAMIC(CBackupWizardDlg)

 public:
  CBackupWizardDlg(const velm::MirrorOptions& defaults, int nBackupNumber, CWnd* pParent = nullptr);
  ~CBackupWizardDlg() override;

  BOOL OnInitDialog() override;
  // The dialog ends with IDOK only through Next on the last step.
  void OnOK() override {}
  BOOL OnCommand(UINT nID, LPARAM lParam) override;

  void OnNext();
  void OnBack();
  void OnPickSource();
  void OnPickTarget();
  void OnScheduleChanged();

  void ShowStep(int nStep);
  BOOL ValidateStep(int nStep);
  void BuildJob();
  CString BuildSummary();

  // The backup after IDOK.
  const velm::BackupJob& GetJob() const { return m_job; }
  int GetStep() const { return m_nStep; }
  CWizardInput ReadInput() const;
  // How often the pair checks that look at the disk ran (they run when a
  // step is left or the review is shown, never while the user types).
  int GetDiskCheckCount() const { return m_nDiskChecks; }

 protected:
  void OnSelChange(UINT nID) override;

 private:
  void CreateControls();
  wxStaticText* AddStepLabel(int nStep, const CString& strText, int y, int nWidth);
  wxTextCtrl* AddStepEdit(int nStep, UINT& nID, int x, int y, int nWidth, std::uint32_t nExtraStyle);
  void SetError(const CString& strText);

  velm::BackupJob m_job;
  velm::MirrorOptions m_defaults;
  int m_nBackupNumber;
  int m_nStep = 0;
  wxFont m_normalFont;
  wxFont m_titleFont;
  std::vector<wxWindow*> m_steps[kWizardSteps];
  UINT m_nNextLabelId = IDC_WIZ_FIRST_LABEL;
  int m_nDiskChecks = 0;
  // The target notice of the folders it was last shown for: Next on the
  // target step stops once to show it, and goes on when pressed again.
  std::optional<CString> m_strTargetNotice;
  CString m_strNoticeFolders;
  wxStaticText* m_pTitle = nullptr;
  wxStaticText* m_pHint = nullptr;
  wxStaticText* m_pError = nullptr;
  wxTextCtrl* m_pName = nullptr;
  wxTextCtrl* m_pSource = nullptr;
  wxTextCtrl* m_pTarget = nullptr;
  wxTextCtrl* m_pInterval = nullptr;
  wxTextCtrl* m_pTime = nullptr;
  wxTextCtrl* m_pReview = nullptr;
  wxChoice* m_pSchedule = nullptr;
  wxButton* m_pPickSource = nullptr;
  wxButton* m_pPickTarget = nullptr;
  wxButton* m_pBack = nullptr;
  wxButton* m_pNext = nullptr;
  wxButton* m_pCancel = nullptr;
};
