// The pages' placements without a window: the header block, the page's
// rectangle for a client size, and the start page's button row, lines and
// card window, at 96 and 144 DPI and with controls taller than the design.
#include <gtest/gtest.h>

#include "PagesTestSupport.h"
#include "pages/KvBaseView.h"
#include "pages/PageLayout.h"

namespace {

// Scales 96 DPI design pixels to the tested DPI, rounding to the nearest pixel, so that
// expectations follow the same units as the layouts. The tests then work downwards through a page.
// The header block comes first, because its content top depends on the subtitle's height. The page
// rectangle follows, taking its top from that header, and then the start page, whose lines and
// card window hang below the last button row. The layouts are plain functions of numbers, so text
// measuring comes in as a height or a callback and no window is needed.
int Px(int n, UINT dpi) { return MulDiv(n, static_cast<int>(dpi), 96); }

// The subtitle's height is the measured one, cut at 64 design pixels, plus 4 of padding. At 144
// DPI a measured 200 is cut to 96 and padded by 6, giving 102. An empty subtitle ignores the
// measured value and gets no padding either.
TEST(PageHeaderLayout, SubtitleHeightIsMeasuredCutAndPadded) {
  struct Case {
    const char* what;
    UINT dpi;
    bool empty;
    int measured;
    int wantSubHeight;
  } cases[] = {
      {"empty subtitle takes no room", 96, true, 40, 0},
      {"one line", 96, false, 17, 21},
      {"exactly 64", 96, false, 64, 68},
      {"long text cut at 64", 96, false, 200, 68},
      {"one line at 144 dpi", 144, false, 25, 31},
      {"cut at 96 px at 144 dpi", 144, false, 200, 102},
      {"empty at 144 dpi", 144, true, 25, 0},
  };
  for (const Case& c : cases) {
    const PageHeaderLayout h = LayoutPageHeader(28, 20, 500, c.empty, c.measured, c.dpi);
    // The title is 34 high but the subtitle starts 36 below the top, which leaves a gap of 2
    // design pixels, or 3 at 144 DPI.
    EXPECT_EQ(h.title, CRect(28, 20, 528, 20 + Px(34, c.dpi))) << c.what;
    EXPECT_EQ(h.subtitle, CRect(28, 20 + Px(36, c.dpi), 528, 20 + Px(36, c.dpi) + c.wantSubHeight)) << c.what;
    EXPECT_EQ(h.contentTop, 20 + Px(36, c.dpi) + c.wantSubHeight + Px(12, c.dpi)) << c.what;
  }
}

TEST(PageHeaderLayout, EmptySubtitleStartsContent48BelowTop) {
  // With no subtitle the 36 above it and the 12 below it remain: 48, or 54 + 18 = 72 at 144 DPI.
  EXPECT_EQ(LayoutPageHeader(0, 20, 300, true, 0, 96).contentTop, 20 + 48);
  EXPECT_EQ(LayoutPageHeader(0, 30, 300, true, 0, 144).contentTop, 30 + 72);
}

// The width is the client's less a 28 margin on both sides, but at least 240. The bottom is the
// client's less 20, but at least 100 below the content top. The minimums win over the client: at
// 200 wide the page spans 28 to 268 and runs past the window's edge. At 144 DPI a 300 wide client
// would leave 216, so the scaled minimum of 360 applies.
TEST(PagePlacement, MarginsMinimumWidthAndMinimumContentHeight) {
  struct Case {
    const char* what;
    CSize client;
    UINT dpi;
    int wantWidth;
    int wantBottom;
  } cases[] = {
      {"roomy", CSize(800, 600), 96, 800 - 56, 600 - 20},
      {"narrower than 296 keeps 240", CSize(200, 600), 96, 240, 580},
      {"exactly 296", CSize(296, 600), 96, 240, 580},
      {"low page gets content top + 100", CSize(800, 100), 96, 744, 20 + 48 + 100},
      {"144 dpi roomy", CSize(1200, 900), 144, 1200 - 84, 900 - 30},
      {"144 dpi narrow", CSize(300, 900), 144, 360, 870},
      {"144 dpi low", CSize(1200, 50), 144, 1116, 30 + 72 + 150},
  };
  for (const Case& c : cases) {
    // No real width is -1, so the value survives only if the callback is not called.
    int askedWidth = -1;
    const PagePlacement p = PlacePage(c.client, c.dpi, true, [&](int w) {
      askedWidth = w;
      return 0;
    });
    EXPECT_EQ(p.left, Px(28, c.dpi)) << c.what;
    EXPECT_EQ(p.width, c.wantWidth) << c.what;
    EXPECT_EQ(p.bottom, c.wantBottom) << c.what;
    EXPECT_EQ(p.top, p.header.contentTop) << c.what;
    EXPECT_EQ(askedWidth, -1) << c.what << ": an empty subtitle is not measured";
  }
}

// The measuring callback must get the width after the margins, 700 - 56 = 644. Given the client's
// 700 it would answer 17 and the header would come out one line too low in height. The 34 it
// returns becomes 38 with the padding.
TEST(PagePlacement, SubtitleIsMeasuredAtTheContentWidth) {
  int askedWidth = -1;
  const PagePlacement p = PlacePage(CSize(700, 500), 96, false, [&](int w) {
    askedWidth = w;
    return w < 700 ? 34 : 17;  // two lines at the narrower width
  });
  EXPECT_EQ(askedWidth, 644);
  EXPECT_EQ(p.header.subtitle.Height(), 38);
  EXPECT_EQ(p.top, 20 + 36 + 38 + 12);
}

struct RowCase {
  const char* what;
  int width;
  UINT dpi;
  // The row (0, 1, 2, ...) each of the five buttons lands in.
  int rows[kStartButtonCount];
};

// In the 540 case the first three buttons end at 250 + 8 + 90 + 8 + 180 = 536, and the fourth
// would need 724, so it opens the second row. A button wider than the page still gets a row of its
// own at full width.
TEST(StartPageLayout, ButtonRowFlowsAndWraps) {
  // Design widths 250, 90, 180, 180, 150 with 8 px gaps: 882 px in one row.
  const RowCase cases[] = {
      {"all in one row", 900, 96, {0, 0, 0, 0, 0}},
      {"exactly the row", 882, 96, {0, 0, 0, 0, 0}},
      {"one pixel short wraps the last", 881, 96, {0, 0, 0, 0, 1}},
      {"two rows", 540, 96, {0, 0, 0, 1, 1}},
      {"narrower than a button: one per row", 100, 96, {0, 1, 2, 3, 4}},
      {"144 dpi: 1323 px in one row", 1323, 144, {0, 0, 0, 0, 0}},
      {"144 dpi: one pixel short", 1322, 144, {0, 0, 0, 0, 1}},
  };
  const int widths[] = {250, 90, 180, 180, 150};
  for (const RowCase& c : cases) {
    const int left = 28, top = 100;
    const StartPageLayout l = LayoutStartPage(left, top, c.width, 900, c.dpi);
    const int h = Px(32, c.dpi), gap = Px(8, c.dpi);
    int x = left;
    for (int i = 0; i < kStartButtonCount; ++i) {
      // A new row starts again at the left edge, without the gap that x has gathered.
      if (i > 0 && c.rows[i] != c.rows[i - 1]) x = left;
      const CRect want(x, top + c.rows[i] * (h + gap), x + Px(widths[i], c.dpi), top + c.rows[i] * (h + gap) + h);
      EXPECT_EQ(l.buttons[i], want) << c.what << " button " << i;
      x += Px(widths[i], c.dpi) + gap;
    }
    // Rows never decrease along the buttons, so the last button's row is the lowest one. The 44
    // down to the summary is the button's height of 32 plus a gap of 12.
    const int lastRowTop = top + c.rows[kStartButtonCount - 1] * (h + gap);
    EXPECT_EQ(l.summary, CRect(left, lastRowTop + Px(44, c.dpi), left + c.width, lastRowTop + Px(64, c.dpi))) << c.what;
    EXPECT_EQ(l.hint.top, l.summary.top + Px(24, c.dpi)) << c.what;
    EXPECT_EQ(l.hint.Height(), Px(20, c.dpi)) << c.what;
    EXPECT_EQ(l.cards.top, l.hint.top + Px(28, c.dpi)) << c.what;
    EXPECT_EQ(l.cards.bottom, 900) << c.what;
    EXPECT_EQ(l.cards.Width(), c.width) << c.what;
  }
}

// The given bottom of 50 lies above the cards' top of 96, so the minimum height decides and the
// card window ends at 236, below the page's bottom.
TEST(StartPageLayout, CardWindowKeepsAtLeast140) {
  const StartPageLayout l = LayoutStartPage(0, 0, 1000, 50, 96);
  EXPECT_EQ(l.cards.top, 32 + 12 + 24 + 28);
  EXPECT_EQ(l.cards.Height(), 140);
  const StartPageLayout l144 = LayoutStartPage(0, 0, 2000, 50, 144);
  EXPECT_EQ(l144.cards.Height(), 210);
}

TEST(StartPageLayout, TallerControlsGrowTheRowsInsteadOfOverlapping) {
  StartPageMetrics m;
  m.buttonMinHeight = 40;  // GTK's button at a large font
  m.textMinHeight = 26;
  for (int& w : m.buttonMinWidth) w = 0;
  m.buttonMinWidth[0] = 300;  // a text longer than the design's 250 px
  const StartPageLayout l = LayoutStartPage(10, 50, 2000, 1000, 96, m);
  EXPECT_EQ(l.buttons[0], CRect(10, 50, 310, 90));
  EXPECT_EQ(l.buttons[1], CRect(318, 50, 408, 90)) << "the next button follows the wider one";
  for (int i = 0; i + 1 < kStartButtonCount; ++i) EXPECT_LE(l.buttons[i].right, l.buttons[i + 1].left) << i;
  EXPECT_EQ(l.summary.top, 50 + 40 + 12);
  EXPECT_EQ(l.summary.Height(), 26);
  EXPECT_GE(l.hint.top, l.summary.bottom) << "summary and hint do not overlap";
  EXPECT_EQ(l.hint.Height(), 26);
  EXPECT_GE(l.cards.top, l.hint.bottom + 8);
  // Smaller minimums than the design change nothing.
  StartPageMetrics small;
  // These values lie below the design's 32, 20 and narrowest width of 90: minimums raise a size
  // and never shrink it.
  small.buttonMinHeight = 20;
  small.textMinHeight = 10;
  for (int& w : small.buttonMinWidth) w = 20;
  const StartPageLayout a = LayoutStartPage(10, 50, 2000, 1000, 96, small);
  const StartPageLayout b = LayoutStartPage(10, 50, 2000, 1000, 96);
  for (int i = 0; i < kStartButtonCount; ++i) EXPECT_EQ(a.buttons[i], b.buttons[i]) << i;
  EXPECT_EQ(a.summary, b.summary);
  EXPECT_EQ(a.hint, b.hint);
  EXPECT_EQ(a.cards, b.cards);
}

// Kinds 0, 6 and -1 sit just outside the known range of 1 to 5 and return the label passed in, the
// same in both languages.
TEST(PageKindTitle, BothLanguagesAndTheFolderLabelOtherwise) {
  struct Case {
    int kind;
    kvtest::LangPair want;
  } cases[] = {
      {1, {L"\u00DCbersicht & Start", L"Overview & Start"}},
      {2, {L"Sicherungen einrichten", L"Configure Backups"}},
      {3, {L"Sicherungsverlauf", L"Backup History"}},
      {4, {L"Daten wiederherstellen", L"Restore Data"}},
      {5, {L"Hilfe & Info", L"Help & Info"}},
      {0, {L"Mein Ordner", L"Mein Ordner"}},
      {6, {L"Mein Ordner", L"Mein Ordner"}},
      {-1, {L"Mein Ordner", L"Mein Ordner"}},
  };
  for (bool german : {true, false}) {
    // The title must be fetched while this scope lives, since its destructor makes German active
    // again.
    kvtest::LanguageScope lang(german);
    for (const Case& c : cases)
      EXPECT_EQ(GetPageKindTitle(c.kind, L"Mein Ordner"), CString(c.want.In(german)))
          << c.kind << " " << kvtest::LanguageName(german);
  }
}

}  // namespace
