/*
 * Lists a backup's earlier versions or its current target state, shows the files of the selected
 * row, and hands the chosen ones to CRestoreProgressDlg to copy. Listing runs in the background:
 * FillVersionList or FillFileList starts m_lister under a new m_nGeneration, and PollLister takes
 * the result and drops it if the number has moved on. m_nVersionsGeneration tells a pending
 * versions listing from a files listing. m_bFilling mutes selection events while the code itself
 * changes rows. The restore belongs to its own window, so the page polls for its end to give the
 * buttons back.
 */
#include "pages/RestoreView.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/dirdlg.h>
#include <wx/listctrl.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <utility>

#include "engine/MirrorOptions.h"
#include "engine/PathResolve.h"
#include "framework/model/ProjektRoot.h"
#include "framework/model/UiInterfaces.h"
#include "framework/ui/Choosers.h"
#include "framework/ui/WxServices.h"
#include "framework/ui/DesignIds.h"
#include "framework/ui/WxText.h"
#include "framework/util/LangText.h"
#include "pages/DisplayFormat.h"
#include "pages/ListColumnFit.h"
#include "pages/MeasureRow.h"
#include "pages/RestoreProgressDlg.h"

IMPLEMENT_DYNCREATE(CKvWiederherstellenView, CKvBaseView)

namespace {

// Scales a design length at 96 DPI to the page's DPI, rounded to the nearest pixel: 26 at 144 DPI
// gives 39. A DPI of 0 counts as 96, so lengths do not collapse to nothing.
int Px(int n, UINT nDpi) { return MulDiv(n, nDpi < 1 ? 96 : static_cast<int>(nDpi), 96); }

// One picker for the whole process, made at the first call and empty until SetRestoreFolderPicker
// fills it. It is handed out by reference so that the setter can assign to it.
RestoreFolderPicker& FolderPicker() {
  static RestoreFolderPicker picker;
  return picker;
}

// strFolder goes in as the suggested start and comes out as the choice. An installed picker
// answers in place of the dialog and its result is passed on unchecked; RestoreFiles turns an
// empty folder away itself.
BOOL PickFolder(wxWindow* pParent, CString& strFolder) {
  if (const RestoreFolderPicker& picker = FolderPicker()) return picker(pParent, strFolder);
  CFolderChooserDialog dlg(
      pParent,
      ToWx(GetLangText(L"Zielordner f\u00FCr die Wiederherstellung w\u00E4hlen", L"Choose the folder to restore into")),
      GetFolderChooserStart(strFolder), wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
  if (dlg.ShowModal() != wxID_OK) return FALSE;
  strFolder = FromWx(dlg.GetPath());
  return !strFolder.IsEmpty();
}

void Place(wxWindow* w, const CRect& r) {
  if (w) w->SetSize(r.left, r.top, r.Width(), r.Height());
}

// A label beside taller controls, vertically centred in its cell.
void PlaceCentred(wxWindow* w, const CRect& r) {
  if (!w) return;
  // The label gets no taller than its cell, so the offset below cannot be negative. A best height
  // of 18 in a cell of 26 puts it 4 pixels down.
  const int h = std::min(r.Height(), w->GetBestSize().y);
  w->SetSize(r.left, r.top + (r.Height() - h) / 2, r.Width(), h);
}

// The end of a restore, wherever the user is by then: the status bar, and
// after failures a message box that names them.
void TellRestoreEnd(const RestoreOutcome& outcome) {
  const CString text = FormatRestoreEnd(outcome);
  // The service may be null; the message box for failures is shown even then.
  IMainWindowService* pMain = GetMainWindowService();
  if (outcome.failed == 0) {
    if (pMain) pMain->SetStatusText(text);
    return;
  }
  // The status bar takes the text up to its first line break. Find gives -1 when there is none,
  // which max turns into an empty text instead of a negative length.
  if (pMain) pMain->SetStatusText(text.Left(std::max(0, text.Find(L'\n'))));
  AfxMessageBox(text, MB_OK | MB_ICONEXCLAMATION);
}

// Used for the second entry of the choice and for a version row without a name, so both read the
// same.
CString CurrentStateText() { return GetLangText(L"Aktueller Stand im Zielordner", L"Current state in target folder"); }

// The files list holds no rows of its own: each row's text is made from the
// listing when the row is drawn, so a version of a million files shows at
// once and costs no more memory than its listing.
class CRestoreFileList : public wxListCtrl {
 public:
  // Keeps a reference to the rows, not a copy: the vector must outlive the control and stay the
  // same object. Assigning new content to it is fine, but SetItemCount must follow, because the
  // control does not learn of the change by itself.
  CRestoreFileList(wxWindow* parent, wxWindowID id, const std::vector<RestoreFile>& rows)
      : wxListCtrl(parent, id, wxPoint(0, 0), wxSize(10, 10), wxLC_REPORT | wxLC_VIRTUAL | wxBORDER_SIMPLE),
        m_rows(rows) {}

 protected:
  wxString OnGetItemText(long item, long column) const override {
    // The vector and the control's row count change in separate steps, so a row asked for in
    // between may lie past the end; it is drawn blank.
    if (item < 0 || static_cast<std::size_t>(item) >= m_rows.size()) return wxString();
    return ToWx(RestoreRowText(m_rows[static_cast<std::size_t>(item)], static_cast<int>(column)));
  }
  int OnGetItemImage(long) const override { return -1; }
  // The time column asks for the leading gap's image, which sets it off from the right-aligned
  // size before it; -1 means no image.
  int OnGetItemColumnImage(long, long column) const override {
    return column == kFileTimeColumnIndex ? ListLeadingGapImage : -1;
  }

 private:
  static constexpr long kFileTimeColumnIndex = 2;
  const std::vector<RestoreFile>& m_rows;
};

// The longest paths by their characters: they stand for the widest when the
// column is fitted, without measuring every row.
std::vector<wxString> LongestPaths(const std::vector<RestoreFile>& rows, std::size_t count) {
  // Pointers are sorted instead of the rows, so no paths are copied while the longest are sought.
  std::vector<const RestoreFile*> longest;
  longest.reserve(rows.size());
  for (const RestoreFile& f : rows) longest.push_back(&f);
  auto longer = [](const RestoreFile* a, const RestoreFile* b) { return a->relPath.size() > b->relPath.size(); };
  if (longest.size() > count) {
    // Moves the count longest paths to the front, in no particular order, without sorting the
    // rest. Of a million rows and a count of 16, 16 texts are made and measured. Lists no longer
    // than count skip this and are used whole.
    std::nth_element(longest.begin(), longest.begin() + static_cast<std::ptrdiff_t>(count), longest.end(), longer);
    longest.resize(count);
  }
  std::vector<wxString> out;
  for (const RestoreFile* f : longest) out.push_back(ToWx(RestoreRowText(*f, 0)));
  return out;
}

// The columns' design widths at 96 DPI and alignments.
constexpr std::pair<int, wxListColumnFormat> kVersionColumns[4] = {
    {220, wxLIST_FORMAT_LEFT}, {80, wxLIST_FORMAT_RIGHT}, {100, wxLIST_FORMAT_RIGHT}, {360, wxLIST_FORMAT_LEFT}};
constexpr std::pair<int, wxListColumnFormat> kFileColumns[3] = {
    {420, wxLIST_FORMAT_LEFT}, {100, wxLIST_FORMAT_RIGHT}, {150, wxLIST_FORMAT_LEFT}};
// An index into kVersionColumns and into the headings in ApplyTexts; a column moved in one of them
// must move in the others.
constexpr int kVersionPathColumn = 3;
// Must equal CRestoreFileList::kFileTimeColumnIndex: the heading's gap is set by this one, the
// cells' gap by the other.
constexpr int kFileTimeColumn = 2;

}  // namespace

// Replaces the folder dialog for the whole process; an empty picker brings the dialog back.
void SetRestoreFolderPicker(RestoreFolderPicker picker) { FolderPicker() = std::move(picker); }

RestorePageLayout LayoutRestorePage(int left, int top, int width, int bottom, UINT nDpi,
                                    const RestorePageMetrics& metrics) {
  RestorePageLayout r;
  const int h = std::max(Px(26, nDpi), metrics.rowMinHeight);
  const int rowGap = Px(8, nDpi);
  // First row: the design's widths and the gap after each control.
  constexpr int kWidths[5] = {85, 180, 55, 190, 105};
  // At 96 DPI, with no larger minimum, the first row needs 85+3+180+8+55+3+190+8+105 = 637 pixels.
  constexpr int kGaps[5] = {3, 8, 3, 8, 0};
  CRect* cells[5] = {&r.backupLabel, &r.backup, &r.showLabel, &r.show, &r.refresh};
  int x = left;
  int y = top;
  for (int i = 0; i < 5; ++i) {
    // The design's width is a lower bound; a longer text, as another language or font may bring,
    // widens the cell.
    const int w = std::max(Px(kWidths[i], nDpi), metrics.minWidth[i]);
    // A label stays with the combo box after it.
    const bool startsGroup = i == 0 || i == 2 || i == 4;
    // The width that must fit before a label may stay on this line: its own, the gap, and its
    // combo box. The first label needs 85+3+180 = 268 at 96 DPI.
    const int groupWidth =
        (i == 0 || i == 2) ? w + Px(kGaps[i], nDpi) + std::max(Px(kWidths[i + 1], nDpi), metrics.minWidth[i + 1]) : w;
    // A group that already starts a line is not wrapped again: on a page narrower than the group
    // this would leave an empty line above it. With a width of 600 at 96 DPI, Refresh would end at
    // 637 and moves down; with 500 the Show group moves down and Refresh follows it there.
    if (startsGroup && x != left && x + groupWidth > left + width) {
      x = left;
      y += h + rowGap;
    }
    *cells[i] = CRect(x, y, x + w, y + h);
    x += w + Px(kGaps[i], nDpi);
  }
  // Second row: the two restore buttons.
  y += h + rowGap;
  const int w5 = std::max(Px(205, nDpi), metrics.minWidth[5]);
  const int w6 = std::max(Px(260, nDpi), metrics.minWidth[6]);
  r.toSource = CRect(left, y, left + w5, y + h);
  // The design puts the second button at 212, 7 pixels after the first one's 205. A wider first
  // button pushes it along by the excess: at 96 DPI and a width of 230 it starts at 237, with the
  // gap kept.
  int x6 = left + Px(212, nDpi) + std::max(0, w5 - Px(205, nDpi));
  int y6 = y;
  // Without room beside the first button the second goes below it, at 96 DPI and design widths on
  // pages narrower than 212+260 = 472 pixels.
  if (x6 + w6 > left + width) {
    x6 = left;
    y6 = y + h + rowGap;
  }
  r.toFolder = CRect(x6, y6, x6 + w6, y6 + h);
  // Counted from the second button's line, so it holds whether that button wrapped or not.
  y = y6 + h + Px(10, nDpi);
  const int labelHeight = std::max(Px(18, nDpi), metrics.labelMinHeight);
  r.versionsLabel = CRect(left, y, left + width, y + labelHeight);
  y += labelHeight + Px(2, nDpi);
  // A third of the height left after a reserve of 26 for the next caption, but at least 75. At 96
  // DPI, 326 pixels left give 300/3 = 100; 100 pixels left are raised to 160, whose third, 53, is
  // raised to 75.
  const int versionsHeight = std::max(Px(75, nDpi), std::max(Px(160, nDpi), bottom - y - Px(26, nDpi)) / 3);
  r.versions = CRect(left, y, left + width, y + versionsHeight);
  y += versionsHeight + Px(8, nDpi);
  r.filesLabel = CRect(left, y, left + width, y + labelHeight);
  y += labelHeight + Px(2, nDpi);
  // Takes the rest of the page, but at least 80 at 96 DPI; on a very low page the list therefore
  // runs past bottom instead of vanishing.
  r.files = CRect(left, y, left + width, y + std::max(Px(80, nDpi), bottom - y));
  return r;
}

CKvWiederherstellenView::CKvWiederherstellenView() : m_timer(this), m_restoreTimer(this) {}

CKvWiederherstellenView::~CKvWiederherstellenView() {
  // The polling ends before the members go, and the listing is cancelled. A running restore is
  // left alone: its window owns it.
  m_timer.Stop();
  m_restoreTimer.Stop();
  m_lister.Cancel();
}

// Asks the process-wide progress window, not a flag of the page, so a page made while a restore
// runs knows of it too.
bool CKvWiederherstellenView::IsRestoring() const { return CRestoreProgressDlg::Running() != nullptr; }

CRestoreProgressDlg* CKvWiederherstellenView::GetProgressDialog() const { return CRestoreProgressDlg::Running(); }

const RestoreOutcome& CKvWiederherstellenView::GetLastRestore() const { return CRestoreProgressDlg::LastOutcome(); }

wxButton* CKvWiederherstellenView::GetButton(UINT nID) const {
  switch (nID) {
    case IDC_KV_RESTORE_REFRESH:
      return m_pRefresh;
    case IDC_KV_RESTORE_TO_SOURCE:
      return m_pToSource;
    case IDC_KV_RESTORE_TO_FOLDER:
      return m_pToFolder;
    default:
      return nullptr;
  }
}

void CKvWiederherstellenView::CreateControls() {
  wxWindow* self = GetSafeHwnd();
  // m_pVersions doubles as the mark that the controls exist; other methods test it before they
  // touch them. A second call does nothing.
  if (!self || m_pVersions) return;
  // Placeholder position and size; Layout gives the real ones.
  const wxPoint p(0, 0);
  const wxSize s(10, 10);
  auto label = [&](UINT id, long style) {
    return new wxStaticText(self, WxIdFromDesign(id), wxString(), p, s, wxST_NO_AUTORESIZE | style);
  };
  m_pBackupLabel = label(IDC_KV_RESTORE_BACKUP_LABEL, 0);
  m_pBackup = new wxChoice(self, WxIdFromDesign(IDC_KV_RESTORE_BACKUP), p, s);
  m_pShowLabel = label(IDC_KV_RESTORE_SHOW_LABEL, 0);
  m_pSource = new wxChoice(self, WxIdFromDesign(IDC_KV_RESTORE_SOURCE), p, s);
  m_pRefresh = new wxButton(self, WxIdFromDesign(IDC_KV_RESTORE_REFRESH), wxString(), p, s);
  m_pToSource = new wxButton(self, WxIdFromDesign(IDC_KV_RESTORE_TO_SOURCE), wxString(), p, s);
  m_pToFolder = new wxButton(self, WxIdFromDesign(IDC_KV_RESTORE_TO_FOLDER), wxString(), p, s);
  m_pVersionsLabel = label(IDC_KV_RESTORE_VERSIONS_LABEL, wxST_ELLIPSIZE_END);
  m_pVersions = new wxListCtrl(self, WxIdFromDesign(IDC_KV_RESTORE_VERSIONS), p, s,
                               wxLC_REPORT | wxLC_SINGLE_SEL | wxBORDER_SIMPLE);
  m_pFilesLabel = label(IDC_KV_RESTORE_FILES_LABEL, wxST_ELLIPSIZE_END);
  // The list reads m_files by reference. The member may be refilled but must not be replaced by
  // another vector.
  m_pFiles = new CRestoreFileList(self, WxIdFromDesign(IDC_KV_RESTORE_FILES), m_files);
  for (wxWindow* w :
       std::initializer_list<wxWindow*>{m_pBackupLabel, m_pBackup, m_pShowLabel, m_pSource, m_pRefresh, m_pToSource,
                                        m_pToFolder, m_pVersionsLabel, m_pVersions, m_pFilesLabel, m_pFiles})
    w->SetFont(self->GetFont());
  const int dpi = static_cast<int>(GetPageDpi());
  for (const auto& [width, format] : kVersionColumns)
    m_pVersions->AppendColumn(wxString(), format, MulDiv(width, dpi, 96));
  for (const auto& [width, format] : kFileColumns) m_pFiles->AppendColumn(wxString(), format, MulDiv(width, dpi, 96));
  // The path after the right-aligned size, and the time after the size.
  SetListLeadingGap(m_pVersions, GetPageDpi());
  SetListLeadingGap(m_pFiles, GetPageDpi());
  // Two blank entries for ApplyTexts to name, since SetString needs them to exist. Their order
  // carries meaning: index 0 is the earlier versions, index 1 the current state, and the rest of
  // the page tests for it.
  m_pSource->Append(wxString());
  m_pSource->Append(wxString());
  m_pSource->SetSelection(0);
  // Comes after the last control is made, because it sets the texts of labels, buttons and both
  // lists.
  ApplyTexts();
  m_pVersionsLabel->SetLabelText(ToWx(GetLangText(L"Verf\u00FCgbare Versionen:", L"Available versions:")));
  SetFilesCaption();
  // Command events travel up from the child that sent them, so one handler on the page serves the
  // buttons and both combo boxes.
  self->Bind(wxEVT_BUTTON, &CKvWiederherstellenView::OnCommand, this);
  self->Bind(wxEVT_CHOICE, &CKvWiederherstellenView::OnCommand, this);
  m_pVersions->Bind(wxEVT_LIST_ITEM_SELECTED, &CKvWiederherstellenView::OnVersionSelected, this);
  // Deselecting counts too: with no row left selected, FillFileList empties the files list.
  m_pVersions->Bind(wxEVT_LIST_ITEM_DESELECTED, &CKvWiederherstellenView::OnVersionSelected, this);
  m_pFiles->Bind(wxEVT_LIST_ITEM_SELECTED, &CKvWiederherstellenView::OnFileSelected, this);
  // A vertical scroll bar that comes or goes changes the rows' width.
  for (wxListCtrl* list : {m_pVersions, m_pFiles})
    list->Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
      // Lets the list do its own work for the new size as well.
      event.Skip();
      FitColumns();
    });
}

void CKvWiederherstellenView::ApplyTexts() {
  if (!m_pVersions) return;
  // The progress window is a window apart from the page, so a change of language is passed on to
  // it here.
  if (CRestoreProgressDlg* progress = CRestoreProgressDlg::Running()) progress->ApplyTexts();
  m_pBackupLabel->SetLabelText(ToWx(GetLangText(L"Sicherung:", L"Backup:")));
  m_pShowLabel->SetLabelText(ToWx(GetLangText(L"Anzeigen:", L"Show:")));
  m_pSource->SetString(0, ToWx(GetLangText(L"Fr\u00FChere Versionen", L"Earlier versions")));
  m_pSource->SetString(1, ToWx(CurrentStateText()));
  m_pRefresh->SetLabel(ToWx(GetLangText(L"Aktualisieren", L"Refresh")));
  m_pToSource->SetLabel(ToWx(GetLangText(L"In Quellordner wiederherstellen", L"Restore to source")));
  m_pToFolder->SetLabel(ToWx(GetLangText(L"In anderen Ordner wiederherstellen...", L"Restore to folder...")));
  const wchar_t* versionCols[4][2] = {
      {L"Version", L"Version"}, {L"Dateien", L"Files"}, {L"Gr\u00F6\u00DFe", L"Size"}, {L"Pfad", L"Path"}};
  const wchar_t* fileCols[3][2] = {
      {L"Dateipfad", L"File path"}, {L"Gr\u00F6\u00DFe", L"Size"}, {L"Ge\u00E4ndert", L"Modified"}};
  const UINT dpi = GetPageDpi();
  // The mask limits the change to the heading's text; the column's width and alignment stay as
  // they are.
  auto setColumn = [dpi](wxListCtrl* list, int i, const CString& text, bool leadingGap) {
    wxListItem col;
    col.SetMask(wxLIST_MASK_TEXT);
    col.SetText(leadingGap ? ListGapHeading(list, ToWx(text), dpi) : ToWx(text));
    list->SetColumn(i, col);
  };
  for (int i = 0; i < 4; ++i)
    setColumn(m_pVersions, i, GetLangText(versionCols[i][0], versionCols[i][1]), i == kVersionPathColumn);
  for (int i = 0; i < 3; ++i) setColumn(m_pFiles, i, GetLangText(fileCols[i][0], fileCols[i][1]), i == kFileTimeColumn);
  // The rows' texts follow the language when they are drawn again.
  m_pFiles->Refresh();
  FitColumns();
}

void CKvWiederherstellenView::FitColumns() {
  // Both lists are needed, and m_pVersions is made before m_pFiles.
  if (!m_pVersions || !m_pFiles) return;
  const UINT dpi = GetPageDpi();
  // Collects what each column needs apart from its cells: the design's width scaled to the DPI,
  // and the width of its present heading. This is why ApplyTexts sets the headings before it fits
  // the columns.
  auto columns = [&](wxListCtrl* list, const auto& design) {
    std::vector<ListColumnNeed> needs(std::size(design));
    for (std::size_t c = 0; c < needs.size(); ++c) {
      wxListItem col;
      col.SetMask(wxLIST_MASK_TEXT);
      list->GetColumn(static_cast<int>(c), col);
      needs[c].design = MulDiv(design[c].first, static_cast<int>(dpi), 96);
      // A heading after a leading gap holds its blanks.
      needs[c].heading = ListHeadingWidth(list, col.GetText(), dpi);
    }
    return needs;
  };
  // Reads the text of every row, which suits the versions list. The files list may be huge and is
  // measured by samples below.
  auto cellsOf = [](wxListCtrl* list, int column) {
    std::vector<wxString> texts;
    texts.reserve(static_cast<std::size_t>(list->GetItemCount()));
    for (long i = 0; i < list->GetItemCount(); ++i) texts.push_back(list->GetItemText(i, column));
    return texts;
  };
  std::vector<wxString> sizes;
  // Sample sizes in place of the real ones: the last values below 2^10, 2^20 and 2^30, and one of
  // ten trillion bytes. The column's width then does not depend on the files listed.
  for (std::uint64_t bytes : {1023ULL, 1048575ULL, 1073741823ULL, 10000000000000ULL})
    sizes.push_back(ToWx(FormatSize(bytes)));

  std::vector<ListColumnNeed> v = columns(m_pVersions, kVersionColumns);
  for (int c = 0; c < 4; ++c)
    v[static_cast<std::size_t>(c)].cells = WidestListCell(m_pVersions, cellsOf(m_pVersions, c), dpi);
  // The cells' text starts after the gap, so the gap is part of their width. An empty list has no
  // cells to shift.
  if (v[kVersionPathColumn].cells > 0) v[kVersionPathColumn].cells += GetListLeadingGap(m_pVersions, dpi).extra;
  ApplyListColumnWidths(m_pVersions, FitListColumns(ListRowsWidth(m_pVersions), v, kVersionPathColumn));

  std::vector<ListColumnNeed> f = columns(m_pFiles, kFileColumns);
  // ShowFiles picks these paths and ClearFiles drops them; they must match m_files when the
  // columns are fitted.
  f[0].cells = WidestListCell(m_pFiles, m_longestPaths, dpi);
  f[1].cells = WidestListCell(m_pFiles, sizes, dpi);
  // Every time stamp has this form; the widest digit stands for each.
  f[kFileTimeColumn].cells =
      WidestListCell(m_pFiles, {wxString("88.88.8888 88:88:88")}, dpi) + GetListLeadingGap(m_pFiles, dpi).extra;
  ApplyListColumnWidths(m_pFiles, FitListColumns(ListRowsWidth(m_pFiles), f, 0));
}

void CKvWiederherstellenView::SetFilesCaption() {
  if (!m_pFilesLabel) return;
  CString text;
  // The hint stands for a list that is simply empty. If a limit cut the listing short, the caption
  // made from the outcome is used even with no rows, so the user learns of it.
  if (m_files.empty() && !m_filesOutcome.countLimited && !m_filesOutcome.depthLimited) {
    text = GetLangText(L"Dateien (Auswahl leer = alle Dateien des Stands wiederherstellen):",
                       L"Files (none selected = restore all files in snapshot):");
  } else {
    text = FormatRestoreFilesCaption(m_summary, m_filesOutcome);
  }
  m_pFilesLabel->SetLabelText(ToWx(text));
  // The label cuts a long caption at its end; the tooltip holds it whole.
  m_pFilesLabel->SetToolTip(ToWx(text));
}

void CKvWiederherstellenView::Layout(int left, int top, int width, int bottom) {
  if (!m_pVersions) return;
  RestorePageMetrics m;
  // The order must match the indices LayoutRestorePage uses in minWidth: the first row from left
  // to right, then the two restore buttons.
  wxWindow* const row[] = {m_pBackupLabel, m_pBackup, m_pShowLabel, m_pSource, m_pRefresh, m_pToSource, m_pToFolder};
  MeasureRow(row, m.minWidth, m.rowMinHeight);
  // The backup combo box follows its longest name otherwise; the design's width is enough to choose.
  m.minWidth[1] = 0;
  m.labelMinHeight = m_pVersionsLabel->GetBestSize().y;
  const RestorePageLayout l = LayoutRestorePage(left, top, width, bottom, GetPageDpi(), m);
  PlaceCentred(m_pBackupLabel, l.backupLabel);
  Place(m_pBackup, l.backup);
  PlaceCentred(m_pShowLabel, l.showLabel);
  Place(m_pSource, l.show);
  Place(m_pRefresh, l.refresh);
  Place(m_pToSource, l.toSource);
  Place(m_pToFolder, l.toFolder);
  Place(m_pVersionsLabel, l.versionsLabel);
  Place(m_pVersions, l.versions);
  Place(m_pFilesLabel, l.filesLabel);
  Place(m_pFiles, l.files);
  // The lists have their new widths now, which the columns are fitted to.
  FitColumns();
}

// The combo box is filled in the order of m_Backups, so its index is the backup's index. The
// pointer leads into that vector and must not be kept across a change of the project. Null means
// no project, no selection, or an index past the end because backups were removed since the box
// was filled.
const velm::BackupJob* CKvWiederherstellenView::ChosenJob() const {
  CProjektRoot* pRoot = GetProjectRoot();
  if (!pRoot || !m_pBackup) return nullptr;
  const int sel = m_pBackup->GetSelection();
  if (sel < 0 || static_cast<std::size_t>(sel) >= pRoot->m_Backups.size()) return nullptr;
  return &pRoot->m_Backups[static_cast<std::size_t>(sel)];
}

// Joins what the versions listing depends on, so that Refresh can tell by one comparison whether
// the folders must be read again. It starts with the two choices: "0|1|" is the first backup with
// its current state. Without a chosen backup it is empty.
std::wstring CKvWiederherstellenView::ListingSignature() const {
  const velm::BackupJob* job = ChosenJob();
  if (!job) return std::wstring();
  CProjektRoot* pRoot = GetProjectRoot();
  // The effective options are used, so a change of the project's defaults counts as well as one of
  // the backup itself.
  const velm::MirrorOptions eff = velm::EffectiveOptions(pRoot->m_DefaultOptions, job->pair);
  std::wstring sig = std::to_wstring(m_pBackup->GetSelection()) + L"|" + std::to_wstring(m_pSource->GetSelection());
  sig += L"|" + job->pair.src + L"|" + job->pair.dst;
  sig += L"|" + std::to_wstring(static_cast<int>(eff.mode)) + L"|" + std::to_wstring(static_cast<int>(eff.deleteMode));
  sig += job->pair.archiveToZip ? L"|zip" : L"|";
  return sig;
}

void CKvWiederherstellenView::Refresh() {
  if (!m_pBackup) return;
  ApplyTexts();
  // Clear drops the selection, so its index is kept and put back if it is still in range. An index
  // of 4 with three backups left falls back to the first one.
  const int previous = m_pBackup->GetSelection();
  m_pBackup->Clear();
  if (CProjektRoot* pRoot = GetProjectRoot())
    for (const velm::BackupJob& job : pRoot->m_Backups) m_pBackup->Append(ToWx(CString(job.name)));
  if (m_pBackup->GetCount() > 0)
    m_pBackup->SetSelection(previous >= 0 && previous < static_cast<int>(m_pBackup->GetCount()) ? previous : 0);
  // A change elsewhere in the project does not read the folders again.
  if (ListingSignature() != m_strSignature || m_strSignature.empty()) {
    // An empty signature leads here too: without a backup the old rows must go, even if nothing
    // has changed since the last call.
    FillVersionList();
  } else {
    // The language may have changed.
    RenderVersions();
    SetFilesCaption();
  }
}

void CKvWiederherstellenView::FillVersionList() {
  if (!m_pVersions) return;
  // Cancels the old listing and then raises the generation, so that a result which still arrives
  // no longer matches and PollLister drops it.
  m_lister.Cancel();
  ++m_nGeneration;
  m_versions.clear();
  ClearFiles();
  m_bVersionsLimited = false;
  m_pVersions->DeleteAllItems();
  FitColumns();
  // Noted before the early returns below, so that Refresh does not run this again for an archive
  // whose settings are unchanged.
  m_strSignature = ListingSignature();
  SetFilesCaption();
  const velm::BackupJob* job = ChosenJob();
  if (!job) {
    RenderVersions();
    return;
  }
  const bool currentState = m_pSource->GetSelection() != 0;
  const velm::MirrorPair pair = velm::ResolvePair(job->pair);
  // An archive's target is a file: there is no folder to list or restore from.
  if (job->pair.archiveToZip) {
    // m_nVersionsGeneration still lags behind the raised m_nGeneration, so the caption explains
    // the archive and does not claim that folders are being read.
    RenderVersions();
    return;
  }
  RestoreListRequest request;
  request.generation = m_nGeneration;
  request.currentState = currentState;
  request.target = pair.dst;
  const velm::MirrorOptions eff = velm::EffectiveOptions(GetProjectRoot()->m_DefaultOptions, job->pair);
  request.twoWay = eff.mode == velm::SyncMode::TwoWay;
  request.source = pair.src;
  request.limits.folders = true;
  // Marks the listing as one of versions. This must come before RenderVersions, whose caption then
  // says that folders are being read, and PollLister picks its branch by it.
  m_nVersionsGeneration = m_nGeneration;
  RenderVersions();
  m_lister.StartVersions(std::move(request));
  ++m_nListings;
  m_timer.Start(kRestorePollMs);
}

// The order of the cases matters: a pending listing comes first, then the archive, then the reason
// why there are no versions. A listing under way has no rows yet and would otherwise be told as
// having no versions.
CString CKvWiederherstellenView::VersionsCaption() const {
  const velm::BackupJob* job = ChosenJob();
  const bool currentState = m_pSource->GetSelection() != 0;
  if (job && m_nVersionsGeneration != 0 && m_nVersionsGeneration == m_nGeneration)
    return GetLangText(L"Ordner werden gelesen...", L"Reading folders...");
  if (job && job->pair.archiveToZip)
    return GetLangText(
        L"Diese Sicherung schreibt ZIP-Archive: Dateien daraus stellen Sie mit einem Archivprogramm "
        L"wieder her (z. B. mit der Dateiverwaltung oder unzip).",
        L"This backup writes ZIP archives: restore files from them with an archive tool (for example "
        L"the file manager or unzip).");
  // The current state is left out: an empty result there says nothing about the delete mode.
  // Otherwise the mode decides whether versions are still to come or cannot come until it is
  // changed.
  if (job && !currentState && m_versions.empty()) {
    const velm::MirrorOptions eff = velm::EffectiveOptions(GetProjectRoot()->m_DefaultOptions, job->pair);
    return eff.deleteMode == velm::DeleteMode::Versions
               ? GetLangText(
                     L"Noch keine Versionen: Sie entstehen, sobald beim Abgleich eine Datei im Zielordner "
                     L"ge\u00E4ndert oder gel\u00F6scht wird.",
                     L"No versions yet: they are created when a file in the target folder is changed or "
                     L"deleted during a sync.")
               : GetLangText(
                     L"Keine Versionen: Der L\u00F6schmodus dieser Sicherung ist nicht 'Versionsordner'. "
                     L"\u00C4ndern Sie ihn unter 'Sicherungen einrichten'.",
                     L"No versions: this backup's delete mode is not 'Version folder'. Change it under "
                     L"'Configure Backups'.");
  }
  CString caption = GetLangText(L"Verf\u00FCgbare Versionen:", L"Available versions:");
  if (m_bVersionsLimited)
    caption.Format(GetLangText(L"Verf\u00FCgbare Versionen (die neuesten %d):", L"Available versions (the newest %d):")
                       .GetString(),
                   static_cast<int>(kRestoreMaxVersions));
  return caption;
}

void CKvWiederherstellenView::RenderVersions() {
  m_pVersionsLabel->SetLabelText(ToWx(VersionsCaption()));
  // The caption tells an archive's user where to restore from; this page's
  // buttons have nothing to copy then.
  EnableRestoreButtons();
  // The rows are built anew, which loses the selection, so its index is kept and selected again
  // below if the row still exists.
  const long selected = m_pVersions->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
  // Removing and selecting rows raises the events that OnVersionSelected handles; without the
  // flag, a mere change of texts would list the files again.
  m_bFilling = true;
  m_pVersions->Freeze();
  m_pVersions->DeleteAllItems();
  for (std::size_t i = 0; i < m_versions.size(); ++i) {
    const RestoreVersion& v = m_versions[i];
    // An empty name marks the row of the current state; other names are shown as a version's time.
    CString name = v.name.empty() ? CurrentStateText() : FormatVersionTime(v.name);
    if (v.sourceSide) name += GetLangText(L" (Quelle)", L" (source)");
    if (!v.madeBy.empty()) name += L" \u00B7 " + CString(v.madeBy);
    CString count;
    // A plus sign marks a count that stopped at a limit: 5000 files counted up to the limit show
    // as "5000+".
    count.Format(v.countLimited ? L"%d+" : L"%d", v.files);
    const long item = m_pVersions->InsertItem(static_cast<long>(i), ToWx(name));
    m_pVersions->SetItem(item, 1, ToWx(count));
    m_pVersions->SetItem(item, 2, ToWx(FormatSize(v.size)));
    m_pVersions->SetItem(item, kVersionPathColumn, ToWx(CString(v.path)), ListLeadingGapImage);
  }
  if (selected >= 0 && selected < m_pVersions->GetItemCount())
    m_pVersions->SetItemState(selected, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                              wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
  FitColumns();
  m_pVersions->Thaw();
  m_bFilling = false;
}

// Takes at most one result per call. A versions result fills the upper list and leads on to the
// first row's files; a files result fills the lower list.
void CKvWiederherstellenView::PollLister() {
  if (!m_pVersions) return;
  std::optional<RestoreListResult> result = m_lister.TakeResult();
  // Stops the timer before the result is handled: FillFileList below may start the next listing
  // and with it the timer, which a later stop would end too early.
  if (!m_lister.IsBusy()) m_timer.Stop();
  // A result of an earlier choice carries an older generation and is dropped.
  if (!result || result->generation != m_nGeneration) return;
  if (m_nVersionsGeneration == m_nGeneration) {
    // The versions listing: the rows, the caption, and the first version's files.
    m_nVersionsGeneration = 0;
    m_versions = std::move(result->versions);
    m_bVersionsLimited = result->versionsLimited;
    // Comes before RenderVersions, which writes the names found here into the rows.
    NameVersionRuns();
    RenderVersions();
    if (m_versions.empty()) return;
    // The first row is selected without its event; its files are fetched below, once and by the
    // way that suits the choice.
    m_bFilling = true;
    m_pVersions->SetItemState(0, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                              wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    m_bFilling = false;
    if (m_pSource->GetSelection() != 0) {
      // The target was listed once with its row.
      m_files = std::move(result->files);
      m_filesOutcome = result->filesOutcome;
      ShowFiles();
    } else {
      // Raises the generation and starts a second listing, whose result ends up in the branch at
      // the end of this method.
      FillFileList();
    }
    return;
  }
  m_files = std::move(result->files);
  m_filesOutcome = result->filesOutcome;
  ShowFiles();
}

// Fills madeBy for each named version from the run histories of the backups that share its folder,
// so that versions from several backups in one target can be told apart.
void CKvWiederherstellenView::NameVersionRuns() {
  const velm::BackupJob* job = ChosenJob();
  CProjektRoot* pRoot = GetProjectRoot();
  if (!job || !pRoot) return;
  // Backups that share this backup's target (or, for its source-side
  // versions, its source) may each have made a version there.
  const velm::MirrorPair chosen = velm::ResolvePair(job->pair);
  std::vector<RestoreRunOwner> targetSide, sourceSide;
  for (const velm::BackupJob& b : pRoot->m_Backups) {
    const velm::MirrorPair pair = velm::ResolvePair(b.pair);
    // Compares resolved paths, so two backups that write the same folder in different ways can
    // still match.
    const bool sameTarget = pair.dst == chosen.dst, sameSource = pair.src == chosen.src;
    if (!sameTarget && !sameSource) continue;
    RestoreRunOwner owner;
    owner.backup = b.name;
    // A backup whose history cannot be loaded is passed over; its versions may then stay without a
    // name.
    if (!velm::LoadRunHistory(pRoot->m_DefaultOptions.stateFolder, b.pair, owner.runs)) continue;
    // Copied here and moved below: a backup that shares both folders belongs in both lists.
    if (sameTarget) targetSide.push_back(owner);
    if (sameSource) sourceSide.push_back(std::move(owner));
  }
  // A version on the source side is looked up among the backups that share the source, others
  // among those that share the target. The current state has no name and was not made by one run.
  for (RestoreVersion& v : m_versions)
    if (!v.name.empty()) v.madeBy = VersionMadeBy(v.name, v.sourceSide ? sourceSide : targetSide);
}

void CKvWiederherstellenView::FillFileList() {
  if (!m_pFiles) return;
  // The old files go at once, not when the new ones arrive. Until then RestoreFiles finds m_files
  // empty and does nothing, so it cannot copy files of the version selected before.
  ClearFiles();
  FitColumns();
  SetFilesCaption();
  const long sel = m_pVersions->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
  if (sel < 0 || static_cast<std::size_t>(sel) >= m_versions.size()) {
    m_lister.Cancel();
    return;
  }
  // The new number makes results of earlier listings stale, and the 0 after it tells PollLister
  // that this listing is one of files.
  ++m_nGeneration;
  m_nVersionsGeneration = 0;
  ListLimits limits;
  limits.folders = true;
  m_lister.StartFiles(m_nGeneration, m_versions[static_cast<std::size_t>(sel)].path, limits);
  ++m_nListings;
  m_timer.Start(kRestorePollMs);
}

void CKvWiederherstellenView::ClearFiles() {
  m_files.clear();
  m_filesOutcome = ListOutcome();
  m_summary = RestoreSummary();
  m_longestPaths.clear();
  // The count follows the vector down to zero, so the list does not ask for rows that are gone.
  if (m_pFiles) m_pFiles->SetItemCount(0);
}

// Expects m_files and m_filesOutcome to be set. The summary and the longest paths are derived from
// them first, because the caption and the column widths below read them.
void CKvWiederherstellenView::ShowFiles() {
  m_summary = SummarizeRestoreRows(m_files);
  m_longestPaths = LongestPaths(m_files, 16);
  m_pFiles->Freeze();
  // A new count drops the old rows' selection.
  m_pFiles->SetItemState(-1, 0, wxLIST_STATE_SELECTED);
  m_pFiles->SetItemCount(static_cast<long>(m_files.size()));
  m_pFiles->Refresh();
  FitColumns();
  m_pFiles->Thaw();
  SetFilesCaption();
}

void CKvWiederherstellenView::OnFileSelected(wxListEvent& event) {
  event.Skip();
  // Selecting the content rows below raises this same event for each of them; the flag ends those
  // calls here.
  if (m_bFilling) return;
  const long row = event.GetIndex();
  // A plain file's row needs nothing more than its own selection.
  if (row < 0 || static_cast<std::size_t>(row) >= m_files.size() || !m_files[static_cast<std::size_t>(row)].isDir)
    return;
  // A folder's row takes its content along, and the list shows it.
  const std::vector<std::size_t> rows = ExpandRestoreSelection(m_files, {static_cast<std::size_t>(row)});
  // Set before the rows are selected, so that folders inside the folder do not expand their
  // content again.
  m_bFilling = true;
  for (std::size_t i : rows)
    if (static_cast<long>(i) != row)
      m_pFiles->SetItemState(static_cast<long>(i), wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  m_bFilling = false;
}

std::vector<std::size_t> CKvWiederherstellenView::SelectedFileRows() const {
  std::vector<std::size_t> selected;
  if (!m_pFiles) return selected;
  // Starts before the first row and goes on from the row found last until -1 comes back, so the
  // indices are in rising order. An empty result means that nothing is selected.
  for (long i = m_pFiles->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); i >= 0;
       i = m_pFiles->GetNextItem(i, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
    if (static_cast<std::size_t>(i) < m_files.size()) selected.push_back(static_cast<std::size_t>(i));
  return selected;
}

void CKvWiederherstellenView::OnVersionSelected(wxListEvent& event) {
  event.Skip();
  // Rows selected by the code have their files fetched by that code, not by this event.
  if (m_bFilling) return;
  // The current state has one row whose files are already there.
  if (m_pSource->GetSelection() != 0 && m_nVersionsGeneration == 0 && !m_versions.empty() && !m_files.empty()) return;
  // Moving to another row may come here twice, for the row left and the row entered. Each call
  // reads the selection as it is then, and the later listing's generation wins.
  FillFileList();
}

// Setting the selection from code sends no choice event, so the list is filled here directly. An
// index out of range changes nothing.
void CKvWiederherstellenView::ChooseBackup(int nIndex) {
  if (!m_pBackup || nIndex < 0 || nIndex >= static_cast<int>(m_pBackup->GetCount())) return;
  m_pBackup->SetSelection(nIndex);
  FillVersionList();
}

void CKvWiederherstellenView::ChooseSource(int nIndex) {
  // Index 0 is the earlier versions, index 1 the current state.
  if (!m_pSource || nIndex < 0 || nIndex > 1) return;
  m_pSource->SetSelection(nIndex);
  FillVersionList();
}

void CKvWiederherstellenView::SelectVersion(int nRow) {
  if (!m_pVersions || nRow < 0 || nRow >= m_pVersions->GetItemCount()) return;
  // Unlike a combo box, the list does send an event when code selects a row. It is muted so that
  // the files are listed once, by the call below.
  m_bFilling = true;
  m_pVersions->SetItemState(nRow, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                            wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
  m_bFilling = false;
  FillFileList();
}

void CKvWiederherstellenView::OnCommand(wxCommandEvent& event) {
  switch (DesignIdFromWx(event.GetId())) {
    case IDC_KV_RESTORE_BACKUP:
    case IDC_KV_RESTORE_SOURCE:
    case IDC_KV_RESTORE_REFRESH:
      // The Refresh button reads the folders again even if no setting has changed, unlike
      // Refresh(), which compares signatures first.
      FillVersionList();
      break;
    case IDC_KV_RESTORE_TO_SOURCE:
      OnRestoreToSource();
      break;
    case IDC_KV_RESTORE_TO_FOLDER:
      OnRestoreToFolder();
      break;
    default:
      // Commands that are not the page's own go on to the handlers above it.
      event.Skip();
      break;
  }
}

void CKvWiederherstellenView::OnRestoreToSource() {
  const velm::BackupJob* job = ChosenJob();
  if (!job) return;
  // Uses the resolved path, as the listing does, not the text written in the project.
  RestoreFiles(CString(velm::ResolvePath(job->pair.src)));
}

void CKvWiederherstellenView::OnRestoreToFolder() {
  CString folder;
  // A cancelled choice ends here, before any question is asked.
  if (!PickFolder(GetSafeHwnd(), folder)) return;
  RestoreFiles(folder);
}

void CKvWiederherstellenView::EnableRestoreButtons() {
  const velm::BackupJob* job = ChosenJob();
  // Archives have no folder to copy from, and one restore runs at a time. With no backup chosen
  // the buttons stay enabled; pressing them copies nothing, since there are no files.
  const bool restorable = (!job || !job->pair.archiveToZip) && !IsRestoring();
  for (wxButton* b : {m_pToSource, m_pToFolder})
    if (b && b->IsEnabled() != restorable) b->Enable(restorable);
  // A restore started before this page was shown: its end gives the buttons back.
  if (IsRestoring() && !m_restoreTimer.IsRunning()) m_restoreTimer.Start(kRestorePollMs);
}

void CKvWiederherstellenView::RestoreFiles(const CString& strDestination) {
  // The buttons are not the only guard: while a listing runs they may be enabled, but m_files is
  // still empty.
  if (m_files.empty() || strDestination.IsEmpty() || !m_pFiles || IsRestoring()) return;
  std::vector<RestoreFile> chosen;
  // The rows are copied because the restore outlives this call and m_files may be refilled
  // meanwhile. An empty selection is passed on as it is; the files caption promises the whole
  // version for it.
  for (std::size_t i : ExpandRestoreSelection(m_files, SelectedFileRows())) chosen.push_back(m_files[i]);
  const RestoreSummary summary = SummarizeRestoreRows(chosen);
  const std::wstring destination = strDestination.GetStdString();
  // Counted before the question, so the user learns how many files would be replaced before
  // agreeing.
  const int existing = CountExistingTargets(chosen, destination);
  const CString question = FormatRestoreQuestion(static_cast<int>(summary.files), strDestination);
  const CString replaced = FormatRestoreOverwrite(existing);
  if (!AskYesNo(question + replaced + FormatRestoreFolders(summary.folders))) return;
  // The backup's ACLs are there to bring back where it kept its sources' ACLs.
  bool copyAcl = false;
  if (const velm::BackupJob* job = ChosenJob())
    copyAcl = velm::EffectiveOptions(GetProjectRoot()->m_DefaultOptions, job->pair).copyAcl;
  wxWindow* self = GetSafeHwnd();
  // The parent is the main window, not the page, and the end is told to a free function, so the
  // restore can go on after the page has gone. Null means that another restore is running, and
  // this one does not start.
  if (!CRestoreProgressDlg::Start(wxGetTopLevelParent(self), std::move(chosen), destination, copyAcl, &TellRestoreEnd))
    return;
  // Running() is set by now, so this disables the buttons; the timer then watches for the end.
  EnableRestoreButtons();
  m_restoreTimer.Start(kRestorePollMs);
}

// The progress window clears Running() when the restore ends. The first tick after that stops the
// timer and enables the buttons, unless the chosen backup writes archives.
void CKvWiederherstellenView::PollRestore() {
  if (IsRestoring()) return;
  m_restoreTimer.Stop();
  EnableRestoreButtons();
}
