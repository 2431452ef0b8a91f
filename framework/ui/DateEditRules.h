#pragma once
// What a date field decides without a window: the text it shows for a date,
// stepping the day, month or year at the caret, the tip with the weekday and
// the distance from today, the text when the field is left, and the
// exchange of the text with a date value. Every function takes the locale
// and the current time, so tests can name both; the controls pass the user's.
#include "framework/util/UserLocale.h"
#include "platform/mfc/AfxTypes.h"
#include "platform/mfc/CString.h"
#include "platform/mfc/DateTime.h"

// What the field shows where a computation yields a date that does not exist.
inline constexpr wchar_t kInvalidDatePlaceholder[] = L"ää.ää.ääää";

// The user's date conventions (the locale of LC_TIME).
const CLocaleFormat& GetUserDateLocale();

// A valid date in the short form, a null date as an empty text, an invalid
// one as the placeholder.
CString DateEditText(const COleDateTime& date, const CLocaleFormat& locale);

// Which part of the date each character of its shown text belongs to: 'd',
// 'm' and 'y' with the locale's separators between ("dd.mm.yyyy"); in a
// text shorter than ten characters a day or month below 10 (or of a date that
// is not valid) has one letter.
CString GetDateEditPattern(const COleDateTime& date, const CLocaleFormat& locale);

// The date one step on (nStep +1) or back (-1) in the part chPart names:
// 'd' by a day across month and year ends, 'm' by a month and 'y' by a year
// with the day kept (a day the new month lacks gives an invalid date); any
// other part leaves the date. A date that is not valid stays as it is.
COleDateTime StepDate(const COleDateTime& date, wchar_t chPart, int nStep);

// Up (nStep -1) or Down (+1) in a field holding strText with the caret at
// nCaret: bChanged is FALSE when the text holds no valid date; otherwise
// strText is the stepped date's text (the placeholder when it does not exist).
struct DateStepResult {
  BOOL bChanged = FALSE;
  CString strText;
};
DateStepResult StepDateText(const CString& strText, int nCaret, int nStep, const CLocaleFormat& locale,
                            const COleDateTime& now);

// The wheel's step: +1 (like Down) when turned towards the user, else -1.
int DateWheelStep(int nWheelRotation);

// The check after each change. An empty text is a field without a date: valid,
// and no tip. A text that reads as no date: not valid, tip "Ungültiges
// Datum". A date: valid, tip the weekday's short name, then (when the text is
// not the date's short form) ", " and the short form, then the distance from
// today " [+3] " / " [-1] " (none for today), e.g. "Mo  [+3] ".
struct DateCheck {
  BOOL bValid = FALSE;
  CString strTip;
};
DateCheck CheckDateText(const CString& strText, const CLocaleFormat& locale, const COleDateTime& now);

// Calendar days from today to the date's day (both at 00:00, half a second
// away from zero and truncated): positive ahead, negative past.
int DaysFromToday(const COleDateTime& date, const COleDateTime& now);

// The text when the field is left: the date's short form, the placeholder for
// a text that reads as no date, an empty text stays empty.
CString DateTextOnLeave(const CString& strText, const CLocaleFormat& locale, const COleDateTime& now);

// Today's date in the short form (what Space enters).
CString TodayDateText(const CLocaleFormat& locale, const COleDateTime& now);

// The exchange of the field's text with a date value. Loading: a valid date
// as its short form, any other as an empty text. Saving: a text is read as a
// date with its status; an empty text leaves a date that is not valid (null
// or invalid) as it is and makes a valid one invalid.
CString DateTextForValue(const COleDateTime& date, const CLocaleFormat& locale);
void StoreDateText(const CString& strText, COleDateTime& date, const CLocaleFormat& locale, const COleDateTime& now);
