#pragma once
// Starting with the desktop session: an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/kelvaro.desktop, whose Exec starts this program
// hidden in the notification area (-TRAY). The options dialog writes it when
// "AutoStart" is on and removes it when it is off.
#include <string>

#include "platform/mfc/AfxTypes.h"
#include "platform/mfc/CString.h"

// The entry's path; empty when there is no configuration folder.
CString GetAutostartEntryPath();
// The running program's full path (/proc/self/exe): the build folder's
// program, or the installed one (<prefix>/bin/kelvaro) when it runs
// installed; empty when the system does not tell.
CString GetRunningProgramPath();
// The program's path from the text of /proc/self/exe; the mark that the
// kernel appends when the file was replaced or removed (" (deleted)") is
// dropped, so that the entry names the program that now stands there.
CString ProgramPathFromExeLink(std::string link);
// The entry's text for the program (UTF-8, one key a line). The program path
// is quoted and escaped for the Exec key, so blanks, quotes, '$', '%' and
// backslashes in it survive.
std::string BuildAutostartEntry(const CString& strProgram);
// Writes the entry (replacing an older one as a whole) or removes it; with
// bOn and no program path (or one with a line break, which an entry cannot
// hold) nothing is written. TRUE when the entry is as asked afterwards.
BOOL ApplyAutostart(BOOL bOn, const CString& strProgram = GetRunningProgramPath());
