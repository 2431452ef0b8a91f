#pragma once
// The optional program log: written only while the LOG flag (CommandLine.h)
// is set, one UTF-8 file per day, DataHome()/<application name>/logYYYY_MM_DD.txt.
// The first line of a day's file starts with the full local date and time in
// the user's format, every further line with the time ("%H:%M:%S"). Carriage
// returns, tabs and line feeds of a text are written as \r, \t and \n, so that
// one call gives exactly one line. Lines end with "\n".
//
// Whole calls are serialised within the process; lines are appended with
// O_APPEND, so two instances writing the same day's file do not overwrite each
// other's lines. Failures are ignored: the log never stops the program.
#include <cstdint>
#include <functional>

#include "platform/mfc/CString.h"

void WriteLog(const CString& strText);

// Deletes "log.txt" in the program folder, a log file that older versions kept
// there; every failure, a missing file included, is ignored.
void DeleteOldLogFile();

// The text as it is written: "\r" -> "\\r", then "\t" -> "\\t", then
// "\n" -> "\\n"; backslashes already in the text stay as they are.
CString EscapeLogText(const CString& strText);

// The daily file's path for a local date.
CString GetLogFilePath(int nYear, int nMonth, int nDay);

// Clock of the log, in milliseconds since 1970 (wall clock when empty), so
// that tests can cross midnight.
void SetProgramLogClock(std::function<int64_t()> clock);
