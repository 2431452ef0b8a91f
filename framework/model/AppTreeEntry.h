#pragma once
// The program's own base of its node kinds (project root, folder, entry):
// deleting an entry with its confirmation question, the status caption on
// activation, and the child-array helpers that the node kinds with children
// share.
#include "framework/model/TreeEntry.h"
#include "framework/model/UiInterfaces.h"
#include "platform/mfc/Collections.h"

class CAppTreeEntry : public CTreeEntry {
  DECLARE_DYNCREATE(CAppTreeEntry)

 public:
  CAppTreeEntry() = default;
  CAppTreeEntry(const CAppTreeEntry& other) = default;

  // Lets the project root of the entry's top document refresh its status
  // caption; nothing when that document's root is no project root.
  void Activate() override;

  // Asks "Eintrag wirklich löschen?" (string 19050) and deletes on Yes. An
  // entry that may not be deleted gets string 19049 instead. TRUE when the
  // entry was deleted (the object is gone then).
  virtual BOOL AskAndDelete();
  // Deletes without asking: takes the entry out of its owner array, tells
  // the views of it and of every entry removed with it, marks the document
  // modified and deletes the object. FALSE (nothing changed) when it may not
  // be deleted or is in no owner array.
  virtual BOOL Delete();
};

// Inserts the entry's own item (its display text and image, after
// UpdateBeforeDisplay) as the last child of hParent; the new item, or null
// without a tree control or when the control refuses it.
HTREEITEM InsertEntryItem(CTreeEntry* pEntry, CTreeCtrl* pTree, HTREEITEM hParent);
// Inserts every visible tree entry of the array into the tree control, in
// order. Nothing for a null array or tree control.
void InsertArrayIntoTree(CObArray* pArray, CTreeCtrl* pTree, HTREEITEM hParent, UINT nFlags);
// Attaches every tree entry of the array to the document, in order.
void AttachArrayToDocument(CObArray* pArray, CDocument* pDocument);
// Deletes every element and the array, and leaves the pointer null.
void DeleteEntryArray(CObArray*& rpArray);
// The index of the entry in the array; -1 when absent or the array is null.
INT_PTR FindEntryIndex(const CObArray* pArray, const CObject* pEntry);

// Hint 5 with a CTreeMark of the mode (0: select, 1: select and activate the
// form) for the entry, to all views of its top document; nothing without one.
void SendMarkHint(CTreeEntry* pEntry, int nMode);

// Loading a record: a stored version above the class's own is refused with
// the message "Die Datei wurde mit einer neueren Programmversion erstellt." /
// "This file was created with a newer version of the program." and a
// CArchiveException badSchema.
void ThrowIfNewerVersion(CArchive& ar, int nVersion, int nClassVersion);
