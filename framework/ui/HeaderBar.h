#pragma once
// The light bar across the top of the main window in place of a menu bar:
// "New project", "Open project" and "Save project ▾" on the left, "Settings
// ▾" and "Help ▾" on the right, the title between them.
//
// Commands reach the application's main window (or the bar's parent while
// there is none) as menu events: wxEVT_MENU queued with the toolkit id
// WxIdFromDesign(command), exactly as a menu or an accelerator would send
// it, so the main window handles all three in one wxEVT_MENU handler that
// turns the id back with DesignIdFromWx.
#include <functional>
#include <vector>

#include "framework/model/UiInterfaces.h"
#include "framework/ui/HeaderLayout.h"
#include "framework/ui/TestTargets.h"
#include "framework/ui/Wnd.h"

class wxFont;
class wxWindow;

class CTopdownHeader : public CWnd {
 public:
  CTopdownHeader() = default;
  ~CTopdownHeader() override;

  // Creates the bar's window, hidden, as a child of pParent with design id
  // nID. FALSE when it exists already or pParent is null.
  BOOL Create(wxWindow* pParent, UINT nID);

  // The buttons in the active language, laid out and repainted.
  void RebuildItems();
  // Replaces the title and repaints when the text differs.
  void SetTitle(const CString& strTitle);
  const CString& GetTitle() const { return m_strTitle; }
  const std::vector<HeaderItem>& GetItems() const { return m_items; }
  int HitTest(const CPoint& pt) const { return HeaderHitTest(m_items, pt); }
  void LayoutItems();
  // The title as it is drawn (cut with an ellipsis) and its box.
  CRect GetTitleBox() const;
  CString GetShownTitle();
  int GetHoverIndex() const { return m_nHover; }
  int GetPressedIndex() const { return m_nPressed; }
  // The buttons and the title with their rectangles, for the test probe.
  void DescribeTestTargets(std::vector<TestTarget>& out) const;

  // The theme command the settings menu checks (32901..32906); the main
  // window installs it. Without one the light theme is checked.
  using LookGetter = std::function<UINT()>;
  void SetLookGetter(LookGetter getter) { m_lookGetter = std::move(getter); }
  UINT GetCurrentLook() const;

  // Shows a popup menu and waits for the choice: its command, 0 for none.
  // The point (client coordinates) is the button's corner the menu hangs
  // from: bottom-left for the save menu, bottom-right for the other two.
  // Tests replace it; an empty function restores the toolkit's popup menu,
  // whose left edge for a right-hanging menu is the corner less the menu's
  // width estimated from its texts.
  using MenuTracker = std::function<UINT(const CMenu& menu, int nKind, const CPoint& ptClient)>;
  void SetMenuTracker(MenuTracker tracker) { m_menuTracker = std::move(tracker); }

  // What a click on the item does: a command is posted, a menu kind opens
  // its menu and posts the choice.
  void ActivateItem(int nIndex);

 private:
  class HeaderWindow;
  friend class HeaderWindow;
  template <class>
  friend class COwnerDrawnWindow;
  void EnsureFonts();
  void OnPaint();
  void OnSize();
  void OnMouseMove(const CPoint& pt);
  void OnMouseLeave();
  void OnLButtonDown(const CPoint& pt);
  void OnLButtonUp(const CPoint& pt);
  void OnCaptureLost();
  void PostCommand(UINT nCommand);
  void OpenMenu(int nKind, const CRect& item);
  UINT TrackWithToolkit(const CMenu& menu, int nKind, const CRect& item);

  std::vector<HeaderItem> m_items;
  CString m_strTitle;
  int m_nHover = -1;
  int m_nPressed = -1;
  wxFont* m_pButtonFont = nullptr;
  wxFont* m_pTitleFont = nullptr;
  UINT m_nFontDpi = 0;
  LookGetter m_lookGetter;
  MenuTracker m_menuTracker;
  HeaderWindow* m_pWindow = nullptr;
};
