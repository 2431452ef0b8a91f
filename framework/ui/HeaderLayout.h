#pragma once
// The header bar's items, their places and its menus as plain functions:
// the buttons in the active language, the layout from measured text widths,
// the hit test, the title's box and the popup menus' contents. Lengths are
// given for 96 DPI and scaled one by one.
#include <functional>
#include <vector>

#include "framework/model/UiInterfaces.h"
#include "platform/mfc/AfxTypes.h"
#include "platform/mfc/CString.h"
#include "platform/mfc/Geometry.h"

inline constexpr int kHeaderHeight = 48;
inline constexpr COLORREF kHeaderBackground = RGB(0xF6, 0xF8, 0xFC);
inline constexpr COLORREF kHeaderBottomLine = RGB(0xE2, 0xE6, 0xEE);
inline constexpr COLORREF kHeaderText = RGB(0x1C, 0x20, 0x26);
inline constexpr COLORREF kHeaderPressedFill = RGB(0xDA, 0xE1, 0xEC);
inline constexpr COLORREF kHeaderHoverFill = RGB(0xE8, 0xED, 0xF5);
inline constexpr int kHeaderButtonCornerSize = 6;
// The dark look's header: the dark palette's menu surface, its border, its
// text, and steps above the surface for hover and press.
inline constexpr COLORREF kDarkHeaderBackground = RGB(0x25, 0x25, 0x26);
inline constexpr COLORREF kDarkHeaderBottomLine = RGB(0x3F, 0x3F, 0x3F);
inline constexpr COLORREF kDarkHeaderText = RGB(0xF0, 0xF0, 0xF0);
inline constexpr COLORREF kDarkHeaderPressedFill = RGB(0x45, 0x45, 0x48);
inline constexpr COLORREF kDarkHeaderHoverFill = RGB(0x36, 0x36, 0x38);

// Kinds of the items that open a menu; every other value is a command.
inline constexpr int kHeaderHelpMenu = 0;
inline constexpr int kHeaderSaveMenu = 1;
inline constexpr int kHeaderSettingsMenu = 2;

// Commands of the header and its menus.
inline constexpr UINT ID_KV_NEW_PROJECT = 32801;
inline constexpr UINT ID_KV_OPEN_PROJECT = 32802;
inline constexpr UINT ID_KV_SAVE_PROJECT = 32803;
inline constexpr UINT ID_KV_SAVE_PROJECT_AS = 57604;
inline constexpr UINT ID_KV_OPEN_SAMPLE = 32831;
// Ends the program as the tray's "Exit" does (the framework's ID_APP_EXIT).
inline constexpr UINT ID_KV_EXIT = 57665;
inline constexpr UINT ID_KV_GUIDED_TOUR = 32857;
inline constexpr UINT ID_KV_LOOK_LIGHT = 32901;
inline constexpr UINT ID_KV_LOOK_BLUE = 32902;
inline constexpr UINT ID_KV_LOOK_MINT = 32903;
inline constexpr UINT ID_KV_LOOK_SAND = 32904;
inline constexpr UINT ID_KV_LOOK_LAVENDER = 32905;
inline constexpr UINT ID_KV_LOOK_CARBON = 32906;

// The header's colours in a look: the dark look's for ID_KV_LOOK_CARBON,
// the light header's for every other look.
struct HeaderColours {
  COLORREF background;
  COLORREF bottomLine;
  COLORREF text;
  COLORREF pressedFill;
  COLORREF hoverFill;
};
inline HeaderColours GetHeaderColours(UINT nLook) {
  if (nLook == ID_KV_LOOK_CARBON)
    return {kDarkHeaderBackground, kDarkHeaderBottomLine, kDarkHeaderText, kDarkHeaderPressedFill,
            kDarkHeaderHoverFill};
  return {kHeaderBackground, kHeaderBottomLine, kHeaderText, kHeaderPressedFill, kHeaderHoverFill};
}
inline constexpr UINT ID_KV_GENERAL_SETTINGS = 32920;
inline constexpr UINT ID_KV_EXPORT_SETTINGS = 32921;
inline constexpr UINT ID_KV_IMPORT_SETTINGS = 32922;
inline constexpr UINT ID_KV_RESET_SETTINGS = 32923;
inline constexpr UINT ID_KV_LANGUAGE_GERMAN = 32926;
inline constexpr UINT ID_KV_LANGUAGE_ENGLISH = 32927;
inline constexpr UINT ID_KV_HELP = 32940;
inline constexpr UINT ID_KV_WEBSITE = 32941;
inline constexpr UINT ID_KV_ABOUT = 32942;

struct HeaderItem {
  CString text;
  int kind = 0;  // a menu kind above, or the command posted as it is
  CRect rect;    // client coordinates; empty until laid out
};

inline bool IsRightGroupItem(const HeaderItem& item) {
  return item.kind == kHeaderHelpMenu || item.kind == kHeaderSettingsMenu;
}

// The five buttons in the active language, not laid out.
std::vector<HeaderItem> MakeHeaderItems();

// Places the items for a client area of that size; measure gives a text's
// width in the button font.
void LayoutHeaderItems(std::vector<HeaderItem>& items, const CSize& client, UINT nDpi,
                       const std::function<int(const CString&)>& measure);
int HeaderHitTest(const std::vector<HeaderItem>& items, const CPoint& pt);

// Where the title goes; empty (width <= 0) when the two groups meet.
CRect ComputeHeaderTitleBox(const std::vector<HeaderItem>& items, const CSize& client, UINT nDpi);

// The save button's glyph (16 x 16 at 96 DPI, 10 in from the left,
// centred) and the box its text is centred in.
CRect ComputeHeaderSaveGlyphRect(const CRect& item, UINT nDpi);
CRect ComputeHeaderSaveTextBox(const CRect& item, UINT nDpi);

// How a button is filled: pressed only while the mouse is over it too.
enum class HeaderItemLook { Plain, Hover, Pressed };
HeaderItemLook GetHeaderItemLook(int nIndex, int nPressed, int nHover);

// The popup menus, built anew in the active language. The settings menu
// checks the theme whose command is nLook and the language in use.
CMenu BuildHeaderSaveMenu();
CMenu BuildHeaderSettingsMenu(UINT nLook);
CMenu BuildHeaderHelpMenu();
// The menu of a menu kind (empty for a command).
CMenu BuildHeaderMenu(int nKind, UINT nLook);

// The save menu opens at its button's bottom-left corner and extends to the
// right; the other two open at the bottom-right corner and extend to the
// left, so their left edge is the corner less the menu's width.
CPoint ComputeHeaderMenuOrigin(int nKind, const CRect& item, int nMenuWidth);
