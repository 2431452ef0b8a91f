#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

#include "framework/util/StringHelpers.h"

namespace {

std::vector<std::wstring> Split(const CString& text, char sep, int blankLimit) {
  CStringArray fields;
  SplitQuotedFields(text, &fields, sep, blankLimit);
  std::vector<std::wstring> out;
  for (const auto& f : fields) out.push_back(f.GetStdString());
  return out;
}

using Fields = std::vector<std::wstring>;

}  // namespace

TEST(StringHelpers, ObjectKeyIsTwelveUpperCaseHexDigitsAtLeast) {
  EXPECT_EQ(GetObjectKey(reinterpret_cast<const void*>(std::uintptr_t{0x1A2B})).GetStdString(), L"000000001A2B");
  EXPECT_EQ(GetObjectKey(nullptr).GetStdString(), L"000000000000");
  EXPECT_EQ(GetObjectKey(reinterpret_cast<const void*>(std::uintptr_t{0x7FFFABCDEF0123})).GetStdString(),
            L"7FFFABCDEF0123");
  int a = 0, b = 0;
  EXPECT_NE(GetObjectKey(&a), GetObjectKey(&b));
}

TEST(StringHelpers, FormatIntZeroPaddedPadsTheWholeText) {
  struct Case {
    int value, width;
    const wchar_t* want;
  } cases[] = {
      {7, 2, L"07"}, {2024, 2, L"2024"}, {2024, 4, L"2024"}, {5, 4, L"0005"}, {-5, 3, L"0-5"},
      {5, 0, L"5"},  {5, 1, L"5"},       {5, -3, L"5"},      {0, 2, L"00"},   {INT_MIN, 1, L"-2147483648"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatIntZeroPadded(c.value, c.width).GetStdString(), c.want) << c.value << " width " << c.width;
  }
}

TEST(StringHelpers, ParseHexReadsDigitsSkipsBlanksAndRejectsTheRest) {
  struct Case {
    const wchar_t* text;
    int want;
  } cases[] = {
      {L"1F", 31},       {L"1f", 31},       {L"  1f  ", 31},       {L"1 f", 31},    {L"", 0},
      {L"   ", 0},       {L"1G", -1},       {L"0x1f", -1},         {L"-1", -1},     {L"7fffffff", INT_MAX},
      {L"FFFFFFFF", -1}, {L"100000001", 1}, {L"ABCDEF", 0xABCDEF}, {L"\u00e4", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseHex(c.text), c.want) << CString(c.text);
}

TEST(StringHelpers, ColorFromHexTakesRedGreenBluePairs) {
  struct Case {
    const wchar_t* text;
    COLORREF want;
  } cases[] = {
      {L"FF8000", RGB(255, 128, 0)},
      {L"ff8000", RGB(255, 128, 0)},
      {L"0000FF", RGB(0, 0, 255)},
      {L"123456", RGB(0x12, 0x34, 0x56)},
      {L"ZZ8000", RGB(255, 128, 0)},  // a pair that does not parse gives 255
      {L"000000", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ColorFromHex(c.text), c.want) << CString(c.text);
  const COLORREF c = ColorFromHex(L"FF8000");
  EXPECT_EQ(GetRValue(c), 255);
  EXPECT_EQ(GetGValue(c), 128);
  EXPECT_EQ(GetBValue(c), 0);
}

TEST(StringHelpers, SplitQuotedFieldsCases) {
  struct Case {
    const wchar_t* text;
    char sep;
    int blankLimit;
    Fields want;
  } cases[] = {
      {L"2024-05-17", '-', 100, {L"2024", L"05", L"17"}},
      {L"a--b", '-', 100, {L"a", L"", L"b"}},
      {L"a-", '-', 100, {L"a", L""}},
      {L"-", '-', 100, {L"", L""}},
      {L"\"x,y\",z", ',', 100, {L"x,y", L"z"}},
      {L"ab\"c,d", ',', 100, {L"ab\"c", L"d"}},
      {L"\"ab\"cd,e", ',', 100, {L"abcd", L"e"}},
      {L"\"open,to the end", ',', 100, {L"open,to the end"}},
      {L"abc def", ',', 2, {L"abc", L"def"}},
      {L"ab cd", ',', 2, {L"ab cd"}},
      {L"\"a b\"c d", ',', 1, {L"a bc", L"d"}},  // blanks inside quotes are text
      {L"17.05.2024", '.', 100, {L"17", L"05", L"2024"}},
      {L"a\u00e9b", static_cast<char>(0xE9), 100, {L"a", L"b"}},  // Latin-1 separator
  };
  for (const auto& c : cases) EXPECT_EQ(Split(c.text, c.sep, c.blankLimit), c.want) << CString(c.text);

  CStringArray kept;
  kept.Add(L"keep");
  SplitQuotedFields(L"", &kept, '-', 100);
  ASSERT_EQ(kept.GetSize(), 1);
  EXPECT_EQ(kept[0].GetStdString(), L"keep");
  SplitQuotedFields(L"a-b", nullptr, '-', 100);  // no target: nothing happens
  SplitQuotedFields(L"x-y", &kept, '-', 100);
  EXPECT_EQ(kept.GetSize(), 2);  // a real split empties the target first
}

TEST(StringHelpers, ReplacePlaceholdersInOnePass) {
  EXPECT_EQ(ReplacePlaceholders(L"%1 bis %2", L"1", L"10").GetStdString(), L"1 bis 10");
  EXPECT_EQ(ReplacePlaceholders(L"%10", L"x").GetStdString(), L"x0");
  EXPECT_EQ(ReplacePlaceholders(L"%7%6%5%4%3%2%1", L"a", L"b", L"c", L"d", L"e", L"f", L"g").GetStdString(),
            L"gfedcba");
  EXPECT_EQ(ReplacePlaceholders(L"%1 %1", L"z").GetStdString(), L"z z");
  EXPECT_EQ(ReplacePlaceholders(L"%1 and %2").GetStdString(), L" and ");
  // Inserted text is never scanned again.
  EXPECT_EQ(ReplacePlaceholders(L"%1", L"%2", L"B").GetStdString(), L"%2");
  EXPECT_EQ(ReplacePlaceholders(L"%1-%2", L"%2%1", L"B").GetStdString(), L"%2%1-B");
  EXPECT_EQ(ReplacePlaceholders(L"100%", L"x").GetStdString(), L"100%");
  EXPECT_EQ(ReplacePlaceholders(L"%%1", L"x").GetStdString(), L"%x");
  EXPECT_EQ(ReplacePlaceholders(L"%8 %9 %0", L"a").GetStdString(), L"%8 %9 %0");
}

TEST(StringHelpers, MakeUpperCopyMapsUmlautsAndLeavesTheSource) {
  const CString source(L"gr\u00fcn \u00e4\u00f6\u00fc abc");
  EXPECT_EQ(MakeUpperCopy(source).GetStdString(), L"GR\u00dcN \u00c4\u00d6\u00dc ABC");
  EXPECT_EQ(source.GetStdString(), L"gr\u00fcn \u00e4\u00f6\u00fc abc");
}
