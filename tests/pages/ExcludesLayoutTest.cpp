#include <gtest/gtest.h>

#include "pages/BackupExcludesDlg.h"

namespace {

const CRect& RectOf(const std::vector<ExcludesLayoutItem>& items, UINT id) {
  for (const ExcludesLayoutItem& item : items)
    if (item.id == id) return item.rect;
  static const CRect none;
  ADD_FAILURE() << "no rectangle for " << id;
  return none;
}

// At the design's sizes and with taller toolkit controls, at 96 and 144 DPI:
// no two controls overlap, all stay inside the client area, the rows are at
// least as tall and the buttons as wide as the toolkit asks.
TEST(ExcludesLayout, ControlsNeverOverlapAndGrowToTheToolkitsSizes) {
  struct Case {
    int cx, cy;
    UINT dpi;
    ExcludesToolkitSizes sizes;
  };
  const Case cases[] = {
      {960, 658, 96, {}},
      {960, 658, 96, {34, 34, 85, 170, 180, 90, 17, 50, 110}},
      {640, 420, 96, {34, 34, 85, 170, 180, 90, 17, 50, 110}},
      {1440, 987, 144, {40, 40, 100, 230, 240, 120, 26, 75, 160}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.cx) + "x" + std::to_string(c.cy) + "@" + std::to_string(c.dpi));
    const std::vector<ExcludesLayoutItem> items = ComputeExcludesLayout(c.cx, c.cy, c.dpi, c.sizes);
    ASSERT_EQ(items.size(), 19u);
    for (size_t i = 0; i < items.size(); ++i) {
      const CRect& r = items[i].rect;
      EXPECT_GE(r.left, 0) << items[i].id;
      EXPECT_LE(r.right, std::max(c.cx, ScaleForDpi(384, c.dpi))) << items[i].id;
      EXPECT_GT(r.Width(), 0) << items[i].id;
      EXPECT_GT(r.Height(), 0) << items[i].id;
      for (size_t j = i + 1; j < items.size(); ++j) {
        CRect both;
        EXPECT_FALSE(both.IntersectRect(r, items[j].rect)) << items[i].id << " and " << items[j].id;
      }
    }
    EXPECT_GE(RectOf(items, IDC_EXCL_FILTER).Height(), c.sizes.editHeight);
    EXPECT_GE(RectOf(items, IDC_EXCL_FILTER_EXCLUDE).Width(), c.sizes.filterButtonWidth);
    EXPECT_GE(RectOf(items, IDOK).Width(), c.sizes.applyButtonWidth);
    EXPECT_GE(RectOf(items, IDOK).Height(), std::max(c.sizes.buttonHeight, ScaleForDpi(28, c.dpi)));
    EXPECT_GE(RectOf(items, IDC_EXCL_FOLDERS_ALL).Width(), c.sizes.smallButtonWidth);
    EXPECT_GE(RectOf(items, IDC_EXCL_EXTRA_LABEL).Width(), c.sizes.extraLabelWidth);
    // The folder pane takes 56 % of the content width, the buttons the bottom right.
    const int content = std::max(ScaleForDpi(360, c.dpi), c.cx - 2 * ScaleForDpi(12, c.dpi));
    EXPECT_EQ(RectOf(items, IDC_EXCL_FOLDERS).Width(),
              std::max(ScaleForDpi(180, c.dpi), (content - ScaleForDpi(12, c.dpi)) * 56 / 100));
    EXPECT_EQ(RectOf(items, IDCANCEL).right, c.cx - ScaleForDpi(12, c.dpi));
  }
}

}  // namespace
