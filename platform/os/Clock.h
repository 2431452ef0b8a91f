#pragma once
// Clocks and time conversions. Inside the program, file times are FILETIME
// values (100-ns ticks since 1601-01-01 UTC), shown and stored points in time
// are milliseconds since 1970-01-01 UTC, and waits use the monotonic clock.
#include <time.h>

#include <cstdint>

namespace kv::os {

// 100-ns ticks between 1601-01-01 and 1970-01-01.
inline constexpr uint64_t kFileTimeUnixEpoch = 116444736000000000ULL;

// Monotonic milliseconds (unaffected by changes of the wall clock).
uint64_t TickCountMs();
// Wall clock as a FILETIME value.
uint64_t SystemTimeAsFileTime();
// Wall clock in milliseconds since 1970 (negative before 1970).
int64_t NowUnixMs();

// timespec <-> FILETIME. Nanoseconds are truncated to 100-ns ticks; times
// before 1601 give 0.
uint64_t FileTimeFromTimespec(const struct timespec& ts);
struct timespec TimespecFromFileTime(uint64_t fileTime);
// Milliseconds since 1970 <-> FILETIME (sub-millisecond ticks are dropped,
// rounding towards the past).
uint64_t FileTimeFromUnixMs(int64_t unixMs);
int64_t UnixMsFromFileTime(uint64_t fileTime);

// A point in time broken down in the local time zone.
struct LocalTime {
  int year = 1970;      // e.g. 2024
  int month = 1;        // 1..12
  int day = 1;          // 1..31
  int hour = 0;         // 0..23
  int minute = 0;       // 0..59
  int second = 0;       // 0..60
  int millisecond = 0;  // 0..999
  int weekday = 0;      // 0 = Sunday .. 6 = Saturday
  int isDst = -1;       // 1 summer time, 0 standard time, -1 unknown
};

// Breaks down unixMs in the local time zone. False when the time cannot be represented.
bool LocalTimeFromUnixMs(int64_t unixMs, LocalTime& out);
// The reverse: year..millisecond are read (out-of-range fields are
// normalised, so day 32 is the next month's first); weekday is ignored and
// the zone decides summer time. A wall time that a summer-time jump skips
// maps to the corresponding time after the jump; one that occurs twice maps
// to one of the two. False when the time cannot be represented.
bool UnixMsFromLocalTime(const LocalTime& local, int64_t& unixMs);

// Re-reads the time-zone setting (TZ, /etc/localtime) after it changed.
void RefreshTimeZone();

}  // namespace kv::os
