#include "pages/DisplayFormat.h"

#include <charconv>
#include <ctime>
#include <string>
#include <system_error>

namespace {

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = kKiB * 1024;
constexpr std::uint64_t kGiB = kMiB * 1024;

// std::to_chars ignores the locale, so a user's comma locale (or a library
// that switched LC_NUMERIC) cannot turn the point into a comma; its fixed
// form rounds exactly like printf's "%.Nf".
CString FixedWithUnit(double value, int decimals, const wchar_t* unit) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  std::wstring text;
  if (res.ec == std::errc()) {
    for (const char* p = buf; p != res.ptr; ++p) text.push_back(static_cast<wchar_t>(*p));
  }
  text += L' ';
  text += unit;
  return CString(std::move(text));
}

}  // namespace

CString FormatSize(std::uint64_t nBytes) {
  if (nBytes < kKiB) {
    CString s;
    s.Format(L"%llu B", static_cast<unsigned long long>(nBytes));
    return s;
  }
  // Converted as an unsigned value: counts of 2^63 and more stay positive.
  const double value = static_cast<double>(nBytes);
  if (nBytes < kMiB) return FixedWithUnit(value / static_cast<double>(kKiB), 1, L"KB");
  if (nBytes < kGiB) return FixedWithUnit(value / static_cast<double>(kMiB), 1, L"MB");
  return FixedWithUnit(value / static_cast<double>(kGiB), 2, L"GB");
}

CString FormatDateTime(std::int64_t nMsSince1970) {
  if (nMsSince1970 <= 0) return CString(L"-");
  const std::time_t seconds = static_cast<std::time_t>(nMsSince1970 / 1000);
  // localtime_r does not look at TZ again by itself; tzset picks up a zone
  // that changed while the program runs.
  ::tzset();
  std::tm local{};
  if (::localtime_r(&seconds, &local) == nullptr) return CString(L"-");
  CString s;
  s.Format(L"%02d.%02d.%04lld %02d:%02d:%02d", local.tm_mday, local.tm_mon + 1,
           static_cast<long long>(local.tm_year) + 1900, local.tm_hour, local.tm_min, local.tm_sec);
  return s;
}

CString FormatDuration(std::int64_t nMs) {
  const long long d = nMs < 0 ? 0 : static_cast<long long>(nMs);
  CString s;
  if (d < 1000) {
    s.Format(L"%lld ms", d);
    return s;
  }
  const long long sec = d / 1000;
  if (sec < 60) {
    s.Format(L"%lld.%lld s", sec, (d % 1000) / 100);
    return s;
  }
  s.Format(L"%lld:%02lld min", sec / 60, sec % 60);
  return s;
}
