/*
 * Checks the header bar from its list of items to the menus that open below them. The items are
 * made in the active language and laid out by a measuring function the caller passes in; hit
 * testing and the title box then work on the rectangles the layout left in them, so
 * LayoutHeaderItems has to run first. The menu tests flatten a built menu into lines of id, text
 * and check mark and compare those with a list. The active resource module is shared by all code
 * that asks for texts, so tests that depend on the language set it to null first, which gives
 * German, and switch to English through a scope.
 */
#include "framework/ui/HeaderLayout.h"

#include <gtest/gtest.h>

#include <memory>

#include "framework/util/LangText.h"

namespace {
// Every character 7 pixels wide, at any DPI the caller scales itself.
int Measure7(const CString& s) { return 7 * s.GetLength(); }

// The module's only entry is none of the header's texts; having this module active is enough to
// bring up the English ones. The destructor sets null and not the module that was active before,
// so a scope inside another would end the outer one's English as well.
struct EnglishScope {
  EnglishScope() {
    auto english = std::make_shared<CResourceModule>();
    // A constructor cannot use the ASSERT macros, which return from the function, so a failed load
    // is reported here and the test goes on.
    EXPECT_TRUE(english->LoadFromText("1\tx\n", L"english", nullptr));
    SetActiveResourceModule(english);
  }
  ~EnglishScope() { SetActiveResourceModule(nullptr); }
};

std::vector<CString> Texts(const std::vector<HeaderItem>& items) {
  std::vector<CString> texts;
  for (const auto& i : items) texts.push_back(i.text);
  return texts;
}
}  // namespace

// The kinds are compared for the German list only. The first two are command ids and the other
// three name a menu to open.
TEST(HeaderItems, ButtonsInBothLanguagesWithTheirKinds) {
  SetActiveResourceModule(nullptr);
  const auto german = MakeHeaderItems();
  EXPECT_EQ(Texts(german), (std::vector<CString>{L"Neues Projekt", L"Projekt öffnen", L"Projekt speichern \u25BE",
                                                 L"Einstellungen \u25BE", L"Hilfe \u25BE"}));
  std::vector<int> kinds;
  for (const auto& i : german) kinds.push_back(i.kind);
  EXPECT_EQ(kinds, (std::vector<int>{32801, 32802, kHeaderSaveMenu, kHeaderSettingsMenu, kHeaderHelpMenu}));
  // The scope lasts until the end of the test, so the German list has to be made and checked above
  // it.
  EnglishScope english;
  EXPECT_EQ(Texts(MakeHeaderItems()), (std::vector<CString>{L"New project", L"Open project", L"Save project \u25BE",
                                                            L"Settings \u25BE", L"Help \u25BE"}));
}

// At 96 DPI a button is its text plus 16 on each side: 13 * 7 + 32 = 123, hence 14 to 137, and the
// next one starts 4 further on. The save button adds 20 for its glyph: 133 + 32 + 20 = 185. The
// right group is placed backwards from 1000 - 14 = 986: the last button takes 119 + 32 = 151 and
// starts at 835, and the one before it ends at 831.
TEST(HeaderItems, LayoutOfBothGroupsAt96And144Dpi) {
  SetActiveResourceModule(nullptr);
  // German texts: 13, 14, 19 and 15 characters; the last is made 17.
  struct Case {
    UINT dpi;
    CSize client;
    CRect rects[5];
  } cases[] = {
      {96,
       CSize(1000, 48),
       {CRect(14, 8, 137, 40), CRect(141, 8, 271, 40), CRect(275, 8, 460, 40), CRect(694, 8, 831, 40),
        CRect(835, 8, 986, 40)}},
      // Paddings 24, margins 21, gap 6, glyph room 30, height 48 in a 72 high bar;
      // the measured widths stay those of the test's font.
      {144,
       CSize(1500, 72),
       {CRect(21, 12, 160, 60), CRect(166, 12, 312, 60), CRect(318, 12, 529, 60), CRect(1153, 12, 1306, 60),
        CRect(1312, 12, 1479, 60)}},
  };
  for (const auto& c : cases) {
    auto items = MakeHeaderItems();
    items[4].text = L"Hilfe \u25BE with more";  // 17 characters: the right group lays out from the end
    // The function gives the same text width at both DPIs, so the differences between the two
    // cases come from the scaled paddings, gaps and margins alone.
    LayoutHeaderItems(items, c.client, c.dpi, Measure7);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(items[i].rect, c.rects[i]) << "item " << i << " @" << c.dpi;
  }
}

// A button includes its left and top edge but not its right and bottom one: the first covers 14 to
// 137 across and 8 to 40 down, so (136, 39) hits it while x 137 and y 40 miss. The gap between two
// buttons, 137 to 141, and the space between the groups give -1 too.
TEST(HeaderItems, HitTestActsOnButtonsOnly) {
  SetActiveResourceModule(nullptr);
  auto items = MakeHeaderItems();
  LayoutHeaderItems(items, CSize(1000, 48), 96, Measure7);
  struct Case {
    CPoint pt;
    int expected;
  } cases[] = {{CPoint(14, 8), 0},   {CPoint(136, 39), 0}, {CPoint(137, 20), -1}, {CPoint(139, 20), -1},
               {CPoint(141, 20), 1}, {CPoint(300, 20), 2}, {CPoint(500, 20), -1}, {CPoint(950, 20), 4},
               {CPoint(20, 7), -1},  {CPoint(20, 40), -1}};
  for (const auto& c : cases) EXPECT_EQ(HeaderHitTest(items, c.pt), c.expected) << c.pt.x << "," << c.pt.y;
}

// The last button is 7 * 7 + 32 = 81 wide and starts at 905, so the settings button ends at 901
// and, being 137 wide, starts at 764. The box stops one pixel above the bottom of the 48 high bar.
TEST(HeaderItems, TitleBoxBetweenTheGroupsAndGoneWhenTheyMeet) {
  SetActiveResourceModule(nullptr);
  auto items = MakeHeaderItems();
  LayoutHeaderItems(items, CSize(1000, 48), 96, Measure7);
  // From the save button's right edge + 24 to the settings button's left - 16.
  EXPECT_EQ(ComputeHeaderTitleBox(items, CSize(1000, 48), 96), CRect(460 + 24, 0, 764 - 16, 47));
  // Narrow: the groups meet or overlap, and the box has no width.
  LayoutHeaderItems(items, CSize(700, 48), 96, Measure7);
  // At 700 the settings button starts at 464, so the box would run from 484 to 448. The width may
  // come out negative, and a caller has to test for zero or less, not for zero alone.
  EXPECT_LE(ComputeHeaderTitleBox(items, CSize(700, 48), 96).Width(), 0);
  // Without right-group items the client width bounds the title.
  items.resize(3);
  // Only the left group remains, and the layout has to cope with fewer than five items. The title
  // then runs to the client's edge without the distance of 16 it keeps from a button.
  LayoutHeaderItems(items, CSize(1000, 48), 96, Measure7);
  EXPECT_EQ(ComputeHeaderTitleBox(items, CSize(1000, 48), 96), CRect(484, 0, 1000, 47));
}

// The glyph is a 16 pixel square, 10 in from the button's left edge and centred in its height: 8 +
// (32 - 16) / 2 = 16. The text box starts where the glyph ends and stops 6 before the right edge.
// At 144 DPI these become 24, 15 and 9.
TEST(HeaderItems, SaveButtonGlyphAndTextBoxes) {
  const CRect r(275, 8, 460, 40);
  EXPECT_EQ(ComputeHeaderSaveGlyphRect(r, 96), CRect(285, 16, 301, 32));
  EXPECT_EQ(ComputeHeaderSaveTextBox(r, 96), CRect(301, 8, 454, 40));
  const CRect r144(318, 12, 529, 60);
  EXPECT_EQ(ComputeHeaderSaveGlyphRect(r144, 144), CRect(333, 24, 357, 48));
  EXPECT_EQ(ComputeHeaderSaveTextBox(r144, 144), CRect(357, 12, 520, 60));
}

// Pressed and hover are item indexes, with -1 for none. Dragging off the pressed button takes its
// pressed look away, and a button under the mouse while another one is pressed shows plain hover.
TEST(HeaderItems, PressedLookOnlyWhileTheMouseIsOverThePressedButton) {
  struct Case {
    int index, pressed, hover;
    HeaderItemLook look;
  } cases[] = {{1, 1, 1, HeaderItemLook::Pressed}, {1, 1, 2, HeaderItemLook::Plain},
               {1, 1, -1, HeaderItemLook::Plain},  {1, -1, 1, HeaderItemLook::Hover},
               {1, 2, 1, HeaderItemLook::Hover},   {1, -1, -1, HeaderItemLook::Plain}};
  for (const auto& c : cases)
    EXPECT_EQ(GetHeaderItemLook(c.index, c.pressed, c.hover), c.look) << c.index << c.pressed << c.hover;
}

namespace {
// A separator has id 0 here, and an entry that opens a submenu has -1 as an unsigned number, since
// it has no command id of its own.
struct MenuLine {
  UINT id;
  CString text;
  bool checked;
};
std::vector<MenuLine> Lines(const CMenu& menu) {
  std::vector<MenuLine> lines;
  // A menu without a handle reports a count of -1, so the loop does not run and the result is
  // empty.
  for (int i = 0; i < menu.GetMenuItemCount(); ++i) {
    const UINT state = menu.GetMenuState(static_cast<UINT>(i), MF_BYPOSITION);
    lines.push_back({(state & MF_SEPARATOR) ? 0u : menu.GetMenuItemID(i),
                     menu.GetMenuString(static_cast<UINT>(i), MF_BYPOSITION), (state & MF_CHECKED) != 0});
  }
  return lines;
}
// A null text in the expected list skips the text comparison, which the separators use.
void ExpectLines(const CMenu& menu, const std::vector<std::pair<UINT, const wchar_t*>>& expected) {
  const auto lines = Lines(menu);
  // The loop below indexes both lists by the same counter, so unequal lengths have to stop here.
  // The assertion leaves only this helper; the calling test carries on.
  ASSERT_EQ(lines.size(), expected.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].id, expected[i].first) << i;
    if (expected[i].second) {
      EXPECT_EQ(lines[i].text, CString(expected[i].second)) << i;
    }
  }
}
// All checked ids are collected, so comparing with a list of one also proves that no second entry
// is checked.
std::vector<UINT> CheckedIn(const CMenu& menu) {
  std::vector<UINT> ids;
  for (const auto& l : Lines(menu))
    if (l.checked) ids.push_back(l.id);
  return ids;
}
}  // namespace

// The command ids and their order are the same in both languages. The shortcut follows a tab in
// the text and is translated with it, Strg to Ctrl.
TEST(HeaderMenus, SaveAndHelpMenusInBothLanguages) {
  SetActiveResourceModule(nullptr);
  ExpectLines(BuildHeaderSaveMenu(), {{32803, L"Projekt speichern\tStrg+S"},
                                      {57604, L"Projekt speichern unter..."},
                                      {0, nullptr},
                                      {32921, L"Einstellungen exportieren..."},
                                      {0, nullptr},
                                      {57665, L"Beenden\tStrg+Q"}});
  ExpectLines(BuildHeaderHelpMenu(), {{32940, L"Hilfe\tF1"},
                                      {32857, L"Geführter Rundgang"},
                                      {32831, L"Beispielprojekt öffnen"},
                                      {0, nullptr},
                                      {32941, L"Webseite"},
                                      {32942, L"Über Kelvaro..."}});
  EnglishScope english;
  ExpectLines(BuildHeaderSaveMenu(), {{32803, L"Save project\tCtrl+S"},
                                      {57604, L"Save project as..."},
                                      {0, nullptr},
                                      {32921, L"Export settings..."},
                                      {0, nullptr},
                                      {57665, L"Exit\tCtrl+Q"}});
  ExpectLines(BuildHeaderHelpMenu(), {{32940, L"Help\tF1"},
                                      {32857, L"Guided tour"},
                                      {32831, L"Open sample project"},
                                      {0, nullptr},
                                      {32941, L"Website"},
                                      {32942, L"About Kelvaro..."}});
  // The result is a menu object without a menu in it, which shows as a count of -1 and not 0.
  EXPECT_EQ(BuildHeaderMenu(32801, 32901).GetMenuItemCount(), -1);  // a command has no menu
}

// The theme to check is passed in, while the language to check follows the active resource module.
TEST(HeaderMenus, SettingsMenuChecksTheCurrentThemeAndLanguage) {
  SetActiveResourceModule(nullptr);
  const CMenu menu = BuildHeaderSettingsMenu(32905);
  ExpectLines(menu, {{32920, L"Allgemeine Einstellungen..."},
                     {0, nullptr},
                     {32921, L"Einstellungen exportieren..."},
                     {32922, L"Einstellungen importieren..."},
                     {32923, L"Standardwerte wiederherstellen..."},
                     {0, nullptr},
                     {static_cast<UINT>(-1), L"Design"},
                     {static_cast<UINT>(-1), L"Sprache"}});
  // Positions count the separators: the two submenus come after four commands and two separators,
  // so they are at 6 and 7. A new entry above them shifts both numbers.
  ExpectLines(*menu.GetSubMenu(6), {{32901, L"Hell"},
                                    {32902, L"Blau"},
                                    {32903, L"Mint"},
                                    {32904, L"Sand"},
                                    {32905, L"Lavendel"},
                                    {32906, L"Dunkel (Carbon)"}});
  EXPECT_EQ(CheckedIn(*menu.GetSubMenu(6)), std::vector<UINT>{32905});
  ExpectLines(*menu.GetSubMenu(7), {{32926, L"Deutsch"}, {32927, L"English"}});
  EXPECT_EQ(CheckedIn(*menu.GetSubMenu(7)), std::vector<UINT>{32926});

  // From here on the module is English, which moves the language mark from 32926 to 32927 without
  // any change to the arguments' meaning.
  EnglishScope english;
  const CMenu en = BuildHeaderSettingsMenu(32901);
  EXPECT_EQ(en.GetMenuString(6, MF_BYPOSITION), CString(L"Theme"));
  EXPECT_EQ(en.GetMenuString(7, MF_BYPOSITION), CString(L"Language"));
  ExpectLines(*en.GetSubMenu(6), {{32901, L"Light"},
                                  {32902, L"Blue"},
                                  {32903, L"Mint"},
                                  {32904, L"Sand"},
                                  {32905, L"Lavender"},
                                  {32906, L"Dark (Carbon)"}});
  EXPECT_EQ(CheckedIn(*en.GetSubMenu(6)), std::vector<UINT>{32901});
  EXPECT_EQ(CheckedIn(*en.GetSubMenu(7)), std::vector<UINT>{32927});
  // A look that is no theme checks none.
  EXPECT_TRUE(CheckedIn(*BuildHeaderSettingsMenu(12345).GetSubMenu(6)).empty());
}

// Menus open at the button's bottom edge, y 40. The save menu starts at the button's left edge;
// the others are moved left by their own width to end at 460, so 200 wide starts at 260 and 50
// wide at 410.
TEST(HeaderMenus, SaveMenuOpensRightwardsTheOthersEndAtTheButtonsRightEdge) {
  const CRect button(275, 8, 460, 40);
  EXPECT_EQ(ComputeHeaderMenuOrigin(kHeaderSaveMenu, button, 200), CPoint(275, 40));
  EXPECT_EQ(ComputeHeaderMenuOrigin(kHeaderSettingsMenu, button, 200), CPoint(260, 40));
  EXPECT_EQ(ComputeHeaderMenuOrigin(kHeaderHelpMenu, button, 50), CPoint(410, 40));
}
