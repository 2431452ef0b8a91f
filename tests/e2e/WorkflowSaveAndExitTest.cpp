// A new user's first project kept across restarts: a backup that runs
// continuously, automatic backup on, Ctrl+Q, Enter at the save question and
// in the save dialog; then the next start with the same home folder, its
// header menu's Exit, and a start into the tray.
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "WorkflowFixture.h"
#include "pages/StartView.h"
#include "platform/os/Encoding.h"

namespace kve2e {
namespace {

const std::wstring kSettingsSection = L"Settings";

// Every path below the folder whose name holds a '*'.
std::vector<std::string> StarredNames(const std::string& folder) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->path().filename().string().find('*') != std::string::npos) found.push_back(it->path().string());
  return found;
}

}  // namespace

class SaveAndExitWorkflow : public WorkflowTest {
 protected:
  // The start page's hint line once the page shows it.
  std::string Hint() {
    const ProbeDump dump = WaitForProbe(
        [](const ProbeDump& d) {
          const ProbeWindow* hint = d.Control(IDC_KV_HINT);
          return hint && !hint->label.empty();
        },
        kHungWait, "the start page's hint line");
    const ProbeWindow* hint = dump.Control(IDC_KV_HINT);
    return hint ? OneLine(hint->label) : std::string();
  }
  std::string HintOn() const { return T("Die automatische Sicherung ist an", "Automatic backup is on"); }
  // Waits until the running engine copied a file written into the source now.
  void ExpectCopiedByTheEngine(const std::string& source, const std::string& target, const std::string& name) {
    kvtest::WriteBytes(source + "/" + name, name);
    EXPECT_TRUE(WaitUntil([&] { return ReadIfThere(target + "/" + name) == name; }, kHungWait))
        << name << " was not backed up: automatic backup is not on";
  }
};

TEST_P(SaveAndExitWorkflow, ANewProjectIsKeptWithEnterAndReopensWithAutomaticBackupOn) {
  const std::string home = std::getenv("HOME");
  const std::string source = m_dir.sub("Briefe");
  const std::string target = m_dir.sub("Sicherung");
  kvtest::MakeDirs(source);
  kvtest::WriteBytes(source + "/erster.txt", "erster.txt");
  const std::string name = T("Projekt", "Project");
  // The options' project folder: below the documents folder, made when the
  // first project is saved.
  const std::string folder = home + "/Documents/Kelvaro/Projekt";
  const std::string file = folder + "/" + name + ".kvlprj";
  // A run of both languages in one home finds the other's project there.
  std::filesystem::remove_all(home + "/Documents/Kelvaro");
  {
    auto program = StartShown();
    CreateBackup(*program, "Briefe", source, target);
    GoToPage(0);
    ClickControl(IDC_KV_AUTO_BACKUP);
    EXPECT_TRUE(WaitUntil([&] { return kvtest::Exists(target + "/erster.txt"); }, kHungWait))
        << "the first run did not copy";
    EXPECT_NE(Hint().find(HintOn()), std::string::npos);
    // The marker of unsaved changes is the window's, not the project's name.
    EXPECT_EQ(TitleOf(m_main->id), name + "* - Kelvaro");

    // The question's close box is Cancel: the program stays, unsaved.
    PressKeys(m_main->id, "ctrl+q");
    const auto first = WaitForDialog(*program, "Kelvaro");
    ASSERT_TRUE(first) << "Ctrl+Q asked nothing about the unsaved project";
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(m_x.SendCloseRequest(first->id));
    EXPECT_TRUE(WaitUntil([&] { return ShownDialogs(*program).empty(); }, kHungWait)) << "the close box did not answer";
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(program->Running()) << "the close box was not Cancel";
    EXPECT_FALSE(kvtest::Exists(folder));

    PressKeys(m_main->id, "ctrl+q");
    const auto box = WaitForDialog(*program, "Kelvaro");
    ASSERT_TRUE(box) << "Ctrl+Q asked nothing the second time";
    const ProbeDump asked =
        WaitForProbe([](const ProbeDump& d) { return !d.messages.empty(); }, kHungWait, "the save question's text");
    ASSERT_FALSE(asked.messages.empty());
    EXPECT_EQ(asked.messages.back().text, T("Änderungen in Projekt speichern?", "Save changes to Project?"));
    std::this_thread::sleep_for(300ms);
    WorkflowScreenshot("save-question");
    // Enter is Yes: the changes are saved, not thrown away.
    PressKeys(box->id, "Return");
    const auto dialog = WaitForDialog(*program, T("Speichern unter", "Save As"));
    ASSERT_TRUE(dialog) << "Enter at the question did not save";
    // The dialog proposes the project's name in the project folder; Enter
    // takes it. A dialog that maps its name field late misses the first key.
    std::this_thread::sleep_for(700ms);
    WorkflowScreenshot("save-dialog");
    for (int attempt = 0; attempt < 3 && IsShown(dialog->id) && !kvtest::Exists(file); ++attempt) {
      PressKeys(dialog->id, "Return");
      WaitUntil([&] { return kvtest::Exists(file) || !IsShown(dialog->id); }, attempt < 2 ? 4s : kHungWait);
    }
    ExpectExit(*program, 0, kQuitBound);
  }
  EXPECT_TRUE(kvtest::Exists(file)) << "not saved as " << file;
  EXPECT_EQ(StarredNames(home), std::vector<std::string>{});
  EXPECT_EQ(GetTextSetting(L"Recent File List", L"File1"), std::optional<std::wstring>(kv::os::BytesToWide(file)));
  EXPECT_EQ(GetDwordSetting(kSettingsSection, L"EngineState"), std::optional<uint32_t>(1u));

  {
    // The next start opens the saved project with automatic backup on, and
    // says so from its first paint.
    auto program = StartShown();
    EXPECT_EQ(TitleOf(m_main->id), name + ".kvlprj - Kelvaro");
    EXPECT_NE(Hint().find(HintOn()), std::string::npos);
    ExpectCopiedByTheEngine(source, target, "zweiter.txt");

    // "Exit" is the last command of the header's save menu.
    const ProbeDump dump = Probe();
    const auto items = dump.Items("header");
    ASSERT_GE(items.size(), 3u);
    Click(*items[2]);
    ASSERT_TRUE(WaitForMenu(*program, m_main->id)) << "the save menu did not open";
    std::this_thread::sleep_for(300ms);
    WorkflowScreenshot("header-menu-exit");
    EXPECT_EQ(RunTool({"xdotool", "key", "Up", "Return"}), 0);
    // Nothing is unsaved: the program ends without a question.
    ExpectExit(*program, 0, kQuitBound);
  }
  EXPECT_EQ(GetDwordSetting(kSettingsSection, L"EngineState"), std::optional<uint32_t>(1u))
      << "the end of the program was stored as the user's choice";

  {
    // A start at desktop log-in backs up too.
    auto program = Start({"-TRAY"});
    ExpectCopiedByTheEngine(source, target, "dritter.txt");
    Quit(*program);
  }
}

KV_WORKFLOW_IN_BOTH_LANGUAGES(SaveAndExitWorkflow);

}  // namespace kve2e
