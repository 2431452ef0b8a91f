#include "framework/ui/DrawingGeometry.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {
bool Near(const KvPointF& a, const KvPointF& b, double eps = 1e-9) {
  return std::abs(a.x - b.x) < eps && std::abs(a.y - b.y) < eps;
}
}  // namespace

TEST(EllipseGeometry, AnglesAreRaysFromTheCentreClockwiseFromTheRight) {
  const KvRectF box{10, 20, 40, 20};  // centre (30, 30), semi-axes 20 and 10
  struct Case {
    double angle;
    KvPointF expected;
  } cases[] = {{0, {50, 30}}, {90, {30, 40}}, {180, {10, 30}}, {270, {30, 20}}};
  for (const auto& c : cases) {
    const KvPointF p = EllipsePointAtAngle(box, c.angle);
    EXPECT_TRUE(Near(p, c.expected, 1e-9)) << c.angle << ": " << p.x << "," << p.y;
  }
  // At 45° the point lies on the diagonal ray (x - cx == y - cy), not at the
  // parameter's point (which would be 20cos45, 10sin45 off the centre).
  const KvPointF d = EllipsePointAtAngle(box, 45);
  EXPECT_NEAR(d.x - 30, d.y - 30, 1e-9);
  EXPECT_NEAR((d.x - 30) * (d.x - 30) / 400 + (d.y - 30) * (d.y - 30) / 100, 1.0, 1e-9);
}

TEST(EllipseGeometry, ArcRunsFromStartThroughSweepWithBothEnds) {
  const KvRectF circle{0, 0, 10, 10};
  const auto pts = EllipseArcPoints(circle, 180, 90, 4);
  ASSERT_EQ(pts.size(), 5u);
  EXPECT_TRUE(Near(pts.front(), {0, 5}));
  EXPECT_TRUE(Near(pts.back(), {5, 0}));
  // Clockwise from 180° to 270° passes the upper-left quarter.
  EXPECT_LT(pts[2].x, 5);
  EXPECT_LT(pts[2].y, 5);
  const auto back = EllipseArcPoints(circle, 0, -90, 2);
  EXPECT_TRUE(Near(back.back(), {5, 0}));  // counter-clockwise from 0° reaches the top
}

TEST(RoundedRectOutline, QuarterArcsFromTheTopLeftClockwiseAndRadiusLimited) {
  const auto pts = RoundedRectOutline(10, 20, 100, 40, 8, 2);
  ASSERT_EQ(pts.size(), 12u);
  EXPECT_TRUE(Near(pts[0], {10, 28}));  // left edge, below the corner
  EXPECT_TRUE(Near(pts[2], {18, 20}));  // top edge
  EXPECT_TRUE(Near(pts[3], {102, 20}));
  EXPECT_TRUE(Near(pts[5], {110, 28}));  // right edge
  EXPECT_TRUE(Near(pts[8], {102, 60}));  // bottom edge
  EXPECT_TRUE(Near(pts[11], {10, 52}));
  for (const auto& p : pts) {
    EXPECT_GE(p.x, 10 - 1e-9);
    EXPECT_LE(p.x, 110 + 1e-9);
    EXPECT_GE(p.y, 20 - 1e-9);
    EXPECT_LE(p.y, 60 + 1e-9);
  }
  // A radius beyond half the shorter side becomes a full round end.
  const auto pill = RoundedRectOutline(0, 0, 100, 10, 50, 2);
  EXPECT_TRUE(Near(pill[0], {0, 5}));
  EXPECT_TRUE(Near(pill[2], {5, 0}));
  EXPECT_EQ(CornerRadiusFromSize(8), 4.0);
  EXPECT_EQ(CornerRadiusFromSize(5), 2.5);
}

TEST(AppLogoGeometry, ScalesWithTheHeightAndCentresInTheWidth) {
  const AppLogoGeometry a = ComputeAppLogoGeometry(12, 12, 206, 84);
  const AppLogoGeometry b = ComputeAppLogoGeometry(12, 12, 100, 168);
  EXPECT_DOUBLE_EQ(a.u, 84.0 / 86);
  EXPECT_DOUBLE_EQ(b.u, 2 * a.u);
  EXPECT_DOUBLE_EQ(a.cx, 12 + 103);
  EXPECT_DOUBLE_EQ(a.cy, 12 + 42);
  // The background is the whole rectangle; its gradient runs top to bottom.
  EXPECT_DOUBLE_EQ(a.background.w, 206);
  EXPECT_DOUBLE_EQ(a.backgroundRadius, 12 * a.u);
  EXPECT_TRUE(Near(a.backgroundFill.from, {12, 12}));
  EXPECT_TRUE(Near(a.backgroundFill.to, {12, 96}));
  EXPECT_EQ(a.backgroundFill.fromColour.rgb, RGB(0x2A, 0x3B, 0x56));
  EXPECT_EQ(a.backgroundOutline.alpha, 55);
  // The drawing about the centre doubles with the height: every element's
  // offset from the centre in b is twice that in a.
  auto offX = [](const AppLogoGeometry& g, double x) { return x - g.cx; };
  auto offY = [](const AppLogoGeometry& g, double y) { return y - g.cy; };
  EXPECT_NEAR(offX(b, b.drive.x), 2 * offX(a, a.drive.x), 1e-9);
  EXPECT_NEAR(b.drive.w, 2 * a.drive.w, 1e-9);
  EXPECT_NEAR(offY(b, b.badge.y), 2 * offY(a, a.badge.y), 1e-9);
  ASSERT_EQ(a.folder.size(), b.folder.size());
  for (size_t i = 0; i < a.folder.size(); ++i) {
    EXPECT_NEAR(offX(b, b.folder[i].x), 2 * offX(a, a.folder[i].x), 1e-9);
    EXPECT_NEAR(offY(b, b.folder[i].y), 2 * offY(a, a.folder[i].y), 1e-9);
  }
  // Elements in the unit: drive 48u square at (cx + 14u, cy - 24u), the
  // check mark's corner at (cx + 53.5u, cy + 20.5u), the pens' widths.
  const double u = a.u;
  EXPECT_NEAR(a.drive.x, a.cx + 14 * u, 1e-9);
  EXPECT_NEAR(a.drive.y, a.cy - 24 * u, 1e-9);
  EXPECT_NEAR(a.drive.h, 48 * u, 1e-9);
  EXPECT_TRUE(Near(a.checkMark[1], {a.cx + 53.5 * u, a.cy + 20.5 * u}));
  EXPECT_NEAR(a.syncArcWidth, 3 * u, 1e-9);
  EXPECT_NEAR(a.checkMarkWidth, 2.8 * u, 1e-9);
  EXPECT_NEAR(a.folderLineWidth, 2 * u, 1e-9);
  // The sync arc starts at 200° and ends at 335° of its ellipse.
  const KvRectF arcBox{a.cx - 22 * u, a.cy - 26 * u, 44 * u, 32 * u};
  EXPECT_TRUE(Near(a.syncArc.front(), EllipsePointAtAngle(arcBox, 200)));
  EXPECT_TRUE(Near(a.syncArc.back(), EllipsePointAtAngle(arcBox, 335)));
  // The folder starts on its left edge below the rounded corner and is
  // closed by its last arc ending at the left edge.
  const double x0 = a.cx - 64 * u, y0 = a.cy - 18 * u;
  EXPECT_TRUE(Near(a.folder.front(), {x0, y0 + 3 * u}));
  EXPECT_TRUE(Near(a.folder.back(), {x0, y0 + 33 * u}));
}

TEST(FileGlyphGeometry, TypesDifferInBodyColourAndBadge) {
  struct Case {
    int type;
    COLORREF body;
    bool badge;
    COLORREF badgeColour;
  } cases[] = {{0, RGB(0x00, 0x78, 0xD4), false, 0},
               {1, RGB(0x00, 0x78, 0xD4), true, RGB(0x16, 0xA3, 0x4A)},
               {2, RGB(0x47, 0x55, 0x69), true, RGB(0x00, 0x78, 0xD4)}};
  for (const auto& c : cases) {
    const FileGlyphGeometry g = ComputeFileGlyphGeometry(0, 0, 16, c.type);
    EXPECT_EQ(g.bodyFill.rgb, c.body) << c.type;
    ASSERT_EQ(g.badge.has_value(), c.badge) << c.type;
    if (c.badge) {
      EXPECT_EQ(g.badgeFill.rgb, c.badgeColour);
      EXPECT_DOUBLE_EQ(g.badge->x, 9.5);
      EXPECT_DOUBLE_EQ(g.badge->w, 5.5);
    }
  }
  // At 32 pixels and an offset every coordinate doubles and moves.
  const FileGlyphGeometry g = ComputeFileGlyphGeometry(100, 50, 32, 0);
  EXPECT_TRUE(Near(g.body[1], {100 + 23, 50 + 4}));  // where the corner is cut
  EXPECT_TRUE(Near(g.body[2], {100 + 28, 50 + 9}));
  EXPECT_DOUBLE_EQ(g.shutter.x, 100 + 9);
  EXPECT_DOUBLE_EQ(g.label.h, 9);
  EXPECT_EQ(g.labelFill.alpha, 240);
}

TEST(EllipsizeEnd, CutsAtTheEndToFitTheWidth) {
  // Every character 10 wide, the ellipsis too.
  const auto measure = [](const CString& s) { return 10 * s.GetLength(); };
  struct Case {
    const wchar_t* text;
    int width;
    const wchar_t* expected;
  } cases[] = {
      {L"Projekt", 70, L"Projekt"},          // fits exactly
      {L"Projekt", 69, L"Proje\u2026"},      // one too narrow: five letters and the ellipsis
      {L"Mein Projekt", 60, L"Mein\u2026"},  // the blank before the cut goes
      {L"Projekt", 10, L"\u2026"},           // only the ellipsis fits
      {L"Projekt", 9, L""},                  // not even that
      {L"", 0, L""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(EllipsizeEnd(c.text, c.width, measure), CString(c.expected)) << c.text << " " << c.width;
}
