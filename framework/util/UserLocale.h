#pragma once
// The user's conventions for showing and typing dates and decimal numbers.
//
// The process keeps LC_NUMERIC at "C" (and sets no locale for these at all);
// the user's locale is read explicitly, by name, from the environment, and
// its conventions come from a table of our own, so that they are the same on
// every machine whether or not that locale is installed there.
#include "platform/mfc/CString.h"

struct CLocaleFormat {
  // The table entry: "de_DE", "de_CH", "en_US", "en_GB" or "C".
  CString strName;
  // The short date as a pattern of "%d" (or "%e" for a day without leading
  // zero), "%m" and "%Y", with the locale's separators.
  CString strDatePattern;
  wchar_t chDecimal = L'.';
};

// The conventions for a locale name as the environment gives it
// ("de_DE.UTF-8", "en_GB@euro", "de"). German: day.month.year and a decimal
// comma (Switzerland and Liechtenstein: a decimal point); US English (and
// English without a territory): month/day/year; every other English:
// day/month/year; both with a decimal point. Anything else, "C" and "POSIX"
// included, gets year-month-day and a decimal point.
CLocaleFormat GetLocaleFormat(const CString& strLocaleName);

// The user's locale name for one category variable ("LC_TIME",
// "LC_NUMERIC"): LC_ALL, then that variable, then LANG, the first that is set
// and not empty; "C" when none is.
CString GetUserLocaleName(const char* pszCategoryVariable);
