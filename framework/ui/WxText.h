#pragma once
// Texts between the program's CString and the toolkit's wxString. Both hold
// wide characters, so nothing is lost either way.
#include <wx/string.h>

#include "platform/mfc/CString.h"

inline wxString ToWx(const CString& str) { return wxString(str.GetString(), static_cast<size_t>(str.GetLength())); }
inline CString FromWx(const wxString& str) { return CString(std::wstring(str.wc_str(), str.length())); }
