#pragma once
// The screen as the user sees it now, and a pixel of it in a window's
// client coordinates, against a colour of the design.
#include <gtest/gtest.h>
#include <wx/image.h>
#include <wx/window.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>

#include "GuiTestSupport.h"
#include "framework/ui/Wnd.h"

namespace kvgui {

inline wxImage ShotImage(const std::string& name) {
  Pump(std::chrono::milliseconds(150));
  const std::string path = TakeScreenshot(name);
  wxImage image;
  EXPECT_FALSE(path.empty());
  if (!path.empty()) {
    EXPECT_TRUE(image.LoadFile(path, wxBITMAP_TYPE_PNG));
  }
  return image;
}

inline void ExpectScreenColour(const wxImage& shot, CWnd& wnd, const CPoint& client, COLORREF clr, const char* what) {
  ASSERT_TRUE(shot.IsOk());
  const wxPoint p = wnd.GetSafeHwnd()->ClientToScreen(wxPoint(client.x, client.y));
  EXPECT_NEAR(shot.GetRed(p.x, p.y), GetRValue(clr), 2) << what << " at " << client.x << "," << client.y;
  EXPECT_NEAR(shot.GetGreen(p.x, p.y), GetGValue(clr), 2) << what << " at " << client.x << "," << client.y;
  EXPECT_NEAR(shot.GetBlue(p.x, p.y), GetBValue(clr), 2) << what << " at " << client.x << "," << client.y;
}

// The screen rectangle of a rectangle in a window's client area, cut to the shot.
inline wxRect ScreenRectOf(const wxImage& shot, wxWindow* pWindow, const wxRect& client) {
  const wxRect screen(pWindow->ClientToScreen(client.GetPosition()), client.GetSize());
  return screen.Intersect(wxRect(0, 0, shot.GetWidth(), shot.GetHeight()));
}

// The pixels of the shot inside a rectangle of the window's client area
// whose colour (red, green, blue) the predicate accepts.
template <typename Accept>
int CountPixels(const wxImage& shot, wxWindow* pWindow, const wxRect& client, Accept accept) {
  if (!shot.IsOk() || !pWindow) return 0;
  const wxRect r = ScreenRectOf(shot, pWindow, client);
  int n = 0;
  for (int y = r.y; y < r.y + r.height; ++y)
    for (int x = r.x; x < r.x + r.width; ++x)
      if (accept(int(shot.GetRed(x, y)), int(shot.GetGreen(x, y)), int(shot.GetBlue(x, y)))) ++n;
  return n;
}

// Pixels whose channels are all at most nMax: dark text drawn there.
inline int CountDarkPixels(const wxImage& shot, wxWindow* pWindow, const wxRect& client, int nMax = 110) {
  return CountPixels(shot, pWindow, client, [&](int r, int g, int b) { return std::max({r, g, b}) <= nMax; });
}

// Pixels whose channels are all at least nMin: light text drawn there.
inline int CountLightPixels(const wxImage& shot, wxWindow* pWindow, const wxRect& client, int nMin = 200) {
  return CountPixels(shot, pWindow, client, [&](int r, int g, int b) { return std::min({r, g, b}) >= nMin; });
}

// WCAG's relative luminance of a colour and the contrast ratio of two.
inline double RelativeLuminance(int r, int g, int b) {
  auto channel = [](int v) {
    const double s = v / 255.0;
    return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
}
inline double ContrastRatio(double la, double lb) { return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05); }

// The pixels inside a rectangle of the window's client area that stand out
// from the background colour by at least the contrast ratio: text that can
// be read on it.
inline int CountContrastingPixels(const wxImage& shot, wxWindow* pWindow, const wxRect& client, COLORREF clrBack,
                                  double dRatio) {
  const double back = RelativeLuminance(GetRValue(clrBack), GetGValue(clrBack), GetBValue(clrBack));
  return CountPixels(shot, pWindow, client,
                     [&](int r, int g, int b) { return ContrastRatio(RelativeLuminance(r, g, b), back) >= dRatio; });
}

// The pixels inside a rectangle of the window's client area within
// nTolerance of the colour in every channel.
inline int CountNearColourPixels(const wxImage& shot, wxWindow* pWindow, const wxRect& client, COLORREF clr,
                                 int nTolerance = 2) {
  return CountPixels(shot, pWindow, client, [&](int r, int g, int b) {
    return std::abs(r - GetRValue(clr)) <= nTolerance && std::abs(g - GetGValue(clr)) <= nTolerance &&
           std::abs(b - GetBValue(clr)) <= nTolerance;
  });
}

// The colour most pixels of a rectangle of the window's client area have.
inline COLORREF DominantColour(const wxImage& shot, wxWindow* pWindow, const wxRect& client) {
  const wxRect r = ScreenRectOf(shot, pWindow, client);
  std::map<COLORREF, int> counts;
  for (int y = r.y; y < r.y + r.height; ++y)
    for (int x = r.x; x < r.x + r.width; ++x) ++counts[RGB(shot.GetRed(x, y), shot.GetGreen(x, y), shot.GetBlue(x, y))];
  COLORREF best = 0;
  int most = -1;
  for (const auto& [clr, n] : counts)
    if (n > most) {
      best = clr;
      most = n;
    }
  return best;
}

// The pixels of a screen rectangle in which two shots differ by more than
// nTolerance in a channel.
inline int CountDifferentPixels(const wxImage& a, const wxImage& b, const wxRect& screen, int nTolerance = 8) {
  if (!a.IsOk() || !b.IsOk() || a.GetSize() != b.GetSize()) return screen.width * screen.height;
  const wxRect r = screen.Intersect(wxRect(0, 0, a.GetWidth(), a.GetHeight()));
  int n = 0;
  for (int y = r.y; y < r.y + r.height; ++y)
    for (int x = r.x; x < r.x + r.width; ++x)
      if (std::abs(a.GetRed(x, y) - b.GetRed(x, y)) > nTolerance ||
          std::abs(a.GetGreen(x, y) - b.GetGreen(x, y)) > nTolerance ||
          std::abs(a.GetBlue(x, y) - b.GetBlue(x, y)) > nTolerance)
        ++n;
  return n;
}

// The smallest rectangle, in the window's client coordinates, around the
// pixels of a rectangle of its client area whose colour the predicate
// accepts; empty when there are none.
template <typename Accept>
wxRect PixelBounds(const wxImage& shot, wxWindow* pWindow, const wxRect& client, Accept accept) {
  if (!shot.IsOk() || !pWindow) return wxRect();
  const wxRect r = ScreenRectOf(shot, pWindow, client);
  int left = r.GetRight() + 1, top = r.GetBottom() + 1, right = r.x - 1, bottom = r.y - 1;
  for (int y = r.y; y < r.y + r.height; ++y)
    for (int x = r.x; x < r.x + r.width; ++x)
      if (accept(int(shot.GetRed(x, y)), int(shot.GetGreen(x, y)), int(shot.GetBlue(x, y)))) {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
  if (right < left) return wxRect();
  const wxPoint origin = pWindow->ClientToScreen(wxPoint(0, 0));
  return wxRect(left - origin.x, top - origin.y, right - left + 1, bottom - top + 1);
}

// Whether a colour differs from another by more than nTolerance in a channel.
inline bool DiffersFrom(int r, int g, int b, COLORREF clr, int nTolerance) {
  return std::abs(r - GetRValue(clr)) > nTolerance || std::abs(g - GetGValue(clr)) > nTolerance ||
         std::abs(b - GetBValue(clr)) > nTolerance;
}

// The highest contrast ratio that a pixel of a rectangle of the window's
// client area has with a colour.
inline double MaxContrastWith(const wxImage& shot, wxWindow* pWindow, const wxRect& client, COLORREF clr) {
  const double back = RelativeLuminance(GetRValue(clr), GetGValue(clr), GetBValue(clr));
  double best = 1.0;
  CountPixels(shot, pWindow, client, [&](int r, int g, int b) {
    best = std::max(best, ContrastRatio(RelativeLuminance(r, g, b), back));
    return false;
  });
  return best;
}

}  // namespace kvgui
