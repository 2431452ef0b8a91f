#include "framework/util/UserLocale.h"

#include <cstdlib>

#include "platform/os/CaseMap.h"

namespace {

CLocaleFormat Make(const wchar_t* pszName, const wchar_t* pszPattern, wchar_t chDecimal) {
  CLocaleFormat format;
  format.strName = pszName;
  format.strDatePattern = pszPattern;
  format.chDecimal = chDecimal;
  return format;
}

}  // namespace

CLocaleFormat GetLocaleFormat(const CString& strLocaleName) {
  // language[_territory][.codeset][@modifier]
  const CString base = strLocaleName.SpanExcluding(L".@");
  const int underscore = base.Find(L'_');
  const CString language(kv::os::ToLower((underscore < 0 ? base : base.Left(underscore)).GetStdString()));
  const CString territory(kv::os::ToUpper((underscore < 0 ? CString() : base.Mid(underscore + 1)).GetStdString()));

  if (language == L"de") {
    if (territory == L"CH" || territory == L"LI") return Make(L"de_CH", L"%d.%m.%Y", L'.');
    return Make(L"de_DE", L"%d.%m.%Y", L',');
  }
  if (language == L"en") {
    if (territory.IsEmpty() || territory == L"US") return Make(L"en_US", L"%m/%d/%Y", L'.');
    return Make(L"en_GB", L"%d/%m/%Y", L'.');
  }
  return Make(L"C", L"%Y-%m-%d", L'.');
}

CString GetUserLocaleName(const char* pszCategoryVariable) {
  const char* names[] = {"LC_ALL", pszCategoryVariable, "LANG"};
  for (const char* name : names) {
    if (!name) continue;
    const char* value = std::getenv(name);
    if (value && *value) return CString(value);
  }
  return CString(L"C");
}
