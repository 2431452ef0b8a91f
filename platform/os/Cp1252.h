#pragma once
// Code page 1252 (Western European), which stands in for the Windows ANSI code
// page wherever a stored format or a caller asks for "the ANSI code page".
#include <string>
#include <string_view>

namespace kv::os {

// The character a byte stands for. Every byte maps: the five bytes that the
// code page leaves unassigned (0x81, 0x8D, 0x8F, 0x90, 0x9D) become the C1
// control characters of the same value, as Windows converts them, so that
// any byte sequence survives a round trip.
wchar_t Cp1252ToWideChar(unsigned char byte);
// The byte for a character; false when the code page has none.
bool WideCharToCp1252(wchar_t ch, unsigned char& byte);

std::wstring Cp1252ToWide(std::string_view bytes);

// Characters the code page lacks become defaultChar. A letter followed by a
// combining mark is first composed (e + U+0301 gives 0xE9) when the composed
// letter exists in the code page; otherwise the letter and the mark are
// converted one by one. usedDefault, when given, tells whether any character
// was replaced.
std::string WideToCp1252(std::wstring_view text, char defaultChar = '?', bool* usedDefault = nullptr);

}  // namespace kv::os
