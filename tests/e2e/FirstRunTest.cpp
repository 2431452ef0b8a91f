// The real program's first run from a fresh home: the guided tour opens by
// itself beside the main window, the keys walk it to its end, and the next
// start opens it no more. While it has the focus, the program's shortcuts
// work as they do in the main window.
#include <signal.h>

#include <thread>

#include "KelvaroSession.h"
#include "platform/os/SettingsStore.h"

namespace kve2e {

class FirstRunTest : public KelvaroSession {
 protected:
  std::optional<XWindowInfo> TourWindow(const ChildProcess& program) {
    for (const auto& w : m_x.TopLevels())
      if (w.pid == program.Pid() && w.viewable && w.name == "Rundgang durch Kelvaro") return w;
    return std::nullopt;
  }
  void ForgetTheTour() {
    kv::os::SettingsStore store(kv::os::SettingsStore::DefaultPath());
    ASSERT_TRUE(store.DeleteValue(kAppKey + L"\\Settings", L"Rundgang"));
  }
};

TEST_F(FirstRunTest, TheTourOpensOnceByItselfAndTheRightKeyWalksItToItsEnd) {
  // A home in which the program never ran: no "Rundgang" at all.
  ForgetTheTour();
  ASSERT_FALSE(GetDwordSetting(L"Settings", L"Rundgang"));
  auto program = Start();
  ASSERT_TRUE(WaitForShownMainWindow(*program));
  std::optional<XWindowInfo> tour;
  ASSERT_TRUE(WaitUntil([&] { return (tour = TourWindow(*program)).has_value(); }, kHungWait))
      << "no tour on the first run";
  EXPECT_EQ(GetDwordSetting(L"Settings", L"Rundgang"), std::optional<uint32_t>(1));
  // Above the main window, where the user sees it (top levels come bottom to
  // top), and it stays there.
  const auto tourAbove = [&] {
    int mainAt = -1, tourAt = -1, i = 0;
    for (const auto& w : m_x.TopLevels()) {
      if (w.id == tour->id) tourAt = i;
      if (MainWindow(*program) && w.id == MainWindow(*program)->id) mainAt = i;
      ++i;
    }
    return tourAt > mainAt;
  };
  EXPECT_TRUE(WaitUntil(tourAbove, kHungWait)) << "the tour lies below the main window";
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(tourAbove()) << "the tour went below the main window";
  Screenshot("first-run-tour");

  for (int i = 0; i < 4; ++i) {
    PressKeys(tour->id, "Right");
    std::this_thread::sleep_for(150ms);
    ASSERT_TRUE(IsShown(tour->id)) << "closed after " << i + 1 << " presses";
  }
  PressKeys(tour->id, "Right");
  EXPECT_TRUE(WaitUntil([&] { return !TourWindow(*program); }, kHungWait)) << "the fifth Right did not close the tour";
  EXPECT_TRUE(program->Running());
  program->Signal(SIGTERM);
  ExpectExit(*program, 0, kQuitBound);

  auto again = Start();
  ASSERT_TRUE(WaitForShownMainWindow(*again));
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(TourWindow(*again)) << "the tour opened on the second run";
  EXPECT_EQ(GetDwordSetting(L"Settings", L"Rundgang"), std::optional<uint32_t>(1));
  again->Signal(SIGTERM);
  ExpectExit(*again, 0, kQuitBound);
}

// The tour of the very first start takes the keyboard focus, under a window
// manager that activates new windows as a desktop does: Ctrl+S and Ctrl+Q
// reach the program all the same.
TEST_F(FirstRunTest, TheShortcutsWorkWhileTheTourHasTheFocus) {
  ForgetTheTour();
  StartWindowManager();
  auto program = Start();
  ASSERT_TRUE(WaitForShownMainWindow(*program));
  std::optional<XWindowInfo> tour;
  ASSERT_TRUE(WaitUntil([&] { return (tour = TourWindow(*program)).has_value(); }, kHungWait))
      << "no tour on the first run";
  std::this_thread::sleep_for(500ms);

  PressKeys(tour->id, "ctrl+s");
  const auto dialog = WaitForDialog(*program, "Speichern unter");
  ASSERT_TRUE(dialog) << "Ctrl+S in the tour did nothing";
  EXPECT_TRUE(DismissWithEscape(*program, dialog->id));
  ASSERT_TRUE(TourWindow(*program)) << "the tour closed with the save dialog";

  // Nothing changed: Ctrl+Q ends the program without a question.
  PressKeys(tour->id, "ctrl+q");
  ExpectExit(*program, 0, kQuitBound);
}

}  // namespace kve2e
