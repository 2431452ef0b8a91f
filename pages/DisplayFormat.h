#pragma once
// The short display forms of byte counts, points in time and durations that
// every page and dialog shows the same way. Each call returns a new text and
// keeps no state.
#include <cstdint>

#include "platform/mfc/CString.h"

// Steps of 1024 with the units "B", "KB", "MB" and "GB" (no larger unit: 5 TiB
// reads "5120.00 GB"). The unit follows the exact count, the number is rounded
// only in the text, so 1 048 575 reads "1024.0 KB". The decimal separator is
// that of the interface language (velm::DecimalText): "1,35 GB" in German,
// "1.35 GB" in English.
CString FormatSize(std::uint64_t nBytes);

// Milliseconds since 1970-01-01 00:00 UTC as local "DD.MM.YYYY hh:mm:ss"
// (milliseconds dropped); "-" for 0 or less and for a time the C library
// cannot convert. Each time is converted with the zone rules of its own
// date, so a winter run reads at the winter offset also in summer.
CString FormatDateTime(std::int64_t nMsSince1970);

// "N ms" below a second, "S.T s" (tenths truncated, "11,0 s" in German)
// below a minute, else "M:SS min" with the minutes not folded into hours.
// Negative counts as 0.
CString FormatDuration(std::int64_t nMs);

// Sentences with a count, the noun and verb in the singular for exactly one:
// "1 Datei nach "<folder>" wiederherstellen?\n" / "Restore 1 file to "<folder>"?\n".
CString FormatRestoreQuestion(int nFiles, const CString& strDestination);
// "1 vorhandene Datei wird dabei überschrieben." / "1 existing file will be
// overwritten."; for none, that no existing file will be overwritten.
CString FormatRestoreOverwrite(int nExisting);
// "Wiederherstellung abgeschlossen: 1 Datei wiederhergestellt, 0 konnten nicht
// kopiert werden." / "Restore complete: 1 file restored, 0 could not be copied."
CString FormatRestoreResult(int nRestored, int nFailed);
// The comparison's running count: "Comparing (1 difference found)...".
CString FormatCompareProgress(int nFound);
// The history's result column: "Deletions held back (1 entry)" (the held
// count takes a folder with all it holds, so it counts entries, not files;
// short, as the column must fit), "Finished with 1 error".
CString FormatHeldDeletes(unsigned long long nFiles);
CString FormatFinishedWithErrors(int nErrors);
// The excludes picker's finding: "Found 1 folder and 2 file extensions in source directory."
// with " (truncated)" appended when the scan stopped early.
CString FormatExcludesFound(int nFolders, int nExtensions, bool bTruncated);
