#include "framework/ui/DesignIds.h"

#include <gtest/gtest.h>
#include <wx/defs.h>

#include <set>

TEST(DesignIds, StockButtonsMapToTheToolkitsOwnAndBack) {
  const std::pair<UINT, int> stock[] = {{IDOK, wxID_OK}, {IDCANCEL, wxID_CANCEL}, {IDYES, wxID_YES},
                                        {IDNO, wxID_NO}, {IDHELP, wxID_HELP}};
  for (auto [design, wx] : stock) {
    EXPECT_EQ(WxIdFromDesign(design), wx) << design;
    EXPECT_EQ(DesignIdFromWx(wx), design) << design;
  }
  EXPECT_EQ(WxIdFromDesign(IDC_STATIC), wxID_ANY);
  EXPECT_EQ(WxIdFromDesign(0xFFFF), wxID_ANY);
  EXPECT_EQ(DesignIdFromWx(wxID_ANY), 0u);
}

TEST(DesignIds, EveryIdMapsIntoTheToolkitsRangeWithoutCollision) {
  // Control ids, ids inside the toolkit's stock band, commands above 32767,
  // the framework's own commands and registered names from 0xC000.
  const UINT ids[] = {3,     1000,  1001,  1002,  4998,  4999,  5000,  5008,  5100,  5999,  6000,
                      19156, 19999, 20000, 20001, 32766, 32767, 32768, 32801, 32901, 32906, 32942,
                      41001, 57600, 57604, 57665, 58112, 0xC000, 0xC001, 0xC0FF, 0xFFFE};
  std::set<int> seen;
  for (UINT id : ids) {
    const int wx = WxIdFromDesign(id);
    EXPECT_GT(wx, 0) << id;
    EXPECT_LT(wx, 32767) << id;
    EXPECT_FALSE(wx >= wxID_LOWEST && wx <= wxID_HIGHEST) << id << " fell into the stock band";
    EXPECT_TRUE(seen.insert(wx).second) << id << " collides";
    EXPECT_EQ(DesignIdFromWx(wx), id);
    EXPECT_EQ(WxIdFromDesign(id), wx) << "a second call gives another id";
  }
}

TEST(DesignIds, KeptAndAllocatedBandsDoNotMeet) {
  EXPECT_TRUE(IsDesignIdKept(1000));
  EXPECT_TRUE(IsDesignIdKept(19999));
  EXPECT_FALSE(IsDesignIdKept(5000));
  EXPECT_FALSE(IsDesignIdKept(20000));
  EXPECT_FALSE(IsDesignIdKept(32801));
  // An allocated toolkit id that no design id asked for maps to nothing.
  EXPECT_EQ(DesignIdFromWx(kLastAllocatedWxId), 0u);
}
