// The header bar above the navigation column: both languages, the design's
// colours on screen, the mouse on its buttons reaching the main window.
#include <wx/timer.h>

#include <optional>

#include "ShellBarsFixture.h"

using kvgui::ShellBars;

TEST_F(ShellBars, HeaderLookInBothLanguagesWithTheDesignsColours) {
  for (const bool english : {false, true}) {
    if (english) {
      ASSERT_TRUE(ActivateResourceModuleFile(
          CString(std::wstring(kvgui::kEnglishModule.begin(), kvgui::kEnglishModule.end()))));
      ASSERT_FALSE(IsGermanUI());
    }
    m_header.RebuildItems();
    m_header.SetTitle(
        GetLangText(L"Familienfotos  \u203A  Übersicht & Start", L"Family photos  \u203A  Overview & start"));
    // Wide enough for both groups and the whole title at the bars' 10 and 11 pt.
    m_frame->SetClientSize(wxSize(S(1100), S(640)));
    Place();
    m_nav.m_nSelected = 1;
    m_nav.Invalidate(FALSE);
    MoveMouse(m_header, CPoint(S(500), 2));  // away from every button and entry
    const wxImage shot = Shot(std::string("shell-bars-") + (english ? "en" : "de"));

    const CRect hc = m_header.GetClientRect();
    EXPECT_EQ(hc.Height(), S(kHeaderHeight));
    ExpectColour(shot, m_header, CPoint(S(6), S(4)), kHeaderBackground, "header");
    ExpectColour(shot, m_header, CPoint(hc.Width() / 2, hc.Height() - 1), kHeaderBottomLine, "header bottom line");
    const auto& items = m_header.GetItems();
    ASSERT_EQ(items.size(), 5u);
    // No button is hovered: their corners show the bar's colour.
    for (const auto& item : items)
      ExpectColour(shot, m_header, CPoint(item.rect.left + S(8), item.rect.top + S(3)), kHeaderBackground,
                   "plain button");
    ExpectColour(shot, m_nav, CPoint(S(4), m_nav.GetItemRects()[2].top), kNavBackground, "column");

    // The buttons carry the language's texts, laid out again for their widths;
    // the title fits in full between the groups.
    EXPECT_EQ(items[0].text, english ? CString(L"New project") : CString(L"Neues Projekt"));
    EXPECT_EQ(items[2].text, english ? CString(L"Save project \u25BE") : CString(L"Projekt speichern \u25BE"));
    EXPECT_EQ(items[4].text, english ? CString(L"Help \u25BE") : CString(L"Hilfe \u25BE"));
    EXPECT_EQ(items[4].rect.right, hc.Width() - S(14));
    EXPECT_LT(items[2].rect.right, items[3].rect.left);
    for (const auto& item : items) {
      int w = 0, h = 0;
      m_header.GetSafeHwnd()->GetTextExtent(ToWx(item.text), &w, &h);
      EXPECT_LE(h, item.rect.Height()) << "text taller than its button";
    }
    EXPECT_EQ(m_header.GetShownTitle(), m_header.GetTitle());
  }
}

TEST_F(ShellBars, HeaderHoverAndPressedLooks) {
  const auto& rects = m_nav.GetItemRects();
  MoveMouse(m_nav, Centre(rects[2]));
  EXPECT_EQ(m_nav.GetHoverIndex(), 2);
  const CRect hdr = m_header.GetItems()[1].rect;
  // From the column into the header: the column forgets its hover, the button shows it.
  MoveMouse(m_header, Centre(hdr));
  EXPECT_TRUE(kvgui::PumpUntil([&] { return m_nav.GetHoverIndex() == -1; }));
  EXPECT_EQ(m_header.GetHoverIndex(), 1);
  wxImage shot = Shot("shell-bars-hover-header");
  ExpectColour(shot, m_header, CPoint(hdr.left + S(8), hdr.top + S(3)), kHeaderHoverFill, "hovered button");
  ExpectColour(shot, m_nav, CPoint(rects[2].right - S(10), rects[2].top + S(3)), kNavBackground, "entry after leaving");
  // Held down: pressed colour while over the button, none when the mouse moves off.
  wxUIActionSimulator sim;
  sim.MouseDown();
  kvgui::Pump(std::chrono::milliseconds(150));
  shot = Shot("shell-bars-pressed");
  ExpectColour(shot, m_header, CPoint(hdr.left + S(8), hdr.top + S(3)), kHeaderPressedFill, "pressed button");
  MoveMouse(m_header, CPoint(hdr.right + S(300), hdr.top + S(3)));
  shot = Shot("shell-bars-pressed-away");
  ExpectColour(shot, m_header, CPoint(hdr.left + S(8), hdr.top + S(3)), kHeaderBackground, "pressed, mouse away");
  sim.MouseUp();
  kvgui::Pump(std::chrono::milliseconds(150));
  EXPECT_EQ(m_header.GetPressedIndex(), -1);
  EXPECT_TRUE(m_menuCommands.empty());
}

TEST_F(ShellBars, HeaderButtonClickPostsItsCommandAndAMenuChoiceToo) {
  const auto items = m_header.GetItems();
  // Pressed on one button, released on another: nothing.
  wxUIActionSimulator sim;
  MoveMouse(m_header, Centre(items[0].rect));
  sim.MouseDown();
  kvgui::Pump(std::chrono::milliseconds(100));
  EXPECT_EQ(m_header.GetPressedIndex(), 0);
  MoveMouse(m_header, Centre(items[1].rect));
  sim.MouseUp();
  kvgui::Pump(std::chrono::milliseconds(150));
  EXPECT_EQ(m_header.GetPressedIndex(), -1);
  EXPECT_TRUE(m_menuCommands.empty());
  // Pressed and released on "Open project": posted, so it arrives after the click.
  Click(m_header, Centre(items[1].rect));
  ASSERT_TRUE(kvgui::PumpUntil([&] { return !m_menuCommands.empty(); }));
  EXPECT_EQ(m_menuCommands, std::vector<UINT>{32802});

  // The settings button opens its menu below its right edge, with the look
  // the main window reports checked; the choice is posted.
  m_header.SetLookGetter([] { return 32903u; });
  std::optional<int> kind;
  CPoint origin;
  std::vector<UINT> checkedLooks;
  m_header.SetMenuTracker([&](const CMenu& menu, int nKind, const CPoint& pt) -> UINT {
    kind = nKind;
    origin = pt;
    const CMenu* theme = menu.GetSubMenu(6);
    for (int i = 0; theme && i < theme->GetMenuItemCount(); ++i)
      if (theme->GetMenuState(static_cast<UINT>(i), MF_BYPOSITION) & MF_CHECKED)
        checkedLooks.push_back(theme->GetMenuItemID(i));
    return 32905;
  });
  m_menuCommands.clear();
  Click(m_header, Centre(items[3].rect));
  ASSERT_TRUE(kind.has_value());
  EXPECT_EQ(*kind, kHeaderSettingsMenu);
  EXPECT_EQ(origin, CPoint(items[3].rect.right, items[3].rect.bottom));
  EXPECT_EQ(checkedLooks, std::vector<UINT>{32903});
  ASSERT_TRUE(kvgui::PumpUntil([&] { return !m_menuCommands.empty(); }));
  EXPECT_EQ(m_menuCommands, std::vector<UINT>{32905});
  // The save menu opens at its button's bottom-left; closed without a choice it posts nothing.
  m_header.SetMenuTracker([&](const CMenu&, int nKind, const CPoint& pt) -> UINT {
    kind = nKind;
    origin = pt;
    return 0;
  });
  m_menuCommands.clear();
  Click(m_header, Centre(items[2].rect));
  EXPECT_EQ(*kind, kHeaderSaveMenu);
  EXPECT_EQ(origin, CPoint(items[2].rect.left, items[2].rect.bottom));
  kvgui::Pump(std::chrono::milliseconds(200));
  EXPECT_TRUE(m_menuCommands.empty());
  EXPECT_TRUE(m_designCommands.empty());
}

TEST_F(ShellBars, NarrowHeaderLook) {
  // A long title is cut with an ellipsis; a header too narrow for both groups shows none.
  m_header.SetTitle(
      L"Ein sehr langer Projektname, der nicht in die Kopfzeile passt, weil er so lang ist  \u203A  Verlauf");
  m_frame->SetClientSize(wxSize(S(760), S(420)));
  Place();
  const CString shown = m_header.GetShownTitle();
  ASSERT_FALSE(shown.IsEmpty());
  EXPECT_EQ(shown.Right(1), CString(L"\u2026"));
  EXPECT_LT(shown.GetLength(), m_header.GetTitle().GetLength());
  Shot("shell-bars-long-title");
  // Narrower, until only a little room is left between the two groups.
  {
    const auto& wide = m_header.GetItems();
    const int rightGroup = m_header.GetClientRect().Width() - wide[3].rect.left;
    m_frame->SetClientSize(wxSize(wide[2].rect.right + S(20) + rightGroup, S(420)));
  }
  Place();
  ASSERT_LT(m_header.GetItems()[2].rect.right, m_header.GetItems()[3].rect.left);
  EXPECT_LE(m_header.GetTitleBox().Width(), 0);
  EXPECT_TRUE(m_header.GetShownTitle().IsEmpty());
  const wxImage shot = Shot("shell-bars-narrow");
  // Between the groups only the bar's colour.
  const auto& items = m_header.GetItems();
  ExpectColour(shot, m_header,
               CPoint((items[2].rect.right + items[3].rect.left) / 2, m_header.GetClientRect().Height() / 2),
               kHeaderBackground, "no title");
}

TEST_F(ShellBars, HeaderMenusLook) {
  // The toolkit's own popup menus: looked at while open, then answered from
  // the keyboard. The save menu carries the glyphs; the first item chosen
  // posts "Save project".
  for (const bool english : {false, true}) {
    if (english) {
      ASSERT_TRUE(ActivateResourceModuleFile(
          CString(std::wstring(kvgui::kEnglishModule.begin(), kvgui::kEnglishModule.end()))));
    }
    Place();
    const auto items = m_header.GetItems();
    m_header.SetLookGetter([] { return 32906u; });
    for (const int index : {2, 3, 4}) {
      m_menuCommands.clear();
      bool shown = false;
      wxTimer timer;
      timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        shown = true;
        kvgui::TakeScreenshot("header-menu-" + std::to_string(index) + (english ? "-en" : "-de"));
        wxUIActionSimulator keys;
        if (index == 2) {
          keys.Char(WXK_DOWN);
          keys.Char(WXK_RETURN);
        } else {
          keys.Char(WXK_ESCAPE);
        }
      });
      timer.StartOnce(600);
      Click(m_header, Centre(items[static_cast<size_t>(index)].rect));
      ASSERT_TRUE(kvgui::PumpUntil([&] { return shown; }));
      kvgui::Pump(std::chrono::milliseconds(300));
      if (index == 2) {
        ASSERT_TRUE(kvgui::PumpUntil([&] { return !m_menuCommands.empty(); }));
        EXPECT_EQ(m_menuCommands, std::vector<UINT>{32803});
      } else {
        EXPECT_TRUE(m_menuCommands.empty());
      }
    }
  }
}
