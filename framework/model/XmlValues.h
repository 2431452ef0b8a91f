#pragma once
// The value routines with which every tree entry writes and reads its XML
// element (project file and clipboard text alike), the escaping of texts, the
// factory of entries by element name and the reader of child-entry elements.
//
// Forms:
//   flag     attribute "Y"/"N", written when it differs from the default; read
//            from the attribute, else from a child element's text: TRUE when
//            the first character is '1', 'Y', 'J' or 'y'
//   integer  attribute "%d", written when not 0; attribute, else child text
//   date     attribute, the date alone in the user's short date form, written
//            when valid; read with TextToDate
//   text     child element with one text node holding EscapeXmlText(text),
//            written when it differs from the default; attributes not read
//   entry id attribute "iID", the data note's running number
//
// Names and values cross to tinyxml2 as UTF-8. Every routine tolerates a null
// element: writers write nothing, readers give the default (0 for integers).
#include <string>

#include <tinyxml2.h>

#include "platform/mfc/AfxTypes.h"
#include "platform/mfc/CString.h"
#include "platform/mfc/DateTime.h"

class CDataNote;
class CObArray;
class CObject;
class CTreeDocument;
class CTreeEntry;

void WriteXmlBool(tinyxml2::XMLElement* pElement, const wchar_t* pszName, BOOL bValue, BOOL bDefault);
void WriteXmlInt(tinyxml2::XMLElement* pElement, const wchar_t* pszName, int nValue);
void WriteXmlDate(tinyxml2::XMLElement* pElement, const wchar_t* pszName, const COleDateTime& date);
void WriteXmlText(tinyxml2::XMLElement* pParent, const wchar_t* pszName, const CString& strText,
                  const CString& strDefault = CString());
void WriteXmlEntryId(tinyxml2::XMLElement* pElement, const CDataNote* pNote);

void ReadXmlBool(const tinyxml2::XMLElement* pElement, const wchar_t* pszName, BOOL& bValue, BOOL bDefault);
void ReadXmlInt(const tinyxml2::XMLElement* pElement, const wchar_t* pszName, int& nValue);
void ReadXmlDate(const tinyxml2::XMLElement* pElement, const wchar_t* pszName, COleDateTime& date,
                 const COleDateTime& dateDefault);
void ReadXmlText(const tinyxml2::XMLElement* pElement, const wchar_t* pszName, CString& strText,
                 const CString& strDefault = CString());
// A new note carrying the number of an "iID" that is present and not empty,
// for the entry to take in place of its own (CTreeEntry::SetDataNote); null
// when there is none, and the entry's note stays.
CDataNote* ReadXmlEntryId(const tinyxml2::XMLElement* pElement);

// Entity escaping of texts so that line breaks, leading, trailing and double
// blanks, backslashes and the accented letters survive the XML unchanged.
CString EscapeXmlText(CString strText);
CString UnescapeXmlText(CString strText);

// A new default-constructed object for an element name: "ProjektRoot",
// "Ordner", "Eintrag", "DataNote"; null for any other name (exact, with case).
CObject* CreateEntryByTypeName(const CString& strName);

// Reads the child elements named pszName of pParent into the array (which is
// emptied first, its elements deleted; created when missing and an element is
// read). The type of each comes from its "TypeOf" attribute, else from the
// element name; unknown types and objects that are no tree entries are
// skipped with their subtrees.
void ReadChildEntryElements(const tinyxml2::XMLElement* pParent, const wchar_t* pszName, CObArray*& pArray,
                            CTreeDocument* pDocument, CTreeEntry* pParentEntry);

// Lets every tree entry of the array write itself as a child element pszName.
void WriteChildEntryElements(tinyxml2::XMLElement* pParent, CObArray* pArray, const wchar_t* pszName);

// UTF-8 crossings used by the element writers and readers.
std::string XmlUtf8(const wchar_t* psz);
CString XmlWide(const char* psz);
