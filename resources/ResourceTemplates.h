#pragma once
// The plain records a resource module hands out besides its texts: dialog
// templates, menus and accelerator tables. They hold what the design's
// resources hold and nothing of a toolkit; the user-interface layer turns them
// into windows, menus and accelerator tables.
//
// All texts are as the resource file gives them, in the module's language.
#include <cstdint>
#include <vector>

#include "platform/mfc/AfxTypes.h"
#include "platform/mfc/CString.h"
#include "platform/mfc/Geometry.h"

// ------------------------------------------------------------------ styles
// Style flags of dialogs and controls, named as the design names them. The
// bits are our own (the design's values overlap between control classes), so
// one mask can hold any of them; the resource files spell them by name. The
// loader only accepts a flag where it means something: the window-frame flags
// and DS_* on a dialog, ES_* on an edit, CBS_* on a combo box, SS_* on static
// controls, WS_TABSTOP / WS_DISABLED / WS_GROUP / WS_VSCROLL / WS_HSCROLL on
// controls.
namespace ResStyle {
// Dialogs.
inline constexpr std::uint32_t WS_CHILD = 1u << 0;  // a form shown inside another window
inline constexpr std::uint32_t WS_POPUP = 1u << 1;  // a window of its own
inline constexpr std::uint32_t WS_VISIBLE = 1u << 2;
inline constexpr std::uint32_t WS_CAPTION = 1u << 3;     // title bar
inline constexpr std::uint32_t WS_SYSMENU = 1u << 4;     // close box
inline constexpr std::uint32_t WS_THICKFRAME = 1u << 5;  // resizable
inline constexpr std::uint32_t DS_MODALFRAME = 1u << 6;  // dialog frame, not resizable
inline constexpr std::uint32_t DS_SETFONT = 1u << 7;     // the template names its font
// Controls of any kind.
inline constexpr std::uint32_t WS_TABSTOP = 1u << 8;
inline constexpr std::uint32_t WS_DISABLED = 1u << 9;
inline constexpr std::uint32_t WS_GROUP = 1u << 10;
inline constexpr std::uint32_t WS_VSCROLL = 1u << 11;
inline constexpr std::uint32_t WS_HSCROLL = 1u << 12;
// Edits.
inline constexpr std::uint32_t ES_AUTOHSCROLL = 1u << 13;
inline constexpr std::uint32_t ES_AUTOVSCROLL = 1u << 14;
inline constexpr std::uint32_t ES_MULTILINE = 1u << 15;
inline constexpr std::uint32_t ES_WANTRETURN = 1u << 16;  // Enter makes a new line
inline constexpr std::uint32_t ES_NUMBER = 1u << 17;      // digits only
inline constexpr std::uint32_t ES_READONLY = 1u << 18;
// Combo boxes.
inline constexpr std::uint32_t CBS_DROPDOWNLIST = 1u << 19;  // choose from the list only
// Static controls.
inline constexpr std::uint32_t SS_OWNERDRAW = 1u << 20;    // the program paints it
inline constexpr std::uint32_t SS_CENTERIMAGE = 1u << 21;  // text centred vertically
inline constexpr std::uint32_t SS_NOPREFIX = 1u << 22;     // '&' is shown, not a mnemonic
}  // namespace ResStyle

// The name of one style flag ("ES_MULTILINE"); null for a mask that is not
// exactly one known flag.
const wchar_t* ResStyleName(std::uint32_t nFlag);

// ------------------------------------------------------------------ dialogs
enum class DialogControlKind {
  LText,          // static text, left-aligned; '&' marks the mnemonic of the next control
  Static,         // static control painted by its styles (SS_OWNERDRAW and the like)
  Icon,           // picture: the icon resource nImageId
  EditText,       // edit field
  ComboBox,       // combo box; its height includes the opened list
  AutoCheckBox,   // check box that toggles itself
  PushButton,     // button
  DefPushButton,  // the default button (Enter)
  Link,           // link text; the part inside <a>...</a> is the link
};

// The keyword of a kind in the resource files ("EDITTEXT"), and back (FALSE
// for an unknown keyword).
const wchar_t* DialogControlKindName(DialogControlKind kind);
BOOL DialogControlKindFromName(const CString& name, DialogControlKind& kind);

struct DialogControl {
  UINT nID = 0;  // control id; kStaticControlId (-1) for a control that is never addressed
  DialogControlKind kind = DialogControlKind::LText;
  CString strText;           // window text; empty for edits, combo boxes and icons
  std::uint32_t nStyle = 0;  // ResStyle flags
  CRect rect;                // in dialog units, relative to the dialog's client area
  UINT nImageId = 0;         // Icon only: the icon resource shown

  BOOL HasStyle(std::uint32_t nFlag) const { return (nStyle & nFlag) == nFlag; }
};

// A dialog template. Positions and sizes are dialog units of the template's
// font: a horizontal unit is a quarter of the font's average character width,
// a vertical unit an eighth of its height. When the named face is not
// installed, the builder uses the desktop's default font at the same size.
struct DialogTemplate {
  UINT nID = 0;
  std::uint32_t nStyle = 0;             // ResStyle flags of the dialog window
  CString strCaption;                   // title bar text; empty for a child form
  CString strFontName;                  // face of DS_SETFONT; empty without it
  int nFontPointSize = 0;               // 0 without DS_SETFONT
  CRect rect;                           // position and size in dialog units
  std::vector<DialogControl> controls;  // in creation (and tab) order

  BOOL HasStyle(std::uint32_t nFlag) const { return (nStyle & nFlag) == nFlag; }
  // The first control with that id; null when there is none.
  const DialogControl* FindControl(UINT nControlId) const;
};

// ------------------------------------------------------------------ menus
// Item flags; the same bits as the menu flags of the model's CMenu
// (MF_GRAYED, MF_DISABLED, MF_CHECKED), so they can be passed on unchanged.
inline constexpr UINT kMenuItemGrayed = 0x0001;
inline constexpr UINT kMenuItemDisabled = 0x0002;
inline constexpr UINT kMenuItemChecked = 0x0008;

enum class MenuItemKind { Command, Separator, Popup };

struct MenuTemplateItem {
  MenuItemKind kind = MenuItemKind::Command;
  // The item's text: '&' marks the mnemonic letter that follows it ("&&" is
  // one '&'); a TAB separates the shortcut column. Empty for a separator.
  CString strText;
  UINT nCommandId = 0;                  // Command only
  UINT nFlags = 0;                      // kMenuItemGrayed, kMenuItemDisabled, kMenuItemChecked
  std::vector<MenuTemplateItem> items;  // Popup only: its items in order
};

// A menu resource: its top-level items. A context menu has one popup as its
// first item, and that popup is what is shown.
struct MenuTemplate {
  UINT nID = 0;
  std::vector<MenuTemplateItem> items;
};

// ------------------------------------------------------------------ accelerators
// Modifier bits of an accelerator.
inline constexpr BYTE kAccelCtrl = 0x01;
inline constexpr BYTE kAccelShift = 0x02;
inline constexpr BYTE kAccelAlt = 0x04;

// Keys, as the design's virtual-key codes: letters and digits are their
// upper-case character codes ('A' = 0x41, '0' = 0x30), the others below.
namespace ResKey {
inline constexpr UINT Back = 0x08;
inline constexpr UINT Tab = 0x09;
inline constexpr UINT Return = 0x0D;
inline constexpr UINT Escape = 0x1B;
inline constexpr UINT Space = 0x20;
inline constexpr UINT PageUp = 0x21;
inline constexpr UINT PageDown = 0x22;
inline constexpr UINT End = 0x23;
inline constexpr UINT Home = 0x24;
inline constexpr UINT Left = 0x25;
inline constexpr UINT Up = 0x26;
inline constexpr UINT Right = 0x27;
inline constexpr UINT Down = 0x28;
inline constexpr UINT Insert = 0x2D;
inline constexpr UINT Delete = 0x2E;
inline constexpr UINT F1 = 0x70;  // F1 + n - 1 for Fn, up to F24
}  // namespace ResKey

struct AcceleratorEntry {
  UINT nKey = 0;        // virtual-key code (ResKey)
  BYTE nModifiers = 0;  // kAccelCtrl | kAccelShift | kAccelAlt
  UINT nCommandId = 0;
};

struct AcceleratorTable {
  UINT nID = 0;
  std::vector<AcceleratorEntry> entries;  // in file order; no key twice
};

// The key's name in the resource files ("F5", "N", "PageUp"); null for a code
// that has none. And back: FALSE for an unknown name.
const wchar_t* AcceleratorKeyName(UINT nKey);
BOOL AcceleratorKeyFromName(const CString& name, UINT& nKey);
