#pragma once
// Names of the program's own scratch files inside backed-up folders: the
// temporary file a copy writes before it renames it over the target, and the
// probe file that tests whether a folder folds case. One that is still there
// was left by an interrupted run (a crash, a full disk, a refused removal);
// it is never a user's file and must never be backed up or compared.
#include <string_view>

namespace kv::os {

// "." + name + ".kvtmp-" + 6 letters or digits; ".kvtmp-" + 12 letters or
// digits; ".KvCaseProbe-" + 16 hex digits + ".Tmp".
bool IsScratchName(std::wstring_view name);

}  // namespace kv::os
