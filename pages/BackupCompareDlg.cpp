/*
 * Shows what the backups would change as a filterable list, lets the user alter the action of
 * single rows and executes the selected ones. Comparing and executing both run in m_workers, which
 * a timer polls; a tick moves new rows into m_rows. The list is virtual and stores no text:
 * m_shown holds the indices of the rows that pass the filters, and each list position is looked up
 * through it. Only one job runs at a time, so a new start is refused while the workers are busy. A
 * finished execution leads straight into a new comparison.
 */
#include "pages/BackupCompareDlg.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/dcclient.h>
#include <wx/dialog.h>
#include <wx/stattext.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "framework/model/UiInterfaces.h"
#include "framework/ui/DesignIds.h"
#include "framework/ui/WxText.h"
#include "framework/util/LangText.h"
#include "pages/DisplayFormat.h"
#include "pages/ListColumnFit.h"

namespace {

// A steady clock does not jump when the system time is set, so differences between two readings
// are reliable; a single reading means nothing by itself.
std::int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// CRect holds edges while wxRect holds a size: left 10, right 110 becomes x 10, width 100.
wxRect ToWxRect(const CRect& r) { return wxRect(r.left, r.top, r.Width(), r.Height()); }

// The list's columns at 96 DPI, as designed; measured texts may widen them.
constexpr int kColumnWidths[PreviewColumnCount] = {120, 90, 320, 140, 90};

// Order of m_pButtons.
enum { kBtnRefresh, kBtnSkip, kBtnPlanned, kBtnRun, kBtnClose, kBtnCount };

}  // namespace

// Returns when the dialog is closed. nPreselect is an index into jobs; a value outside it, such as
// -1, selects "All backups".
void ShowPreviewDialog(std::vector<velm::BackupJob> jobs, velm::MirrorOptions defaults, int nPreselect, CWnd* pParent) {
  CBackupCompareDlg dlg(std::move(jobs), std::move(defaults), nPreselect, pParent);
  dlg.DoModal();
}

CPreviewListCtrl::CPreviewListCtrl(wxWindow* pParent, int nId, CBackupCompareDlg* pDlg)
    : wxListCtrl(pParent, nId, wxDefaultPosition, wxDefaultSize,
                 wxLC_REPORT | wxLC_VIRTUAL | wxBORDER_SUNKEN | wxWANTS_CHARS),
      m_pDlg(pDlg) {}

// Called by the toolkit for cells it is about to draw. nItem is a position in the filtered list,
// not an index into m_rows.
wxString CPreviewListCtrl::OnGetItemText(long nItem, long nColumn) const {
  ++m_nRequests;
  return m_pDlg ? ToWx(m_pDlg->GetCellText(static_cast<int>(nItem), static_cast<int>(nColumn))) : wxString();
}

// The search starts before the first item (-1) and ends when GetNextItem returns -1, so the
// positions come out in ascending order. They refer to the filtered list.
std::vector<std::int32_t> CPreviewListCtrl::GetSelectedItems() const {
  std::vector<std::int32_t> out;
  for (long i = GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); i >= 0;
       i = GetNextItem(i, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
    out.push_back(static_cast<std::int32_t>(i));
  return out;
}

CBackupCompareDlg::CBackupCompareDlg(std::vector<velm::BackupJob> jobs, velm::MirrorOptions defaults, int nPreselect,
                                     CWnd* pParent)
    : CBackupDialogBase(pParent), m_jobs(std::move(jobs)), m_defaults(std::move(defaults)), m_nPreselect(nPreselect) {
  InitTemplate(GetLangText(L"Vorschau der Änderungen", L"Preview of changes"), 520, 320, kDlgStyleThickFrame);
}

// The timer goes first so that no tick meets workers being wound up, and Cancel precedes FinishOff
// so that a running job has been told to stop. With an item count of 0 the list has no row left to
// ask for when m_rows and m_shown are destroyed after this body.
CBackupCompareDlg::~CBackupCompareDlg() {
  m_timer.Stop();
  m_workers.Cancel();
  m_workers.FinishOff();
  if (m_pList) m_pList->SetItemCount(0);
}

BOOL CBackupCompareDlg::OnInitDialog() {
  CBackupDialogBase::OnInitDialog();
  CreateControls();
  // Layout does nothing until this is set, so a size event arriving while the controls are being
  // created is ignored. The comparison starts last because its status text needs the rectangle
  // that Layout computes.
  m_bInitialized = true;
  Layout();
  StartCompare();
  return TRUE;
}

// The rectangles given here are only placeholders; Layout sets the real positions once all
// controls exist.
void CBackupCompareDlg::CreateControls() {
  wxWindow* pDlg = GetSafeHwnd();
  if (!pDlg) return;
  m_pBackupCombo = AddDropList(IDC_PREVIEW_BACKUP, CRect(0, 0, Px(160), Px(200)));
  m_pKindCombo = AddDropList(IDC_PREVIEW_KIND, CRect(0, 0, Px(150), Px(200)));
  m_pButtons[kBtnRefresh] = AddButton(IDC_PREVIEW_REFRESH, GetLangText(L"Neu vergleichen", L"Refresh"), CRect());
  m_pButtons[kBtnSkip] = AddButton(IDC_PREVIEW_SKIP, GetLangText(L"Auswahl überspringen", L"Skip selected"), CRect());
  m_pButtons[kBtnPlanned] =
      AddButton(IDC_PREVIEW_PLANNED, GetLangText(L"Geplante Aktion wiederherstellen", L"Use planned action"), CRect());
  m_pButtons[kBtnRun] = AddButton(IDC_PREVIEW_RUN, GetLangText(L"Auswahl ausführen", L"Run selection"), CRect(), true);
  m_pButtons[kBtnClose] = AddButton(IDCANCEL, GetLangText(L"Schließen", L"Close"), CRect());
  // Without automatic resizing the label keeps the size that ShowStatus gives it when its text
  // changes.
  m_pStatus = new wxStaticText(pDlg, WxIdFromDesign(IDC_PREVIEW_STATUS), wxEmptyString, wxDefaultPosition,
                               wxDefaultSize, wxST_NO_AUTORESIZE);
  m_pStatus->SetFont(pDlg->GetFont());
  m_pList = new CPreviewListCtrl(pDlg, WxIdFromDesign(IDC_PREVIEW_LIST), this);
  m_pList->SetFont(pDlg->GetFont());
  // A vertical scroll bar that comes or goes changes the rows' width.
  m_pList->Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
    // Skip passes the event on, so the list still does its own size handling.
    event.Skip();
    FitColumns();
  });
  for (int c = 0; c < PreviewColumnCount; ++c)
    m_pList->AppendColumn(ToWx(GetPreviewColumnTitle(c)),
                          c == PreviewColSize ? wxLIST_FORMAT_RIGHT : wxLIST_FORMAT_LEFT, Px(kColumnWidths[c]));

  m_pBackupCombo->Append(ToWx(GetLangText(L"Alle Sicherungen", L"All backups")));
  for (const velm::BackupJob& job : m_jobs) m_pBackupCombo->Append(ToWx(job.name));
  // Entry 0 is "All backups", so job n sits at entry n + 1: a preselected job 2 becomes selection
  // 3.
  const bool preselect = m_nPreselect >= 0 && static_cast<std::size_t>(m_nPreselect) < m_jobs.size();
  m_pBackupCombo->SetSelection(preselect ? m_nPreselect + 1 : 0);
  // The position in this table is the kind number that ApplyFilter hands to FilterPreviewRows, so
  // the order here and the filter's numbering must change together.
  const wchar_t* kinds[][2] = {
      {L"Alle Abweichungen", L"All differences"},
      {L"Neu", L"New"},
      {L"Geändert", L"Changed"},
      {L"Nur im Ziel (Extra)", L"Target only (extra)"},
      {L"Wird gelöscht", L"To be deleted"},
      {L"Konflikt", L"Conflict"},
  };
  for (const auto& k : kinds) m_pKindCombo->Append(ToWx(GetLangText(k[0], k[1])));
  m_pKindCombo->SetSelection(0);
}

// Measures the controls, lets LayoutPreviewDialog compute the rectangles and then applies them. It
// runs again on every size change.
void CBackupCompareDlg::Layout() {
  wxWindow* pDlg = GetSafeHwnd();
  if (!m_bInitialized || !pDlg) return;
  int buttonHeight = 0;
  for (wxButton* b : m_pButtons)
    if (b) buttonHeight = std::max(buttonHeight, b->GetBestSize().y);
  // minWidths is filled by the same index, so this order must match the one LayoutPreviewDialog
  // expects for its minimum widths.
  wxWindow* const controls[PreviewCtlCount] = {
      m_pBackupCombo,          m_pKindCombo,        m_pButtons[kBtnRefresh], m_pButtons[kBtnSkip],
      m_pButtons[kBtnPlanned], m_pButtons[kBtnRun], m_pButtons[kBtnClose]};
  int minWidths[PreviewCtlCount] = {};
  for (int k = 0; k < PreviewCtlCount; ++k)
    if (controls[k]) minWidths[k] = controls[k]->GetBestSize().x;
  const wxSize client = pDlg->GetClientSize();
  const UINT dpi = GetWindowDpi(this);
  const PreviewDialogLayout l = LayoutPreviewDialog(client.x, client.y, dpi < 1 ? 96 : dpi, buttonHeight, minWidths);
  pDlg->SetMinClientSize(wxSize(l.minClient.cx, l.minClient.cy));
  auto place = [](wxWindow* w, const CRect& r) {
    if (w) w->SetSize(ToWxRect(r));
  };
  // A closed drop-down list keeps the toolkit's own height, centred in the row.
  auto placeCombo = [](wxWindow* w, const CRect& r) {
    if (!w) return;
    // A row 30 high with a best height of 24 puts the list 3 below the row's top; a row lower than
    // the best height limits it.
    const int h = std::min(r.Height(), w->GetBestSize().y);
    w->SetSize(r.left, r.top + (r.Height() - h) / 2, r.Width(), h);
  };
  placeCombo(m_pBackupCombo, l.backupCombo);
  placeCombo(m_pKindCombo, l.kindCombo);
  place(m_pButtons[kBtnRefresh], l.refresh);
  place(m_pButtons[kBtnSkip], l.skip);
  place(m_pButtons[kBtnPlanned], l.planned);
  place(m_pButtons[kBtnRun], l.run);
  place(m_pButtons[kBtnClose], l.close);
  // Kept as a member because ShowStatus places the label anew whenever the text changes, not only
  // on a resize.
  m_rcStatus = l.status;
  ShowStatus();
  place(m_pList, l.list);
  // Comes after the list has been placed, since the room for the columns depends on its new width.
  FitColumns();
}

// Collects for each column its designed width, the width of its heading and the widest cell text,
// then lets FitListColumns share out the room that the rows have.
void CBackupCompareDlg::FitColumns() {
  if (!m_pList) return;
  const UINT dpi = GetWindowDpi(this) < 1 ? 96 : GetWindowDpi(this);
  std::vector<ListColumnNeed> needs(PreviewColumnCount);
  auto cells = [&](int column, const CString& text) {
    int& need = needs[static_cast<std::size_t>(column)].cells;
    need = std::max(need, ListCellWidth(m_pList, ToWx(text), dpi));
  };
  for (int c = 0; c < PreviewColumnCount; ++c) {
    needs[static_cast<std::size_t>(c)].design = Px(kColumnWidths[c]);
    needs[static_cast<std::size_t>(c)].heading = ListHeadingWidth(m_pList, ToWx(GetPreviewColumnTitle(c)), dpi);
  }
  // Every text the backup, type, action and size columns can hold, whatever
  // rows have come so far, so that the columns keep still while rows arrive.
  for (const velm::BackupJob& job : m_jobs) cells(PreviewColBackup, job.name);
  PreviewRow sample;
  // The loop takes FolderInfo as the last kind, and the one for actions below takes Rename as the
  // last action; a value added behind either would not be measured.
  for (int k = 0; k <= static_cast<int>(velm::MirrorOpKind::FolderInfo); ++k) {
    sample.op.kind = static_cast<velm::MirrorOpKind>(k);
    cells(PreviewColType, GetPreviewCellText(sample, PreviewColType, m_jobs));
  }
  for (int a = 0; a <= static_cast<int>(velm::UserAction::Rename); ++a)
    cells(PreviewColAction, GetPreviewActionText(static_cast<velm::UserAction>(a)));
  sample.op.isDir = true;
  cells(PreviewColSize, GetPreviewCellText(sample, PreviewColSize, m_jobs));
  // The first three values are one byte short of 1 KiB, 1 MiB and 1 GiB.
  for (std::uint64_t bytes : {1023ULL, 1048575ULL, 1073741823ULL, 10000000000000ULL})
    cells(PreviewColSize, FormatSize(bytes));
  // Paths are not measured here: MeasurePaths keeps their widest value up to date as rows arrive.
  needs[PreviewColPath].cells = m_nPathCells;
  const int room = ListRowsWidth(m_pList);
  ApplyListColumnWidths(m_pList, FitListColumns(room, needs, PreviewColPath));
}

// nFrom is the first row of the new batch; earlier rows are not looked at again. m_nPathCells only
// grows here and goes back to 0 when a comparison starts.
void CBackupCompareDlg::MeasurePaths(std::size_t nFrom) {
  if (!m_pList || nFrom >= m_rows.size()) return;
  // The longest paths of the batch by their characters stand for the widest:
  // measuring every one of up to 100000 rows would hold up the window.
  constexpr std::size_t kMeasured = 16;
  std::vector<std::pair<std::size_t, std::wstring>> longest;
  for (std::size_t i = nFrom; i < m_rows.size(); ++i) {
    std::wstring path = m_rows[i].op.path.str();
    // The list is sorted longest first, so back() is the shortest kept. With 16 held and the
    // shortest at 40 characters, a path of 40 is passed over and one of 41 pushes an entry out.
    if (longest.size() == kMeasured && path.size() <= longest.back().first) continue;
    const std::size_t length = path.size();
    longest.emplace_back(length, std::move(path));
    std::sort(longest.begin(), longest.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    if (longest.size() > kMeasured) longest.pop_back();
  }
  const UINT dpi = GetWindowDpi(this) < 1 ? 96 : GetWindowDpi(this);
  for (const auto& entry : longest)
    m_nPathCells = std::max(m_nPathCells, ListCellWidth(m_pList, ToWx(CString(entry.second.c_str())), dpi));
}

void CBackupCompareDlg::OnSize(int /*cx*/, int /*cy*/) { Layout(); }

void CBackupCompareDlg::SetStatus(const CString& text) {
  m_strStatus = text;
  ShowStatus();
}

// Places the text as well as setting it, because a text of one line and one of two need different
// heights and offsets.
void CBackupCompareDlg::ShowStatus() {
  if (!m_pStatus) return;
  CString flat = m_strStatus;
  flat.Replace(L"\n", L" ");
  const wxString all = ToWx(flat);
  m_pStatus->SetToolTip(all);
  // Two lines beside the buttons, broken at blanks; what does not fit ends
  // in an ellipsis (the tooltip holds the whole text).
  const int width = std::max(1, m_rcStatus.Width());
  wxClientDC dc(m_pStatus);
  dc.SetFont(m_pStatus->GetFont());
  wxString first, rest = all;
  if (dc.GetTextExtent(all).x > width) {
    // Ends up as the last blank before which the text still fits. If not even the first word fits
    // it stays 0, and the whole text goes on one shortened line.
    size_t cut = 0;
    for (size_t pos = all.find(' '); pos != wxString::npos; pos = all.find(' ', pos + 1)) {
      if (dc.GetTextExtent(all.Left(pos)).x > width) break;
      cut = pos;
    }
    if (cut > 0) {
      first = all.Left(cut);
      rest = all.Mid(cut + 1);
    }
  }
  const wxString second = wxControl::Ellipsize(rest, dc, wxELLIPSIZE_END, width);
  const wxString label = first.empty() ? second : first + "\n" + second;
  // The timer sets the status on every tick while a job runs; an unchanged text is not set again.
  if (m_pStatus->GetLabel() != label) m_pStatus->SetLabel(label);
  // Centred on the buttons' row.
  const int h = (first.empty() ? 1 : 2) * m_pStatus->GetCharHeight();
  // With characters 16 high in a row of 40, one line starts 12 below the top and two lines start 4
  // below it.
  m_pStatus->SetSize(m_rcStatus.left, m_rcStatus.top + (m_rcStatus.Height() - h) / 2, width, h);
}

// The run button needs rows as well as idle workers, so it stays off after a comparison that found
// nothing.
void CBackupCompareDlg::SetBusyButtons(bool bBusy) {
  for (int k : {kBtnRefresh, kBtnSkip, kBtnPlanned})
    if (m_pButtons[k]) m_pButtons[k]->Enable(!bBusy);
  if (m_pButtons[kBtnRun]) m_pButtons[kBtnRun]->Enable(!bBusy && !m_rows.empty());
}

// m_shown holds indices into m_rows, so both are emptied together and the list is set to no items
// before new rows can come. If the workers do not start, the timer stays off and the list stays
// empty.
void CBackupCompareDlg::StartCompare() {
  if (m_workers.IsBusy()) return;
  m_rows.clear();
  m_shown.clear();
  m_nPathCells = 0;
  if (m_pList) m_pList->SetItemCount(0);
  if (!m_workers.StartCompare(m_jobs, m_defaults)) return;
  SetBusyButtons(true);
  SetStatus(GetLangText(L"Vergleich läuft...", L"Comparing..."));
  // Starts the gap measurement afresh, so that the idle time before this job does not count as a
  // long gap between ticks.
  m_nLastTickMs = SteadyMs();
  m_timer.Start(kPreviewTimerMs);
}

// The workers are wound up before the buttons come back, so that a click finds them ready for a
// new job.
void CBackupCompareDlg::FinishOffWorker() {
  m_workers.FinishOff();
  SetBusyButtons(false);
}

// Serves both kinds of job: while comparing it collects rows and shows progress, while executing
// it only waits for the end and then reports the result.
void CBackupCompareDlg::OnTimer(int nIDEvent) {
  if (nIDEvent != kPreviewTimerId) return;
  const std::int64_t now = SteadyMs();
  ++m_nTicks;
  m_nLongestGapMs = std::max(m_nLongestGapMs, now - m_nLastTickMs);
  m_nLastTickMs = now;
  if (!m_workers.IsExecuting()) {
    // Asked after taking the rows, this could answer yes although the worker had added rows in
    // between, and those would be lost. Asked first, the answer is no in that case and the next
    // tick fetches them.
    const bool finished = m_workers.IsFinished();  // before the last rows are taken
    const std::size_t before = m_rows.size();
    m_workers.TakePendingRows(m_rows);
    if (m_rows.size() != before) {
      // Must precede ApplyFilter, whose FitColumns call uses the path width measured here.
      MeasurePaths(before);
      ApplyFilter(true);
    }
    if (finished) {
      m_timer.Stop();
      FinishOffWorker();
      UpdateStatus();
    } else {
      SetStatus(FormatCompareProgress(m_workers.GetRowCount()));
    }
    return;
  }
  if (!m_workers.IsFinished()) {
    SetStatus(m_workers.IsWaitingForRun() ? GetLangText(L"Wartet auf das Ende der laufenden Sicherung...",
                                                        L"Waiting for the running backup to finish...")
                                          : GetLangText(L"Ausführung läuft...", L"Executing..."));
    return;
  }
  m_timer.Stop();
  FinishOffWorker();
  // The backups' cards count the execution as a run.
  m_workers.ReportOutcomes(m_jobs);
  // Result and outcomes are copied into locals before StartCompare puts the same workers to new
  // use.
  const velm::RunStats result = m_workers.GetResult();
  const std::vector<PreviewOutcome> outcomes = m_workers.GetOutcomes();
  m_strResult = FormatPreviewResult(result, outcomes, m_jobs);
  m_bShowResult = true;
  SetStatus(m_strResult);
  // A backup counts as held when a guard stopped it or one of its sides failed. The message box
  // then appears even if no single operation failed.
  const bool held = std::any_of(outcomes.begin(), outcomes.end(), [](const PreviewOutcome& o) {
    return o.outcome.guard != velm::GuardReason::None || !o.outcome.failedSide.empty();
  });
  if (result.failed >= 1 || held) AfxMessageBox(m_strResult.GetString(), MB_OK | MB_ICONEXCLAMATION);
  // The rows still describe the state before the execution, so they are compared anew.
  // m_bShowResult keeps the result visible in the status that follows.
  StartCompare();
}

// Rebuilds m_shown from both filters. Selections are cleared before the item count changes, while
// the selected positions still exist in the list.
void CBackupCompareDlg::ApplyFilter(bool bSelectionStays) {
  const int backup = m_pBackupCombo ? m_pBackupCombo->GetSelection() : 0;
  const int kind = m_pKindCombo ? m_pKindCombo->GetSelection() : 0;
  m_shown = FilterPreviewRows(m_rows, backup, kind);
  if (!m_pList) return;
  // Another filter puts other rows under the selected items.
  if (!bSelectionStays)
    for (std::int32_t i : m_pList->GetSelectedItems()) m_pList->SetItemState(i, 0, wxLIST_STATE_SELECTED);
  m_pList->SetItemCount(static_cast<long>(m_shown.size()));
  // New rows may hold a wider path.
  FitColumns();
  // The count can stay the same while other rows move under the items, so the visible ones are
  // redrawn in any case.
  m_pList->Refresh(false);
}

void CBackupCompareDlg::OnSelChange(UINT nID) {
  if (nID != IDC_PREVIEW_BACKUP && nID != IDC_PREVIEW_KIND) return;
  ApplyFilter(false);
  // While a job runs the timer writes the status, so the summary waits until the workers are idle.
  if (!m_workers.IsBusy()) UpdateStatus();
}

// The input structure only points to the rows, jobs and guards, so the local guards must live
// until FormatPreviewStatus has returned. All rows count for the guards, including those the
// filters hide.
void CBackupCompareDlg::UpdateStatus() {
  PreviewStatusInput in;
  in.rows = &m_rows;
  in.shown = &m_shown;
  in.jobs = &m_jobs;
  in.error = m_workers.GetError();
  in.rowCount = m_workers.GetRowCount();
  // GetSelection gives -1 when nothing is selected; that is treated as entry 0, all backups.
  in.backupFilter = m_pBackupCombo ? std::max(m_pBackupCombo->GetSelection(), 0) : 0;
  // The guards that every row not skipped would trip.
  std::vector<std::int32_t> chosen;
  for (std::size_t i = 0; i < m_rows.size(); ++i)
    if (m_rows[i].action != velm::UserAction::Skip) chosen.push_back(static_cast<std::int32_t>(i));
  const std::vector<PreviewGuard> guards = PredictGuards(m_rows, chosen, m_jobs, m_defaults, m_workers.GetPlans());
  in.guards = &guards;
  CString text = FormatPreviewStatus(in);
  // What the last execution did stays in view above what is left to do.
  if (m_bShowResult) text = m_strResult + L"  |  " + text;
  SetStatus(text);
}

// Goes through two indices: with m_shown = {4, 7, 9}, position 1 shows m_rows[7]. A position
// outside the list gives an empty text.
CString CBackupCompareDlg::GetCellText(int nShown, int nColumn) const {
  if (nShown < 0 || static_cast<std::size_t>(nShown) >= m_shown.size()) return CString();
  return GetPreviewCellText(m_rows[static_cast<std::size_t>(m_shown[static_cast<std::size_t>(nShown)])], nColumn,
                            m_jobs);
}

// Changes only row.action and leaves row.planned alone, which is what allows the planned action to
// be restored later. It is refused while the workers are busy.
void CBackupCompareDlg::SetSelectedAction(UINT nID) {
  if (!m_pList || m_workers.IsBusy()) return;
  for (std::int32_t item : m_pList->GetSelectedItems()) {
    if (item < 0 || static_cast<std::size_t>(item) >= m_shown.size()) continue;
    PreviewRow& row = m_rows[static_cast<std::size_t>(m_shown[static_cast<std::size_t>(item)])];
    row.action = nID == IDC_PREVIEW_SKIP ? velm::UserAction::Skip : row.planned;
  }
  m_pList->Refresh(false);
  UpdateStatus();
}

void CBackupCompareDlg::RunSelection() {
  if (m_workers.IsBusy() || !m_pList) return;
  const std::vector<std::int32_t> selected = m_pList->GetSelectedItems();
  // selected holds list positions, whereas toRun holds indices into m_rows; the two must not be
  // mixed.
  const std::vector<std::int32_t> toRun = SelectRowsToRun(m_rows, m_shown, selected);
  if (toRun.empty()) {
    AfxMessageBox(FormatNothingToRun(m_rows, m_shown, selected), MB_OK | MB_ICONINFORMATION);
    return;
  }
  // Deletions the guard would hold are named in the question (whose default
  // is No); a Yes confirms them, as confirming a held run's deletions does.
  const std::vector<PreviewGuard> guards = PredictGuards(m_rows, toRun, m_jobs, m_defaults, m_workers.GetPlans());
  if (!AskYesNo(FormatRunQuestion(m_rows, toRun, m_jobs, guards))) return;
  // The worker gets copies, so m_rows stays intact and the list can go on showing it during the
  // execution.
  std::vector<PreviewRow> rows;
  rows.reserve(toRun.size());
  for (std::int32_t r : toRun) rows.push_back(m_rows[static_cast<std::size_t>(r)]);
  // The last argument is true only if the question just answered with Yes named at least one
  // guard.
  if (!m_workers.StartExecute(std::move(rows), m_jobs, m_defaults, !guards.empty())) return;
  SetBusyButtons(true);
  if (m_pButtons[kBtnRun]) m_pButtons[kBtnRun]->Enable(false);
  SetStatus(GetLangText(L"Ausführung läuft...", L"Executing..."));
  m_nLastTickMs = SteadyMs();
  m_timer.Start(kPreviewTimerMs);
}

BOOL CBackupCompareDlg::OnCommand(UINT nID, LPARAM lParam) {
  switch (nID) {
    case IDC_PREVIEW_REFRESH:
      // A refresh by the user drops the last execution's result from the status; the comparison
      // that follows an execution by itself keeps it.
      m_bShowResult = false;
      StartCompare();
      return TRUE;
    case IDC_PREVIEW_RUN:
      RunSelection();
      return TRUE;
    case IDC_PREVIEW_SKIP:
    case IDC_PREVIEW_PLANNED:
      SetSelectedAction(nID);
      return TRUE;
    default:
      return CBackupDialogBase::OnCommand(nID, lParam);
  }
}

void CBackupCompareDlg::OnCancel() {
  // A running worker is asked to stop; the dialog closes once it has.
  if (m_workers.IsBusy()) {
    m_workers.Cancel();
    return;
  }
  // No tick should arrive once the base class has begun to close the dialog.
  m_timer.Stop();
  CBackupDialogBase::OnCancel();
}
