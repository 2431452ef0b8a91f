#include "platform/os/ScratchNames.h"

#include <cstdint>

namespace kv::os {
namespace {

constexpr std::wstring_view kCopyTag = L".kvtmp-";
constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr std::uint64_t kAlphabetSize = sizeof kAlphabet - 1;

bool AllOf(std::wstring_view s, bool (*pred)(wchar_t)) {
  for (wchar_t c : s)
    if (!pred(c)) return false;
  return true;
}

bool IsAlnum(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9'); }
bool IsHex(wchar_t c) { return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'); }

// FNV-1a over the characters' code points: the same for a name whether it
// arrives as bytes decoded by the listing or as the caller's wide text.
void Mix(std::uint64_t& h, std::wstring_view text) {
  for (wchar_t c : text) {
    const auto v = static_cast<std::uint32_t>(static_cast<char32_t>(c));
    for (int k = 0; k < 4; ++k) {
      h ^= (v >> (8 * k)) & 0xFFu;
      h *= 0x100000001b3ULL;
    }
  }
}

std::wstring Check(std::wstring_view name, std::wstring_view random) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  Mix(h, name);
  Mix(h, std::wstring_view(L"\x1F"));
  Mix(h, random);
  std::wstring out;
  for (std::size_t i = 0; i < kScratchCheckChars; ++i) {
    out.push_back(static_cast<wchar_t>(kAlphabet[h % kAlphabetSize]));
    h /= kAlphabetSize;
  }
  return out;
}

bool IsTagFor(std::wstring_view name, std::wstring_view tag) {
  if (tag.size() != kCopyTag.size() + kScratchRandomChars + kScratchCheckChars ||
      tag.substr(0, kCopyTag.size()) != kCopyTag)
    return false;
  const std::wstring_view random = tag.substr(kCopyTag.size(), kScratchRandomChars);
  const std::wstring_view check = tag.substr(kCopyTag.size() + kScratchRandomChars);
  return AllOf(random, IsAlnum) && check == Check(name, random);
}

}  // namespace

std::string ScratchTag(std::wstring_view name, std::string_view random) {
  const std::wstring wideRandom(random.begin(), random.end());
  std::string tag(kCopyTag.begin(), kCopyTag.end());
  tag += random;
  for (wchar_t c : Check(name, wideRandom)) tag.push_back(static_cast<char>(c));
  return tag;
}

bool IsScratchName(std::wstring_view name) {
  constexpr std::wstring_view kProbe = L".KvCaseProbe-";
  constexpr std::wstring_view kProbeEnd = L".Tmp";
  constexpr std::size_t kTagSize = kCopyTag.size() + kScratchRandomChars + kScratchCheckChars;
  if (IsTagFor(L"", name)) return true;
  if (name.size() > 1 + kTagSize && name[0] == L'.') {
    const std::size_t tagAt = name.size() - kTagSize;
    if (IsTagFor(name.substr(1, tagAt - 1), name.substr(tagAt))) return true;
  }
  if (name.size() == kProbe.size() + 16 + kProbeEnd.size() && name.substr(0, kProbe.size()) == kProbe &&
      name.substr(kProbe.size() + 16) == kProbeEnd)
    return AllOf(name.substr(kProbe.size(), 16), IsHex);
  return false;
}

}  // namespace kv::os
