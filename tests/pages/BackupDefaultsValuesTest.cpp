// The default options dialog without its window: what it shows for the
// options, what OK stores (only what was changed, with the defaults and
// limits of each field), and where its rows go.
#include <gtest/gtest.h>

#include <functional>

#include "pages/BackupDefaultsDlg.h"

namespace {

// Runs one store the way the dialog would: the shown fields are loaded again from options and
// serve as the baseline that decides which fields in edited count as changed. It uses EXPECT_TRUE
// because the ASSERT macros can't be used in a function that returns a value.
velm::MirrorOptions Stored(const CDefaultsFields& edited, const velm::MirrorOptions& options) {
  velm::MirrorOptions out;
  out.keepDays = -12345;  // must be replaced
  EXPECT_TRUE(StoreDefaultsFields(edited, LoadDefaultsFields(options), options, out));
  return out;
}

// Loading converts units for display, and an unedited store has to give back the original numbers:
// 120 minutes show as 02:00, 10000 ms as 10.
TEST(DefaultsValues, TheUsualOptionsShowAsTheDesignSaysAndStoreUnchanged) {
  velm::MirrorOptions o;  // keepDays 30, keepCount 0, guard 100 / 25, interval 60, daily 120, retries 3, 10 s, 2 s
  o.excludes = {L"*.tmp", L"*.bak"};
  const CDefaultsFields f = LoadDefaultsFields(o);
  EXPECT_EQ(f.keepDays, CString(L"30"));
  EXPECT_EQ(f.keepCount, CString(L"0"));
  EXPECT_EQ(f.guardMaxFiles, CString(L"100"));
  EXPECT_EQ(f.guardPercent, CString(L"25"));
  EXPECT_EQ(f.intervalMin, CString(L"60"));
  EXPECT_EQ(f.dailyTime, CString(L"02:00"));
  EXPECT_EQ(f.retryCount, CString(L"3"));
  EXPECT_EQ(f.retryWait, CString(L"10"));
  EXPECT_EQ(f.timeTolerance, CString(L"2"));
  EXPECT_EQ(f.excludes, CString(L"*.tmp; *.bak"));
  EXPECT_EQ(f.minSize, CString(L"0"));
  EXPECT_EQ(f.mode, 0);
  EXPECT_EQ(f.speed, 1);
  const velm::MirrorOptions back = Stored(f, o);
  EXPECT_EQ(back.keepDays, 30);
  EXPECT_EQ(back.excludes, o.excludes);
  EXPECT_EQ(back.dailyMinute, 120);
  EXPECT_EQ(back.retryWaitMs, 10000);
}

// Only the hour and minute within the day are shown: 1500 minutes is 1440 + 60, so the field reads
// 01:00.
TEST(DefaultsValues, DailyTimeShowsTheHourOfTheDay) {
  for (auto [minute, text] : {std::pair{1260, L"21:00"}, std::pair{1500, L"01:00"}, std::pair{0, L"00:00"}}) {
    velm::MirrorOptions o;
    o.dailyMinute = minute;
    EXPECT_EQ(LoadDefaultsFields(o).dailyTime, CString(text)) << minute;
  }
}

// Several of these values lose something when shown. Reading the shown text back would turn
// 1048575 bytes into 0, 1500 ms into 1000 and minute 1500 into 60, and the limits would turn 140
// percent into 100 and interval 0 into 1. An untouched field must therefore keep its stored value
// and not go through its text.
TEST(DefaultsValues, NothingTheUserDidNotChangeIsRoundedOrClamped) {
  velm::MirrorOptions o;
  o.minSize = 1048575;           // shows 0 MiB
  o.maxSize = 5 * 1048576 + 17;  // shows 5 MiB
  o.retryWaitMs = 1500;          // shows 1 s
  o.guardPercent = 140;          // out of range, but not touched
  o.intervalMin = 0;
  o.dailyMinute = 1500;  // shows 01:00
  o.includes = {L"Eigene Dateien", L"*.doc"};
  // These three get distinctive values so that a result built from default options, not from the
  // options passed in, shows up below.
  o.stateFolder = L"/var/tmp/state";
  o.batchDelayMs = 1234;
  o.bytesPerSecond = 99;
  const CDefaultsFields f = LoadDefaultsFields(o);
  EXPECT_EQ(f.minSize, CString(L"0"));
  EXPECT_EQ(f.includes, CString(L"\"Eigene Dateien\"; *.doc"));
  const velm::MirrorOptions back = Stored(f, o);
  EXPECT_EQ(back.minSize, 1048575u);
  EXPECT_EQ(back.maxSize, 5u * 1048576 + 17);
  EXPECT_EQ(back.retryWaitMs, 1500);
  EXPECT_EQ(back.guardPercent, 140);
  EXPECT_EQ(back.intervalMin, 0);
  EXPECT_EQ(back.dailyMinute, 1500);
  EXPECT_EQ(back.includes, o.includes) << "a pattern with a blank keeps its quotes and stays whole";
  EXPECT_EQ(back.stateFolder, o.stateFolder);
  EXPECT_EQ(back.batchDelayMs, 1234);
  EXPECT_EQ(back.bytesPerSecond, 99u);
}

// An empty field and a field holding 0 are different things here: an empty interval falls back to
// 60, while 0 is raised to the lower limit 1. A blank alone counts as empty.
TEST(DefaultsValues, ChangedFieldsTakeTheirDefaultsAndLimits) {
  struct Case {
    const char* what;
    // The generic lambdas in the table fit because std::function calls them with the exact
    // parameter type written here.
    std::function<void(CDefaultsFields&)> edit;
    std::function<void(const velm::MirrorOptions&)> check;
  };
  // Some values in the table are chosen for their arithmetic. 7.5 means 7 hours 5 minutes, so 7 *
  // 60 + 5 = 425. 6000 MiB is 6291456000 bytes, more than 32 bits hold. 99999999 seconds would be
  // 99999999000 ms, so the check for more than 2000000000 catches a product that wrapped to a
  // negative or small number without fixing the exact limit.
  const Case cases[] = {
      {"empty guard percent", [](auto& f) { f.guardPercent = L""; }, [](auto& o) { EXPECT_EQ(o.guardPercent, 25); }},
      {"guard percent 150", [](auto& f) { f.guardPercent = L"150"; }, [](auto& o) { EXPECT_EQ(o.guardPercent, 100); }},
      {"empty interval", [](auto& f) { f.intervalMin = L" "; }, [](auto& o) { EXPECT_EQ(o.intervalMin, 60); }},
      {"interval 0", [](auto& f) { f.intervalMin = L"0"; }, [](auto& o) { EXPECT_EQ(o.intervalMin, 1); }},
      {"interval 1", [](auto& f) { f.intervalMin = L"1"; }, [](auto& o) { EXPECT_EQ(o.intervalMin, 1); }},
      {"empty retry wait", [](auto& f) { f.retryWait = L""; }, [](auto& o) { EXPECT_EQ(o.retryWaitMs, 10000); }},
      {"retry wait 0", [](auto& f) { f.retryWait = L"0"; }, [](auto& o) { EXPECT_EQ(o.retryWaitMs, 0); }},
      {"retry wait 7", [](auto& f) { f.retryWait = L"7"; }, [](auto& o) { EXPECT_EQ(o.retryWaitMs, 7000); }},
      {"huge retry wait", [](auto& f) { f.retryWait = L"99999999"; },
       [](auto& o) { EXPECT_GT(o.retryWaitMs, 2000000000); }},
      {"empty keep days", [](auto& f) { f.keepDays = L""; }, [](auto& o) { EXPECT_EQ(o.keepDays, 30); }},
      {"keep days -3", [](auto& f) { f.keepDays = L"-3"; }, [](auto& o) { EXPECT_EQ(o.keepDays, 0); }},
      {"empty guard files", [](auto& f) { f.guardMaxFiles = L""; }, [](auto& o) { EXPECT_EQ(o.guardMaxFiles, 100); }},
      {"empty retries", [](auto& f) { f.retryCount = L""; }, [](auto& o) { EXPECT_EQ(o.retryCount, 3); }},
      {"empty tolerance", [](auto& f) { f.timeTolerance = L""; }, [](auto& o) { EXPECT_EQ(o.timeToleranceSec, 2); }},
      {"older 12 days", [](auto& f) { f.olderThanDays = L"12 Tage"; }, [](auto& o) { EXPECT_EQ(o.olderThanDays, 12); }},
      {"min size 3 MiB", [](auto& f) { f.minSize = L" 3 "; }, [](auto& o) { EXPECT_EQ(o.minSize, 3u << 20); }},
      {"max size 6000 MiB", [](auto& f) { f.maxSize = L"6000"; }, [](auto& o) { EXPECT_EQ(o.maxSize, 6000ull << 20); }},
      {"daily 7.5", [](auto& f) { f.dailyTime = L"7.5"; }, [](auto& o) { EXPECT_EQ(o.dailyMinute, 425); }},
      {"daily 07:05", [](auto& f) { f.dailyTime = L"07:05"; }, [](auto& o) { EXPECT_EQ(o.dailyMinute, 425); }},
      {"excludes edited", [](auto& f) { f.excludes = L"*.o; \"Neuer Ordner\" build"; },
       [](auto& o) {
         // The extra parentheses keep the commas of the braced list from being read as further
         // macro arguments. Semicolons and blanks both separate patterns, and quotes hold "Neuer
         // Ordner" together.
         EXPECT_EQ(o.excludes, (std::vector<std::wstring>{L"*.o", L"Neuer Ordner", L"build"}));
       }},
      {"lists and boxes",
       [](auto& f) {
         f.mode = 2;
         f.deleteMode = 2;
         f.deleteExtra = true;
         f.useVss = true;
         // The default speed shows as index 1, so -1 does count as a change, yet it must not be
         // turned into a speed.
         f.speed = -1;  // no selection keeps the value
       },
       [](auto& o) {
         EXPECT_EQ(o.mode, velm::SyncMode::TwoWay);
         EXPECT_EQ(o.deleteMode, velm::DeleteMode::Versions);
         EXPECT_TRUE(o.deleteExtra);
         EXPECT_TRUE(o.useVss);
         EXPECT_EQ(o.speed, velm::Speed::Normal);
       }},
  };
  for (const Case& c : cases) {
    // The checks run inside lambdas and in Stored, so without this trace a failure would not say
    // which row of the table it belongs to.
    SCOPED_TRACE(c.what);
    // Fresh options for each case keep one edit from affecting the next.
    const velm::MirrorOptions o;
    CDefaultsFields f = LoadDefaultsFields(o);
    c.edit(f);
    c.check(Stored(f, o));
  }
}

// A time has no fallback: unlike the number fields, an empty text is refused. One bad time rejects
// the whole store, including valid edits in other fields.
TEST(DefaultsValues, AnInvalidChangedTimeStoresNothing) {
  for (const wchar_t* t : {L"24:00", L"12:60", L"12-30", L"12", L"", L"25:00"}) {
    velm::MirrorOptions o;
    const CDefaultsFields shown = LoadDefaultsFields(o);
    CDefaultsFields f = shown;
    f.dailyTime = t;
    // This edit is valid by itself. Together with the 7 below it shows whether anything was
    // written before the time was refused: 99 would be the edit, 30 the default.
    f.keepDays = L"99";
    velm::MirrorOptions result;
    result.keepDays = 7;
    // Called directly, since Stored expects success.
    EXPECT_FALSE(StoreDefaultsFields(f, shown, o, result)) << CString(t);
    EXPECT_EQ(result.keepDays, 7) << "the result is untouched";
  }
}

// Rows at 96 DPI start at 12 and follow every 28 px, so row 8 is at 12 + 7 * 28 = 208. The
// advanced rows start at 280 and the eleventh ends at 280 + 11 * 28 = 588. The buttons follow 8 px
// later at 596, and 28 px of button plus a 16 px margin give the height 640.
TEST(DefaultsLayout, RowsAndHeightsAt96And144Dpi) {
  const int w96 = 630;
  const CDefaultsLayout a = ComputeDefaultsLayout(w96, 96);
  EXPECT_EQ(a.rects.at(IDC_DEF_DELETE_EXTRA), wxRect(16, 40, w96 - 32, 24)) << "row 2";
  EXPECT_EQ(a.rects.at(2016).GetTop(), 208) << "row 8";
  EXPECT_EQ(a.rects.at(IDC_DEF_TOGGLE), wxRect(16, 244, 260, 28));
  EXPECT_EQ(a.advancedTop, 280);
  EXPECT_EQ(a.rects.at(2018).GetTop(), 280) << "row A1";
  EXPECT_EQ(a.rects.at(IDC_DEF_USE_VSS).GetTop(), 560) << "row A11";
  EXPECT_EQ(a.advancedEnd, 588);
  EXPECT_EQ(a.collapsedHeight, 332);
  EXPECT_EQ(a.expandedHeight, 640);
  EXPECT_EQ(a.rects.at(2000), wxRect(16, 12, 229, 24)) << "a label ends 6 px before the control column";
  EXPECT_EQ(a.rects.at(IDC_DEF_MODE), wxRect(251, 12, w96 - 16 - 251, 24));
  // Fields in one row are 70 px wide with 10 px between them, which puts the second at 331 and the
  // third place at 411.
  EXPECT_EQ(a.rects.at(IDC_DEF_KEEP_DAYS), wxRect(251, 96, 70, 22));
  EXPECT_EQ(a.rects.at(IDC_DEF_KEEP_COUNT), wxRect(331, 96, 70, 22));
  EXPECT_EQ(a.rects.at(IDC_DEF_NOT_ON_BATTERY), wxRect(411, 152, w96 - 16 - 411, 24));
  EXPECT_EQ(a.rects.at(IDC_DEF_TOLERANCE), wxRect(251, 448, 70, 22)) << "a single field takes the first place";
  EXPECT_EQ(a.rects.at(IDOK), wxRect(w96 - 16 - 290, 596, 190, 28));
  EXPECT_EQ(a.rects.at(IDCANCEL), wxRect(w96 - 16 - 90, 596, 90, 28));
  EXPECT_EQ(a.collapsedButtons, 288);

  // 144 DPI is 1.5 times 96, and the width grows with it from 630 to 945. The expected numbers are
  // the ones above times 1.5, such as 332 to 498.
  const CDefaultsLayout b = ComputeDefaultsLayout(945, 144);
  EXPECT_EQ(b.collapsedHeight, 498);
  EXPECT_EQ(b.expandedHeight, 960);
  EXPECT_EQ(b.rects.at(IDC_DEF_TOGGLE), wxRect(24, 366, 390, 42));
  EXPECT_EQ(b.advancedTop, 420);

  // Controls taller than the design's rows make the rows taller, never overlap.
  const CDefaultsLayout c = ComputeDefaultsLayout(w96, 96, 34);
  // The row distance is the control height plus 4: 24 + 4 = 28 normally, 34 + 4 = 38 here.
  EXPECT_EQ(c.rects.at(IDC_DEF_DELETE_EXTRA).GetTop(), 12 + 38);
  EXPECT_GE(c.rects.at(IDC_DEF_KEEP_DAYS).GetHeight(), 32);
  // Comparing only id < id2 visits each pair once and never a control with itself.
  for (const auto& [id, r] : c.rects)
    for (const auto& [id2, r2] : c.rects)
      if (id < id2) {
        EXPECT_FALSE(r.Intersects(r2)) << id << " and " << id2;
      }
}

TEST(DefaultsLayout, AShortScreenLetsTheAdvancedRowsScroll) {
  const CDefaultsLayout full = ComputeDefaultsLayout(630, 96);
  EXPECT_EQ(full.advancedShown, full.advancedEnd - full.advancedTop);
  // The fit changes the layout in place, so each case starts from its own copy of the full one.
  CDefaultsLayout roomy = full;
  FitDefaultsLayout(roomy, 2000, 96);
  EXPECT_EQ(roomy.expandedHeight, 640) << "room enough: nothing changes";
  EXPECT_EQ(roomy.advancedShown, 308);

  CDefaultsLayout small = full;
  // The dialog is 140 px too tall (640 - 500). The whole cut comes out of the visible advanced
  // area, which keeps 168 px or six rows, and the buttons move up by the same amount.
  FitDefaultsLayout(small, 500, 96);
  EXPECT_EQ(small.expandedHeight, 500);
  EXPECT_EQ(small.advancedShown, 308 - 140);
  EXPECT_EQ(small.expandedButtons, 596 - 140);
  // The button position is held twice, in expandedButtons and in the rectangles, and the two must
  // agree.
  EXPECT_EQ(small.rects.at(IDOK).GetTop(), small.expandedButtons);
  EXPECT_EQ(small.rects.at(IDCANCEL).GetTop(), small.expandedButtons);
  EXPECT_EQ(small.collapsedHeight, full.collapsedHeight) << "the collapsed dialog stays as it was";

  // Never fewer than three rows, even when the screen has less.
  CDefaultsLayout tiny = full;
  // Three rows are 3 * 28 = 84 px, so the height stops at 416 although only 200 are available.
  FitDefaultsLayout(tiny, 200, 96);
  EXPECT_EQ(tiny.advancedShown, 84);
  EXPECT_EQ(tiny.expandedHeight, 640 - (308 - 84));

  // 144 DPI: the expanded 960 px into 900.
  CDefaultsLayout big = ComputeDefaultsLayout(945, 144);
  FitDefaultsLayout(big, 900, 144);
  EXPECT_EQ(big.expandedHeight, 900);
}

// IsAdvancedDefaultsControl and the layout each state which controls are advanced. This compares
// them for each control, so moving one between the areas means changing both.
TEST(DefaultsLayout, TheAdvancedControlsAreRowsA1ToA11) {
  const CDefaultsLayout a = ComputeDefaultsLayout(630, 96);
  for (const auto& [id, r] : a.rects) {
    if (id == IDOK || id == IDCANCEL || id == IDC_DEF_TOGGLE) continue;
    // The end is exclusive: a control whose top lies at advancedEnd is already below the area.
    const bool inArea = r.GetTop() >= a.advancedTop && r.GetTop() < a.advancedEnd;
    EXPECT_EQ(IsAdvancedDefaultsControl(id), inArea) << id;
  }
  // The loop sees only controls that have a rectangle; the count catches one that was left out.
  EXPECT_EQ(a.rects.size(), 43u + 3u) << "ids 2000 to 2042, the toggle and the two buttons";
}

}  // namespace
