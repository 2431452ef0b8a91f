// A first backup from an empty start page: the invitation opens the wizard
// on the definitions page, the new backup is listed there and its card on the
// start page reads stopped.
#include "WorkflowFixture.h"
#include "pages/BackupWizardDlg.h"

namespace kve2e {

class FirstBackup : public WorkflowTest {};

TEST_P(FirstBackup, TheInvitationLeadsThroughTheWizardToAStoppedCard) {
  const std::string source = m_dir.sub("Dokumente"), target = m_dir.sub("Sicherung");
  std::filesystem::create_directories(source);
  kvtest::WriteBytes(source + "/brief.txt", "Hallo");
  auto program = StartShown();

  ProbeDump dump = WaitForProbe([](const ProbeDump& d) { return d.Item("card-button") != nullptr; }, kHungWait,
                                "the empty start page's button");
  const ProbeItem* invite = dump.Item("card-button", T("Sicherung einrichten...", "Configure backup..."));
  ASSERT_TRUE(invite) << dump.Texts();
  Click(*invite);

  dump = FillWizard(*program, "Dokumente", source, target);
  const ProbeWindow* review = dump.Control(IDC_WIZ_REVIEW);
  ASSERT_TRUE(review) << dump.Texts();
  EXPECT_NE(review->value.find(source), std::string::npos) << review->value;
  EXPECT_NE(review->value.find(T("Spiegeln", "Mirror")), std::string::npos) << review->value;

  // The definitions page lists the new backup.
  dump = FinishWizard("Dokumente", source, target);
  const ProbeItem* row = BackupRow(dump, "Dokumente", source, target);
  ASSERT_TRUE(row) << dump.Texts();
  EXPECT_NE(row->value.find(T("Spiegeln | Laufend", "Mirror | Continuous")), std::string::npos) << row->value;
  WorkflowScreenshot("01-first-backup-list");

  // Its card on the start page, stopped: nothing runs before the user asks.
  GoToPage(0);
  dump = WaitForProbe([&](const ProbeDump& d) { return Card(d, "Dokumente") != nullptr; }, kHungWait, "the card");
  const ProbeItem* card = Card(dump, "Dokumente");
  ASSERT_TRUE(card) << dump.Texts();
  EXPECT_EQ(card->value, T("Gestoppt", "Stopped")) << dump.Texts();
  EXPECT_FALSE(kvtest::Exists(target + "/brief.txt")) << "a run started without being asked for";
  WorkflowScreenshot("01-first-backup");
  Quit(*program);
}

KV_WORKFLOW_IN_BOTH_LANGUAGES(FirstBackup);

}  // namespace kve2e
