#include "pages/KvBaseView.h"

#include <wx/dcclient.h>
#include <wx/scrolwin.h>
#include <wx/stattext.h>

#include <algorithm>
#include <vector>

#include "app/MainFrame.h"
#include "app/ShellGlobals.h"
#include "app/Themes.h"
#include "framework/model/Ordner.h"
#include "framework/model/PageFolders.h"
#include "framework/model/ProjektDokument.h"
#include "framework/model/ProjektRoot.h"
#include "framework/model/TreeHints.h"
#include "framework/model/UiInterfaces.h"
#include "framework/ui/DataExchange.h"
#include "framework/ui/DesignIds.h"
#include "framework/ui/Drawing.h"
#include "framework/ui/UiGlobals.h"
#include "framework/ui/WxText.h"
#include "framework/util/LangText.h"
#include "pages/PageLayout.h"

IMPLEMENT_DYNAMIC(CKvBaseView, CTreeFormView)

int g_nPendingDefinitionIndex = -1;
bool g_bPendingDefinitionCreate = false;

namespace {

// The texts of the page's controls, whose widths and wrapped rows the
// layout measures.
wxString ControlTexts(const wxWindow* pPage) {
  wxString all;
  if (pPage)
    for (const wxWindow* w : pPage->GetChildren()) all << w->GetLabel() << '\n';
  return all;
}

// The height of the text broken at blanks to lines no wider than nWidth
// (a word wider than the line takes a line of its own).
int MeasureWrappedHeight(wxWindow* pWindow, const wxFont& font, const wxString& text, int nWidth) {
  wxClientDC dc(pWindow);
  dc.SetFont(font);
  const int lineHeight = dc.GetCharHeight();
  int lines = 0;
  for (const wxString& paragraph : wxSplit(text, '\n', '\0')) {
    ++lines;
    int x = 0;
    const int space = dc.GetTextExtent(" ").x;
    for (const wxString& word : wxSplit(paragraph, ' ', '\0')) {
      const int w = dc.GetTextExtent(word).x;
      if (x > 0 && x + space + w > nWidth) {
        ++lines;
        x = w;
      } else {
        x += (x > 0 ? space : 0) + w;
      }
    }
  }
  return lines * lineHeight;
}

// The page's window. Scrolling moves the page's controls by the scrolled
// distance as ordinary moves, which GTK lays out and draws like any other;
// the panel's contents are never shifted by GTK itself. GTK's scrolling of
// a panel shifts the recorded places of controls without a window of their
// own without placing them anew, and a later placement at the same spot
// then changes nothing for it: the title, the subtitle and the buttons
// scrolled out of view and back stayed undrawn.
class CPageWindow : public wxScrolledWindow {
 public:
  explicit CPageWindow(wxWindow* pParent)
      : wxScrolledWindow(pParent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                         wxVSCROLL | wxHSCROLL | wxTAB_TRAVERSAL | wxNO_BORDER) {}

  void ScrollWindow(int dx, int dy, const wxRect* /*rect*/) override {
    if (dx == 0 && dy == 0) return;
    for (wxWindow* child : GetChildren()) {
      if (child->IsTopLevel()) continue;
      // -1 is a place like any other here, not "leave as it is".
      const wxRect r = child->GetRect();
      child->SetSize(r.x + dx, r.y + dy, r.width, r.height, wxSIZE_ALLOW_MINUS_ONE);
    }
    Refresh();
  }
};

// The pages whose windows exist, for a change of the look.
std::vector<CKvBaseView*>& OpenPages() {
  static std::vector<CKvBaseView*> pages;
  return pages;
}

}  // namespace

CString GetPageKindTitle(int nKind, const CString& strLabel) {
  switch (nKind) {
    case 1:
      return GetLangText(L"\u00DCbersicht & Start", L"Overview & Start");
    case 2:
      return GetLangText(L"Sicherungen einrichten", L"Configure Backups");
    case 3:
      return GetLangText(L"Sicherungsverlauf", L"Backup History");
    case 4:
      return GetLangText(L"Daten wiederherstellen", L"Restore Data");
    case 5:
      return GetLangText(L"Hilfe & Info", L"Help & Info");
    default:
      return strLabel;
  }
}

CString GetPageHelpTopic(int nKind) {
  switch (nKind) {
    case 1:
      return L"uebersicht.htm";
    case 2:
      return L"einrichten.htm";
    case 3:
      return L"verlauf.htm";
    case 4:
      return L"wiederherstellen.htm";
    case 5:
      return L"info.htm";
    default:
      return L"oberflaeche.htm";
  }
}

CKvBaseView::CKvBaseView() : CTreeFormView(IDD_KV_PAGE) {}

CKvBaseView::~CKvBaseView() {
  if (!m_bRegistered) return;
  std::vector<CKvBaseView*>& pages = OpenPages();
  pages.erase(std::remove(pages.begin(), pages.end(), this), pages.end());
}

void CKvBaseView::ApplyPageLook() {
  wxWindow* self = GetSafeHwnd();
  if (!self) return;
  const UINT look = g_pMainFrame ? g_pMainFrame->GetLook() : kDefaultApplicationLook;
  ApplyLookToWindowTree(self, look);
  self->Refresh();
}

void CKvBaseView::ApplyLookToOpenPages() {
  // A copy: a page may go while another repaints.
  const std::vector<CKvBaseView*> pages = OpenPages();
  for (CKvBaseView* page : pages)
    if (page->m_bInitialized) page->ApplyPageLook();
}

wxWindow* CKvBaseView::CreateViewWindow(wxWindow* pParent) {
  // Until the page is placed it does not scroll.
  auto* w = new CPageWindow(pParent);
  w->SetScrollRate(0, 0);
  return w;
}

UINT CKvBaseView::GetPageDpi() const {
  const UINT dpi = GetSafeHwnd() ? GetWindowDpi(this) : 96;
  return dpi < 1 ? 96 : dpi;
}

COrdner* CKvBaseView::GetLiveFolder() const {
  if (!m_pFolder) return nullptr;
  auto* pDoc = dynamic_cast<CProjektDokument*>(GetActiveTreeDocument());
  if (!pDoc) return m_pFolder;  // no document service: nothing can replace the project
  // A new or reloaded project deletes the old folders before the page that
  // showed one is replaced, and the page's timers may run in between: the
  // folder counts only while the project still holds it (compared by
  // address, never read).
  CProjektRoot* pRoot = pDoc->GetProjektRoot();
  if (!pRoot) return nullptr;
  for (int a = 0; a < CTreeEntry::kMaxChildArrays; ++a) {
    const CObArray* pArray = pRoot->GetChildArrayAt(a);
    if (!pArray) continue;
    for (INT_PTR i = 0; i < pArray->GetSize(); ++i)
      if (dynamic_cast<COrdner*>(pArray->GetAt(i)) == m_pFolder) return m_pFolder;
  }
  return nullptr;
}

CProjektRoot* CKvBaseView::GetProjectRoot() const {
  COrdner* pFolder = GetLiveFolder();
  return pFolder ? dynamic_cast<CProjektRoot*>(pFolder->GetParentEntry()) : nullptr;
}

CProjektDokument* CKvBaseView::GetProjectDocument() const {
  CProjektRoot* pRoot = GetProjectRoot();
  return pRoot ? dynamic_cast<CProjektDokument*>(pRoot->GetDocument()) : nullptr;
}

void CKvBaseView::CreateHeaderControls() {
  wxWindow* self = GetSafeHwnd();
  if (!self || m_pTitle) return;
  m_pTitle = new wxStaticText(self, WxIdFromDesign(IDC_KV_PAGE_TITLE), wxString(), wxPoint(0, 0), wxSize(10, 10),
                              wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_END);
  m_pSubtitle = new wxStaticText(self, WxIdFromDesign(IDC_KV_PAGE_SUBTITLE), wxString(), wxPoint(0, 0), wxSize(10, 10),
                                 wxST_NO_AUTORESIZE);
  m_pSubtitle->SetFont(self->GetFont());
  // 14 pt semi-bold in the face of the page's font.
  m_fontTitle = self->GetFont();
  m_fontTitle.SetWeight(wxFONTWEIGHT_SEMIBOLD);
  SetFontPointsForDpi(m_fontTitle, 14, GetPageDpi());
  m_pTitle->SetFont(m_fontTitle);
}

int CKvBaseView::LayoutHeader(int left, int top, int width) {
  const UINT dpi = GetPageDpi();
  const wxString sub = m_pSubtitle ? m_pSubtitle->GetLabelText() : wxString();
  const int measured =
      (m_pSubtitle && !sub.empty()) ? MeasureWrappedHeight(m_pSubtitle, m_pSubtitle->GetFont(), sub, width) : 0;
  const PageHeaderLayout header = LayoutPageHeader(left, top, width, sub.empty(), measured, dpi);
  // A scrolled page places the header above the client: -1 is a place, not "leave as it is".
  if (m_pTitle)
    m_pTitle->SetSize(header.title.left, header.title.top, header.title.Width(), header.title.Height(),
                      wxSIZE_ALLOW_MINUS_ONE);
  if (m_pSubtitle) {
    m_pSubtitle->SetSize(header.subtitle.left, header.subtitle.top, header.subtitle.Width(),
                         std::max(0, header.subtitle.Height()), wxSIZE_ALLOW_MINUS_ONE);
    m_pSubtitle->Wrap(width);
  }
  return header.contentTop;
}

int CKvBaseView::GetScrollY() const {
  wxScrolledWindow* self = GetScrolledWindow();
  return self ? self->CalcUnscrolledPosition(wxPoint(0, 0)).y : 0;
}

void CKvBaseView::PlaceFromClient() {
  wxScrolledWindow* self = GetScrolledWindow();
  // Showing or hiding the scroll bar resizes the client and comes back here.
  if (!self || !m_bInitialized || m_bPlacing) return;
  m_bPlacing = true;
  const int pad = MulDiv(20, static_cast<int>(GetPageDpi()), 96);
  // Two passes at most: the bar's width may change whether the page fits.
  for (int pass = 0; pass < 2; ++pass) {
    const wxSize client = self->GetClientSize();
    const int scrollY = GetScrollY();
    PlaceAt(client, scrollY);
    const int bottom = GetContentBottom();
    const int pageBottom = bottom + scrollY;
    const bool wants = bottom > 0 && pageBottom > client.y;
    if (wants) {
      // Below the lowest control the same margin as above the title.
      const int extent = pageBottom + pad;
      self->SetScrollRate(0, 1);
      self->SetVirtualSize(client.x, extent);
      // A page that became shorter is not left scrolled past its end.
      const int maxY = std::max(0, extent - client.y);
      if (GetScrollY() > maxY) self->Scroll(0, maxY);
    } else {
      // Everything fits: back to the top, where the controls were placed
      // for the page's own coordinates.
      if (GetScrollY() != 0) self->Scroll(0, 0);
      self->SetScrollRate(0, 0);
      self->SetVirtualSize(1, 1);
    }
    if (wants == m_bScrollBarShown) break;
    m_bScrollBarShown = wants;
    self->ShowScrollbars(wxSHOW_SB_NEVER, wants ? wxSHOW_SB_ALWAYS : wxSHOW_SB_NEVER);
  }
  self->Refresh();
  m_bPlacing = false;
}

void CKvBaseView::PlaceAt(wxSize client, int nScrollY) {
  const UINT dpi = GetPageDpi();
  const int margin = MulDiv(28, static_cast<int>(dpi), 96);
  const int top = MulDiv(20, static_cast<int>(dpi), 96);
  const int width = std::max(client.x - 2 * margin, MulDiv(240, static_cast<int>(dpi), 96));
  // The page's coordinates, moved up by the scroll position.
  const int contentTop = LayoutHeader(margin, top - nScrollY, width) + nScrollY;
  const int bottom = std::max(client.y - top, contentTop + MulDiv(100, static_cast<int>(dpi), 96));
  Layout(margin, contentTop - nScrollY, width, bottom - nScrollY);
}

void CKvBaseView::OnSize(int /*cx*/, int /*cy*/) {
  if (!m_bInitialized) return;
  PlaceFromClient();
}

bool CKvBaseView::SetHeaderTexts(const CString& strTitle, const CString& strSubtitle) {
  bool changed = false;
  if (m_pTitle && m_pTitle->GetLabelText() != ToWx(strTitle)) {
    m_pTitle->SetLabelText(ToWx(strTitle));
    changed = true;
  }
  if (m_pSubtitle && m_pSubtitle->GetLabelText() != ToWx(strSubtitle)) {
    m_pSubtitle->SetLabelText(ToWx(strSubtitle));
    changed = true;
  }
  return changed;
}

void CKvBaseView::RefreshHeaderTexts() {
  COrdner* pFolder = GetLiveFolder();
  if (!pFolder) return;
  // Another text may need another subtitle height.
  if (SetHeaderTexts(GetPageKindTitle(pFolder->GetPageKind(), pFolder->m_strBezeichnung),
                     pFolder->GetPageDescription()) &&
      m_bInitialized)
    PlaceFromClient();
}

void CKvBaseView::OnInitialUpdate() {
  if (m_bInitialized || !GetSafeHwnd()) return;
  SetInitializing(TRUE);
  CreateHeaderControls();
  CreateControls();
  if (wxScrolledWindow* w = GetScrolledWindow()) {
    // Without a scroll bar until the page is higher than its client.
    w->SetScrollRate(0, 0);
    w->SetVirtualSize(1, 1);
    w->ShowScrollbars(wxSHOW_SB_NEVER, wxSHOW_SB_NEVER);
  }
  ApplyFormColours();
  ApplyPageLook();
  if (!m_bRegistered) {
    SetLookChangeHandler(&CKvBaseView::ApplyLookToOpenPages);
    OpenPages().push_back(this);
    m_bRegistered = true;
  }
  m_bInitialized = TRUE;
  // The page is shown when it is made: its help topic is the one F1 opens.
  g_strHelpTopic = GetPageHelpTopic(m_pFolder ? m_pFolder->GetPageKind() : 0);
  RefreshHeaderTexts();
  Refresh();
  PlaceFromClient();
  SetInitializing(FALSE);
}

void CKvBaseView::OnUpdate(CView* pSender, LPARAM lHint, CObject* /*pHint*/) {
  if (GetLockoutWindow() == static_cast<CWnd*>(this)) return;
  if (lHint == kHintModify && pSender == this) return;
  if (!m_bInitialized || lHint == kHintFrameCommand) return;
  RefreshHeaderTexts();
  RefreshAndPlace();
}

void CKvBaseView::RefreshAndPlace() {
  const wxString before = ControlTexts(GetScrolledWindow());
  Refresh();
  // Other texts (another language) need other widths, and a row of
  // controls may wrap otherwise.
  if (ControlTexts(GetScrolledWindow()) != before) PlaceFromClient();
}

void CKvBaseView::SetEntry(CTreeEntry* pEntry) {
  m_pFolder = dynamic_cast<COrdner*>(pEntry);
  CTreeFormView::SetEntry(pEntry);
  if (!m_bInitialized) return;
  g_strHelpTopic = GetPageHelpTopic(m_pFolder ? m_pFolder->GetPageKind() : 0);
  SetHeaderTexts(m_pFolder ? m_pFolder->GetDisplayText() : CString(),
                 m_pFolder ? m_pFolder->m_strBeschreibung : CString());
  Refresh();
  PlaceFromClient();
}

CTreeEntry* CKvBaseView::GetTypedEntry() { return m_pFolder; }

void CKvBaseView::UpdateFromEntry() {
  if (m_bInitialized) RefreshAndPlace();
}

void CKvBaseView::OnEntryChanged() {
  if (m_bInitialized) RefreshAndPlace();
}

BOOL CKvBaseView::ShowPageOfKind(int nKind) {
  CProjektRoot* pRoot = GetProjectRoot();
  if (!pRoot || !pRoot->GetFolderArray()) return FALSE;
  CObArray* pFolders = pRoot->GetFolderArray();
  for (INT_PTR i = 0; i < pFolders->GetSize(); ++i) {
    auto* pFolder = dynamic_cast<COrdner*>(pFolders->GetAt(i));
    if (!pFolder || pFolder->GetPageKind() != nKind) continue;
    CTreeMark mark(0, pFolder);
    if (CTreeDocument* pDoc = pFolder->GetTopDocument()) pDoc->UpdateAllViews(nullptr, kHintMark, &mark);
    return TRUE;
  }
  return FALSE;
}
