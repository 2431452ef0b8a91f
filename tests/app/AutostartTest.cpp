/*
 * Switches the desktop autostart on and off in a temporary configuration folder and reads back the
 * entry file that results. The checks compare the exact Exec line and also let an external
 * validator judge the whole file. Further tests cover how the program path is found from the link
 * to the running executable before it goes into the entry.
 */
#include "app/Autostart.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/os/Encoding.h"
#include "support/EnvGuard.h"
#include "support/TempDir.h"

namespace {

// desktop-file-validate (desktop-file-utils) judges the entry as the desktop would.
int Validate(const std::string& path) {
  const std::string command = "desktop-file-validate '" + path + "' >/dev/null 2>&1";
  // Zero means that the validator ran and accepted the file. A missing tool gives a nonzero status
  // too, so these tests need it installed. The single quotes keep the shell from touching the
  // path, which must hold no single quote itself.
  return std::system(command.c_str());
}

struct AutostartTest : testing::Test {
  kvtest::TempDir dir;
  // Members are built in order: the folder must exist before the variable points into it. Changing
  // the variable keeps the tests away from the user's real autostart entry.
  kvtest::EnvGuard config{"XDG_CONFIG_HOME", dir.sub("config")};
  std::string entry = dir.sub("config/autostart/kelvaro.desktop");
};

TEST_F(AutostartTest, EntryIsWrittenAsAValidDesktopEntryAndRemoved) {
  EXPECT_EQ(GetAutostartEntryPath(), CString(kv::os::BytesToWide(entry)));
  ASSERT_TRUE(ApplyAutostart(TRUE, L"/opt/kelvaro/Kelvaro"));
  const std::string text = kvtest::ReadBytes(entry);
  EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
  EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
  EXPECT_NE(text.find("\nExec=\"/opt/kelvaro/Kelvaro\" -TRAY\n"), std::string::npos) << text;
  EXPECT_EQ(Validate(entry), 0) << text;
  // Written again, the entry is replaced as a whole.
  ASSERT_TRUE(ApplyAutostart(TRUE, L"/usr/bin/Kelvaro"));
  EXPECT_EQ(kvtest::ReadBytes(entry).find("/opt/kelvaro"), std::string::npos);

  ASSERT_TRUE(ApplyAutostart(FALSE));
  EXPECT_FALSE(kvtest::Exists(entry));
  EXPECT_TRUE(ApplyAutostart(FALSE)) << "removing what is not there is done";
}

// Program paths with characters that the Exec key escapes.
TEST_F(AutostartTest, ProgramPathsWithSpecialCharactersSurviveTheExecKey) {
  struct Case {
    const wchar_t* path;
    const char* exec;
  };
  // Two layers of escaping add up. A quote, dollar sign or backtick gets a backslash for the
  // quoted argument, and that backslash is doubled for the string value; a backslash itself thus
  // becomes four. A percent sign is doubled because it starts a field code.
  const Case cases[] = {
      {L"/home/u/My Programs/Kelvaro", R"(Exec="/home/u/My Programs/Kelvaro" -TRAY)"},
      {L"/opt/a\"b$c`d/Kelvaro", R"(Exec="/opt/a\\"b\\$c\\`d/Kelvaro" -TRAY)"},
      {L"/opt/back\\slash/Kelvaro", R"(Exec="/opt/back\\\\slash/Kelvaro" -TRAY)"},
      {L"/opt/100%/Kelvaro", R"(Exec="/opt/100%%/Kelvaro" -TRAY)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(kv::os::WideToBytes(c.path));
    ASSERT_TRUE(ApplyAutostart(TRUE, c.path));
    const std::string text = kvtest::ReadBytes(entry);
    // The line breaks on both sides make the whole line match, not just a part of it.
    EXPECT_NE(text.find(std::string("\n") + c.exec + "\n"), std::string::npos) << text;
    EXPECT_EQ(Validate(entry), 0) << text;
  }
  // A line break cannot be part of an entry: nothing is written.
  ASSERT_TRUE(ApplyAutostart(FALSE));
  EXPECT_FALSE(ApplyAutostart(TRUE, L"/opt/a\nb/Kelvaro"));
  EXPECT_FALSE(kvtest::Exists(entry));
}

TEST_F(AutostartTest, AProgramReplacedWhileRunningIsNamedByItsPath) {
  // Linux appends " (deleted)" to the link of a running program whose file was replaced. It is cut
  // off at the end of the link alone: inside a folder name it stays, and so does a link that
  // consists of nothing else.
  const struct {
    const char* link;
    const wchar_t* path;
  } cases[] = {
      {"/usr/bin/kelvaro", L"/usr/bin/kelvaro"},
      {"/usr/bin/kelvaro (deleted)", L"/usr/bin/kelvaro"},
      {"/opt/a (deleted)/kelvaro", L"/opt/a (deleted)/kelvaro"},
      {" (deleted)", L" (deleted)"},
  };
  for (const auto& c : cases) EXPECT_EQ(ProgramPathFromExeLink(c.link), CString(c.path)) << c.link;
  const std::string entry = BuildAutostartEntry(ProgramPathFromExeLink("/usr/bin/kelvaro (deleted)"));
  EXPECT_NE(entry.find("Exec=\"/usr/bin/kelvaro\" -TRAY\n"), std::string::npos) << entry;
}

TEST_F(AutostartTest, RunningProgramPathIsThisTestProgram) {
  const CString path = GetRunningProgramPath();
  EXPECT_NE(path.Find(L"test_app"), -1) << kv::os::WideToBytes(path.GetStdString());
}

}  // namespace
