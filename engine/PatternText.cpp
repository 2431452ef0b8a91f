#include "engine/PatternText.h"

namespace velm {

namespace {

// The characters at which ParsePatternList splits outside quotes.
bool NeedsQuotes(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == L';'; }

}  // namespace

std::wstring PatternListToText(const std::vector<std::wstring>& patterns) {
  std::wstring text;
  bool first = true;
  for (const std::wstring& pattern : patterns) {
    std::wstring body;
    body.reserve(pattern.size());
    bool quote = false;
    for (wchar_t c : pattern) {
      if (c == L'"') continue;
      quote = quote || NeedsQuotes(c);
      body.push_back(c);
    }
    if (body.empty()) continue;
    if (!first) text += L';';
    first = false;
    if (quote) {
      text += L'"';
      text += body;
      text += L'"';
    } else {
      text += body;
    }
  }
  return text;
}

}  // namespace velm
