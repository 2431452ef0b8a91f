#include "app/TrayIcon.h"

#include <wx/bmpbndl.h>
#include <wx/icon.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/notifmsg.h>
#include <wx/taskbar.h>

#include <algorithm>
#include <cmath>

#include "framework/ui/DesignIds.h"
#include "framework/ui/Wnd.h"
#include "framework/ui/WxText.h"
#include "framework/util/LangText.h"
#include "framework/util/ProgramFolders.h"
#include "resources/ResourceIds.h"
#include "resources/ResourceImages.h"

namespace {

constexpr int kSmallIconSize = 16;  // at 96 DPI

// Paints the warning mark into the lower right quarter: a red disc with a
// white exclamation mark, readable at 16 pixels and on light and dark panels.
void PaintWarningMark(wxImage& image) {
  const int n = image.GetWidth();
  if (n < 8 || image.GetHeight() != n) return;
  if (!image.HasAlpha()) image.InitAlpha();
  const double r = n * 0.28;
  const double cx = n - r - 0.5, cy = n - r - 0.5;
  const int barWidth = std::max(1, n / 10);
  const int left = static_cast<int>(cx + 0.5) - barWidth / 2;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      const double dx = x + 0.5 - (cx + 0.5), dy = y + 0.5 - (cy + 0.5);
      const double d = std::sqrt(dx * dx + dy * dy);
      if (d > r + 0.5) continue;
      // A thin light rim parts the disc from the picture below it.
      const bool rim = d > r - 0.5;
      const int top = static_cast<int>(cy - r * 0.6), barEnd = static_cast<int>(cy + r * 0.15);
      const int dotTop = static_cast<int>(cy + r * 0.35), dotEnd = static_cast<int>(cy + r * 0.35) + barWidth;
      const bool mark =
          !rim && x >= left && x < left + barWidth && ((y >= top && y <= barEnd) || (y >= dotTop && y < dotEnd));
      if (rim)
        image.SetRGB(x, y, 0xFF, 0xFF, 0xFF);
      else if (mark)
        image.SetRGB(x, y, 0xFF, 0xFF, 0xFF);
      else
        image.SetRGB(x, y, 0xD3, 0x2F, 0x2F);
      image.SetAlpha(x, y, 0xFF);
    }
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

wxImage CTrayIcon::LoadIconImage(int nSize, bool bWarning) {
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  const CString path = FindProgramFile(GetImageFileName(IDR_MAINFRAME, nSize));
  wxImage image;
  {
    wxLogNull quiet;  // a missing picture is reported by the result, not by a log box
    if (path.IsEmpty() || !image.LoadFile(ToWx(path), wxBITMAP_TYPE_PNG)) return wxImage();
  }
  if (image.GetWidth() != nSize || image.GetHeight() != nSize) image.Rescale(nSize, nSize, wxIMAGE_QUALITY_HIGH);
  if (bWarning) PaintWarningMark(image);
  return image;
}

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
  const wxImage image = LoadIconImage(ScaleForDpi(kSmallIconSize, dpi), m_bWarning);
  if (!image.IsOk()) return m_bShown;
  const wxBitmapBundle icon{wxBitmap(image)};
  if (m_pIcon->SetIcon(icon, ToWx(m_strTooltip))) m_bShown = TRUE;
  return m_bShown && m_pIcon->IsIconInstalled() ? TRUE : FALSE;
}

void CTrayIcon::SetLook(const CString& strTooltip, bool bWarning) {
  if (strTooltip == m_strTooltip && bWarning == m_bWarning) return;
  m_strTooltip = strTooltip;
  m_bWarning = bWarning;
  if (m_bShown) Show();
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
