#include "pages/DisplayFormat.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <limits>
#include <string>

#include "PagesTestSupport.h"

namespace {

using kvtest::ZoneScope;

// Milliseconds since 1970 of a UTC date and time.
std::int64_t UtcMs(int year, int month, int day, int hour, int minute, int second, int ms = 0) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  return static_cast<std::int64_t>(::timegm(&tm)) * 1000 + ms;
}

}  // namespace

TEST(FormatSize, StepsUnitsAndRounding) {
  struct Case {
    std::uint64_t bytes;
    const wchar_t* text;
  } cases[] = {
      {0, L"0 B"},
      {1, L"1 B"},
      {1023, L"1023 B"},
      {1024, L"1.0 KB"},
      {1536, L"1.5 KB"},
      {1048575, L"1024.0 KB"},  // unit from the exact count, number rounded in the text
      {1048576, L"1.0 MB"},
      {1572864, L"1.5 MB"},
      {1073741823, L"1024.0 MB"},
      {1073741824, L"1.00 GB"},
      {1610612736, L"1.50 GB"},
      {5ull << 40, L"5120.00 GB"},  // no unit above GB
      {(1ull << 63) + 1, L"8589934592.00 GB"},  // above the signed range: still positive
      {std::numeric_limits<std::uint64_t>::max(), L"17179869184.00 GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatSize(c.bytes), CString(c.text)) << c.bytes;
}

TEST(FormatDateTime, LocalTimeOfItsOwnDateWithMillisecondsDropped) {
  ZoneScope berlin("Europe/Berlin");
  struct Case {
    std::int64_t ms;
    const wchar_t* text;
  } cases[] = {
      {0, L"-"},
      {-1, L"-"},
      {std::numeric_limits<std::int64_t>::min(), L"-"},
      {1, L"01.01.1970 01:00:00"},  // the epoch in winter time
      {UtcMs(2025, 3, 5, 13, 7, 9), L"05.03.2025 14:07:09"},
      {UtcMs(2025, 3, 5, 13, 7, 9, 999), L"05.03.2025 14:07:09"},  // dropped, not rounded
      // A January run keeps its winter offset, a July run its summer one,
      // whatever the date of today is.
      {UtcMs(2025, 1, 15, 12, 0, 0), L"15.01.2025 13:00:00"},
      {UtcMs(2025, 7, 15, 12, 0, 0), L"15.07.2025 14:00:00"},
      // Both sides of the change to summer time (30.03.2025 01:00 UTC).
      {UtcMs(2025, 3, 30, 0, 59, 59), L"30.03.2025 01:59:59"},
      {UtcMs(2025, 3, 30, 1, 0, 0), L"30.03.2025 03:00:00"},
      {UtcMs(2024, 12, 31, 23, 30, 5), L"01.01.2025 00:30:05"},  // the local date rolls over
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDateTime(c.ms), CString(c.text)) << c.ms;
}

TEST(FormatDateTime, FollowsTheZoneInForce) {
  const std::int64_t t = UtcMs(2025, 7, 15, 12, 0, 0);
  struct Case {
    const char* zone;
    const wchar_t* text;
  } cases[] = {
      {"UTC", L"15.07.2025 12:00:00"},
      {"Europe/Berlin", L"15.07.2025 14:00:00"},
      {"America/New_York", L"15.07.2025 08:00:00"},
      {"Asia/Kolkata", L"15.07.2025 17:30:00"},
  };
  for (const auto& c : cases) {
    ZoneScope zone(c.zone);
    EXPECT_EQ(FormatDateTime(t), CString(c.text)) << c.zone;
  }
  // West of Greenwich the first millisecond after the epoch is still 1969.
  ZoneScope newYork("America/New_York");
  EXPECT_EQ(FormatDateTime(1), CString(L"31.12.1969 19:00:00"));
}

TEST(FormatDuration, MillisecondsSecondsAndMinutes) {
  struct Case {
    std::int64_t ms;
    const wchar_t* text;
  } cases[] = {
      {std::numeric_limits<std::int64_t>::min(), L"0 ms"},
      {-5, L"0 ms"},
      {0, L"0 ms"},
      {999, L"999 ms"},
      {1000, L"1.0 s"},
      {1099, L"1.0 s"},
      {1999, L"1.9 s"},  // tenths truncated
      {59999, L"59.9 s"},
      {60000, L"1:00 min"},
      {61500, L"1:01 min"},
      {119999, L"1:59 min"},
      {7200000, L"120:00 min"},  // minutes are not folded into hours
      {std::numeric_limits<std::int64_t>::max(), L"153722867280912:55 min"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.ms), CString(c.text)) << c.ms;
}
