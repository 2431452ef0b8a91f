#pragma once
// The shapes of the program logo, the floppy-disk glyph and rounded
// rectangles as plain numbers, apart from any drawing surface, so that the
// figures can be checked without a display. Drawing.h paints them.
//
// Angles are in degrees, 0 pointing right and growing clockwise (y grows
// downwards), and an angle on an ellipse names the ray from its centre, not
// the ellipse's parameter.
#include <functional>
#include <optional>
#include <vector>

#include "platform/mfc/AfxTypes.h"
#include "platform/mfc/CString.h"
#include "platform/mfc/Geometry.h"

struct KvPointF {
  double x = 0;
  double y = 0;
};

struct KvRectF {
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
};

// A colour with its opacity (0 transparent .. 255 opaque).
struct KvColour {
  COLORREF rgb = 0;
  BYTE alpha = 255;
};

// Device contexts take a rounded rectangle's corner as the size of the
// quarter ellipse's box (a diameter); the path functions take a radius.
inline double CornerRadiusFromSize(int nCornerSize) { return nCornerSize / 2.0; }

// The point of the ellipse in box at the ray of angle degrees.
KvPointF EllipsePointAtAngle(const KvRectF& box, double angle);
// Points along the arc of the ellipse in box from start, sweeping sweep
// degrees (negative: counter-clockwise), nSegments + 1 points, ends included.
std::vector<KvPointF> EllipseArcPoints(const KvRectF& box, double start, double sweep, int nSegments);

// The closed outline of a rounded rectangle: four quarter arcs, from the
// top-left corner clockwise. A radius is limited to half the shorter side.
std::vector<KvPointF> RoundedRectOutline(double x, double y, double w, double h, double radius,
                                         int nSegmentsPerCorner = 8);

// One linear gradient between two points.
struct KvGradient {
  KvPointF from;
  KvPointF to;
  KvColour fromColour;
  KvColour toColour;
};

// The logo drawn into a rectangle, every length in the unit u = height / 86
// about the rectangle's centre.
struct AppLogoGeometry {
  double u = 0;
  double cx = 0;
  double cy = 0;
  KvRectF background;
  double backgroundRadius = 0;
  KvGradient backgroundFill;
  KvColour backgroundOutline;
  KvRectF outerGlow;
  KvColour outerGlowFill;
  KvRectF innerGlow;
  KvColour innerGlowFill;
  std::vector<KvPointF> folder;  // closed outline
  KvGradient folderFill;
  KvPointF folderLine1[2];
  KvPointF folderLine2[2];
  KvColour folderLinePen;
  double folderLineWidth = 0;
  std::vector<KvPointF> syncArc;  // open polyline
  KvColour syncArcPen;
  double syncArcWidth = 0;
  KvPointF arrowHead[3];
  KvColour arrowHeadFill;
  KvRectF drive;
  double driveRadius = 0;
  KvGradient driveFill;
  KvColour driveOutline;
  double driveOutlineWidth = 0;
  KvRectF driveSlot;
  double driveSlotRadius = 0;
  KvColour driveSlotFill;
  KvRectF badgeRing;
  KvColour badgeRingFill;
  KvRectF badge;
  KvGradient badgeFill;
  KvPointF checkMark[3];
  KvColour checkMarkPen;
  double checkMarkWidth = 0;
};

AppLogoGeometry ComputeAppLogoGeometry(double left, double top, double width, double height);

// The floppy-disk glyph of the save button and menu: type 0 save, 1 save
// as (green badge), 2 export (grey body, blue badge).
struct FileGlyphGeometry {
  KvPointF body[5];
  KvColour bodyFill;
  KvRectF shutter;
  KvColour shutterFill;
  KvRectF label;
  KvColour labelFill;
  std::optional<KvRectF> badge;  // circle box
  KvColour badgeFill;
};

FileGlyphGeometry ComputeFileGlyphGeometry(double x, double y, double size, int nType);

// The text cut at its end with "…" so that it fits nMaxWidth as measured;
// the whole text when it fits, empty when not even the ellipsis fits.
CString EllipsizeEnd(const CString& strText, int nMaxWidth, const std::function<int(const CString&)>& measure);
