/*
 * Implements a folder node of the project tree, plus helpers that work on a node given its folder
 * array and entry array. A folder owns both arrays and deletes them with their elements. Loading
 * from an archive or from XML fills the arrays; tree display, counting and saving read them back,
 * folders before entries. Clipboard data is first parsed into a folder that stands outside the
 * tree, and a paste method then inserts it and sends the mark hint.
 */
#include "framework/model/Ordner.h"

#include "framework/model/Eintrag.h"
#include "framework/model/EntryClipboard.h"
#include "framework/model/PageFolders.h"
#include "framework/model/ProjektRoot.h"
#include "framework/model/TreeDocument.h"
#include "framework/model/TreeVisitors.h"
#include "framework/model/XmlValues.h"
#include "framework/util/CommandLine.h"
#include "framework/util/LangText.h"
#include "framework/util/StringHelpers.h"
#include "platform/mfc/Archive.h"

// The schema number here is separate from kClassVersion, which Serialize writes and reads itself.
IMPLEMENT_SERIAL(COrdner, CAppTreeEntry, 1)

namespace {

constexpr UINT kIdsNeuerOrdner = 5008;

// One menu object serves all folders, so the pointer GetContextMenu returns shows the content of
// the latest call only.
CMenu& OrdnerMenu() {
  static CMenu menu;
  return menu;
}

// Asks only which formats are on the clipboard, without opening it, so it is cheap enough for menu
// updates; the data itself may still fail to parse.
BOOL ClipboardOffersTreeData() {
  return IsClipboardFormatAvailable(GetOrdnerClipboardFormat()) ||
                 IsClipboardFormatAvailable(GetEintragClipboardFormat())
             ? TRUE
             : FALSE;
}

UINT EnableFlag(BOOL bEnable) { return MF_BYCOMMAND | (bEnable ? MF_ENABLED : MF_GRAYED); }

// A null object or one of another class gives an empty key and therefore sorts to the front.
CString SortKey(CObject* pObject) {
  if (const auto* p = DYNAMIC_DOWNCAST(COrdner, pObject)) return MakeUpperCopy(p->m_strBezeichnung);
  if (const auto* p = DYNAMIC_DOWNCAST(CEintrag, pObject)) return MakeUpperCopy(p->m_strBezeichnung);
  return CString();
}

}  // namespace

// The base is default-constructed and both array pointers keep their null initializers, so a copy
// never shares children with its source; two owners would delete them twice.
COrdner::COrdner(const COrdner& other)
    : CAppTreeEntry(),
      m_strBezeichnung(other.m_strBezeichnung),
      m_strBeschreibung(other.m_strBeschreibung),
      m_bAlphabetischSortieren(other.m_bAlphabetischSortieren),
      m_nPageKind(other.m_nPageKind) {}

COrdner::~COrdner() {
  DeleteEntryArray(m_pOrdner);
  DeleteEntryArray(m_pEintraege);
}

void COrdner::Serialize(CArchive& ar) {
  // The file name "." passes FALSE for the children to the array helpers, in both directions
  // alike.
  const BOOL bChildren = ar.m_strFileName != L"." ? TRUE : FALSE;
  if (ar.IsStoring()) {
    // While NOUPDATE is set, the version number read at loading is written back in place of
    // kClassVersion; the fields that follow are the same either way.
    ar << static_cast<int>(NOUPDATE ? m_nReadVersion : kClassVersion);
    // The order label, description, sort flag, folders, entries is the file format and must match
    // the reading half below. The flag goes out as an int of 0 or 1 because it is read back into
    // an int.
    ar << m_strBezeichnung << m_strBeschreibung << static_cast<int>(m_bAlphabetischSortieren ? 1 : 0);
    StoreChildArray(ar, m_pOrdner, bChildren);
    StoreChildArray(ar, m_pEintraege, bChildren);
    return;
  }
  // Runs before the version is known, so a load that ends at the version checks has already
  // dropped the former children.
  DeleteChildren();
  int nVersion = 0;
  ar >> nVersion;
  if (NOUPDATE) m_nReadVersion = nVersion;
  ThrowIfNewerVersion(ar, nVersion, kClassVersion);
  // A stored version of 0 or less ends loading here: label, description and sort flag keep their
  // values and nothing more is read.
  if (nVersion < 1) return;
  ar >> m_strBezeichnung >> m_strBeschreibung >> m_bAlphabetischSortieren;
  LoadChildArray(ar, m_pOrdner, bChildren);
  LoadChildArray(ar, m_pEintraege, bChildren);
}

void COrdner::InsertChildrenIntoTree(CTreeCtrl* pTree, HTREEITEM hParent, UINT nFlags) {
  // Sorting reorders the child arrays themselves, not just the display, so a later save writes the
  // sorted order and switching the flag off does not bring the former order back.
  if (m_bAlphabetischSortieren) {
    SortEntryArrayByLabel(m_pOrdner);
    SortEntryArrayByLabel(m_pEintraege);
  }
  InsertArrayIntoTree(m_pOrdner, pTree, hParent, nFlags);
  InsertArrayIntoTree(m_pEintraege, pTree, hParent, nFlags);
}

void COrdner::InsertIntoTree(CTreeCtrl* pTree, HTREEITEM hParent, UINT nFlags) {
  HTREEITEM hItem = InsertEntryItem(this, pTree, hParent);
  // A tree control takes a null parent as its root, so going on without an item would put the
  // children at the top level.
  if (!hItem) return;
  // Nonzero flags build the children at once and are handed down; with zero a folder costs at most
  // one extra item until it is expanded.
  if (nFlags) {
    InsertChildrenIntoTree(pTree, hItem, nFlags);
  } else if (HasChildren(FALSE) && !pTree->GetChildItem(hItem)) {
    // A placeholder gives the item its expand button; the real children
    // replace it when the view expands the item.
    pTree->InsertItem(TVIF_TEXT | TVIF_PARAM, L"", 0, 0, 0, 0, 0, hItem, TVI_FIRST);
    pTree->Expand(hItem, TVE_COLLAPSE);
  }
}

BOOL COrdner::IsEqual(const CTreeEntry* pOther) const {
  if (!pOther || !pOther->IsKindOf(RUNTIME_CLASS(COrdner))) return FALSE;
  const auto* p = static_cast<const COrdner*>(pOther);
  // The flag is an int, so it is compared as true or false: 1 and 2 count as equal.
  return m_strBezeichnung == p->m_strBezeichnung && m_strBeschreibung == p->m_strBeschreibung &&
                 (m_bAlphabetischSortieren != 0) == (p->m_bAlphabetischSortieren != 0)
             ? TRUE
             : FALSE;
}

CObArray* COrdner::GetChildArray(const CString& strName) { return GetChildArrayOf(strName, m_pOrdner, m_pEintraege); }

CString COrdner::GetChildArrayName(const CObArray* pArray) const {
  return GetChildArrayNameOf(pArray, m_pOrdner, m_pEintraege);
}

CMenu* COrdner::GetContextMenu() {
  CMenu& menu = OrdnerMenu();
  // Frees the menu of the previous call, so that loading starts without a handle and the item
  // states come fresh from the resource.
  menu.DestroyMenu();
  if (!menu.LoadMenu(IDR_MENU_ORDNER)) return nullptr;
  const BOOL bDocument = GetDocument() != nullptr;
  // These conditions mirror OnUpdateCommand; change both together, or the context menu and the
  // other command surfaces disagree.
  menu.EnableMenuItem(ID_ORDNER_NEUER_UNTERORDNER, EnableFlag(bDocument));
  menu.EnableMenuItem(ID_ORDNER_NEUER_EINTRAG, EnableFlag(bDocument));
  menu.EnableMenuItem(ID_ORDNER_LOESCHEN, EnableFlag(CanDelete()));
  menu.EnableMenuItem(ID_ORDNER_EINFUEGEN, EnableFlag(bDocument && ClipboardOffersTreeData()));
  return &menu;
}

CTreeEntry* COrdner::Clone() const { return new COrdner(*this); }

void COrdner::AttachToDocument(CDocument* pDocument) { AttachNodeToDocument(this, pDocument, m_pOrdner, m_pEintraege); }

// TRUE means that the command was recognised, not that it succeeded: a paste that finds nothing
// usable still returns TRUE.
BOOL COrdner::OnCommand(UINT nID, LPARAM /*lParam*/, CTreeDocument* /*pDocument*/) {
  switch (nID) {
    case ID_ORDNER_NEUER_UNTERORDNER:
      AddNewFolder(this, m_pOrdner);
      return TRUE;
    case ID_ORDNER_NEUER_EINTRAG:
      AddNewEntry(this, m_pEintraege);
      return TRUE;
    case ID_ORDNER_KOPIEREN:
      CopyToClipboard();
      return TRUE;
    case ID_ORDNER_EINFUEGEN:
      PasteInto();
      return TRUE;
    case ID_ORDNER_LOESCHEN:
      AskAndDelete();  // may delete this object: nothing of it is touched afterwards
      return TRUE;
    default:
      return FALSE;
  }
}

// A folder on the clipboard lands beside this folder, but an entry lands inside it as its first
// child. When both formats are present, the folder is taken.
BOOL COrdner::PasteAsSibling(COleDataObject* pDataObject) {
  if (!pDataObject) return FALSE;
  CTreeEntry* pNew = nullptr;
  if (pDataObject->IsDataAvailable(GetOrdnerClipboardFormat())) {
    // The place is checked before anything is built, so a paste either
    // inserts the whole folder or changes nothing.
    CObArray* pArray = GetOwnerArray();
    CTreeEntry* pParent = GetParentEntry();
    if (!pArray || !pParent) return FALSE;
    COrdner* pFolder = CreateOrdnerFromDataObject(pDataObject, pParent);
    if (!pFolder) return FALSE;
    const INT_PTR nIndex = FindEntryIndex(pArray, this);
    pFolder->SetParentEntry(pParent);
    pFolder->SetOwnerArray(pArray);
    pFolder->AttachToDocument(pParent->GetDocument());
    // The new folder goes directly behind this one: with this folder at index 2 it is inserted at
    // 3 and later siblings move up by one. Parent, owner array and document are set before the
    // insert hint goes out.
    pArray->InsertAt(nIndex + 1, pFolder);
    SendInsertHint(pFolder, pParent);
    pFolder->OnInserted();
    pNew = pFolder;
  } else if (pDataObject->IsDataAvailable(GetEintragClipboardFormat())) {
    CEintrag* pEntry = CreateEintragFromDataObject(pDataObject, this);
    if (!pEntry) return FALSE;
    // The array is created only once the entry has been read, so a failed paste leaves no empty
    // array behind.
    if (!m_pEintraege) m_pEintraege = new CObArray;
    pEntry->SetParentEntry(this);
    pEntry->SetOwnerArray(m_pEintraege);
    pEntry->AttachToDocument(GetDocument());
    m_pEintraege->InsertAt(0, pEntry);
    SendInsertHint(pEntry, this);
    pEntry->OnInserted();
    pNew = pEntry;
  } else {
    return FALSE;
  }
  SendMarkHint(pNew, 0);
  return TRUE;
}

BOOL COrdner::PasteInto() { return PasteIntoNode(this, m_pOrdner, m_pEintraege); }

void COrdner::CopyToClipboard() { CopyEntryToClipboard(this); }

void COrdner::InitNew() {
  // The resource text is stored as the label and will be saved with the folder, whereas
  // GetDisplayText only substitutes it for an empty label and stores nothing.
  m_strBezeichnung = LoadResString(kIdsNeuerOrdner);
  m_strBeschreibung.Empty();
  m_bAlphabetischSortieren = 0;
}

BOOL COrdner::OnUpdateCommand(UINT nID, CCmdUI* pCmdUI) {
  switch (nID) {
    case ID_ORDNER_NEUER_UNTERORDNER:
    case ID_ORDNER_NEUER_EINTRAG:
      // A null pCmdUI is accepted; the return value then still tells whether the command is known
      // here.
      if (pCmdUI) pCmdUI->Enable(GetDocument() != nullptr);
      return TRUE;
    case ID_ORDNER_EINFUEGEN:
      if (pCmdUI) pCmdUI->Enable(GetDocument() != nullptr && ClipboardOffersTreeData());
      return TRUE;
    case ID_ORDNER_LOESCHEN:
      if (pCmdUI) pCmdUI->Enable(CanDelete());
      return TRUE;
    default:
      return FALSE;
  }
}

BOOL COrdner::HasChildren(BOOL /*bVisibleOnly*/) const { return NodeHasChildren(m_pOrdner, m_pEintraege); }

CString COrdner::GetDisplayText() const {
  return m_strBezeichnung.IsEmpty() ? LoadResString(kIdsNeuerOrdner) : m_strBezeichnung;
}

CString COrdner::GetHelpTopic() const { return L"projektbaum.htm"; }

void COrdner::DeleteChildren() {
  DeleteEntryArray(m_pOrdner);
  DeleteEntryArray(m_pEintraege);
}

UINT COrdner::GetClipboardFormat() const { return GetOrdnerClipboardFormat(); }

BOOL COrdner::ReadXml(const tinyxml2::XMLElement* pElement, CTreeEntry* pParent) {
  SetParentEntry(pParent);
  if (!pElement) return FALSE;
  // A note is replaced only when the element yields one; otherwise the folder keeps what it has.
  if (CDataNote* pNote = ReadXmlEntryId(pElement)) SetDataNote(pNote);
  BOOL bSort = FALSE;
  ReadXmlBool(pElement, L"AlphabetischSortieren", bSort, FALSE);
  m_bAlphabetischSortieren = bSort ? 1 : 0;
  ReadXmlText(pElement, L"Bezeichnung", m_strBezeichnung);
  ReadXmlText(pElement, L"Beschreibung", m_strBeschreibung);
  // For a folder built from the clipboard GetDocument() is null here, so the subtree has to be
  // attached once the folder is inserted. The element names must match those in WriteXml.
  ReadChildEntryElements(pElement, L"Ordner", m_pOrdner, GetDocument(), this);
  ReadChildEntryElements(pElement, L"Eintrag", m_pEintraege, GetDocument(), this);
  return TRUE;
}

BOOL COrdner::CanPaste(COleDataObject* pDataObject) { return CanPasteInto(pDataObject); }

BOOL COrdner::WriteXml(tinyxml2::XMLElement* pParent, const CString& strName) {
  if (!pParent) return FALSE;
  // tinyxml2 links only nodes made by the same document, so the element is created through the
  // document of pParent.
  tinyxml2::XMLElement* pElement =
      pParent->GetDocument()->NewElement(XmlUtf8(strName.IsEmpty() ? GetTypeName() : strName).c_str());
  pElement->SetAttribute("TypeOf", XmlUtf8(GetTypeName()).c_str());
  WriteXmlEntryId(pElement, GetDataNote());
  WriteXmlBool(pElement, L"AlphabetischSortieren", m_bAlphabetischSortieren, FALSE);
  WriteXmlText(pElement, L"Bezeichnung", m_strBezeichnung);
  WriteXmlText(pElement, L"Beschreibung", m_strBeschreibung);
  pParent->InsertEndChild(pElement);
  WriteChildEntryElements(pElement, m_pOrdner, L"Ordner");
  WriteChildEntryElements(pElement, m_pEintraege, L"Eintrag");
  return TRUE;
}

CString COrdner::GetTypeName() const { return L"Ordner"; }

CString COrdner::GetFormViewClass() const {
  // With the navigation layout on, a folder labelled "Historie" directly under the root has kind 3
  // and gets "CKvHistorieView". A label that no page uses gives kind 0, an empty class name and
  // thus the folder form.
  if (g_bNavigationLayout && GetParentEntry() && GetParentEntry()->IsKindOf(RUNTIME_CLASS(CProjektRoot))) {
    const CString strView = GetPageViewClassName(GetPageKind());
    if (!strView.IsEmpty()) return strView;
  }
  return L"COrdner_Dialog";
}

CObArray* COrdner::GetChildArrayAt(int nIndex) {
  // A walk over the subtree creates nothing: a missing array is skipped.
  if (nIndex == 0) return m_pOrdner;
  if (nIndex == 1) return m_pEintraege;
  return nullptr;
}

// A preset kind survives renaming, while a recognised one follows the label at each call. Neither
// Serialize nor WriteXml stores the preset, so a loaded folder relies on its label until
// SetPageKind is called.
int COrdner::GetPageKind() const { return m_nPageKind != 0 ? m_nPageKind : FindPageKindByLabel(m_strBezeichnung); }

CString COrdner::GetPageDescription() const {
  const int nKind = GetPageKind();
  return nKind == 0 ? m_strBeschreibung : GetPageKindDescription(nKind);
}

UINT COrdner::CountEntries() const { return CountEntriesOf(m_pOrdner, m_pEintraege); }

// Folders themselves are not counted: 3 own entries and two sub-folders holding 2 and 4 give 9. It
// recurses through CountEntries, one call level per folder level.
UINT COrdner::CountEntriesOf(const CObArray* pFolders, const CObArray* pEntries) {
  UINT nCount = pEntries ? static_cast<UINT>(pEntries->GetSize()) : 0;
  if (pFolders) {
    for (INT_PTR i = 0; i < pFolders->GetSize(); ++i)
      if (const auto* p = DYNAMIC_DOWNCAST(COrdner, pFolders->GetAt(i))) nCount += p->CountEntries();
  }
  return nCount;
}

void COrdner::AddNewFolder(CTreeEntry* pParent, CObArray*& rpFolders) {
  // Checked before anything is allocated, so a refused command leaves no node without an owner.
  if (!pParent || !pParent->GetDocument()) return;
  auto* pFolder = new COrdner;
  pFolder->InitNew();
  // InitNew has already set the label when the node enters the tree, and the mark hint follows
  // because it refers to an inserted node.
  InsertChildEntry(pFolder, rpFolders, pParent, TRUE);
  SendMarkHint(pFolder, 1);
  if (CTreeEntry* pGrandParent = pParent->GetParentEntry()) {
    CTree_modified visitor;
    pGrandParent->AcceptToTop(&visitor);
  }
}

void COrdner::AddNewEntry(CTreeEntry* pParent, CObArray*& rpEntries) {
  if (!pParent || !pParent->GetDocument()) return;
  auto* pEntry = new CEintrag;
  pEntry->InitNew();
  InsertChildEntry(pEntry, rpEntries, pParent, TRUE);
  SendMarkHint(pEntry, 1);
  if (CTreeEntry* pGrandParent = pParent->GetParentEntry()) {
    CTree_modified visitor;
    pGrandParent->AcceptToTop(&visitor);
  }
}

// A known name creates its missing array through the reference, so the caller can insert at once;
// GetChildArrayAt, by contrast, creates nothing. Names are matched with regard to case, and an
// unknown one gives null.
CObArray* COrdner::GetChildArrayOf(const CString& strName, CObArray*& rpFolders, CObArray*& rpEntries) {
  if (strName == L"Ordner") {
    if (!rpFolders) rpFolders = new CObArray;
    return rpFolders;
  }
  if (strName == L"Eintrag") {
    if (!rpEntries) rpEntries = new CObArray;
    return rpEntries;
  }
  return nullptr;
}

CString COrdner::GetChildArrayNameOf(const CObArray* pArray, const CObArray* pFolders, const CObArray* pEntries) {
  // Without the null test a null pArray would equal a missing folder array and be reported as
  // "Ordner".
  if (pArray && pArray == pFolders) return L"Ordner";
  if (pArray && pArray == pEntries) return L"Eintrag";
  return CString();
}

void COrdner::AttachNodeToDocument(CTreeEntry* pNode, CDocument* pDocument, CObArray* pFolders, CObArray* pEntries) {
  // The qualified name bypasses virtual dispatch: COrdner::AttachToDocument calls this function,
  // so a virtual call would recurse without end.
  pNode->CTreeEntry::AttachToDocument(pDocument);
  AttachArrayToDocument(pFolders, pDocument);
  AttachArrayToDocument(pEntries, pDocument);
}

BOOL COrdner::NodeHasChildren(const CObArray* pFolders, const CObArray* pEntries) {
  // An array that exists but is empty counts as no children, which matters because GetChildArrayOf
  // creates empty ones.
  return (pFolders && !pFolders->IsEmpty()) || (pEntries && !pEntries->IsEmpty()) ? TRUE : FALSE;
}

// Looks at the offered formats only, so a paste can still return FALSE when the data does not
// parse.
BOOL COrdner::CanPasteInto(COleDataObject* pDataObject) {
  return pDataObject && (pDataObject->IsDataAvailable(GetOrdnerClipboardFormat()) ||
                         pDataObject->IsDataAvailable(GetEintragClipboardFormat()))
             ? TRUE
             : FALSE;
}

BOOL COrdner::PasteIntoNode(CTreeEntry* pNode, CObArray*& rpFolders, CObArray*& rpEntries) {
  if (!pNode || !pNode->GetDocument()) return FALSE;
  COleDataObject data;
  if (!data.AttachClipboard()) return FALSE;
  CTreeEntry* pNew = nullptr;
  if (data.IsDataAvailable(GetOrdnerClipboardFormat())) {
    COrdner* pFolder = CreateOrdnerFromDataObject(&data, pNode);
    if (!pFolder) return FALSE;
    InsertChildEntry(pFolder, rpFolders, pNode, TRUE);
    pNew = pFolder;
  } else if (data.IsDataAvailable(GetEintragClipboardFormat())) {
    CEintrag* pEntry = CreateEintragFromDataObject(&data, pNode);
    if (!pEntry) return FALSE;
    InsertChildEntry(pEntry, rpEntries, pNode, TRUE);
    pNew = pEntry;
  } else {
    return FALSE;
  }
  SendMarkHint(pNew, 0);
  if (CTreeEntry* pParent = pNode->GetParentEntry()) {
    CTree_modified visitor;
    pParent->AcceptToTop(&visitor);
  }
  data.Release();
  return TRUE;
}

UINT GetOrdnerClipboardFormat() {
  // Windows returns the same number for the same name throughout a session, so folders can be
  // copied between running instances; the static registers it once per process.
  static const UINT nFormat = RegisterClipboardFormatW(L"Kelvaro_Ordner");
  return nFormat;
}

COrdner* CreateOrdnerFromDataObject(COleDataObject* pDataObject, CTreeEntry* pParent) {
  CString strText;
  if (!FetchEntryText(pDataObject, GetOrdnerClipboardFormat(), strText)) return nullptr;
  // The parsed element belongs to this local document, so the folder must take all it needs in
  // ReadXml before the function returns.
  tinyxml2::XMLDocument doc;
  const tinyxml2::XMLElement* pElement = ParseEntryElement(strText, L"Ordner", doc);
  if (!pElement) return nullptr;
  auto* pFolder = new COrdner;
  // The result can be ignored, since ReadXml returns FALSE only for a null element. The caller
  // owns the folder until it is inserted.
  pFolder->ReadXml(pElement, pParent);
  return pFolder;
}

// Each pass leaves the largest remaining key at index i: B, C, A becomes A, C, B and then A, B, C
// during the pass for i = 2. Equal labels can change places through a swap with a third element,
// and the keys are rebuilt for every comparison, so the cost grows with the square of the size.
void SortEntryArrayByLabel(CObArray* pArray) {
  if (!pArray) return;
  for (INT_PTR i = pArray->GetSize() - 1; i >= 1; --i) {
    for (INT_PTR j = 0; j < i; ++j) {
      if (SortKey(pArray->GetAt(i)).Compare(SortKey(pArray->GetAt(j))) < 0) {
        CObject* p = pArray->GetAt(i);
        pArray->SetAt(i, pArray->GetAt(j));
        pArray->SetAt(j, p);
      }
    }
  }
}
