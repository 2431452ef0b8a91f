/*
 * Gives the tree core a simple node kind to work on, with two child arrays that are handled alike
 * in storing, XML, tree display and deletion. An entry owns the children in its arrays and passes
 * attaching, writing and inserting down to them, so a call on the root reaches the whole tree. The
 * document owns the root and replaces it on loading. A shared counter of living entries goes up in
 * the constructors and down in the destructor, which lets tests find leaks.
 */
#include "ModelCoreTestEntry.h"

#include <tinyxml2.h>

#include <string>

#include "framework/model/DataNote.h"
#include "framework/model/TreeVisitors.h"
#include "platform/mfc/Archive.h"
#include "platform/os/Encoding.h"

IMPLEMENT_SERIAL(CModelCoreTestEntry, CTreeEntry, 1)
IMPLEMENT_DYNAMIC(CModelCoreTestDocument, CTreeDocument)

namespace {

// Takes the pointer by reference and sets it to null, so a second call does nothing. A CObArray
// does not free its elements, so the entries are deleted first.
void DeleteArray(CObArray*& rpArray) {
  if (!rpArray) return;
  for (CObject* p : *rpArray) delete p;
  delete rpArray;
  rpArray = nullptr;
}

}  // namespace

CModelCoreTestEntry::~CModelCoreTestEntry() {
  DeleteChildren();
  --s_nLive;
}

void CModelCoreTestEntry::Serialize(CArchive& ar) {
  // The file name "." asks for the record without its children. Writer and reader must use the
  // same setting, because it decides how the child arrays are stored and read.
  const BOOL bChildren = ar.m_strFileName != L".";
  if (ar.IsStoring()) {
    ar << m_strLabel << m_nValue;
    StoreChildArray(ar, m_pChildren, bChildren);
    StoreChildArray(ar, m_pOther, bChildren);
  } else {
    // The fields come back in exactly the order in which they were stored.
    ar >> m_strLabel >> m_nValue;
    LoadChildArray(ar, m_pChildren, bChildren);
    LoadChildArray(ar, m_pOther, bChildren);
  }
}

CObArray* CModelCoreTestEntry::GetChildArray(const CString& strName) {
  if (strName == L"Kind") return m_pChildren;
  if (strName == L"Anderes") return m_pOther;
  return nullptr;
}

CObArray* CModelCoreTestEntry::GetChildArrayAt(int nIndex) {
  if (nIndex == 0) return m_pChildren;
  if (nIndex == 1) return m_pOther;
  return nullptr;
}

CString CModelCoreTestEntry::GetChildArrayName(const CObArray* pArray) const {
  // Without the null test, a null argument would match an array that has not been created yet.
  if (pArray && pArray == m_pChildren) return CString(L"Kind");
  if (pArray && pArray == m_pOther) return CString(L"Anderes");
  return CString();
}

void CModelCoreTestEntry::AttachToDocument(CDocument* pDocument) {
  // The base class attaches this entry; the loop then goes down through the children, which do the
  // same.
  CTreeEntry::AttachToDocument(pDocument);
  for (CObArray* pArray : {m_pChildren, m_pOther}) {
    if (!pArray) continue;
    for (CObject* p : *pArray) static_cast<CTreeEntry*>(p)->AttachToDocument(pDocument);
  }
}

void CModelCoreTestEntry::DeleteChildren() {
  DeleteArray(m_pChildren);
  DeleteArray(m_pOther);
}

BOOL CModelCoreTestEntry::HasChildren(BOOL /*bVisibleOnly*/) const {
  return ((m_pChildren && !m_pChildren->IsEmpty()) || (m_pOther && !m_pOther->IsEmpty())) ? TRUE : FALSE;
}

// Windows returns the same number each time the same name is registered, so it need not be kept.
UINT CModelCoreTestEntry::GetClipboardFormat() const { return RegisterClipboardFormatW(L"Kelvaro_ModelCoreTest"); }

BOOL CModelCoreTestEntry::WriteXml(tinyxml2::XMLElement* pParent, const CString& strName) {
  tinyxml2::XMLElement* pElement = pParent->GetDocument()->NewElement(kv::os::ToUtf8(strName.GetStdString()).c_str());
  pParent->InsertEndChild(pElement);
  pElement->SetAttribute("Bezeichnung", kv::os::ToUtf8(m_strLabel.GetStdString()).c_str());
  // An entry without a data note is written without the attribute.
  if (GetDataNote()) pElement->SetAttribute("iID", GetDataNote()->GetNumber());
  for (CObArray* pArray : {m_pChildren, m_pOther}) {
    if (!pArray) continue;
    for (CObject* p : *pArray) {
      auto* pChild = static_cast<CTreeEntry*>(p);
      // Children of both arrays become direct child elements under their type name, so the XML
      // does not tell which array they came from.
      pChild->WriteXml(pElement, pChild->GetTypeName());
    }
  }
  return TRUE;
}

void CModelCoreTestEntry::InsertIntoTree(CTreeCtrl* pTree, HTREEITEM hParent, UINT nFlags) {
  if (!pTree) return;
  HTREEITEM hItem = pTree->InsertItem(TVIF_TEXT | TVIF_PARAM, m_strLabel, 0, 0, 0, 0, reinterpret_cast<LPARAM>(this),
                                      hParent, TVI_LAST);
  // With flags of 0 the children are left out and no placeholder is added.
  if (nFlags) InsertChildrenIntoTree(pTree, hItem, nFlags);
}

void CModelCoreTestEntry::InsertChildrenIntoTree(CTreeCtrl* pTree, HTREEITEM hParent, UINT nFlags) {
  for (CObArray* pArray : {m_pChildren, m_pOther}) {
    if (!pArray) continue;
    for (CObject* p : *pArray) static_cast<CTreeEntry*>(p)->InsertIntoTree(pTree, hParent, nFlags);
  }
}

CModelCoreTestEntry* CModelCoreTestEntry::AddChild(const CString& strLabel, BOOL bSendHint, bool bOther) {
  auto* pChild = new CModelCoreTestEntry(strLabel);
  // The array may still be null here. This class does not create it itself but leaves that to
  // InsertChildEntry.
  InsertChildEntry(pChild, bOther ? m_pOther : m_pChildren, this, bSendHint);
  return pChild;
}

// Returns FALSE and deletes nothing if the entry is null, has no owner array or is not found in
// it.
BOOL CModelCoreTestEntry::RemoveAndDelete(CTreeEntry* pEntry) {
  CObArray* pArray = pEntry ? pEntry->GetOwnerArray() : nullptr;
  if (!pArray) return FALSE;
  INT_PTR nIndex = -1;
  for (INT_PTR i = 0; i < pArray->GetSize(); ++i)
    if (pArray->GetAt(i) == pEntry) nIndex = i;
  if (nIndex < 0) return FALSE;
  CTreeDocument* pDocument = pEntry->GetDocument();
  // The hook and BeforeRemove run while the entry is still in its place.
  if (pDocument) pDocument->OnBeforeDeleteEntry(pEntry);
  pEntry->BeforeRemove();
  pArray->RemoveAt(nIndex);
  if (pDocument) {
    // The hint is sent after the removal but before the delete, so views no longer find the entry
    // in the array yet can still use the pointer.
    pDocument->HintDelete(pEntry);
    pDocument->SetModifiedFlag(TRUE);
  }
  if (CTreeEntry* pParent = pEntry->GetParentEntry()) {
    CTree_modified visitor;
    // Runs from the parent up to the root. It needs the entry's parent pointer, so the delete has
    // to wait until after it.
    pParent->AcceptToTop(&visitor);
  }
  delete pEntry;
  return TRUE;
}

CModelCoreTestDocument::CModelCoreTestDocument() : m_pRoot(new CModelCoreTestEntry(L"Wurzel")) {
  m_pRoot->AttachToDocument(this);
}

CModelCoreTestDocument::~CModelCoreTestDocument() { delete m_pRoot; }

void CModelCoreTestDocument::Serialize(CArchive& ar) {
  if (ar.IsStoring()) {
    ar.WriteObject(m_pRoot);
    return;
  }
  CObject* pObject = ar.ReadObject(RUNTIME_CLASS(CModelCoreTestEntry));
  // The old root goes only after reading has succeeded. If ReadObject throws, the document keeps
  // it.
  delete m_pRoot;
  m_pRoot = pObject ? static_cast<CModelCoreTestEntry*>(pObject) : new CModelCoreTestEntry(L"Wurzel");
}

void CModelCoreTestDocument::DeleteContents() {
  // The root stays and just loses its children, so Root() remains usable.
  if (m_pRoot) m_pRoot->DeleteChildren();
}
