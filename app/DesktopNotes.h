#pragma once
// Desktop notifications that can be clicked, through the freedesktop
// notification service (org.freedesktop.Notifications on the session bus),
// the service the tray's balloon reaches too. Every call returns at once:
// the bus is reached and the service called asynchronously on the toolkit's
// main loop, which also delivers the click. Without a session bus or a
// service nothing is shown and nothing else happens; no bus is started for
// the program.
#include <functional>
#include <memory>

#include "platform/mfc/CString.h"

class CDesktopNotes {
 public:
  // onClick gets the key of a notification the user clicked (its default
  // action), on the user-interface thread.
  explicit CDesktopNotes(std::function<void(int key)> onClick);
  ~CDesktopNotes();
  CDesktopNotes(const CDesktopNotes&) = delete;
  CDesktopNotes& operator=(const CDesktopNotes&) = delete;

  // Shows a notification with a warning icon; key is handed back on a click.
  void Show(const CString& summary, const CString& body, int key);

  // Whether a session bus is named in the environment (or found at its
  // usual place): only then is one reached.
  static bool HasSessionBus();

  struct State;

 private:
  std::shared_ptr<State> m_state;
};
