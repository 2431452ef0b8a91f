#include "platform/os/VolumeLabels.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>

#include "platform/os/CaseMap.h"
#include "platform/os/Encoding.h"

namespace kv::os {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// mountinfo writes space, TAB, line feed and backslash as \ooo.
std::wstring DecodeOctal(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const char a = field[i + 1], b = field[i + 2], c = field[i + 3];
      if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
        out += static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0'));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return BytesToWide(out);
}

bool ParseNumber(std::string_view text, uint32_t& value) {
  if (text.empty() || text.size() > 9) return false;
  uint32_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint32_t>(c - '0');
  }
  value = v;
  return true;
}

std::optional<MountInfoEntry> ParseLine(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t pos = 0;
  while (pos < line.size()) {
    size_t next = line.find(' ', pos);
    if (next == std::string_view::npos) next = line.size();
    if (next > pos) fields.push_back(line.substr(pos, next - pos));
    pos = next + 1;
  }
  // id parent major:minor root mountpoint options [optional...] - fstype source superoptions
  if (fields.size() < 10) return std::nullopt;
  size_t dash = 6;
  while (dash < fields.size() && fields[dash] != "-") ++dash;
  if (dash + 2 >= fields.size()) return std::nullopt;
  const std::string_view dev = fields[2];
  const size_t colon = dev.find(':');
  MountInfoEntry entry;
  if (colon == std::string_view::npos || !ParseNumber(dev.substr(0, colon), entry.major) ||
      !ParseNumber(dev.substr(colon + 1), entry.minor)) {
    return std::nullopt;
  }
  entry.root = DecodeOctal(fields[3]);
  entry.mountPoint = DecodeOctal(fields[4]);
  entry.fsType = DecodeOctal(fields[dash + 1]);
  entry.source = DecodeOctal(fields[dash + 2]);
  return entry;
}

std::optional<std::string> Canonical(const std::string& bytes) {
  char* resolved = ::realpath(bytes.c_str(), nullptr);
  if (!resolved) return std::nullopt;
  std::string out = resolved;
  std::free(resolved);
  return out;
}

// /proc files report no size, so they are read until the end, within the bound.
bool ReadMountInfo(std::string& text) {
  int fd;
  do {
    fd = ::open(kMountInfoFile, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  text.clear();
  char buf[65536];
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    if (text.size() + static_cast<size_t>(n) > kMaxMountInfoBytes) {
      ok = false;
      break;
    }
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return ok;
}

struct LabelLink {
  std::wstring label;
  std::string path;  // bytes of the link in the by-label folder
};

std::vector<LabelLink> ListLabelLinks(const std::string& folder) {
  std::vector<LabelLink> links;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return links;
  while (struct dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (links.size() >= kMaxLabelLinks) break;
    links.push_back({DecodeLabelLinkName(name), folder + "/" + name});
  }
  ::closedir(dir);
  // Directory order is arbitrary; a fixed order makes the case-blind choice repeatable.
  std::sort(links.begin(), links.end(), [](const LabelLink& a, const LabelLink& b) { return a.label < b.label; });
  return links;
}

// The mount point of the device a label link points at, or empty.
std::wstring MountPointOfLink(const LabelLink& link, const std::vector<MountInfoEntry>& mounts) {
  const std::optional<std::string> device = Canonical(link.path);
  if (!device) return {};
  struct stat st {};
  const bool isBlock = ::stat(device->c_str(), &st) == 0 && S_ISBLK(st.st_mode);
  const std::wstring wideDevice = BytesToWide(*device);
  for (const MountInfoEntry& m : mounts) {
    if (m.root != L"/") continue;
    bool same = isBlock && m.major == major(st.st_rdev) && m.minor == minor(st.st_rdev);
    if (!same && !m.source.empty() && m.source.front() == L'/') {
      // File systems with anonymous device numbers (btrfs) are found by their source.
      const std::optional<std::string> source = Canonical(WideToBytes(m.source));
      same = source ? *source == *device : m.source == wideDevice;
    }
    if (same) return m.mountPoint;
  }
  return {};
}

}  // namespace

std::vector<MountInfoEntry> ParseMountInfo(std::string_view text) {
  std::vector<MountInfoEntry> entries;
  size_t pos = 0;
  for (size_t lines = 0; pos < text.size() && lines < kMaxMountInfoLines; ++lines) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.size() > kMaxMountInfoLineBytes) continue;
    if (auto entry = ParseLine(line)) entries.push_back(std::move(*entry));
  }
  return entries;
}

std::wstring DecodeLabelLinkName(std::string_view linkName) {
  std::string out;
  out.reserve(linkName.size());
  for (size_t i = 0; i < linkName.size(); ++i) {
    if (linkName[i] == '\\' && i + 3 < linkName.size() && linkName[i + 1] == 'x') {
      const int hi = HexValue(linkName[i + 2]), lo = HexValue(linkName[i + 3]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 3;
        continue;
      }
    }
    out += linkName[i];
  }
  return BytesToWide(out);
}

std::wstring FindLabelMountPoint(std::wstring_view label, std::string_view mountInfo,
                                 const std::wstring& byLabelFolder) {
  if (label.empty()) return {};
  const std::vector<LabelLink> links = ListLabelLinks(WideToBytes(byLabelFolder));
  if (links.empty()) return {};
  const std::vector<MountInfoEntry> mounts = ParseMountInfo(mountInfo);

  for (const LabelLink& link : links) {
    if (link.label != label) continue;
    std::wstring mountPoint = MountPointOfLink(link, mounts);
    if (!mountPoint.empty()) return mountPoint;
  }
  const std::wstring folded = ToLower(label);
  for (const LabelLink& link : links) {
    if (link.label == label || ToLower(link.label) != folded) continue;
    std::wstring mountPoint = MountPointOfLink(link, mounts);
    if (!mountPoint.empty()) return mountPoint;
  }
  return {};
}

std::wstring FindLabelMountPoint(std::wstring_view label) {
  if (label.empty()) return {};
  std::string mountInfo;
  if (!ReadMountInfo(mountInfo)) return {};
  return FindLabelMountPoint(label, mountInfo, BytesToWide(kByLabelFolder));
}

}  // namespace kv::os
