#pragma once
// Retention of the versions folder: removes the oldest run folders below
// "_Versionen" by count and by age.
#include <string>
#include <string_view>

#include "engine/MirrorOptions.h"

namespace kv::os {
struct LocalTime;
}

namespace velm {

struct RunControl;

// Reads a run folder name "YYYY-MM-DD_hhmmss" (17 characters, digits but
// for '-' at 4 and 7 and '_' at 10) into out. False for any other name and
// for a date or time that does not exist (month 13, 31 April, hour 24 ...).
bool ParseVersionStamp(std::wstring_view name, kv::os::LocalTime& out);

// Removes run folders of root/_Versionen: every one beyond the keepCount
// newest (keepCount >= 1) and every one older than keepDays days (keepDays
// >= 1) by its name's local time. Names that are not stamps, links and files
// are never touched. When something was removed, an empty _Versionen goes
// too. Waits on control before each removal; a cancel ends the walk.
// Returns the number of folders removed.
int PruneVersions(const std::wstring& root, const MirrorOptions& options, RunControl* control);

}  // namespace velm
