#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>

#include "framework/util/NumberText.h"
#include "framework/util/UserLocale.h"

TEST(NumberText, ReadDoubleTakesTheLongestNumberAtTheStart) {
  struct Case {
    const wchar_t* text;
    double want;
  } cases[] = {
      {L"3.25", 3.25}, {L"  3.25xyz", 3.25}, {L"\t-1.5", -1.5},     {L"+2", 2},     {L".5", 0.5},
      {L"5.", 5},      {L"1,5", 1},          {L"1.234.567", 1.234}, {L"1e3", 1000}, {L"2.5E-1", 0.25},
      {L"2e", 2},      {L"2e+", 2},          {L"7ex", 7},           {L"", 0},       {L"-", 0},
      {L".", 0},       {L"abc", 0},          {L"inf", 0},           {L"nan", 0},    {L"0x10", 0},
      {L"1e400", 0},   {L"- 1", 0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(ReadDouble(c.text), c.want) << CString(c.text);
}

TEST(NumberText, ParseDoubleAcceptsCommaOrPointAsDecimalSeparator) {
  struct Case {
    const wchar_t* text;
    double want;
  } cases[] = {
      {L"1.234,5", 1234.5},
      {L"1,234.5", 1234.5},
      {L"1,5", 1.5},
      {L"1.5", 1.5},
      {L"1.234.567", 1.234},
      {L"1,234,567", 1.234},
      {L"12.345.678,9", 12345678.9},
      {L"-2,75", -2.75},
      {L",5", 0.5},
      {L"", 0},
      {L"abc", 0},
      {L" 7", 7},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(ParseDouble(c.text), c.want) << CString(c.text);
}

TEST(NumberText, FormatDoublePerLocale) {
  struct Case {
    const wchar_t* locale;
    const wchar_t* negativeZero;  // -0.001 with 2 decimals
    const wchar_t* plain;         // 1234.5 with 1 decimal: no digit grouping
    const wchar_t* negative;      // -1.5 with 2 decimals
    const wchar_t* rounded;       // 2.675 with 0 decimals
  } cases[] = {
      {L"de_DE.UTF-8", L"0,00", L"1234,5", L"-1,50", L"3"},
      {L"en_US.UTF-8", L"0.00", L"1234.5", L"-1.50", L"3"},
      {L"en_GB.UTF-8", L"0.00", L"1234.5", L"-1.50", L"3"},
  };
  for (const auto& c : cases) {
    const CString separator(GetLocaleFormat(c.locale).chDecimal);
    EXPECT_EQ(FormatDouble(-0.001, 2, separator), CString(c.negativeZero)) << CString(c.locale);
    EXPECT_EQ(FormatDouble(1234.5, 1, separator), CString(c.plain)) << CString(c.locale);
    EXPECT_EQ(FormatDouble(-1.5, 2, separator), CString(c.negative)) << CString(c.locale);
    EXPECT_EQ(FormatDouble(2.675, 0, separator), CString(c.rounded)) << CString(c.locale);
    for (const double v : {0.0, 1.25, -1234.5, 99999.99, -0.5}) {
      EXPECT_DOUBLE_EQ(ParseDouble(FormatDouble(v, 2, separator)), v) << CString(c.locale) << " " << v;
    }
  }
}

TEST(NumberText, FormatDoubleEdgeCases) {
  EXPECT_EQ(FormatDouble(-0.4, 0, L","), CString(L"0"));
  EXPECT_EQ(FormatDouble(-0.5, 0, L","), CString(L"0"));  // rounds to even: zero, no sign
  EXPECT_EQ(FormatDouble(-0.6, 0, L","), CString(L"-1"));
  EXPECT_EQ(FormatDouble(-0.05, 1, L"x0"), CString(L"-0x01"));  // an unusual separator does not hide the sign
  EXPECT_EQ(FormatDouble(-0.001, 2, L"x5"), CString(L"0x500"));
  EXPECT_EQ(FormatDouble(-std::numeric_limits<double>::infinity(), 2, L","), CString(L"-inf"));
  EXPECT_EQ(FormatDouble(1.0, 1000, L".").GetLength(), 2 + static_cast<int>(kMaxFormatDecimals));
  EXPECT_EQ(FormatDouble(7.0, 0, L","), CString(L"7"));
}

TEST(NumberText, UserSeparatorIsReadFromTheLocaleNotFromTheProcess) {
  EXPECT_EQ(GetDecimalSeparator(), GetLocaleFormat(GetUserLocaleName("LC_NUMERIC")).chDecimal);
  EXPECT_EQ(FormatDouble(1.5, 1), CString(L"1") + CString(GetDecimalSeparator()) + CString(L"5"));
  EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
}
