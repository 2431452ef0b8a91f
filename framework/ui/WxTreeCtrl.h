#pragma once
// The model's tree control over a wxTreeCtrl. The toolkit's tree has one
// root; the model's has any number of top-level items, so the toolkit root
// stays hidden and stands for TVI_ROOT. Item handles are the toolkit's item
// ids; an item's parameter is kept in the item's data.
#include <wx/treectrl.h>

#include "framework/model/UiInterfaces.h"

class CWxTreeCtrl : public CTreeCtrl {
 public:
  // The tree must have the wxTR_HIDE_ROOT style; it is given its hidden root.
  explicit CWxTreeCtrl(wxTreeCtrl* pTree);
  ~CWxTreeCtrl() override = default;

  using CTreeCtrl::InsertItem;
  HTREEITEM InsertItem(UINT nMask, LPCTSTR lpszItem, int nImage, int nSelectedImage, UINT nState, UINT nStateMask,
                       LPARAM lParam, HTREEITEM hParent, HTREEITEM hInsertAfter) override;
  BOOL DeleteItem(HTREEITEM hItem) override;
  BOOL DeleteAllItems() override;
  HTREEITEM GetNextItem(HTREEITEM hItem, UINT nCode) const override;
  DWORD_PTR GetItemData(HTREEITEM hItem) const override;
  BOOL SetItemData(HTREEITEM hItem, DWORD_PTR dwData) override;
  CString GetItemText(HTREEITEM hItem) const override;
  BOOL SetItemText(HTREEITEM hItem, LPCTSTR lpszItem) override;
  BOOL SetItemImage(HTREEITEM hItem, int nImage, int nSelectedImage) override;
  BOOL Expand(HTREEITEM hItem, UINT nCode) override;
  BOOL SelectItem(HTREEITEM hItem) override;
  BOOL EnsureVisible(HTREEITEM hItem) override;

  wxTreeCtrl* GetWxTree() const { return m_pTree; }
  static wxTreeItemId ItemToWx(HTREEITEM hItem) { return wxTreeItemId(static_cast<void*>(hItem)); }
  static HTREEITEM ItemFromWx(const wxTreeItemId& id) { return static_cast<HTREEITEM>(id.GetID()); }

 private:
  wxTreeItemId Root();
  wxTreeItemId ParentOf(HTREEITEM hParent);
  bool IsOurs(HTREEITEM hItem) const;

  wxTreeCtrl* m_pTree;
};
