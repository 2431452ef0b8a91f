/*
 * Shows a bar of buttons and a title in its own child window and turns mouse input into commands
 * or popup menus. The mouse handlers keep hover and press as item indices, with -1 for none, and a
 * click counts only when the release hits the item that was pressed. ActivateItem then posts a
 * command or opens a menu whose choice goes through the same PostCommand. Item rectangles stay
 * empty until LayoutItems has measured the texts, so painting, hit test and title box depend on
 * it. Fonts follow the window's DPI and are checked before they are used.
 */
#include "framework/ui/HeaderBar.h"

#include <wx/dcbuffer.h>
#include <wx/font.h>
#include <wx/graphics.h>
#include <wx/menu.h>
#include <wx/window.h>

#include <algorithm>
#include <memory>

#include "framework/ui/DesignIds.h"
#include "framework/ui/Drawing.h"
#include "framework/ui/WxMenu.h"
#include "framework/ui/OwnerDrawnWindow.h"
#include "framework/ui/WxText.h"

// Being a nested type, it needs only a forward declaration in the header, which therefore does not
// have to include COwnerDrawnWindow.
class CTopdownHeader::HeaderWindow : public COwnerDrawnWindow<CTopdownHeader> {
 public:
  using COwnerDrawnWindow::COwnerDrawnWindow;
};

CTopdownHeader::~CTopdownHeader() {
  // The window is not deleted here, because in wxWidgets a parent deletes its children. It may
  // outlive the bar, so it gives up the mouse and loses its pointer to this object.
  if (m_pWindow && IsWindow()) {
    if (m_pWindow->HasCapture()) m_pWindow->ReleaseMouse();
    m_pWindow->m_pOwner = nullptr;
  }
  delete m_pButtonFont;
  delete m_pTitleFont;
}

BOOL CTopdownHeader::Create(wxWindow* pParent, UINT nID) {
  if (!pParent || IsWindow()) return FALSE;
  m_pWindow = new HeaderWindow(this, pParent, WxIdFromDesign(nID));
  m_pWindow->Hide();
  Attach(m_pWindow);
  return TRUE;
}

UINT CTopdownHeader::GetCurrentLook() const { return m_lookGetter ? m_lookGetter() : ID_KV_LOOK_LIGHT; }

// Both fonts belong to one DPI and are replaced together when GetWindowDpi reports another value.
// The old objects are deleted, so a font pointer must not be kept across a call.
void CTopdownHeader::EnsureFonts() {
  const UINT dpi = GetWindowDpi(this);
  if (dpi == m_nFontDpi && m_pButtonFont) return;
  delete m_pButtonFont;
  delete m_pTitleFont;
  m_pButtonFont = new wxFont(MakeBarFont(10, 400, dpi));
  m_pTitleFont = new wxFont(MakeBarFont(11, 600, dpi));
  m_nFontDpi = dpi;
}

// New items carry empty rectangles, so they are laid out at once. Without a window LayoutItems
// returns early, and OnPaint makes up for it later.
void CTopdownHeader::RebuildItems() {
  m_items = MakeHeaderItems();
  LayoutItems();
  Invalidate(FALSE);
}

void CTopdownHeader::SetTitle(const CString& strTitle) {
  if (m_strTitle == strTitle) return;
  m_strTitle = strTitle;
  Invalidate(FALSE);
}

void CTopdownHeader::LayoutItems() {
  if (!IsWindow() || m_items.empty()) return;
  EnsureFonts();
  const CRect client = GetClientRect();
  wxWindow* pWnd = m_hWnd;
  const wxFont* pFont = m_pButtonFont;
  // The button font is passed explicitly, so that the measured widths match the font OnPaint draws
  // with and not the window's own font.
  LayoutHeaderItems(m_items, CSize(client.Width(), client.Height()), GetWindowDpi(this),
                    [pWnd, pFont](const CString& s) {
                      int w = 0, h = 0;
                      pWnd->GetTextExtent(ToWx(s), &w, &h, nullptr, nullptr, pFont);
                      return w;
                    });
}

CRect CTopdownHeader::GetTitleBox() const {
  const CRect client = GetClientRect();
  return ComputeHeaderTitleBox(m_items, CSize(client.Width(), client.Height()), GetWindowDpi(this));
}

// Uses the same box and title font as OnPaint but measures through the window, so it also works
// outside painting. The result is empty without a window or when the buttons leave no room.
CString CTopdownHeader::GetShownTitle() {
  if (!IsWindow()) return CString();
  EnsureFonts();
  const CRect box = GetTitleBox();
  if (box.Width() <= 0) return CString();
  wxWindow* pWnd = m_hWnd;
  const wxFont* pFont = m_pTitleFont;
  return EllipsizeEnd(m_strTitle, box.Width(), [pWnd, pFont](const CString& s) {
    int w = 0, h = 0;
    pWnd->GetTextExtent(ToWx(s), &w, &h, nullptr, nullptr, pFont);
    return w;
  });
}

void CTopdownHeader::OnSize() {
  LayoutItems();
  Invalidate(FALSE);
}

void CTopdownHeader::OnMouseMove(const CPoint& pt) {
  const int hit = HitTest(pt);
  // Mouse moves arrive in quick succession; repainting only on a change of item keeps movement
  // within one button from redrawing the bar.
  if (hit != m_nHover) {
    m_nHover = hit;
    Invalidate(FALSE);
  }
}

void CTopdownHeader::OnMouseLeave() {
  if (m_nHover != -1) {
    m_nHover = -1;
    Invalidate(FALSE);
  }
}

void CTopdownHeader::OnLButtonDown(const CPoint& pt) {
  m_nPressed = HitTest(pt);
  if (m_nPressed >= 0) {
    // With the mouse captured, the release arrives even when it happens outside the window. A
    // press beside the buttons yields -1 and captures nothing.
    if (!m_hWnd->HasCapture()) m_hWnd->CaptureMouse();
    Invalidate(FALSE);
  }
}

void CTopdownHeader::OnLButtonUp(const CPoint& pt) {
  // The press is copied and cleared and the capture released before ActivateItem, because that may
  // wait in a popup menu, which needs the mouse free and the button no longer pressed. Pressing
  // item 2 and releasing over item 3 activates nothing.
  const int pressed = m_nPressed;
  m_nPressed = -1;
  if (m_hWnd->HasCapture()) m_hWnd->ReleaseMouse();
  Invalidate(FALSE);
  const int hit = HitTest(pt);
  if (hit >= 0 && hit == pressed) ActivateItem(hit);
}

// After the capture is lost the matching release may never arrive, so the press is dropped here
// without activating the item.
void CTopdownHeader::OnCaptureLost() {
  if (m_nPressed != -1) {
    m_nPressed = -1;
    Invalidate(FALSE);
  }
}

void CTopdownHeader::ActivateItem(int nIndex) {
  if (!IsWindow() || nIndex < 0 || nIndex >= static_cast<int>(m_items.size())) return;
  // A copy, because OpenMenu holds the rectangle by reference while the menu waits for the user,
  // and a RebuildItems in that time would replace the elements of m_items.
  const HeaderItem item = m_items[static_cast<size_t>(nIndex)];
  switch (item.kind) {
    case kHeaderHelpMenu:
    case kHeaderSaveMenu:
    case kHeaderSettingsMenu:
      OpenMenu(item.kind, item.rect);
      break;
    default:
      PostCommand(static_cast<UINT>(item.kind));
      break;
  }
}

void CTopdownHeader::PostCommand(UINT nCommand) {
  // 0 is what a dismissed menu returns, so OpenMenu can pass on its result without a check.
  if (nCommand == 0 || !IsWindow()) return;
  CWnd* pMain = AfxGetMainWnd();
  wxWindow* pTarget = pMain && pMain->GetSafeHwnd() ? pMain->GetSafeHwnd() : m_hWnd->GetParent();
  if (!pTarget) return;
  auto* event = new wxCommandEvent(wxEVT_MENU, WxIdFromDesign(nCommand));
  event->SetEventObject(pTarget);
  // wxQueueEvent takes ownership of the event and delivers it later from the event loop, so the
  // command's handler runs after the mouse handler has returned.
  wxQueueEvent(pTarget->GetEventHandler(), event);
}

void CTopdownHeader::OpenMenu(int nKind, const CRect& item) {
  const CMenu menu = BuildHeaderMenu(nKind, GetCurrentLook());
  UINT chosen = 0;
  if (m_menuTracker) {
    // With a menu width of 0 the origin is the button's corner itself, which is what a tracker
    // expects.
    chosen = m_menuTracker(menu, nKind, ComputeHeaderMenuOrigin(nKind, item, 0));
  } else {
    chosen = TrackWithToolkit(menu, nKind, item);
  }
  PostCommand(chosen);
}

UINT CTopdownHeader::TrackWithToolkit(const CMenu& menu, int nKind, const CRect& item) {
  // A popup menu belongs to its caller in wxWidgets, so it is freed here once the choice has been
  // made.
  std::unique_ptr<wxMenu> wxm(BuildWxMenu(menu));
  const UINT dpi = GetWindowDpi(this);
  if (nKind == kHeaderSaveMenu) {
    // Item pictures can only be given before the toolkit item exists, so the
    // three items are taken out and put back with their glyphs.
    const struct {
      UINT id;
      int type;
    } glyphs[] = {{ID_KV_SAVE_PROJECT, 0}, {ID_KV_SAVE_PROJECT_AS, 1}, {ID_KV_EXPORT_SETTINGS, 2}};
    for (const auto& g : glyphs) {
      size_t index = 0;
      wxMenuItem* pItem = wxm->FindChildItem(WxIdFromDesign(g.id), &index);
      if (!pItem) continue;
      // Remove detaches the item without deleting it, so the same object can go back in at the
      // index FindChildItem reported.
      wxm->Remove(pItem);
      pItem->SetBitmap(CreateFileGlyphBitmap(ScaleForDpi(16, dpi), g.type));
      wxm->Insert(index, pItem);
    }
  }
  // The toolkit reads the text after the tab as a shortcut and knows only
  // its own modifier names; it then shows the shortcut in the desktop's
  // language ("Strg+S" on a German desktop).
  for (wxMenuItem* pItem : wxm->GetMenuItems()) {
    wxString label = pItem->GetItemLabel();
    // "Beenden\tStrg+Q" becomes "Beenden\tCtrl+Q"; Replace returns 0 for labels without the German
    // modifier, and those stay untouched.
    if (label.Replace("\tStrg+", "\tCtrl+") > 0) pItem->SetItemLabel(label);
  }
  // The toolkit opens a menu to the right of its point; a menu that must end
  // at the button's right edge starts its width earlier. The width is an
  // estimate from the texts: item text, shortcut column and the toolkit's
  // margins.
  int width = 0;
  for (const wxMenuItem* pItem : wxm->GetMenuItems()) {
    int w = 0, h = 0;
    wxString label = pItem->GetItemLabelText();
    const wxString accel = pItem->GetItemLabel().AfterFirst('\t');
    // GetItemLabelText leaves out the shortcut, so it is added again behind six spaces that allow
    // for the gap between the columns.
    m_hWnd->GetTextExtent(label + (accel.empty() ? wxString() : wxString("      ") + accel), &w, &h);
    width = std::max(width, w);
  }
  width += ScaleForDpi(64, dpi);
  const CPoint origin = ComputeHeaderMenuOrigin(nKind, item, width);
  const int id = m_hWnd->GetPopupMenuSelectionFromUser(*wxm, wxPoint(origin.x, origin.y));
  // wxID_NONE means the menu was closed without a choice.
  return id == wxID_NONE ? 0 : DesignIdFromWx(id);
}

void CTopdownHeader::OnPaint() {
  // Created before the early return below, since wxWidgets requires a paint handler to create a
  // paint DC even when it draws nothing.
  wxBufferedPaintDC dc(m_hWnd);
  EnsureFonts();
  const CRect client = GetClientRect();
  if (client.Width() <= 0 || client.Height() <= 0) return;
  // A layout places the whole list, so a null rectangle on the first item is enough to show that
  // none has happened yet.
  if (!m_items.empty() && m_items.front().rect.IsRectNull()) LayoutItems();
  const UINT dpi = GetWindowDpi(this);

  const HeaderColours colours = GetHeaderColours(GetCurrentLook());
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(wxBrush(ToWxColour(colours.background)));
  dc.DrawRectangle(0, 0, client.Width(), client.Height());
  dc.SetBrush(wxBrush(ToWxColour(colours.bottomLine)));
  dc.DrawRectangle(0, client.Height() - 1, client.Width(), 1);
  dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
  dc.SetFont(*m_pButtonFont);
  dc.SetTextForeground(ToWxColour(colours.text));

  for (size_t i = 0; i < m_items.size(); ++i) {
    const HeaderItem& item = m_items[i];
    switch (GetHeaderItemLook(static_cast<int>(i), m_nPressed, m_nHover)) {
      case HeaderItemLook::Pressed:
        FillRoundRect(dc, item.rect, colours.pressedFill, ScaleForDpi(kHeaderButtonCornerSize, dpi));
        break;
      case HeaderItemLook::Hover:
        FillRoundRect(dc, item.rect, colours.hoverFill, ScaleForDpi(kHeaderButtonCornerSize, dpi));
        break;
      case HeaderItemLook::Plain:
        break;
    }
    CRect textBox = item.rect;
    if (item.kind == kHeaderSaveMenu) {
      const CRect glyph = ComputeHeaderSaveGlyphRect(item.rect, dpi);
      // The context is destroyed at the end of this block, so its drawing is finished before the
      // text goes to the same DC. If none can be created, only the picture is missing.
      std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::CreateFromUnknownDC(dc));
      if (gc) DrawFileGlyph(*gc, glyph.left, glyph.top, glyph.Width(), 0);
      textBox = ComputeHeaderSaveTextBox(item.rect, dpi);
    }
    const wxString text = ToWx(item.text);
    const wxSize extent = dc.GetTextExtent(text);
    // Centred by half the difference: a text 80 wide in a box 120 wide starts 20 from the box's
    // left edge.
    dc.DrawText(text, textBox.left + (textBox.Width() - extent.GetWidth()) / 2,
                textBox.top + (textBox.Height() - extent.GetHeight()) / 2);
  }

  const CRect box = GetTitleBox();
  if (box.Width() > 0 && !m_strTitle.IsEmpty()) {
    dc.SetFont(*m_pTitleFont);
    const CString shown = EllipsizeForDC(dc, m_strTitle, box.Width());
    const wxSize extent = dc.GetTextExtent(ToWx(shown));
    // The clip keeps the title off the buttons even if the shortened text still comes out wider
    // than its box.
    dc.SetClippingRegion(box.left, box.top, box.Width(), box.Height());
    dc.DrawText(ToWx(shown), box.left, box.top + (box.Height() - extent.GetHeight()) / 2);
    dc.DestroyClippingRegion();
  }
}

void CTopdownHeader::DescribeTestTargets(std::vector<TestTarget>& out) const {
  for (std::size_t i = 0; i < m_items.size(); ++i) {
    TestTarget t;
    t.kind = L"header";
    t.text = m_items[i].text;
    t.rect = m_items[i].rect;
    t.index = static_cast<int>(i);
    out.push_back(t);
  }
  TestTarget title;
  title.kind = L"title";
  // The full title is reported, not the shortened one that is drawn; GetShownTitle gives the
  // latter.
  title.text = m_strTitle;
  title.rect = GetTitleBox();
  out.push_back(title);
}
