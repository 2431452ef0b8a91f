// The engine's pure scheduling pieces: next timed run (also across
// summer-time changes), relative event paths, last-run text, battery state.
// ctest-label: threaded
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

#include "MirrorEngineTestSupport.h"
#include "engine/FsHelpers.h"
#include "engine/MirrorEngine.h"
#include "platform/os/Clock.h"
#include "platform/os/PowerSupply.h"
#include "support/TempDir.h"

using velm::MirrorOptions;
using velm::NextRunTime;
using velm::Schedule;

namespace {

// Milliseconds since 1970 of a UTC calendar time, independent of the code under test.
int64_t Utc(int y, int mo, int d, int h, int mi, int s = 0) {
  struct tm t {};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  // timegm reads the fields as UTC whatever TZ says; mktime would apply the zone the fixture sets
  // and shift the expected values by an hour or two.
  return static_cast<int64_t>(timegm(&t)) * 1000;
}

// Runs a test in Berlin local time. TZ belongs to the whole process, so a zone left behind would
// change later tests that work with local time.
class BerlinTime : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TZ");
    // Copied because the pointer from getenv may no longer be valid once setenv has run.
    if (old) saved_ = old;
    setenv("TZ", "Europe/Berlin", 1);
    // Follows each change of TZ, here and in TearDown; local-time functions may otherwise go on
    // using the zone already loaded.
    kv::os::RefreshTimeZone();
  }
  void TearDown() override {
    // An empty optional means TZ was not set at all, which differs from a TZ holding empty text,
    // so that case removes the variable.
    if (saved_)
      setenv("TZ", saved_->c_str(), 1);
    else
      unsetenv("TZ");
    kv::os::RefreshTimeZone();
  }
  std::optional<std::string> saved_;
};

MirrorOptions Daily(int minute) {
  MirrorOptions o;
  o.run = Schedule::Daily;
  o.dailyMinute = minute;
  return o;
}

MirrorOptions Interval(int minutes) {
  MirrorOptions o;
  o.run = Schedule::Interval;
  o.intervalMin = minutes;
  return o;
}

// In the first case the point is 21:00 CEST, or 19:00 UTC. The last run at 19:05 UTC on the 9th
// came after that day's point, so the next is 19:00 UTC on the 10th. Noon to noon takes 23 hours
// across the spring change (11:00 UTC to 10:00 UTC) and 25 across the autumn one. Minute 150 is
// 02:30, a time that 29 March lacks; it is due at 01:30 UTC, which the clock shows as 03:30.
TEST_F(BerlinTime, DailyNextRunFollowsLocalClock) {
  // Berlin: CET is UTC+1, CEST UTC+2; 2026-03-29 02:00 -> 03:00, 2026-10-25 03:00 -> 02:00.
  struct Case {
    const char* name;
    int minute;
    int64_t last;
    int64_t now;
    int64_t expected;  // -1: now
  } cases[] = {
      {"ran yesterday after the point, before today's point", 1260, Utc(2026, 6, 9, 19, 5), Utc(2026, 6, 10, 18, 0),
       Utc(2026, 6, 10, 19, 0)},
      {"yesterday's point was before the last run, today's missed", 1260, Utc(2026, 6, 9, 18, 55),
       Utc(2026, 6, 10, 19, 30), -1},
      {"minute 2000 counts as 23:59", 2000, Utc(2026, 6, 9, 21, 59, 30), Utc(2026, 6, 10, 12, 0),
       Utc(2026, 6, 10, 21, 59)},
      {"noon, across the spring change", 720, Utc(2026, 3, 28, 11, 0, 10), Utc(2026, 3, 28, 12, 0),
       Utc(2026, 3, 29, 10, 0)},
      {"noon, across the autumn change", 720, Utc(2026, 10, 24, 10, 0, 10), Utc(2026, 10, 24, 11, 0),
       Utc(2026, 10, 25, 11, 0)},
      {"noon, on the morning after the spring change", 720, Utc(2026, 3, 28, 11, 0, 10), Utc(2026, 3, 29, 6, 0),
       Utc(2026, 3, 29, 10, 0)},
      {"a point the spring change skips runs right after the jump", 150, Utc(2026, 3, 28, 1, 30, 10),
       Utc(2026, 3, 28, 4, 0), Utc(2026, 3, 29, 1, 30)},
      {"never ran", 720, 0, Utc(2026, 3, 28, 12, 0), -1},
      {"last run two days ago", 720, Utc(2026, 3, 26, 11, 0, 10), Utc(2026, 3, 28, 12, 0), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A missed or first run is due at the moment of the question, not at its past point, so these
    // rows take their expected value from now.
    int64_t expected = c.expected == -1 ? c.now : c.expected;
    EXPECT_EQ(NextRunTime(Daily(c.minute), c.last, c.now), expected);
  }
}

TEST_F(BerlinTime, IntervalCountsElapsedTimeAndOtherSchedulesHaveNoTimer) {
  // Sixty minutes are counted in elapsed time. Adding an hour to the local clock would land on
  // 02:30, which does not exist on this day.
  const int64_t last = Utc(2026, 3, 29, 0, 30);  // 01:30 CET, half an hour before the jump
  EXPECT_EQ(NextRunTime(Interval(60), last, last + 60000), Utc(2026, 3, 29, 1, 30));  // 03:30 CEST
  EXPECT_EQ(NextRunTime(Interval(60), last, last + 7200000), last + 7200000);         // overdue: now
  EXPECT_EQ(NextRunTime(Interval(0), last, last), last + 60000);                      // at least a minute
  EXPECT_EQ(NextRunTime(Interval(60), 0, last), last);                                // never ran
  for (Schedule s : {Schedule::Continuous, Schedule::Start, Schedule::Manual}) {
    MirrorOptions o;
    o.run = s;
    EXPECT_EQ(NextRunTime(o, last, last), 0);
  }
}

// A last run in the future beyond a minute's slack (a clock that was set
// back, a damaged file) is taken as no last run: the schedule's first run is
// due now, instead of waiting for that time to come. Within the slack it is
// an ordinary last run.
TEST_F(BerlinTime, LastRunInTheFutureCountsAsNone) {
  // This is 14:00 in Berlin, past the daily point of minute 720 (10:00 UTC). A last run 30 s ahead
  // therefore covers today's point, and the next is 10:00 UTC on the 11th.
  const int64_t now = Utc(2026, 6, 10, 12, 0);
  struct Case {
    const char* name;
    MirrorOptions options;
    // The slack includes exactly 60000 ms; 61000 is beyond it. The interval is added to an
    // accepted last run, so 30 s ahead with one minute gives now + 90000. The largest int64_t has
    // to be turned down before that addition, which would overflow.
    int64_t last;
    int64_t expected;
  } cases[] = {
      {"interval, a year ahead", Interval(1), Utc(2027, 6, 10, 12, 0), now},
      {"interval, the largest time", Interval(1), std::numeric_limits<int64_t>::max(), now},
      {"interval, 61 s ahead", Interval(1), now + 61000, now},
      {"interval, 30 s ahead: within the slack", Interval(1), now + 30000, now + 90000},
      {"interval, a minute ahead: within the slack", Interval(5), now + 60000, now + 360000},
      {"daily, a day ahead", Daily(720), Utc(2026, 6, 11, 12, 0), now},
      {"daily, 30 s ahead: today's point counts as done", Daily(720), now + 30000, Utc(2026, 6, 11, 10, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NextRunTime(c.options, c.last, now), c.expected);
  }
}

// Through the engine, with its wall clock set: a 1-minute interval backup
// whose last-run file lies in the future runs at start, and its run writes
// the true time back; a last run a minute ago in the past or within the
// slack arms the timer as before.
TEST(MirrorEngineSchedule, FutureLastRunFileDoesNotStopTheSchedule) {
  const int64_t now = Utc(2026, 6, 10, 12, 0);
  struct Case {
    const char* name;
    int64_t last;
    bool runsAtStart;
  } cases[] = {{"a year ahead", Utc(2027, 6, 10, 12, 0), true},
               {"two minutes ahead", now + 120000, true},
               {"30 s ahead", now + 30000, false},
               {"30 s ago", now - 30000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kvtest::TempDir dir;
    kvtest::MakeDirs(dir.sub("src"));
    kvtest::WriteBytes(dir.sub("src/a.txt"), "a");
    const velm::MirrorOptions defaults = kvtest::TestDefaults(dir);
    velm::MirrorPair pair = kvtest::MakePair(dir, Schedule::Interval);
    pair.intervalMin = 1;
    const std::wstring runFile = velm::StateFilePath(defaults.stateFolder, pair, L".run");
    ASSERT_TRUE(velm::WriteTextFileAtomic(runFile, std::to_wstring(c.last)));
    velm::EngineClock clock = kvtest::FastClock();
    // The wall clock stands still, so the time the run writes and the next due time can be
    // compared exactly.
    clock.wallMs = [now] { return now; };
    velm::MirrorEngine engine(clock);
    engine.SetPairs({pair}, defaults);
    ASSERT_TRUE(engine.Start());
    if (c.runsAtStart) {
      ASSERT_TRUE(kvtest::WaitForStatus(
          engine, 0, [](const velm::PairStatus& s) { return kvtest::IdleSynced(s); }, std::chrono::seconds(60)));
      EXPECT_EQ(kvtest::ReadBytes(dir.sub("dst/a.txt")), "a");
      std::wstring text;
      ASSERT_TRUE(velm::ReadTextFile(runFile, text));
      EXPECT_EQ(text, std::to_wstring(now));
      EXPECT_EQ(engine.GetStatus()[0].nextDueMs, now + 60000);
    } else {
      // With the clock frozen the due time stays ahead: now + 90000 for 30 s ahead, now + 30000
      // for 30 s ago. The timer cannot fire, so synced must still be false once it is armed.
      ASSERT_TRUE(kvtest::WaitForStatus(
          engine, 0, [&](const velm::PairStatus& s) { return s.nextDueMs == c.last + 60000; },
          std::chrono::seconds(60)));
      EXPECT_FALSE(engine.GetStatus()[0].synced);
    }
    engine.Stop();
  }
}

// The root matches by whole path components and by case, so /data/srcx and /data/Src do not match
// /data/src. Extra slashes after the root are dropped, while a backslash is an ordinary character.
// Empty text is the answer both for the root itself and for a path outside it, so a caller cannot
// tell the two apart.
TEST(MirrorEngineSchedule, RelativeSubPath) {
  struct Case {
    const wchar_t* root;
    const wchar_t* path;
    const wchar_t* expected;
  } cases[] = {
      {L"/data/src", L"/data/src/a/b.txt", L"a/b.txt"},
      {L"/data/src/", L"/data/src/a.txt", L"a.txt"},
      {L"/data/src", L"/data/src//a.txt", L"a.txt"},
      {L"/data/src", L"/data/src", L""},
      {L"/data/src", L"/data/src/", L""},
      {L"/data/src", L"/data/srcx/a.txt", L""},
      {L"/data/src", L"/other/a.txt", L""},
      {L"/data/Src", L"/data/src/a.txt", L""},
      {L"/data/src", L"/data/src/back\\slash", L"back\\slash"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << kv::os::ToUtf8(c.root) << " " << kv::os::ToUtf8(c.path));
    EXPECT_EQ(velm::RelativeSubPath(c.root, c.path), c.expected);
  }
}

// Reads a number as wcstoll does: leading white space and a sign are accepted, reading stops at
// the first character that does not fit, and values out of range end at the limits. Text without
// digits gives 0, which NextRunTime takes as never having run.
TEST(MirrorEngineSchedule, ParseLastRunText) {
  struct Case {
    const wchar_t* text;
    int64_t expected;
  } cases[] = {
      {L"1767225600000", 1767225600000},
      {L"  42\n", 42},
      {L"-17", -17},
      {L"+5", 5},
      {L"12abc", 12},
      {L"", 0},
      {L"abc", 0},
      {L"-", 0},
      {L"99999999999999999999999", INT64_MAX},
      {L"-9223372036854775808", INT64_MIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(kv::os::ToUtf8(c.text));
    EXPECT_EQ(velm::ParseLastRunText(c.text), c.expected);
  }
}

// Builds one supply folder in the layout of Linux's /sys/class/power_supply. A null online or
// present leaves that file out, which is not the same as writing 0.
void Supply(const kvtest::TempDir& dir, const std::string& name, const std::string& type, const char* online,
            const char* present = nullptr) {
  kvtest::MakeDirs(dir.sub(name));
  kvtest::WriteBytes(dir.sub(name + "/type"), type + "\n");
  if (online) kvtest::WriteBytes(dir.sub(name + "/online"), std::string(online) + "\n");
  if (present) kvtest::WriteBytes(dir.sub(name + "/present"), std::string(present) + "\n");
}

TEST(MirrorEngineSchedule, BatteryFromPowerSupplyClass) {
  struct Case {
    const char* name;
    std::function<void(const kvtest::TempDir&)> make;
    // True needs three things together: a battery that is present, at least one external supply
    // listed, and none of those online. A missing folder counts as not on battery.
    bool onBattery;
  } cases[] = {
      {"mains offline, battery present",
       [](const kvtest::TempDir& d) {
         Supply(d, "AC", "Mains", "0");
         Supply(d, "BAT0", "Battery", nullptr, "1");
       },
       true},
      {"mains online",
       [](const kvtest::TempDir& d) {
         Supply(d, "AC", "Mains", "1");
         Supply(d, "BAT0", "Battery", nullptr, "1");
       },
       false},
      {"USB-C supply online, mains offline",
       [](const kvtest::TempDir& d) {
         Supply(d, "AC", "Mains", "0");
         Supply(d, "ucsi", "USB", "1");
         Supply(d, "BAT0", "Battery", nullptr);
       },
       false},
      {"desktop: mains only", [](const kvtest::TempDir& d) { Supply(d, "AC", "Mains", "0"); }, false},
      {"battery bay empty",
       [](const kvtest::TempDir& d) {
         Supply(d, "AC", "Mains", "0");
         Supply(d, "BAT0", "Battery", nullptr, "0");
       },
       false},
      {"battery only, no external supply listed",
       [](const kvtest::TempDir& d) { Supply(d, "BAT0", "Battery", nullptr, "1"); }, false},
      {"nothing listed", [](const kvtest::TempDir&) {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kvtest::TempDir dir;
    c.make(dir);
    EXPECT_EQ(kv::os::IsOnBatteryPower(dir.path()), c.onBattery);
    EXPECT_EQ(velm::IsOnBattery(dir.path()), c.onBattery);
  }
  EXPECT_FALSE(kv::os::IsOnBatteryPower("/nonexistent/power_supply"));
}

}  // namespace
