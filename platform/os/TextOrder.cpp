#include "platform/os/TextOrder.h"

#include <cstdint>

namespace kv::os {

namespace {

// A weight that orders code points like their first UTF-16 code unit does:
// characters above U+FFFF (lead surrogates D800..DBFF) come before
// U+D800..U+FFFF and after everything below U+D800. Characters that share a
// lead surrogate compare by code point, as their trail units do.
uint32_t Weight(wchar_t c) {
  auto u = static_cast<uint32_t>(c);  // NOLINT(bugprone-signed-char-misuse): a code point, never negative
  if (u < 0xD800) return u;
  if (u >= 0x10000) return 0xD800 + (u - 0x10000);
  return u + 0x100000;
}

}  // namespace

int CompareUtf16Order(std::wstring_view a, std::wstring_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    if (a[i] == b[i]) continue;
    return Weight(a[i]) < Weight(b[i]) ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace kv::os
