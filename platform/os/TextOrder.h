#pragma once
// The order of names and keys in listings and stored maps: the order of
// their UTF-16 code units, as the stored formats were designed with. Wide
// text holds code points, which order differently only where a character
// above U+FFFF meets one from U+D800 to U+FFFF.
#include <string_view>

namespace kv::os {

// <0, 0 or >0 as a orders before, equal to or after b.
int CompareUtf16Order(std::wstring_view a, std::wstring_view b);

struct Utf16Less {
  using is_transparent = void;
  bool operator()(std::wstring_view a, std::wstring_view b) const { return CompareUtf16Order(a, b) < 0; }
};

}  // namespace kv::os
