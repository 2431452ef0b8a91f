#include <gtest/gtest.h>

#include <cwchar>
#include <sstream>
#include <stdexcept>
#include <unordered_set>

#include "platform/mfc/AfxTypes.h"
#include "platform/mfc/CString.h"

namespace {

std::wstring W(const CString& s) { return s.GetStdString(); }

}  // namespace

TEST(CString, ConstructsFromWideNarrowAndCharacters) {
  EXPECT_TRUE(CString(static_cast<const wchar_t*>(nullptr)).IsEmpty());
  EXPECT_TRUE(CString(static_cast<const char*>(nullptr)).IsEmpty());
  EXPECT_EQ(W(CString("gr\xc3\xbcn")), L"gr\u00fcn");  // narrow text is UTF-8
  EXPECT_EQ(W(CString(L"abcdef", 3)), L"abc");
  EXPECT_EQ(W(CString(L"abc", -2)), L"");
  EXPECT_EQ(W(CString(L'x', 3)), L"xxx");
  EXPECT_EQ(W(CString('y', 2)), L"yy");
  EXPECT_EQ(W(CString(std::wstring(L"a\0b", 3))).size(), 3u);
  EXPECT_EQ(W(CString(std::string("\xc3\xa4"))), L"\u00e4");
  CString s = _T("lit");
  EXPECT_EQ(s.GetLength(), 3);
  s = "\xc3\x9f";
  EXPECT_EQ(W(s), L"\u00df");
  s = L'z';
  EXPECT_EQ(W(s), L"z");
  s.Empty();
  EXPECT_TRUE(s.IsEmpty());
}

TEST(CString, CharacterAccessChecksTheIndex) {
  CString s(L"abc");
  EXPECT_EQ(s.GetAt(0), L'a');
  EXPECT_EQ(s[2], L'c');
  s.SetAt(1, L'X');
  EXPECT_EQ(W(s), L"aXc");
  EXPECT_THROW(s.GetAt(3), std::out_of_range);
  EXPECT_THROW(s.GetAt(-1), std::out_of_range);
  EXPECT_THROW(s.SetAt(3, L'y'), std::out_of_range);
  EXPECT_EQ(std::wcslen(static_cast<const wchar_t*>(s)), 3u);
}

TEST(CString, ComparesExactlyAndWithoutCase) {
  CString a(L"Gr\u00fcn"), b(L"gr\u00dcN");
  EXPECT_NE(a.Compare(b), 0);
  EXPECT_EQ(a.CompareNoCase(b), 0);
  EXPECT_EQ(CString(L"a").Compare(L"b"), -1);
  EXPECT_EQ(CString(L"b").Compare(L"a"), 1);
  EXPECT_EQ(CString(L"ab").Compare(L"a"), 1);
  EXPECT_EQ(CString(L"a").CompareNoCase(L"AB"), -1);
  EXPECT_EQ(CString(L"x").Compare(static_cast<const wchar_t*>(nullptr)), 1);
  // Embedded NULs take part in the comparison of two CStrings.
  EXPECT_NE(CString(std::wstring(L"a\0b", 3)), CString(std::wstring(L"a\0c", 3)));

  EXPECT_TRUE(a == L"Gr\u00fcn");
  EXPECT_TRUE(L"Gr\u00fcn" == a);
  EXPECT_TRUE(a != b);
  EXPECT_TRUE(CString(L"a") < CString(L"b"));
  EXPECT_TRUE(L"a" < CString(L"b"));
  EXPECT_TRUE(CString(L"b") > L"a");
  EXPECT_TRUE(CString(L"b") >= L"b");
  EXPECT_TRUE(CString(L"a") <= CString(L"b"));
  EXPECT_TRUE(CString(L"q") == L'q');
  EXPECT_TRUE(CString(L"qq") != L'q');
}

TEST(CString, ConcatenatesAllOperandKinds) {
  CString s(L"a");
  EXPECT_EQ(W(s + L"b"), L"ab");
  EXPECT_EQ(W(L"b" + s), L"ba");
  EXPECT_EQ(W(s + CString(L"c")), L"ac");
  EXPECT_EQ(W(s + L'd'), L"ad");
  EXPECT_EQ(W(L'e' + s), L"ea");
  s += L"1";
  s += CString(L"2");
  s += L'3';
  s += "\xc3\xa4";
  s += std::wstring(L"4");
  EXPECT_EQ(W(s), L"a123\u00e44");
  // Appending a part of itself.
  s += s.GetString() + 1;
  EXPECT_EQ(W(s), L"a123\u00e44123\u00e44");
}

TEST(CString, ExtractsPiecesWithClamping) {
  const CString s(L"abcdef");
  struct Case {
    CString got;
    const wchar_t* want;
  } cases[] = {
      {s.Left(2), L"ab"},
      {s.Left(0), L""},
      {s.Left(-1), L""},
      {s.Left(99), L"abcdef"},
      {s.Right(2), L"ef"},
      {s.Right(-3), L""},
      {s.Right(99), L"abcdef"},
      {s.Mid(2), L"cdef"},
      {s.Mid(-4), L"abcdef"},
      {s.Mid(6), L""},
      {s.Mid(99), L""},
      {s.Mid(1, 3), L"bcd"},
      {s.Mid(4, 99), L"ef"},
      {s.Mid(2, -1), L""},
      {s.Mid(-1, 2), L"ab"},
      {s.SpanIncluding(L"bca"), L"abc"},
      {s.SpanIncluding(L""), L""},
      {s.SpanExcluding(L"dx"), L"abc"},
      {s.SpanExcluding(L"xyz"), L"abcdef"},
  };
  for (const auto& c : cases) EXPECT_EQ(W(c.got), c.want);
}

TEST(CString, FindsCharactersAndSubstrings) {
  const CString s(L"abcabc");
  struct Case {
    int got;
    int want;
  } cases[] = {
      {s.Find(L'b'), 1},         {s.Find(L'b', 2), 4},
      {s.Find(L'z'), -1},        {s.Find(L'a', 6), -1},
      {s.Find(L'a', -1), -1},    {s.Find(L"ca"), 2},
      {s.Find(L"bc", 2), 4},     {s.Find(L"abcd"), -1},
      {s.Find(L"", 6), 6},       {s.Find(L"a", 7), -1},
      {s.ReverseFind(L'b'), 4},  {s.ReverseFind(L'z'), -1},
      {s.FindOneOf(L"xc"), 2},   {s.FindOneOf(L""), -1},
      {s.FindOneOf(L"xyz"), -1}, {s.Find(static_cast<const wchar_t*>(nullptr)), -1},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;
}

TEST(CString, ReplacesRemovesInsertsAndDeletes) {
  CString s(L"aaa");
  EXPECT_EQ(s.Replace(L"aa", L"X"), 1);  // left to right, not overlapping
  EXPECT_EQ(W(s), L"Xa");
  s = L"a.b.c";
  EXPECT_EQ(s.Replace(L".", L"::"), 2);
  EXPECT_EQ(W(s), L"a::b::c");
  EXPECT_EQ(s.Replace(L"", L"x"), 0);
  EXPECT_EQ(s.Replace(L"::", static_cast<const wchar_t*>(nullptr)), 2);
  EXPECT_EQ(W(s), L"abc");
  EXPECT_EQ(s.Replace(L'b', L'B'), 1);
  EXPECT_EQ(s.Replace(L'B', L'B'), 0);
  EXPECT_EQ(W(s), L"aBc");
  // The pattern may be the text itself.
  EXPECT_EQ(s.Replace(s, L"whole"), 1);
  EXPECT_EQ(W(s), L"whole");

  s = L"banana";
  EXPECT_EQ(s.Remove(L'a'), 3);
  EXPECT_EQ(W(s), L"bnn");
  EXPECT_EQ(s.Insert(1, L'a'), 4);
  EXPECT_EQ(s.Insert(-5, L"<"), 5);
  EXPECT_EQ(s.Insert(99, L">"), 6);
  EXPECT_EQ(W(s), L"<bann>");
  EXPECT_EQ(s.Delete(1, 2), 4);
  EXPECT_EQ(W(s), L"<nn>");
  EXPECT_EQ(s.Delete(3, 99), 3);
  EXPECT_EQ(s.Delete(99), 3);
  EXPECT_EQ(s.Delete(0, -1), 3);
  EXPECT_EQ(W(s), L"<nn");
  s.Truncate(1);
  EXPECT_EQ(W(s), L"<");
}

TEST(CString, TrimsWhiteSpaceAndGivenCharacters) {
  CString s(L" \t\u00a0 mid dle \r\n");
  EXPECT_EQ(W(CString(s).TrimLeft()), L"mid dle \r\n");
  EXPECT_EQ(W(CString(s).TrimRight()), L" \t\u00a0 mid dle");
  EXPECT_EQ(W(s.Trim()), L"mid dle");
  EXPECT_EQ(W(CString(L"xxaxx").Trim(L'x')), L"a");
  EXPECT_EQ(W(CString(L"xxaxx").TrimLeft(L'x')), L"axx");
  EXPECT_EQ(W(CString(L"xxaxx").TrimRight(L'x')), L"xxa");
  EXPECT_EQ(W(CString(L"-+a+-").Trim(L"+-")), L"a");
  EXPECT_EQ(W(CString(L"-+a+-").TrimLeft(L"+-")), L"a+-");
  EXPECT_EQ(W(CString(L"-+a+-").TrimRight(L"+-")), L"-+a");
  EXPECT_EQ(W(CString(L"   ").Trim()), L"");
  EXPECT_EQ(W(CString(L" a ").Trim(static_cast<const wchar_t*>(nullptr))), L" a ");
}

TEST(CString, TokenizeWalksAllTokensAndEnds) {
  struct Case {
    const wchar_t* text;
    const wchar_t* delims;
    std::vector<std::wstring> tokens;
  } cases[] = {
      {L"%First Second#Third", L"% #", {L"First", L"Second", L"Third"}},
      {L",,a,,b,", L",", {L"a", L"b"}},
      {L",,,", L",", {}},
      {L"", L",", {}},
      {L"whole", L"", {L"whole"}},  // no delimiters: one token, then the end
  };
  for (const auto& c : cases) {
    const CString s(c.text);
    std::vector<std::wstring> got;
    int pos = 0;
    for (int guard = 0; guard < 20; ++guard) {
      CString tok = s.Tokenize(c.delims, pos);
      if (pos == -1) {
        EXPECT_TRUE(tok.IsEmpty());
        break;
      }
      got.push_back(W(tok));
    }
    EXPECT_EQ(pos, -1) << "tokenizing never ended for " << s;
    EXPECT_EQ(got, c.tokens) << "text " << s;
  }
  int negative = -3;
  EXPECT_TRUE(CString(L"a b").Tokenize(L" ", negative).IsEmpty());
  EXPECT_EQ(negative, -1);
}

TEST(CString, ChangesCaseWithUnicodeMapping) {
  CString s(L"Gr\u00fcn \u00c4rger");
  EXPECT_EQ(W(s.MakeUpper()), L"GR\u00dcN \u00c4RGER");
  EXPECT_EQ(W(s.MakeLower()), L"gr\u00fcn \u00e4rger");
  EXPECT_EQ(W(s.MakeReverse()), L"regr\u00e4 n\u00fcrg");
}

TEST(CString, BufferAccessRoundTrips) {
  CString s(L"old text");
  wchar_t* p = s.GetBuffer(32);
  std::wcscpy(p, L"new");
  s.ReleaseBuffer();
  EXPECT_EQ(W(s), L"new");

  p = s.GetBuffer(10);
  std::wcscpy(p, L"0123456789");
  s.ReleaseBuffer(4);
  EXPECT_EQ(W(s), L"0123");

  // A buffer filled to the last character without a NUL keeps its full length.
  p = s.GetBufferSetLength(3);
  p[0] = L'x', p[1] = L'y', p[2] = L'z';
  s.ReleaseBuffer();
  EXPECT_EQ(W(s), L"xyz");

  // Untouched buffer: the old text comes back.
  s.GetBuffer(100);
  s.ReleaseBuffer();
  EXPECT_EQ(W(s), L"xyz");

  // A length beyond the buffer is cut to it.
  s.GetBuffer(2);
  s.ReleaseBuffer(50);
  EXPECT_EQ(W(s), L"xyz");
}

TEST(CString, WorksAsHashKeyAndStreams) {
  std::unordered_set<CString> set{CString(L"a"), CString(L"b"), CString(L"a")};
  EXPECT_EQ(set.size(), 2u);
  EXPECT_EQ(set.count(CString(L"b")), 1u);
  std::ostringstream os;
  os << CString(L"gr\u00fcn");
  EXPECT_EQ(os.str(), "gr\xc3\xbcn");
}

TEST(AfxTypes, ColourAndWordPacking) {
  constexpr COLORREF c = RGB(0x12, 0x34, 0x56);
  static_assert(c == 0x563412);
  EXPECT_EQ(GetRValue(c), 0x12);
  EXPECT_EQ(GetGValue(c), 0x34);
  EXPECT_EQ(GetBValue(c), 0x56);
  EXPECT_EQ(LOWORD(MAKELONG(0x1111, 0x2222)), 0x1111);
  EXPECT_EQ(HIWORD(MAKELONG(0x1111, 0x2222)), 0x2222);
  static_assert(sizeof(DWORD) == 4 && sizeof(LONG) == 4 && sizeof(TCHAR) == sizeof(wchar_t));
}
