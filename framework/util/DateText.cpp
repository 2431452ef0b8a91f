#include "framework/util/DateText.h"

#include <vector>

#include "framework/util/LangText.h"
#include "framework/util/StringHelpers.h"
#include "framework/util/TextScanner.h"
#include "platform/mfc/CStringArray.h"

namespace {

constexpr UINT kSaturdayNameId = 19090;  // 19091 Sunday ... 19096 Friday
// Larger day counts all lie outside the date range; the cap keeps the
// arithmetic in range.
constexpr int kMaxDayCount = 10000000;

enum class Part { Day, Month, Year };

const CLocaleFormat& UserDateLocale() {
  static const CLocaleFormat format = GetLocaleFormat(GetUserLocaleName("LC_TIME"));
  return format;
}

bool IsDigit(wchar_t ch) { return ch >= L'0' && ch <= L'9'; }

bool IsBlank(wchar_t ch) { return ch == L' ' || ch == L'\t'; }

// The order of day, month and year in a pattern; false unless each occurs
// exactly once.
bool PatternOrder(const CString& pattern, Part (&order)[3]) {
  int count = 0;
  bool seen[3] = {false, false, false};
  for (int i = 0; i + 1 < pattern.GetLength(); ++i) {
    if (pattern[i] != L'%') continue;
    Part part;
    switch (pattern[i + 1]) {
      case L'd':
      case L'e':
        part = Part::Day;
        break;
      case L'm':
        part = Part::Month;
        break;
      case L'Y':
      case L'y':
        part = Part::Year;
        break;
      default:
        return false;
    }
    const int index = static_cast<int>(part);
    if (seen[index] || count == 3) return false;
    seen[index] = true;
    order[count++] = part;
    ++i;
  }
  return count == 3;
}

// Digits at the start of the text (after blanks), up to the first non-digit,
// saturating at kMaxDayCount; 0 when there are none.
int LeadingNumber(const CString& text) {
  int i = 0;
  while (i < text.GetLength() && IsBlank(text[i])) ++i;
  long long value = 0;
  for (; i < text.GetLength() && IsDigit(text[i]); ++i) {
    value = value * 10 + (text[i] - L'0');
    if (value > kMaxDayCount) value = kMaxDayCount;
  }
  return static_cast<int>(value);
}

int FieldValue(const CString& text, int start, int length) {
  int value = 0;
  for (int i = start; i < start + length; ++i) value = value * 10 + (text[i] - L'0');
  return value;
}

COleDateTime InvalidDate() {
  COleDateTime date;
  date.SetStatus(COleDateTime::invalid);
  return date;
}

// "H:MM" or "H:MM:SS" from i to the end (blanks allowed after it).
bool IsTimeOfDay(const CString& text, int i) {
  const int n = text.GetLength();
  int start = i;
  while (i < n && IsDigit(text[i]) && i - start < 2) ++i;
  if (i == start || FieldValue(text, start, i - start) > 23) return false;
  for (int field = 0; field < 2; ++field) {
    if (i >= n || text[i] != L':') {
      if (field == 0) return false;
      break;
    }
    ++i;
    start = i;
    while (i < n && IsDigit(text[i]) && i - start < 2) ++i;
    if (i - start != 2 || FieldValue(text, start, 2) > 59) return false;
  }
  while (i < n && IsBlank(text[i])) ++i;
  return i == n;
}

// The locale's short date form (see TextToDate).
bool ReadLocaleDate(const CString& text, const CLocaleFormat& locale, const COleDateTime& now, COleDateTime& out) {
  Part order[3];
  if (!PatternOrder(locale.strDatePattern, order)) return false;

  struct Field {
    int start, length;
  };
  std::vector<Field> fields;
  const int n = text.GetLength();
  int i = 0;
  while (i < n && IsBlank(text[i])) ++i;
  wchar_t separator = 0;
  while (fields.size() < 3) {
    const int start = i;
    while (i < n && IsDigit(text[i])) ++i;
    if (i == start) break;  // nothing, or a trailing separator
    if (i - start > 4) return false;
    fields.push_back({start, i - start});
    const wchar_t ch = i < n ? text[i] : L'\0';
    if ((ch == L'.' || ch == L'/' || ch == L'-') && (separator == 0 || ch == separator)) {
      separator = ch;
      ++i;
      while (i < n && IsBlank(text[i])) ++i;
    } else {
      break;
    }
  }
  if (fields.size() < 2 || separator == 0) return false;
  while (i < n && IsBlank(text[i])) ++i;
  if (i < n && !IsTimeOfDay(text, i)) return false;

  int day = 0, month = 0, year = 0;
  std::size_t next = 0;
  for (const Part part : order) {
    if (part == Part::Year && fields.size() == 2) {
      if (now.GetStatus() != COleDateTime::valid) return false;
      year = now.GetYear();
      continue;
    }
    const Field& field = fields[next++];
    const int value = FieldValue(text, field.start, field.length);
    if (part == Part::Year) {
      if (field.length == 3) return false;
      year = field.length <= 2 ? (value < 30 ? 2000 + value : 1900 + value) : value;
    } else {
      if (field.length > 2) return false;
      (part == Part::Day ? day : month) = value;
    }
  }
  COleDateTime date;
  if (date.SetDate(year, month, day) != 0) return false;
  out = date;
  return true;
}

// Year-month-day, divided by '-'.
bool ReadYearMonthDay(const CString& text, COleDateTime& out) {
  CStringArray fields;
  SplitQuotedFields(text, &fields, '-', 32000);
  if (fields.GetSize() != 3) return false;
  const int year = LeadingNumber(fields[0]);
  const int month = LeadingNumber(fields[1]);
  const int day = LeadingNumber(fields[2]);
  if (year <= 1000 || month < 1 || month > 12 || day < 1 || day > 31) return false;
  COleDateTime date;
  if (date.SetDate(year, month, day) != 0) return false;
  out = date;
  return true;
}

// Digits only, in the locale's order of day and month (see ParseDateText).
COleDateTime ReadDigitDate(const CString& text, const CLocaleFormat& locale, const COleDateTime& now) {
  COleDateTime date = InvalidDate();
  const int length = text.GetLength();
  if (now.GetStatus() != COleDateTime::valid) return date;
  if (length == 2) {
    date.SetDate(now.GetYear(), now.GetMonth(), FieldValue(text, 0, 2));
    return date;
  }
  if (length != 4 && length != 6 && length != 8) return date;

  CString order = locale.strDatePattern;
  order.Remove(L'-');
  order.Remove(L'/');
  order.Remove(L'.');
  bool dayFirst;
  if (length == 4) {
    order.Replace(L"%Y", L"");
    if (order == L"%d%m") {
      dayFirst = true;
    } else if (order == L"%m%d") {
      dayFirst = false;
    } else {
      return date;
    }
  } else {
    order.Replace(L"%Y", L"%y");
    if (order == L"%d%m%y") {
      dayFirst = true;
    } else if (order == L"%m%d%y") {
      dayFirst = false;
    } else {
      return date;
    }
  }
  const int first = FieldValue(text, 0, 2);
  const int second = FieldValue(text, 2, 2);
  int year = now.GetYear();
  if (length == 6) year = 2000 + FieldValue(text, 4, 2);
  if (length == 8) year = FieldValue(text, 4, 4);
  date.SetDate(year, dayFirst ? second : first, dayFirst ? first : second);
  return date;
}

}  // namespace

COleDateTime TextToDate(const CString& strText, const CLocaleFormat& locale, const COleDateTime& now) {
  COleDateTime date;
  if (ReadLocaleDate(strText, locale, now, date)) return date;
  if (ReadYearMonthDay(strText, date)) return date;
  return InvalidDate();
}

COleDateTime TextToDate(const CString& strText) {
  return TextToDate(strText, UserDateLocale(), COleDateTime::GetCurrentTime());
}

COleDateTime StoredTextToDate(const CString& strText, const CLocaleFormat& locale, const COleDateTime& now) {
  COleDateTime date;
  if (ReadLocaleDate(strText, locale, now, date)) return date;
  for (const wchar_t* pszOther : {L"de_DE", L"en_US", L"en_GB"}) {
    if (ReadLocaleDate(strText, GetLocaleFormat(pszOther), now, date)) return date;
  }
  if (ReadYearMonthDay(strText, date)) return date;
  return InvalidDate();
}

COleDateTime StoredTextToDate(const CString& strText) {
  return StoredTextToDate(strText, UserDateLocale(), COleDateTime::GetCurrentTime());
}

COleDateTime ParseDateText(const CString& strText, const CLocaleFormat& locale, const COleDateTime& now) {
  const COleDateTime date = TextToDate(strText, locale, now);
  if (date.GetStatus() == COleDateTime::valid) return date;

  COleDateTime result = InvalidDate();
  bool allDigits = !strText.IsEmpty();
  for (int i = 0; i < strText.GetLength() && allDigits; ++i) allDigits = IsDigit(strText[i]);
  if (allDigits) {
    result = ReadDigitDate(strText, locale, now);
    if (strText.GetLength() == 6 || strText.GetLength() == 8) return result;
  }

  CScanner scanner(strText);
  if (scanner.MatchText(L"+")) {
    result = now + COleDateTimeSpan(LeadingNumber(scanner.ReadTokenText()), 0, 0, 0);
  }
  if (scanner.MatchText(L"-")) {
    result = now - COleDateTimeSpan(LeadingNumber(scanner.ReadTokenText()), 0, 0, 0);
  }
  return result;
}

COleDateTime ParseDateText(const CString& strText) {
  return ParseDateText(strText, UserDateLocale(), COleDateTime::GetCurrentTime());
}

void StripTime(COleDateTime& date) {
  if (date.GetStatus() != COleDateTime::valid) {
    date.SetStatus(COleDateTime::invalid);
    return;
  }
  date.SetDate(date.GetYear(), date.GetMonth(), date.GetDay());
}

CString GetDateFormatPattern() { return UserDateLocale().strDatePattern; }

CString GetWeekdayShortName(const COleDateTime& date) {
  const int weekday = date.GetDayOfWeek();  // 1 Sunday .. 7 Saturday
  if (weekday < 1) return CString();
  return LoadResString(kSaturdayNameId + static_cast<UINT>(weekday % 7));
}

CString FormatShortDate(const COleDateTime& date, const CLocaleFormat& locale) {
  if (date.GetStatus() != COleDateTime::valid) return CString();
  const CString& pattern = locale.strDatePattern;
  CString text;
  for (int i = 0; i < pattern.GetLength(); ++i) {
    if (pattern[i] != L'%' || i + 1 >= pattern.GetLength()) {
      text += pattern[i];
      continue;
    }
    switch (pattern[++i]) {
      case L'd':
        text.AppendFormat(L"%02d", date.GetDay());
        break;
      case L'e':
        text.AppendFormat(L"%d", date.GetDay());
        break;
      case L'm':
        text.AppendFormat(L"%02d", date.GetMonth());
        break;
      case L'Y':
        text.AppendFormat(L"%04d", date.GetYear());
        break;
      case L'y':
        text.AppendFormat(L"%02d", date.GetYear() % 100);
        break;
      default:
        text += pattern[i];
        break;
    }
  }
  return text;
}

CString FormatShortDate(const COleDateTime& date) { return FormatShortDate(date, UserDateLocale()); }
