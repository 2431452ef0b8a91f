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

}  // namespace

DefinitionPageLayout LayoutDefinitionPage(int left, int top, int width, int bottom, UINT nDpi, bool bAdvanced,
                                          const DefinitionPageMetrics& m) {
  DefinitionPageLayout r;
  auto put = [&r](UINT id, int x, int y, int w, int h) { r.rects[id] = CRect(x, y, x + w, y + h); };
  const auto px = [nDpi](int n) { return Px(n, nDpi); };

  // A field is row - 2 px high; a taller control makes the row taller.
  const int row = std::max(px(26), m.fieldMinHeight + px(2));
  const int field = row - px(2);
  const int indent = px(12);
  const int caption = px(20);
  const int pad = px(8);
  const int gap = px(8);
  const auto widthOf = [&m, &px](UINT id, int design) {
    const auto it = m.minWidth.find(id);
    return std::max(px(design), it == m.minWidth.end() ? 0 : it->second);
  };
  // A label's text is left-aligned in its rectangle and the field follows
  // right after it: a label grown to its text keeps the gap to the field.
  const auto labelOf = [&m, &px, gap](UINT id, int design) {
    const auto it = m.minWidth.find(id);
    return std::max(px(design), it == m.minWidth.end() ? 0 : it->second + gap);
  };
  int labelWidth = px(96);
  for (UINT id :
       {IDC_KV_DEF_LABEL_NAME, IDC_KV_DEF_LABEL_SOURCE, IDC_KV_DEF_LABEL_TARGET, IDC_KV_DEF_LABEL_SCHEDULE,
        IDC_KV_DEF_LABEL_MODE, IDC_KV_DEF_LABEL_DELETE_EXTRA, IDC_KV_DEF_LABEL_EXCLUDES, IDC_KV_DEF_LABEL_INCLUDES})
    labelWidth = std::max(labelWidth, labelOf(id, 96));
  const int small = px(32);
  const int summaryHeight = px(38);
  const int buttonHeight = std::max(px(28), m.buttonMinHeight);
  const int toggleRow = std::max(px(30), buttonHeight + px(2));
  const int warningHeight = std::max(px(22), m.textMinHeight * std::max(1, m.warningLines));
  const int threeRow = caption + 3 * row + pad;
  const int twoRow = caption + 2 * row + pad;
  const int oneRow = caption + row + pad;

  const int L = left;
  const int W = width;
  const int x0 = L + indent;
  const int inner = std::max(px(200), W - 2 * indent);
  const int fieldWidth = std::max(px(120), inner - labelWidth);
  const int comboWidth = std::max(px(100), (fieldWidth - px(110)) / 2);

  // 1. The command buttons, wrapping to a new row when one would pass the right edge.
  int y = top;
  int x = L;
  for (int i = 0; i < kDefinitionButtonCount; ++i) {
    const int w = std::max(px(kButtonWidths[i]), m.buttonMinWidth[i]);
    if (x > L && x + w > L + W) {
      x = L;
      y += px(6) + buttonHeight;
      ++r.buttonRows;
    }
    put(kDefinitionButtonIds[i], x, y, w, buttonHeight);
    x += w + px(6);
  }
  y += px(10) + buttonHeight;

  // The archive group's second row holds the time stamp's box and, when the
  // password's hint leaves it no room in the first, the save box; a box's
  // label does not wrap, so where the two do not fit side by side the save
  // box takes a third row.
  const int zipWidth = widthOf(IDC_KV_DEF_ZIP, 155);
  const int levelLabel = labelOf(IDC_KV_DEF_LABEL_ZIP_LEVEL, 90);
  const int passwordLabel = labelOf(IDC_KV_DEF_LABEL_ZIP_PASSWORD, 64);
  const int saveWidth = widthOf(IDC_KV_DEF_ZIP_SAVE_PASSWORD, 135);
  const int stampWidth = widthOf(IDC_KV_DEF_ZIP_TIMESTAMP, 100);
  const int levelLabelX = x0 + px(155) + px(8) + (zipWidth - px(155));
  const int levelX = levelLabelX + px(90) + (levelLabel - px(90));
  const int levelWidth = widthOf(IDC_KV_DEF_ZIP_LEVEL, 130);
  const int passwordLabelX = levelX + px(130) + px(12) + (levelWidth - px(130));
  const int passwordX = passwordLabelX + px(64) + (passwordLabel - px(64));
  const int passwordWidth = std::max(px(90), x0 + inner - passwordX - saveWidth - px(8));
  const auto hint = m.minWidth.find(IDC_KV_DEF_ZIP_PASSWORD);
  const bool saveBelow = hint != m.minWidth.end() && passwordWidth < hint->second;
  const bool saveOwnRow = saveBelow && stampWidth + px(8) + saveWidth > inner;
  const int zipGroup = saveOwnRow ? threeRow : twoRow;

  // 4./5. The list takes what the fixed parts below leave, but never less than 84 px.
  const int reserved = (bAdvanced ? 2 * twoRow + zipGroup + 6 * gap : 3 * gap) + px(28) + (warningHeight - px(22)) +
                       toggleRow + summaryHeight + oneRow + threeRow;
  const int listHeight = std::max(px(84), bottom - (y + reserved));
  put(IDC_KV_DEF_LIST, L, y, W, listHeight);
  y += listHeight + px(10);

  // 6. General and folders; the swap button spans the source and target rows.
  put(IDC_KV_DEF_GROUP_GENERAL, L, y, W, threeRow);
  {
    const int r1 = y + caption;
    const int r2 = r1 + row;
    const int r3 = r2 + row;
    put(IDC_KV_DEF_LABEL_NAME, x0, r1, labelWidth, row);
    const int enabledWidth = widthOf(IDC_KV_DEF_ENABLED, 104);
    put(IDC_KV_DEF_NAME, x0 + labelWidth, r1, std::max(px(120), fieldWidth - px(112) - (enabledWidth - px(104))),
        field);
    put(IDC_KV_DEF_ENABLED, x0 + inner - enabledWidth, r1, enabledWidth, row);
    const int folderWidth = std::max(px(100), fieldWidth - 2 * small - px(8));
    const int pickX = x0 + inner - 2 * small - px(4);
    put(IDC_KV_DEF_LABEL_SOURCE, x0, r2, labelWidth, row);
    put(IDC_KV_DEF_SOURCE, x0 + labelWidth, r2, folderWidth, field);
    put(IDC_KV_DEF_PICK_SOURCE, pickX, r2, small, field);
    put(IDC_KV_DEF_SWAP, x0 + inner - small, r2, small, 2 * row - px(2));
    put(IDC_KV_DEF_LABEL_TARGET, x0, r3, labelWidth, row);
    put(IDC_KV_DEF_TARGET, x0 + labelWidth, r3, folderWidth, field);
    put(IDC_KV_DEF_PICK_TARGET, pickX, r3, small, field);
  }
  y += threeRow + gap;

  // 7. Schedule. The combo boxes get a field's height: the toolkit sizes
  // their drop-down lists itself.
  put(IDC_KV_DEF_GROUP_SCHEDULE, L, y, W, oneRow);
  {
    const int rr = y + caption;
    const int more = labelOf(IDC_KV_DEF_LABEL_VALUE, 90) - px(90);
    put(IDC_KV_DEF_LABEL_SCHEDULE, x0, rr, labelWidth, row);
    put(IDC_KV_DEF_SCHEDULE, x0 + labelWidth, rr, comboWidth, field);
    put(IDC_KV_DEF_LABEL_VALUE, x0 + labelWidth + comboWidth + px(12), rr, px(90) + more, row);
    put(IDC_KV_DEF_VALUE, x0 + labelWidth + comboWidth + px(104) + more, rr,
        std::max(px(90), fieldWidth - comboWidth - px(104) - more), field);
  }
  y += oneRow + gap;

  // 8./9. The summary and the toggle.
  put(IDC_KV_DEF_SUMMARY, L + px(4), y, W - px(8), summaryHeight);
  y += summaryHeight;
  put(IDC_KV_DEF_TOGGLE_ADVANCED, L, y, std::max(px(420), m.toggleMinWidth), toggleRow - px(2));
  y += toggleRow + gap;

  // 10. The advanced groups.
  if (bAdvanced) {
    put(IDC_KV_DEF_GROUP_MODE, L, y, W, twoRow);
    {
      const int ra = y + caption;
      const int more = labelOf(IDC_KV_DEF_LABEL_CONFLICT, 90) - px(90);
      put(IDC_KV_DEF_LABEL_MODE, x0, ra, labelWidth, row);
      put(IDC_KV_DEF_MODE, x0 + labelWidth, ra, comboWidth, field);
      put(IDC_KV_DEF_LABEL_CONFLICT, x0 + labelWidth + comboWidth + px(12), ra, px(90) + more, row);
      put(IDC_KV_DEF_CONFLICT, x0 + labelWidth + comboWidth + px(104) + more, ra,
          std::max(px(90), fieldWidth - comboWidth - px(104) - more), field);
      const int rb = ra + row;
      // A wider label moves the rest of the row right by what it needs more.
      const int modeLabel = labelOf(IDC_KV_DEF_LABEL_DELETE_MODE, 85);
      const int speedLabel = labelOf(IDC_KV_DEF_LABEL_SPEED, 55);
      const int more1 = modeLabel - px(85);
      const int more2 = more1 + speedLabel - px(55);
      const int t = std::max(px(75), (fieldWidth - px(160) - more2) / 3);
      put(IDC_KV_DEF_LABEL_DELETE_EXTRA, x0, rb, labelWidth, row);
      put(IDC_KV_DEF_DELETE_EXTRA, x0 + labelWidth, rb, t, field);
      put(IDC_KV_DEF_LABEL_DELETE_MODE, x0 + labelWidth + t + px(8), rb, modeLabel, row);
      put(IDC_KV_DEF_DELETE_MODE, x0 + labelWidth + t + px(95) + more1, rb, t, field);
      put(IDC_KV_DEF_LABEL_SPEED, x0 + labelWidth + 2 * t + px(103) + more1, rb, speedLabel, row);
      put(IDC_KV_DEF_SPEED, x0 + labelWidth + 2 * t + px(160) + more2, rb,
          std::max(px(70), fieldWidth - 2 * t - px(160) - more2), field);
    }
    y += twoRow + gap;

    put(IDC_KV_DEF_GROUP_ZIP, L, y, W, zipGroup);
    {
      const int ra = y + caption;
      // Each offset is a sum of separately scaled lengths.
      put(IDC_KV_DEF_ZIP, x0, ra, zipWidth, row);
      put(IDC_KV_DEF_LABEL_ZIP_LEVEL, levelLabelX, ra, levelLabel, row);
      put(IDC_KV_DEF_ZIP_LEVEL, levelX, ra, levelWidth, field);
      put(IDC_KV_DEF_LABEL_ZIP_PASSWORD, passwordLabelX, ra, passwordLabel, row);
      if (saveOwnRow) {
        // The hint is cut short beside the save box and the time stamp's
        // label beside it: each box has a row of its own.
        put(IDC_KV_DEF_ZIP_PASSWORD, passwordX, ra, std::max(hint->second, x0 + inner - passwordX), field);
        put(IDC_KV_DEF_ZIP_TIMESTAMP, x0, ra + row, std::max(stampWidth, inner), row);
        put(IDC_KV_DEF_ZIP_SAVE_PASSWORD, x0 + inner - saveWidth, ra + 2 * row, saveWidth, row);
      } else if (saveBelow) {
        // The hint is cut short beside the check box: the field takes the
        // rest of its row and the check box goes next to the time stamp.
        put(IDC_KV_DEF_ZIP_PASSWORD, passwordX, ra, std::max(hint->second, x0 + inner - passwordX), field);
        put(IDC_KV_DEF_ZIP_SAVE_PASSWORD, x0 + inner - saveWidth, ra + row, saveWidth, row);
        put(IDC_KV_DEF_ZIP_TIMESTAMP, x0, ra + row, std::max(stampWidth, inner - saveWidth - px(8)), row);
      } else {
        put(IDC_KV_DEF_ZIP_PASSWORD, passwordX, ra, passwordWidth, field);
        put(IDC_KV_DEF_ZIP_SAVE_PASSWORD, x0 + inner - saveWidth, ra, saveWidth, row);
        put(IDC_KV_DEF_ZIP_TIMESTAMP, x0, ra + row, std::max(stampWidth, inner), row);
      }
    }
    y += zipGroup + gap;

    put(IDC_KV_DEF_GROUP_FILTERS, L, y, W, twoRow);
    {
      const int ra = y + caption;
      put(IDC_KV_DEF_LABEL_EXCLUDES, x0, ra, labelWidth, row);
      put(IDC_KV_DEF_EXCLUDES, x0 + labelWidth, ra, std::max(px(120), fieldWidth - small - px(4)), field);
      put(IDC_KV_DEF_PICK_EXCLUDES, x0 + inner - small, ra, small, field);
      put(IDC_KV_DEF_LABEL_INCLUDES, x0, ra + row, labelWidth, row);
      put(IDC_KV_DEF_INCLUDES, x0 + labelWidth, ra + row, fieldWidth, field);
    }
    y += twoRow;
  }

  // 11. The warning line.
  y += px(6);
  put(IDC_KV_DEF_WARNING, L, y, W, warningHeight);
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
