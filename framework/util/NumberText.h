#pragma once
// Decimal numbers typed and shown with the user's decimal separator. The
// process's numeric locale stays "C"; the separator is read from the user's
// locale explicitly (see UserLocale.h).
#include "platform/mfc/CString.h"

// The user's decimal separator (from LC_ALL, LC_NUMERIC or LANG); '.' when
// the locale is unknown. Read once per process.
wchar_t GetDecimalSeparator();

// The number at the start of the text, '.' as decimal separator and no digit
// grouping: leading white space is skipped, the longest prefix that forms a
// number (sign, digits, fraction, exponent) is read and the rest ignored.
// 0 when there is none or it lies outside the range of a double.
double ReadDouble(const CString& strText);

// Takes ',' or '.' as decimal separator: when both occur after the first
// character, the one that comes first is digit grouping and is removed; a
// remaining ',' becomes '.'. Then ReadDouble. So "1.234,5" and "1,234.5" both
// give 1234.5, "1,5" gives 1.5 and "1.234.567" gives 1.234.
double ParseDouble(const CString& strText);

// The value with nDecimals decimals (at most kMaxFormatDecimals), no digit
// grouping, and the separator (empty: GetDecimalSeparator()). A value that
// rounds to zero is shown without a minus sign.
inline constexpr unsigned kMaxFormatDecimals = 100;
CString FormatDouble(double dValue, unsigned nDecimals, const CString& strSeparator = CString());
