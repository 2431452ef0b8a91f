#pragma once
// Dates typed and shown in the user's locale (see UserLocale.h for how the
// locale is found). Every reading of a date follows one fixed order of day,
// month and year for the locale, so the same text means the same day on every
// machine with that locale; a text whose fields do not make a real date
// gives an invalid date, never a neighbouring one (31.04. is not 1 May) and
// never one read in another order.
//
// The forms without a locale argument use the user's locale and the current
// local time; the others exist for callers (and tests) that name both.
#include "framework/util/UserLocale.h"
#include "platform/mfc/CString.h"
#include "platform/mfc/DateTime.h"

// The date part of a text (00:00:00), or an invalid date (value 0):
// 1. the locale's short date: two or three fields of digits in the locale's
//    order, divided by one of '.', '/' or '-' (the same one throughout, blanks
//    allowed after it, a trailing one allowed), optionally followed by a time
//    of day "H:MM" or "H:MM:SS", which is dropped. Two fields are day and month
//    of the current year; a year of one or two digits means 2000 to 2029 or
//    1930 to 1999, three digits are refused;
// 2. year-month-day: three fields divided by '-', each read as a decimal
//    integer up to its first non-digit, with a year above 1000.
COleDateTime TextToDate(const CString& strText);
COleDateTime TextToDate(const CString& strText, const CLocaleFormat& locale, const COleDateTime& now);

// A date that a program wrote in some user's short date form (the XML
// project file does): TextToDate in the user's locale, then in German, US
// English and British English, the first that reads it; then year-month-day.
// So a file keeps its dates when it is opened under another locale; a text
// that two of them read differently is read the user's way.
COleDateTime StoredTextToDate(const CString& strText);
COleDateTime StoredTextToDate(const CString& strText, const CLocaleFormat& locale, const COleDateTime& now);

// TextToDate, then the short forms typed into date fields: digits only, 2 (the
// day of the current month), 4 (day and month of the current year), 6 (two
// digits each for day, month and the year after 2000) or 8 (with a four-digit
// year), day and month in the locale's order; a locale that writes days
// without leading zeros ("%e") takes none of 4, 6 or 8 digits. Then "+n" and
// "-n": now plus or minus n days, the time of day kept. Invalid when nothing
// fits.
COleDateTime ParseDateText(const CString& strText);
COleDateTime ParseDateText(const CString& strText, const CLocaleFormat& locale, const COleDateTime& now);

// A valid date becomes that day at 00:00:00; a date that is not valid stays
// (or, when null, becomes) invalid.
void StripTime(COleDateTime& date);

// The user's short date pattern, e.g. "%d.%m.%Y" in a German locale. Read
// once per process.
CString GetDateFormatPattern();

// The short name of the date's weekday from the active resources (texts
// 19090, Saturday, to 19096, Friday); empty for a date that is not valid.
CString GetWeekdayShortName(const COleDateTime& date);

// The date alone in the short date form ("%d" and "%m" with two digits, "%e"
// without leading zero, "%Y" with four); empty for a date that is not valid.
CString FormatShortDate(const COleDateTime& date);
CString FormatShortDate(const COleDateTime& date, const CLocaleFormat& locale);
