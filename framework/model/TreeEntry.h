#pragma once
// The base of every node of a project tree. It holds what every node has:
// its place (the parent and the parent's child array that holds it), the
// document it is attached to, its data note with the running number, and a
// few flags; and it declares the operations through which the tree view,
// the form views, the main frame and the project files treat every node
// kind alike. The base has no children: node kinds with children keep their
// own child arrays (CObArray of CTreeEntry, display order, owned by the
// node) and expose them through GetChildArray / GetChildArrayAt.
//
// Conventions of the operations:
// - Serialize stores the node's own record; child arrays go through
//   StoreChildArray / LoadChildArray, which skip them in clone archives
//   (archive file name "."), so a clone carries no children.
// - Clone makes an unattached copy through an in-memory archive; IsEqual
//   compares the stored bytes (node kinds compare their fields instead).
// - ReadXml / WriteXml read and write the node's element (tinyxml2).
// - Changes reach the views as hints through the top document
//   (TreeHints.h); entries never talk to a view directly.
#include <functional>

#include "framework/model/UiInterfaces.h"
#include "platform/mfc/Collections.h"
#include "platform/mfc/CString.h"
#include "platform/mfc/Object.h"

namespace tinyxml2 {
class XMLElement;
}

class CArchive;
class CDataNote;
class CDocument;
class CSpider;
class CToTop;
class CTreeDocument;

class CTreeEntry : public CObject {
  DECLARE_SERIAL(CTreeEntry)

 public:
  CTreeEntry() = default;
  // Copies the flags only: the copy has no data note, parent, owner array
  // or document, so attaching it gives it a number of its own.
  CTreeEntry(const CTreeEntry& other);
  CTreeEntry& operator=(const CTreeEntry& other);
  // Deletes the data note; children are the node kind's business.
  ~CTreeEntry() override;

  // Stores and loads nothing in the base.
  void Serialize(CArchive& ar) override;

  // Hook: after a form view has stored its fields into the entry.
  virtual void OnAfterEdit() {}
  // With a document: creates the data note (type "DataNote", the document's
  // next running number) or raises the document's counter to the note's.
  virtual void UpdateDataNote();
  virtual BOOL IsEditAllowed();
  // Without a document TRUE. Otherwise: data note, the document's
  // OnEntryModified, a CTree_modified visitor to the parent; the document's result.
  virtual BOOL NotifyModified();

  // Visitors.
  virtual BOOL PassToParent(CToTop* pVisitor);
  virtual BOOL AcceptSpider(CSpider* pVisitor);
  // strPath: child-array names joined by "\" ("Ordner\Eintrag").
  virtual BOOL AcceptAlongPath(const CString& strPath, CSpider* pVisitor);
  virtual BOOL AcceptToTop(CToTop* pVisitor);

  // Tree control.
  virtual void InsertChildrenIntoTree(CTreeCtrl* pTree, HTREEITEM hParent, UINT nFlags);
  virtual void InsertIntoTree(CTreeCtrl* pTree, HTREEITEM hParent, UINT nFlags);

  virtual BOOL IsEqual(const CTreeEntry* pOther) const;
  // The child array of that name ("Ordner", "Eintrag"); null when none.
  virtual CObArray* GetChildArray(const CString& strName);
  // The name of one of this node's child arrays; empty when it is none of them.
  virtual CString GetChildArrayName(const CObArray* pArray) const;
  // The process-wide menu of the node kind, prepared for this entry; null when none.
  virtual CMenu* GetContextMenu();
  // A new, unattached copy without children; the caller owns it. Archive
  // and memory exceptions pass to the caller.
  virtual CTreeEntry* Clone() const;
  // Hook: after the context menu was shown.
  virtual void ReleaseContextMenu(CMenu* /*pMenu*/) {}
  virtual CTreeDocument* GetTopDocument();
  // Stores the document when it is a CTreeDocument (else null), clears the
  // top-document cache and, with a document, updates the data note. Roots
  // and folders attach their children too.
  virtual void AttachToDocument(CDocument* pDocument);
  // The own document, else the first one found through the parents.
  virtual CTreeDocument* GetDocument();
  virtual BOOL IsModified() const { return m_bModified; }
  // Hook: after insertion into a child array or reading from a file.
  virtual void OnInserted() {}
  // Hook: on every ancestor of a newly selected entry.
  virtual void OnChildSelected() {}
  virtual BOOL OnCommand(UINT nID, LPARAM lParam, CTreeDocument* pDocument);
  virtual void MarkModified() { m_bModified = 1; }
  // Called by the node kind just before it takes this entry out of its
  // child array: the document's OnDocumentChanged, the removed-entry
  // registry for every entry of the subtree (deepest first), and a
  // CTree_modified visitor upwards unless a bulk change is under way.
  virtual void BeforeRemove();
  virtual BOOL PasteAsSibling(COleDataObject* pDataObject);
  virtual BOOL PasteInto();
  virtual void CopyToClipboard() {}
  // pChangedCopy is not used; with a document: its OnDocumentChanged.
  virtual void ReportChange(CTreeEntry* pChangedCopy);
  virtual void InitNew() {}
  virtual void Reset() {}
  virtual void Activate() {}
  virtual void OnCheckChanged() {}
  virtual BOOL OnUpdateCommand(UINT nID, CCmdUI* pCmdUI);
  virtual void OnExpanding(HTREEITEM /*hItem*/) {}
  virtual BOOL HasChildren(BOOL bVisibleOnly) const;
  virtual BOOL IsChanged() const { return m_bChanged; }
  virtual void SetChanged(BOOL bChanged) { m_bChanged = bChanged; }
  virtual CTreeEntry* GetParentEntry() const { return m_pParent; }
  virtual void SetParentEntry(CTreeEntry* pParent) { m_pParent = pParent; }
  virtual CObArray* GetOwnerArray() const { return m_pOwnerArray; }
  virtual void SetOwnerArray(CObArray* pArray) { m_pOwnerArray = pArray; }
  virtual CString GetDisplayText() const;
  virtual CString GetHelpTopic() const;
  virtual int GetImageIndex() const { return 0; }
  virtual void UpdateBeforeDisplay() {}
  virtual void OnStoreFormData(IFormView* /*pFormView*/) {}
  virtual void DeleteChildren() {}
  // Reads one CObArray into rpArray (replacing and deleting a previous one
  // with its elements). Elements that are no tree entries are dropped and
  // deleted; the others get this entry as parent, the array as owner array
  // and this entry's own document. Nothing when bChildren is FALSE.
  virtual BOOL LoadChildArray(CArchive& ar, CObArray*& rpArray, BOOL bChildren);
  // The entry as XML text (EntryToXmlText) under GetClipboardFormat, as a
  // UTF-16 block with a terminating zero. FALSE when the node kind has no
  // clipboard format or the block cannot be made.
  virtual BOOL PutOnClipboardData(COleDataSource* pDataSource);
  // Writes the array (creating an empty one when rpArray is null).
  // Nothing when bChildren is FALSE.
  virtual BOOL StoreChildArray(CArchive& ar, CObArray*& rpArray, BOOL bChildren);
  virtual BOOL AreNotificationsEnabled() const { return m_bNotifications; }
  virtual void EnableNotifications(BOOL bEnable) { m_bNotifications = bEnable; }
  virtual BOOL CanDelete() const { return TRUE; }
  virtual BOOL IsChangeable() const { return TRUE; }
  // CanDelete, after waiting up to 2000 ms (pumping messages every 10 ms)
  // for the busy counter to drop; FALSE when it stays raised.
  virtual BOOL CanDeleteNow() const;
  virtual BOOL IsVisibleInTree() const { return TRUE; }
  // The document's bulk-change flag; without a document nothing is set and
  // the flag reads TRUE.
  virtual void SetBulkChange(BOOL bBulk);
  virtual BOOL IsBulkChange();
  virtual UINT GetClipboardFormat() const { return 0; }
  virtual BOOL ReadXml(const tinyxml2::XMLElement* pElement, CTreeEntry* pParent);
  virtual BOOL CanPaste(COleDataObject* pDataObject);
  // Writes the entry as a child element strName of pParent.
  virtual BOOL WriteXml(tinyxml2::XMLElement* pParent, const CString& strName);
  // "ProjektRoot", "Ordner", "Eintrag"; empty in the base.
  virtual CString GetTypeName() const;
  // The class name of the form view that shows the entry (the user-interface
  // layer creates it by that name); empty when none.
  virtual CString GetFormViewClass() const;
  // Hook: called by CPrepareMove before the entry is moved by drag and drop.
  virtual void PrepareMove() {}
  // The child arrays in order (0, 1, ...); null for an array the node does
  // not hold (yet) and past the last. Walks of a whole subtree ask the
  // indexes 0 to kMaxChildArrays - 1; roots and folders override.
  virtual CObArray* GetChildArrayAt(int nIndex);
  static constexpr int kMaxChildArrays = 8;

  // Rebuilds and expands this entry's item when it is a top-level item.
  void ExpandInTree(CTreeCtrl* pTree);

  // The data note (owned; null until a document numbers the entry).
  CDataNote* GetDataNote() const { return m_pDataNote; }
  // Replaces the note (deleting the old one); the entry owns the new one.
  void SetDataNote(CDataNote* pNote);
  // The document pointer the entry itself holds (no search through parents).
  CTreeDocument* GetOwnDocument() const { return m_pDocument; }

 private:
  CDataNote* m_pDataNote = nullptr;
  BOOL m_bModified = 0;
  BOOL m_bChanged = 0;
  CTreeEntry* m_pParent = nullptr;
  CObArray* m_pOwnerArray = nullptr;
  BOOL m_bNotifications = 1;
  CTreeDocument* m_pDocument = nullptr;
  CTreeDocument* m_pTopDocument = nullptr;
};

// The first document on the way up from pEntry through its parents; null
// for a null entry or when none has one.
CTreeDocument* FindDocumentOfEntry(CTreeEntry* pEntry);

// Appends pEntry to the parent's child array (creating the array through
// rpArray when it is null), sets its parent and owner array, attaches it to
// the parent's document, sends hint 3 (and marks the document modified)
// when bSendHint is set, and calls OnInserted.
void InsertChildEntry(CTreeEntry* pEntry, CObArray*& rpArray, CTreeEntry* pParent, BOOL bSendHint);

// Hint 3 for an entry that was put under pParent by other means (pasting
// after a sibling, duplicating, dropping); marks the document modified.
void SendInsertHint(CTreeEntry* pEntry, CTreeEntry* pParent);

// Calls fn for every entry of the subtree below pEntry (not pEntry itself),
// children before their parent, arrays in GetChildArrayAt order (missing
// arrays skipped).
void ForEachDescendant(CTreeEntry* pEntry, const std::function<void(CTreeEntry*)>& fn);

// The entry as the clipboard's XML text: a declaration with the version
// only, an element "Root" holding the entry's element (WriteXml with
// GetTypeName), printed with four blanks of indentation per level.
CString EntryToXmlText(CTreeEntry* pEntry);

// FALSE for null and for the all-ones pointer value.
BOOL IsValidEntryPointer(const void* pPointer);
