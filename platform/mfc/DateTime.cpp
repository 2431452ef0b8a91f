#include "platform/mfc/DateTime.h"

#include <cmath>
#include <cstdint>

#include "platform/mfc/Archive.h"
#include "platform/os/Clock.h"

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

constexpr bool IsLeap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

constexpr int kDaysBeforeMonth[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};

// Days before 1 January of year y, counted from 1 January of year 1 (y >= 1).
constexpr std::int64_t DaysBeforeYear(std::int64_t y) {
  const std::int64_t p = y - 1;
  return 365 * p + p / 4 - p / 100 + p / 400;
}

// Day number of a date: 1 January of year 1 is day 1.
constexpr std::int64_t DayNumber(std::int64_t y, int m, int d) {
  return DaysBeforeYear(y) + kDaysBeforeMonth[m - 1] + (m > 2 && IsLeap(y) ? 1 : 0) + d;
}

constexpr std::int64_t kEpoch = DayNumber(1899, 12, 30);  // DATE 0
constexpr std::int64_t kMinDay = DayNumber(100, 1, 1) - kEpoch;
constexpr std::int64_t kMaxDay = DayNumber(9999, 12, 31) - kEpoch;
constexpr std::int64_t kMinSeconds = kMinDay * kSecondsPerDay;
constexpr std::int64_t kMaxSeconds = kMaxDay * kSecondsPerDay + kSecondsPerDay - 1;

int DaysInMonth(std::int64_t y, int m) {
  return kDaysBeforeMonth[m] - kDaysBeforeMonth[m - 1] + (m == 2 && IsLeap(y) ? 1 : 0);
}

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if (a % b != 0 && ((a < 0) != (b < 0))) --q;
  return q;
}

// Year, month, day and day of the year of a day number (>= 1).
void CivilFromDayNumber(std::int64_t n, int& year, int& month, int& day, int& yearDay) {
  std::int64_t y = n * 400 / 146097 + 1;
  while (y > 1 && DaysBeforeYear(y) >= n) --y;
  while (DaysBeforeYear(y + 1) < n) ++y;
  const int doy = static_cast<int>(n - DaysBeforeYear(y));  // 1-based
  const int leap = IsLeap(y) ? 1 : 0;
  int m = 12;
  while (m > 1 && doy <= kDaysBeforeMonth[m - 1] + (m > 2 ? leap : 0)) --m;
  year = static_cast<int>(y);
  month = m;
  day = doy - kDaysBeforeMonth[m - 1] - (m > 2 ? leap : 0);
  yearDay = doy;
}

// The value as seconds on one straight line: the encoding runs whole days
// backwards before 1899 but the time of day forwards.
bool ToLinearSeconds(DATE dt, std::int64_t& seconds) {
  if (!std::isfinite(dt)) return false;
  const double whole = std::trunc(dt);
  if (whole < static_cast<double>(kMinDay - 1) || whole > static_cast<double>(kMaxDay + 1)) return false;
  const double fraction = std::fabs(dt - whole);
  seconds = static_cast<std::int64_t>(whole) * kSecondsPerDay + std::llround(fraction * kSecondsPerDay);
  return seconds >= kMinSeconds && seconds <= kMaxSeconds;
}

DATE FromLinearSeconds(std::int64_t seconds) {
  const std::int64_t day = FloorDiv(seconds, kSecondsPerDay);
  const double fraction = static_cast<double>(seconds - day * kSecondsPerDay) / kSecondsPerDay;
  return day >= 0 ? static_cast<double>(day) + fraction : static_cast<double>(day) - fraction;
}

double LinearDays(DATE dt) {
  const double whole = std::trunc(dt);
  return whole + std::fabs(dt - whole);
}

const wchar_t* const kDayNames[7] = {L"Sunday",   L"Monday", L"Tuesday", L"Wednesday",
                                     L"Thursday", L"Friday", L"Saturday"};
const wchar_t* const kMonthNames[12] = {L"January", L"February", L"March",     L"April",   L"May",      L"June",
                                        L"July",    L"August",   L"September", L"October", L"November", L"December"};

}  // namespace

COleDateTimeSpan::COleDateTimeSpan(double dblSpanSrc) : m_span(dblSpanSrc) {
  if (!std::isfinite(dblSpanSrc)) m_status = invalid;
}

COleDateTimeSpan::COleDateTimeSpan(LONG lDays, int nHours, int nMins, int nSecs)
    : m_span(static_cast<double>(lDays) + (nHours * 3600.0 + nMins * 60.0 + nSecs) / kSecondsPerDay) {}

COleDateTime::COleDateTime(DATE dtSrc) : m_dt(dtSrc) {
  std::int64_t seconds = 0;
  if (!ToLinearSeconds(dtSrc, seconds)) m_status = invalid;
}

COleDateTime::COleDateTime(int nYear, int nMonth, int nDay, int nHour, int nMin, int nSec) {
  SetDateTime(nYear, nMonth, nDay, nHour, nMin, nSec);
}

COleDateTime COleDateTime::GetCurrentTime() {
  kv::os::LocalTime now;
  if (!kv::os::LocalTimeFromUnixMs(kv::os::NowUnixMs(), now)) {
    COleDateTime failed;
    failed.SetStatus(invalid);
    return failed;
  }
  // A leap second is shown as the last second of its minute.
  return COleDateTime(now.year, now.month, now.day, now.hour, now.minute, now.second > 59 ? 59 : now.second);
}

int COleDateTime::SetDateTime(int nYear, int nMonth, int nDay, int nHour, int nMin, int nSec) {
  if (nYear < 100 || nYear > 9999 || nMonth < 1 || nMonth > 12 || nDay < 1 || nDay > DaysInMonth(nYear, nMonth) ||
      nHour < 0 || nHour > 23 || nMin < 0 || nMin > 59 || nSec < 0 || nSec > 59) {
    m_status = invalid;
    return 1;
  }
  const std::int64_t day = DayNumber(nYear, nMonth, nDay) - kEpoch;
  m_dt = FromLinearSeconds(day * kSecondsPerDay + nHour * 3600 + nMin * 60 + nSec);
  m_status = valid;
  return 0;
}

int COleDateTime::SetDate(int nYear, int nMonth, int nDay) { return SetDateTime(nYear, nMonth, nDay, 0, 0, 0); }

int COleDateTime::SetTime(int nHour, int nMin, int nSec) { return SetDateTime(1899, 12, 30, nHour, nMin, nSec); }

bool COleDateTime::GetFields(Fields& f) const {
  std::int64_t seconds = 0;
  if (m_status != valid || !ToLinearSeconds(m_dt, seconds)) return false;
  const std::int64_t day = FloorDiv(seconds, kSecondsPerDay);
  const auto secondOfDay = static_cast<int>(seconds - day * kSecondsPerDay);
  CivilFromDayNumber(day + kEpoch, f.year, f.month, f.day, f.yearDay);
  f.hour = secondOfDay / 3600;
  f.minute = secondOfDay / 60 % 60;
  f.second = secondOfDay % 60;
  // Day 0 was a Saturday (7).
  f.weekday = static_cast<int>(((day % 7) + 7 + 6) % 7) + 1;
  return true;
}

int COleDateTime::GetYear() const {
  Fields f{};
  return GetFields(f) ? f.year : -1;
}
int COleDateTime::GetMonth() const {
  Fields f{};
  return GetFields(f) ? f.month : -1;
}
int COleDateTime::GetDay() const {
  Fields f{};
  return GetFields(f) ? f.day : -1;
}
int COleDateTime::GetHour() const {
  Fields f{};
  return GetFields(f) ? f.hour : -1;
}
int COleDateTime::GetMinute() const {
  Fields f{};
  return GetFields(f) ? f.minute : -1;
}
int COleDateTime::GetSecond() const {
  Fields f{};
  return GetFields(f) ? f.second : -1;
}
int COleDateTime::GetDayOfWeek() const {
  Fields f{};
  return GetFields(f) ? f.weekday : -1;
}
int COleDateTime::GetDayOfYear() const {
  Fields f{};
  return GetFields(f) ? f.yearDay : -1;
}

CString COleDateTime::Format(LPCTSTR lpszFormat) const {
  Fields f{};
  if (!lpszFormat || !GetFields(f)) return CString();
  const int wday = f.weekday - 1;  // 0 = Sunday
  CString out;
  auto number = [&out](int value, int width, bool noPad) {
    if (noPad) {
      out.AppendFormat(L"%d", value);
    } else {
      out.AppendFormat(L"%0*d", width, value);
    }
  };
  for (const wchar_t* p = lpszFormat; *p; ++p) {
    if (*p != L'%') {
      out += *p;
      continue;
    }
    const wchar_t* start = p;
    bool noPad = false;
    if (p[1] == L'#') {
      noPad = true;
      ++p;
    }
    const wchar_t code = p[1];
    if (code == L'\0') {
      out += start;  // a lone '%' at the end stays as it is
      break;
    }
    ++p;
    switch (code) {
      case L'a':
        out.Append(kDayNames[wday], 3);
        break;
      case L'A':
        out += kDayNames[wday];
        break;
      case L'b':
        out.Append(kMonthNames[f.month - 1], 3);
        break;
      case L'B':
        out += kMonthNames[f.month - 1];
        break;
      case L'c':
        out += noPad ? Format(L"%A, %B %#d, %Y, %H:%M:%S") : Format(L"%m/%d/%y %H:%M:%S");
        break;
      case L'x':
        out += noPad ? Format(L"%A, %B %#d, %Y") : Format(L"%m/%d/%y");
        break;
      case L'X':
        out += Format(L"%H:%M:%S");
        break;
      case L'd':
        number(f.day, 2, noPad);
        break;
      case L'e':
        out.AppendFormat(noPad ? L"%d" : L"%2d", f.day);
        break;
      case L'H':
        number(f.hour, 2, noPad);
        break;
      case L'I':
        number(f.hour % 12 == 0 ? 12 : f.hour % 12, 2, noPad);
        break;
      case L'j':
        number(f.yearDay, 3, noPad);
        break;
      case L'm':
        number(f.month, 2, noPad);
        break;
      case L'M':
        number(f.minute, 2, noPad);
        break;
      case L'p':
        out += f.hour < 12 ? L"AM" : L"PM";
        break;
      case L'S':
        number(f.second, 2, noPad);
        break;
      case L'U':
        number((f.yearDay - 1 + 7 - wday) / 7, 2, noPad);
        break;
      case L'W':
        number((f.yearDay - 1 + 7 - (wday + 6) % 7) / 7, 2, noPad);
        break;
      case L'w':
        out.AppendFormat(L"%d", wday);
        break;
      case L'y':
        number(f.year % 100, 2, noPad);
        break;
      case L'Y':
        number(f.year, 4, noPad);
        break;
      case L'z':
      case L'Z':
        break;  // a DATE carries no time zone
      case L'%':
        out += L'%';
        break;
      default:
        out.Append(start, static_cast<int>(p - start + 1));
        break;
    }
  }
  return out;
}

COleDateTime COleDateTime::operator+(const COleDateTimeSpan& span) const {
  COleDateTime result;
  std::int64_t seconds = 0;
  const double delta = span.m_span * kSecondsPerDay;
  if (m_status != valid || span.m_status != COleDateTimeSpan::valid || !ToLinearSeconds(m_dt, seconds) ||
      !std::isfinite(delta) || std::fabs(delta) > static_cast<double>(kMaxSeconds - kMinSeconds)) {
    result.m_status = invalid;
    return result;
  }
  seconds += std::llround(delta);
  if (seconds < kMinSeconds || seconds > kMaxSeconds) {
    result.m_status = invalid;
    return result;
  }
  result.m_dt = FromLinearSeconds(seconds);
  return result;
}

COleDateTime COleDateTime::operator-(const COleDateTimeSpan& span) const {
  COleDateTimeSpan negated(-span.m_span);
  negated.m_status = span.m_status;
  return *this + negated;
}

COleDateTime& COleDateTime::operator+=(const COleDateTimeSpan& span) { return *this = *this + span; }
COleDateTime& COleDateTime::operator-=(const COleDateTimeSpan& span) { return *this = *this - span; }

COleDateTimeSpan COleDateTime::operator-(const COleDateTime& date) const {
  COleDateTimeSpan span(LinearDays(m_dt) - LinearDays(date.m_dt));
  if (m_status != valid || date.m_status != valid) span.m_status = COleDateTimeSpan::invalid;
  return span;
}

bool COleDateTime::operator==(const COleDateTime& date) const { return LinearDays(m_dt) == LinearDays(date.m_dt); }
bool COleDateTime::operator!=(const COleDateTime& date) const { return !(*this == date); }
bool COleDateTime::operator<(const COleDateTime& date) const { return LinearDays(m_dt) < LinearDays(date.m_dt); }
bool COleDateTime::operator>(const COleDateTime& date) const { return date < *this; }
bool COleDateTime::operator<=(const COleDateTime& date) const { return !(date < *this); }
bool COleDateTime::operator>=(const COleDateTime& date) const { return !(*this < date); }

CArchive& operator<<(CArchive& ar, const COleDateTime& date) {
  ar << static_cast<LONG>(date.m_status);
  ar << static_cast<double>(date.m_dt);
  return ar;
}

CArchive& operator>>(CArchive& ar, COleDateTime& date) {
  LONG status = 0;
  double value = 0;
  ar >> status >> value;
  if (!std::isfinite(value)) {
    value = 0;
    if (status == COleDateTime::valid) status = COleDateTime::invalid;
  }
  date.m_dt = value;
  switch (status) {
    case COleDateTime::valid: {
      std::int64_t seconds = 0;
      date.m_status = ToLinearSeconds(value, seconds) ? COleDateTime::valid : COleDateTime::invalid;
      break;
    }
    case COleDateTime::error:
    case COleDateTime::invalid:
    case COleDateTime::null:
      date.m_status = static_cast<COleDateTime::DateTimeStatus>(status);
      break;
    default:
      date.m_status = COleDateTime::invalid;
      break;
  }
  return ar;
}
