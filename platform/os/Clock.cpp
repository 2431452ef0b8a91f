#include "platform/os/Clock.h"

namespace kv::os {

namespace {

constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kTicksPerMs = 10000;
// Seconds between 1601-01-01 and 1970-01-01.
constexpr int64_t kEpochSeconds = static_cast<int64_t>(kFileTimeUnixEpoch / kTicksPerSecond);

// Division rounding towards minus infinity, for times before 1970.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

uint64_t TickCountMs() {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

uint64_t SystemTimeAsFileTime() {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  return FileTimeFromTimespec(ts);
}

int64_t NowUnixMs() {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

uint64_t FileTimeFromTimespec(const struct timespec& ts) {
  int64_t sec = static_cast<int64_t>(ts.tv_sec);
  if (sec < -kEpochSeconds) return 0;
  // Past year 30828 the value would overflow; no file system stores such times.
  constexpr int64_t kMaxSeconds = static_cast<int64_t>(UINT64_MAX / kTicksPerSecond) - kEpochSeconds - 1;
  if (sec > kMaxSeconds) return UINT64_MAX;
  return static_cast<uint64_t>(sec + kEpochSeconds) * kTicksPerSecond + static_cast<uint64_t>(ts.tv_nsec) / 100u;
}

struct timespec TimespecFromFileTime(uint64_t fileTime) {
  struct timespec ts {};
  ts.tv_sec = static_cast<time_t>(static_cast<int64_t>(fileTime / kTicksPerSecond) - kEpochSeconds);
  ts.tv_nsec = static_cast<long>((fileTime % kTicksPerSecond) * 100u);
  return ts;
}

uint64_t FileTimeFromUnixMs(int64_t unixMs) {
  constexpr int64_t kMinMs = -kEpochSeconds * 1000;
  if (unixMs < kMinMs) return 0;
  return static_cast<uint64_t>(unixMs - kMinMs) * kTicksPerMs;
}

int64_t UnixMsFromFileTime(uint64_t fileTime) {
  return static_cast<int64_t>(fileTime / kTicksPerMs) - kEpochSeconds * 1000;
}

bool LocalTimeFromUnixMs(int64_t unixMs, LocalTime& out) {
  time_t sec = static_cast<time_t>(FloorDiv(unixMs, 1000));
  int ms = static_cast<int>(unixMs - static_cast<int64_t>(sec) * 1000);
  struct tm tm {};
  if (!localtime_r(&sec, &tm)) return false;
  out.year = tm.tm_year + 1900;
  out.month = tm.tm_mon + 1;
  out.day = tm.tm_mday;
  out.hour = tm.tm_hour;
  out.minute = tm.tm_min;
  out.second = tm.tm_sec;
  out.millisecond = ms;
  out.weekday = tm.tm_wday;
  out.isDst = tm.tm_isdst > 0 ? 1 : 0;
  return true;
}

bool UnixMsFromLocalTime(const LocalTime& local, int64_t& unixMs) {
  struct tm tm {};
  tm.tm_year = local.year - 1900;
  tm.tm_mon = local.month - 1;
  tm.tm_mday = local.day;
  tm.tm_hour = local.hour;
  tm.tm_min = local.minute;
  tm.tm_sec = local.second;
  tm.tm_isdst = -1;
  // mktime returns -1 both for an error and for 1969-12-31 23:59:59 UTC; a
  // field it filled in tells the two apart.
  tm.tm_wday = -1;
  time_t sec = mktime(&tm);
  if (sec == static_cast<time_t>(-1) && tm.tm_wday == -1) return false;
  unixMs = static_cast<int64_t>(sec) * 1000 + local.millisecond;
  return true;
}

void RefreshTimeZone() { tzset(); }

}  // namespace kv::os
