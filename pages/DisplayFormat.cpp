/*
 * Builds the display texts for sizes, times, durations and counted results, in German or English.
 * Sizes from 1 KB up and seconds go through one helper that takes the decimal separator from the
 * interface language, while dates are laid out day first in both languages. The counted sentences
 * work in two steps: GetCountText picks the wording for the number, and that wording is then the
 * format string into which the same number is put.
 */
#include "pages/DisplayFormat.h"

#include "engine/EngineTexts.h"
#include "framework/util/LangText.h"

#include <ctime>
#include <string>

namespace {

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = kKiB * 1024;
constexpr std::uint64_t kGiB = kMiB * 1024;

// The number with the separator of the interface language; the C locale
// (which stays "C") has no say.
CString FixedWithUnit(double value, int decimals, const wchar_t* unit) {
  std::wstring text = velm::DecimalText(value, decimals);
  text += L' ';
  text += unit;
  return CString(std::move(text));
}

}  // namespace

CString FormatSize(std::uint64_t nBytes) {
  // The unit is chosen on the exact integer, before the conversion to double: 1023 reads "1023 B",
  // and 1024 already takes the KB branch as "1.0 KB".
  if (nBytes < kKiB) {
    CString s;
    s.Format(L"%llu B", static_cast<unsigned long long>(nBytes));
    return s;
  }
  // Converted as an unsigned value: counts of 2^63 and more stay positive.
  const double value = static_cast<double>(nBytes);
  if (nBytes < kMiB) return FixedWithUnit(value / static_cast<double>(kKiB), 1, L"KB");
  if (nBytes < kGiB) return FixedWithUnit(value / static_cast<double>(kMiB), 1, L"MB");
  return FixedWithUnit(value / static_cast<double>(kGiB), 2, L"GB");
}

CString FormatDateTime(std::int64_t nMsSince1970) {
  // Values from 1 to 999 pass this test and become second 0, so they show the start of 1970 in
  // local time and not "-".
  if (nMsSince1970 <= 0) return CString(L"-");
  const std::time_t seconds = static_cast<std::time_t>(nMsSince1970 / 1000);
  // localtime_r does not look at TZ again by itself; tzset picks up a zone
  // that changed while the program runs.
  ::tzset();
  std::tm local{};
  if (::localtime_r(&seconds, &local) == nullptr) return CString(L"-");
  CString s;
  // tm_mon counts from 0 and tm_year from 1900, so 0 and 124 print as "01.2024". The year is
  // widened before 1900 is added, because a year near the top of int would overflow.
  s.Format(L"%02d.%02d.%04lld %02d:%02d:%02d", local.tm_mday, local.tm_mon + 1,
           static_cast<long long>(local.tm_year) + 1900, local.tm_hour, local.tm_min, local.tm_sec);
  return s;
}

CString FormatDuration(std::int64_t nMs) {
  const long long d = nMs < 0 ? 0 : static_cast<long long>(nMs);
  CString s;
  if (d < 1000) {
    s.Format(L"%lld ms", d);
    return s;
  }
  const long long sec = d / 1000;
  // 59 999 ms is 59 whole seconds and 599 tenths, giving "59.9 s"; 60 000 ms is the first value to
  // take the minutes form, as "1:00 min".
  if (sec < 60) {
    // Whole tenths, so the text truncates as before and never rounds up to 60.
    return FixedWithUnit(static_cast<double>(d / 100) / 10.0, 1, L"s");
  }
  // The seconds are padded to two digits and the minutes run on past 59: 3 725 000 ms is 3725 s,
  // so "62:05 min".
  s.Format(L"%lld:%02lld min", sec / 60, sec % 60);
  return s;
}

CString FormatRestoreQuestion(int nFiles, const CString& strDestination) {
  CString text;
  // All four wordings must take the count first and the folder second, since the arguments come in
  // that order whichever is picked. The folder is an argument and not part of the format, so a
  // percent sign in its name prints as it is.
  text.Format(
      GetCountText(nFiles, L"%d Datei nach \"%s\" wiederherstellen?\n", L"%d Dateien nach \"%s\" wiederherstellen?\n",
                   L"Restore %d file to \"%s\"?\n", L"Restore %d files to \"%s\"?\n")
          .GetString(),
      nFiles, strDestination.GetString());
  return text;
}

CString FormatRestoreOverwrite(int nExisting) {
  if (nExisting < 1)
    return GetLangText(L"Dabei wird keine vorhandene Datei \u00FCberschrieben.",
                       L"No existing file will be overwritten.");
  CString text;
  text.Format(GetCountText(nExisting, L"%d vorhandene Datei wird dabei \u00FCberschrieben.",
                           L"%d vorhandene Dateien werden dabei \u00FCberschrieben.",
                           L"%d existing file will be overwritten.", L"%d existing files will be overwritten.")
                  .GetString(),
              nExisting);
  return text;
}

CString FormatRestoreResult(int nRestored, int nFailed) {
  // Both halves choose singular or plural by their own count, so they are formatted apart and
  // joined afterwards: 1 and 3 give "1 file restored, 3 could not be copied".
  CString restored, failed;
  restored.Format(GetCountText(nRestored, L"%d Datei wiederhergestellt", L"%d Dateien wiederhergestellt",
                               L"%d file restored", L"%d files restored")
                      .GetString(),
                  nRestored);
  failed.Format(GetCountText(nFailed, L"%d konnte nicht kopiert werden", L"%d konnten nicht kopiert werden",
                             L"%d could not be copied", L"%d could not be copied")
                    .GetString(),
                nFailed);
  return GetLangText(L"Wiederherstellung abgeschlossen: ", L"Restore complete: ") + restored + L", " + failed + L".";
}

CString FormatCompareProgress(int nFound) {
  CString text;
  text.Format(GetCountText(nFound, L"Suche l\u00E4uft (%d Abweichung gefunden)...",
                           L"Suche l\u00E4uft (%d Abweichungen gefunden)...", L"Comparing (%d difference found)...",
                           L"Comparing (%d differences found)...")
                  .GetString(),
              nFound);
  return text;
}

CString FormatHeldDeletes(unsigned long long nFiles) {
  CString text;
  // The cast serves the choice of wording alone. The number itself is passed unsigned, which is
  // why these four texts use %llu; a text with %d would not fit the argument.
  text.Format(GetCountText(static_cast<long long>(nFiles), L"L\u00F6schungen angehalten (%llu Eintrag)",
                           L"L\u00F6schungen angehalten (%llu Eintr\u00E4ge)", L"Deletions held back (%llu entry)",
                           L"Deletions held back (%llu entries)")
                  .GetString(),
              nFiles);
  return text;
}

CString FormatFinishedWithErrors(int nErrors) {
  CString text;
  text.Format(GetCountText(nErrors, L"Mit %d Fehler beendet", L"Mit %d Fehlern beendet", L"Finished with %d error",
                           L"Finished with %d errors")
                  .GetString(),
              nErrors);
  return text;
}

CString FormatExcludesFound(int nFolders, int nExtensions, bool bTruncated) {
  CString folders, extensions;
  folders.Format(
      GetCountText(nFolders, L"%d Verzeichnis", L"%d Verzeichnisse", L"%d folder", L"%d folders").GetString(),
      nFolders);
  extensions.Format(
      GetCountText(nExtensions, L"%d Dateiendung", L"%d Dateiendungen", L"%d file extension", L"%d file extensions")
          .GetString(),
      nExtensions);
  CString text;
  // The chosen texts may be temporaries, but these live until the end of the whole statement, so
  // the pointers from GetString hold while Format reads them.
  text.Format(
      GetLangText(L"%s und %s im Quellordner gefunden.%s", L"Found %s and %s in source directory.%s").GetString(),
      folders.GetString(), extensions.GetString(),
      bTruncated ? GetLangText(L" (Anzeige begrenzt)", L" (truncated)").GetString() : L"");
  return text;
}
