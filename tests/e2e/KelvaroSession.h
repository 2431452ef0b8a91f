#pragma once
// One test's sessions with the real program: starting Kelvaro from the build
// folder on the test's X server, finding its main window, its message boxes
// and its tray icon, sending it keys, clicks and close requests as a user and
// a window manager would, and reading the settings file it keeps.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "ProgramProbe.h"
#include "XSession.h"
#include "support/TempDir.h"

namespace kve2e {

using namespace std::chrono_literals;

// How long a wait for a state goes on before the test is taken to hang. It
// only ends a hung test: a loaded machine may take many times longer than an
// idle one, and each wait ends as soon as its state is reached.
inline constexpr std::chrono::milliseconds kHungWait = 60s;
// How long a quit may take here: a loaded machine takes seconds for the
// sanitizer's checks at the exit alone.
inline constexpr auto kQuitBound = kHungWait;

// The lines of a program's output in which GLib, GDK or GTK reported a
// CRITICAL (a failed check of the toolkit's own; the toolkit goes on, a user
// sees nothing, the program did something wrong).
std::vector<std::string> ToolkitCriticals(const std::string& output);

// Polls until the predicate holds or the time is up; the predicate's last value.
bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout,
               std::chrono::milliseconds step = 50ms);

class KelvaroSession : public testing::Test {
 protected:
  KelvaroSession();
  ~KelvaroSession() override;
  // Fails the test when a program it started logged a toolkit CRITICAL.
  void TearDown() override;

  // Starts the program; its output goes to the test's folder.
  std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& args = {});
  // Starts a tray host (trayer) and waits until it owns the tray selection.
  void StartTrayHost();
  // Starts a window manager (openbox) that activates and focuses new
  // windows, as a desktop does; it runs until the test ends.
  void StartWindowManager();

  // The program's main frame (shown or not), once it exists.
  std::optional<XWindowInfo> MainWindow(const ChildProcess& program);
  // Waits until the main frame is shown and has painted its header.
  std::optional<XWindowInfo> WaitForShownMainWindow(const ChildProcess& program,
                                                    std::chrono::milliseconds timeout = kHungWait);
  // The program's shown dialogs (message boxes, file dialogs).
  std::vector<XWindowInfo> ShownDialogs(const ChildProcess& program);
  std::optional<XWindowInfo> WaitForDialog(const ChildProcess& program, const std::string& title,
                                           std::chrono::milliseconds timeout = kHungWait);
  // Waits (5 s at most) until a menu of the program opens beside its main
  // window: a shown top-level window of its own that is neither the main
  // window nor a dialog.
  bool WaitForMenu(const ChildProcess& program, Window main);
  // The program's tray menu window, once it is open (within 5 s).
  std::optional<XWindowInfo> WaitForTrayMenu(const ChildProcess& program);
  // The program's icon inside the tray host, when it has one.
  std::optional<XWindowInfo> TrayIcon(const ChildProcess& program);
  bool IsShown(Window w);
  // The window's title now; empty when it is gone.
  std::string TitleOf(Window w);

  // Keys as xdotool names them ("ctrl+s", "Return"), to the window given
  // the keyboard focus first.
  void PressKeys(Window w, const std::string& keys);
  void TypeText(Window w, const std::string& text);
  // Escape to the dialog until the program shows no dialog; true once it
  // shows none. A dialog that has just come up can miss the key on a loaded
  // machine, and as a user would, the test presses it again (three times at
  // most, 5 s each).
  bool DismissWithEscape(const ChildProcess& program, Window dialog);
  void ClickAt(int x, int y, int button = 1);

  // The header bar's title as the program's probe reads it ("Name  ›  Page"
  // once a page is chosen).
  std::string HeaderTitle();
  // The header bar's pixels once a page is chosen (shortly after the start)
  // and they stopped changing.
  std::vector<uint32_t> SettledHeader(Window mainWindow);
  // Whether the header settles on these pixels within the time; a loaded
  // machine can hold a paint back past one settling.
  bool HeaderSettlesOn(Window mainWindow, const std::vector<uint32_t>& expected,
                       std::chrono::milliseconds timeout = kHungWait);

  // <build>/screenshots/e2e-<name>.png, for a person to look at.
  void Screenshot(const std::string& name);

  // The program's description of its windows now (its test probe answers
  // within the time, else the dump is empty and the test fails).
  ProbeDump Probe(std::chrono::milliseconds timeout = kHungWait);
  // Asks the probe until the predicate holds on its answer; the last answer.
  ProbeDump WaitForProbe(const std::function<bool(const ProbeDump&)>& pred, std::chrono::milliseconds timeout,
                         const std::string& what);
  // The X window of a top level the probe described (by the program's pid,
  // the title and the place).
  std::optional<XWindowInfo> XWindowOf(const ChildProcess& program, const ProbeDump& dump, const ProbeWindow& control);
  // A click in the middle of a control or a part, as the user makes it.
  void Click(const ProbeWindow& control) { ClickAt(control.CenterX(), control.CenterY()); }
  void Click(const ProbeItem& part) { ClickAt(part.CenterX(), part.CenterY()); }
  // Gives the control's window the keyboard focus, clicks into the control,
  // selects what it holds and types the text in its place.
  void TypeInto(const ChildProcess& program, const ProbeDump& dump, const ProbeWindow& control,
                const std::string& text);
  // Keys to the top level that holds the control.
  void PressKeysIn(const ChildProcess& program, const ProbeDump& dump, const ProbeWindow& control,
                   const std::string& keys);

  // The settings file the program reads and writes, and helpers on it.
  std::string SettingsPath() const;
  void SetSetting(const std::wstring& key, const std::wstring& name, uint32_t value);
  std::optional<uint32_t> GetDwordSetting(const std::wstring& key, const std::wstring& name);
  std::optional<std::wstring> GetTextSetting(const std::wstring& key, const std::wstring& name);

  // The application's key in the settings, and the names of its sections.
  static const std::wstring kAppKey;

  // Fails the test with the program's output when it did not end within the
  // time with the expected exit code.
  void ExpectExit(ChildProcess& program, int expectedCode, std::chrono::milliseconds timeout);

  // A copy of the sample project shipped with the program under the test's
  // folder.
  std::string CopySampleProject(const std::string& name);

  kvtest::TempDir m_dir;
  XSession m_x;
  std::string m_output;
  std::unique_ptr<ChildProcess> m_trayHost;
  std::unique_ptr<ChildProcess> m_windowManager;
  std::string m_probeDir;
  long m_probeRequest = 0;
};

}  // namespace kve2e
