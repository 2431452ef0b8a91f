/*
 * Arranges items in a row or a column and remembers which layout last painted a window. Arrange
 * clears the fixed flags, shares out the length along the main axis with DistributeLinear, clamps
 * the lengths across it and then places the items one after another, with stretch items taking up
 * the rest. The horizontal and vertical classes do the same with the axes swapped. Paint brackets
 * its items with BeginLayoutPaint and EndLayoutPaint, so that only the outermost layout is
 * recorded for a window. The paint records and the nesting depth are shared by all layouts.
 */
#include "framework/ui/Layout.h"

#include <algorithm>
#include <unordered_map>

namespace {

// Never destroyed: layouts owned by static objects may unregister after the
// other statics are gone.
std::unordered_map<const CWnd*, LayoutPaintRecord>& PaintRegistry() {
  static auto* registry = new std::unordered_map<const CWnd*, LayoutPaintRecord>;
  return *registry;
}

// How many layouts are currently inside Paint; 0 means that the next one to begin is the
// outermost.
int g_nPaintDepth = 0;

// The items of a layout as a range of typed pointers.
class Items {
 public:
  // Keeps only a reference, so the array must outlive the range. The end is taken once when a loop
  // starts, so items must not be added or removed inside it.
  explicit Items(const CTypedPtrArray<CObArray, CLayoutItem*>& items) : m_items(items) {}
  class Iterator {
   public:
    Iterator(const CTypedPtrArray<CObArray, CLayoutItem*>* pItems, INT_PTR nIndex)
        : m_pItems(pItems), m_nIndex(nIndex) {}
    CLayoutItem* operator*() const { return m_pItems->GetAt(m_nIndex); }
    Iterator& operator++() {
      ++m_nIndex;
      return *this;
    }
    bool operator!=(const Iterator& other) const { return m_nIndex != other.m_nIndex; }

   private:
    const CTypedPtrArray<CObArray, CLayoutItem*>* m_pItems;
    INT_PTR m_nIndex;
  };
  Iterator begin() const { return Iterator(&m_items, 0); }
  Iterator end() const { return Iterator(&m_items, m_items.GetSize()); }

 private:
  const CTypedPtrArray<CObArray, CLayoutItem*>& m_items;
};

// The height an item gets across a horizontal layout (the width across a
// vertical one): what is there, but at least its minimum and, above that,
// at most its maximum.
int ClampAcross(int nAvailable, int nMin, int nMax) {
  // The minimum is tested first and so wins over a smaller maximum. With limits 20 and 30, 50
  // available gives 30 and 10 available gives 20.
  if (nAvailable < nMin) return nMin;
  return std::min(nAvailable, nMax);
}

}  // namespace

// CAbstractLayout

CAbstractLayout::~CAbstractLayout() {
  // A layout may be recorded for several windows, so the whole registry is searched. Otherwise
  // FindLayoutPaintRecord could return a record pointing to a destroyed layout.
  auto& registry = PaintRegistry();
  for (auto it = registry.begin(); it != registry.end();) {
    if (it->second.pLayout == this)
      it = registry.erase(it);
    else
      ++it;
  }
}

void CAbstractLayout::SetMargins(int nLeft, int nTop, int nRight, int nBottom) {
  // The unscaled values are kept so that a later change of scale starts from them again and
  // rounding errors do not add up.
  m_nMarginLeft = nLeft;
  m_nMarginTop = nTop;
  m_nMarginRight = nRight;
  m_nMarginBottom = nBottom;
  m_bMarginsSet = TRUE;
  m_dMarginFactor = GetLayoutScaleFactor();
  m_margins.Set(ScaleLayoutLength(nLeft, m_dMarginFactor), ScaleLayoutLength(nTop, m_dMarginFactor),
                ScaleLayoutLength(nRight, m_dMarginFactor), ScaleLayoutLength(nBottom, m_dMarginFactor));
}

// Rescales when read, so nobody has to announce a DPI change. The reference stays the same while
// its contents may change with a later call.
const CDistanceDefinition& CAbstractLayout::GetScaledMargins() {
  // The main window may have moved to a screen of another DPI.
  if (m_bMarginsSet && GetLayoutScaleFactor() != m_dMarginFactor)
    SetMargins(m_nMarginLeft, m_nMarginTop, m_nMarginRight, m_nMarginBottom);
  return m_margins;
}

// CAbstractLinearLayout

CAbstractLinearLayout::~CAbstractLinearLayout() {
  // The layout owns its items, so an item may be added only once and to one layout only; otherwise
  // it would be deleted twice.
  for (CLayoutItem* pItem : Items(m_items)) delete pItem;
}

void CAbstractLinearLayout::AddItem(CLayoutItem* pItem) {
  if (pItem) m_items.Add(pItem);
}

BOOL CAbstractLinearLayout::IsVisible(CWnd* pParent) {
  for (INT_PTR i = 0; i < m_items.GetSize(); ++i)
    if (m_items[i]->HasVisibleContent(pParent)) return TRUE;
  return FALSE;
}

void CAbstractLinearLayout::Paint(CDC* pDC, int nOffsetX, int nOffsetY) {
  // Layouts nested in the items paint before the matching end, so they find the depth above 0 and
  // leave the record alone.
  BeginLayoutPaint(pDC, this, nOffsetX, nOffsetY);
  for (INT_PTR i = 0; i < m_items.GetSize(); ++i) m_items[i]->Paint(pDC, nOffsetX, nOffsetY);
  EndLayoutPaint();
}

// Shares nFree out along the main axis. Each round settles exactly one item:
// first the first one over its maximum, only when there is none the first
// one under its minimum; then the rest is shared again among the others.
// The remainder of the division goes to nobody.
template <class SetLength, class GetMax, class GetMin>
static void DistributeLinear(const CTypedPtrArray<CObArray, CLayoutItem*>& items, CWnd* pParent, int nFree,
                             SetLength setLength, GetMax getMax, GetMin getMin) {
  // Example: 300 for items A (maximum 50), B (minimum 150) and C. The share is 100, so A settles
  // at 50 and leaves 250. The next share is 125, so B settles at 150 and leaves 100, which C gets
  // in the last round. Each further round needs a newly settled item, so the loop ends.
  for (;;) {
    if (items.GetSize() == 0) return;
    int nOpen = 0;
    for (INT_PTR i = 0; i < items.GetSize(); ++i) {
      CLayoutItem* pItem = items[i];
      if (!pItem->IsVisible(pParent))
        setLength(pItem, 0);
      else if (!pItem->IsFixed())
        ++nOpen;
    }
    // Also keeps the division below from dividing by zero when no visible item is open.
    if (nOpen == 0) return;
    const int nShare = nFree / nOpen;
    CLayoutItem* pSettled = nullptr;
    for (INT_PTR i = 0; i < items.GetSize() && !pSettled; ++i) {
      CLayoutItem* pItem = items[i];
      if (pItem->IsFixed() || !pItem->IsVisible(pParent)) continue;
      setLength(pItem, nShare);
      const int nMax = getMax(pItem);
      if (nShare > nMax) {
        setLength(pItem, nMax);
        pSettled = pItem;
        nFree -= nMax;
      }
    }
    // Runs through only if no item exceeded its maximum, because pSettled ends both loops.
    for (INT_PTR i = 0; i < items.GetSize() && !pSettled; ++i) {
      CLayoutItem* pItem = items[i];
      if (pItem->IsFixed() || !pItem->IsVisible(pParent)) continue;
      setLength(pItem, nShare);
      const int nMin = getMin(pItem);
      // Minimums hold even when the space does not suffice: two items with minimum 80 in 100 both
      // get 80, and nFree falls below zero.
      if (nShare < nMin) {
        setLength(pItem, nMin);
        pSettled = pItem;
        nFree -= nMin;
      }
    }
    // Nobody hit a limit, so the open items already hold their share from the loops above.
    if (!pSettled) return;
    // A settled item keeps its length and is left out of later rounds; the flag stays set until
    // the next Arrange clears it.
    pSettled->SetFixed(TRUE);
  }
}

// CHorizontalLayout

int CHorizontalLayout::GetMaxWidth(CWnd* pParent) {
  int nSum = 0;
  for (CLayoutItem* pItem : Items(m_items)) nSum += pItem->GetMaxWidth(pParent);
  return nSum + GetScaledMargins().GetHorizontal();
}

int CHorizontalLayout::GetMinWidth(CWnd* pParent) {
  int nSum = 0;
  // Stretch items give way completely when space is short, so they add nothing to the minimum,
  // although GetMaxWidth counts them.
  for (CLayoutItem* pItem : Items(m_items))
    if (!pItem->IsStretch()) nSum += pItem->GetMinWidth(pParent);
  return nSum + GetScaledMargins().GetHorizontal();
}

int CHorizontalLayout::GetMaxHeight(CWnd* pParent) {
  int nMax = 0;
  // A stretch item's maximum does not decide how tall the row may become, but its minimum does
  // count in GetMinHeight.
  for (CLayoutItem* pItem : Items(m_items))
    if (!pItem->IsStretch()) nMax = std::max(nMax, pItem->GetMaxHeight(pParent));
  return nMax + GetScaledMargins().GetVertical();
}

int CHorizontalLayout::GetMinHeight(CWnd* pParent) {
  int nMax = 0;
  for (CLayoutItem* pItem : Items(m_items)) nMax = std::max(nMax, pItem->GetMinHeight(pParent));
  return nMax + GetScaledMargins().GetVertical();
}

void CHorizontalLayout::DistributeWidth(CWnd* pParent, int nFree) {
  DistributeLinear(
      m_items, pParent, nFree, [](CLayoutItem* p, int n) { p->SetWidth(n); },
      [pParent](CLayoutItem* p) { return p->GetMaxWidth(pParent); },
      [pParent](CLayoutItem* p) { return p->GetMinWidth(pParent); });
}

void CHorizontalLayout::Arrange(CWnd* pParent, CRect& rect) {
  // Flags left from the previous Arrange would keep those items at their old width and out of the
  // distribution.
  for (CLayoutItem* pItem : Items(m_items)) pItem->SetFixed(FALSE);
  // A copy, so the margins stay the same for the whole pass even if GetScaledMargins rescales in
  // between.
  const CDistanceDefinition margins = GetScaledMargins();
  // The caller's rectangle is changed: top and bottom move in by the margins, while left and right
  // stay and the horizontal margins are subtracted where needed.
  rect.top += margins.GetTop();
  rect.bottom -= margins.GetBottom();
  DistributeWidth(pParent, rect.Width() - margins.GetHorizontal());

  int nStretches = 0;
  int nUsed = 0;
  const int nAvailable = rect.Height();
  for (CLayoutItem* pItem : Items(m_items)) {
    if (pItem->IsStretch())
      ++nStretches;
    else
      nUsed += pItem->GetWidth();
    pItem->SetHeight(ClampAcross(nAvailable, pItem->GetMinHeight(pParent), pItem->GetMaxHeight(pParent)));
  }
  // With a width of 400, margins of 10 on both sides and 300 used, 80 remain, so two stretch items
  // advance by 40 each. Without a positive rest they take no space.
  const int nRest = rect.Width() - nUsed - margins.GetHorizontal();
  const int nStretch = (nRest > 0 && nStretches > 0) ? nRest / nStretches : 0;

  LONG x = rect.left + margins.GetLeft();
  m_rcBackground = CRect(rect.left, rect.top, rect.left, rect.top);
  for (CLayoutItem* pItem : Items(m_items)) {
    const CRect rcItem(x, rect.top, x + pItem->GetWidth(), rect.top + pItem->GetHeight());
    // Place takes a reference, so it gets its own copy; rcItem is still needed unchanged for the
    // background.
    CRect rcPlace = rcItem;
    pItem->Place(pParent, rcPlace);
    m_rcBackground.UnionRect(m_rcBackground, rcItem);
    // A stretch item moves the next one by its share of the rest, not by the width it was given in
    // the distribution.
    x += pItem->IsStretch() ? nStretch : pItem->GetWidth();
  }
  m_rcBackground.left -= margins.GetLeft();
  m_rcBackground.top -= margins.GetTop();
  m_rcBackground.bottom += margins.GetBottom();
  // Taken from x and not from the union, so the space of a stretch item at the end belongs to the
  // background too.
  m_rcBackground.right = x + margins.GetRight();
}

// CVerticalLayout

int CVerticalLayout::GetMaxHeight(CWnd* pParent) {
  int nSum = 0;
  for (CLayoutItem* pItem : Items(m_items)) nSum += pItem->GetMaxHeight(pParent);
  return nSum + GetScaledMargins().GetVertical();
}

int CVerticalLayout::GetMinHeight(CWnd* pParent) {
  int nSum = 0;
  // As with widths in a row, stretch items add nothing to the minimum along the main axis.
  for (CLayoutItem* pItem : Items(m_items))
    if (!pItem->IsStretch()) nSum += pItem->GetMinHeight(pParent);
  return nSum + GetScaledMargins().GetVertical();
}

int CVerticalLayout::GetMaxWidth(CWnd* pParent) {
  int nMax = 0;
  for (CLayoutItem* pItem : Items(m_items))
    if (!pItem->IsStretch()) nMax = std::max(nMax, pItem->GetMaxWidth(pParent));
  return nMax + GetScaledMargins().GetHorizontal();
}

int CVerticalLayout::GetMinWidth(CWnd* pParent) {
  int nMax = 0;
  for (CLayoutItem* pItem : Items(m_items)) nMax = std::max(nMax, pItem->GetMinWidth(pParent));
  return nMax + GetScaledMargins().GetHorizontal();
}

void CVerticalLayout::DistributeHeight(CWnd* pParent, int nFree) {
  DistributeLinear(
      m_items, pParent, nFree, [](CLayoutItem* p, int n) { p->SetHeight(n); },
      [pParent](CLayoutItem* p) { return p->GetMaxHeight(pParent); },
      [pParent](CLayoutItem* p) { return p->GetMinHeight(pParent); });
}

void CVerticalLayout::Arrange(CWnd* pParent, CRect& rect) {
  // Cleared for the same reason as in the horizontal Arrange: a settled height would otherwise
  // carry over into this pass.
  for (CLayoutItem* pItem : Items(m_items)) pItem->SetFixed(FALSE);
  const CDistanceDefinition margins = GetScaledMargins();
  // Here left and right of the caller's rectangle move in, so the background below has to add
  // those margins again.
  rect.left += margins.GetLeft();
  rect.right -= margins.GetRight();
  DistributeHeight(pParent, rect.Height() - margins.GetVertical());

  int nStretches = 0;
  int nUsed = 0;
  const int nAvailable = rect.Width();
  for (CLayoutItem* pItem : Items(m_items)) {
    if (pItem->IsStretch())
      ++nStretches;
    else
      nUsed += pItem->GetHeight();
    pItem->SetWidth(ClampAcross(nAvailable, pItem->GetMinWidth(pParent), pItem->GetMaxWidth(pParent)));
  }
  const int nRest = rect.Height() - (nUsed + margins.GetVertical());
  const int nStretch = (nRest > 0 && nStretches > 0) ? nRest / nStretches : 0;

  LONG y = rect.top + margins.GetTop();
  for (CLayoutItem* pItem : Items(m_items)) {
    const CRect rcItem(rect.left, y, rect.left + pItem->GetWidth(), y + pItem->GetHeight());
    CRect rcPlace = rcItem;
    pItem->Place(pParent, rcPlace);
    // y is the top of the next item and, after the last one, the end of the content.
    y += pItem->IsStretch() ? nStretch : pItem->GetHeight();
    // The full width given to the layout, down to the end of the last item.
    m_rcBackground =
        CRect(rect.left - margins.GetLeft(), rect.top, rect.right + margins.GetRight(), y + margins.GetBottom());
  }
}

// Painting registry

void BeginLayoutPaint(CDC* pDC, CAbstractLayout* pLayout, int nOffsetX, int nOffsetY) {
  // Only the outermost layout is recorded, replacing the window's earlier record; without a DC or
  // window nothing is stored.
  if (g_nPaintDepth == 0) {
    if (CWnd* pWnd = pDC ? pDC->GetWindow() : nullptr)
      PaintRegistry()[pWnd] = LayoutPaintRecord{pLayout, nOffsetX, nOffsetY};
  }
  // Counted even when nothing was recorded, so that the matching EndLayoutPaint restores the
  // depth.
  ++g_nPaintDepth;
}

void EndLayoutPaint() {
  // An unmatched end must not stop the next outermost painting from being recorded.
  if (g_nPaintDepth > 0) --g_nPaintDepth;
}

// The returned pointer is valid until the recorded layout is destroyed; a later painting of the
// same window overwrites the record in place.
const LayoutPaintRecord* FindLayoutPaintRecord(const CWnd* pWnd) {
  auto it = PaintRegistry().find(pWnd);
  return it == PaintRegistry().end() ? nullptr : &it->second;
}
