#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>

#include "ArchiveTestSupport.h"
#include "platform/mfc/DateTime.h"

namespace {

struct Civil {
  int y, mo, d, h, mi, s;
};

void ExpectFields(const COleDateTime& t, const Civil& c) {
  ASSERT_EQ(t.GetStatus(), COleDateTime::valid);
  EXPECT_EQ(t.GetYear(), c.y);
  EXPECT_EQ(t.GetMonth(), c.mo);
  EXPECT_EQ(t.GetDay(), c.d);
  EXPECT_EQ(t.GetHour(), c.h);
  EXPECT_EQ(t.GetMinute(), c.mi);
  EXPECT_EQ(t.GetSecond(), c.s);
}

}  // namespace

TEST(DateTime, ValuesAreDaysSince30December1899) {
  struct Case {
    Civil civil;
    double value;
    int weekday;  // 1 Sunday .. 7 Saturday
    int yearDay;
  } cases[] = {
      {{1899, 12, 30, 0, 0, 0}, 0.0, 7, 364},
      {{1899, 12, 30, 18, 0, 0}, 0.75, 7, 364},
      {{1899, 12, 31, 0, 0, 0}, 1.0, 1, 365},
      {{1900, 3, 1, 0, 0, 0}, 61.0, 5, 60},         // 1900 is no leap year
      {{1899, 12, 29, 6, 0, 0}, -1.25, 6, 363},     // the fraction still counts forwards
      {{1600, 2, 29, 12, 0, 0}, -109512.5, 3, 60},  // 1600 is a leap year
      {{2000, 2, 29, 23, 59, 59}, 36585.0 + 86399.0 / 86400, 3, 60},
      {{2024, 12, 31, 8, 15, 30}, 45657.0 + (8 * 3600 + 15 * 60 + 30) / 86400.0, 3, 366},
      {{100, 1, 1, 0, 0, 0}, -657434.0, 6, 1},
      {{9999, 12, 31, 23, 59, 59}, 2958465.0 + 86399.0 / 86400, 6, 365},
  };
  for (const auto& c : cases) {
    const COleDateTime made(c.civil.y, c.civil.mo, c.civil.d, c.civil.h, c.civil.mi, c.civil.s);
    EXPECT_NEAR(made.m_dt, c.value, 1e-9) << c.civil.y << "-" << c.civil.mo << "-" << c.civil.d;
    const COleDateTime read(c.value);
    ExpectFields(read, c.civil);
    EXPECT_EQ(read.GetDayOfWeek(), c.weekday) << c.value;
    EXPECT_EQ(read.GetDayOfYear(), c.yearDay) << c.value;
  }
  // Fractions round to the nearest second, also into the next day.
  ExpectFields(COleDateTime(1.0 - 0.4 / 86400), {1899, 12, 31, 0, 0, 0});
  ExpectFields(COleDateTime(0.5 + 0.6 / 86400), {1899, 12, 30, 12, 0, 1});
}

TEST(DateTime, InvalidFieldsAndValuesAndOtherStatuses) {
  const Civil bad[] = {{2023, 2, 29, 0, 0, 0}, {2024, 4, 31, 0, 0, 0}, {99, 12, 31, 0, 0, 0},  {10000, 1, 1, 0, 0, 0},
                       {2024, 0, 1, 0, 0, 0},  {2024, 1, 1, 24, 0, 0}, {2024, 1, 1, 0, 60, 0}, {2024, 1, 1, 0, 0, -1}};
  for (const Civil& c : bad) {
    COleDateTime t(2020, 5, 5, 0, 0, 0);
    EXPECT_EQ(t.SetDateTime(c.y, c.mo, c.d, c.h, c.mi, c.s), 1);
    EXPECT_EQ(t.GetStatus(), COleDateTime::invalid);
    EXPECT_EQ(t.GetDay(), -1);
    EXPECT_TRUE(t.Format(L"%d.%m.%Y").IsEmpty());
  }
  for (double v : {-657435.0, 2958466.0, std::nan(""), std::numeric_limits<double>::infinity(), 1e300})
    EXPECT_EQ(COleDateTime(v).GetStatus(), COleDateTime::invalid) << v;

  COleDateTime t;
  EXPECT_EQ(t.SetDate(2024, 3, 5), 0);
  ExpectFields(t, {2024, 3, 5, 0, 0, 0});
  EXPECT_EQ(t.SetTime(13, 14, 15), 0);
  ExpectFields(t, {1899, 12, 30, 13, 14, 15});
  t.SetStatus(COleDateTime::null);
  EXPECT_EQ(t.GetHour(), -1);
  EXPECT_TRUE(t.Format(L"%H").IsEmpty());
}

TEST(DateTime, ArithmeticAndComparisonFollowTheCalendar) {
  const COleDateTime before(1899, 12, 29, 18, 0, 0);  // -1.75
  ExpectFields(before + COleDateTimeSpan(0, 12, 0, 0), {1899, 12, 30, 6, 0, 0});
  ExpectFields(COleDateTime(2024, 3, 1, 0, 0, 0) - COleDateTimeSpan(1, 0, 0, 0), {2024, 2, 29, 0, 0, 0});
  EXPECT_NEAR((COleDateTime(1899, 12, 31, 0, 0, 0) - before).GetTotalHours(), 30.0, 1e-6);
  EXPECT_TRUE(COleDateTime(1899, 12, 29, 6, 0, 0) < before);
  EXPECT_TRUE(COleDateTime(2024, 1, 2, 0, 0, 0) > COleDateTime(2024, 1, 1, 23, 59, 59));
  EXPECT_TRUE(COleDateTime(2024, 1, 1, 0, 0, 0) == COleDateTime(45292.0));
  EXPECT_TRUE(COleDateTime(2024, 1, 1, 0, 0, 0) <= COleDateTime(45292.0));
  COleDateTime end(9999, 12, 31, 23, 59, 59);
  end += COleDateTimeSpan(0, 0, 0, 1);
  EXPECT_EQ(end.GetStatus(), COleDateTime::invalid);
  COleDateTimeSpan badSpan(1.0);
  badSpan.SetStatus(COleDateTimeSpan::invalid);
  EXPECT_EQ((COleDateTime(2024, 1, 1, 0, 0, 0) + badSpan).GetStatus(), COleDateTime::invalid);
}

TEST(DateTime, FormatsWithStrftimeCodes) {
  const COleDateTime t(2024, 3, 5, 14, 7, 9);  // a Tuesday
  struct Case {
    const wchar_t* format;
    const wchar_t* text;
  } cases[] = {
      {L"%d.%m.%Y", L"05.03.2024"},
      {L"%#d.%#m.%y", L"5.3.24"},
      {L"%H:%M:%S", L"14:07:09"},
      {L"%I %p", L"02 PM"},
      {L"%a %A %b %B", L"Tue Tuesday Mar March"},
      {L"%j %U %W %w", L"065 09 10 2"},
      {L"[%e]", L"[ 5]"},
      {L"%x %X", L"03/05/24 14:07:09"},
      {L"%c", L"03/05/24 14:07:09"},
      {L"%#x", L"Tuesday, March 5, 2024"},
      {L"100%% %Q %z%Z|", L"100% %Q |"},
      {L"Datum: %Y-%m-%d %", L"Datum: 2024-03-05 %"},
      {L"", L""},
  };
  for (const Case& c : cases) EXPECT_EQ(t.Format(c.format).GetStdString(), c.text) << c.format;
  EXPECT_EQ(COleDateTime(2024, 1, 1, 0, 30, 0).Format(L"%I:%M %p").GetStdString(), L"12:30 AM");
  EXPECT_EQ(COleDateTime(150, 7, 4, 0, 0, 0).Format(L"%Y|%#Y").GetStdString(), L"0150|150");
  EXPECT_TRUE(t.Format(nullptr).IsEmpty());
}

TEST(DateTime, CurrentTimeIsTheLocalClockInWholeSeconds) {
  const std::time_t before = std::time(nullptr);
  const COleDateTime now = COleDateTime::GetCurrentTime();
  std::tm local{};
  localtime_r(&before, &local);
  ASSERT_EQ(now.GetStatus(), COleDateTime::valid);
  const COleDateTime expected(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                              local.tm_sec > 59 ? 59 : local.tm_sec);
  EXPECT_NEAR((now - expected).GetTotalSeconds(), 0.0, 2.0);
  const double seconds = (now.m_dt - std::floor(now.m_dt)) * 86400;
  EXPECT_NEAR(seconds, std::round(seconds), 1e-4);
}

TEST(DateTime, ArchiveFormIsStatusThenDouble) {
  const COleDateTime t(2024, 3, 5, 14, 30, 0);
  COleDateTime nullDate;
  nullDate.SetStatus(COleDateTime::null);
  const Bytes bytes = Stored([&](CArchive& ar) { ar << t << nullDate; });
  ASSERT_EQ(bytes.size(), 24u);
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 4), (Bytes{0, 0, 0, 0}));
  double stored = 0;
  std::memcpy(&stored, bytes.data() + 4, 8);
  EXPECT_EQ(stored, t.m_dt);
  EXPECT_EQ(Bytes(bytes.begin() + 12, bytes.begin() + 16), (Bytes{2, 0, 0, 0}));

  LoadingArchive in(bytes);
  COleDateTime back;
  COleDateTime backNull;
  in.ar >> back >> backNull;
  ExpectFields(back, {2024, 3, 5, 14, 30, 0});  // the time of day survives
  EXPECT_EQ(backNull.GetStatus(), COleDateTime::null);
}

TEST(DateTime, ArchiveReaderDistrustsStatusAndValue) {
  auto record = [](LONG status, double value) { return Stored([&](CArchive& ar) { ar << status << value; }); };
  struct Case {
    LONG status;
    double value;
    COleDateTime::DateTimeStatus expected;
  } cases[] = {
      {0, 45000.5, COleDateTime::valid},    {0, 1e9, COleDateTime::invalid}, {0, std::nan(""), COleDateTime::invalid},
      {1, 45000.5, COleDateTime::invalid},  {2, 0, COleDateTime::null},      {7, 45000.5, COleDateTime::invalid},
      {-5, 45000.5, COleDateTime::invalid},
  };
  for (const Case& c : cases) {
    LoadingArchive in(record(c.status, c.value));
    COleDateTime d;
    in.ar >> d;
    EXPECT_EQ(d.GetStatus(), c.expected) << c.status << " " << c.value;
    EXPECT_TRUE(std::isfinite(d.m_dt));
  }
  LoadingArchive truncated(Bytes{0, 0, 0, 0, 1, 2, 3});
  COleDateTime d;
  EXPECT_EQ(ArchiveCause([&] { truncated.ar >> d; }), CArchiveException::endOfFile);
}
