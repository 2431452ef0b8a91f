#pragma once
// Where the definitions page puts its controls, from the page's rectangle
// and DPI alone, so that the placement is checked without a display.
// Lengths are for 96 DPI and each one is scaled with MulDiv(n, dpi, 96)
// before it is added.
//
// From top to bottom: the command buttons in a row that wraps, the backup
// list (all height the rest leaves), the groups "General & Folders" and
// "Schedule", the summary line, the advanced toggle, the three advanced
// groups when they are shown, and the warning line.
//
// GTK's controls are taller than the design's 26 px rows and its texts
// wider: the caller passes the controls' own minimum sizes, and rows and
// buttons grow to them instead of clipping. With no minimum sizes the
// placement is exactly the design's.
#include <map>
#include <vector>

#include "platform/mfc/AfxTypes.h"
#include "platform/mfc/Geometry.h"

// The page's controls.
inline constexpr UINT IDC_KV_DEF_TOGGLE_ADVANCED = 7690;
inline constexpr UINT IDC_KV_DEF_NEW = 7701;
inline constexpr UINT IDC_KV_DEF_DUPLICATE = 7702;
inline constexpr UINT IDC_KV_DEF_DELETE = 7703;
inline constexpr UINT IDC_KV_DEF_PREVIEW = 7704;
inline constexpr UINT IDC_KV_DEF_DEFAULTS = 7705;
inline constexpr UINT IDC_KV_DEF_EDIT_TEXT = 7706;
inline constexpr UINT IDC_KV_DEF_LIST = 7707;
inline constexpr UINT IDC_KV_DEF_NAME = 7708;
inline constexpr UINT IDC_KV_DEF_ENABLED = 7709;
inline constexpr UINT IDC_KV_DEF_SOURCE = 7710;
inline constexpr UINT IDC_KV_DEF_PICK_SOURCE = 7711;
inline constexpr UINT IDC_KV_DEF_TARGET = 7712;
inline constexpr UINT IDC_KV_DEF_PICK_TARGET = 7713;
inline constexpr UINT IDC_KV_DEF_SWAP = 7714;
inline constexpr UINT IDC_KV_DEF_MODE = 7715;
inline constexpr UINT IDC_KV_DEF_CONFLICT = 7716;
inline constexpr UINT IDC_KV_DEF_SCHEDULE = 7717;
inline constexpr UINT IDC_KV_DEF_VALUE = 7718;
inline constexpr UINT IDC_KV_DEF_DELETE_EXTRA = 7719;
inline constexpr UINT IDC_KV_DEF_DELETE_MODE = 7720;
inline constexpr UINT IDC_KV_DEF_SPEED = 7721;
inline constexpr UINT IDC_KV_DEF_ZIP = 7722;
inline constexpr UINT IDC_KV_DEF_ZIP_LEVEL = 7723;
inline constexpr UINT IDC_KV_DEF_ZIP_PASSWORD = 7724;
inline constexpr UINT IDC_KV_DEF_ZIP_SAVE_PASSWORD = 7725;
inline constexpr UINT IDC_KV_DEF_ZIP_TIMESTAMP = 7726;
inline constexpr UINT IDC_KV_DEF_EXCLUDES = 7727;
inline constexpr UINT IDC_KV_DEF_PICK_EXCLUDES = 7728;
inline constexpr UINT IDC_KV_DEF_INCLUDES = 7729;
inline constexpr UINT IDC_KV_DEF_WARNING = 7730;
inline constexpr UINT IDC_KV_DEF_LABEL_NAME = 7750;
inline constexpr UINT IDC_KV_DEF_LABEL_SOURCE = 7751;
inline constexpr UINT IDC_KV_DEF_LABEL_TARGET = 7752;
inline constexpr UINT IDC_KV_DEF_LABEL_MODE = 7753;
inline constexpr UINT IDC_KV_DEF_LABEL_CONFLICT = 7754;
inline constexpr UINT IDC_KV_DEF_LABEL_SCHEDULE = 7755;
inline constexpr UINT IDC_KV_DEF_LABEL_VALUE = 7756;
inline constexpr UINT IDC_KV_DEF_LABEL_DELETE_EXTRA = 7757;
inline constexpr UINT IDC_KV_DEF_LABEL_DELETE_MODE = 7758;
inline constexpr UINT IDC_KV_DEF_LABEL_SPEED = 7759;
inline constexpr UINT IDC_KV_DEF_LABEL_EXCLUDES = 7760;
inline constexpr UINT IDC_KV_DEF_LABEL_INCLUDES = 7761;
inline constexpr UINT IDC_KV_DEF_GROUP_GENERAL = 7770;
inline constexpr UINT IDC_KV_DEF_GROUP_MODE = 7771;
inline constexpr UINT IDC_KV_DEF_GROUP_SCHEDULE = 7772;
inline constexpr UINT IDC_KV_DEF_GROUP_FILTERS = 7773;
inline constexpr UINT IDC_KV_DEF_SUMMARY = 7774;
inline constexpr UINT IDC_KV_DEF_GROUP_ZIP = 7775;
inline constexpr UINT IDC_KV_DEF_LABEL_ZIP_LEVEL = 7776;
inline constexpr UINT IDC_KV_DEF_LABEL_ZIP_PASSWORD = 7777;

inline constexpr int kDefinitionButtonCount = 6;
inline constexpr UINT kDefinitionButtonIds[kDefinitionButtonCount] = {IDC_KV_DEF_NEW,      IDC_KV_DEF_DUPLICATE,
                                                                      IDC_KV_DEF_DELETE,   IDC_KV_DEF_PREVIEW,
                                                                      IDC_KV_DEF_DEFAULTS, IDC_KV_DEF_EDIT_TEXT};

// The controls shown only while the advanced groups are shown.
inline constexpr int kDefinitionAdvancedCount = 25;
extern const UINT kDefinitionAdvancedIds[kDefinitionAdvancedCount];
bool IsDefinitionAdvancedControl(UINT nID);

struct DefinitionPageMetrics {
  int buttonMinWidth[kDefinitionButtonCount] = {};  // the command buttons' own widths
  int buttonMinHeight = 0;                          // of the command buttons and the toggle
  int toggleMinWidth = 0;
  // The tallest edit, combo box or check box: a row is at least 2 px taller.
  int fieldMinHeight = 0;
  int textMinHeight = 0;  // one line of the warning
  int warningLines = 1;   // the lines the warning's text takes at the page's width
  // The widths that labels, check boxes, the compression combo box and the
  // password field (for its hint) need
  // for their texts, by id; a narrower design width grows to them and what
  // follows on the row moves right. A label grows to its text and the
  // layout's gap (8 px), so that its text never touches its field. The
  // first column's labels share the widest. When the password field's hint
  // does not fit beside the save check box, the check box moves to the row
  // below.
  std::map<UINT, int> minWidth;
};

struct DefinitionPageLayout {
  // Every placed control by its id; the advanced ones only while shown.
  std::map<UINT, CRect> rects;
  int buttonRows = 1;
  // The lowest bottom of all rectangles: below the page's bottom when even
  // the list at its minimum leaves too little room.
  int contentBottom = 0;
  // Whether the id was placed, and its rectangle (empty when it was not).
  bool Has(UINT nID) const { return rects.count(nID) != 0; }
  CRect Get(UINT nID) const;
};

DefinitionPageLayout LayoutDefinitionPage(int left, int top, int width, int bottom, UINT nDpi, bool bAdvanced,
                                          const DefinitionPageMetrics& metrics = {});

// The backup list's columns: Active, Name, Source, Target, Mode, Schedule,
// Delete, Warning, with their designed widths at 96 DPI.
inline constexpr int kDefinitionColumnCount = 8;
inline constexpr int kDefinitionColumnWidths[kDefinitionColumnCount] = {55, 150, 200, 200, 95, 105, 105, 150};
inline constexpr int kDefinitionModeColumn = 4;
inline constexpr int kDefinitionNoteColumn = 7;

// The column widths for the list's room (its width inside the border and a
// vertical scroll bar). The designed widths, scaled, when they fit; else the
// short columns (Active, Mode, Schedule, Delete) keep theirs and the text
// columns (Name, Source, Target, Warning) share what is left in the
// designed proportion, so that the last column ends at the list's edge. No
// column is narrower than its minimum (its heading or check box): when
// even the minimums do not fit, the columns run past the edge.
std::vector<int> FitDefinitionColumns(int nRoom, UINT nDpi, const std::vector<int>& minWidths = {});
// The widest minimum the Warning column may ask for so that all columns
// still end inside the list: the room less what the short columns keep and
// the other text columns' minimums.
int DefinitionNoteRoom(int nRoom, UINT nDpi, const std::vector<int>& minWidths);
