/*
 * Paints a column of numbered entries and turns mouse positions into a hover look and page
 * requests. The positions come from the functions of NavigationLayout; the entry rectangles are
 * kept in m_itemRects, which painting, hit testing and the test probe share and which must match
 * m_labels in count. A click only sends the entry's index: m_nSelected is not written here, so the
 * highlight moves once the owner sets it and has the column repainted.
 */
#include "framework/ui/NavigationColumn.h"

#include <algorithm>

#include <wx/dcbuffer.h>
#include <wx/font.h>
#include <wx/graphics.h>
#include <wx/window.h>

#include <memory>

#include "framework/ui/DesignIds.h"
#include "framework/ui/Drawing.h"
#include "framework/ui/NavigationLayout.h"
#include "framework/ui/TannfeldEvent.h"
#include "framework/ui/OwnerDrawnWindow.h"
#include "framework/ui/WxText.h"

// Adds nothing to the template; as a named nested class it can be declared in the header without
// the template's definition.
class CTopdownNav::NavWindow : public COwnerDrawnWindow<CTopdownNav> {
 public:
  using COwnerDrawnWindow::COwnerDrawnWindow;
};

CTopdownNav::~CTopdownNav() {
  // The window can outlive this object, so its way back is cut first. m_pWindow is not reset when
  // the window goes, hence the IsWindow() test before it is used.
  if (m_pWindow && IsWindow()) m_pWindow->m_pOwner = nullptr;
  delete m_pItemFont;
  delete m_pSmallFont;
}

BOOL CTopdownNav::Create(wxWindow* pParent, UINT nID) {
  if (!pParent || IsWindow()) return FALSE;
  // The parent owns the window, as with every wx child, which is why the destructor deletes only
  // the fonts.
  m_pWindow = new NavWindow(this, pParent, WxIdFromDesign(nID));
  m_pWindow->Hide();
  Attach(m_pWindow);
  return TRUE;
}

void CTopdownNav::SetProductName(const CString& strName) {
  if (m_strProductName == strName) return;
  m_strProductName = strName;
  Invalidate(FALSE);
}

// Clears first, so that without a window no old rectangle can be hit. It does not repaint; the
// caller invalidates.
void CTopdownNav::RecalcItemRects() {
  m_itemRects.clear();
  if (!IsWindow()) return;
  m_itemRects = ComputeNavItemRects(m_labels.size(), GetClientRect().Width(), GetWindowDpi(this));
}

int CTopdownNav::HitTest(const CPoint& pt) const { return NavHitTest(m_itemRects, pt); }

// Must run before m_pItemFont or m_pSmallFont is dereferenced: both are null until the first
// paint. Later calls return at once unless the window's DPI has changed.
void CTopdownNav::EnsureFonts() {
  const UINT dpi = GetWindowDpi(this);
  if (dpi == m_nFontDpi && m_pItemFont) return;
  delete m_pItemFont;
  delete m_pSmallFont;
  m_pItemFont = new wxFont(MakeBarFont(11, 400, dpi));
  m_pSmallFont = new wxFont(MakeBarFont(8, 400, dpi));
  m_nFontDpi = dpi;
}

void CTopdownNav::OnSize() {
  RecalcItemRects();
  Invalidate(FALSE);
}

void CTopdownNav::OnMouseMove(const CPoint& pt) {
  // The toolkit reports leaving the window on its own; no request is needed.
  const int hit = HitTest(pt);
  // Repaints only when the pointer reaches another entry or a gap, not on each movement within one
  // entry.
  if (hit != m_nHover) {
    m_nHover = hit;
    Invalidate(FALSE);
  }
}

void CTopdownNav::OnMouseLeave() {
  if (m_nHover != -1) {
    m_nHover = -1;
    Invalidate(FALSE);
  }
}

void CTopdownNav::OnLButtonDown(const CPoint& pt) {
  const int hit = HitTest(pt);
  // A click above, below or between the entries sends nothing; one on the selected entry is sent
  // like any other.
  if (hit < 0) return;
  CWnd* pMain = AfxGetMainWnd();
  wxWindow* pTarget = pMain && pMain->GetSafeHwnd() ? pMain->GetSafeHwnd() : m_hWnd->GetParent();
  if (pTarget) SendDesignCommand(pTarget, WM_SELECT_NAV_PAGE, hit);
}

namespace {
// Centres the text vertically in the box; of the alignment only the horizontal centre flag counts,
// and 0 means left. A text 10 high in a box 46 high starts 18 below its top. The clipping cuts
// what still sticks out, such as a number drawn without ellipsis, and is removed at the end
// because wx would intersect the next region with it.
void DrawTextInBox(wxDC& dc, const CString& text, const CRect& box, int alignment, bool ellipsis) {
  if (box.Width() <= 0 || box.Height() <= 0) return;
  const CString shown = ellipsis ? EllipsizeForDC(dc, text, box.Width()) : text;
  // wxDC::DrawLabel would take "&" as a mnemonic marker; the texts are drawn as they are.
  const wxSize extent = dc.GetTextExtent(ToWx(shown));
  int x = box.left;
  if (alignment & wxALIGN_CENTER_HORIZONTAL) x = box.left + (box.Width() - extent.GetWidth()) / 2;
  const int y = box.top + (box.Height() - extent.GetHeight()) / 2;
  dc.SetClippingRegion(box.left, box.top, box.Width(), box.Height());
  dc.DrawText(ToWx(shown), x, y);
  dc.DestroyClippingRegion();
}
}  // namespace

void CTopdownNav::OnPaint() {
  // Created before the early return below, since a wx paint handler has to create its paint DC
  // even when it draws nothing.
  wxBufferedPaintDC dc(m_hWnd);
  EnsureFonts();
  const CRect client = GetClientRect();
  if (client.Width() <= 0 || client.Height() <= 0) return;
  const UINT dpi = GetWindowDpi(this);
  // Catches an owner that changed the number of labels without calling RecalcItemRects. New texts
  // in the same number need no new rectangles, which do not depend on the texts.
  if (m_itemRects.size() != m_labels.size()) RecalcItemRects();

  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(wxBrush(ToWxColour(kNavBackground)));
  dc.DrawRectangle(0, 0, client.Width(), client.Height());
  dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);

  const NavChrome chrome = ComputeNavChrome(client.Width(), dpi);
  if (chrome.showLogo) {
    // Without a graphics context only the logo is left out; the rest is drawn on the plain DC.
    std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::CreateFromUnknownDC(dc));
    if (gc) DrawAppLogo(*gc, chrome.logo);
  }
  dc.SetFont(*m_pSmallFont);
  dc.SetTextForeground(ToWxColour(kNavMutedText));
  DrawTextInBox(dc, m_strProductName, chrome.name, wxALIGN_CENTER_HORIZONTAL, true);
  if (chrome.separator.Width() > 0) {
    dc.SetBrush(wxBrush(ToWxColour(kNavSeparator)));
    dc.DrawRectangle(chrome.separator.left, chrome.separator.top, chrome.separator.Width(), chrome.separator.Height());
  }

  // The design's 11 points, or a little less where the desktop's face is too
  // wide for a label in the column's fixed width.
  wxFont itemFont = *m_pItemFont;
  if (!m_itemRects.empty()) {
    // All entries are equally wide, so the first one's label room holds for every label.
    const int room = ComputeNavItemParts(m_itemRects[0], dpi).label.Width();
    // Reads itemFont by reference, so each call measures with the size set last.
    const auto widest = [&] {
      dc.SetFont(itemFont);
      int w = 0;
      for (const CString& label : m_labels) w = std::max(w, dc.GetTextExtent(ToWx(label)).x);
      return w;
    };
    // Shrinks a copy in quarter points, for all labels alike, down to three quarters of the size:
    // from 11 points over 10.75 and 10.5 to 8.25 at the least. A label still too wide then gets an
    // ellipsis. m_pItemFont keeps its size, so each paint starts afresh.
    while (widest() > room && itemFont.GetFractionalPointSize() > m_pItemFont->GetFractionalPointSize() * 0.75)
      itemFont.SetFractionalPointSize(itemFont.GetFractionalPointSize() - 0.25);
  }
  dc.SetFont(itemFont);
  for (size_t i = 0; i < m_itemRects.size() && i < m_labels.size(); ++i) {
    const CRect& r = m_itemRects[i];
    const NavItemLook look = GetNavItemLook(static_cast<int>(i), m_nSelected, m_nHover);
    const NavItemParts parts = ComputeNavItemParts(r, dpi);
    if (look == NavItemLook::Selected) {
      // The fill comes first, as the accent bar lies inside the same rectangle and would be
      // covered by it.
      FillRoundRect(dc, r, kNavSelectedFill, ScaleForDpi(kNavItemCornerSize, dpi));
      FillRoundRect(dc, parts.accent, kNavAccent, ScaleForDpi(kNavAccentCornerSize, dpi));
    } else if (look == NavItemLook::Hover) {
      FillRoundRect(dc, r, kNavHoverFill, ScaleForDpi(kNavItemCornerSize, dpi));
    }
    const bool selected = look == NavItemLook::Selected;
    CString number;
    // Shown from 1, while the index sent on a click counts from 0.
    number.Format(L"%d", static_cast<int>(i) + 1);
    dc.SetTextForeground(ToWxColour(selected ? kNavAccent : kNavMutedText));
    DrawTextInBox(dc, number, parts.number, 0, false);
    dc.SetTextForeground(ToWxColour(selected ? kNavSelectedLabelText : kNavLabelText));
    DrawTextInBox(dc, m_labels[i], parts.label, 0, true);
  }
}

// Reports the rectangles as last computed; being const it cannot refresh them, so labels without a
// rectangle yet are left out.
void CTopdownNav::DescribeTestTargets(std::vector<TestTarget>& out) const {
  for (std::size_t i = 0; i < m_labels.size() && i < m_itemRects.size(); ++i) {
    TestTarget t;
    t.kind = L"nav";
    t.text = m_labels[i];
    t.rect = m_itemRects[i];
    t.index = static_cast<int>(i);
    if (static_cast<int>(i) == m_nSelected) t.value = L"selected";
    out.push_back(t);
  }
}
