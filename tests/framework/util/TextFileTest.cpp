#include "framework/util/TextFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/os/Error.h"
#include "platform/os/FaultInjection.h"
#include "support/TempDir.h"

namespace {

constexpr UINT kRead = CStdioFileEx::modeRead | CStdioFileEx::typeText;
constexpr UINT kWriteNew = CStdioFileEx::modeWrite | CStdioFileEx::modeCreate | CStdioFileEx::typeText;

std::vector<std::wstring> ReadAll(const std::string& path, int codePage, BOOL* unicode = nullptr) {
  CStdioFileEx f;
  f.SetCodePage(codePage);
  std::vector<std::wstring> lines;
  if (!f.Open(CString(path), kRead)) {
    ADD_FAILURE() << "cannot open " << path;
    return lines;
  }
  if (unicode) *unicode = f.IsFileUnicodeText();
  CString line;
  while (f.ReadString(line)) lines.push_back(line.GetStdString());
  EXPECT_EQ(f.GetError(), 0u);
  EXPECT_TRUE(line.IsEmpty());
  return lines;
}

std::string Write(const std::string& path, int codePage, UINT extraFlags, const std::vector<CString>& texts) {
  CStdioFileEx f;
  f.SetCodePage(codePage);
  EXPECT_TRUE(f.Open(CString(path), kWriteNew | extraFlags));
  for (const auto& t : texts) EXPECT_TRUE(f.WriteString(t));
  f.Close();
  return kvtest::ReadBytes(path);
}

using Lines = std::vector<std::wstring>;

}  // namespace

TEST(TextFile, ReadsEachEncodingWithoutItsByteOrderMark) {
  kvtest::TempDir dir;
  struct Case {
    const char* what;
    std::string bytes;
    int codePage;
    BOOL unicode;
    Lines want;
  } cases[] = {
      {"UTF-16LE with mark",
       std::string("\xFF\xFE"
                   "a\0b\0\n\0\xE4\0\r\0\n\0",
                   14),
       -1,
       TRUE,
       {L"ab", L"\u00e4"}},
      {"UTF-16LE surrogate pair", std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), -1, TRUE, {L"\U0001F600"}},
      {"UTF-16BE with mark", std::string("\xFE\xFF\0a\0b\0\n\0c", 10), -1, TRUE, {L"ab", L"c"}},
      {"UTF-8 with mark", "\xEF\xBB\xBF\xC3\xA4x\r\nlast", 65001, FALSE, {L"\u00e4x", L"last"}},
      // Without a mark the first three bytes are text, not a mark to drop.
      {"UTF-8 without mark", "abcdef\n", 65001, FALSE, {L"abcdef"}},
      {"UTF-8 short file", "ab", 65001, FALSE, {L"ab"}},
      {"ANSI", "\xE4\x80\x85\n\n", 0, FALSE, {L"\u00e4\u20ac\u2026", L""}},
      {"ANSI keeps UTF-8 bytes as they are", "\xEF\xBB\xBFx", -1, FALSE, {L"\u00ef\u00bb\u00bfx"}},
      {"empty file", "", 65001, FALSE, {}},
      {"only a mark", "\xFF\xFE", -1, TRUE, {}},
      {"CR LF and a last line without line feed",
       "one\r\ntwo\r\n\r\nthree",
       1252,
       FALSE,
       {L"one", L"two", L"", L"three"}},
      {"a lone CR inside a line stays", "a\rb\n", 1252, FALSE, {L"a\rb"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.sub("f.txt");
    kvtest::WriteBytes(path, c.bytes);
    BOOL unicode = -1;
    EXPECT_EQ(ReadAll(path, c.codePage, &unicode), c.want);
    EXPECT_EQ(unicode, c.unicode);
  }
}

TEST(TextFile, LongLinesComeBackWhole) {
  kvtest::TempDir dir;
  const std::wstring ascii(10000, L'x');
  std::wstring umlauts;
  for (int i = 0; i < 5000; ++i) umlauts += L"\u00e4b";  // 15000 bytes of UTF-8
  struct Case {
    int codePage;
    UINT flags;
  } cases[] = {{1252, 0}, {65001, 0}, {-1, CStdioFileEx::modeWriteUnicode}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codePage);
    const std::string path = dir.sub("long.txt");
    Write(path, c.codePage, c.flags, {CString(ascii), L"\r\n", CString(umlauts), L"\n", L"end"});
    EXPECT_EQ(ReadAll(path, c.codePage), (Lines{ascii, umlauts, L"end"}));
  }
}

TEST(TextFile, WritesTheMarkOnceAndNoLineEnds) {
  kvtest::TempDir dir;
  const std::string path = dir.sub("w.txt");
  EXPECT_EQ(Write(path, -1, CStdioFileEx::modeWriteUnicode, {L"abc"}), std::string("\xFF\xFE"
                                                                                   "a\0b\0c\0",
                                                                                   8));
  EXPECT_EQ(Write(path, 65001, 0, {L"abc"}),
            "\xEF\xBB\xBF"
            "abc");
  EXPECT_EQ(Write(path, 65001, 0, {L"a", L"\u00e4\r\n", L"\U0001F600"}),
            "\xEF\xBB\xBF"
            "a\xC3\xA4\r\n\xF0\x9F\x98\x80");
  EXPECT_EQ(Write(path, 1252, 0, {L"\u00e4\u20ac", L"\u0100|", L"e\u0301"}), "\xE4\x80#|\xE9");
  EXPECT_EQ(Write(path, 0, 0, {L"x\n"}), "x\n");
  EXPECT_EQ(Write(path, -1, CStdioFileEx::modeWriteUnicode, {L"\U0001F600"}),
            std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6));

  CStdioFileEx f;
  f.SetCodePage(1252);
  f.SetDefaultChar('?');
  f.SetWriteBOM(FALSE);
  ASSERT_TRUE(f.Open(CString(path), kWriteNew | CStdioFileEx::modeWriteUnicode));
  EXPECT_TRUE(f.WriteString(L"a"));
  f.Close();
  EXPECT_EQ(kvtest::ReadBytes(path), std::string("a\0", 2));
  ASSERT_TRUE(f.Open(CString(path), kWriteNew));
  EXPECT_TRUE(f.WriteString(L"\u4E2D"));
  f.Close();
  EXPECT_EQ(kvtest::ReadBytes(path), "?");
}

TEST(TextFile, SeekingToTheStartSkipsTheMarkAgain) {
  kvtest::TempDir dir;
  for (UINT unicode : {0u, CStdioFileEx::modeWriteUnicode}) {
    SCOPED_TRACE(unicode);
    const std::string path = dir.sub("rw.txt");
    CStdioFileEx f;
    f.SetCodePage(65001);
    ASSERT_TRUE(f.Open(CString(path), CStdioFileEx::modeReadWrite | CStdioFileEx::modeCreate | unicode));
    EXPECT_TRUE(f.WriteString(L"first\r\nsecond"));
    EXPECT_EQ(f.Seek(0, CStdioFileEx::begin), 0);
    CString line;
    ASSERT_TRUE(f.ReadString(line));
    EXPECT_EQ(line, L"first");
    ASSERT_TRUE(f.ReadString(line));
    EXPECT_EQ(line, L"second");
    EXPECT_FALSE(f.ReadString(line));
    EXPECT_EQ(f.Seek(0, CStdioFileEx::begin), 0);
    ASSERT_TRUE(f.ReadString(line));
    EXPECT_EQ(line, L"first");
  }
}

TEST(TextFile, OpenFailsForWhatIsNoReadableTextFile) {
  kvtest::TempDir dir;
  kvtest::MakeDirs(dir.sub("folder"));
  ASSERT_EQ(::mkfifo(dir.sub("fifo").c_str(), 0600), 0);
  kvtest::WriteBytes(dir.sub("there.txt"), "x");
  struct Case {
    std::string path;
    UINT flags;
    int codePage;
    DWORD code;
  } cases[] = {
      {dir.sub("missing.txt"), kRead, -1, kv::os::kErrFileNotFound},
      {dir.sub("nofolder/missing.txt"), kRead, -1, kv::os::kErrPathNotFound},
      {dir.sub("folder"), kRead, -1, kv::os::kErrAccessDenied},
      {dir.sub("fifo"), kRead, -1, kv::os::kErrAccessDenied},  // and does not block
      {dir.sub("there.txt"), kRead, 1250, kv::os::kErrInvalidParameter},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    CStdioFileEx f;
    f.SetCodePage(c.codePage);
    DWORD err = 0;
    EXPECT_FALSE(f.Open(CString(c.path), c.flags, &err));
    EXPECT_EQ(err, c.code);
    EXPECT_FALSE(f.IsOpen());
    CString line = L"old";
    EXPECT_FALSE(f.ReadString(line));
    EXPECT_TRUE(line.IsEmpty());
  }
}

TEST(TextFile, AFailedWriteIsReported) {
  kvtest::TempDir dir;
  const std::string path = dir.sub("w.txt");
  kv::os::FaultScope faults;
  kv::os::FaultRule rule;
  rule.op = kv::os::FaultOp::Write;
  rule.code = kv::os::kErrDiskFull;
  rule.pathExact = dir.wsub(L"w.txt");
  kv::os::ArmFault(rule);
  CStdioFileEx f;
  ASSERT_TRUE(f.Open(CString(path), kWriteNew));
  EXPECT_FALSE(f.WriteString(L"x"));
  EXPECT_EQ(f.GetError(), kv::os::kErrDiskFull);
  EXPECT_TRUE(f.WriteString(L"y"));  // the rule fired once
  EXPECT_EQ(f.GetError(), 0u);
}

TEST(TextFile, ConversionsMeasureWithAndReturnWithoutTerminator) {
  const wchar_t* text = L"\u00e4\u20ac";
  // Measuring includes the terminator.
  EXPECT_EQ(CStdioFileEx::GetRequiredNarrowLength(text, 2, 65001), 6);
  EXPECT_EQ(CStdioFileEx::GetRequiredNarrowLength(text, 2, 1252), 3);
  EXPECT_EQ(CStdioFileEx::GetRequiredNarrowLength(text, 2, 0), 3);
  EXPECT_EQ(CStdioFileEx::GetRequiredNarrowLength(L"", 0, 65001), 1);
  EXPECT_EQ(CStdioFileEx::GetRequiredNarrowLength(text, 2, 437), 0);
  EXPECT_EQ(CStdioFileEx::GetRequiredWideLength("\xC3\xA4x", 3, 65001), 3);
  EXPECT_EQ(CStdioFileEx::GetRequiredWideLength("\xC3\xA4x", 3, 1252), 4);

  char narrow[8];
  std::memset(narrow, 'Z', sizeof narrow);
  EXPECT_EQ(CStdioFileEx::WideToNarrow(text, 2, narrow, sizeof narrow, 65001), 5);
  EXPECT_EQ(std::string(narrow), "\xC3\xA4\xE2\x82\xAC");
  EXPECT_EQ(CStdioFileEx::WideToNarrow(text, 2, narrow, sizeof narrow, 1252, '#'), 2);
  EXPECT_EQ(std::string(narrow), "\xE4\x80");                           // cleared first: no rest of the UTF-8 form
  EXPECT_EQ(CStdioFileEx::WideToNarrow(text, 2, narrow, 3, 65001), 0);  // too small
  EXPECT_EQ(std::string(narrow, 3), std::string(3, '\0'));
  EXPECT_EQ(CStdioFileEx::WideToNarrow(text, 2, nullptr, 8, 65001), 0);
  EXPECT_EQ(CStdioFileEx::WideToNarrow(L"\u0100", 1, narrow, sizeof narrow, 1252, '*'), 1);
  EXPECT_EQ(narrow[0], '*');

  wchar_t wide[4];
  EXPECT_EQ(CStdioFileEx::NarrowToWide("\xC3\xA4x", 3, wide, 4, 65001), 2);
  EXPECT_EQ(std::wstring(wide), L"\u00e4x");
  EXPECT_EQ(CStdioFileEx::NarrowToWide("\x80\x81", 2, wide, 4, 1252), 2);
  EXPECT_EQ(std::wstring(wide), L"\u20ac\u0081");
  EXPECT_EQ(CStdioFileEx::NarrowToWide("abcde", 5, wide, 4, 65001), 0);
  EXPECT_EQ(CStdioFileEx::NarrowToWide("a", 1, wide, 4, 437), 0);
  EXPECT_EQ(CStdioFileEx::NarrowToWide("a", 1, nullptr, 4, 65001), 0);
}

TEST(TextFile, TheScopedBufferDeletesOnlyWhatItOwns) {
  char own[4] = "abc";
  {
    CTemplateSmartPtrArray<char> p(own, false);
    EXPECT_EQ(p.Get(), own);
    p.Assign(new char[10], true);  // the stack buffer is not deleted
    p.Assign(new char[10], true);  // the first allocation is (ASan would tell)
  }
  EXPECT_STREQ(own, "abc");
  CTemplateSmartPtrArray<wchar_t> w;
  EXPECT_EQ(w.Get(), nullptr);
}
