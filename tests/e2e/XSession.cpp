/*
 * Asks the X server about windows over one connection that lasts as long as the object, and turns
 * the replies into plain values. TopLevels and Descendants walk the window tree and pass the
 * windows they meet through Describe, which fills in geometry, name, type and process id with the
 * help of the private property readers. Without a connection the public methods return false or an
 * empty result; the private helpers do not test for one, so they may only be called behind such a
 * check. Windows can vanish between two requests, so a failed request counts as "nothing there".
 * Memory that Xlib hands out is freed in the method that asked for it.
 */
#include "XSession.h"

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <cstdio>

namespace kve2e {

namespace {

// Windows of the program come and go while they are looked at; a request on
// one that has just gone is not a failure of the test.
int IgnoreXErrors(Display*, XErrorEvent*) { return 0; }

}  // namespace

XSession::XSession() {
  m_display = XOpenDisplay(nullptr);
  // Xlib's default handler ends the process on a protocol error. The replacement holds for the
  // whole process, not just this connection.
  if (m_display) XSetErrorHandler(IgnoreXErrors);
}

XSession::~XSession() {
  if (m_display) XCloseDisplay(m_display);
}

std::string XSession::Property(Window w, const char* name, unsigned long type) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string result;
  // The length counts 32-bit units, so at most 4096 bytes are read and a longer text is cut. A
  // property of another type than the one asked for comes back with count 0 and gives an empty
  // string.
  if (XGetWindowProperty(m_display, w, XInternAtom(m_display, name, False), 0, 1024, False, type, &actual, &format,
                         &count, &after, &data) == Success &&
      data && actual != None && format == 8)
    result.assign(reinterpret_cast<const char*>(data), count);
  if (data) XFree(data);
  return result;
}

long XSession::CardinalProperty(Window w, const char* name) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  long result = 0;
  if (XGetWindowProperty(m_display, w, XInternAtom(m_display, name, False), 0, 1, False, XA_CARDINAL, &actual, &format,
                         &count, &after, &data) == Success &&
      data && format == 32 && count == 1)
    result = *reinterpret_cast<const long*>(data);
  if (data) XFree(data);
  return result;
}

std::string XSession::AtomProperty(Window w, const char* name) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string result;
  if (XGetWindowProperty(m_display, w, XInternAtom(m_display, name, False), 0, 16, False, XA_ATOM, &actual, &format,
                         &count, &after, &data) == Success &&
      data && format == 32 && count >= 1) {
    if (char* atomName = XGetAtomName(m_display, *reinterpret_cast<const Atom*>(data))) {
      result = atomName;
      XFree(atomName);
    }
  }
  if (data) XFree(data);
  const std::string prefix = "_NET_WM_WINDOW_TYPE_";
  // "_NET_WM_WINDOW_TYPE_DIALOG" becomes "DIALOG"; a name without the prefix is kept whole.
  if (result.rfind(prefix, 0) == 0) result = result.substr(prefix.size());
  return result;
}

std::optional<XWindowInfo> XSession::Describe(Window w) {
  if (!m_display) return std::nullopt;
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(m_display, w, &attributes)) return std::nullopt;
  XWindowInfo info;
  info.id = w;
  info.viewable = attributes.map_state == IsViewable;
  info.width = attributes.width;
  info.height = attributes.height;
  Window child = 0;
  // The attributes' position is relative to the parent, so the window's own origin is translated
  // instead: borders aside, a window at (4, 24) in a frame at (100, 50) gives (104, 74).
  XTranslateCoordinates(m_display, w, DefaultRootWindow(m_display), 0, 0, &info.x, &info.y, &child);
  info.name = Property(w, "_NET_WM_NAME", XInternAtom(m_display, "UTF8_STRING", False));
  if (info.name.empty()) info.name = Property(w, "WM_NAME", XA_STRING);
  info.type = AtomProperty(w, "_NET_WM_WINDOW_TYPE");
  info.pid = CardinalProperty(w, "_NET_WM_PID");
  return info;
}

std::vector<XWindowInfo> XSession::TopLevels() {
  std::vector<XWindowInfo> result;
  if (!m_display) return result;
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  XSync(m_display, False);
  if (!XQueryTree(m_display, DefaultRootWindow(m_display), &root, &parent, &children, &count)) return result;
  for (unsigned i = 0; i < count; ++i) {
    auto info = Describe(children[i]);
    // The window went away after the tree was read.
    if (!info) continue;
    // A window manager's frame holds the program's window; without one the
    // windows are the root's own children.
    if (info->pid == 0 && info->name.empty()) {
      // The first descendant with a process id stands for the frame and takes its place in the
      // stacking order; a frame without one is left out.
      for (const XWindowInfo& inner : Descendants(children[i]))
        if (inner.pid != 0) {
          result.push_back(inner);
          break;
        }
      continue;
    }
    result.push_back(*info);
  }
  if (children) XFree(children);
  return result;
}

void XSession::Collect(Window w, std::vector<XWindowInfo>& out) {
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(m_display, w, &root, &parent, &children, &count)) return;
  for (unsigned i = 0; i < count; ++i) {
    // A window is added before its children, which makes the order depth first.
    if (auto info = Describe(children[i])) out.push_back(*info);
    Collect(children[i], out);
  }
  if (children) XFree(children);
}

std::vector<XWindowInfo> XSession::Descendants(Window w) {
  std::vector<XWindowInfo> result;
  if (!m_display) return result;
  XSync(m_display, False);
  Collect(w, result);
  return result;
}

bool XSession::SendCloseRequest(Window w) {
  if (!m_display) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = w;
  event.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the event goes to the client that created the window. The status only
  // says that the event could be encoded, not that the window closes.
  const Status sent = XSendEvent(m_display, w, False, NoEventMask, &event);
  XSync(m_display, False);
  return sent != 0;
}

bool XSession::HasWindowManager() {
  if (!m_display) return false;
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const bool found = XGetWindowProperty(m_display, DefaultRootWindow(m_display),
                                        XInternAtom(m_display, "_NET_SUPPORTING_WM_CHECK", False), 0, 1, False,
                                        XA_WINDOW, &actual, &format, &count, &after, &data) == Success &&
                     data && format == 32 && count == 1;
  if (data) XFree(data);
  return found;
}

bool XSession::HasTrayHost() {
  if (!m_display) return false;
  char name[64];
  // Each screen has its own selection: screen 0 gives "_NET_SYSTEM_TRAY_S0".
  std::snprintf(name, sizeof name, "_NET_SYSTEM_TRAY_S%d", DefaultScreen(m_display));
  return XGetSelectionOwner(m_display, XInternAtom(m_display, name, False)) != None;
}

std::vector<uint32_t> XSession::Capture(Window w, int x, int y, int width, int height) {
  std::vector<uint32_t> pixels;
  if (!m_display || width <= 0 || height <= 0) return pixels;
  XSync(m_display, False);
  XImage* image =
      XGetImage(m_display, w, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
  // The server refuses a rectangle that reaches outside the window, or a window that is not
  // viewable.
  if (!image) return pixels;
  pixels.reserve(static_cast<size_t>(width) * static_cast<size_t>(height));
  // The mask drops what lies above the low 24 bits: 0xFF102030 becomes 0x102030.
  for (int row = 0; row < height; ++row)
    for (int col = 0; col < width; ++col)
      pixels.push_back(static_cast<uint32_t>(XGetPixel(image, col, row)) & 0xFFFFFFu);
  XDestroyImage(image);
  return pixels;
}

}  // namespace kve2e
