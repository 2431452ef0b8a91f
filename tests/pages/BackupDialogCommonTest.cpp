// The backup dialogs' in-memory template byte by byte, the readers of
// control texts and the join of pattern lists.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/Patterns.h"
#include "pages/BackupDialogCommon.h"

namespace {

// Low byte first: the bytes 4A 01 give 0x014A, which is 330. at() throws on an offset past the
// end, so a buffer that is too short fails the test and isn't read out of bounds.
std::uint16_t U16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b.at(at) | (b.at(at + 1) << 8));
}
// The low word comes first. The cast before the shift matters for a high word such as 0x80C8,
// which would not fit a signed int once shifted by 16.
std::uint32_t U32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return U16(b, at) | (static_cast<std::uint32_t>(U16(b, at + 2)) << 16);
}
// Copies unit by unit and does not join surrogate pairs, so it suits only texts without characters
// beyond 16 bits.
std::wstring Utf16At(const std::vector<std::uint8_t>& b, std::size_t at, std::size_t units) {
  std::wstring s;
  for (std::size_t i = 0; i < units; ++i) s.push_back(static_cast<wchar_t>(U16(b, at + 2 * i)));
  return s;
}

// The title starts at byte 22, so what follows moves with its length: 20 units take 40 bytes, its
// zero is at 62, the point size at 64 and the face from 66 to its zero at 82. Sixteen zero bytes
// end the buffer at 2 * (20 + 1) + 58 = 100.
TEST(DialogTemplate, TwentyCharacterTitleLaysOutTheFieldsAtTheirOffsets) {
  std::vector<std::uint8_t> buf(7, 0xAB);  // earlier contents are discarded
  const wchar_t* title = L"Twenty characters ok";
  // The fixed offsets below hold only for exactly 20 characters.
  ASSERT_EQ(std::wstring(title).size(), 20u);
  const std::uint8_t* p = BuildDialogTemplate(buf, title, 330, 255, 0);
  // The result points into the caller's vector, so it is valid only as long as that vector keeps
  // its storage.
  EXPECT_EQ(p, buf.data());
  ASSERT_EQ(buf.size(), 100u);
  EXPECT_EQ(U32(buf, 0), 0x80C800C0u);
  EXPECT_EQ(U32(buf, 4), 0u) << "extended style";
  EXPECT_EQ(U16(buf, 8), 0u) << "no items";
  EXPECT_EQ(U16(buf, 10), 0u);
  EXPECT_EQ(U16(buf, 12), 0u);
  EXPECT_EQ(U16(buf, 14), 330u);
  EXPECT_EQ(U16(buf, 16), 255u);
  EXPECT_EQ(U16(buf, 18), 0u) << "menu";
  EXPECT_EQ(U16(buf, 20), 0u) << "class";
  EXPECT_EQ(Utf16At(buf, 22, 20), title);
  EXPECT_EQ(U16(buf, 62), 0u) << "the title's terminating zero";
  EXPECT_EQ(U16(buf, 64), 9u) << "point size";
  EXPECT_EQ(Utf16At(buf, 66, 8), L"Segoe UI");
  EXPECT_EQ(U16(buf, 82), 0u) << "the face's terminating zero";
  for (std::size_t i = 84; i < 100; ++i) EXPECT_EQ(buf[i], 0) << "byte " << i;
}

TEST(DialogTemplate, EmptyTitleGivesSixtyBytesWithThePointSizeAtTwentyFour) {
  std::vector<std::uint8_t> buf;
  BuildDialogTemplate(buf, L"", 360, 336, 0);
  ASSERT_EQ(buf.size(), 60u);
  EXPECT_EQ(U16(buf, 22), 0u);
  EXPECT_EQ(U16(buf, 24), 9u);
  EXPECT_EQ(Utf16At(buf, 26, 8), L"Segoe UI");
  // The buffer still holds the previous template; a size of 60 also shows that it was replaced,
  // not appended to.
  BuildDialogTemplate(buf, nullptr, 1, 2, 0);
  EXPECT_EQ(buf.size(), 60u) << "a null title is an empty one";
}

TEST(DialogTemplate, TheFiveDialogsReadBackWithTheirSizesAndStyles) {
  struct Case {
    const wchar_t* title;
    std::uint16_t cx, cy;
    std::uint32_t extra;
  };
  const Case cases[] = {
      {L"Standard-Optionen", 360, 336, 0},
      {L"Vorschau der Änderungen", 520, 320, kDlgStyleThickFrame},
      {L"Ausnahmen aus Quellordner wählen", 480, 310, kDlgStyleThickFrame | kDlgStyleMaximizeBox},
      {L"Create new backup", 330, 255, 0},
      {L"Edit backups as text", 340, 220, 0x40000},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> buf;
    BuildDialogTemplate(buf, c.title, c.cx, c.cy, c.extra);
    DialogTemplateInfo info;
    ASSERT_TRUE(ReadDialogTemplate(buf, info)) << c.title;
    EXPECT_EQ(info.title, c.title);
    EXPECT_EQ(info.cx, c.cx);
    EXPECT_EQ(info.cy, c.cy);
    // The extra bits are added to the base style, which each dialog keeps.
    EXPECT_EQ(info.style, c.extra | 0x80C800C0u);
    EXPECT_EQ(info.pointSize, 9);
    EXPECT_EQ(info.face, L"Segoe UI");
  }
  // The loop compares the constants with themselves and would accept any values for them; this
  // pins their combined bits.
  EXPECT_EQ(0x50000u, kDlgStyleThickFrame | kDlgStyleMaximizeBox);
}

// U+1F4BE becomes the pair D83D DCBE, so the title has four units and the template 2 * 5 + 58 = 68
// bytes. \U takes exactly eight digits, which makes the last B a letter of its own.
TEST(DialogTemplate, ACharacterBeyondSixteenBitsTakesTwoUnitsAndReadsBack) {
  std::vector<std::uint8_t> buf;
  const std::wstring title = L"A\U0001F4BEB";  // a floppy between two letters
  BuildDialogTemplate(buf, title.c_str(), 10, 10, 0);
  EXPECT_EQ(buf.size(), 2u * (4 + 1) + 58) << "n counts UTF-16 units";
  EXPECT_EQ(U16(buf, 24), 0xD83Du);
  EXPECT_EQ(U16(buf, 26), 0xDCBEu);
  DialogTemplateInfo info;
  ASSERT_TRUE(ReadDialogTemplate(buf, info));
  EXPECT_EQ(info.title, title);
}

TEST(DialogTemplate, ATruncatedBufferIsRefused) {
  std::vector<std::uint8_t> buf;
  BuildDialogTemplate(buf, L"Title", 10, 10, 0);
  DialogTemplateInfo info;
  // With "Title" the cuts fall in different places: nothing at all, before the class word at 20,
  // inside the title, right after the point size, and inside the face name.
  for (std::size_t cut : {std::size_t{0}, std::size_t{20}, std::size_t{30}, std::size_t{36}, std::size_t{50}}) {
    std::vector<std::uint8_t> part(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_FALSE(ReadDialogTemplate(part, info)) << cut << " bytes";
  }
}

// The default applies only to text that is blank after trimming. Text that doesn't start with a
// number gives 0, reading stops at the first character that isn't a digit, and numbers out of
// range stop at the int limits.
TEST(EditTexts, IntegerReading) {
  struct Case {
    const wchar_t* text;
    int def;
    int expected;
  };
  const Case cases[] = {
      {L"  42  ", 7, 42},
      {L"", 7, 7},
      {L" \t\r\n ", 7, 7},
      {L"abc", 7, 0},
      {L"12 Tage", 7, 12},
      {L"-5", 7, -5},
      {L"+8", 7, 8},
      {L"-", 7, 0},
      {L"\t 150\r\n", 25, 150},
      {L"99999999999", 0, 2147483647},
      {L"-99999999999", 0, -2147483647 - 1},
      {L"7.30", 0, 7},
      {L"x12", 3, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseEditInt(c.text, c.def), c.expected) << '"' << CString(c.text) << '"';
}

TEST(EditTexts, UnsignedLongReadingKeepsMoreThanThirtyTwoBits) {
  EXPECT_EQ(ParseEditLong(L"  5000000000  "), 5000000000ull);
  EXPECT_EQ(ParseEditLong(L""), 0u);
  EXPECT_EQ(ParseEditLong(L"MB 5"), 0u);
  // A minus sign gives 0 and not a huge wrapped number.
  EXPECT_EQ(ParseEditLong(L"-5"), 0u);
  EXPECT_EQ(ParseEditLong(L"12MB"), 12u);
  EXPECT_EQ(ParseEditLong(L"18446744073709551615"), 18446744073709551615ull);
  EXPECT_EQ(ParseEditLong(L"99999999999999999999999"), 18446744073709551615ull) << "limited, not wrapped";
}

TEST(EditTexts, TextIsTrimmedAtBothEndsOnly) {
  EXPECT_EQ(TrimEditText(L"   /home/anna/Eigene Bilder \t\r\n"), CString(L"/home/anna/Eigene Bilder"));
  EXPECT_EQ(TrimEditText(L" \u00A0 "), CString(L"")) << "other white space counts too";
  EXPECT_EQ(TrimEditText(L""), CString(L""));
}

// Either a dot or a colon separates hour and minute, and the minute is a plain number, not a
// fraction: 7.5 and 7:05 are both 425.
TEST(EditTexts, TimeOfDay) {
  struct Case {
    const wchar_t* text;
    bool ok;
    int minute;
  };
  const Case cases[] = {
      {L"7.30", true, 450},     {L"07:05", true, 425}, {L"7:5", true, 425},    {L"7.5", true, 425},
      {L" 22:30 ", true, 1350}, {L"0:00", true, 0},    {L"23:59", true, 1439}, {L"24:00", false, 0},
      {L"12:60", false, 0},     {L"12-30", false, 0},  {L"7h30", false, 0},    {L"12", false, 0},
      {L"", false, 0},          {L"-1:30", false, 0},  {L"12:", false, 0},     {L":30", false, 0},
      {L"12:30:00", false, 0},  {L"12:30x", false, 0}, {L"99999:1", false, 0},
  };
  for (const Case& c : cases) {
    // No valid time is -1, so a parse that reports success without setting the minute is noticed.
    int minute = -1;
    EXPECT_EQ(ParseTimeOfDay(c.text, minute) != FALSE, c.ok) << '"' << CString(c.text) << '"';
    // For refused texts the table's minute is only a filler and is not compared.
    if (c.ok) {
      EXPECT_EQ(minute, c.minute) << CString(c.text);
    }
  }
  EXPECT_EQ(FormatTimeOfDay(120), CString(L"02:00"));
  EXPECT_EQ(FormatTimeOfDay(1260), CString(L"21:00"));
  EXPECT_EQ(FormatTimeOfDay(1500), CString(L"01:00"));
}

// Empty patterns are dropped, and a pattern containing a blank, tab or semicolon is put in quotes.
// Quotes inside a pattern are removed, so say"x" y comes out as "sayx y".
TEST(JoinPatterns, JoinsInOrderAndQuotesWhatTheParserWouldSplit) {
  struct Case {
    std::vector<std::wstring> patterns;
    const wchar_t* expected;
  };
  const Case cases[] = {
      {{L"*.tmp", L"*Debug*"}, L"*.tmp; *Debug*"},
      {{L"*.bak"}, L"*.bak"},
      {{}, L""},
      {{L"My Files", L"*.tmp"}, L"\"My Files\"; *.tmp"},
      {{L"a;b", L"tab\there"}, L"\"a;b\"; \"tab\there\""},
      {{L"", L"*.o", L""}, L"*.o"},
      {{L"say\"x\" y"}, L"\"sayx y\""},
  };
  for (const Case& c : cases) EXPECT_EQ(JoinPatterns(c.patterns), CString(c.expected)) << CString(c.expected);
}

// The way back holds for patterns like these; empty ones and ones containing quotes are altered by
// the join and would not return the same.
TEST(JoinPatterns, TheJoinedTextParsesBackToTheSamePatterns) {
  const std::vector<std::wstring> patterns = {L"*.tmp", L"Eigene Dateien", L"build", L"x;y", L"/cache/*"};
  const CString text = JoinPatterns(patterns);
  EXPECT_EQ(velm::ParsePatternList(text.GetStdString()), patterns);
}

}  // namespace
