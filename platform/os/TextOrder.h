#pragma once
// The order of names and keys in listings and stored maps: the order of
// their UTF-16 code units, as the stored formats were designed with. Wide
// text holds code points, which order differently only where a character
// above U+FFFF meets one from U+D800 to U+FFFF.
#include <string_view>

namespace kv::os {

// <0, 0 or >0 as a orders before, equal to or after b.
int CompareUtf16Order(std::wstring_view a, std::wstring_view b);

// The same, inline, with the common prefix skipped first: sorting a folder
// and loading or merging stored paths compare many texts that share most of
// their beginning.
inline int CompareUtf16OrderInline(std::wstring_view a, std::wstring_view b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  size_t i = 0;
  while (i < n && a[i] == b[i]) ++i;
  if (i < n) {
    // Below the surrogates code points order as their code units do.
    // Wide characters hold code points (or UTF-16 units), never negative.
    const auto x = static_cast<unsigned>(a[i]), y = static_cast<unsigned>(b[i]);  // NOLINT(bugprone-signed-char-misuse)
    if (x < 0xD800 && y < 0xD800) return x < y ? -1 : 1;
    return CompareUtf16Order(a.substr(i, 1), b.substr(i, 1));
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

struct Utf16Less {
  using is_transparent = void;
  bool operator()(std::wstring_view a, std::wstring_view b) const { return CompareUtf16Order(a, b) < 0; }
};

}  // namespace kv::os
