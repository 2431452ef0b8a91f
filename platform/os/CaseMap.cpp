#include "platform/os/CaseMap.h"

#include <unicode/uchar.h>

namespace kv::os {

wchar_t ToLowerChar(wchar_t c) {
  if (c < 0x80) return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + 32) : c;
  return static_cast<wchar_t>(u_tolower(static_cast<UChar32>(c)));
}

wchar_t ToUpperChar(wchar_t c) {
  if (c < 0x80) return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - 32) : c;
  return static_cast<wchar_t>(u_toupper(static_cast<UChar32>(c)));
}

std::wstring ToLower(std::wstring_view text) {
  std::wstring out(text);
  for (auto& c : out) c = ToLowerChar(c);
  return out;
}

std::wstring ToUpper(std::wstring_view text) {
  std::wstring out(text);
  for (auto& c : out) c = ToUpperChar(c);
  return out;
}

}  // namespace kv::os
