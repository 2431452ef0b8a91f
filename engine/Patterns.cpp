#include "engine/Patterns.h"

#include "platform/os/CaseMap.h"

namespace velm {

namespace {

// Both sides already lower-cased. One restart point: on a mismatch the most
// recent star absorbs one more character, so no backtracking beyond it.
bool MatchLowered(std::wstring_view p, std::wstring_view t) {
  size_t pi = 0, ti = 0;
  size_t starP = std::wstring_view::npos, starT = 0;
  while (ti < t.size()) {
    if (pi < p.size() && p[pi] == L'*') {
      starP = ++pi;
      starT = ti;
    } else if (pi < p.size() && (p[pi] == L'?' || p[pi] == t[ti])) {
      ++pi;
      ++ti;
    } else if (starP != std::wstring_view::npos) {
      pi = starP;
      ti = ++starT;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == L'*') ++pi;
  return pi == p.size();
}

bool WildcardLowered(std::wstring_view p, std::wstring_view t) {
  if (MatchLowered(p, t)) return true;
  if (p.size() >= 2 && p.substr(p.size() - 2) == L".*")
    return MatchLowered(p.substr(0, p.size() - 2), t);
  return false;
}

void Flush(std::wstring& current, bool& quoteSeen, std::vector<std::wstring>& out) {
  if (current.empty() && !quoteSeen) return;
  std::wstring p;
  p.reserve(current.size());
  for (wchar_t c : current) p.push_back(c == L'\\' ? L'/' : c);
  size_t start = 0;
  while (p.size() - start >= 2 && p[start] == L'.' && p[start + 1] == L'/') start += 2;
  p.erase(0, start);
  while (p.size() > 1 && p.back() == L'/') p.pop_back();
  if (!p.empty() && p != L"/") out.push_back(std::move(p));
  current.clear();
  quoteSeen = false;
}

bool IsSeparator(wchar_t c) {
  return c == L'\t' || c == L'\n' || c == L'\r' || c == L' ' || c == L';';
}

}  // namespace

std::vector<std::wstring> ParsePatternList(std::wstring_view text) {
  std::vector<std::wstring> out;
  std::wstring current;
  bool inQuotes = false;
  bool quoteSeen = false;
  for (wchar_t c : text) {
    if (c == L'"') {
      inQuotes = !inQuotes;
      quoteSeen = true;
    } else if (!inQuotes && IsSeparator(c)) {
      Flush(current, quoteSeen, out);
    } else {
      current.push_back(c);
    }
  }
  Flush(current, quoteSeen, out);
  return out;
}

bool WildcardMatch(std::wstring_view pattern, std::wstring_view text) {
  return WildcardLowered(kv::os::ToLower(pattern), kv::os::ToLower(text));
}

bool MatchPatternList(const std::vector<std::wstring>& patterns, std::wstring_view path) {
  if (patterns.empty()) return false;
  // Lower-casing is one-to-one per character, so lowering the path once gives
  // the same components and tails as lowering each of them.
  const std::wstring lpath = kv::os::ToLower(path);
  const std::wstring_view whole(lpath);
  std::wstring withStar;
  for (const std::wstring& raw : patterns) {
    if (raw.empty()) continue;
    const std::wstring pat = kv::os::ToLower(raw);
    if (pat.find(L'/') == std::wstring::npos) {
      size_t begin = 0;
      while (begin <= whole.size()) {
        size_t end = whole.find(L'/', begin);
        if (end == std::wstring_view::npos) end = whole.size();
        if (end > begin && WildcardLowered(pat, whole.substr(begin, end - begin))) return true;
        begin = end + 1;
      }
      continue;
    }
    const bool anchored = pat[0] == L'/';
    const std::wstring_view body = anchored ? std::wstring_view(pat).substr(1) : std::wstring_view(pat);
    if (body.empty()) continue;
    withStar.assign(body);
    withStar += L"/*";  // a matching folder covers everything beneath it
    auto test = [&](std::wstring_view t) {
      return WildcardLowered(body, t) || WildcardLowered(withStar, t);
    };
    if (test(whole)) return true;
    if (anchored) continue;
    for (size_t slash = whole.find(L'/'); slash != std::wstring_view::npos;
         slash = whole.find(L'/', slash + 1)) {
      if (test(whole.substr(slash + 1))) return true;
    }
  }
  return false;
}

}  // namespace velm
