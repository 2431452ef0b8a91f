// The widths of a report list's columns: the free-text column takes what the
// others leave, the others give up their design's spare room before the free
// column cuts its texts, and the columns add up to the room unless even the
// headings and the other columns' texts do not fit.
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "pages/ListColumnFit.h"

namespace {

int Sum(const std::vector<int>& v) { return std::accumulate(v.begin(), v.end(), 0); }

TEST(ListColumnFit, TheFreeColumnTakesTheRestAndTheOthersGiveWayOnlyToKeepItWhole) {
  // Backup, type, path (free), action, size: design, heading, widest cell.
  const std::vector<ListColumnNeed> needs = {
      {120, 70, 60}, {90, 40, 100}, {320, 50, 400}, {140, 60, 110}, {90, 50, 80}};
  // Others at design (type wider, to its cells): 120 + 100 + 140 + 90 = 450;
  // at their texts: 70 + 100 + 110 + 80 = 360.
  struct Case {
    const char* what;
    int room;
    std::vector<int> widths;
    bool fills;  // the columns add up to the room
  };
  const Case cases[] = {
      {"ample room: the path gets all that is left", 1200, {120, 100, 750, 140, 90}, true},
      {"exactly the design and the path's widest cell", 850, {120, 100, 400, 140, 90}, true},
      // The others keep 40 of their 90 spare pixels, shared by what each had
      // beyond its texts (50, 0, 30, 10 of 90); the rounding's pixel goes to the path.
      {"the others give up part of their spare room", 800, {92, 100, 401, 123, 84}, true},
      {"the others at their texts, the path whole", 760, {70, 100, 400, 110, 80}, true},
      {"the path is cut, only now", 600, {70, 100, 240, 110, 80}, true},
      {"the path down to its heading", 410, {70, 100, 50, 110, 80}, true},
      {"narrower than the headings and texts: the list scrolls", 300, {70, 100, 50, 110, 80}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<int> w = FitListColumns(c.room, needs, 2);
    EXPECT_EQ(w, c.widths);
    if (c.fills) {
      EXPECT_EQ(Sum(w), c.room);
    } else {
      EXPECT_GT(Sum(w), c.room);
    }
    for (std::size_t i = 0; i < needs.size(); ++i) {
      EXPECT_GE(w[i], needs[i].heading) << "a heading is never cut, column " << i;
      if (i != 2) {
        EXPECT_GE(w[i], needs[i].cells) << "only the free column cuts a cell, column " << i;
      }
    }
  }
}

TEST(ListColumnFit, AFreeColumnWithoutCellsAndListsWithoutOne) {
  // A list without rows yet: the free column at the rest, at least its heading.
  const std::vector<ListColumnNeed> empty = {{220, 90, 0}, {80, 60, 0}, {360, 50, 0}};
  EXPECT_EQ(FitListColumns(700, empty, 2), (std::vector<int>{220, 80, 400}));
  EXPECT_EQ(FitListColumns(200, empty, 2), (std::vector<int>{90, 60, 50}));
  // The free column first in the row.
  const std::vector<ListColumnNeed> files = {{420, 80, 300}, {100, 50, 70}, {150, 60, 160}};
  EXPECT_EQ(FitListColumns(900, files, 0), (std::vector<int>{640, 100, 160}));
  // No free column: design and texts, the last takes what is left.
  EXPECT_EQ(FitListColumns(500, files, -1), (std::vector<int>{420, 100, 160}));
  EXPECT_EQ(FitListColumns(900, files, 7), (std::vector<int>{420, 100, 380}));
  EXPECT_TRUE(FitListColumns(900, {}, 0).empty());
}

}  // namespace
