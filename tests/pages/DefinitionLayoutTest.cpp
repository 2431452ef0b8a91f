// The definitions page's placement without a window: the wrapping button
// row, the list that takes the height left, the editor's groups, the
// advanced groups shown and hidden, narrow and low pages, 144 DPI and
// controls taller than the design's rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <numeric>
#include <string>
#include <vector>

#include "pages/DefinitionLayout.h"

namespace {

int Px(int n, UINT dpi) { return MulDiv(n, static_cast<int>(dpi), 96); }

CRect R(int x, int y, int w, int h) { return CRect(x, y, x + w, y + h); }

struct Want {
  UINT id;
  CRect rect;
};

TEST(DefinitionLayout, Width600WrapsPreviewAndPlacesTheEditorAsDesigned) {
  const DefinitionPageLayout l = LayoutDefinitionPage(28, 100, 600, 900, 96, false);
  const Want wants[] = {
      // New, Duplicate and Delete end at 28 + 462; Preview would end at 641 and wraps 34 px lower.
      {IDC_KV_DEF_NEW, R(28, 100, 130, 28)},
      {IDC_KV_DEF_DUPLICATE, R(164, 100, 170, 28)},
      {IDC_KV_DEF_DELETE, R(340, 100, 150, 28)},
      {IDC_KV_DEF_PREVIEW, R(28, 134, 145, 28)},
      {IDC_KV_DEF_DEFAULTS, R(179, 134, 145, 28)},
      {IDC_KV_DEF_EDIT_TEXT, R(330, 134, 145, 28)},
      // The list: 900 - (172 + 280 reserved below it).
      {IDC_KV_DEF_LIST, R(28, 172, 600, 448)},
      {IDC_KV_DEF_GROUP_GENERAL, R(28, 630, 600, 106)},
      {IDC_KV_DEF_LABEL_NAME, R(40, 650, 96, 26)},
      {IDC_KV_DEF_NAME, R(136, 650, 368, 24)},
      {IDC_KV_DEF_ENABLED, R(512, 650, 104, 26)},
      {IDC_KV_DEF_LABEL_SOURCE, R(40, 676, 96, 26)},
      {IDC_KV_DEF_SOURCE, R(136, 676, 408, 24)},
      {IDC_KV_DEF_PICK_SOURCE, R(548, 676, 32, 24)},
      {IDC_KV_DEF_SWAP, R(584, 676, 32, 50)},
      {IDC_KV_DEF_LABEL_TARGET, R(40, 702, 96, 26)},
      {IDC_KV_DEF_TARGET, R(136, 702, 408, 24)},
      {IDC_KV_DEF_PICK_TARGET, R(548, 702, 32, 24)},
      {IDC_KV_DEF_GROUP_SCHEDULE, R(28, 744, 600, 54)},
      {IDC_KV_DEF_LABEL_SCHEDULE, R(40, 764, 96, 26)},
      {IDC_KV_DEF_SCHEDULE, R(136, 764, 185, 24)},
      {IDC_KV_DEF_LABEL_VALUE, R(333, 764, 90, 26)},
      {IDC_KV_DEF_VALUE, R(425, 764, 191, 24)},
      {IDC_KV_DEF_SUMMARY, R(32, 806, 592, 38)},
      {IDC_KV_DEF_TOGGLE_ADVANCED, R(28, 844, 420, 28)},
      {IDC_KV_DEF_WARNING, R(28, 888, 600, 22)},
  };
  for (const Want& w : wants) EXPECT_EQ(l.Get(w.id), w.rect) << "control " << w.id;
  EXPECT_EQ(l.buttonRows, 2);
  for (UINT id : kDefinitionAdvancedIds) EXPECT_FALSE(l.Has(id)) << "hidden control " << id << " placed";
}

TEST(DefinitionLayout, AdvancedGroupsShrinkTheListBy264AndFollowTheToggle) {
  const DefinitionPageLayout hidden = LayoutDefinitionPage(28, 100, 600, 900, 96, false);
  const DefinitionPageLayout shown = LayoutDefinitionPage(28, 100, 600, 900, 96, true);
  EXPECT_EQ(hidden.Get(IDC_KV_DEF_LIST).Height() - shown.Get(IDC_KV_DEF_LIST).Height(), 3 * 80 + 3 * 8);
  for (UINT id : kDefinitionAdvancedIds) EXPECT_TRUE(shown.Has(id)) << "advanced control " << id << " missing";
  const Want wants[] = {
      {IDC_KV_DEF_LIST, R(28, 172, 600, 184)},
      {IDC_KV_DEF_TOGGLE_ADVANCED, R(28, 580, 420, 28)},
      {IDC_KV_DEF_GROUP_MODE, R(28, 618, 600, 80)},
      {IDC_KV_DEF_LABEL_MODE, R(40, 638, 96, 26)},
      {IDC_KV_DEF_MODE, R(136, 638, 185, 24)},
      {IDC_KV_DEF_LABEL_CONFLICT, R(333, 638, 90, 26)},
      {IDC_KV_DEF_CONFLICT, R(425, 638, 191, 24)},
      // t = (480 - 160) / 3 = 106
      {IDC_KV_DEF_LABEL_DELETE_EXTRA, R(40, 664, 96, 26)},
      {IDC_KV_DEF_DELETE_EXTRA, R(136, 664, 106, 24)},
      {IDC_KV_DEF_LABEL_DELETE_MODE, R(250, 664, 85, 26)},
      {IDC_KV_DEF_DELETE_MODE, R(337, 664, 106, 24)},
      {IDC_KV_DEF_LABEL_SPEED, R(451, 664, 55, 26)},
      {IDC_KV_DEF_SPEED, R(508, 664, 108, 24)},
      {IDC_KV_DEF_GROUP_ZIP, R(28, 706, 600, 80)},
      {IDC_KV_DEF_ZIP, R(40, 726, 155, 26)},
      {IDC_KV_DEF_LABEL_ZIP_LEVEL, R(203, 726, 90, 26)},
      {IDC_KV_DEF_ZIP_LEVEL, R(293, 726, 130, 24)},
      {IDC_KV_DEF_LABEL_ZIP_PASSWORD, R(435, 726, 64, 26)},
      {IDC_KV_DEF_ZIP_PASSWORD, R(499, 726, 90, 24)},
      {IDC_KV_DEF_ZIP_SAVE_PASSWORD, R(481, 726, 135, 26)},
      {IDC_KV_DEF_ZIP_TIMESTAMP, R(40, 752, 576, 26)},
      {IDC_KV_DEF_GROUP_FILTERS, R(28, 794, 600, 80)},
      {IDC_KV_DEF_LABEL_EXCLUDES, R(40, 814, 96, 26)},
      {IDC_KV_DEF_EXCLUDES, R(136, 814, 444, 24)},
      {IDC_KV_DEF_PICK_EXCLUDES, R(584, 814, 32, 24)},
      {IDC_KV_DEF_LABEL_INCLUDES, R(40, 840, 96, 26)},
      {IDC_KV_DEF_INCLUDES, R(136, 840, 480, 24)},
      {IDC_KV_DEF_WARNING, R(28, 880, 600, 22)},
  };
  for (const Want& w : wants) EXPECT_EQ(shown.Get(w.id), w.rect) << "control " << w.id;
}

TEST(DefinitionLayout, At144DpiEveryLengthIsScaledBeforeItIsAdded) {
  const UINT dpi = 144;
  const DefinitionPageLayout l = LayoutDefinitionPage(42, 150, 1400, 1600, dpi, true);
  // All six buttons fit one row at this width.
  EXPECT_EQ(l.buttonRows, 1);
  EXPECT_EQ(l.Get(IDC_KV_DEF_NEW), R(42, 150, 195, 42));
  EXPECT_EQ(l.Get(IDC_KV_DEF_DUPLICATE), R(42 + 195 + 9, 150, 255, 42));
  const int listTop = 150 + 15 + 42;
  EXPECT_EQ(l.Get(IDC_KV_DEF_LIST).top, listTop);
  // The three-row group is 30 + 39 + 39 + 39 + 12 px high.
  const CRect general = l.Get(IDC_KV_DEF_GROUP_GENERAL);
  EXPECT_EQ(general.Height(), 159);
  EXPECT_EQ(general.top, l.Get(IDC_KV_DEF_LIST).bottom + 15);
  EXPECT_EQ(l.Get(IDC_KV_DEF_NAME), R(42 + 18 + 144, general.top + 30, 1400 - 36 - 144 - 168, 36));
  EXPECT_EQ(l.Get(IDC_KV_DEF_SWAP), R(42 + 18 + 1364 - 48, general.top + 69, 48, 75));
  // The ZIP row's offsets are sums of separately scaled lengths: 155 + 8 -> 233 + 12 = 245, not 244.5.
  const CRect zipGroup = l.Get(IDC_KV_DEF_GROUP_ZIP);
  EXPECT_EQ(zipGroup.Height(), 30 + 2 * 39 + 12);
  EXPECT_EQ(l.Get(IDC_KV_DEF_LABEL_ZIP_LEVEL).left, 42 + 18 + Px(155, dpi) + Px(8, dpi));
  EXPECT_EQ(l.Get(IDC_KV_DEF_ZIP_PASSWORD).left,
            42 + 18 + Px(155, dpi) + Px(8, dpi) + Px(90, dpi) + Px(130, dpi) + Px(12, dpi) + Px(64, dpi));
  // The list takes what is left: the bottom less everything reserved below it.
  const int reserved = 3 * (30 + 2 * 39 + 12) + 6 * 12 + 42 + 45 + 57 + (30 + 39 + 12) + 159;
  EXPECT_EQ(l.Get(IDC_KV_DEF_LIST).Height(), 1600 - (listTop + reserved));
  EXPECT_EQ(l.Get(IDC_KV_DEF_WARNING), R(42, l.Get(IDC_KV_DEF_GROUP_FILTERS).bottom + 9, 1400, 33));
}

TEST(DefinitionLayout, NarrowAndLowPagesKeepTheirMinimumSizes) {
  struct Case {
    const char* what;
    int width;
    int bottom;
    bool advanced;
    int wantList;
    int wantButtonRows;
  } cases[] = {
      {"low page keeps an 84 px list", 800, 300, false, 84, 2},
      {"low page with advanced groups", 800, 300, true, 84, 2},
      {"narrow page: every button on its own row", 120, 1400, false, 1400 - (100 + 6 * 28 + 5 * 6 + 10 + 280), 6},
  };
  for (const Case& c : cases) {
    const DefinitionPageLayout l = LayoutDefinitionPage(0, 100, c.width, c.bottom, 96, c.advanced);
    EXPECT_EQ(l.Get(IDC_KV_DEF_LIST).Height(), c.wantList) << c.what;
    EXPECT_EQ(l.buttonRows, c.wantButtonRows) << c.what;
  }
  // Inner width 200 and field width 120 at the least: the fields run past the right edge.
  const DefinitionPageLayout narrow = LayoutDefinitionPage(0, 100, 120, 1400, 96, true);
  EXPECT_EQ(narrow.Get(IDC_KV_DEF_NAME), R(12 + 96, narrow.Get(IDC_KV_DEF_LABEL_NAME).top, 120, 24));
  EXPECT_EQ(narrow.Get(IDC_KV_DEF_INCLUDES).Width(), 120);
  EXPECT_EQ(narrow.Get(IDC_KV_DEF_ENABLED).left, 12 + 200 - 104);
  EXPECT_EQ(narrow.Get(IDC_KV_DEF_SCHEDULE).Width(), 100);
}

TEST(DefinitionLayout, TooLowAPageGivesUpTheListFirstThenReportsTheHeightToScroll) {
  // GTK's controls at 144 DPI on a 1200 px screen with the advanced groups shown.
  DefinitionPageMetrics m;
  m.fieldMinHeight = 51;
  m.buttonMinHeight = 54;
  m.textMinHeight = 30;
  const struct Case {
    const char* what;
    int bottom;
    bool advanced;
    bool scrolls;
  } cases[] = {
      {"expanded on 1200 px", 1050, true, true},
      {"collapsed on 1200 px", 1050, false, false},
      {"expanded on a taller screen", 2000, true, false},
  };
  const int left = 42, top = 150, width = 1500;
  for (const Case& c : cases) {
    const DefinitionPageLayout l = LayoutDefinitionPage(left, top, width, c.bottom, 144, c.advanced, m);
    const int list = l.Get(IDC_KV_DEF_LIST).Height();
    if (c.scrolls) {
      EXPECT_EQ(list, Px(84, 144)) << c.what << ": the list is at its minimum before the page scrolls";
      EXPECT_GT(l.contentBottom, c.bottom) << c.what;
    } else {
      EXPECT_GT(list, Px(84, 144)) << c.what;
      EXPECT_LE(l.contentBottom, c.bottom + Px(20, 144)) << c.what << ": ends above the client's bottom";
    }
    ASSERT_TRUE(l.Has(IDC_KV_DEF_INCLUDES) == c.advanced) << c.what;
    // Every rectangle lies in the page's width and inside the scrolled extent.
    for (const auto& [id, r] : l.rects) {
      EXPECT_GE(r.left, left) << c.what << " " << id;
      EXPECT_LE(r.right, left + width) << c.what << " " << id;
      EXPECT_GE(r.top, top) << c.what << " " << id;
      EXPECT_LE(r.bottom, l.contentBottom) << c.what << " " << id;
      EXPECT_GT(r.Height(), 0) << c.what << " " << id;
    }
    EXPECT_EQ(l.contentBottom, l.Get(IDC_KV_DEF_WARNING).bottom) << c.what;
    // The parts follow each other from top to bottom without overlap.
    std::vector<UINT> order = {IDC_KV_DEF_LIST, IDC_KV_DEF_GROUP_GENERAL, IDC_KV_DEF_GROUP_SCHEDULE, IDC_KV_DEF_SUMMARY,
                               IDC_KV_DEF_TOGGLE_ADVANCED};
    if (c.advanced) order.insert(order.end(), {IDC_KV_DEF_GROUP_MODE, IDC_KV_DEF_GROUP_ZIP, IDC_KV_DEF_GROUP_FILTERS});
    order.push_back(IDC_KV_DEF_WARNING);
    for (size_t i = 0; i + 1 < order.size(); ++i)
      EXPECT_LE(l.Get(order[i]).bottom, l.Get(order[i + 1]).top) << c.what << " " << order[i];
  }
}

TEST(DefinitionLayout, APasswordHintTooWideBesideTheSaveBoxMovesTheBoxBelow) {
  DefinitionPageMetrics m;
  m.minWidth[IDC_KV_DEF_ZIP_PASSWORD] = 200;
  m.minWidth[IDC_KV_DEF_ZIP_SAVE_PASSWORD] = 150;
  // At width 600 the hint does not fit beside the box.
  const DefinitionPageLayout l = LayoutDefinitionPage(28, 100, 600, 900, 96, true, m);
  const CRect password = l.Get(IDC_KV_DEF_ZIP_PASSWORD);
  const CRect save = l.Get(IDC_KV_DEF_ZIP_SAVE_PASSWORD);
  const CRect stamp = l.Get(IDC_KV_DEF_ZIP_TIMESTAMP);
  EXPECT_GE(password.Width(), 200);
  EXPECT_EQ(save.top, stamp.top) << "the box shares the time stamp's row";
  EXPECT_LE(stamp.right, save.left);
  EXPECT_EQ(save.right, 28 + 12 + 576);
  EXPECT_LE(l.Get(IDC_KV_DEF_LABEL_ZIP_PASSWORD).right, password.left);
  EXPECT_LE(save.bottom, l.Get(IDC_KV_DEF_GROUP_ZIP).bottom);
  // Where it fits, the row stays as designed.
  const DefinitionPageLayout wide = LayoutDefinitionPage(28, 100, 1200, 900, 96, true, m);
  EXPECT_EQ(wide.Get(IDC_KV_DEF_ZIP_SAVE_PASSWORD).top, wide.Get(IDC_KV_DEF_ZIP_PASSWORD).top);
  EXPECT_LE(wide.Get(IDC_KV_DEF_ZIP_PASSWORD).right, wide.Get(IDC_KV_DEF_ZIP_SAVE_PASSWORD).left);
  EXPECT_GE(wide.Get(IDC_KV_DEF_ZIP_PASSWORD).Width(), 200);
  EXPECT_EQ(wide.Get(IDC_KV_DEF_ZIP_TIMESTAMP).Width(), 1200 - 24);
  // A box's label does not wrap: a time stamp's label too long to share its
  // row with the save box leaves the save box a row of its own, inside the
  // group; the list above gives the room.
  DefinitionPageMetrics longStamp = m;
  longStamp.minWidth[IDC_KV_DEF_ZIP_TIMESTAMP] = 501;
  const DefinitionPageLayout own = LayoutDefinitionPage(28, 100, 600, 900, 96, true, longStamp);
  const CRect ownStamp = own.Get(IDC_KV_DEF_ZIP_TIMESTAMP);
  const CRect ownSave = own.Get(IDC_KV_DEF_ZIP_SAVE_PASSWORD);
  EXPECT_GE(ownStamp.Width(), 501);
  EXPECT_LE(ownStamp.bottom, ownSave.top);
  EXPECT_EQ(ownSave.Width(), 150);
  EXPECT_LE(ownSave.bottom, own.Get(IDC_KV_DEF_GROUP_ZIP).bottom);
  EXPECT_LE(own.Get(IDC_KV_DEF_GROUP_ZIP).bottom, own.Get(IDC_KV_DEF_GROUP_FILTERS).top);
  EXPECT_GT(own.Get(IDC_KV_DEF_GROUP_ZIP).Height(), l.Get(IDC_KV_DEF_GROUP_ZIP).Height());
  EXPECT_EQ(own.Get(IDC_KV_DEF_GROUP_FILTERS).top, l.Get(IDC_KV_DEF_GROUP_FILTERS).top);
  EXPECT_EQ(own.Get(IDC_KV_DEF_LIST).Height() + own.Get(IDC_KV_DEF_GROUP_ZIP).Height(),
            l.Get(IDC_KV_DEF_LIST).Height() + l.Get(IDC_KV_DEF_GROUP_ZIP).Height());
}

TEST(DefinitionLayout, TallerControlsMakeTheRowsTallerWithoutOverlap) {
  DefinitionPageMetrics m;
  m.fieldMinHeight = 34;
  m.buttonMinHeight = 36;
  m.textMinHeight = 30;
  m.toggleMinWidth = 480;
  for (int i = 0; i < kDefinitionButtonCount; ++i) m.buttonMinWidth[i] = 200;
  const DefinitionPageLayout l = LayoutDefinitionPage(28, 100, 700, 1200, 96, true, m);
  // 200 + 6 + 200 + 6 + 200 fits in 700, the fourth wraps.
  EXPECT_EQ(l.buttonRows, 2);
  EXPECT_EQ(l.Get(IDC_KV_DEF_PREVIEW), R(28, 100 + 36 + 6, 200, 36));
  EXPECT_EQ(l.Get(IDC_KV_DEF_TOGGLE_ADVANCED).Width(), 480);
  EXPECT_EQ(l.Get(IDC_KV_DEF_TOGGLE_ADVANCED).Height(), 36);
  EXPECT_EQ(l.Get(IDC_KV_DEF_WARNING).Height(), 30);
  // Every field is as tall as the toolkit wants, and the rows of a group do not overlap.
  for (UINT id : {IDC_KV_DEF_NAME, IDC_KV_DEF_SOURCE, IDC_KV_DEF_TARGET, IDC_KV_DEF_SCHEDULE, IDC_KV_DEF_VALUE,
                  IDC_KV_DEF_MODE, IDC_KV_DEF_SPEED, IDC_KV_DEF_ZIP_PASSWORD, IDC_KV_DEF_EXCLUDES, IDC_KV_DEF_INCLUDES})
    EXPECT_EQ(l.Get(id).Height(), 34) << "control " << id;
  EXPECT_LE(l.Get(IDC_KV_DEF_SOURCE).bottom, l.Get(IDC_KV_DEF_TARGET).top);
  EXPECT_LE(l.Get(IDC_KV_DEF_CONFLICT).bottom, l.Get(IDC_KV_DEF_DELETE_MODE).top);
  EXPECT_LE(l.Get(IDC_KV_DEF_EXCLUDES).bottom, l.Get(IDC_KV_DEF_INCLUDES).top);
  // Each group holds its rows; the next group starts below it.
  const std::pair<UINT, UINT> inside[] = {{IDC_KV_DEF_GROUP_GENERAL, IDC_KV_DEF_TARGET},
                                          {IDC_KV_DEF_GROUP_SCHEDULE, IDC_KV_DEF_VALUE},
                                          {IDC_KV_DEF_GROUP_MODE, IDC_KV_DEF_SPEED},
                                          {IDC_KV_DEF_GROUP_ZIP, IDC_KV_DEF_ZIP_TIMESTAMP},
                                          {IDC_KV_DEF_GROUP_FILTERS, IDC_KV_DEF_INCLUDES}};
  for (const auto& [group, last] : inside) EXPECT_LE(l.Get(last).bottom, l.Get(group).bottom) << "group " << group;
  EXPECT_LE(l.Get(IDC_KV_DEF_GROUP_GENERAL).bottom, l.Get(IDC_KV_DEF_GROUP_SCHEDULE).top);
  EXPECT_LE(l.Get(IDC_KV_DEF_GROUP_SCHEDULE).bottom, l.Get(IDC_KV_DEF_SUMMARY).top);
  EXPECT_LE(l.Get(IDC_KV_DEF_TOGGLE_ADVANCED).bottom, l.Get(IDC_KV_DEF_GROUP_MODE).top);
  EXPECT_LE(l.Get(IDC_KV_DEF_GROUP_FILTERS).bottom, l.Get(IDC_KV_DEF_WARNING).top);
}

TEST(DefinitionLayout, WiderTextsWidenTheirLabelsAndCheckBoxesAndMoveTheirRowsOn) {
  DefinitionPageMetrics m;
  m.minWidth[IDC_KV_DEF_LABEL_DELETE_EXTRA] = 120;  // the first column follows its widest label
  m.minWidth[IDC_KV_DEF_ENABLED] = 150;
  m.minWidth[IDC_KV_DEF_LABEL_DELETE_MODE] = 100;
  m.minWidth[IDC_KV_DEF_ZIP] = 200;
  m.minWidth[IDC_KV_DEF_LABEL_ZIP_LEVEL] = 110;
  m.minWidth[IDC_KV_DEF_ZIP_SAVE_PASSWORD] = 160;
  m.minWidth[IDC_KV_DEF_LABEL_NAME] = 40;  // narrower than the design: no change
  const DefinitionPageLayout l = LayoutDefinitionPage(0, 0, 1000, 1400, 96, true, m);
  // The widest label's text and the gap to its field.
  for (UINT id :
       {IDC_KV_DEF_LABEL_NAME, IDC_KV_DEF_LABEL_SOURCE, IDC_KV_DEF_LABEL_DELETE_EXTRA, IDC_KV_DEF_LABEL_INCLUDES})
    EXPECT_EQ(l.Get(id).Width(), 120 + 8) << id;
  EXPECT_EQ(l.Get(IDC_KV_DEF_NAME).left, 12 + 120 + 8);
  EXPECT_EQ(l.Get(IDC_KV_DEF_INCLUDES).right, 12 + 976) << "the fields end at the same edge";
  EXPECT_EQ(l.Get(IDC_KV_DEF_ENABLED), R(12 + 976 - 150, l.Get(IDC_KV_DEF_NAME).top, 150, 26));
  EXPECT_LE(l.Get(IDC_KV_DEF_NAME).right, l.Get(IDC_KV_DEF_ENABLED).left);
  EXPECT_EQ(l.Get(IDC_KV_DEF_ZIP).Width(), 200);
  EXPECT_EQ(l.Get(IDC_KV_DEF_LABEL_ZIP_LEVEL).left, 12 + 200 + 8);
  EXPECT_EQ(l.Get(IDC_KV_DEF_ZIP_SAVE_PASSWORD).Width(), 160);
  // No two controls of a row overlap.
  const UINT rows[][6] = {
      {IDC_KV_DEF_LABEL_DELETE_EXTRA, IDC_KV_DEF_DELETE_EXTRA, IDC_KV_DEF_LABEL_DELETE_MODE, IDC_KV_DEF_DELETE_MODE,
       IDC_KV_DEF_LABEL_SPEED, IDC_KV_DEF_SPEED},
      {IDC_KV_DEF_ZIP, IDC_KV_DEF_LABEL_ZIP_LEVEL, IDC_KV_DEF_ZIP_LEVEL, IDC_KV_DEF_LABEL_ZIP_PASSWORD,
       IDC_KV_DEF_ZIP_PASSWORD, IDC_KV_DEF_ZIP_SAVE_PASSWORD},
  };
  for (const auto& row : rows)
    for (int i = 0; i + 1 < 6; ++i) EXPECT_LE(l.Get(row[i]).right, l.Get(row[i + 1]).left) << row[i];
  EXPECT_LE(l.Get(IDC_KV_DEF_SPEED).right, 12 + 976);
}

// The labels' texts as GTK measures them in both languages, at 96 and 144
// DPI: each field starts at least the layout's gap after its label's text
// (at 96 DPI "Komprimierung:" and "Passwort:" used to touch their fields),
// and a label whose text is narrower than the design keeps the design.
TEST(DefinitionLayout, EveryLabelKeepsTheGapBetweenItsTextAndItsField) {
  const std::pair<UINT, UINT> labelled[] = {
      {IDC_KV_DEF_LABEL_NAME, IDC_KV_DEF_NAME},
      {IDC_KV_DEF_LABEL_SOURCE, IDC_KV_DEF_SOURCE},
      {IDC_KV_DEF_LABEL_TARGET, IDC_KV_DEF_TARGET},
      {IDC_KV_DEF_LABEL_SCHEDULE, IDC_KV_DEF_SCHEDULE},
      {IDC_KV_DEF_LABEL_VALUE, IDC_KV_DEF_VALUE},
      {IDC_KV_DEF_LABEL_MODE, IDC_KV_DEF_MODE},
      {IDC_KV_DEF_LABEL_CONFLICT, IDC_KV_DEF_CONFLICT},
      {IDC_KV_DEF_LABEL_DELETE_EXTRA, IDC_KV_DEF_DELETE_EXTRA},
      {IDC_KV_DEF_LABEL_DELETE_MODE, IDC_KV_DEF_DELETE_MODE},
      {IDC_KV_DEF_LABEL_SPEED, IDC_KV_DEF_SPEED},
      {IDC_KV_DEF_LABEL_ZIP_LEVEL, IDC_KV_DEF_ZIP_LEVEL},
      {IDC_KV_DEF_LABEL_ZIP_PASSWORD, IDC_KV_DEF_ZIP_PASSWORD},
      {IDC_KV_DEF_LABEL_EXCLUDES, IDC_KV_DEF_EXCLUDES},
      {IDC_KV_DEF_LABEL_INCLUDES, IDC_KV_DEF_INCLUDES},
  };
  struct Case {
    const char* what;
    UINT dpi;
    int width;
    // Text widths of: name, source, target, schedule, value, mode, conflict,
    // delete extra, delete mode, speed, compression, password, excludes, includes.
    int text[14];
    // Controls as wide as GTK makes them: the ZIP check box and the compression combo box.
    int zipBox, levelBox;
  };
  const Case cases[] = {
      {"German, 96 DPI", 96, 1300, {42, 47, 28, 62, 36, 78, 58, 104, 82, 46, 101, 62, 72, 76}, 166, 128},
      {"English, 96 DPI", 96, 1300, {42, 53, 46, 62, 41, 40, 58, 100, 85, 42, 86, 66, 60, 58}, 166, 120},
      {"German, 144 DPI", 144, 1500, {63, 70, 42, 93, 54, 117, 87, 156, 123, 69, 152, 93, 108, 114}, 249, 192},
      {"English, 144 DPI", 144, 1500, {63, 80, 69, 93, 62, 60, 87, 150, 128, 63, 129, 99, 90, 87}, 249, 180},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DefinitionPageMetrics m;
    for (size_t i = 0; i < std::size(labelled); ++i) m.minWidth[labelled[i].first] = c.text[i];
    m.minWidth[IDC_KV_DEF_ZIP] = c.zipBox;
    m.minWidth[IDC_KV_DEF_ZIP_LEVEL] = c.levelBox;
    const DefinitionPageLayout l = LayoutDefinitionPage(0, 0, c.width, 2000, c.dpi, true, m);
    const int gap = Px(8, c.dpi);
    for (size_t i = 0; i < std::size(labelled); ++i) {
      const auto [label, field] = labelled[i];
      EXPECT_GE(l.Get(field).left - l.Get(label).left, c.text[i] + gap) << "label " << label;
      EXPECT_GE(l.Get(label).Width(), c.text[i] + gap) << "label " << label;
      EXPECT_LE(l.Get(label).right, l.Get(field).left) << "label " << label;
    }
    // A text narrower than the design leaves the design's widths.
    EXPECT_EQ(l.Get(IDC_KV_DEF_LABEL_VALUE).Width(), Px(90, c.dpi));
    EXPECT_EQ(l.Get(IDC_KV_DEF_LABEL_ZIP_PASSWORD).Width(), std::max(Px(64, c.dpi), c.text[11] + gap));
    // The rows still end at the right edge of the fields.
    for (UINT id : {IDC_KV_DEF_VALUE, IDC_KV_DEF_CONFLICT, IDC_KV_DEF_SPEED, IDC_KV_DEF_INCLUDES})
      EXPECT_LE(l.Get(id).right, c.width - Px(12, c.dpi)) << "control " << id;
    EXPECT_EQ(l.Get(IDC_KV_DEF_CONFLICT).right, l.Get(IDC_KV_DEF_INCLUDES).right);
  }
}

}  // namespace

// The list's columns end at its edge: the designed widths where they fit,
// else the short columns keep theirs and the text columns share the rest in
// the designed proportion, none below its minimum.
TEST(DefinitionLayout, ColumnsFitTheListsRoom) {
  const std::vector<int> design{55, 150, 200, 200, 95, 105, 105, 150};
  auto sum = [](const std::vector<int>& v) { return std::accumulate(v.begin(), v.end(), 0); };
  // Room for all: as designed, at 144 DPI scaled one by one.
  EXPECT_EQ(FitDefinitionColumns(1500, 96), design);
  EXPECT_EQ(FitDefinitionColumns(1060, 96), design);
  EXPECT_EQ(FitDefinitionColumns(2000, 144), (std::vector<int>{83, 225, 300, 300, 143, 158, 158, 225}));
  const struct {
    int room;
    UINT dpi;
  } narrow[] = {{790, 96}, {1059, 96}, {1185, 144}, {600, 96}};
  for (const auto& c : narrow) {
    SCOPED_TRACE(std::to_string(c.room) + " px at " + std::to_string(c.dpi) + " DPI");
    const std::vector<int> w = FitDefinitionColumns(c.room, c.dpi);
    ASSERT_EQ(w.size(), 8u);
    EXPECT_EQ(sum(w), c.room) << "the last column does not end at the edge";
    for (int i : {0, 4, 5, 6})
      EXPECT_EQ(w[static_cast<size_t>(i)], MulDiv(design[static_cast<size_t>(i)], static_cast<int>(c.dpi), 96));
    // Source and Target alike, Name and Warning alike, in the proportion 4 : 3.
    EXPECT_NEAR(w[2], w[3], 2);
    EXPECT_NEAR(w[1], w[7], 2);
    EXPECT_NEAR(w[2] * 3, w[1] * 4, 12);
    EXPECT_LE(w[2], MulDiv(200, static_cast<int>(c.dpi), 96));
  }
  // Minimums: a short column grows to its heading; a text column whose share
  // is too small keeps its minimum and the others share the rest.
  std::vector<int> least(8, 0);
  least[4] = 120;  // a long heading of the mode column
  least[1] = 140;  // the name's heading
  const std::vector<int> w = FitDefinitionColumns(800, 96, least);
  EXPECT_EQ(w[4], 120);
  EXPECT_EQ(w[1], 140);
  EXPECT_EQ(sum(w), 800);
  EXPECT_NEAR(w[2], w[3], 2);
  // Even the minimums do not fit: every column at least its minimum, past the edge.
  const std::vector<int> tight = FitDefinitionColumns(300, 96, std::vector<int>(8, 50));
  for (int x : tight) EXPECT_GE(x, 50);
  EXPECT_GT(sum(tight), 300);
  // A note as wide as the room leaves keeps its width and the list's edge.
  for (const auto& [room, dpi] : {std::pair{800, 96u}, std::pair{1300, 144u}}) {
    std::vector<int> notes(8, 50);
    notes[kDefinitionNoteColumn] = DefinitionNoteRoom(room, dpi, notes);
    EXPECT_GT(notes[kDefinitionNoteColumn], MulDiv(150, static_cast<int>(dpi), 96)) << room;
    const std::vector<int> fitted = FitDefinitionColumns(room, dpi, notes);
    EXPECT_EQ(fitted[kDefinitionNoteColumn], notes[kDefinitionNoteColumn]) << room;
    EXPECT_LE(sum(fitted), room) << room;
  }
}
