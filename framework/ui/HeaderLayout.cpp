/*
 * Computes the header's items, rectangles and popup menus from plain values; text widths come from
 * a function the caller passes in. Items start with empty rectangles, LayoutHeaderItems fills
 * them, and the hit test, title box, glyph box and menu origin work on the result. The order of
 * the list matters, because both groups are placed by it and the title box starts after the last
 * item of the left group. Texts are looked up when items or menus are built, so a language change
 * shows only after building them again.
 */
#include "framework/ui/HeaderLayout.h"

#include <algorithm>

#include "framework/ui/Wnd.h"
#include "framework/util/LangText.h"

std::vector<HeaderItem> MakeHeaderItems() {
  // The order here is the order on screen within each group; IsRightGroupItem sends settings and
  // help to the right and the others to the left.
  return {
      {GetLangText(L"Neues Projekt", L"New project"), static_cast<int>(ID_KV_NEW_PROJECT), CRect()},
      {GetLangText(L"Projekt öffnen", L"Open project"), static_cast<int>(ID_KV_OPEN_PROJECT), CRect()},
      {GetLangText(L"Projekt speichern \u25BE", L"Save project \u25BE"), kHeaderSaveMenu, CRect()},
      {GetLangText(L"Einstellungen \u25BE", L"Settings \u25BE"), kHeaderSettingsMenu, CRect()},
      {GetLangText(L"Hilfe \u25BE", L"Help \u25BE"), kHeaderHelpMenu, CRect()},
  };
}

void LayoutHeaderItems(std::vector<HeaderItem>& items, const CSize& client, UINT nDpi,
                       const std::function<int(const CString&)>& measure) {
  if (items.empty()) return;
  const int height = ScaleForDpi(32, nDpi);
  // In a bar 48 high at 96 DPI the buttons start at (48 - 32) / 2 = 8.
  const int top = (client.cy - height) / 2;
  const int pad = ScaleForDpi(16, nDpi);
  const int margin = ScaleForDpi(14, nDpi);
  const int gap = ScaleForDpi(4, nDpi);
  const int glyphRoom = ScaleForDpi(20, nDpi);

  int right = client.cx - margin;
  // Walked backwards from the right edge, so the last item ends at the margin. In a client 800
  // wide at 96 DPI a text 40 wide gives a button from 714 to 786, and the next one ends at 710.
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    if (!IsRightGroupItem(*it)) continue;
    const int left = right - (pad + measure(it->text) + pad);
    it->rect = CRect(left, top, right, top + height);
    right = left - gap;
  }
  int left = margin;
  for (HeaderItem& item : items) {
    if (IsRightGroupItem(item)) continue;
    int width = pad + measure(item.text) + pad;
    // The save button is wider by the room for its picture: a text 100 wide gives 16 + 100 + 16 +
    // 20 = 152.
    if (item.kind == kHeaderSaveMenu) width += glyphRoom;
    item.rect = CRect(left, top, left + width, top + height);
    left = item.rect.right + gap;
  }
}

// The first match wins where rectangles overlap. PtInRect leaves out the right and bottom edges,
// so items not laid out yet are never hit, and the gaps between buttons give -1.
int HeaderHitTest(const std::vector<HeaderItem>& items, const CPoint& pt) {
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i].rect.PtInRect(pt)) return static_cast<int>(i);
  return -1;
}

CRect ComputeHeaderTitleBox(const std::vector<HeaderItem>& items, const CSize& client, UINT nDpi) {
  int left = 0, right = client.cx;
  bool anyRight = false;
  for (const HeaderItem& item : items) {
    if (IsRightGroupItem(item)) {
      right = anyRight ? std::min(right, static_cast<int>(item.rect.left)) : item.rect.left;
      anyRight = true;
    } else {
      // Later items overwrite earlier ones, so the left group has to be listed from left to right.
      left = item.rect.right;  // the last of the left group
    }
  }
  // With the left group ending at 400 and the right one starting at 600, the box at 96 DPI runs
  // from 424 to 584. When the groups come too close the width turns negative, so callers test for
  // a width above 0.
  left += ScaleForDpi(24, nDpi);
  if (anyRight) right -= ScaleForDpi(16, nDpi);
  // The last pixel row is left to the line along the bottom of the bar.
  return CRect(left, 0, right, client.cy - 1);
}

CRect ComputeHeaderSaveGlyphRect(const CRect& item, UINT nDpi) {
  const int size = ScaleForDpi(16, nDpi);
  const int left = item.left + ScaleForDpi(10, nDpi);
  const int top = item.top + (item.Height() - size) / 2;
  return CRect(left, top, left + size, top + size);
}

CRect ComputeHeaderSaveTextBox(const CRect& item, UINT nDpi) {
  // For the 152 wide button above, the box is 152 - 26 - 6 = 120 wide, so the text of 100 starts
  // 10 to the right of the picture.
  return CRect(item.left + ScaleForDpi(26, nDpi), item.top, item.right - ScaleForDpi(6, nDpi), item.bottom);
}

HeaderItemLook GetHeaderItemLook(int nIndex, int nPressed, int nHover) {
  // A pressed button turns plain when the mouse is dragged off it, showing that a release there
  // does nothing. Another button under the mouse meanwhile gets the hover look. An index of -1
  // matches no item.
  if (nIndex == nPressed) return nIndex == nHover ? HeaderItemLook::Pressed : HeaderItemLook::Plain;
  if (nIndex == nHover) return HeaderItemLook::Hover;
  return HeaderItemLook::Plain;
}

namespace {
void AddItem(CMenu& menu, UINT nID, const wchar_t* german, const wchar_t* english, bool checked = false) {
  const CString text = GetLangText(german, english);
  menu.AppendMenu(MF_STRING | (checked ? MF_CHECKED : 0), nID, text);
}
}  // namespace

// TrackWithToolkit finds entries of this menu by their command to give them pictures, so the order
// here is free but a changed command has to be changed there too.
CMenu BuildHeaderSaveMenu() {
  CMenu menu;
  menu.CreatePopupMenu();
  AddItem(menu, ID_KV_SAVE_PROJECT, L"Projekt speichern\tStrg+S", L"Save project\tCtrl+S");
  AddItem(menu, ID_KV_SAVE_PROJECT_AS, L"Projekt speichern unter...", L"Save project as...");
  menu.AppendMenu(MF_SEPARATOR);
  AddItem(menu, ID_KV_EXPORT_SETTINGS, L"Einstellungen exportieren...", L"Export settings...");
  // A desktop without a tray host offers no other way to end the program.
  menu.AppendMenu(MF_SEPARATOR);
  AddItem(menu, ID_KV_EXIT, L"Beenden\tStrg+Q", L"Exit\tCtrl+Q");
  return menu;
}

CMenu BuildHeaderSettingsMenu(UINT nLook) {
  CMenu menu;
  menu.CreatePopupMenu();
  AddItem(menu, ID_KV_GENERAL_SETTINGS, L"Allgemeine Einstellungen...", L"General settings...");
  menu.AppendMenu(MF_SEPARATOR);
  AddItem(menu, ID_KV_EXPORT_SETTINGS, L"Einstellungen exportieren...", L"Export settings...");
  AddItem(menu, ID_KV_IMPORT_SETTINGS, L"Einstellungen importieren...", L"Import settings...");
  AddItem(menu, ID_KV_RESET_SETTINGS, L"Standardwerte wiederherstellen...", L"Reset to defaults...");
  menu.AppendMenu(MF_SEPARATOR);
  CMenu* pTheme = menu.AppendPopup(GetLangText(L"Design", L"Theme"));
  struct Look {
    UINT id;
    const wchar_t* german;
    const wchar_t* english;
  };
  static constexpr Look kLooks[] = {{ID_KV_LOOK_LIGHT, L"Hell", L"Light"},
                                    {ID_KV_LOOK_BLUE, L"Blau", L"Blue"},
                                    {ID_KV_LOOK_MINT, L"Mint", L"Mint"},
                                    {ID_KV_LOOK_SAND, L"Sand", L"Sand"},
                                    {ID_KV_LOOK_LAVENDER, L"Lavendel", L"Lavender"},
                                    {ID_KV_LOOK_CARBON, L"Dunkel (Carbon)", L"Dark (Carbon)"}};
  // The entry whose command equals nLook is checked; with an unknown value none is.
  for (const Look& look : kLooks) AddItem(*pTheme, look.id, look.german, look.english, look.id == nLook);
  CMenu* pLanguage = menu.AppendPopup(GetLangText(L"Sprache", L"Language"));
  const bool german = IsGermanUI() != FALSE;
  // Language names stay untranslated, so users can find their own language whichever one is
  // active.
  AddItem(*pLanguage, ID_KV_LANGUAGE_GERMAN, L"Deutsch", L"Deutsch", german);
  AddItem(*pLanguage, ID_KV_LANGUAGE_ENGLISH, L"English", L"English", !german);
  return menu;
}

CMenu BuildHeaderHelpMenu() {
  CMenu menu;
  menu.CreatePopupMenu();
  AddItem(menu, ID_KV_HELP, L"Hilfe\tF1", L"Help\tF1");
  AddItem(menu, ID_KV_GUIDED_TOUR, L"Geführter Rundgang", L"Guided tour");
  AddItem(menu, ID_KV_OPEN_SAMPLE, L"Beispielprojekt öffnen", L"Open sample project");
  menu.AppendMenu(MF_SEPARATOR);
  AddItem(menu, ID_KV_WEBSITE, L"Webseite", L"Website");
  AddItem(menu, ID_KV_ABOUT, L"Über Kelvaro...", L"About Kelvaro...");
  return menu;
}

CMenu BuildHeaderMenu(int nKind, UINT nLook) {
  switch (nKind) {
    case kHeaderSaveMenu:
      return BuildHeaderSaveMenu();
    case kHeaderSettingsMenu:
      return BuildHeaderSettingsMenu(nLook);
    case kHeaderHelpMenu:
      return BuildHeaderHelpMenu();
    default:
      return CMenu();
  }
}

CPoint ComputeHeaderMenuOrigin(int nKind, const CRect& item, int nMenuWidth) {
  if (nKind == kHeaderSaveMenu) return CPoint(item.left, item.bottom);
  // A button ending at 786 and a menu 200 wide give a left edge of 586, so both end at the same
  // place.
  return CPoint(item.right - nMenuWidth, item.bottom);
}
