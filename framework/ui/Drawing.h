#pragma once
// Drawing shared by the header bar, the navigation column and the main
// frame: the program logo and the floppy-disk glyph painted as vector shapes
// (anti-aliased, with gradients and translucent colours), rounded
// rectangles, and the fonts of those bars. The shapes themselves come from
// DrawingGeometry.h.
#include <wx/bitmap.h>
#include <wx/colour.h>
#include <wx/font.h>
#include <wx/image.h>

#include "framework/ui/DrawingGeometry.h"

class wxDC;
class wxGraphicsContext;
class wxGraphicsPath;

inline wxColour ToWxColour(COLORREF clr, BYTE alpha = 255) {
  return wxColour(GetRValue(clr), GetGValue(clr), GetBValue(clr), alpha);
}
inline wxColour ToWxColour(const KvColour& clr) { return ToWxColour(clr.rgb, clr.alpha); }

// Adds the rounded rectangle to the path as a closed figure.
void AddRoundedRectPath(wxGraphicsPath& path, double x, double y, double width, double height, double radius);

// Fills the rectangle (its right and bottom edges excluded, as a device
// context fills) with rounded corners of nCornerSize, the corner's diameter.
void FillRoundRect(wxDC& dc, const CRect& rect, COLORREF clr, int nCornerSize);

// The logo scaled to the rectangle's height; the width moves the centre and
// widens the background.
void DrawAppLogo(wxGraphicsContext& gc, const CRect& rect);
void DrawAppLogo(wxDC& dc, const CRect& rect);

// The glyph at (x, y), size x size, type 0 save, 1 save as, 2 export.
void DrawFileGlyph(wxGraphicsContext& gc, double x, double y, double size, int nType);

// The glyph alone on a transparent size x size picture (the menus' item
// pictures); the image form is what tests compare.
wxImage RenderFileGlyphImage(int nSize, int nType);
wxBitmap CreateFileGlyphBitmap(int nSize, int nType);
// The logo on an opaque background of clrBackground, width x height.
wxImage RenderAppLogoImage(int nWidth, int nHeight, COLORREF clrBackground);

// The bars' fonts: the desktop's interface face at nPoints points for nDpi
// (the em height in pixels is MulDiv(nPoints, nDpi, 72), independent of the
// display's own scale), weight 400 normal, 600 semi-bold.
wxFont MakeBarFont(int nPoints, int nWeight, UINT nDpi);
// Gives the font the em height of nPoints points at nDpi: MulDiv(nPoints,
// nDpi, 72) pixels (8 points at 96 DPI are 11 pixels). The toolkit's own
// pixel size would fit the whole line height into that, a smaller font.
void SetFontPointsForDpi(wxFont& font, int nPoints, UINT nDpi);
// The resolution at which the toolkit turns points into pixels (the
// desktop's font DPI); 96 without a display.
double GetToolkitFontDpi();

// The text cut with an ellipsis to fit nMaxWidth in the DC's current font.
CString EllipsizeForDC(wxDC& dc, const CString& strText, int nMaxWidth);
