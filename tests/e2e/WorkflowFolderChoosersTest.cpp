// The folder choosers as a user meets them, under a window manager: the
// wizard's source and target, the definitions page's source and target and
// the general settings' project folder, each once cancelled with Escape and
// once answered with a typed path. A cancelled chooser leaves its field as it
// was, a chosen folder lands in it, and the toolkit reports nothing on the
// program's standard error (the fixture fails the test on a CRITICAL there).
#include "WorkflowFixture.h"
#include "app/OptionsDlg.h"
#include "pages/BackupWizardDlg.h"
#include "pages/DefinitionLayout.h"

namespace kve2e {

class FolderChoosers : public WorkflowTest {
 protected:
  // Clicks the button and waits for the chooser with the title.
  XWindowInfo OpenChooser(const ChildProcess& program, unsigned button, const std::string& title) {
    ClickControl(button);
    const auto chooser = WaitForDialog(program, title, kHungWait);
    EXPECT_TRUE(chooser) << "no chooser \"" << title << "\"";
    return chooser.value_or(XWindowInfo{});
  }

  // Escape, again while the chooser is still there (its first key can come
  // before it has the focus).
  void CancelChooser(const XWindowInfo& chooser) {
    for (int attempt = 0; attempt < 3 && IsShown(chooser.id); ++attempt) {
      PressKeys(chooser.id, "Escape");
      if (WaitUntil([&] { return !IsShown(chooser.id); }, attempt < 2 ? 4s : kHungWait)) return;
    }
    ADD_FAILURE() << "Escape did not close \"" << chooser.name << "\"";
  }

  // Waits until the shown control with the design id holds the text.
  void ExpectValue(unsigned id, const std::string& value, const std::string& what) {
    const ProbeDump dump = WaitForProbe(
        [&](const ProbeDump& d) {
          const ProbeWindow* w = d.Control(id);
          return w && w->value == value;
        },
        kHungWait, what + " holding \"" + value + "\"");
    const ProbeWindow* w = dump.Control(id);
    ASSERT_TRUE(w) << what;
    EXPECT_EQ(w->value, value) << what;
  }
};

TEST_P(FolderChoosers, CancelledLeaveTheFieldChosenFillItAndTheToolkitStaysQuiet) {
  StartWindowManager();
  // Folders with subfolders, which the typed path's completion offers; no
  // prefix common to them, which the chooser would add to the typed path.
  const std::string source = m_dir.sub("Dokumente"), target = m_dir.sub("Sicherung"), other = m_dir.sub("Archiv");
  for (const std::string& folder : {source, target, other})
    for (const char* sub : {"Briefe", "Fotos"}) std::filesystem::create_directories(folder + "/" + sub);
  auto program = StartShown();
  const std::string wizardChooser = T("Ordner auswählen", "Choose folder");

  // The wizard: its source chooser cancelled, then answered; its target's answered.
  GoToPage(1);
  ClickControl(IDC_KV_DEF_NEW);
  CancelChooser(OpenChooser(*program, IDC_WIZ_PICK_SOURCE, wizardChooser));
  ExpectValue(IDC_WIZ_SOURCE, "", "the wizard's source after Escape");
  ChooseFolderIn(OpenChooser(*program, IDC_WIZ_PICK_SOURCE, wizardChooser), source);
  ExpectValue(IDC_WIZ_SOURCE, source, "the wizard's source");
  TypeIntoControl(*program, IDC_WIZ_NAME, "Dokumente");
  ClickControl(IDC_WIZ_NEXT);
  ChooseFolderIn(OpenChooser(*program, IDC_WIZ_PICK_TARGET, wizardChooser), target);
  ExpectValue(IDC_WIZ_TARGET, target, "the wizard's target");
  ClickControl(IDC_WIZ_NEXT);
  ClickControl(IDC_WIZ_NEXT);
  WaitForProbe([](const ProbeDump& d) { return d.Control(IDC_WIZ_REVIEW) != nullptr; }, kHungWait, "the review step");
  FinishWizard("Dokumente", source, target);

  // The definitions page's choosers of the selected backup.
  CancelChooser(OpenChooser(*program, IDC_KV_DEF_PICK_SOURCE, T("Quellordner wählen", "Choose the source folder")));
  ExpectValue(IDC_KV_DEF_SOURCE, source, "the page's source after Escape");
  ChooseFolderIn(OpenChooser(*program, IDC_KV_DEF_PICK_TARGET, T("Zielordner wählen", "Choose the target folder")),
                 other);
  ExpectValue(IDC_KV_DEF_TARGET, other, "the page's target");

  // The general settings' project folder, through the header's settings menu.
  const ProbeDump dump = Probe();
  const auto items = dump.Items("header");
  ASSERT_GE(items.size(), 4u) << dump.Texts();
  Click(*items[3]);
  ASSERT_TRUE(WaitForMenu(*program, m_main->id)) << "the settings menu did not open";
  // "General settings..." is its first command.
  EXPECT_EQ(RunTool({"xdotool", "key", "Down", "Return"}), 0);
  const std::string projects = T("Projektverzeichnis wählen", "Choose project folder");
  CancelChooser(OpenChooser(*program, IDC_OPT_BROWSE, projects));
  ChooseFolderIn(OpenChooser(*program, IDC_OPT_BROWSE, projects), other);
  ExpectValue(IDC_OPT_FOLDER, other, "the settings' project folder");
  WorkflowScreenshot("folder-choosers-settings");
  const auto dialogs = ShownDialogs(*program);
  ASSERT_EQ(dialogs.size(), 1u) << "the settings dialog alone";
  EXPECT_TRUE(DismissWithEscape(*program, dialogs[0].id));
  Quit(*program);
}

KV_WORKFLOW_IN_BOTH_LANGUAGES(FolderChoosers);

}  // namespace kve2e
