#pragma once
// A client connection to the test's X server, for looking at the windows of
// another process and talking to them as a window manager or a user would:
// the top-level windows with their titles, kinds and map states, the close
// request of the window manager protocol, the tray host's selection and the
// pixels of a window.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Xlib's headers stay out of the tests: their macros (None, Status, Bool)
// clash with the program's own names.
struct _XDisplay;

namespace kve2e {

// An X window id (Xlib's Window).
using Window = unsigned long;

struct XWindowInfo {
  Window id = 0;
  std::string name;  // _NET_WM_NAME, else WM_NAME
  std::string type;  // the last part of _NET_WM_WINDOW_TYPE: "NORMAL", "DIALOG", "POPUP_MENU", ...
  long pid = 0;      // _NET_WM_PID; 0 when not set
  bool viewable = false;
  int x = 0, y = 0, width = 0, height = 0;  // on the root window
};

class XSession {
 public:
  XSession();  // $DISPLAY
  ~XSession();
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;

  bool IsOpen() const { return m_display != nullptr; }

  // The root window's children, bottom to top.
  std::vector<XWindowInfo> TopLevels();
  // Every window below w (not w itself), depth first.
  std::vector<XWindowInfo> Descendants(Window w);
  std::optional<XWindowInfo> Describe(Window w);

  // The window manager's close request (WM_PROTOCOLS / WM_DELETE_WINDOW),
  // which the toolkit turns into the window's close event.
  bool SendCloseRequest(Window w);

  // Whether a tray host owns the system tray selection of the screen.
  bool HasTrayHost();
  // Whether a window manager announces itself on the screen (EWMH).
  bool HasWindowManager();

  // The pixels of a rectangle of a viewable window, 0xRRGGBB each, row by
  // row; empty when they cannot be read.
  std::vector<uint32_t> Capture(Window w, int x, int y, int width, int height);

 private:
  std::string Property(Window w, const char* name, unsigned long type);
  long CardinalProperty(Window w, const char* name);
  std::string AtomProperty(Window w, const char* name);
  void Collect(Window w, std::vector<XWindowInfo>& out);

  _XDisplay* m_display = nullptr;
};

}  // namespace kve2e
