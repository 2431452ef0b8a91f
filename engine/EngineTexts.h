#pragma once
// The engine's wording of a schedule, of an error code and of a decimal
// number, in the language of the user interface at the moment of the call.
#include <cstdint>
#include <string>

#include "engine/EngineTypes.h"
#include "engine/MirrorOptions.h"

namespace velm {

// The decimal separator of the interface language: ',' in German, '.' in
// English. Chosen by the language, not by the C locale, which stays "C".
wchar_t DecimalSeparator();

// The value rounded to the given decimals (0..17) as printf's "%.Nf" rounds
// it, with DecimalSeparator() and no digit grouping; "9,4" / "9.4". Every
// decimal number shown to the user is written by this.
std::wstring DecimalText(double value, int decimals);

// A count in a sentence of the interface language: the format with exactly
// one "%lld" for the count, the singular form for exactly 1, the plural form
// otherwise ("0 Konflikte", "1 Konflikt", "2 Konflikte").
std::wstring CountText(long long count, const wchar_t* germanOne, const wchar_t* germanMany, const wchar_t* englishOne,
                       const wchar_t* englishMany);

// "Every 5 min", "Daily 02:00", "At start", "Manual", "Continuous" (German
// likewise); an interval below 1 reads as 1, a daily minute is clamped to
// 0..1439, an unknown schedule reads as continuous.
std::wstring ScheduleText(const MirrorOptions& options);

// The message of the code without its closing full stop, followed for the
// common failures (missing entries, access, unreachable drives, files held by
// other programs, a full target and overlong paths) by ". " and advice that
// does not name the fault again. A code without a message reads "Error <code>"
// ("Fehler <code>" in German) followed by ". " and the whole hint: what went
// wrong and the advice. kRunBusyError (RunLock.h) gives the reason a run was
// skipped: the backup runs in another Kelvaro process; kNestedRootsError
// (MirrorEngine.h) the editor's sentence for nested or identical roots;
// kSourceUnavailableError and kTargetUnavailableError (RootIdentity.h) that
// the root is an empty folder where the drive of the last run was, naming the
// root when given as path below.
// The engine's own sentences name their subject by the path: a type clash
// (kErrFileWhereFolderIs, kErrFolderWhereFileIs) the entry that is a file on
// one side and a folder on the other, with what to do; a state-folder error
// (RunHistory.h) the folder and the cause of the failed write; a history
// kept aside (kHistoryKeptAsideError) where it now is.
std::wstring ErrorText(uint32_t code);
// The same, naming the entries where the code is about their names: a name
// the target refuses (kErrNameNotAllowed) is named, and for a name the target
// holds in another spelling (kErrNameTakenInOtherCase) both names are.
// path and other are as the run recorded them (relative paths).
std::wstring ErrorText(uint32_t code, const std::wstring& path, const std::wstring& other);

// Why the deletion guard holds a run's deletions, with its numbers, in the
// interface language: "Delete guard: the source folder is empty, but the
// target holds ... Is the source drive connected? ..." for an empty side, the
// count over the limit, or the share over the percentage of the entries seen
// (seen[0] the source's, seen[1] the target's); empty for None.
std::wstring GuardReasonText(GuardReason reason, std::uint64_t held, const std::uint64_t (&seen)[2], bool twoWay,
                             std::int32_t maxFiles, std::int32_t percent);

}  // namespace velm
