/*
 * Implements the default behaviour of a tree node and the free functions that insert, walk and
 * print nodes. An entry finds its document through its own pointer or else by climbing the
 * parents; numbering, change reports and the bulk flag go through that document, view hints
 * through the topmost one. Insertion links parent, array and document before a hint is sent.
 * Removal needs BeforeRemove to run while the parent links still stand, because it climbs them.
 * Copying and comparing go through in-memory archives, so they cover what a node kind serializes.
 */
#include "framework/model/TreeEntry.h"

#include <tinyxml2.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "framework/model/DataNote.h"
#include "framework/model/ProgramState.h"
#include "framework/util/MessagePump.h"
#include "framework/model/Notifications.h"
#include "framework/model/TreeDocument.h"
#include "framework/model/TreeHints.h"
#include "framework/model/TreeVisitors.h"
#include "platform/mfc/Archive.h"
#include "platform/mfc/MemFile.h"
#include "platform/os/Encoding.h"

IMPLEMENT_SERIAL(CTreeEntry, CObject, 1)

namespace {

// The archives of Clone carry this name, and node kinds leave their child
// arrays out of archives so named.
constexpr const wchar_t* kCloneArchiveName = L".";
constexpr int kMemFileGrowBytes = 1024;
constexpr int kArchiveBufferSize = 4096;

// Documents can link to parent documents; a link that loops back is cut off
// after this many steps rather than followed forever.
constexpr int kMaxDocumentChain = 64;

// Calls Serialize directly instead of WriteObject, so the bytes hold the record without the class.
// The archive does not get the clone name, so child arrays are not left out on that account.
std::vector<BYTE> StoreToBytes(const CTreeEntry* pEntry) {
  CMemFile file(kMemFileGrowBytes);
  CArchive ar(&file, CArchive::store, kArchiveBufferSize);
  // Serialize does not change the entry when storing.
  const_cast<CTreeEntry*>(pEntry)->Serialize(ar);
  // Up to 4096 bytes can still sit in the archive's buffer, so it is emptied before the file's
  // bytes are taken.
  ar.Flush();
  ar.Close();
  return file.GetBytes();
}

}  // namespace

// The pointer members keep their null initializers. A shared data note would be deleted by both
// destructors.
CTreeEntry::CTreeEntry(const CTreeEntry& other)
    : CObject(other),
      m_bModified(other.m_bModified),
      m_bChanged(other.m_bChanged),
      m_bNotifications(other.m_bNotifications) {}

// The target keeps its own data note, place and document; only the flags change.
CTreeEntry& CTreeEntry::operator=(const CTreeEntry& other) {
  if (this != &other) {
    m_bModified = other.m_bModified;
    m_bChanged = other.m_bChanged;
    m_bNotifications = other.m_bNotifications;
  }
  return *this;
}

CTreeEntry::~CTreeEntry() { delete m_pDataNote; }

void CTreeEntry::Serialize(CArchive& /*ar*/) {}

// With the counter at 5, an entry without a note gets number 6. An entry whose note already has 9
// raises the counter to 9, so the next new note gets 10 and numbers do not collide.
void CTreeEntry::UpdateDataNote() {
  CTreeDocument* pDocument = GetDocument();
  if (!pDocument) return;
  if (!m_pDataNote) {
    // The smart pointer frees the note if numbering it throws; the entry takes it over once it is
    // complete.
    auto pNote = std::make_unique<CDataNote>();
    pNote->SetObjectTyp(CDataNote::GetTypeName());
    pNote->SetNumber(pDocument->NextRunningNumber());
    m_pDataNote = pNote.release();
  } else {
    pDocument->RaiseRunningNumber(m_pDataNote->GetNumber());
  }
}

BOOL CTreeEntry::IsEditAllowed() {
  CTreeDocument* pDocument = GetDocument();
  return pDocument ? pDocument->CanEditEntry(this) : TRUE;
}

BOOL CTreeEntry::NotifyModified() {
  CTreeDocument* pDocument = GetDocument();
  if (!pDocument) return TRUE;
  // Runs before OnEntryModified so that the document is handed an entry that already has its
  // number.
  UpdateDataNote();
  const BOOL bResult = pDocument->OnEntryModified(this);
  CTree_modified visitor;
  PassToParent(&visitor);
  return bResult;
}

// OnVisit runs here for this entry and again in AcceptToTop for each ancestor: with a parent and a
// grandparent, three times in the base. Without a valid parent the visitor is not called at all.
BOOL CTreeEntry::PassToParent(CToTop* pVisitor) {
  if (!pVisitor) return FALSE;
  if (!IsValidEntryPointer(m_pParent)) return TRUE;
  pVisitor->OnVisit();
  return m_pParent->AcceptToTop(pVisitor);
}

// Handles this entry alone and does not descend. The type number is compared first, which is what
// makes the static_cast to CEnthaelt valid.
BOOL CTreeEntry::AcceptSpider(CSpider* pVisitor) {
  if (!pVisitor) return TRUE;
  pVisitor->OnVisit();
  const int nType = pVisitor->GetType();
  if (nType == CPrepareMove::TypeId()) {
    PrepareMove();
  } else if (nType == CEnthaelt::TypeId()) {
    auto* pEnthaelt = static_cast<CEnthaelt*>(pVisitor);
    if (pEnthaelt->GetTarget() == this) pEnthaelt->SetFound(1);
  }
  return TRUE;
}

// For "Ordner\Eintrag" the separator is at 6: the "Ordner" array is fetched here, and each entry
// in it gets the rest, "Eintrag". There no separator is left, so the entries of that array receive
// the visitor. A child's FALSE is ignored; FALSE comes back only for a null visitor or an array
// missing at this level.
BOOL CTreeEntry::AcceptAlongPath(const CString& strPath, CSpider* pVisitor) {
  if (!pVisitor) return FALSE;
  pVisitor->OnVisit();
  // An empty path means this entry itself. A trailing separator, as in "Ordner\", therefore ends
  // on the entries of that array.
  if (strPath.IsEmpty()) return AcceptSpider(pVisitor);
  const int nSep = strPath.Find(L'\\');
  const CString strName = nSep < 0 ? strPath : strPath.Left(nSep);
  CObArray* pArray = GetChildArray(strName);
  if (!pArray) return FALSE;
  // A visitor may not change the arrays, but a copy keeps the walk safe if it does.
  const std::vector<CObject*> elements(pArray->begin(), pArray->end());
  const CString strRest = nSep < 0 ? CString() : strPath.Mid(nSep + 1);
  for (CObject* pObject : elements) {
    CTreeEntry* pChild = DYNAMIC_DOWNCAST(CTreeEntry, pObject);
    if (!pChild) continue;
    if (nSep < 0)
      pChild->AcceptSpider(pVisitor);
    else
      pChild->AcceptAlongPath(strRest, pVisitor);
  }
  return TRUE;
}

BOOL CTreeEntry::AcceptToTop(CToTop* pVisitor) {
  if (!pVisitor) return FALSE;
  pVisitor->OnVisit();
  if (IsValidEntryPointer(m_pParent)) return m_pParent->AcceptToTop(pVisitor);
  return TRUE;
}

void CTreeEntry::InsertChildrenIntoTree(CTreeCtrl* /*pTree*/, HTREEITEM /*hParent*/, UINT /*nFlags*/) {}

void CTreeEntry::InsertIntoTree(CTreeCtrl* /*pTree*/, HTREEITEM /*hParent*/, UINT /*nFlags*/) {}

BOOL CTreeEntry::IsEqual(const CTreeEntry* pOther) const {
  if (!pOther) return FALSE;
  return StoreToBytes(this) == StoreToBytes(pOther) ? TRUE : FALSE;
}

CObArray* CTreeEntry::GetChildArray(const CString& /*strName*/) { return nullptr; }

CString CTreeEntry::GetChildArrayName(const CObArray* /*pArray*/) const { return CString(); }

CMenu* CTreeEntry::GetContextMenu() { return nullptr; }

// WriteObject records the run-time class, so ReadObject creates the same node kind again, provided
// that kind is declared serializable.
CTreeEntry* CTreeEntry::Clone() const {
  CMemFile file(kMemFileGrowBytes);
  {
    CArchive ar(&file, CArchive::store, kArchiveBufferSize);
    ar.m_strFileName = kCloneArchiveName;
    ar.WriteObject(this);
    // Closing writes the buffered rest into the file; rewinding and loading before that would read
    // a truncated record.
    ar.Close();
  }
  file.SeekToBegin();
  CArchive ar(&file, CArchive::load, kArchiveBufferSize);
  ar.m_strFileName = kCloneArchiveName;
  ar.SetObjectReferencesAllowed(FALSE);
  // ReadObject checks the class against CTreeEntry, which justifies the static_cast below. Until
  // release, the smart pointer frees the copy if Close throws.
  std::unique_ptr<CObject> pObject(ar.ReadObject(RUNTIME_CLASS(CTreeEntry)));
  ar.Close();
  auto* pCopy = static_cast<CTreeEntry*>(pObject.release());
  // The base Serialize stores no flags, so the changed flag is carried over by hand.
  if (pCopy) pCopy->m_bChanged = m_bChanged;
  return pCopy;
}

// The result is cached, but a missing document is not, so an entry attached later still finds its
// top. AttachToDocument and LoadChildArray clear the cache.
CTreeDocument* CTreeEntry::GetTopDocument() {
  if (m_pTopDocument) return m_pTopDocument;
  CTreeDocument* pDocument = GetDocument();
  if (!pDocument) return nullptr;
  for (int i = 0; i < kMaxDocumentChain; ++i) {
    CTreeDocument* pParent = pDocument->GetParentDocument();
    if (!pParent || pParent == pDocument) break;
    pDocument = pParent;
  }
  m_pTopDocument = pDocument;
  return pDocument;
}

// The pointer is stored first because UpdateDataNote asks GetDocument for it. With null,
// GetDocument falls back to the parents.
void CTreeEntry::AttachToDocument(CDocument* pDocument) {
  m_pDocument = DYNAMIC_DOWNCAST(CTreeDocument, pDocument);
  m_pTopDocument = nullptr;
  if (m_pDocument) UpdateDataNote();
}

CTreeDocument* CTreeEntry::GetDocument() {
  if (m_pDocument) return m_pDocument;
  return FindDocumentOfEntry(m_pParent);
}

BOOL CTreeEntry::OnCommand(UINT /*nID*/, LPARAM /*lParam*/, CTreeDocument* /*pDocument*/) { return FALSE; }

void CTreeEntry::BeforeRemove() {
  if (CTreeDocument* pDocument = GetDocument()) {
    pDocument->OnDocumentChanged();
    // Every entry that leaves with this one is announced, deepest first, so
    // that nobody keeps a pointer to a removed descendant.
    ForEachDescendant(this, [](CTreeEntry* pDescendant) { NotifyEntryRemoved(pDescendant); });
    NotifyEntryRemoved(this);
  }
  // An entry without a document reads TRUE here as well and so sends no visitor.
  if (IsBulkChange()) return;
  // While the visitor climbs, a nested BeforeRemove under the same document sees the flag and
  // skips its own walk.
  SetBulkChange(TRUE);
  // The destructor resets the flag even if the visitor throws. FALSE is the right value to
  // restore, since this point is reached only with the flag clear.
  struct ClearBulk {
    CTreeEntry* pEntry;
    ~ClearBulk() { pEntry->SetBulkChange(FALSE); }
  } clear{this};
  CTree_modified visitor;
  AcceptToTop(&visitor);
}

BOOL CTreeEntry::PasteAsSibling(COleDataObject* /*pDataObject*/) { return FALSE; }

BOOL CTreeEntry::PasteInto() { return FALSE; }

void CTreeEntry::ReportChange(CTreeEntry* /*pChangedCopy*/) {
  if (CTreeDocument* pDocument = GetDocument()) pDocument->OnDocumentChanged();
}

BOOL CTreeEntry::OnUpdateCommand(UINT /*nID*/, CCmdUI* /*pCmdUI*/) { return FALSE; }

BOOL CTreeEntry::HasChildren(BOOL /*bVisibleOnly*/) const { return FALSE; }

CString CTreeEntry::GetDisplayText() const { return CString(L"***"); }

CString CTreeEntry::GetHelpTopic() const { return CString(); }

namespace {

// An element of a child array that is no tree entry is dropped. An array
// does not delete what it holds, so a nested array's elements would stay
// behind; in an archive without references every object was read exactly
// once and belongs to what holds it, so all of it goes. With references an
// element may be held elsewhere too, and only the dropped object itself goes.
void DeleteDroppedElement(CObject* pElement, BOOL bReferencesAllowed) {
  if (bReferencesAllowed) {
    delete pElement;
    return;
  }
  // For an array holding A and an inner array with B, the outer array goes first, then the inner
  // one, then B, then A. Each array is emptied before its deletion, and the explicit list avoids
  // recursion on deep nesting.
  std::vector<CObject*> pending{pElement};
  while (!pending.empty()) {
    CObject* p = pending.back();
    pending.pop_back();
    if (auto* pNested = DYNAMIC_DOWNCAST(CObArray, p)) {
      for (CObject* e : *pNested) pending.push_back(e);
      pNested->RemoveAll();
    }
    delete p;
  }
}

}  // namespace

BOOL CTreeEntry::LoadChildArray(CArchive& ar, CObArray*& rpArray, BOOL bChildren) {
  if (!bChildren) return TRUE;
  std::unique_ptr<CObject> pObject(ar.ReadObject(RUNTIME_CLASS(CObArray)));
  auto* pArray = static_cast<CObArray*>(pObject.release());
  // The old array goes only after the read has succeeded, so an exception leaves rpArray as it
  // was. The pointer comparison keeps an array that was read back as itself.
  if (rpArray && rpArray != pArray) {
    for (CObject* pOld : *rpArray) delete pOld;
    delete rpArray;
  }
  rpArray = pArray;
  if (!pArray) return TRUE;
  for (INT_PTR i = 0; i < pArray->GetSize();) {
    CObject* pElement = pArray->GetAt(i);
    CTreeEntry* pChild = DYNAMIC_DOWNCAST(CTreeEntry, pElement);
    if (!pChild) {
      // The index stays put because the later elements move down: removing index 1 of three brings
      // the third element to 1.
      pArray->RemoveAt(i);
      DeleteDroppedElement(pElement, ar.AreObjectReferencesAllowed());
      continue;
    }
    pChild->m_pParent = this;
    pChild->m_pOwnerArray = pArray;
    // This may be null when this entry has no pointer of its own; the child then finds its
    // document through its parents. No number is given out here.
    pChild->m_pDocument = m_pDocument;
    pChild->m_pTopDocument = nullptr;
    ++i;
  }
  return TRUE;
}

BOOL CTreeEntry::PutOnClipboardData(COleDataSource* pDataSource) {
  if (!pDataSource) return FALSE;
  const UINT nFormat = GetClipboardFormat();
  if (nFormat == 0) return FALSE;
  std::vector<BYTE> block;
  try {
    block = TextToUtf16Block(EntryToXmlText(this));
  } catch (const std::bad_alloc&) {
    return FALSE;
  }
  pDataSource->CacheGlobalData(nFormat, std::move(block));
  return TRUE;
}

BOOL CTreeEntry::StoreChildArray(CArchive& ar, CObArray*& rpArray, BOOL bChildren) {
  if (!bChildren) return TRUE;
  // Even a node without children writes an array object, which is what LoadChildArray expects to
  // read. The new array stays with the caller's member.
  if (!rpArray) rpArray = new CObArray;
  ar.WriteObject(rpArray);
  return TRUE;
}

void CTreeEntry::SetBulkChange(BOOL bBulk) {
  if (CTreeDocument* pDocument = GetDocument()) pDocument->SetBulkChange(bBulk);
}

BOOL CTreeEntry::IsBulkChange() {
  CTreeDocument* pDocument = GetDocument();
  return pDocument ? pDocument->IsBulkChange() : TRUE;
}

BOOL CTreeEntry::ReadXml(const tinyxml2::XMLElement* /*pElement*/, CTreeEntry* /*pParent*/) { return TRUE; }

BOOL CTreeEntry::CanPaste(COleDataObject* /*pDataObject*/) { return FALSE; }

BOOL CTreeEntry::WriteXml(tinyxml2::XMLElement* /*pParent*/, const CString& /*strName*/) { return TRUE; }

CString CTreeEntry::GetTypeName() const { return CString(); }

CString CTreeEntry::GetFormViewClass() const { return CString(); }

CObArray* CTreeEntry::GetChildArrayAt(int /*nIndex*/) { return nullptr; }

void CTreeEntry::ExpandInTree(CTreeCtrl* pTree) {
  if (!pTree) return;
  HTREEITEM hItem = pTree->GetRootItem();
  // An item is recognised by its item data, which must hold the entry's pointer. Only siblings of
  // the root item are searched.
  while (hItem && pTree->GetItemData(hItem) != reinterpret_cast<DWORD_PTR>(this))
    hItem = pTree->GetNextSiblingItem(hItem);
  if (!hItem) return;
  while (HTREEITEM hChild = pTree->GetChildItem(hItem)) {
    // A refused deletion would return the same first child again, so the loop stops instead of
    // running forever.
    if (!pTree->DeleteItem(hChild)) break;
  }
  InsertChildrenIntoTree(pTree, hItem, 0);
  pTree->Expand(hItem, TVE_EXPAND);
}

void CTreeEntry::SetDataNote(CDataNote* pNote) {
  // Setting the same note again must not delete it.
  if (pNote == m_pDataNote) return;
  delete m_pDataNote;
  m_pDataNote = pNote;
}

CTreeDocument* FindDocumentOfEntry(CTreeEntry* pEntry) {
  for (; pEntry; pEntry = pEntry->GetParentEntry()) {
    if (CTreeDocument* pDocument = pEntry->GetOwnDocument()) return pDocument;
  }
  return nullptr;
}

namespace {

// The document a new child of pParent belongs to: the parent's own, else
// the one found above it.
CTreeDocument* DocumentForChildOf(CTreeEntry* pParent) {
  if (!pParent) return nullptr;
  if (CTreeDocument* pDocument = pParent->GetOwnDocument()) return pDocument;
  return FindDocumentOfEntry(pParent->GetParentEntry());
}

// The hint lives on this stack frame, which suffices because UpdateAllViews returns before it
// ends. Without a document neither the hint nor the modified flag is sent.
void SendAddChildHint(CTreeEntry* pEntry, CTreeEntry* pParent) {
  CTreeDocument* pTop = pEntry->GetTopDocument();
  if (!pTop) return;
  CTreeAddChild hint(0, pParent, pEntry);
  pTop->UpdateAllViews(nullptr, kHintAddChild, &hint);
  // A new entry is a change of the project that has to be saved.
  pTop->SetModifiedFlag(TRUE);
}

}  // namespace

// The entry is numbered by attaching and stands in the array before views hear of it. OnInserted
// comes last and finds all links set. With a null parent the entry gets no document.
void InsertChildEntry(CTreeEntry* pEntry, CObArray*& rpArray, CTreeEntry* pParent, BOOL bSendHint) {
  if (!pEntry) return;
  pEntry->SetParentEntry(pParent);
  if (!rpArray) rpArray = new CObArray;
  pEntry->SetOwnerArray(rpArray);
  pEntry->AttachToDocument(DocumentForChildOf(pParent));
  rpArray->Add(pEntry);
  if (bSendHint) SendAddChildHint(pEntry, pParent);
  pEntry->OnInserted();
}

void SendInsertHint(CTreeEntry* pEntry, CTreeEntry* pParent) {
  if (pEntry) SendAddChildHint(pEntry, pParent);
}

// For children B (holding C) and D the order is C, B, D. Because the arrays are copied and B's
// subtree is finished before fn gets B, fn may remove B from its array, but it must not delete
// siblings still to come.
void ForEachDescendant(CTreeEntry* pEntry, const std::function<void(CTreeEntry*)>& fn) {
  if (!pEntry) return;
  for (int i = 0; i < CTreeEntry::kMaxChildArrays; ++i) {
    CObArray* pArray = pEntry->GetChildArrayAt(i);
    if (!pArray) continue;
    const std::vector<CObject*> elements(pArray->begin(), pArray->end());
    for (CObject* pObject : elements) {
      CTreeEntry* pChild = DYNAMIC_DOWNCAST(CTreeEntry, pObject);
      if (!pChild) continue;
      ForEachDescendant(pChild, fn);
      fn(pChild);
    }
  }
}

// A null entry gives an empty "Root" element. The printer delivers UTF-8, which is converted for
// CString.
CString EntryToXmlText(CTreeEntry* pEntry) {
  tinyxml2::XMLDocument doc;
  doc.InsertEndChild(doc.NewDeclaration("xml version=\"1.0\""));
  tinyxml2::XMLElement* pRoot = doc.NewElement("Root");
  doc.InsertEndChild(pRoot);
  if (pEntry) pEntry->WriteXml(pRoot, pEntry->GetTypeName());
  tinyxml2::XMLPrinter printer;
  doc.Print(&printer);
  return CString(kv::os::FromUtf8(printer.CStr()));
}

// Compares the pointer value without reading the memory behind it, so a pointer to a deleted entry
// still passes.
BOOL IsValidEntryPointer(const void* pPointer) {
  const auto value = reinterpret_cast<std::uintptr_t>(pPointer);
  return (value != 0 && value != UINTPTR_MAX) ? TRUE : FALSE;
}

// The counter is tested before the deadline, so a drop during the last sleep still counts, and an
// idle counter costs no wait. CanDelete is asked last because the pumped messages may have changed
// the entry's state.
BOOL CTreeEntry::CanDeleteNow() const {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(2000);
  while (g_nBusyCounter.load() >= 1) {
    if (std::chrono::steady_clock::now() >= end) return FALSE;
    PumpWaitingMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return CanDelete();
}
