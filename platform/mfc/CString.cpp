#include "platform/mfc/CString.h"

#include <algorithm>
#include <cwchar>
#include <ostream>
#include <stdexcept>

#include "platform/os/CaseMap.h"
#include "platform/os/Encoding.h"

namespace {

std::size_t Count(int n) { return n > 0 ? static_cast<std::size_t>(n) : 0; }

std::wstring_view View(const wchar_t* psz) { return psz ? std::wstring_view(psz) : std::wstring_view(); }

// White space as the framework's trimming sees it: the C0 spaces and the
// Unicode space characters.
bool IsSpace(wchar_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

int Sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

int CompareViews(std::wstring_view a, std::wstring_view b) { return Sign(a.compare(b)); }

int CompareViewsNoCase(std::wstring_view a, std::wstring_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    wchar_t x = kv::os::ToLowerChar(a[i]);
    wchar_t y = kv::os::ToLowerChar(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

int ToInt(std::size_t n) { return static_cast<int>(n); }

}  // namespace

CString::CString(const wchar_t* psz) : m_str(View(psz)) {}

CString::CString(const wchar_t* pch, int nLength) {
  if (pch) m_str.assign(pch, Count(nLength));
}

CString::CString(const char* psz) {
  if (psz) m_str = kv::os::BytesToWide(psz);
}

CString::CString(const char* pch, int nLength) {
  if (pch) m_str = kv::os::BytesToWide(std::string_view(pch, Count(nLength)));
}

CString::CString(const std::wstring& s) : m_str(s) {}
CString::CString(std::wstring&& s) noexcept : m_str(std::move(s)) {}
CString::CString(std::wstring_view s) : m_str(s) {}
CString::CString(const std::string& utf8) : m_str(kv::os::BytesToWide(utf8)) {}
CString::CString(wchar_t ch, int nRepeat) : m_str(Count(nRepeat), ch) {}
CString::CString(char ch, int nRepeat) {
  const std::wstring one = kv::os::BytesToWide(std::string_view(&ch, 1));
  for (int i = 0; i < nRepeat; ++i) m_str += one;
}

CString& CString::operator=(const wchar_t* psz) {
  m_str = std::wstring(View(psz));  // a copy first: psz may point into this text
  return *this;
}

CString& CString::operator=(const char* psz) {
  m_str = psz ? kv::os::BytesToWide(psz) : std::wstring();
  return *this;
}

CString& CString::operator=(const std::wstring& s) {
  m_str = s;
  return *this;
}

CString& CString::operator=(wchar_t ch) {
  m_str.assign(1, ch);
  return *this;
}

CString& CString::operator=(char ch) {
  m_str = kv::os::BytesToWide(std::string_view(&ch, 1));
  return *this;
}

CString& CString::operator+=(const CString& s) {
  m_str += s.m_str;
  return *this;
}

CString& CString::operator+=(const wchar_t* psz) {
  Append(psz);
  return *this;
}

CString& CString::operator+=(const char* psz) {
  if (psz) m_str += kv::os::BytesToWide(psz);
  return *this;
}

CString& CString::operator+=(const std::wstring& s) {
  m_str += s;
  return *this;
}

CString& CString::operator+=(wchar_t ch) {
  m_str.push_back(ch);
  return *this;
}

CString& CString::operator+=(char ch) {
  m_str += kv::os::BytesToWide(std::string_view(&ch, 1));
  return *this;
}

wchar_t CString::GetAt(int iChar) const {
  if (iChar < 0 || iChar >= GetLength()) throw std::out_of_range("CString::GetAt: index out of range");
  return m_str[static_cast<std::size_t>(iChar)];
}

void CString::SetAt(int iChar, wchar_t ch) {
  if (iChar < 0 || iChar >= GetLength()) throw std::out_of_range("CString::SetAt: index out of range");
  m_str[static_cast<std::size_t>(iChar)] = ch;
}

void CString::SetString(const wchar_t* psz) { *this = psz; }

void CString::SetString(const wchar_t* pch, int nLength) {
  m_str = pch ? std::wstring(pch, Count(nLength)) : std::wstring();
}

void CString::Append(const wchar_t* psz) {
  if (psz) m_str += std::wstring(psz);
}

void CString::Append(const wchar_t* pch, int nLength) {
  if (pch) m_str += std::wstring(pch, Count(nLength));
}

void CString::Truncate(int nNewLength) {
  if (Count(nNewLength) < m_str.size()) m_str.resize(Count(nNewLength));
}

int CString::Compare(const CString& s) const { return CompareViews(m_str, s.m_str); }
int CString::Compare(const wchar_t* psz) const { return CompareViews(m_str, View(psz)); }
int CString::CompareNoCase(const CString& s) const { return CompareViewsNoCase(m_str, s.m_str); }
int CString::CompareNoCase(const wchar_t* psz) const { return CompareViewsNoCase(m_str, View(psz)); }

CString& CString::MakeUpper() {
  m_str = kv::os::ToUpper(m_str);
  return *this;
}

CString& CString::MakeLower() {
  m_str = kv::os::ToLower(m_str);
  return *this;
}

CString& CString::MakeReverse() {
  std::reverse(m_str.begin(), m_str.end());
  return *this;
}

CString CString::Left(int nCount) const { return CString(m_str.substr(0, Count(nCount))); }

CString CString::Right(int nCount) const {
  const std::size_t n = std::min(Count(nCount), m_str.size());
  return CString(m_str.substr(m_str.size() - n));
}

CString CString::Mid(int iFirst) const { return Mid(iFirst, GetLength()); }

CString CString::Mid(int iFirst, int nCount) const {
  const std::size_t first = Count(iFirst);
  if (first >= m_str.size()) return CString();
  return CString(m_str.substr(first, Count(nCount)));
}

CString CString::SpanIncluding(const wchar_t* pszCharSet) const {
  const std::wstring_view set = View(pszCharSet);
  std::size_t n = 0;
  while (n < m_str.size() && set.find(m_str[n]) != std::wstring_view::npos) ++n;
  return Left(ToInt(n));
}

CString CString::SpanExcluding(const wchar_t* pszCharSet) const {
  const std::wstring_view set = View(pszCharSet);
  std::size_t n = 0;
  while (n < m_str.size() && set.find(m_str[n]) == std::wstring_view::npos) ++n;
  return Left(ToInt(n));
}

CString CString::Tokenize(const wchar_t* pszTokens, int& iStart) const {
  if (iStart < 0 || iStart >= GetLength()) {
    iStart = -1;
    return CString();
  }
  const std::wstring_view set = View(pszTokens);
  auto pos = static_cast<std::size_t>(iStart);
  if (set.empty()) {
    // No delimiters: the rest is the last token (and the next call ends).
    iStart = GetLength();
    return Mid(ToInt(pos));
  }
  while (pos < m_str.size() && set.find(m_str[pos]) != std::wstring_view::npos) ++pos;
  if (pos >= m_str.size()) {
    iStart = -1;
    return CString();
  }
  std::size_t end = pos;
  while (end < m_str.size() && set.find(m_str[end]) == std::wstring_view::npos) ++end;
  iStart = ToInt(end) + 1;
  return CString(m_str.substr(pos, end - pos));
}

int CString::Find(wchar_t ch, int iStart) const {
  if (iStart < 0 || iStart >= GetLength()) return -1;
  const std::size_t at = m_str.find(ch, static_cast<std::size_t>(iStart));
  return at == std::wstring::npos ? -1 : ToInt(at);
}

int CString::Find(const wchar_t* pszSub, int iStart) const {
  if (!pszSub || iStart < 0 || iStart > GetLength()) return -1;
  const std::size_t at = m_str.find(pszSub, static_cast<std::size_t>(iStart));
  return at == std::wstring::npos ? -1 : ToInt(at);
}

int CString::ReverseFind(wchar_t ch) const {
  const std::size_t at = m_str.rfind(ch);
  return at == std::wstring::npos ? -1 : ToInt(at);
}

int CString::FindOneOf(const wchar_t* pszCharSet) const {
  const std::wstring_view set = View(pszCharSet);
  if (set.empty()) return -1;
  const std::size_t at = std::wstring_view(m_str).find_first_of(set);
  return at == std::wstring::npos ? -1 : ToInt(at);
}

int CString::Replace(wchar_t chOld, wchar_t chNew) {
  if (chOld == chNew) return 0;
  int n = 0;
  for (auto& c : m_str) {
    if (c == chOld) {
      c = chNew;
      ++n;
    }
  }
  return n;
}

int CString::Replace(const wchar_t* pszOld, const wchar_t* pszNew) {
  const std::wstring from(View(pszOld));  // copies: either may point into this text
  const std::wstring to(View(pszNew));
  if (from.empty()) return 0;
  std::wstring out;
  int n = 0;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t at = m_str.find(from, pos);
    if (at == std::wstring::npos) break;
    out.append(m_str, pos, at - pos);
    out += to;
    pos = at + from.size();
    ++n;
  }
  if (n == 0) return 0;
  out.append(m_str, pos, std::wstring::npos);
  m_str.swap(out);
  return n;
}

int CString::Remove(wchar_t ch) {
  const std::size_t before = m_str.size();
  m_str.erase(std::remove(m_str.begin(), m_str.end(), ch), m_str.end());
  return ToInt(before - m_str.size());
}

int CString::Insert(int iIndex, wchar_t ch) {
  m_str.insert(std::min(Count(iIndex), m_str.size()), 1, ch);
  return GetLength();
}

int CString::Insert(int iIndex, const wchar_t* psz) {
  const std::wstring what(View(psz));
  m_str.insert(std::min(Count(iIndex), m_str.size()), what);
  return GetLength();
}

int CString::Delete(int iIndex, int nCount) {
  const std::size_t at = Count(iIndex);
  if (at < m_str.size()) m_str.erase(at, Count(nCount));
  return GetLength();
}

namespace {

template <class Pred>
void TrimWith(std::wstring& s, bool left, bool right, Pred drop) {
  if (right) {
    std::size_t end = s.size();
    while (end > 0 && drop(s[end - 1])) --end;
    s.resize(end);
  }
  if (left) {
    std::size_t start = 0;
    while (start < s.size() && drop(s[start])) ++start;
    s.erase(0, start);
  }
}

}  // namespace

CString& CString::Trim() {
  TrimWith(m_str, true, true, IsSpace);
  return *this;
}

CString& CString::Trim(wchar_t chTarget) {
  TrimWith(m_str, true, true, [chTarget](wchar_t c) { return c == chTarget; });
  return *this;
}

CString& CString::Trim(const wchar_t* pszTargets) {
  const std::wstring set(View(pszTargets));
  TrimWith(m_str, true, true, [&set](wchar_t c) { return set.find(c) != std::wstring::npos; });
  return *this;
}

CString& CString::TrimLeft() {
  TrimWith(m_str, true, false, IsSpace);
  return *this;
}

CString& CString::TrimLeft(wchar_t chTarget) {
  TrimWith(m_str, true, false, [chTarget](wchar_t c) { return c == chTarget; });
  return *this;
}

CString& CString::TrimLeft(const wchar_t* pszTargets) {
  const std::wstring set(View(pszTargets));
  TrimWith(m_str, true, false, [&set](wchar_t c) { return set.find(c) != std::wstring::npos; });
  return *this;
}

CString& CString::TrimRight() {
  TrimWith(m_str, false, true, IsSpace);
  return *this;
}

CString& CString::TrimRight(wchar_t chTarget) {
  TrimWith(m_str, false, true, [chTarget](wchar_t c) { return c == chTarget; });
  return *this;
}

CString& CString::TrimRight(const wchar_t* pszTargets) {
  const std::wstring set(View(pszTargets));
  TrimWith(m_str, false, true, [&set](wchar_t c) { return set.find(c) != std::wstring::npos; });
  return *this;
}

void CString::FormatArgs(const wchar_t* pszFormat, const kv::mfc::FormatArg* args, std::size_t count, bool append) {
  // Into a fresh string first: the format or an argument may be this text.
  std::wstring out;
  kv::mfc::AppendFormatted(out, pszFormat, args, count);
  if (append) {
    m_str += out;
  } else {
    m_str.swap(out);
  }
}

void CString::FormatV(const wchar_t* pszFormat, std::va_list args) {
  std::wstring out;
  kv::mfc::AppendFormattedV(out, pszFormat, args);
  m_str.swap(out);
}

void CString::AppendFormatV(const wchar_t* pszFormat, std::va_list args) {
  std::wstring out;
  kv::mfc::AppendFormattedV(out, pszFormat, args);
  m_str += out;
}

wchar_t* CString::GetBuffer() { return m_str.data(); }

wchar_t* CString::GetBuffer(int nMinBufferLength) {
  // The characters beyond the text are NULs, so ReleaseBuffer(-1) finds the
  // end again even when the caller wrote nothing.
  if (Count(nMinBufferLength) > m_str.size()) m_str.resize(Count(nMinBufferLength));
  return m_str.data();
}

wchar_t* CString::GetBufferSetLength(int nLength) {
  m_str.resize(Count(nLength));
  return m_str.data();
}

void CString::ReleaseBuffer(int nNewLength) {
  if (nNewLength < 0) {
    m_str.resize(::wcsnlen(m_str.data(), m_str.size()));
  } else if (Count(nNewLength) < m_str.size()) {
    m_str.resize(Count(nNewLength));
  }
}

void CString::ReleaseBufferSetLength(int nNewLength) { ReleaseBuffer(nNewLength); }

CString operator+(const CString& a, const CString& b) {
  CString r(a);
  r += b;
  return r;
}

CString operator+(const CString& a, const wchar_t* b) {
  CString r(a);
  r += b;
  return r;
}

CString operator+(const wchar_t* a, const CString& b) {
  CString r(a);
  r += b;
  return r;
}

CString operator+(const CString& a, wchar_t b) {
  CString r(a);
  r += b;
  return r;
}

CString operator+(wchar_t a, const CString& b) {
  CString r(a);
  r += b;
  return r;
}

bool operator==(const CString& a, const CString& b) { return a.Compare(b) == 0; }
bool operator==(const CString& a, const wchar_t* b) { return a.Compare(b) == 0; }
bool operator==(const wchar_t* a, const CString& b) { return b.Compare(a) == 0; }
bool operator==(const CString& a, wchar_t b) { return a.GetLength() == 1 && a.GetAt(0) == b; }
bool operator!=(const CString& a, const CString& b) { return !(a == b); }
bool operator!=(const CString& a, const wchar_t* b) { return !(a == b); }
bool operator!=(const wchar_t* a, const CString& b) { return !(a == b); }
bool operator!=(const CString& a, wchar_t b) { return !(a == b); }
bool operator<(const CString& a, const CString& b) { return a.Compare(b) < 0; }
bool operator<(const CString& a, const wchar_t* b) { return a.Compare(b) < 0; }
bool operator<(const wchar_t* a, const CString& b) { return b.Compare(a) > 0; }
bool operator>(const CString& a, const CString& b) { return a.Compare(b) > 0; }
bool operator>(const CString& a, const wchar_t* b) { return a.Compare(b) > 0; }
bool operator>(const wchar_t* a, const CString& b) { return b.Compare(a) < 0; }
bool operator<=(const CString& a, const CString& b) { return a.Compare(b) <= 0; }
bool operator<=(const CString& a, const wchar_t* b) { return a.Compare(b) <= 0; }
bool operator<=(const wchar_t* a, const CString& b) { return b.Compare(a) >= 0; }
bool operator>=(const CString& a, const CString& b) { return a.Compare(b) >= 0; }
bool operator>=(const CString& a, const wchar_t* b) { return a.Compare(b) >= 0; }
bool operator>=(const wchar_t* a, const CString& b) { return b.Compare(a) <= 0; }

std::ostream& operator<<(std::ostream& os, const CString& s) { return os << kv::os::WideToBytes(s.GetStdString()); }
