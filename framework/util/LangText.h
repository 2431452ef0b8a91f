#pragma once
// German/English texts. Texts written in the code are German/English pairs;
// the German half is chosen exactly when the active resource module is the
// German one (IsGermanUI), evaluated on every call, so a text built after a
// language switch is in the new language.
//
// IsGermanUI and LoadResString themselves belong to the resource module (see
// resources/ActiveResourceModule.h), which lies below the engine; they are
// part of this header's interface.
#include "platform/mfc/CString.h"
#include "resources/ActiveResourceModule.h"

// A copy of the German text when IsGermanUI holds, else of the English text.
// A null pointer counts as an empty text.
CString GetLangText(const wchar_t* pszGerman, const wchar_t* pszEnglish);

// The German or English text for a count of n: the singular form exactly for
// 1, the plural form otherwise (0 and 2 read "Dateien" / "files" alike).
CString GetCountText(long long n, const wchar_t* pszGermanOne, const wchar_t* pszGermanMany,
                     const wchar_t* pszEnglishOne, const wchar_t* pszEnglishMany);
