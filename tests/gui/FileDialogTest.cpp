// The real open and save dialog for project files: its title, the file type
// it starts with, and the name the caller gets back for what the user typed.
// The dialog waits inside DoPromptFileName; the user's keys come from a
// timer that runs in the dialog's loop.
#include <gtest/gtest.h>
#include <wx/filedlg.h>
#include <wx/modalhook.h>
#include <wx/timer.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <utility>

#include "GuiTestSupport.h"
#include "app/DocManager.h"
#include "framework/ui/WxText.h"
#include "platform/os/Encoding.h"
#include "resources/ActiveResourceModule.h"
#include "support/TempDir.h"

namespace {

using std::chrono::milliseconds;

bool WindowNamed(const std::string& title) {
  const std::string cmd = "xdotool search --onlyvisible --name '^" + title + "$' >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// Runs the dialog; once a window with the expected title is up, the keys
// are typed into it. keysTyped tells whether that happened.
struct Answer {
  Answer(std::string t, std::string k) : title(std::move(t)), keys(std::move(k)) {}
  std::string title;
  std::string keys;  // xdotool arguments, e.g. "type neu" or "key Escape"
  bool sawTitle = false;
  int filterIndex = -1;  // the file type the dialog showed when the keys came
  wxString wildcard;
};

// The file dialog that is up, as the toolkit's modal hook announces it.
class DialogSpy : public wxModalDialogHook {
 public:
  DialogSpy() { Register(); }
  ~DialogSpy() override { Unregister(); }
  wxFileDialog* dialog = nullptr;

 protected:
  int Enter(wxDialog* dlg) override {
    dialog = wxDynamicCast(dlg, wxFileDialog);
    return wxID_NONE;
  }
  void Exit(wxDialog*) override { dialog = nullptr; }
};

BOOL RunDialog(CString& name, UINT nTitle, DWORD flags, BOOL bOpen, Answer& answer) {
  DialogSpy spy;
  wxTimer timer;
  int ticks = 0;
  timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    if (answer.sawTitle || ++ticks > 50) return;
    if (!WindowNamed(answer.title)) return;
    answer.sawTitle = true;
    if (wxFileDialog* dlg = spy.dialog) {
      answer.filterIndex = dlg->GetFilterIndex();
      answer.wildcard = dlg->GetWildcard();
    }
    std::system("sleep 0.3");  // let the dialog settle and take the focus
    const std::string cmd = "xdotool " + answer.keys;
    std::system(cmd.c_str());
  });
  timer.Start(200);
  CKelvaroDocManager manager;
  const BOOL result = manager.DoPromptFileName(name, nTitle, flags, bOpen);
  timer.Stop();
  return result;
}

}  // namespace

TEST(FileDialog, TheSaveDialogAddsTheExtensionOfThePreselectedType) {
  kvtest::TempDir dir;
  const struct {
    const char* start;     // the name given to the dialog, in the test's folder
    int filter;            // the file type shown first
    const char* expected;  // what the caller gets for the typed "neu"
  } cases[] = {
      {"Projekt", kFilterAllProjects, "neu.kvlprj"},
      {"alt.XKVLPRJ", kFilterXmlProject, "neu.xkvlprj"},  // XML preselected for an XML name in capitals
  };
  for (const auto& c : cases) {
    CString name(dir.sub(c.start));
    Answer answer{"Speichern unter", "key ctrl+a && xdotool type --delay 50 neu && xdotool key Return"};
    ASSERT_TRUE(RunDialog(name, AFX_IDS_SAVEFILE, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, FALSE, answer)) << c.start;
    EXPECT_TRUE(answer.sawTitle);
    EXPECT_EQ(answer.filterIndex, c.filter) << c.start;
    EXPECT_EQ(answer.wildcard, ToWx(MakeProjectFileDialogSpec(FALSE, name).wildcard));
    EXPECT_EQ(kv::os::WideToBytes(name.GetStdString()), dir.sub(c.expected)) << c.start;
  }
}

TEST(FileDialog, CancellingLeavesTheNameAsItWas) {
  kvtest::TempDir dir;
  CString name(dir.sub("bleibt.kvlprj"));
  Answer answer{"Speichern unter", "key Escape"};
  EXPECT_FALSE(RunDialog(name, AFX_IDS_SAVEFILE, OFN_OVERWRITEPROMPT, FALSE, answer));
  EXPECT_TRUE(answer.sawTitle);
  EXPECT_EQ(kv::os::WideToBytes(name.GetStdString()), dir.sub("bleibt.kvlprj"));
}

TEST(FileDialog, TheOpenDialogInEnglishReturnsTheChosenFileAsItIs) {
  ASSERT_TRUE(ActivateResourceModuleFile(CString(std::string(KV_BINARY_DIR) + "/language/english.res")));
  kvtest::TempDir dir;
  kvtest::WriteBytes(dir.sub("vorhanden.xkvlprj"), "<x/>");
  CString name;
  // Typing a path in GTK's open dialog opens its location field.
  Answer answer{"Open", "type --delay 50 '" + dir.sub("vorhanden.xkvlprj") + "' && sleep 0.3 && xdotool key Return"};
  const BOOL ok = RunDialog(name, AFX_IDS_OPENFILE, OFN_HIDEREADONLY | OFN_FILEMUSTEXIST, TRUE, answer);
  SetActiveResourceModule(nullptr);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(answer.sawTitle);
  EXPECT_EQ(answer.filterIndex, kFilterAllProjects);
  EXPECT_EQ(kv::os::WideToBytes(name.GetStdString()), dir.sub("vorhanden.xkvlprj"));
}
