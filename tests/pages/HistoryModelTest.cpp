// The runs the history page shows for a backup choice and its filter, and
// the texts of a row and of its details, in both languages.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "PagesTestSupport.h"
#include "engine/EngineTexts.h"
#include "engine/MirrorEngine.h"
#include "engine/RootIdentity.h"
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
  // A run that could not start is a problem run.
  velm::RunRecord failed = MakeRun(3);
  failed.startFailed = true;
  failed.errors = {{velm::kNestedRootsError, L""}};
  EXPECT_EQ(Starts(SelectHistoryRows({{MakeRun(4), failed}}, -1, true)), std::vector<int64_t>{3});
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
    EXPECT_EQ(c[9], CString(L"1,5 KB"));  // decimal comma in German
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
      {"held back wins over errors", MakeRun(1, 3, false, true), 2, L"Two-way", L"Deletions held back (240 entries)"},
      {"errors", MakeRun(1, 3), 7, L"Mirror", L"Finished with 3 errors"},
      {"could not start",
       [] {
         velm::RunRecord r = MakeRun(1);
         r.startFailed = true;
         r.errors = {{velm::kNestedRootsError, L""}};
         return r;
       }(),
       0, L"Mirror", L"Failed: Source and target must not be identical or nested."},
      {"interrupted wins over aborted",
       [] {
         velm::RunRecord r = MakeRun(1, 3, true);
         r.interrupted = true;
         return r;
       }(),
       1, L"Update", L"Interrupted"},
  };
  for (Case c : cases) {
    c.run.mode = c.mode;
    const std::vector<CString> cols = FormatHistoryRow(HistoryRow{0, c.run}, L"x");
    EXPECT_EQ(cols[2], CString(c.mode_text)) << c.what;
    EXPECT_EQ(cols[3], CString(L"Changes only")) << c.what;
    EXPECT_EQ(cols[4], CString(c.result)) << c.what;
    EXPECT_EQ(cols[10], CString(L"1.5 s")) << c.what;
  }
  // A ZIP backup's runs are named by the archive, whatever mode they carry.
  EXPECT_EQ(FormatHistoryRow(HistoryRow{0, MakeRun(1)}, L"x", true)[2], CString(L"ZIP Archive"));
  {
    kvtest::LanguageScope german(true);
    EXPECT_EQ(FormatHistoryRow(HistoryRow{0, MakeRun(1)}, L"x", true)[2], CString(L"ZIP-Archiv"));
  }
  velm::RunRecord quick = MakeRun(1);
  quick.endMs = quick.startMs + 420;
  EXPECT_EQ(FormatHistoryRow(HistoryRow{0, quick}, L"x")[10], CString(L"420 ms"));
}

// The details of a run that could not start give its reason, not a list of
// files; an aborted run says what it left undone; errors beyond the listed
// ones are counted; conflicts name where both versions are.
TEST(HistoryRows, DetailsOfStartFailuresAbortsMoreErrorsAndConflicts) {
  velm::RunRecord failed = MakeRun(1);
  failed.startFailed = true;
  failed.errors = {{velm::kNestedRootsError, L""}};
  velm::RunRecord aborted = MakeRun(1);
  aborted.aborted = true;
  aborted.notDone = 3;
  velm::RunRecord plainAbort = MakeRun(1, 0, true);
  velm::RunRecord many = MakeRun(1, 12);
  many.errors = {{5, L"a"}, {5, L"b"}};
  velm::RunRecord unplugged = MakeRun(1);
  unplugged.startFailed = true;
  unplugged.errors = {{velm::kTargetUnavailableError, L"/media/usb/Backup"}};
  velm::RunRecord setAside = MakeRun(1);
  setAside.stateMismatch = true;
  velm::RunRecord conflict = MakeRun(1);
  conflict.conflicts = 1;
  conflict.conflictCopies = {{L"x/a.txt", L"x/a (Konflikt 2026-12-17).txt"}};
  velm::RunRecord abortedOne = MakeRun(1);
  abortedOne.aborted = true;
  abortedOne.notDone = 1;
  const std::wstring errorsDe = L"Diese Dateien konnten nicht gesichert werden:\r\n\r\n";
  const std::wstring errorsEn = L"These files could not be backed up:\r\n\r\n";
  for (bool german : {true, false}) {
    kvtest::LanguageScope lang(german);
    const std::wstring e5 = velm::ErrorText(5);
    const std::wstring listDe = errorsDe + L"a\r\n    " + e5 + L"\r\n\r\nb\r\n    " + e5 + L"\r\n\r\n";
    const std::wstring listEn = errorsEn + L"a\r\n    " + e5 + L"\r\n\r\nb\r\n    " + e5 + L"\r\n\r\n";
    const std::wstring cases[][2] = {
        {L"Die Sicherung konnte nicht starten:\r\n\r\nQuelle und Ziel d\u00FCrfen nicht gleich sein oder "
         L"ineinander liegen.\r\n",
         L"The backup could not start:\r\n\r\nSource and target must not be identical or nested.\r\n"},
        {L"Die Sicherung wurde abgebrochen: 3 geplante Vorg\u00E4nge wurden nicht ausgef\u00FChrt.",
         L"The backup was aborted: 3 planned operations were not done."},
        {L"Die Sicherung wurde abgebrochen.", L"The backup was aborted."},
        {listDe + L"\u2026 und 10 weitere\r\n\r\n", listEn + L"\u2026 and 10 more\r\n\r\n"},
        {L"Die Sicherung konnte nicht starten:\r\n\r\nZiel nicht verf\u00FCgbar: /media/usb/Backup ist leer und "
         L"liegt nicht mehr auf dem Laufwerk des letzten Laufs. Ist das Laufwerk angeschlossen?\r\n",
         L"The backup could not start:\r\n\r\nTarget not available: /media/usb/Backup is empty and no longer on "
         L"the drive of the last run. Is the drive connected?\r\n"},
        {L"Abgleichsstand passt nicht zu den Ordnern: dieser Lauf l\u00F6scht nichts",
         L"The sync state does not match these folders: this run deletes nothing"},
        {L"1 Konflikt: beide Fassungen behalten\r\n\r\nx/a.txt\r\n    beide Fassungen in Quelle und Ziel "
         L"behalten, die der Quelle unter diesem Namen, die des Ziels als x/a (Konflikt 2026-12-17).txt\r\n\r\n",
         L"1 conflict: both versions kept\r\n\r\nx/a.txt\r\n    both versions kept in source and target, the "
         L"source's under this name, the target's as x/a (Konflikt 2026-12-17).txt\r\n\r\n"},
        {L"Die Sicherung wurde abgebrochen: 1 geplanter Vorgang wurde nicht ausgef\u00FChrt.",
         L"The backup was aborted: 1 planned operation was not done."},
    };
    const velm::RunRecord* runs[] = {&failed,    &aborted,  &plainAbort, &many,
                                     &unplugged, &setAside, &conflict,   &abortedOne};
    for (std::size_t k = 0; k < std::size(runs); ++k)
      EXPECT_EQ(FormatRunDetails(*runs[k]).GetStdString(), cases[k][german ? 0 : 1]) << k << (german ? " de" : " en");
  }
}

// A run that the program's end cut off says so in both languages, in the
// column and the details.
TEST(HistoryRows, AnInterruptedRunSaysThatTheProgramEndedDuringIt) {
  velm::RunRecord r = MakeRun(1);
  r.aborted = true;
  r.interrupted = true;
  for (bool german : {true, false}) {
    kvtest::LanguageScope lang(german);
    EXPECT_EQ(FormatHistoryRow(HistoryRow{0, r}, L"x")[4], CString(german ? L"Unterbrochen" : L"Interrupted"));
    EXPECT_EQ(FormatRunDetails(r).GetStdString(),
              german ? L"Die Sicherung wurde unterbrochen: Das Programm endete w\u00E4hrend des Laufs (beendet oder "
                       L"abgest\u00FCrzt). Der n\u00E4chste Lauf holt nach, was fehlt."
                     : L"The backup was interrupted: the program ended during the run (closed or crashed). The next "
                       L"run catches up on what is missing.");
  }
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

  // A folder that could not be read is named as a folder, under its own heading.
  r.errors = {{5, L"privat", true}, {32, L"b.txt"}};
  const CString mixed = CString(L"These files could not be backed up:\r\n\r\nb.txt\r\n    ") +
                        CString(velm::ErrorText(32)) +
                        L"\r\n\r\nThese folders could not be backed up:\r\n\r\nprivat/\r\n    " +
                        CString(velm::ErrorText(5)) + L"\r\n\r\n";
  EXPECT_EQ(FormatRunDetails(r), mixed);
  r.errors = {{5, L"privat", true}};
  EXPECT_EQ(FormatRunDetails(r).Find(L"files"), -1) << FormatRunDetails(r).GetString();
}

// A held run says why it held, in the words of the preview, and never that
// all went well; a line kept before the cause was written still says that
// deletions were held.
TEST(HistoryRows, DetailsOfAHeldRunSayWhy) {
  const auto held = [](std::int32_t reason, std::uint64_t count, std::uint64_t seenSrc, std::uint64_t seenDst,
                       int mode) {
    velm::RunRecord r = MakeRun(1, 0, false, true);
    r.heldDeletes = count;
    r.guardReason = reason;
    r.guardSeen[0] = seenSrc;
    r.guardSeen[1] = seenDst;
    r.guardMaxFiles = 500;
    r.guardPercent = 50;
    r.mode = mode;
    return r;
  };
  struct Case {
    const char* what;
    velm::RunRecord run;
    const wchar_t* de;
    const wchar_t* en;
  } cases[] = {
      {"the source looks empty", held(3, 510, 0, 510, 0),
       L"L\u00F6schschutz: Der Quellordner ist leer, das Ziel enth\u00E4lt aber 510 Eintr\u00E4ge. Ist das Laufwerk "
       L"der "
       L"Quelle angeschlossen? Gel\u00F6scht w\u00FCrden 510 von 510 Eintr\u00E4gen im Ziel.",
       L"Delete guard: the source folder is empty, but the target holds 510 entries. Is the source drive connected? "
       L"510 of the target's 510 entries would be deleted."},
      {"two-way: the other side looks empty", held(3, 1043, 1043, 0, 2),
       L"L\u00F6schschutz: Der Zielordner ist leer, die Quelle enth\u00E4lt aber 1043 Eintr\u00E4ge. Ist das Laufwerk "
       L"des Ziels angeschlossen? Gel\u00F6scht w\u00FCrden 1043 von 1043 Eintr\u00E4gen in der Quelle.",
       L"Delete guard: the target folder is empty, but the source holds 1043 entries. Is the target drive connected? "
       L"1043 of the source's 1043 entries would be deleted."},
      {"over the count", held(1, 600, 10, 610, 0),
       L"L\u00F6schschutz: 600 Eintr\u00E4ge w\u00FCrden gel\u00F6scht, mehr als die 500, die er auf einmal "
       L"zul\u00E4sst.",
       L"Delete guard: 600 entries would be deleted, more than the 500 it allows at once."},
      {"over the share", held(2, 30, 10, 40, 0),
       L"L\u00F6schschutz: 30 von 40 Eintr\u00E4gen w\u00FCrden gel\u00F6scht, mehr als 50 %.",
       L"Delete guard: 30 of 40 entries would be deleted, more than 50 %."},
      {"an older line without the cause", held(0, 240, 0, 0, 0),
       L"L\u00F6schschutz: Die L\u00F6schungen wurden angehalten.", L"Delete guard: the deletions were held back."},
  };
  for (bool german : {true, false}) {
    kvtest::LanguageScope lang(german);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (german ? ", German" : ", English"));
      EXPECT_EQ(FormatRunDetails(c.run).GetStdString(), german ? c.de : c.en);
    }
  }
  // Held and with errors: the cause first, then the files.
  kvtest::LanguageScope english(false);
  velm::RunRecord both = held(1, 600, 10, 610, 0);
  both.failed = 1;
  both.errors = {{5, L"a.txt"}};
  const CString details = FormatRunDetails(both);
  EXPECT_EQ(details.Find(L"Delete guard: 600 entries"), 0) << details.GetString();
  EXPECT_GT(details.Find(L"These files could not be backed up:"), 0) << details.GetString();
}

}  // namespace

namespace {

// Eleven columns as a German list measures them: {heading, wrapped, cells}.
std::vector<HistoryColumnNeed> GermanNeeds() {
  return {{75, 0, 144},  {76, 0, 317}, {55, 0, 98}, {64, 0, 117}, {68, 0, 275}, {112, 62, 60},
          {122, 67, 60}, {92, 76, 60}, {52, 0, 50}, {51, 0, 79},  {51, 0, 85}};
}
int Sum(const std::vector<int>& v) {
  int t = 0;
  for (int w : v) t += w;
  return t;
}

}  // namespace

TEST(HistoryColumns, EveryColumnGetsItsNeedAndTheResultColumnTheRest) {
  std::vector<HistoryColumnNeed> needs = GermanNeeds();
  std::vector<int> want;
  for (const HistoryColumnNeed& n : needs) want.push_back(std::max(n.heading, n.cells));
  const int sum = Sum(want);
  for (const int extra : {200, 1, 0}) {
    const HistoryColumnFit fit = FitHistoryColumns(sum + extra, needs);
    ASSERT_EQ(fit.widths.size(), needs.size());
    EXPECT_FALSE(fit.twoLineHeadings) << extra;
    for (std::size_t i = 0; i < want.size(); ++i)
      EXPECT_EQ(fit.widths[i], want[i] + (static_cast<int>(i) == kHistoryResultColumn ? extra : 0))
          << extra << " " << i;
  }
}

// Narrower than the needs: headings wrap, then the name, mode and scope and
// the result give way in turn, a column never gets less than its heading,
// and the columns end at the list's edge. The time stamp, the counts, the
// data and the duration never give way: narrower still, the list scrolls
// sideways.
TEST(HistoryColumns, TooNarrowTheHeadingsWrapAndTheFreeTextsGiveWayInTurn) {
  const std::vector<HistoryColumnNeed> needs = GermanNeeds();
  std::vector<int> least;
  for (const HistoryColumnNeed& n : needs)
    least.push_back(n.headingWrapped ? std::min(n.heading, n.headingWrapped) : n.heading);
  // The counts' cells are narrower than their wrapped headings.
  std::vector<int> wrapped;
  for (const HistoryColumnNeed& n : needs)
    wrapped.push_back(std::max(n.headingWrapped ? n.headingWrapped : n.heading, n.cells));
  const int wrappedSum = Sum(wrapped);
  // Every free text down to its heading, the rest whole.
  std::vector<int> floor = wrapped;
  for (const std::size_t i : {1u, 2u, 3u, 4u}) floor[i] = least[i];
  const int floorSum = Sum(floor);
  const std::vector<int> numbers = {0, 5, 6, 7, 8, 9, 10};
  struct Case {
    int width;
    std::vector<int> whole;  // columns that keep their whole cells
    std::vector<int> cut;    // columns down to below their cells
    bool scrolls;            // the columns run past the list's edge
  } cases[] = {
      // The wrapped headings make room; what is left goes to the result.
      {wrappedSum + 10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {}, false},
      {wrappedSum, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {}, false},
      // The name gives way first.
      {wrappedSum - 100, {0, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {1}, false},
      // Then mode and scope, the wider first.
      {wrappedSum - 241 - 10, {0, 2, 4, 5, 6, 7, 8, 9, 10}, {1, 3}, false},
      // Then the result.
      {wrappedSum - 241 - 43 - 53 - 10, numbers, {1, 2, 3, 4}, false},
      {floorSum, numbers, {1, 2, 3, 4}, false},
      // Then nothing more: the time, counts, data and duration stay whole.
      {floorSum - 1, numbers, {1, 2, 3, 4}, true},
      {Sum(least) + 10, numbers, {1, 2, 3, 4}, true},
      {300, numbers, {1, 2, 3, 4}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    const HistoryColumnFit fit = FitHistoryColumns(c.width, needs);
    ASSERT_EQ(fit.widths.size(), needs.size());
    EXPECT_TRUE(fit.twoLineHeadings);
    if (c.scrolls) {
      EXPECT_EQ(fit.widths, floor) << "the free texts down to their headings, nothing else cut";
    } else {
      EXPECT_EQ(Sum(fit.widths), c.width) << "the columns end at the list's edge";
    }
    for (std::size_t i = 0; i < needs.size(); ++i) EXPECT_GE(fit.widths[i], least[i]) << "heading " << i << " cut";
    for (int i : c.whole)
      EXPECT_GE(fit.widths[static_cast<std::size_t>(i)], wrapped[static_cast<std::size_t>(i)]) << "column " << i;
    for (int i : c.cut)
      EXPECT_LT(fit.widths[static_cast<std::size_t>(i)], needs[static_cast<std::size_t>(i)].cells) << "column " << i;
  }
  // A group shares its cap: the shorter cells stay whole.
  const HistoryColumnFit some = FitHistoryColumns(wrappedSum - 241 - 10, needs);
  EXPECT_EQ(some.widths[2], 98);
  EXPECT_EQ(some.widths[3], 107);
  EXPECT_EQ(some.widths[1], 76) << "the name down to its heading";
  EXPECT_EQ(FitHistoryColumns(wrappedSum - 241 - 43 - 53 - 10, needs).widths[4], 265);
}

// A failed start's long reason in the result column gives way to the
// widest other result (its first floor) before any name is cut; below that
// the usual order holds, and the result is the last to go down to its heading.
TEST(HistoryColumns, AFailedStartsReasonGivesWayToTheOtherResultsBeforeTheNames) {
  std::vector<HistoryColumnNeed> needs = GermanNeeds();
  needs[kHistoryResultColumn].cells = 620;
  needs[kHistoryResultColumn].firstFloor = 190;
  std::vector<int> wrapped;
  for (const HistoryColumnNeed& n : needs)
    wrapped.push_back(std::max(n.headingWrapped ? n.headingWrapped : n.heading, n.cells));
  const int withDesignResult = Sum(wrapped) - 620 + 190;
  const struct {
    int width;
    int name;    // the backup name's column
    int result;  // the result's column
  } cases[] = {
      {Sum(wrapped), 317, 620},                          // room for all
      {withDesignResult + 130, 317, 320},                // only the result gives way
      {withDesignResult, 317, 190},                      // the result at its design width, the name whole
      {withDesignResult - 100, 217, 190},                // then the name
      {withDesignResult - 241 - 43 - 53 - 20, 76, 170},  // name, mode and scope at their headings: the result last
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    const HistoryColumnFit fit = FitHistoryColumns(c.width, needs);
    EXPECT_EQ(fit.widths[1], c.name);
    EXPECT_EQ(fit.widths[kHistoryResultColumn], c.result);
    EXPECT_EQ(Sum(fit.widths), c.width);
  }
}
