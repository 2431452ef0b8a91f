/*
 * Ties CWnd objects to toolkit windows through one map, which Attach, Detach and the destroy event
 * keep in step with m_hWnd. FromHandle looks a window up there and makes a temporary wrapper when
 * it finds none; the destroy event frees that wrapper. The other window operations forward to the
 * attached window and do nothing, or give an empty or default value, without one. DPI queries ask
 * for a forced value before they ask the display.
 */
#include "framework/ui/Wnd.h"

#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/font.h>
#include <wx/settings.h>
#include <wx/window.h>

#include <atomic>
#include <cstdlib>
#include <unordered_map>

#include "framework/ui/DesignIds.h"
#include "framework/ui/WxText.h"

namespace {

// The map is allocated once and not freed, so CWnd destructors and destroy events that run while
// the process exits still find it.
std::unordered_map<wxWindow*, CWnd*>& HandleMap() {
  static auto* map = new std::unordered_map<wxWindow*, CWnd*>;
  return *map;
}

CWnd* g_pMainWnd = nullptr;
// 0 stands for no override. The flag below records that the environment has been consulted or
// overruled.
std::atomic<UINT> g_nForcedDpi{0};
std::atomic<bool> g_bEnvRead{false};

UINT DpiFromEnvironment() {
  if (const char* p = std::getenv("KELVARO_DPI")) {
    char* end = nullptr;
    const long v = std::strtol(p, &end, 10);
    // The whole text has to be a number from 48 to 960: "144" gives 144, while "144x" and "20"
    // count as not set.
    if (end != p && *end == '\0' && v >= 48 && v <= 960) return static_cast<UINT>(v);
  }
  return 0;
}

}  // namespace

// Forgets the toolkit window when the toolkit destroys it, and frees the
// wrapper made for a window nobody attached.
struct WndDestroyWatch {
  static void OnDestroy(wxWindowDestroyEvent& event) {
    event.Skip();
    wxWindow* pWindow = event.GetWindow();
    auto& map = HandleMap();
    auto it = map.find(pWindow);
    if (it == map.end()) return;
    CWnd* pWnd = it->second;
    // The entry and the handle are cleared before the delete. Otherwise the destructor would call
    // Detach and unbind from a window that is being destroyed.
    map.erase(it);
    pWnd->m_hWnd = nullptr;
    if (pWnd->m_bTemporary) delete pWnd;
  }
};

CWnd::~CWnd() {
  // Without this the map and the destroy handler would keep pointing at a dead object.
  if (m_hWnd) Detach();
}

CWnd* CWnd::FromHandlePermanent(wxWindow* pWindow) {
  if (!pWindow) return nullptr;
  auto it = HandleMap().find(pWindow);
  return it == HandleMap().end() ? nullptr : it->second;
}

CWnd* CWnd::FromHandle(wxWindow* pWindow) {
  if (!pWindow) return nullptr;
  if (CWnd* p = FromHandlePermanent(pWindow)) return p;
  auto* pWnd = new CWnd;
  pWnd->m_bTemporary = TRUE;
  // Attach enters the wrapper in the map, so the next call for the same window returns the same
  // object.
  pWnd->Attach(pWindow);
  return pWnd;
}

BOOL CWnd::Attach(wxWindow* pWindow) {
  // Both sides must be free. A temporary wrapper counts as well: once FromHandle has made one,
  // another CWnd cannot attach to that window until the wrapper is detached.
  if (!pWindow || m_hWnd || FromHandlePermanent(pWindow)) return FALSE;
  m_hWnd = pWindow;
  HandleMap()[pWindow] = this;
  pWindow->Bind(wxEVT_DESTROY, &WndDestroyWatch::OnDestroy);
  return TRUE;
}

wxWindow* CWnd::Detach() {
  wxWindow* pWindow = m_hWnd;
  if (!pWindow) return nullptr;
  // With the handler gone the window's destruction no longer reaches this object, so a temporary
  // wrapper that is detached belongs to the caller.
  pWindow->Unbind(wxEVT_DESTROY, &WndDestroyWatch::OnDestroy);
  HandleMap().erase(pWindow);
  m_hWnd = nullptr;
  return pWindow;
}

BOOL CWnd::IsWindowVisible() const { return (m_hWnd && m_hWnd->IsShownOnScreen()) ? TRUE : FALSE; }

CWnd* CWnd::GetDlgItem(UINT nID) const {
  if (!m_hWnd) return nullptr;
  const int wxId = WxIdFromDesign(nID);
  if (wxId == wxID_ANY) return nullptr;
  return FromHandle(m_hWnd->FindWindow(wxId));
}

UINT CWnd::GetDlgCtrlID() const { return m_hWnd ? DesignIdFromWx(m_hWnd->GetId()) : 0; }

CWnd* CWnd::GetParent() const { return m_hWnd ? FromHandle(m_hWnd->GetParent()) : nullptr; }

void CWnd::MoveWindow(const CRect& rect, BOOL bRepaint) {
  if (!m_hWnd) return;
  // The flag makes -1 a real coordinate; without it the toolkit reads -1 as "keep the present
  // value".
  m_hWnd->SetSize(rect.left, rect.top, rect.Width(), rect.Height(), wxSIZE_ALLOW_MINUS_ONE);
  if (bRepaint) m_hWnd->Refresh();
}

CRect CWnd::GetWindowRectInParent() const {
  if (!m_hWnd) return CRect();
  const wxRect r = m_hWnd->GetRect();
  return CRect(r.x, r.y, r.x + r.width, r.y + r.height);
}

CRect CWnd::GetClientRect() const {
  if (!m_hWnd) return CRect();
  const wxSize s = m_hWnd->GetClientSize();
  return CRect(0, 0, s.x, s.y);
}

void CWnd::ShowWindow(BOOL bShow) {
  if (m_hWnd) m_hWnd->Show(bShow != FALSE);
}

void CWnd::SetWindowText(const CString& strText) {
  if (m_hWnd) m_hWnd->SetLabel(ToWx(strText));
}

CString CWnd::GetWindowText() const { return m_hWnd ? FromWx(m_hWnd->GetLabel()) : CString(); }

void CWnd::Invalidate(BOOL bErase) {
  if (m_hWnd) m_hWnd->Refresh(bErase != FALSE);
}

UINT CWnd::GetDpi() const {
  if (!m_hWnd) return 96;
  // This comes after the window test, so a CWnd without a window answers 96 even while a value is
  // forced.
  if (const UINT forced = GetForcedDpi()) return forced;
  const wxSize dpi = m_hWnd->GetDPI();
  return dpi.y >= 1 ? static_cast<UINT>(dpi.y) : 96;
}

int CWnd::MeasureControlFontDigitHeight(UINT nDpi) const {
  wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
  if (!font.IsOk()) return 0;
  font.SetWeight(wxFONTWEIGHT_NORMAL);
  // 8 points at nDpi. The toolkit turns points into pixels at the desktop's
  // font DPI, which the window's DPI follows, so only the difference counts.
  // (A pixel size would not do: the toolkit fits the whole line height into
  // it, a smaller font than the 8-point one of the same em height.)
  UINT nFontDpi = GetForcedDpi();
  // GetWindowDpi returns at least 1, so the division below is defined. For nDpi 144 on a 96 DPI
  // window the size becomes 8 * 144 / 96 = 12 points.
  if (nFontDpi == 0) nFontDpi = GetWindowDpi(this);
  font.SetFractionalPointSize(8.0 * nDpi / nFontDpi);
  // A memory context needs a bitmap selected before it can measure. Nothing is drawn, so a tiny
  // one will do.
  wxBitmap bitmap(8, 8);
  wxMemoryDC dc(bitmap);
  dc.SetFont(font);
  wxCoord w = 0, h = 0;
  dc.GetTextExtent(wxT("0"), &w, &h);
  return h;
}

CWnd* AfxGetMainWnd() { return g_pMainWnd; }
void AfxSetMainWnd(CWnd* pWnd) { g_pMainWnd = pWnd; }

UINT GetForcedDpi() {
  if (!g_bEnvRead.load()) {
    UINT expected = 0;
    // Replaces only 0, so a value that SetForcedDpi stored in the meantime stays. The flag is set
    // afterwards, so whoever sees it also sees the value.
    g_nForcedDpi.compare_exchange_strong(expected, DpiFromEnvironment());
    g_bEnvRead.store(true);
  }
  return g_nForcedDpi.load();
}

void SetForcedDpi(UINT nDpi) {
  // Marking the environment as read makes SetForcedDpi(0) final: KELVARO_DPI does not come back at
  // the next query.
  g_bEnvRead.store(true);
  g_nForcedDpi.store(nDpi);
}

UINT GetWindowDpi(const CWnd* pWnd) {
  if (!pWnd || !pWnd->IsWindow()) return 96;
  const UINT dpi = pWnd->GetDpi();
  return dpi >= 1 ? dpi : 96;
}
