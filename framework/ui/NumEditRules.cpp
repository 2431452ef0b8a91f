#include "framework/ui/NumEditRules.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "framework/util/LangText.h"
#include "framework/util/NumberText.h"
#include "framework/util/StringHelpers.h"

namespace {

bool IsDigit(wchar_t ch) { return ch >= L'0' && ch <= L'9'; }

// More integer digits than a double holds: the value is taken as infinite.
constexpr std::size_t kMaxIntegerDigits = 309;

// Whether a number typed so far, of magnitude in [lo, hi), has a value in
// [dMin, dMax]; a negative one has its value in (-hi, -lo].
bool Meets(bool negative, double lo, double hi, double dMin, double dMax) {
  if (!negative) return lo <= dMax && hi > dMin;
  return -lo >= dMin && -hi < dMax;
}

// Whether more digits typed at the end can bring the number into range.
// With a decimal separator only fraction digits can follow, which keep the
// magnitude within [m, m + 10^-k) for k fraction digits. Without one each
// further digit multiplies the magnitude's interval [n, n + 1) by ten, or,
// while the integer digits are all zeros, any magnitude can follow.
bool CanReachRange(bool negative, bool point, std::size_t fractionDigits, bool zeroInteger, double magnitude,
                   double dMin, double dMax) {
  if (point)
    return Meets(negative, magnitude, magnitude + std::pow(10.0, -static_cast<double>(fractionDigits)), dMin, dMax);
  if (zeroInteger) return Meets(negative, 0, std::numeric_limits<double>::infinity(), dMin, dMax);
  double lo = magnitude;
  double hi = magnitude + 1;
  while (std::isfinite(lo)) {
    if (Meets(negative, lo, hi, dMin, dMax)) return true;
    if (negative ? -lo < dMin : lo > dMax) return false;  // only further away from here on
    lo *= 10;
    hi *= 10;
  }
  return false;
}

unsigned ClampDecimals(int nDecimals) {
  return static_cast<unsigned>(std::clamp(nDecimals, 0, static_cast<int>(kMaxFormatDecimals)));
}

}  // namespace

NumInput CheckNumberInput(const CString& strCandidate, double dMin, double dMax) {
  std::wstring text = strCandidate.GetStdString();
  if (text.empty()) return NumInput::Accept;
  std::replace(text.begin(), text.end(), L',', L'.');
  if (text == L"-" || text == L"+") return NumInput::Accept;

  std::size_t i = 0;
  const bool negative = text[0] == L'-';
  if (text[0] == L'-' || text[0] == L'+') ++i;
  std::wstring integer;
  for (; i < text.size() && IsDigit(text[i]); ++i) integer += text[i];
  bool point = false;
  std::wstring fraction;
  if (i < text.size() && text[i] == L'.') {
    point = true;
    for (++i; i < text.size() && IsDigit(text[i]); ++i) fraction += text[i];
  }
  if (i != text.size() || (integer.empty() && fraction.empty())) return NumInput::NotANumber;

  const std::size_t firstNonZero = integer.find_first_not_of(L'0');
  const bool zeroInteger = firstNonZero == std::wstring::npos;
  const std::size_t significant = zeroInteger ? 0 : integer.size() - firstNonZero;
  const double magnitude = significant > kMaxIntegerDigits
                               ? std::numeric_limits<double>::infinity()
                               : ReadDouble(CString(integer + (point ? L"." + fraction : std::wstring())));
  const double value = negative ? -magnitude : magnitude;
  if (value >= dMin && value <= dMax) return NumInput::Accept;
  if (std::isfinite(magnitude) && CanReachRange(negative, point, fraction.size(), zeroInteger, magnitude, dMin, dMax))
    return NumInput::Accept;
  return NumInput::OutOfRange;
}

BOOL IsNumEditControlCharAllowed(int nCharCode) {
  switch (nCharCode) {
    case 1:   // Ctrl+A
    case 3:   // Ctrl+C
    case 8:   // Backspace
    case 9:   // Tab
    case 13:  // Enter
    case 22:  // Ctrl+V
    case 24:  // Ctrl+X
    case 27:  // Escape
      return TRUE;
    default:
      return FALSE;
  }
}

CString NumberPasteText(const CString& strClipboard) {
  CString text = strClipboard;
  const int lineBreak = text.FindOneOf(L"\r\n");
  if (lineBreak >= 0) text = text.Left(lineBreak);
  text.Trim();
  return text;
}

double NumberTextValue(const CString& strText) { return ParseDouble(strText); }

BOOL IsNumberTextInError(const CString& strText, double dMin, double dMax) {
  if (strText.IsEmpty()) return FALSE;
  const double value = NumberTextValue(strText);
  if (value > dMax || value < dMin) return TRUE;
  if (strText.Find(L'-') >= 0 && dMin >= 0) return TRUE;
  return FALSE;
}

CString NumberErrorText(const CString& strText, double dMin, double dMax, int nDecimals, const CString& strSeparator) {
  if (!IsNumberTextInError(strText, dMin, dMax)) return CString();
  const unsigned decimals = ClampDecimals(nDecimals);
  const CString minText = FormatDouble(dMin, decimals, strSeparator);
  if (dMax > kNumEditUnboundedMaximum) return ReplacePlaceholders(LoadResString(19021), minText);
  return ReplacePlaceholders(LoadResString(19020), minText, FormatDouble(dMax, decimals, strSeparator));
}

CString NumberRangeRefusalText(double dMin, double dMax, int nDecimals, const CString& strSeparator) {
  const unsigned decimals = ClampDecimals(nDecimals);
  return ReplacePlaceholders(LoadResString(19023), FormatDouble(dMin, decimals, strSeparator),
                             FormatDouble(dMax, decimals, strSeparator));
}

CString FormatNumberText(const CString& strText, int nDecimals, const CString& strSeparator) {
  if (strText.IsEmpty()) return CString();
  return FormatDouble(NumberTextValue(strText), ClampDecimals(nDecimals), strSeparator);
}
