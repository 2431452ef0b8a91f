// A first backup from an empty start page: the invitation opens the wizard
// on the definitions page, the new backup is listed there and its card on the
// start page reads stopped.
#include <signal.h>

#include "WorkflowFixture.h"
#include "pages/BackupWizardDlg.h"

namespace kve2e {

class FirstBackup : public WorkflowTest {};

TEST_P(FirstBackup, TheInvitationLeadsThroughTheWizardToAStoppedCard) {
  const std::string source = m_dir.sub("Dokumente"), target = m_dir.sub("Sicherung");
  std::filesystem::create_directories(source);
  kvtest::WriteBytes(source + "/brief.txt", "Hallo");
  auto program = StartShown();

  ProbeDump dump = WaitForProbe([](const ProbeDump& d) { return d.Item("card-button") != nullptr; }, 5s,
                                "the empty start page's button");
  const ProbeItem* invite = dump.Item("card-button", T("Sicherung einrichten...", "Configure backup..."));
  ASSERT_TRUE(invite) << dump.Texts();
  Click(*invite);

  TypeIntoControl(*program, IDC_WIZ_NAME, "Dokumente");
  TypeIntoControl(*program, IDC_WIZ_SOURCE, source);
  ClickControl(IDC_WIZ_NEXT);
  TypeIntoControl(*program, IDC_WIZ_TARGET, target);
  ClickControl(IDC_WIZ_NEXT);
  ClickControl(IDC_WIZ_NEXT);
  dump = WaitForProbe([](const ProbeDump& d) { return d.Control(IDC_WIZ_REVIEW) != nullptr; }, 5s,
                      "the review step");
  const ProbeWindow* review = dump.Control(IDC_WIZ_REVIEW);
  ASSERT_TRUE(review) << dump.Texts();
  EXPECT_NE(review->value.find(source), std::string::npos) << review->value;
  EXPECT_NE(review->value.find(T("Spiegeln", "Mirror")), std::string::npos) << review->value;
  ClickControl(IDC_WIZ_NEXT);

  // The definitions page lists the new backup.
  const std::string row = T("Spiegeln | Laufend", "Mirror | Continuous");
  dump = WaitForProbe(
      [&](const ProbeDump& d) {
        for (const ProbeItem* r : d.Items("row"))
          if (r->value.find("Dokumente | " + source + " | " + target) != std::string::npos &&
              r->value.find(row) != std::string::npos)
            return !d.Find([](const ProbeWindow& w) { return w.cls == "wxDialog"; });
        return false;
      },
      10s, "the new backup's row");
  WorkflowScreenshot("01-first-backup-list");

  // Its card on the start page, stopped: nothing runs before the user asks.
  GoToPage(0);
  dump = WaitForProbe([&](const ProbeDump& d) { return d.Item("card", "Dokumente") != nullptr; }, 5s, "the card");
  const ProbeItem* card = dump.Item("card", "Dokumente");
  ASSERT_TRUE(card) << dump.Texts();
  EXPECT_EQ(card->value, T("Gestoppt", "Stopped")) << dump.Texts();
  EXPECT_FALSE(kvtest::Exists(target + "/brief.txt")) << "a run started without being asked for";
  WorkflowScreenshot("01-first-backup");
  program->Signal(SIGTERM);
  ExpectExit(*program, 0, 10s);
}

KV_WORKFLOW_IN_BOTH_LANGUAGES(FirstBackup);

}  // namespace kve2e
