#include "platform/os/VolumeIdentity.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "platform/os/Encoding.h"
#include "platform/os/Error.h"

namespace kv::os {

namespace {

// Bound of the UUID links looked at.
constexpr std::size_t kMaxUuidLinks = 10000;
constexpr std::size_t kMaxUuidLength = 64;

bool IsUuidText(std::string_view text) {
  if (text.empty() || text.size() > kMaxUuidLength) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
  return true;
}

// The name of the link in byUuidFolder that points at the block device
// `device`; empty when there is none.
std::string UuidOfDevice(dev_t device, const std::string& byUuidFolder) {
  DIR* dir = ::opendir(byUuidFolder.c_str());
  if (dir == nullptr) return std::string();
  std::string found;
  std::size_t seen = 0;
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    if (++seen > kMaxUuidLinks) break;
    if (!IsUuidText(e->d_name)) continue;
    struct stat st {};
    const std::string link = byUuidFolder + "/" + e->d_name;
    if (::stat(link.c_str(), &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == device) {
      found = e->d_name;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

bool ParseUnsigned(std::string_view text, int base, uint64_t& value) {
  if (text.empty() || text.size() > (base == 16 ? 16u : 20u)) return false;
  uint64_t v = 0;
  for (char c : text) {
    unsigned digit = 0;
    if (c >= '0' && c <= '9')
      digit = static_cast<unsigned>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f')
      digit = static_cast<unsigned>(c - 'a' + 10);
    else
      return false;
    if (base == 10 && v > (UINT64_MAX - digit) / 10) return false;
    v = v * static_cast<unsigned>(base) + digit;
  }
  value = v;
  return true;
}

}  // namespace

bool GetFolderIdentity(const std::wstring& folder, FolderIdentity& identity, const std::string& byUuidFolder) {
  identity = FolderIdentity{};
  const std::string path = WideToBytes(folder);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    SetLastErrorFromErrno(errno, path);
    return false;
  }
  struct statfs fs {};
  if (::statfs(path.c_str(), &fs) != 0) {
    SetLastErrorFromErrno(errno, path);
    return false;
  }
  int words[2];
  static_assert(sizeof words == sizeof fs.f_fsid);
  std::memcpy(words, &fs.f_fsid, sizeof words);
  identity.fsid = static_cast<uint64_t>(static_cast<uint32_t>(words[0])) |
                  (static_cast<uint64_t>(static_cast<uint32_t>(words[1])) << 32);
  identity.device = static_cast<uint64_t>(st.st_dev);
  identity.inode = static_cast<uint64_t>(st.st_ino);
  identity.uuid = UuidOfDevice(st.st_dev, byUuidFolder);
  return true;
}

bool GetFolderIdentity(const std::wstring& folder, FolderIdentity& identity) {
  return GetFolderIdentity(folder, identity, kByUuidFolder);
}

bool SameFileSystem(const FolderIdentity& a, const FolderIdentity& b) {
  if (!a.uuid.empty() && !b.uuid.empty()) return a.uuid == b.uuid;
  if (a.fsid != 0 && b.fsid != 0) return a.fsid == b.fsid;
  return a.device == b.device;
}

bool SameFolder(const FolderIdentity& a, const FolderIdentity& b) { return SameFileSystem(a, b) && a.inode == b.inode; }

bool IsFolderEmpty(const std::wstring& folder, bool& empty) {
  const std::string path = WideToBytes(folder);
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) {
    SetLastErrorFromErrno(errno, path);
    return false;
  }
  empty = true;
  errno = 0;
  while (const dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    empty = false;
    break;
  }
  const int err = errno;
  ::closedir(dir);
  if (empty && err != 0) {
    SetLastErrorFromErrno(err, path);
    return false;
  }
  return true;
}

std::string FolderIdentityText(const FolderIdentity& identity) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text(16, '0');
  uint64_t fsid = identity.fsid;
  for (int i = 15; i >= 0; --i) {
    text[static_cast<std::size_t>(i)] = kHex[fsid & 0xF];
    fsid >>= 4;
  }
  text += '\t';
  text += std::to_string(identity.device);
  text += '\t';
  text += std::to_string(identity.inode);
  text += '\t';
  if (IsUuidText(identity.uuid)) text += identity.uuid;
  return text;
}

bool ParseFolderIdentityText(std::string_view text, FolderIdentity& identity) {
  std::string_view fields[4];
  std::size_t n = 0;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t tab = text.find('\t', pos);
    if (n == 4) return false;
    fields[n++] = text.substr(pos, tab == std::string_view::npos ? std::string_view::npos : tab - pos);
    if (tab == std::string_view::npos) break;
    pos = tab + 1;
  }
  if (n != 4 || fields[0].size() != 16) return false;
  FolderIdentity parsed;
  if (!ParseUnsigned(fields[0], 16, parsed.fsid) || !ParseUnsigned(fields[1], 10, parsed.device) ||
      !ParseUnsigned(fields[2], 10, parsed.inode))
    return false;
  if (!fields[3].empty() && !IsUuidText(fields[3])) return false;
  parsed.uuid = std::string(fields[3]);
  identity = std::move(parsed);
  return true;
}

}  // namespace kv::os
