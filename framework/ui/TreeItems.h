#pragma once
// Item helpers of the project tree over the model's tree control: every
// item's parameter is the entry it shows, or 0 for a placeholder child that
// only makes its parent expandable. Also the document title that shows the
// unsaved state ("name*").
#include "framework/model/UiInterfaces.h"

class CDocument;
class CTreeDocument;
class CTreeEntry;

// The first item showing the entry, walking depth first from hStart (from
// the first root item when hStart is null) to the end of the whole tree;
// null when none does.
HTREEITEM FindItemOfEntry(const CTreeCtrl& tree, const CTreeEntry* pEntry, HTREEITEM hStart = nullptr);
void DeleteChildItems(CTreeCtrl& tree, HTREEITEM hItem);
void DeleteDummyChildren(CTreeCtrl& tree, HTREEITEM hItem);
BOOL HasDummyChild(const CTreeCtrl& tree, HTREEITEM hItem);
// A placeholder as first child, only when the item has no children yet.
void InsertDummyChild(CTreeCtrl& tree, HTREEITEM hItem);

// The document type's name of the active language ("Projekt" / "Project"):
// the second field of string 129.
CString GetDocumentTypeName();
// The file name of the document's path; without one its title less the
// trailing asterisks; when that is empty the document type's name, and
// string 19058 ("unbenannt") when even that is empty.
CString GetDocumentTitleBase(const CDocument& document);
// The title for the modified state: the base, with "*" when modified.
CString GetDocumentTitle(CDocument& document);
// Registers an observer that retitles the document (with its base, never
// the marker) whenever its modified flag is set; the returned object belongs to the document's observer list
// (remove it with CTreeDocument::RemoveNotify and deletion).
class CDocumentNotify;
CDocumentNotify* InstallTitleObserver(CTreeDocument* pDocument);
