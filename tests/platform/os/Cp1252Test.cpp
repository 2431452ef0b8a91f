#include "platform/os/Cp1252.h"

#include <gtest/gtest.h>

using namespace kv::os;

TEST(Cp1252, TheHighControlRangeHoldsTypographicCharacters) {
  struct Case {
    unsigned char byte;
    wchar_t ch;
  } cases[] = {
      {0x80, 0x20AC},
      {0x82, 0x201A},
      {0x84, 0x201E},
      {0x85, 0x2026},
      {0x8A, 0x0160},
      {0x8C, 0x0152},
      {0x8E, 0x017D},
      {0x91, 0x2018},
      {0x93, 0x201C},
      {0x96, 0x2013},
      {0x97, 0x2014},
      {0x99, 0x2122},
      {0x9F, 0x0178},
      // Unassigned bytes stand for the C1 control of the same value.
      {0x81, 0x0081},
      {0x8D, 0x008D},
      {0x8F, 0x008F},
      {0x90, 0x0090},
      {0x9D, 0x009D},
      // Outside 0x80..0x9F the code page is Latin-1.
      {0x41, L'A'},
      {0x00, 0},
      {0x7F, 0x7F},
      {0xA0, 0xA0},
      {0xE4, 0xE4},
      {0xFF, 0xFF},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Cp1252ToWideChar(c.byte), c.ch) << std::hex << int(c.byte);
    unsigned char back = 0;
    ASSERT_TRUE(WideCharToCp1252(c.ch, back)) << std::hex << int(c.byte);
    EXPECT_EQ(back, c.byte);
  }
}

TEST(Cp1252, EveryByteSequenceRoundTrips) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  bool replaced = true;
  EXPECT_EQ(WideToCp1252(Cp1252ToWide(all), '#', &replaced), all);
  EXPECT_FALSE(replaced);
}

TEST(Cp1252, MissingCharactersBecomeTheDefaultCharacter) {
  struct Case {
    std::wstring text;
    std::string want;
    bool replaced;
  } cases[] = {
      {L"abc", "abc", false},
      {L"\u20AC 5", "\x80 5", false},
      {L"\u0100", "#", true},  // Latin A with macron is not in the code page
      {L"a\u4E2Db", "a#b", true},
      {L"\U0001F600", "#", true},  // one character, one default character
      {L"\x0080", "#", true},      // the C1 control 0x80 is taken by the euro sign
      {L"\xDC80", "#", true},      // an escaped file-name byte is no character of the code page
      // A letter and a combining mark are composed when the code page has the result ...
      {L"e\u0301", "\xE9", false},
      {L"A\u0308rger", "\xC4rger", false},
      // ... and converted one by one when it has not.
      {L"e\u0304", "e#", true},
      {L"\u0301", "#", true},
  };
  for (const auto& c : cases) {
    bool replaced = !c.replaced;
    EXPECT_EQ(WideToCp1252(c.text, '#', &replaced), c.want) << testing::PrintToString(c.text);
    EXPECT_EQ(replaced, c.replaced) << testing::PrintToString(c.text);
  }
  EXPECT_EQ(WideToCp1252(L"\u0100", '?'), "?");
}
