#include "framework/util/LangText.h"

CString GetLangText(const wchar_t* pszGerman, const wchar_t* pszEnglish) {
  return CString(IsGermanUI() ? pszGerman : pszEnglish);
}
