#pragma once
// Where the navigation column puts its parts, as plain functions of the
// client size and the DPI: every length is given for 96 DPI and scaled on
// its own.
#include <vector>

#include "platform/mfc/AfxTypes.h"
#include "platform/mfc/Geometry.h"

// The column's width and colours.
inline constexpr int kNavColumnWidth = 230;
inline constexpr COLORREF kNavBackground = RGB(0x20, 0x2D, 0x42);
inline constexpr COLORREF kNavSelectedFill = RGB(0x2C, 0x3E, 0x5C);
inline constexpr COLORREF kNavHoverFill = RGB(0x2E, 0x3E, 0x58);
inline constexpr COLORREF kNavAccent = RGB(0x4C, 0xAE, 0xFF);
inline constexpr COLORREF kNavMutedText = RGB(0x9A, 0xA9, 0xC0);
inline constexpr COLORREF kNavSeparator = RGB(0x30, 0x40, 0x5A);
inline constexpr COLORREF kNavLabelText = RGB(0xEC, 0xF0, 0xF6);
inline constexpr COLORREF kNavSelectedLabelText = RGB(0xFF, 0xFF, 0xFF);
inline constexpr int kNavItemCornerSize = 8;
inline constexpr int kNavAccentCornerSize = 2;

// One rectangle per entry: from 10 to width - 10, the first at 136, each 46
// high and 4 below the one before.
std::vector<CRect> ComputeNavItemRects(size_t nCount, int nClientWidth, UINT nDpi);
// The first entry containing the point, -1 for none.
int NavHitTest(const std::vector<CRect>& rects, const CPoint& pt);

struct NavItemParts {
  CRect number;  // the entry's number
  CRect label;   // its text
  CRect accent;  // the bar of the selected entry
};
NavItemParts ComputeNavItemParts(const CRect& item, UINT nDpi);

struct NavChrome {
  CRect logo;  // drawn only when showLogo
  bool showLogo = false;
  CRect name;       // the product name
  CRect separator;  // one pixel high
};
NavChrome ComputeNavChrome(int nClientWidth, UINT nDpi);

// How an entry is filled: the selected look wins over the hover look.
enum class NavItemLook { Plain, Hover, Selected };
NavItemLook GetNavItemLook(int nIndex, int nSelected, int nHover);
