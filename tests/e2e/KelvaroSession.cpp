/*
 * Runs the real program on an X server and looks at it from two sides: its windows as the server
 * lists them, and its controls as the program itself reports them through the probe's request and
 * answer files. Keys and clicks go out through xdotool, and nearly all waiting is polling with an
 * upper bound. The constructor sets the environment and the setting that a program needs, so it
 * has to run before any start. Programs write their output to one shared file, which ExpectExit
 * and TearDown search for toolkit errors.
 */
#include "KelvaroSession.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/os/Encoding.h"
#include "platform/os/SettingsStore.h"

namespace kve2e {

namespace {

const std::string kProgram = (std::string(KV_BINARY_DIR) + "/Kelvaro");
// The colour that WaitForShownMainWindow looks for near the window's corner as the sign that the
// header is painted.
constexpr uint32_t kHeaderColour = 0xF6F8FC;
constexpr int kHeaderHeight = 48;

std::string WindowId(Window w) { return std::to_string(static_cast<unsigned long>(w)); }

}  // namespace

const std::wstring KelvaroSession::kAppKey = L"Software\\Kelvaro\\Kelvaro";

// Asks the condition once more when the time is up, so a change between the last poll and the look
// at the clock still counts. Even a timeout of 0 asks at least once. The condition may run twice
// without a pause, so it must bear repeating.
bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout, std::chrono::milliseconds step) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= end) return pred();
    std::this_thread::sleep_for(step);
  }
  return true;
}

KelvaroSession::KelvaroSession() : m_output(m_dir.sub("program-output.txt")), m_probeDir(m_dir.sub("probe")) {
  std::filesystem::create_directories(m_probeDir);
  // Every program the test starts answers the test's probe requests.
  ::setenv("KELVARO_TEST_PROBE", m_probeDir.c_str(), 1);
  // Processes the program leaves behind become the test's children, where
  // a test can see them.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  // Only reported: ASSERT returns from the function and cannot be used in a constructor, so the
  // test body still runs without a server.
  EXPECT_TRUE(m_x.IsOpen()) << "no X server at DISPLAY";
  // The guided tour of a first run would open a window of its own.
  SetSetting(L"Settings", L"Rundgang", 1);
}

std::vector<std::string> ToolkitCriticals(const std::string& output) {
  // GLib writes "(Kelvaro:1234): Gtk-CRITICAL **: 08:01:02.345: message".
  std::vector<std::string> found;
  // For "a\nb" the lines are [0, 1) and [2, 3). The last one has no newline and ends at the size,
  // 3, so start becomes 4 and the loop ends.
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    const std::string line = output.substr(start, end - start);
    // The log domain before the dash is left open, so a Gdk-CRITICAL counts as well as a
    // Gtk-CRITICAL.
    if (line.find("-CRITICAL **") != std::string::npos) found.push_back(line);
    start = end + 1;
  }
  return found;
}

// Fails a test whose own checks all passed if any program it started logged a CRITICAL: the output
// file is opened for appending, so later starts keep the earlier lines.
void KelvaroSession::TearDown() {
  const auto criticals = ToolkitCriticals(kvtest::ReadBytes(m_output));
  if (criticals.empty()) return;
  std::string lines;
  for (const auto& line : criticals) lines += line + "\n";
  ADD_FAILURE() << "the program's standard error holds " << criticals.size() << " toolkit CRITICAL(s):\n" << lines;
}

// Letting go of the helpers kills and reaps them. The subreaper attribute belongs to the whole
// test process, so it is taken back for the tests that follow in the same run.
KelvaroSession::~KelvaroSession() {
  m_trayHost.reset();
  m_windowManager.reset();
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// Never returns null: after a failed spawn the object has no valid pid, and the failure is
// reported. The caller owns the program, and dropping the object kills it if it still runs.
std::unique_ptr<ChildProcess> KelvaroSession::Start(const std::vector<std::string>& args) {
  auto program = std::make_unique<ChildProcess>(kProgram, args, m_output);
  EXPECT_TRUE(program->Started()) << kProgram;
  return program;
}

void KelvaroSession::StartTrayHost() {
  m_trayHost = std::make_unique<ChildProcess>(
      "trayer", std::vector<std::string>{"--SetDockType", "true", "--edge", "bottom", "--expand", "false"});
  ASSERT_TRUE(m_trayHost->Started()) << "trayer";
  // A successful spawn does not yet mean there is a tray; programs can dock an icon only once the
  // host owns the selection.
  ASSERT_TRUE(WaitUntil([this] { return m_x.HasTrayHost(); }, kHungWait)) << "trayer did not take the tray selection";
}

void KelvaroSession::StartWindowManager() {
  // The option keeps openbox from connecting to a session manager.
  m_windowManager = std::make_unique<ChildProcess>("openbox", std::vector<std::string>{"--sm-disable"});
  ASSERT_TRUE(m_windowManager->Started()) << "openbox";
  ASSERT_TRUE(WaitUntil([this] { return m_x.HasWindowManager(); }, kHungWait)) << "openbox did not take the screen";
}

// Goes by owner, type and size, not by the title, which changes with the project's state. A hidden
// window is returned too, so callers look at viewable themselves.
std::optional<XWindowInfo> KelvaroSession::MainWindow(const ChildProcess& program) {
  for (const auto& w : m_x.TopLevels())
    if (w.pid == program.Pid() && w.type == "NORMAL" && w.width >= 600 && w.height >= 400) return w;
  return std::nullopt;
}

// Takes any shown window of the program for the menu if it is not main, not a dialog and wider
// than 50 pixels. Another such window that is already open makes it return true at once.
bool KelvaroSession::WaitForMenu(const ChildProcess& program, Window main) {
  return WaitUntil(
      [&] {
        for (const auto& w : m_x.TopLevels())
          if (w.pid == program.Pid() && w.viewable && w.id != main && w.type != "DIALOG" && w.width > 50) return true;
        return false;
      },
      kHungWait);
}

// When Describe has no answer the window counts as not shown, so waiting for it to hide ends in
// that case too.
bool KelvaroSession::IsShown(Window w) {
  const auto info = m_x.Describe(w);
  return info && info->viewable;
}

std::string KelvaroSession::TitleOf(Window w) {
  const auto info = m_x.Describe(w);
  return info ? info->name : std::string();
}

std::optional<XWindowInfo> KelvaroSession::WaitForShownMainWindow(const ChildProcess& program,
                                                                  std::chrono::milliseconds timeout) {
  std::optional<XWindowInfo> found;
  WaitUntil(
      [&] {
        found = MainWindow(program);
        if (!found || !found->viewable) return false;
        // A window can be viewable before anything is drawn in it; the pixel at (2, 2) has the
        // header's colour only after painting.
        const auto corner = m_x.Capture(found->id, 2, 2, 1, 1);
        return corner.size() == 1 && corner[0] == kHeaderColour;
      },
      timeout);
  // After a timeout a viewable window is still returned even if the header colour never came; only
  // a hidden one is dropped. A result therefore promises a shown window, not a painted one.
  if (found && !found->viewable) found.reset();
  return found;
}

std::vector<XWindowInfo> KelvaroSession::ShownDialogs(const ChildProcess& program) {
  std::vector<XWindowInfo> result;
  for (const auto& w : m_x.TopLevels())
    if (w.pid == program.Pid() && w.viewable && w.type == "DIALOG") result.push_back(w);
  return result;
}

// The title has to match as a whole. If several dialogs have it, the first in the server's list is
// taken.
std::optional<XWindowInfo> KelvaroSession::WaitForDialog(const ChildProcess& program, const std::string& title,
                                                         std::chrono::milliseconds timeout) {
  std::optional<XWindowInfo> found;
  WaitUntil(
      [&] {
        for (const auto& w : ShownDialogs(program))
          if (w.name == title) {
            found = w;
            return true;
          }
        return false;
      },
      timeout);
  return found;
}

std::optional<XWindowInfo> KelvaroSession::WaitForTrayMenu(const ChildProcess& program) {
  std::optional<XWindowInfo> found;
  WaitUntil(
      [&] {
        for (const auto& w : m_x.TopLevels())
          if (w.pid == program.Pid() && w.viewable && (w.type == "POPUP_MENU" || w.type == "DROPDOWN_MENU")) {
            found = w;
            return true;
          }
        return false;
      },
      kHungWait);
  return found;
}

std::optional<XWindowInfo> KelvaroSession::TrayIcon(const ChildProcess& program) {
  // Only the host from StartTrayHost is searched, so without it the answer is nothing.
  if (!m_trayHost) return std::nullopt;
  for (const auto& top : m_x.TopLevels()) {
    if (top.pid != m_trayHost->Pid()) continue;
    // The icon is the program's window embedded in the host's panel.
    for (const auto& w : m_x.Descendants(top.id))
      if (w.pid == program.Pid() && w.viewable) return w;
  }
  return std::nullopt;
}

// xdotool sends keys without a window argument to whatever has the focus, as a keyboard does. So
// the focus is set first, and --sync waits until it has arrived; otherwise the keys could go to
// another window.
void KelvaroSession::PressKeys(Window w, const std::string& keys) {
  EXPECT_EQ(RunTool({"xdotool", "windowfocus", "--sync", WindowId(w)}), 0) << "focus " << w;
  EXPECT_EQ(RunTool({"xdotool", "key", "--clearmodifiers", keys}), 0) << keys;
}

// The text goes to the control that has the focus inside the window and does not replace its
// content first, unlike TypeInto.
void KelvaroSession::TypeText(Window w, const std::string& text) {
  EXPECT_EQ(RunTool({"xdotool", "windowfocus", "--sync", WindowId(w)}), 0) << "focus " << w;
  EXPECT_EQ(RunTool({"xdotool", "type", "--delay", "20", text}), 0) << text;
}

// True means that the program shows no dialog at all, not just that this one is gone. With another
// dialog open beneath it, the result is false even though Escape closed this one.
bool KelvaroSession::DismissWithEscape(const ChildProcess& program, Window dialog) {
  // A lost key is sent again; the last try waits as long as a loaded machine needs.
  for (int attempt = 0; attempt < 3 && IsShown(dialog); ++attempt) {
    PressKeys(dialog, "Escape");
    // The three tries wait 5 s, 5 s and kHungWait.
    if (WaitUntil([&] { return ShownDialogs(program).empty(); }, attempt < 2 ? 5s : kHungWait)) return true;
  }
  return ShownDialogs(program).empty();
}

// Coordinates count from the corner of the screen, not of a window. Move and click share one
// xdotool call, so no second process has to start between them.
void KelvaroSession::ClickAt(int x, int y, int button) {
  EXPECT_EQ(RunTool({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", std::to_string(button)}),
            0);
}

std::string KelvaroSession::HeaderTitle() {
  const ProbeDump dump = Probe();
  const ProbeItem* title = dump.Item("title");
  return title ? title->text : std::string();
}

// Returns the header's pixels once they have stopped changing, so that two states can be compared
// exactly. The width is read once at the start, so the window must keep its size meanwhile.
std::vector<uint32_t> KelvaroSession::SettledHeader(Window mainWindow) {
  const auto info = m_x.Describe(mainWindow);
  if (!info) return {};
  // The first page is chosen a moment after the project shows, and on a
  // loaded machine building that page can hold the header still for longer
  // than a settling takes: so wait until its title names a page ("Name  ›
  // Page") before the pixels count.
  EXPECT_TRUE(WaitUntil([&] { return HeaderTitle().find("\u203A") != std::string::npos; }, kHungWait, 100ms))
      << "no page was chosen; the header's title is \"" << HeaderTitle() << "\"";
  std::vector<uint32_t> last = m_x.Capture(mainWindow, 0, 0, info->width, kHeaderHeight);
  const auto end = std::chrono::steady_clock::now() + kHungWait;
  // Counts equal neighbours in a row. Captures A A B B B B give 1, 0, 1, 2, 3 and end the loop;
  // the change to B starts the count again. The shortest settling thus takes three pauses of 250
  // ms.
  int same = 0;
  while (same < 3 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(250ms);
    auto now = m_x.Capture(mainWindow, 0, 0, info->width, kHeaderHeight);
    same = now == last ? same + 1 : 0;
    last = std::move(now);
  }
  EXPECT_EQ(same, 3) << "the header kept changing";
  return last;
}

// Tries at least once. The time is checked only between settlings, so the call can last longer
// than timeout by a whole settling.
bool KelvaroSession::HeaderSettlesOn(Window mainWindow, const std::vector<uint32_t>& expected,
                                     std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  do {
    if (SettledHeader(mainWindow) == expected) return true;
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

void KelvaroSession::Screenshot(const std::string& name) {
  const std::string folder = (std::string(KV_BINARY_DIR) + "/screenshots");
  std::filesystem::create_directories(folder);
  // The result is not checked: a picture that could not be taken does not fail the test.
  RunTool({"import", "-window", "root", folder + "/e2e-" + name + ".png"});
}

ProbeDump KelvaroSession::Probe(std::chrono::milliseconds timeout) {
  // Each request has its own number, so a late answer to request 6, dump-6, is not taken for the
  // answer to request 7.
  const long number = ++m_probeRequest;
  const std::string answer = m_probeDir + "/dump-" + std::to_string(number);
  {
    const std::string scratch = m_probeDir + "/request.tmp";
    // The unnamed stream is closed at the end of this statement, so the number is in the file
    // before the rename. The rename within one folder then shows the request whole, never half
    // written.
    std::ofstream(scratch) << number << "\n";
    std::filesystem::rename(scratch, m_probeDir + "/request");
  }
  if (!WaitUntil([&] { return std::filesystem::exists(answer); }, timeout, 20ms)) {
    ADD_FAILURE() << "the program's probe did not answer";
    return {};
  }
  ProbeDump dump = ParseProbeDump(kvtest::ReadBytes(answer));
  std::filesystem::remove(answer);
  return dump;
}

// After a timeout the failure is reported and the last dump returned all the same, so callers
// check what they look up in it. Probe waits with its own limit, so a program that does not answer
// can stretch the total time.
ProbeDump KelvaroSession::WaitForProbe(const std::function<bool(const ProbeDump&)>& pred,
                                       std::chrono::milliseconds timeout, const std::string& what) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    ProbeDump dump = Probe();
    if (pred(dump)) return dump;
    if (std::chrono::steady_clock::now() >= end) {
      ADD_FAILURE() << "waited " << timeout.count() << " ms for " << what << "; the program shows:\n" << dump.Texts();
      return dump;
    }
    std::this_thread::sleep_for(100ms);
  }
}

std::optional<XWindowInfo> KelvaroSession::XWindowOf(const ChildProcess& program, const ProbeDump& dump,
                                                     const ProbeWindow& control) {
  // top is an index into the dump's windows, so the control and the dump have to belong together;
  // an index outside the list gives no window.
  if (control.top < 0 || static_cast<std::size_t>(control.top) >= dump.windows.size()) return std::nullopt;
  const ProbeWindow& top = dump.windows[static_cast<std::size_t>(control.top)];
  // The title can change between the probe and the X server's copy of it
  // (the window marks unsaved changes in its title a tick after a key), so a
  // name that does not match yet is given a moment; failing that, the one
  // shown window of the program with the probe's size is the one.
  std::optional<XWindowInfo> best, sized;
  int sizedCount = 0;
  const auto end = std::chrono::steady_clock::now() + 2s;
  for (;;) {
    best.reset();
    sized.reset();
    sizedCount = 0;
    for (const auto& w : m_x.TopLevels()) {
      if (w.pid != program.Pid() || !w.viewable) continue;
      if (w.name == top.label && w.width == top.width && w.height == top.height) return w;
      if (w.name == top.label) best = w;
      if (w.width == top.width && w.height == top.height) {
        sized = w;
        ++sizedCount;
      }
    }
    // A matching title with another size is enough to stop after this pass. A match by size alone
    // waits out the 2 s, since the right title may still arrive.
    if (best || std::chrono::steady_clock::now() >= end) break;
    std::this_thread::sleep_for(50ms);
  }
  if (best) return best;
  // Size alone decides only when it is unique: with two shown windows of 400 x 300 the result is
  // nothing rather than a guess.
  if (sizedCount == 1) return sized;
  return std::nullopt;
}

void KelvaroSession::TypeInto(const ChildProcess& program, const ProbeDump& dump, const ProbeWindow& control,
                              const std::string& text) {
  const auto top = XWindowOf(program, dump, control);
  ASSERT_TRUE(top) << "no window for " << control.label;
  EXPECT_EQ(RunTool({"xdotool", "windowfocus", "--sync", WindowId(top->id)}), 0);
  // windowfocus reaches only the top-level window; the click moves the focus to the control inside
  // it, where ctrl+a then selects the old text.
  Click(control);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(RunTool({"xdotool", "key", "--clearmodifiers", "ctrl+a"}), 0);
  // Typing an empty text would press no key and leave the selected old text in place, so BackSpace
  // deletes it.
  if (text.empty())
    EXPECT_EQ(RunTool({"xdotool", "key", "--clearmodifiers", "BackSpace"}), 0);
  else
    EXPECT_EQ(RunTool({"xdotool", "type", "--delay", "10", text}), 0) << text;
}

// Focuses the window that holds the control but does not click the control, so the keys go to
// whichever control has the focus there.
void KelvaroSession::PressKeysIn(const ChildProcess& program, const ProbeDump& dump, const ProbeWindow& control,
                                 const std::string& keys) {
  const auto top = XWindowOf(program, dump, control);
  ASSERT_TRUE(top) << "no window for " << control.label;
  PressKeys(top->id, keys);
}

std::string KelvaroSession::SettingsPath() const { return kv::os::WideToBytes(kv::os::SettingsStore::DefaultPath()); }

void KelvaroSession::SetSetting(const std::wstring& key, const std::wstring& name, uint32_t value) {
  kv::os::SettingsStore store(kv::os::SettingsStore::DefaultPath());
  ASSERT_TRUE(store.SetValue(kAppKey + L"\\" + key, name, kv::os::SettingValue::Dword(value)));
}

std::optional<uint32_t> KelvaroSession::GetDwordSetting(const std::wstring& key, const std::wstring& name) {
  kv::os::SettingsStore store(kv::os::SettingsStore::DefaultPath());
  kv::os::SettingValue value;
  // A missing value and one of another type both give nothing. A stored 0 is a result that holds
  // 0, so testing the optional for truth tells only whether the value exists.
  if (!store.GetValue(kAppKey + L"\\" + key, name, value) || value.type != kv::os::SettingType::Dword)
    return std::nullopt;
  return value.number;
}

std::optional<std::wstring> KelvaroSession::GetTextSetting(const std::wstring& key, const std::wstring& name) {
  kv::os::SettingsStore store(kv::os::SettingsStore::DefaultPath());
  kv::os::SettingValue value;
  if (!store.GetValue(kAppKey + L"\\" + key, name, value) || value.type != kv::os::SettingType::String)
    return std::nullopt;
  return value.text;
}

void KelvaroSession::ExpectExit(ChildProcess& program, int expectedCode, std::chrono::milliseconds timeout) {
  const auto code = program.WaitExit(timeout);
  // The program is left running here; its ChildProcess kills it when the object goes.
  if (!code) {
    ADD_FAILURE() << "Kelvaro still runs after " << timeout.count() << " ms\n" << kvtest::ReadBytes(m_output);
    return;
  }
  // Read after the exit, so the program's last lines are in it. Earlier programs of the same test
  // wrote to the same file, so their failed assertions count here too.
  const std::string output = kvtest::ReadBytes(m_output);
  EXPECT_EQ(*code, expectedCode) << output;
  // The program logs a failed toolkit assertion instead of showing it.
  EXPECT_EQ(output.find("toolkit assertion"), std::string::npos) << output;
}

// Tests get a copy in their own folder, so the project in the source tree stays as it is.
// copy_file throws when the target exists, so a name can be used once per test.
std::string KelvaroSession::CopySampleProject(const std::string& name) {
  const std::string path = m_dir.sub(name);
  std::filesystem::copy_file((std::string(KV_SOURCE_DIR) + "/Projekt/Backupprogramm.xkvlprj"), path);
  return path;
}

}  // namespace kve2e
