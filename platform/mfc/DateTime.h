#pragma once
// The framework's date and time value: a DATE (days since 30 December 1899
// as a double, the time of day as the fraction) plus a status. Before 1899
// the whole days count backwards while the fraction still counts forwards
// from midnight: -1.25 is 29 December 1899, 06:00. Valid values lie between
// 1 January 100 and 31 December 9999 in the Gregorian calendar; times are
// kept to the second (a fraction is rounded to the nearest second).
//
// An archive stores a COleDateTime as the status (int32) followed by the
// DATE (8-byte IEEE double). Loading accepts only the known statuses (any
// other becomes invalid) and turns a "valid" value outside the range, or one
// that is no number, into an invalid date.
#include "platform/mfc/AfxTypes.h"
#include "platform/mfc/CString.h"

using DATE = double;

class CArchive;

// A length of time in days, with a status.
class COleDateTimeSpan {
 public:
  enum DateTimeSpanStatus { valid = 0, invalid = 1, null = 2 };

  COleDateTimeSpan() = default;
  COleDateTimeSpan(double dblSpanSrc);  // NOLINT: implicit like the framework's
  COleDateTimeSpan(LONG lDays, int nHours, int nMins, int nSecs);

  DateTimeSpanStatus GetStatus() const { return m_status; }
  void SetStatus(DateTimeSpanStatus status) { m_status = status; }
  double GetTotalDays() const { return m_span; }
  double GetTotalHours() const { return m_span * 24; }
  double GetTotalMinutes() const { return m_span * 24 * 60; }
  double GetTotalSeconds() const { return m_span * 24 * 60 * 60; }

  double m_span = 0;
  DateTimeSpanStatus m_status = valid;
};

class COleDateTime {
 public:
  enum DateTimeStatus { error = -1, valid = 0, invalid = 1, null = 2 };

  COleDateTime() = default;  // 30 December 1899 00:00, valid
  COleDateTime(DATE dtSrc);  // NOLINT: implicit like the framework's; invalid outside the range
  // Invalid when a field lies outside its range (no carrying into the next
  // field: 31 April is invalid, not 1 May).
  COleDateTime(int nYear, int nMonth, int nDay, int nHour, int nMin, int nSec);

  // The local date and time now, whole seconds.
  static COleDateTime GetCurrentTime();

  DateTimeStatus GetStatus() const { return m_status; }
  void SetStatus(DateTimeStatus status) { m_status = status; }

  // 0 on success; otherwise 1, and the status becomes invalid.
  int SetDateTime(int nYear, int nMonth, int nDay, int nHour, int nMin, int nSec);
  int SetDate(int nYear, int nMonth, int nDay);  // time 00:00:00
  int SetTime(int nHour, int nMin, int nSec);    // date 30 December 1899

  // The fields; -1 when the status is not valid. GetDayOfWeek counts from 1
  // (Sunday) to 7 (Saturday), GetDayOfYear from 1.
  int GetYear() const;
  int GetMonth() const;
  int GetDay() const;
  int GetHour() const;
  int GetMinute() const;
  int GetSecond() const;
  int GetDayOfWeek() const;
  int GetDayOfYear() const;

  // Text by a strftime-style format, the same on every machine (English
  // names, no locale): %a %A %b %B %c %d %e %H %I %j %m %M %p %S %U %w %W %x
  // %X %y %Y %%, with "#" after "%" dropping leading zeros (and giving the
  // long forms of %c and %x); %z and %Z give nothing, other codes are copied.
  // A date that is not valid gives an empty text.
  CString Format(LPCTSTR lpszFormat) const;

  // Arithmetic keeps the calendar meaning across 1899 (the encoding above);
  // a result outside the range, or from an operand that is not valid, is
  // invalid.
  COleDateTime operator+(const COleDateTimeSpan& span) const;
  COleDateTime operator-(const COleDateTimeSpan& span) const;
  COleDateTime& operator+=(const COleDateTimeSpan& span);
  COleDateTime& operator-=(const COleDateTimeSpan& span);
  COleDateTimeSpan operator-(const COleDateTime& date) const;

  // Compare the points in time; the status is not looked at.
  bool operator==(const COleDateTime& date) const;
  bool operator!=(const COleDateTime& date) const;
  bool operator<(const COleDateTime& date) const;
  bool operator>(const COleDateTime& date) const;
  bool operator<=(const COleDateTime& date) const;
  bool operator>=(const COleDateTime& date) const;

  DATE m_dt = 0;
  DateTimeStatus m_status = valid;

 private:
  struct Fields {
    int year, month, day, hour, minute, second, weekday, yearDay;
  };
  bool GetFields(Fields& fields) const;
};

CArchive& operator<<(CArchive& ar, const COleDateTime& date);
CArchive& operator>>(CArchive& ar, COleDateTime& date);
