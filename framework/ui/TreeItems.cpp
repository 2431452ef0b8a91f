/*
 * Keeps the project tree's items in step with entries through the pointer stored as item data, and
 * builds the document's title. Item data 0 marks a dummy child, and the dummy functions rely on
 * that value alone. Titles have two forms: the base name, which the observer writes back to the
 * document, and the same name with a star for a modified document.
 */
#include "framework/ui/TreeItems.h"

#include "framework/model/Document.h"
#include "framework/model/Notifications.h"
#include "framework/model/TreeDocument.h"
#include "framework/model/TreeEntry.h"
#include "framework/util/JobList.h"
#include "framework/util/ProgramFolders.h"
#include "resources/ActiveResourceModule.h"

// Walks depth first without recursion. A start item does not limit the search to its subtree: it
// goes on through all items that follow. A null entry matches the first item whose data is 0.
HTREEITEM FindItemOfEntry(const CTreeCtrl& tree, const CTreeEntry* pEntry, HTREEITEM hStart) {
  HTREEITEM h = hStart ? hStart : tree.GetRootItem();
  if (!h) return nullptr;
  const auto matches = [&](HTREEITEM item) { return tree.GetItemData(item) == reinterpret_cast<DWORD_PTR>(pEntry); };
  while (h) {
    if (matches(h)) return h;
    if (HTREEITEM child = tree.GetChildItem(h)) {
      h = child;
      continue;
    }
    // Next sibling, else the next sibling of the nearest ancestor that has one.
    HTREEITEM up = h;
    h = nullptr;
    while (up && !h) {
      h = tree.GetNextSiblingItem(up);
      if (!h) up = tree.GetParentItem(up);
    }
  }
  return nullptr;
}

void DeleteChildItems(CTreeCtrl& tree, HTREEITEM hItem) {
  if (!hItem) return;
  while (HTREEITEM c = tree.GetChildItem(hItem)) {
    // A refused deletion would return the same first child forever, so it ends the loop.
    if (!tree.DeleteItem(c)) break;
  }
}

void DeleteDummyChildren(CTreeCtrl& tree, HTREEITEM hItem) {
  if (!hItem) return;
  HTREEITEM c = tree.GetChildItem(hItem);
  while (c) {
    // Fetched before the deletion, after which the current handle is no longer valid.
    HTREEITEM next = tree.GetNextSiblingItem(c);
    if (tree.GetItemData(c) == 0) tree.DeleteItem(c);
    c = next;
  }
}

BOOL HasDummyChild(const CTreeCtrl& tree, HTREEITEM hItem) {
  if (!hItem) return FALSE;
  for (HTREEITEM c = tree.GetChildItem(hItem); c; c = tree.GetNextSiblingItem(c))
    if (tree.GetItemData(c) == 0) return TRUE;
  return FALSE;
}

void InsertDummyChild(CTreeCtrl& tree, HTREEITEM hItem) {
  // Any existing child, dummy or real, prevents another, so repeated calls add only one.
  if (!hItem || tree.GetChildItem(hItem)) return;
  if (HTREEITEM c = tree.InsertItem(L"", hItem, TVI_FIRST)) tree.SetItemData(c, 0);
}

// The document name of the project's file type (second field of string 129).
CString GetDocumentTypeName() {
  // For "A\nB\nC" the result is "B"; without a second line break it is the rest, and without a
  // first it is empty.
  const CString s = LoadResString(129);
  int start = s.Find(L'\n');
  if (start < 0) return CString();
  ++start;
  const int end = s.Find(L'\n', start);
  return end < 0 ? s.Mid(start) : s.Mid(start, end - start);
}

// Tries the file name, then the title without trailing stars ("Plan**" gives "Plan"), then the
// type name, then string 19058. Dropping the stars keeps GetDocumentTitle from adding one to
// another.
CString GetDocumentTitleBase(const CDocument& document) {
  if (!document.GetPathName().IsEmpty()) return GetFileNameWithExt(document.GetPathName());
  CString title = document.GetTitle();
  int n = title.GetLength();
  while (n > 0 && title[n - 1] == L'*') --n;
  title = title.Left(n);
  if (!title.IsEmpty()) return title;
  const CString docName = GetDocumentTypeName();
  return docName.IsEmpty() ? LoadResString(19058) : docName;
}

CString GetDocumentTitle(CDocument& document) {
  CString title = GetDocumentTitleBase(document);
  if (document.IsModified()) title += L"*";
  return title;
}

CDocumentNotify* InstallTitleObserver(CTreeDocument* pDocument) {
  if (!pDocument) return nullptr;
  auto* pNotify = new CDocumentNotify(
      [](CTreeDocument* pDoc) {
        if (!pDoc) return;
        // The title names the document, so it proposes the file name and is
        // asked about at closing: the modified state is shown by the window
        // (GetDocumentTitle), never kept in the title.
        const CString title = GetDocumentTitleBase(*pDoc);
        // The title is worked out now and copied into the job; SetTitle runs when the job does.
        PostJob(
            1, [pDoc, title] { pDoc->SetTitle(title); }, CString());
      },
      nullptr);
  pDocument->AddNotify(pNotify);
  return pNotify;
}
