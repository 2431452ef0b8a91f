/*
 * Checks how a command line becomes a list of parameters and how switches are looked up in it.
 * Input comes in two ways: SetCommandLineArguments takes an argument array whose first entry is
 * the program, and SetCommandLine takes one text that is split by the tokeniser. Both fill the
 * same process-wide list, which HasCommandLineSwitch, GetCommandLineParams and GetCommandLineText
 * then read. The fixture empties that list after each test so that no switch leaks into the next
 * one.
 */
#include "framework/util/CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Comparable copy of a parameter. The position is the index of its first character in the whole
// text, which for a quoted token is the opening quote.
struct Token {
  std::wstring text;
  int position;
  int quoted;
  bool operator==(const Token&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Token.
void PrintTo(const Token& t, std::ostream* os) {
  *os << testing::PrintToString(t.text) << "@" << t.position << (t.quoted ? " quoted" : "");
}

std::vector<Token> Tokens(const CommandLineParamArray& params) {
  std::vector<Token> out;
  for (const auto& p : params) out.push_back({p.text.GetStdString(), p.position, p.quoted});
  return out;
}

std::vector<Token> Tokenize(const wchar_t* text) {
  CommandLineParamArray params;
  params.push_back({L"stale", 9, 1});  // emptied first
  TokenizeCommandLine(text, params);
  return Tokens(params);
}

// Restores an empty command line after each test.
struct CommandLineTest : testing::Test {
  ~CommandLineTest() override { SetCommandLineArguments(0, nullptr); }
};

}  // namespace

TEST(CommandLine, TokensSplitAtBlanksAndKeepQuotedTextWhole) {
  // Positions count the quotes and blanks that the token text leaves out: my file.kvlprj has 14
  // characters, its quotes make 16, the blank stands at index 16, and /LOG starts at 17.
  struct Case {
    const wchar_t* text;
    std::vector<Token> want;
  } cases[] = {
      {L"", {}},
      {L"    ", {}},
      {L"a b", {{L"a", 0, 0}, {L"b", 2, 0}}},
      {L"  a   b  ", {{L"a", 2, 0}, {L"b", 6, 0}}},
      {L"\"my file.kvlprj\" /LOG", {{L"my file.kvlprj", 0, 1}, {L"/LOG", 17, 0}}},
      {L"\"ab\"cd", {{L"ab", 0, 1}, {L"cd", 4, 0}}},  // no blank needed behind a closing quote
      {L"x \"open to the end", {{L"x", 0, 0}, {L"open to the end", 2, 1}}},
      {L"a\"b c", {{L"a\"b", 0, 0}, {L"c", 4, 0}}},  // a quote inside a token is text
      {L"\"\" x", {{L"", 0, 1}, {L"x", 3, 0}}},
      {L"a\tb", {{L"a\tb", 0, 0}}},  // only character 32 separates
  };
  for (const auto& c : cases) EXPECT_EQ(Tokenize(c.text), c.want) << CString(c.text);
}

TEST_F(CommandLineTest, ASwitchMatchesAWholeArgumentWithSlashOrHyphen) {
  struct Case {
    std::vector<const char*> args;  // after the program name
    bool log;
  } cases[] = {
      {{"/LOG"}, true},
      {{"-log"}, true},
      {{"/Log"}, true},
      {{"-LoG"}, true},
      {{"project.kvlprj", "/LOG"}, true},
      {{}, false},
      {{"LOG"}, false},
      {{"/LOGS"}, false},
      {{"/LOG=1"}, false},
      {{"-LOG=yes"}, false},
      {{"--log"}, false},
      {{"/ LOG"}, false},
      {{"/LOG x"}, false},  // one argument with a blank in it
      // Paths are never switches, whatever they contain.
      {{"/home/u/LOGS/a.xkvlprj"}, false},
      {{"/home/u/log"}, false},
      {{"/tmp/-LOG"}, false},
      {{"/home/u/-log/a.kvlprj"}, false},
  };
  for (const auto& c : cases) {
    // The program name takes the first place as in main, so a case without arguments still passes
    // an array of one.
    std::vector<const char*> argv = {"/usr/bin/kelvaro"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    SetCommandLineArguments(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(HasCommandLineSwitch(L"LOG"), c.log ? TRUE : FALSE) << testing::PrintToString(c.args);
    // Asked in both spellings, because case must be ignored in the name asked for as well as in
    // the argument.
    EXPECT_EQ(HasCommandLineSwitch(L"log"), c.log ? TRUE : FALSE) << testing::PrintToString(c.args);
  }
}

TEST_F(CommandLineTest, SwitchesOfAllNamesAndTheProgramNameItself) {
  // The last literal is split because b and e are hexadecimal digits and would otherwise be read
  // as part of the escape. Its two escaped bytes are a small u with umlaut in UTF-8.
  const char* argv[] = {"/LOG", "/NoUpdate", "-tray",
                        "/\xC3\xBC"
                        "ber"};  // the first is the program
  SetCommandLineArguments(4, argv);
  EXPECT_FALSE(HasCommandLineSwitch(L"LOG"));
  EXPECT_TRUE(HasCommandLineSwitch(L"NOUPDATE"));
  EXPECT_TRUE(HasCommandLineSwitch(L"TRAY"));
  EXPECT_FALSE(HasCommandLineSwitch(L"SELFTEST"));
  EXPECT_TRUE(HasCommandLineSwitch(L"\u00dcBER"));  // case folding beyond ASCII
  EXPECT_FALSE(HasCommandLineSwitch(L""));
}

TEST_F(CommandLineTest, ArgumentsStayWholeAndGetPlacesInTheJoinedText) {
  const char* argv[] = {"kelvaro", "/home/u/My Projects/a.kvlprj", "-TRAY", ""};
  SetCommandLineArguments(4, argv);
  // An argument with a blank and an empty one are marked quoted, since neither would survive the
  // joined text without quotes. The path has 28 characters, 30 with quotes, so -TRAY starts at 31
  // and the empty argument at 37.
  EXPECT_EQ(Tokens(GetCommandLineParams()),
            (std::vector<Token>{{L"/home/u/My Projects/a.kvlprj", 0, 1}, {L"-TRAY", 31, 0}, {L"", 37, 1}}));
  EXPECT_EQ(GetCommandLineText(), L"\"/home/u/My Projects/a.kvlprj\" -TRAY \"\"");
  // The joined text tokenises back into the same arguments.
  CommandLineParamArray again;
  TokenizeCommandLine(GetCommandLineText(), again);
  EXPECT_EQ(Tokens(again), Tokens(GetCommandLineParams()));
}

TEST_F(CommandLineTest, ATextCommandLineIsTokenisedAndQuotedSwitchesCount) {
  SetCommandLine(L"\"/log\" x.kvlprj");
  // Quotes do not turn a switch into plain text; the lookup compares the token without them.
  EXPECT_TRUE(HasCommandLineSwitch(L"LOG"));
  EXPECT_EQ(GetCommandLineText(), L"\"/log\" x.kvlprj");
  EXPECT_EQ(Tokens(GetCommandLineParams()), (std::vector<Token>{{L"/log", 0, 1}, {L"x.kvlprj", 7, 0}}));
  // A new text replaces the earlier parameters: if the first /log were still in the list, the next
  // check would fail.
  SetCommandLine(L"/LOGS x");
  EXPECT_FALSE(HasCommandLineSwitch(L"LOG"));
}
