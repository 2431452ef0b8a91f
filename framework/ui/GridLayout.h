#pragma once
// A layout of rows and columns (label column and field column of the
// forms). Items go in row by row; a cell spans the columns to its right for
// as long as those columns have no cell in its row. Rows and columns whose
// cells are all hidden take no space.
#include "framework/ui/Layout.h"

// The length a distribution gave a row or a column.
class CSizeValue {
 public:
  CSizeValue() = default;
  explicit CSizeValue(int nSize) : m_nSize(nSize) {}
  virtual ~CSizeValue() = default;
  CSizeValue(const CSizeValue&) = delete;
  CSizeValue& operator=(const CSizeValue&) = delete;

  virtual int IsFixed() const { return m_nFixed; }
  virtual void SetFixed(int nFixed) { m_nFixed = nFixed; }
  virtual int GetSize() const { return m_nSize; }
  virtual void SetSize(int nSize) { m_nSize = nSize; }

 private:
  int m_nFixed = 0;
  int m_nSize = 0;
};

class CGridLayout : public CAbstractLayout {
 public:
  using CItemColumn = CTypedPtrArray<CObArray, CLayoutItem*>;

  CGridLayout() = default;
  ~CGridLayout() override;

  // Puts the item into the current cell (the grid owns it) and moves on to
  // the next column.
  virtual void AddItem(CLayoutItem* pItem);
  // The next items go into the next row, from the first column.
  virtual void NewRow();
  // Fresh size entries: each column at its minimum width, each row at its
  // minimum height, none settled.
  virtual void BuildSizeValues(CWnd* pParent);

  BOOL IsVisible(CWnd* pParent) override;
  int GetMaxHeight(CWnd* pParent) override;
  int GetMaxWidth(CWnd* pParent) override;
  int GetMinHeight(CWnd* pParent) override;
  int GetMinWidth(CWnd* pParent) override;
  // Shrinks the rectangle by the margins.
  void Arrange(CWnd* pParent, CRect& rect) override;
  // Records the grid for the window painted into; draws nothing.
  void Paint(CDC* pDC, int nOffsetX, int nOffsetY) override;

  // The union of the cells the last Arrange placed (without the margins).
  const CRect& GetBackgroundRect() const { return m_rcBackground; }
  INT_PTR GetColumnCount() const { return m_columns.GetSize(); }
  // The greatest column length.
  INT_PTR GetRowCount() const;
  // The cell, or null when there is none.
  CLayoutItem* GetCell(INT_PTR nColumn, INT_PTR nRow) const;

 private:
  CItemColumn* GetColumn(INT_PTR nColumn) const;
  // The columns right of the cell that it spans: those without a cell in its row.
  INT_PTR GetSpannedColumns(INT_PTR nColumn, INT_PTR nRow) const;
  BOOL IsRowVisible(CWnd* pParent, INT_PTR nRow) const;
  BOOL IsColumnVisible(CWnd* pParent, INT_PTR nColumn) const;
  int GetRowMaxHeight(CWnd* pParent, INT_PTR nRow) const;
  int GetRowMinHeight(CWnd* pParent, INT_PTR nRow) const;
  int GetColumnMaxWidth(CWnd* pParent, INT_PTR nColumn) const;
  int GetColumnMinWidth(CWnd* pParent, INT_PTR nColumn) const;
  void DeleteSizeValues();
  void DistributeColumns(CWnd* pParent, int nFree);
  void DistributeRows(CWnd* pParent, int nFree);

  int m_nCurrentColumn = 0;
  int m_nCurrentRow = 0;
  CRect m_rcBackground;
  CTypedPtrArray<CPtrArray, CSizeValue*> m_rowSizes;
  CTypedPtrArray<CPtrArray, CSizeValue*> m_columnSizes;
  CTypedPtrArray<CObArray, CItemColumn*> m_columns;
};
