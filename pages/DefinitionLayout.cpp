#include "pages/DefinitionLayout.h"

#include <algorithm>

const UINT kDefinitionAdvancedIds[kDefinitionAdvancedCount] = {
    IDC_KV_DEF_GROUP_MODE,
    IDC_KV_DEF_GROUP_ZIP,
    IDC_KV_DEF_GROUP_FILTERS,
    IDC_KV_DEF_LABEL_MODE,
    IDC_KV_DEF_MODE,
    IDC_KV_DEF_LABEL_CONFLICT,
    IDC_KV_DEF_CONFLICT,
    IDC_KV_DEF_LABEL_DELETE_EXTRA,
    IDC_KV_DEF_DELETE_EXTRA,
    IDC_KV_DEF_LABEL_DELETE_MODE,
    IDC_KV_DEF_DELETE_MODE,
    IDC_KV_DEF_LABEL_SPEED,
    IDC_KV_DEF_SPEED,
    IDC_KV_DEF_ZIP,
    IDC_KV_DEF_LABEL_ZIP_LEVEL,
    IDC_KV_DEF_ZIP_LEVEL,
    IDC_KV_DEF_LABEL_ZIP_PASSWORD,
    IDC_KV_DEF_ZIP_PASSWORD,
    IDC_KV_DEF_ZIP_SAVE_PASSWORD,
    IDC_KV_DEF_ZIP_TIMESTAMP,
    IDC_KV_DEF_LABEL_EXCLUDES,
    IDC_KV_DEF_EXCLUDES,
    IDC_KV_DEF_PICK_EXCLUDES,
    IDC_KV_DEF_LABEL_INCLUDES,
    IDC_KV_DEF_INCLUDES,
};

bool IsDefinitionAdvancedControl(UINT nID) {
  return std::find(std::begin(kDefinitionAdvancedIds), std::end(kDefinitionAdvancedIds), nID) !=
         std::end(kDefinitionAdvancedIds);
}

CRect DefinitionPageLayout::Get(UINT nID) const {
  const auto it = rects.find(nID);
  return it == rects.end() ? CRect() : it->second;
}

namespace {

int Px(int n, UINT nDpi) { return MulDiv(n, nDpi < 1 ? 96 : static_cast<int>(nDpi), 96); }

constexpr int kButtonWidths[kDefinitionButtonCount] = {130, 170, 150, 145, 145, 145};

// The page's lengths, scaled and grown to the controls' own sizes, shared
// by every group's rows; put records a control's rectangle.
struct DefinitionGrid {
  DefinitionPageLayout& r;
  const DefinitionPageMetrics& m;
  UINT dpi = 96;
  int row = 0;  // a field is row - 2 px high; a taller control makes the row taller
  int field = 0;
  int caption = 0;
  int gap = 0;
  int small = 0;  // the square buttons beside a field
  int labelWidth = 0;
  int L = 0;  // the page's left edge and width
  int W = 0;
  int x0 = 0;  // where a group's rows begin, and their width
  int inner = 0;
  int fieldWidth = 0;
  int comboWidth = 0;
  int threeRow = 0;  // the heights of groups of three, two and one rows
  int twoRow = 0;
  int oneRow = 0;

  int px(int n) const { return Px(n, dpi); }
  void put(UINT id, int x, int y, int w, int h) { r.rects[id] = CRect(x, y, x + w, y + h); }
  int widthOf(UINT id, int design) const {
    const auto it = m.minWidth.find(id);
    return std::max(px(design), it == m.minWidth.end() ? 0 : it->second);
  }
  // A label's text is left-aligned in its rectangle and the field follows
  // right after it: a label grown to its text keeps the gap to the field.
  int labelOf(UINT id, int design) const {
    const auto it = m.minWidth.find(id);
    return std::max(px(design), it == m.minWidth.end() ? 0 : it->second + gap);
  }
};

DefinitionGrid MakeDefinitionGrid(DefinitionPageLayout& r, const DefinitionPageMetrics& m, int left, int width,
                                  UINT nDpi) {
  DefinitionGrid g{r, m};
  g.dpi = nDpi;
  g.row = std::max(g.px(26), m.fieldMinHeight + g.px(2));
  g.field = g.row - g.px(2);
  const int indent = g.px(12);
  g.caption = g.px(20);
  const int pad = g.px(8);
  g.gap = g.px(8);
  g.labelWidth = g.px(96);
  for (UINT id :
       {IDC_KV_DEF_LABEL_NAME, IDC_KV_DEF_LABEL_SOURCE, IDC_KV_DEF_LABEL_TARGET, IDC_KV_DEF_LABEL_SCHEDULE,
        IDC_KV_DEF_LABEL_MODE, IDC_KV_DEF_LABEL_DELETE_EXTRA, IDC_KV_DEF_LABEL_EXCLUDES, IDC_KV_DEF_LABEL_INCLUDES})
    g.labelWidth = std::max(g.labelWidth, g.labelOf(id, 96));
  g.small = g.px(32);
  g.threeRow = g.caption + 3 * g.row + pad;
  g.twoRow = g.caption + 2 * g.row + pad;
  g.oneRow = g.caption + g.row + pad;
  g.L = left;
  g.W = width;
  g.x0 = left + indent;
  g.inner = std::max(g.px(200), width - 2 * indent);
  g.fieldWidth = std::max(g.px(120), g.inner - g.labelWidth);
  g.comboWidth = std::max(g.px(100), (g.fieldWidth - g.px(110)) / 2);
  return g;
}

// 1. The command buttons, wrapping to a new row when one would pass the
// right edge. Returns the top of what follows them.
int PlaceDefinitionButtons(DefinitionGrid& g, int top, int buttonHeight) {
  int y = top;
  int x = g.L;
  for (int i = 0; i < kDefinitionButtonCount; ++i) {
    const int w = std::max(g.px(kButtonWidths[i]), g.m.buttonMinWidth[i]);
    if (x > g.L && x + w > g.L + g.W) {
      x = g.L;
      y += g.px(6) + buttonHeight;
      ++g.r.buttonRows;
    }
    g.put(kDefinitionButtonIds[i], x, y, w, buttonHeight);
    x += w + g.px(6);
  }
  return y + g.px(10) + buttonHeight;
}

// The archive group's second row holds the time stamp's box and, when the
// password's hint leaves it no room in the first, the save box; a box's
// label does not wrap, so where the two do not fit side by side the save
// box takes a third row.
struct ZipRows {
  int zipWidth = 0;
  int levelLabel = 0;
  int passwordLabel = 0;
  int saveWidth = 0;
  int stampWidth = 0;
  int levelLabelX = 0;
  int levelX = 0;
  int levelWidth = 0;
  int passwordLabelX = 0;
  int passwordX = 0;
  int passwordWidth = 0;
  int hintWidth = 0;
  bool saveBelow = false;
  bool saveOwnRow = false;
  int height = 0;
};

ZipRows PlanZipRows(const DefinitionGrid& g) {
  ZipRows z;
  const auto px = [&g](int n) { return g.px(n); };
  z.zipWidth = g.widthOf(IDC_KV_DEF_ZIP, 155);
  z.levelLabel = g.labelOf(IDC_KV_DEF_LABEL_ZIP_LEVEL, 90);
  z.passwordLabel = g.labelOf(IDC_KV_DEF_LABEL_ZIP_PASSWORD, 64);
  z.saveWidth = g.widthOf(IDC_KV_DEF_ZIP_SAVE_PASSWORD, 135);
  z.stampWidth = g.widthOf(IDC_KV_DEF_ZIP_TIMESTAMP, 100);
  // Each offset is a sum of separately scaled lengths.
  z.levelLabelX = g.x0 + px(155) + px(8) + (z.zipWidth - px(155));
  z.levelX = z.levelLabelX + px(90) + (z.levelLabel - px(90));
  z.levelWidth = g.widthOf(IDC_KV_DEF_ZIP_LEVEL, 130);
  z.passwordLabelX = z.levelX + px(130) + px(12) + (z.levelWidth - px(130));
  z.passwordX = z.passwordLabelX + px(64) + (z.passwordLabel - px(64));
  z.passwordWidth = std::max(px(90), g.x0 + g.inner - z.passwordX - z.saveWidth - px(8));
  const auto hint = g.m.minWidth.find(IDC_KV_DEF_ZIP_PASSWORD);
  z.saveBelow = hint != g.m.minWidth.end() && z.passwordWidth < hint->second;
  if (z.saveBelow) z.hintWidth = hint->second;
  z.saveOwnRow = z.saveBelow && z.stampWidth + px(8) + z.saveWidth > g.inner;
  z.height = z.saveOwnRow ? g.threeRow : g.twoRow;
  return z;
}

// 6. General and folders; the swap button spans the source and target rows.
void PlaceGeneralGroup(DefinitionGrid& g, int y) {
  g.put(IDC_KV_DEF_GROUP_GENERAL, g.L, y, g.W, g.threeRow);
  const int r1 = y + g.caption;
  const int r2 = r1 + g.row;
  const int r3 = r2 + g.row;
  g.put(IDC_KV_DEF_LABEL_NAME, g.x0, r1, g.labelWidth, g.row);
  const int enabledWidth = g.widthOf(IDC_KV_DEF_ENABLED, 104);
  g.put(IDC_KV_DEF_NAME, g.x0 + g.labelWidth, r1,
        std::max(g.px(120), g.fieldWidth - g.px(112) - (enabledWidth - g.px(104))), g.field);
  g.put(IDC_KV_DEF_ENABLED, g.x0 + g.inner - enabledWidth, r1, enabledWidth, g.row);
  const int folderWidth = std::max(g.px(100), g.fieldWidth - 2 * g.small - g.px(8));
  const int pickX = g.x0 + g.inner - 2 * g.small - g.px(4);
  g.put(IDC_KV_DEF_LABEL_SOURCE, g.x0, r2, g.labelWidth, g.row);
  g.put(IDC_KV_DEF_SOURCE, g.x0 + g.labelWidth, r2, folderWidth, g.field);
  g.put(IDC_KV_DEF_PICK_SOURCE, pickX, r2, g.small, g.field);
  g.put(IDC_KV_DEF_SWAP, g.x0 + g.inner - g.small, r2, g.small, 2 * g.row - g.px(2));
  g.put(IDC_KV_DEF_LABEL_TARGET, g.x0, r3, g.labelWidth, g.row);
  g.put(IDC_KV_DEF_TARGET, g.x0 + g.labelWidth, r3, folderWidth, g.field);
  g.put(IDC_KV_DEF_PICK_TARGET, pickX, r3, g.small, g.field);
}

// A row of a label, a combo box, a second label and its field, as the
// schedule's and the mode's first rows are.
void PlaceComboRow(DefinitionGrid& g, int y, UINT label, UINT combo, UINT label2, UINT field2) {
  const int more = g.labelOf(label2, 90) - g.px(90);
  g.put(label, g.x0, y, g.labelWidth, g.row);
  g.put(combo, g.x0 + g.labelWidth, y, g.comboWidth, g.field);
  g.put(label2, g.x0 + g.labelWidth + g.comboWidth + g.px(12), y, g.px(90) + more, g.row);
  g.put(field2, g.x0 + g.labelWidth + g.comboWidth + g.px(104) + more, y,
        std::max(g.px(90), g.fieldWidth - g.comboWidth - g.px(104) - more), g.field);
}

// 7. Schedule. The combo boxes get a field's height: the toolkit sizes
// their drop-down lists itself.
void PlaceScheduleGroup(DefinitionGrid& g, int y) {
  g.put(IDC_KV_DEF_GROUP_SCHEDULE, g.L, y, g.W, g.oneRow);
  PlaceComboRow(g, y + g.caption, IDC_KV_DEF_LABEL_SCHEDULE, IDC_KV_DEF_SCHEDULE, IDC_KV_DEF_LABEL_VALUE,
                IDC_KV_DEF_VALUE);
}

// 10. The advanced groups: mode, archive, filters. Returns the bottom of
// the last.
int PlaceAdvancedGroups(DefinitionGrid& g, const ZipRows& z, int y) {
  const auto px = [&g](int n) { return g.px(n); };
  const int x0 = g.x0;
  g.put(IDC_KV_DEF_GROUP_MODE, g.L, y, g.W, g.twoRow);
  {
    const int ra = y + g.caption;
    PlaceComboRow(g, ra, IDC_KV_DEF_LABEL_MODE, IDC_KV_DEF_MODE, IDC_KV_DEF_LABEL_CONFLICT, IDC_KV_DEF_CONFLICT);
    const int rb = ra + g.row;
    // A wider label moves the rest of the row right by what it needs more.
    const int modeLabel = g.labelOf(IDC_KV_DEF_LABEL_DELETE_MODE, 85);
    const int speedLabel = g.labelOf(IDC_KV_DEF_LABEL_SPEED, 55);
    const int more1 = modeLabel - px(85);
    const int more2 = more1 + speedLabel - px(55);
    const int t = std::max(px(75), (g.fieldWidth - px(160) - more2) / 3);
    const int x = x0 + g.labelWidth;
    g.put(IDC_KV_DEF_LABEL_DELETE_EXTRA, x0, rb, g.labelWidth, g.row);
    g.put(IDC_KV_DEF_DELETE_EXTRA, x, rb, t, g.field);
    g.put(IDC_KV_DEF_LABEL_DELETE_MODE, x + t + px(8), rb, modeLabel, g.row);
    g.put(IDC_KV_DEF_DELETE_MODE, x + t + px(95) + more1, rb, t, g.field);
    g.put(IDC_KV_DEF_LABEL_SPEED, x + 2 * t + px(103) + more1, rb, speedLabel, g.row);
    g.put(IDC_KV_DEF_SPEED, x + 2 * t + px(160) + more2, rb, std::max(px(70), g.fieldWidth - 2 * t - px(160) - more2),
          g.field);
  }
  y += g.twoRow + g.gap;

  g.put(IDC_KV_DEF_GROUP_ZIP, g.L, y, g.W, z.height);
  {
    const int ra = y + g.caption;
    const int end = x0 + g.inner;
    g.put(IDC_KV_DEF_ZIP, x0, ra, z.zipWidth, g.row);
    g.put(IDC_KV_DEF_LABEL_ZIP_LEVEL, z.levelLabelX, ra, z.levelLabel, g.row);
    g.put(IDC_KV_DEF_ZIP_LEVEL, z.levelX, ra, z.levelWidth, g.field);
    g.put(IDC_KV_DEF_LABEL_ZIP_PASSWORD, z.passwordLabelX, ra, z.passwordLabel, g.row);
    if (z.saveOwnRow) {
      // The hint is cut short beside the save box and the time stamp's
      // label beside it: each box has a row of its own.
      g.put(IDC_KV_DEF_ZIP_PASSWORD, z.passwordX, ra, std::max(z.hintWidth, end - z.passwordX), g.field);
      g.put(IDC_KV_DEF_ZIP_TIMESTAMP, x0, ra + g.row, std::max(z.stampWidth, g.inner), g.row);
      g.put(IDC_KV_DEF_ZIP_SAVE_PASSWORD, end - z.saveWidth, ra + 2 * g.row, z.saveWidth, g.row);
    } else if (z.saveBelow) {
      // The hint is cut short beside the check box: the field takes the
      // rest of its row and the check box goes next to the time stamp.
      g.put(IDC_KV_DEF_ZIP_PASSWORD, z.passwordX, ra, std::max(z.hintWidth, end - z.passwordX), g.field);
      g.put(IDC_KV_DEF_ZIP_SAVE_PASSWORD, end - z.saveWidth, ra + g.row, z.saveWidth, g.row);
      g.put(IDC_KV_DEF_ZIP_TIMESTAMP, x0, ra + g.row, std::max(z.stampWidth, g.inner - z.saveWidth - px(8)), g.row);
    } else {
      g.put(IDC_KV_DEF_ZIP_PASSWORD, z.passwordX, ra, z.passwordWidth, g.field);
      g.put(IDC_KV_DEF_ZIP_SAVE_PASSWORD, end - z.saveWidth, ra, z.saveWidth, g.row);
      g.put(IDC_KV_DEF_ZIP_TIMESTAMP, x0, ra + g.row, std::max(z.stampWidth, g.inner), g.row);
    }
  }
  y += z.height + g.gap;

  g.put(IDC_KV_DEF_GROUP_FILTERS, g.L, y, g.W, g.twoRow);
  {
    const int ra = y + g.caption;
    g.put(IDC_KV_DEF_LABEL_EXCLUDES, x0, ra, g.labelWidth, g.row);
    g.put(IDC_KV_DEF_EXCLUDES, x0 + g.labelWidth, ra, std::max(px(120), g.fieldWidth - g.small - px(4)), g.field);
    g.put(IDC_KV_DEF_PICK_EXCLUDES, x0 + g.inner - g.small, ra, g.small, g.field);
    g.put(IDC_KV_DEF_LABEL_INCLUDES, x0, ra + g.row, g.labelWidth, g.row);
    g.put(IDC_KV_DEF_INCLUDES, x0 + g.labelWidth, ra + g.row, g.fieldWidth, g.field);
  }
  return y + g.twoRow;
}

}  // namespace

DefinitionPageLayout LayoutDefinitionPage(int left, int top, int width, int bottom, UINT nDpi, bool bAdvanced,
                                          const DefinitionPageMetrics& m) {
  DefinitionPageLayout r;
  DefinitionGrid g = MakeDefinitionGrid(r, m, left, width, nDpi);
  const auto px = [&g](int n) { return g.px(n); };
  const int summaryHeight = px(38);
  const int buttonHeight = std::max(px(28), m.buttonMinHeight);
  const int toggleRow = std::max(px(30), buttonHeight + px(2));
  const int warningHeight = std::max(px(22), m.textMinHeight * std::max(1, m.warningLines));

  int y = PlaceDefinitionButtons(g, top, buttonHeight);
  const ZipRows zip = PlanZipRows(g);

  // 4./5. The list takes what the fixed parts below leave, but never less than 84 px.
  const int reserved = (bAdvanced ? 2 * g.twoRow + zip.height + 6 * g.gap : 3 * g.gap) + px(28) +
                       (warningHeight - px(22)) + toggleRow + summaryHeight + g.oneRow + g.threeRow;
  const int listHeight = std::max(px(84), bottom - (y + reserved));
  g.put(IDC_KV_DEF_LIST, left, y, width, listHeight);
  y += listHeight + px(10);

  PlaceGeneralGroup(g, y);
  y += g.threeRow + g.gap;
  PlaceScheduleGroup(g, y);
  y += g.oneRow + g.gap;

  // 8./9. The summary and the toggle.
  g.put(IDC_KV_DEF_SUMMARY, left + px(4), y, width - px(8), summaryHeight);
  y += summaryHeight;
  g.put(IDC_KV_DEF_TOGGLE_ADVANCED, left, y, std::max(px(420), m.toggleMinWidth), toggleRow - px(2));
  y += toggleRow + g.gap;

  if (bAdvanced) y = PlaceAdvancedGroups(g, zip, y);

  // 11. The warning line.
  y += px(6);
  g.put(IDC_KV_DEF_WARNING, left, y, width, warningHeight);
  for (const auto& [id, rc] : r.rects) r.contentBottom = std::max(r.contentBottom, static_cast<int>(rc.bottom));
  return r;
}

namespace {
constexpr bool kText[kDefinitionColumnCount] = {false, true, true, true, false, false, false, true};
}

int DefinitionNoteRoom(int nRoom, UINT nDpi, const std::vector<int>& minWidths) {
  int rest = nRoom;
  for (int i = 0; i < kDefinitionColumnCount; ++i) {
    if (i == kDefinitionNoteColumn) continue;
    const int least =
        static_cast<std::size_t>(i) < minWidths.size() ? std::max(0, minWidths[static_cast<std::size_t>(i)]) : 0;
    rest -= kText[i] ? least : std::max(Px(kDefinitionColumnWidths[i], nDpi), least);
  }
  return rest;
}

std::vector<int> FitDefinitionColumns(int nRoom, UINT nDpi, const std::vector<int>& minWidths) {
  std::vector<int> widths(kDefinitionColumnCount), least(kDefinitionColumnCount, 0);
  int total = 0;
  for (int i = 0; i < kDefinitionColumnCount; ++i) {
    if (static_cast<std::size_t>(i) < minWidths.size())
      least[static_cast<std::size_t>(i)] = std::max(0, minWidths[static_cast<std::size_t>(i)]);
    widths[static_cast<std::size_t>(i)] =
        std::max(Px(kDefinitionColumnWidths[i], nDpi), least[static_cast<std::size_t>(i)]);
    total += widths[static_cast<std::size_t>(i)];
  }
  if (total <= nRoom) return widths;
  int rest = nRoom;
  for (int i = 0; i < kDefinitionColumnCount; ++i)
    if (!kText[i]) rest -= widths[static_cast<std::size_t>(i)];
  // A text column whose share is below its minimum keeps the minimum and
  // leaves the others the rest.
  std::vector<bool> fixed(kDefinitionColumnCount, false);
  for (;;) {
    int room = rest, design = 0;
    for (int i = 0; i < kDefinitionColumnCount; ++i) {
      if (!kText[i]) continue;
      if (fixed[static_cast<std::size_t>(i)])
        room -= widths[static_cast<std::size_t>(i)];
      else
        design += kDefinitionColumnWidths[i];
    }
    if (design == 0) break;
    room = std::max(room, 0);
    bool pinned = false;
    int given = 0, last = -1;
    for (int i = 0; i < kDefinitionColumnCount; ++i) {
      if (!kText[i] || fixed[static_cast<std::size_t>(i)]) continue;
      const int share = MulDiv(kDefinitionColumnWidths[i], room, design);
      if (share < least[static_cast<std::size_t>(i)]) {
        widths[static_cast<std::size_t>(i)] = least[static_cast<std::size_t>(i)];
        fixed[static_cast<std::size_t>(i)] = true;
        pinned = true;
        break;
      }
      widths[static_cast<std::size_t>(i)] = share;
      given += share;
      last = i;
    }
    if (pinned) continue;
    // The rounding's remainder goes to the last text column.
    if (last >= 0) widths[static_cast<std::size_t>(last)] += room - given;
    break;
  }
  return widths;
}
