/*
 * Checks the texts shown for sizes, dates, durations and counts against tables of literal expected
 * strings. The tests of sizes, durations and counts walk their table once in German and once in
 * English, with a LanguageScope held for the pass. The date tests use a ZoneScope instead, since
 * their format is the same in both languages and what varies is the local offset. Their inputs are
 * mostly built from UTC fields by a helper that ignores the zone in force, so the expected text
 * alone carries the offset. Limits of the integer types stand in the tables beside the points
 * where a unit changes.
 */
#include "pages/DisplayFormat.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <iterator>
#include <limits>
#include <string>

#include "PagesTestSupport.h"

namespace {

using kvtest::ZoneScope;

// Milliseconds since 1970 of a UTC date and time.
std::int64_t UtcMs(int year, int month, int day, int hour, int minute, int second, int ms = 0) {
  // tm counts years from 1900 and months from 0, so March 2025 is stored as 125 and 2. The fields
  // are not range-checked here.
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // timegm reads the fields as UTC, where mktime would apply the zone set by a ZoneScope and shift
  // each input by the very offset under test. The seconds are widened before the multiplication,
  // so the product is computed in 64 bits.
  return static_cast<std::int64_t>(::timegm(&tm)) * 1000 + ms;
}

}  // namespace

// German writes a decimal comma, English a point, whatever the C locale says.
TEST(FormatSize, StepsUnitsRoundingAndTheSeparatorOfTheLanguage) {
  // Units step at powers of 1024: bytes are whole, KB and MB carry one decimal, GB carries two.
  // 6246 / 1024 is 6.0996 and shows as 6.1. The value 2^63 + 1 divided by 2^30 gives 2^33, which
  // is 8589934592 GB; read as signed it would be negative.
  struct Case {
    std::uint64_t bytes;
    const wchar_t* german;
    const wchar_t* english;
  } cases[] = {
      {0, L"0 B", L"0 B"},
      {1, L"1 B", L"1 B"},
      {1023, L"1023 B", L"1023 B"},
      {1024, L"1,0 KB", L"1.0 KB"},
      {1536, L"1,5 KB", L"1.5 KB"},
      {6246, L"6,1 KB", L"6.1 KB"},
      {1048575, L"1024,0 KB", L"1024.0 KB"},  // unit from the exact count, number rounded in the text
      {1048576, L"1,0 MB", L"1.0 MB"},
      {1572864, L"1,5 MB", L"1.5 MB"},
      {9856614, L"9,4 MB", L"9.4 MB"},
      {1073741823, L"1024,0 MB", L"1024.0 MB"},
      {1073741824, L"1,00 GB", L"1.00 GB"},
      {1449551462, L"1,35 GB", L"1.35 GB"},
      {1610612736, L"1,50 GB", L"1.50 GB"},
      {5ull << 40, L"5120,00 GB", L"5120.00 GB"},                    // no unit above GB
      {(1ull << 63) + 1, L"8589934592,00 GB", L"8589934592.00 GB"},  // above the signed range: still positive
      {std::numeric_limits<std::uint64_t>::max(), L"17179869184,00 GB", L"17179869184.00 GB"},
  };
  for (const bool german : {true, false}) {
    // Declared inside the loop so that the language holds for one pass over the table and the next
    // pass sets its own.
    kvtest::LanguageScope lang(german);
    for (const auto& c : cases)
      EXPECT_EQ(FormatSize(c.bytes), CString(german ? c.german : c.english)) << c.bytes << " " << german;
  }
}

// Zero and everything below it means no time and gives a dash, so 1 is the smallest value shown as
// a date. Berlin is one hour ahead of UTC in winter and two in summer: 12:00 UTC reads 13:00 in
// January and 14:00 in July. One second across the March change moves the text from 01:59:59 to
// 03:00:00.
TEST(FormatDateTime, LocalTimeOfItsOwnDateWithMillisecondsDropped) {
  ZoneScope berlin("Europe/Berlin");
  struct Case {
    std::int64_t ms;
    const wchar_t* text;
  } cases[] = {
      {0, L"-"},
      {-1, L"-"},
      {std::numeric_limits<std::int64_t>::min(), L"-"},
      {1, L"01.01.1970 01:00:00"},  // the epoch in winter time
      {UtcMs(2025, 3, 5, 13, 7, 9), L"05.03.2025 14:07:09"},
      {UtcMs(2025, 3, 5, 13, 7, 9, 999), L"05.03.2025 14:07:09"},  // dropped, not rounded
      // A January run keeps its winter offset, a July run its summer one,
      // whatever the date of today is.
      {UtcMs(2025, 1, 15, 12, 0, 0), L"15.01.2025 13:00:00"},
      {UtcMs(2025, 7, 15, 12, 0, 0), L"15.07.2025 14:00:00"},
      // Both sides of the change to summer time (30.03.2025 01:00 UTC).
      {UtcMs(2025, 3, 30, 0, 59, 59), L"30.03.2025 01:59:59"},
      {UtcMs(2025, 3, 30, 1, 0, 0), L"30.03.2025 03:00:00"},
      {UtcMs(2024, 12, 31, 23, 30, 5), L"01.01.2025 00:30:05"},  // the local date rolls over
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDateTime(c.ms), CString(c.text)) << c.ms;
}

// One instant is formatted under several zones in the same process, so a zone remembered from an
// earlier call would show up as a wrong hour. In July the offsets from 12:00 UTC are +2 h for
// Berlin, -4 h for New York and +5:30 for Kolkata, which also covers an offset that is not a whole
// hour.
TEST(FormatDateTime, FollowsTheZoneInForce) {
  const std::int64_t t = UtcMs(2025, 7, 15, 12, 0, 0);
  struct Case {
    const char* zone;
    const wchar_t* text;
  } cases[] = {
      {"UTC", L"15.07.2025 12:00:00"},
      {"Europe/Berlin", L"15.07.2025 14:00:00"},
      {"America/New_York", L"15.07.2025 08:00:00"},
      {"Asia/Kolkata", L"15.07.2025 17:30:00"},
  };
  for (const auto& c : cases) {
    ZoneScope zone(c.zone);
    EXPECT_EQ(FormatDateTime(t), CString(c.text)) << c.zone;
  }
  // West of Greenwich the first millisecond after the epoch is still 1969.
  ZoneScope newYork("America/New_York");
  // The dash depends on the millisecond count and not on the local date: 1 is positive, so it is
  // formatted although five hours behind UTC puts it in the year before the epoch.
  EXPECT_EQ(FormatDateTime(1), CString(L"31.12.1969 19:00:00"));
}

// Below 1000 the text is whole milliseconds, below 60000 seconds with one decimal, and from there
// minutes with two-digit seconds. Each step cuts off the rest: 59999 stays 59.9 s and never reads
// 60.0 s, and 61500 gives 1:01. Negative input counts as zero. The largest value is
// 9223372036854775 whole seconds, which is 153722867280912 minutes and 55 seconds.
TEST(FormatDuration, MillisecondsSecondsAndMinutes) {
  struct Case {
    std::int64_t ms;
    const wchar_t* german;
    const wchar_t* english;
  } cases[] = {
      {std::numeric_limits<std::int64_t>::min(), L"0 ms", L"0 ms"},
      {-5, L"0 ms", L"0 ms"},
      {0, L"0 ms", L"0 ms"},
      {999, L"999 ms", L"999 ms"},
      {1000, L"1,0 s", L"1.0 s"},
      {1099, L"1,0 s", L"1.0 s"},
      {1999, L"1,9 s", L"1.9 s"},  // tenths truncated
      {11000, L"11,0 s", L"11.0 s"},
      {59999, L"59,9 s", L"59.9 s"},
      {60000, L"1:00 min", L"1:00 min"},
      {61500, L"1:01 min", L"1:01 min"},
      {119999, L"1:59 min", L"1:59 min"},
      {7200000, L"120:00 min", L"120:00 min"},  // minutes are not folded into hours
      {std::numeric_limits<std::int64_t>::max(), L"153722867280912:55 min", L"153722867280912:55 min"},
  };
  for (const bool german : {true, false}) {
    kvtest::LanguageScope lang(german);
    for (const auto& c : cases)
      EXPECT_EQ(FormatDuration(c.ms), CString(german ? c.german : c.english)) << c.ms << " " << german;
  }
}

// Every sentence that carries a count, at 0, 1 and 2 in both languages: the
// noun and the verb are singular exactly for one.
TEST(CountTexts, SingularExactlyForOne) {
  // The position in each text array is the count itself, so german[1] is the singular. Lambdas
  // bring formatters with other parameters to the one-int shape; those with two counts get the
  // same number twice, so that both nouns change together.
  struct Case {
    std::function<CString(int)> text;
    const wchar_t* german[3];
    const wchar_t* english[3];
  };
  const Case cases[] = {
      {[](int n) { return FormatRestoreQuestion(n, L"/home/u/zur\u00FCck"); },
       {L"0 Dateien nach \"/home/u/zur\u00FCck\" wiederherstellen?\n",
        L"1 Datei nach \"/home/u/zur\u00FCck\" wiederherstellen?\n",
        L"2 Dateien nach \"/home/u/zur\u00FCck\" wiederherstellen?\n"},
       {L"Restore 0 files to \"/home/u/zur\u00FCck\"?\n", L"Restore 1 file to \"/home/u/zur\u00FCck\"?\n",
        L"Restore 2 files to \"/home/u/zur\u00FCck\"?\n"}},
      {FormatRestoreOverwrite,
       {L"Dabei wird keine vorhandene Datei \u00FCberschrieben.", L"1 vorhandene Datei wird dabei \u00FCberschrieben.",
        L"2 vorhandene Dateien werden dabei \u00FCberschrieben."},
       {L"No existing file will be overwritten.", L"1 existing file will be overwritten.",
        L"2 existing files will be overwritten."}},
      {[](int n) { return FormatRestoreResult(n, n); },
       {L"Wiederherstellung abgeschlossen: 0 Dateien wiederhergestellt, 0 konnten nicht kopiert werden.",
        L"Wiederherstellung abgeschlossen: 1 Datei wiederhergestellt, 1 konnte nicht kopiert werden.",
        L"Wiederherstellung abgeschlossen: 2 Dateien wiederhergestellt, 2 konnten nicht kopiert werden."},
       {L"Restore complete: 0 files restored, 0 could not be copied.",
        L"Restore complete: 1 file restored, 1 could not be copied.",
        L"Restore complete: 2 files restored, 2 could not be copied."}},
      {FormatCompareProgress,
       {L"Suche l\u00E4uft (0 Abweichungen gefunden)...", L"Suche l\u00E4uft (1 Abweichung gefunden)...",
        L"Suche l\u00E4uft (2 Abweichungen gefunden)..."},
       {L"Comparing (0 differences found)...", L"Comparing (1 difference found)...",
        L"Comparing (2 differences found)..."}},
      {[](int n) { return FormatHeldDeletes(static_cast<unsigned long long>(n)); },
       // The held count covers deleted folders with all they hold.
       {L"L\u00F6schungen angehalten (0 Eintr\u00E4ge)", L"L\u00F6schungen angehalten (1 Eintrag)",
        L"L\u00F6schungen angehalten (2 Eintr\u00E4ge)"},
       {L"Deletions held back (0 entries)", L"Deletions held back (1 entry)", L"Deletions held back (2 entries)"}},
      {FormatFinishedWithErrors,
       {L"Mit 0 Fehlern beendet", L"Mit 1 Fehler beendet", L"Mit 2 Fehlern beendet"},
       {L"Finished with 0 errors", L"Finished with 1 error", L"Finished with 2 errors"}},
      {[](int n) { return FormatExcludesFound(n, n, false); },
       {L"0 Verzeichnisse und 0 Dateiendungen im Quellordner gefunden.",
        L"1 Verzeichnis und 1 Dateiendung im Quellordner gefunden.",
        L"2 Verzeichnisse und 2 Dateiendungen im Quellordner gefunden."},
       {L"Found 0 folders and 0 file extensions in source directory.",
        L"Found 1 folder and 1 file extension in source directory.",
        L"Found 2 folders and 2 file extensions in source directory."}},
  };
  for (const bool german : {true, false}) {
    kvtest::LanguageScope lang(german);
    // The loop runs over indices because a formatter cannot be printed: the case number and the
    // count identify a failing sentence.
    for (std::size_t c = 0; c < std::size(cases); ++c)
      for (int n = 0; n < 3; ++n)
        EXPECT_EQ(cases[c].text(n).GetStdString(), std::wstring(german ? cases[c].german[n] : cases[c].english[n]))
            << "case " << c << " at " << n;
  }
  // Different counts show that each noun follows its own number, which the table above cannot tell
  // since it passes equal ones. This is also where the truncation suffix is checked.
  kvtest::LanguageScope lang(false);
  EXPECT_EQ(FormatExcludesFound(1, 2, true).GetStdString(),
            std::wstring(L"Found 1 folder and 2 file extensions in source directory. (truncated)"));
}
