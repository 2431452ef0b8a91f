/*
 * Guides the user through four steps and turns the entries into one velm::BackupJob. The plain
 * functions at the top hold the rules and work on a CWizardInput. The dialog class below them owns
 * the controls, reads them into such an input on demand and hands it to those functions. Next runs
 * ValidateStep and then ShowStep, or ends the dialog on the last step; Back goes straight to
 * ShowStep. The result of the last target scan is kept together with the two folders it belongs
 * to, so the target step and the review can share it.
 */
#include "pages/BackupWizardDlg.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <utility>

#include "engine/EngineTexts.h"
#include "engine/FsHelpers.h"
#include "engine/PairValidation.h"
#include "engine/PathResolve.h"
#include "framework/ui/WxText.h"
#include "framework/util/LangText.h"
#include "pages/DeletionNotice.h"
#include "platform/os/FileSystemKinds.h"
#include "resources/ResourceTemplates.h"

namespace {

// Takes English first and German second, while GetLangText wants German first; the swap happens
// here and nowhere else in these functions.
CString Lang(const wchar_t* pszEnglish, const wchar_t* pszGerman) { return GetLangText(pszGerman, pszEnglish); }

// Puts the number into the translated pattern, so 3 gives "Backup 3" or "Sicherung 3". Both
// patterns must keep exactly one %d for the int argument.
CString DefaultName(int nNumber) {
  CString s;
  s.Format(Lang(L"Backup %d", L"Sicherung %d").GetString(), nNumber);
  return s;
}

// Title and hint of one step in both languages, chosen through Lang when the step is shown.
struct StepText {
  const wchar_t* titleEn;
  const wchar_t* titleDe;
  const wchar_t* hintEn;
  const wchar_t* hintDe;
};
// Indexed by the step number from 0, so the order must match the steps in CreateControls and
// ValidateWizardStep. If kWizardSteps grows without a new entry here, the extra entry holds null
// pointers and ShowStep would pass them on as texts.
const StepText kSteps[kWizardSteps] = {
    {L"What do you want to back up?", L"Was möchten Sie sichern?",
     L"Choose the folder with the files you want to protect, for example your documents or photos.",
     L"Wählen Sie den Ordner mit den Dateien, die Sie schützen möchten, zum Beispiel Ihre Dokumente oder Fotos."},
    {L"Where should the backup go?", L"Wohin soll gesichert werden?",
     L"Choose a folder on another drive, for example an external disk or a network drive.",
     L"Wählen Sie einen Ordner auf einem anderen Laufwerk, zum Beispiel einer externen Festplatte oder einem "
     L"Netzlaufwerk."},
    {L"When should the backup run?", L"Wann soll gesichert werden?",
     L"With \"Continuously\" your backup always stays up to date. You can also start it manually at any time.",
     L"Mit \"Laufend\" bleibt Ihre Sicherung immer aktuell. Sie können die Sicherung jederzeit auch von Hand "
     L"starten."},
    {L"Done: please review your settings", L"Fertig: Bitte prüfen Sie Ihre Angaben",
     L"You can change advanced options such as filters or versions at any time after creating the backup.",
     L"Erweiterte Optionen wie Filter oder Versionen können Sie nach dem Erstellen jederzeit unter \"Sicherung "
     L"bearbeiten\" ändern."},
};

}  // namespace

// ------------------------------------------------------------------- rules

velm::BackupJob BuildWizardJob(const CWizardInput& input, const velm::MirrorOptions& defaults, int nBackupNumber) {
  // Can be called on half-filled or invalid input: it reports nothing and falls back to usable
  // values, because ValidateWizardStep does the complaining. Name, folders, enabled flag and
  // schedule are written here; the other members stay as BackupJob initialises them.
  velm::BackupJob job;
  job.name = TrimEditText(input.strName);
  if (job.name.IsEmpty()) job.name = DefaultName(nBackupNumber);
  job.pair.enabled = true;
  job.pair.src = TrimEditText(input.strSource).GetStdString();
  job.pair.dst = TrimEditText(input.strTarget).GetStdString();
  // No selection (-1) becomes 0, the first schedule in the list, and values above 4 become 4, so
  // the cast below stays within the five entries the wizard offers.
  const int nSchedule = std::clamp(input.nSchedule < 0 ? 0 : input.nSchedule, 0, 4);
  job.pair.run = static_cast<velm::Schedule>(nSchedule);
  // Interval and time are stored just for the schedule that uses them, 1 and 2. Text left in the
  // field of another schedule has no effect on the job.
  if (nSchedule == 1) {
    // The floor of 1 keeps a zero or negative interval out of the job, even when it is built
    // before the step has been checked: "0" is stored as 1.
    job.pair.intervalMin = std::max(1, ParseEditInt(input.strInterval, defaults.intervalMin));
  } else if (nSchedule == 2) {
    int nMinute = 0;
    // A time that cannot be parsed leaves dailyMinute at its initial value. A valid one is stored
    // as minutes since midnight, so 22:30 becomes 22 * 60 + 30 = 1350.
    if (ParseTimeOfDay(input.strTime, nMinute)) job.pair.dailyMinute = nMinute;
  }
  return job;
}

// Checks one step and stops at its first error. A step without rules, such as the review (3),
// falls through all branches and returns an empty text. The field is set before the checks, and
// line by line the error text decides whether it counts.
CString ValidateWizardStep(int nStep, const CWizardInput& input, const velm::MirrorOptions& defaults, int nBackupNumber,
                           WizardField* pField) {
  WizardField field = WizardField::None;
  CString strError;
  if (nStep == 0) {
    // The text as typed: a placeholder only the engine resolves is no folder here.
    const CString strSource = TrimEditText(input.strSource);
    field = WizardField::Source;
    if (strSource.IsEmpty()) {
      strError =
          Lang(L"Please choose the folder to back up.", L"Bitte wählen Sie den Ordner aus, der gesichert werden soll.");
    } else {
      // A folder reached through a link is a folder: the run resolves it once.
      const velm::FileStat st = velm::StatPath(velm::ResolveRootLink(strSource.GetStdString()));
      // A failed stat and a plain file are reported with the same message as a missing folder. The
      // file system kind is looked at just for an existing folder.
      if (!st.exists || st.statError || !st.isDir)
        strError = Lang(L"This source folder does not exist. Choose an existing folder.",
                        L"Dieser Quellordner existiert nicht. Wählen Sie einen vorhandenen Ordner aus.");
      else if (!kv::os::PseudoFileSystemOf(velm::ResolveRootLink(strSource.GetStdString())).empty())
        strError = velm::PairIssueText(velm::PairIssue::PseudoFileSystem);
    }
  } else if (nStep == 1) {
    field = WizardField::Target;
    if (TrimEditText(input.strTarget).IsEmpty()) {
      strError = Lang(L"Please choose the target folder.", L"Bitte wählen Sie den Zielordner aus.");
    } else {
      // The pair checks need a complete job, so one is built from the whole input, including the
      // source from step 0 and the schedule that the user may not have reached yet.
      const velm::BackupJob job = BuildWizardJob(input, defaults, nBackupNumber);
      const velm::MirrorOptions eff = velm::EffectiveOptions(defaults, job.pair);
      // Three findings keep the user on this step, and the first of them in ValidatePair's order
      // is the one shown. Other findings do not block here; BuildWizardSummary lists them in the
      // review under "Please note:".
      for (velm::PairIssue issue : velm::ValidatePair(eff, job.pair, true)) {
        if (issue == velm::PairIssue::Nested || issue == velm::PairIssue::SourceMissing ||
            issue == velm::PairIssue::PseudoFileSystem) {
          strError = velm::PairIssueText(issue);
          break;
        }
      }
    }
  } else if (nStep == 2) {
    // Schedules other than 1 and 2 have no extra field, so they pass, as does a list without a
    // selection.
    if (input.nSchedule == 2) {
      int nMinute = 0;
      field = WizardField::Time;
      if (!ParseTimeOfDay(input.strTime, nMinute))
        strError = Lang(L"Please enter a valid time as HH:MM, for example 22:30.",
                        L"Bitte geben Sie eine gültige Uhrzeit im Format HH:MM ein, zum Beispiel 22:30.");
    } else if (input.nSchedule == 1) {
      field = WizardField::Interval;
      // Passes 0 where BuildWizardJob passes the default interval: here the entry must itself
      // yield at least 1, so that a default does not hide a bad entry from the user.
      if (ParseEditInt(input.strInterval, 0) < 1)
        strError = Lang(L"Please enter an interval of at least 1 minute.",
                        L"Bitte geben Sie einen Abstand von mindestens 1 Minute ein.");
    }
  }
  // The focus field is reported just together with an error; a passed step gives None, although
  // field was set above.
  if (pField) *pField = strError.IsEmpty() ? WizardField::None : field;
  return strError;
}

CString WizardTargetNotice(const velm::BackupJob& job, const velm::MirrorOptions& defaults) {
  const velm::MirrorOptions eff = velm::EffectiveOptions(defaults, job.pair);
  std::uint64_t files = 0;
  // A count that returns false and a count of zero both give the empty text, which callers take as
  // nothing to say.
  if (!CountTargetOnlyFiles(eff, job.pair, nullptr, files) || files == 0) return CString();
  return FormatTargetOnlyFiles(files, eff.deleteMode);
}

CString BuildWizardSummary(const velm::BackupJob& job, const velm::MirrorOptions& defaults,
                           const std::optional<CString>& strTargetNotice) {
  const velm::MirrorOptions eff = velm::EffectiveOptions(defaults, job.pair);
  CString strVersions;
  // Works on the effective options, not on the job alone, because the wizard sets no delete mode
  // or mode itself and both come from the defaults.
  if (eff.deleteMode == velm::DeleteMode::Versions) {
    // Below 1 there is no number of days to name, so the sentence leaves the period out; with
    // keepDays 30 the other branch writes "for 30 days".
    if (eff.keepDays < 1) {
      strVersions = Lang(L"Changed and deleted files are kept as earlier versions.",
                         L"Geänderte und gelöschte Dateien bleiben als frühere Version erhalten.");
    } else {
      strVersions.Format(Lang(L"Changed and deleted files are kept as earlier versions for %d days.",
                              L"Geänderte und gelöschte Dateien bleiben %d Tage als frühere Version erhalten.")
                             .GetString(),
                         eff.keepDays);
    }
  } else if (eff.deleteMode == velm::DeleteMode::Recycle) {
    strVersions = Lang(L"Deleted files go to the recycle bin; earlier versions are not kept.",
                       L"Gelöschte Dateien kommen in den Papierkorb; frühere Versionen werden nicht aufbewahrt.");
  } else {
    strVersions = Lang(L"Earlier versions are not kept. Replaced and deleted files cannot be restored.",
                       L"Es werden keine früheren Versionen aufbewahrt. Ersetzte und gelöschte Dateien sind nicht "
                       L"wiederherstellbar.");
  }
  CString strType;
  if (eff.mode == velm::SyncMode::Update)
    strType = Lang(L"Update", L"Aktualisieren");
  else if (eff.mode == velm::SyncMode::TwoWay)
    strType = Lang(L"Two-way", L"Zwei-Wege");
  else
    strType = Lang(L"Mirror", L"Spiegeln");

  CString s;
  // Writes the label, the value indented by four spaces on its own line, and a blank line as
  // separator. The last item omits the blank line because the notes below bring their own.
  auto item = [&s](const CString& strLabel, const CString& strValue, bool bLast) {
    s += strLabel + L"\r\n    " + strValue + L"\r\n";
    if (!bLast) s += L"\r\n";
  };
  item(L"Name:", job.name, false);
  item(Lang(L"Source folder:", L"Quellordner:"), CString(job.pair.src), false);
  item(Lang(L"Target folder:", L"Zielordner:"), CString(job.pair.dst), false);
  item(Lang(L"Type:", L"Art der Sicherung:"), strType, false);
  item(Lang(L"Schedule:", L"Zeitplan:"), CString(velm::ScheduleText(eff)), false);
  item(Lang(L"Earlier versions:", L"Frühere Versionen:"), strVersions, true);
  // Unlike the target step, which stops at three kinds of finding, the review lists every issue
  // returned here.
  const std::vector<velm::PairIssue> issues = velm::ValidatePair(eff, job.pair, true);
  // An optional without a value means the notice is not known and the target must be scanned now.
  // An optional holding an empty text means it was scanned and there is nothing to report, so no
  // second scan is made.
  const CString notice = strTargetNotice ? *strTargetNotice : WizardTargetNotice(job, defaults);
  if (!issues.empty() || !notice.IsEmpty()) {
    s += L"\r\n" + Lang(L"Please note:", L"Bitte beachten Sie:") + L"\r\n";
    if (!notice.IsEmpty()) s += CString(L"    - ") + notice + L"\r\n";
    for (velm::PairIssue issue : issues) s += CString(L"    - ") + velm::PairIssueText(issue) + L"\r\n";
  }
  return s;
}

BOOL RunBackupWizard(const velm::MirrorOptions& defaults, int nBackupNumber, CWnd* pParent, velm::BackupJob& job) {
  CBackupWizardDlg dlg(defaults, nBackupNumber, pParent);
  if (dlg.DoModal() != IDOK) return FALSE;
  // GetJob returns a reference into dlg, so the job is copied out while the dialog object still
  // exists.
  job = dlg.GetJob();
  return TRUE;
}

// ------------------------------------------------------------------ dialog

IMPLEMENT_DYNAMIC(CBackupWizardDlg, CBackupDialogBase)

CBackupWizardDlg::CBackupWizardDlg(const velm::MirrorOptions& defaults, int nBackupNumber, CWnd* pParent)
    : CBackupDialogBase(pParent), m_defaults(defaults), m_nBackupNumber(nBackupNumber) {
  InitTemplate(Lang(L"Create new backup", L"Neue Sicherung erstellen"), 330, 255, 0);
}

CBackupWizardDlg::~CBackupWizardDlg() = default;

// ShowStep comes last because it works on the controls made by CreateControls and fills in the
// title, the hint and the caption of Next, which are created empty.
BOOL CBackupWizardDlg::OnInitDialog() {
  CBackupDialogBase::OnInitDialog();
  CreateControls();
  ShowStep(0);
  return TRUE;
}

// y is in unscaled design units and goes through Px here, while nWidth must already be in pixels.
// The label joins its step's list, which ShowStep uses for showing and hiding.
wxStaticText* CBackupWizardDlg::AddStepLabel(int nStep, const CString& strText, int y, int nWidth) {
  const int m = Px(20);
  wxStaticText* w =
      AddLabel(m_nNextLabelId++, strText, CRect(m, Px(y), m + nWidth, Px(y) + Px(20)), ResStyle::SS_CENTERIMAGE);
  if (w) {
    w->SetFont(m_normalFont);
    m_steps[nStep].push_back(w);
  }
  return w;
}

// As in AddStepLabel, y is unscaled, but x and nWidth are pixels. nID is an output: the ID depends
// on how many controls the step already has.
wxTextCtrl* CBackupWizardDlg::AddStepEdit(int nStep, UINT& nID, int x, int y, int nWidth, std::uint32_t nExtraStyle) {
  // The IDs match the IDC_WIZ_ constants only while the creation order stays as it is. The
  // interval field follows a label, the list and another label, so it gets 8200 + 20 + 3 = 8223,
  // IDC_WIZ_INTERVAL. Adding a control before an edit field shifts its ID.
  nID = 8200 + 10 * static_cast<UINT>(nStep) + static_cast<UINT>(m_steps[nStep].size());
  wxTextCtrl* w = AddEdit(nID, CRect(x, Px(y), x + nWidth, Px(y) + Px(24)), nExtraStyle);
  if (w) {
    w->SetFont(m_normalFont);
    m_steps[nStep].push_back(w);
  }
  return w;
}

// Builds the controls of all steps at once, on top of each other; ShowStep later leaves one step
// visible. Entries therefore survive moving back and forth, and ReadInput can read any step at any
// time.
void CBackupWizardDlg::CreateControls() {
  wxWindow* pDlg = GetSafeHwnd();
  if (!pDlg) return;
  m_normalFont = pDlg->GetFont();
  m_titleFont = m_normalFont;
  m_titleFont.SetWeight(wxFONTWEIGHT_SEMIBOLD);
  // The title is a fifth larger than the dialog font: 10 points become 12.
  m_titleFont.SetFractionalPointSize(m_normalFont.GetFractionalPointSize() * 12 / 10);

  const CRect rcClient = GetClientRect();
  const int cw = rcClient.Width();
  const int ch = rcClient.Height();
  const int m = Px(20);
  const int W = cw - 2 * m;

  m_pTitle = AddLabel(IDC_WIZ_TITLE, CString(), CRect(m, Px(14), m + W, Px(40)), ResStyle::SS_CENTERIMAGE);
  m_pTitle->SetFont(m_titleFont);
  {
    // The title's line in its larger font, centred in its row; the hint below it.
    const int h = std::max(m_pTitle->GetTextExtent(L"Ag").y, m_pTitle->GetCharHeight());
    m_pTitle->SetSize(m, Px(14) + std::max(0, (Px(26) - h) / 2), W, h);
  }
  // GetBottom is the last pixel inside the rectangle, hence the + 1. At a scale of 1, a title from
  // 14 with a height of 34 ends at 47, which moves the hint from 44 to 50 and its lower edge from
  // 84 to 90.
  const int hintTop = std::max(Px(44), m_pTitle->GetRect().GetBottom() + 1 + Px(2));
  m_pHint = AddLabel(IDC_WIZ_HINT, CString(), CRect(m, hintTop, m + W, std::max(Px(84), hintTop + Px(40))));
  m_pHint->SetFont(m_normalFont);

  UINT nID = 0;
  // Step 0: name and source.
  AddStepLabel(0, Lang(L"Name of the backup:", L"Name der Sicherung:"), 92, W);
  m_pName = AddStepEdit(0, nID, m, 112, W, 0);
  AddStepLabel(0,
               Lang(L"Source folder (this folder will be backed up):", L"Quellordner (dieser Ordner wird gesichert):"),
               142, W);
  m_pSource = AddStepEdit(0, nID, m, 162, W - Px(150) - Px(8), 0);
  m_pPickSource = AddButton(IDC_WIZ_PICK_SOURCE, Lang(L"Choose folder...", L"Ordner auswählen..."),
                            CRect(m + W - Px(150), Px(162), m + W, Px(187)));
  // Added by hand because AddButton knows nothing of steps; a control missing from the list would
  // stay visible on the other steps.
  m_steps[0].push_back(m_pPickSource);

  // Step 1: target.
  AddStepLabel(1, Lang(L"Target folder (files are copied here):", L"Zielordner (hierhin werden die Dateien kopiert):"),
               92, W);
  m_pTarget = AddStepEdit(1, nID, m, 112, W - Px(150) - Px(8), 0);
  m_pPickTarget = AddButton(IDC_WIZ_PICK_TARGET, Lang(L"Choose folder...", L"Ordner auswählen..."),
                            CRect(m + W - Px(150), Px(112), m + W, Px(137)));
  m_steps[1].push_back(m_pPickTarget);
  // The toolkit makes a button taller than an entry: the folder field and
  // its button share the middle of their row.
  for (auto [field, button] : {std::pair<wxWindow*, wxWindow*>{m_pSource, m_pPickSource}, {m_pTarget, m_pPickTarget}})
    if (field && button) {
      // Both start at the same y, so each moves down by half of what it lacks to the taller one.
      // With a field of 24 and a button of 34 pixels the field moves by 5 and the button stays.
      const wxRect f = field->GetRect(), b = button->GetRect();
      const int h = std::max(f.height, b.height);
      field->Move(f.x, f.y + (h - f.height) / 2);
      button->Move(b.x, b.y + (h - b.height) / 2);
    }

  // Step 2: schedule; the list's index is the schedule's value.
  AddStepLabel(2, Lang(L"Frequency:", L"Häufigkeit:"), 92, W);
  m_pSchedule = AddDropList(IDC_WIZ_SCHEDULE, CRect(m, Px(112), m + W, Px(260)));
  m_pSchedule->SetFont(m_normalFont);
  // The order is fixed by the values of velm::Schedule. Positions 1 and 2 are also tested as
  // numbers in BuildWizardJob, ValidateWizardStep and OnScheduleChanged, and the limits 4 and 5
  // depend on the number of entries, so a change here touches those places too.
  const wchar_t* const kItems[][2] = {
      {L"Continuously (as soon as files change)", L"Laufend (sobald sich Dateien ändern)"},
      {L"At fixed intervals", L"In festen Abständen"},
      {L"Daily at a set time", L"Täglich zu einer Uhrzeit"},
      {L"Once at start", L"Einmal beim Start"},
      {L"Only when I start it", L"Nur wenn ich sie starte"},
  };
  for (const auto& item : kItems) m_pSchedule->Append(ToWx(Lang(item[0], item[1])));
  const int nRun = static_cast<int>(m_defaults.run);
  // A default schedule outside the five entries leaves the list without a selection, which
  // ReadInput reports as -1 and BuildWizardJob turns into 0.
  m_pSchedule->SetSelection(nRun >= 0 && nRun < 5 ? nRun : wxNOT_FOUND);
  m_steps[2].push_back(m_pSchedule);
  AddStepLabel(2, Lang(L"Interval in minutes:", L"Abstand in Minuten:"), 148, Px(165));
  m_pInterval = AddStepEdit(2, nID, m + Px(170), 148, Px(70), ResStyle::ES_NUMBER);
  CString strInterval;
  strInterval.Format(L"%d", m_defaults.intervalMin);
  // ChangeValue, unlike SetValue, sends no text event, so filling the field does not look like
  // typing.
  m_pInterval->ChangeValue(ToWx(strInterval));
  AddStepLabel(2, Lang(L"Time (HH:MM):", L"Uhrzeit (HH:MM):"), 178, Px(165));
  m_pTime = AddStepEdit(2, nID, m + Px(170), 178, Px(70), 0);
  {
    const int minutes = m_defaults.dailyMinute;
    CString strTime;
    // Hours wrap at one day: 1350 minutes give 22:30, and 1500 give 25 - 24 * 1 = 1, so 01:00.
    strTime.Format(L"%02d:%02d", minutes / 60 - 24 * (minutes / 1440), minutes % 60);
    m_pTime->ChangeValue(ToWx(strTime));
  }

  // Step 3: the review.
  m_pReview = AddEdit(IDC_WIZ_REVIEW, CRect(m, Px(92), m + W, ch - Px(56)),
                      ResStyle::WS_VSCROLL | ResStyle::ES_MULTILINE | ResStyle::ES_AUTOVSCROLL | ResStyle::ES_READONLY);
  m_pReview->SetFont(m_normalFont);
  m_steps[3].push_back(m_pReview);

  // The error line belongs to no step; it starts below the steps' fields,
  // which the toolkit may have made taller than the design's rows.
  int errorTop = Px(196);
  // Covers the three steps that show the error line; the review hides it. The schedule list is
  // left out because its rectangle is requested down to 260, far below the row it occupies when
  // closed, and could push the line down.
  for (int i = 0; i < 3; ++i)
    for (wxWindow* w : m_steps[i])
      if (w != m_pSchedule) errorTop = std::max(errorTop, w->GetRect().GetBottom() + 1 + Px(4));
  m_pError = AddLabel(IDC_WIZ_ERROR, CString(), CRect(m, errorTop, m + W, errorTop + Px(26)), ResStyle::SS_CENTERIMAGE);
  m_pError->SetFont(m_normalFont);

  const int yButtons = ch - Px(44);
  // The buttons are created from Cancel to Back, the reverse of the wanted tab order, which is why
  // they are rearranged afterwards.
  m_pCancel = AddButton(IDCANCEL, Lang(L"Cancel", L"Abbrechen"), CRect(m, yButtons, m + Px(100), yButtons + Px(28)));
  m_pNext = AddButton(IDC_WIZ_NEXT, CString(), CRect(cw - m - Px(170), yButtons, cw - m, yButtons + Px(28)), true);
  m_pBack = AddButton(IDC_WIZ_BACK, Lang(L"Back", L"Zurück"),
                      CRect(cw - m - Px(280), yButtons, cw - m - Px(180), yButtons + Px(28)));
  // Tab order: the step's fields, then Back, Next, Cancel.
  m_pBack->MoveAfterInTabOrder(m_pError);
  m_pNext->MoveAfterInTabOrder(m_pBack);
  m_pCancel->MoveAfterInTabOrder(m_pNext);
}

// Switches the page without checking anything; OnNext validates first. An index outside the range
// is clamped, so the lookups in kSteps and m_steps stay valid.
void CBackupWizardDlg::ShowStep(int nStep) {
  m_nStep = std::clamp(nStep, 0, kWizardSteps - 1);
  for (int i = 0; i < kWizardSteps; ++i)
    for (wxWindow* w : m_steps[i]) w->Show(i == m_nStep);
  CString strTitle;
  strTitle.Format(Lang(L"Step %d of %d: %s", L"Schritt %d von %d: %s").GetString(), m_nStep + 1, kWizardSteps,
                  Lang(kSteps[m_nStep].titleEn, kSteps[m_nStep].titleDe));
  if (m_pTitle) m_pTitle->SetLabel(ToWx(strTitle));
  if (m_pHint) {
    // The full text is set again each time because Wrap puts line breaks into the label itself.
    m_pHint->SetLabel(ToWx(Lang(kSteps[m_nStep].hintEn, kSteps[m_nStep].hintDe)));
    m_pHint->Wrap(m_pHint->GetSize().x);
  }
  // Clears the message of the step just left, which would otherwise stand under the new step's
  // fields.
  SetError(CString());
  if (m_pError) m_pError->Show(m_nStep < 3);
  if (m_pBack) m_pBack->Enable(m_nStep >= 1);
  if (m_pNext)
    m_pNext->SetLabel(ToWx(m_nStep == 3 ? Lang(L"Create backup", L"Sicherung erstellen") : Lang(L"Next", L"Weiter")));
  // Brings the enabled state of the interval and time fields in line with the selection, since
  // setting the selection from code sends no selection event.
  if (m_nStep == 2) OnScheduleChanged();
  if (m_nStep == 3 && m_pReview) {
    CString strSummary = BuildSummary();
    // The summary ends its lines with "\r\n", whereas wxTextCtrl works with "\n".
    strSummary.Replace(L"\r\n", L"\n");
    m_pReview->ChangeValue(ToWx(strSummary));
  }
}

// Returns the raw text of all steps, hidden and disabled fields included; trimming and parsing are
// left to the rule functions.
CWizardInput CBackupWizardDlg::ReadInput() const {
  CWizardInput in;
  in.strName = GetControlText(m_pName);
  in.strSource = GetControlText(m_pSource);
  in.strTarget = GetControlText(m_pTarget);
  in.nSchedule = m_pSchedule ? m_pSchedule->GetSelection() : -1;
  in.strInterval = GetControlText(m_pInterval);
  in.strTime = GetControlText(m_pTime);
  return in;
}

void CBackupWizardDlg::BuildJob() { m_job = BuildWizardJob(ReadInput(), m_defaults, m_nBackupNumber); }

// Rebuilds m_job first, so that the review describes the current entries. The counter goes up
// because BuildWizardSummary runs the pair checks.
CString CBackupWizardDlg::BuildSummary() {
  BuildJob();
  ++m_nDiskChecks;
  // The stored notice counts just for the same two folders. The line break keeps the pair apart:
  // without it, "/a" with "/b/c" and "/a/b" with "/c" would both read "/a/b/c". When the review is
  // reached through Next, the target step has already stored a matching notice.
  const bool known = m_strTargetNotice && m_strNoticeFolders == CString(m_job.pair.src + L"\n" + m_job.pair.dst);
  return BuildWizardSummary(m_job, m_defaults, known ? m_strTargetNotice : std::nullopt);
}

void CBackupWizardDlg::SetError(const CString& strText) {
  if (!m_pError) return;
  m_pError->SetLabel(ToWx(strText));
  // The line may hold a long sentence: it wraps below the row it starts on,
  // and the line grows to hold every wrapped line.
  m_pError->Wrap(m_pError->GetSize().x);
  // Wrap has put its breaks into the label, so counting them gives the number of lines. Two breaks
  // at a character height of 16 give 3 * 16 + 4 = 52 pixels at a scale of 1; an empty text still
  // keeps the 26 pixel row.
  const int lines = static_cast<int>(m_pError->GetLabel().Freq(L'\n')) + 1;
  const int text = std::max(m_pError->GetBestSize().y, lines * m_pError->GetCharHeight() + Px(4));
  m_pError->SetSize(m_pError->GetSize().x, std::max(text, Px(26)));
}

// Returns TRUE when the step may be left. Otherwise it shows the message and, for an error,
// focuses the field concerned; the target notice leaves the focus where it is.
BOOL CBackupWizardDlg::ValidateStep(int nStep) {
  if (nStep == 1 || nStep == 2) BuildJob();
  // An empty target is rejected before the pair checks run, so it does not count as a disk check.
  if (nStep == 1 && !TrimEditText(GetControlText(m_pTarget)).IsEmpty()) ++m_nDiskChecks;
  WizardField field = WizardField::None;
  const CString strError = ValidateWizardStep(nStep, ReadInput(), m_defaults, m_nBackupNumber, &field);
  if (strError.IsEmpty() && nStep == 1) {
    // The target may hold files that mirroring would remove: said once, on
    // this step, before the backup exists; Next again goes on.
    const CString folders(m_job.pair.src + L"\n" + m_job.pair.dst);
    // Reached after the step's own checks have passed, so a real error still stops a second Next.
    // Changing either folder makes the comparison fail and leads to a new scan.
    if (m_strTargetNotice && m_strNoticeFolders == folders) return TRUE;
    m_strTargetNotice = WizardTargetNotice(m_job, m_defaults);
    // Stored even when the notice is empty, so that the review and a later pass with the same
    // folders need no new scan.
    m_strNoticeFolders = folders;
    if (m_strTargetNotice->IsEmpty()) return TRUE;
    SetError(*m_strTargetNotice);
    return FALSE;
  }
  if (strError.IsEmpty()) return TRUE;
  SetError(strError);
  wxWindow* pFocus = nullptr;
  switch (field) {
    case WizardField::Source:
      pFocus = m_pSource;
      break;
    case WizardField::Target:
      pFocus = m_pTarget;
      break;
    case WizardField::Interval:
      pFocus = m_pInterval;
      break;
    case WizardField::Time:
      pFocus = m_pTime;
      break;
    case WizardField::None:
      break;
  }
  if (pFocus) pFocus->SetFocus();
  return FALSE;
}

// On the last step ValidateStep has nothing to object to, so Next builds the job a final time and
// closes the dialog with IDOK; GetJob then returns that job.
void CBackupWizardDlg::OnNext() {
  if (!ValidateStep(m_nStep)) return;
  if (m_nStep < 3) {
    ShowStep(m_nStep + 1);
    return;
  }
  BuildJob();
  EndDialog(IDOK);
}

// Goes back without validating, so the user can leave a step with a wrong entry and correct an
// earlier one.
void CBackupWizardDlg::OnBack() {
  if (m_nStep > 0) ShowStep(m_nStep - 1);
}

void CBackupWizardDlg::OnPickSource() {
  CString strPath = m_pSource ? FromWx(m_pSource->GetValue()) : CString();
  // The field changes just when PickFolder reports success. The chosen folder is not checked here
  // but on Next, like a typed one.
  if (PickFolder(GetSafeHwnd(), strPath) && m_pSource) m_pSource->ChangeValue(ToWx(strPath));
}

void CBackupWizardDlg::OnPickTarget() {
  CString strPath = m_pTarget ? FromWx(m_pTarget->GetValue()) : CString();
  // As with the source, a cancelled choice keeps the text, and a new target is compared with the
  // stored notice's folders on the next Next.
  if (PickFolder(GetSafeHwnd(), strPath) && m_pTarget) m_pTarget->ChangeValue(ToWx(strPath));
}

// A disabled field keeps its text, so switching the schedule to and fro loses no entry. With no
// selection both fields are disabled.
void CBackupWizardDlg::OnScheduleChanged() {
  const int n = m_pSchedule ? m_pSchedule->GetSelection() : -1;
  if (m_pInterval) m_pInterval->Enable(n == 1);
  if (m_pTime) m_pTime->Enable(n == 2);
}

void CBackupWizardDlg::OnSelChange(UINT nID) {
  if (nID == IDC_WIZ_SCHEDULE) OnScheduleChanged();
}

// Handles the wizard's own four buttons; other IDs, IDCANCEL among them, go to the base class.
BOOL CBackupWizardDlg::OnCommand(UINT nID, LPARAM lParam) {
  switch (nID) {
    case IDC_WIZ_NEXT:
      OnNext();
      return TRUE;
    case IDC_WIZ_BACK:
      OnBack();
      return TRUE;
    case IDC_WIZ_PICK_SOURCE:
      OnPickSource();
      return TRUE;
    case IDC_WIZ_PICK_TARGET:
      OnPickTarget();
      return TRUE;
    default:
      return CBackupDialogBase::OnCommand(nID, lParam);
  }
}
