/*
 * Deletes tree entries, shows them in a tree control and offers helpers that work on the child
 * arrays of a node. Deletion runs from the question to the removal, and the owner array, the
 * document, its views and the parent entries learn of it before the object frees itself. The array
 * helpers pass over elements that are no tree entries and leave descending into children to the
 * entry's own virtual methods.
 */
#include "framework/model/AppTreeEntry.h"

#include "framework/model/ProjektRoot.h"
#include "framework/model/TreeDocument.h"
#include "framework/model/TreeVisitors.h"
#include "framework/util/LangText.h"
#include "platform/mfc/Archive.h"
#include "platform/mfc/Exceptions.h"

IMPLEMENT_DYNCREATE(CAppTreeEntry, CTreeEntry)

namespace {

constexpr UINT kIdsCannotDelete = 19049;
constexpr UINT kIdsReallyDelete = 19050;

CTreeDocument* TopOfDocumentChain(CTreeDocument* pDocument) {
  // A chain that loops back (a document naming itself or an ancestor) ends
  // where it would repeat.
  for (int guard = 0; pDocument && guard < 64; ++guard) {
    CTreeDocument* pParent = pDocument->GetParentDocument();
    if (!pParent || pParent == pDocument) break;
    pDocument = pParent;
  }
  return pDocument;
}

}  // namespace

void CAppTreeEntry::Activate() {
  CTreeDocument* pTop = GetTopDocument();
  if (!pTop) return;
  if (auto* pRoot = DYNAMIC_DOWNCAST(CProjektRoot, pTop->GetRootEntry())) pRoot->UpdateStatusBar();
}

BOOL CAppTreeEntry::AskAndDelete() {
  if (!CanDelete()) {
    AfxMessageBox(kIdsCannotDelete, MB_OK);
    return FALSE;
  }
  // An entry without an owner array or one that is not changeable yields FALSE with no question
  // and no message.
  if (GetOwnerArray() && IsChangeable()) {
    if (AskYesNo(LoadResString(kIdsReallyDelete))) return Delete();
  }
  return FALSE;
}

BOOL CAppTreeEntry::Delete() {
  CObArray* pArray = GetOwnerArray();
  if (!CanDelete() || !pArray || !IsChangeable()) return FALSE;
  // Looked up before anything is touched, so a failure here leaves the entry and its document as
  // they were.
  const INT_PTR nIndex = FindEntryIndex(pArray, this);
  if (nIndex < 0) return FALSE;

  CTreeDocument* pDocument = GetDocument();
  if (pDocument) pDocument->OnBeforeDeleteEntry(this);
  BeforeRemove();
  // RemoveAt only takes the pointer out of the array; the object stays valid for the hint and the
  // parent lookup below.
  pArray->RemoveAt(nIndex);
  if (pDocument) {
    // The hint names the whole subtree, deepest first, so that no view keeps
    // an item, a selection or a form of an entry that is about to be freed.
    TopOfDocumentChain(pDocument)->HintDelete(this);
    pDocument->SetModifiedFlag(TRUE);
  }
  if (CTreeEntry* pParent = GetParentEntry()) {
    CTree_modified visitor;
    pParent->AcceptToTop(&visitor);
  }
  // Needs an entry created with new; after TRUE the caller must not use its pointer again.
  delete this;
  return TRUE;
}

HTREEITEM InsertEntryItem(CTreeEntry* pEntry, CTreeCtrl* pTree, HTREEITEM hParent) {
  if (!pTree) return nullptr;
  pEntry->UpdateBeforeDisplay();
  const int nImage = pEntry->GetImageIndex();
  // The item keeps the bare entry pointer as its parameter, so it must be gone before the entry is
  // freed.
  return pTree->InsertItem(TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM, pEntry->GetDisplayText(), nImage,
                           nImage, 0, 0, reinterpret_cast<LPARAM>(pEntry), hParent, TVI_LAST);
}

void InsertArrayIntoTree(CObArray* pArray, CTreeCtrl* pTree, HTREEITEM hParent, UINT nFlags) {
  if (!pArray || !pTree) return;
  for (INT_PTR i = 0; i < pArray->GetSize(); ++i) {
    auto* pEntry = DYNAMIC_DOWNCAST(CTreeEntry, pArray->GetAt(i));
    // A hidden entry is skipped whole: its InsertIntoTree is not called, so it adds no children
    // either.
    if (pEntry && pEntry->IsVisibleInTree()) pEntry->InsertIntoTree(pTree, hParent, nFlags);
  }
}

void AttachArrayToDocument(CObArray* pArray, CDocument* pDocument) {
  if (!pArray) return;
  for (INT_PTR i = 0; i < pArray->GetSize(); ++i) {
    if (auto* pEntry = DYNAMIC_DOWNCAST(CTreeEntry, pArray->GetAt(i))) pEntry->AttachToDocument(pDocument);
  }
}

void DeleteEntryArray(CObArray*& rpArray) {
  if (!rpArray) return;
  for (INT_PTR i = 0; i < rpArray->GetSize(); ++i) delete rpArray->GetAt(i);
  delete rpArray;
  rpArray = nullptr;
}

INT_PTR FindEntryIndex(const CObArray* pArray, const CObject* pEntry) {
  if (!pArray) return -1;
  for (INT_PTR i = 0; i < pArray->GetSize(); ++i)
    if (pArray->GetAt(i) == pEntry) return i;
  return -1;
}

void SendMarkHint(CTreeEntry* pEntry, int nMode) {
  if (!pEntry) return;
  CTreeDocument* pTop = pEntry->GetTopDocument();
  if (!pTop) return;
  // The mark lives on the stack and is valid only during UpdateAllViews; a view must not keep its
  // address.
  CTreeMark mark(nMode, pEntry);
  pTop->UpdateAllViews(nullptr, kHintMark, &mark);
}

void ThrowIfNewerVersion(CArchive& ar, int nVersion, int nClassVersion) {
  // With a class version of 2, stored versions 1 and 2 return here, while 3 shows the message and
  // throws.
  if (nVersion <= nClassVersion) return;
  AfxMessageBox(GetLangText(L"Die Datei wurde mit einer neueren Programmversion erstellt.",
                            L"This file was created with a newer version of the program."),
                MB_OK | MB_ICONSTOP);
  AfxThrowArchiveException(CArchiveException::badSchema, ar.m_strFileName);
}
