#pragma once
// The backup list as plain text, one backup per line, so that the user can
// edit all backups at once:
//
//   [#] source => target        (or source | target when the line has no "=>")
//
// A leading "#" disables the backup. Blank lines are skipped but counted, so
// the line number an error names is the one the user sees. There are no
// comment lines: "#" without a separator is an unusable line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/MirrorOptions.h"
#include "engine/PathResolve.h"

namespace velm {

inline constexpr std::size_t kMaxPairListPairs = 50;
inline constexpr std::size_t kMaxPairListLineLength = 32768;  // characters, line end excluded

// Per pair: "# " when disabled, src, " => ", dst, "\r\n" (also after the last).
// A side that would not read back as itself (CleanPathText would change it,
// or a source begins with "#") is written in double quotes, so that the text
// of parsed backups parses back to the same backups.
std::wstring FormatPairList(const std::vector<MirrorPair>& pairs);

// Empties pairs and fills it from text. Returns 0 when every line was usable,
// else the 1-based number of the first unusable line: no separator, an empty
// side, source and target the same or nested (IsSameOrNested both ways), the
// 51st backup, a line longer than kMaxPairListLineLength or one holding a
// character no path can hold (U+0000). On failure pairs holds the backups of
// the lines before, and *message (when given) says in the user's language
// what is wrong with which line.
uint32_t ParsePairList(std::wstring_view text, std::vector<MirrorPair>& pairs, std::wstring* message = nullptr);
// The same with another bound on the number of backups (the user's own list
// in the text dialog may be as long as the project's list).
uint32_t ParsePairList(std::wstring_view text, std::vector<MirrorPair>& pairs, std::wstring* message,
                       std::size_t maxPairs);

// Gives each new pair the per-backup settings of the first old pair with
// exactly the same src and dst: the option overrides (deleteExtra,
// deleteMode, excludes, includes, mode, conflict, run, intervalMin,
// dailyMinute, speed; each set or unset as the old pair holds it) and the
// ZIP settings (archiveToZip, zipLevel, zipPassword, saveZipPassword,
// zipTimestamp, and where and whether the password is kept). enabled, src and dst stay as parsed; a pair without a
// match keeps the defaults.
void CarryPairOverrides(std::vector<MirrorPair>& newPairs, const std::vector<MirrorPair>& oldPairs);

// One side of a line as a folder: blanks, TABs and carriage returns trimmed
// at both ends, one pair of enclosing double quotes removed (nothing is
// trimmed inside them), runs of '/' collapsed and trailing '/' removed except
// for the root "/".
std::wstring CleanPathText(std::wstring_view text);

}  // namespace velm
