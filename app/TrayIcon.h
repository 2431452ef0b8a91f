#pragma once
// The program's icon in the desktop's notification area (the system tray)
// while the main window is hidden, with its small menu, and the one-time
// notification that the program goes on running there.
//
// Clicks and menu choices are not acted on here: they reach the main frame
// as the same menu commands its header bar posts (41001 restore the window,
// 41002 exit), so the frame has one place for each.
//
// On a desktop without a tray host the icon is never seen; IsAvailable says
// so, and the main frame then minimises instead of hiding.
#include <wx/window.h>
#include <wx/weakref.h>

#include <type_traits>  // wx/weakref.h uses it without including it
#include <vector>

#include "platform/mfc/AfxTypes.h"
#include "platform/mfc/CString.h"

inline constexpr UINT ID_TRAY_RESTORE = 41001;
inline constexpr UINT ID_TRAY_EXIT = 41002;

// One item of the tray menu; nID 0 is a separator.
struct TrayMenuItem {
  UINT nID;
  CString strText;
  bool bDefault;  // the item a plain click on the icon stands for
};

class wxImage;
class wxMenu;
class wxTaskBarIcon;

class CTrayIcon {
 public:
  // pTarget receives the commands (the main frame); it may go away before
  // this object does.
  explicit CTrayIcon(wxWindow* pTarget);
  ~CTrayIcon();
  CTrayIcon(const CTrayIcon&) = delete;
  CTrayIcon& operator=(const CTrayIcon&) = delete;

  // TRUE when a tray host is running on the display.
  static bool IsAvailable();

  // Adds the icon, or brings an existing one up to date: the program icon at
  // the small-icon size of the target's DPI, with the look SetLook gave
  // (tooltip "Kelvaro" and no mark until then). TRUE when the
  // icon is installed; FALSE when the toolkit refuses or, for an icon not yet
  // shown, the picture cannot be read. Whether anyone sees it is
  // IsAvailable's question: without a tray host the icon is installed but
  // nowhere on screen.
  BOOL Show();
  // What the icon says of the backups: its tooltip, and a warning mark on
  // the picture. A shown icon changes at once; one not shown takes them
  // when it is shown.
  void SetLook(const CString& strTooltip, bool bWarning);
  const CString& GetTooltip() const { return m_strTooltip; }
  bool HasWarning() const { return m_bWarning; }
  // Takes the icon away; nothing when it is not shown.
  void Remove();
  BOOL IsShown() const { return m_bShown; }

  // The desktop notification "Kelvaro continues running in the background."
  // with an information icon. Returns at once; a desktop without a
  // notification service simply shows nothing.
  static void ShowBalloon();

  // The tray menu's items in the active language, in order.
  static std::vector<TrayMenuItem> GetMenuItems();
  // A new toolkit menu of those items (the caller owns it).
  static wxMenu* CreateMenu();

  // Posts a design command to the target as a menu event, as the header bar
  // does, so that it runs after the event that caused it has returned.
  void PostCommand(UINT nCommand) const;

  // The toolkit's icon object, for tests that send it events.
  wxTaskBarIcon* GetTaskBarIcon() const;

  // The program's picture at nSize pixels, with the warning mark when asked:
  // a red disc with a white bar and dot in its lower right quarter. Not OK
  // when the picture cannot be read.
  static wxImage LoadIconImage(int nSize, bool bWarning);

 private:
  class CIcon;

  wxWeakRef<wxWindow> m_pTarget;
  CString m_strTooltip = L"Kelvaro";
  bool m_bWarning = false;
  CIcon* m_pIcon = nullptr;  // destroyed through the toolkit's delayed destruction
  BOOL m_bShown = FALSE;
};
