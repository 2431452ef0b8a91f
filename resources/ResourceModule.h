#pragma once
// One resource module: a string table, numbered texts read from a text file.
//
// File format (UTF-8): one entry per line, the string number (1 to 65535), one
// TAB, then the text, in which \t, \n, \r and \\ stand for a TAB, a line break,
// a carriage return and a backslash. Empty lines and lines whose first
// non-blank character is '#' are skipped; a UTF-8 byte order mark at the start
// and CR-LF line ends are accepted. Sizes, lines and line lengths are bounded;
// anything malformed fails the whole load with a message that names the line,
// and the module keeps what it held before.
#include <map>
#include <string_view>
#include <vector>

#include "platform/mfc/AfxTypes.h"
#include "platform/mfc/CString.h"

class CResourceModule {
 public:
  static constexpr std::size_t kMaxFileBytes = 4u << 20;
  static constexpr std::size_t kMaxLines = 100000;
  static constexpr std::size_t kMaxLineBytes = 16384;
  static constexpr UINT kMaxStringId = 65535;

  CResourceModule() = default;

  // Replaces the table with the one in the text; sourceName names it in a
  // message. On failure returns FALSE, sets *pError (when given) and keeps the
  // previous table.
  BOOL LoadFromText(std::string_view text, const CString& sourceName, CString* pError);
  BOOL LoadFromFile(const CString& path, CString* pError);

  // The text of a number; null / FALSE when the module has none.
  const CString* FindString(UINT nID) const;
  BOOL LookupString(UINT nID, CString& rString) const;

  std::vector<UINT> GetStringIds() const;  // ascending
  INT_PTR GetStringCount() const { return static_cast<INT_PTR>(m_strings.size()); }

 private:
  std::map<UINT, CString> m_strings;
};
