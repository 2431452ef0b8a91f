// Where the history, restore and info pages put their controls, at 96 and
// 144 DPI, also with controls larger than the design's.
#include <gtest/gtest.h>

#include "PagesTestSupport.h"
#include "pages/HistoryView.h"
#include "pages/InfoView.h"
#include "pages/RestoreView.h"

namespace {

int Px(int n, UINT dpi) { return MulDiv(n, static_cast<int>(dpi), 96); }

// The third argument is a width and the fourth a bottom edge: from left 28 the run list is 1400 px
// wide, while the details end at y 800.
TEST(HistoryLayout, DesignPlacesAndGrowth) {
  for (UINT dpi : {96u, 144u}) {
    const HistoryPageLayout l = LayoutHistoryPage(28, 100, 1400, 800, dpi);
    EXPECT_EQ(l.backupLabel, CRect(28, 100, 28 + Px(90, dpi), 100 + Px(26, dpi))) << dpi;
    EXPECT_EQ(l.backup.left, 28 + Px(90, dpi) + Px(4, dpi)) << dpi;
    EXPECT_EQ(l.exportLog.Width(), Px(155, dpi)) << dpi;
    EXPECT_EQ(l.runs.top, 100 + Px(26, dpi) + Px(10, dpi)) << dpi;
    EXPECT_EQ(l.runs.Width(), 1400) << dpi;
    EXPECT_EQ(l.detailsLabel.top, l.runs.bottom + Px(8, dpi)) << dpi;
    EXPECT_EQ(l.details.top, l.detailsLabel.top + Px(20, dpi)) << dpi;
    EXPECT_EQ(l.details.bottom, 800) << dpi;
  }
  // Low pages keep the minimum heights.
  const HistoryPageLayout low = LayoutHistoryPage(0, 0, 1000, 50, 96);
  // The row and its gap already take 36 of the 50 px, so both minimum heights apply and the
  // content runs past the page's bottom.
  EXPECT_EQ(low.runs.Height(), 100);
  EXPECT_EQ(low.details.Height(), 60);
  // Taller and wider controls push the row apart and wrap it on a narrow page.
  HistoryPageMetrics m;
  m.rowMinHeight = 34;
  m.labelMinHeight = 20;
  // Slot 4 belongs to the export button, whose design width at 96 DPI is 155 px.
  m.minWidth[4] = 190;
  const HistoryPageLayout grown = LayoutHistoryPage(0, 0, 700, 800, 96, m);
  EXPECT_EQ(grown.refresh.Height(), 34);
  EXPECT_EQ(grown.exportLog.Width(), 190);
  EXPECT_GT(grown.exportLog.top, grown.refresh.top) << "wrapped";
  EXPECT_GE(grown.runs.top, grown.exportLog.bottom);
  EXPECT_EQ(grown.detailsLabel.Height(), 20);
  EXPECT_GE(grown.details.top, grown.detailsLabel.bottom);
}

TEST(RestoreLayout, DesignPlacesAndGrowth) {
  for (UINT dpi : {96u, 144u}) {
    const RestorePageLayout l = LayoutRestorePage(28, 100, 1200, 900, dpi);
    const int x1 = 28 + Px(85, dpi) + Px(3, dpi);
    EXPECT_EQ(l.backup.left, x1) << dpi;
    EXPECT_EQ(l.showLabel.left, x1 + Px(180, dpi) + Px(8, dpi)) << dpi;
    EXPECT_EQ(l.toSource.top, 100 + Px(26, dpi) + Px(8, dpi)) << dpi;
    EXPECT_EQ(l.toFolder.left, 28 + Px(212, dpi)) << dpi;
    EXPECT_EQ(l.versionsLabel.top, l.toSource.bottom + Px(10, dpi)) << dpi;
    EXPECT_EQ(l.versions.top, l.versionsLabel.top + Px(20, dpi)) << dpi;
    // The version list takes a third of the height left for both lists, which counts as at least
    // 160 px. A third of 160 is 53, so on a low page the 75 px minimum decides.
    EXPECT_EQ(l.versions.Height(),
              std::max(Px(75, dpi), std::max(Px(160, dpi), 900 - l.versions.top - Px(26, dpi)) / 3))
        << dpi;
    EXPECT_EQ(l.files.top, l.filesLabel.top + Px(20, dpi)) << dpi;
    EXPECT_EQ(l.files.bottom, 900) << dpi;
  }
  RestorePageMetrics m;
  m.rowMinHeight = 34;
  // Together these widths are 590 px, more than the page's 560, so two controls this wide cannot
  // share a row.
  m.minWidth[5] = 260;
  m.minWidth[6] = 330;
  const RestorePageLayout grown = LayoutRestorePage(0, 0, 560, 900, 96, m);
  EXPECT_TRUE(grown.toFolder.left >= grown.toSource.right || grown.toFolder.top >= grown.toSource.bottom)
      << "buttons do not overlap";
  EXPECT_GT(grown.refresh.top, grown.backup.top) << "the first row wraps on a narrow page";
  EXPECT_EQ(grown.show.top, grown.showLabel.top) << "a label stays with its combo box";
  EXPECT_GE(grown.versionsLabel.top, grown.toFolder.bottom);
}

// The second half checks the minimums: help starts at 200 + 8 = 208, the text at 36 + 12 = 48, and
// its 100 px height holds although only 2 px remain above the bottom edge.
TEST(InfoLayout, DesignPlacesAndGrowth) {
  for (UINT dpi : {96u, 144u}) {
    const InfoPageLayout l = LayoutInfoPage(28, 100, 900, 700, dpi);
    EXPECT_EQ(l.logFolder, CRect(28, 100, 28 + Px(160, dpi), 100 + Px(28, dpi))) << dpi;
    EXPECT_EQ(l.help.left, 28 + Px(168, dpi)) << dpi;
    EXPECT_EQ(l.about.left, 28 + Px(306, dpi)) << dpi;
    EXPECT_EQ(l.text.top, 100 + Px(28, dpi) + Px(12, dpi)) << dpi;
    EXPECT_EQ(l.text.bottom, 700) << dpi;
  }
  InfoPageMetrics m;
  m.minWidth[0] = 200;
  m.rowMinHeight = 36;
  const InfoPageLayout grown = LayoutInfoPage(0, 0, 900, 50, 96, m);
  EXPECT_EQ(grown.help.left, 208);
  EXPECT_EQ(grown.text.top, 48);
  EXPECT_EQ(grown.text.Height(), 100);
}

}  // namespace
