#pragma once
// Tree entries on the clipboard and in drag and drop: the XML text of an
// entry (a declaration, an element "Root" holding the entry's element) under
// the private format of its node kind, the copy that all node kinds share,
// and the reading of that text back. Only the private formats are offered;
// pasting falls back to plain text only when the private format is offered
// but its block cannot be read.
#include <tinyxml2.h>

#include "framework/model/UiInterfaces.h"
#include "platform/mfc/CString.h"

class CTreeEntry;

// Offers the entry's XML text under its own format on the clipboard. The
// clipboard stays unchanged when the entry cannot be offered or the
// clipboard refuses; FALSE then.
BOOL CopyEntryToClipboard(CTreeEntry* pEntry);

// The text offered under the private format, else as plain text (Unicode,
// then 8-bit); FALSE when none gives text.
BOOL FetchEntryText(const COleDataObject* pDataObject, UINT nPrivateFormat, CString& strText);

// Parses clipboard text into doc and returns the first child element named
// pszName of the first top-level element (declarations and comments before
// it are skipped); null when the text does not parse or has no such element.
const tinyxml2::XMLElement* ParseEntryElement(const CString& strText, const wchar_t* pszName,
                                              tinyxml2::XMLDocument& doc);
