#include "framework/ui/WxTreeCtrl.h"

#include "framework/ui/WxText.h"

namespace {

struct ItemParam : wxTreeItemData {
  explicit ItemParam(LPARAM l) : lParam(l) {}
  LPARAM lParam;
};

bool IsSpecial(HTREEITEM h) { return h == TVI_ROOT || h == TVI_FIRST || h == TVI_LAST || h == TVI_SORT; }

}  // namespace

CWxTreeCtrl::CWxTreeCtrl(wxTreeCtrl* pTree) : m_pTree(pTree) { Root(); }

wxTreeItemId CWxTreeCtrl::Root() {
  wxTreeItemId root = m_pTree->GetRootItem();
  if (!root.IsOk()) root = m_pTree->AddRoot(wxEmptyString);
  return root;
}

bool CWxTreeCtrl::IsOurs(HTREEITEM hItem) const {
  return hItem != nullptr && !IsSpecial(hItem) && ItemToWx(hItem) != m_pTree->GetRootItem();
}

wxTreeItemId CWxTreeCtrl::ParentOf(HTREEITEM hParent) {
  if (hParent == nullptr || hParent == TVI_ROOT) return Root();
  return ItemToWx(hParent);
}

HTREEITEM CWxTreeCtrl::InsertItem(UINT nMask, LPCTSTR lpszItem, int nImage, int nSelectedImage, UINT nState,
                                  UINT nStateMask, LPARAM lParam, HTREEITEM hParent, HTREEITEM hInsertAfter) {
  const wxTreeItemId parent = ParentOf(hParent);
  if (!parent.IsOk()) return nullptr;
  const wxString text = (nMask & TVIF_TEXT) && lpszItem ? wxString(lpszItem) : wxString();
  const int image = (nMask & TVIF_IMAGE) ? nImage : -1;
  const int selImage = (nMask & TVIF_SELECTEDIMAGE) ? nSelectedImage : -1;
  auto* data = new ItemParam((nMask & TVIF_PARAM) ? lParam : 0);
  wxTreeItemId id;
  if (hInsertAfter == TVI_FIRST) {
    id = m_pTree->InsertItem(parent, 0, text, image, selImage, data);
  } else if (hInsertAfter == TVI_SORT) {
    // Before the first sibling whose text sorts after the new one, without
    // regard to case, as the system's sorted insertion does.
    size_t pos = 0;
    wxTreeItemIdValue cookie;
    for (wxTreeItemId c = m_pTree->GetFirstChild(parent, cookie); c.IsOk(); c = m_pTree->GetNextChild(parent, cookie)) {
      if (m_pTree->GetItemText(c).CmpNoCase(text) > 0) break;
      ++pos;
    }
    id = m_pTree->InsertItem(parent, pos, text, image, selImage, data);
  } else if (hInsertAfter == nullptr || hInsertAfter == TVI_LAST || hInsertAfter == TVI_ROOT) {
    id = m_pTree->AppendItem(parent, text, image, selImage, data);
  } else {
    id = m_pTree->InsertItem(parent, ItemToWx(hInsertAfter), text, image, selImage, data);
  }
  if (!id.IsOk()) return nullptr;
  if (nMask & TVIF_STATE) {
    if (nStateMask & TVIS_BOLD) m_pTree->SetItemBold(id, (nState & TVIS_BOLD) != 0);
  }
  if (nMask & TVIF_CHILDREN) m_pTree->SetItemHasChildren(id, true);
  if ((nMask & TVIF_STATE) && (nStateMask & TVIS_SELECTED) && (nState & TVIS_SELECTED)) m_pTree->SelectItem(id);
  return ItemFromWx(id);
}

BOOL CWxTreeCtrl::DeleteItem(HTREEITEM hItem) {
  if (hItem == TVI_ROOT) return DeleteAllItems();
  if (!IsOurs(hItem)) return FALSE;
  m_pTree->Delete(ItemToWx(hItem));
  return TRUE;
}

BOOL CWxTreeCtrl::DeleteAllItems() {
  m_pTree->DeleteChildren(Root());
  return TRUE;
}

HTREEITEM CWxTreeCtrl::GetNextItem(HTREEITEM hItem, UINT nCode) const {
  const wxTreeItemId root = m_pTree->GetRootItem();
  if (!root.IsOk()) return nullptr;
  wxTreeItemIdValue cookie;
  wxTreeItemId r;
  switch (nCode) {
    case TVGN_ROOT:
      r = m_pTree->GetFirstChild(root, cookie);
      break;
    case TVGN_CARET:
      r = m_pTree->GetSelection();
      if (r == root) r = wxTreeItemId();
      break;
    case TVGN_CHILD: {
      const wxTreeItemId of = (hItem == nullptr || hItem == TVI_ROOT) ? root : ItemToWx(hItem);
      r = m_pTree->GetFirstChild(of, cookie);
      break;
    }
    case TVGN_NEXT:
      if (IsOurs(hItem)) r = m_pTree->GetNextSibling(ItemToWx(hItem));
      break;
    case TVGN_PREVIOUS:
      if (IsOurs(hItem)) r = m_pTree->GetPrevSibling(ItemToWx(hItem));
      break;
    case TVGN_PARENT:
      if (IsOurs(hItem)) {
        r = m_pTree->GetItemParent(ItemToWx(hItem));
        if (r == root) r = wxTreeItemId();
      }
      break;
    default:
      break;
  }
  return r.IsOk() ? ItemFromWx(r) : nullptr;
}

DWORD_PTR CWxTreeCtrl::GetItemData(HTREEITEM hItem) const {
  if (!IsOurs(hItem)) return 0;
  auto* data = static_cast<ItemParam*>(m_pTree->GetItemData(ItemToWx(hItem)));
  return data ? static_cast<DWORD_PTR>(data->lParam) : 0;
}

BOOL CWxTreeCtrl::SetItemData(HTREEITEM hItem, DWORD_PTR dwData) {
  if (!IsOurs(hItem)) return FALSE;
  // The toolkit does not free replaced item data: change the value in place.
  if (auto* data = static_cast<ItemParam*>(m_pTree->GetItemData(ItemToWx(hItem)))) {
    data->lParam = static_cast<LPARAM>(dwData);
  } else {
    m_pTree->SetItemData(ItemToWx(hItem), new ItemParam(static_cast<LPARAM>(dwData)));
  }
  return TRUE;
}

CString CWxTreeCtrl::GetItemText(HTREEITEM hItem) const {
  return IsOurs(hItem) ? FromWx(m_pTree->GetItemText(ItemToWx(hItem))) : CString();
}

BOOL CWxTreeCtrl::SetItemText(HTREEITEM hItem, LPCTSTR lpszItem) {
  if (!IsOurs(hItem)) return FALSE;
  m_pTree->SetItemText(ItemToWx(hItem), lpszItem ? wxString(lpszItem) : wxString());
  return TRUE;
}

BOOL CWxTreeCtrl::SetItemImage(HTREEITEM hItem, int nImage, int nSelectedImage) {
  if (!IsOurs(hItem)) return FALSE;
  m_pTree->SetItemImage(ItemToWx(hItem), nImage, wxTreeItemIcon_Normal);
  m_pTree->SetItemImage(ItemToWx(hItem), nSelectedImage, wxTreeItemIcon_Selected);
  return TRUE;
}

BOOL CWxTreeCtrl::Expand(HTREEITEM hItem, UINT nCode) {
  if (!IsOurs(hItem)) return FALSE;
  const wxTreeItemId id = ItemToWx(hItem);
  switch (nCode) {
    case TVE_EXPAND:
      m_pTree->Expand(id);
      return TRUE;
    case TVE_COLLAPSE:
      m_pTree->Collapse(id);
      return TRUE;
    case TVE_TOGGLE:
      m_pTree->Toggle(id);
      return TRUE;
    default:
      return FALSE;
  }
}

BOOL CWxTreeCtrl::SelectItem(HTREEITEM hItem) {
  if (hItem == nullptr) {
    m_pTree->UnselectAll();
    return TRUE;
  }
  if (!IsOurs(hItem)) return FALSE;
  m_pTree->SelectItem(ItemToWx(hItem));
  return TRUE;
}

BOOL CWxTreeCtrl::EnsureVisible(HTREEITEM hItem) {
  if (!IsOurs(hItem)) return FALSE;
  m_pTree->EnsureVisible(ItemToWx(hItem));
  return TRUE;
}
