/*
 * Checks how a help option and a topic resolve to a page, and what reaches the desktop opener.
 * Each test writes just the pages it needs under a temporary folder, then compares the result with
 * a full path there. A recording lambda replaces the opener in the tests that show help. The
 * program directory and the opener outlive a test, so the fixture resets both.
 */
#include "app/ShellHelpers.h"

#include <gtest/gtest.h>

#include "app/Options.h"
#include "framework/util/ProgramFolders.h"
#include "support/TempDir.h"

namespace {

class HelpFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The program lives in <tmp>/bin; "one folder up" is <tmp>.
    kvtest::MakeDirs(tmp.sub("bin"));
    SetProgramDirectory(CString(tmp.wsub(L"bin").c_str()));
  }
  void TearDown() override {
    SetProgramDirectory(CString());
    // The installed lambdas capture a test's local vector by reference, so they must not stay in
    // place once its body has returned.
    SetDesktopOpener(DesktopOpener());
  }
  // Creates the parent folders first: "bin/help/de/index.html" needs bin/help/de before the file
  // can be written.
  void Page(const std::string& rel) {
    const std::string path = tmp.sub(rel);
    kvtest::MakeDirs(path.substr(0, path.rfind('/')));
    kvtest::WriteBytes(path, "<html></html>");
  }
  // Widens char by char, which is right for ASCII names only.
  CString W(const std::string& rel) { return CString(tmp.wsub(std::wstring(rel.begin(), rel.end())).c_str()); }
  kvtest::TempDir tmp;
};

}  // namespace

TEST_F(HelpFixture, TopicPageInTheLanguageFolderElseItsContents) {
  Page("bin/help/de/index.html");
  Page("bin/help/de/projektbaum.htm");
  Page("bin/help/en/index.html");
  struct Case {
    const wchar_t* option;
    const wchar_t* topic;
    BOOL german;
    std::string want;
  } cases[] = {
      {L"Hilfe.chm", L"projektbaum.htm", TRUE, "bin/help/de/projektbaum.htm"},  // design default: no such file
      {L"Hilfe.chm", L"projektbaum.htm", FALSE, "bin/help/en/index.html"},      // no English page: contents
      {L"Hilfe.chm", L"", TRUE, "bin/help/de/index.html"},
      {L"Hilfe.chm", L"../de/projektbaum.htm", FALSE, "bin/help/en/index.html"},  // a topic is no path
      {L"", L"projektbaum.htm", TRUE, "bin/help/de/projektbaum.htm"},
  };
  // The "../de/" topic would reach an existing page if followed, so getting the English contents
  // shows that it was refused.
  for (const auto& c : cases)
    EXPECT_EQ(ResolveHelpPage(c.option, c.topic, c.german), W(c.want)) << c.option << " " << c.topic;
}

TEST_F(HelpFixture, OptionNamingAnotherHelpWinsAndNothingMeansNothing) {
  // Must come before the first Page call, while the tree holds no help.
  EXPECT_TRUE(ResolveHelpPage(L"Hilfe.chm", L"x.htm", TRUE).IsEmpty()) << "no help at all: nothing opens";
  Page("handbuch/start.html");
  Page("handbuch/kapitel.html");
  // A page named by the option is the contents; topics lie beside it. It is
  // found one folder above the program, as every program file is.
  EXPECT_EQ(ResolveHelpPage(L"handbuch/start.html", L"kapitel.html", TRUE), W("handbuch/kapitel.html"));
  EXPECT_EQ(ResolveHelpPage(L"handbuch/start.html", L"fehlt.html", TRUE), W("handbuch/start.html"));
}

TEST_F(HelpFixture, ShowHelpHandsThePageToTheDesktop) {
  Page("bin/help/de/index.html");
  std::vector<CString> opened;
  SetDesktopOpener([&](const CString& p) {
    opened.push_back(p);
    return TRUE;
  });
  ShowHelpTopicIn(L"Hilfe.chm", L"willkommen.htm");
  // Stops here on failure, as opened[0] must not be read from an empty vector.
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], W("bin/help/de/index.html"));
  SetProgramDirectory(CString(tmp.wsub(L"nowhere").c_str()));
  ShowHelpTopicIn(L"Hilfe.chm", L"willkommen.htm");
  EXPECT_EQ(opened.size(), 1u) << "without help nothing is opened";
}

TEST_F(HelpFixture, HelpCommandFollowsTheOption) {
  Page("handbuch/start.html");
  std::vector<CString> opened;
  SetDesktopOpener([&](const CString& p) {
    opened.push_back(p);
    return TRUE;
  });
  const CString before = g_Options.m_strHilfedatei;
  g_Options.m_strHilfedatei = L"handbuch/start.html";
  ShowHelpTopic(L"projektbaum.htm");
  // Restored before the assertions, because a failing ASSERT_EQ returns at once and would leave
  // the changed option to later tests.
  g_Options.m_strHilfedatei = before;
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], W("handbuch/start.html"));
}
