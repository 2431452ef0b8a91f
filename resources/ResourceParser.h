#pragma once
// The reader of resource files, shared by the module and its tests. The
// format is described in ResourceModule.h.
#include <map>
#include <string_view>

#include "platform/mfc/AfxTypes.h"
#include "platform/mfc/CString.h"
#include "resources/ResourceTemplates.h"

struct ResourceTables {
  std::map<UINT, CString> strings;
  std::map<UINT, DialogTemplate> dialogs;
  std::map<UINT, MenuTemplate> menus;
  std::map<UINT, AcceleratorTable> accelerators;
};

// Collects the first problem of a load; the message is only worded when the
// caller asked for it (the built-in module is parsed before any language is
// active, so it must not ask for one).
class CResourceLoadError {
 public:
  CResourceLoadError(const CString& source, CString* pError) : m_source(source), m_pError(pError) {}

  // "<source>, line <n>: <what>"; always FALSE.
  template <class... Args>
  BOOL AtLine(std::size_t line, const wchar_t* de, const wchar_t* en, const Args&... args) {
    if (m_pError) {
      CString what;
      what.Format(German() ? de : en, args...);
      m_pError->Format(German() ? L"%s, Zeile %zu: %s" : L"%s, line %zu: %s", m_source, line, what);
    }
    return FALSE;
  }

  // "<source>: <what>"; always FALSE.
  template <class... Args>
  BOOL Whole(const wchar_t* de, const wchar_t* en, const Args&... args) {
    if (m_pError) {
      CString what;
      what.Format(German() ? de : en, args...);
      m_pError->Format(L"%s: %s", m_source, what);
    }
    return FALSE;
  }

  // The language messages are worded in: that of the active module.
  static bool German();
  // Whether a message is wanted at all; nothing may ask for the language
  // otherwise (see above).
  bool Wanted() const { return m_pError != nullptr; }

 private:
  const CString& m_source;
  CString* m_pError;
};

// Parses a whole resource text into fresh tables. On failure returns FALSE
// with the message in *pError (when given); the tables are then unspecified.
BOOL ParseResourceText(std::string_view text, const CString& sourceName, CString* pError, ResourceTables& tables);
