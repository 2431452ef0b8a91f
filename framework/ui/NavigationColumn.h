#pragma once
// The dark column on the left of the main window: the logo, the product
// name, a separator and one numbered entry per page. It only draws itself
// and follows the mouse; the main window decides its labels and its
// selection and learns of a click on an entry through WM_SELECT_NAV_PAGE.
#include <vector>

#include "framework/ui/TestTargets.h"
#include "framework/ui/Wnd.h"

class wxFont;
class wxWindow;

// Sent (not posted) on a click on an entry, parameter the entry's index
// (0 for the first), to the application's main window, or to the column's
// parent while there is no main window. The receiver binds KV_EVT_TANNFELD
// (framework/ui/TannfeldEvent.h).
inline constexpr UINT WM_SELECT_NAV_PAGE = 0x8000 + 0xD2;  // WM_APP + 0xD2

class CTopdownNav : public CWnd {
 public:
  CTopdownNav() = default;
  ~CTopdownNav() override;

  // Creates the column's window, hidden, as a child of pParent with the
  // design id nID. FALSE when it exists already or pParent is null.
  BOOL Create(wxWindow* pParent, UINT nID);

  // Written by the main window; RecalcItemRects and Invalidate follow it.
  std::vector<CString> m_labels;
  int m_nSelected = -1;
  // The text under the logo (the application's name).
  void SetProductName(const CString& strName);
  const CString& GetProductName() const { return m_strProductName; }

  // Entry rectangles from the labels and the client size (none without a window).
  void RecalcItemRects();
  const std::vector<CRect>& GetItemRects() const { return m_itemRects; }
  int HitTest(const CPoint& pt) const;
  int GetHoverIndex() const { return m_nHover; }
  // The DPI the fonts were last made for (0 before the first paint).
  UINT GetFontDpi() const { return m_nFontDpi; }
  // The entries with their rectangles, for the test probe.
  void DescribeTestTargets(std::vector<TestTarget>& out) const;

 private:
  class NavWindow;
  friend class NavWindow;
  template <class>
  friend class COwnerDrawnWindow;
  void OnPaint();
  void OnSize();
  void OnMouseMove(const CPoint& pt);
  void OnMouseLeave();
  void OnLButtonDown(const CPoint& pt);
  void EnsureFonts();

  std::vector<CRect> m_itemRects;
  int m_nHover = -1;
  CString m_strProductName = L"Kelvaro";
  wxFont* m_pItemFont = nullptr;
  wxFont* m_pSmallFont = nullptr;
  UINT m_nFontDpi = 0;
  NavWindow* m_pWindow = nullptr;
};
