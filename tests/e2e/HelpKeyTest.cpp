// F1 in the real program, pressed on the keyboard: on each page the help
// page of that page, and in the new-backup wizard (a dialog, which the main
// window's keys do not reach) its own. The desktop's opener is a stand-in
// on the PATH that notes the page it is handed.
#include <sys/stat.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "KelvaroSession.h"
#include "support/EnvGuard.h"

namespace kve2e {

class HelpKeyTest : public KelvaroSession {
 protected:
  // The pages the stand-in opener was handed so far, one a line.
  std::vector<std::string> Opened() const {
    std::vector<std::string> lines;
    std::istringstream in(kvtest::ReadBytes(m_opened));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Waits for the opener's next page and checks that it is that page of the
  // German help.
  void ExpectOpened(std::size_t count, const std::string& page, const std::string& where) {
    ASSERT_TRUE(WaitUntil([&] { return Opened().size() >= count; }, kHungWait)) << "F1 opened nothing " << where;
    const std::vector<std::string> lines = Opened();
    ASSERT_EQ(lines.size(), count) << where;
    const std::string want = "/help/de/" + page;
    const std::string& got = lines.back();
    EXPECT_TRUE(got.size() > want.size() && got.compare(got.size() - want.size(), want.size(), want) == 0)
        << where << " opened " << got;
  }

  std::string m_opened = m_dir.sub("opened.txt");
};

TEST_F(HelpKeyTest, F1OpensTheHelpPageOfEachPageAndOfTheWizard) {
  kvtest::MakeDirs(m_dir.sub("tools"));
  const std::string opener = m_dir.sub("tools/xdg-open");
  kvtest::WriteBytes(opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + m_opened + "'\n");
  ASSERT_EQ(::chmod(opener.c_str(), 0755), 0);
  const char* path = std::getenv("PATH");
  kvtest::EnvGuard searched("PATH", m_dir.sub("tools") + ":" + (path ? path : "/usr/bin:/bin"));

  StartWindowManager();
  auto program = Start();
  const auto main = WaitForShownMainWindow(*program);
  ASSERT_TRUE(main);
  SettledHeader(main->id);

  const char* const pages[] = {"uebersicht.htm", "einrichten.htm", "verlauf.htm", "wiederherstellen.htm", "info.htm"};
  std::size_t count = 0;
  for (std::size_t i = 0; i < std::size(pages); ++i) {
    const ProbeDump dump =
        WaitForProbe([](const ProbeDump& d) { return d.Items("nav").size() == 5; }, kHungWait, "the navigation");
    const auto entries = dump.Items("nav");
    ASSERT_EQ(entries.size(), 5u) << dump.Texts();
    Click(*entries[i]);
    WaitForProbe(
        [&](const ProbeDump& d) {
          const auto now = d.Items("nav");
          return now.size() == 5 && now[i]->value == "selected";
        },
        kHungWait, "page " + std::to_string(i + 1));
    PressKeys(main->id, "F1");
    ASSERT_NO_FATAL_FAILURE(ExpectOpened(++count, pages[i], "on page " + std::to_string(i + 1)));
  }

  // The wizard from the start page's invitation; it shows itself above the
  // definitions page.
  ProbeDump dump =
      WaitForProbe([](const ProbeDump& d) { return d.Items("nav").size() == 5; }, kHungWait, "the navigation");
  Click(*dump.Items("nav")[0]);
  const std::string invite = "Sicherung einrichten...", pick = "Ordner auswählen...";
  dump = WaitForProbe([&](const ProbeDump& d) { return d.Item("card-button", invite) != nullptr; }, kHungWait,
                      "the start page's invitation");
  Click(*dump.Item("card-button", invite));
  dump = WaitForProbe(
      [&](const ProbeDump& d) {
        const ProbeWindow* b = d.Labelled(pick, "wxButton");
        return b && b->enabled;
      },
      kHungWait, "the wizard");
  const ProbeWindow* button = dump.Labelled(pick, "wxButton");
  ASSERT_TRUE(button) << dump.Texts();
  PressKeysIn(*program, dump, *button, "F1");
  ASSERT_NO_FATAL_FAILURE(ExpectOpened(++count, "einrichten.htm", "in the wizard"));
  const auto wizard = XWindowOf(*program, dump, *button);
  ASSERT_TRUE(wizard);
  ASSERT_TRUE(DismissWithEscape(*program, wizard->id));

  PressKeys(main->id, "ctrl+q");
  ExpectExit(*program, 0, kQuitBound);
}

}  // namespace kve2e
