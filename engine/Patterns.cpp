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
  if (p.size() >= 2 && p.substr(p.size() - 2) == L".*") return MatchLowered(p.substr(0, p.size() - 2), t);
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

bool IsSeparator(wchar_t c) { return c == L'\t' || c == L'\n' || c == L'\r' || c == L' ' || c == L';'; }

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

namespace {

// One pattern of a list, lowered and split up once.
struct PreparedPattern {
  std::wstring lowered;  // the whole pattern, lower-cased
  bool pathPattern = false;
  bool anchored = false;
  std::wstring body;      // path pattern without its anchoring '/'
  std::wstring withStar;  // body + "/*": a matching folder covers everything beneath it
};

struct PreparedList {
  std::vector<std::wstring> raw;
  std::vector<PreparedPattern> patterns;
};

void Prepare(const std::vector<std::wstring>& raw, PreparedList& out) {
  out.raw = raw;
  out.patterns.clear();
  for (const std::wstring& r : raw) {
    if (r.empty()) continue;
    PreparedPattern p;
    p.lowered = kv::os::ToLower(r);
    p.pathPattern = p.lowered.find(L'/') != std::wstring::npos;
    if (p.pathPattern) {
      p.anchored = p.lowered[0] == L'/';
      p.body = p.anchored ? p.lowered.substr(1) : p.lowered;
      if (p.body.empty()) continue;
      p.withStar = p.body + L"/*";
    }
    out.patterns.push_back(std::move(p));
  }
}

// A run matches every path against the same one or two lists (excludes,
// includes), so each thread keeps the prepared form of the last two it
// saw. The raw texts are compared on every call, so a changed list is
// never matched in its old form.
const PreparedList& PreparedFor(const std::vector<std::wstring>& raw) {
  thread_local PreparedList cache[2];
  thread_local unsigned next = 0;
  for (const PreparedList& c : cache)
    if (c.raw == raw) return c;
  PreparedList& slot = cache[next];
  next = (next + 1) % 2;
  Prepare(raw, slot);
  return slot;
}

}  // namespace

bool MatchPatternList(const std::vector<std::wstring>& patterns, std::wstring_view path) {
  if (patterns.empty()) return false;
  const PreparedList& prepared = PreparedFor(patterns);
  // Lower-casing is one-to-one per character, so lowering the path once gives
  // the same components and tails as lowering each of them.
  thread_local std::wstring lpath;
  lpath.resize(path.size());
  for (size_t i = 0; i < path.size(); ++i) lpath[i] = kv::os::ToLowerChar(path[i]);
  const std::wstring_view whole(lpath);
  for (const PreparedPattern& p : prepared.patterns) {
    if (!p.pathPattern) {
      size_t begin = 0;
      while (begin <= whole.size()) {
        size_t end = whole.find(L'/', begin);
        if (end == std::wstring_view::npos) end = whole.size();
        if (end > begin && WildcardLowered(p.lowered, whole.substr(begin, end - begin))) return true;
        begin = end + 1;
      }
      continue;
    }
    auto test = [&](std::wstring_view t) { return WildcardLowered(p.body, t) || WildcardLowered(p.withStar, t); };
    if (test(whole)) return true;
    if (p.anchored) continue;
    for (size_t slash = whole.find(L'/'); slash != std::wstring_view::npos; slash = whole.find(L'/', slash + 1)) {
      if (test(whole.substr(slash + 1))) return true;
    }
  }
  return false;
}

}  // namespace velm
