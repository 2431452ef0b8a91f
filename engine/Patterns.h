#pragma once
// Include and exclude patterns of a backup: parsing the text the user types
// and matching paths relative to a backup's root.
//
// A pattern without '/' is a name pattern, tested against every component of
// a path; one with '/' is a path pattern, tested against the whole path and
// every tail of it, unless a leading '/' anchors it at the root. '*' matches
// any run of characters (also across '/'), '?' exactly one; letters compare
// without regard to case.
#include <string>
#include <string_view>
#include <vector>

namespace velm {

// Patterns separated by blanks, TABs, line breaks or ';'; double quotes keep
// separators inside a pattern. Both '/' and '\' separate folders in the text
// and come out as '/'. Leading "./", trailing '/', empty patterns and a lone
// '/' are dropped; case and duplicates are kept.
std::vector<std::wstring> ParsePatternList(std::wstring_view text);

// True when any pattern of the list matches `path`, a relative path with '/'
// between its components. A backslash in the path is an ordinary character.
bool MatchPatternList(const std::vector<std::wstring>& patterns, std::wstring_view path);

// True when `pattern` matches the whole of `text`, ignoring case. A pattern
// ending in ".*" also matches the text without the dot (name.* matches name).
bool WildcardMatch(std::wstring_view pattern, std::wstring_view text);

}  // namespace velm
