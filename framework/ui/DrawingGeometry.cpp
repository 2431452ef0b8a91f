/*
 * Turns a position and a size into the finished figures of the logo, the disk glyph and rounded
 * rectangles, as points, boxes, gradients and colours for a painter, and shortens text to a
 * measured width. Curves given as points come from EllipsePointAtAngle, sampled by
 * EllipseArcPoints and strung into outlines by AppendArc. The functions keep no state, so they can
 * be called in any order.
 */
#include "framework/ui/DrawingGeometry.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {
constexpr KvColour Opaque(BYTE r, BYTE g, BYTE b) { return KvColour{RGB(r, g, b), 255}; }
constexpr KvColour WithAlpha(BYTE r, BYTE g, BYTE b, BYTE a) { return KvColour{RGB(r, g, b), a}; }

// Adds to an outline already begun, so the gap between one arc's last point and the next arc's
// first becomes a straight edge.
void AppendArc(std::vector<KvPointF>& pts, const KvRectF& box, double start, double sweep, int nSegments) {
  for (const KvPointF& p : EllipseArcPoints(box, start, sweep, nSegments)) pts.push_back(p);
}
}  // namespace

KvPointF EllipsePointAtAngle(const KvRectF& box, double angle) {
  const double a = box.w / 2.0, b = box.h / 2.0;
  const double cx = box.x + a, cy = box.y + b;
  const double t = angle * std::numbers::pi / 180.0;
  const double c = std::cos(t), s = std::sin(t);
  // Polar form of the ellipse, which keeps the point on the ray itself. For a 4 x 2 box at 45
  // degrees, a = 2, b = 1 and r = 1.265, an offset of (0.894, 0.894) from the centre; (a cos t, b
  // sin t) would give (1.414, 0.707), which is off the ray.
  const double denom = std::sqrt((b * c) * (b * c) + (a * s) * (a * s));
  // An empty box makes the divisor 0 and yields its centre, so a rounded rectangle of radius 0
  // still gets its plain corners.
  const double r = denom > 0 ? a * b / denom : 0.0;
  return KvPointF{cx + r * c, cy + r * s};
}

std::vector<KvPointF> EllipseArcPoints(const KvRectF& box, double start, double sweep, int nSegments) {
  // At least one segment, so that the division below is defined and both ends are present. Start
  // 180, sweep 90 and 6 segments give 7 points, 15 degrees apart.
  nSegments = std::max(1, nSegments);
  std::vector<KvPointF> pts;
  pts.reserve(static_cast<size_t>(nSegments) + 1);
  for (int i = 0; i <= nSegments; ++i) pts.push_back(EllipsePointAtAngle(box, start + sweep * i / nSegments));
  return pts;
}

std::vector<KvPointF> RoundedRectOutline(double x, double y, double w, double h, double radius,
                                         int nSegmentsPerCorner) {
  // A 20 x 10 rectangle with radius 8 gets radius 5, where the arcs on the short sides just meet.
  // Width and height must not be negative: std::clamp needs an upper bound no lower than 0.
  radius = std::clamp(radius, 0.0, std::min(w, h) / 2.0);
  const double d = 2.0 * radius;
  std::vector<KvPointF> pts;
  AppendArc(pts, {x, y, d, d}, 180, 90, nSegmentsPerCorner);
  AppendArc(pts, {x + w - d, y, d, d}, 270, 90, nSegmentsPerCorner);
  AppendArc(pts, {x + w - d, y + h - d, d, d}, 0, 90, nSegmentsPerCorner);
  AppendArc(pts, {x, y + h - d, d, d}, 90, 90, nSegmentsPerCorner);
  return pts;
}

AppLogoGeometry ComputeAppLogoGeometry(double L, double T, double W, double H) {
  AppLogoGeometry g;
  // The figures reach from cx - 64u (folder) to cx + 69u (badge ring), whatever the width. They
  // stay inside the background only if the width is at least 138u, about 1.6 times the height.
  const double u = H / 86.0;
  const double cx = L + W / 2.0, cy = T + H / 2.0;
  g.u = u;
  g.cx = cx;
  g.cy = cy;

  g.background = {L, T, W, H};
  g.backgroundRadius = 12 * u;
  g.backgroundFill = {{L, T}, {L, T + H}, Opaque(0x2A, 0x3B, 0x56), Opaque(0x19, 0x25, 0x38)};
  g.backgroundOutline = WithAlpha(0xA0, 0xCD, 0xFF, 55);

  g.outerGlow = {cx - 54 * u, cy - 34 * u, 108 * u, 68 * u};
  g.outerGlowFill = WithAlpha(0x00, 0x82, 0xE6, 26);
  g.innerGlow = {cx - 36 * u, cy - 26 * u, 72 * u, 52 * u};
  g.innerGlowFill = WithAlpha(0x00, 0x91, 0xFF, 34);

  const double x0 = cx - 64 * u, y0 = cy - 18 * u;
  const double k = 6 * u;
  // The outline runs clockwise from the left edge: rounded corner, tab up to 18u, slope down to
  // the body's top at 7u, then the other three corners. It spans 46u x 36u, so y0 = cy - 18u
  // centres it vertically.
  AppendArc(g.folder, {x0, y0, k, k}, 180, 90, 6);
  g.folder.push_back({x0 + 3 * u, y0});
  g.folder.push_back({x0 + 18 * u, y0});
  g.folder.push_back({x0 + 23 * u, y0 + 7 * u});
  g.folder.push_back({x0 + 40 * u, y0 + 7 * u});
  AppendArc(g.folder, {x0 + 40 * u, y0 + 7 * u, k, k}, 270, 90, 6);
  AppendArc(g.folder, {x0 + 40 * u, y0 + 30 * u, k, k}, 0, 90, 6);
  AppendArc(g.folder, {x0, y0 + 30 * u, k, k}, 90, 90, 6);
  g.folderFill = {{x0, y0}, {x0, y0 + 36 * u}, Opaque(0xFF, 0xFF, 0xFF), Opaque(0xD6, 0xE8, 0xFC)};

  g.folderLine1[0] = {x0 + 10 * u, y0 + 17 * u};
  g.folderLine1[1] = {x0 + 34 * u, y0 + 17 * u};
  g.folderLine2[0] = {x0 + 10 * u, y0 + 24 * u};
  g.folderLine2[1] = {x0 + 27 * u, y0 + 24 * u};
  g.folderLinePen = WithAlpha(0x00, 0x6C, 0xC4, 180);
  g.folderLineWidth = 2 * u;

  g.syncArc = EllipseArcPoints({cx - 22 * u, cy - 26 * u, 44 * u, 32 * u}, 200, 135, 32);
  g.syncArcPen = Opaque(0x60, 0xB9, 0xFF);
  g.syncArcWidth = 3 * u;

  g.arrowHead[0] = {cx + 19 * u, cy - 12 * u};
  g.arrowHead[1] = {cx + 10 * u, cy - 16 * u};
  g.arrowHead[2] = {cx + 16 * u, cy - 23 * u};
  g.arrowHeadFill = Opaque(0x60, 0xB9, 0xFF);

  g.drive = {cx + 14 * u, cy - 24 * u, 48 * u, 48 * u};
  g.driveRadius = 11 * u;
  g.driveFill = {{g.drive.x, g.drive.y},
                 {g.drive.x + g.drive.w, g.drive.y + g.drive.h},
                 Opaque(0x00, 0x80, 0xE2),
                 Opaque(0x00, 0x48, 0x8A)};
  g.driveOutline = WithAlpha(0xFF, 0xFF, 0xFF, 90);
  g.driveOutlineWidth = 1.2 * u;

  g.driveSlot = {cx + 25 * u, cy - 10 * u, 26 * u, 20 * u};
  g.driveSlotRadius = 3.5 * u;
  g.driveSlotFill = WithAlpha(0xFF, 0xFF, 0xFF, 240);

  // Ring and badge share the centre (cx + 55u, cy + 16u); the badge is 4u smaller, which leaves a
  // rim 2u wide. Move or resize both together, and the check mark with them.
  g.badgeRing = {cx + 41 * u, cy + 2 * u, 28 * u, 28 * u};
  g.badgeRingFill = Opaque(0x20, 0x2D, 0x42);
  g.badge = {cx + 43 * u, cy + 4 * u, 24 * u, 24 * u};
  g.badgeFill = {
      {cx + 43 * u, cy + 4 * u}, {cx + 67 * u, cy + 28 * u}, Opaque(0x22, 0xC5, 0x5E), Opaque(0x15, 0x80, 0x3D)};

  g.checkMark[0] = {cx + 49.5 * u, cy + 16.5 * u};
  g.checkMark[1] = {cx + 53.5 * u, cy + 20.5 * u};
  g.checkMark[2] = {cx + 60.5 * u, cy + 12 * u};
  g.checkMarkPen = Opaque(0xFF, 0xFF, 0xFF);
  g.checkMarkWidth = 2.8 * u;
  return g;
}

FileGlyphGeometry ComputeFileGlyphGeometry(double x, double y, double size, int nType) {
  FileGlyphGeometry g;
  // The glyph is laid out on a 16 x 16 grid; at size 32 a grid step c is 2. The body fills 2 to
  // 14, and the badge reaches 15, past the body but inside the grid.
  const double c = size / 16.0;
  g.body[0] = {x + 2 * c, y + 2 * c};
  g.body[1] = {x + 11.5 * c, y + 2 * c};
  g.body[2] = {x + 14 * c, y + 4.5 * c};
  g.body[3] = {x + 14 * c, y + 14 * c};
  g.body[4] = {x + 2 * c, y + 14 * c};
  g.bodyFill = nType == 2 ? Opaque(0x47, 0x55, 0x69) : Opaque(0x00, 0x78, 0xD4);
  g.shutter = {x + 4.5 * c, y + 2.5 * c, 5.5 * c, 4 * c};
  g.shutterFill = Opaque(0xFF, 0xFF, 0xFF);
  g.label = {x + 4 * c, y + 8.5 * c, 8 * c, 4.5 * c};
  g.labelFill = WithAlpha(0xEB, 0xF5, 0xFF, 240);
  // Other types leave badge empty, so its presence, not badgeFill, tells whether to paint one.
  if (nType == 1 || nType == 2) {
    g.badge = KvRectF{x + 9.5 * c, y + 9.5 * c, 5.5 * c, 5.5 * c};
    g.badgeFill = nType == 1 ? Opaque(0x16, 0xA3, 0x4A) : Opaque(0x00, 0x78, 0xD4);
  }
  return g;
}

CString EllipsizeEnd(const CString& strText, int nMaxWidth, const std::function<int(const CString&)>& measure) {
  if (measure(strText) <= nMaxWidth) return strText;
  const CString ellipsis(L"\u2026");
  // The longest prefix that fits with the ellipsis; widths grow with the
  // prefix, so a binary search finds it.
  int lo = 0, hi = strText.GetLength();
  if (measure(ellipsis) > nMaxWidth) return CString();
  while (lo < hi) {
    // Rounding up keeps the loop moving when hi = lo + 1. With 10 characters and an ellipsis all
    // 10 wide and a limit of 55, mid goes 5 (too wide), 2, 3, 4, and 4 characters remain.
    const int mid = (lo + hi + 1) / 2;
    CString candidate = strText.Left(mid);
    candidate += ellipsis;
    if (measure(candidate) <= nMaxWidth)
      lo = mid;
    else
      hi = mid - 1;
  }
  CString result = strText.Left(lo);
  // Drops blanks before the ellipsis, so a cut after a word does not leave a gap.
  result.TrimRight();
  result += ellipsis;
  return result;
}
