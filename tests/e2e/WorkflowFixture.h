#pragma once
// The user's workflows with the real program, each in German and in English:
// the language is set in the settings before the program starts, texts are
// compared in the language of the run, and each workflow ends with a
// screenshot under <build>/screenshots/workflows/.
#include <filesystem>
#include <string>
#include <thread>

#include "KelvaroSession.h"
#include "support/TempDir.h"

namespace kve2e {

enum class Language { German, English };

class WorkflowTest : public KelvaroSession, public testing::WithParamInterface<Language> {
 protected:
  WorkflowTest() { SetSetting(L"COptions", L"Sprache", English() ? 1 : 0); }

  bool English() const { return GetParam() == Language::English; }
  // The text of the run's language.
  std::string T(const std::string& german, const std::string& english) const { return English() ? english : german; }

  // <build>/screenshots/workflows/<name>-de.png or -en.png.
  void WorkflowScreenshot(const std::string& name) {
    const std::string folder = KV_BINARY_DIR "/screenshots/workflows";
    std::filesystem::create_directories(folder);
    std::this_thread::sleep_for(300ms);
    RunTool({"import", "-window", "root", folder + "/" + name + (English() ? "-en" : "-de") + ".png"});
  }

  // Starts the program and waits until its main window shows its first page.
  std::unique_ptr<ChildProcess> StartShown(const std::vector<std::string>& args = {}) {
    auto program = Start(args);
    m_main = WaitForShownMainWindow(*program);
    EXPECT_TRUE(m_main) << "no main window";
    WaitForProbe([](const ProbeDump& d) { return d.Item("nav") != nullptr; }, 10s, "the navigation column");
    return program;
  }

  // Clicks the page's entry in the navigation column (0 overview, 1 backups,
  // 2 history, 3 restore, 4 help) and waits until it is the shown page.
  ProbeDump GoToPage(int nPage) {
    ProbeDump dump = Probe();
    const auto entries = dump.Items("nav");
    if (nPage < 0 || static_cast<std::size_t>(nPage) >= entries.size()) {
      ADD_FAILURE() << "no navigation entry " << nPage;
      return dump;
    }
    Click(*entries[static_cast<std::size_t>(nPage)]);
    return WaitForProbe(
        [nPage](const ProbeDump& d) {
          const auto now = d.Items("nav");
          return static_cast<std::size_t>(nPage) < now.size() && now[static_cast<std::size_t>(nPage)]->value == "selected";
        },
        5s, "page " + std::to_string(nPage));
  }

  // Waits for a shown control with the design id and clicks it.
  ProbeDump ClickControl(unsigned id, std::chrono::milliseconds timeout = 5s) {
    ProbeDump dump = WaitForProbe(
        [id](const ProbeDump& d) {
          const ProbeWindow* w = d.Control(id);
          return w && w->enabled;
        },
        timeout, "control " + std::to_string(id));
    if (const ProbeWindow* w = dump.Control(id)) Click(*w);
    return dump;
  }

  // Waits for a shown, enabled button with the label and clicks it.
  ProbeDump ClickButton(const std::string& label, std::chrono::milliseconds timeout = 5s) {
    ProbeDump dump = WaitForProbe(
        [&](const ProbeDump& d) {
          const ProbeWindow* w = d.Labelled(label, "wxButton");
          return w && w->enabled;
        },
        timeout, "button \"" + label + "\"");
    if (const ProbeWindow* w = dump.Labelled(label, "wxButton")) Click(*w);
    return dump;
  }

  // Types into the shown control with the design id.
  void TypeIntoControl(const ChildProcess& program, unsigned id, const std::string& text) {
    ProbeDump dump = WaitForProbe([id](const ProbeDump& d) { return d.Control(id) != nullptr; }, 5s,
                                  "control " + std::to_string(id));
    if (const ProbeWindow* w = dump.Control(id)) TypeInto(program, dump, *w, text);
  }

  std::optional<XWindowInfo> m_main;
};

// Test names and ctest's listing show the language, not its bytes.
inline void PrintTo(Language language, std::ostream* os) { *os << (language == Language::German ? "German" : "English"); }

inline std::string LanguageName(const testing::TestParamInfo<Language>& info) {
  return info.param == Language::German ? "German" : "English";
}

}  // namespace kve2e

// Each workflow runs once in German and once in English, named so (inside
// namespace kve2e).
#define KV_WORKFLOW_IN_BOTH_LANGUAGES(Suite)                                                               \
  INSTANTIATE_TEST_SUITE_P(Languages, Suite, testing::Values(kve2e::Language::German, kve2e::Language::English), \
                           kve2e::LanguageName)
