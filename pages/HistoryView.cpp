#include "pages/HistoryView.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/filedlg.h>
#include <wx/control.h>
#include <wx/dcclient.h>
#include <wx/listctrl.h>
#include <wx/renderer.h>
#include <wx/settings.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <utility>

#include "app/Themes.h"
#include "engine/EngineTexts.h"
#include "engine/FsHelpers.h"
#include "engine/MirrorOptions.h"
#include "framework/model/ProjektRoot.h"
#include "framework/model/UiInterfaces.h"
#include "framework/ui/Choosers.h"
#include "framework/ui/DesignIds.h"
#include "framework/ui/WxServices.h"
#include "framework/ui/WxText.h"
#include "framework/util/LangText.h"
#include "pages/DisplayFormat.h"
#include "pages/MeasureRow.h"
#include "pages/PreviewWorkers.h"

IMPLEMENT_DYNCREATE(CKvHistorieView, CKvBaseView)

namespace {

int Px(int n, UINT nDpi) { return MulDiv(n, nDpi < 1 ? 96 : static_cast<int>(nDpi), 96); }

HistoryExportPicker& ExportPicker() {
  static HistoryExportPicker picker;
  return picker;
}

BOOL PickExportFile(wxWindow* pParent, CString& strPath) {
  if (const HistoryExportPicker& picker = ExportPicker()) return picker(pParent, strPath);
  CFileChooserDialog dlg(pParent, ToWx(GetLangText(L"Protokoll exportieren", L"Export log")), GetFileChooserStart(),
                         ToWx(GetLangText(L"Kelvaro_Historie.txt", L"Kelvaro_History.txt")), "Text (*.txt)|*.txt",
                         wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
  if (dlg.ShowModal() != wxID_OK) return FALSE;
  wxString path = dlg.GetPath();
  // The default extension, as the dialog of the desktop does not add one.
  if (!path.empty() && path.AfterLast('/').Find('.') == wxNOT_FOUND) path += ".txt";
  strPath = FromWx(path);
  return !strPath.IsEmpty();
}

struct ColumnSpec {
  const wchar_t* german;
  const wchar_t* english;
  int width;
  bool right;
};
constexpr ColumnSpec kColumns[kHistoryColumnCount] = {{L"Zeitpunkt", L"Timestamp", 135, false},
                                                      {L"Sicherung", L"Backup", 150, false},
                                                      {L"Modus", L"Mode", 85, false},
                                                      {L"Umfang", L"Scope", 120, false},
                                                      {L"Ergebnis", L"Result", 190, false},
                                                      {L"Dateien kopiert", L"Files copied", 115, true},
                                                      {L"Dateien gel\u00F6scht", L"Files deleted", 120, true},
                                                      {L"In Versionen", L"In versions", 100, true},
                                                      {L"Fehler", L"Errors", 65, true},
                                                      {L"Daten", L"Data", 85, true},
                                                      {L"Dauer", L"Duration", 75, true}};

// A heading's space on either side of its text, at 96 DPI.
constexpr int kHeadingMargin = 4;
// What a cell needs beside its text at 96 DPI: the list keeps 8 pixels of
// every column free, and a little air.
constexpr int kCellMargins = 9;
// The name of the heading row window inside the toolkit's list.
constexpr char kHeadingRowName[] = "wxlistctrlcolumntitles";

// A heading on two lines, broken at the blank that leaves the wider line
// narrowest; the second is empty when the heading has no blank.
std::pair<wxString, wxString> SplitHeading(const wxString& text, const wxWindow* measure) {
  std::pair<wxString, wxString> best(text, wxString());
  int bestWidth = measure->GetTextExtent(text).x;
  for (std::size_t pos = text.find(' '); pos != wxString::npos; pos = text.find(' ', pos + 1)) {
    const wxString first = text.Left(pos), second = text.Mid(pos + 1);
    const int width = std::max(measure->GetTextExtent(first).x, measure->GetTextExtent(second).x);
    if (width < bestWidth) {
      best = {first, second};
      bestWidth = width;
    }
  }
  return best;
}

CString Int(int n) {
  CString s;
  s.Format(L"%d", n);
  return s;
}

void Place(wxWindow* w, const CRect& r) {
  if (w) w->SetSize(r.left, r.top, r.Width(), r.Height());
}

// A label beside taller controls, vertically centred in its cell.
void PlaceCentred(wxWindow* w, const CRect& r) {
  if (!w) return;
  const int h = std::min(r.Height(), w->GetBestSize().y);
  w->SetSize(r.left, r.top + (r.Height() - h) / 2, r.Width(), h);
}

CString EmptyHint() {
  return GetLangText(
      L"Hier erscheint jede durchgef\u00FChrte Sicherung. Es wurde noch nichts gesichert, oder der "
      L"Filter blendet alle Eintr\u00E4ge aus.",
      L"Every backup run appears here. Nothing has been backed up yet, or the filter hides all "
      L"entries.");
}

}  // namespace

void SetHistoryExportPicker(HistoryExportPicker picker) { ExportPicker() = std::move(picker); }

HistoryPageLayout LayoutHistoryPage(int left, int top, int width, int bottom, UINT nDpi,
                                    const HistoryPageMetrics& metrics) {
  HistoryPageLayout r;
  const int h = std::max(Px(26, nDpi), metrics.rowMinHeight);
  // The design's widths and the gap after each control of the top row.
  constexpr int kWidths[5] = {90, 200, 175, 110, 155};
  constexpr int kGaps[5] = {4, 10, 7, 6, 0};
  CRect* cells[5] = {&r.backupLabel, &r.backup, &r.errorsOnly, &r.refresh, &r.exportLog};
  int x = left;
  int rowTop = top;
  for (int i = 0; i < 5; ++i) {
    const int w = std::max(Px(kWidths[i], nDpi), metrics.minWidth[i]);
    // The label stays with its combo box.
    if (i != 1 && x != left && x + w > left + width) {
      x = left;
      rowTop += h + Px(6, nDpi);
    }
    *cells[i] = CRect(x, rowTop, x + w, rowTop + h);
    x += w + Px(kGaps[i], nDpi);
  }
  const int listTop = rowTop + h + Px(10, nDpi);
  const int labelHeight = std::max(Px(18, nDpi), metrics.labelMinHeight);
  // Below the list: 8 px, the caption, 2 px, the edit of at least 60 px.
  const int below = Px(138, nDpi) + (labelHeight - Px(18, nDpi));
  const int listHeight = std::max(Px(100, nDpi), bottom - listTop - below);
  r.runs = CRect(left, listTop, left + width, listTop + listHeight);
  const int labelTop = r.runs.bottom + Px(8, nDpi);
  r.detailsLabel = CRect(left, labelTop, left + width, labelTop + labelHeight);
  const int editTop = labelTop + labelHeight + Px(2, nDpi);
  r.details = CRect(left, editTop, left + width, editTop + std::max(Px(60, nDpi), bottom - editTop));
  return r;
}

HistoryColumnFit FitHistoryColumns(int nListWidth, const std::vector<HistoryColumnNeed>& needs) {
  const std::size_t n = needs.size();
  HistoryColumnFit fit;
  std::vector<int> want(n), least(n);
  int sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const HistoryColumnNeed& need = needs[i];
    want[i] = std::max(need.heading, need.cells);
    sum += want[i];
  }
  const auto result = static_cast<std::size_t>(kHistoryResultColumn);
  if (sum <= nListWidth) {
    fit.widths = want;
    if (result < n) fit.widths[result] += nListWidth - sum;
    return fit;
  }
  // Too narrow: headings with a blank go on two lines where that is narrower.
  sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const HistoryColumnNeed& need = needs[i];
    least[i] = need.headingWrapped > 0 ? std::min(need.heading, need.headingWrapped) : need.heading;
    want[i] = std::max(least[i], need.cells);
    sum += want[i];
  }
  fit.widths = want;
  // Then the free texts give way, a group at a time, each down to its
  // heading: the group's columns are capped at one width, the largest that
  // fits, so that its short cells stay whole. A result cut short still reads
  // as its start (and its count has a column of its own); the time, the
  // counts, the data and the duration are numbers and never give way.
  // A failed start's long reason gives way first, down to the result's first
  // floor: its start and the details below tell it, while a name cut short
  // tells nothing.
  struct Stage {
    std::vector<std::size_t> group;
    bool toFirstFloor;  // down to the first floor, else down to the heading
  };
  std::vector<Stage> stages;
  if (result < n && needs[result].firstFloor > 0) stages.push_back({{result}, true});
  stages.push_back({{1}, false});
  stages.push_back({{2, 3}, false});
  stages.push_back({{result}, false});
  for (const Stage& stage : stages) {
    if (sum <= nListWidth) break;
    const std::vector<std::size_t>& group = stage.group;
    const auto floorOf = [&](std::size_t i) {
      return stage.toFirstFloor ? std::min(fit.widths[i], std::max(least[i], needs[i].firstFloor)) : least[i];
    };
    const auto total = [&](int cap) {
      int t = sum;
      for (std::size_t i : group)
        if (i < n) t += std::max(floorOf(i), std::min(fit.widths[i], cap)) - fit.widths[i];
      return t;
    };
    int lo = 0, hi = 0;
    for (std::size_t i : group)
      if (i < n) hi = std::max(hi, fit.widths[i]);
    if (total(lo) > nListWidth) {
      hi = lo;  // the whole group down to its headings, and the next gives way
    } else {
      while (lo < hi) {
        const int mid = lo + (hi - lo + 1) / 2;
        if (total(mid) <= nListWidth)
          lo = mid;
        else
          hi = mid - 1;
      }
    }
    const int newSum = total(hi);
    for (std::size_t i : group)
      if (i < n) fit.widths[i] = std::max(floorOf(i), std::min(fit.widths[i], hi));
    sum = newSum;
    // What the cap leaves over goes to the group's first column that was cut.
    if (sum < nListWidth)
      for (std::size_t i : group)
        if (i < n && fit.widths[i] < want[i]) {
          fit.widths[i] += nListWidth - sum;
          sum = nListWidth;
          break;
        }
  }
  // Room left where the wrapped headings made enough goes to the result.
  if (sum < nListWidth && result < n) fit.widths[result] += nListWidth - sum;
  for (std::size_t i = 0; i < n; ++i)
    if (fit.widths[i] < needs[i].heading) fit.twoLineHeadings = true;
  return fit;
}

std::vector<HistoryRow> SelectHistoryRows(const std::vector<std::vector<velm::RunRecord>>& histories, int nBackup,
                                          bool bErrorsOnly) {
  std::vector<HistoryRow> rows;
  for (std::size_t i = 0; i < histories.size(); ++i) {
    if (nBackup >= 0 && static_cast<std::size_t>(nBackup) != i) continue;
    for (const velm::RunRecord& run : histories[i]) {
      // Held-back deletions wait for the user just like failures do.
      if (bErrorsOnly && run.failed == 0 && !run.aborted && !run.guardTripped && !run.startFailed) continue;
      rows.push_back(HistoryRow{static_cast<int>(i), run});
    }
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [](const HistoryRow& a, const HistoryRow& b) { return a.run.startMs > b.run.startMs; });
  return rows;
}

std::vector<CString> FormatHistoryRow(const HistoryRow& row, const CString& strBackupName, bool bZip) {
  const velm::RunRecord& run = row.run;
  std::vector<CString> c;
  c.push_back(FormatDateTime(run.startMs));
  c.push_back(strBackupName);
  // A ZIP backup's record carries the mirror mode its options hold; the
  // user knows it by its archive, as its card names it.
  c.push_back(bZip            ? GetLangText(L"ZIP-Archiv", L"ZIP Archive")
              : run.mode == 1 ? GetLangText(L"Aktualisieren", L"Update")
              : run.mode == 2 ? GetLangText(L"Zwei-Wege", L"Two-way")
                              : GetLangText(L"Spiegeln", L"Mirror"));
  c.push_back(run.fullScan ? GetLangText(L"Alle Dateien", L"All files")
                           : GetLangText(L"Nur \u00C4nderungen", L"Changes only"));
  CString result;
  if (run.startFailed) {
    result = CString(velm::StartFailedText(run));
  } else if (run.interrupted) {
    result = GetLangText(L"Unterbrochen", L"Interrupted");
  } else if (run.aborted) {
    result = GetLangText(L"Abgebrochen", L"Aborted");
  } else if (run.guardTripped) {
    result = FormatHeldDeletes(static_cast<unsigned long long>(run.heldDeletes));
  } else if (run.failed >= 1) {
    result = FormatFinishedWithErrors(run.failed);
  } else {
    result = GetLangText(L"Erfolgreich", L"Successful");
  }
  c.push_back(result);
  c.push_back(Int(run.copied));
  c.push_back(Int(run.deleted));
  c.push_back(Int(run.versioned));
  c.push_back(Int(run.failed));
  c.push_back(FormatSize(run.bytesCopied));
  c.push_back(FormatDuration(run.endMs - run.startMs));
  return c;
}

CString FormatRunDetails(const velm::RunRecord& run) {
  if (run.startFailed) {
    CString text = GetLangText(L"Die Sicherung konnte nicht starten:\r\n\r\n", L"The backup could not start:\r\n\r\n");
    for (const velm::RunError& e : run.errors)
      text += CString(velm::ErrorText(static_cast<uint32_t>(e.code), e.path, e.other)) + L"\r\n";
    return text;
  }
  CString text;
  if (run.interrupted) {
    text = GetLangText(
        L"Die Sicherung wurde unterbrochen: Das Programm endete w\u00E4hrend des Laufs (beendet oder "
        L"abgest\u00FCrzt). Der n\u00E4chste Lauf holt nach, was fehlt.\r\n\r\n",
        L"The backup was interrupted: the program ended during the run (closed or crashed). The next "
        L"run catches up on what is missing.\r\n\r\n");
  } else if (run.aborted) {
    if (run.notDone > 0) {
      text.Format(
          GetCountText(run.notDone,
                       L"Die Sicherung wurde abgebrochen: %d geplanter Vorgang wurde nicht ausgef\u00FChrt.",
                       L"Die Sicherung wurde abgebrochen: %d geplante Vorg\u00E4nge wurden nicht ausgef\u00FChrt.",
                       L"The backup was aborted: %d planned operation was not done.",
                       L"The backup was aborted: %d planned operations were not done.")
              .GetString(),
          run.notDone);
    } else {
      text = GetLangText(L"Die Sicherung wurde abgebrochen.", L"The backup was aborted.");
    }
    text += L"\r\n\r\n";
  }
  if (run.stateMismatch) text += CString(velm::StateMismatchText()) + L"\r\n\r\n";
  // A held run is no run without a word to say: why it held comes first.
  if (run.guardTripped) {
    CString reason = FormatGuardReason(GuardOfRun(run));
    if (reason.IsEmpty())
      reason = GetLangText(L"L\u00F6schschutz: Die L\u00F6schungen wurden angehalten.",
                           L"Delete guard: the deletions were held back.");
    text += reason + L"\r\n\r\n";
  }
  if (!run.errors.empty()) {
    // The backup's own files in the state folder are no files of the backup:
    // said first, on their own.
    auto ownFile = [](const velm::RunError& e) {
      return velm::IsStateFolderError(e.code) || e.code == velm::kHistoryKeptAsideError;
    };
    for (const velm::RunError& e : run.errors)
      if (ownFile(e)) text += CString(velm::ErrorText(static_cast<uint32_t>(e.code), e.path, e.other)) + L"\r\n\r\n";
    // Files first, then folders, each group under its own heading.
    for (const bool folders : {false, true}) {
      CString group;
      for (const velm::RunError& e : run.errors) {
        if (e.folder != folders || ownFile(e)) continue;
        CString part;
        part.Format(L"%s%s\r\n    %s\r\n\r\n", e.path, folders ? L"/" : L"",
                    velm::ErrorText(static_cast<uint32_t>(e.code), e.path, e.other));
        group += part;
      }
      if (group.IsEmpty()) continue;
      text += folders ? GetLangText(L"Diese Ordner konnten nicht gesichert werden:\r\n\r\n",
                                    L"These folders could not be backed up:\r\n\r\n")
                      : GetLangText(L"Diese Dateien konnten nicht gesichert werden:\r\n\r\n",
                                    L"These files could not be backed up:\r\n\r\n");
      text += group;
    }
    const std::wstring more = velm::MoreErrorsText(run);
    if (!more.empty()) text += CString(more) + L"\r\n\r\n";
  } else if (run.failed >= 1) {
    text += GetLangText(L"Zu diesem Eintrag sind keine Einzelheiten gespeichert.",
                        L"No details are stored for this entry.");
  }
  if (run.leftOut.Count() > 0) {
    if (!text.IsEmpty() && text.Right(4) != L"\r\n\r\n") text += L"\r\n\r\n";
    text += CString(velm::LeftOutText(run.leftOut)) + L":\r\n\r\n";
    for (const std::wstring& name : run.leftOut.names) text += CString(name) + L"\r\n";
    text += L"\r\n";
  }
  if (run.conflicts > 0) {
    if (!text.IsEmpty() && text.Right(4) != L"\r\n\r\n") text += L"\r\n\r\n";
    text += CString(velm::ConflictCountText(run.conflicts)) + L"\r\n\r\n";
    for (const velm::RunConflict& c : run.conflictCopies) {
      CString part;
      part.Format(L"%s\r\n    %s\r\n\r\n", c.path, CString(velm::ConflictCopyText(c)).GetString());
      text += part;
    }
  }
  if (text.IsEmpty())
    return GetLangText(L"Alles in Ordnung: Bei dieser Sicherung sind keine Fehler aufgetreten.",
                       L"All good: no errors occurred during this backup.");
  // An abort alone needs no blank line after it.
  if (run.errors.empty() && run.conflicts == 0 && run.failed < 1 && run.leftOut.Count() == 0) text.TrimRight(L"\r\n");
  return text;
}

CKvHistorieView::CKvHistorieView() = default;
CKvHistorieView::~CKvHistorieView() = default;

wxButton* CKvHistorieView::GetButton(UINT nID) const {
  if (nID == IDC_KV_HISTORY_REFRESH) return m_pRefresh;
  if (nID == IDC_KV_HISTORY_EXPORT) return m_pExport;
  return nullptr;
}

void CKvHistorieView::CreateControls() {
  wxWindow* self = GetSafeHwnd();
  if (!self || m_pRuns) return;
  const wxPoint p(0, 0);
  const wxSize s(10, 10);
  m_pBackupLabel =
      new wxStaticText(self, WxIdFromDesign(IDC_KV_HISTORY_BACKUP_LABEL), wxString(), p, s, wxST_NO_AUTORESIZE);
  m_pBackup = new wxChoice(self, WxIdFromDesign(IDC_KV_HISTORY_BACKUP), p, s);
  m_pErrorsOnly = new wxCheckBox(self, WxIdFromDesign(IDC_KV_HISTORY_ERRORS_ONLY), wxString(), p, s);
  m_pRefresh = new wxButton(self, WxIdFromDesign(IDC_KV_HISTORY_REFRESH), wxString(), p, s);
  m_pExport = new wxButton(self, WxIdFromDesign(IDC_KV_HISTORY_EXPORT), wxString(), p, s);
  m_pRuns =
      new wxListCtrl(self, WxIdFromDesign(IDC_KV_HISTORY_RUNS), p, s, wxLC_REPORT | wxLC_SINGLE_SEL | wxBORDER_SIMPLE);
  // The page paints the list's heading row so that a heading can take two lines.
  for (wxWindow* child : m_pRuns->GetChildren())
    if (child->GetName() == kHeadingRowName) m_pHeadings = child;
  if (m_pHeadings) {
    m_nOneLineHeadingHeight = std::max(m_pHeadings->GetMinSize().y, m_pHeadings->GetSize().y);
    m_pHeadings->Bind(wxEVT_PAINT, [this](wxPaintEvent&) { PaintHeadings(); });
  }
  m_pDetailsLabel =
      new wxStaticText(self, WxIdFromDesign(IDC_KV_HISTORY_DETAILS_LABEL), wxString(), p, s, wxST_NO_AUTORESIZE);
  m_pDetails = new wxTextCtrl(self, WxIdFromDesign(IDC_KV_HISTORY_DETAILS), wxString(), p, s,
                              wxTE_MULTILINE | wxTE_READONLY | wxVSCROLL | wxBORDER_SIMPLE);
  KeepTextMarginsWhileScrolling(m_pDetails);
  for (wxWindow* w : std::initializer_list<wxWindow*>{m_pBackupLabel, m_pBackup, m_pErrorsOnly, m_pRefresh, m_pExport,
                                                      m_pRuns, m_pDetailsLabel, m_pDetails})
    w->SetFont(self->GetFont());
  // The design's widths until the list is placed; then the columns are fitted to it.
  for (int i = 0; i < kHistoryColumnCount; ++i)
    m_pRuns->AppendColumn(ToWx(GetLangText(kColumns[i].german, kColumns[i].english)),
                          kColumns[i].right ? wxLIST_FORMAT_RIGHT : wxLIST_FORMAT_LEFT,
                          MulDiv(kColumns[i].width, static_cast<int>(GetPageDpi()), 96));
  ApplyTexts();
  self->Bind(wxEVT_BUTTON, &CKvHistorieView::OnCommand, this);
  self->Bind(wxEVT_CHOICE, &CKvHistorieView::OnCommand, this);
  self->Bind(wxEVT_CHECKBOX, &CKvHistorieView::OnCommand, this);
  m_pRuns->Bind(wxEVT_LIST_ITEM_SELECTED, &CKvHistorieView::OnRunSelected, this);
  m_pRuns->Bind(wxEVT_LIST_ITEM_DESELECTED, &CKvHistorieView::OnRunSelected, this);
}

void CKvHistorieView::ApplyTexts() {
  if (!m_pRuns) return;
  m_pBackupLabel->SetLabelText(ToWx(GetLangText(L"Sicherung:", L"Backup:")));
  m_pErrorsOnly->SetLabel(ToWx(GetLangText(L"Nur Fehler / Abbr\u00FCche", L"Errors / aborted only")));
  m_pErrorsOnly->SetToolTip(ToWx(GetLangText(
      L"Zeigt fehlgeschlagene und abgebrochene L\u00E4ufe und die L\u00E4ufe, die L\u00F6schungen angehalten haben: "
      L"Diese warten auf Ihre Entscheidung.",
      L"Shows failed and aborted runs and the runs that held back deletions: those wait for your decision.")));
  m_pRefresh->SetLabel(ToWx(GetLangText(L"Aktualisieren", L"Refresh")));
  m_pExport->SetLabel(ToWx(GetLangText(L"Protokoll exportieren...", L"Export log...")));
  m_pDetailsLabel->SetLabelText(ToWx(
      GetLangText(L"Einzelheiten zum ausgew\u00E4hlten Eintrag (bei Fehlern mit Ursache und L\u00F6sungsvorschlag):",
                  L"Details of the selected entry (for errors with cause and suggestion):")));
  for (int i = 0; i < kHistoryColumnCount; ++i) {
    wxListItem col;
    col.SetMask(wxLIST_MASK_TEXT);
    col.SetText(ToWx(GetLangText(kColumns[i].german, kColumns[i].english)));
    m_pRuns->SetColumn(i, col);
  }
  FitColumns();
}

int CKvHistorieView::TwoLineHeadingHeight() const {
  const int line = m_pHeadings->GetCharHeight();
  return std::max(m_nOneLineHeadingHeight + line, 2 * line + Px(6, GetPageDpi()));
}

void CKvHistorieView::FitColumns() {
  if (!m_pRuns) return;
  const UINT dpi = GetPageDpi();
  const wxWindow* measure = m_pHeadings ? m_pHeadings : m_pRuns;
  // And a pixel between a heading and the divider.
  const int headingMargins = 2 * Px(kHeadingMargin, dpi) + 1;
  const int cellMargins = Px(kCellMargins, dpi);
  std::vector<HistoryColumnNeed> needs(kHistoryColumnCount);
  for (int c = 0; c < kHistoryColumnCount; ++c) {
    HistoryColumnNeed& need = needs[static_cast<std::size_t>(c)];
    const wxString heading = ToWx(GetLangText(kColumns[c].german, kColumns[c].english));
    need.heading = measure->GetTextExtent(heading).x + headingMargins;
    // Only a row the page paints itself can hold a heading on two lines.
    if (m_pHeadings) {
      const auto [first, second] = SplitHeading(heading, measure);
      if (!second.empty())
        need.headingWrapped =
            std::max(measure->GetTextExtent(first).x, measure->GetTextExtent(second).x) + headingMargins;
    }
  }
  // A failed start's reason gives way first, down to the widest other result
  // and at least the column's design width.
  int& firstFloor = needs[static_cast<std::size_t>(kHistoryResultColumn)].firstFloor;
  firstFloor = Px(kColumns[kHistoryResultColumn].width, dpi);
  for (long item = 0; item < m_pRuns->GetItemCount(); ++item)
    if (static_cast<std::size_t>(item) < m_rows.size() && !m_rows[static_cast<std::size_t>(item)].run.startFailed)
      firstFloor = std::max(firstFloor,
                            m_pRuns->GetTextExtent(m_pRuns->GetItemText(item, kHistoryResultColumn)).x + cellMargins);
  // The time stamp's column is as wide as a time stamp before any run is listed.
  needs[0].cells = m_pRuns->GetTextExtent("88.88.8888 88:88:88").x + cellMargins;
  for (long item = 0; item < m_pRuns->GetItemCount(); ++item)
    for (int c = 0; c < kHistoryColumnCount; ++c) {
      int& need = needs[static_cast<std::size_t>(c)].cells;
      need = std::max(need, m_pRuns->GetTextExtent(m_pRuns->GetItemText(item, c)).x + cellMargins);
    }
  // The rows' width: inside the list's border, less a vertical scroll bar
  // when the rows will need one (counted below a heading row of two lines,
  // so that a scroll bar never comes unforeseen).
  int width = m_pRuns->GetSize().x - m_pRuns->GetWindowBorderSize().x;
  const long count = m_pRuns->GetItemCount();
  wxRect first;
  if (count > 0 && m_pRuns->GetItemRect(0, first)) {
    const int headingRow = m_pHeadings ? TwoLineHeadingHeight() : m_nOneLineHeadingHeight;
    const int rowsHeight = m_pRuns->GetSize().y - m_pRuns->GetWindowBorderSize().y - headingRow;
    if (count * static_cast<long>(first.height) > rowsHeight)
      width -= wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, m_pRuns);
  }
  HistoryColumnFit fit = FitHistoryColumns(width, needs);
  // Rows wider than the list scroll sideways in whole scroll steps; the
  // result column takes what makes the rows a whole number of steps wide,
  // as the last step would not reach the last column's right end.
  int total = 0;
  for (const int w : fit.widths) total += w;
  int step = 0, stepY = 0;
  m_pRuns->GetScrollPixelsPerUnit(&step, &stepY);
  if (total > width && step > 1 && total % step != 0)
    fit.widths[static_cast<std::size_t>(kHistoryResultColumn)] += step - total % step;
  for (int c = 0; c < kHistoryColumnCount; ++c)
    if (m_pRuns->GetColumnWidth(c) != fit.widths[static_cast<std::size_t>(c)])
      m_pRuns->SetColumnWidth(c, fit.widths[static_cast<std::size_t>(c)]);
  if (!m_pHeadings) return;
  if (fit.twoLineHeadings != m_bTwoLineHeadings) {
    m_bTwoLineHeadings = fit.twoLineHeadings;
    const int height = m_bTwoLineHeadings ? TwoLineHeadingHeight() : m_nOneLineHeadingHeight;
    m_pHeadings->SetMinSize(wxSize(-1, height));
    // The list places its heading row and its rows again.
    m_pRuns->SendSizeEvent();
  }
  m_pHeadings->Refresh();
}

void CKvHistorieView::PaintHeadings() {
  wxWindow* row = m_pHeadings;
  wxPaintDC dc(row);
  if (!m_pRuns) return;
  dc.SetFont(row->GetFont());
  dc.SetTextForeground(row->GetForegroundColour());
  dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
  wxRendererNative& renderer = wxRendererNative::Get();
  const wxSize size = row->GetClientSize();
  const int margin = Px(kHeadingMargin, GetPageDpi());
  const int lineHeight = dc.GetCharHeight();
  const int disabled = m_pRuns->IsEnabled() ? 0 : static_cast<int>(wxCONTROL_DISABLED);
  // The heading row follows the rows when they scroll sideways.
  int x = -m_pRuns->CalcUnscrolledPosition(wxPoint(0, 0)).x;
  for (int c = 0; c < m_pRuns->GetColumnCount() && x < size.x; ++c) {
    const int width = m_pRuns->GetColumnWidth(c);
    const wxRect cell(x, 0, width, size.y);
    x += width;
    renderer.DrawHeaderButton(row, dc, cell, disabled | (c == 0 ? static_cast<int>(wxCONTROL_SPECIAL) : 0));
    wxListItem column;
    column.SetMask(wxLIST_MASK_TEXT | wxLIST_MASK_FORMAT);
    if (!m_pRuns->GetColumn(c, column)) continue;
    const wxString heading = column.GetText();
    const int room = width - 2 * margin;
    std::vector<wxString> lines;
    if (dc.GetTextExtent(heading).x <= room) {
      lines.push_back(heading);
    } else {
      const auto [first, second] = SplitHeading(heading, row);
      lines.push_back(first);
      if (!second.empty()) lines.push_back(second);
    }
    wxDCClipper clip(dc, cell);
    int y = cell.y + (cell.height - lineHeight * static_cast<int>(lines.size())) / 2;
    for (wxString line : lines) {
      // Only a list too narrow for its headings comes here.
      if (dc.GetTextExtent(line).x > room) line = wxControl::Ellipsize(line, dc, wxELLIPSIZE_END, room);
      const int lineWidth = dc.GetTextExtent(line).x;
      const int left =
          column.GetAlign() == wxLIST_FORMAT_RIGHT ? cell.GetRight() + 1 - margin - lineWidth : cell.x + margin;
      dc.DrawText(line, left, y);
      y += lineHeight;
    }
  }
  if (x < size.x) renderer.DrawHeaderButton(row, dc, wxRect(x, 0, size.x - x, size.y), wxCONTROL_DIRTY);
}

void CKvHistorieView::Layout(int left, int top, int width, int bottom) {
  if (!m_pRuns) return;
  HistoryPageMetrics m;
  // The label and the combo box keep the design's widths unless their texts need more.
  wxWindow* const row[] = {m_pBackupLabel, m_pBackup, m_pErrorsOnly, m_pRefresh, m_pExport};
  MeasureRow(row, m.minWidth, m.rowMinHeight);
  // A combo box's best width follows its longest name; the design's width is enough to choose.
  m.minWidth[1] = 0;
  m.labelMinHeight = m_pDetailsLabel->GetBestSize().y;
  const HistoryPageLayout l = LayoutHistoryPage(left, top, width, bottom, GetPageDpi(), m);
  PlaceCentred(m_pBackupLabel, l.backupLabel);
  Place(m_pBackup, l.backup);
  Place(m_pErrorsOnly, l.errorsOnly);
  Place(m_pRefresh, l.refresh);
  Place(m_pExport, l.exportLog);
  Place(m_pRuns, l.runs);
  Place(m_pDetailsLabel, l.detailsLabel);
  Place(m_pDetails, l.details);
  FitColumns();
}

CString CKvHistorieView::GetStateFolder() const {
  if (CProjektRoot* pRoot = GetProjectRoot())
    if (!pRoot->m_DefaultOptions.stateFolder.empty()) return CString(pRoot->m_DefaultOptions.stateFolder);
  return CString(velm::GetDefaultStateFolder());
}

std::vector<std::vector<velm::RunRecord>> CKvHistorieView::LoadHistories() const {
  std::vector<std::vector<velm::RunRecord>> histories;
  CProjektRoot* pRoot = GetProjectRoot();
  if (!pRoot) return histories;
  const std::wstring state = GetStateFolder().GetStdString();
  for (const velm::BackupJob& job : pRoot->m_Backups) {
    histories.emplace_back();
    velm::LoadRunHistory(state, job.pair, histories.back());
  }
  return histories;
}

void CKvHistorieView::Refresh() {
  if (!m_pBackup) return;
  ApplyTexts();
  const int previous = m_pBackup->GetSelection();
  m_pBackup->Clear();
  m_pBackup->Append(ToWx(GetLangText(L"Alle Sicherungen", L"All backups")));
  if (CProjektRoot* pRoot = GetProjectRoot())
    for (const velm::BackupJob& job : pRoot->m_Backups) m_pBackup->Append(ToWx(CString(job.name)));
  m_pBackup->SetSelection(previous >= 0 && previous < static_cast<int>(m_pBackup->GetCount()) ? previous : 0);
  FillRunList();
}

void CKvHistorieView::FillRunList() {
  if (!m_pRuns) return;
  m_rows.clear();
  m_pRuns->Freeze();
  m_pRuns->DeleteAllItems();
  m_pDetails->Clear();
  if (CProjektRoot* pRoot = GetProjectRoot()) {
    m_rows = SelectHistoryRows(LoadHistories(), m_pBackup->GetSelection() - 1, m_pErrorsOnly->GetValue());
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
      const auto b = static_cast<std::size_t>(m_rows[i].backup);
      const bool known = b < pRoot->m_Backups.size();
      const CString name = known ? CString(pRoot->m_Backups[b].name) : CString();
      const std::vector<CString> cells =
          FormatHistoryRow(m_rows[i], name, known && pRoot->m_Backups[b].pair.archiveToZip);
      const long item = m_pRuns->InsertItem(static_cast<long>(i), ToWx(cells[0]));
      for (int c = 1; c < kHistoryColumnCount; ++c) m_pRuns->SetItem(item, c, ToWx(cells[static_cast<std::size_t>(c)]));
    }
  }
  FitColumns();
  m_pRuns->Thaw();
  if (m_rows.empty())
    m_pDetails->ChangeValue(ToWx(EmptyHint()));
  else
    SelectRow(0);
}

void CKvHistorieView::SelectRow(int nRow) {
  if (!m_pRuns || nRow < 0 || nRow >= m_pRuns->GetItemCount()) return;
  m_pRuns->SetItemState(nRow, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                        wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
  // The toolkit may or may not report a change made by the program.
  ShowRunDetails();
}

void CKvHistorieView::ShowRunDetails() {
  if (!m_pRuns) return;
  const long sel = m_pRuns->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
  if (sel < 0 || static_cast<std::size_t>(sel) >= m_rows.size()) {
    m_pDetails->Clear();
    return;
  }
  m_pDetails->ChangeValue(ToWx(FormatRunDetails(m_rows[static_cast<std::size_t>(sel)].run)));
}

void CKvHistorieView::OnRunSelected(wxListEvent& event) {
  ShowRunDetails();
  event.Skip();
}

void CKvHistorieView::ChooseBackup(int nIndex) {
  if (!m_pBackup || nIndex < 0 || nIndex >= static_cast<int>(m_pBackup->GetCount())) return;
  m_pBackup->SetSelection(nIndex);
  FillRunList();
}

void CKvHistorieView::SetErrorsOnly(bool bOn) {
  if (!m_pErrorsOnly) return;
  m_pErrorsOnly->SetValue(bOn);
  FillRunList();
}

void CKvHistorieView::OnCommand(wxCommandEvent& event) {
  switch (DesignIdFromWx(event.GetId())) {
    case IDC_KV_HISTORY_BACKUP:
    case IDC_KV_HISTORY_ERRORS_ONLY:
    case IDC_KV_HISTORY_REFRESH:
      FillRunList();
      break;
    case IDC_KV_HISTORY_EXPORT:
      ExportLog();
      break;
    default:
      event.Skip();
      break;
  }
}

void CKvHistorieView::ExportLog() {
  CProjektRoot* pRoot = GetProjectRoot();
  if (!pRoot) return;
  CString path;
  if (!PickExportFile(GetSafeHwnd(), path)) return;
  std::vector<velm::MirrorPair> pairs;
  for (const velm::BackupJob& job : pRoot->m_Backups) pairs.push_back(job.pair);
  // The export covers every backup, whatever the combo box shows.
  const std::wstring report =
      velm::FormatRunHistory(pairs, LoadHistories(), m_pErrorsOnly && m_pErrorsOnly->GetValue());
  if (velm::WriteTextFileAtomic(path.GetStdString(), report)) {
    if (IMainWindowService* pMain = GetMainWindowService())
      pMain->SetStatusText(GetLangText(L"Protokoll wurde exportiert.", L"Log exported."));
  } else {
    AfxMessageBox(GetLangText(L"Das Protokoll konnte nicht gespeichert werden. Bitte pr\u00FCfen Sie Pfad und "
                              L"Schreibrechte.",
                              L"Could not save the log file. Please check the path and write permissions."),
                  MB_OK | MB_ICONSTOP);
  }
}
