/*
 * Copies a model menu item by item into a new toolkit menu, calling itself for submenus, and shows
 * such a copy as a popup. Command ids are mapped to toolkit ids on the way in and back again for
 * the chosen item.
 */
#include "framework/ui/WxMenu.h"

#include <wx/menu.h>
#include <wx/window.h>

#include <memory>

#include "framework/ui/DesignIds.h"
#include "framework/ui/WxText.h"

wxMenu* BuildWxMenu(const CMenu& menu) {
  auto result = std::make_unique<wxMenu>();
  const int n = menu.GetMenuItemCount();
  for (int i = 0; i < n; ++i) {
    const UINT state = menu.GetMenuState(static_cast<UINT>(i), MF_BYPOSITION);
    const wxString text = ToWx(menu.GetMenuString(static_cast<UINT>(i), MF_BYPOSITION));
    if (state & MF_SEPARATOR) {
      result->AppendSeparator();
      continue;
    }
    if (CMenu* pSub = menu.GetSubMenu(i)) {
      // The parent menu takes ownership of the submenu, so only the outermost menu is left for the
      // caller to free.
      wxMenuItem* item = result->AppendSubMenu(BuildWxMenu(*pSub), text);
      if (state & (MF_GRAYED | MF_DISABLED)) item->Enable(false);
      continue;
    }
    const UINT nID = menu.GetMenuItemID(i);
    const bool checked = (state & MF_CHECKED) != 0;
    // The toolkit allows a check mark only on a checkable item, so the kind is chosen from the
    // present state.
    wxMenuItem* item = result->Append(WxIdFromDesign(nID), text, wxEmptyString, checked ? wxITEM_CHECK : wxITEM_NORMAL);
    if (checked) item->Check(true);
    if (state & (MF_GRAYED | MF_DISABLED)) item->Enable(false);
  }
  return result.release();
}

UINT TrackPopupMenu(const CMenu& popup, wxWindow* pWnd, const CPoint& ptClient) {
  if (!pWnd) return 0;
  std::unique_ptr<wxMenu> menu(BuildWxMenu(popup));
  const int id = pWnd->GetPopupMenuSelectionFromUser(*menu, wxPoint(ptClient.x, ptClient.y));
  return id == wxID_NONE ? 0 : DesignIdFromWx(id);
}
