#pragma once
// The user's folders, after the XDG base-directory rules. Each returns an
// absolute path without a trailing '/', or an empty text when no home folder
// can be found.
#include <string>

namespace kv::os {

std::wstring HomeFolder();
std::wstring DataHome();         // $XDG_DATA_HOME or ~/.local/share  (local application data)
std::wstring ConfigHome();       // $XDG_CONFIG_HOME or ~/.config     (roaming application data)
std::wstring StateHome();        // $XDG_STATE_HOME or ~/.local/state
std::wstring DocumentsFolder();  // $XDG_DOCUMENTS_DIR (env or user-dirs.dirs) or ~/Documents
std::wstring RuntimeFolder();    // $XDG_RUNTIME_DIR, else the temporary folder
std::wstring TempFolder();       // $TMPDIR or /tmp

}  // namespace kv::os
