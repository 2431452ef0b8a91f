// What the settings commands and the help tell the user, seen in the real
// program's own message boxes: the reset's list of what it changes, where
// an export went, which values of an imported file were left out, the help
// page's path when no browser can show it; and the editor's word that a
// missing target will be made. Each message is kept as a screenshot.
#include <cstdlib>
#include <thread>

#include "WorkflowFixture.h"
#include "engine/BackupJob.h"
#include "framework/model/ProjektDokument.h"
#include "framework/model/ProjektRoot.h"
#include "pages/BackupWizardDlg.h"
#include "pages/DefinitionLayout.h"
#include "platform/os/Encoding.h"
#include "support/EnvGuard.h"

namespace kve2e {

class SettingsMessagesWorkflow : public WorkflowTest {
 protected:
  // The header's settings menu, and its command at the position (1 the
  // general settings, 2 export, 3 import, 4 reset).
  void SettingsCommand(const ChildProcess& program, int nDown) {
    const ProbeDump dump = Probe();
    const auto items = dump.Items("header");
    ASSERT_GE(items.size(), 4u) << dump.Texts();
    Click(*items[3]);
    ASSERT_TRUE(WaitForMenu(program, m_main->id)) << "the settings menu did not open";
    std::vector<std::string> keys{"xdotool", "key"};
    for (int i = 0; i < nDown; ++i) keys.push_back("Down");
    keys.push_back("Return");
    EXPECT_EQ(RunTool(keys), 0);
  }
  // The newest message box's text once one with the part is shown; its
  // screenshot; then it is closed.
  void ExpectMessage(const ChildProcess& program, const std::string& part, const std::string& shot) {
    const auto box = WaitForDialog(program, "Kelvaro");
    ASSERT_TRUE(box) << "no message for " << part;
    const ProbeDump dump =
        WaitForProbe([&](const ProbeDump& d) { return !d.messages.empty() && Contains(d.messages.back().text, part); },
                     kHungWait, "a message with \"" + part + "\"");
    ASSERT_FALSE(dump.messages.empty());
    std::this_thread::sleep_for(300ms);
    WorkflowScreenshot(shot);
    EXPECT_TRUE(DismissWithEscape(program, box->id));
  }
};

TEST_P(SettingsMessagesWorkflow, MessagesSayWhatWasDoneAndWhereThingsAre) {
  // A browser-less desktop: xdg-open finds no method to open a page.
  kvtest::MakeDirs(m_dir.sub("tools"));
  kvtest::WriteBytes(m_dir.sub("tools/xdg-open"), "#!/bin/sh\necho 'xdg-open: no method available' >&2\nexit 3\n");
  ASSERT_EQ(RunTool({"chmod", "755", m_dir.sub("tools/xdg-open")}), 0);
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  kvtest::EnvGuard withoutBrowser("PATH", m_dir.sub("tools") + ":" + path);

  // A project whose backup goes below folders not made yet.
  const std::string project = m_dir.sub("neu.xkvlprj");
  kvtest::MakeDirs(m_dir.sub("Briefe"));
  {
    CProjektDokument doc;
    ASSERT_TRUE(doc.OnNewDocument());
    velm::BackupJob job;
    job.name = L"Briefe";
    job.pair.src = kv::os::BytesToWide(m_dir.sub("Briefe"));
    job.pair.dst = kv::os::BytesToWide(m_dir.sub("Backups/work"));
    job.pair.run = velm::Schedule::Manual;
    doc.GetProjektRoot()->m_Backups.push_back(job);
    ASSERT_TRUE(doc.OnSaveDocument(CString(kv::os::BytesToWide(project))));
  }
  // Started at log-in: the reset's question must say that this ends.
  SetSetting(L"COptions", L"AutoStart", 1);
  auto program = StartShown({project});

  ProbeDump page = GoToPage(1);
  const std::string created =
      T("Der Zielordner wird beim ersten Lauf angelegt.", "The target folder will be created on the first run.");
  page = WaitForProbe(
      [&](const ProbeDump& d) {
        const ProbeWindow* w = d.Control(IDC_KV_DEF_WARNING);
        return w && Contains(OneLine(w->label), created);
      },
      kHungWait, "the editor's word on the missing target");
  EXPECT_TRUE(Contains(OneLine(page.Control(IDC_KV_DEF_WARNING)->label),
                       T("Konfiguration gültig und einsatzbereit.", "Configuration valid and ready.")));
  WorkflowScreenshot("editor-target-created");

  // The wizard's review says the same of a new backup's missing target.
  ClickControl(IDC_KV_DEF_NEW);
  const ProbeDump review = FillWizard(*program, "Fotos", m_dir.sub("Briefe"), m_dir.sub("Backups/fotos"));
  const ProbeWindow* summary = review.Control(IDC_WIZ_REVIEW);
  ASSERT_TRUE(summary);
  EXPECT_TRUE(Contains(summary->label + summary->value, created)) << summary->label << summary->value;
  std::this_thread::sleep_for(300ms);
  WorkflowScreenshot("wizard-target-created");
  const auto wizard = ShownDialogs(*program);
  ASSERT_EQ(wizard.size(), 1u);
  EXPECT_TRUE(DismissWithEscape(*program, wizard[0].id));

  PressKeys(m_main->id, "F1");
  ExpectMessage(*program, T("Die Hilfe konnte nicht geöffnet werden", "The help could not be opened"),
                "help-no-browser");

  const std::string exported = m_dir.sub("export.json");
  SettingsCommand(*program, 2);
  AnswerFileDialog(*program, T("Einstellungen exportieren", "Export settings"), exported);
  ExpectMessage(*program, exported, "settings-exported");

  kvtest::WriteBytes(m_dir.sub("fremd.json"),
                     R"({"parameter": {"COptions": {"Hilfedatei": "/etc/passwd", "Verzeichnis_Projekte": "/etc"}}})");
  SettingsCommand(*program, 3);
  AnswerFileDialog(*program, T("Einstellungen importieren", "Import settings"), m_dir.sub("fremd.json"));
  ExpectMessage(*program, "\"Verzeichnis_Projekte\" (/etc)", "settings-import-left-out");

  SettingsCommand(*program, 4);
  ExpectMessage(*program, T("Start bei der Anmeldung: aus", "Start at log-in: off"), "settings-reset-question");
  Quit(*program);
}

KV_WORKFLOW_IN_BOTH_LANGUAGES(SettingsMessagesWorkflow);

}  // namespace kve2e
