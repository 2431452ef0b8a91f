#pragma once
// Case mapping for name keys and pattern matching: simple (one-to-one) Unicode
// case mapping, the same in every process locale.
#include <string>
#include <string_view>

namespace kv::os {

wchar_t ToLowerChar(wchar_t c);
wchar_t ToUpperChar(wchar_t c);
std::wstring ToLower(std::wstring_view text);
std::wstring ToUpper(std::wstring_view text);

}  // namespace kv::os
