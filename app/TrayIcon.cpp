#include "app/TrayIcon.h"

#include <wx/bmpbndl.h>
#include <wx/icon.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/notifmsg.h>
#include <wx/taskbar.h>

#include "framework/ui/DesignIds.h"
#include "framework/ui/Wnd.h"
#include "framework/ui/WxText.h"
#include "framework/util/LangText.h"
#include "framework/util/ProgramFolders.h"
#include "resources/ResourceIds.h"
#include "resources/ResourceImages.h"

namespace {

constexpr int kSmallIconSize = 16;  // at 96 DPI

wxBitmapBundle LoadProgramIcon(int nSize) {
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  const CString path = FindProgramFile(GetImageFileName(IDR_MAINFRAME, nSize));
  wxImage image;
  {
    wxLogNull quiet;  // a missing picture is reported by the result, not by a log box
    if (path.IsEmpty() || !image.LoadFile(ToWx(path), wxBITMAP_TYPE_PNG)) return wxBitmapBundle();
  }
  if (image.GetWidth() != nSize || image.GetHeight() != nSize) image.Rescale(nSize, nSize, wxIMAGE_QUALITY_HIGH);
  return wxBitmapBundle(wxBitmap(image));
}

}  // namespace

// The toolkit's icon: its own clicks and menu choices become commands of the target.
class CTrayIcon::CIcon : public wxTaskBarIcon {
 public:
  explicit CIcon(CTrayIcon* pOwner) : m_pOwner(pOwner) {
    // A click restores the window. GTK reports a click as a press only,
    // other toolkits as press and release; the release and the double click
    // are the events that end a click everywhere, the press stands in where
    // no release comes.
#ifdef __WXGTK__
    Bind(wxEVT_TASKBAR_LEFT_DOWN, &CIcon::OnLeftClick, this);
#else
    Bind(wxEVT_TASKBAR_LEFT_UP, &CIcon::OnLeftClick, this);
#endif
    Bind(wxEVT_TASKBAR_LEFT_DCLICK, &CIcon::OnLeftClick, this);
    Bind(wxEVT_MENU, &CIcon::OnMenu, this);
  }
  // The owner is gone; events that still arrive do nothing.
  void Detach() { m_pOwner = nullptr; }

 protected:
  // The right click's menu; the toolkit's base class shows it on the
  // platform's context-menu event and deletes it afterwards.
  wxMenu* CreatePopupMenu() override { return m_pOwner ? CTrayIcon::CreateMenu() : nullptr; }

 private:
  void OnLeftClick(wxTaskBarIconEvent&) {
    if (m_pOwner) m_pOwner->PostCommand(ID_TRAY_RESTORE);
  }
  void OnMenu(wxCommandEvent& event) {
    const UINT nCommand = DesignIdFromWx(event.GetId());
    if (m_pOwner && (nCommand == ID_TRAY_RESTORE || nCommand == ID_TRAY_EXIT)) m_pOwner->PostCommand(nCommand);
  }

  CTrayIcon* m_pOwner;
};

CTrayIcon::CTrayIcon(wxWindow* pTarget) : m_pTarget(pTarget), m_pIcon(new CIcon(this)) {}

CTrayIcon::~CTrayIcon() {
  Remove();
  m_pIcon->Detach();
  // Delayed, because this may run inside one of the icon's own handlers.
  m_pIcon->Destroy();
}

bool CTrayIcon::IsAvailable() { return wxTaskBarIcon::IsAvailable(); }

BOOL CTrayIcon::Show() {
  UINT dpi = GetForcedDpi();
  if (dpi == 0 && m_pTarget) dpi = static_cast<UINT>(m_pTarget->GetDPI().y);
  if (dpi < 1) dpi = 96;
  const wxBitmapBundle icon = LoadProgramIcon(ScaleForDpi(kSmallIconSize, dpi));
  if (!icon.IsOk()) return m_bShown;
  if (m_pIcon->SetIcon(icon, "Kelvaro")) m_bShown = TRUE;
  return m_bShown && m_pIcon->IsIconInstalled() ? TRUE : FALSE;
}

void CTrayIcon::Remove() {
  if (!m_bShown) return;
  m_pIcon->RemoveIcon();
  m_bShown = FALSE;
}

void CTrayIcon::ShowBalloon() {
  wxNotificationMessage note(
      wxString::FromUTF8("Kelvaro"),
      ToWx(GetLangText(L"Kelvaro läuft im Hintergrund weiter.", L"Kelvaro continues running in the background.")),
      nullptr, wxICON_INFORMATION);
  // Without a notification service the toolkit would report its failure in
  // a log box; the notification is a courtesy, so its failure stays silent.
  wxLogNull quiet;
  note.Show(wxNotificationMessage::Timeout_Auto);
}

std::vector<TrayMenuItem> CTrayIcon::GetMenuItems() {
  return {
      {ID_TRAY_RESTORE, GetLangText(L"Fenster wiederherstellen", L"Restore window"), true},
      {0, CString(), false},
      {ID_TRAY_EXIT, GetLangText(L"Beenden", L"Exit"), false},
  };
}

wxMenu* CTrayIcon::CreateMenu() {
  auto* menu = new wxMenu;
  for (const TrayMenuItem& item : GetMenuItems()) {
    if (item.nID == 0) {
      menu->AppendSeparator();
      continue;
    }
    wxMenuItem* pItem = new wxMenuItem(menu, WxIdFromDesign(item.nID), ToWx(item.strText));
    // GTK menus have no default item and no bold items: the default is the first.
    menu->Append(pItem);
  }
  return menu;
}

void CTrayIcon::PostCommand(UINT nCommand) const {
  wxWindow* pTarget = m_pTarget.get();
  if (nCommand == 0 || !pTarget) return;
  auto* event = new wxCommandEvent(wxEVT_MENU, WxIdFromDesign(nCommand));
  event->SetEventObject(pTarget);
  wxQueueEvent(pTarget->GetEventHandler(), event);
}

wxTaskBarIcon* CTrayIcon::GetTaskBarIcon() const { return m_pIcon; }
