#pragma once
// The user's workflows with the real program, each in German and in English:
// the language is set in the settings before the program starts, texts are
// compared in the language of the run, and each workflow ends with a
// screenshot under <build>/screenshots/workflows/. The steps every workflow
// takes as a user (a backup through the wizard, an entry of a drop-down
// list, a card's button, a control scrolled into view, a file dialog) are
// here once.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "KelvaroSession.h"
#include "support/TempDir.h"

namespace kve2e {

enum class Language { German, English };

// Bytes that no compressor shrinks, the same for the same seed.
std::string RandomBytes(std::size_t n, unsigned seed);
// A label the page wraps at its width, as one line again.
std::string OneLine(std::string text);
// The columns of a list row as the probe joins them (" | ").
std::vector<std::string> SplitColumns(const std::string& joined);
// The text's lines without their line breaks.
std::vector<std::string> Lines(const std::string& text);
inline bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
// The file's content; empty when there is none.
std::string ReadIfThere(const std::string& path);

// The target's folder of replaced and deleted files' versions.
inline const std::string kVersionsFolder = "_Versionen";
// Every regular file below the folder by its relative path, with its content;
// without the versions folder at its top when withVersions is false.
std::map<std::string, std::string> FilesUnder(const std::string& root, bool withVersions = true);
std::vector<std::string> Names(const std::map<std::string, std::string>& files);
// The files below the folder, those in the versions folder left out.
std::size_t CountFiles(const std::string& folder);

class WorkflowTest : public KelvaroSession, public testing::WithParamInterface<Language> {
 protected:
  WorkflowTest();

  bool English() const { return GetParam() == Language::English; }
  // The text of the run's language.
  std::string T(const std::string& german, const std::string& english) const { return English() ? english : german; }
  // The DPI the X server and the program run at (96 unless KV_TEST_DPI says
  // otherwise, see run-on-xvfb).
  static unsigned Dpi();

  // <build>/screenshots/workflows/<name>-de.png or -en.png; at another DPI
  // than 96 with it in the name (<name>-de-144dpi.png).
  void WorkflowScreenshot(const std::string& name);

  // Starts the program and waits until its main window shows its first page.
  std::unique_ptr<ChildProcess> StartShown(const std::vector<std::string>& args = {});
  // Ends the program as a desktop session does (SIGTERM): it exits with 0.
  void Quit(ChildProcess& program);

  // Clicks the page's entry in the navigation column (0 overview, 1 backups,
  // 2 history, 3 restore, 4 help) and waits until it is the shown page.
  ProbeDump GoToPage(int nPage);

  // Scrolls the page that holds the control, as a user does with the mouse
  // wheel over the page, until the probe shows the control wholly inside
  // what the page shows; the probe's answer then. Fails the test when the
  // control cannot be brought into view.
  ProbeDump ScrollIntoView(unsigned id, std::chrono::milliseconds timeout = kHungWait);
  ProbeDump ScrollIntoView(const std::function<const ProbeWindow*(const ProbeDump&)>& find, const std::string& what,
                           std::chrono::milliseconds timeout = kHungWait);

  // Waits for a shown, enabled control with the design id, scrolls it into
  // view and clicks it.
  ProbeDump ClickControl(unsigned id, std::chrono::milliseconds timeout = kHungWait);
  // Waits for a shown, enabled button with the label, scrolls it into view
  // and clicks it.
  ProbeDump ClickButton(const std::string& label, std::chrono::milliseconds timeout = kHungWait);
  // Types into the shown control with the design id, scrolled into view.
  void TypeIntoControl(const ChildProcess& program, unsigned id, const std::string& text);
  // Chooses the entry with the text in the drop-down list with the design id
  // as a user does with the keyboard: a click opens the list, Home goes to
  // its first entry, Down to the wanted one and Return takes it; waits until
  // the list shows it.
  void ChooseEntry(const ChildProcess& program, unsigned id, const std::string& text);

  // The definitions page's toggle, when its advanced groups are hidden.
  void ShowAdvancedOptions();

  // Through the wizard's steps (name and source, target, schedule, the
  // review) to its review; the schedule is the wizard's entry's text, the
  // default one when empty. The probe's answer at the review.
  ProbeDump FillWizard(const ChildProcess& program, const std::string& name, const std::string& source,
                       const std::string& target, const std::string& schedule = "");
  // The review's Finish; waits until the wizard is gone and the backup's row
  // is listed on the definitions page.
  ProbeDump FinishWizard(const std::string& name, const std::string& source, const std::string& target);
  // A new backup through the definitions page's "New backup" and the wizard.
  ProbeDump CreateBackup(const ChildProcess& program, const std::string& name, const std::string& source,
                         const std::string& target, const std::string& schedule = "");
  // The wizard's schedule "Only when I start it".
  std::string ManualSchedule() const { return T("Nur wenn ich sie starte", "Only when I start it"); }

  // The first row of the list with the design id whose columns hold the part.
  static const ProbeItem* RowOf(const ProbeDump& dump, unsigned listId, const std::string& part);
  // The row of a backup on the definitions page by its name, source and target.
  static const ProbeItem* BackupRow(const ProbeDump& dump, const std::string& name, const std::string& source,
                                    const std::string& target = "");
  // A click on the check box at the start of a row of the definitions page's
  // list.
  void ClickRowCheckBox(const ProbeDump& dump, const ProbeItem& row);

  // The start page's card of the backup, its line of a kind ("card-info",
  // "card-progress", ...) and its enabled button of an action.
  static const ProbeItem* Card(const ProbeDump& dump, const std::string& name);
  static std::string CardLine(const ProbeDump& dump, const std::string& name, const std::string& kind);
  static const ProbeItem* CardButton(const ProbeDump& dump, const std::string& name, int action);
  // Waits for the card's button of the action and clicks it; with a text,
  // the button must read so.
  void ClickCardButton(const std::string& name, int action, const std::string& text = "",
                       std::chrono::milliseconds timeout = kHungWait);
  // The card's badges from now until the predicate holds on the card, in
  // the order they were seen, each once.
  std::vector<std::string> WatchCard(const std::string& name,
                                     const std::function<bool(const ProbeDump&, const ProbeItem&)>& until,
                                     std::chrono::milliseconds timeout, const std::string& what);
  std::vector<std::string> WaitForBadge(const std::string& name, const std::string& badge,
                                        std::chrono::milliseconds timeout = kHungWait);

  // Answers the program's question with its Yes button.
  void AnswerYes(const ChildProcess& program);
  // Answers the program's file dialog with that title by typing the path
  // into its name field.
  void AnswerFileDialog(const ChildProcess& program, const std::string& title, const std::string& path);
  // Opens the folder in the folder picker and takes it.
  void ChooseFolderIn(const XWindowInfo& picker, const std::string& folder);
  // Ctrl+S in the main window; waits until the project's file was written.
  void SaveProject(const std::string& path);
  // Saves a project that has no file yet under the path through Ctrl+S and
  // the save dialog.
  void SaveProjectAs(const ChildProcess& program, const std::string& path);

  std::optional<XWindowInfo> m_main;
};

// Test names and ctest's listing show the language, not its bytes.
inline void PrintTo(Language language, std::ostream* os) {
  *os << (language == Language::German ? "German" : "English");
}

inline std::string LanguageName(const testing::TestParamInfo<Language>& info) {
  return info.param == Language::German ? "German" : "English";
}

}  // namespace kve2e

// Each workflow runs once in German and once in English, named so (inside
// namespace kve2e).
#define KV_WORKFLOW_IN_BOTH_LANGUAGES(Suite)                                                                     \
  INSTANTIATE_TEST_SUITE_P(Languages, Suite, testing::Values(kve2e::Language::German, kve2e::Language::English), \
                           kve2e::LanguageName)
