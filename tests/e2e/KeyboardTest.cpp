// The real program's shortcuts from the first key, under a window manager
// that activates a new window as a desktop does: nothing needs a click
// first, at the start, after a dialog closed and after a page change that
// took away the control that had the focus.
#include <thread>

#include "KelvaroSession.h"

namespace kve2e {

class KeyboardTest : public KelvaroSession {};

TEST_F(KeyboardTest, CtrlSAndCtrlQWorkAtOnceUnderAWindowManager) {
  StartWindowManager();
  auto program = Start();
  const auto main = WaitForShownMainWindow(*program);
  ASSERT_TRUE(main);
  SettledHeader(main->id);

  // The keys need a window with the focus, but Enter presses no button.
  PressKeys(main->id, "Return");
  std::this_thread::sleep_for(700ms);
  EXPECT_TRUE(ShownDialogs(*program).empty()) << "Enter pressed a button of the start page";

  PressKeys(main->id, "ctrl+s");
  const auto dialog = WaitForDialog(*program, "Speichern unter");
  ASSERT_TRUE(dialog) << "the first Ctrl+S did nothing";
  // The keys are handled in order: however late, anything Enter opened is
  // shown by now.
  EXPECT_EQ(ShownDialogs(*program).size(), 1u) << "Enter pressed a button of the start page";
  EXPECT_TRUE(DismissWithEscape(*program, dialog->id));

  // Tab puts the focus on a control of the start page; the next page takes
  // that control away with its page.
  PressKeys(main->id, "Tab");
  std::this_thread::sleep_for(300ms);
  const ProbeDump dump = Probe();
  const auto entries = dump.Items("nav");
  ASSERT_GE(entries.size(), 3u);
  Click(*entries[2]);
  WaitForProbe(
      [](const ProbeDump& d) {
        const auto now = d.Items("nav");
        return now.size() > 2 && now[2]->value == "selected";
      },
      kHungWait, "the history page");
  std::this_thread::sleep_for(300ms);

  // Nothing changed: Ctrl+Q ends the program without a question.
  PressKeys(main->id, "ctrl+q");
  ExpectExit(*program, 0, kQuitBound);
}

}  // namespace kve2e
