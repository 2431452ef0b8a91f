/*
 * Computes the column's geometry in client pixels from sizes and DPI alone, with no window or
 * state. The entry rectangles come first; hit testing searches them and ComputeNavItemParts
 * divides one of them. Nothing is clamped, so a very narrow client gives rectangles of negative
 * width, which the drawing code has to skip.
 */
#include "framework/ui/NavigationLayout.h"

#include "framework/ui/Wnd.h"

// At 96 DPI and width 230 the first entry is (10, 136, 220, 182) and the second starts at 186.
std::vector<CRect> ComputeNavItemRects(size_t nCount, int nClientWidth, UINT nDpi) {
  std::vector<CRect> rects;
  rects.reserve(nCount);
  const int left = ScaleForDpi(10, nDpi);
  const int right = nClientWidth - ScaleForDpi(10, nDpi);
  const int height = ScaleForDpi(46, nDpi);
  const int gap = ScaleForDpi(4, nDpi);
  int top = ScaleForDpi(136, nDpi);
  for (size_t i = 0; i < nCount; ++i) {
    rects.emplace_back(left, top, right, top + height);
    top += height + gap;
  }
  return rects;
}

int NavHitTest(const std::vector<CRect>& rects, const CPoint& pt) {
  for (size_t i = 0; i < rects.size(); ++i)
    if (rects[i].PtInRect(pt)) return static_cast<int>(i);
  return -1;
}

NavItemParts ComputeNavItemParts(const CRect& r, UINT nDpi) {
  NavItemParts parts;
  // Number and label share the edge at 36. For the entry (10, 136, 220, 182) at 96 DPI the number
  // spans 24 to 46, the label 46 to 212.
  parts.number = CRect(r.left + ScaleForDpi(14, nDpi), r.top, r.left + ScaleForDpi(36, nDpi), r.bottom);
  parts.label = CRect(r.left + ScaleForDpi(36, nDpi), r.top, r.right - ScaleForDpi(8, nDpi), r.bottom);
  parts.accent = CRect(r.left + ScaleForDpi(3, nDpi), r.top + ScaleForDpi(11, nDpi), r.left + ScaleForDpi(7, nDpi),
                       r.bottom - ScaleForDpi(11, nDpi));
  return parts;
}

NavChrome ComputeNavChrome(int nClientWidth, UINT nDpi) {
  NavChrome c;
  const int margin = ScaleForDpi(12, nDpi);
  c.logo = CRect(margin, margin, nClientWidth - margin, ScaleForDpi(96, nDpi));
  // At 96 DPI this needs a client wider than 64: the two margins of 12 plus 40.
  c.showLogo = c.logo.Width() > ScaleForDpi(40, nDpi);
  c.name = CRect(margin, ScaleForDpi(100, nDpi), nClientWidth - margin, ScaleForDpi(118, nDpi));
  const int y = ScaleForDpi(125, nDpi);
  c.separator = CRect(ScaleForDpi(16, nDpi), y, nClientWidth - ScaleForDpi(16, nDpi), y + 1);
  return c;
}

NavItemLook GetNavItemLook(int nIndex, int nSelected, int nHover) {
  // An index of -1 for selection or hover matches no entry.
  if (nIndex == nSelected) return NavItemLook::Selected;
  if (nIndex == nHover) return NavItemLook::Hover;
  return NavItemLook::Plain;
}
