/*
 * Carries values and entry lists between the model and tinyxml2 elements. Most writers leave out a
 * value that equals its default, and the matching reader puts the default back, so both sides must
 * be given the same one. Texts pass through EscapeXmlText on the way out and UnescapeXmlText on
 * the way in, which undo each other's steps in reverse order. Child entries are created from a
 * type name, read, and then linked to their document, parent and array.
 */
#include "framework/model/XmlValues.h"

#include <cstdlib>
#include <cwchar>
#include <string>

#include "framework/model/DataNote.h"
#include "framework/model/Eintrag.h"
#include "framework/model/Ordner.h"
#include "framework/model/ProjektRoot.h"
#include "framework/model/TreeDocument.h"
#include "framework/model/TreeEntry.h"
#include "framework/util/DateText.h"
#include "platform/mfc/Collections.h"
#include "platform/os/Encoding.h"

namespace {

struct EntityPair {
  wchar_t ch;
  const wchar_t* replacement;
};

// Applied in this order by EscapeXmlText, in reverse by UnescapeXmlText. The
// first pair has no ampersand; pair 19 and 43 are the same (the second finds
// nothing left).
constexpr EntityPair kEntities[] = {
    {L'#', L"#35;"},         {L'&', L"&#38;"},       {L'\u00E4', L"&#228;"}, {L'\u00C4', L"&#196;"},
    {L'\u00F6', L"&#246;"},  {L'\u00D6', L"&#214;"}, {L'\u00FC', L"&#252;"}, {L'\u00DC', L"&#220;"},
    {L'\u00B0', L"&#176;"},  {L'\u00B2', L"&#178;"}, {L'\u00B3', L"&#179;"}, {L'\u00B4', L"&#180;"},
    {L'\u00DF', L"&#223;"},  {L'<', L"&#60;"},       {L'>', L"&#62;"},       {L'\u00E9', L"&#233;"},
    {L'\u00E8', L"&#232;"},  {L'\u00EA', L"&#234;"}, {L'\u00EB', L"&#235;"}, {L'\u00E7', L"&#231;"},
    {L'\u00E0', L"&#224;"},  {L'\u00E2', L"&#226;"}, {L'\u00F4', L"&#244;"}, {L'\u00EE', L"&#238;"},
    {L'\u00EF', L"&#239;"},  {L'\u00F9', L"&#249;"}, {L'\u00FB', L"&#251;"}, {L'\u00E1', L"&#225;"},
    {L'\u00C1', L"&#193;"},  {L'\u00ED', L"&#237;"}, {L'\u00CD', L"&#205;"}, {L'\u00F3', L"&#243;"},
    {L'\u00D3', L"&#211;"},  {L'\u00FA', L"&#250;"}, {L'\u00DA', L"&#218;"}, {L'\u00F1', L"&#241;"},
    {L'\u00D1', L"&#209;"},  {L'\u00A1', L"&#161;"}, {L'\u00BF', L"&#191;"}, {L'\u00E6', L"&#230;"},
    {L'\u00C6', L"&#198;"},  {L'\u00F8', L"&#248;"}, {L'\u00D8', L"&#216;"}, {L'\u00E7', L"&#231;"},
    {L'\u00C7', L"&#199;"},  {L'\u00FD', L"&#253;"}, {L'\u00DD', L"&#221;"}, {L'\u00A3', L"&#163;"},
    {L'\u00B5', L"&micro;"}, {L'\u20AC', L"&euro;"}, {L'~', L"&sim;"},       {L'"', L"&#34;"},
};
// Fails the build when the table changes size. Stored texts depend on the pairs and their order,
// so a change here also changes how existing files are read.
static_assert(sizeof(kEntities) / sizeof(kEntities[0]) == 52);

// Stands for one protected blank. It cannot be confused with typed text, because a typed "#" has
// already become "#35;" when the marker is put in.
constexpr wchar_t kBlankMarker[] = L"#20;";

// The attribute's value when it is present and not empty.
bool NonEmptyAttribute(const tinyxml2::XMLElement* pElement, const wchar_t* pszName, CString& strValue) {
  // On false strValue is left untouched. An empty attribute counts as missing, which lets the
  // readers go on to a child element.
  if (!pElement) return false;
  const char* psz = pElement->Attribute(XmlUtf8(pszName).c_str());
  if (!psz || !*psz) return false;
  strValue = XmlWide(psz);
  return true;
}

// The text of the first child element of that name: TRUE when such an element
// exists (its text may be empty).
bool ChildElementText(const tinyxml2::XMLElement* pElement, const wchar_t* pszName, CString& strText) {
  if (!pElement) return false;
  const tinyxml2::XMLElement* pChild = pElement->FirstChildElement(XmlUtf8(pszName).c_str());
  if (!pChild) return false;
  strText.Empty();
  // Looks at the first child node alone; if that is not text, the result is empty. The text is
  // returned still escaped, so callers that need it plain must unescape it.
  const tinyxml2::XMLNode* pFirst = pChild->FirstChild();
  if (pFirst && pFirst->ToText()) strText = XmlWide(pFirst->Value());
  return true;
}

}  // namespace

// The result is a temporary: its c_str() may be passed straight to a call but not kept beyond that
// statement.
std::string XmlUtf8(const wchar_t* psz) { return kv::os::ToUtf8(psz ? psz : L""); }

CString XmlWide(const char* psz) { return CString(kv::os::FromUtf8(psz ? psz : "")); }

void WriteXmlBool(tinyxml2::XMLElement* pElement, const wchar_t* pszName, BOOL bValue, BOOL bDefault) {
  // Compares truth, not numbers: a value of 5 equals a default of TRUE and writes nothing.
  if (!pElement || (bValue != 0) == (bDefault != 0)) return;
  pElement->SetAttribute(XmlUtf8(pszName).c_str(), bValue ? "Y" : "N");
}

void WriteXmlInt(tinyxml2::XMLElement* pElement, const wchar_t* pszName, int nValue) {
  // Zero is left out because ReadXmlInt gives 0 for a missing value.
  if (!pElement || nValue == 0) return;
  pElement->SetAttribute(XmlUtf8(pszName).c_str(), nValue);
}

void WriteXmlDate(tinyxml2::XMLElement* pElement, const wchar_t* pszName, const COleDateTime& date) {
  if (!pElement || date.GetStatus() != COleDateTime::valid) return;
  pElement->SetAttribute(XmlUtf8(pszName).c_str(), XmlUtf8(FormatShortDate(date)).c_str());
}

void WriteXmlText(tinyxml2::XMLElement* pParent, const wchar_t* pszName, const CString& strText,
                  const CString& strDefault) {
  // An empty text is still written when the default is not empty; otherwise it would read back as
  // the default.
  if (!pParent || strText == strDefault) return;
  tinyxml2::XMLDocument* pDoc = pParent->GetDocument();
  // The document creates and owns the nodes, so nothing is deleted here.
  tinyxml2::XMLElement* pChild = pDoc->NewElement(XmlUtf8(pszName).c_str());
  pChild->InsertEndChild(pDoc->NewText(XmlUtf8(EscapeXmlText(strText)).c_str()));
  pParent->InsertEndChild(pChild);
}

void WriteXmlEntryId(tinyxml2::XMLElement* pElement, const CDataNote* pNote) {
  if (!pElement || !pNote) return;
  pElement->SetAttribute("iID", pNote->GetNumber());
}

// The attribute wins over a child element of the same name, and bDefault applies when neither is
// there. A child element that exists but is empty gives FALSE, not bDefault.
void ReadXmlBool(const tinyxml2::XMLElement* pElement, const wchar_t* pszName, BOOL& bValue, BOOL bDefault) {
  CString strText;
  if (!NonEmptyAttribute(pElement, pszName, strText)) {
    if (!ChildElementText(pElement, pszName, strText)) {
      bValue = bDefault;
      return;
    }
    strText = UnescapeXmlText(strText);
  }
  const wchar_t ch = strText.IsEmpty() ? L'\0' : strText.GetAt(0);
  // The first character alone decides: "Yes" is TRUE, "0" and "N" are FALSE.
  bValue = (ch == L'1' || ch == L'Y' || ch == L'J' || ch == L'y') ? TRUE : FALSE;
}

void ReadXmlInt(const tinyxml2::XMLElement* pElement, const wchar_t* pszName, int& nValue) {
  CString strText;
  if (NonEmptyAttribute(pElement, pszName, strText) || ChildElementText(pElement, pszName, strText)) {
    // Leading blanks, a sign and the leading digits count; clamped to 32 bits.
    const long long v = std::wcstoll(strText.GetString(), nullptr, 10);
    // The value is read as 64 bits so that the range can be tested: "3000000000" gives 2147483647.
    // The lower limit is written as a subtraction because 2147483648 does not fit an int. Text
    // without leading digits gives 0.
    nValue = v > 0x7FFFFFFFLL ? 0x7FFFFFFF : (v < -0x7FFFFFFFLL - 1 ? -0x7FFFFFFF - 1 : static_cast<int>(v));
    return;
  }
  nValue = 0;
}

void ReadXmlDate(const tinyxml2::XMLElement* pElement, const wchar_t* pszName, COleDateTime& date,
                 const COleDateTime& dateDefault) {
  CString strText;
  if (NonEmptyAttribute(pElement, pszName, strText) || ChildElementText(pElement, pszName, strText)) {
    // Once some text is found, its conversion stands and dateDefault is not consulted.
    date = StoredTextToDate(strText);
    return;
  }
  date = dateDefault;
}

void ReadXmlText(const tinyxml2::XMLElement* pElement, const wchar_t* pszName, CString& strText,
                 const CString& strDefault) {
  CString strRead;
  // Texts are looked for in child elements alone, as WriteXmlText writes them. An existing empty
  // element gives an empty text, not the default.
  if (ChildElementText(pElement, pszName, strRead)) {
    strText = UnescapeXmlText(strRead);
    return;
  }
  strText = strDefault;
}

// Returns a new note that the caller must take over, or null when iID is missing or empty. A note
// whose number is 0 is thus distinct from no note.
CDataNote* ReadXmlEntryId(const tinyxml2::XMLElement* pElement) {
  CString strText;
  if (!NonEmptyAttribute(pElement, L"iID", strText)) return nullptr;
  int nNumber = 0;
  ReadXmlInt(pElement, L"iID", nNumber);
  auto* pNote = new CDataNote;
  pNote->SetNumber(nNumber);
  return pNote;
}

CString EscapeXmlText(CString strText) {
  // The "&" added here is escaped again by the loop, so "~" is stored as "&#38;sim;".
  // UnescapeXmlText first restores "&sim;" through the pair for "&" and needs its last replacement
  // to get "~".
  strText.Replace(L"~", L"&sim;");
  // "#" and "&" must come first: later replacements contain both characters and would otherwise be
  // escaped a second time.
  for (const EntityPair& pair : kEntities) {
    const wchar_t from[2] = {pair.ch, L'\0'};
    strText.Replace(from, pair.replacement);
  }
  // Doubled before the line ends and tabs are turned into backslash pairs, or those new
  // backslashes would be doubled too.
  strText.Replace(L"\\", L"\\\\");
  // Folded first so that a CR LF pair gives one marker, not two. Any line end, a lone CR or LF
  // included, reads back as CR LF.
  strText.Replace(L"\r\n", L"\n");
  strText.Replace(L"\n", L"\\n");
  strText.Replace(L"\r", L"\\n");
  // A tab is kept as backslash and "t", so that tables in notes survive; a
  // typed backslash-t was doubled above and cannot be mistaken for it.
  strText.Replace(L"\t", L"\\t");
  // Other control characters become blanks before the blanks at either end
  // are protected, so that one at an end reads back as the blank it became.
  for (int i = 0; i < strText.GetLength(); ++i) {
    if (strText.GetAt(i) < L' ') strText.SetAt(i, L' ');
  }
  // A text of one single blank is settled here: it becomes "#20;", so the test for a trailing
  // blank no longer applies.
  if (!strText.IsEmpty() && strText.GetAt(0) == L' ') {
    strText.Delete(0);
    strText.Insert(0, kBlankMarker);
  }
  if (!strText.IsEmpty() && strText.GetAt(strText.GetLength() - 1) == L' ') {
    strText.Truncate(strText.GetLength() - 1);
    strText += kBlankMarker;
  }
  while (strText.Find(L"  ") >= 0) strText.Replace(L"  ", L"#20;#20;");
  return strText;
}

CString UnescapeXmlText(CString strText) {
  std::wstring out;
  const std::wstring& in = strText.GetStdString();
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    // One pass from left to right takes a doubled backslash as a unit, so a typed backslash
    // followed by "n" is not read as a line end. A backslash that starts no known pair is copied
    // as it is.
    if (in[i] == L'\\' && i + 1 < in.size() && in[i + 1] == L'\\') {
      out.push_back(L'\\');
      ++i;
    } else if (in[i] == L'\\' && i + 1 < in.size() && in[i + 1] == L'n') {
      out += L"\r\n";
      ++i;
    } else if (in[i] == L'\\' && i + 1 < in.size() && in[i + 1] == L't') {
      out.push_back(L'\t');
      ++i;
    } else {
      out.push_back(in[i]);
    }
  }
  CString result(std::move(out));
  // Must precede the table: a typed "#20;" is stored as "#35;20;" and would be taken for a blank
  // if "#35;" were turned back first.
  result.Replace(kBlankMarker, L" ");
  // Reverse order keeps typed entities intact: "&#228;" is stored as "&#38;#35;228;", and the pair
  // for U+00E4 has already run when "&" and "#" come back. The index is signed so that the loop
  // can end below 0.
  for (int i = static_cast<int>(sizeof(kEntities) / sizeof(kEntities[0])) - 1; i >= 0; --i) {
    const wchar_t to[2] = {kEntities[i].ch, L'\0'};
    result.Replace(kEntities[i].replacement, to);
  }
  result.Replace(L"&sim;", L"~");
  return result;
}

// Names must match exactly. An unknown one gives null, and ReadChildEntryElements then skips that
// element.
CObject* CreateEntryByTypeName(const CString& strName) {
  if (strName == L"ProjektRoot") return new CProjektRoot;
  if (strName == L"Ordner") return new COrdner;
  if (strName == L"Eintrag") return new CEintrag;
  if (strName == L"DataNote") return new CDataNote;
  return nullptr;
}

// Replaces the whole list: existing entries are deleted even when the file has no children to put
// in their place. A null pParent changes nothing.
void ReadChildEntryElements(const tinyxml2::XMLElement* pParent, const wchar_t* pszName, CObArray*& pArray,
                            CTreeDocument* pDocument, CTreeEntry* pParentEntry) {
  if (!pParent) return;
  if (pArray) {
    for (INT_PTR i = 0; i < pArray->GetSize(); ++i) delete pArray->GetAt(i);
    pArray->RemoveAll();
  }
  // Kept in a variable because the loop uses its c_str() in every round.
  const std::string name = XmlUtf8(pszName);
  for (const tinyxml2::XMLElement* pElement = pParent->FirstChildElement(name.c_str()); pElement;
       pElement = pElement->NextSiblingElement(name.c_str())) {
    CString strType;
    // Without a TypeOf attribute the element's own name serves as the type, so an element named
    // Ordner gives a COrdner.
    if (!NonEmptyAttribute(pElement, L"TypeOf", strType)) strType = XmlWide(pElement->Name());
    CObject* pObject = CreateEntryByTypeName(strType);
    auto* pEntry = DYNAMIC_DOWNCAST(CTreeEntry, pObject);
    // A project root is never anybody's child: a file that nests one is
    // read without it rather than with a second root inside the tree.
    if (!pEntry || pEntry->IsKindOf(RUNTIME_CLASS(CProjektRoot))) {
      // Deletes through pObject because pEntry is null when the object is not a CTreeEntry; a null
      // pObject is harmless here.
      delete pObject;
      continue;
    }
    pEntry->ReadXml(pElement, pParentEntry);
    pEntry->AttachToDocument(pDocument);
    pEntry->Reset();
    // Created with the first accepted entry, so a null pArray stays null when nothing is read.
    if (!pArray) pArray = new CObArray;
    pEntry->SetParentEntry(pParentEntry);
    pArray->Add(pEntry);
    pEntry->SetOwnerArray(pArray);
    // Called last, when document, parent and owning array are all set and the entry is already in
    // the array.
    pEntry->OnInserted();
  }
}

void WriteChildEntryElements(tinyxml2::XMLElement* pParent, CObArray* pArray, const wchar_t* pszName) {
  if (!pParent || !pArray) return;
  // Array order becomes file order, which is the order ReadChildEntryElements restores. Objects
  // that are not a CTreeEntry are passed over.
  for (INT_PTR i = 0; i < pArray->GetSize(); ++i)
    if (auto* pEntry = DYNAMIC_DOWNCAST(CTreeEntry, pArray->GetAt(i))) pEntry->WriteXml(pParent, pszName);
}
