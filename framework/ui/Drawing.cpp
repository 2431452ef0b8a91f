/*
 * Paints the app logo, the file glyphs and rounded rectangles, and prepares fonts and shortened
 * texts. The shapes, colours and line widths of logo and glyph come from the Compute functions;
 * the code here turns them into paths, brushes and pens. The versions for a DC or an image only
 * create a graphics context and pass it to the same painter. Painting runs from back to front, so
 * a later shape covers an earlier one, and pen and brush stay set in the context until the next
 * step replaces them.
 */
#include "framework/ui/Drawing.h"

#include <dlfcn.h>
#include <wx/dc.h>
#include <wx/dcmemory.h>
#include <wx/graphics.h>
#include <wx/settings.h>

#include <algorithm>
#include <memory>

#include "framework/ui/WxText.h"

namespace {
void AddPolygon(wxGraphicsPath& path, const KvPointF* pts, size_t n) {
  // An empty list has no first point to move to, so the path stays as it was.
  if (n == 0) return;
  path.MoveToPoint(pts[0].x, pts[0].y);
  for (size_t i = 1; i < n; ++i) path.AddLineToPoint(pts[i].x, pts[i].y);
  path.CloseSubpath();
}

wxGraphicsBrush GradientBrush(wxGraphicsContext& gc, const KvGradient& g) {
  return gc.CreateLinearGradientBrush(g.from.x, g.from.y, g.to.x, g.to.y, ToWxColour(g.fromColour),
                                      ToWxColour(g.toColour));
}

// Round caps and joins hide the corners between the short straight pieces that make up a curve.
wxGraphicsPen RoundPen(wxGraphicsContext& gc, const KvColour& clr, double width) {
  return gc.CreatePen(wxGraphicsPenInfo(ToWxColour(clr)).Width(width).Cap(wxCAP_ROUND).Join(wxJOIN_ROUND));
}

wxGraphicsPath RoundedRect(wxGraphicsContext& gc, const KvRectF& r, double radius) {
  wxGraphicsPath path = gc.CreatePath();
  AddRoundedRectPath(path, r.x, r.y, r.w, r.h, radius);
  return path;
}

void Smooth(wxGraphicsContext& gc) {
  gc.SetAntialiasMode(wxANTIALIAS_DEFAULT);
  gc.SetInterpolationQuality(wxINTERPOLATION_BEST);
}
}  // namespace

void AddRoundedRectPath(wxGraphicsPath& path, double x, double y, double width, double height, double radius) {
  const std::vector<KvPointF> pts = RoundedRectOutline(x, y, width, height, radius);
  AddPolygon(path, pts.data(), pts.size());
}

void FillRoundRect(wxDC& dc, const CRect& rect, COLORREF clr, int nCornerSize) {
  if (rect.Width() <= 0 || rect.Height() <= 0) return;
  // The caller's pen and brush are put back at the end, so the DC's later drawing is not affected.
  const wxPen oldPen = dc.GetPen();
  const wxBrush oldBrush = dc.GetBrush();
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(wxBrush(ToWxColour(clr)));
  // An outline in the fill's own colour adds nothing, so the brush alone
  // covers the rectangle.
  dc.DrawRoundedRectangle(rect.left, rect.top, rect.Width(), rect.Height(), CornerRadiusFromSize(nCornerSize));
  dc.SetPen(oldPen);
  dc.SetBrush(oldBrush);
}

void DrawAppLogo(wxGraphicsContext& gc, const CRect& rect) {
  if (rect.Height() <= 0 || rect.Width() <= 0) return;
  const AppLogoGeometry g = ComputeAppLogoGeometry(rect.left, rect.top, rect.Width(), rect.Height());
  Smooth(gc);

  // Background with a faint light rim; the rim sits half a pixel inside so
  // that it is not cut by the rectangle.
  wxGraphicsPath bg = RoundedRect(
      gc, {g.background.x + 0.5, g.background.y + 0.5, g.background.w - 1, g.background.h - 1}, g.backgroundRadius);
  gc.SetBrush(GradientBrush(gc, g.backgroundFill));
  // A pen of width 1 reaches half a pixel to each side of the path: for a background from 0 to 100
  // the path runs from 0.5 to 99.5, and the rim ends exactly at 0 and 100.
  gc.SetPen(gc.CreatePen(wxGraphicsPenInfo(ToWxColour(g.backgroundOutline)).Width(1)));
  gc.DrawPath(bg);

  // DrawEllipse also strokes with the current pen, so the rim's pen has to go or it would outline
  // both glows.
  gc.SetPen(wxNullGraphicsPen);
  gc.SetBrush(gc.CreateBrush(wxBrush(ToWxColour(g.outerGlowFill))));
  gc.DrawEllipse(g.outerGlow.x, g.outerGlow.y, g.outerGlow.w, g.outerGlow.h);
  gc.SetBrush(gc.CreateBrush(wxBrush(ToWxColour(g.innerGlowFill))));
  gc.DrawEllipse(g.innerGlow.x, g.innerGlow.y, g.innerGlow.w, g.innerGlow.h);

  wxGraphicsPath folder = gc.CreatePath();
  AddPolygon(folder, g.folder.data(), g.folder.size());
  gc.SetBrush(GradientBrush(gc, g.folderFill));
  gc.FillPath(folder);

  gc.SetPen(RoundPen(gc, g.folderLinePen, g.folderLineWidth));
  gc.StrokeLine(g.folderLine1[0].x, g.folderLine1[0].y, g.folderLine1[1].x, g.folderLine1[1].y);
  gc.StrokeLine(g.folderLine2[0].x, g.folderLine2[0].y, g.folderLine2[1].x, g.folderLine2[1].y);

  wxGraphicsPath arc = gc.CreatePath();
  // Built by hand because AddPolygon closes its path, which would join the two ends of the arc.
  // The geometry must give at least one point, as front() needs it.
  arc.MoveToPoint(g.syncArc.front().x, g.syncArc.front().y);
  for (size_t i = 1; i < g.syncArc.size(); ++i) arc.AddLineToPoint(g.syncArc[i].x, g.syncArc[i].y);
  gc.SetPen(RoundPen(gc, g.syncArcPen, g.syncArcWidth));
  gc.StrokePath(arc);

  wxGraphicsPath arrow = gc.CreatePath();
  AddPolygon(arrow, g.arrowHead, 3);
  gc.SetBrush(gc.CreateBrush(wxBrush(ToWxColour(g.arrowHeadFill))));
  gc.FillPath(arrow);

  wxGraphicsPath drive = RoundedRect(gc, g.drive, g.driveRadius);
  gc.SetBrush(GradientBrush(gc, g.driveFill));
  gc.SetPen(gc.CreatePen(wxGraphicsPenInfo(ToWxColour(g.driveOutline)).Width(g.driveOutlineWidth)));
  gc.DrawPath(drive);

  // Clears the drive's outline pen before the badge ellipses, which would otherwise be stroked
  // with it.
  gc.SetPen(wxNullGraphicsPen);
  gc.SetBrush(gc.CreateBrush(wxBrush(ToWxColour(g.driveSlotFill))));
  gc.FillPath(RoundedRect(gc, g.driveSlot, g.driveSlotRadius));

  gc.SetBrush(gc.CreateBrush(wxBrush(ToWxColour(g.badgeRingFill))));
  gc.DrawEllipse(g.badgeRing.x, g.badgeRing.y, g.badgeRing.w, g.badgeRing.h);
  gc.SetBrush(GradientBrush(gc, g.badgeFill));
  gc.DrawEllipse(g.badge.x, g.badge.y, g.badge.w, g.badge.h);

  // Three points make two strokes; the path stays open, so no line runs from the end back to the
  // start.
  wxGraphicsPath check = gc.CreatePath();
  check.MoveToPoint(g.checkMark[0].x, g.checkMark[0].y);
  check.AddLineToPoint(g.checkMark[1].x, g.checkMark[1].y);
  check.AddLineToPoint(g.checkMark[2].x, g.checkMark[2].y);
  gc.SetPen(RoundPen(gc, g.checkMarkPen, g.checkMarkWidth));
  gc.StrokePath(check);
}

void DrawAppLogo(wxDC& dc, const CRect& rect) {
  std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::CreateFromUnknownDC(dc));
  // No context can be made for some kinds of DC; then nothing is drawn.
  if (gc) DrawAppLogo(*gc, rect);
}

void DrawFileGlyph(wxGraphicsContext& gc, double x, double y, double size, int nType) {
  const FileGlyphGeometry g = ComputeFileGlyphGeometry(x, y, size, nType);
  Smooth(gc);
  gc.SetPen(wxNullGraphicsPen);
  wxGraphicsPath body = gc.CreatePath();
  AddPolygon(body, g.body, 5);
  gc.SetBrush(gc.CreateBrush(wxBrush(ToWxColour(g.bodyFill))));
  gc.FillPath(body);
  gc.SetBrush(gc.CreateBrush(wxBrush(ToWxColour(g.shutterFill))));
  gc.DrawRectangle(g.shutter.x, g.shutter.y, g.shutter.w, g.shutter.h);
  gc.SetBrush(gc.CreateBrush(wxBrush(ToWxColour(g.labelFill))));
  gc.DrawRectangle(g.label.x, g.label.y, g.label.w, g.label.h);
  // The badge is optional in the geometry, so some glyphs can go without one.
  if (g.badge) {
    gc.SetBrush(gc.CreateBrush(wxBrush(ToWxColour(g.badgeFill))));
    gc.DrawEllipse(g.badge->x, g.badge->y, g.badge->w, g.badge->h);
  }
}

wxImage RenderFileGlyphImage(int nSize, int nType) {
  wxImage image(nSize, nSize);
  // Has to come before GetAlpha, which gives null for an image without an alpha channel.
  image.InitAlpha();
  unsigned char* alpha = image.GetAlpha();
  // Alpha 0 makes the whole image transparent, so what the glyph does not cover stays see-through.
  // A size of 16 clears 256 alpha bytes here and 768 colour bytes below.
  std::fill(alpha, alpha + static_cast<size_t>(nSize) * static_cast<size_t>(nSize), 0);
  std::fill(image.GetData(), image.GetData() + static_cast<size_t>(nSize) * static_cast<size_t>(nSize) * 3, 0);
  {
    std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(image));
    if (gc) DrawFileGlyph(*gc, 0, 0, nSize, nType);
  }  // the context writes the image back when it goes
  return image;
}

wxBitmap CreateFileGlyphBitmap(int nSize, int nType) { return wxBitmap(RenderFileGlyphImage(nSize, nType), 32); }

wxImage RenderAppLogoImage(int nWidth, int nHeight, COLORREF clrBackground) {
  wxImage image(nWidth, nHeight);
  // This image has no alpha channel: the logo's translucent edges blend into the given background,
  // which must match the surface it will be shown on.
  image.SetRGB(wxRect(0, 0, nWidth, nHeight), GetRValue(clrBackground), GetGValue(clrBackground),
               GetBValue(clrBackground));
  {
    std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(image));
    if (gc) DrawAppLogo(*gc, CRect(0, 0, nWidth, nHeight));
  }
  return image;
}

double GetToolkitFontDpi() {
  using ScreenFn = void* (*)();
  using ResolutionFn = double (*)(void*);
  // Looks the functions up among the libraries already loaded, once per process. The resolution
  // itself is asked on each call, so a changed setting is seen.
  static const auto screen = reinterpret_cast<ScreenFn>(::dlsym(RTLD_DEFAULT, "gdk_screen_get_default"));
  static const auto resolution = reinterpret_cast<ResolutionFn>(::dlsym(RTLD_DEFAULT, "gdk_screen_get_resolution"));
  void* s = screen ? screen() : nullptr;
  const double dpi = (s && resolution) ? resolution(s) : -1.0;
  // GDK answers -1 when no resolution is set; that, a missing function and a missing screen all
  // end at 96.
  return dpi > 0 ? dpi : 96.0;
}

void SetFontPointsForDpi(wxFont& font, int nPoints, UINT nDpi) {
  // The toolkit turns points into pixels with its own resolution, so the wanted pixel height is
  // worked out first and then turned back into points. With 9 points at 144 DPI it is 18 pixels,
  // and a toolkit at 96 DPI needs 18 * 72 / 96 = 13.5 points for that. A DPI of 0 counts as 96.
  const int em = MulDiv(nPoints, static_cast<int>(nDpi < 1 ? 96 : nDpi), 72);
  font.SetFractionalPointSize(em * 72.0 / GetToolkitFontDpi());
}

wxFont MakeBarFont(int nPoints, int nWeight, UINT nDpi) {
  wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
  SetFontPointsForDpi(font, nPoints, nDpi);
  font.SetNumericWeight(nWeight);
  return font;
}

CString EllipsizeForDC(wxDC& dc, const CString& strText, int nMaxWidth) {
  // Widths are measured with the font currently selected in the DC, so select the font for drawing
  // before this call.
  return EllipsizeEnd(strText, nMaxWidth, [&dc](const CString& s) { return dc.GetTextExtent(ToWx(s)).GetWidth(); });
}
