/*
 * Turns folders as the user writes them into real paths and decides whether two folders overlap.
 * ResolvePath handles a leading [label] or %NAME% placeholders and then follows a link at the root
 * itself; what cannot be resolved stays as written. IsSameOrNested compares normalized text first
 * and asks the file system only if that finds nothing, and RelateRoots builds on it. Nesting is
 * tested in one direction, so callers ask twice with the sides swapped.
 */
#include "engine/PathResolve.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "platform/os/Encoding.h"
#include "platform/os/Files.h"
#include "platform/os/TreeOps.h"
#include "platform/os/RealPath.h"
#include "platform/os/VolumeLabels.h"

namespace velm {

namespace {

// Expects normalized paths. The added '/' keeps the match to whole components: /data contains
// /data/x but not /database. The root already ends in '/'.
bool TextSameOrNested(std::wstring_view outer, std::wstring_view inner) {
  if (outer.empty() || inner.empty()) return false;
  if (outer == inner) return true;
  std::wstring prefix(outer);
  if (prefix.back() != L'/') prefix += L'/';
  return inner.size() > prefix.size() && inner.compare(0, prefix.size(), prefix) == 0;
}

// rest, possibly empty, equals tail or is a leading part of it by whole components.
bool RestLeads(std::wstring_view rest, std::wstring_view tail) {
  if (rest.empty()) return true;
  if (tail.size() < rest.size() || tail.compare(0, rest.size(), rest) != 0) return false;
  return tail.size() == rest.size() || tail[rest.size()] == L'/';
}

// Ends at "/" for any input, even one without a slash, which is what lets the climb in
// RealSameOrNested finish.
std::wstring CanonicalParent(const std::wstring& path) {
  auto slash = path.find_last_of(L'/');
  if (slash == std::wstring::npos || slash == 0) return L"/";
  return path.substr(0, slash);
}

bool RealSameOrNested(const std::wstring& outer, const std::wstring& inner) {
  const kv::os::RealPathParts realOuter = kv::os::ResolveRealPath(outer);
  const kv::os::RealPathParts realInner = kv::os::ResolveRealPath(inner);
  if (realOuter.existing.empty() || realInner.existing.empty()) return false;
  const std::wstring fullInner = kv::os::JoinRealPath(realInner);
  if (TextSameOrNested(kv::os::JoinRealPath(realOuter), fullInner)) return true;

  // A bind mount shows one folder under two canonical names; only the
  // identity of the folder tells them apart. Walk up from inner's existing
  // part: an ancestor that is outer's existing part, followed by what is left
  // of outer, means inner lies inside outer.
  uint64_t outerDev = 0, outerIno = 0;
  if (!kv::os::GetFileIdentity(realOuter.existing, outerDev, outerIno)) return false;
  std::wstring candidate = realInner.existing;
  for (;;) {
    uint64_t dev = 0, ino = 0;
    // Example: /mnt/b is a bind mount of /srv/data, outer is /mnt/b/new with "new" not there yet,
    // inner is /srv/data/new/x. At candidate /srv/data the identities agree, the tail is "new/x",
    // and the rest "new" leads it, so inner is nested. If the tail does not fit, or an ancestor's
    // identity cannot be read, the climb goes on.
    if (kv::os::GetFileIdentity(candidate, dev, ino) && dev == outerDev && ino == outerIno) {
      std::wstring_view tail(fullInner);
      tail.remove_prefix(std::min(tail.size(), candidate.size()));
      while (!tail.empty() && tail.front() == L'/') tail.remove_prefix(1);
      if (RestLeads(realOuter.rest, tail)) return true;
    }
    if (candidate == L"/") return false;
    candidate = CanonicalParent(candidate);
  }
}

std::wstring Environment(std::wstring_view name, bool& found) {
  found = false;
  // A NUL would cut the name short for getenv and look up another variable. found separates an
  // unset variable from one set to an empty value, which is replaced by nothing.
  if (name.empty() || name.find(L'=') != std::wstring_view::npos || name.find(L'\0') != std::wstring_view::npos) {
    return {};
  }
  const char* value = std::getenv(kv::os::WideToBytes(name).c_str());
  if (!value) return {};
  found = true;
  return kv::os::BytesToWide(value);
}

// With the label Backup mounted at /media/b, [Backup]/docs gives /media/b/docs. An empty result
// with isPlaceholder set means that no mount point was found; with it unset, the path has no label
// at all.
std::wstring ResolveLabel(const std::wstring& path, const LabelLookup& lookup, bool& isPlaceholder) {
  isPlaceholder = false;
  if (path.size() <= 2 || path.front() != L'[') return {};
  const auto close = path.find(L']');
  if (close == std::wstring::npos || close < 2) return {};
  isPlaceholder = true;
  const std::wstring_view label = std::wstring_view(path).substr(1, close - 1);
  std::wstring_view rest = std::wstring_view(path).substr(close + 1);
  std::wstring mountPoint = lookup ? lookup(label) : std::wstring();
  if (mountPoint.empty()) return {};
  while (!rest.empty() && rest.front() == L'/') rest.remove_prefix(1);
  if (rest.empty()) return mountPoint;
  if (mountPoint.back() != L'/') mountPoint += L'/';
  return mountPoint + std::wstring(rest);
}

}  // namespace

std::wstring NormalizeForCompare(std::wstring_view path) {
  std::wstring out;
  out.reserve(path.size());
  for (wchar_t c : path) {
    if (c == L'/' && !out.empty() && out.back() == L'/') continue;
    out += c;
  }
  while (out.size() > 1 && out.back() == L'/') out.pop_back();
  return out;
}

bool IsSameOrNested(std::wstring_view outer, std::wstring_view inner) {
  const std::wstring o = NormalizeForCompare(outer);
  const std::wstring i = NormalizeForCompare(inner);
  if (o.empty() || i.empty()) return false;
  if (TextSameOrNested(o, i)) return true;
  // The real folders are compared only when both paths are absolute; a relative path or an open
  // placeholder names no fixed place.
  if (o.front() != L'/' || i.front() != L'/') return false;
  return RealSameOrNested(o, i);
}

RootsRelation RelateRoots(std::wstring_view src, std::wstring_view dst) {
  if (!IsSameOrNested(src, dst) && !IsSameOrNested(dst, src)) return RootsRelation::Apart;
  const std::wstring s = NormalizeForCompare(src);
  const std::wstring d = NormalizeForCompare(dst);
  uint64_t srcDev = 0, srcIno = 0, dstDev = 0, dstIno = 0;
  // SameFolder is for two different spellings of one folder. Equal texts give Nested, and so does
  // a folder whose identity cannot be read.
  if (s != d && kv::os::GetFileIdentity(s, srcDev, srcIno) && kv::os::GetFileIdentity(d, dstDev, dstIno) &&
      srcDev == dstDev && srcIno == dstIno)
    return RootsRelation::SameFolder;
  return RootsRelation::Nested;
}

std::wstring ExpandEnvironmentPlaceholders(std::wstring_view path) {
  if (path.find(L'%') == std::wstring_view::npos) return std::wstring(path);
  std::wstring out;
  size_t pos = 0;
  while (pos < path.size()) {
    const size_t open = path.find(L'%', pos);
    if (open == std::wstring_view::npos) {
      out.append(path.substr(pos));
      break;
    }
    out.append(path.substr(pos, open - pos));
    const size_t close = path.find(L'%', open + 1);
    if (close == std::wstring_view::npos) {
      out.append(path.substr(open));
      break;
    }
    bool found = false;
    std::wstring value = Environment(path.substr(open + 1, close - open - 1), found);
    if (found) {
      out += value;
      pos = close + 1;
    } else {
      // The closing '%' is not consumed, as it may open the next name: with NO unset and
      // HOME=/home/u, "%NO%HOME%" becomes "%NO/home/u". Inserted values are not expanded again.
      out.append(path.substr(open, close - open));
      pos = close;
    }
    // Checked in every round so that repeated long values cannot pile up; past the limit the path
    // comes back wholly unexpanded.
    if (out.size() > kMaxExpandedPathLength) return std::wstring(path);
  }
  if (out.size() > kMaxExpandedPathLength) return std::wstring(path);
  return out;
}

std::wstring ResolveRootLink(const std::wstring& path) {
  // Trailing slashes go first, because with one the system would look at the folder behind the
  // link and not at the link. In every other case the path is returned untouched.
  std::wstring root = path;
  while (root.size() > 1 && root.back() == L'/') root.pop_back();
  kv::os::FileInfo info;
  if (root.empty() || !kv::os::GetFileInfo(root, info) || !S_ISLNK(info.mode) || !kv::os::IsFolderOrLinkToFolder(root))
    return path;
  const kv::os::RealPathParts real = kv::os::ResolveRealPath(root);
  return real.rest.empty() && !real.existing.empty() ? real.existing : path;
}

std::wstring ResolvePath(const std::wstring& path, const LabelLookup& lookup) {
  bool isPlaceholder = false;
  std::wstring labelled = ResolveLabel(path, lookup, isPlaceholder);
  // An unknown label returns the path with its '[', which WillBeCreated relies on to tell that
  // there is no folder to make.
  if (isPlaceholder) return labelled.empty() ? path : ResolveRootLink(labelled);
  return ResolveRootLink(ExpandEnvironmentPlaceholders(path));
}

std::wstring ResolvePath(const std::wstring& path) {
  // Built once, but the label is looked up anew at each call, so a drive plugged in later is
  // found.
  static const LabelLookup system = [](std::wstring_view label) { return kv::os::FindLabelMountPoint(label); };
  return ResolvePath(path, system);
}

MirrorPair ResolvePair(const MirrorPair& pair) {
  // Works on a copy, so the caller's pair keeps its placeholders.
  MirrorPair resolved = pair;
  resolved.src = ResolvePath(pair.src);
  resolved.dst = ResolvePath(pair.dst);
  return resolved;
}

}  // namespace velm
