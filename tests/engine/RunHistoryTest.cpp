/*
 * Checks how the record of a run becomes a line of text, how such lines are kept in a history file
 * for a pair of folders, and how they turn into a report in German or English. Records pass
 * through FormatRunLine and ParseRunLine, or through AppendRunRecord and LoadRunHistory with a
 * temporary folder between them, and are then compared as a whole. The report tests share the time
 * zone and the active language of the process, so their fixture sets and resets both. The last
 * tests cover histories that cannot be read and markers left behind by runs that did not end.
 */
#include "engine/RunHistory.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "engine/EngineTexts.h"
#include "engine/RunLock.h"
#include "engine/SyncState.h"
#include "platform/os/Clock.h"
#include "platform/os/Encoding.h"
#include "platform/os/Error.h"
#include "platform/os/FaultInjection.h"
#include "resources/ActiveResourceModule.h"
#include "support/TempDir.h"
#include "support/Unprivileged.h"

using namespace velm;
using kv::os::BytesToWide;
using kv::os::WideToBytes;
using kvtest::TempDir;

namespace {

const std::string kGoldenLog = std::string(KV_SOURCE_DIR) + "/tests/engine/golden/history.log";

MirrorPair Pair(std::wstring src, std::wstring dst) {
  MirrorPair p;
  p.src = std::move(src);
  p.dst = std::move(dst);
  return p;
}

// The other fields keep their defaults, so a test names just what matters to it, and a comparison
// of whole records still notices a stray value in the rest.
RunRecord MakeRun(int64_t startMs, int64_t endMs) {
  RunRecord r;
  r.startMs = startMs;
  r.endMs = endMs;
  return r;
}

// The runs of the golden file, oldest first.
std::vector<RunRecord> GoldenRuns() {
  RunRecord a = MakeRun(1718000000000, 1718000004500);
  a.fullScan = true;
  a.copied = 3;
  a.bytesCopied = 52428;
  a.errors = {{5, L"docs/locked.db"}};

  // The counts differ from one another, so two columns swapped in the line would show up against
  // the golden file.
  RunRecord b = MakeRun(1718000100000, 1718000175000);
  b.mode = 2;
  b.aborted = true;
  b.guardTripped = true;
  b.copied = 1;
  b.deleted = 2;
  b.skipped = 3;
  b.failed = 4;
  b.renamed = 5;
  b.versioned = 6;
  b.retries = 7;
  b.bytesCopied = 1073741824;
  b.heldDeletes = 120;
  // These paths strain the line format: tab, line feed and carriage return would break up fields
  // or lines if written raw, the backslash starts an escape, and the colon also separates code
  // from path. The byte FF is not valid UTF-8 and must still survive the way to wide characters
  // and back.
  b.errors = {{32, L"tab\there/x"},
              {2, L"line\nbreak\\back\r"},
              {5, L"gr\u00fc\u00dfe/\U0001F600"},
              {3, L""},
              {5, L"a:b"},
              {13, BytesToWide("\xFF.bin")},
              {-1, L"neg"}};

  // Start and end are equal and no count is set, which gives the shortest kind of line, without
  // error fields.
  RunRecord c = MakeRun(1718000200000, 1718000200000);
  c.mode = 1;
  return {a, b, c};
}

std::wstring HistoryPath(const TempDir& dir, const MirrorPair& pair) {
  return StateFilePath(dir.wpath(), pair, L".log");
}

std::string HistoryBytes(const TempDir& dir, const MirrorPair& pair) {
  return kvtest::ReadBytes(WideToBytes(HistoryPath(dir, pair)));
}

void WriteHistory(const TempDir& dir, const MirrorPair& pair, const std::string& bytes) {
  kvtest::WriteBytes(WideToBytes(HistoryPath(dir, pair)), bytes);
}

// Counts line feeds, so a last line without one would not be counted; the checks for 50 thus also
// require that the file ends with a line feed.
std::size_t CountLines(const std::string& text) {
  std::size_t n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

// Report tests run in a fixed time zone (a POSIX rule, so no zone database
// is needed) and restore the language and zone afterwards.
class RunReport : public ::testing::Test {
 protected:
  void SetUp() override {
    // The value is copied before setenv, which may invalidate the pointer from getenv. When TZ was
    // not set, oldTz_ stays empty, and TearDown removes the variable instead of setting it to an
    // empty text.
    if (const char* tz = getenv("TZ")) oldTz_ = tz;
    // The rule means UTC+1, and UTC+2 from the last Sunday in March to the last Sunday in October.
    // 1718000100 seconds is 06:15:00 UTC on 2024-06-10, so the reports show 08:15:00.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    kv::os::RefreshTimeZone();
    // A null module selects the German texts, as EnglishAndGerman confirms with IsGermanUI. Tests
    // that need English call UseEnglish themselves.
    SetActiveResourceModule(nullptr);
  }
  void TearDown() override {
    SetActiveResourceModule(nullptr);
    if (oldTz_)
      setenv("TZ", oldTz_->c_str(), 1);
    else
      unsetenv("TZ");
    kv::os::RefreshTimeZone();
  }
  static void UseEnglish() {
    CString error;
    const std::string path = std::string(KV_BINARY_DIR) + "/language/english.res";
    // A failed ASSERT leaves just this helper, not the test that called it; the test then goes on
    // in whatever language is active.
    ASSERT_TRUE(ActivateResourceModuleFile(CString(BytesToWide(path)), &error)) << WideToBytes(error.GetString());
    ASSERT_FALSE(IsGermanUI());
  }

 private:
  std::optional<std::string> oldTz_;
};

}  // namespace

TEST(RunHistoryFile, AppendWritesGoldenFileAndLoadReadsItBack) {
  TempDir dir;
  const MirrorPair pair = Pair(L"/home/u/Data", L"/media/usb/Backup");
  for (const RunRecord& r : GoldenRuns()) ASSERT_TRUE(AppendRunRecord(dir.wpath(), pair, r));
  EXPECT_EQ(HistoryBytes(dir, pair), kvtest::ReadBytes(kGoldenLog));

  // The vector starts with an unrelated run to show that loading replaces the content and does not
  // append to it.
  std::vector<RunRecord> loaded{MakeRun(1, 2)};
  ASSERT_TRUE(LoadRunHistory(dir.wpath(), pair, loaded));
  std::vector<RunRecord> expected = GoldenRuns();
  // The file holds the oldest run first, while LoadRunHistory returns the newest first, hence the
  // reversal.
  std::reverse(expected.begin(), expected.end());
  EXPECT_EQ(loaded, expected);
}

TEST(RunHistoryFile, TheFiftyFirstAppendDropsTheOldest) {
  TempDir dir;
  const MirrorPair pair = Pair(L"/a", L"/b");
  // A foreign line is carried along until it falls out, like the runs.
  WriteHistory(dir, pair, "not a run line\r\n\r\n");
  // The foreign line and 49 runs make exactly 50 lines: the empty line written above is dropped
  // and does not use up a place.
  for (int i = 1; i <= 49; ++i) ASSERT_TRUE(AppendRunRecord(dir.wpath(), pair, MakeRun(i, i)));
  std::string text = HistoryBytes(dir, pair);
  EXPECT_EQ(CountLines(text), 50u);
  // Fifteen characters are the 14 of the text and a line feed, so the carriage return of the
  // foreign line is gone after the rewrite.
  EXPECT_EQ(text.substr(0, 15), "not a run line\n");

  ASSERT_TRUE(AppendRunRecord(dir.wpath(), pair, MakeRun(50, 50)));
  text = HistoryBytes(dir, pair);
  EXPECT_EQ(CountLines(text), 50u);
  EXPECT_EQ(text.find("not a run line"), std::string::npos);

  ASSERT_TRUE(AppendRunRecord(dir.wpath(), pair, MakeRun(51, 51)));
  text = HistoryBytes(dir, pair);
  EXPECT_EQ(CountLines(text), 50u);
  // Run 51 has pushed out run 1, so the file now begins with the run that started at 2.
  EXPECT_EQ(text.substr(0, 5), "R1\t2\t");

  std::vector<RunRecord> runs;
  ASSERT_TRUE(LoadRunHistory(dir.wpath(), pair, runs));
  ASSERT_EQ(runs.size(), 50u);
  // Newest first: index 0 holds run 51 and index 49 holds run 2.
  for (std::size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i].startMs, static_cast<int64_t>(51 - i));
}

TEST(RunHistoryFile, EachPairHasItsOwnFile) {
  TempDir dir;
  // The source paths differ in case alone. They are two folders on a case-sensitive file system
  // and must not share a history.
  const MirrorPair upper = Pair(L"/data/A", L"/b");
  const MirrorPair lower = Pair(L"/data/a", L"/b");
  ASSERT_TRUE(AppendRunRecord(dir.wpath(), upper, MakeRun(1, 1)));
  ASSERT_TRUE(AppendRunRecord(dir.wpath(), lower, MakeRun(2, 2)));
  std::vector<RunRecord> a, b;
  ASSERT_TRUE(LoadRunHistory(dir.wpath(), upper, a));
  ASSERT_TRUE(LoadRunHistory(dir.wpath(), lower, b));
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(a[0].startMs, 1);
  EXPECT_EQ(b[0].startMs, 2);
}

TEST(RunHistoryFile, LineEndsAndEmptyLinesDoNotMatter) {
  TempDir dir;
  const MirrorPair plain = Pair(L"/p", L"/q");
  const MirrorPair crlf = Pair(L"/r", L"/s");
  const std::string a = "R1\t10\t20\t0\t1\t1\t0\t0\t0\t0\t0\t0\t5\t0\t2:x";
  const std::string b = "R1\t30\t40\t2\t0\t0\t1\t0\t0\t0\t0\t0\t0\t0";
  WriteHistory(dir, plain, a + "\n" + b + "\n");
  // The same two runs, with a byte order mark, empty lines in between and one carriage return too
  // many at the end. None of it may add a run or change a field.
  WriteHistory(dir, crlf, "\xEF\xBB\xBF\r\n" + a + "\r\n\r\n\n" + b + "\r\r\n");
  std::vector<RunRecord> x, y;
  ASSERT_TRUE(LoadRunHistory(dir.wpath(), plain, x));
  ASSERT_TRUE(LoadRunHistory(dir.wpath(), crlf, y));
  ASSERT_EQ(x.size(), 2u);
  EXPECT_EQ(x, y);
  // Line b comes last in the file and is therefore the first run loaded; the error 2:x belongs to
  // line a at index 1.
  EXPECT_EQ(x[0].startMs, 30);
  EXPECT_EQ(x[1].errors.size(), 1u);
}

TEST(RunHistoryFile, MissingFileAndFailedWrite) {
  TempDir dir;
  const MirrorPair pair = Pair(L"/a", L"/b");
  // Filled beforehand, because a failed load must also empty the vector; otherwise a caller could
  // show the runs of another pair.
  std::vector<RunRecord> runs{MakeRun(1, 1)};
  EXPECT_FALSE(LoadRunHistory(dir.wpath(), pair, runs));
  EXPECT_TRUE(runs.empty());

  // The first append creates the state folder.
  TempDir base;
  const std::wstring folder = base.wsub(L"state/deeper");
  ASSERT_TRUE(AppendRunRecord(folder, pair, MakeRun(1, 1)));
  const std::string before = kvtest::ReadBytes(WideToBytes(StateFilePath(folder, pair, L".log")));
  // A folder under the name of the temporary file makes the next write fail, even for root, whom
  // file permissions would not stop. The history itself must keep its bytes, since the new content
  // has not been completed.
  kvtest::MakeDirs(WideToBytes(StateFilePath(folder, pair, L".log.tmp")));
  EXPECT_FALSE(AppendRunRecord(folder, pair, MakeRun(2, 2)));
  EXPECT_EQ(kvtest::ReadBytes(WideToBytes(StateFilePath(folder, pair, L".log"))), before);
}

TEST(RunHistoryLine, ParseCases) {
  struct Case {
    const char* what;
    std::wstring line;
    bool ok;
    RunRecord expected;
  };
  // Builds an expected record from the defaults plus the edits of one case, so that each case
  // shows just the fields its line should change.
  auto rec = [](auto&& edit) {
    RunRecord r;
    edit(r);
    return r;
  };
  // Flags are a sum of bits: 1 full scan, 2 aborted, 4 guard tripped. So 6 sets the last two, and
  // 33 is 1 + 32, of which the 32 is ignored. A mode above the range is held to 2, as the line
  // with 7 shows. A missing field or a different tag rejects the line.
  const std::vector<Case> cases = {
      {"13 fields, no errors", L"R1\t1\t2\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0", true,
       rec([](RunRecord& r) { r.startMs = 1, r.endMs = 2; })},
      {"12 fields", L"R1\t1\t2\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0", false, {}},
      {"other tag", L"R2\t1\t2\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0", false, {}},
      {"tag with blank", L"R1 \t1\t2\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0", false, {}},
      {"mode 7 and flags 6", L"R1\t0\t0\t7\t6\t0\t0\t0\t0\t0\t0\t0\t0\t0", true,
       rec([](RunRecord& r) { r.mode = 2, r.aborted = true, r.guardTripped = true; })},
      {"flags: other bits ignored", L"R1\t0\t0\t1\t33\t0\t0\t0\t0\t0\t0\t0\t0\t0", true,
       rec([](RunRecord& r) { r.mode = 1, r.fullScan = true; })},
      {"could not start: aborted only to a reader without that flag",
       L"R1\t0\t0\t0\t11\t0\t0\t0\t0\t0\t0\t0\t0\t0\t161:", true, rec([](RunRecord& r) {
         // Flags 11 is 1 + 2 + 8. With bit 8 present the 2 beside it is not reported as aborted,
         // so that field stays false here.
         r.fullScan = true, r.startFailed = true, r.errors = {{161, L""}};
       })},
      {"named fields among the errors; unknown ones skipped",
       L"R1\t0\t0\t2\t2\t0\t0\t0\t0\t0\t0\t0\t0\t0\t5:x\tn=7\tk=3\tc=a.txt\tv=a (Konflikt).txt\tz=9\t"
       L"c=d/b\\\\c\tv=d/b\\\\c (Konflikt)\t3:y",
       true, rec([](RunRecord& r) {
         // Fields after the 13 fixed ones are told apart by their beginning: a number and a colon
         // is an error, n= fills notDone, k= fills conflicts, and a c= with the v= after it makes
         // one conflict copy. The unknown z= is skipped without losing the error 3:y behind it.
         r.mode = 2, r.aborted = true, r.notDone = 7, r.conflicts = 3;
         r.errors = {{5, L"x"}, {3, L"y"}};
         r.conflictCopies = {{L"a.txt", L"a (Konflikt).txt"}, {L"d/b\\c", L"d/b\\c (Konflikt)"}};
       })},
      {"numbers as the C library reads them",
       L"R1\t 12x\t\tabc\t0\t4294967297\t0\t0\t0\t0\t0\t0\t18446744073709551615\t7", true,
       rec([](RunRecord& r) { r.startMs = 12, r.copied = 1, r.bytesCopied = UINT64_MAX, r.heldDeletes = 7; })},
      {"error fields: colon in the path, no colon, empty, escapes",
       L"R1\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t5:a:b/c\tnocolon\t\t5:C:\\\\x\\\\y\t:x\t4294967295:", true,
       rec([](RunRecord& r) {
         // The first colon splits code from path, so a:b/c keeps its own colon. The field without
         // a colon and the empty one are dropped, a missing code reads as 0, and 4294967295
         // becomes -1 in 32 bits.
         r.errors = {{5, L"a:b/c"}, {5, L"C:\\x\\y"}, {0, L"x"}, {-1, L""}};
       })},
      {"a folder's path ends with a separator", L"R1\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t5:fotos/privat/\t5:/",
       true, rec([](RunRecord& r) {
         // The closing separator is taken off the path and becomes the folder flag. A path that is
         // nothing but the separator stays as it is, without the flag, since it would otherwise
         // end up empty.
         r.errors = {{5, L"fotos/privat", true}, {5, L"/"}};
       })},
      {"the other spelling after \\|, escapes on both sides",
       L"R1\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t536870914:d/case.txt\\|d/Case.txt\t536870914:a\\\\|b\\|c\\\\d|e",
       true, rec([](RunRecord& r) {
         // In the second field the doubled backslash is read first and gives one backslash, which
         // leaves the bar after it an ordinary character. The next backslash and bar are the
         // separator, so the path is a\|b and the other spelling c\d|e.
         r.errors = {{536870914, L"d/case.txt", false, L"d/Case.txt"}, {536870914, L"a\\|b", false, L"c\\d|e"}};
       })},
      {"unknown escape makes the line unusable", L"R1\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t5:C:\\x", false, {}},
  };
  for (const Case& c : cases) {
    RunRecord r;
    // A marker value that no case expects: an accepted line has to overwrite it, and a rejected
    // line has to leave the record alone.
    r.copied = 99;
    EXPECT_EQ(ParseRunLine(c.line, r), c.ok) << c.what;
    if (c.ok)
      EXPECT_EQ(r, c.expected) << c.what;
    else
      EXPECT_EQ(r.copied, 99) << c.what;  // untouched
  }
}

// An error's other spelling goes through the line and back whatever the
// names hold: bars, backslashes, tabs and colons.
TEST(RunHistoryLine, OtherSpellingRoundTrips) {
  RunRecord r;
  r.failed = 4;
  // The first name contains a backslash followed by a bar, the very pair that separates the two
  // spellings, so it survives only if the backslash is escaped. The last entry combines the folder
  // flag with another spelling.
  r.errors = {{536870914, L"a|b\\|c", false, L"A|B\\|C"},
              {5, L"x\tq:\\", false, L""},
              {536870914, L"\\", false, L"|"},
              {536870914, L"d/Sub", true, L"d/sub"}};
  RunRecord back;
  ASSERT_TRUE(ParseRunLine(FormatRunLine(r), back));
  EXPECT_EQ(back, r);
}

TEST(RunHistoryLine, WriterClampsNegativesAndBoundsErrors) {
  RunRecord r = MakeRun(-5, -1);
  r.mode = -3;
  r.copied = -1;
  r.retries = -7;
  // Negative times, mode and counts are all written as 0, so the line never holds a minus sign in
  // these fields.
  EXPECT_EQ(FormatRunLine(r), L"R1\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0");

  RunRecord many;
  // The code of each error is its index. The last one read back is then kMaxHistoryErrors - 1,
  // which proves that the first errors are kept and the five surplus ones at the end are dropped.
  for (std::size_t i = 0; i < kMaxHistoryErrors + 5; ++i) many.errors.push_back({static_cast<int32_t>(i), L"p"});
  RunRecord back;
  ASSERT_TRUE(ParseRunLine(FormatRunLine(many), back));
  EXPECT_EQ(back.errors.size(), kMaxHistoryErrors);
  EXPECT_EQ(back.errors.back().code, static_cast<int32_t>(kMaxHistoryErrors - 1));
}

TEST(RunHistoryLine, AFolderKeepsBeingAFolder) {
  RunRecord r;
  r.errors = {{5, L"fotos/privat", true}, {32, L"a.txt"}};
  // The folder flag has no field of its own; it travels as the separator at the end of the path,
  // while the file a.txt gets none.
  EXPECT_EQ(FormatRunLine(r), L"R1\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t5:fotos/privat/\t32:a.txt");
  RunRecord back;
  ASSERT_TRUE(ParseRunLine(FormatRunLine(r), back));
  EXPECT_EQ(back, r);
}

TEST(RunHistoryLine, NewFieldsAreWrittenAfterTheErrorsAndReadBack) {
  RunRecord r = MakeRun(1, 2);
  r.startFailed = true;
  r.errors = {{161, L""}};
  // Flags 10 is 2 + 8, although aborted was not set: the writer adds the 2 for readers that do not
  // know bit 8. Reading takes it back out, so the comparison below holds with aborted false.
  EXPECT_EQ(FormatRunLine(r), L"R1\t1\t2\t0\t10\t0\t0\t0\t0\t0\t0\t0\t0\t0\t161:");
  RunRecord back;
  ASSERT_TRUE(ParseRunLine(FormatRunLine(r), back));
  EXPECT_EQ(back, r);

  RunRecord a = MakeRun(1, 2);
  a.mode = 2;
  a.aborted = true;
  a.notDone = 12;
  a.conflicts = 2;
  a.stateMismatch = true;
  a.errors = {{5, L"x"}};
  a.conflictCopies = {{L"tab\there", L"tab\there (Konflikt 2026-12-17)"}};
  // The named fields follow the error, and those left at their defaults are not written at all.
  // Conflict copies come as a c= and v= pair, with tabs escaped as they are in error paths.
  EXPECT_EQ(FormatRunLine(a),
            L"R1\t1\t2\t2\t2\t0\t0\t0\t0\t0\t0\t0\t0\t0\t5:x\tn=12\tk=2\tm=1\tc=tab\\there\t"
            L"v=tab\\there (Konflikt 2026-12-17)");
  ASSERT_TRUE(ParseRunLine(FormatRunLine(a), back));
  EXPECT_EQ(back, a);

  // What was left out, a vanished file among it; a reader that knows no
  // "g=" ignores it.
  RunRecord l = MakeRun(1, 2);
  l.leftOut.links = 1;
  l.leftOut.vanished = 2;
  l.leftOut.names = {L"link", L"~a.tmp", L"~b.tmp"};
  // Each name gets an o= field of its own, in the order of the list, after the counts l= for links
  // and g= for vanished files.
  EXPECT_EQ(FormatRunLine(l), L"R1\t1\t2\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\tl=1\tg=2\to=link\to=~a.tmp\to=~b.tmp");
  ASSERT_TRUE(ParseRunLine(FormatRunLine(l), back));
  EXPECT_EQ(back, l);
}

// Why the guard held goes into the held run's line as named fields, which a
// reader that does not know them skips; a line without them (of an older
// version, or of a run nothing held) reads as no known reason.
TEST(RunHistoryLine, TheGuardsReasonAndItsNumbersGoThroughTheLine) {
  RunRecord held = MakeRun(1, 2);
  held.guardTripped = true;
  held.heldDeletes = 510;
  held.guardReason = 3;
  held.guardSeen[0] = 0;
  held.guardSeen[1] = 510;
  held.guardMaxFiles = 500;
  held.guardPercent = 50;
  const std::wstring line = FormatRunLine(held);
  // Once the guard has tripped, a zero is written too: a=0 is guardSeen[0]. The letters stand for
  // the reason (h), the two seen values (a and b), the file limit (x) and the percentage (y).
  EXPECT_EQ(line, L"R1\t1\t2\t0\t4\t0\t0\t0\t0\t0\t0\t0\t0\t510\th=3\ta=0\tb=510\tx=500\ty=50");
  RunRecord back;
  ASSERT_TRUE(ParseRunLine(line, back));
  EXPECT_EQ(back, held);

  // All three lines carry flag 4, so the guard counts as tripped even where no reason is given and
  // the numbers stay 0. The reason 9 is read as 3, and in the last line the named fields are found
  // behind an error.
  const struct {
    const char* what;
    std::wstring line;
    std::int32_t reason;
    std::uint64_t seen0, seen1;
  } cases[] = {
      {"an older line of a held run", L"R1\t1\t2\t0\t4\t0\t0\t0\t0\t0\t0\t0\t0\t510", 0, 0, 0},
      {"a reason beyond the known ones is held to the last",
       L"R1\t1\t2\t0\t4\t0\t0\t0\t0\t0\t0\t0\t0\t510\th=9\ta=7\tb=8", 3, 7, 8},
      {"the count's reason among errors", L"R1\t1\t2\t0\t4\t0\t0\t0\t1\t0\t0\t0\t0\t9\t5:x\th=1\ta=20\tb=30", 1, 20,
       30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RunRecord r;
    ASSERT_TRUE(ParseRunLine(c.line, r));
    EXPECT_TRUE(r.guardTripped);
    EXPECT_EQ(r.guardReason, c.reason);
    EXPECT_EQ(r.guardSeen[0], c.seen0);
    EXPECT_EQ(r.guardSeen[1], c.seen1);
  }

  // A run nothing held writes none of them.
  RunRecord plain = MakeRun(1, 2);
  // The reason alone is not enough: without guardTripped the writer leaves out the whole group.
  plain.guardReason = 3;
  EXPECT_EQ(FormatRunLine(plain), L"R1\t1\t2\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0");
}

TEST(RunHistoryLine, OverlongLineIsNoRunLine) {
  std::wstring line = L"R1\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t5:";
  // The part before the letters is a valid line, so the length is the sole ground for rejection.
  // The limit is exceeded by exactly the length of that part.
  line.append(kMaxHistoryLineLength, L'x');
  RunRecord r;
  EXPECT_FALSE(ParseRunLine(line, r));
}

TEST(RunHistoryRecord, FromStats) {
  // Every count has a different value, so a mix-up between two of them fails. The expected record
  // leaves times, mode and flags at their defaults, which the comparison checks as well; the
  // conversion does not fill them in.
  RunStats stats;
  stats.copied = 1;
  stats.deleted = 2;
  stats.failed = 3;
  stats.skipped = 4;
  stats.renamed = 5;
  stats.versioned = 6;
  stats.retries = 7;
  stats.bytesCopied = 8;
  stats.errors = {{5, L"a"}, {32, L"b/c"}};
  RunRecord expected;
  expected.copied = 1;
  expected.deleted = 2;
  expected.failed = 3;
  expected.skipped = 4;
  expected.renamed = 5;
  expected.versioned = 6;
  expected.retries = 7;
  expected.bytesCopied = 8;
  expected.errors = {{5, L"a"}, {32, L"b/c"}};
  EXPECT_EQ(RunRecordFromStats(stats), expected);
}

TEST_F(RunReport, DurationAndSizeWithTheSeparatorOfTheLanguage) {
  // An end before the start gives 0 s, and fractions of a second are cut off, so 59999 ms is 59 s.
  // 3725000 ms is 3725 s, or 62 minutes and 5 seconds, with no step to hours. The last span is
  // 2^64 - 1 ms, which does not fit into a signed 64-bit number, so the difference has to be taken
  // unsigned.
  const std::vector<std::pair<std::pair<int64_t, int64_t>, std::wstring>> durations = {
      {{1000, 500}, L"0 s"},     {{0, 999}, L"0 s"},           {{0, 59999}, L"59 s"},
      {{0, 60000}, L"1:00 min"}, {{0, 3725000}, L"62:05 min"}, {{INT64_MIN, INT64_MAX}, L"307445734561825:51 min"},
  };
  struct Size {
    uint64_t bytes;
    const wchar_t* german;
    const wchar_t* english;
  };
  // The unit is chosen from the exact byte count before rounding: 1048575 bytes is still below 1
  // MB and rounds to 1024.0 KB. KB and MB show one decimal place and GB shows two, so 3500 / 1024
  // = 3.418 becomes 3.4.
  const Size sizes[] = {
      {0, L"0 B", L"0 B"},
      {1023, L"1023 B", L"1023 B"},
      {1024, L"1,0 KB", L"1.0 KB"},
      {3500, L"3,4 KB", L"3.4 KB"},
      {1048575, L"1024,0 KB", L"1024.0 KB"},
      {1048576, L"1,0 MB", L"1.0 MB"},
      {1073741823, L"1024,0 MB", L"1024.0 MB"},
      {1073741824, L"1,00 GB", L"1.00 GB"},
      {1449551462ULL, L"1,35 GB", L"1.35 GB"},
      {5905580032ULL, L"5,50 GB", L"5.50 GB"},
  };
  for (const bool german : {true, false}) {
    if (german)
      SetActiveResourceModule(nullptr);
    else
      UseEnglish();
    for (const auto& [span, text] : durations) EXPECT_EQ(FormatRunDuration(span.first, span.second), text);
    for (const Size& c : sizes) EXPECT_EQ(FormatRunSize(c.bytes), german ? c.german : c.english) << c.bytes;
  }
}

// The counts of the report at 0, 1 and 2: singular exactly for one.
TEST_F(RunReport, CountsSingularExactlyForOne) {
  // A plain function pointer is enough for all three rows, because the lambda below captures
  // nothing and converts to one.
  struct Case {
    std::wstring (*text)(int32_t);
    const wchar_t* german[3];
    const wchar_t* english[3];
  } cases[] = {
      {ConflictCountText,
       {L"0 Konflikte: beide Fassungen behalten", L"1 Konflikt: beide Fassungen behalten",
        L"2 Konflikte: beide Fassungen behalten"},
       {L"0 conflicts: both versions kept", L"1 conflict: both versions kept", L"2 conflicts: both versions kept"}},
      {NotDoneText,
       {L"0 geplante Vorg\u00E4nge nicht ausgef\u00FChrt", L"1 geplanter Vorgang nicht ausgef\u00FChrt",
        L"2 geplante Vorg\u00E4nge nicht ausgef\u00FChrt"},
       {L"0 planned operations not done", L"1 planned operation not done", L"2 planned operations not done"}},
      // One error listed; the count says how many more the run had.
      {[](int32_t n) {
         // With one error listed and 1 + n failures, n remain unlisted. For n = 0 the text is
         // empty, so the report has nothing to add.
         RunRecord r;
         r.failed = 1 + n;
         r.errors = {{5, L"a"}};
         return MoreErrorsText(r);
       },
       {L"", L"\u2026 und 1 weiterer", L"\u2026 und 2 weitere"},
       {L"", L"\u2026 and 1 more", L"\u2026 and 2 more"}},
  };
  for (const bool german : {true, false}) {
    if (german)
      SetActiveResourceModule(nullptr);
    else
      UseEnglish();
    for (const Case& c : cases)
      for (int n = 0; n < 3; ++n) EXPECT_EQ(c.text(n), german ? c.german[n] : c.english[n]) << n;
  }
}

TEST_F(RunReport, EnglishAndGerman) {
  const std::vector<MirrorPair> pairs = {Pair(L"/home/u/Data", L"/media/usb/Backup"), Pair(L"/src2", L"/dst2"),
                                         Pair(L"/src3", L"/dst3")};
  // Worked example: an aborted run that copied 2 files of 3,500 bytes in
  // 75 s and failed once; then a guarded run with an error of a whole root.
  RunRecord aborted = MakeRun(1718000100000, 1718000175000);
  aborted.aborted = true;
  aborted.copied = 2;
  aborted.failed = 1;
  aborted.bytesCopied = 3500;
  aborted.errors = {{5, L"docs/locked.db"}};
  // The run takes 4500 ms, which the report shows as 4 s. It began 100 seconds before the aborted
  // one, at 08:13:20, and comes second because the lists are newest first.
  RunRecord guarded = MakeRun(1718000000000, 1718000004500);
  guarded.guardTripped = true;
  guarded.heldDeletes = 120;
  guarded.deleted = 1;
  guarded.skipped = 4;
  guarded.errors = {{3, L""}};
  const std::vector<std::vector<RunRecord>> runs = {{aborted, guarded}, {}};  // third pair has no entry

  // The language has to be switched before the expected text is built, since ErrorText gives its
  // result in the language active at the time of the call.
  UseEnglish();
  const std::wstring english =
      L"/home/u/Data => /media/usb/Backup\r\n"
      L"  2024-06-10 08:15:00: 2 copied, 0 deleted, 0 skipped, 1 failed (3.4 KB, 1:15 min)"
      L" \u00B7 Aborted\r\n"
      L"    ! docs/locked.db: " +
      ErrorText(5) +
      L"\r\n"
      L"  2024-06-10 08:13:20: 0 copied, 1 deleted, 4 skipped, 0 failed (0 B, 4 s)"
      L" \u00B7 Delete guard (120)\r\n"
      L"    ! : " +
      ErrorText(3) +
      L"\r\n"
      L"\r\n"
      L"/src2 => /dst2\r\n  (no entries)\r\n\r\n"
      L"/src3 => /dst3\r\n  (no entries)\r\n\r\n";
  EXPECT_EQ(FormatRunHistory(pairs, runs, false), english);

  const std::wstring englishProblems =
      L"/home/u/Data => /media/usb/Backup\r\n"
      L"  2024-06-10 08:15:00: 2 copied, 0 deleted, 0 skipped, 1 failed (3.4 KB, "
      L"1:15 min) \u00B7 Aborted\r\n"
      L"    ! docs/locked.db: " +
      ErrorText(5) +
      L"\r\n"
      L"\r\n"
      L"/src2 => /dst2\r\n  (no entries)\r\n\r\n"
      L"/src3 => /dst3\r\n  (no entries)\r\n\r\n";
  // The guarded run is filtered out although it lists an error: its failed count is 0 and it was
  // not aborted. Pairs without runs keep their heading under the filter.
  EXPECT_EQ(FormatRunHistory(pairs, runs, true), englishProblems);

  // Only the guarded run: it is no problem run, so the pair shows no entries.
  EXPECT_EQ(FormatRunHistory({pairs[0]}, {{guarded}}, true),
            L"/home/u/Data => /media/usb/Backup\r\n  (no entries)\r\n\r\n");

  SetActiveResourceModule(nullptr);
  ASSERT_TRUE(IsGermanUI());
  const std::wstring german =
      L"/home/u/Data => /media/usb/Backup\r\n"
      L"  2024-06-10 08:15:00: 2 kopiert, 0 gelöscht, 0 übersprungen, 1 Fehler (3,4 KB, "
      L"1:15 min) \u00B7 Abgebrochen\r\n"
      L"    ! docs/locked.db: " +
      ErrorText(5) +
      L"\r\n"
      L"  2024-06-10 08:13:20: 0 kopiert, 1 gelöscht, 4 übersprungen, 0 Fehler (0 B, 4 s)"
      L" \u00B7 Massenlösch-Bremse (120)\r\n"
      L"    ! : " +
      ErrorText(3) +
      L"\r\n"
      L"\r\n"
      L"/src2 => /dst2\r\n  (keine Einträge)\r\n\r\n"
      L"/src3 => /dst3\r\n  (keine Einträge)\r\n\r\n";
  EXPECT_EQ(FormatRunHistory(pairs, runs, false), german);
  // The error lines follow the language too.
  const std::wstring germanError = ErrorText(5);
  UseEnglish();
  EXPECT_NE(germanError, ErrorText(5));
}

// A run that could not start names its reason instead of files; an
// aborted run says what it left undone; a run with more failures than its
// record lists says how many more; conflicts name both versions' places.
TEST_F(RunReport, StartFailuresAbortsMoreErrorsAndConflicts) {
  RunRecord failed = MakeRun(1718000300000, 1718000300000);
  failed.startFailed = true;
  // This error has no path. It supplies the reason after "Failed:" in the line of the run and gets
  // no error line of its own.
  failed.errors = {{161, L""}};
  RunRecord aborted = MakeRun(1718000200000, 1718000205000);
  aborted.aborted = true;
  aborted.copied = 1;
  aborted.notDone = 3;
  RunRecord many = MakeRun(1718000100000, 1718000101000);
  // Ten of the 503 failures are listed, so the report must add that there are 493 more.
  many.failed = 503;
  for (int k = 0; k < 10; ++k) many.errors.push_back({5, L"f" + std::to_wstring(k)});
  RunRecord conflict = MakeRun(1718000000000, 1718000001000);
  conflict.mode = 2;
  conflict.copied = 3;
  conflict.conflicts = 1;
  conflict.conflictCopies = {{L"a.txt", L"a (Konflikt 2024-06-10).txt"}};
  // The mismatch is a note behind the conflict count. Neither of them makes this a problem run, as
  // the filtered report further down shows.
  conflict.stateMismatch = true;
  const std::vector<std::vector<RunRecord>> runs = {{failed, aborted, many, conflict}};
  UseEnglish();
  std::wstring errorLines;
  for (int k = 0; k < 10; ++k) errorLines += L"    ! f" + std::to_wstring(k) + L": " + ErrorText(5) + L"\r\n";
  const std::wstring english =
      L"/a => /b\r\n"
      L"  2024-06-10 08:18:20: 0 copied, 0 deleted, 0 skipped, 0 failed (0 B, 0 s) \u00B7 Failed: Source and target "
      L"must not be identical or nested.\r\n"
      L"  2024-06-10 08:16:40: 1 copied, 0 deleted, 0 skipped, 0 failed (0 B, 5 s) \u00B7 Aborted (3 planned "
      L"operations not done)\r\n"
      L"  2024-06-10 08:15:00: 0 copied, 0 deleted, 0 skipped, 503 failed (0 B, 1 s)\r\n" +
      errorLines +
      L"    \u2026 and 493 more\r\n"
      L"  2024-06-10 08:13:20: 3 copied, 0 deleted, 0 skipped, 0 failed (0 B, 1 s) \u00B7 1 conflict: both versions "
      L"kept \u00B7 The sync state does not match these folders: this run deletes nothing\r\n"
      L"    ~ a.txt: both versions kept in source and target, the source's under this name, the target's as a "
      L"(Konflikt 2024-06-10).txt\r\n"
      L"\r\n";
  EXPECT_EQ(FormatRunHistory({Pair(L"/a", L"/b")}, runs, false), english);
  // The filter keeps the run that could not start, not the one with only conflicts.
  const std::wstring problems = FormatRunHistory({Pair(L"/a", L"/b")}, runs, true);
  EXPECT_NE(problems.find(L"Failed: Source"), std::wstring::npos) << problems;
  EXPECT_NE(problems.find(L"and 493 more"), std::wstring::npos) << problems;
  // The word occurs only in the lines of the last run, so its absence shows that the whole run was
  // left out.
  EXPECT_EQ(problems.find(L"conflict"), std::wstring::npos) << problems;

  SetActiveResourceModule(nullptr);
  const std::wstring german = FormatRunHistory({Pair(L"/a", L"/b")}, runs, false);
  // Checks characteristic parts instead of the full text, whose layout the English comparison
  // above already covers.
  for (const wchar_t* part :
       {L"\u00B7 Fehlgeschlagen: Quelle und Ziel d\u00FCrfen nicht gleich sein oder ineinander liegen.",
        L"\u00B7 Abgebrochen (3 geplante Vorg\u00E4nge nicht ausgef\u00FChrt)", L"    \u2026 und 493 weitere\r\n",
        L"\u00B7 1 Konflikt: beide Fassungen behalten \u00B7 Abgleichsstand passt nicht zu den Ordnern: dieser Lauf "
        L"l\u00F6scht nichts\r\n",
        L"    ~ a.txt: beide Fassungen in Quelle und Ziel behalten"})
    EXPECT_NE(german.find(part), std::wstring::npos) << kv::os::ToUtf8(part) << "\n" << kv::os::ToUtf8(german);
}

TEST_F(RunReport, BothFlagsNegativeStartAndNoPairs) {
  UseEnglish();
  EXPECT_EQ(FormatRunHistory({}, {}, false), L"");
  RunRecord r = MakeRun(-10, 5000);  // start before 1970 shows as the epoch; duration from the raw values
  r.aborted = true;
  r.guardTripped = true;
  // The guard note comes before the abort note when a run has both. The epoch shows as 01:00:00
  // because the fixed zone is at UTC+1 in January.
  r.heldDeletes = 3;
  EXPECT_EQ(FormatRunHistory({Pair(L"/a", L"/b")}, {{r}}, false),
            L"/a => /b\r\n  1970-01-01 01:00:00: 0 copied, 0 deleted, 0 skipped, 0 failed (0 B, 5 s)"
            L" \u00B7 Delete guard (3) \u00B7 Aborted\r\n\r\n");
}

// A history that cannot be read is never replaced by a file that holds only
// the new run: it is kept aside beside itself, under a name that says so,
// and the new run's line says where, once. Where it cannot even be kept
// aside nothing is written, and the old file stays as it was.
TEST(RunHistoryFile, AHistoryThatCannotBeReadIsKeptAsideNotReplaced) {
  TempDir dir;
  const MirrorPair pair = Pair(L"/a", L"/b");
  const std::string path = WideToBytes(StateFilePath(dir.wpath(), pair, kHistorySuffix));
  ASSERT_TRUE(AppendRunRecord(dir.wpath(), pair, MakeRun(1, 1)));
  ASSERT_TRUE(AppendRunRecord(dir.wpath(), pair, MakeRun(2, 2)));
  const std::string before = HistoryBytes(dir, pair);

  {
    // A read error: the file is there but its content cannot be had.
    kv::os::FaultScope faults;
    // The error hits a file that exists and has content. That must not be taken for a missing
    // history, for which a fresh file would be the right answer.
    kv::os::ArmFault({kv::os::FaultOp::Read, kv::os::kErrIoDevice, 1, 1, L".log", L""});
    ASSERT_TRUE(AppendRunRecord(dir.wpath(), pair, MakeRun(3, 3)));
  }
  EXPECT_EQ(kvtest::ReadBytes(path + ".unreadable"), before);
  std::vector<RunRecord> runs;
  ASSERT_TRUE(LoadRunHistory(dir.wpath(), pair, runs));
  // The new file starts over with run 3; runs 1 and 2 are now in the file kept aside.
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].startMs, 3);
  ASSERT_EQ(runs[0].errors.size(), 1u);
  // The notice uses the error list of the new run, with the place of the old file as its path. It
  // does not count as a failed file, so failed stays 0.
  EXPECT_EQ(runs[0].errors[0].code, kHistoryKeptAsideError);
  EXPECT_EQ(runs[0].errors[0].path, BytesToWide(path + ".unreadable"));
  EXPECT_EQ(runs[0].failed, 0);
  // Said once: the next run's line is an ordinary one.
  ASSERT_TRUE(AppendRunRecord(dir.wpath(), pair, MakeRun(4, 4)));
  ASSERT_TRUE(LoadRunHistory(dir.wpath(), pair, runs));
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_TRUE(runs[0].errors.empty());

  // Unreadable, and no new file can be written either: it stays as it is.
  const std::string readable = HistoryBytes(dir, pair);
  {
    kv::os::FaultScope faults;
    kv::os::ArmFault({kv::os::FaultOp::Open, kv::os::kErrAccessDenied, 1, kv::os::kFaultAlways, L".log", L""});
    EXPECT_FALSE(AppendRunRecord(dir.wpath(), pair, MakeRun(5, 5)));
    // The caller learns the reason through the last error, so the attempt to keep the file aside
    // must not leave a different code there.
    EXPECT_EQ(kv::os::GetLastError(), kv::os::kErrAccessDenied);
  }
  EXPECT_EQ(HistoryBytes(dir, pair), readable);
  EXPECT_FALSE(kvtest::Exists(path + ".unreadable.2"));

  // A second unreadable file does not replace the first one kept aside.
  const std::string second = HistoryBytes(dir, pair);
  {
    kv::os::FaultScope faults;
    kv::os::ArmFault({kv::os::FaultOp::Open, kv::os::kErrAccessDenied, 1, 1, L".log", L""});
    ASSERT_TRUE(AppendRunRecord(dir.wpath(), pair, MakeRun(5, 5)));
  }
  EXPECT_EQ(kvtest::ReadBytes(path + ".unreadable"), before);
  // The name is taken by now, so the next file gets a number. Replacing the first one would lose
  // runs 1 and 2 for good.
  EXPECT_EQ(kvtest::ReadBytes(path + ".unreadable.2"), second);

  // For an ordinary user: a file without read permission in a folder that
  // cannot be written stays as it is, and the append reports the failure.
  const std::string third = HistoryBytes(dir, pair);
  const std::string folder = path.substr(0, path.find_last_of('/'));
  // Root ignores permission bits, so the check has to run as an ordinary user. The function
  // reports its result as text, and an empty text means success.
  const std::string result = kvtest::RunUnprivileged(dir.path(), [&]() -> std::string {
    // Mode 0 prevents reading the file, and 0555 on the folder prevents renaming it or creating
    // another beside it, so both ways out are closed.
    if (::chmod(path.c_str(), 0) != 0 || ::chmod(folder.c_str(), 0555) != 0) return "chmod failed";
    const bool appended = AppendRunRecord(dir.wpath(), pair, MakeRun(6, 6));
    // The code is fetched before the permissions are restored, so that nothing in between can
    // replace it. They are restored before the results are judged, because the file has to be
    // readable again for the comparison at the end.
    const uint32_t code = kv::os::GetLastError();
    ::chmod(folder.c_str(), 0755);
    ::chmod(path.c_str(), 0644);
    if (appended) return "appended";
    if (code != kv::os::kErrAccessDenied) return "code " + std::to_string(code);
    return "";
  });
  EXPECT_EQ(result, "");
  EXPECT_EQ(HistoryBytes(dir, pair), third);
}

namespace {

// An interrupted run reads as aborted (flag 2) to a reader that does not
// know its own flag (16), and comes back as it was.
TEST(RunHistoryLine, AnInterruptedRunIsAlsoAborted) {
  RunRecord r = MakeRun(1000, 5000);
  r.mode = 1;
  r.aborted = true;
  r.interrupted = true;
  // Flags 18 is 2 + 16. Unlike a run that could not start, an interrupted one also reads back as
  // aborted.
  EXPECT_EQ(FormatRunLine(r), L"R1\t1000\t5000\t1\t18\t0\t0\t0\t0\t0\t0\t0\t0\t0");
  RunRecord back;
  ASSERT_TRUE(ParseRunLine(FormatRunLine(r), back));
  EXPECT_EQ(back, r);
  RunRecord onlyInterrupted = r;
  onlyInterrupted.aborted = false;
  // The writer adds the 2 by itself when just interrupted is set, so both records give the same
  // line.
  EXPECT_EQ(FormatRunLine(onlyInterrupted), FormatRunLine(r));
}

// A marker left by a run whose program died becomes one history row and
// goes; one whose run lock is held (another program runs that backup now)
// stays; a backup without a marker gets no row.
TEST(RunMarker, AMarkerWithoutItsRunBecomesAnInterruptedRow) {
  TempDir dir;
  MirrorOptions defaults;
  // Both the folder for markers and histories and the mode of the recorded row are taken from
  // these defaults; the jobs here set nothing but their pair.
  defaults.stateFolder = dir.wpath();
  defaults.mode = SyncMode::Update;
  std::vector<BackupJob> jobs(3);
  jobs[0].pair = Pair(L"/home/u/died", L"/media/b/1");
  jobs[1].pair = Pair(L"/home/u/running", L"/media/b/2");
  jobs[2].pair = Pair(L"/home/u/quiet", L"/media/b/3");
  const std::wstring marker0 = StateFilePath(dir.wpath(), jobs[0].pair, kRunMarkerSuffix);
  const std::wstring marker1 = StateFilePath(dir.wpath(), jobs[1].pair, kRunMarkerSuffix);
  ASSERT_TRUE(WriteRunMarker(dir.wpath(), jobs[0].pair, 1718000000000));
  ASSERT_TRUE(WriteRunMarker(dir.wpath(), jobs[1].pair, 1718000001000));
  struct stat st {};
  ASSERT_EQ(::stat(WideToBytes(marker0).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the marker names what is backed up";

  // Holds the lock of the second backup in place of another program. RecordInterruptedRuns must
  // find it taken and leave that marker alone, so it counts one row and not two.
  BackupRunLock other;
  ASSERT_EQ(other.Acquire(dir.wpath(), jobs[1].pair, 0, nullptr), RunLockResult::Locked);
  EXPECT_EQ(RecordInterruptedRuns(defaults, jobs), 1u);

  std::vector<RunRecord> runs;
  ASSERT_TRUE(LoadRunHistory(dir.wpath(), jobs[0].pair, runs));
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_TRUE(runs[0].interrupted);
  EXPECT_TRUE(runs[0].aborted);
  // The start comes from the marker. The true end is unknown, so the check asks only that it does
  // not lie before the start.
  EXPECT_EQ(runs[0].startMs, 1718000000000);
  EXPECT_GE(runs[0].endMs, runs[0].startMs);
  EXPECT_EQ(runs[0].mode, static_cast<int32_t>(SyncMode::Update));
  EXPECT_FALSE(kvtest::Exists(WideToBytes(marker0)));

  EXPECT_TRUE(kvtest::Exists(WideToBytes(marker1))) << "the marker of a run under way was taken";
  // A load that returns false means there is no history file, so not even an empty one was created
  // for the two other backups.
  EXPECT_FALSE(LoadRunHistory(dir.wpath(), jobs[1].pair, runs)) << "a history was written";
  EXPECT_FALSE(LoadRunHistory(dir.wpath(), jobs[2].pair, runs)) << "a history was written";

  // Once that run is gone without ending, its marker is a trace too; a
  // second start finds nothing more.
  other.Release();
  // The first call turns the marker of the second backup into a row and removes it, so the next
  // call finds none. The first backup still has its single row, which shows that no run is
  // recorded twice.
  EXPECT_EQ(RecordInterruptedRuns(defaults, jobs), 1u);
  EXPECT_EQ(RecordInterruptedRuns(defaults, jobs), 0u);
  ASSERT_TRUE(LoadRunHistory(dir.wpath(), jobs[0].pair, runs));
  EXPECT_EQ(runs.size(), 1u);
  RemoveRunMarker(dir.wpath(), jobs[2].pair);  // none there: nothing happens
}

}  // namespace
