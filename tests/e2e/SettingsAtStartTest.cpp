// The real program with settings it cannot read: it says so at the start,
// before its window, and where the damaged file is kept.
#include <signal.h>

#include <filesystem>
#include <string>

#include "KelvaroSession.h"
#include "support/TempDir.h"

namespace kve2e {

class SettingsAtStartTest : public KelvaroSession {};

TEST_F(SettingsAtStartTest, DamagedSettingsAreReportedWithWhereTheyAreKept) {
  const std::string damaged = "KelvaroSettings 1\nkey \"Software\"\nthis line is no setting\n";
  kvtest::WriteBytes(SettingsPath(), damaged);
  const std::string kept = SettingsPath() + ".bad";

  auto program = Start();
  const auto box = WaitForDialog(*program, "Kelvaro", 15s);
  ASSERT_TRUE(box) << "no message box about the settings";
  const ProbeDump dump =
      WaitForProbe([&](const ProbeDump& d) { return d.ShowedMessage(kept); }, 15s, "the message naming the kept file");
  EXPECT_TRUE(dump.ShowedMessage("Die Einstellungsdatei " + SettingsPath() +
                                 " ist besch\xC3\xA4"
                                 "digt (Zeile 3"))
      << dump.Texts();
  Screenshot("damaged-settings-box");
  EXPECT_EQ(kvtest::ReadBytes(kept), damaged);
  PressKeys(box->id, "Return");
  ASSERT_TRUE(WaitForShownMainWindow(*program)) << "the program did not go on after the box";
  program->Signal(SIGTERM);
  ExpectExit(*program, 0, kQuitBound);
  // The settings started anew and were saved again.
  EXPECT_TRUE(GetDwordSetting(L"COptions", L"CloseToTray").has_value());
  EXPECT_EQ(kvtest::ReadBytes(kept), damaged);
}

}  // namespace kve2e
