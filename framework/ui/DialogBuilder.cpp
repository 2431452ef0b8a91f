/*
 * Builds windows from the dialog templates in the resources, and accelerator tables from theirs. A
 * template is loaded, its font is set on the window, and only then are dialog units turned into
 * pixels, because the conversion measures with the window's font. The controls follow one by one
 * in template order as children of that window. Control and command ids pass through
 * WxIdFromDesign, so events arrive with toolkit ids. Nothing is kept between calls.
 */
#include "framework/ui/DialogBuilder.h"

#include <wx/accel.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/dialog.h>
#include <wx/fontenum.h>
#include <wx/hyperlink.h>
#include <wx/settings.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <vector>

#include "framework/ui/DesignIds.h"
#include "framework/ui/WxText.h"
#include "resources/ActiveResourceModule.h"
#include "resources/ResourceTemplates.h"

namespace {

long EditStyle(const DialogControl& c) {
  long style = 0;
  if (c.HasStyle(ResStyle::ES_MULTILINE)) style |= wxTE_MULTILINE;
  if (c.HasStyle(ResStyle::ES_READONLY)) style |= wxTE_READONLY;
  // With this style Enter raises a text event in the field instead of pressing the dialog's
  // default button.
  if (c.HasStyle(ResStyle::ES_WANTRETURN) || c.HasStyle(ResStyle::ES_MULTILINE)) style |= wxTE_PROCESS_ENTER;
  if (c.HasStyle(ResStyle::WS_VSCROLL)) style |= wxVSCROLL;
  if (c.HasStyle(ResStyle::WS_HSCROLL)) style |= wxHSCROLL;
  return style;
}

// The link part of "text <a>link</a> text".
wxString LinkText(const CString& text) {
  // Only the two markers are removed; the words before, inside and after the link all stay.
  wxString s = ToWx(text);
  s.Replace("<a>", "");
  s.Replace("</a>", "");
  return s;
}

// The parent window owns the control; the pointer returned is only for further setup. It is null
// for a kind that the switch does not handle.
wxWindow* CreateControl(const DialogControl& c, wxWindow* pParent, const CRect& rc) {
  const int id = WxIdFromDesign(c.nID);
  const wxPoint pos(rc.left, rc.top);
  const wxSize size(rc.Width(), rc.Height());
  const wxString text = ToWx(c.strText);
  wxWindow* w = nullptr;
  switch (c.kind) {
    case DialogControlKind::LText:
    case DialogControlKind::Static:
      // Without automatic resizing the control keeps the design's width when its label is changed
      // later.
      w = new wxStaticText(pParent, id, text, pos, size, wxST_NO_AUTORESIZE);
      break;
    case DialogControlKind::Icon:
      // The bitmap starts empty: this only reserves the place, and the template's text is not
      // used.
      w = new wxStaticBitmap(pParent, id, wxNullBitmap, pos, size);
      break;
    case DialogControlKind::EditText:
      w = new wxTextCtrl(pParent, id, wxEmptyString, pos, size, EditStyle(c));
      break;
    case DialogControlKind::ComboBox:
      if (c.HasStyle(ResStyle::CBS_DROPDOWNLIST)) {
        // Only the width comes from the template. Its height for a combo box covers the opened
        // list, so -1 lets the toolkit choose the height of the closed field.
        w = new wxChoice(pParent, id, pos, wxSize(size.x, -1));
      } else {
        w = new wxComboBox(pParent, id, wxEmptyString, pos, wxSize(size.x, -1));
      }
      break;
    case DialogControlKind::AutoCheckBox:
      w = new wxCheckBox(pParent, id, text, pos, size);
      break;
    case DialogControlKind::PushButton:
    case DialogControlKind::DefPushButton: {
      auto* b = new wxButton(pParent, id, text, pos, size);
      if (c.kind == DialogControlKind::DefPushButton) b->SetDefault();
      w = b;
      break;
    }
    case DialogControlKind::Link:
      w = new wxStaticText(pParent, id, LinkText(c.strText), pos, size);
      break;
  }
  if (!w) return nullptr;
  if (c.HasStyle(ResStyle::WS_DISABLED)) w->Enable(false);
  // The toolkit's controls need more height than the design's rows: never
  // less than what shows them whole.
  const wxSize best = w->GetBestSize();
  // Only the height grows and the top edge stays: a row of 20 pixels whose best height is 34
  // becomes 34 and reaches 14 further down. Combo boxes already have the toolkit's height, and
  // multi-line fields scroll, so both are left out.
  if (c.kind != DialogControlKind::ComboBox && w->GetSize().y < best.y && !c.HasStyle(ResStyle::ES_MULTILINE))
    w->SetSize(wxSize(w->GetSize().x, best.y));
  return w;
}

}  // namespace

wxFont GetTemplateFont(const DialogTemplate& dlg, wxWindow* pWindow) {
  wxFont font = pWindow ? pWindow->GetFont() : wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
  if (!dlg.HasStyle(ResStyle::DS_SETFONT) || dlg.nFontPointSize <= 0) return font;
  wxFont f = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
  const wxString face = ToWx(dlg.strFontName);
  if (!face.empty() && wxFontEnumerator::IsValidFacename(face)) f.SetFaceName(face);
  // The desktop's default size is the smallest that stays readable here.
  f.SetPointSize(std::max(dlg.nFontPointSize, f.GetPointSize()));
  return f;
}

// Converts the two corners, not the size, so controls that share an edge in dialog units still
// share it in pixels after rounding.
CRect DialogUnitsToPixels(wxWindow* pWindow, const CRect& rc) {
  const wxPoint tl = pWindow->ConvertDialogToPixels(wxPoint(rc.left, rc.top));
  const wxPoint br = pWindow->ConvertDialogToPixels(wxPoint(rc.right, rc.bottom));
  return CRect(tl.x, tl.y, br.x, br.y);
}

namespace {
BOOL CreateControls(const DialogTemplate& dlg, wxWindow* pParent) {
  // A control that could not be created is skipped, and the others still follow.
  for (const DialogControl& c : dlg.controls) CreateControl(c, pParent, DialogUnitsToPixels(pParent, c.rect));
  return TRUE;
}
}  // namespace

BOOL CreateTemplateControls(UINT nID, wxWindow* pParent) {
  DialogTemplate dlg;
  if (!pParent || !LoadDialogTemplate(nID, dlg)) return FALSE;
  // Must come before CreateControls: a font set later would leave the controls at positions
  // measured with the old one.
  pParent->SetFont(GetTemplateFont(dlg, pParent));
  return CreateControls(dlg, pParent);
}

wxDialog* BuildDialogFromTemplate(UINT nID, wxWindow* pOwner) {
  DialogTemplate dlg;
  if (!LoadDialogTemplate(nID, dlg)) return nullptr;
  long style = wxDEFAULT_DIALOG_STYLE & ~wxRESIZE_BORDER;
  if (dlg.HasStyle(ResStyle::WS_THICKFRAME)) style |= wxRESIZE_BORDER;
  if (!dlg.HasStyle(ResStyle::WS_SYSMENU)) style &= ~wxCLOSE_BOX;
  auto* pDlg = new wxDialog(pOwner, wxID_ANY, ToWx(dlg.strCaption), wxDefaultPosition, wxDefaultSize, style);
  pDlg->SetFont(GetTemplateFont(dlg, pDlg));
  // Only the template's size counts, as the dialog is centred below. It is the size without frame
  // and caption, hence SetClientSize.
  const CRect rc = DialogUnitsToPixels(pDlg, CRect(0, 0, dlg.rect.Width(), dlg.rect.Height()));
  pDlg->SetClientSize(rc.Width(), rc.Height());
  CreateControls(dlg, pDlg);
  pDlg->CentreOnParent();
  return pDlg;
}

namespace {
int WxKeyOf(UINT nKey) {
  switch (nKey) {
    case ResKey::Back:
      return WXK_BACK;
    case ResKey::Tab:
      return WXK_TAB;
    case ResKey::Return:
      return WXK_RETURN;
    case ResKey::Escape:
      return WXK_ESCAPE;
    case ResKey::Space:
      return WXK_SPACE;
    case ResKey::PageUp:
      return WXK_PAGEUP;
    case ResKey::PageDown:
      return WXK_PAGEDOWN;
    case ResKey::End:
      return WXK_END;
    case ResKey::Home:
      return WXK_HOME;
    case ResKey::Left:
      return WXK_LEFT;
    case ResKey::Up:
      return WXK_UP;
    case ResKey::Right:
      return WXK_RIGHT;
    case ResKey::Down:
      return WXK_DOWN;
    case ResKey::Insert:
      return WXK_INSERT;
    case ResKey::Delete:
      return WXK_DELETE;
    default:
      break;
  }
  // Both sides number the function keys in sequence, so the offset carries over: F5 is F1 + 4 in
  // each. Only 24 keys are taken this way.
  if (nKey >= ResKey::F1 && nKey < ResKey::F1 + 24) return WXK_F1 + static_cast<int>(nKey - ResKey::F1);
  return static_cast<int>(nKey);  // letters and digits are their characters
}
}  // namespace

wxAcceleratorTable LoadAcceleratorsFromResources(UINT nID) {
  AcceleratorTable table;
  if (!LoadAcceleratorTable(nID, table)) return wxAcceleratorTable();
  std::vector<wxAcceleratorEntry> entries;
  for (const AcceleratorEntry& e : table.entries) {
    int flags = wxACCEL_NORMAL;
    if (e.nModifiers & kAccelCtrl) flags |= wxACCEL_CTRL;
    if (e.nModifiers & kAccelShift) flags |= wxACCEL_SHIFT;
    if (e.nModifiers & kAccelAlt) flags |= wxACCEL_ALT;
    entries.emplace_back(flags, WxKeyOf(e.nKey), WxIdFromDesign(e.nCommandId));
  }
  return wxAcceleratorTable(static_cast<int>(entries.size()), entries.data());
}
