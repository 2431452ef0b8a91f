#pragma once
// Conversions between the program's wide text and the bytes Linux uses for
// file names and file contents.
//
// Linux file names are arbitrary bytes. Decoding maps every byte that is not
// part of valid UTF-8 to U+DC80..U+DCFF (the byte's value plus 0xDC00), and
// encoding maps those code points back to the original byte, so every name
// round-trips exactly. Valid UTF-8 never decodes to a lone surrogate, so the
// escape is unambiguous.
#include <string>
#include <string_view>

namespace kv::os {

std::wstring BytesToWide(std::string_view bytes);
std::string WideToBytes(std::wstring_view text);

// Strict UTF-8 for text that leaves the program as UTF-8 (XML, JSON): escaped
// bytes are written back as the raw byte as well, so the same rule holds.
inline std::string ToUtf8(std::wstring_view text) { return WideToBytes(text); }
inline std::wstring FromUtf8(std::string_view bytes) { return BytesToWide(bytes); }

// UTF-16 helpers for the stored formats that are UTF-16LE.
std::u16string WideToUtf16(std::wstring_view text);
std::wstring Utf16ToWide(std::u16string_view text);

}  // namespace kv::os
