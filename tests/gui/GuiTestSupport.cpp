#include "GuiTestSupport.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include <unistd.h>

#include "framework/ui/Wnd.h"

// Last: its macros (None, True, Status ...) would clash with the headers above.
#include <X11/Xlib.h>

namespace kvgui {
namespace {

std::atomic<int> g_asserts{0};
std::atomic<int> g_criticals{0};

const char* LogField(const GLogField* fields, gsize count, const char* key) {
  for (gsize i = 0; i < count; ++i)
    if (std::strcmp(fields[i].key, key) == 0 && fields[i].value && fields[i].length < 0)
      return static_cast<const char*>(fields[i].value);
  return "";
}

// GTK, GDK and GLib report a failed check of their own (a widget sent an
// event before it is realised, a size below a widget's minimum) as a
// CRITICAL and go on; the test fails with the message, which is still
// written as usual.
GLogWriterOutput RecordCritical(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer data) {
  if (level & G_LOG_LEVEL_CRITICAL) {
    ++g_criticals;
    ADD_FAILURE() << LogField(fields, count, "GLIB_DOMAIN") << "-CRITICAL: " << LogField(fields, count, "MESSAGE");
  }
  return g_log_writer_default(level, fields, count, data);
}

void OnWxAssert(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg) {
  ++g_asserts;
  ADD_FAILURE_AT(file.utf8_str().data(), line) << "toolkit assertion in " << func.utf8_str().data() << ": "
                                               << cond.utf8_str().data() << " " << msg.utf8_str().data();
}

}  // namespace

namespace {

// One pass over what is due now: posted events, the toolkit's sources (X
// events already here, timers that are due), then idle handlers. True when
// anything was dispatched.
bool DispatchDue(wxEventLoopBase* loop) {
  if (!wxTheApp) return false;
  bool any = wxTheApp->HasPendingEvents();
  wxTheApp->ProcessPendingEvents();
  if (loop) {
    while (loop->Pending()) {
      loop->Dispatch();
      any = true;
    }
  } else {
    wxYield();
  }
  wxTheApp->ProcessIdle();
  return any;
}

// Waits until the X server has handled every request sent so far, simulated
// input too: the events they cause are then queued here.
void SyncWithServer() {
  const wxDisplayInfo display = wxGetDisplayInfo();
  if (display.type == wxDisplayX11 && display.dpy) XSync(static_cast<Display*>(display.dpy), False);
}

}  // namespace

void Pump(std::chrono::milliseconds duration) {
  const auto end = std::chrono::steady_clock::now() + duration;
  wxEventLoopBase* loop = wxEventLoopBase::GetActive();
  do {
    DispatchDue(loop);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (std::chrono::steady_clock::now() < end);
  // What is due by the end is handled before the pump returns: the timers
  // that came due while the loop last slept, and the events of every
  // request made until now, and of those their handlers made in turn. A
  // loaded machine runs all of it late, but never leaves any of it out.
  for (int round = 0; round < 20; ++round) {
    SyncWithServer();
    if (!DispatchDue(loop)) break;
  }
}

std::string TakeScreenshot(const std::string& name) {
  Pump(std::chrono::milliseconds(150));
  const std::filesystem::path dir = std::filesystem::path(KV_BINARY_DIR) / "screenshots";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // A screen of its own size (KV_TEST_SCREEN) is named too.
  const char* screen = std::getenv("KV_TEST_SCREEN");
  const std::string suffix = (screen && *screen) ? std::string("-") + screen : std::string();
  const std::string path = (dir / (name + "-" + std::to_string(TestDpi()) + "dpi" + suffix + ".png")).string();
  // Written beside and renamed into place, so a test that reads a shot never
  // meets one another test program is still writing.
  const std::string part = path + "." + std::to_string(::getpid()) + ".part";
  const std::string cmd = "import -window root 'png:" + part + "' 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) {
    std::filesystem::remove(part, ec);
    return std::string();
  }
  std::filesystem::rename(part, path, ec);
  if (ec) {
    std::filesystem::remove(part, ec);
    return std::string();
  }
  return path;
}

unsigned TestDpi() {
  const unsigned forced = GetForcedDpi();
  return forced ? forced : 96;
}

int AssertionCount() { return g_asserts.load(); }

int CriticalCount() { return g_criticals.load(); }

void RunLater(int ms, std::function<void()> fn) {
  auto* t = new wxTimer;
  t->Bind(wxEVT_TIMER, [t, fn = std::move(fn)](wxTimerEvent&) {
    t->Stop();
    fn();
    wxTheApp->CallAfter([t] { delete t; });
  });
  t->StartOnce(ms);
}

}  // namespace kvgui

// The toolkit is started once for the whole test program; listing the tests
// needs no display.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  // Before the toolkit starts, which may already complain.
  g_log_set_writer_func(&kvgui::RecordCritical, nullptr, nullptr);
  wxSetAssertHandler(&kvgui::OnWxAssert);
  wxApp::SetInstance(new wxApp);
  if (!wxEntryStart(argc, argv) || !wxTheApp || !wxTheApp->CallOnInit()) {
    std::fprintf(stderr, "the toolkit could not start (is DISPLAY set?)\n");
    return 98;
  }
  wxLog::SetActiveTarget(new wxLogStderr);
  wxInitAllImageHandlers();
  const int rc = RUN_ALL_TESTS();
  wxTheApp->OnExit();
  wxEntryCleanup();
  return rc;
}
