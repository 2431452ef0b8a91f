#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstdint>
#include <string>

#include "platform/mfc/CString.h"

namespace {

template <class... A>
std::wstring F(const wchar_t* format, const A&... args) {
  CString s;
  s.Format(format, args...);
  return s.GetStdString();
}

std::wstring FV(const wchar_t* format, ...) {
  va_list ap;
  va_start(ap, format);
  CString s;
  s.FormatV(format, ap);
  va_end(ap);
  return s.GetStdString();
}

}  // namespace

TEST(CStringFormat, WideConventionForTextAndCharacters) {
  const wchar_t* wide = L"gr\u00fcn";
  const char* narrow = "gr\xc3\xbcn";
  EXPECT_EQ(F(L"[%s]", wide), L"[gr\u00fcn]");
  EXPECT_EQ(F(L"[%ls|%ws]", wide, wide), L"[gr\u00fcn|gr\u00fcn]");
  EXPECT_EQ(F(L"[%S|%hs]", narrow, narrow), L"[gr\u00fcn|gr\u00fcn]");
  EXPECT_EQ(F(L"[%c%C%hc%lc]", L'\u00e4', 'A', 'b', L'\u00df'), L"[\u00e4Ab\u00df]");
  EXPECT_EQ(F(L"[%s]", CString(L"obj")), L"[obj]");
  EXPECT_EQ(F(L"[%s]", std::wstring(L"std")), L"[std]");
  EXPECT_EQ(F(L"[%s]", std::string("n\xc3\xa4rrow")), L"[n\u00e4rrow]");
  EXPECT_EQ(F(L"[%s]", static_cast<const wchar_t*>(nullptr)), L"[(null)]");
  EXPECT_EQ(F(L"[%S]", static_cast<const char*>(nullptr)), L"[(null)]");
  EXPECT_EQ(F(L"[%6s|%-6s|%.2s|%*.*s]", L"ab", L"ab", L"abc", 4, 1, L"xyz"), L"[    ab|ab    |ab|   x]");
}

TEST(CStringFormat, NumbersFollowPrintf) {
  struct Case {
    std::wstring got;
    const wchar_t* want;
  } cases[] = {
      {F(L"%d|%i|%5d|%-5d|%05d|%+d|% d", -42, 7, 42, 42, 42, 42, 42), L"-42|7|   42|42   |00042|+42| 42"},
      {F(L"%u", -1), L"4294967295"},
      {F(L"%x|%X|%o|%#x|%#o", 255, 255, 8, 255, 8), L"ff|FF|10|0xff|010"},
      {F(L"%lld|%I64d|%I64u|%llu", INT64_MIN, INT64_C(-5), UINT64_MAX, UINT64_C(1) << 40),
       L"-9223372036854775808|-5|18446744073709551615|1099511627776"},
      {F(L"%zu|%Iu|%ld|%lu", std::size_t{123}, std::size_t{9}, 1234567890123L, 4000000000UL),
       L"123|9|1234567890123|4000000000"},
      {F(L"%hd|%hu|%hhd", 70000, 70000, 300), L"4464|4464|44"},
      // The width of the type that was passed counts, not a length modifier.
      {F(L"%llx|%lx", -1, DWORD{0xFFFFFFFF}), L"ffffffff|ffffffff"},
      {F(L"%*d|%-*d|%.*d", 5, 1, 3, 2, 3, 7), L"    1|2  |007"},
      {F(L"%*d|", -4, 9), L"9   |"},
      {F(L"%.3f|%08.2f|%e|%g|%G|%E", 3.14159, -2.5, 1234.5, 0.0001, 1e-10, 2.0),
       L"3.142|-0002.50|1.234500e+03|0.0001|1E-10|2.000000E+00"},
      {F(L"%.*f|%f", 1, 2.25f, static_cast<long double>(0.5)), L"2.2|0.500000"},
      {F(L"%d%%", 50), L"50%"},
      {F(L"%d", true), L"1"},
      {F(L"%c", 65), L"A"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;
}

TEST(CStringFormat, PointerIsUpperCaseHexOfFullWidth) {
  const void* p = reinterpret_cast<const void*>(std::uintptr_t{0x1A2B});
  EXPECT_EQ(F(L"%p", p), L"0000000000001A2B");
  EXPECT_EQ(F(L"[%20p]", p), L"[    0000000000001A2B]");
  EXPECT_EQ(F(L"%p", nullptr), L"0000000000000000");
}

TEST(CStringFormat, BrokenFormatsAreHarmless) {
  struct Case {
    std::wstring got;
    const wchar_t* want;
  } cases[] = {
      // More conversions than arguments: the missing ones give nothing.
      {F(L"%d and %s", 5), L"5 and "},
      {F(L"%s"), L""},
      // A conversion that does not fit its argument gives nothing.
      {F(L"[%s]", 42), L"[]"},
      {F(L"[%d]", L"text"), L"[]"},
      {F(L"[%c]", L"text"), L"[]"},
      // Convertible numbers are converted.
      {F(L"[%d|%f]", 2.7, 3), L"[2|3.000000]"},
      // Unknown conversions and a format ending inside a conversion stay as text.
      {F(L"%y|%5k|", 1), L"%y|%5k|"},
      {F(L"100%"), L"100%"},
      {F(L"ab%-5"), L"ab%-5"},
      {F(L"x%ll"), L"x%ll"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;

  // %n never writes through its argument.
  int n = 1234;
  EXPECT_EQ(F(L"a%nb", &n), L"ab");
  EXPECT_EQ(n, 1234);

  // A huge width is bounded instead of allocating gigabytes.
  EXPECT_EQ(F(L"%999999999d", 1).size(), 65536u);
  EXPECT_EQ(F(L"%*d", INT_MAX, 1).size(), 65536u);

  CString null;
  null.Format(nullptr, 1);
  EXPECT_TRUE(null.IsEmpty());
}

TEST(CStringFormat, NarrowPrecisionCountsBytesAndKeepsCharactersWhole) {
  const char* umlaut = "\xc3\xbcx";  // "üx": two bytes, then one
  EXPECT_EQ(F(L"[%.2S]", umlaut), L"[\u00fc]");
  EXPECT_EQ(F(L"[%.1S]", umlaut), L"[]");
  EXPECT_EQ(F(L"[%.3S]", umlaut), L"[\u00fcx]");
  // An unterminated buffer is read no further than the precision.
  const char raw[3] = {'a', 'b', 'c'};
  EXPECT_EQ(F(L"[%.3S]", static_cast<const char*>(raw)), L"[abc]");
}

TEST(CStringFormat, FormatsIntoItselfAndAppends) {
  CString s(L"base");
  s.Format(L"%s-%s", s, s.GetString());
  EXPECT_EQ(s.GetStdString(), L"base-base");
  s.AppendFormat(L"/%03d", 7);
  EXPECT_EQ(s.GetStdString(), L"base-base/007");
  CString fmt(L"<%d>");
  fmt.Format(fmt, 3);
  EXPECT_EQ(fmt.GetStdString(), L"<3>");
}

TEST(CStringFormat, ArgumentListFollowsTheFormat) {
  int n = 99;
  EXPECT_EQ(FV(L"%s|%S|%hs|%c|%C", L"w\u00e4", "n\xc3\xa4", "h", L'\u00df', 'C'), L"w\u00e4|n\u00e4|h|\u00df|C");
  EXPECT_EQ(
      FV(L"%d|%u|%ld|%lld|%I64d|%zu|%hd|%x", -1, 3000000000u, -1234567890123L, -5LL, 6LL, std::size_t{7}, 70000, 255u),
      L"-1|3000000000|-1234567890123|-5|6|7|4464|ff");
  EXPECT_EQ(FV(L"%*d|%.*f|%Lf|%e", 4, 1, 2, 1.25, static_cast<long double>(1.5), 10.0),
            L"   1|1.25|1.500000|1.000000e+01");
  EXPECT_EQ(FV(L"%p|a%nb|%s", reinterpret_cast<void*>(std::uintptr_t{0xABC}), &n, static_cast<const wchar_t*>(nullptr)),
            L"0000000000000ABC|ab|(null)");
  EXPECT_EQ(n, 99);
  CString s(L"x");
  auto append = [&s](const wchar_t* format, ...) {
    va_list ap;
    va_start(ap, format);
    s.AppendFormatV(format, ap);
    va_end(ap);
  };
  append(L"=%d", 5);
  EXPECT_EQ(s.GetStdString(), L"x=5");
}
