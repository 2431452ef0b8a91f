#include "platform/os/RealPath.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "platform/os/Encoding.h"
#include "platform/os/Error.h"
#include "platform/os/FaultInjection.h"

namespace kv::os {

namespace {

// realpath of bytes, or false. The result buffer comes from the C library.
bool Canonical(const std::string& bytes, std::string& out) {
  if (bytes.find('\0') != std::string::npos) return false;
  char* resolved = ::realpath(bytes.c_str(), nullptr);
  if (!resolved) return false;
  out = resolved;
  std::free(resolved);
  return true;
}

std::string Join(bool absolute, const std::vector<std::string>& comps, size_t count) {
  std::string out = absolute ? "/" : "";
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) out += '/';
    out += comps[i];
  }
  if (out.empty()) out = ".";
  return out;
}

// Drops the last component of a canonical path; "/" stays "/".
void DropLast(std::string& canonical) {
  auto slash = canonical.find_last_of('/');
  if (slash == std::string::npos || slash == 0) {
    canonical = "/";
  } else {
    canonical.resize(slash);
  }
}

}  // namespace

RealPathParts ResolveRealPath(const std::wstring& path) {
  RealPathParts parts;
  if (path.empty()) return parts;
  const std::string bytes = WideToBytes(path);
  const bool absolute = bytes.front() == '/';

  std::vector<std::string> comps;
  for (size_t pos = 0; pos <= bytes.size();) {
    size_t next = bytes.find('/', pos);
    if (next == std::string::npos) next = bytes.size();
    if (next > pos) comps.push_back(bytes.substr(pos, next - pos));
    pos = next + 1;
  }

  // Longest leading part that resolves; the empty part is "/" or ".".
  std::string existing;
  size_t count = comps.size();
  for (;; --count) {
    if (Canonical(Join(absolute, comps, count), existing)) break;
    if (count == 0) return parts;
  }

  std::vector<std::string> rest;
  for (size_t i = count; i < comps.size(); ++i) {
    const std::string& c = comps[i];
    if (c == ".") continue;
    if (c == "..") {
      if (!rest.empty()) {
        rest.pop_back();
      } else {
        DropLast(existing);
      }
      continue;
    }
    rest.push_back(c);
  }
  std::string restText;
  for (const std::string& c : rest) {
    if (!restText.empty()) restText += '/';
    restText += c;
  }
  parts.existing = BytesToWide(existing);
  parts.rest = BytesToWide(restText);
  return parts;
}

std::wstring JoinRealPath(const RealPathParts& parts) {
  if (parts.rest.empty()) return parts.existing;
  if (parts.existing.empty() || parts.existing.back() == L'/') return parts.existing + parts.rest;
  return parts.existing + L"/" + parts.rest;
}

bool GetFileIdentity(const std::wstring& path, uint64_t& device, uint64_t& inode) {
  if (InjectedFault(FaultOp::Stat, path)) return false;
  const std::string bytes = WideToBytes(path);
  if (bytes.find('\0') != std::string::npos) {
    SetLastError(kErrInvalidName);
    return false;
  }
  struct stat st {};
  if (::stat(bytes.c_str(), &st) != 0) {
    SetLastErrorFromErrno(errno, bytes);
    return false;
  }
  device = st.st_dev;
  inode = st.st_ino;
  return true;
}

}  // namespace kv::os
