#pragma once
// A pattern list back to the text that ParsePatternList reads, so that a list
// survives being stored as text and read again.
#include <string>
#include <vector>

namespace velm {

// The patterns joined by ";" (none before the first, none after the last). A
// pattern holding a blank, TAB, line break or ';' is put in double quotes, so
// it reads back whole; text without such patterns is the plain ";" join that
// older files hold. ParsePatternList never keeps a '"' inside a pattern and
// has no escape for one, so a '"' in a pattern is left out rather than
// splitting the rest of the list at the wrong places. Empty patterns are
// left out, as ParsePatternList drops them.
std::wstring PatternListToText(const std::vector<std::wstring>& patterns);

}  // namespace velm
