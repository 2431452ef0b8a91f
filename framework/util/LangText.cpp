#include "framework/util/LangText.h"

CString GetLangText(const wchar_t* pszGerman, const wchar_t* pszEnglish) {
  return CString(IsGermanUI() ? pszGerman : pszEnglish);
}

CString GetCountText(long long n, const wchar_t* pszGermanOne, const wchar_t* pszGermanMany,
                     const wchar_t* pszEnglishOne, const wchar_t* pszEnglishMany) {
  return n == 1 ? GetLangText(pszGermanOne, pszEnglishOne) : GetLangText(pszGermanMany, pszEnglishMany);
}
