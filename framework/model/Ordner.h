#pragma once
// The folder node of the project tree: a label, a description and a sort
// flag, with sub-folders and entries in two child arrays ("Ordner",
// "Eintrag"). The top-level folders are the navigation pages; each has a
// page kind 1 to 5, preset or recognised from its label (PageFolders.h).
//
// The project root shares this file's child-array access, attaching,
// children test, pasting into the node and the two creation commands; the
// static members below take the node and its arrays for that.
#include "framework/model/AppTreeEntry.h"
#include "platform/mfc/CString.h"
#include "resources/ResourceIds.h"

class CEintrag;

// Its context menu is IDR_MENU_ORDNER with the ID_ORDNER_* commands
// (resources/ResourceIds.h).

class COrdner : public CAppTreeEntry {
  DECLARE_SERIAL(COrdner)

 public:
  static constexpr int kClassVersion = 1;

  COrdner() = default;
  // Label, description, sort flag and page kind; no children, no data note,
  // fresh version fields.
  COrdner(const COrdner& other);
  COrdner& operator=(const COrdner&) = delete;
  // Deletes both child arrays with their elements.
  ~COrdner() override;

  void Serialize(CArchive& ar) override;
  void InsertChildrenIntoTree(CTreeCtrl* pTree, HTREEITEM hParent, UINT nFlags) override;
  void InsertIntoTree(CTreeCtrl* pTree, HTREEITEM hParent, UINT nFlags) override;
  // Label, description and sort flag; page kind and children are not compared.
  BOOL IsEqual(const CTreeEntry* pOther) const override;
  CObArray* GetChildArray(const CString& strName) override;
  CString GetChildArrayName(const CObArray* pArray) const override;
  CMenu* GetContextMenu() override;
  CTreeEntry* Clone() const override;
  void AttachToDocument(CDocument* pDocument) override;
  BOOL OnCommand(UINT nID, LPARAM lParam, CTreeDocument* pDocument) override;
  BOOL PasteAsSibling(COleDataObject* pDataObject) override;
  BOOL PasteInto() override;
  void CopyToClipboard() override;
  void InitNew() override;
  BOOL OnUpdateCommand(UINT nID, CCmdUI* pCmdUI) override;
  BOOL HasChildren(BOOL bVisibleOnly) const override;
  CString GetDisplayText() const override;
  CString GetHelpTopic() const override;
  int GetImageIndex() const override { return 1; }
  void DeleteChildren() override;
  UINT GetClipboardFormat() const override;
  BOOL ReadXml(const tinyxml2::XMLElement* pElement, CTreeEntry* pParent) override;
  BOOL CanPaste(COleDataObject* pDataObject) override;
  BOOL WriteXml(tinyxml2::XMLElement* pParent, const CString& strName) override;
  CString GetTypeName() const override;
  // The page view of the page kind while the navigation layout is on and the
  // folder sits directly under the project root; the folder form otherwise.
  CString GetFormViewClass() const override;
  CObArray* GetChildArrayAt(int nIndex) override;

  // The preset kind, else the kind recognised from the label; 0 for none.
  int GetPageKind() const;
  void SetPageKind(int nKind) { m_nPageKind = nKind; }
  // The page's description in the user-interface language; for kind 0 the
  // folder's own description.
  CString GetPageDescription() const;
  // The entries of the whole subtree.
  UINT CountEntries() const;

  // The creation commands, on a root or a folder (the new node's parent)
  // with one of its child arrays: a new folder or entry (InitNew) appended
  // at the end, selected with its form activated; the document is marked
  // modified. Nothing without a document.
  static void AddNewFolder(CTreeEntry* pParent, CObArray*& rpFolders);
  static void AddNewEntry(CTreeEntry* pParent, CObArray*& rpEntries);
  void AddNewFolder() { AddNewFolder(this, m_pOrdner); }
  void AddNewEntry() { AddNewEntry(this, m_pEintraege); }

  // Shared with the project root.
  static CObArray* GetChildArrayOf(const CString& strName, CObArray*& rpFolders, CObArray*& rpEntries);
  static CString GetChildArrayNameOf(const CObArray* pArray, const CObArray* pFolders, const CObArray* pEntries);
  static void AttachNodeToDocument(CTreeEntry* pNode, CDocument* pDocument, CObArray* pFolders, CObArray* pEntries);
  static BOOL NodeHasChildren(const CObArray* pFolders, const CObArray* pEntries);
  static UINT CountEntriesOf(const CObArray* pFolders, const CObArray* pEntries);
  static BOOL CanPasteInto(COleDataObject* pDataObject);
  // Pastes the clipboard's folder or entry as the last child of the node;
  // the clipboard is read and the pasted object built before anything is
  // inserted, so a failed paste changes nothing. TRUE when something was pasted.
  static BOOL PasteIntoNode(CTreeEntry* pNode, CObArray*& rpFolders, CObArray*& rpEntries);

  CObArray* GetFolderArray() const { return m_pOrdner; }
  CObArray* GetEntryArray() const { return m_pEintraege; }

  CString m_strBezeichnung;
  CString m_strBeschreibung;
  int m_bAlphabetischSortieren = 0;
  int m_nClassVersion = kClassVersion;
  int m_nReadVersion = kClassVersion;

 private:
  int m_nPageKind = 0;
  CObArray* m_pOrdner = nullptr;
  CObArray* m_pEintraege = nullptr;
};

// The registered clipboard format "Kelvaro_Ordner".
UINT GetOrdnerClipboardFormat();

// A new folder with its whole subtree read from the data's "Ordner" element
// (the first one inside the first top-level element), with pParent as its
// parent but in no array and without a document; null when there is none.
COrdner* CreateOrdnerFromDataObject(COleDataObject* pDataObject, CTreeEntry* pParent);

// Sorts the array in place by the upper-cased labels of its folders and
// entries (exact comparison by character value; an empty label first).
void SortEntryArrayByLabel(CObArray* pArray);
