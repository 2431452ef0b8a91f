/*
 * Checks the rules of a number field as plain functions on text: what may be typed or pasted, when
 * the content is in error, and which messages and final format appear. Typing is judged more
 * leniently than the finished value, because a text is taken as long as further characters can
 * still bring it into range. So "5" in 10..100 is accepted as input, since 50 can follow, yet
 * counts as an error if it stays. The decimal separator for output is passed in, while input takes
 * both comma and point.
 */
#include "framework/ui/NumEditRules.h"

#include <gtest/gtest.h>

namespace {
// Lets a failed comparison print the name of the result instead of a bare number.
const char* Name(NumInput v) {
  switch (v) {
    case NumInput::Accept:
      return "Accept";
    case NumInput::NotANumber:
      return "NotANumber";
    case NumInput::OutOfRange:
      return "OutOfRange";
  }
  // Reached only for a value outside the enumerators above; without it such a value would run off
  // the end of the function.
  return "?";
}
}  // namespace

TEST(NumEditRules, InputKeepsTheTextANumberThatCanEndInRange) {
  const double lo = kNumEditDefaultMinimum, hi = kNumEditDefaultMaximum;
  // This is 1e400, above the largest double of about 1.8e308. The string must outlive the table,
  // which keeps only a pointer to its characters.
  const std::wstring huge = L"1" + std::wstring(400, L'0');
  struct Case {
    const wchar_t* candidate;
    double min, max;
    NumInput expected;
  } cases[] = {
      // Defaults: any number; ',' and '.' both separate decimals.
      {L"12,5", lo, hi, NumInput::Accept},
      {L"12.5", lo, hi, NumInput::Accept},
      {L"", lo, hi, NumInput::Accept},
      {L"-", lo, hi, NumInput::Accept},
      {L"+", lo, hi, NumInput::Accept},
      {L"0.", lo, hi, NumInput::Accept},
      {L".5", lo, hi, NumInput::Accept},
      {L"-12", lo, hi, NumInput::Accept},
      {L"12,5,", lo, hi, NumInput::NotANumber},  // a second separator
      {L"12.5.", lo, hi, NumInput::NotANumber},
      {L"a", lo, hi, NumInput::NotANumber},
      {L"12a", lo, hi, NumInput::NotANumber},
      {L"12 ", lo, hi, NumInput::NotANumber},
      {L" 12", lo, hi, NumInput::NotANumber},
      {L".", lo, hi, NumInput::NotANumber},  // a lone separator is no number
      {L"-.", lo, hi, NumInput::NotANumber},
      {L"1e5", lo, hi, NumInput::NotANumber},
      {L"--1", lo, hi, NumInput::NotANumber},
      {L"0x1A", lo, hi, NumInput::NotANumber},
      {L"\x16", lo, hi, NumInput::NotANumber},
      // 10..99: the first digit of an in-range number is taken.
      {L"1", 10, 99, NumInput::Accept},
      {L"15", 10, 99, NumInput::Accept},
      {L"9", 10, 99, NumInput::Accept},
      {L"0", 10, 99, NumInput::Accept},  // "015" still reads 15
      {L"100", 10, 99, NumInput::OutOfRange},
      {L"5.", 10, 99, NumInput::OutOfRange},  // only fractions of 5 can follow
      {L"-5", 10, 99, NumInput::OutOfRange},
      {L"-", 10, 99, NumInput::Accept},  // a lone sign while typing
      // 10..100
      {L"5", 10, 100, NumInput::Accept},
      {L"150", 10, 100, NumInput::OutOfRange},
      {L"1000", 10, 100, NumInput::OutOfRange},
      {L"100.5", 10, 100, NumInput::OutOfRange},
      {L"100.", 10, 100, NumInput::Accept},
      // 0..1 and 0.5..0.7: fractions
      {L"0.55", 0, 1, NumInput::Accept},
      {L"1.5", 0, 1, NumInput::OutOfRange},
      {L"2", 0, 1, NumInput::OutOfRange},
      {L"-0", 0, 1, NumInput::Accept},  // in range; the minus makes it an error, not a refusal
      {L"0", 0.5, 0.7, NumInput::Accept},
      {L"0.6", 0.5, 0.7, NumInput::Accept},
      {L"0.8", 0.5, 0.7, NumInput::OutOfRange},
      // Negative ranges mirror the positive ones.
      {L"-1", -99, -10, NumInput::Accept},
      {L"-5", -99, -10, NumInput::Accept},
      {L"-100", -99, -10, NumInput::OutOfRange},
      {L"5", -99, -10, NumInput::OutOfRange},
      // More digits than a double holds.
      {huge.c_str(), lo, hi, NumInput::OutOfRange},
  };
  // More digits only move a number away from zero. "150" in 10..100 can thus never come back into
  // range, while "0" in 0.5..0.7 can still become "0.6". A separator fixes the whole part, which
  // is why "5" passes in 10..100 but "5." fails in 10..99.
  for (const Case& c : cases) {
    EXPECT_STREQ(Name(CheckNumberInput(c.candidate, c.min, c.max)), Name(c.expected))
        << CString(c.candidate).GetString() << " in " << c.min << ".." << c.max;
  }
}

TEST(NumEditRules, ClipboardKeysPassOtherControlCharactersDoNot) {
  // 1, 3, 22 and 24 are Ctrl+A, C, V and X; the others are backspace, tab, return and escape.
  for (int ch : {1, 3, 8, 9, 13, 22, 24, 27}) EXPECT_TRUE(IsNumEditControlCharAllowed(ch)) << ch;
  // Ctrl+Z (26) is among the refused codes.
  for (int ch : {2, 10, 26, 31, 127}) EXPECT_FALSE(IsNumEditControlCharAllowed(ch)) << ch;
}

TEST(NumEditRules, PastedNumberIsItsTrimmedFirstLine) {
  EXPECT_EQ(NumberPasteText(L"  12,5 \r\nrest"), CString(L"12,5"));
  EXPECT_EQ(NumberPasteText(L"\t42\t"), CString(L"42"));
  // The text is only cut and trimmed, not checked, so whether it is a number has to be decided
  // separately.
  EXPECT_EQ(NumberPasteText(L"abc"), CString(L"abc"));
  // An empty first line gives an empty result; the search does not go on to the next line.
  EXPECT_EQ(NumberPasteText(L"\n12"), CString());
}

TEST(NumEditRules, ErrorIsOutOfRangeOrAMinusWithANonNegativeMinimum) {
  struct Case {
    const wchar_t* text;
    double min, max;
    bool error;
  } cases[] = {
      {L"", 10, 100, false}, {L"5", 10, 100, true}, {L"50", 10, 100, false},     {L"150", 10, 100, true},
      {L"-0", 0, 100, true}, {L"-", 0, 100, true},  {L"-5", -9e99, 9e99, false}, {L"12,5", 12.5, 12.5, false},
  };
  for (const Case& c : cases) {
    // Empty text is no error even where the minimum is 10. "-0" equals the minimum 0 but fails for
    // its sign, and "12,5" in 12.5..12.5 shows that both bounds are inclusive.
    EXPECT_EQ(!!IsNumberTextInError(c.text, c.min, c.max), c.error) << CString(c.text).GetString();
  }
}

TEST(NumEditRules, ErrorTextNamesTheRangeOrOnlyTheMinimum) {
  EXPECT_EQ(NumberErrorText(L"5", 10, 100, 2, L","), CString(L"Der Wert muss zwischen 10,00 und 100,00 liegen."));
  EXPECT_EQ(NumberErrorText(L"5", 10, 100, 0, L"."), CString(L"Der Wert muss zwischen 10 und 100 liegen."));
  // The maximum 1e12 lies above kNumEditUnboundedMaximum, so it counts as no limit and the message
  // names the minimum alone.
  EXPECT_EQ(NumberErrorText(L"-1", 0, 1e12, 2, L","), CString(L"Mindestens einen Wert von 0,00 eingeben."));
  // Exactly the bound still counts as a real upper bound.
  EXPECT_EQ(NumberErrorText(L"-1", 0, kNumEditUnboundedMaximum, 1, L"."),
            CString(L"Der Wert muss zwischen 0.0 und 999999999999.0 liegen."));
  // A value in range gives an empty text, so the result also tells whether there is anything to
  // report.
  EXPECT_EQ(NumberErrorText(L"50", 10, 100, 2, L","), CString());
  EXPECT_EQ(NumberRangeRefusalText(10, 100, 2, L","), CString(L"Wert außerhalb von Bereich 10,00-100,00"));
}

TEST(NumEditRules, LeavingShowsTheDecimalsWithTheUsersSeparator) {
  struct Case {
    const wchar_t* text;
    int decimals;
    const wchar_t* separator;
    const wchar_t* expected;
  } cases[] = {
      {L"12,5", 2, L",", L"12,50"}, {L"12,5", 2, L".", L"12.50"},
      {L"12.5", 2, L",", L"12,50"}, {L"-", 2, L",", L"0,00"},
      {L"+", 0, L".", L"0"},        {L"-0", 2, L".", L"0.00"},
      {L"", 2, L",", L""},          {L"1.234,5", 1, L",", L"1234,5"},
      {L"7", -3, L",", L"7"},       {L"2.675", 1, L".", L"2.7"},
  };
  for (const Case& c : cases) {
    // A lone sign becomes zero, but empty text stays empty. In "1.234,5" the point drops out as a
    // grouping mark and the comma separates the decimals. A negative count of decimals acts like
    // 0, and "-0" loses its sign.
    EXPECT_EQ(FormatNumberText(c.text, c.decimals, c.separator), CString(c.expected)) << CString(c.text).GetString();
  }
}
