#pragma once
// The program's looks: five light colour schemes and one dark look, chosen
// with the theme commands 32901 to 32906 and remembered as the look id in
// "Settings"/"ApplicationLook". The palettes are plain data that the
// program's own widgets (header bar, navigation column, job cards, tabs,
// panes) paint with; the toolkit's native controls take the desktop theme's
// dark variant in the dark look and its light one otherwise.
//
// g_nColorScheme is the light scheme in use (0 to 4). The dark look leaves
// it at the last light scheme, so that whatever is styled by the scheme
// (the caption colour) keeps it.
#include <functional>

#include "platform/mfc/AfxTypes.h"

class wxListCtrl;
class wxTextCtrl;
class wxWindow;

// Theme commands (the settings menu of the header bar).
inline constexpr UINT ID_APPLOOK_HELL = 32901;
inline constexpr UINT ID_APPLOOK_BLAU = 32902;
inline constexpr UINT ID_APPLOOK_MINT = 32903;
inline constexpr UINT ID_APPLOOK_SAND = 32904;
inline constexpr UINT ID_APPLOOK_LAVENDEL = 32905;
inline constexpr UINT ID_APPLOOK_CARBON = 32906;
inline constexpr UINT kDefaultApplicationLook = ID_APPLOOK_HELL;

// Where the look id is stored, below the application's registry key.
inline constexpr const wchar_t* kApplicationLookSection = L"Settings";
inline constexpr const wchar_t* kApplicationLookEntry = L"ApplicationLook";

// The colours of one look, in the order the painting code names them, and
// the background of popup menus.
struct ThemePalette {
  COLORREF clrBackground;
  COLORREF clrSurface;
  COLORREF clrBorder;
  COLORREF clrHover;
  COLORREF clrPressed;
  COLORREF clrAccent;
  COLORREF clrText;
  COLORREF clrSecondaryText;
  COLORREF clrMenuBackground;
  BOOL bDark;
};

// The light scheme in use: 0 Light, 1 Blue, 2 Mint, 3 Sand, 4 Lavender.
extern int g_nColorScheme;

// The palette of light scheme 0 to 4; any other number gives scheme 0.
const ThemePalette& GetSchemePalette(int nScheme);
// The palette of the dark look (32906).
const ThemePalette& GetCarbonPalette();
// The palette a look id paints with: 32902 to 32905 the schemes 1 to 4,
// 32906 the dark palette, every other id the light scheme 0.
const ThemePalette& GetPaletteForLook(UINT nLookId);

// How a page's window and its controls are coloured in a look. The light
// looks keep the form's white with dark text on the page, its labels and
// its text fields, and leave buttons, choices, lists and group boxes to the
// toolkit. The dark look paints the page in the job cards' dark background,
// its labels and group-box captions in light text, and its fields, lists,
// buttons and choices as raised dark surfaces with light text.
enum class PageColourRole {
  Page,      // the page's own window
  Label,     // static texts, check boxes, radio buttons: text only
  Field,     // text fields and list boxes
  List,      // list and tree controls
  Control,   // buttons and choices
  GroupBox,  // the caption of a group box
};
struct PageColours {
  // FALSE: the toolkit's own colour (a label's background is its parent's).
  BOOL bOwnBackground;
  COLORREF clrBackground;
  BOOL bOwnText;
  COLORREF clrText;
};
PageColours GetPageColours(UINT nLookId, PageColourRole role);
// How a disabled label, group-box caption or text field is coloured where
// the look colours it (the toolkit's colours set on a control would reach
// its disabled state too): grey text, a field's fill grey in the light looks
// and sunk to the page's background in the dark one. Everything else, and
// what the look leaves to the toolkit, keeps the toolkit's dimmed look
// (bOwnBackground and bOwnText FALSE); buttons and choices have their own
// style.
PageColours GetDisabledPageColours(UINT nLookId, PageColourRole role);

// GTK draws buttons and a choice's button from the desktop theme, and the
// colours the toolkit sets on a control reach all its states alike (a
// disabled button would look enabled) and only the text inside a choice.
// The theme's dark variant draws them dark too, but with a border as dark
// as the page, so that a button would not stand out from it. In the dark
// look such a control is therefore named for a style of the program's own, in the page colours of the Control role with
// a dimmed disabled state; FALSE gives it the theme's look back. Nothing happens without GTK or without a window.
void SetDarkControlStyle(wxWindow* pControl, BOOL bDark);

// GTK's own widgets (scroll bars, check and radio indicators, list
// headers, entries, pop-ups, menus) are drawn from the desktop theme: in
// the dark look the theme's dark variant is asked for, in every other look
// its light one, for the whole program at once; a dialog opened in the dark
// look is coloured like a page. Rules of the program's own go with it: a
// group box's frame that shows on the dark page, an inner margin for
// multi-line fields, and check and radio indicators and a choice's arrow
// that grow with GTK's text size. Nothing happens to GTK without GTK or
// without a display. TRUE when the variant asked for is now set.
BOOL ApplyToolkitLook(UINT nLookId);
// Whether the program has GTK's dark variant set now.
BOOL IsToolkitDarkVariant();

// Colours a window for a look as a page is coloured (see PageColourRole),
// with the controls inside it, those inside its group boxes included; a
// field or label it colours takes the disabled colours above while it is
// disabled, and its own again once enabled. Windows that paint themselves
// are left alone.
// FALSE for bColourFields leaves text fields, list boxes, lists and trees
// to the toolkit.
void ApplyLookToWindowTree(wxWindow* pRoot, UINT nLookId, BOOL bColourFields = TRUE);

// A multi-line field's text takes the field's colours, those of its
// disabled state included, instead of the colours it was written in.
void ClearTextColourTags(wxTextCtrl* pText);
// A multi-line field whose text scrolls keeps its side margins as the text
// view's own margins: GTK leaves a side padding unpainted (black) once the
// text scrolls.
void KeepTextMarginsWhileScrolling(wxTextCtrl* pText);

// A list's header keeps the text colour of the theme it was made in: in the
// dark look it takes the look's light text, in the others the theme's own.
void ApplyListHeaderLook(wxListCtrl* pList, UINT nLookId);

// After the main frame changed its look: the windows that colour themselves
// by it follow (the pages install the handler; an empty one removes it).
using LookChangeHandler = std::function<void()>;
void SetLookChangeHandler(LookChangeHandler handler);
void NotifyLookChanged();

// The look id that an id stands for: 32902 to 32906 stay, any other id is
// 32901.
UINT EffectiveApplicationLook(UINT nLookId);
// The light scheme after choosing a look: 32902 to 32905 give 1 to 4, 32906
// keeps nCurrentScheme, any other id gives 0.
int ColorSchemeForLook(UINT nLookId, int nCurrentScheme);
// Makes the look current: g_nColorScheme follows ColorSchemeForLook; the
// effective look id comes back. Nothing is stored.
UINT SelectApplicationLook(UINT nLookId);

// The stored look id exactly as stored (32901 when nothing is stored or
// there is no application object).
UINT GetStoredApplicationLook();
// Stores the id as chosen; FALSE when it could not be stored.
BOOL StoreApplicationLook(UINT nLookId);
// A theme command: the id is stored as given, then selected; an id that is
// no look stays stored while the light look is shown. The effective look id
// comes back.
UINT ChooseApplicationLook(UINT nLookId);
// At start: the stored look selected without writing anything.
UINT SelectStoredApplicationLook();

// Window frames of the design: round corners, a thin border, and a caption
// in the scheme's background with dark text.
struct FrameAttributes {
  int nCornerPreference;  // 2: round
  COLORREF clrBorder;
  COLORREF clrCaption;
  COLORREF clrCaptionText;
};
// The caption colour of a scheme: its background (#F3F3F3 for a number
// outside 0 to 4).
COLORREF GetCaptionColorForScheme(int nScheme);
FrameAttributes GetFrameAttributesForScheme(int nScheme);

// The window-manager styling calls. The desktop's window manager draws the
// frame and the caption, and GTK has no per-window attribute for either,
// nor a control theme to switch to; the first two therefore do nothing on
// Linux. The third keeps the one step that is the program's own: a
// transparent static gets its white fallback background back (through the
// handler below). All take a window and ignore null.
void ApplyWin11FrameAttributes(wxWindow* hWnd);
void SetExplorerTheme(wxWindow* hWnd);
// The callback of a walk over a dialog's or form's children; always TRUE,
// so that the walk goes on.
BOOL SubclassWin11Controls(wxWindow* hWnd, LONG_PTR lParam = 0);

// Resets a window's background when it is a transparent static: the
// control class installs it (an empty function removes it). TRUE when the
// window was one.
using TransparentStaticReset = std::function<BOOL(wxWindow* hWnd)>;
void SetTransparentStaticReset(TransparentStaticReset reset);
