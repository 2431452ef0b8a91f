#include "framework/util/NumberText.h"

#include <cmath>
#include <locale>
#include <sstream>

#include "framework/util/UserLocale.h"

namespace {

bool IsDigit(wchar_t ch) { return ch >= L'0' && ch <= L'9'; }

bool IsSpace(wchar_t ch) { return ch == L' ' || (ch >= L'\t' && ch <= L'\r'); }

// The longest prefix from i that forms a number: sign, digits with an
// optional fraction, and an exponent only when digits follow it. Empty when
// there is no digit.
std::wstring NumberPrefix(const std::wstring& text, std::size_t i) {
  const std::size_t start = i;
  const std::size_t n = text.size();
  if (i < n && (text[i] == L'+' || text[i] == L'-')) ++i;
  std::size_t digits = 0;
  for (; i < n && IsDigit(text[i]); ++i) ++digits;
  if (i < n && text[i] == L'.') {
    ++i;
    for (; i < n && IsDigit(text[i]); ++i) ++digits;
  }
  if (digits == 0) return std::wstring();
  if (i < n && (text[i] == L'e' || text[i] == L'E')) {
    std::size_t j = i + 1;
    if (j < n && (text[j] == L'+' || text[j] == L'-')) ++j;
    if (j < n && IsDigit(text[j])) {
      for (i = j; i < n && IsDigit(text[i]); ++i) {
      }
    }
  }
  return text.substr(start, i - start);
}

}  // namespace

wchar_t GetDecimalSeparator() {
  static const wchar_t separator = GetLocaleFormat(GetUserLocaleName("LC_NUMERIC")).chDecimal;
  return separator;
}

double ReadDouble(const CString& strText) {
  const std::wstring& text = strText.GetStdString();
  std::size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  const std::wstring prefix = NumberPrefix(text, i);
  if (prefix.empty()) return 0;
  // The classic locale reads '.' whatever locale the process has.
  std::wistringstream stream(prefix);
  stream.imbue(std::locale::classic());
  double value = 0;
  stream >> value;
  return stream.fail() ? 0 : value;
}

double ParseDouble(const CString& strText) {
  CString text(strText);
  const int point = text.Find(L'.');
  const int comma = text.Find(L',');
  if (point > 0 && comma > 0) text.Remove(point < comma ? L'.' : L',');
  text.Replace(L',', L'.');
  return ReadDouble(text);
}

CString FormatDouble(double dValue, unsigned nDecimals, const CString& strSeparator) {
  const CString separator = strSeparator.IsEmpty() ? CString(GetDecimalSeparator()) : strSeparator;
  if (nDecimals > kMaxFormatDecimals) nDecimals = kMaxFormatDecimals;
  CString format;
  format.Format(L"%%.%uf", nDecimals);
  CString text;
  text.Format(format, dValue);
  // Decided on the C form, before the separator comes in: a separator of
  // several or unusual characters must not change whether it reads as zero.
  const bool roundsToZero = std::isfinite(dValue) && ReadDouble(text) == 0;
  text.Replace(L".", separator);
  text.Replace(L",", separator);
  if (roundsToZero && !text.IsEmpty() && text[0] == L'-') text.Delete(0);
  return text;
}
