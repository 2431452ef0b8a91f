#include "platform/os/Clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

using namespace kv::os;

namespace {

constexpr uint64_t kTicksPerSecond = 10000000;

// Sets TZ for one test and restores the previous zone afterwards.
class ZoneScope {
 public:
  explicit ZoneScope(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    RefreshTimeZone();
  }
  ~ZoneScope() {
    if (old_)
      setenv("TZ", old_->c_str(), 1);
    else
      unsetenv("TZ");
    RefreshTimeZone();
  }

 private:
  std::optional<std::string> old_;
};

// Central European time with its summer-time rule, without needing tzdata.
constexpr const char* kBerlin = "CET-1CEST,M3.5.0,M10.5.0/3";

}  // namespace

TEST(Clock, TimespecToFileTime) {
  struct Case {
    time_t sec;
    long nsec;
    uint64_t fileTime;
  } cases[] = {
      {0, 0, kFileTimeUnixEpoch},
      {0, 99, kFileTimeUnixEpoch},  // below one tick
      {1700000000, 123456789, kFileTimeUnixEpoch + 1700000000ULL * kTicksPerSecond + 1234567},
      {-1, 0, kFileTimeUnixEpoch - kTicksPerSecond},
      {-11644473600, 0, 0},  // 1601-01-01
      {-11644473601, 0, 0},  // before 1601: clamped
  };
  for (const auto& c : cases) {
    struct timespec ts {
      c.sec, c.nsec
    };
    EXPECT_EQ(FileTimeFromTimespec(ts), c.fileTime) << c.sec;
  }
  struct timespec back = TimespecFromFileTime(kFileTimeUnixEpoch + 1700000000ULL * kTicksPerSecond + 1234567);
  EXPECT_EQ(back.tv_sec, 1700000000);
  EXPECT_EQ(back.tv_nsec, 123456700);
  back = TimespecFromFileTime(kFileTimeUnixEpoch - 5);  // half a microsecond before 1970
  EXPECT_EQ(back.tv_sec, -1);
  EXPECT_EQ(back.tv_nsec, 999999500);
  EXPECT_EQ(FileTimeFromTimespec(back), kFileTimeUnixEpoch - 5);
}

TEST(Clock, UnixMillisecondsToFileTime) {
  EXPECT_EQ(FileTimeFromUnixMs(0), kFileTimeUnixEpoch);
  EXPECT_EQ(FileTimeFromUnixMs(-1), kFileTimeUnixEpoch - 10000);
  EXPECT_EQ(FileTimeFromUnixMs(-11644473600001LL), 0u);
  for (int64_t ms : {int64_t{0}, int64_t{-1}, int64_t{1}, int64_t{1719835200123}, int64_t{-86400000}}) {
    EXPECT_EQ(UnixMsFromFileTime(FileTimeFromUnixMs(ms)), ms) << ms;
  }
  // Sub-millisecond ticks are dropped, not rounded up.
  EXPECT_EQ(UnixMsFromFileTime(kFileTimeUnixEpoch + 9999), 0);
}

TEST(Clock, ClocksAdvanceAndAgree) {
  // Against the standard monotonic clock read around the same interval, so
  // that a loaded machine's long sleep does not count.
  const auto s0 = std::chrono::steady_clock::now();
  uint64_t t0 = TickCountMs();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  uint64_t t1 = TickCountMs();
  const auto s1 = std::chrono::steady_clock::now();
  EXPECT_GE(t1 - t0, 25u);
  EXPECT_LE(t1 - t0, static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(s1 - s0).count()) + 2);
  int64_t ms = NowUnixMs();
  int64_t fromFileTime = UnixMsFromFileTime(SystemTimeAsFileTime());
  EXPECT_LT(std::llabs(fromFileTime - ms), 1000);
  EXPECT_GT(ms, 1600000000000LL);  // after 2020
}

TEST(Clock, LocalTimeBreakdown) {
  ZoneScope zone(kBerlin);
  struct Case {
    int64_t unixMs;
    LocalTime want;
  } cases[] = {
      // 2024-07-01 12:00:00.250 UTC is 14:00 summer time, a Monday.
      {1719835200250, {2024, 7, 1, 14, 0, 0, 250, 1, 1}},
      // 2024-01-15 08:30 UTC is 09:30 standard time, a Monday.
      {1705307400000, {2024, 1, 15, 9, 30, 0, 0, 1, 0}},
      // One millisecond before 1970 in UTC, a Thursday.
      {-1, {1970, 1, 1, 0, 59, 59, 999, 4, 0}},
  };
  for (const auto& c : cases) {
    LocalTime lt;
    ASSERT_TRUE(LocalTimeFromUnixMs(c.unixMs, lt)) << c.unixMs;
    EXPECT_EQ(lt.year, c.want.year);
    EXPECT_EQ(lt.month, c.want.month);
    EXPECT_EQ(lt.day, c.want.day);
    EXPECT_EQ(lt.hour, c.want.hour) << c.unixMs;
    EXPECT_EQ(lt.minute, c.want.minute);
    EXPECT_EQ(lt.second, c.want.second);
    EXPECT_EQ(lt.millisecond, c.want.millisecond);
    EXPECT_EQ(lt.weekday, c.want.weekday);
    EXPECT_EQ(lt.isDst, c.want.isDst);
    int64_t back = 0;
    ASSERT_TRUE(UnixMsFromLocalTime(lt, back));
    EXPECT_EQ(back, c.unixMs);
  }
}

TEST(Clock, DailyTimeAcrossSummerTimeChanges) {
  ZoneScope zone(kBerlin);
  // 21:00 local on the days around the spring change (2024-03-31) is 23
  // hours apart, around the autumn change (2024-10-27) 25 hours.
  LocalTime lt;
  lt.year = 2024, lt.month = 3, lt.day = 30, lt.hour = 21;
  int64_t before = 0, after = 0;
  ASSERT_TRUE(UnixMsFromLocalTime(lt, before));
  lt.day = 31;
  ASSERT_TRUE(UnixMsFromLocalTime(lt, after));
  EXPECT_EQ(after - before, 23LL * 3600 * 1000);
  lt.month = 10, lt.day = 26;
  ASSERT_TRUE(UnixMsFromLocalTime(lt, before));
  lt.day = 27;
  ASSERT_TRUE(UnixMsFromLocalTime(lt, after));
  EXPECT_EQ(after - before, 25LL * 3600 * 1000);

  // A skipped wall time lands after the jump.
  lt = LocalTime{};
  lt.year = 2024, lt.month = 3, lt.day = 31, lt.hour = 2, lt.minute = 30;
  int64_t skipped = 0;
  ASSERT_TRUE(UnixMsFromLocalTime(lt, skipped));
  LocalTime shown;
  ASSERT_TRUE(LocalTimeFromUnixMs(skipped, shown));
  EXPECT_EQ(shown.hour, 3);
  EXPECT_EQ(shown.minute, 30);

  // Out-of-range fields are normalised: January 32nd is February 1st.
  lt = LocalTime{};
  lt.year = 2024, lt.month = 1, lt.day = 32, lt.hour = 12;
  int64_t feb = 0;
  ASSERT_TRUE(UnixMsFromLocalTime(lt, feb));
  ASSERT_TRUE(LocalTimeFromUnixMs(feb, shown));
  EXPECT_EQ(shown.month, 2);
  EXPECT_EQ(shown.day, 1);
  EXPECT_EQ(shown.weekday, 4);  // a Thursday
}

TEST(Clock, OneSecondBeforeEpochIsNotAnError) {
  ZoneScope zone("UTC0");
  LocalTime lt;
  lt.year = 1969, lt.month = 12, lt.day = 31, lt.hour = 23, lt.minute = 59, lt.second = 59;
  int64_t ms = 0;
  ASSERT_TRUE(UnixMsFromLocalTime(lt, ms));
  EXPECT_EQ(ms, -1000);
}
