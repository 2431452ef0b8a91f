// The linear layouts: how a row or a column shares its length out among
// its items, what it reports as its limits, the DPI scaling of gaps and
// margins, the font unit, and the painting record.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "FakeWnd.h"
#include "framework/ui/Layout.h"

namespace {

// The form and the main window both stand at 96 DPI with a digit height of 13, so font units, gaps
// and margins all equal pixels until a test changes one of them. The two are separate windows on
// purpose: control limits follow the form's font, gaps and margins follow the main window.
class LayoutTest : public ::testing::Test {
 protected:
  // Some tests measure unusual fonts. The unit is remembered per DPI, so without the reset one of
  // those could decide the sizes in a later test.
  void SetUp() override { ResetLayoutFontUnitCache(); }
  void TearDown() override { ResetLayoutFontUnitCache(); }

  MainWndScope m_scope{96};
  FakeWnd m_form;
};

// One item of a row as a test case gives it: a window with limits in font
// units (at 96 DPI pixels), a hidden window, a gap or a stretch.
struct ItemSpec {
  // The kind has no default and must be given. A gap uses only nMin, as its size, and a stretch
  // uses neither number.
  enum Kind { Window, Hidden, Space, Stretch } kind;
  int nMin = 0;
  int nMax = 9999;
};

// Owns the windows that the layout's items point at, so it has to stay alive for as long as the
// layout is arranged.
struct Row {
  std::vector<std::unique_ptr<FakeWnd>> windows;  // null for spaces and stretches
};

// Turns the specs into layout items and returns their windows, one entry per spec, so that index i
// means the same item in the specs, the layout and the result. With bAcrossHeights set, the spec's
// limits become widths and the height is fixed at 20, as a horizontal row needs; otherwise the two
// change places for a column.
Row Fill(CAbstractLinearLayout& layout, FakeWnd& form, const std::vector<ItemSpec>& specs, bool bAcrossHeights) {
  Row row;
  for (const ItemSpec& spec : specs) {
    switch (spec.kind) {
      case ItemSpec::Window:
      case ItemSpec::Hidden: {
        auto pWnd = std::make_unique<FakeWnd>(&form);
        // A hidden item is built like a shown one, with the same limits, so the cases can tell
        // that visibility alone takes its length away.
        pWnd->m_bVisible = spec.kind == ItemSpec::Window;
        if (bAcrossHeights)
          layout.AddItem(new CLayoutWnd(pWnd.get(), spec.nMin, spec.nMax, 20, 20));
        else
          layout.AddItem(new CLayoutWnd(pWnd.get(), 20, 20, spec.nMin, spec.nMax));
        // The pointer is moved only after the layout item has taken the raw address; the window
        // itself stays where it is.
        row.windows.push_back(std::move(pWnd));
        break;
      }
      case ItemSpec::Space:
        layout.AddItem(new CLayoutSpace(spec.nMin));
        // The empty entry keeps the following windows at the index of their spec.
        row.windows.push_back(nullptr);
        break;
      case ItemSpec::Stretch:
        layout.AddItem(new CLayoutStretch);
        row.windows.push_back(nullptr);
        break;
    }
  }
  return row;
}

// One way of sharing out nLength, described along the axis so that it serves rows and columns
// alike. An nBackgroundEnd of 0 means that the end of the background is not checked, not that it
// is expected at 0.
struct DistributionCase {
  const char* name;
  std::vector<ItemSpec> items;
  int nLength;
  // Per item: its length and where it starts along the axis (-1: not checked).
  std::vector<int> lengths;
  std::vector<int> starts;
  int nBackgroundEnd;
};

// The list is built once and used by both the row test and the column test, so a case added here
// is tested along both axes.
const std::vector<DistributionCase>& DistributionCases() {
  // Maxima settle before minima. In the first case 301 / 3 = 100 exceeds the maximum of 50; the
  // other two share 251, get 125 each and leave one pixel. In the third the share is 75, the
  // second item is cut to 20, and the first then gets 130, well above its minimum. Gaps come off
  // first: 320 - 20 leaves 150 for each shown window, the last one starting at 170. Two stretches
  // share 500 - 300 and get 100 each.
  static const std::vector<DistributionCase> cases = {
      {"remainder of the share is dropped",
       {{ItemSpec::Window, 0, 50}, {ItemSpec::Window, 0, 9999}, {ItemSpec::Window, 0, 9999}},
       301,
       {50, 125, 125},
       {0, 50, 175},
       300},
      {"minima beyond the length overflow",
       {{ItemSpec::Window, 100, 9999}, {ItemSpec::Window, 100, 9999}},
       150,
       {100, 100},
       {0, 100},
       200},
      // Settling the minimum first would give the first item 100.
      {"maximum of a later item settles before an earlier minimum",
       {{ItemSpec::Window, 100, 9999}, {ItemSpec::Window, 0, 20}},
       150,
       {130, 20},
       {0, 130},
       150},
      {"hidden item takes no length",
       {{ItemSpec::Window, 0, 9999}, {ItemSpec::Hidden, 0, 9999}, {ItemSpec::Window, 0, 9999}},
       300,
       {150, 0, 150},
       {0, -1, 150},
       300},
      {"gaps beside a hidden item stay",
       {{ItemSpec::Window, 0, 9999},
        {ItemSpec::Space, 10},
        {ItemSpec::Hidden, 0, 9999},
        {ItemSpec::Space, 10},
        {ItemSpec::Window, 0, 9999}},
       320,
       {150, 10, 0, 10, 150},
       {0, -1, -1, -1, 170},
       320},
      {"all items hidden share nothing",
       {{ItemSpec::Hidden, 0, 9999}, {ItemSpec::Hidden, 0, 9999}},
       300,
       {0, 0},
       {-1, -1},
       0},
      {"stretch takes what the buttons leave",
       {{ItemSpec::Stretch}, {ItemSpec::Window, 80, 80}, {ItemSpec::Window, 80, 80}},
       600,
       {-1, 80, 80},
       {-1, 440, 520},
       600},
      {"two stretches halve the rest",
       {{ItemSpec::Window, 100, 100},
        {ItemSpec::Stretch},
        {ItemSpec::Window, 100, 100},
        {ItemSpec::Stretch},
        {ItemSpec::Window, 100, 100}},
       500,
       {100, -1, 100, -1, 100},
       {0, -1, 200, -1, 400},
       500},
  };
  return cases;
}

TEST_F(LayoutTest, HorizontalRowSharesItsWidthAsTheCasesSay) {
  for (const DistributionCase& c : DistributionCases()) {
    SCOPED_TRACE(c.name);
    CHorizontalLayout layout;
    // Kept in a named variable because the items hold plain pointers to these windows while the
    // layout is arranged.
    Row row = Fill(layout, m_form, c.items, true);
    CRect rect(0, 0, c.nLength, 40);
    layout.Arrange(&m_form, rect);
    for (size_t i = 0; i < c.items.size(); ++i) {
      SCOPED_TRACE("item " + std::to_string(i));
      if (c.lengths[i] >= 0) {
        // This is the length the item itself reports. It can be checked for gaps and hidden items
        // too, for which no window position is compared.
        EXPECT_EQ(layout.GetItem(static_cast<INT_PTR>(i))->GetWidth(), c.lengths[i]);
      }
      if (c.starts[i] >= 0) {
        // Guards against a case that gives a start for a gap or a stretch, where there is no
        // window to look at.
        ASSERT_TRUE(row.windows[i]);
        EXPECT_EQ(row.windows[i]->m_rect.left, c.starts[i]);
        EXPECT_EQ(row.windows[i]->m_rect.Width(), c.lengths[i]);
      }
    }
    if (c.nBackgroundEnd > 0) {
      EXPECT_EQ(layout.GetBackgroundRect().right, c.nBackgroundEnd);
    }
  }
}

TEST_F(LayoutTest, VerticalColumnSharesItsHeightTheSameWay) {
  for (const DistributionCase& c : DistributionCases()) {
    SCOPED_TRACE(c.name);
    CVerticalLayout layout;
    // The last argument puts the limits on the heights and fixes the widths at 20; the cases and
    // their expected numbers are those of the row.
    Row row = Fill(layout, m_form, c.items, false);
    CRect rect(0, 0, 40, c.nLength);
    layout.Arrange(&m_form, rect);
    for (size_t i = 0; i < c.items.size(); ++i) {
      SCOPED_TRACE("item " + std::to_string(i));
      if (c.lengths[i] >= 0) {
        EXPECT_EQ(layout.GetItem(static_cast<INT_PTR>(i))->GetHeight(), c.lengths[i]);
      }
      if (c.starts[i] >= 0) {
        ASSERT_TRUE(row.windows[i]);
        EXPECT_EQ(row.windows[i]->m_rect.top, c.starts[i]);
        EXPECT_EQ(row.windows[i]->m_rect.Height(), c.lengths[i]);
      }
    }
    if (c.nBackgroundEnd > 0) {
      EXPECT_EQ(layout.GetBackgroundRect().bottom, c.nBackgroundEnd);
    }
  }
}

// The row is 600 wide and the buttons need 160, so the stretch takes 440 and the first button
// starts at 10 + 440 = 450. The buttons are 24 high in a row of 40 and stay at its top, y 50,
// without being centred.
TEST_F(LayoutTest, ButtonsAfterAStretchEndAtTheRightEdgeAndKeepTheRowsTop) {
  CHorizontalLayout layout;
  layout.AddItem(new CLayoutStretch);
  FakeWnd ok(&m_form), cancel(&m_form);
  layout.AddItem(new CLayoutWnd(&ok, 80, 80, 24, 24));
  layout.AddItem(new CLayoutWnd(&cancel, 80, 80, 24, 24));
  CRect rect(10, 50, 610, 90);
  layout.Arrange(&m_form, rect);
  EXPECT_EQ(ok.m_rect, CRect(450, 50, 530, 74));
  EXPECT_EQ(cancel.m_rect, CRect(530, 50, 610, 74));
  // Moved without repainting: the form repaints once after arranging.
  EXPECT_FALSE(ok.m_bLastMoveRepainted);
  // The stretch counts with the row's full height.
  EXPECT_EQ(layout.GetBackgroundRect(), CRect(10, 50, 610, 90));
}

// The margins leave 40 - 5 - 5 = 30 for the row. An item whose minimum is larger sticks out below
// instead of shrinking, so the first one reaches from 5 to 55, beyond the given rectangle.
TEST_F(LayoutTest, ItemsAcrossTheRowGetTheRowsHeightWithinTheirLimits) {
  CHorizontalLayout layout;
  FakeWnd tall(&m_form), short_(&m_form), free(&m_form);
  layout.AddItem(new CLayoutWnd(&tall, 10, 10, 50, 60));   // minimum above the row
  layout.AddItem(new CLayoutWnd(&short_, 10, 10, 0, 12));  // maximum below the row
  layout.AddItem(new CLayoutWnd(&free, 10, 10, 0, 9999));  // takes the row
  layout.SetMargins(0, 5, 0, 5);
  CRect rect(0, 0, 30, 40);
  layout.Arrange(&m_form, rect);
  EXPECT_EQ(rect, CRect(0, 5, 30, 35)) << "the caller's rectangle loses the margins across";
  EXPECT_EQ(tall.m_rect.Height(), 50);
  EXPECT_EQ(short_.m_rect.Height(), 12);
  EXPECT_EQ(free.m_rect.Height(), 30);
  EXPECT_EQ(tall.m_rect.top, 5);
}

// Inside the margins the column is 200 - 28 = 172 wide: the first window is cut to 100, and the
// second keeps 300 and runs past the right edge to 312. The background ignores that and keeps the
// given width. Downwards it ends at 4 + 20 + 30 + 8 = 62, so it includes both margins.
TEST_F(LayoutTest, VerticalBackgroundSpansTheGivenWidthDownToTheLastItem) {
  CVerticalLayout layout;
  FakeWnd a(&m_form), b(&m_form);
  layout.AddItem(new CLayoutWnd(&a, 0, 100, 20, 20));
  layout.AddItem(new CLayoutWnd(&b, 300, 400, 30, 30));  // wider than the column: keeps its minimum
  layout.SetMargins(12, 4, 16, 8);
  CRect rect(0, 0, 200, 500);
  layout.Arrange(&m_form, rect);
  EXPECT_EQ(a.m_rect, CRect(12, 4, 112, 24));
  EXPECT_EQ(b.m_rect, CRect(12, 24, 312, 54));
  EXPECT_EQ(layout.GetBackgroundRect(), CRect(0, 0, 200, 62));

  // Without items a column covers nothing.
  CVerticalLayout empty;
  CRect first(0, 0, 100, 100);
  empty.Arrange(&m_form, first);
  EXPECT_TRUE(empty.GetBackgroundRect().IsRectNull());
}

// Along the row the stretch adds 9999 to the maximum and nothing to the minimum. Across it the
// largest single item counts, so the hidden window's 8 decides the minimum height. The margins are
// added last, 1 + 3 across and 2 + 4 down.
TEST_F(LayoutTest, LimitsAddAlongTheAxisAndTakeTheLargestAcrossIt) {
  FakeWnd a(&m_form), hidden(&m_form);
  hidden.m_bVisible = FALSE;
  CHorizontalLayout row;
  row.AddItem(new CLayoutStretch);
  row.AddItem(new CLayoutWnd(&a, 10, 20, 5, 30));
  row.AddItem(new CLayoutWnd(&hidden, 7, 9, 8, 12));  // limits count whether shown or not
  row.SetMargins(1, 2, 3, 4);
  EXPECT_EQ(row.GetMaxWidth(&m_form), 9999 + 20 + 9 + 4);
  EXPECT_EQ(row.GetMinWidth(&m_form), 10 + 7 + 4);
  EXPECT_EQ(row.GetMaxHeight(&m_form), 30 + 6) << "a stretch does not count across";
  EXPECT_EQ(row.GetMinHeight(&m_form), 8 + 6);

  // The same window now adds its heights along the axis. The gap counts with 6 in both limits
  // there, while neither it nor the stretch affects the width.
  CVerticalLayout column;
  column.AddItem(new CLayoutWnd(&a, 10, 20, 5, 30));
  column.AddItem(new CLayoutStretch);
  column.AddItem(new CLayoutSpace(6));
  EXPECT_EQ(column.GetMaxHeight(&m_form), 30 + 9999 + 6);
  EXPECT_EQ(column.GetMinHeight(&m_form), 5 + 6);
  EXPECT_EQ(column.GetMaxWidth(&m_form), 20);
  EXPECT_EQ(column.GetMinWidth(&m_form), 10);

  // With no items at all the limits are the margins alone, 3 + 5 and 4 + 6.
  CVerticalLayout none;
  none.SetMargins(3, 4, 5, 6);
  EXPECT_EQ(none.GetMaxWidth(&m_form), 8);
  EXPECT_EQ(none.GetMinHeight(&m_form), 10);
}

// Visibility is asked of the windows on every call and not stored, so the same layout changes its
// answer as the window is shown, hidden or gone.
TEST_F(LayoutTest, VisibleOnlyWithAShownControlGapsAndStretchesAreNoContent) {
  CHorizontalLayout layout;
  layout.AddItem(new CLayoutSpace(10));
  layout.AddItem(new CLayoutStretch);
  EXPECT_FALSE(layout.IsVisible(&m_form));
  FakeWnd field(&m_form);
  field.m_bVisible = FALSE;
  layout.AddItem(new CLayoutWnd(&field, 10, 10, 10, 10));
  EXPECT_FALSE(layout.IsVisible(&m_form));
  field.m_bVisible = TRUE;
  EXPECT_TRUE(layout.IsVisible(&m_form));
  field.m_bExists = FALSE;
  EXPECT_FALSE(layout.IsVisible(&m_form)) << "a control whose window is gone is hidden";
}

// Below 96 DPI nothing shrinks: 72 and 95 keep the factor 1. Above it the sizes grow in
// proportion, so 120 DPI turns 16 into 20 and 12 into 15.
TEST_F(LayoutTest, GapsAndMarginsScaleWithTheMainWindowsDpi) {
  struct Case {
    UINT nDpi;
    int nGap;     // for 16
    int nMargin;  // for 12
  } cases[] = {{72, 16, 12}, {95, 16, 12}, {96, 16, 12}, {120, 20, 15}, {144, 24, 18}, {192, 32, 24}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nDpi);
    // Only the main window changes. The form stays at 96 DPI, so the controls keep their height of
    // 10 while the gaps and margins around them grow.
    m_scope.m_main.m_nDpi = c.nDpi;
    CVerticalLayout layout;
    FakeWnd a(&m_form), b(&m_form);
    layout.AddItem(new CLayoutWnd(&a, 0, 9999, 10, 10));
    layout.AddItem(new CLayoutSpace(16));
    layout.AddItem(new CLayoutWnd(&b, 0, 9999, 10, 10));
    layout.SetMargins(12, 12, 12, 12);
    EXPECT_EQ(layout.GetItem(1)->GetMinHeight(&m_form), c.nGap);
    CRect rect(0, 0, 300, 400);
    layout.Arrange(&m_form, rect);
    EXPECT_EQ(a.m_rect.left, c.nMargin);
    EXPECT_EQ(a.m_rect.top, c.nMargin);
    // At 144 DPI this is 18 + 10 + 24 = 52.
    EXPECT_EQ(b.m_rect.top, c.nMargin + 10 + c.nGap);
    EXPECT_EQ(a.m_rect.right, 300 - c.nMargin);
  }
}

// The margins are scaled when they are asked for, not when they are set, so a layout built at one
// DPI is right at the next one without setting them again. At 144 DPI 12 and 16 become 18 and 24,
// and the bottom 8 becomes 12.
TEST_F(LayoutTest, MarginsFollowTheMainWindowToAnotherDpi) {
  CHorizontalLayout layout;
  layout.SetMargins(12, 0, 16, 8);
  EXPECT_EQ(layout.GetMinWidth(&m_form), 28);
  m_scope.m_main.m_nDpi = 144;
  EXPECT_EQ(layout.GetMinWidth(&m_form), 18 + 24);
  EXPECT_EQ(layout.GetMinHeight(&m_form), 12);
  // The fixture's scope puts the earlier main window back at the end of the test, so clearing it
  // here does not reach other tests.
  AfxSetMainWnd(nullptr);
  EXPECT_EQ(layout.GetMinWidth(&m_form), 28) << "without a main window the factor is 1";
}

// The unit is the digit height in pixels divided by 13, and 1.0 where there is no window to ask or
// nothing could be measured.
TEST_F(LayoutTest, FontUnitIsTheMeasuredDigitOverThirteenOncePerDpi) {
  EXPECT_DOUBLE_EQ(GetLayoutFontUnit(nullptr), 1.0);
  EXPECT_DOUBLE_EQ(GetLayoutFontUnit(&m_form), 1.0);

  FakeWnd hiDpi;
  hiDpi.m_nDpi = 144;
  EXPECT_DOUBLE_EQ(GetLayoutFontUnit(&hiDpi), 20.0 / 13.0);  // 13 * 1.5 rounds to 20
  EXPECT_DOUBLE_EQ(GetLayoutFontUnit(&hiDpi), 20.0 / 13.0);
  // Two calls but one measurement: the second was answered from the cache.
  EXPECT_EQ(hiDpi.m_nMeasurements, 1);
  // Another window at the same DPI gets the unit without measuring.
  FakeWnd other;
  other.m_nDpi = 144;
  // This font would give a clearly different unit if it were measured, so getting 20 / 13 below
  // proves that the cached value was used.
  other.m_nDigitHeightAt96 = 99;
  EXPECT_DOUBLE_EQ(GetLayoutFontUnit(&other), 20.0 / 13.0);
  EXPECT_EQ(other.m_nMeasurements, 0);

  // Control limits are font units: 130 units are 200 pixels at 144 DPI.
  CLayoutControl control(130, 260, 13, 26);
  // 130 * 20 / 13 = 200, and likewise 260 gives 400 and 13 gives 20. The same control read through
  // the form has a unit of 1 and keeps its 26.
  EXPECT_EQ(control.GetMinWidth(&hiDpi), 200);
  EXPECT_EQ(control.GetMaxWidth(&hiDpi), 400);
  EXPECT_EQ(control.GetMinHeight(&hiDpi), 20);
  EXPECT_EQ(control.GetMaxHeight(&m_form), 26);

  FakeWnd unmeasurable;
  // No earlier call used 120 DPI, so the cache cannot answer and the failed measurement is really
  // reached.
  unmeasurable.m_nDpi = 120;
  unmeasurable.m_nDigitHeightAt96 = 0;
  EXPECT_DOUBLE_EQ(GetLayoutFontUnit(&unmeasurable), 1.0);

  // A window without a handle is measured every time and not remembered.
  FakeWnd unborn;
  // The window stands at 96 DPI, for which 1.0 is already cached, yet its own 26 / 13 = 2.0 has to
  // come back. The last check shows that this value did not replace the cached one.
  unborn.m_bExists = FALSE;
  unborn.m_nDigitHeightAt96 = 26;
  EXPECT_DOUBLE_EQ(GetLayoutFontUnit(&unborn), 2.0);
  EXPECT_DOUBLE_EQ(GetLayoutFontUnit(&unborn), 2.0);
  EXPECT_EQ(unborn.m_nMeasurements, 2);
  EXPECT_DOUBLE_EQ(GetLayoutFontUnit(&m_form), 1.0);
}

// The items store only an id, so a layout can be built before its controls exist and follows them
// when they are created or hidden later.
TEST_F(LayoutTest, DialogItemsAreLookedUpInTheParentAtEveryUse) {
  CVerticalLayout layout;
  layout.AddItem(new CLayoutDialogId(1240, 50, 100, 22, 22));
  layout.AddItem(new CLayoutDialogId(1241, 50, 9999, 22, 22));
  CRect rect(0, 0, 300, 100);
  layout.Arrange(&m_form, rect);  // neither control exists yet: nothing moves, nothing breaks
  EXPECT_FALSE(layout.IsVisible(&m_form));

  // Creating the windows with the form as parent is all it takes for the items to find them; the
  // layout is not touched.
  FakeWnd label(&m_form, 1240), field(&m_form, 1241);
  rect = CRect(0, 0, 300, 100);
  layout.Arrange(&m_form, rect);
  EXPECT_EQ(label.m_rect, CRect(0, 0, 100, 22)) << "cut to the maximum width";
  EXPECT_EQ(field.m_rect, CRect(0, 22, 300, 44));
  EXPECT_EQ(static_cast<CLayoutDialogId*>(layout.GetItem(1))->GetWindow(&m_form), &field);
  // Without a parent there is nowhere to search, and the lookup gives null.
  EXPECT_EQ(static_cast<CLayoutDialogId*>(layout.GetItem(1))->GetWindow(nullptr), nullptr);

  label.m_bVisible = FALSE;
  // Remembered so that the checks below can count moves, which shows whether a window was placed
  // even if its rectangle came out unchanged.
  const int nMoves = field.m_nMoves;
  rect = CRect(0, 0, 300, 100);
  layout.Arrange(&m_form, rect);
  EXPECT_EQ(field.m_rect.top, 0) << "the hidden label's row closes up";
  EXPECT_EQ(field.m_nMoves, nMoves + 1);
  // Without a parent an item places nothing.
  CRect cut(0, 0, 500, 500);
  // The item's window exists and has been placed before; only the missing parent keeps the move
  // count from rising.
  layout.GetItem(1)->Place(nullptr, cut);
  EXPECT_EQ(field.m_nMoves, nMoves + 1);
}

// The window's own height of 34 wins over the limits of 22 and over the row's 30, so its bottom is
// 10 + 34 = 44. Only the width follows the layout, cut from 400 to 200.
TEST_F(LayoutTest, ComboBoxKeepsItsOwnHeightAndGetsTheRowsWidthUpToItsMaximum) {
  FakeWnd combo(&m_form);
  // Set before arranging, because the height is taken from the window as it stands.
  combo.m_rect = CRect(0, 0, 90, 34);
  CHorizontalLayout layout;
  layout.AddItem(new CLayoutComboBoxWnd(&combo, 160, 200, 22, 22));
  CRect rect(20, 10, 420, 40);
  layout.Arrange(&m_form, rect);
  EXPECT_EQ(combo.m_rect, CRect(20, 10, 220, 44));
  // A combo box item gives no window through GetWindow even while it is visible, so a null from
  // there must not be read as hidden or missing.
  EXPECT_EQ(static_cast<CLayoutControl*>(layout.GetItem(0))->GetWindow(&m_form), nullptr);
  EXPECT_TRUE(layout.GetItem(0)->IsVisible(&m_form));
}

// The nested row can be at most 5 + 50 + 60 + 5 = 120 wide, so its cell is cut from 400 to that.
// Its windows start after its own left margin, at 5 and 55.
TEST_F(LayoutTest, NestedLayoutIsArrangedInItsCellCutToItsMaximum) {
  FakeWnd left(&m_form), right(&m_form), below(&m_form);
  auto* pRow = new CHorizontalLayout;
  pRow->AddItem(new CLayoutWnd(&left, 50, 50, 20, 20));
  pRow->AddItem(new CLayoutWnd(&right, 60, 60, 20, 20));
  pRow->SetMargins(5, 0, 5, 0);
  CVerticalLayout root;
  root.AddItem(new CLayoutLayout(pRow));
  root.AddItem(new CLayoutWnd(&below, 0, 9999, 10, 10));
  EXPECT_EQ(root.GetItem(0)->GetMaxWidth(&m_form), 120);
  CRect rect(0, 0, 400, 300);
  root.Arrange(&m_form, rect);
  EXPECT_EQ(left.m_rect, CRect(5, 0, 55, 20));
  EXPECT_EQ(right.m_rect, CRect(55, 0, 115, 20));
  EXPECT_EQ(below.m_rect.top, 20);
  EXPECT_EQ(root.GetItem(0)->GetMargins().GetLeft(), 5);

  // A nested row whose controls are all hidden takes no height.
  left.m_bVisible = right.m_bVisible = FALSE;
  // The margins alone do not keep a nested layout visible, so its cell closes up and the window
  // below moves to the top.
  rect = CRect(0, 0, 400, 300);
  root.Arrange(&m_form, rect);
  EXPECT_EQ(below.m_rect.top, 0);
}

// Each window has at most one current record, naming the layout whose painting was started from
// outside and the offsets it was given. Painting the root over the same window later replaces the
// record that the inner layout left when painted alone.
TEST_F(LayoutTest, PaintRecordNamesTheOutermostLayoutAndItsScrollOffsets) {
  FakeWnd field(&m_form);
  // On the heap because the test deletes the root itself before its end. The inner row belongs to
  // the root through its item and goes with it, which the last check relies on.
  auto* pRoot = new CVerticalLayout;
  auto* pInner = new CHorizontalLayout;
  pInner->AddItem(new CLayoutWnd(&field, 10, 10, 10, 10));
  pRoot->AddItem(new CLayoutLayout(pInner));
  CDC dc(nullptr, &m_form);

  EXPECT_EQ(FindLayoutPaintRecord(&m_form), nullptr);
  pInner->Paint(&dc, 1, 2);  // painted alone it is the outermost one
  ASSERT_NE(FindLayoutPaintRecord(&m_form), nullptr);
  EXPECT_EQ(FindLayoutPaintRecord(&m_form)->pLayout, pInner);

  // This paints the inner row as well, in the middle of the root's own painting, and the record
  // still has to name the root afterwards.
  pRoot->Paint(&dc, 30, 40);
  const LayoutPaintRecord* pRecord = FindLayoutPaintRecord(&m_form);
  ASSERT_NE(pRecord, nullptr);
  EXPECT_EQ(pRecord->pLayout, pRoot) << "the nested layout painted inside does not replace the record";
  EXPECT_EQ(pRecord->nOffsetX, 30);
  EXPECT_EQ(pRecord->nOffsetY, 40);

  // A device context of no window records nothing, and a stray end does not
  // stop the next painting from being recorded.
  FakeWnd other;
  CDC windowless(nullptr, nullptr);
  pRoot->Paint(&windowless, 0, 0);
  // Called with no painting under way. If this upset the count of nested paintings, the next Paint
  // would be taken for an inner one and leave no record.
  EndLayoutPaint();
  CDC otherDc(nullptr, &other);
  pInner->Paint(&otherDc, 3, 4);
  ASSERT_NE(FindLayoutPaintRecord(&other), nullptr);
  EXPECT_EQ(FindLayoutPaintRecord(&other)->pLayout, pInner);

  // Destroying a layout removes the records that name it.
  delete pRoot;
  // Both records go although only the root was deleted: the form's names the root, and the other
  // window's names the inner row destroyed along with it.
  EXPECT_EQ(FindLayoutPaintRecord(&m_form), nullptr);
  EXPECT_EQ(FindLayoutPaintRecord(&other), nullptr);
}

}  // namespace
