// Include and exclude pattern lists as the user types them, and matching them
// against paths. Input: the pattern text, a NUL byte, then the path (UTF-8).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/Patterns.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const size_t nul = bytes.find('\0');
  const std::wstring text = kv::os::BytesToWide(bytes.substr(0, nul));
  const std::wstring path = nul == std::string_view::npos ? std::wstring() : kv::os::BytesToWide(bytes.substr(nul + 1));

  const std::vector<std::wstring> patterns = velm::ParsePatternList(text);
  for (const std::wstring& p : patterns) {
    // What the list promises about its patterns.
    KVFUZZ_CHECK(!p.empty());
    KVFUZZ_CHECK(p != L"/");
    KVFUZZ_CHECK(p.find(L'\\') == std::wstring::npos);
    KVFUZZ_CHECK(p.back() != L'/');
    KVFUZZ_CHECK(p.rfind(L"./", 0) != 0);
  }
  const bool any = velm::MatchPatternList(patterns, path);
  if (patterns.empty()) KVFUZZ_CHECK(!any);
  // A pattern matches its own text when that has no wildcard in it.
  for (const std::wstring& p : patterns) {
    if (p.find_first_of(L"*?") != std::wstring::npos || p.size() > 256) continue;
    const std::wstring self = p.front() == L'/' ? p.substr(1) : p;
    if (self.empty()) continue;
    KVFUZZ_CHECK(velm::WildcardMatch(p.front() == L'/' ? self : p, self));
    KVFUZZ_CHECK(velm::MatchPatternList({p}, self));
  }
  if (!patterns.empty()) (void)velm::WildcardMatch(patterns.front(), path);
  return 0;
}
