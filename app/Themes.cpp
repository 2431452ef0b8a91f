#include "app/Themes.h"

#include "framework/ui/TransparentStatic.h"

#include <dlfcn.h>
#include <wx/anybutton.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/hyperlink.h>
#include <wx/listbox.h>
#include <wx/listctrl.h>
#include <wx/radiobut.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/treectrl.h>
#include <wx/window.h>

#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/ui/TDialogEx.h"
#include "framework/ui/WinApp.h"

int g_nColorScheme = 0;

namespace {

constexpr COLORREF Hex(DWORD rgb) {
  return RGB(static_cast<BYTE>(rgb >> 16), static_cast<BYTE>(rgb >> 8), static_cast<BYTE>(rgb));
}

constexpr COLORREF kText = Hex(0x1B1B1B);
constexpr COLORREF kSecondaryText = Hex(0x616161);

// background, surface, border, hover, pressed, accent, text, secondary text, menu background
constexpr ThemePalette kSchemes[5] = {
    {Hex(0xF3F3F3), Hex(0xFFFFFF), Hex(0xE0E0E0), Hex(0xE9E9E9), Hex(0xE0EEF9), Hex(0x0067C0), kText, kSecondaryText,
     Hex(0xF9F9F9), FALSE},
    {Hex(0xEBF3FC), Hex(0xFFFFFF), Hex(0xCCDDF0), Hex(0xDCEAF9), Hex(0xCAE1F7), Hex(0x005A9E), kText, kSecondaryText,
     Hex(0xF6FAFE), FALSE},
    {Hex(0xECF5F0), Hex(0xFFFFFF), Hex(0xCCE0D5), Hex(0xDDEDE4), Hex(0xCCE6D7), Hex(0x107C41), kText, kSecondaryText,
     Hex(0xF6FBF8), FALSE},
    {Hex(0xF6F1E8), Hex(0xFFFDF9), Hex(0xE1D8C8), Hex(0xECE5D8), Hex(0xE8DAC6), Hex(0x9A5B13), kText, kSecondaryText,
     Hex(0xFCF9F4), FALSE},
    {Hex(0xF2EEFA), Hex(0xFFFFFF), Hex(0xDAD2EC), Hex(0xE7E0F5), Hex(0xDCD1F2), Hex(0x6B4C9A), kText, kSecondaryText,
     Hex(0xF9F7FD), FALSE},
};

// The dark look: a near-black window background (the job cards' #1E1E1E),
// raised surfaces and menus one step lighter, borders and hover two and
// three steps up, a deep blue for pressed and selected items, a light blue
// accent that stands out on all of them, and light text (contrast above
// 14:1 on the background, and above 7:1 for the secondary text; both stay
// readable on every surface, the pressed blue included).
constexpr ThemePalette kCarbon = {Hex(0x1E1E1E), Hex(0x2B2B2B), Hex(0x3F3F3F), Hex(0x333333), Hex(0x094771),
                                  Hex(0x4CA3FF), Hex(0xF0F0F0), Hex(0xB4B4B4), Hex(0x252526), TRUE};

// Buttons and choices in the dark look: a border that marks them on the
// page, a hover step above their fill, and a grey text for a disabled one
// (contrast about 5:1 on the page, against the 9:1 of an enabled one).
constexpr COLORREF kDarkControlBorder = Hex(0x7A7A7A);
constexpr COLORREF kDarkControlHover = Hex(0x4A4A4A);
constexpr COLORREF kDarkControlDisabledText = Hex(0x8C8C8C);
// A group box's frame in the dark look: the theme's dark variant draws it
// in a near-black that vanishes on the page; this grey stands out from the
// page about as much as the light theme's frame does from white (2:1).
constexpr COLORREF kDarkGroupBoxBorder = Hex(0x505050);

// Disabled fields and labels in the light looks: the system's grey text
// (about 5:1 on white, against the 17:1 of the enabled text) and the face
// colour as a disabled edit's fill.
constexpr COLORREF kGrayText = Hex(0x6D6D6D);
constexpr COLORREF kDisabledFieldFill = Hex(0xF0F0F0);

constexpr COLORREF kFrameBorder = Hex(0xE0E0E0);
constexpr int kRoundCorners = 2;

std::mutex& ResetMutex() {
  static std::mutex m;
  return m;
}
TransparentStaticReset& ResetHandler() {
  static TransparentStaticReset handler;
  return handler;
}

LookChangeHandler& LookHandler() {
  static LookChangeHandler handler;
  return handler;
}

}  // namespace

namespace {

// The program calls GTK itself nowhere else, so the few functions are
// looked up in the running process (wx has loaded GTK).
struct GtkStyleCalls {
  using ScreenFn = void* (*)();
  using ProviderFn = void* (*)();
  using LoadFn = int (*)(void*, const char*, long, void**);
  using AddFn = void (*)(void*, void*, unsigned);
  using NameFn = void (*)(void*, const char*);
  ScreenFn screen = nullptr;
  ProviderFn provider = nullptr;
  LoadFn load = nullptr;
  AddFn add = nullptr;
  NameFn setName = nullptr;
};

constexpr const char* kDarkControlName = "kv-dark-control";
// Windows with a simple border, for the frame colour of the dark look.
constexpr const char* kSimpleBorderName = "kv-simple-border";
// A text view whose side margins are its own, not the padding.
constexpr const char* kMarginTextName = "kv-margin-text";
constexpr unsigned kGtkStyleProviderPriorityApplication = 600;
// The colours wx sets on a control reach GTK as rules of that control's
// own at the application priority, for every state alike. The rules for a
// disabled field or label lie one step above them (and below the user's
// own style sheet), so that they win only while the control is disabled.
constexpr unsigned kDisabledLookPriority = 650;

std::string CssHex(COLORREF clr) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02X%02X%02X", GetRValue(clr), GetGValue(clr), GetBValue(clr));
  return buf;
}

// The rules for the named buttons and choices (a choice's button lies
// inside it). A disabled control keeps its dimmed look: the page's
// background, a border barely above it and grey text.
std::string DarkControlCss() {
  const PageColours c = GetPageColours(ID_APPLOOK_CARBON, PageColourRole::Control);
  const std::string n = kDarkControlName;
  const auto rule = [&](const std::string& state, const std::string& body) {
    return "button#" + n + state + ", button#" + n + state + " label, #" + n + " button" + state + ", #" + n +
           " button" + state + " cellview, #" + n + " button" + state + " arrow { " + body + " }\n";
  };
  return rule("", "background-image: none; background-color: " + CssHex(c.clrBackground) +
                      "; color: " + CssHex(c.clrText) + "; border-color: " + CssHex(kDarkControlBorder) +
                      "; box-shadow: none; text-shadow: none; -gtk-icon-shadow: none;") +
         rule(":hover", "background-color: " + CssHex(kDarkControlHover) + ";") +
         rule(":active", "background-color: " + CssHex(kCarbon.clrPressed) + ";") +
         rule(":disabled", "background-color: " + CssHex(kCarbon.clrBackground) +
                               "; color: " + CssHex(kDarkControlDisabledText) +
                               "; border-color: " + CssHex(kCarbon.clrBorder) + ";") +
         "#" + n + " cellview, #" + n + " arrow, button#" + n + " label { background-color: transparent; }\n";
}

// The names of the fields and labels that a look colours, one per kind of
// look: the rules for their disabled state differ between light and dark.
constexpr const char* kLightFieldName = "kv-light-field";
constexpr const char* kLightLabelName = "kv-light-label";
constexpr const char* kDarkFieldName = "kv-dark-field";
constexpr const char* kDarkLabelName = "kv-dark-label";

// A label's text is its own node in a plain label and a child label in a
// check box, a radio button and a group box; the check and radio marks
// take the text colour too. A field is an entry, or a text or tree view
// inside a scrolled window.
std::string DisabledLookCss() {
  std::string css;
  const auto label = [&](const char* name, UINT look) {
    const PageColours c = GetDisabledPageColours(look, PageColourRole::Label);
    const std::string n = name;
    css += "label#" + n + ":disabled, #" + n + " label:disabled, #" + n + " check:disabled, #" + n +
           " radio:disabled { color: " + CssHex(c.clrText) + "; }\n";
  };
  const auto field = [&](const char* name, UINT look, const std::string& border) {
    const PageColours c = GetDisabledPageColours(look, PageColourRole::Field);
    const std::string n = name;
    css += "entry#" + n + ":disabled, #" + n + " textview:disabled, #" + n + " textview:disabled text, #" + n +
           " treeview:disabled { color: " + CssHex(c.clrText) + "; background-color: " + CssHex(c.clrBackground) +
           "; }\n";
    if (!border.empty()) css += "entry#" + n + ":disabled { border-color: " + border + "; }\n";
  };
  label(kLightLabelName, kDefaultApplicationLook);
  label(kDarkLabelName, ID_APPLOOK_CARBON);
  field(kLightFieldName, kDefaultApplicationLook, std::string());
  // Sunk to the page, a dark field keeps its outline, as a disabled button does.
  field(kDarkFieldName, ID_APPLOOK_CARBON, CssHex(kCarbon.clrBorder));
  return css;
}

// The GTK calls, or null without GTK.
const GtkStyleCalls* StyleCalls() {
  static const GtkStyleCalls calls = [] {
    GtkStyleCalls c;
    c.screen = reinterpret_cast<GtkStyleCalls::ScreenFn>(::dlsym(RTLD_DEFAULT, "gdk_screen_get_default"));
    c.provider = reinterpret_cast<GtkStyleCalls::ProviderFn>(::dlsym(RTLD_DEFAULT, "gtk_css_provider_new"));
    c.load = reinterpret_cast<GtkStyleCalls::LoadFn>(::dlsym(RTLD_DEFAULT, "gtk_css_provider_load_from_data"));
    c.add = reinterpret_cast<GtkStyleCalls::AddFn>(::dlsym(RTLD_DEFAULT, "gtk_style_context_add_provider_for_screen"));
    c.setName = reinterpret_cast<GtkStyleCalls::NameFn>(::dlsym(RTLD_DEFAULT, "gtk_widget_set_name"));
    return c;
  }();
  return calls.screen && calls.provider && calls.load && calls.add && calls.setName ? &calls : nullptr;
}

// Installs the rules for the whole display; FALSE without GTK or a display.
bool InstallScreenCss(const std::string& css, unsigned nPriority) {
  const GtkStyleCalls* c = StyleCalls();
  void* screen = c ? c->screen() : nullptr;
  if (!screen) return false;
  void* provider = c->provider();
  if (!provider || !c->load(provider, css.c_str(), -1, nullptr)) return false;
  c->add(screen, provider, nPriority);
  return true;
}

// How much larger than at 96 DPI GTK draws text: the font resolution it
// uses (the desktop's Xft.dpi times GDK_DPI_SCALE) over 96. GTK scales
// fonts by it but none of the lengths in the theme; a window scale
// (GDK_SCALE) scales both and leaves this at 1. 1 without a display.
double ToolkitTextScale() {
  using ResolutionFn = double (*)(void*);
  static const auto resolution = reinterpret_cast<ResolutionFn>(::dlsym(RTLD_DEFAULT, "gdk_screen_get_resolution"));
  const GtkStyleCalls* c = StyleCalls();
  void* screen = c ? c->screen() : nullptr;
  if (!screen || !resolution) return 1.0;
  const double dpi = resolution(screen);
  return dpi > 0 ? dpi / 96.0 : 1.0;
}

std::string CssPx(double dLength) { return std::to_string(static_cast<int>(dLength + 0.5)) + "px"; }

// The rules that follow the look and the size of the text, for the whole
// program: one set at a time, replaced when the look changes.
std::string ToolkitLookCss(UINT nLookId, double dTextScale) {
  std::string css;
  // A multi-line field's text keeps a margin inside its frame, as an
  // entry's does (the theme gives a text view none). GTK adds a text
  // view's padding to its margins, so the margin scrolls with the text.
  css += "textview { padding: " + CssPx(4 * dTextScale) + " " + CssPx(8 * dTextScale) + "; }\n";
  css += std::string("#") + kMarginTextName + " { padding-left: 0; padding-right: 0; }\n";
  if (nLookId == ID_APPLOOK_CARBON) {
    // Also while the window is in the background, where the theme has its own frame colour.
    css += "frame > border, frame > border:backdrop { border-color: " + CssHex(kDarkGroupBoxBorder) + "; }\n";
    // A list's simple frame like a group box's, not in the light text colour.
    css += std::string("#") + kSimpleBorderName + " { border-color: " + CssHex(kDarkGroupBoxBorder) + "; }\n";
  }
  // The indicators of check boxes and radio buttons and a choice's arrow
  // are sized in pixels: with larger text they would stay at their 96-DPI
  // size. They grow with the text (the theme's 14 px indicator inside its
  // border, the 4 px between it and the label, its 16 px arrow), and so
  // does an entry's inner margin; at 96 DPI the theme's sizes stay.
  if (dTextScale > 1.05) {
    const std::string mark = CssPx(16 * dTextScale - 2);
    const std::string gap = CssPx(4 * dTextScale);
    const std::string arrow = CssPx(16 * dTextScale);
    css += "check, radio { min-width: " + mark + "; min-height: " + mark + "; }\n";
    css += "checkbutton > check, radiobutton > radio { margin: 0 " + gap + "; }\n";
    css += "checkbutton > check:only-child, radiobutton > radio:only-child { margin: 0; }\n";
    css += "combobox arrow { min-width: " + arrow + "; min-height: " + arrow + "; }\n";
    // An entry's text keeps the same margin as a text view's (the theme's 8 px).
    css += "entry { padding-left: " + CssPx(8 * dTextScale) + "; padding-right: " + CssPx(8 * dTextScale) + "; }\n";
  }
  return css;
}

// The one provider of those rules, added to the display the first time.
void InstallToolkitLookCss(UINT nLookId) {
  const GtkStyleCalls* c = StyleCalls();
  void* screen = c ? c->screen() : nullptr;
  if (!screen) return;
  static void* provider = nullptr;
  if (!provider) {
    provider = c->provider();
    if (!provider) return;
    c->add(screen, provider, kGtkStyleProviderPriorityApplication);
  }
  // Loading again replaces the provider's rules, and GTK restyles what they reach.
  c->load(provider, ToolkitLookCss(nLookId, ToolkitTextScale()).c_str(), -1, nullptr);
}

// wx draws a window's simple border in its style's border colour, which is
// the text colour unless a rule says otherwise: white around a dark list.
// Named, it takes the look's frame colour (see ToolkitLookCss).
void NameSimpleBorder(wxWindow* w) {
  if (!w->HasFlag(wxBORDER_SIMPLE) || !w->m_wxwindow) return;
  if (const GtkStyleCalls* c = StyleCalls()) c->setName(w->m_wxwindow, kSimpleBorderName);
}

// The calls once the rules are installed, else null.
const GtkStyleCalls* DarkControlStyle() {
  static const bool installed = InstallScreenCss(DarkControlCss(), kGtkStyleProviderPriorityApplication);
  return installed ? StyleCalls() : nullptr;
}
const GtkStyleCalls* DisabledLookStyle() {
  static const bool installed = InstallScreenCss(DisabledLookCss(), kDisabledLookPriority);
  return installed ? StyleCalls() : nullptr;
}

// Names a field or label that the look colours for the rules of its
// disabled state; a control that keeps the toolkit's colours loses the
// name, the toolkit dims it by itself.
void SetDisabledLookStyle(wxWindow* w, UINT nLookId, PageColourRole role) {
  if (!w->GetHandle()) return;
  const bool dark = nLookId == ID_APPLOOK_CARBON;
  const char* name = nullptr;
  if (GetDisabledPageColours(nLookId, role).bOwnText) {
    if (role == PageColourRole::Field)
      name = dark ? kDarkFieldName : kLightFieldName;
    else
      name = dark ? kDarkLabelName : kLightLabelName;
  }
  const GtkStyleCalls* calls = DisabledLookStyle();
  if (calls) calls->setName(w->GetHandle(), name);
}

}  // namespace

void SetDarkControlStyle(wxWindow* pControl, BOOL bDark) {
  static bool s_bStyled = false;
  if (!pControl || !pControl->GetHandle()) return;
  // Until the dark look is first chosen there is nothing to undo.
  if (!bDark && !s_bStyled) return;
  const GtkStyleCalls* calls = DarkControlStyle();
  if (!calls) return;
  s_bStyled = true;
  calls->setName(pControl->GetHandle(), bDark ? kDarkControlName : nullptr);
  pControl->Refresh();
}

namespace {

struct GtkTextCalls {
  using BufferFn = void* (*)(void*);
  using ForeachFn = void (*)(void*, void (*)(void*, void*), void*);
  using GetFn = void (*)(void*, const char*, ...);
  using FreeFn = void (*)(void*);
  using BoundsFn = void (*)(void*, void*, void*);
  using RemoveFn = void (*)(void*, void*, const void*, const void*);
  BufferFn buffer = nullptr;
  BufferFn table = nullptr;
  ForeachFn foreach = nullptr;
  GetFn get = nullptr;
  FreeFn free = nullptr;
  BoundsFn bounds = nullptr;
  RemoveFn remove = nullptr;
};

const GtkTextCalls* TextCalls() {
  static const GtkTextCalls calls = [] {
    GtkTextCalls c;
    c.buffer = reinterpret_cast<GtkTextCalls::BufferFn>(::dlsym(RTLD_DEFAULT, "gtk_text_view_get_buffer"));
    c.table = reinterpret_cast<GtkTextCalls::BufferFn>(::dlsym(RTLD_DEFAULT, "gtk_text_buffer_get_tag_table"));
    c.foreach = reinterpret_cast<GtkTextCalls::ForeachFn>(::dlsym(RTLD_DEFAULT, "gtk_text_tag_table_foreach"));
    c.get = reinterpret_cast<GtkTextCalls::GetFn>(::dlsym(RTLD_DEFAULT, "g_object_get"));
    c.free = reinterpret_cast<GtkTextCalls::FreeFn>(::dlsym(RTLD_DEFAULT, "g_free"));
    c.bounds = reinterpret_cast<GtkTextCalls::BoundsFn>(::dlsym(RTLD_DEFAULT, "gtk_text_buffer_get_bounds"));
    c.remove = reinterpret_cast<GtkTextCalls::RemoveFn>(::dlsym(RTLD_DEFAULT, "gtk_text_buffer_remove_tag"));
    return c;
  }();
  return calls.buffer && calls.table && calls.foreach && calls.get && calls.free && calls.bounds && calls.remove
             ? &calls
             : nullptr;
}

}  // namespace

void KeepTextMarginsWhileScrolling(wxTextCtrl* pText) {
  if (!pText || !pText->IsMultiLine()) return;
  using MarginFn = void (*)(void*, int);
  static const auto left = reinterpret_cast<MarginFn>(::dlsym(RTLD_DEFAULT, "gtk_text_view_set_left_margin"));
  static const auto right = reinterpret_cast<MarginFn>(::dlsym(RTLD_DEFAULT, "gtk_text_view_set_right_margin"));
  const GtkStyleCalls* c = StyleCalls();
  void* view = static_cast<void*>(pText->GetConnectWidget());
  if (!c || !view || !left || !right) return;
  c->setName(view, kMarginTextName);
  const int margin = static_cast<int>(8 * ToolkitTextScale() + 0.5);
  left(view, margin);
  right(view, margin);
}

// wx keeps the colours set on a multi-line field as its default style and
// writes them into the text as colour tags. Tagged text keeps those colours
// in every state and look: a disabled field showed the enabled field's
// colours in a band behind its text, and text written in one look kept its
// colours in the next. Untagged, the text takes the field's own colours and
// the disabled rules. Other tags (fonts) stay.
void ClearTextColourTags(wxTextCtrl* pText) {
  if (!pText || !pText->IsMultiLine()) return;
  pText->SetDefaultStyle(wxTextAttr());
  const GtkTextCalls* c = TextCalls();
  void* view = c ? static_cast<void*>(pText->GetConnectWidget()) : nullptr;
  void* buffer = view ? c->buffer(view) : nullptr;
  void* table = buffer ? c->table(buffer) : nullptr;
  if (!table) return;
  struct Found {
    const GtkTextCalls* c;
    std::vector<void*> tags;
  } found{c, {}};
  c->foreach (
      table,
      [](void* tag, void* data) {
        auto* f = static_cast<Found*>(data);
        char* name = nullptr;
        f->c->get(tag, "name", &name, nullptr);
        const std::string n = name ? name : "";
        f->c->free(name);
        if (n.rfind("WXFORECOLOR", 0) == 0 || n.rfind("WXBACKCOLOR", 0) == 0) f->tags.push_back(tag);
      },
      &found);
  // GtkTextIter is opaque to us: room enough for two.
  alignas(16) unsigned char start[256], end[256];
  c->bounds(buffer, start, end);
  for (void* tag : found.tags) c->remove(buffer, tag, start, end);
}

namespace {

// What a control is coloured as; nothing for windows that paint themselves.
std::optional<PageColourRole> ColourRoleOf(wxWindow* w) {
  if (dynamic_cast<wxTextCtrl*>(w) || dynamic_cast<wxListBox*>(w)) return PageColourRole::Field;
  if (dynamic_cast<wxStaticBox*>(w)) return PageColourRole::GroupBox;
  if (dynamic_cast<wxStaticText*>(w) || dynamic_cast<CTransparentStatic*>(w) || dynamic_cast<wxCheckBox*>(w) ||
      dynamic_cast<wxRadioButton*>(w))
    return PageColourRole::Label;
  if (dynamic_cast<wxListCtrl*>(w) || dynamic_cast<wxTreeCtrl*>(w)) return PageColourRole::List;
  if (dynamic_cast<wxAnyButton*>(w) || dynamic_cast<wxChoice*>(w)) return PageColourRole::Control;
  return std::nullopt;
}

// The toolkit's own colour where the look sets none, so that a control
// the dark look coloured gets its native look back in a light one.
void SetColours(wxWindow* w, const PageColours& c) {
  const auto colour = [](BOOL bOwn, COLORREF clr) {
    return bOwn ? wxColour(GetRValue(clr), GetGValue(clr), GetBValue(clr)) : wxNullColour;
  };
  bool changed = w->SetBackgroundColour(colour(c.bOwnBackground, c.clrBackground));
  changed = w->SetForegroundColour(colour(c.bOwnText, c.clrText)) || changed;
  if (changed) w->Refresh();
}

UINT g_nToolkitLook = kDefaultApplicationLook;

// Every multi-line field below the window, in every look: GTK leaves a text
// view's side padding unpainted once its text scrolls, a black strip down
// its left edge (the message window's two-line description scrolls as soon
// as its text takes a second line).
void KeepMultiLineMarginsWhileScrolling(wxWindow* pRoot) {
  if (!pRoot) return;
  for (wxWindow* w : pRoot->GetChildren()) {
    if (w->IsTopLevel()) continue;
    if (auto* text = dynamic_cast<wxTextCtrl*>(w); text && text->IsMultiLine()) KeepTextMarginsWhileScrolling(text);
    KeepMultiLineMarginsWhileScrolling(w);
  }
}

// A dialog is white with dark text in the light looks (the dialog base
// colours it so). In the dark look GTK draws its fields, buttons and lists
// dark, so the dialog takes the page's dark colours around them.
// Its fields and lists are left to the theme: none of them has colours of
// its own there, and the theme dims a disabled one (colours set on a field
// would reach all its states alike).
void ApplyDialogLook(wxWindow* pDialog) {
  KeepMultiLineMarginsWhileScrolling(pDialog);
  if (g_nToolkitLook == ID_APPLOOK_CARBON) ApplyLookToWindowTree(pDialog, g_nToolkitLook, FALSE);
}

}  // namespace

void ApplyLookToWindowTree(wxWindow* pRoot, UINT nLookId, BOOL bColourFields) {
  if (!pRoot) return;
  SetColours(pRoot, GetPageColours(nLookId, PageColourRole::Page));
  // A group box may hold its controls as its own children.
  std::vector<wxWindow*> pending(pRoot->GetChildren().begin(), pRoot->GetChildren().end());
  while (!pending.empty()) {
    wxWindow* w = pending.back();
    pending.pop_back();
    if (w->IsTopLevel()) continue;
    NameSimpleBorder(w);
    if (auto* link = dynamic_cast<wxHyperlinkCtrlBase*>(w)) {
      // The link's own blue is too dark on the dark background: the
      // look's accent instead. The light looks keep the link's colours.
      if (nLookId == ID_APPLOOK_CARBON) {
        const wxColour accent(GetRValue(kCarbon.clrAccent), GetGValue(kCarbon.clrAccent), GetBValue(kCarbon.clrAccent));
        link->SetNormalColour(accent);
        link->SetVisitedColour(accent);
        link->SetHoverColour(accent);
        link->Refresh();
      }
      continue;
    }
    const std::optional<PageColourRole> role = ColourRoleOf(w);
    if (!role) continue;
    if (!bColourFields && (*role == PageColourRole::Field || *role == PageColourRole::List)) {
      if (auto* list = dynamic_cast<wxListCtrl*>(w)) ApplyListHeaderLook(list, nLookId);
      continue;
    }
    if (*role == PageColourRole::Control) {
      // The theme draws buttons in every state: the program's style paints them instead.
      SetColours(w, GetPageColours(kDefaultApplicationLook, *role));
      SetDarkControlStyle(w, nLookId == ID_APPLOOK_CARBON);
    } else {
      const PageColours colours = GetPageColours(nLookId, *role);
      SetColours(w, colours);
      // The colours set reach every state: a disabled one is dimmed by rules of the program's own.
      if (*role != PageColourRole::List) SetDisabledLookStyle(w, nLookId, *role);
      if (auto* text = dynamic_cast<wxTextCtrl*>(w); text && text->IsMultiLine()) ClearTextColourTags(text);
    }
    if (auto* list = dynamic_cast<wxListCtrl*>(w)) ApplyListHeaderLook(list, nLookId);
    if (*role == PageColourRole::GroupBox)
      pending.insert(pending.end(), w->GetChildren().begin(), w->GetChildren().end());
  }
}

namespace {

// The GtkSettings object of the default display, or null.
struct GtkSettingsCalls {
  using SettingsFn = void* (*)();
  using SetFn = void (*)(void*, const char*, ...);
  using GetFn = void (*)(void*, const char*, ...);
  using NotifyFn = void (*)(void*, const char*);
  SettingsFn settings = nullptr;
  SetFn set = nullptr;
  GetFn get = nullptr;
  NotifyFn notify = nullptr;
};

const GtkSettingsCalls& SettingsCalls() {
  static const GtkSettingsCalls calls = [] {
    GtkSettingsCalls c;
    c.settings = reinterpret_cast<GtkSettingsCalls::SettingsFn>(::dlsym(RTLD_DEFAULT, "gtk_settings_get_default"));
    c.set = reinterpret_cast<GtkSettingsCalls::SetFn>(::dlsym(RTLD_DEFAULT, "g_object_set"));
    c.get = reinterpret_cast<GtkSettingsCalls::GetFn>(::dlsym(RTLD_DEFAULT, "g_object_get"));
    c.notify = reinterpret_cast<GtkSettingsCalls::NotifyFn>(::dlsym(RTLD_DEFAULT, "g_object_notify"));
    return c;
  }();
  return calls;
}

constexpr const char* kPreferDarkTheme = "gtk-application-prefer-dark-theme";

}  // namespace

BOOL ApplyToolkitLook(UINT nLookId) {
  g_nToolkitLook = EffectiveApplicationLook(nLookId);
  SetDialogLookHook(&ApplyDialogLook);
  const GtkSettingsCalls& c = SettingsCalls();
  void* settings = c.settings && c.set ? c.settings() : nullptr;
  if (!settings) return FALSE;
  InstallToolkitLookCss(g_nToolkitLook);
  const int bDark = nLookId == ID_APPLOOK_CARBON ? 1 : 0;
  if (IsToolkitDarkVariant() == (bDark != 0)) return TRUE;
  // GTK restyles its widgets by itself. wx keeps the system colours it has
  // read (list headers and window borders are drawn in them) until it hears
  // of a new theme, and it listens only for the theme's name: that one is
  // announced as changed too, which makes wx read them afresh.
  c.set(settings, kPreferDarkTheme, bDark, static_cast<const char*>(nullptr));
  if (c.notify) c.notify(settings, "gtk-theme-name");
  return IsToolkitDarkVariant() == (bDark != 0);
}

BOOL IsToolkitDarkVariant() {
  const GtkSettingsCalls& c = SettingsCalls();
  void* settings = c.settings && c.get ? c.settings() : nullptr;
  if (!settings) return FALSE;
  int bDark = 0;
  c.get(settings, kPreferDarkTheme, &bDark, static_cast<const char*>(nullptr));
  return bDark != 0;
}

void ApplyListHeaderLook(wxListCtrl* pList, UINT nLookId) {
  if (!pList) return;
  const PageColours c = GetPageColours(nLookId, PageColourRole::Label);
  const wxColour text = nLookId == ID_APPLOOK_CARBON
                            ? wxColour(GetRValue(c.clrText), GetGValue(c.clrText), GetBValue(c.clrText))
                            : wxNullColour;
  // The header is the list's window above the one with the rows, which is
  // the taller of the two (wx has no public way to name either).
  wxWindow* rows = nullptr;
  for (wxWindow* part : pList->GetChildren())
    if (!rows || part->GetSize().y > rows->GetSize().y) rows = part;
  for (wxWindow* part : pList->GetChildren()) {
    if (part == rows) continue;
    if (part->SetForegroundColour(text)) part->Refresh();
  }
}

void SetLookChangeHandler(LookChangeHandler handler) { LookHandler() = std::move(handler); }

void NotifyLookChanged() {
  if (const LookChangeHandler handler = LookHandler()) handler();
}

const ThemePalette& GetSchemePalette(int nScheme) {
  return nScheme >= 0 && nScheme < 5 ? kSchemes[nScheme] : kSchemes[0];
}

const ThemePalette& GetCarbonPalette() { return kCarbon; }

const ThemePalette& GetPaletteForLook(UINT nLookId) {
  if (nLookId == ID_APPLOOK_CARBON) return kCarbon;
  return GetSchemePalette(ColorSchemeForLook(nLookId, 0));
}

PageColours GetPageColours(UINT nLookId, PageColourRole role) {
  constexpr COLORREF kNone = 0;
  if (nLookId != ID_APPLOOK_CARBON) {
    // The form's own colours (white, #1B1B1B), in every light scheme.
    constexpr COLORREF kWhite = Hex(0xFFFFFF);
    switch (role) {
      case PageColourRole::Page:
      case PageColourRole::Field:
        return {TRUE, kWhite, TRUE, kText};
      case PageColourRole::Label:
        return {FALSE, kNone, TRUE, kText};
      case PageColourRole::List:
      case PageColourRole::Control:
      case PageColourRole::GroupBox:
        break;
    }
    return {FALSE, kNone, FALSE, kNone};
  }
  // Fields and lists sit one step above the page, buttons and choices one
  // more, so that each stands out from what lies around it.
  switch (role) {
    case PageColourRole::Page:
      return {TRUE, kCarbon.clrBackground, TRUE, kCarbon.clrText};
    case PageColourRole::Label:
    case PageColourRole::GroupBox:
      return {FALSE, kNone, TRUE, kCarbon.clrText};
    case PageColourRole::Field:
    case PageColourRole::List:
      return {TRUE, kCarbon.clrSurface, TRUE, kCarbon.clrText};
    case PageColourRole::Control:
      return {TRUE, kCarbon.clrBorder, TRUE, kCarbon.clrText};
  }
  return {FALSE, kNone, FALSE, kNone};
}

PageColours GetDisabledPageColours(UINT nLookId, PageColourRole role) {
  constexpr COLORREF kNone = 0;
  // Only what the look colours itself: the toolkit dims the rest.
  const PageColours enabled = GetPageColours(nLookId, role);
  if (!enabled.bOwnText ||
      (role != PageColourRole::Label && role != PageColourRole::Field && role != PageColourRole::GroupBox))
    return {FALSE, kNone, FALSE, kNone};
  const bool field = role == PageColourRole::Field;
  if (nLookId != ID_APPLOOK_CARBON) return {field ? TRUE : FALSE, field ? kDisabledFieldFill : kNone, TRUE, kGrayText};
  // The grey of a disabled button, and a field sunk to the page.
  return {field ? TRUE : FALSE, field ? kCarbon.clrBackground : kNone, TRUE, kDarkControlDisabledText};
}

UINT EffectiveApplicationLook(UINT nLookId) {
  return nLookId >= ID_APPLOOK_BLAU && nLookId <= ID_APPLOOK_CARBON ? nLookId : ID_APPLOOK_HELL;
}

int ColorSchemeForLook(UINT nLookId, int nCurrentScheme) {
  if (nLookId >= ID_APPLOOK_BLAU && nLookId <= ID_APPLOOK_LAVENDEL) return static_cast<int>(nLookId - ID_APPLOOK_HELL);
  if (nLookId == ID_APPLOOK_CARBON) return nCurrentScheme;
  return 0;
}

UINT SelectApplicationLook(UINT nLookId) {
  g_nColorScheme = ColorSchemeForLook(nLookId, g_nColorScheme);
  return EffectiveApplicationLook(nLookId);
}

UINT GetStoredApplicationLook() {
  CWinApp* pApp = AfxGetApp();
  if (!pApp) return kDefaultApplicationLook;
  return pApp->GetProfileInt(kApplicationLookSection, kApplicationLookEntry, static_cast<int>(kDefaultApplicationLook));
}

BOOL StoreApplicationLook(UINT nLookId) {
  CWinApp* pApp = AfxGetApp();
  if (!pApp) return FALSE;
  return pApp->WriteProfileInt(kApplicationLookSection, kApplicationLookEntry, static_cast<int>(nLookId));
}

UINT ChooseApplicationLook(UINT nLookId) {
  StoreApplicationLook(nLookId);
  return SelectApplicationLook(nLookId);
}

UINT SelectStoredApplicationLook() { return SelectApplicationLook(GetStoredApplicationLook()); }

COLORREF GetCaptionColorForScheme(int nScheme) { return GetSchemePalette(nScheme).clrBackground; }

FrameAttributes GetFrameAttributesForScheme(int nScheme) {
  return {kRoundCorners, kFrameBorder, GetCaptionColorForScheme(nScheme), kText};
}

void ApplyWin11FrameAttributes(wxWindow* /*hWnd*/) {
  // The window manager owns the frame on Linux; there is nothing to set.
}

void SetExplorerTheme(wxWindow* /*hWnd*/) {
  // GTK controls follow the desktop theme; there is no per-control theme.
}

BOOL SubclassWin11Controls(wxWindow* hWnd, LONG_PTR /*lParam*/) {
  // Sunken statics, client edges and control themes have no GTK
  // counterpart; only the transparent static's background is ours.
  if (!hWnd) return TRUE;
  TransparentStaticReset reset;
  {
    std::lock_guard<std::mutex> lock(ResetMutex());
    reset = ResetHandler();
  }
  if (reset) {
    reset(hWnd);
  } else if (auto* pStatic = dynamic_cast<CTransparentStatic*>(hWnd)) {
    pStatic->SetBackgroundColor(RGB(255, 255, 255));
  }
  return TRUE;
}

void SetTransparentStaticReset(TransparentStaticReset reset) {
  std::lock_guard<std::mutex> lock(ResetMutex());
  ResetHandler() = std::move(reset);
}
