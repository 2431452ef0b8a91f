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

// The texts above the panes in both languages at 96 and 144 DPI, as GTK
// measures them, with GTK's wide "All" / "None" buttons: at the dialog's
// minimum width the hint and both headings fit their rectangles (the English
// heading of the extensions and the German hint ended in an ellipsis), one
// pixel narrower one of them does not, and texts that fit anyway leave the
// design's 640 px.
TEST(ExcludesLayout, TheMinimumWidthShowsTheHintAndTheHeadingsWhole) {
  struct Case {
    const char* what;
    UINT dpi;
    int hint, folders, extensions;
    int smallButton;
  };
  const Case cases[] = {
      {"German, 96 DPI", 96, 700, 200, 195, 85},     {"English, 96 DPI", 96, 470, 180, 232, 85},
      {"German, 144 DPI", 144, 1060, 300, 292, 128}, {"English, 144 DPI", 144, 705, 270, 350, 128},
      {"short texts", 96, 300, 100, 100, 58},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExcludesToolkitSizes t{34, 34, c.smallButton, 170, 180, 90, 17, 50, 110};
    t.hintWidth = c.hint;
    t.foldersLabelWidth = c.folders;
    t.extLabelWidth = c.extensions;
    const auto fitsAt = [&](int cx) {
      const std::vector<ExcludesLayoutItem> items = ComputeExcludesLayout(cx, ScaleForDpi(420, c.dpi), c.dpi, t);
      return RectOf(items, IDC_EXCL_HINT).Width() >= c.hint &&
             RectOf(items, IDC_EXCL_FOLDERS_LABEL).Width() >= c.folders &&
             RectOf(items, IDC_EXCL_EXT_LABEL).Width() >= c.extensions;
    };
    const int cx = ExcludesMinClientWidth(c.dpi, t);
    EXPECT_GE(cx, ScaleForDpi(640, c.dpi));
    EXPECT_TRUE(fitsAt(cx)) << cx;
    EXPECT_TRUE(fitsAt(cx + 200)) << "wider still fits";
    if (cx > ScaleForDpi(640, c.dpi)) {
      EXPECT_FALSE(fitsAt(cx - 1)) << cx << " is not the narrowest";
    }
    // The headings do not run into their buttons.
    const std::vector<ExcludesLayoutItem> items = ComputeExcludesLayout(cx, ScaleForDpi(420, c.dpi), c.dpi, t);
    EXPECT_LE(RectOf(items, IDC_EXCL_FOLDERS_LABEL).right, RectOf(items, IDC_EXCL_FOLDERS_ALL).left);
    EXPECT_LE(RectOf(items, IDC_EXCL_EXT_LABEL).right, RectOf(items, IDC_EXCL_EXT_ALL).left);
  }
  ExcludesToolkitSizes shortTexts;
  shortTexts.hintWidth = 300;
  EXPECT_EQ(ExcludesMinClientWidth(96, shortTexts), 640);
  EXPECT_EQ(ExcludesMinClientWidth(144, shortTexts), 960);
}

}  // namespace
