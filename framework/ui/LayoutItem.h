#pragma once
// The items of a layout: windows, dialog controls, combo boxes, nested
// layouts, fixed gaps and stretches. A control item carries its limits in
// font units (GetLayoutFontUnit pixels each); gaps and margins are pixels at
// 96 DPI, scaled with the main window's DPI (GetLayoutScaleFactor).
//
// Every operation takes the parent: the window whose children are laid out
// (the form or dialog). Items do not own the windows they stand for.
#include "framework/ui/Wnd.h"
#include "platform/mfc/Object.h"

class CAbstractLayout;
class CDC;

// Pixels per font unit for the window: the height of "0" in the 8-point
// control font at the window's DPI over 13 (1.0 at 96 DPI with the font the
// design was made for). Measured once per DPI; 1.0 for null or when the
// font cannot be measured.
double GetLayoutFontUnit(CWnd* pWnd);
// Forgets the measured units (a changed system font; tests).
void ResetLayoutFontUnitCache();

// dpi / 96 of the application's main window; 1.0 without a main window or
// at 95 DPI and below.
double GetLayoutScaleFactor();
// A 96-DPI length at that factor, rounded to the nearest pixel.
int ScaleLayoutLength(int nLength, double dFactor);

class CDistanceDefinition {
 public:
  CDistanceDefinition() = default;
  virtual ~CDistanceDefinition() = default;
  CDistanceDefinition(const CDistanceDefinition&) = default;
  CDistanceDefinition& operator=(const CDistanceDefinition&) = default;

  virtual int GetBottom() const { return m_nBottom; }
  virtual void SetBottom(int n) { m_nBottom = n; }
  virtual int GetLeft() const { return m_nLeft; }
  virtual void SetLeft(int n) { m_nLeft = n; }
  virtual int GetRight() const { return m_nRight; }
  virtual void SetRight(int n) { m_nRight = n; }
  virtual int GetTop() const { return m_nTop; }
  virtual void SetTop(int n) { m_nTop = n; }
  virtual int GetVertical() const { return m_nTop + m_nBottom; }
  virtual void Set(int nLeft, int nTop, int nRight, int nBottom) {
    m_nLeft = nLeft;
    m_nTop = nTop;
    m_nRight = nRight;
    m_nBottom = nBottom;
  }
  virtual int GetHorizontal() const { return m_nLeft + m_nRight; }

 private:
  int m_nBottom = 0;
  int m_nLeft = 0;
  int m_nRight = 0;
  int m_nTop = 0;
};

class CLayoutItem : public CObject {
 public:
  CLayoutItem() = default;
  CLayoutItem(const CLayoutItem&) = delete;
  CLayoutItem& operator=(const CLayoutItem&) = delete;

  // Set while a distribution has settled this item's length.
  virtual BOOL IsFixed() const { return m_bFixed; }
  virtual void SetFixed(BOOL bFixed) { m_bFixed = bFixed; }
  virtual int GetHeight() const { return m_nHeight; }
  virtual void SetHeight(int n) { m_nHeight = n; }
  virtual int GetWidth() const { return m_nWidth; }
  virtual void SetWidth(int n) { m_nWidth = n; }
  virtual BOOL IsItemWindow(CWnd* /*pWnd*/) const { return FALSE; }
  virtual BOOL IsStretch() const { return FALSE; }
  virtual BOOL IsVisible(CWnd* /*pParent*/) { return TRUE; }
  virtual BOOL HasVisibleContent(CWnd* pParent) { return IsVisible(pParent); }
  virtual CDistanceDefinition GetMargins() { return CDistanceDefinition(); }
  virtual int GetMaxHeight(CWnd* pParent) = 0;
  virtual int GetMaxWidth(CWnd* pParent) = 0;
  virtual int GetMinHeight(CWnd* pParent) = 0;
  virtual int GetMinWidth(CWnd* pParent) = 0;
  virtual void Place(CWnd* /*pParent*/, CRect& /*rect*/) {}
  virtual void Paint(CDC* /*pDC*/, int /*nOffsetX*/, int /*nOffsetY*/) {}

 private:
  BOOL m_bFixed = FALSE;
  int m_nHeight = 0;
  int m_nWidth = 0;
};

// A control with limits in font units. Without a window of its own it
// holds its place and moves nothing.
class CLayoutControl : public CLayoutItem {
 public:
  CLayoutControl(int nMinWidth, int nMaxWidth, int nMinHeight, int nMaxHeight)
      : m_nMaxHeight(nMaxHeight), m_nMaxWidth(nMaxWidth), m_nMinHeight(nMinHeight), m_nMinWidth(nMinWidth) {}

  CDistanceDefinition GetMargins() override { return m_margins; }
  int GetMaxHeight(CWnd* pParent) override;
  int GetMaxWidth(CWnd* pParent) override;
  int GetMinHeight(CWnd* pParent) override;
  int GetMinWidth(CWnd* pParent) override;
  virtual CWnd* GetWindow(CWnd* /*pParent*/) { return nullptr; }

 protected:
  // Cuts the rectangle to the maximum width and height and moves the window
  // there without repainting.
  void MoveControl(CWnd* pParent, CWnd* pControl, CRect& rect);

  CDistanceDefinition m_margins;
  int m_nMaxHeight;
  int m_nMaxWidth;
  int m_nMinHeight;
  int m_nMinWidth;
};

class CLayoutWnd : public CLayoutControl {
 public:
  CLayoutWnd(CWnd* pWnd, int nMinWidth, int nMaxWidth, int nMinHeight, int nMaxHeight)
      : CLayoutControl(nMinWidth, nMaxWidth, nMinHeight, nMaxHeight), m_pWnd(pWnd) {}

  BOOL IsItemWindow(CWnd* pWnd) const override { return (pWnd == m_pWnd) ? TRUE : FALSE; }
  BOOL IsVisible(CWnd* pParent) override;
  void Place(CWnd* pParent, CRect& rect) override;
  CWnd* GetWindow(CWnd* /*pParent*/) override { return m_pWnd; }

 private:
  CWnd* m_pWnd;
};

// A control of the parent, looked up by its design id at every use.
class CLayoutDialogId : public CLayoutControl {
 public:
  CLayoutDialogId(UINT nID, int nMinWidth, int nMaxWidth, int nMinHeight, int nMaxHeight)
      : CLayoutControl(nMinWidth, nMaxWidth, nMinHeight, nMaxHeight), m_nID(nID) {}

  BOOL IsVisible(CWnd* pParent) override;
  void Place(CWnd* pParent, CRect& rect) override;
  CWnd* GetWindow(CWnd* pParent) override;

 private:
  UINT m_nID;
};

class CLayoutComboBoxWnd : public CLayoutControl {
 public:
  CLayoutComboBoxWnd(CWnd* pComboBox, int nMinWidth, int nMaxWidth, int nMinHeight, int nMaxHeight)
      : CLayoutControl(nMinWidth, nMaxWidth, nMinHeight, nMaxHeight), m_pComboBox(pComboBox) {}

  BOOL IsVisible(CWnd* pParent) override;
  void Place(CWnd* pParent, CRect& rect) override;

 private:
  CWnd* m_pComboBox;
};

// A layout inside a layout; the item owns it.
class CLayoutLayout : public CLayoutItem {
 public:
  explicit CLayoutLayout(CAbstractLayout* pLayout) : m_pLayout(pLayout) {}
  ~CLayoutLayout() override;

  CAbstractLayout* GetLayout() const { return m_pLayout; }
  BOOL IsVisible(CWnd* pParent) override;
  CDistanceDefinition GetMargins() override;
  int GetMaxHeight(CWnd* pParent) override;
  int GetMaxWidth(CWnd* pParent) override;
  int GetMinHeight(CWnd* pParent) override;
  int GetMinWidth(CWnd* pParent) override;
  void Place(CWnd* pParent, CRect& rect) override;
  void Paint(CDC* pDC, int nOffsetX, int nOffsetY) override;

 private:
  CAbstractLayout* m_pLayout;
};

// A fixed gap of the same length along both axes (96-DPI pixels).
class CLayoutSpace : public CLayoutItem {
 public:
  explicit CLayoutSpace(int nGap) : m_nGap(nGap) {}

  BOOL HasVisibleContent(CWnd* /*pParent*/) override { return FALSE; }
  CDistanceDefinition GetMargins() override { return m_margins; }
  int GetMaxHeight(CWnd* pParent) override;
  int GetMaxWidth(CWnd* pParent) override;
  int GetMinHeight(CWnd* pParent) override;
  int GetMinWidth(CWnd* pParent) override;

 private:
  int GetScaledGap() const;

  CDistanceDefinition m_margins;
  int m_nGap;
};

// A filler that takes what the other items leave of the length.
class CLayoutStretch : public CLayoutItem {
 public:
  static constexpr int kMaxLength = 9999;

  BOOL IsStretch() const override { return TRUE; }
  BOOL HasVisibleContent(CWnd* /*pParent*/) override { return FALSE; }
  CDistanceDefinition GetMargins() override { return m_margins; }
  int GetMaxHeight(CWnd* /*pParent*/) override { return kMaxLength; }
  int GetMaxWidth(CWnd* /*pParent*/) override { return kMaxLength; }
  int GetMinHeight(CWnd* /*pParent*/) override { return 0; }
  int GetMinWidth(CWnd* /*pParent*/) override { return 0; }

 private:
  CDistanceDefinition m_margins;
};
