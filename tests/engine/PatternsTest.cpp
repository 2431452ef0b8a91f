#include "engine/Patterns.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/CpuWait.h"

namespace {

using List = std::vector<std::wstring>;

struct ParseCase {
  const wchar_t* text;
  List expected;
};

TEST(PatternsTest, ParsePatternList) {
  const ParseCase cases[] = {
      {L"", {}},
      {L"  ;\t\r\n ;; ", {}},
      {L"*.tmp;*.bak  Thumbs.db\nbuild", {L"*.tmp", L"*.bak", L"Thumbs.db", L"build"}},
      {L"a;;b  \r\n\tc;", {L"a", L"b", L"c"}},
      {L"\"My Files; old\" x", {L"My Files; old", L"x"}},
      {L"pre\"fix mid\"dle", {L"prefix middle"}},  // quotes inside a pattern
      {L"a \"\" b", {L"a", L"b"}},                 // quotes around nothing
      {L"\"\"", {}},
      {L"a \"rest of; the text", {L"a", L"rest of; the text"}},  // unclosed quote
      {L"./build/", {L"build"}},
      {L".\\build\\", {L"build"}},
      {L"/out/", {L"/out"}},
      {L"\\out\\", {L"/out"}},
      {L"/", {}},
      {L"\\", {}},
      {L"///", {}},
      {L"./", {}},
      {L"../x", {L"../x"}},  // only "./" is removed
      {L"..\\x", {L"../x"}},
      {L"././a/./b", {L"a/./b"}},  // leading only
      {L".", {L"."}},
      {L"src\\gen/out", {L"src/gen/out"}},                   // both separators
      {L"Case *.TMP *.TMP", {L"Case", L"*.TMP", L"*.TMP"}},  // case and duplicates kept
  };
  for (const auto& c : cases) {
    EXPECT_EQ(velm::ParsePatternList(c.text), c.expected) << testing::PrintToString(std::wstring(c.text));
  }
}

struct WildCase {
  const wchar_t* pattern;
  const wchar_t* text;
  bool expected;
};

TEST(PatternsTest, WildcardMatch) {
  const WildCase cases[] = {
      {L"*.txt", L"a.txt", true},
      {L"*.txt", L"A.TXT", true},
      {L"?.txt", L"a.txt", true},
      {L"?.txt", L"ab.txt", false},
      {L"?.txt", L".txt", false},
      {L"*", L"", true},
      {L"", L"", true},
      {L"", L"a", false},
      {L"a*b*c", L"axxbyyc", true},
      {L"a*b*c", L"axxbyy", false},
      {L"*ab", L"aab", true},  // restart after a partial match
      {L"*aab", L"aaab", true},
      {L"a*", L"b", false},
      {L"**x", L"yx", true},
      {L"Makefile.*", L"Makefile", true},
      {L"Makefile.*", L"Makefile.am", true},
      {L"Makefile.*", L"Makefile_", false},
      {L"*.*", L"README", true},
      {L".*", L"", true},  // ".*" minus those two is empty
      {L".*", L"x", false},
      {L"a.*.*", L"a", false},  // the shortening happens once
      {L"a.*.*", L"a.b", true},
      {L"a*z", L"a/b/z", true},                   // '*' crosses separators in the text
      {L"\u00C4rger*", L"\u00E4RGER.txt", true},  // non-ASCII case folding
      {L"\u0391*", L"\u03B1\u03B2", true},        // Greek capital alpha
  };
  for (const auto& c : cases) {
    EXPECT_EQ(velm::WildcardMatch(c.pattern, c.text), c.expected)
        << testing::PrintToString(std::wstring(c.pattern)) << " vs " << testing::PrintToString(std::wstring(c.text));
  }
}

struct MatchCase {
  const wchar_t* patternText;  // parsed first, as every caller does
  const wchar_t* path;
  bool expected;
};

TEST(PatternsTest, MatchPatternList) {
  const MatchCase cases[] = {
      // name patterns: any component at any depth, any case
      {L"*.tmp", L"a/b/X.TMP", true},
      {L"*.tmp", L"x.tmp", true},
      {L"*.tmp", L"a.tmp/b.txt", true},  // a folder's name also counts
      {L"*.tmp", L"a/b.txt", false},
      {L"node_modules", L"src/node_modules/lib/x.js", true},
      {L"node_modules", L"src/node_modules_old/x.js", false},
      {L"a*z", L"a/z", false},  // a name pattern never spans two components
      {L"a*z", L"abz", true},
      // anchored path patterns
      {L"/build", L"build", true},
      {L"/build", L"build/x.o", true},
      {L"/build", L"src/build", false},
      {L"/build", L"buildx", false},
      {L"\\build", L"build/x.o", true},
      // unanchored path patterns: whole path and every tail
      {L"build/out", L"build/out", true},
      {L"build/out", L"build/out/x", true},
      {L"build/out", L"src/build/out/y", true},
      {L"build/out", L"src/build/outer", false},
      {L"build\\out", L"src/build/out/y", true},
      {L"a/*z", L"a/b/c/z", true},  // the star runs across '/'
      {L"a/*z", L"x/a/b/z", true},
      {L"/a/*z", L"x/a/b/z", false},
      {L"*/cache", L"home/u/cache/f", true},
      // several patterns: any one
      {L"*.o *.tmp", L"src/main.o", true},
      {L"*.o *.tmp", L"src/main.c", false},
      // backslash in a path is part of a name, not a separator
      {L"a\\b", L"a\\b", false},  // pattern a/b is a path pattern
      {L"a\\b", L"a/b", true},
      {L"b", L"a\\b", false},  // one component "a\b"
      {L"a?b", L"a\\b", true},
      {L"*\\*", L"x\\y", false},  // parsed to */*: needs a real separator
      // empty list or empty path
      {L"", L"anything", false},
      {L"*", L"", false},  // no component to test
  };
  for (const auto& c : cases) {
    const auto list = velm::ParsePatternList(c.patternText);
    EXPECT_EQ(velm::MatchPatternList(list, c.path), c.expected)
        << testing::PrintToString(std::wstring(c.patternText)) << " vs "
        << testing::PrintToString(std::wstring(c.path));
  }
}

TEST(PatternsTest, UnparsedEmptyEntriesAreSkipped) {
  const List list = {L"", L"/", L"*.tmp"};
  EXPECT_TRUE(velm::MatchPatternList(list, L"a/b.tmp"));
  EXPECT_FALSE(velm::MatchPatternList(list, L"a/b.txt"));
}

TEST(PatternsTest, LongPathologicalMatchStaysFast) {
  // Many stars against a long text that almost matches: exponential
  // backtracking would not finish; the single restart point does.
  std::wstring pattern;
  for (int i = 0; i < 40; ++i) pattern += L"*a";
  pattern += L"b";
  const std::wstring text(20000, L'a');
  // The work's own processor time, which a loaded machine does not stretch.
  const auto start = kvtest::ThreadCpuTime();
  EXPECT_FALSE(velm::WildcardMatch(pattern, text));
  EXPECT_TRUE(velm::WildcardMatch(pattern, text + L"b"));
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(kvtest::ThreadCpuTime() - start).count();
  EXPECT_LT(ms, 2000);
}

}  // namespace
