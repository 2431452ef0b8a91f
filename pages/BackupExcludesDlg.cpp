/*
 * Lets the user choose which subfolders and file extensions of a backup's source folder are left
 * out, and turns the choice into exclude text. OnInitDialog creates the controls, sets a minimum
 * size and starts a scan on a worker; a timer then fetches the result, which fills the model, the
 * tree and the extension list. After that, handlers write each change to the model as well as to
 * the widgets, and a folder change rebuilds the extension list. Positions are computed from client
 * size, DPI and measured control sizes alone. OK builds the text from the model, and only once
 * m_bShown is set.
 */
#include "pages/BackupExcludesDlg.h"

#include <wx/button.h>
#include <wx/dcmemory.h>
#include <wx/dialog.h>
#include <wx/imaglist.h>
#include <wx/listctrl.h>
#include <wx/renderer.h>
#include <wx/settings.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/treectrl.h>

#include <algorithm>
#include <map>

#include "engine/PathResolve.h"
#include "framework/model/UiInterfaces.h"
#include "framework/ui/DesignIds.h"
#include "framework/ui/WxText.h"
#include "framework/util/LangText.h"
#include "pages/DisplayFormat.h"
#include "platform/os/Files.h"

namespace {

// The scan's result is fetched by polling at this interval, so it can appear about a tenth of a
// second after the worker is done.
constexpr int kTimerMs = 100;
const wxColour kBackground(0xF5, 0xF6, 0xF8);

// The tree's item data: the folder record's index.
struct FolderData : wxTreeItemData {
  explicit FolderData(size_t n) : index(n) {}
  // An index into m_model.Folders(), not a row of the tree: a filter can leave gaps between the
  // indexes shown.
  size_t index;
};

// State images of the tree: 0 unchecked, 1 checked.
wxImageList* MakeCheckImages(wxWindow* pWindow) {
  // The platform's own check box size, so that the boxes drawn below are neither cut off nor
  // padded.
  const wxSize size = wxRendererNative::Get().GetCheckBoxSize(pWindow);
  auto* images = new wxImageList(size.x, size.y, true);
  // The loop's order gives the images their state numbers: SetItemState(item, 1) shows the box
  // drawn in the second pass.
  for (int checked = 0; checked < 2; ++checked) {
    wxBitmap bitmap(size.x, size.y);
    wxMemoryDC dc(bitmap);
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    wxRendererNative::Get().DrawCheckBox(pWindow, dc, wxRect(size), checked ? int(wxCONTROL_CHECKED) : 0);
    // The bitmap must leave the device context before the image list uses it; wxWidgets does not
    // allow a bitmap to be used elsewhere while it is selected.
    dc.SelectObject(wxNullBitmap);
    images->Add(bitmap);
  }
  return images;
}

// A missing control, or one that is no text control, counts as empty text.
CString TextOf(wxWindow* w) {
  auto* edit = dynamic_cast<wxTextCtrl*>(w);
  return edit ? FromWx(edit->GetValue()) : CString();
}

// Gives the text after the last slash: "src/Debug" becomes "Debug", and a path without a slash
// comes back whole.
CString LastComponent(const std::wstring& path) {
  const size_t slash = path.rfind(L'/');
  return CString(slash == std::wstring::npos ? path : path.substr(slash + 1));
}

}  // namespace

// Works from the edges inwards: the upper rows hang from the top, the buttons stand at the bottom,
// and the panes take what is left between. Row and button sizes are the larger of the design's
// value, scaled to the DPI, and what the toolkit measured. Nothing is read from the window, so
// ExcludesMinClientWidth can try widths that are not on the screen.
std::vector<ExcludesLayoutItem> ComputeExcludesLayout(int cx, int cy, UINT dpi, const ExcludesToolkitSizes& t) {
  auto s = [dpi](int n) { return ScaleForDpi(n, dpi); };
  const int m = s(12);
  // The lower limits here and below keep rectangles from shrinking to nothing or turning negative
  // in a tiny window; controls then run past its edge instead.
  const int C = std::max(s(360), cx - 2 * m);
  const int hr = std::max(s(24), t.buttonHeight);                  // header rows with small buttons
  const int er = std::max({s(23), t.editHeight, t.buttonHeight});  // rows with an edit and a button
  const int bh = std::max(s(28), t.buttonHeight);
  const int sw = std::max(s(58), t.smallButtonWidth);
  const int fw = std::max(s(138), t.filterButtonWidth);
  const int ow = std::max(s(105), t.applyButtonWidth);
  const int cw = std::max(s(105), t.cancelButtonWidth);
  // The left column gets 56 percent of the width without the gap, the right one the rest. With cx
  // 640 at 96 DPI, C is 616, L is 604 * 56 / 100 = 338, X is 362 and R is 266, so the right column
  // ends at 628, one margin before the edge.
  const int L = std::max(s(180), (C - s(12)) * 56 / 100);
  const int X = m + L + s(12);
  const int R = std::max(s(140), C - L - s(12));

  const int lh = std::max(s(18), t.labelHeight);
  const int hintBottom = m + std::max(s(20), t.labelHeight);
  // The upper rows build on one another: a taller font pushes down the status line and with it y0,
  // y1 and y2.
  const int statusTop = std::max(s(34), hintBottom + s(2));
  const int statusBottom = statusTop + lh;
  const int sl = std::max(s(52), t.searchLabelWidth + s(4));
  const int xl = std::max(s(110), t.extraLabelWidth + s(6));

  const int y0 = std::max(s(58), statusBottom + s(6));
  const int y1 = y0 + hr + s(6);
  const int y2 = y1 + er + s(6);
  // The buttons stand on the bottom margin, but at least 200 scaled pixels below y2, so a very low
  // window cuts off the buttons rather than the panes.
  const int yButtons = std::max(cy - m - bh, y2 + s(200));
  const int yExtra = yButtons - s(10) - er;
  const int paneBottom = yExtra - s(10);

  const int M = std::max(s(120), paneBottom - y2);
  // F is the height meant for the file list, and the tree gets the rest less the label row between
  // them. With cy 420 at 96 DPI and no larger toolkit sizes, M is 220, F is 79 and T is 113; the
  // list then runs from 258 to 337, which is F again.
  const int F = std::max(s(64), M * 36 / 100);
  const int T = std::max(s(64), M - F - lh - s(10));
  const int labelTop = y2 + T + s(6);
  const int listTop = labelTop + lh + s(4);
  // The filter box fills the space between its label and the exclude button, with at least 60
  // scaled pixels for itself.
  const int filterRight = std::max(m + sl + s(60), m + L - fw - s(6));

  // Entries are matched to controls by id, so a control added to the dialog needs an entry here to
  // be placed by Layout.
  return {
      {IDC_EXCL_HINT, CRect(m, m, m + C, hintBottom)},
      {IDC_EXCL_STATUS, CRect(m, statusTop, m + C, statusBottom)},
      {IDC_EXCL_FOLDERS_LABEL, CRect(m, y0, m + std::max(s(80), L - 2 * sw - s(12)), y0 + hr)},
      {IDC_EXCL_FOLDERS_ALL, CRect(m + L - 2 * sw - s(6), y0, m + L - sw - s(6), y0 + hr)},
      {IDC_EXCL_FOLDERS_NONE, CRect(m + L - sw, y0, m + L, y0 + hr)},
      {IDC_EXCL_EXT_LABEL, CRect(X, y0, X + std::max(s(80), R - 2 * sw - s(12)), y0 + hr)},
      {IDC_EXCL_EXT_ALL, CRect(X + R - 2 * sw - s(6), y0, X + R - sw - s(6), y0 + hr)},
      {IDC_EXCL_EXT_NONE, CRect(X + R - sw, y0, X + R, y0 + hr)},
      {IDC_EXCL_SEARCH_LABEL, CRect(m, y1, m + sl, y1 + er)},
      {IDC_EXCL_FILTER, CRect(m + sl, y1, filterRight, y1 + er)},
      {IDC_EXCL_FILTER_EXCLUDE, CRect(m + L - fw, y1, m + L, y1 + er)},
      {IDC_EXCL_FOLDERS, CRect(m, y2, m + L, y2 + T)},
      {IDC_EXCL_FILES_LABEL, CRect(m, labelTop, m + L, labelTop + lh)},
      {IDC_EXCL_FILES, CRect(m, listTop, m + L, std::max(listTop + s(64), paneBottom))},
      {IDC_EXCL_EXTENSIONS, CRect(X, y1, X + R, paneBottom)},
      {IDC_EXCL_EXTRA_LABEL, CRect(m, yExtra, m + xl, yExtra + er)},
      {IDC_EXCL_EXTRA, CRect(m + xl, yExtra, m + xl + std::max(s(120), C - xl), yExtra + er)},
      {IDOK, CRect(cx - m - cw - s(8) - ow, yButtons, cx - m - cw - s(8), yButtons + bh)},
      {IDCANCEL, CRect(cx - m - cw, yButtons, cx - m, yButtons + bh)},
  };
}

// Tries widths on the real layout instead of solving its formulas backwards, so changed
// proportions need no change here. The height passed in does not matter, since no width depends on
// it.
int ExcludesMinClientWidth(UINT dpi, const ExcludesToolkitSizes& t) {
  const int least = ScaleForDpi(640, dpi);
  // Gives the largest shortfall among the three texts, or 0 when they all fit; other controls
  // count as needing nothing.
  const auto missingAt = [&](int cx) {
    int wanted = 0;
    for (const ExcludesLayoutItem& item : ComputeExcludesLayout(cx, ScaleForDpi(420, dpi), dpi, t)) {
      const int need = item.id == IDC_EXCL_HINT            ? t.hintWidth
                       : item.id == IDC_EXCL_FOLDERS_LABEL ? t.foldersLabelWidth
                       : item.id == IDC_EXCL_EXT_LABEL     ? t.extLabelWidth
                                                           : 0;
      wanted = std::max(wanted, need - item.rect.Width());
    }
    return wanted;
  };
  // The panes share the width in a fixed proportion: widen by what is still
  // missing until every text fits (a few steps at most).
  int cx = least;
  // One widening by the shortfall may not do, as a heading gains only its column's share: with 20
  // px missing on the left, 20 px more give it about 11 and leave about 9 for the next step. The
  // limit of 64 ends the loop in any case.
  for (int step = 0; step < 64; ++step) {
    const int missing = missingAt(cx);
    if (missing <= 0) break;
    cx += std::max(1, missing);
  }
  // The proportion's rounding may have given a pixel more than needed.
  while (cx > least && missingAt(cx - 1) <= 0) --cx;
  return cx;
}

CBackupExcludesDlg::CBackupExcludesDlg(const CString& strSource, const CString& strExcludes, CWnd* pParent)
    : CBackupDialogBase(pParent), m_strSource(NormalizeExcludesSource(strSource)), m_strExcludes(strExcludes) {
  InitTemplate(GetLangText(L"Ausnahmen aus Quellordner wählen", L"Select excludes from source folder"), 480, 310,
               kDlgStyleThickFrame | kDlgStyleMaximizeBox);
  // The timer is given no other owner, so its events arrive at the timer itself and are bound
  // there.
  m_timer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { OnTimer(); });
}

// The timer's handler and the worker's callback hold this dialog's pointer, so neither may outlive
// it.
CBackupExcludesDlg::~CBackupExcludesDlg() { StopWorker(); }

// Runs more than once for a dialog closed with OK (OnOK, DoModal, destructor), so both calls have
// to bear repetition.
void CBackupExcludesDlg::StopWorker() {
  m_timer.Stop();
  m_scan.Cancel();
}

// However the modal loop ends, the worker is stopped before the caller goes on. Any result but
// IDOK becomes IDCANCEL, so callers have just two cases to handle.
INT_PTR CBackupExcludesDlg::DoModal() {
  const INT_PTR result = CBackupDialogBase::DoModal();
  StopWorker();
  return result == IDOK ? IDOK : IDCANCEL;
}

BOOL CBackupExcludesDlg::OnInitDialog() {
  CBackupDialogBase::OnInitDialog();
  // MeasureSizes reads the controls, so they must exist before the minimum width is worked out.
  CreateControls();
  // Wide enough that the texts above the panes show whole in either language.
  const int minWidth = std::max(Px(640), ExcludesMinClientWidth(GetWindowDpi(this), MeasureSizes()));
  GetDialog()->SetMinClientSize(wxSize(minWidth, Px(420)));
  const wxSize client = GetDialog()->GetClientSize();
  GetDialog()->SetClientSize(std::max(client.x, minWidth), std::max(client.y, Px(420)));
  // Set only now because the resizing above can already lead to OnSize; Layout returns at once
  // until then, and the controls are placed when the size is final.
  m_bInitialised = true;
  Layout();
  // Comes last because it writes to the controls, at once if no scan is possible.
  StartScan();
  return TRUE;
}

void CBackupExcludesDlg::OnSize(int /*cx*/, int /*cy*/) { Layout(); }

BOOL CBackupExcludesDlg::OnCommand(UINT nID, LPARAM lParam) {
  switch (nID) {
    case IDC_EXCL_FOLDERS_ALL:
      OnFoldersAll(true);
      return TRUE;
    case IDC_EXCL_FOLDERS_NONE:
      OnFoldersAll(false);
      return TRUE;
    case IDC_EXCL_EXT_ALL:
      OnExtensionsAll(true);
      return TRUE;
    case IDC_EXCL_EXT_NONE:
      OnExtensionsAll(false);
      return TRUE;
    case IDC_EXCL_FILTER_EXCLUDE:
      OnExcludeAsFilter();
      return TRUE;
    default:
      // IDOK and IDCANCEL have no case above, so they reach the base class.
      return CBackupDialogBase::OnCommand(nID, lParam);
  }
}

void CBackupExcludesDlg::CreateControls() {
  wxWindow* d = GetDialog();
  auto id = [](UINT n) { return WxIdFromDesign(n); };
  auto label = [&](UINT n, const wchar_t* de, const wchar_t* en, long style = 0) {
    // Placed by Layout; a new text must not resize them.
    new wxStaticText(d, id(n), ToWx(GetLangText(de, en)), wxDefaultPosition, wxDefaultSize, style | wxST_NO_AUTORESIZE);
  };
  auto button = [&](UINT n, const wchar_t* de, const wchar_t* en) {
    return AddButton(n, GetLangText(de, en), CRect(0, 0, Px(58), Px(24)), n == IDOK);
  };
  label(IDC_EXCL_HINT,
        L"Aktivierte Einträge werden bei der Sicherung berücksichtigt; deaktivierte Einträge werden ausgeschlossen.",
        L"Checked items are included in the backup; unchecked items are excluded.", wxST_ELLIPSIZE_END);
  label(IDC_EXCL_STATUS, L"", L"", wxST_ELLIPSIZE_END);
  label(IDC_EXCL_FOLDERS_LABEL, L"Verzeichnisse im Quellordner:", L"Folders in source directory:", wxST_ELLIPSIZE_END);
  button(IDC_EXCL_FOLDERS_ALL, L"Alle", L"All");
  button(IDC_EXCL_FOLDERS_NONE, L"Keine", L"None");
  label(IDC_EXCL_SEARCH_LABEL, L"Suche:", L"Search:");
  auto* filter = new wxTextCtrl(d, id(IDC_EXCL_FILTER));
  filter->SetHint(ToWx(GetLangText(L"Verzeichnis filtern (z.B. Debug)...", L"Filter folders (e.g. Debug)...")));
  // Stays disabled until OnFilterChanged finds text in the filter box.
  button(IDC_EXCL_FILTER_EXCLUDE, L"Als Filter ausschließen", L"Exclude as filter")->Enable(false);
  m_pTree = new wxTreeCtrl(d, id(IDC_EXCL_FOLDERS), wxDefaultPosition, wxDefaultSize,
                           wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT | wxTR_HIDE_ROOT | wxTR_SINGLE | wxBORDER_SUNKEN);
  // AssignStateImageList passes ownership, so the tree deletes the image list.
  m_pTree->AssignStateImageList(MakeCheckImages(m_pTree));
  label(IDC_EXCL_FILES_LABEL, L"Dateien im markierten Verzeichnis:", L"Files in selected folder:", wxST_ELLIPSIZE_END);
  m_pFiles = new wxListCtrl(d, id(IDC_EXCL_FILES), wxDefaultPosition, wxDefaultSize,
                            wxLC_REPORT | wxLC_SINGLE_SEL | wxBORDER_SUNKEN);
  m_pFiles->AppendColumn(ToWx(GetLangText(L"Dateiname", L"Filename")), wxLIST_FORMAT_LEFT, Px(240));
  m_pFiles->AppendColumn(ToWx(GetLangText(L"Größe", L"Size")), wxLIST_FORMAT_RIGHT, Px(85));
  label(IDC_EXCL_EXT_LABEL, L"Dateiendungen im Quellordner:", L"File extensions in source directory:",
        wxST_ELLIPSIZE_END);
  button(IDC_EXCL_EXT_ALL, L"Alle", L"All");
  button(IDC_EXCL_EXT_NONE, L"Keine", L"None");
  m_pExtensions = new wxListCtrl(d, id(IDC_EXCL_EXTENSIONS), wxDefaultPosition, wxDefaultSize,
                                 wxLC_REPORT | wxLC_SINGLE_SEL | wxBORDER_SUNKEN);
  m_pExtensions->EnableCheckBoxes(true);
  m_pExtensions->AppendColumn(ToWx(GetLangText(L"Dateiendung", L"Extension")), wxLIST_FORMAT_LEFT, Px(160));
  m_pExtensions->AppendColumn(ToWx(GetLangText(L"Anzahl", L"Count")), wxLIST_FORMAT_RIGHT, Px(75));
  label(IDC_EXCL_EXTRA_LABEL, L"Weitere Muster:", L"Extra patterns:");
  new wxTextCtrl(d, id(IDC_EXCL_EXTRA));
  button(IDOK, L"Ausnahmen übernehmen", L"Apply excludes")->Enable(false);  // until the scan's result is shown
  button(IDCANCEL, L"Abbrechen", L"Cancel");

  filter->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { OnFilterChanged(); });
  // A click on the box flips it: state 1 becomes unchecked, any other state checked. The tree does
  // not change a state image by itself; SetFolderCheck does that for the item and its subfolders.
  m_pTree->Bind(wxEVT_TREE_STATE_IMAGE_CLICK, [this](wxTreeEvent& e) {
    if (!m_bTreeFilling) SetFolderCheck(e.GetItem(), m_pTree->GetItemState(e.GetItem()) != 1);
  });
  // An event without a valid item passes -1, which empties the file list.
  m_pTree->Bind(wxEVT_TREE_SEL_CHANGED, [this](wxTreeEvent& e) {
    auto* data = e.GetItem().IsOk() ? dynamic_cast<FolderData*>(m_pTree->GetItemData(e.GetItem())) : nullptr;
    ShowFolderFiles(data ? static_cast<int>(data->index) : -1);
  });
  // While the code itself sets boxes, m_bListFilling is true, so this handler and the next ignore
  // any events that causes; only the user's clicks get through to the model.
  m_pExtensions->Bind(wxEVT_LIST_ITEM_CHECKED, [this](wxListEvent& e) {
    if (!m_bListFilling) SetExtensionCheck(e.GetIndex(), true);
  });
  m_pExtensions->Bind(wxEVT_LIST_ITEM_UNCHECKED, [this](wxListEvent& e) {
    if (!m_bListFilling) SetExtensionCheck(e.GetIndex(), false);
  });
}

ExcludesToolkitSizes CBackupExcludesDlg::MeasureSizes() const {
  wxWindow* pDlg = GetDialog();
  ExcludesToolkitSizes sizes;
  sizes.editHeight = std::max(Item(IDC_EXCL_FILTER)->GetBestSize().y, Item(IDC_EXCL_EXTRA)->GetBestSize().y);
  // The OK button's height stands for that of the other buttons in the layout.
  sizes.buttonHeight = Item(IDOK)->GetBestSize().y;
  // The four small buttons share the widest one's size, so that the pairs above both columns look
  // alike.
  sizes.smallButtonWidth =
      std::max({Item(IDC_EXCL_FOLDERS_ALL)->GetBestSize().x, Item(IDC_EXCL_FOLDERS_NONE)->GetBestSize().x,
                Item(IDC_EXCL_EXT_ALL)->GetBestSize().x, Item(IDC_EXCL_EXT_NONE)->GetBestSize().x});
  sizes.filterButtonWidth = Item(IDC_EXCL_FILTER_EXCLUDE)->GetBestSize().x;
  sizes.applyButtonWidth = Item(IDOK)->GetBestSize().x;
  sizes.cancelButtonWidth = Item(IDCANCEL)->GetBestSize().x;
  sizes.labelHeight = pDlg->GetCharHeight();
  sizes.searchLabelWidth = pDlg->GetTextExtent(Item(IDC_EXCL_SEARCH_LABEL)->GetLabel()).x;
  sizes.extraLabelWidth = pDlg->GetTextExtent(Item(IDC_EXCL_EXTRA_LABEL)->GetLabel()).x;
  // In the labels' own font: the one they are drawn in.
  const auto textWidth = [this](UINT nID) { return Item(nID)->GetTextExtent(Item(nID)->GetLabel()).x; };
  sizes.hintWidth = textWidth(IDC_EXCL_HINT);
  sizes.foldersLabelWidth = textWidth(IDC_EXCL_FOLDERS_LABEL);
  sizes.extLabelWidth = textWidth(IDC_EXCL_EXT_LABEL);
  return sizes;
}

// Measures the controls anew on each call, so changed fonts or texts are taken into account at the
// next resize.
void CBackupExcludesDlg::Layout() {
  wxWindow* pDlg = GetDialog();
  if (!m_bInitialised || !pDlg) return;
  const wxSize client = pDlg->GetClientSize();
  const ExcludesToolkitSizes sizes = MeasureSizes();
  const UINT dpi = GetWindowDpi(this);
  for (const ExcludesLayoutItem& item : ComputeExcludesLayout(client.x, client.y, dpi, sizes)) {
    wxWindow* w = Item(item.id);
    if (!w) continue;
    CRect r = item.rect;
    // Labels stand centred in their row.
    if (dynamic_cast<wxStaticText*>(w)) {
      // In a row 24 px high, a label 16 px high moves down by 4 and keeps its 16. A label as tall
      // as its row, or taller, gets the whole row.
      const int h = w->GetBestSize().y;
      if (h < r.Height()) {
        r.top += (r.Height() - h) / 2;
        r.bottom = r.top + h;
      }
    }
    w->SetSize(r.left, r.top, r.Width(), r.Height());
  }
}

void CBackupExcludesDlg::SetStatus(const CString& strText) {
  if (wxWindow* w = Item(IDC_EXCL_STATUS)) w->SetLabel(ToWx(strText));
}

void CBackupExcludesDlg::StartScan() {
  kv::os::FileInfo info;
  // A source that is a link is scanned where it leads, as a run would back it up.
  const std::wstring source = velm::ResolveRootLink(m_strSource.GetStdString());
  // Tested on the resolved path: it must exist, be a folder and no longer be a link. Otherwise the
  // dialog goes on without a scan, below.
  if (!m_strSource.IsEmpty() && kv::os::GetFileInfo(source, info) && info.isDir && !info.isReparse) {
    SetStatus(GetLangText(L"Scanne Quellordner...", L"Scanning source folder..."));
    m_scan.Cancel();
    // The worker has its own copy of the path and touches no window. It leaves a callback with
    // Finish, which OnTimer has delivered on the UI thread, where the controls and the model may
    // be changed. The shared pointer lets that callback be copied without copying the scan's
    // result.
    m_scan.Start([this, source](CPageTask& task) {
      auto result = std::make_shared<ExcludesScanResult>(ScanSourceFolder(source, task.CancelFlag()));
      // A cancelled scan may have stopped halfway, so its result is dropped.
      if (!task.Cancelled()) task.Finish([this, result] { ShowScanResult(std::move(*result)); });
    });
    m_timer.Start(kTimerMs);
    return;
  }
  SetStatus(m_strSource.IsEmpty()
                ? GetLangText(L"Bitte zuerst einen Quellordner angeben.", L"Please specify a source folder first.")
                : GetLangText(L"Der Quellordner wurde nicht gefunden.", L"Source folder was not found."));
  // With no folders or extensions to check, the model works out from the current excludes what the
  // extra field is to show, and the user can still edit and apply patterns.
  const CString extra = m_model.PresetWithoutScan(m_strExcludes);
  if (auto* edit = dynamic_cast<wxTextCtrl*>(Item(IDC_EXCL_EXTRA))) edit->ChangeValue(ToWx(extra));
  // m_bScanned stays false, so ShowFoundStatus leaves the message set above in place.
  m_bShown = true;
  Item(IDOK)->Enable(true);
}

void CBackupExcludesDlg::OnTimer() { m_scan.Deliver(); }

// The order matters: Preset takes over the result and the current excludes, so it comes before the
// fill calls that read the model. m_bScanned must be set before FillExtensionList, which ends by
// writing the counts to the status line and would otherwise skip that.
void CBackupExcludesDlg::ShowScanResult(ExcludesScanResult result) {
  m_timer.Stop();
  const CString extra = m_model.Preset(std::move(result), m_strExcludes);
  m_bScanned = true;
  // Reads the filter box itself, so text typed during the scan takes effect now.
  FillFolderTree();
  ShowFolderFiles(-1);
  FillExtensionList();
  if (auto* edit = dynamic_cast<wxTextCtrl*>(Item(IDC_EXCL_EXTRA))) edit->ChangeValue(ToWx(extra));
  m_bShown = true;
  Item(IDOK)->Enable(true);
}

void CBackupExcludesDlg::FillFolderTree() {
  const CString filter = TextOf(Item(IDC_EXCL_FILTER));
  const std::vector<size_t> visible = m_model.VisibleFolders(filter);
  m_bTreeFilling = true;
  m_pTree->Freeze();
  // This also deletes the FolderData objects and loses the selection and the open branches.
  m_pTree->DeleteAllItems();
  const wxTreeItemId root = m_pTree->AddRoot(wxEmptyString);
  std::map<std::wstring, wxTreeItemId> items;
  for (size_t index : visible) {
    const ScanFolder& folder = m_model.Folders()[index];
    CString text;
    text.Format(L"%s (%d)", LastComponent(folder.path).GetString(), static_cast<int>(folder.files));
    const size_t slash = folder.path.rfind(L'/');
    wxTreeItemId parent = root;
    if (slash != std::wstring::npos) {
      // A parent is found only if it came earlier in visible: "src/Debug" looks up "src". If that
      // is not in the map, the folder goes directly under the hidden root.
      auto it = items.find(folder.path.substr(0, slash));
      if (it != items.end()) parent = it->second;
    }
    const wxTreeItemId item = m_pTree->AppendItem(parent, ToWx(text), -1, -1, new FolderData(index));
    m_pTree->SetItemState(item, folder.checked ? 1 : 0);
    items[folder.path] = item;
  }
  CString trimmed = filter;
  trimmed.Trim();
  // With a filter in force the branches are opened, so that matches deep down can be seen; without
  // one the rebuilt tree stays collapsed.
  if (!trimmed.IsEmpty())
    for (const auto& [path, item] : items)
      if (m_pTree->ItemHasChildren(item)) m_pTree->Expand(item);
  m_pTree->Thaw();
  m_bTreeFilling = false;
}

void CBackupExcludesDlg::FillExtensionList() {
  // Row i of the list shows m_entries[i]. SetExtensionCheck and OnExtensionsAll rely on this, so
  // the vector and the rows must be replaced together.
  m_entries = m_model.ExtensionEntries();
  m_bListFilling = true;
  m_pExtensions->Freeze();
  m_pExtensions->DeleteAllItems();
  for (size_t i = 0; i < m_entries.size(); ++i) {
    const long row = m_pExtensions->InsertItem(static_cast<long>(i), ToWx(CString(m_entries[i].extension)));
    m_pExtensions->SetItem(row, 1, wxString::Format("%u", m_entries[i].count));
    // The box is the reverse of the model's flag: checked means not excluded.
    m_pExtensions->CheckItem(row, !m_model.IsExtensionExcluded(m_entries[i].extension));
  }
  m_pExtensions->Thaw();
  m_bListFilling = false;
  ShowFoundStatus();
}

// The count of extensions is that of the list beside it, told again whenever
// a folder's check adds or takes away extensions: a count from the scan
// alone would go on naming extensions the list no longer shows.
void CBackupExcludesDlg::ShowFoundStatus() {
  if (!m_bScanned) return;
  SetStatus(FormatExcludesFound(static_cast<int>(m_model.Folders().size()), static_cast<int>(m_entries.size()),
                                m_model.IsTruncated()));
}

// Reads the folder from disk at each selection, so it shows what is there now rather than what the
// scan saw. An index of -1 or past the end empties the list and restores the general label.
void CBackupExcludesDlg::ShowFolderFiles(int nIndex) {
  m_pFiles->Freeze();
  m_pFiles->DeleteAllItems();
  wxWindow* label = Item(IDC_EXCL_FILES_LABEL);
  if (nIndex < 0 || static_cast<size_t>(nIndex) >= m_model.Folders().size() || m_strSource.IsEmpty()) {
    label->SetLabel(ToWx(GetLangText(L"Dateien im markierten Verzeichnis:", L"Files in selected folder:")));
  } else {
    const std::wstring& path = m_model.Folders()[static_cast<size_t>(nIndex)].path;
    label->SetLabel(ToWx(GetLangText(L"Dateien in", L"Files in") + L" " + CString(path)));
    std::vector<kv::os::FolderItem> items;
    // If the folder cannot be listed, the list stays empty under a label that still names the
    // folder.
    if (kv::os::ListFolder(m_strSource.GetStdString() + L"/" + path, items, kv::os::ListDetail::Full)) {
      std::erase_if(items, [](const kv::os::FolderItem& i) { return i.info.isDir; });
      // Sorts without regard to ASCII case, then by exact name so that the order is fixed: "b.txt"
      // and "A.txt" and "a.txt" come out as "A.txt", "a.txt", "b.txt".
      std::sort(items.begin(), items.end(), [](const kv::os::FolderItem& a, const kv::os::FolderItem& b) {
        const std::wstring fa = FoldAsciiCase(a.name), fb = FoldAsciiCase(b.name);
        return fa != fb ? fa < fb : a.name < b.name;
      });
      for (const kv::os::FolderItem& item : items) {
        const long row = m_pFiles->InsertItem(m_pFiles->GetItemCount(), ToWx(CString(item.name)));
        m_pFiles->SetItem(row, 1, ToWx(FormatSize(item.info.size)));
      }
    }
  }
  m_pFiles->Thaw();
}

void CBackupExcludesDlg::SetFolderCheck(const wxTreeItemId& item, bool bChecked) {
  auto* data = item.IsOk() ? dynamic_cast<FolderData*>(m_pTree->GetItemData(item)) : nullptr;
  // The hidden root has no FolderData and ends here, as does an invalid item.
  if (!data) return;
  m_model.SetFolderChecked(data->index, bChecked);
  // The shown descendants follow; the hidden ones are in the model already.
  m_bTreeFilling = true;
  // A stack of items replaces recursion, so a deep folder tree costs no call depth.
  std::vector<wxTreeItemId> todo{item};
  while (!todo.empty()) {
    const wxTreeItemId current = todo.back();
    todo.pop_back();
    m_pTree->SetItemState(current, bChecked ? 1 : 0);
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = m_pTree->GetFirstChild(current, cookie); child.IsOk();
         child = m_pTree->GetNextChild(current, cookie))
      todo.push_back(child);
  }
  m_bTreeFilling = false;
  // The checked folders can affect which extensions are listed, so the list and its count are
  // rebuilt.
  FillExtensionList();
}

void CBackupExcludesDlg::SetExtensionCheck(long nRow, bool bChecked) {
  // A row is valid only as an index into m_entries.
  if (nRow < 0 || static_cast<size_t>(nRow) >= m_entries.size()) return;
  m_model.SetExtensionExcluded(m_entries[static_cast<size_t>(nRow)].extension, !bChecked);
  m_bListFilling = true;
  // A click has set the box already; a direct call has not, so it is set here for both, with the
  // flag keeping the handlers quiet.
  m_pExtensions->CheckItem(nRow, bChecked);
  m_bListFilling = false;
}

void CBackupExcludesDlg::OnFoldersAll(bool bChecked) {
  // Without a scan the tree has not even its hidden root.
  if (!m_pTree->GetRootItem().IsOk()) return;
  m_bTreeFilling = true;
  m_pTree->Freeze();
  // Walks the items in the tree, collapsed ones included. With a filter typed in, only the folders
  // it left in the tree are passed to the model.
  std::vector<wxTreeItemId> todo{m_pTree->GetRootItem()};
  while (!todo.empty()) {
    const wxTreeItemId current = todo.back();
    todo.pop_back();
    // The root is hidden and stands for no folder, so it only supplies its children.
    if (current != m_pTree->GetRootItem()) {
      m_pTree->SetItemState(current, bChecked ? 1 : 0);
      if (auto* data = dynamic_cast<FolderData*>(m_pTree->GetItemData(current)))
        m_model.SetOwnCheck(data->index, bChecked);
    }
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = m_pTree->GetFirstChild(current, cookie); child.IsOk();
         child = m_pTree->GetNextChild(current, cookie))
      todo.push_back(child);
  }
  m_pTree->Thaw();
  m_bTreeFilling = false;
  FillExtensionList();
}

// Extension checks do not alter which rows exist, so the boxes are set in place and m_entries
// stays valid throughout the loop.
void CBackupExcludesDlg::OnExtensionsAll(bool bChecked) {
  m_bListFilling = true;
  m_pExtensions->Freeze();
  for (size_t i = 0; i < m_entries.size(); ++i) {
    m_pExtensions->CheckItem(static_cast<long>(i), bChecked);
    m_model.SetExtensionExcluded(m_entries[i].extension, !bChecked);
  }
  m_pExtensions->Thaw();
  m_bListFilling = false;
}

void CBackupExcludesDlg::OnFilterChanged() {
  CString filter = TextOf(Item(IDC_EXCL_FILTER));
  // Text of blanks alone counts as no filter and keeps the button disabled.
  filter.Trim();
  Item(IDC_EXCL_FILTER_EXCLUDE)->Enable(!filter.IsEmpty());
  // Before the result is shown the model has nothing to list; ShowScanResult picks up the filter
  // later.
  if (m_bShown) FillFolderTree();
}

void CBackupExcludesDlg::OnExcludeAsFilter() {
  auto* extraEdit = dynamic_cast<wxTextCtrl*>(Item(IDC_EXCL_EXTRA));
  CString extra = FromWx(extraEdit->GetValue());
  // The model may rewrite extra, which is why the field is set from it afterwards. When it returns
  // false, the field, the tree and the list stay as they are.
  if (!m_model.ExcludeAsFilter(TextOf(Item(IDC_EXCL_FILTER)), extra)) return;
  extraEdit->ChangeValue(ToWx(extra));
  FillFolderTree();
  FillExtensionList();
}

void CBackupExcludesDlg::OnOK() {
  // The lists are empty until the scan's result is shown: applying then
  // would wipe the excludes.
  if (!m_bShown) return;
  auto* extraEdit = dynamic_cast<wxTextCtrl*>(Item(IDC_EXCL_EXTRA));
  // The only place that sets m_strResult, so GetResultText stays empty after Cancel.
  m_strResult = m_model.BuildResult(FromWx(extraEdit->GetValue()));
  StopWorker();
  EndDialog(IDOK);
}

void CBackupExcludesDlg::OnCancel() {
  // Here the worker is only asked to stop; DoModal calls StopWorker once the modal loop has ended.
  // Stopping the timer keeps a late result from being delivered to the closing window.
  m_scan.RequestCancel();
  m_timer.Stop();
  EndDialog(IDCANCEL);
}
