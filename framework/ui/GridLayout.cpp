/*
 * Arranges layout items in a grid of columns and rows. Items are added row by row but stored by
 * column, and an empty cell belongs to the nearest filled cell on its left. Arrange drives the
 * work: it rebuilds the size entries, shares width and height out within the limits the cells
 * report, then places each visible cell. Hidden rows and columns take no space, both in the
 * reported limits and in the placement.
 */
#include "framework/ui/GridLayout.h"

#include <algorithm>

namespace {

// A column index past the last column limits nothing.
constexpr int kMaxWidthPastColumns = 99999;

// Shares nFree out among the entries. Each round settles the first entry
// whose share breaks its maximum or its minimum, both checked in the same
// pass, and shares the rest again among the others.
template <class IsVisible, class GetMax, class GetMin>
void DistributeSizes(CTypedPtrArray<CPtrArray, CSizeValue*>& sizes, int nFree, IsVisible isVisible, GetMax getMax,
                     GetMin getMin) {
  for (;;) {
    if (sizes.GetSize() == 0) return;
    int nOpen = 0;
    for (INT_PTR i = 0; i < sizes.GetSize(); ++i) {
      CSizeValue* pSize = sizes[i];
      if (!isVisible(i)) {
        // Hidden entries are fixed at 0, so they take no share and add nothing to the width of a
        // cell that spans them.
        pSize->SetSize(0);
        pSize->SetFixed(TRUE);
      } else if (!pSize->IsFixed()) {
        ++nOpen;
      }
    }
    if (nOpen == 0) return;
    // With 500 free and two columns limited to 146..146 and 160..9999, the share is 250. The first
    // column settles at 146, and the next round gives the second all of the remaining 354. The
    // division rounds down, so a few units can stay unused.
    const int nShare = nFree / nOpen;
    bool bSettled = false;
    for (INT_PTR i = 0; i < sizes.GetSize() && !bSettled; ++i) {
      CSizeValue* pSize = sizes[i];
      if (pSize->IsFixed()) continue;
      pSize->SetSize(nShare);
      const int nMax = getMax(i);
      const int nMin = getMin(i);
      if (nShare > nMax)
        pSize->SetSize(nMax);
      else if (nShare < nMin)
        pSize->SetSize(nMin);
      else
        continue;
      pSize->SetFixed(TRUE);
      // Can go below zero, because minimums win over the free space. With 100 free and two
      // minimums of 80, the first takes 80, the second gets a share of 20 and is raised to 80, and
      // the total of 160 overruns the area.
      nFree -= pSize->GetSize();
      bSettled = true;
    }
    // Nothing broke a limit, so every open entry already holds its share. Otherwise a round fixes
    // one more entry, which is why the loop ends.
    if (!bSettled) return;
  }
}

}  // namespace

// The grid owns its items as well as the columns. Empty cells are null, and deleting null does
// nothing.
CGridLayout::~CGridLayout() {
  DeleteSizeValues();
  for (INT_PTR c = 0; c < m_columns.GetSize(); ++c) {
    CItemColumn* pColumn = m_columns[c];
    for (INT_PTR r = 0; r < pColumn->GetSize(); ++r) delete pColumn->GetAt(r);
    delete pColumn;
  }
}

// Takes ownership of pItem, which must therefore not be in another layout or deleted by the
// caller.
void CGridLayout::AddItem(CLayoutItem* pItem) {
  while (m_columns.GetSize() <= m_nCurrentColumn) m_columns.Add(new CItemColumn);
  CItemColumn* pColumn = m_columns[m_nCurrentColumn];
  // A cell is filled once: the column moves on after every item.
  if (m_nCurrentRow < pColumn->GetSize()) delete pColumn->GetAt(m_nCurrentRow);
  // Rows this column skipped are filled with null, which later reads as a cell spanned from the
  // left.
  pColumn->SetAtGrow(m_nCurrentRow, pItem);
  ++m_nCurrentColumn;
}

void CGridLayout::NewRow() {
  ++m_nCurrentRow;
  m_nCurrentColumn = 0;
}

INT_PTR CGridLayout::GetRowCount() const {
  INT_PTR nRows = 0;
  // Columns differ in length when rows are short, so the longest one counts.
  for (INT_PTR c = 0; c < m_columns.GetSize(); ++c) nRows = std::max(nRows, m_columns[c]->GetSize());
  return nRows;
}

CGridLayout::CItemColumn* CGridLayout::GetColumn(INT_PTR nColumn) const {
  return (nColumn >= 0 && nColumn < m_columns.GetSize()) ? m_columns[nColumn] : nullptr;
}

CLayoutItem* CGridLayout::GetCell(INT_PTR nColumn, INT_PTR nRow) const {
  CItemColumn* pColumn = GetColumn(nColumn);
  if (!pColumn || nRow < 0 || nRow >= pColumn->GetSize()) return nullptr;
  return pColumn->GetAt(nRow);
}

// Counts the empty cells to the right up to the next filled one. In a grid of three columns, a row
// with just one item in column 0 gives 2, so that item runs to the right edge.
INT_PTR CGridLayout::GetSpannedColumns(INT_PTR nColumn, INT_PTR nRow) const {
  INT_PTR nSpanned = 0;
  for (INT_PTR c = nColumn + 1; c < m_columns.GetSize() && !GetCell(c, nRow); ++c) ++nSpanned;
  return nSpanned;
}

BOOL CGridLayout::IsRowVisible(CWnd* pParent, INT_PTR nRow) const {
  for (INT_PTR c = 0; c < m_columns.GetSize(); ++c)
    if (CLayoutItem* pCell = GetCell(c, nRow); pCell && pCell->IsVisible(pParent)) return TRUE;
  return FALSE;
}

BOOL CGridLayout::IsColumnVisible(CWnd* pParent, INT_PTR nColumn) const {
  CItemColumn* pColumn = GetColumn(nColumn);
  if (!pColumn) return FALSE;
  for (INT_PTR r = 0; r < pColumn->GetSize(); ++r)
    if (CLayoutItem* pCell = pColumn->GetAt(r); pCell && pCell->IsVisible(pParent)) return TRUE;
  return FALSE;
}

int CGridLayout::GetRowMaxHeight(CWnd* pParent, INT_PTR nRow) const {
  int nMax = 0;
  for (INT_PTR c = 0; c < m_columns.GetSize(); ++c)
    if (CLayoutItem* pCell = GetCell(c, nRow)) nMax = std::max(nMax, pCell->GetMaxHeight(pParent));
  return nMax;
}

// The largest of the cells' minimums, so that the row is high enough for each of them.
int CGridLayout::GetRowMinHeight(CWnd* pParent, INT_PTR nRow) const {
  int nMax = 0;
  for (INT_PTR c = 0; c < m_columns.GetSize(); ++c)
    if (CLayoutItem* pCell = GetCell(c, nRow)) nMax = std::max(nMax, pCell->GetMinHeight(pParent));
  return nMax;
}

// A cell that spans columns counts in its own column with what the spanned
// columns do not already give it.
int CGridLayout::GetColumnMaxWidth(CWnd* pParent, INT_PTR nColumn) const {
  CItemColumn* pColumn = GetColumn(nColumn);
  if (!pColumn) return kMaxWidthPastColumns;
  int nMax = 0;
  for (INT_PTR r = 0; r < pColumn->GetSize(); ++r) {
    CLayoutItem* pCell = pColumn->GetAt(r);
    if (!pCell) continue;
    int nWidth = pCell->GetMaxWidth(pParent);
    const INT_PTR nSpanned = GetSpannedColumns(nColumn, r);
    // A cell with maximum 300 spanning a column of maximum 120 counts as 180 here; over a column
    // of 400 it counts as 0. The recursion looks only at columns further right, so it ends at the
    // last one.
    for (INT_PTR k = 1; k <= nSpanned; ++k) nWidth -= GetColumnMaxWidth(pParent, nColumn + k);
    nMax = std::max(nMax, std::max(nWidth, 0));
  }
  return nMax;
}

int CGridLayout::GetColumnMinWidth(CWnd* pParent, INT_PTR nColumn) const {
  CItemColumn* pColumn = GetColumn(nColumn);
  if (!pColumn) return 0;
  int nMax = 0;
  for (INT_PTR r = 0; r < pColumn->GetSize(); ++r) {
    CLayoutItem* pCell = pColumn->GetAt(r);
    if (!pCell) continue;
    int nWidth = pCell->GetMinWidth(pParent);
    const INT_PTR nSpanned = GetSpannedColumns(nColumn, r);
    // The same subtraction with minimums; without it GetMinWidth would count the spanned width
    // twice.
    for (INT_PTR k = 1; k <= nSpanned; ++k) nWidth -= GetColumnMinWidth(pParent, nColumn + k);
    nMax = std::max(nMax, std::max(nWidth, 0));
  }
  return nMax;
}

void CGridLayout::DeleteSizeValues() {
  for (INT_PTR i = 0; i < m_rowSizes.GetSize(); ++i) delete m_rowSizes[i];
  for (INT_PTR i = 0; i < m_columnSizes.GetSize(); ++i) delete m_columnSizes[i];
  m_rowSizes.RemoveAll();
  m_columnSizes.RemoveAll();
}

void CGridLayout::BuildSizeValues(CWnd* pParent) {
  // Entries fixed by an earlier Arrange would be skipped by DistributeSizes, so they are replaced
  // instead of reused.
  DeleteSizeValues();
  for (INT_PTR c = 0; c < m_columns.GetSize(); ++c) m_columnSizes.Add(new CSizeValue(GetColumnMinWidth(pParent, c)));
  const INT_PTR nRows = GetRowCount();
  for (INT_PTR r = 0; r < nRows; ++r) m_rowSizes.Add(new CSizeValue(GetRowMinHeight(pParent, r)));
}

BOOL CGridLayout::IsVisible(CWnd* pParent) {
  for (INT_PTR c = 0; c < m_columns.GetSize(); ++c) {
    CItemColumn* pColumn = m_columns[c];
    for (INT_PTR r = 0; r < pColumn->GetSize(); ++r)
      if (CLayoutItem* pCell = pColumn->GetAt(r); pCell && pCell->HasVisibleContent(pParent)) return TRUE;
  }
  return FALSE;
}

int CGridLayout::GetMaxHeight(CWnd* pParent) {
  int nSum = 0;
  const INT_PTR nRows = GetRowCount();
  for (INT_PTR r = 0; r < nRows; ++r)
    if (IsRowVisible(pParent, r)) nSum += GetRowMaxHeight(pParent, r);
  return nSum + GetScaledMargins().GetVertical();
}

int CGridLayout::GetMinHeight(CWnd* pParent) {
  int nSum = 0;
  const INT_PTR nRows = GetRowCount();
  for (INT_PTR r = 0; r < nRows; ++r)
    if (IsRowVisible(pParent, r)) nSum += GetRowMinHeight(pParent, r);
  return nSum + GetScaledMargins().GetVertical();
}

int CGridLayout::GetMaxWidth(CWnd* pParent) {
  int nSum = 0;
  for (INT_PTR c = 0; c < m_columns.GetSize(); ++c)
    if (IsColumnVisible(pParent, c)) nSum += GetColumnMaxWidth(pParent, c);
  return nSum + GetScaledMargins().GetHorizontal();
}

int CGridLayout::GetMinWidth(CWnd* pParent) {
  int nSum = 0;
  for (INT_PTR c = 0; c < m_columns.GetSize(); ++c)
    if (IsColumnVisible(pParent, c)) nSum += GetColumnMinWidth(pParent, c);
  return nSum + GetScaledMargins().GetHorizontal();
}

void CGridLayout::DistributeColumns(CWnd* pParent, int nFree) {
  DistributeSizes(
      m_columnSizes, nFree, [&](INT_PTR c) { return IsColumnVisible(pParent, c) != FALSE; },
      [&](INT_PTR c) { return GetColumnMaxWidth(pParent, c); },
      [&](INT_PTR c) { return GetColumnMinWidth(pParent, c); });
}

void CGridLayout::DistributeRows(CWnd* pParent, int nFree) {
  DistributeSizes(
      m_rowSizes, nFree, [&](INT_PTR r) { return IsRowVisible(pParent, r) != FALSE; },
      [&](INT_PTR r) { return GetRowMaxHeight(pParent, r); }, [&](INT_PTR r) { return GetRowMinHeight(pParent, r); });
}

void CGridLayout::Arrange(CWnd* pParent, CRect& rect) {
  // The entries must exist before the two Distribute calls, which write their results into them.
  BuildSizeValues(pParent);
  const CDistanceDefinition margins = GetScaledMargins();
  // Shrinks the caller's rectangle too, since rect is a reference.
  rect.DeflateRect(margins.GetLeft(), margins.GetTop(), margins.GetRight(), margins.GetBottom());
  DistributeColumns(pParent, rect.Width());
  DistributeRows(pParent, rect.Height());

  // Starts empty at the top left corner. UnionRect ignores an empty rectangle, so the result
  // encloses exactly the placed cells, and stays empty when none is visible.
  m_rcBackground = CRect(rect.left, rect.top, rect.left, rect.top);
  const INT_PTR nRows = GetRowCount();
  LONG x = rect.left;
  for (INT_PTR c = 0; c < m_columns.GetSize(); ++c) {
    if (!IsColumnVisible(pParent, c)) continue;
    const int nColumnWidth = m_columnSizes[c]->GetSize();
    LONG y = rect.top;
    for (INT_PTR r = 0; r < nRows; ++r) {
      if (!IsRowVisible(pParent, r)) continue;
      const int nRowHeight = m_rowSizes[r]->GetSize();
      CLayoutItem* pCell = GetCell(c, r);
      if (pCell && pCell->IsVisible(pParent)) {
        int nWidth = nColumnWidth;
        const INT_PTR nSpanned = GetSpannedColumns(c, r);
        // The column limits left the spanned widths out of this cell, so they are added back here.
        // c + k stays in range because GetSpannedColumns stops at the last column.
        for (INT_PTR k = 1; k <= nSpanned; ++k) nWidth += m_columnSizes[c + k]->GetSize();
        const CRect rcCell(x, y, x + nWidth, y + nRowHeight);
        // Place works on a copy, so the background still covers the whole cell if Place changes
        // its rectangle.
        CRect rcPlace = rcCell;
        pCell->Place(pParent, rcPlace);
        m_rcBackground.UnionRect(m_rcBackground, rcCell);
      }
      // Advances past empty cells too, which keeps the rows level across the columns.
      y += nRowHeight;
    }
    x += nColumnWidth;
  }
}

void CGridLayout::Paint(CDC* pDC, int nOffsetX, int nOffsetY) {
  BeginLayoutPaint(pDC, this, nOffsetX, nOffsetY);
  EndLayoutPaint();
}
