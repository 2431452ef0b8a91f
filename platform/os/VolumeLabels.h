#pragma once
// Which folder a file-system label stands for: the mount point of the mounted
// file system that carries the label. The labels come from udev's
// /dev/disk/by-label links (one link per label, pointing at the device), the
// mounts from /proc/self/mountinfo. Both sources can be handed in, so the
// lookup can be tried without a labelled device.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kv::os {

inline constexpr char kByLabelFolder[] = "/dev/disk/by-label";
inline constexpr char kMountInfoFile[] = "/proc/self/mountinfo";

// Bounds of the mount table read: more than this is not a table we trust.
inline constexpr std::size_t kMaxMountInfoBytes = 16u << 20;
inline constexpr std::size_t kMaxMountInfoLines = 100000;
inline constexpr std::size_t kMaxMountInfoLineBytes = 65536;
// Bound of the label links looked at.
inline constexpr std::size_t kMaxLabelLinks = 10000;

// One line of a mountinfo table; the texts with their octal escapes decoded.
struct MountInfoEntry {
  uint32_t major = 0;  // st_dev of the mounted file system
  uint32_t minor = 0;
  std::wstring root;  // folder of the file system that the mount shows ("/" for all of it)
  std::wstring mountPoint;
  std::wstring fsType;
  std::wstring source;  // usually the device path
};

// The entries of a mountinfo text in their order. Lines that do not have the
// form, and lines longer than kMaxMountInfoLineBytes, are skipped; at most
// kMaxMountInfoLines lines are read.
std::vector<MountInfoEntry> ParseMountInfo(std::string_view text);

// The label that a by-label link name stands for: udev writes bytes outside
// its safe set as \xHH.
std::wstring DecodeLabelLinkName(std::string_view linkName);

// The mount point of the file system labelled `label`, looked up in the links
// of byLabelFolder and the mounts of mountInfo; empty when no such label is
// known or its file system is not mounted. A label matches its link exactly,
// or failing that without regard to case (FAT keeps labels in upper case);
// the label never becomes part of a path. Of several mounts of the device the
// first that shows the whole file system (root "/") counts.
std::wstring FindLabelMountPoint(std::wstring_view label, std::string_view mountInfo,
                                 const std::wstring& byLabelFolder);

// The same with the system's sources (kByLabelFolder, kMountInfoFile).
std::wstring FindLabelMountPoint(std::wstring_view label);

}  // namespace kv::os
