/*
 * Lets the user edit the list of backups as text, one per line, and turns that text back into
 * backup jobs. FormatBackupText writes the folder pairs, and ApplyBackupText parses them and
 * recovers from the old jobs what the text does not show, such as names. The dialog keeps the old
 * jobs for this purpose and replaces its result only when the whole text has been accepted.
 * RunBackupTextDialog wraps these steps for callers.
 */
#include "pages/BackupTextDlg.h"

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>

#include "engine/PairList.h"
#include "framework/ui/WxText.h"
#include "framework/util/LangText.h"
#include "resources/ResourceTemplates.h"

namespace {
// Takes English first and swaps the two for GetLangText, which wants German first.
CString Lang(const wchar_t* pszEnglish, const wchar_t* pszGerman) { return GetLangText(pszGerman, pszEnglish); }

// Keeps the order and gives one pair for each job; the jobs' names are left behind.
std::vector<velm::MirrorPair> PairsOf(const std::vector<velm::BackupJob>& jobs) {
  std::vector<velm::MirrorPair> pairs;
  pairs.reserve(jobs.size());
  for (const velm::BackupJob& j : jobs) pairs.push_back(j.pair);
  return pairs;
}
}  // namespace

CString FormatBackupText(const std::vector<velm::BackupJob>& jobs) {
  return CString(velm::FormatPairList(PairsOf(jobs)));
}

// Returns 0 on success, else the number of the line that cannot be used, and in that case leaves
// result untouched.
unsigned ApplyBackupText(const CString& text, const std::vector<velm::BackupJob>& oldJobs,
                         std::vector<velm::BackupJob>& result) {
  std::vector<velm::MirrorPair> pairs;
  const uint32_t bad = velm::ParsePairList(text.GetStdString(), pairs, nullptr, kMaxTextDialogBackups);
  if (bad != 0) return bad;
  // Overrides and ZIP settings (with the password) go with the folders, so
  // that applying the text unchanged loses nothing.
  velm::CarryPairOverrides(pairs, PairsOf(oldJobs));
  std::vector<velm::BackupJob> jobs;
  jobs.reserve(pairs.size());
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    velm::BackupJob job;
    job.pair = std::move(pairs[i]);
    // Folder names on Linux differ by case, so the match is exact, as for the overrides.
    const auto old = std::find_if(oldJobs.begin(), oldJobs.end(), [&](const velm::BackupJob& o) {
      // Compares with job.pair, as pairs[i] has just been moved from. Both folders must match, so
      // a line with a changed target counts as a new backup.
      return o.pair.src == job.pair.src && o.pair.dst == job.pair.dst;
    });
    // A new backup, or an old one without a name, is named after its position: the third one, with
    // i = 2, becomes "Backup 3".
    if (old != oldJobs.end() && !old->name.IsEmpty()) {
      job.name = old->name;
    } else {
      job.name.Format(Lang(L"Backup %d", L"Sicherung %d").GetString(), static_cast<int>(i + 1));
    }
    jobs.push_back(std::move(job));
  }
  // Assigned only after the last use of oldJobs, so a caller may pass the same vector for both.
  result = std::move(jobs);
  return 0;
}

CString BackupTextLineMessage(unsigned nLine) {
  CString s;
  s.Format(Lang(L"Line %d cannot be used: source and target folder must be specified and must not be nested.\n\n"
                L"Write one backup per line: source folder => target folder",
                L"Zeile %d kann nicht verwendet werden: Quellordner und Zielordner müssen angegeben sein und dürfen "
                L"nicht ineinander liegen.\n\nSchreiben Sie pro Zeile: Quellordner => Zielordner")
               .GetString(),
           static_cast<int>(nLine));
  return s;
}

BOOL RunBackupTextDialog(const std::vector<velm::BackupJob>& jobs, CWnd* pParent,
                         std::vector<velm::BackupJob>& result) {
  CBackupTextDlg dlg(jobs, pParent);
  // On Cancel the caller's result is left as it was.
  if (dlg.DoModal() != IDOK) return FALSE;
  result = dlg.GetResult();
  return TRUE;
}

IMPLEMENT_DYNAMIC(CBackupTextDlg, CBackupDialogBase)

CBackupTextDlg::CBackupTextDlg(const std::vector<velm::BackupJob>& jobs, CWnd* pParent)
    : CBackupDialogBase(pParent), m_result(jobs), m_old(jobs) {
  // m_result starts as a copy of the jobs, so GetResult gives the unchanged list until OnOK has
  // accepted a text.
  InitTemplate(Lang(L"Edit backups as text", L"Sicherungen als Text bearbeiten"), 340, 220, kDlgStyleThickFrame);
}

CBackupTextDlg::~CBackupTextDlg() = default;

wxSize CBackupTextDlg::GetMinimumClientSize() const { return wxSize(Px(440), Px(300)); }

BOOL CBackupTextDlg::OnInitDialog() {
  CBackupDialogBase::OnInitDialog();
  // A placeholder size; LayoutControls gives the controls their real places below.
  const CRect rc10(0, 0, 10, 10);
  m_pHint = AddLabel(IDC_TEXT_HINT,
                     Lang(L"One line per backup: Source => Target   (# at start = disabled)",
                          L"Eine Zeile je Sicherung: Quelle => Ziel   (# am Anfang = deaktiviert)"),
                     rc10);
  // ES_WANTRETURN makes Enter start a new line here instead of pressing the default button.
  m_pEdit = AddEdit(IDC_TEXT_EDIT, rc10,
                    ResStyle::WS_VSCROLL | ResStyle::WS_HSCROLL | ResStyle::ES_MULTILINE | ResStyle::ES_AUTOVSCROLL |
                        ResStyle::ES_AUTOHSCROLL | ResStyle::ES_WANTRETURN);
  m_pOk = AddButton(IDOK, Lang(L"Apply backups", L"Sicherungen übernehmen"), rc10, true);
  m_pCancel = AddButton(IDCANCEL, Lang(L"Cancel", L"Abbrechen"), rc10);
  CString text = FormatBackupText(m_old);
  // The text control works with plain line feeds.
  text.Replace(L"\r\n", L"\n");
  m_pEdit->ChangeValue(ToWx(text));
  if (wxWindow* pDlg = GetSafeHwnd()) {
    // The window may not be dragged smaller than this client area.
    const wxSize minClient = GetMinimumClientSize();
    // SetMinSize counts the frame and title bar, so the client size is converted first.
    pDlg->SetMinSize(pDlg->ClientToWindowSize(minClient));
    const wxSize now = pDlg->GetClientSize();
    if (now.x < minClient.x || now.y < minClient.y)
      pDlg->SetClientSize(std::max(now.x, minClient.x), std::max(now.y, minClient.y));
  }
  // Set once the controls exist, because a resize before that can already call LayoutControls.
  m_bInitialized = true;
  LayoutControls();
  m_pEdit->SetFocus();
  return TRUE;
}

// Places the hint at the top and the buttons at the bottom, and gives the edit field the rest.
// With a client area of 440 x 300 at 96 DPI and small texts, the buttons start at y = 260, Cancel
// at x = 332 and OK at x = 228; the field runs from 34 to 250.
void CBackupTextDlg::LayoutControls() {
  if (!m_bInitialized) return;
  wxWindow* pDlg = GetSafeHwnd();
  if (!pDlg) return;
  const wxSize client = pDlg->GetClientSize();
  const int w = client.x;
  const int h = client.y;
  const int hintH = std::max(Px(20), m_pHint->GetBestSize().y);
  m_pHint->SetSize(Px(12), Px(10), w - Px(24), hintH);
  // Buttons keep at least the toolkit's size for their texts and end 12 px
  // above the bottom and the right edge.
  const int bh = std::max({Px(28), m_pOk->GetBestSize().y, m_pCancel->GetBestSize().y});
  const int by = h - bh - Px(12);
  const int cancelW = std::max(Px(96), m_pCancel->GetBestSize().x);
  const int okW = std::max(Px(96), m_pOk->GetBestSize().x);
  m_pCancel->SetSize(w - cancelW - Px(12), by, cancelW, bh);
  m_pOk->SetSize(w - cancelW - Px(12) - Px(8) - okW, by, okW, bh);
  const int editTop = std::max(Px(34), Px(10) + hintH + Px(4));
  // In a very low window the field keeps 60 scaled pixels even if it then reaches the buttons.
  const int editH = std::max(Px(60), by - Px(10) - editTop);
  m_pEdit->SetSize(Px(12), editTop, w - Px(24), editH);
}

void CBackupTextDlg::OnSize(int /*cx*/, int /*cy*/) { LayoutControls(); }

void CBackupTextDlg::OnOK() {
  if (!m_pEdit) return;
  std::vector<velm::BackupJob> jobs;
  const unsigned bad = ApplyBackupText(FromWx(m_pEdit->GetValue()), m_old, jobs);
  // The dialog stays open with the text as typed, so the user can correct the line named.
  if (bad != 0) {
    AfxMessageBox(BackupTextLineMessage(bad), MB_ICONEXCLAMATION);
    return;
  }
  m_result = std::move(jobs);
  EndDialog(IDOK);
}
