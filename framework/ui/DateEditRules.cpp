/*
 * Reads typed text as dates, turns dates back into text, and steps the part of a date at the
 * caret. Typed text goes through ParseDateText, and a result that is not valid is never formatted
 * or stepped. Stepping lays a pattern of letters over the date's short form and lets the letter at
 * the caret choose day, month or year. The current time comes in as a parameter, so the one state
 * kept here is the user's locale.
 */
#include "framework/ui/DateEditRules.h"

#include <cmath>

#include "framework/util/DateText.h"
#include "framework/util/LangText.h"

namespace {

bool IsValid(const COleDateTime& date) { return date.GetStatus() == COleDateTime::valid; }

COleDateTime Today(const COleDateTime& now) {
  COleDateTime today = now;
  StripTime(today);
  return today;
}

bool SameDay(const COleDateTime& a, const COleDateTime& b) {
  return IsValid(a) && IsValid(b) && a.GetYear() == b.GetYear() && a.GetMonth() == b.GetMonth() &&
         a.GetDay() == b.GetDay();
}

}  // namespace

const CLocaleFormat& GetUserDateLocale() {
  // Read once, on the first call: a later change of LC_TIME is not seen, and the reference
  // returned stays good until exit.
  static const CLocaleFormat format = GetLocaleFormat(GetUserLocaleName("LC_TIME"));
  return format;
}

CString DateEditText(const COleDateTime& date, const CLocaleFormat& locale) {
  switch (date.GetStatus()) {
    case COleDateTime::valid:
      return FormatShortDate(date, locale);
    case COleDateTime::null:
      return CString();
    default:
      return CString(kInvalidDatePlaceholder);
  }
}

CString GetDateEditPattern(const COleDateTime& date, const CLocaleFormat& locale) {
  CString pattern = locale.strDatePattern;
  pattern.Replace(L"%e", L"dd");
  pattern.Replace(L"%d", L"dd");
  pattern.Replace(L"%m", L"mm");
  pattern.Replace(L"%Y", L"yyyy");
  // Ten characters are a fully padded dd.mm.yyyy, so a shorter text lacks a leading zero:
  // 15.3.2024 has nine and gives dd.m.yyyy. The placeholder has ten and keeps the double letters.
  if (DateEditText(date, locale).GetLength() < 10) {
    const bool valid = IsValid(date);
    if (!valid || date.GetDay() < 10) pattern.Replace(L"dd", L"d");
    if (!valid || date.GetMonth() < 10) pattern.Replace(L"mm", L"m");
  }
  return pattern;
}

COleDateTime StepDate(const COleDateTime& date, wchar_t chPart, int nStep) {
  if (!IsValid(date)) return date;
  if (chPart == L'd') return date + COleDateTimeSpan(static_cast<double>(nStep));
  int year = date.GetYear();
  int month = date.GetMonth();
  if (chPart == L'm') {
    month += nStep;
    // The wrap is made for steps of one month: December + 1 is 13 and becomes January of the next
    // year.
    if (month > 12) {
      month = 1;
      ++year;
    } else if (month < 1) {
      month = 12;
      --year;
    }
  } else if (chPart == L'y') {
    year += nStep;
  } else {
    return date;
  }
  // The day stays; one the new month lacks makes the date invalid.
  return COleDateTime(year, month, date.GetDay(), date.GetHour(), date.GetMinute(), date.GetSecond());
}

DateStepResult StepDateText(const CString& strText, int nCaret, int nStep, const CLocaleFormat& locale,
                            const COleDateTime& now) {
  DateStepResult result;
  const COleDateTime date = ParseDateText(strText, locale, now);
  if (!IsValid(date)) return result;
  const CString pattern = GetDateEditPattern(date, locale);
  // A caret behind the last character names no part: the date stays, but its text is still
  // rewritten. In 31.01.2024 a caret at 4 is on the month, and a step of +1 gives 31 February,
  // hence the placeholder.
  const wchar_t part = nCaret >= 0 && nCaret < pattern.GetLength() ? pattern[nCaret] : L'\0';
  result.bChanged = TRUE;
  result.strText = DateEditText(StepDate(date, part, nStep), locale);
  return result;
}

int DateWheelStep(int nWheelRotation) { return nWheelRotation < 1 ? +1 : -1; }

int DaysFromToday(const COleDateTime& date, const COleDateTime& now) {
  // Calendar days: the field shows no time of day, so yesterday is -1 also
  // when the date carries a later time than now.
  double days = (Today(date) - Today(now)).GetTotalDays();
  // Keeps a rounding error in the time span from losing a day: 2.9999999 would truncate to 2, but
  // with the half second added it gives 3.
  const double halfSecond = 0.5 / (24.0 * 60 * 60);
  days += days >= 0 ? halfSecond : -halfSecond;
  return static_cast<int>(std::trunc(days));
}

DateCheck CheckDateText(const CString& strText, const CLocaleFormat& locale, const COleDateTime& now) {
  DateCheck check;
  if (strText.IsEmpty()) {
    check.bValid = TRUE;  // a field without a date
    return check;
  }
  const COleDateTime date = ParseDateText(strText, locale, now);
  if (!IsValid(date)) {
    check.strTip = LoadResString(19018);
    return check;
  }
  const CString standard = FormatShortDate(date, locale);
  const int days = DaysFromToday(date, now);
  CString distance;
  if (days != 0) distance.Format(days > 0 ? L" [+%d] " : L" [%d] ", days);
  const CString weekday = GetWeekdayShortName(date);
  check.bValid = TRUE;
  check.strTip = strText == standard ? weekday + L" " + distance : weekday + L", " + standard + distance;
  return check;
}

CString DateTextOnLeave(const CString& strText, const CLocaleFormat& locale, const COleDateTime& now) {
  if (strText.IsEmpty()) return CString();
  const COleDateTime date = ParseDateText(strText, locale, now);
  return IsValid(date) ? FormatShortDate(date, locale) : CString(kInvalidDatePlaceholder);
}

CString TodayDateText(const CLocaleFormat& locale, const COleDateTime& now) {
  return FormatShortDate(Today(now), locale);
}

// Null and invalid dates both load as an empty text. StoreDateText leaves such a date alone when
// the text is still empty, so each keeps its own status.
CString DateTextForValue(const COleDateTime& date, const CLocaleFormat& locale) {
  return IsValid(date) ? FormatShortDate(date, locale) : CString();
}

void StoreDateText(const CString& strText, COleDateTime& date, const CLocaleFormat& locale, const COleDateTime& now) {
  if (strText.IsEmpty()) {
    // A field that shows no date leaves a missing date as it is.
    if (IsValid(date)) date.SetStatus(COleDateTime::invalid);
    return;
  }
  const COleDateTime read = ParseDateText(strText, locale, now);
  // The field shows the day only: the same day keeps the stored time of day,
  // so writing a form back that nobody changed changes nothing.
  if (SameDay(read, date)) return;
  date = read;
}
