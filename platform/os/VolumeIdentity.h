#pragma once
// What a folder is, beyond its path: the file system it lies on and its own
// inode. A drive unplugged from its mount point leaves an empty folder of
// another file system at the same path, and two drives swapped at one mount
// point show the same path with other file systems behind it; the path alone
// cannot tell either apart.
#include <cstdint>
#include <string>
#include <string_view>

namespace kv::os {

inline constexpr char kByUuidFolder[] = "/dev/disk/by-uuid";

struct FolderIdentity {
  uint64_t fsid = 0;    // statfs f_fsid; 0 where the file system gives none
  uint64_t device = 0;  // st_dev
  uint64_t inode = 0;   // st_ino of the folder itself
  // The file system's UUID as udev names its device; empty where it has
  // none or udev does not run.
  std::string uuid;

  bool Known() const { return device != 0 || inode != 0; }
  friend bool operator==(const FolderIdentity&, const FolderIdentity&) = default;
};

// The identity of folder (a final link is followed: a root that is a link
// stands for what it points at). byUuidFolder is where udev keeps its UUID
// links; tests hand in their own. False, identity empty, when the folder
// cannot be examined.
bool GetFolderIdentity(const std::wstring& folder, FolderIdentity& identity, const std::string& byUuidFolder);
bool GetFolderIdentity(const std::wstring& folder, FolderIdentity& identity);

// Both lie on one file system: the UUIDs decide where both are known (a
// device number changes when a drive is plugged in elsewhere), else the
// statfs ids where both have one, else the device numbers.
bool SameFileSystem(const FolderIdentity& a, const FolderIdentity& b);
// The same folder: one file system and one inode.
bool SameFolder(const FolderIdentity& a, const FolderIdentity& b);

// The folder holds no entry at all. False when it cannot be listed.
bool IsFolderEmpty(const std::wstring& folder, bool& empty);

// The identity as TAB-separated fields: fsid (16 hexadecimal digits), device
// and inode (decimal), UUID (possibly empty). Read back by
// ParseFolderIdentityText, which refuses any other shape (and a UUID of
// other characters than letters, digits and '-', or longer than 64).
std::string FolderIdentityText(const FolderIdentity& identity);
bool ParseFolderIdentityText(std::string_view text, FolderIdentity& identity);

}  // namespace kv::os
