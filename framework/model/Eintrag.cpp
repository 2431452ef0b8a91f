/*
 * Implements the tree's leaf record: its six data fields travel through the archive, XML and the
 * copy constructor, and IsEqual compares them. A new field therefore needs a place in each of
 * these and in InitNew. Menu commands arrive in OnCommand, while GetContextMenu and
 * OnUpdateCommand decide what is enabled. PasteAsSibling and Duplicate share one sequence: link
 * the new entry to parent, array and document, insert it behind this one, then send the hints.
 */
#include "framework/model/Eintrag.h"

#include <cmath>

#include "framework/model/DataNote.h"
#include "framework/model/EntryClipboard.h"
#include "framework/model/TreeDocument.h"
#include "framework/model/TreeVisitors.h"
#include "framework/model/XmlValues.h"
#include "framework/util/CommandLine.h"
#include "framework/util/LangText.h"
#include "platform/mfc/Archive.h"

// The 1 is the archive's schema number for the class; the version that Serialize writes and checks
// is kClassVersion.
IMPLEMENT_SERIAL(CEintrag, CAppTreeEntry, 1)

namespace {

constexpr UINT kIdsNeuerEintrag = 5009;
// Half a second in days: dates closer than this count as the same moment.
constexpr double kHalfSecondInDays = 0.5 / 86400.0;

CMenu& EintragMenu() {
  // One menu serves all entries: the pointer GetContextMenu returns stays valid, but the next call
  // rebuilds the contents behind it.
  static CMenu menu;
  return menu;
}

// Two null dates are equal, two invalid ones are not. Valid dates 0.3 s apart differ by about
// 3.5e-6 days, below the limit of about 5.8e-6, and count as equal; 1 s apart (about 1.16e-5) does
// not.
BOOL DatesEqual(const COleDateTime& a, const COleDateTime& b) {
  if (a.GetStatus() != b.GetStatus()) return FALSE;
  if (a.GetStatus() == COleDateTime::valid) return std::fabs(a.m_dt - b.m_dt) < kHalfSecondInDays ? TRUE : FALSE;
  return a.GetStatus() == COleDateTime::null ? TRUE : FALSE;
}

}  // namespace

CEintrag::CEintrag() : m_Datum(COleDateTime::GetCurrentTime()) {}

CEintrag::CEintrag(const CEintrag& other)
    : CAppTreeEntry(),
      m_strBezeichnung(other.m_strBezeichnung),
      m_strKategorie(other.m_strKategorie),
      m_nStatus(other.m_nStatus),
      m_bAktiv(other.m_bAktiv),
      m_Datum(other.m_Datum),
      m_strNotiz(other.m_strNotiz) {}

void CEintrag::Serialize(CArchive& ar) {
  if (ar.IsStoring()) {
    // The version comes first because loading decides by it how to go on. With NOUPDATE the
    // version remembered from loading is written back instead of the current one.
    ar << static_cast<int>(NOUPDATE ? m_nReadVersion : kClassVersion);
    ar << m_strBezeichnung << m_strKategorie << m_nStatus << m_bAktiv << m_Datum << m_strNotiz;
    return;
  }
  int nVersion = 0;
  ar >> nVersion;
  if (NOUPDATE) m_nReadVersion = nVersion;
  ThrowIfNewerVersion(ar, nVersion, kClassVersion);
  // Nothing more is read for such a version, and the fields keep the values they had.
  if (nVersion < 1) return;
  // The archive stores no field names, so this order has to match the storing branch exactly.
  ar >> m_strBezeichnung >> m_strKategorie >> m_nStatus >> m_bAktiv >> m_Datum >> m_strNotiz;
}

void CEintrag::InsertIntoTree(CTreeCtrl* pTree, HTREEITEM hParent, UINT /*nFlags*/) {
  InsertEntryItem(this, pTree, hParent);
}

BOOL CEintrag::IsEqual(const CTreeEntry* pOther) const {
  // IsKindOf also admits classes derived from CEintrag; after it the cast below is valid.
  if (!pOther || !pOther->IsKindOf(RUNTIME_CLASS(CEintrag))) return FALSE;
  const auto* p = static_cast<const CEintrag*>(pOther);
  return m_strBezeichnung == p->m_strBezeichnung && m_strKategorie == p->m_strKategorie && m_nStatus == p->m_nStatus &&
                 m_bAktiv == p->m_bAktiv && DatesEqual(m_Datum, p->m_Datum) && m_strNotiz == p->m_strNotiz
             ? TRUE
             : FALSE;
}

CMenu* CEintrag::GetContextMenu() {
  CMenu& menu = EintragMenu();
  menu.DestroyMenu();
  if (!menu.LoadMenu(IDR_MENU_EINTRAG)) return nullptr;
  // The same two conditions stand in OnUpdateCommand; change them together, or menu and other
  // controls disagree.
  menu.EnableMenuItem(ID_EINTRAG_LOESCHEN, MF_BYCOMMAND | (CanDelete() ? MF_ENABLED : MF_GRAYED));
  menu.EnableMenuItem(ID_EINTRAG_DUPLIZIEREN, MF_BYCOMMAND | (IsChangeable() ? MF_ENABLED : MF_GRAYED));
  return &menu;
}

// The caller owns the result. Unlike Duplicate this leaves the label unchanged and inserts
// nothing.
CTreeEntry* CEintrag::Clone() const { return new CEintrag(*this); }

// TRUE means that the command belongs to this entry, not that it changed something: Duplicate may
// return without inserting.
BOOL CEintrag::OnCommand(UINT nID, LPARAM /*lParam*/, CTreeDocument* /*pDocument*/) {
  switch (nID) {
    case ID_EINTRAG_KOPIEREN:
      CopyToClipboard();
      return TRUE;
    case ID_EINTRAG_LOESCHEN:
      AskAndDelete();  // may delete this object: nothing of it is touched afterwards
      return TRUE;
    case ID_EINTRAG_DUPLIZIEREN:
      Duplicate();
      return TRUE;
    default:
      return FALSE;
  }
}

BOOL CEintrag::PasteAsSibling(COleDataObject* pDataObject) {
  if (!CanPaste(pDataObject)) return FALSE;
  // The place is checked before anything is built, so a paste either
  // inserts the whole entry or changes nothing.
  CObArray* pArray = GetOwnerArray();
  CTreeEntry* pParent = GetParentEntry();
  if (!pArray || !pParent) return FALSE;
  CEintrag* pNew = CreateEintragFromDataObject(pDataObject, pParent);
  if (!pNew) return FALSE;

  // With this entry at index 2 the new one goes to index 3, and the later entries move up by one.
  const INT_PTR nIndex = FindEntryIndex(pArray, this);
  pNew->SetParentEntry(pParent);
  pNew->SetOwnerArray(pArray);
  pNew->AttachToDocument(pParent->GetDocument());
  pArray->InsertAt(nIndex + 1, pNew);
  // Sent only when the entry is in the array and knows its parent and document, so a view reacting
  // to the hint finds a complete entry. The mark hint follows, since only an inserted entry can be
  // selected.
  SendInsertHint(pNew, pParent);
  pNew->OnInserted();
  SendMarkHint(pNew, 0);
  return TRUE;
}

void CEintrag::CopyToClipboard() { CopyEntryToClipboard(this); }

// Sets all six fields, so it also resets an entry already in use; unlike the constructor it gives
// a visible label.
void CEintrag::InitNew() {
  m_strBezeichnung = LoadResString(kIdsNeuerEintrag);
  m_strKategorie.Empty();
  m_nStatus = kStatusEntwurf;
  m_bAktiv = TRUE;
  m_Datum = COleDateTime::GetCurrentTime();
  m_strNotiz.Empty();
}

BOOL CEintrag::OnUpdateCommand(UINT nID, CCmdUI* pCmdUI) {
  switch (nID) {
    case ID_EINTRAG_LOESCHEN:
      // pCmdUI may be null; the result then still tells whether the command is answered here.
      if (pCmdUI) pCmdUI->Enable(CanDelete());
      return TRUE;
    case ID_EINTRAG_DUPLIZIEREN:
      if (pCmdUI) pCmdUI->Enable(IsChangeable());
      return TRUE;
    default:
      return FALSE;
  }
}

CString CEintrag::GetDisplayText() const {
  // The substitute is for display only; the stored label stays empty.
  return m_strBezeichnung.IsEmpty() ? LoadResString(kIdsNeuerEintrag) : m_strBezeichnung;
}

CString CEintrag::GetHelpTopic() const { return L"projektbaum.htm"; }

UINT CEintrag::GetClipboardFormat() const { return GetEintragClipboardFormat(); }

BOOL CEintrag::ReadXml(const tinyxml2::XMLElement* pElement, CTreeEntry* pParent) {
  // Set before the null check, so the parent is in place even when FALSE comes back.
  SetParentEntry(pParent);
  if (!pElement) return FALSE;
  if (CDataNote* pNote = ReadXmlEntryId(pElement)) SetDataNote(pNote);
  // Element names here and in WriteXml must stay the same, or a saved value is not found again.
  ReadXmlInt(pElement, L"Status", m_nStatus);
  ReadXmlBool(pElement, L"Aktiv", m_bAktiv, TRUE);
  ReadXmlDate(pElement, L"Datum", m_Datum, COleDateTime::GetCurrentTime());
  ReadXmlText(pElement, L"Bezeichnung", m_strBezeichnung);
  ReadXmlText(pElement, L"Kategorie", m_strKategorie);
  ReadXmlText(pElement, L"Notiz", m_strNotiz);
  return TRUE;
}

BOOL CEintrag::CanPaste(COleDataObject* pDataObject) {
  return pDataObject && pDataObject->IsDataAvailable(GetEintragClipboardFormat()) ? TRUE : FALSE;
}

BOOL CEintrag::WriteXml(tinyxml2::XMLElement* pParent, const CString& strName) {
  if (!pParent) return FALSE;
  // A tinyxml2 node can only be linked within the document that created it, hence the parent's
  // document. Without strName the element is called "Eintrag", the name
  // CreateEintragFromDataObject looks for.
  tinyxml2::XMLElement* pElement =
      pParent->GetDocument()->NewElement(XmlUtf8(strName.IsEmpty() ? GetTypeName() : strName).c_str());
  pElement->SetAttribute("TypeOf", XmlUtf8(GetTypeName()).c_str());
  WriteXmlEntryId(pElement, GetDataNote());
  WriteXmlInt(pElement, L"Status", m_nStatus);
  WriteXmlBool(pElement, L"Aktiv", m_bAktiv, TRUE);
  WriteXmlDate(pElement, L"Datum", m_Datum);
  WriteXmlText(pElement, L"Bezeichnung", m_strBezeichnung);
  WriteXmlText(pElement, L"Kategorie", m_strKategorie);
  WriteXmlText(pElement, L"Notiz", m_strNotiz);
  pParent->InsertEndChild(pElement);
  return TRUE;
}

CString CEintrag::GetTypeName() const { return L"Eintrag"; }

CString CEintrag::GetFormViewClass() const { return L"CEintrag_Dialog"; }

void CEintrag::Duplicate() {
  CObArray* pArray = GetOwnerArray();
  CTreeEntry* pParent = GetParentEntry();
  // Checked before the copy is allocated, so an entry without a place leaves nothing behind.
  if (!pArray || !pParent) return;
  auto* pCopy = new CEintrag(*this);
  // The suffix is added each time: duplicating "Plan (Copy)" gives "Plan (Copy) (Copy)".
  pCopy->m_strBezeichnung += GetLangText(L" (Kopie)", L" (Copy)");
  const INT_PTR nIndex = FindEntryIndex(pArray, this);
  pCopy->SetParentEntry(pParent);
  pCopy->SetOwnerArray(pArray);
  pCopy->AttachToDocument(pParent->GetDocument());
  pArray->InsertAt(nIndex + 1, pCopy);
  SendInsertHint(pCopy, pParent);
  pCopy->OnInserted();
  SendMarkHint(pCopy, 1);
  CTree_modified visitor;
  // Starts at the parent and runs upwards, after the copy is in place.
  pParent->AcceptToTop(&visitor);
}

CString CEintrag::GetStatusText(int nStatus) {
  switch (nStatus) {
    case kStatusAktiv:
      return GetLangText(L"Aktiv", L"Active");
    case kStatusAbgeschlossen:
      return GetLangText(L"Abgeschlossen", L"Completed");
    default:
      return GetLangText(L"Entwurf", L"Draft");
  }
}

UINT GetEintragClipboardFormat() {
  // Windows assigns the number at run time and returns the same one for the same name, so one
  // registration is enough and the value must not be stored.
  static const UINT nFormat = RegisterClipboardFormatW(L"Kelvaro_Eintrag");
  return nFormat;
}

CEintrag* CreateEintragFromDataObject(COleDataObject* pDataObject, CTreeEntry* pParent) {
  CString strText;
  if (!FetchEntryText(pDataObject, GetEintragClipboardFormat(), strText)) return nullptr;
  // Owns the element found below, so it has to live until ReadXml is done.
  tinyxml2::XMLDocument doc;
  const tinyxml2::XMLElement* pElement = ParseEntryElement(strText, L"Eintrag", doc);
  if (!pElement) return nullptr;
  auto* pEntry = new CEintrag;
  // The result needs no check: ReadXml returns FALSE only for a null element. The caller owns the
  // entry.
  pEntry->ReadXml(pElement, pParent);
  return pEntry;
}
