/*
 * Keeps menus as trees of items in memory, where a popup item owns its submenu. CMenu::LoadMenu
 * hands the resource number to the installed loader; LoadMenuFromResources has the form of such a
 * loader and builds the items from a menu template. State and text queries, enabling and checking
 * go through FindItem, which takes either a position in this menu or a command ID searched through
 * the popups as well.
 */
#include <utility>

#include "framework/model/UiInterfaces.h"
#include "resources/ActiveResourceModule.h"

namespace {

MenuResourceLoader& GetMenuLoader() {
  static MenuResourceLoader loader;
  return loader;
}

// Treated as one state: both bits are cleared before new ones are set, so MF_ENABLED, which is 0,
// removes either.
constexpr UINT kEnableBits = MF_GRAYED | MF_DISABLED;

static_assert(kMenuItemGrayed == MF_GRAYED && kMenuItemDisabled == MF_DISABLED && kMenuItemChecked == MF_CHECKED,
              "resource menu flags pass into CMenu unchanged");

void AppendTemplateItems(CMenu& menu, const std::vector<MenuTemplateItem>& items) {
  for (const MenuTemplateItem& item : items) {
    switch (item.kind) {
      case MenuItemKind::Separator:
        menu.AppendMenu(MF_SEPARATOR);
        break;
      case MenuItemKind::Command:
        menu.AppendMenu(MF_STRING | item.nFlags, item.nCommandId, item.strText);
        break;
      case MenuItemKind::Popup:
        // The popup is filled after it was appended. Its address holds even if the item list
        // grows, because the item keeps it through a unique_ptr.
        AppendTemplateItems(*menu.AppendPopup(item.strText), item.items);
        if (item.nFlags & kEnableBits) {
          // AppendPopup takes no flags, and a popup has no command ID to search for, so the state
          // is set by position: with three items the new one is at 2.
          menu.EnableMenuItem(static_cast<UINT>(menu.GetMenuItemCount() - 1), MF_BYPOSITION | item.nFlags);
        }
        break;
    }
  }
}

}  // namespace

void SetMenuResourceLoader(MenuResourceLoader loader) { GetMenuLoader() = std::move(loader); }

BOOL LoadMenuFromResources(UINT nIDResource, CMenu& menu) {
  MenuTemplate resource;
  // Read before the menu is touched, so a missing template leaves the menu as it was.
  if (!LoadMenuTemplate(nIDResource, resource)) return FALSE;
  menu.CreateMenu();
  AppendTemplateItems(menu, resource.items);
  return TRUE;
}

// Popups are copied recursively, so the two menus share no submenu and changing one does not
// affect the other.
CMenu::CMenu(const CMenu& other) : m_bExists(other.m_bExists) {
  for (const Item& item : other.m_items) {
    Item copy;
    copy.nFlags = item.nFlags;
    copy.nID = item.nID;
    copy.strText = item.strText;
    if (item.pPopup) copy.pPopup = std::make_unique<CMenu>(*item.pPopup);
    m_items.push_back(std::move(copy));
  }
}

CMenu& CMenu::operator=(const CMenu& other) {
  if (this != &other) {
    // Copying first keeps the target intact if the copy throws, and allows assigning a menu's own
    // submenu to it, whose source dies with the old items.
    CMenu copy(other);
    *this = std::move(copy);
  }
  return *this;
}

BOOL CMenu::CreateMenu() {
  m_items.clear();
  // An empty menu still exists: GetMenuItemCount gives 0 for it, but -1 after DestroyMenu.
  m_bExists = TRUE;
  return TRUE;
}

BOOL CMenu::DestroyMenu() {
  const BOOL bExisted = m_bExists;
  m_items.clear();
  m_bExists = FALSE;
  return bExisted;
}

BOOL CMenu::LoadMenu(UINT nIDResource) {
  DestroyMenu();
  MenuResourceLoader& loader = GetMenuLoader();
  if (!loader) return FALSE;
  if (!loader(nIDResource, *this)) {
    // A loader may have appended some items before failing; these must not remain.
    DestroyMenu();
    return FALSE;
  }
  m_bExists = TRUE;
  return TRUE;
}

BOOL CMenu::AppendMenu(UINT nFlags, UINT_PTR nIDNewItem, LPCTSTR lpszNewItem) {
  if (nFlags & MF_POPUP) return FALSE;  // popups go through AppendPopup
  m_bExists = TRUE;
  Item item;
  item.nFlags = nFlags;
  // A separator keeps neither ID nor text, whatever the caller passes.
  item.nID = (nFlags & MF_SEPARATOR) ? 0 : static_cast<UINT>(nIDNewItem);
  if (lpszNewItem && !(nFlags & MF_SEPARATOR)) item.strText = lpszNewItem;
  m_items.push_back(std::move(item));
  return TRUE;
}

CMenu* CMenu::AppendPopup(LPCTSTR lpszText) {
  m_bExists = TRUE;
  Item item;
  item.nFlags = MF_POPUP;
  item.nID = static_cast<UINT>(-1);
  if (lpszText) item.strText = lpszText;
  item.pPopup = std::make_unique<CMenu>();
  item.pPopup->CreateMenu();
  // Taken before the move, which leaves item.pPopup null. The menu stays the owner; the pointer
  // dies with its item.
  CMenu* pPopup = item.pPopup.get();
  m_items.push_back(std::move(item));
  return pPopup;
}

BOOL CMenu::RemoveMenu(UINT nPosition, UINT nFlags) {
  // A position counts in this menu only, and removing a popup this way destroys its submenu.
  // Otherwise the first command with that ID goes, found depth first; popups themselves are not
  // matched.
  if (nFlags & MF_BYPOSITION) {
    if (nPosition >= m_items.size()) return FALSE;
    m_items.erase(m_items.begin() + nPosition);
    return TRUE;
  }
  for (std::size_t i = 0; i < m_items.size(); ++i) {
    if (!m_items[i].pPopup && m_items[i].nID == nPosition && !(m_items[i].nFlags & MF_SEPARATOR)) {
      m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(i));
      return TRUE;
    }
    if (m_items[i].pPopup && m_items[i].pPopup->RemoveMenu(nPosition, nFlags)) return TRUE;
  }
  return FALSE;
}

int CMenu::GetMenuItemCount() const { return m_bExists ? static_cast<int>(m_items.size()) : -1; }

UINT CMenu::GetMenuItemID(int nPos) const {
  // Out of range and popup both give -1; a separator gives its stored 0.
  if (nPos < 0 || static_cast<std::size_t>(nPos) >= m_items.size()) return static_cast<UINT>(-1);
  const Item& item = m_items[static_cast<std::size_t>(nPos)];
  if (item.pPopup) return static_cast<UINT>(-1);
  return item.nID;
}

CMenu* CMenu::GetSubMenu(int nPos) const {
  if (nPos < 0 || static_cast<std::size_t>(nPos) >= m_items.size()) return nullptr;
  return m_items[static_cast<std::size_t>(nPos)].pPopup.get();
}

CMenu::Item* CMenu::FindItem(UINT nIDItem, UINT nFlags) {
  // as_const selects the const overload; without it this method would call itself.
  return const_cast<Item*>(std::as_const(*this).FindItem(nIDItem, nFlags));
}

const CMenu::Item* CMenu::FindItem(UINT nIDItem, UINT nFlags) const {
  if (nFlags & MF_BYPOSITION) return nIDItem < m_items.size() ? &m_items[nIDItem] : nullptr;
  // By command: the popups are searched too, depth first, as the system does.
  for (const Item& item : m_items) {
    if (item.pPopup) {
      if (const Item* found = item.pPopup->FindItem(nIDItem, nFlags)) return found;
    } else if (!(item.nFlags & MF_SEPARATOR) && item.nID == nIDItem) {
      return &item;
    }
  }
  return nullptr;
}

UINT CMenu::GetMenuState(UINT nIDItem, UINT nFlags) const {
  const Item* item = FindItem(nIDItem, nFlags);
  if (!item) return kMenuItemNotFound;
  UINT state = item->nFlags;
  // The item count of a popup goes above the low byte: three items add 0x300 to the flags.
  if (item->pPopup) state |= static_cast<UINT>(item->pPopup->m_items.size()) << 8;
  return state;
}

CString CMenu::GetMenuString(UINT nIDItem, UINT nFlags) const {
  const Item* item = FindItem(nIDItem, nFlags);
  return item ? item->strText : CString();
}

UINT CMenu::EnableMenuItem(UINT nIDEnableItem, UINT nEnable) {
  // nEnable does two jobs: its MF_BYPOSITION bit tells FindItem how to read the number, its enable
  // bits become the new state.
  Item* item = FindItem(nIDEnableItem, nEnable);
  if (!item) return kMenuItemNotFound;
  const UINT previous = item->nFlags & kEnableBits;
  item->nFlags = (item->nFlags & ~kEnableBits) | (nEnable & kEnableBits);
  return previous;
}

UINT CMenu::CheckMenuItem(UINT nIDCheckItem, UINT nCheck) {
  Item* item = FindItem(nIDCheckItem, nCheck);
  if (!item) return kMenuItemNotFound;
  const UINT previous = item->nFlags & MF_CHECKED;
  // Only the check bit changes, so a greyed item stays grey.
  item->nFlags = (item->nFlags & ~MF_CHECKED) | (nCheck & MF_CHECKED);
  return previous;
}

// Any nonzero bOn is stored as 1, whereas SetCheck keeps its number as given.
void CCmdUI::Enable(BOOL bOn) { m_nEnabled = bOn ? 1 : 0; }
void CCmdUI::SetCheck(int nCheck) { m_nChecked = nCheck; }
void CCmdUI::SetText(LPCTSTR lpszText) { m_strText = lpszText; }
