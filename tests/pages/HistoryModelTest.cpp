// The runs the history page shows for a backup choice and its filter, and
// the texts of a row and of its details, in both languages.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "PagesTestSupport.h"
#include "engine/EngineTexts.h"
#include "pages/HistoryView.h"

namespace {

velm::RunRecord MakeRun(int64_t start, int failed = 0, bool aborted = false, bool guard = false) {
  velm::RunRecord r;
  r.startMs = start;
  r.endMs = start + 1500;
  r.failed = failed;
  r.aborted = aborted;
  r.guardTripped = guard;
  r.heldDeletes = guard ? 240 : 0;
  return r;
}

std::vector<int64_t> Starts(const std::vector<HistoryRow>& rows) {
  std::vector<int64_t> out;
  for (const HistoryRow& r : rows) out.push_back(r.run.startMs);
  return out;
}

TEST(HistoryRows, ChoiceAndFilterKeepTheRightRunsNewestFirst) {
  // Backup 0: a good run, a failed one; backup 1: aborted, guard, good.
  const std::vector<std::vector<velm::RunRecord>> histories = {
      {MakeRun(5000), MakeRun(1000, 2)},
      {MakeRun(6000, 0, true), MakeRun(4000, 0, false, true), MakeRun(2000)},
  };
  struct Case {
    const char* what;
    int backup;
    bool errorsOnly;
    std::vector<int64_t> want;
  } cases[] = {
      {"all backups interleave by start time", -1, false, {6000, 5000, 4000, 2000, 1000}},
      {"one backup", 1, false, {6000, 4000, 2000}},
      {"errors, aborts and held-back deletions", -1, true, {6000, 4000, 1000}},
      {"the filter on one backup", 0, true, {1000}},
      {"a backup beyond the list", 5, false, {}},
  };
  for (const Case& c : cases) {
    const std::vector<HistoryRow> rows = SelectHistoryRows(histories, c.backup, c.errorsOnly);
    EXPECT_EQ(Starts(rows), c.want) << c.what;
    for (const HistoryRow& r : rows) {
      if (r.run.startMs == 4000) {
        EXPECT_EQ(r.backup, 1) << c.what;
      }
    }
  }
  // Only good runs and the filter on: nothing.
  EXPECT_TRUE(SelectHistoryRows({{MakeRun(1), MakeRun(2)}}, -1, true).empty());
}

TEST(HistoryRows, ColumnsInBothLanguages) {
  velm::RunRecord r = MakeRun(1000, 0);
  r.mode = 1;
  r.fullScan = true;
  r.copied = 12;
  r.deleted = 3;
  r.versioned = 1;
  r.bytesCopied = 1536;
  r.endMs = r.startMs + 65000;
  const HistoryRow row{0, r};
  {
    kvtest::LanguageScope german(true);
    const std::vector<CString> c = FormatHistoryRow(row, L"Fotos");
    ASSERT_EQ(c.size(), static_cast<std::size_t>(kHistoryColumnCount));
    EXPECT_EQ(c[1], CString(L"Fotos"));
    EXPECT_EQ(c[2], CString(L"Aktualisieren"));
    EXPECT_EQ(c[3], CString(L"Alle Dateien"));
    EXPECT_EQ(c[4], CString(L"Erfolgreich"));
    EXPECT_EQ(c[5], CString(L"12"));
    EXPECT_EQ(c[6], CString(L"3"));
    EXPECT_EQ(c[7], CString(L"1"));
    EXPECT_EQ(c[8], CString(L"0"));
    EXPECT_EQ(c[9], CString(L"1.5 KB"));
    EXPECT_EQ(c[10], CString(L"1:05 min"));
  }
  kvtest::LanguageScope english(false);
  struct Case {
    const char* what;
    velm::RunRecord run;
    int mode;
    const wchar_t* mode_text;
    const wchar_t* result;
  } cases[] = {
      {"aborted wins over errors", MakeRun(1, 3, true), 0, L"Mirror", L"Aborted"},
      {"held back wins over errors", MakeRun(1, 3, false, true), 2, L"Two-way", L"Deletions held back (240 files)"},
      {"errors", MakeRun(1, 3), 7, L"Mirror", L"Finished with 3 errors"},
  };
  for (Case c : cases) {
    c.run.mode = c.mode;
    const std::vector<CString> cols = FormatHistoryRow(HistoryRow{0, c.run}, L"x");
    EXPECT_EQ(cols[2], CString(c.mode_text)) << c.what;
    EXPECT_EQ(cols[3], CString(L"Changes only")) << c.what;
    EXPECT_EQ(cols[4], CString(c.result)) << c.what;
    EXPECT_EQ(cols[10], CString(L"1.5 s")) << c.what;
  }
  velm::RunRecord quick = MakeRun(1);
  quick.endMs = quick.startMs + 420;
  EXPECT_EQ(FormatHistoryRow(HistoryRow{0, quick}, L"x")[10], CString(L"420 ms"));
}

TEST(HistoryRows, DetailsOfGoodFailedAndUnrecordedRuns) {
  kvtest::LanguageScope english(false);
  EXPECT_EQ(FormatRunDetails(MakeRun(1)), CString(L"All good: no errors occurred during this backup."));
  EXPECT_EQ(FormatRunDetails(MakeRun(1, 2)), CString(L"No details are stored for this entry."));
  velm::RunRecord r = MakeRun(1, 2);
  r.errors = {{5, L"docs/a.txt"}, {32, L"b.txt"}};
  const CString want = CString(L"These files could not be backed up:\r\n\r\ndocs/a.txt\r\n    ") +
                       CString(velm::ErrorText(5)) + L"\r\n\r\nb.txt\r\n    " + CString(velm::ErrorText(32)) +
                       L"\r\n\r\n";
  EXPECT_EQ(FormatRunDetails(r), want);
}

}  // namespace

TEST(HistoryColumns, EveryColumnGetsItsNeedAndTheResultColumnTheRest) {
  const std::vector<int> needs = {140, 80, 70, 90, 90, 110, 120, 95, 55, 55, 65};
  int sum = 0;
  for (int n : needs) sum += n;
  struct Case {
    int width;
    int resultWidth;  // what the result column gets
  } cases[] = {
      {sum + 200, 90 + 200},  // wider than needed: the rest goes to the results
      {sum, 90},              // exactly as wide
      {sum - 1, 90},          // too narrow: every column keeps its need, the list scrolls
      {100, 90},
  };
  for (const Case& c : cases) {
    const std::vector<int> widths = FitHistoryColumns(c.width, needs);
    ASSERT_EQ(widths.size(), needs.size());
    int total = 0;
    for (std::size_t i = 0; i < widths.size(); ++i) {
      total += widths[i];
      if (static_cast<int>(i) != kHistoryResultColumn) {
        EXPECT_EQ(widths[i], needs[i]) << c.width << " column " << i;
      }
    }
    EXPECT_EQ(widths[static_cast<std::size_t>(kHistoryResultColumn)], c.resultWidth) << c.width;
    EXPECT_EQ(total, std::max(c.width, sum)) << c.width << ": the columns end at the list's edge when they fit";
  }
}
