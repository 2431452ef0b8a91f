#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/util/TextScanner.h"

namespace {

std::vector<std::wstring> Tokens(CScanner& scanner) {
  std::vector<std::wstring> tokens;
  for (int guard = 0; guard < 100; ++guard) {
    const CString token = scanner.ReadTokenText();
    tokens.push_back(token.GetStdString());
    if (token.IsEmpty()) break;
  }
  return tokens;
}

using Words = std::vector<std::wstring>;

}  // namespace

TEST(TextScanner, StartsEmptyWithDefaultDelimitersAndNoError) {
  CScanner scanner;
  EXPECT_TRUE(scanner.IsAtEnd());
  EXPECT_EQ(scanner.GetPos(), 0);
  EXPECT_EQ(scanner.GetErrorPos(), -1);
  EXPECT_EQ(scanner.GetError(), 0);
  EXPECT_EQ(scanner.GetMessageIndex(), 0);
  EXPECT_EQ(scanner.GetDelimiters(), CString(L" \n\t\r"));
  EXPECT_TRUE(scanner.ReadTokenText().IsEmpty());
}

TEST(TextScanner, TokensSkipDelimitersAndComments) {
  CScanner scanner(L"abc_1 /* note */, x");
  EXPECT_EQ(Tokens(scanner), (Words{L"abc_1", L",", L"x", L""}));

  CScanner lines(L"a // to the end\nb /* open\n to the end");
  EXPECT_EQ(Tokens(lines), (Words{L"a", L"b", L""}));
  EXPECT_TRUE(lines.IsAtEnd());

  CScanner german(L"Größe_2 über+Ωmega 3x");
  EXPECT_EQ(Tokens(german), (Words{L"Größe_2", L"über", L"+", L"Ωmega", L"3x", L""}));
}

TEST(TextScanner, CommentEndsAreWhereTheyShouldBe) {
  CScanner lineComment(L"// c\nrest");
  EXPECT_TRUE(lineComment.SkipComment());
  EXPECT_EQ(lineComment.GetPos(), 4);  // the line feed stays unread
  CScanner block(L"/**/x");
  EXPECT_TRUE(block.SkipComment());
  EXPECT_EQ(block.GetPos(), 4);
  CScanner unclosed(L"/* x */");
  unclosed.SetPos(4);
  EXPECT_FALSE(unclosed.SkipComment());  // "*/" is no opening
  CScanner single(L"/");
  EXPECT_FALSE(single.SkipComment());
  EXPECT_EQ(single.ReadTokenText(), CString(L"/"));
}

TEST(TextScanner, MatchTextSkipsThenComparesKeywords) {
  CScanner plus(L"  +5");
  EXPECT_TRUE(plus.MatchText(L"+"));
  EXPECT_EQ(plus.ReadTokenText(), CString(L"5"));

  struct Case {
    const wchar_t* text;
    const wchar_t* keyword;
    bool match;
  } cases[] = {
      {L"ändern", L"ÄNDERN", true},  {L"ÄNDERN", L"ÄNDERN", true},   {L"ändern", L"ändern", false},
      {L"ÄNDERN", L"ändern", false}, {L"Begin x", L"BEGIN", true},   {L"begin", L"begin", true},
      {L"beg", L"BEGIN", false},     {L"/* c */ END", L"END", true}, {L"éa", L"ÉA", false},
  };
  for (const auto& c : cases) {
    CScanner scanner(c.text);
    EXPECT_EQ(scanner.MatchText(c.keyword) != FALSE, c.match) << CString(c.text) << " / " << CString(c.keyword);
    if (!c.match) {
      EXPECT_EQ(scanner.GetPos(), 0) << CString(c.text);  // the skipping is undone too
    }
  }
}

TEST(TextScanner, OtherMatchersAndPeeking) {
  CScanner scanner(L"  Wert = 5");
  EXPECT_FALSE(scanner.MatchTextAt(L"WERT"));  // no skipping
  scanner.SkipDelimiters();
  EXPECT_TRUE(scanner.MatchTextAt(L"WERT"));
  EXPECT_EQ(scanner.GetPos(), 6);
  EXPECT_TRUE(scanner.PeekToken(L"="));
  EXPECT_EQ(scanner.GetPos(), 6);  // peeking goes back to the start
  EXPECT_FALSE(scanner.MatchChars(L"="));
  EXPECT_EQ(scanner.SkipChar(L' '), 1);
  EXPECT_TRUE(scanner.MatchChars(L"= "));
  EXPECT_FALSE(scanner.MatchChars(L"55"));  // runs past the end
  EXPECT_EQ(scanner.GetPos(), 9);

  CScanner trailing(L"x   ");
  trailing.SkipToken();
  EXPECT_FALSE(trailing.PeekToken(L"x"));
  EXPECT_TRUE(trailing.IsAtEnd());  // the skipping before an empty token stays

  CScanner umlaut(L"über");
  EXPECT_TRUE(umlaut.MatchTextAt(L"ÜBER"));
}

TEST(TextScanner, FindTokenStopsBehindTheTokenOrRestores) {
  CScanner scanner(L"a, b; End c");
  EXPECT_TRUE(scanner.FindToken(L"end"));
  EXPECT_EQ(scanner.ReadTokenText(), CString(L"c"));
  scanner.SetPos(2);
  EXPECT_FALSE(scanner.FindToken(L"missing"));
  EXPECT_EQ(scanner.GetPos(), 2);
  scanner.SetPos(100);
  EXPECT_FALSE(scanner.FindToken(L"a"));
  EXPECT_EQ(scanner.GetPos(), 100);
}

TEST(TextScanner, NumbersCharsWordsAndRests) {
  CScanner digits(L"1234567890123456789012345 x");
  CString number;
  EXPECT_EQ(digits.ReadNumber(number), 0);
  EXPECT_EQ(number, CString(L"12345678901234567890"));
  digits.ReadNumber(number);
  EXPECT_EQ(number, CString(L"12345"));
  digits.ReadNumber(number);
  EXPECT_TRUE(number.IsEmpty());
  EXPECT_EQ(digits.ReadTokenText(), CString(L"x"));

  CScanner chars(L"  ab\u00e4");
  wchar_t ch = L'?';
  EXPECT_EQ(chars.ReadChar(ch), 3);
  EXPECT_EQ(ch, L'a');
  chars.ReadChar(ch);
  chars.ReadChar(ch);
  EXPECT_EQ(ch, L'\u00e4');  // wide characters come through whole
  EXPECT_EQ(chars.ReadChar(ch), 5);
  EXPECT_EQ(ch, L'\0');

  CScanner text(L"key=value;rest of it");
  CString part;
  EXPECT_EQ(text.ReadUntil(part, L'='), 0);
  EXPECT_EQ(part, CString(L"key"));
  EXPECT_EQ(text.ReadUntil(part, L';'), 4);
  EXPECT_EQ(part, CString(L"value"));
  EXPECT_EQ(text.ReadChars(4, part), 10);
  EXPECT_EQ(part, CString(L"rest"));
  EXPECT_EQ(text.ReadChars(0, part), 14);
  EXPECT_TRUE(part.IsEmpty());
  EXPECT_EQ(text.ReadChars(CScanner::kMaxChars + 1, part), 14);
  EXPECT_TRUE(part.IsEmpty());
  EXPECT_EQ(text.ReadRest(part), 6);
  EXPECT_EQ(part, CString(L" of it"));
  EXPECT_EQ(text.GetPos(), 14);  // the rest is only looked at
  EXPECT_EQ(text.ReadWord(part), 15);
  EXPECT_EQ(part, CString(L"of"));
  text.ReadUntil(part, L'#');  // no such character: to the end
  EXPECT_EQ(part, CString(L" it"));
  EXPECT_TRUE(text.IsAtEnd());
  EXPECT_EQ(text.ReadChars(3, part), 20);
  EXPECT_TRUE(part.IsEmpty());

  CScanner words(L"a /* not a comment */");
  words.ReadWord(part);
  words.ReadWord(part);
  EXPECT_EQ(part, CString(L"/*"));

  CScanner big(CString(L'x', CScanner::kMaxRest + 1));
  EXPECT_EQ(big.ReadRest(part), 0);
  EXPECT_TRUE(part.IsEmpty());
  big.SetPos(1);
  EXPECT_EQ(big.ReadRest(part), CScanner::kMaxRest);
}

TEST(TextScanner, LinesAndErrorPlaces) {
  CScanner scanner(L"a\r\nbb\r\ncc");
  scanner.SetPos(3);
  EXPECT_EQ(scanner.GetLine(2), CString(L"bb"));
  EXPECT_EQ(scanner.GetLine(3), CString(L"cc"));
  EXPECT_TRUE(scanner.GetLine(0).IsEmpty());
  EXPECT_TRUE(scanner.GetLine(4).IsEmpty());
  EXPECT_EQ(scanner.GetPos(), 3);

  scanner.SetPos(7);  // first character of the third line
  scanner.SetErrorIfFurther(4, 2);
  EXPECT_EQ(scanner.GetErrorLine(), 3);
  EXPECT_EQ(scanner.GetErrorColumn(), 0);
  EXPECT_EQ(scanner.GetError(), 4);
  EXPECT_EQ(scanner.GetMessageIndex(), 2);
  scanner.SetPos(5);
  scanner.SetErrorIfFurther(9, 9);  // not further: kept
  EXPECT_EQ(scanner.GetErrorPos(), 7);
  EXPECT_EQ(scanner.GetError(), 4);
  scanner.SetPos(8);
  scanner.SetErrorIfFurther(5, 1);
  EXPECT_EQ(scanner.GetErrorColumn(), 1);

  scanner.ResetError();
  EXPECT_EQ(scanner.GetErrorPos(), -1);
  EXPECT_EQ(scanner.GetErrorLine(), 1);
  EXPECT_EQ(scanner.GetErrorColumn(), 0);
  scanner.SetPos(0);
  scanner.SetErrorIfFurther(1, 0);  // an error at the very start is recorded
  EXPECT_EQ(scanner.GetErrorPos(), 0);

  scanner.SetPos(5);
  scanner.Reset();
  EXPECT_EQ(scanner.GetPos(), 0);
  EXPECT_EQ(scanner.GetErrorPos(), -1);
  EXPECT_TRUE(scanner.SetText(L"new"));
  EXPECT_EQ(scanner.ReadTokenText(), CString(L"new"));
}

TEST(TextScanner, MessagesAndCharacterClasses) {
  CScanner scanner;
  for (int index : {-1, 0, 1, 1000}) {
    scanner.SetMessageIndex(index);
    EXPECT_EQ(scanner.GetMessageText(), CString(L"Syntaxerror"));
  }
  for (wchar_t ch : {L'a', L'Z', L'\u00df', L'\u00e4', L'\u00dc', L'\u00e9', L'\u03a9'})
    EXPECT_TRUE(scanner.IsLetter(ch));
  for (wchar_t ch : {L'1', L'_', L'-', L' ', L'\0', L'\u20ac'}) EXPECT_FALSE(scanner.IsLetter(ch));
  EXPECT_TRUE(scanner.IsNameChar(L'_'));
  EXPECT_TRUE(scanner.IsNameChar(L'7'));
  EXPECT_FALSE(scanner.IsNameChar(L'.'));

  scanner.SetDelimiters(L";");
  scanner.SetText(L"a b;c");
  EXPECT_EQ(scanner.ReadTokenText(), CString(L"a"));
  EXPECT_EQ(scanner.ReadTokenText(), CString(L" "));  // a blank is no longer a delimiter
  scanner.SetPos(-5);
  EXPECT_EQ(scanner.GetPos(), 0);
}
