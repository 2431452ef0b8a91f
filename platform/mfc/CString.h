#pragma once
// The framework's text class: a wide string with the members the program's
// classes are written against. Indexes and lengths are int and are clamped the
// way the framework clamps them; a character index that is out of range throws
// std::out_of_range instead of reading past the text.
//
// Format and AppendFormat take typed arguments (CString, std::wstring, numbers,
// pointers can all be passed directly); FormatV takes a C argument list. Both
// follow the Windows wide printf rules described in WideFormat.h.
#include <cstdarg>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

#include "platform/mfc/AfxTypes.h"
#include "platform/mfc/WideFormat.h"

class CString {
 public:
  CString() = default;
  CString(const CString&) = default;
  CString(CString&&) noexcept = default;
  CString(const wchar_t* psz);               // NOLINT: implicit like the framework's; null gives ""
  CString(const wchar_t* pch, int nLength);  // nLength characters (fewer when negative: none)
  CString(const char* psz);                  // NOLINT: narrow text is UTF-8
  CString(const char* pch, int nLength);
  CString(const std::wstring& s);      // NOLINT
  CString(std::wstring&& s) noexcept;  // NOLINT
  explicit CString(std::wstring_view s);
  explicit CString(const std::string& utf8);
  explicit CString(wchar_t ch, int nRepeat = 1);
  explicit CString(char ch, int nRepeat = 1);
  ~CString() = default;

  CString& operator=(const CString&) = default;
  CString& operator=(CString&&) noexcept = default;
  CString& operator=(const wchar_t* psz);
  CString& operator=(const char* psz);
  CString& operator=(const std::wstring& s);
  CString& operator=(wchar_t ch);
  CString& operator=(char ch);

  CString& operator+=(const CString& s);
  CString& operator+=(const wchar_t* psz);
  CString& operator+=(const char* psz);
  CString& operator+=(const std::wstring& s);
  CString& operator+=(wchar_t ch);
  CString& operator+=(char ch);

  // Length and access.
  int GetLength() const { return static_cast<int>(m_str.size()); }
  bool IsEmpty() const { return m_str.empty(); }
  void Empty() { m_str.clear(); }
  wchar_t GetAt(int iChar) const;
  void SetAt(int iChar, wchar_t ch);
  wchar_t operator[](int iChar) const { return GetAt(iChar); }
  operator const wchar_t*() const { return m_str.c_str(); }  // NOLINT: implicit like the framework's
  const wchar_t* GetString() const { return m_str.c_str(); }
  const std::wstring& GetStdString() const { return m_str; }

  void SetString(const wchar_t* psz);
  void SetString(const wchar_t* pch, int nLength);
  void Append(const CString& s) { m_str += s.m_str; }
  void Append(const wchar_t* psz);
  void Append(const wchar_t* pch, int nLength);
  void AppendChar(wchar_t ch) { m_str.push_back(ch); }
  void Truncate(int nNewLength);

  // Comparison: exact (by character value) or with simple case mapping.
  // Results are -1, 0 or 1.
  int Compare(const CString& s) const;
  int Compare(const wchar_t* psz) const;
  int CompareNoCase(const CString& s) const;
  int CompareNoCase(const wchar_t* psz) const;

  CString& MakeUpper();
  CString& MakeLower();
  CString& MakeReverse();

  // Pieces.
  CString Left(int nCount) const;
  CString Right(int nCount) const;
  CString Mid(int iFirst) const;
  CString Mid(int iFirst, int nCount) const;
  CString SpanIncluding(const wchar_t* pszCharSet) const;
  CString SpanExcluding(const wchar_t* pszCharSet) const;
  // The next token after iStart, skipping leading delimiters; iStart moves past
  // it. When no token is left the result is empty and iStart becomes -1.
  CString Tokenize(const wchar_t* pszTokens, int& iStart) const;

  // Searching; -1 when not found.
  int Find(wchar_t ch, int iStart = 0) const;
  int Find(const wchar_t* pszSub, int iStart = 0) const;
  int ReverseFind(wchar_t ch) const;
  int FindOneOf(const wchar_t* pszCharSet) const;

  // Editing. Replace and Remove return how many were replaced or removed;
  // Insert and Delete return the new length.
  int Replace(wchar_t chOld, wchar_t chNew);
  int Replace(const wchar_t* pszOld, const wchar_t* pszNew);
  int Remove(wchar_t ch);
  int Insert(int iIndex, wchar_t ch);
  int Insert(int iIndex, const wchar_t* psz);
  int Delete(int iIndex, int nCount = 1);

  // Trimming: white space, one character, or any character of a set.
  CString& Trim();
  CString& Trim(wchar_t chTarget);
  CString& Trim(const wchar_t* pszTargets);
  CString& TrimLeft();
  CString& TrimLeft(wchar_t chTarget);
  CString& TrimLeft(const wchar_t* pszTargets);
  CString& TrimRight();
  CString& TrimRight(wchar_t chTarget);
  CString& TrimRight(const wchar_t* pszTargets);

  // Formatting.
  template <class... Args>
  void Format(const wchar_t* pszFormat, const Args&... args) {
    const kv::mfc::FormatArg a[] = {kv::mfc::FormatArg(args)..., kv::mfc::FormatArg()};
    FormatArgs(pszFormat, a, sizeof...(Args), false);
  }
  template <class... Args>
  void AppendFormat(const wchar_t* pszFormat, const Args&... args) {
    const kv::mfc::FormatArg a[] = {kv::mfc::FormatArg(args)..., kv::mfc::FormatArg()};
    FormatArgs(pszFormat, a, sizeof...(Args), true);
  }
  void FormatV(const wchar_t* pszFormat, std::va_list args);
  void AppendFormatV(const wchar_t* pszFormat, std::va_list args);

  // Direct buffer access. GetBuffer gives room for at least nMinBufferLength
  // characters plus a terminating NUL; until ReleaseBuffer the text is only to
  // be used through that buffer. ReleaseBuffer(-1) takes the text up to the
  // first NUL (at most the buffer's length).
  wchar_t* GetBuffer();
  wchar_t* GetBuffer(int nMinBufferLength);
  wchar_t* GetBufferSetLength(int nLength);
  void ReleaseBuffer(int nNewLength = -1);
  void ReleaseBufferSetLength(int nNewLength);

 private:
  void FormatArgs(const wchar_t* pszFormat, const kv::mfc::FormatArg* args, std::size_t count, bool append);

  std::wstring m_str;
};

CString operator+(const CString& a, const CString& b);
CString operator+(const CString& a, const wchar_t* b);
CString operator+(const wchar_t* a, const CString& b);
CString operator+(const CString& a, wchar_t b);
CString operator+(wchar_t a, const CString& b);

bool operator==(const CString& a, const CString& b);
bool operator==(const CString& a, const wchar_t* b);
bool operator==(const wchar_t* a, const CString& b);
bool operator==(const CString& a, wchar_t b);
bool operator!=(const CString& a, const CString& b);
bool operator!=(const CString& a, const wchar_t* b);
bool operator!=(const wchar_t* a, const CString& b);
bool operator!=(const CString& a, wchar_t b);
bool operator<(const CString& a, const CString& b);
bool operator<(const CString& a, const wchar_t* b);
bool operator<(const wchar_t* a, const CString& b);
bool operator>(const CString& a, const CString& b);
bool operator>(const CString& a, const wchar_t* b);
bool operator>(const wchar_t* a, const CString& b);
bool operator<=(const CString& a, const CString& b);
bool operator<=(const CString& a, const wchar_t* b);
bool operator<=(const wchar_t* a, const CString& b);
bool operator>=(const CString& a, const CString& b);
bool operator>=(const CString& a, const wchar_t* b);
bool operator>=(const wchar_t* a, const CString& b);

// Writes the text as UTF-8 (logs, test messages).
std::ostream& operator<<(std::ostream& os, const CString& s);

template <>
struct std::hash<CString> {
  std::size_t operator()(const CString& s) const noexcept { return std::hash<std::wstring>()(s.GetStdString()); }
};
