/*
 * Paints the parent's layout and the overlapped group boxes below a control into the control's own
 * device context, by shifting the origin and clipping. Each shift sits between a SaveDC and its
 * RestoreDC, so the context comes back as it was.
 */
#include "framework/ui/ParentBackground.h"

#include "framework/ui/Layout.h"

BOOL PaintParentBackground(CWnd* pControl, CDC* pDC, CParentBackgroundPainter& painter) {
  if (!pControl || !pDC || !pControl->IsWindow()) return FALSE;
  CWnd* pParent = pControl->GetParent();
  if (!pParent) return FALSE;

  const CRect rcControl = pControl->GetWindowRectInParent();
  painter.SaveDC(pDC);
  // From here on the parent's client coordinates draw onto the control.
  painter.SetViewportOrg(pDC, CPoint(-rcControl.left, -rcControl.top));
  // The clip follows the origin because rcControl is in parent coordinates. For a control at (30,
  // 50) the origin is (-30, -50), which puts its corner at device (0, 0).
  painter.IntersectClipRect(pDC, rcControl);

  if (const LayoutPaintRecord* pRecord = FindLayoutPaintRecord(pParent))
    pRecord->pLayout->Paint(pDC, pRecord->nOffsetX, pRecord->nOffsetY);

  // From the bottom of the z-order up to the control: what lies below it,
  // painted in the order it lies.
  const std::vector<CWnd*> children = painter.GetChildrenTopDown(pParent);
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    CWnd* pSibling = *it;
    if (pSibling == pControl) break;
    if (!pSibling || !pSibling->IsWindowVisible() || !painter.IsGroupBox(pSibling)) continue;
    const CRect rcSibling = pSibling->GetWindowRectInParent();
    CRect rcOverlap;
    if (!rcOverlap.IntersectRect(rcSibling, rcControl)) continue;
    painter.SaveDC(pDC);
    // The origin counts from the control: a box at (20, 40) behind a control at (30, 50) gets
    // (-10, -10).
    painter.SetViewportOrg(pDC, CPoint(rcSibling.left - rcControl.left, rcSibling.top - rcControl.top));
    painter.IntersectClipRect(pDC, CRect(0, 0, rcSibling.Width(), rcSibling.Height()));
    painter.PrintClient(pSibling, pDC);
    painter.RestoreDC(pDC);
  }

  painter.RestoreDC(pDC);
  return TRUE;
}

CPoint GetTransparentTextOrigin(CSize sizeClient, CSize sizeText, BOOL bRightAligned) {
  const LONG x = bRightAligned ? sizeClient.cx - sizeText.cx : 0;
  // Client height 20 and text height 12 give 10 - 6 - 1 = 3.
  const LONG y = sizeClient.cy / 2 - sizeText.cy / 2 - 1;
  return CPoint(x, y);
}

CString GetTransparentText(const CString& strWindowText) {
  CString strText = strWindowText;
  strText.TrimLeft();
  return strText;
}
