/*
 * Pins down how a date edit field turns typed text into a date and back. Text is read against a
 * locale and a fixed "now", then checked, stepped, rewritten on leaving or stored into a
 * COleDateTime. Most tests are tables of cases run through one function. The status of a date
 * (valid, null, invalid) matters as much as its value: an empty field and an unreadable one must
 * stay distinguishable along the whole path.
 */
#include "framework/ui/DateEditRules.h"

#include <gtest/gtest.h>

namespace {

COleDateTime Date(int y, int m, int d, int h = 0, int min = 0) { return COleDateTime(y, m, d, h, min, 0); }

// Changes only the status of a default date; the value underneath means nothing, so tests compare
// the status first.
COleDateTime Null() {
  COleDateTime date;
  date.SetStatus(COleDateTime::null);
  return date;
}

COleDateTime Invalid() {
  COleDateTime date;
  date.SetStatus(COleDateTime::invalid);
  return date;
}

class DateEditRulesTest : public ::testing::Test {
 protected:
  // Both members are const and no test reads the clock, so weekdays and distances come out the
  // same on any day.
  const CLocaleFormat de = GetLocaleFormat(L"de_DE.UTF-8");
  // Wednesday, 15 January 2025, in the morning.
  const COleDateTime now = Date(2025, 1, 15, 10, 30);
};

}  // namespace

TEST_F(DateEditRulesTest, ShownTextOfValidNullAndInvalidDates) {
  EXPECT_EQ(DateEditText(Date(2025, 1, 31), de), CString(L"31.01.2025"));
  EXPECT_EQ(DateEditText(Date(2025, 1, 31), GetLocaleFormat(L"en_US")), CString(L"01/31/2025"));
  EXPECT_EQ(DateEditText(Null(), de), CString());
  EXPECT_EQ(DateEditText(Invalid(), de), CString(kInvalidDatePlaceholder));
  // The line above uses the constant on both sides; this one fixes its actual characters.
  EXPECT_EQ(CString(kInvalidDatePlaceholder), CString(L"ää.ää.ääää"));
}

TEST_F(DateEditRulesTest, PatternLinesUpWithTheShownText) {
  EXPECT_EQ(GetDateEditPattern(Date(2025, 1, 5), de), CString(L"dd.mm.yyyy"));
  EXPECT_EQ(GetDateEditPattern(Date(2025, 1, 5), GetLocaleFormat(L"en_US")), CString(L"mm/dd/yyyy"));
  EXPECT_EQ(GetDateEditPattern(Date(2025, 1, 5), GetLocaleFormat(L"C")), CString(L"yyyy-mm-dd"));
  // The pattern has to follow the width of the shown day. With "d.mm.yyyy" index 2 is the month,
  // while in a fixed "dd.mm.yyyy" it would be the separator, and a caret there would step nothing.
  CLocaleFormat noZeros = de;
  noZeros.strDatePattern = L"%e.%m.%Y";
  EXPECT_EQ(GetDateEditPattern(Date(2025, 11, 5), noZeros), CString(L"d.mm.yyyy"));
  EXPECT_EQ(GetDateEditPattern(Date(2025, 11, 25), noZeros), CString(L"dd.mm.yyyy"));
}

TEST_F(DateEditRulesTest, StepMovesDayMonthOrYearAndMissingDaysBecomeInvalid) {
  struct Case {
    COleDateTime date;
    // A letter of the edit pattern selects the part. The separator '.' selects none, and the date
    // comes back unchanged.
    wchar_t part;
    int step;
    // A day that does not exist is not clamped to the month's end: 31 January plus one month is
    // invalid, not 28 February. 31 December 9999 is the last day COleDateTime can hold, so one
    // more is invalid too.
    COleDateTime expected;
  } cases[] = {
      {Date(2025, 1, 31), L'm', +1, Invalid()},  // 31 February does not exist
      {Date(2024, 2, 29), L'y', +1, Invalid()},
      {Date(2024, 3, 1), L'd', -1, Date(2024, 2, 29)},
      {Date(2024, 12, 31), L'd', +1, Date(2025, 1, 1)},
      {Date(2024, 12, 15), L'm', +1, Date(2025, 1, 15)},
      {Date(2025, 1, 15), L'm', -1, Date(2024, 12, 15)},
      {Date(2025, 1, 15), L'y', -1, Date(2024, 1, 15)},
      {Date(2025, 1, 15, 10, 30), L'd', +1, Date(2025, 1, 16, 10, 30)},
      {Date(2025, 1, 15), L'.', +1, Date(2025, 1, 15)},
      {Date(9999, 12, 31), L'd', +1, Invalid()},
  };
  for (const Case& c : cases) {
    const COleDateTime stepped = StepDate(c.date, c.part, c.step);
    ASSERT_EQ(stepped.GetStatus(), c.expected.GetStatus())
        << c.date.Format(L"%Y-%m-%d").GetString() << " " << static_cast<char>(c.part);
    // An invalid result may carry any value, so only valid ones are compared.
    if (stepped.GetStatus() == COleDateTime::valid) {
      EXPECT_EQ(stepped, c.expected) << c.date.Format(L"%Y-%m-%d").GetString() << " " << static_cast<char>(c.part);
    }
  }
  EXPECT_EQ(StepDate(Invalid(), L'd', +1).GetStatus(), COleDateTime::invalid);
  EXPECT_EQ(StepDate(Null(), L'd', +1).GetStatus(), COleDateTime::null);
}

TEST_F(DateEditRulesTest, KeysStepThePartAtTheCaret) {
  struct Case {
    const wchar_t* text;
    // The caret is a zero-based index into the shown text. In "31.01.2025" 3 and 4 are the month,
    // 2 is a separator and 10 lies behind the last digit.
    int caret, step;
    // True when the text could be read as a date, even if the result is the same text (caret on a
    // separator) or the placeholder (no such day).
    bool changed;
    const wchar_t* expected;
  } cases[] = {
      {L"31.01.2025", 3, +1, true, kInvalidDatePlaceholder},  // Down in the month
      {L"31.01.2025", 4, -1, true, L"31.12.2024"},            // Up in the month
      {L"29.02.2024", 6, +1, true, kInvalidDatePlaceholder},  // Down in the year
      {L"01.03.2024", 0, -1, true, L"29.02.2024"},            // Up in the day
      {L"01.03.2024", 2, -1, true, L"01.03.2024"},            // on the separator
      {L"01.03.2024", 10, -1, true, L"01.03.2024"},           // beyond the pattern
      {L"1.3.24", 0, +1, true, L"02.03.2024"},                // a short form is shown in full
      {kInvalidDatePlaceholder, 0, +1, false, L""},
      {L"", 0, +1, false, L""},
      {L"kein Datum", 0, +1, false, L""},
  };
  for (const Case& c : cases) {
    const DateStepResult r = StepDateText(c.text, c.caret, c.step, de, now);
    EXPECT_EQ(!!r.bChanged, c.changed) << CString(c.text).GetString();
    if (c.changed) {
      EXPECT_EQ(r.strText, CString(c.expected)) << CString(c.text).GetString();
    }
  }
  // The placeholder a step gave reads as no date at the next check.
  const DateCheck check = CheckDateText(StepDateText(L"31.01.2025", 3, +1, de, now).strText, de, now);
  EXPECT_FALSE(check.bValid);
  EXPECT_EQ(check.strTip, CString(L"Ungültiges Datum"));
}

TEST_F(DateEditRulesTest, WheelTowardsTheUserStepsForward) {
  // Only the sign counts, not the size of the turn; zero goes with the negative side, so the
  // border lies between 0 and 1.
  EXPECT_EQ(DateWheelStep(-120), +1);
  EXPECT_EQ(DateWheelStep(0), +1);
  EXPECT_EQ(DateWheelStep(1), -1);
  EXPECT_EQ(DateWheelStep(120), -1);
}

TEST_F(DateEditRulesTest, TipNamesWeekdayShortFormAndDistance) {
  struct Case {
    const wchar_t* text;
    bool valid;
    // Compared to the last blank. After the weekday comes the full date, but only if it was typed
    // in another form, then the distance in brackets, left out for today. "15.1.26" lies 365 days
    // after 15 January 2025, hence [+365].
    const wchar_t* tip;
  } cases[] = {
      {L"15.01.2025", true, L"Mi "},             // today: no distance
      {L"18.01.2025", true, L"Sa  [+3] "},       // typed in the short form
      {L"1401", true, L"Di, 14.01.2025 [-1] "},  // another form: the short form is named
      {L"+3", true, L"Sa, 18.01.2025 [+3] "},    // keeps the time of day, still three days
      {L"-1", true, L"Di, 14.01.2025 [-1] "},
      {L"15.1.26", true, L"Do, 15.01.2026 [+365] "},
      {L"31.04.2025", false, L"Ungültiges Datum"},  // no neighbouring day
      {L"kein Datum", false, L"Ungültiges Datum"},
      {kInvalidDatePlaceholder, false, L"Ungültiges Datum"},
      {L"  ", false, L"Ungültiges Datum"},  // blanks are not empty
      {L"", true, L""},                     // a field without a date
  };
  for (const Case& c : cases) {
    const DateCheck check = CheckDateText(c.text, de, now);
    EXPECT_EQ(!!check.bValid, c.valid) << CString(c.text).GetString();
    EXPECT_EQ(check.strTip, CString(c.tip)) << CString(c.text).GetString();
  }
}

TEST_F(DateEditRulesTest, DistanceCountsCalendarDays) {
  // Elapsed hours must not decide: 23:59 today is over 13 hours ahead yet gives 0, while 23:59
  // yesterday is under 11 hours back yet gives -1.
  EXPECT_EQ(DaysFromToday(Date(2025, 1, 15, 23, 59), now), 0);
  EXPECT_EQ(DaysFromToday(Date(2025, 1, 14, 23, 59), now), -1);
  EXPECT_EQ(DaysFromToday(Date(2025, 1, 14, 10, 30), now), -1);  // "-1" typed: now less one day
  EXPECT_EQ(DaysFromToday(Date(2025, 1, 14), now), -1);
  EXPECT_EQ(DaysFromToday(Date(2025, 1, 16), now), 1);
  // 366 because 29 February 2024 lies in between.
  EXPECT_EQ(DaysFromToday(Date(2024, 1, 15), now), -366);
}

TEST_F(DateEditRulesTest, LeavingRewritesTheDateAndKeepsAnEmptyFieldEmpty) {
  EXPECT_EQ(DateTextOnLeave(L"", de, now), CString());
  // Day and month alone take the year from now, here 2025.
  EXPECT_EQ(DateTextOnLeave(L"1401", de, now), CString(L"14.01.2025"));
  EXPECT_EQ(DateTextOnLeave(L"3.2.25", de, now), CString(L"03.02.2025"));
  EXPECT_EQ(DateTextOnLeave(L"kein Datum", de, now), CString(kInvalidDatePlaceholder));
  EXPECT_EQ(DateTextOnLeave(L" ", de, now), CString(kInvalidDatePlaceholder));
  EXPECT_EQ(TodayDateText(de, now), CString(L"15.01.2025"));
}

TEST_F(DateEditRulesTest, ExchangeLeavesAMissingDateMissingAndAnUnchangedDayUntouched) {
  EXPECT_EQ(DateTextForValue(Date(2025, 1, 31, 14, 22), de), CString(L"31.01.2025"));
  EXPECT_EQ(DateTextForValue(Null(), de), CString());
  // Unlike DateEditText, which shows the placeholder for an invalid date, a stored invalid date
  // opens as an empty field.
  EXPECT_EQ(DateTextForValue(Invalid(), de), CString());

  struct Case {
    const wchar_t* text;
    // The value before the exchange; it decides the outcome. Empty text leaves null as null but
    // turns a valid date invalid. Text naming the same day keeps the stored 14:22, while another
    // day replaces the value and starts at midnight.
    COleDateTime stored;
    COleDateTime::DateTimeStatus status;
    COleDateTime value;  // looked at when valid
  } cases[] = {
      {L"", Null(), COleDateTime::null, {}},
      {L"", Invalid(), COleDateTime::invalid, {}},
      {L"", Date(2025, 1, 31), COleDateTime::invalid, {}},
      {L"16.01.2025", Null(), COleDateTime::valid, Date(2025, 1, 16)},
      {L"31.01.2025", Date(2025, 1, 31, 14, 22), COleDateTime::valid, Date(2025, 1, 31, 14, 22)},
      {L"1.2.2025", Date(2025, 1, 31, 14, 22), COleDateTime::valid, Date(2025, 2, 1)},
      {L"kein Datum", Date(2025, 1, 31), COleDateTime::invalid, {}},
      {kInvalidDatePlaceholder, Null(), COleDateTime::invalid, {}},
  };
  for (const Case& c : cases) {
    // StoreDateText changes its argument in place, so each case works on a copy.
    COleDateTime date = c.stored;
    StoreDateText(c.text, date, de, now);
    ASSERT_EQ(date.GetStatus(), c.status) << CString(c.text).GetString();
    if (c.status == COleDateTime::valid) {
      EXPECT_EQ(date, c.value) << CString(c.text).GetString();
    }
  }
  // A valid date cleared by the user keeps its value under the invalid status.
  COleDateTime cleared = Date(2025, 1, 31);
  StoreDateText(L"", cleared, de, now);
  // Reads m_dt directly, since the table above compares values only under the valid status.
  EXPECT_EQ(cleared.m_dt, Date(2025, 1, 31).m_dt);
}
