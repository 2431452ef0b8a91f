#pragma once
// The layout engine: a window owns a root layout, builds its tree once after
// its controls exist, calls Arrange when it is resized and Paint when it
// paints. A layout shares the free length of its rectangle among its items
// within their limits and moves their windows.
//
// Painting a layout records it, with the scroll offsets, for the window that
// owns the device context, so that transparent controls can paint what lies
// behind them (PaintParentBackground).
#include "framework/ui/LayoutItem.h"
#include "platform/mfc/Collections.h"

class CAbstractLayout {
 public:
  CAbstractLayout() = default;
  // Removes every paint record that names this layout.
  virtual ~CAbstractLayout();
  CAbstractLayout(const CAbstractLayout&) = delete;
  CAbstractLayout& operator=(const CAbstractLayout&) = delete;

  virtual BOOL IsVisible(CWnd* pParent) = 0;
  virtual int GetMaxHeight(CWnd* pParent) = 0;
  virtual int GetMaxWidth(CWnd* pParent) = 0;
  virtual int GetMinHeight(CWnd* pParent) = 0;
  virtual int GetMinWidth(CWnd* pParent) = 0;
  virtual void Arrange(CWnd* pParent, CRect& rect) = 0;
  // In pixels at 96 DPI; scaled with the main window's DPI.
  virtual void SetMargins(int nLeft, int nTop, int nRight, int nBottom);
  virtual void Paint(CDC* /*pDC*/, int /*nOffsetX*/, int /*nOffsetY*/) {}

  // The margins at the main window's current DPI.
  const CDistanceDefinition& GetScaledMargins();

 protected:
  CDistanceDefinition m_margins;
  int m_nMarginLeft = 0;
  int m_nMarginTop = 0;
  int m_nMarginRight = 0;
  int m_nMarginBottom = 0;
  BOOL m_bMarginsSet = FALSE;
  double m_dMarginFactor = 1.0;
};

class CAbstractLinearLayout : public CAbstractLayout {
 public:
  ~CAbstractLinearLayout() override;

  // The layout takes ownership and appends the item.
  virtual void AddItem(CLayoutItem* pItem);

  BOOL IsVisible(CWnd* pParent) override;
  void Paint(CDC* pDC, int nOffsetX, int nOffsetY) override;

  // What the last Arrange covered, margins included; forms use the root
  // layout's as the extent of their content.
  const CRect& GetBackgroundRect() const { return m_rcBackground; }
  INT_PTR GetItemCount() const { return m_items.GetSize(); }
  CLayoutItem* GetItem(INT_PTR nIndex) const { return m_items.GetAt(nIndex); }

 protected:
  CTypedPtrArray<CObArray, CLayoutItem*> m_items;
  CRect m_rcBackground;
};

// Items side by side; the width is shared out, each item as high as the
// rectangle within its own limits.
class CHorizontalLayout : public CAbstractLinearLayout {
 public:
  int GetMaxHeight(CWnd* pParent) override;
  int GetMaxWidth(CWnd* pParent) override;
  int GetMinHeight(CWnd* pParent) override;
  int GetMinWidth(CWnd* pParent) override;
  void Arrange(CWnd* pParent, CRect& rect) override;

 private:
  void DistributeWidth(CWnd* pParent, int nFree);
};

// Items one below the other; the height is shared out, each item as wide as
// the rectangle within its own limits.
class CVerticalLayout : public CAbstractLinearLayout {
 public:
  int GetMaxHeight(CWnd* pParent) override;
  int GetMaxWidth(CWnd* pParent) override;
  int GetMinHeight(CWnd* pParent) override;
  int GetMinWidth(CWnd* pParent) override;
  void Arrange(CWnd* pParent, CRect& rect) override;

 private:
  void DistributeHeight(CWnd* pParent, int nFree);
};

// The layout last painted into a window, as outermost layout, and the
// scroll offsets it was painted with.
struct LayoutPaintRecord {
  CAbstractLayout* pLayout = nullptr;
  int nOffsetX = 0;
  int nOffsetY = 0;
};

// Bracket the painting of a layout into pDC. The outermost bracket records
// the layout for the window that owns the device context; nested ones only
// count.
void BeginLayoutPaint(CDC* pDC, CAbstractLayout* pLayout, int nOffsetX, int nOffsetY);
void EndLayoutPaint();
// The record of the window, or null when no layout was painted into it.
const LayoutPaintRecord* FindLayoutPaintRecord(const CWnd* pWnd);
