#pragma once
// The model's menus (a plain description, framework/model/UiInterfaces.h)
// turned into toolkit menus: items keep their design ids through the id
// table, and grey and check marks carry over.
#include "framework/model/UiInterfaces.h"
#include "platform/mfc/Geometry.h"

class wxMenu;
class wxWindow;

// A new toolkit menu with the items of menu (popups become submenus). The
// caller owns it.
wxMenu* BuildWxMenu(const CMenu& menu);

// Shows the popup at a point in pWnd's client coordinates and waits for the
// user; the design id of the chosen command, 0 when none was chosen.
UINT TrackPopupMenu(const CMenu& popup, wxWindow* pWnd, const CPoint& ptClient);
