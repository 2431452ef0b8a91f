#include "platform/os/ScratchNames.h"

namespace kv::os {
namespace {

bool AllOf(std::wstring_view s, bool (*pred)(wchar_t)) {
  for (wchar_t c : s)
    if (!pred(c)) return false;
  return true;
}

bool IsAlnum(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9'); }
bool IsHex(wchar_t c) { return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'); }

}  // namespace

bool IsScratchName(std::wstring_view name) {
  constexpr std::wstring_view kCopyTag = L".kvtmp-";
  constexpr std::wstring_view kProbe = L".KvCaseProbe-";
  constexpr std::wstring_view kProbeEnd = L".Tmp";
  if (name.size() == kCopyTag.size() + 12 && name.substr(0, kCopyTag.size()) == kCopyTag)
    return AllOf(name.substr(kCopyTag.size()), IsAlnum);
  if (name.size() > 1 + kCopyTag.size() + 6 && name[0] == L'.') {
    const std::size_t tagAt = name.size() - 6 - kCopyTag.size();
    if (name.substr(tagAt, kCopyTag.size()) == kCopyTag) return AllOf(name.substr(tagAt + kCopyTag.size()), IsAlnum);
  }
  if (name.size() == kProbe.size() + 16 + kProbeEnd.size() && name.substr(0, kProbe.size()) == kProbe &&
      name.substr(kProbe.size() + 16) == kProbeEnd)
    return AllOf(name.substr(kProbe.size(), 16), IsHex);
  return false;
}

}  // namespace kv::os
