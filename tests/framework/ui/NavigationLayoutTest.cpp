/*
 * Pins the pixel geometry of the navigation column: the entry rectangles, the parts inside an
 * entry, the logo area, the hit test and the choice of look. Expected values are literal device
 * pixels for a given width and DPI, so a changed length or rounding rule shows up as a differing
 * rectangle. The hit test runs on the rectangles that the layout function returns, so the two have
 * to agree on edges and gaps.
 */
#include "framework/ui/NavigationLayout.h"

#include <gtest/gtest.h>

TEST(NavigationLayout, EntryRectanglesAt96And144Dpi) {
  struct Case {
    UINT dpi;
    int width;
    CRect first, second, fifth;
  } cases[] = {
      {96, 230, CRect(10, 136, 220, 182), CRect(10, 186, 220, 232), CRect(10, 336, 220, 382)},
      // 10 -> 15, 136 -> 204, 46 -> 69, 4 -> 6: pitch 75.
      {144, 345, CRect(15, 204, 330, 273), CRect(15, 279, 330, 348), CRect(15, 504, 330, 573)},
      // 120 DPI rounds each length on its own: 12.5 -> 13, 57.5 -> 58, 5 -> 5.
      {120, 288, CRect(13, 170, 275, 228), CRect(13, 233, 275, 291), CRect(13, 422, 275, 480)},
  };
  for (const auto& c : cases) {
    // The fifth entry shows that the rounded pitch is what adds up. At 120 DPI the pitch is 58 + 5
    // = 63, so its top is 170 + 4 * 63 = 422.
    const auto rects = ComputeNavItemRects(5, c.width, c.dpi);
    ASSERT_EQ(rects.size(), 5u);
    EXPECT_EQ(rects[0], c.first) << c.dpi;
    EXPECT_EQ(rects[1], c.second) << c.dpi;
    EXPECT_EQ(rects[4], c.fifth) << c.dpi;
  }
  EXPECT_TRUE(ComputeNavItemRects(0, 230, 96).empty());
}

TEST(NavigationLayout, HitTestFindsEntriesButNotGapsLogoOrBelow) {
  const auto rects = ComputeNavItemRects(5, 230, 96);
  struct Case {
    CPoint pt;
    int expected;
  } cases[] = {
      {CPoint(100, 150), 0},  {CPoint(10, 136), 0},    // top-left corner belongs to the entry
      {CPoint(219, 181), 0},  {CPoint(220, 150), -1},  // right edge excluded
      {CPoint(100, 182), -1}, {CPoint(100, 185), -1},  // the gap between 1 and 2
      {CPoint(100, 186), 1},  {CPoint(100, 300), 3},   // entry 4 (index 3)
      {CPoint(100, 50), -1},                           // the logo
      {CPoint(100, 382), -1}, {CPoint(100, 600), -1},  // below the last entry
      {CPoint(5, 150), -1},                            // left margin
  };
  for (const auto& c : cases) EXPECT_EQ(NavHitTest(rects, c.pt), c.expected) << c.pt.x << "," << c.pt.y;
}

TEST(NavigationLayout, PartsOfAnEntry) {
  const CRect r(10, 136, 220, 182);
  // The label begins where the number ends, at 46, and stops 8 short of the entry's right edge:
  // 220 - 8 = 212.
  const NavItemParts p96 = ComputeNavItemParts(r, 96);
  EXPECT_EQ(p96.number, CRect(24, 136, 46, 182));
  EXPECT_EQ(p96.label, CRect(46, 136, 212, 182));
  EXPECT_EQ(p96.accent, CRect(13, 147, 17, 171));
  const CRect r144(15, 204, 330, 273);
  // The accent's top and bottom each fit an inset of 11, which becomes 16.5 and rounds to 17: 204
  // + 17 = 221 and 273 - 17 = 256. The bar is therefore 35 high, not 24 * 1.5 = 36.
  const NavItemParts p144 = ComputeNavItemParts(r144, 144);
  EXPECT_EQ(p144.number, CRect(36, 204, 69, 273));
  EXPECT_EQ(p144.label, CRect(69, 204, 318, 273));
  EXPECT_EQ(p144.accent, CRect(20, 221, 26, 256));  // 3 -> 4.5 -> 5 (rounded), 7 -> 10.5 -> 11
}

TEST(NavigationLayout, LogoNameAndSeparatorAndTheNarrowColumn) {
  struct Case {
    int width;
    UINT dpi;
    bool logo;
    CRect logoBox, name, separator;
  } cases[] = {
      {230, 96, true, CRect(12, 12, 218, 96), CRect(12, 100, 218, 118), CRect(16, 125, 214, 126)},
      {345, 144, true, CRect(18, 18, 327, 144), CRect(18, 150, 327, 177), CRect(24, 188, 321, 189)},
      {65, 96, true, CRect(12, 12, 53, 96), CRect(12, 100, 53, 118), CRect(16, 125, 49, 126)},
      {64, 96, false, CRect(12, 12, 52, 96), CRect(12, 100, 52, 118), CRect(16, 125, 48, 126)},
      {96, 144, false, CRect(18, 18, 78, 144), CRect(18, 150, 78, 177), CRect(24, 188, 72, 189)},
  };
  for (const auto& c : cases) {
    // The logo goes once its box is 40 px wide or less at 96 DPI: width 65 leaves 53 - 12 = 41 and
    // shows it, width 64 leaves 40 and does not. At 144 DPI the limit scales to 60. The box is
    // still computed when the logo is hidden, and the separator stays one pixel high at both
    // resolutions.
    const NavChrome ch = ComputeNavChrome(c.width, c.dpi);
    EXPECT_EQ(ch.showLogo, c.logo) << c.width << "@" << c.dpi;
    EXPECT_EQ(ch.logo, c.logoBox) << c.width << "@" << c.dpi;
    EXPECT_EQ(ch.name, c.name) << c.width << "@" << c.dpi;
    EXPECT_EQ(ch.separator, c.separator) << c.width << "@" << c.dpi;
  }
}

TEST(NavigationLayout, SelectedLookWinsOverHover) {
  struct Case {
    int index, selected, hover;
    NavItemLook look;
  } cases[] = {
      {2, 2, 2, NavItemLook::Selected}, {2, 2, -1, NavItemLook::Selected}, {2, 1, 2, NavItemLook::Hover},
      {2, -1, -1, NavItemLook::Plain},  {2, 1, 3, NavItemLook::Plain},
  };
  // An index of -1 means that no entry is selected or hovered.
  for (const auto& c : cases)
    EXPECT_EQ(GetNavItemLook(c.index, c.selected, c.hover), c.look) << c.index << c.selected << c.hover;
}
