// The real program's window closing, tray icon, -TRAY start and SIGTERM, on
// an X server without a window manager, with and without a tray host.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "KelvaroSession.h"

namespace kve2e {

// Adds the steps these tests share: a click on a window's middle, the list of processes left
// behind, and the ways into nested dialogs. The two opening helpers use ASSERT, which leaves only
// the helper itself, so a caller has to wrap them in ASSERT_NO_FATAL_FAILURE to stop as well.
class ClosingTest : public KelvaroSession {
 protected:
  using KelvaroSession::Click;
  // Needs the using line above: a Click declared here alone would hide the base's Click for what
  // the probe reports. A window at x 100 that is 24 wide is clicked at 112.
  void Click(const XWindowInfo& w, int button) { ClickAt(w.x + w.width / 2, w.y + w.height / 2, button); }

  // Processes of the test other than the tray host: what the program left.
  std::vector<pid_t> LeftOver() {
    // The session makes this process a subreaper, so a process whose own parent has ended is
    // listed here as a direct child. Call it after ExpectExit has reaped the program, or the
    // program itself is in the list.
    auto children = LiveChildrenOf(::getpid());
    if (m_trayHost) children.erase(std::remove(children.begin(), children.end(), m_trayHost->Pid()), children.end());
    return children;
  }

  // The new-backup wizard through the empty start page's invitation; with
  // the chooser, the folder chooser of its source above it.
  void OpenWizard(const ChildProcess& program, bool chooser) {
    const std::string invite = "Sicherung einrichten...", pick = "Ordner auswählen...";
    ProbeDump dump = WaitForProbe([&](const ProbeDump& d) { return d.Item("card-button", invite) != nullptr; },
                                  kHungWait, "the start page's invitation");
    const ProbeItem* button = dump.Item("card-button", invite);
    // WaitForProbe returns its last dump even when the time ran out, so the button can still be
    // missing here.
    ASSERT_TRUE(button) << dump.Texts();
    Click(*button);
    // The button has to be enabled, not just present, because a click on a disabled one has no
    // effect.
    dump = WaitForProbe(
        [&](const ProbeDump& d) {
          const ProbeWindow* b = d.Labelled(pick, "wxButton");
          return b && b->enabled;
        },
        kHungWait, "the wizard");
    const ProbeWindow* pickButton = dump.Labelled(pick, "wxButton");
    ASSERT_TRUE(pickButton) << dump.Texts();
    if (!chooser) return;
    Click(*pickButton);
    ASSERT_TRUE(WaitForDialog(program, "Ordner auswählen")) << "no folder chooser";
  }

  // The definitions page's "edit as text" dialog with a line it refuses,
  // and the message box that says so above it.
  void OpenTextDialogWithItsMessage(const ChildProcess& program) {
    const std::string editText = "Als Text bearbeiten...", apply = "Sicherungen übernehmen";
    constexpr unsigned kTextEditId = 2101;
    // Two entries are the least that make index 1 valid below; that second entry leads to the
    // definitions page.
    ProbeDump dump =
        WaitForProbe([](const ProbeDump& d) { return d.Items("nav").size() > 1; }, kHungWait, "the navigation");
    const auto entries = dump.Items("nav");
    ASSERT_GT(entries.size(), 1u) << dump.Texts();
    Click(*entries[1]);
    dump = WaitForProbe(
        [&](const ProbeDump& d) {
          const ProbeWindow* b = d.Labelled(editText, "wxButton");
          return b && b->enabled;
        },
        kHungWait, "the definitions page");
    const ProbeWindow* button = dump.Labelled(editText, "wxButton");
    ASSERT_TRUE(button) << dump.Texts();
    Click(*button);
    dump = WaitForProbe([&](const ProbeDump& d) { return d.Control(kTextEditId) && d.Labelled(apply, "wxButton"); },
                        kHungWait, "the text dialog");
    const ProbeWindow* edit = dump.Control(kTextEditId);
    ASSERT_TRUE(edit) << dump.Texts();
    // TypeInto selects everything first, so "kaputt" replaces the dialog's whole text instead of
    // being added to it.
    TypeInto(program, dump, *edit, "kaputt");
    // Looked up in the dump from before the typing, so the button must not move while the text is
    // entered.
    const ProbeWindow* ok = dump.Labelled(apply, "wxButton");
    ASSERT_TRUE(ok) << dump.Texts();
    Click(*ok);
    ASSERT_TRUE(WaitForDialog(program, "Kelvaro")) << "no message box above the dialog";
  }
};

TEST_F(ClosingTest, WithATrayHostTheCloseBoxHidesTheWindowAndTheTraysExitEndsTheProgram) {
  StartTrayHost();
  auto program = Start();
  const auto main = WaitForShownMainWindow(*program);
  ASSERT_TRUE(main);
  EXPECT_FALSE(TrayIcon(*program)) << "a tray icon while the window is shown";

  ASSERT_TRUE(m_x.SendCloseRequest(main->id));
  std::optional<XWindowInfo> icon;
  // The icon is looked for only once the window is hidden, so both hold in the same poll when the
  // wait succeeds.
  EXPECT_TRUE(WaitUntil([&] { return !IsShown(main->id) && (icon = TrayIcon(*program)); }, kHungWait));
  ASSERT_TRUE(icon) << "no icon in the tray";
  // Hiding has to last: a program that ends or shows its window again shortly afterwards passes
  // the wait above and fails here.
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(program->Running()) << "the close box ended the program";
  EXPECT_FALSE(IsShown(main->id));
  Screenshot("tray-hidden");

  // A click on the icon brings the window back and takes the icon away.
  Click(*icon, 1);
  EXPECT_TRUE(WaitUntil([&] { return IsShown(main->id) && !TrayIcon(*program); }, kHungWait));

  ASSERT_TRUE(m_x.SendCloseRequest(main->id));
  // The icon is looked up anew, since the first one was taken away and this one may sit at another
  // place.
  EXPECT_TRUE(WaitUntil([&] { return !IsShown(main->id) && (icon = TrayIcon(*program)); }, kHungWait));
  ASSERT_TRUE(icon);
  Click(*icon, 3);
  const auto menu = WaitForTrayMenu(*program);
  ASSERT_TRUE(menu) << "no tray menu";
  Screenshot("tray-menu");
  // "Beenden" is the lower of the two items.
  ClickAt(menu->x + menu->width / 2, menu->y + menu->height * 3 / 4);
  ExpectExit(*program, 0, kQuitBound);
  // ExpectExit has reaped the program by now, so what is listed here are processes it left, not
  // the program.
  EXPECT_TRUE(LeftOver().empty()) << "the program left a process behind";
  EXPECT_FALSE(TrayIcon(*program));
}

TEST_F(ClosingTest, WithoutATrayHostTheCloseBoxKeepsTheProgramReachable) {
  auto program = Start();
  const auto main = WaitForShownMainWindow(*program);
  ASSERT_TRUE(main);
  ASSERT_TRUE(m_x.SendCloseRequest(main->id));
  // Success means here that nothing happens, which no condition can wait for, hence a fixed pause.
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(program->Running()) << "the close box ended the program";
  // Minimising needs a window manager; without one the window stays where
  // it was, and it still takes commands.
  EXPECT_TRUE(IsShown(main->id)) << "the window went where nobody can reach it";
  PressKeys(main->id, "ctrl+s");
  const auto dialog = WaitForDialog(*program, "Speichern unter");
  ASSERT_TRUE(dialog) << "the window does not answer";
  // The close request came first: however late it was handled, it is done.
  EXPECT_TRUE(IsShown(main->id)) << "the window went where nobody can reach it";
  // The dialog goes first, so SIGTERM meets the plain main window; open dialogs at SIGTERM have
  // their own test below.
  EXPECT_TRUE(DismissWithEscape(*program, dialog->id));
  program->Signal(SIGTERM);
  ExpectExit(*program, 0, kQuitBound);
}

TEST_F(ClosingTest, WithCloseToTrayOffTheCloseBoxEndsTheProgram) {
  // Written before the start, so the program finds the value from the beginning.
  SetSetting(L"COptions", L"CloseToTray", 0);
  StartTrayHost();
  auto program = Start();
  const auto main = WaitForShownMainWindow(*program);
  ASSERT_TRUE(main);
  ASSERT_TRUE(m_x.SendCloseRequest(main->id));
  bool sawIcon = false;
  WaitUntil(
      [&] {
        // Once true it stays true, so an icon seen in one poll counts even if it is gone by the
        // next.
        sawIcon = sawIcon || TrayIcon(*program);
        return !program->Running();
      },
      kQuitBound);
  // Running has stored the exit code if the program ended during the wait, and then this returns
  // at once. The result of the wait itself is not used: a program that still runs is reported
  // here.
  ExpectExit(*program, 0, kHungWait);
  EXPECT_FALSE(sawIcon) << "a tray icon appeared although the program ended";
  EXPECT_EQ(GetDwordSetting(L"COptions", L"CloseToTray"), 0u);
}

TEST_F(ClosingTest, TheTraySwitchStartsInTheTrayOrReachableWithoutAHost) {
  // The turn with the host comes first, and its end removes the host, so the second turn finds no
  // tray.
  for (const bool withHost : {true, false}) {
    SCOPED_TRACE(withHost ? "with a tray host" : "without a tray host");
    if (withHost) StartTrayHost();
    auto program = Start({"-TRAY"});
    if (withHost) {
      bool everShown = false;
      std::optional<XWindowInfo> icon;
      WaitUntil(
          [&] {
            const auto main = MainWindow(*program);
            // Collected over all polls, so a window that flashes up before the icon appears is
            // noticed as well, provided a poll meets it.
            everShown = everShown || (main && main->viewable);
            return (icon = TrayIcon(*program)).has_value();
          },
          kHungWait);
      ASSERT_TRUE(icon) << "no icon in the tray";
      std::this_thread::sleep_for(1s);
      // A window that was never shown may not even exist on the server yet.
      const auto main = MainWindow(*program);
      EXPECT_FALSE(everShown || (main && main->viewable)) << "the window was shown";
      Click(*icon, 1);
      EXPECT_TRUE(WaitForShownMainWindow(*program, kHungWait)) << "a click on the icon did not bring the window";
      EXPECT_TRUE(WaitUntil([&] { return !TrayIcon(*program); }, kHungWait));
    } else {
      EXPECT_TRUE(WaitForShownMainWindow(*program)) << "without a tray the window must stay reachable";
    }
    program->Signal(SIGTERM);
    ExpectExit(*program, 0, kQuitBound);
    m_trayHost.reset();
  }
}

// Runs the program once for each state, brings it there, sends SIGTERM and checks exit code, saved
// settings and leftover processes. Each open dialog runs a loop of its own that has to end before
// the program can.
TEST_F(ClosingTest, SigtermEndsTheProgramAndKeepsItsWindowLayout) {
  constexpr uint32_t kTreeWidth = 345;
  const std::string damaged = m_dir.sub("damaged.xkvlprj");
  // The text stops inside a start tag, so loading it fails and the message box is the first thing
  // to wait for.
  kvtest::WriteBytes(damaged, "<?xml version=\"1.0\"?>\n<KelvaroProject><ProjektRoot TypeOf=\"ProjektRoot\"");
  enum class State { Shown, InTray, MessageBox, SaveDialog, Wizard, WizardChooser, MessageOverDialog };
  const struct {
    const char* what;
    State state;
  } cases[] = {
      {"window shown", State::Shown},
      {"hidden in the tray", State::InTray},
      {"a message box open", State::MessageBox},
      {"the save dialog open", State::SaveDialog},
      {"the wizard open", State::Wizard},
      // The chooser's loop runs inside the wizard's: both end, the inner first.
      {"the wizard's folder chooser open", State::WizardChooser},
      {"a message box above a dialog", State::MessageOverDialog},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Set anew for each case before the start: the 345 has to pass through the program and come
    // back in what it saves at its end.
    SetSetting(L"MainFrame", L"ProjektTreeSizeX", kTreeWidth);
    if (c.state == State::InTray) StartTrayHost();
    auto program = Start(c.state == State::MessageBox ? std::vector<std::string>{damaged} : std::vector<std::string>{});
    if (c.state == State::MessageBox) {
      ASSERT_TRUE(WaitForDialog(*program, "Kelvaro", kHungWait));
    } else {
      const auto main = WaitForShownMainWindow(*program);
      ASSERT_TRUE(main);
      if (c.state == State::InTray) {
        ASSERT_TRUE(m_x.SendCloseRequest(main->id));
        ASSERT_TRUE(WaitUntil([&] { return !IsShown(main->id) && TrayIcon(*program); }, kHungWait));
      } else if (c.state == State::SaveDialog) {
        PressKeys(main->id, "ctrl+s");
        ASSERT_TRUE(WaitForDialog(*program, "Speichern unter"));
      } else if (c.state == State::Wizard || c.state == State::WizardChooser) {
        ASSERT_NO_FATAL_FAILURE(OpenWizard(*program, c.state == State::WizardChooser));
      } else if (c.state == State::MessageOverDialog) {
        ASSERT_NO_FATAL_FAILURE(OpenTextDialogWithItsMessage(*program));
      }
    }
    // Whatever is in the file now was written at the end.
    std::this_thread::sleep_for(500ms);
    // remove returns false when there is no file, so the assertion also shows that a settings file
    // lay at this path.
    ASSERT_TRUE(std::filesystem::remove(SettingsPath()));
    program->Signal(SIGTERM);
    // Code 0 means that the program handled the signal and ended by itself; killed by it, WaitExit
    // would give 128 + 15 = 143.
    ExpectExit(*program, 0, kQuitBound);
    EXPECT_EQ(GetDwordSetting(L"MainFrame", L"ProjektTreeSizeX"), kTreeWidth);
    // This test never sets CloseToTray, so the 1 comes from the program's own saving.
    EXPECT_EQ(GetDwordSetting(L"COptions", L"CloseToTray"), 1u);
    EXPECT_TRUE(LeftOver().empty());
    m_trayHost.reset();
    // The removal above also took this value away; without it the tour would open in the next
    // case.
    SetSetting(L"Settings", L"Rundgang", 1);
  }
}

}  // namespace kve2e
