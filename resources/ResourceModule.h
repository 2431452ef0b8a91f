#pragma once
// One resource module: the string table, dialog templates, menus and
// accelerator tables of one language, read from a text file.
//
// File format (UTF-8; a byte order mark at the start and CR-LF line ends are
// accepted). Empty lines and lines whose first non-blank character is '#' are
// skipped. Every other line is one of:
//
//   String entries, at the top level, starting in the first column: the string
//   number (1 to 65535), one TAB, then the text. In the text \t stands for a
//   TAB, \n for a line break, \r for a carriage return, \\ for a backslash.
//
//   Statements: a keyword in capitals, then fields separated by blanks. A field
//   is a word (a number, a name) or a text in double quotes, in which \", \\,
//   \t, \n and \r stand for a quote, a backslash, a TAB, a line break and a
//   carriage return. Statements may be indented. Blocks open with DIALOG, MENU
//   or ACCELERATORS and close with END:
//
//     DIALOG <id> <x> <y> <width> <height>          position and size in dialog units
//       STYLE <flag> ...                            once; WS_CHILD or WS_POPUP, see ResStyle
//       CAPTION "<title>"                           at most once
//       FONT <points> "<face>"                      once exactly when DS_SETFONT is set
//       CONTROL <id> <kind> <x> <y> <width> <height> "<text>" [<flag> ...]
//     END
//   <id> of a control is 1 to 65534, or -1 for one that is never addressed;
//   <kind> is LTEXT, STATIC, ICON, EDITTEXT, COMBOBOX, AUTOCHECKBOX,
//   PUSHBUTTON, DEFPUSHBUTTON or LINK. An ICON's text is the number of its icon
//   resource; edits and combo boxes have an empty text. Control ids are unique
//   within a dialog (except -1).
//
//     MENU <id>
//       POPUP "<text>" [GRAYED] [DISABLED]
//         ITEM <command> "<text>" [GRAYED] [DISABLED] [CHECKED]
//         SEPARATOR
//       END
//     END
//   Popups nest; no menu or popup is empty. In texts '&' marks the mnemonic
//   (at most one; "&&" is a literal '&').
//
//     ACCELERATORS <id>
//       KEY [Ctrl+][Shift+][Alt+]<key> <command>
//     END
//   <key> is a letter A-Z, a digit, F1-F24, or one of Back, Tab, Return,
//   Escape, Space, PageUp, PageDown, End, Home, Left, Up, Right, Down, Insert,
//   Delete. No key appears twice in a table.
//
// Each id appears once per kind (strings, dialogs, menus, accelerator tables).
// Sizes, counts, nesting, lines and line lengths are bounded (below); anything
// malformed fails the whole load with a message that names the line, and the
// module keeps what it held before.
//
// A loaded module is not changed any more: any thread may read it, and what
// its accessors return stays valid as long as the module lives.
#include <map>
#include <string_view>
#include <vector>

#include "platform/mfc/AfxTypes.h"
#include "platform/mfc/CString.h"
#include "resources/ResourceParser.h"
#include "resources/ResourceTemplates.h"

class CResourceModule {
 public:
  static constexpr std::size_t kMaxFileBytes = 4u << 20;
  static constexpr std::size_t kMaxLines = 100000;
  static constexpr std::size_t kMaxLineBytes = 16384;
  static constexpr UINT kMaxStringId = 65535;
  static constexpr std::size_t kMaxTextLength = 4096;  // characters of a quoted text
  static constexpr std::size_t kMaxDialogs = 1000;
  static constexpr std::size_t kMaxControls = 256;  // per dialog
  static constexpr UINT kMaxDialogUnits = 4096;     // any position or size
  static constexpr UINT kMaxFontPoints = 72;
  static constexpr std::size_t kMaxFontNameLength = 64;
  static constexpr std::size_t kMaxMenus = 1000;
  static constexpr std::size_t kMaxMenuItems = 256;  // per menu or popup
  static constexpr std::size_t kMaxMenuDepth = 8;    // popups inside popups
  static constexpr std::size_t kMaxAcceleratorTables = 100;
  static constexpr std::size_t kMaxAccelerators = 256;  // per table

  CResourceModule() = default;

  // Replaces the module's content with the one in the text; sourceName names
  // it in a message. On failure returns FALSE, sets *pError (when given) and
  // keeps the previous content.
  BOOL LoadFromText(std::string_view text, const CString& sourceName, CString* pError);
  BOOL LoadFromFile(const CString& path, CString* pError);

  // ---- strings
  // The text of a number; null / FALSE when the module has none.
  const CString* FindString(UINT nID) const;
  BOOL LookupString(UINT nID, CString& rString) const;
  std::vector<UINT> GetStringIds() const;  // ascending
  INT_PTR GetStringCount() const { return static_cast<INT_PTR>(m_tables.strings.size()); }

  // ---- dialog templates, menus, accelerator tables
  // The resource of that number; null when the module has none.
  const DialogTemplate* FindDialog(UINT nID) const;
  const MenuTemplate* FindMenu(UINT nID) const;
  const AcceleratorTable* FindAccelerators(UINT nID) const;
  // The numbers present, ascending.
  std::vector<UINT> GetDialogIds() const;
  std::vector<UINT> GetMenuIds() const;
  std::vector<UINT> GetAcceleratorIds() const;

 private:
  ResourceTables m_tables;
};
