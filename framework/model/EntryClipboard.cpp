/*
 * Puts a tree entry on the clipboard through a data source and, on the way back, fetches its text
 * and finds the entry's element in it.
 */
#include "framework/model/EntryClipboard.h"

#include <string>

#include "framework/model/TreeEntry.h"
#include "framework/model/XmlValues.h"
#include "platform/os/Encoding.h"

BOOL CopyEntryToClipboard(CTreeEntry* pEntry) {
  if (!pEntry) return FALSE;
  COleDataSource source;
  if (!pEntry->PutOnClipboardData(&source)) return FALSE;
  return source.SetClipboard();
}

BOOL FetchEntryText(const COleDataObject* pDataObject, UINT nPrivateFormat, CString& strText) {
  if (!pDataObject) return FALSE;
  return pDataObject->GetTextWithFallback(nPrivateFormat, strText);
}

const tinyxml2::XMLElement* ParseEntryElement(const CString& strText, const wchar_t* pszName,
                                              tinyxml2::XMLDocument& doc) {
  const std::string bytes = kv::os::ToUtf8(strText.GetStdString());
  if (doc.Parse(bytes.c_str(), bytes.size()) != tinyxml2::XML_SUCCESS) return nullptr;
  const tinyxml2::XMLElement* pTop = doc.FirstChildElement();
  if (!pTop) return nullptr;
  // The element belongs to doc, so the caller must keep doc alive while using the result.
  return pTop->FirstChildElement(XmlUtf8(pszName).c_str());
}
