// The grid: columns and rows share the free length with each entry checked
// against both limits in one pass, cells span empty columns to their right,
// and rows or columns with nothing shown take no space.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "FakeWnd.h"
#include "framework/ui/GridLayout.h"

namespace {

// At 96 DPI a digit measures 13 pixels, which makes the font unit 1.0, so the limits given to Cell
// can be read as pixels in the expected rectangles. Members are destroyed in reverse order: the
// windows go before m_form, because each one erases itself from its parent's child list on
// destruction.
class GridLayoutTest : public ::testing::Test {
 protected:
  // The font unit is cached per DPI, so a unit measured by an earlier test would scale the limits
  // here if it were left in place.
  void SetUp() override { ResetLayoutFontUnitCache(); }
  void TearDown() override { ResetLayoutFontUnitCache(); }

  // A new control of the form, as a cell with these limits.
  CLayoutWnd* Cell(int nMinWidth, int nMaxWidth, int nMinHeight = 22, int nMaxHeight = 22) {
    // The fixture owns the window and the layout item only points at it. Window(n) is the nth
    // control made by Cell, whatever row or column it lands in, and its address stays the same
    // when the vector grows.
    m_windows.push_back(std::make_unique<FakeWnd>(&m_form));
    return new CLayoutWnd(m_windows.back().get(), nMinWidth, nMaxWidth, nMinHeight, nMaxHeight);
  }
  FakeWnd& Window(size_t nIndex) { return *m_windows[nIndex]; }

  MainWndScope m_scope{96};
  FakeWnd m_form;
  std::vector<std::unique_ptr<FakeWnd>> m_windows;
};

// The two minima need 146 + 160 = 306 in a width of 100. Neither column is squeezed, and the
// background reports the overflow instead of the given width.
TEST_F(GridLayoutTest, ColumnMinimaBeyondTheWidthOverflow) {
  CGridLayout grid;
  grid.AddItem(Cell(146, 146));
  grid.AddItem(Cell(160, 9999));
  CRect rect(0, 0, 100, 22);
  grid.Arrange(&m_form, rect);
  EXPECT_EQ(Window(0).m_rect, CRect(0, 0, 146, 22));
  EXPECT_EQ(Window(1).m_rect, CRect(146, 0, 306, 22));
  EXPECT_EQ(grid.GetBackgroundRect().Width(), 306);
}

// At 150 each column's share is 75. The first breaks its minimum and settles at 100, and the
// second is cut from the remaining 50 to 20. At 400 the share of 200 suits the first, the second
// settles at 20 and the first takes 380. At 60 the first still gets 100 and the second ends at 0,
// not at a negative width.
TEST_F(GridLayoutTest, FirstEntryBreakingEitherLimitSettlesFirst) {
  // A linear row would settle the second column's maximum first and give
  // the first one 130; the grid settles the first column's minimum.
  struct Case {
    int nWidth;
    int nFirst;
    int nSecond;
  } cases[] = {{150, 100, 20}, {400, 380, 20}, {60, 100, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nWidth);
    // The grid of the previous round is already gone, so no item points at these windows any more.
    // Clearing them also makes Window(0) and Window(1) mean this case's controls again.
    m_windows.clear();
    CGridLayout grid;
    grid.AddItem(Cell(100, 9999));
    grid.AddItem(Cell(0, 20));
    CRect rect(0, 0, c.nWidth, 22);
    grid.Arrange(&m_form, rect);
    EXPECT_EQ(Window(0).m_rect.Width(), c.nFirst);
    EXPECT_EQ(Window(1).m_rect.left, c.nFirst);
    EXPECT_EQ(Window(1).m_rect.Width(), c.nSecond);
  }
}

// 301 over three columns gives 100 each, and the odd pixel is used by none of them, so the last
// column ends at 300. The second row is 40 high, its cell's maximum, and runs from 22 to 62.
TEST_F(GridLayoutTest, SharesTheWidthEvenlyWithinTheLimitsAndDropsTheRemainder) {
  CGridLayout grid;
  grid.AddItem(Cell(0, 9999));
  grid.AddItem(Cell(0, 9999));
  grid.AddItem(Cell(0, 9999));
  grid.NewRow();
  grid.AddItem(Cell(0, 9999, 10, 40));
  CRect rect(0, 0, 301, 100);
  grid.Arrange(&m_form, rect);
  EXPECT_EQ(Window(0).m_rect, CRect(0, 0, 100, 22)) << "a row is as high as its largest maximum";
  EXPECT_EQ(Window(2).m_rect, CRect(200, 0, 300, 22));
  // The last row's only cell spans the two empty columns on its right.
  EXPECT_EQ(Window(3).m_rect, CRect(0, 22, 300, 62));
}

// The check box asks for 150 - 60 = 90 in the first column, which beats the label's 50. Of the 300
// pixels each column then gets 150, so the field starts at 150 although the label is cut to 100.
TEST_F(GridLayoutTest, LastCellAloneInItsRowSpansTheEmptyColumns) {
  CGridLayout grid;
  grid.AddItem(Cell(50, 100));  // label
  grid.AddItem(Cell(60, 200));  // field
  grid.NewRow();
  grid.AddItem(Cell(150, 400));  // a check box across both columns
  // The spanning cell counts in the first column with what the second does not give it.
  EXPECT_EQ(grid.GetMinWidth(&m_form), (150 - 60) + 60);
  EXPECT_EQ(grid.GetMaxWidth(&m_form), (400 - 200) + 200);
  CRect rect(0, 0, 300, 100);
  grid.Arrange(&m_form, rect);
  EXPECT_EQ(Window(0).m_rect, CRect(0, 0, 100, 22)) << "cut to the label's maximum";
  EXPECT_EQ(Window(1).m_rect, CRect(150, 0, 300, 22));
  EXPECT_EQ(Window(2).m_rect, CRect(0, 22, 300, 44));
  EXPECT_EQ(grid.GetBackgroundRect(), CRect(0, 0, 300, 44));
}

// Here the subtraction gives 100 - 300 for the minimum and 150 - 9999 for the maximum. Both are
// below zero, so the first column keeps the limits of its own cell, 10 and 20.
TEST_F(GridLayoutTest, SpannedColumnsNeverMakeAColumnLimitNegative) {
  CGridLayout grid;
  grid.AddItem(Cell(10, 20));
  grid.AddItem(Cell(300, 9999));
  grid.NewRow();
  grid.AddItem(Cell(100, 150));  // narrower than the column it spans
  EXPECT_EQ(grid.GetMinWidth(&m_form), 10 + 300);
  EXPECT_EQ(grid.GetMaxWidth(&m_form), 20 + 9999);
}

TEST_F(GridLayoutTest, HiddenRowsAndColumnsTakeNoSpace) {
  CGridLayout grid;
  for (int r = 0; r < 3; ++r) {
    grid.AddItem(Cell(40, 40));
    grid.AddItem(Cell(60, 9999));
    grid.AddItem(Cell(30, 30));
    grid.NewRow();
  }
  // Hide the whole middle row and the whole last column.
  Window(3).m_bVisible = Window(4).m_bVisible = Window(5).m_bVisible = FALSE;
  // Windows are numbered row by row, three to a row, so 3 to 5 are the middle row and 2, 5 and 8
  // the last column. Window 5 belongs to both.
  Window(2).m_bVisible = Window(5).m_bVisible = Window(8).m_bVisible = FALSE;
  EXPECT_EQ(grid.GetMinHeight(&m_form), 44);
  EXPECT_EQ(grid.GetMinWidth(&m_form), 100);
  CRect rect(0, 0, 200, 200);
  // Two columns are left to share 200. The first settles at its maximum of 40 and the second takes
  // the other 160.
  grid.Arrange(&m_form, rect);
  EXPECT_EQ(Window(6).m_rect, CRect(0, 22, 40, 44)) << "the last row moves up";
  EXPECT_EQ(Window(7).m_rect, CRect(40, 22, 200, 44)) << "the middle column takes the hidden column's width";
  EXPECT_EQ(grid.GetBackgroundRect(), CRect(0, 0, 200, 44));

  // A row with one shown cell keeps its height.
  Window(4).m_bVisible = TRUE;
  // Arrange works on the caller's rectangle and takes any margins off it, so each pass starts from
  // a fresh one.
  rect = CRect(0, 0, 200, 200);
  grid.Arrange(&m_form, rect);
  EXPECT_EQ(Window(6).m_rect.top, 44);
  EXPECT_EQ(Window(4).m_rect.top, 22);
}

// The margins are left, top, right, bottom. The rectangle becomes 12 to 200 - 16 and 4 to 100 - 8,
// while the background ends at 4 + 22 = 26, where the only row ends, and leaves the margins out.
TEST_F(GridLayoutTest, MarginsShrinkTheCallersRectangleButNotTheBackground) {
  CGridLayout grid;
  grid.AddItem(Cell(0, 9999));
  grid.SetMargins(12, 4, 16, 8);
  EXPECT_EQ(grid.GetMinWidth(&m_form), 28);
  EXPECT_EQ(grid.GetMaxHeight(&m_form), 22 + 12);
  CRect rect(0, 0, 200, 100);
  grid.Arrange(&m_form, rect);
  EXPECT_EQ(rect, CRect(12, 4, 184, 92));
  EXPECT_EQ(Window(0).m_rect, CRect(12, 4, 184, 26));
  EXPECT_EQ(grid.GetBackgroundRect(), CRect(12, 4, 184, 26));
}

TEST_F(GridLayoutTest, EmptyGridIsItsMarginsAndPlacesNothing) {
  CGridLayout grid;
  grid.SetMargins(1, 2, 3, 4);
  EXPECT_EQ(grid.GetColumnCount(), 0);
  EXPECT_EQ(grid.GetRowCount(), 0);
  EXPECT_EQ(grid.GetMinWidth(&m_form), 4);
  EXPECT_EQ(grid.GetMaxHeight(&m_form), 6);
  EXPECT_FALSE(grid.IsVisible(&m_form));
  CRect rect(0, 0, 50, 50);
  grid.Arrange(&m_form, rect);
  EXPECT_TRUE(grid.GetBackgroundRect().IsRectEmpty());
}

// The items hold ids, not windows, and look their control up in the form. Ids 1240 and 1241 have
// no window there, so the first row counts as hidden, yet both columns stay because the second row
// shows a control in each.
TEST_F(GridLayoutTest, MissingControlsLeaveTheirCellsEmpty) {
  CGridLayout grid;
  grid.AddItem(new CLayoutDialogId(1240, 146, 146, 22, 22));
  grid.AddItem(new CLayoutDialogId(1241, 160, 9999, 22, 22));
  grid.NewRow();
  grid.AddItem(new CLayoutDialogId(1242, 146, 146, 22, 22));
  grid.AddItem(new CLayoutDialogId(1243, 160, 9999, 22, 22));
  FakeWnd label(&m_form, 1242), field(&m_form, 1243);
  EXPECT_TRUE(grid.IsVisible(&m_form));
  CRect rect(0, 0, 500, 300);
  grid.Arrange(&m_form, rect);
  EXPECT_EQ(label.m_rect, CRect(0, 0, 146, 22)) << "the first row has no control and takes no height";
  EXPECT_EQ(field.m_rect, CRect(146, 0, 500, 22));
}

// The column count follows the longest row, and an empty row still counts as a row. A gap and a
// position outside the grid both read as null, so GetCell cannot tell them apart.
TEST_F(GridLayoutTest, CellsMayBeLeftOutAndAreNullThere) {
  CGridLayout grid;
  grid.AddItem(Cell(10, 10));
  grid.NewRow();
  grid.NewRow();
  grid.AddItem(Cell(10, 10));
  grid.AddItem(Cell(20, 20));
  EXPECT_EQ(grid.GetColumnCount(), 2);
  EXPECT_EQ(grid.GetRowCount(), 3);
  EXPECT_EQ(grid.GetCell(0, 1), nullptr);
  EXPECT_EQ(grid.GetCell(1, 0), nullptr);
  EXPECT_EQ(grid.GetCell(5, 5), nullptr);
  CRect rect(0, 0, 100, 100);
  grid.Arrange(&m_form, rect);
  EXPECT_EQ(Window(0).m_rect, CRect(0, 0, 10, 22)) << "spans the empty second column, cut to its maximum";
  EXPECT_EQ(Window(1).m_rect, CRect(0, 22, 10, 44)) << "the empty middle row takes nothing";
  EXPECT_EQ(Window(2).m_rect, CRect(10, 22, 30, 44));
}

// The margins leave 600 - 28 = 572 across, of which the first column takes 146 and the second 426,
// ending at 584. The lower control starts at 22 + 16 = 38, and the column's background adds the
// bottom margin: 60 + 8 = 68.
TEST_F(GridLayoutTest, GridInsideAColumnAndAsTheRecordedLayout) {
  FakeWnd below(&m_form);
  auto* pGrid = new CGridLayout;
  pGrid->AddItem(Cell(146, 146));
  pGrid->AddItem(Cell(160, 9999));
  CVerticalLayout root;
  root.SetMargins(12, 0, 16, 8);
  root.AddItem(new CLayoutLayout(pGrid));
  root.AddItem(new CLayoutSpace(16));
  root.AddItem(new CLayoutWnd(&below, 0, 9999, 22, 22));
  CRect rect(0, 0, 600, 400);
  root.Arrange(&m_form, rect);
  EXPECT_EQ(Window(0).m_rect, CRect(12, 0, 158, 22));
  EXPECT_EQ(Window(1).m_rect, CRect(158, 0, 584, 22));
  EXPECT_EQ(below.m_rect, CRect(12, 38, 584, 60));
  EXPECT_EQ(root.GetBackgroundRect(), CRect(0, 0, 600, 68));

  // Painted directly and not through the root, the grid is the outermost layout, so the record for
  // this window names it.
  FakeWnd page;
  CDC dc(nullptr, &page);
  pGrid->Paint(&dc, 7, 9);
  ASSERT_NE(FindLayoutPaintRecord(&page), nullptr);
  EXPECT_EQ(FindLayoutPaintRecord(&page)->pLayout, pGrid);
  EXPECT_EQ(FindLayoutPaintRecord(&page)->nOffsetY, 9);
}

}  // namespace
