// The icon in the notification area: present only while a tray host runs on
// the display, installed and removed for real in the host (trayer), a click
// and the menu's choices reaching the main window as posted commands, in
// German and English.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <sys/wait.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/taskbar.h>
#include <wx/timer.h>
#include <wx/image.h>
#include <wx/uiaction.h>

#include <chrono>
#include <filesystem>
#include <cstdio>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "GuiTestSupport.h"
#include "TrayHost.h"
#include "app/DesktopNotes.h"
#include "app/TrayIcon.h"
#include "framework/ui/DesignIds.h"
#include "framework/ui/WxText.h"
#include "framework/util/LangText.h"
#include "framework/util/ProgramFolders.h"
#include "support/EnvGuard.h"
#include "support/TempDir.h"

extern char** environ;

namespace {

using kvgui::TrayHost;
using std::chrono::milliseconds;

// A program of the test's, stopped when the object goes; its standard
// output goes to a file when one is named.
class Child {
 public:
  Child(std::vector<std::string> args, const std::string& outFile = std::string()) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!outFile.empty())
      posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) m_pid = 0;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGTERM);
    ::waitpid(m_pid, nullptr, 0);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  bool Started() const { return m_pid > 0; }
  pid_t Pid() const { return m_pid; }

 private:
  pid_t m_pid = 0;
};

std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> lines;
  std::string text = kvtest::Exists(path) ? kvtest::ReadBytes(path) : std::string();
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) break;  // a line still being written
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return lines;
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  size_t pos = 0;
  for (;;) {
    const size_t tab = line.find('\t', pos);
    fields.push_back(line.substr(pos, tab == std::string::npos ? std::string::npos : tab - pos));
    if (tab == std::string::npos) return fields;
    pos = tab + 1;
  }
}

// The window the host embedded our icon in, in screen coordinates: among the
// windows below trayer's panel, the one named after this program (the
// toolkit names the icon's window so; the program's other windows of that
// name live elsewhere in the tree).
std::optional<wxRect> FindEmbeddedIcon() {
  FILE* pipe = ::popen("xwininfo -root -tree 2>/dev/null", "r");
  if (!pipe) return std::nullopt;
  std::string tree;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, pipe)) tree.append(buf, n);
  ::pclose(pipe);
  const std::regex icon("\"" + std::string(program_invocation_short_name) +
                        "\": \\([^)]*\\)\\s+(\\d+)x(\\d+)[+-]-?\\d+[+-]-?\\d+\\s+\\+(-?\\d+)\\+(-?\\d+)");
  size_t panelIndent = std::string::npos;
  size_t pos = 0;
  while (pos < tree.size()) {
    size_t end = tree.find('\n', pos);
    if (end == std::string::npos) end = tree.size();
    const std::string line = tree.substr(pos, end - pos);
    pos = end + 1;
    const size_t indent = line.find_first_not_of(' ');
    if (indent == std::string::npos) continue;
    if (line.find("\"panel\"") != std::string::npos) {
      panelIndent = indent;
      continue;
    }
    if (panelIndent == std::string::npos) continue;
    if (indent <= panelIndent) {
      panelIndent = std::string::npos;  // left the panel's subtree
      continue;
    }
    std::smatch m;
    if (std::regex_search(line, m, icon))
      return wxRect(std::stoi(m[3]), std::stoi(m[4]), std::stoi(m[1]), std::stoi(m[2]));
  }
  return std::nullopt;
}

// The icon once the host has placed it at its size.
bool IconPlaced() {
  const std::optional<wxRect> r = FindEmbeddedIcon();
  return r && r->width >= 16 && r->height >= 16;
}

// A shown frame that records the menu commands posted to it.
struct TrayTest : testing::Test {
  wxFrame* frame = new wxFrame(nullptr, wxID_ANY, "Kelvaro-Fenster", wxPoint(200, 100), wxSize(400, 300));
  std::vector<std::pair<UINT, wxObject*>> commands;  // design id, event object

  TrayTest() {
    frame->Bind(wxEVT_MENU,
                [this](wxCommandEvent& e) { commands.emplace_back(DesignIdFromWx(e.GetId()), e.GetEventObject()); });
    frame->Show();
    kvgui::Pump();
  }
  ~TrayTest() override {
    SetActiveResourceModule(nullptr);
    if (frame) frame->Destroy();
    kvgui::Pump();
  }
  std::vector<UINT> Ids() const {
    std::vector<UINT> ids;
    for (const auto& c : commands) ids.push_back(c.first);
    return ids;
  }
  static void Click(const wxRect& r, wxMouseButton button = wxMOUSE_BTN_LEFT) {
    wxUIActionSimulator sim;
    sim.MouseMove(r.x + r.width / 2, r.y + r.height / 2);
    kvgui::Pump(milliseconds(100));
    sim.MouseClick(button);
  }
};

void SwitchToEnglish() {
  CString error;
  ASSERT_TRUE(ActivateResourceModuleFile(CString(std::string(KV_BINARY_DIR) + "/language/english.res"), &error));
  ASSERT_FALSE(IsGermanUI());
}

}  // namespace

TEST_F(TrayTest, TheTrayIsAvailableExactlyWhileAHostRuns) {
  EXPECT_FALSE(CTrayIcon::IsAvailable());  // a bare X server has no tray
  {
    TrayHost host;
    ASSERT_TRUE(host.Started());
    EXPECT_TRUE(kvgui::PumpUntil([] { return CTrayIcon::IsAvailable(); }));
    host.Stop();
    // Asked anew each time: a host that goes away is noticed in the same process.
    EXPECT_TRUE(kvgui::PumpUntil([] { return !CTrayIcon::IsAvailable(); }));
  }
}

TEST_F(TrayTest, ShowInstallsTheIconInTheHostAndRemoveTakesItAway) {
  TrayHost host;
  ASSERT_TRUE(kvgui::PumpUntil([] { return CTrayIcon::IsAvailable(); }));
  CTrayIcon tray(frame);
  EXPECT_FALSE(tray.IsShown());
  EXPECT_FALSE(tray.GetTaskBarIcon()->IsIconInstalled());
  tray.Remove();  // nothing shown: nothing to do
  EXPECT_FALSE(tray.IsShown());

  ASSERT_TRUE(tray.Show());
  EXPECT_TRUE(tray.IsShown());
  EXPECT_TRUE(tray.GetTaskBarIcon()->IsIconInstalled());
  ASSERT_TRUE(kvgui::PumpUntil([] { return IconPlaced(); }));
  const wxRect first = *FindEmbeddedIcon();
  EXPECT_GE(first.width, 16);
  kvgui::TakeScreenshot("tray-icon-shown");

  // Showing again brings the one icon up to date instead of adding a second.
  ASSERT_TRUE(tray.Show());
  kvgui::Pump(milliseconds(300));
  ASSERT_TRUE(FindEmbeddedIcon().has_value());
  EXPECT_EQ(*FindEmbeddedIcon(), first);

  tray.Remove();
  EXPECT_FALSE(tray.IsShown());
  EXPECT_FALSE(tray.GetTaskBarIcon()->IsIconInstalled());
  EXPECT_TRUE(kvgui::PumpUntil([] { return !FindEmbeddedIcon().has_value(); }));

  // And back, as after a second close to the tray.
  ASSERT_TRUE(tray.Show());
  EXPECT_TRUE(kvgui::PumpUntil([] { return IconPlaced(); }));
}

TEST_F(TrayTest, AClickOnTheIconPostsRestoreToTheTarget) {
  TrayHost host;
  ASSERT_TRUE(kvgui::PumpUntil([] { return CTrayIcon::IsAvailable(); }));
  CTrayIcon tray(frame);
  ASSERT_TRUE(tray.Show());
  ASSERT_TRUE(kvgui::PumpUntil([] { return IconPlaced(); }));
  kvgui::Pump(milliseconds(200));

  Click(*FindEmbeddedIcon());
  ASSERT_TRUE(kvgui::PumpUntil([&] { return !commands.empty(); }));
  kvgui::Pump(milliseconds(200));
  EXPECT_EQ(Ids(), std::vector<UINT>{ID_TRAY_RESTORE});
  EXPECT_EQ(commands[0].second, frame);

  // The toolkit's click events each post once, and only later: the command
  // must not run inside the icon's own handler.
  for (wxEventType type : {wxEVT_TASKBAR_LEFT_DOWN, wxEVT_TASKBAR_LEFT_DCLICK}) {
    commands.clear();
    wxTaskBarIconEvent event(type, tray.GetTaskBarIcon());
    tray.GetTaskBarIcon()->ProcessEvent(event);
    EXPECT_TRUE(commands.empty()) << "ran at once for event type " << type;
    kvgui::Pump(milliseconds(50));
    EXPECT_EQ(Ids(), std::vector<UINT>{ID_TRAY_RESTORE}) << "event type " << type;
  }
  // Other mouse events on the icon are no command.
  commands.clear();
  for (wxEventType type : {wxEVT_TASKBAR_MOVE, wxEVT_TASKBAR_RIGHT_UP, wxEVT_TASKBAR_RIGHT_DCLICK}) {
    wxTaskBarIconEvent event(type, tray.GetTaskBarIcon());
    tray.GetTaskBarIcon()->ProcessEvent(event);
  }
  kvgui::Pump(milliseconds(50));
  EXPECT_TRUE(commands.empty());
}

TEST_F(TrayTest, TheMenusItemsInBothLanguages) {
  const struct {
    bool english;
    std::vector<std::pair<UINT, std::wstring>> items;
  } cases[] = {
      {false, {{ID_TRAY_RESTORE, L"Fenster wiederherstellen"}, {0, L""}, {ID_TRAY_EXIT, L"Beenden"}}},
      {true, {{ID_TRAY_RESTORE, L"Restore window"}, {0, L""}, {ID_TRAY_EXIT, L"Exit"}}},
  };
  for (const auto& c : cases) {
    if (c.english) SwitchToEnglish();
    const std::vector<TrayMenuItem> items = CTrayIcon::GetMenuItems();
    ASSERT_EQ(items.size(), c.items.size());
    std::unique_ptr<wxMenu> menu(CTrayIcon::CreateMenu());
    ASSERT_EQ(menu->GetMenuItemCount(), c.items.size());
    for (size_t i = 0; i < items.size(); ++i) {
      EXPECT_EQ(items[i].nID, c.items[i].first);
      EXPECT_EQ(items[i].strText.GetStdString(), c.items[i].second);
      EXPECT_EQ(items[i].bDefault, items[i].nID == ID_TRAY_RESTORE);
      const wxMenuItem* shown = menu->FindItemByPosition(i);
      if (c.items[i].first == 0) {
        EXPECT_TRUE(shown->IsSeparator());
      } else {
        EXPECT_EQ(shown->GetId(), WxIdFromDesign(c.items[i].first));
        EXPECT_EQ(FromWx(shown->GetItemLabelText()).GetStdString(), c.items[i].second);
      }
    }
  }
}

TEST_F(TrayTest, MenuLookAfterARightClickAndItsChoicesReachingTheTarget) {
  TrayHost host;
  ASSERT_TRUE(kvgui::PumpUntil([] { return CTrayIcon::IsAvailable(); }));
  CTrayIcon tray(frame);
  ASSERT_TRUE(tray.Show());
  ASSERT_TRUE(kvgui::PumpUntil([] { return IconPlaced(); }));
  kvgui::Pump(milliseconds(200));

  // The menu waits for the user inside the click; the keys come from a timer
  // that runs in the menu's loop. Down from nothing marks the first item;
  // a second Down passes the separator.
  const struct {
    bool english;
    const char* keys;
    UINT expected;
    const char* shot;
  } choices[] = {
      {false, "Down Return", ID_TRAY_RESTORE, "tray-menu-de"},
      {true, "Down Down Return", ID_TRAY_EXIT, "tray-menu-en"},
      {true, "Escape", 0, nullptr},
  };
  for (const auto& choice : choices) {
    if (choice.english && IsGermanUI()) SwitchToEnglish();
    commands.clear();
    wxTimer keys;
    bool typed = false;
    keys.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
      if (choice.shot) kvgui::TakeScreenshot(choice.shot);
      const std::string cmd = std::string("xdotool key ") + choice.keys;
      typed = std::system(cmd.c_str()) == 0;
    });
    keys.StartOnce(700);
    Click(*FindEmbeddedIcon(), wxMOUSE_BTN_RIGHT);
    ASSERT_TRUE(kvgui::PumpUntil([&] { return typed; })) << choice.keys;
    kvgui::Pump(milliseconds(300));
    if (choice.expected) {
      EXPECT_EQ(Ids(), std::vector<UINT>{choice.expected}) << choice.keys;
      ASSERT_FALSE(commands.empty());
      EXPECT_EQ(commands[0].second, frame);
    } else {
      EXPECT_TRUE(commands.empty()) << choice.keys;
    }
  }

  // A menu command that is not the tray's own is not passed on.
  commands.clear();
  wxCommandEvent foreign(wxEVT_MENU, WxIdFromDesign(32801));
  tray.GetTaskBarIcon()->ProcessEvent(foreign);
  kvgui::Pump(milliseconds(50));
  EXPECT_TRUE(commands.empty());
}

TEST_F(TrayTest, TheTargetAndTheIconMayGoAwayInEitherOrder) {
  TrayHost host;
  ASSERT_TRUE(kvgui::PumpUntil([] { return CTrayIcon::IsAvailable(); }));
  {
    auto tray = std::make_unique<CTrayIcon>(frame);
    ASSERT_TRUE(tray->Show());
    frame->Destroy();
    frame = nullptr;
    kvgui::Pump();
    // Nothing to post to: a click or a command does nothing.
    wxTaskBarIconEvent event(wxEVT_TASKBAR_LEFT_DOWN, tray->GetTaskBarIcon());
    tray->GetTaskBarIcon()->ProcessEvent(event);
    tray->PostCommand(ID_TRAY_EXIT);
    kvgui::Pump();
    EXPECT_TRUE(commands.empty());
  }
  // Destroyed while shown, the icon leaves the host.
  EXPECT_TRUE(kvgui::PumpUntil([] { return !FindEmbeddedIcon().has_value(); }));

  // The owner goes from within a command the icon posted, as the main frame
  // would on "Exit".
  frame = new wxFrame(nullptr, wxID_ANY, "Kelvaro-Fenster-2");
  frame->Show();
  std::unique_ptr<CTrayIcon> tray = std::make_unique<CTrayIcon>(frame);
  bool gone = false;
  frame->Bind(wxEVT_MENU, [&](wxCommandEvent&) {
    tray.reset();
    gone = true;
  });
  ASSERT_TRUE(tray->Show());
  wxTaskBarIconEvent click(wxEVT_TASKBAR_LEFT_DOWN, tray->GetTaskBarIcon());
  tray->GetTaskBarIcon()->ProcessEvent(click);
  EXPECT_TRUE(kvgui::PumpUntil([&] { return gone; }));
  EXPECT_TRUE(kvgui::PumpUntil([] { return !FindEmbeddedIcon().has_value(); }));
}

// A call that waited for the notification service would stand still for
// the bus's call timeout (25 s); a loaded machine's slowness stays well
// below this.
constexpr milliseconds kNotHeldUp{10000};

TEST_F(TrayTest, TheNotificationNeverHoldsTheProgramUp) {
  // No notification service is reachable on the test's display: the call
  // returns at once, opens no window of its own and shows no error.
  const size_t windowsBefore = wxTopLevelWindows.GetCount();
  for (const bool english : {false, true}) {
    if (english) SwitchToEnglish();
    const auto start = std::chrono::steady_clock::now();
    CTrayIcon::ShowBalloon();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, kNotHeldUp);
    kvgui::Pump(milliseconds(200));
    EXPECT_EQ(wxTopLevelWindows.GetCount(), windowsBefore);
  }
}

TEST_F(TrayTest, TheNotificationReachesTheDesktopsServiceInTheActiveLanguage) {
  // A session bus of the test's own with a stand-in for the service.
  kvtest::TempDir dir;
  const std::string socket = dir.sub("bus");
  Child bus({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:path=" + socket});
  ASSERT_TRUE(bus.Started());
  ASSERT_TRUE(kvgui::PumpUntil([&] { return kvtest::Exists(socket); }));
  kvtest::EnvGuard address("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socket);
  const std::string log = dir.sub("notifications.txt");
  Child service({std::string(KV_BINARY_DIR) + "/tests/kv_notify_standin"}, log);
  ASSERT_TRUE(service.Started());
  ASSERT_TRUE(kvgui::PumpUntil([&] { return !Lines(log).empty(); }));
  ASSERT_EQ(Lines(log)[0], "READY");
  // The process's bus connection would end the process when the test's bus
  // goes away at the end.
  struct KeepRunningWhenTheBusCloses {
    ~KeepRunningWhenTheBusCloses() {
      if (GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        g_dbus_connection_set_exit_on_close(c, FALSE);
        g_object_unref(c);
      }
    }
  } keepRunning;

  const struct {
    bool english;
    const char* text;
  } cases[] = {
      {false, "Kelvaro läuft im Hintergrund weiter."},
      {true, "Kelvaro continues running in the background."},
  };
  size_t expectedLines = 1;
  for (const auto& c : cases) {
    if (c.english) SwitchToEnglish();
    const auto start = std::chrono::steady_clock::now();
    CTrayIcon::ShowBalloon();
    EXPECT_LT(std::chrono::steady_clock::now() - start, kNotHeldUp);
    ++expectedLines;
    ASSERT_TRUE(kvgui::PumpUntil([&] { return Lines(log).size() >= expectedLines; })) << c.text;
    const std::vector<std::string> f = Fields(Lines(log)[expectedLines - 1]);
    ASSERT_EQ(f.size(), 6u);
    EXPECT_EQ(f[0], "NOTIFY");
    EXPECT_EQ(f[2], "dialog-information");  // the information icon
    EXPECT_EQ(f[3], "Kelvaro");
    EXPECT_EQ(f[4], c.text);
    EXPECT_EQ(f[5], "-1");  // the desktop's own display time: the note never stays for good
  }
  kvgui::Pump(milliseconds(200));
  EXPECT_EQ(Lines(log).size(), expectedLines);  // one notification per call
}

TEST_F(TrayTest, WithoutTheProgramsPictureNoIconIsInstalled) {
  kvtest::TempDir dir;
  kvtest::MakeDirs(dir.sub("a/b/c"));
  CTrayIcon tray(frame);
  SetProgramDirectory(CString(dir.sub("a/b/c")));  // no images/ beside it or above
  EXPECT_FALSE(tray.Show());
  EXPECT_FALSE(tray.IsShown());
  EXPECT_FALSE(tray.GetTaskBarIcon()->IsIconInstalled());
  SetProgramDirectory(CString());
  ASSERT_TRUE(tray.Show());
  // An icon already shown stays when the picture cannot be read again.
  SetProgramDirectory(CString(dir.sub("a/b/c")));
  EXPECT_TRUE(tray.Show());
  EXPECT_TRUE(tray.GetTaskBarIcon()->IsIconInstalled());
  SetProgramDirectory(CString());
}

namespace {

// Whether the picture holds a clearly red pixel in its lower right quarter.
bool RedInLowerRight(const wxImage& image) {
  for (int y = image.GetHeight() / 2; y < image.GetHeight(); ++y)
    for (int x = image.GetWidth() / 2; x < image.GetWidth(); ++x)
      if (image.GetRed(x, y) > 180 && image.GetGreen(x, y) < 90 && image.GetBlue(x, y) < 90 &&
          (!image.HasAlpha() || image.GetAlpha(x, y) > 200))
        return true;
  return false;
}

// What the host shows of the icon now, as a screenshot of the display has it.
wxImage ShownIcon() {
  const std::optional<wxRect> r = FindEmbeddedIcon();
  if (!r) return wxImage();
  const std::string shot = kvgui::TakeScreenshot("tray-icon-now");
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  wxImage screen;
  if (shot.empty() || !screen.LoadFile(wxString::FromUTF8(shot), wxBITMAP_TYPE_PNG)) return wxImage();
  return screen.GetSubImage(*r);
}

// A session bus of the test's own with the stand-in notification service.
struct StandinService {
  kvtest::TempDir dir;
  std::string socket = dir.sub("bus");
  Child bus{{"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:path=" + socket}};
  std::optional<kvtest::EnvGuard> address;
  std::string log = dir.sub("notifications.txt");
  std::optional<Child> service;

  bool Start() {
    if (!bus.Started() || !kvgui::PumpUntil([&] { return kvtest::Exists(socket); })) return false;
    address.emplace("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socket);
    service.emplace(std::vector<std::string>{std::string(KV_BINARY_DIR) + "/tests/kv_notify_standin"}, log);
    return service->Started() && kvgui::PumpUntil([&] { return !Lines(log).empty(); }) && Lines(log)[0] == "READY";
  }
  // The service's lines after READY.
  std::vector<std::string> Notes() const {
    std::vector<std::string> lines = Lines(log);
    if (!lines.empty()) lines.erase(lines.begin());
    return lines;
  }
};

}  // namespace

// The icon says the worst state in its tooltip and wears a red mark while a
// backup failed or ended with errors; the mark comes and goes on the shown
// icon, and an icon shown later takes the look it was given.
TEST_F(TrayTest, TheLookCarriesTheBackupsWorstStateAndItsWarningMark) {
  const wxImage plain = CTrayIcon::LoadIconImage(16, false), marked = CTrayIcon::LoadIconImage(16, true);
  ASSERT_TRUE(plain.IsOk() && marked.IsOk());
  EXPECT_FALSE(RedInLowerRight(plain)) << "the program's picture itself has a red corner";
  EXPECT_TRUE(RedInLowerRight(marked));
  // The mark keeps to its corner: the rest is the program's picture.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      if (x < 6 || y < 6) {
        ASSERT_EQ(plain.GetRed(x, y), marked.GetRed(x, y)) << x << "," << y;
        ASSERT_EQ(plain.GetGreen(x, y), marked.GetGreen(x, y)) << x << "," << y;
      }
  EXPECT_TRUE(RedInLowerRight(CTrayIcon::LoadIconImage(24, true)));

  TrayHost host;
  ASSERT_TRUE(kvgui::PumpUntil([] { return CTrayIcon::IsAvailable(); }));
  CTrayIcon tray(frame);
  EXPECT_EQ(tray.GetTooltip(), CString(L"Kelvaro"));
  tray.SetLook(L"Kelvaro: 1 backup with errors", true);
  EXPECT_FALSE(tray.IsShown()) << "a look given does not show the icon";
  ASSERT_TRUE(tray.Show());
  ASSERT_TRUE(kvgui::PumpUntil([] { return IconPlaced(); }));
  EXPECT_TRUE(kvgui::PumpUntil([] { return RedInLowerRight(ShownIcon()); })) << "no mark on the shown icon";
  EXPECT_EQ(tray.GetTooltip(), CString(L"Kelvaro: 1 backup with errors"));
  EXPECT_TRUE(tray.HasWarning());
  kvgui::TakeScreenshot("tray-icon-warning");
  tray.SetLook(L"Kelvaro: all up to date", false);
  EXPECT_TRUE(kvgui::PumpUntil([] {
    const wxImage shown = ShownIcon();
    return shown.IsOk() && !RedInLowerRight(shown);
  })) << "the mark stayed";
  EXPECT_FALSE(tray.HasWarning());
  std::error_code ec;
  std::filesystem::remove(
      std::string(KV_BINARY_DIR) + "/screenshots/tray-icon-now-" + std::to_string(kvgui::TestDpi()) + "dpi.png", ec);
}

// A notification goes to the desktop's service with the default action; the
// service's word that it was clicked hands back its key.
TEST_F(TrayTest, ABackupsNotificationReachesTheServiceAndItsClickComesBack) {
  StandinService standin;
  ASSERT_TRUE(standin.Start());
  std::vector<int> clicked;
  {
    CDesktopNotes notes([&](int key) { clicked.push_back(key); });
    const auto start = std::chrono::steady_clock::now();
    notes.Show(L"Kelvaro: backup with errors", L"\"Fotos\" ended with 3 errors.", 7);
    notes.Show(L"Kelvaro: deletions held back", L"\"Archiv\": Delete guard: ...", 2);
    EXPECT_LT(std::chrono::steady_clock::now() - start, kNotHeldUp);
    ASSERT_TRUE(kvgui::PumpUntil([&] { return standin.Notes().size() >= 2; }));
    const std::vector<std::string> f = Fields(standin.Notes()[0]);
    ASSERT_EQ(f.size(), 6u);
    EXPECT_EQ(f[1], "Kelvaro");
    EXPECT_EQ(f[2], "dialog-warning");
    EXPECT_EQ(f[3], "Kelvaro: backup with errors");
    EXPECT_EQ(f[4], "\"Fotos\" ended with 3 errors.");
    EXPECT_EQ(f[5], "-1");
    // The newest one is clicked, once the service's answer with its id is in.
    kvgui::Pump(milliseconds(200));
    ASSERT_EQ(::kill(standin.service->Pid(), SIGUSR1), 0);
    ASSERT_TRUE(kvgui::PumpUntil([&] { return !clicked.empty(); }));
    EXPECT_EQ(clicked, std::vector<int>{2});
    EXPECT_EQ(Fields(standin.Notes()[2])[0], "INVOKED");
  }
  // Gone, its notes' clicks reach nobody.
  ASSERT_EQ(::kill(standin.service->Pid(), SIGUSR1), 0);
  ASSERT_TRUE(kvgui::PumpUntil([&] { return standin.Notes().size() >= 4; }));
  kvgui::Pump(milliseconds(200));
  EXPECT_EQ(clicked, std::vector<int>{2});
}

// Without a session bus nothing is shown and nothing waits.
TEST_F(TrayTest, WithoutABusANotificationIsLostQuietly) {
  kvtest::TempDir dir;
  kvtest::EnvGuard noAddress("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  kvtest::EnvGuard runtime("XDG_RUNTIME_DIR", dir.path());
  EXPECT_FALSE(CDesktopNotes::HasSessionBus());
  const size_t windowsBefore = wxTopLevelWindows.GetCount();
  std::vector<int> clicked;
  CDesktopNotes notes([&](int key) { clicked.push_back(key); });
  const auto start = std::chrono::steady_clock::now();
  notes.Show(L"Kelvaro: backup failed", L"x", 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, kNotHeldUp);
  kvgui::Pump(milliseconds(300));
  EXPECT_EQ(wxTopLevelWindows.GetCount(), windowsBefore);
  EXPECT_TRUE(clicked.empty());
}
