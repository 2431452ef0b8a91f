#pragma once
// A small node kind and document for the tests of the tree core: an entry
// with a label, a number and two child arrays ("Kind" and "Anderes"), and a
// document that owns one such entry as its root.
#include "framework/model/TreeDocument.h"
#include "framework/model/TreeEntry.h"

namespace tinyxml2 {
class XMLElement;
}

class CModelCoreTestEntry : public CTreeEntry {
  DECLARE_SERIAL(CModelCoreTestEntry)

 public:
  CModelCoreTestEntry() { ++s_nLive; }
  explicit CModelCoreTestEntry(const CString& strLabel, int nValue = 0) : m_strLabel(strLabel), m_nValue(nValue) {
    ++s_nLive;
  }
  ~CModelCoreTestEntry() override;

  void Serialize(CArchive& ar) override;
  CObArray* GetChildArray(const CString& strName) override;
  CObArray* GetChildArrayAt(int nIndex) override;
  CString GetChildArrayName(const CObArray* pArray) const override;
  void AttachToDocument(CDocument* pDocument) override;
  void DeleteChildren() override;
  BOOL HasChildren(BOOL bVisibleOnly) const override;
  CString GetDisplayText() const override { return m_strLabel; }
  CString GetTypeName() const override { return CString(L"TestEintrag"); }
  UINT GetClipboardFormat() const override;
  BOOL WriteXml(tinyxml2::XMLElement* pParent, const CString& strName) override;
  void InsertIntoTree(CTreeCtrl* pTree, HTREEITEM hParent, UINT nFlags) override;
  void InsertChildrenIntoTree(CTreeCtrl* pTree, HTREEITEM hParent, UINT nFlags) override;
  void PrepareMove() override { ++m_nPrepareMoves; }

  // Appends a new child to "Kind" (or "Anderes") through InsertChildEntry.
  CModelCoreTestEntry* AddChild(const CString& strLabel, BOOL bSendHint = TRUE, bool bOther = false);
  // Takes the entry out of its parent and deletes it, the way the program's
  // node kinds delete: before-delete hook, BeforeRemove, removal from the
  // array, delete hints, modified flag, CTree_modified from the parent.
  static BOOL RemoveAndDelete(CTreeEntry* pEntry);

  // Entries of this kind that exist now (for checks that nothing leaks).
  static inline int s_nLive = 0;

  CString m_strLabel;
  int m_nValue = 0;
  CObArray* m_pChildren = nullptr;
  CObArray* m_pOther = nullptr;
  int m_nPrepareMoves = 0;
};

class CModelCoreTestDocument : public CTreeDocument {
  DECLARE_DYNAMIC(CModelCoreTestDocument)

 public:
  CModelCoreTestDocument();
  ~CModelCoreTestDocument() override;

  void Serialize(CArchive& ar) override;
  void DeleteContents() override;
  CTreeEntry* GetRootEntry() override { return m_pRoot; }
  CModelCoreTestEntry* Root() const { return m_pRoot; }

  int m_nBeforeDelete = 0;
  void OnBeforeDeleteEntry(CTreeEntry* pEntry) override {
    ++m_nBeforeDelete;
    CTreeDocument::OnBeforeDeleteEntry(pEntry);
  }

 private:
  CModelCoreTestEntry* m_pRoot;
};
