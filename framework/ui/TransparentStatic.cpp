#include "framework/ui/TransparentStatic.h"

#include <wx/dcclient.h>
#include <wx/settings.h>
#include <wx/statbox.h>

#include <algorithm>

#include "framework/ui/WxText.h"

wxIMPLEMENT_DYNAMIC_CLASS(CTransparentStatic, wxControl);

namespace {

wxColour ToWxColour(COLORREF cr) { return wxColour(GetRValue(cr), GetGValue(cr), GetBValue(cr)); }

// What the toolkit shows behind a window's children: a window without a
// colour of its own paints nothing and lets its parent show through, up to
// the top-level window, which paints the theme's background.
wxColour GetParentBackgroundColour(wxWindow* pParent) {
  for (wxWindow* pWindow = pParent; pWindow; pWindow = pWindow->GetParent()) {
    if (pWindow->UseBgCol() || pWindow->IsTopLevel()) return pWindow->GetBackgroundColour();
  }
  return wxColour();
}

}  // namespace

bool CTransparentStatic::Create(wxWindow* pParent, wxWindowID id, const wxString& strLabel, const wxPoint& pos,
                                const wxSize& size, long nStyle, const wxString& strName) {
  if (!wxControl::Create(pParent, id, pos, size, nStyle | wxBORDER_NONE, wxDefaultValidator, strName)) return false;
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  wxControl::SetLabel(strLabel);
  Bind(wxEVT_PAINT, &CTransparentStatic::OnPaint, this);
  Bind(wxEVT_ERASE_BACKGROUND, &CTransparentStatic::OnEraseBackground, this);
  SetInitialSize(size);
  return true;
}

void CTransparentStatic::SetLabel(const wxString& strLabel) {
  wxControl::SetLabel(strLabel);
  // The whole control, so that nothing of a longer old text stays.
  Refresh(true);
  Update();
}

void CTransparentStatic::SetBackgroundColor(COLORREF cr) {
  m_crBackground = cr;
  Refresh(true);
}

void CTransparentStatic::SetRightAligned(BOOL bRightAligned) {
  m_bRightAligned = bRightAligned;
  Refresh(true);
}

wxSize CTransparentStatic::DoGetBestSize() const {
  const wxString strText = ToWx(GetTransparentText(FromWx(GetLabel())));
  int nWidth = 0, nHeight = 0;
  GetTextExtent(strText.empty() ? wxString(wxT("0")) : strText, &nWidth, &nHeight);
  return wxSize(strText.empty() ? 0 : nWidth, std::max(nHeight, GetCharHeight()));
}

void CTransparentStatic::OnEraseBackground(wxEraseEvent& /*event*/) {
  // Everything is drawn in OnPaint; erasing first would only flicker.
}

void CTransparentStatic::OnPaint(wxPaintEvent& /*event*/) {
  // Straight onto the window: text drawn off screen would be smoothed
  // without the screen's font settings and look unlike the toolkit's own.
  wxPaintDC dc(this);
  DrawControl(dc);
}

void CTransparentStatic::DrawControl(wxDC& dc) {
  dc.SetFont(GetFont());
  const wxSize size = GetClientSize();
  wxColour colour = GetParentBackgroundColour(GetParent());
  if (!colour.IsOk()) colour = ToWxColour(m_crBackground);
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(wxBrush(colour));
  dc.DrawRectangle(0, 0, size.x, size.y);

  CWnd* pSelf = CWnd::FromHandle(this);
  CDC cdc(&dc, pSelf);
  PaintParentBackground(pSelf, &cdc);

  const wxString strText = ToWx(GetTransparentText(FromWx(GetLabel())));
  if (strText.empty()) return;
  dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
  dc.SetTextForeground(GetForegroundColour());
  const wxSize sizeText = dc.GetTextExtent(strText);
  const CPoint pt = GetTransparentTextOrigin(CSize(size.x, size.y), CSize(sizeText.x, sizeText.y), m_bRightAligned);
  dc.DrawText(strText, pt.x, pt.y);
}

// CWxParentBackgroundPainter

std::vector<CWnd*> CWxParentBackgroundPainter::GetChildrenTopDown(CWnd* pParent) {
  std::vector<CWnd*> children;
  wxWindow* pWindow = pParent ? pParent->GetSafeHwnd() : nullptr;
  if (!pWindow) return children;
  // The toolkit draws the children in creation order, each over those
  // before it: the last one lies on top.
  const wxWindowList& list = pWindow->GetChildren();
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if ((*it)->IsTopLevel()) continue;  // owned dialogs are no siblings
    children.push_back(CWnd::FromHandle(*it));
  }
  return children;
}

BOOL CWxParentBackgroundPainter::IsGroupBox(CWnd* pWnd) {
  return (pWnd && dynamic_cast<wxStaticBox*>(pWnd->GetSafeHwnd())) ? TRUE : FALSE;
}

void CWxParentBackgroundPainter::SaveDC(CDC* /*pDC*/) { m_saved.push_back(m_state); }

void CWxParentBackgroundPainter::RestoreDC(CDC* pDC) {
  if (m_saved.empty()) return;
  m_state = m_saved.back();
  m_saved.pop_back();
  Apply(pDC);
}

void CWxParentBackgroundPainter::SetViewportOrg(CDC* pDC, CPoint ptOrigin) {
  m_state.ptOrigin = ptOrigin;
  Apply(pDC);
}

void CWxParentBackgroundPainter::IntersectClipRect(CDC* pDC, const CRect& rect) {
  CRect rcDevice = rect;
  rcDevice.OffsetRect(m_state.ptOrigin.x, m_state.ptOrigin.y);
  if (m_state.bClipped) {
    CRect rcBoth;
    rcBoth.IntersectRect(m_state.rcClipDevice, rcDevice);
    rcDevice = rcBoth;
  }
  m_state.rcClipDevice = rcDevice;
  m_state.bClipped = TRUE;
  Apply(pDC);
}

void CWxParentBackgroundPainter::Apply(CDC* pDC) const {
  wxDC* dc = pDC ? pDC->GetWxDC() : nullptr;
  if (!dc) return;
  dc->SetDeviceOrigin(m_state.ptOrigin.x, m_state.ptOrigin.y);
  dc->DestroyClippingRegion();
  if (m_state.bClipped) {
    const CRect& rc = m_state.rcClipDevice;
    // Nothing may be drawn when the clip is empty; a zero-sized region does that.
    dc->SetClippingRegion(rc.left - m_state.ptOrigin.x, rc.top - m_state.ptOrigin.y, std::max<LONG>(rc.Width(), 0),
                          std::max<LONG>(rc.Height(), 0));
  }
}

void CWxParentBackgroundPainter::PrintClient(CWnd* pWnd, CDC* pDC) {
  wxDC* dc = pDC ? pDC->GetWxDC() : nullptr;
  wxWindow* pWindow = pWnd ? pWnd->GetSafeHwnd() : nullptr;
  if (!dc || !pWindow) return;
  if (dynamic_cast<wxStaticBox*>(pWindow)) DrawGroupBoxFrame(*dc, pWindow);
}

BOOL PaintParentBackground(CWnd* pControl, CDC* pDC) {
  CWxParentBackgroundPainter painter;
  return PaintParentBackground(pControl, pDC, painter);
}

void DrawGroupBoxFrame(wxDC& dc, wxWindow* pBox) {
  const wxSize size = pBox->GetSize();
  const wxControl* pControl = dynamic_cast<const wxControl*>(pBox);
  const wxString strLabel = pControl ? pControl->GetLabelText() : wxString();
  dc.SetFont(pBox->GetFont());
  wxCoord nTextWidth = 0, nTextHeight = 0, nDescent = 0;
  if (!strLabel.empty()) dc.GetTextExtent(strLabel, &nTextWidth, &nTextHeight, &nDescent);
  // As GTK draws a frame: the caption flush with the left edge, the top
  // line through its middle, and the frame left out where the caption
  // stands (to just below its baseline).
  const int nLineY = strLabel.empty() ? 0 : (nTextHeight + 1) / 2;
  const int nCaptionRight = strLabel.empty() ? 0 : nTextWidth + 1;
  const int nCaptionBottom = strLabel.empty() ? 0 : nTextHeight - nDescent + 2;
  const int nRight = size.x - 1;
  const int nBottom = size.y - 1;
  dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_3DSHADOW)));
  dc.SetBrush(*wxTRANSPARENT_BRUSH);
  dc.DrawLine(std::min(nCaptionRight, nRight), nLineY, nRight + 1, nLineY);
  dc.DrawLine(nRight, nLineY, nRight, nBottom + 1);
  dc.DrawLine(0, nBottom, nRight + 1, nBottom);
  if (nBottom >= std::max(nCaptionBottom, nLineY)) dc.DrawLine(0, std::max(nCaptionBottom, nLineY), 0, nBottom + 1);
  if (strLabel.empty()) return;
  dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
  dc.SetTextForeground(pBox->GetForegroundColour());
  dc.DrawText(strLabel, 0, 0);
}
