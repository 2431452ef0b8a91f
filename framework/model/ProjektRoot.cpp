/*
 * Implements the root entry of a project tree, which owns two child arrays, folders and entries,
 * next to the project texts and the backup configuration. Loading runs through Serialize for
 * archives and ReadXml for XML, and TakeOverContents moves a loaded root into an existing one.
 * Tree operations shared with folders, such as adding, pasting, attaching and counting, go to
 * static COrdner helpers that receive both arrays. Either array pointer may be null until
 * something fills it, so code here that walks them tests for that first. Free functions at the end
 * gather entry statistics and register the clipboard format.
 */
#include "framework/model/ProjektRoot.h"

#include <utility>

#include "engine/MirrorConfig.h"
#include "framework/model/DataNote.h"
#include "framework/model/Eintrag.h"
#include "framework/model/EntryClipboard.h"
#include "framework/model/Ordner.h"
#include "framework/model/PageFolders.h"
#include "framework/model/TreeDocument.h"
#include "framework/model/TreeVisitors.h"
#include "framework/model/XmlValues.h"
#include "framework/util/CommandLine.h"
#include "framework/util/LangText.h"
#include "platform/mfc/Archive.h"

IMPLEMENT_SERIAL(CProjektRoot, CAppTreeEntry, 1)

namespace {

// Lives outside the object because a failed load throws and the root is destroyed before anyone
// could ask it for the reason. It is per thread, so it has to be read on the thread that did the
// loading.
thread_local bool t_bTooManyBackupsFailure = false;

// One menu object serves every root, so a pointer handed out by GetContextMenu shows whatever the
// latest call loaded.
CMenu& ProjektRootMenu() {
  static CMenu menu;
  return menu;
}

// Only folder and entry data count. A clipboard that holds nothing but the project root format
// does not enable pasting.
BOOL ClipboardOffersTreeData() {
  return IsClipboardFormatAvailable(GetOrdnerClipboardFormat()) ||
                 IsClipboardFormatAvailable(GetEintragClipboardFormat())
             ? TRUE
             : FALSE;
}

UINT EnableFlag(BOOL bEnable) { return MF_BYCOMMAND | (bEnable ? MF_ENABLED : MF_GRAYED); }

// A null array counts as empty, and objects that are no CEintrag are left out of the total too. So
// nTotal always equals drafts plus active plus completed. One active entry and two with some
// other, not completed status give nTotal 3, nActive 1 and nDrafts 2.
void CountEntryArray(const CObArray* pArray, EntryStatistics& stats) {
  if (!pArray) return;
  for (INT_PTR i = 0; i < pArray->GetSize(); ++i) {
    const auto* pEntry = DYNAMIC_DOWNCAST(CEintrag, pArray->GetAt(i));
    if (!pEntry) continue;
    ++stats.nTotal;
    if (pEntry->m_nStatus == kStatusAktiv)
      ++stats.nActive;
    else if (pEntry->m_nStatus == kStatusAbgeschlossen)
      ++stats.nCompleted;
    else
      ++stats.nDrafts;
  }
}

// Declared ahead because CountFolder and CountFolderArray call each other to descend through
// nested folders.
void CountFolderArray(const CObArray* pFolders, EntryStatistics& stats);

void CountFolder(const COrdner* pFolder, EntryStatistics& stats) {
  CountEntryArray(pFolder->GetEntryArray(), stats);
  CountFolderArray(pFolder->GetFolderArray(), stats);
}

void CountFolderArray(const CObArray* pFolders, EntryStatistics& stats) {
  if (!pFolders) return;
  for (INT_PTR i = 0; i < pFolders->GetSize(); ++i)
    if (const auto* pFolder = DYNAMIC_DOWNCAST(COrdner, pFolders->GetAt(i))) CountFolder(pFolder, stats);
}

// Changes only the direct children. Deeper entries keep their parent pointers, which stay valid
// because their folders move as whole objects.
void ReparentArray(CObArray* pArray, CTreeEntry* pParent) {
  if (!pArray) return;
  for (INT_PTR i = 0; i < pArray->GetSize(); ++i)
    if (auto* pEntry = DYNAMIC_DOWNCAST(CTreeEntry, pArray->GetAt(i))) pEntry->SetParentEntry(pParent);
}

}  // namespace

CProjektRoot::CProjektRoot() : m_DefaultOptions(velm::MakeDefaultMirrorOptions()) {}

// The base is default constructed on purpose, and both child arrays stay null through their member
// initializers. Sharing the pointers instead would make two destructors delete the same entries.
CProjektRoot::CProjektRoot(const CProjektRoot& other)
    : CAppTreeEntry(),
      m_strBezeichnung(other.m_strBezeichnung),
      m_strAutor(other.m_strAutor),
      m_strBeschreibung(other.m_strBeschreibung),
      m_DefaultOptions(other.m_DefaultOptions),
      m_Backups(other.m_Backups) {}

// The root owns the entries as well as the arrays; a CObArray does not delete the objects it
// points to.
CProjektRoot::~CProjektRoot() {
  DeleteEntryArray(m_pOrdner);
  DeleteEntryArray(m_pEintraege);
}

// The exchange reads and clears in one step, so one failure is reported once and cannot be
// mistaken for the result of a later load.
bool CProjektRoot::TakeTooManyBackupsFailure() { return std::exchange(t_bTooManyBackupsFailure, false); }

void CProjektRoot::Serialize(CArchive& ar) {
  // An archive named "." switches child handling off: the flag goes to the child array helpers,
  // and a load then keeps the folders and entries already present.
  const BOOL bChildren = ar.m_strFileName != L"." ? TRUE : FALSE;
  if (ar.IsStoring()) {
    // Under NOUPDATE the version that was read is written back. A root read as version 1 is stored
    // as version 1 and without the mirror configuration, which matches what the loading branch
    // expects for that number.
    const int nVersion = NOUPDATE ? m_nReadVersion : kClassVersion;
    ar << nVersion;
    ar << m_strBezeichnung << m_strAutor << m_strBeschreibung;
    StoreChildArray(ar, m_pOrdner, bChildren);
    StoreChildArray(ar, m_pEintraege, bChildren);
    if (nVersion >= 2) velm::SerializeMirrorConfig(ar, m_DefaultOptions, m_Backups);
    return;
  }
  if (bChildren) DeleteChildren();
  int nVersion = 0;
  ar >> nVersion;
  if (NOUPDATE) m_nReadVersion = nVersion;
  // Checked before any field is read, since the layout of a newer version is unknown here.
  ThrowIfNewerVersion(ar, nVersion, kClassVersion);
  if (nVersion >= 1) {
    ar >> m_strBezeichnung >> m_strAutor >> m_strBeschreibung;
    LoadChildArray(ar, m_pOrdner, bChildren);
    LoadChildArray(ar, m_pEintraege, bChildren);
  }
  // Starts from a clean record so that findings of an earlier load into this object do not linger.
  m_OutOfRange = velm::OutOfRangeValues();
  if (nVersion >= 2) {
    bool bTooMany = false;
    try {
      velm::SerializeMirrorConfig(ar, m_DefaultOptions, m_Backups, &m_OutOfRange, &bTooMany);
    } catch (CArchiveException*) {
      // Other archive errors leave the flag alone. The exception is passed on in both cases, so
      // the load still fails.
      if (bTooMany) t_bTooManyBackupsFailure = true;
      throw;
    }
  } else {
    // Version 1 data has no mirror configuration. Without this reset the object would keep the
    // options and backups it had before the load.
    m_DefaultOptions = velm::MakeDefaultMirrorOptions();
    m_Backups.clear();
  }
}

void CProjektRoot::InsertChildrenIntoTree(CTreeCtrl* pTree, HTREEITEM hParent, UINT nFlags) {
  InsertArrayIntoTree(m_pOrdner, pTree, hParent, nFlags);
  InsertArrayIntoTree(m_pEintraege, pTree, hParent, nFlags);
}

void CProjektRoot::InsertIntoTree(CTreeCtrl* pTree, HTREEITEM hParent, UINT nFlags) {
  HTREEITEM hItem = InsertEntryItem(this, pTree, hParent);
  if (!hItem) return;
  // Nonzero flags are handed on to the children, and the item is not expanded here.
  if (nFlags) {
    InsertChildrenIntoTree(pTree, hItem, nFlags);
  } else if (HasChildren(FALSE)) {
    // The root always shows its first level.
    InsertChildrenIntoTree(pTree, hItem, 0);
    // Comes after the insertion, because an item without children has nothing to expand.
    pTree->Expand(hItem, TVE_EXPAND);
  }
}

BOOL CProjektRoot::IsEqual(const CTreeEntry* pOther) const {
  // The class check has to precede the static_cast, which verifies nothing itself.
  if (!pOther || !pOther->IsKindOf(RUNTIME_CLASS(CProjektRoot))) return FALSE;
  const auto* p = static_cast<const CProjektRoot*>(pOther);
  if (m_strBezeichnung != p->m_strBezeichnung || m_strAutor != p->m_strAutor ||
      m_strBeschreibung != p->m_strBeschreibung || m_Backups.size() != p->m_Backups.size())
    return FALSE;
  // The sizes were compared above, so one index is valid for both lists. Order matters: the same
  // backups in a different order are not equal.
  for (std::size_t i = 0; i < m_Backups.size(); ++i) {
    if (m_Backups[i].name != p->m_Backups[i].name || !(m_Backups[i].pair == p->m_Backups[i].pair)) return FALSE;
  }
  return TRUE;
}

CObArray* CProjektRoot::GetChildArray(const CString& strName) {
  return COrdner::GetChildArrayOf(strName, m_pOrdner, m_pEintraege);
}

CString CProjektRoot::GetChildArrayName(const CObArray* pArray) const {
  return COrdner::GetChildArrayNameOf(pArray, m_pOrdner, m_pEintraege);
}

CMenu* CProjektRoot::GetContextMenu() {
  CMenu& menu = ProjektRootMenu();
  // The old handle is released before LoadMenu attaches a new one. Reloading also restores the
  // item states from the resource before they are set again below.
  menu.DestroyMenu();
  if (!menu.LoadMenu(IDR_MENU_PROJEKTROOT)) return nullptr;
  const BOOL bDocument = GetDocument() != nullptr;
  menu.EnableMenuItem(ID_PROJEKTROOT_NEUER_ORDNER, EnableFlag(bDocument));
  menu.EnableMenuItem(ID_PROJEKTROOT_NEUER_EINTRAG, EnableFlag(bDocument));
  menu.EnableMenuItem(ID_PROJEKTROOT_EINFUEGEN, EnableFlag(bDocument && ClipboardOffersTreeData()));
  return &menu;
}

CTreeEntry* CProjektRoot::Clone() const { return new CProjektRoot(*this); }

void CProjektRoot::AttachToDocument(CDocument* pDocument) {
  COrdner::AttachNodeToDocument(this, pDocument, m_pOrdner, m_pEintraege);
}

// The return value tells whether the command id belongs to the root, not whether the action
// succeeded. PasteInto may fail and the command still counts as handled.
BOOL CProjektRoot::OnCommand(UINT nID, LPARAM /*lParam*/, CTreeDocument* /*pDocument*/) {
  switch (nID) {
    case ID_PROJEKTROOT_NEUER_ORDNER:
      COrdner::AddNewFolder(this, m_pOrdner);
      return TRUE;
    case ID_PROJEKTROOT_NEUER_EINTRAG:
      COrdner::AddNewEntry(this, m_pEintraege);
      return TRUE;
    case ID_PROJEKTROOT_EINFUEGEN:
      PasteInto();
      return TRUE;
    case ID_PROJEKTROOT_KOPIEREN:
      CopyToClipboard();
      return TRUE;
    default:
      return FALSE;
  }
}

BOOL CProjektRoot::PasteAsSibling(COleDataObject* pDataObject) {
  if (!pDataObject) return FALSE;
  // Folder data wins when the object offers both formats. If no child can be created from the
  // data, the method returns before any array is touched.
  if (pDataObject->IsDataAvailable(GetOrdnerClipboardFormat())) {
    COrdner* pFolder = CreateOrdnerFromDataObject(pDataObject, this);
    if (!pFolder) return FALSE;
    InsertChildEntry(pFolder, m_pOrdner, this, TRUE);
  } else if (pDataObject->IsDataAvailable(GetEintragClipboardFormat())) {
    CEintrag* pEntry = CreateEintragFromDataObject(pDataObject, this);
    if (!pEntry) return FALSE;
    InsertChildEntry(pEntry, m_pEintraege, this, TRUE);
  } else {
    return FALSE;
  }
  if (CTreeEntry* pParent = GetParentEntry()) {
    CTree_modified visitor;
    pParent->AcceptToTop(&visitor);
  }
  return TRUE;
}

BOOL CProjektRoot::PasteInto() { return COrdner::PasteIntoNode(this, m_pOrdner, m_pEintraege); }

void CProjektRoot::CopyToClipboard() { CopyEntryToClipboard(this); }

void CProjektRoot::InitNew() {
  m_strBezeichnung = L"Kelvaro";
  m_strAutor.Empty();
  m_strBeschreibung.Empty();
  m_DefaultOptions = velm::MakeDefaultMirrorOptions();
  m_Backups.clear();
}

// InitNew leaves the children alone, so a root that already has a folder keeps it and gains no
// pages.
void CProjektRoot::Reset() {
  InitNew();
  EnsureDefaultPages();
}

// TRUE means the id is known here, even when pCmdUI is null and there is nothing to enable.
BOOL CProjektRoot::OnUpdateCommand(UINT nID, CCmdUI* pCmdUI) {
  switch (nID) {
    case ID_PROJEKTROOT_NEUER_ORDNER:
    case ID_PROJEKTROOT_NEUER_EINTRAG:
      if (pCmdUI) pCmdUI->Enable(GetDocument() != nullptr);
      return TRUE;
    case ID_PROJEKTROOT_EINFUEGEN:
      if (pCmdUI) pCmdUI->Enable(GetDocument() != nullptr && ClipboardOffersTreeData());
      return TRUE;
    default:
      return FALSE;
  }
}

BOOL CProjektRoot::HasChildren(BOOL /*bVisibleOnly*/) const {
  return COrdner::NodeHasChildren(m_pOrdner, m_pEintraege);
}

CString CProjektRoot::GetDisplayText() const {
  return m_strBezeichnung.IsEmpty() ? GetLangText(L"Projekt", L"Project") : m_strBezeichnung;
}

CString CProjektRoot::GetHelpTopic() const { return L"projektbaum.htm"; }

void CProjektRoot::DeleteChildren() {
  DeleteEntryArray(m_pOrdner);
  DeleteEntryArray(m_pEintraege);
  m_Backups.clear();
}

UINT CProjektRoot::GetClipboardFormat() const { return GetProjektRootClipboardFormat(); }

BOOL CProjektRoot::ReadXml(const tinyxml2::XMLElement* pElement, CTreeEntry* pParent) {
  SetParentEntry(pParent);
  if (!pElement) return FALSE;
  // Without a note in the XML the present one stays.
  if (CDataNote* pNote = ReadXmlEntryId(pElement)) SetDataNote(pNote);
  ReadXmlText(pElement, L"Bezeichnung", m_strBezeichnung);
  ReadXmlText(pElement, L"Autor", m_strAutor);
  ReadXmlText(pElement, L"Beschreibung", m_strBeschreibung);
  ReadChildEntryElements(pElement, L"Ordner", m_pOrdner, GetDocument(), this);
  ReadChildEntryElements(pElement, L"Eintrag", m_pEintraege, GetDocument(), this);
  // Unlike the binary load, too many backups do not make this fail: m_bTooManyBackups records it
  // and the method still returns TRUE.
  velm::ReadMirrorConfigXml(pElement, m_DefaultOptions, m_Backups, &m_OutOfRange, &m_bTooManyBackups);
  return TRUE;
}

BOOL CProjektRoot::CanPaste(COleDataObject* pDataObject) { return COrdner::CanPasteInto(pDataObject); }

BOOL CProjektRoot::WriteXml(tinyxml2::XMLElement* pParent, const CString& strName) {
  if (!pParent) return FALSE;
  tinyxml2::XMLElement* pElement =
      pParent->GetDocument()->NewElement(XmlUtf8(strName.IsEmpty() ? GetTypeName() : strName).c_str());
  // The element may carry a name chosen by the caller, so the type is written separately.
  pElement->SetAttribute("TypeOf", XmlUtf8(GetTypeName()).c_str());
  WriteXmlEntryId(pElement, GetDataNote());
  WriteXmlText(pElement, L"Bezeichnung", m_strBezeichnung);
  WriteXmlText(pElement, L"Autor", m_strAutor);
  WriteXmlText(pElement, L"Beschreibung", m_strBeschreibung);
  pParent->InsertEndChild(pElement);
  WriteChildEntryElements(pElement, m_pOrdner, L"Ordner");
  WriteChildEntryElements(pElement, m_pEintraege, L"Eintrag");
  velm::WriteMirrorConfigXml(pElement, m_DefaultOptions, m_Backups);
  return TRUE;
}

CString CProjektRoot::GetTypeName() const { return L"ProjektRoot"; }

CString CProjektRoot::GetFormViewClass() const { return L"CProjektRoot_Dialog"; }

// Index 0 is the folders, 1 the entries. Null does not mark the end of the sequence, since index 0
// can be null while index 1 holds entries.
CObArray* CProjektRoot::GetChildArrayAt(int nIndex) {
  // A walk over the subtree creates nothing: a missing array is skipped.
  if (nIndex == 0) return m_pOrdner;
  if (nIndex == 1) return m_pEintraege;
  return nullptr;
}

void CProjektRoot::EnsureDefaultPages() {
  if (!m_pOrdner) m_pOrdner = new CObArray;
  // A single folder of whatever kind is enough to stop here; missing pages are not filled in one
  // by one.
  if (!m_pOrdner->IsEmpty()) return;
  for (int nKind = kFirstPageKind; nKind <= kLastPageKind; ++nKind) {
    const PageKindInfo* pPage = GetPageKindInfo(nKind);
    auto* pFolder = new COrdner;
    pFolder->InitNew();
    pFolder->SetPageKind(nKind);
    pFolder->m_strBezeichnung = pPage->pszTitle;
    pFolder->m_strBeschreibung = pPage->pszGermanDescription;
    pFolder->m_bAlphabetischSortieren = 0;
    // Parent, owner array and document are set before OnInserted runs, so the folder is fully
    // linked by then.
    pFolder->SetParentEntry(this);
    pFolder->SetOwnerArray(m_pOrdner);
    pFolder->AttachToDocument(GetDocument());
    m_pOrdner->Add(pFolder);
    pFolder->OnInserted();
  }
}

void CProjektRoot::TakeOverContents(CProjektRoot* pOther) {
  if (!pOther || pOther == this) return;
  DeleteChildren();
  m_strBezeichnung = pOther->m_strBezeichnung;
  m_strAutor = pOther->m_strAutor;
  m_strBeschreibung = pOther->m_strBeschreibung;
  m_DefaultOptions = pOther->m_DefaultOptions;
  m_Backups = std::move(pOther->m_Backups);
  pOther->m_Backups.clear();
  m_nReadVersion = pOther->m_nReadVersion;
  // Swapping leaves each array with exactly one owner, so the two destructors never free the same
  // one.
  std::swap(m_pOrdner, pOther->m_pOrdner);
  std::swap(m_pEintraege, pOther->m_pEintraege);
  // The notes change owners; SetDataNote frees the note it replaces, so each
  // side gets a copy of the other's.
  CDataNote* pTheirs = pOther->GetDataNote() ? new CDataNote(*pOther->GetDataNote()) : nullptr;
  // Both copies must exist before the first SetDataNote, which frees the very note this one is
  // copied from.
  CDataNote* pMine = GetDataNote() ? new CDataNote(*GetDataNote()) : nullptr;
  SetDataNote(pTheirs);
  pOther->SetDataNote(pMine);
  // After the swap the children still name the other root as their parent, and that pointer would
  // dangle once it is deleted.
  ReparentArray(m_pOrdner, this);
  ReparentArray(m_pEintraege, this);
}

UINT CProjektRoot::CountEntries() const { return COrdner::CountEntriesOf(m_pOrdner, m_pEintraege); }

CString CProjektRoot::GetStatusCaptionName() const {
  // The user knows a project by its file, as the window's title names it;
  // the stored name is only what an unsaved project has.
  if (CTreeDocument* pDocument = const_cast<CProjektRoot*>(this)->GetTopDocument()) {
    const CString& strPath = pDocument->GetPathName();
    // For "/data/Plan.x" ReverseFind gives 5 and Mid(6) yields "Plan.x". Without a slash it gives
    // -1, so Mid(0) returns the whole path.
    if (!strPath.IsEmpty()) return strPath.Mid(strPath.ReverseFind(L'/') + 1);
    CString strTitle = pDocument->GetTitle();
    // Drops the marker of unsaved changes, so "Neu*" shows as "Neu".
    strTitle.TrimRight(L'*');
    if (!strTitle.IsEmpty()) return strTitle;
  }
  return GetDisplayText();
}

CString CProjektRoot::GetStatusCaption() const {
  // The cast matches the %lld in the format. Two backups in "Plan.x" give "Plan.x (2 Sicherungen)"
  // in German.
  const long long nBackups = static_cast<long long>(m_Backups.size());
  CString strCaption;
  strCaption.Format(L"%s (%lld %s)", GetStatusCaptionName(), nBackups,
                    GetCountText(nBackups, L"Sicherung", L"Sicherungen", L"backup", L"backups"));
  return strCaption;
}

void CProjektRoot::UpdateStatusBar() {
  IMainWindowService* pMain = GetMainWindowService();
  if (!pMain) return;
  pMain->SetStatusIndicatorText(GetStatusCaption());
}

EntryStatistics GetEntryStatistics(CTreeEntry* pEntry, CTreeDocument* pDocument) {
  EntryStatistics stats;
  // The walk starts at pEntry itself, so a selected folder counts its own contents, while an entry
  // counts those of its nearest folder. A null pEntry goes straight to the project totals.
  for (CTreeEntry* p = pEntry; p; p = p->GetParentEntry()) {
    if (const auto* pFolder = DYNAMIC_DOWNCAST(COrdner, p)) {
      CountFolder(pFolder, stats);
      return stats;
    }
  }
  if (!pDocument) return stats;
  if (auto* pRoot = DYNAMIC_DOWNCAST(CProjektRoot, pDocument->GetRootEntry())) {
    CountEntryArray(pRoot->GetEntryArray(), stats);
    CountFolderArray(pRoot->GetFolderArray(), stats);
  }
  return stats;
}

UINT GetProjektRootClipboardFormat() {
  // Registered on the first call and kept; Windows returns the same id for the same name in other
  // processes as well.
  static const UINT nFormat = RegisterClipboardFormatW(L"Kelvaro_ProjektRoot");
  return nFormat;
}
