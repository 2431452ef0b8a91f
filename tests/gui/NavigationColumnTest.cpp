// The navigation column on screen: the design's colours, the hover and
// selected looks, a narrow column, and a click reaching the main window.
#include "ShellBarsFixture.h"

using kvgui::ShellBars;

TEST_F(ShellBars, NavigationColumnLookInBothLanguages) {
  for (const bool english : {false, true}) {
    if (english) {
      ASSERT_TRUE(ActivateResourceModuleFile(
          CString(std::wstring(kvgui::kEnglishModule.begin(), kvgui::kEnglishModule.end()))));
    }
    Place();
    m_nav.m_nSelected = 1;
    m_nav.Invalidate(FALSE);
    MoveMouse(m_nav, CPoint(S(100), S(50)));  // over the logo: no entry is hovered
    EXPECT_EQ(m_nav.GetHoverIndex(), -1);
    const wxImage shot = Shot(std::string("nav-column-") + (english ? "en" : "de"));
    EXPECT_EQ(m_nav.GetFontDpi(), Dpi());

    const auto& rects = m_nav.GetItemRects();
    ASSERT_EQ(rects.size(), 5u);
    EXPECT_EQ(rects[0], ComputeNavItemRects(5, S(kNavColumnWidth), Dpi())[0]);
    ExpectColour(shot, m_nav, CPoint(S(4), rects[2].top + S(10)), kNavBackground, "column");
    ExpectColour(shot, m_nav, CPoint(S(100), rects[4].bottom + S(20)), kNavBackground, "below the entries");
    ExpectColour(shot, m_nav, CPoint(S(100), S(125)), kNavSeparator, "separator");
    const CRect sel = rects[1];
    ExpectColour(shot, m_nav, CPoint(sel.right - S(10), sel.top + S(3)), kNavSelectedFill, "selected entry");
    ExpectColour(shot, m_nav, Centre(ComputeNavItemParts(sel, Dpi()).accent), kNavAccent, "accent bar");
    ExpectColour(shot, m_nav, CPoint(rects[3].right - S(10), rects[3].top + S(3)), kNavBackground, "plain entry");
  }
}

TEST_F(ShellBars, NavigationHoverLookFollowsTheMouse) {
  m_nav.m_nSelected = 0;
  m_nav.Invalidate(FALSE);
  const auto& rects = m_nav.GetItemRects();
  MoveMouse(m_nav, Centre(rects[2]));
  EXPECT_EQ(m_nav.GetHoverIndex(), 2);
  wxImage shot = Shot("nav-column-hover");
  ExpectColour(shot, m_nav, CPoint(rects[2].right - S(10), rects[2].top + S(3)), kNavHoverFill, "hovered entry");
  // The selected entry under the mouse keeps its selected look.
  MoveMouse(m_nav, CPoint(rects[0].right - S(10), rects[0].top + S(20)));
  EXPECT_EQ(m_nav.GetHoverIndex(), 0);
  shot = Shot("nav-column-hover-selected");
  ExpectColour(shot, m_nav, CPoint(rects[0].right - S(10), rects[0].top + S(3)), kNavSelectedFill,
               "selected under mouse");
  ExpectColour(shot, m_nav, CPoint(rects[2].right - S(10), rects[2].top + S(3)), kNavBackground, "entry left");
  // Out of the column: no entry keeps the hover look.
  MoveMouse(m_nav, CPoint(S(kNavColumnWidth) + S(100), S(300)));
  EXPECT_TRUE(kvgui::PumpUntil([&] { return m_nav.GetHoverIndex() == -1; }));
}

TEST_F(ShellBars, ClickOnTheThirdEntrySelectsPageTwoAndGapsSendNothing) {
  const auto rects = m_nav.GetItemRects();
  // The gap between entries 1 and 2, the logo and below the last entry.
  Click(m_nav, CPoint(S(100), rects[0].bottom + S(2)));
  Click(m_nav, CPoint(S(100), S(50)));
  Click(m_nav, CPoint(S(100), rects[4].bottom + S(10)));
  EXPECT_TRUE(m_designCommands.empty());
  Click(m_nav, Centre(rects[2]));
  ASSERT_EQ(m_designCommands.size(), 1u);
  EXPECT_EQ(m_designCommands[0].first, WM_SELECT_NAV_PAGE);
  EXPECT_EQ(m_designCommands[0].second, 2);
  EXPECT_EQ(WM_SELECT_NAV_PAGE, 0x80D2u);
  // The click itself changes neither the selection nor the hover.
  EXPECT_EQ(m_nav.m_nSelected, -1);
  EXPECT_EQ(m_nav.GetHoverIndex(), 2);
  EXPECT_TRUE(m_menuCommands.empty());
}

TEST_F(ShellBars, NavigationSendsAtOnceToTheParentWithoutAMainWindow) {
  AfxSetMainWnd(nullptr);
  // Delivered while the click is handled, not queued for later.
  wxMouseEvent down(wxEVT_LEFT_DOWN);
  const CPoint pt = Centre(m_nav.GetItemRects()[4]);
  down.SetPosition(wxPoint(pt.x, pt.y));
  m_nav.GetSafeHwnd()->GetEventHandler()->ProcessEvent(down);
  ASSERT_EQ(m_designCommands.size(), 1u);
  EXPECT_EQ(m_designCommands[0].second, 4);
}

TEST_F(ShellBars, NarrowNavigationColumnLook) {
  // 64 pixels: no logo, the product name and the numbers still drawn.
  m_nav.MoveWindow(CRect(0, m_nav.GetWindowRectInParent().top, S(64), m_frame->GetClientSize().y));
  m_nav.m_nSelected = 0;
  m_nav.Invalidate(FALSE);
  kvgui::Pump(std::chrono::milliseconds(200));
  ASSERT_EQ(m_nav.GetItemRects().size(), 5u);
  EXPECT_EQ(m_nav.GetItemRects()[0].right, S(64) - S(10));
  const wxImage shot = Shot("nav-column-narrow");
  ExpectColour(shot, m_nav, CPoint(S(32), S(40)), kNavBackground, "no logo");
  ExpectColour(shot, m_nav, Centre(ComputeNavItemParts(m_nav.GetItemRects()[0], Dpi()).accent), kNavAccent,
               "accent bar");
}
