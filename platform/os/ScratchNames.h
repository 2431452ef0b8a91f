#pragma once
// Names of the program's own scratch files inside backed-up folders: the
// temporary file a copy writes before it renames it over the target, and the
// probe file that tests whether a folder folds case. One that is still there
// was left by an interrupted run (a crash, a full disk, a refused removal);
// it is never a user's file and must never be backed up or compared.
//
// A user may well have a file whose name merely looks like one of ours (a
// copy from another tool, a name typed by hand), and such a file is removed
// by the sweep of leftovers. So a copy's scratch name carries a check over
// its random part and the name it was made for: only a name the program
// itself made passes, a look-alike is an ordinary file.
#include <string>
#include <string_view>

namespace kv::os {

// Random characters in a copy's scratch name, and the check after them.
inline constexpr std::size_t kScratchRandomChars = 10;
inline constexpr std::size_t kScratchCheckChars = 6;

// The tag a copy appends for the target name (empty for the short form used
// when the name is too long): ".kvtmp-" + random + the check over both.
// random holds kScratchRandomChars letters or digits.
std::string ScratchTag(std::wstring_view name, std::string_view random);

// "." + name + tag, or the tag alone, with a tag ScratchTag makes for that
// name; ".KvCaseProbe-" + 16 hex digits + ".Tmp".
bool IsScratchName(std::wstring_view name);

}  // namespace kv::os
