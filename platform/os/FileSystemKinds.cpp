/*
 * Tells whether a path lies on a kernel pseudo file system and which one. PseudoFileSystemOf
 * climbs from the path to the nearest ancestor that statfs can examine and looks its type number
 * up in a fixed table. Only when that number is tmpfs's does it also read the mount table and
 * search it by device number, since devtmpfs shares the type. No state is kept between calls.
 */
#include "platform/os/FileSystemKinds.h"

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include <cstdio>

#include "platform/os/Encoding.h"

namespace kv::os {

namespace {

constexpr uint32_t kTmpfsMagic = 0x01021994u;

// Skips leading spaces and moves pos past the field, so repeated calls walk the line. At the end
// of the line it returns an empty view; the result points into line's own storage.
std::string_view Field(std::string_view line, std::size_t& pos) {
  while (pos < line.size() && line[pos] == ' ') ++pos;
  const std::size_t start = pos;
  while (pos < line.size() && line[pos] != ' ') ++pos;
  return line.substr(start, pos - start);
}

// A pseudo file that tells size 0: read until its end, within a bound.
std::string ReadMountTable() {
  std::string text;
  // If the open fails the text stays empty, no device matches, and a tmpfs path is reported as no
  // pseudo file system.
  if (std::FILE* f = std::fopen("/proc/self/mountinfo", "re")) {
    char buffer[65536];
    std::size_t n = 0;
    while (text.size() < (16u << 20) && (n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
  }
  return text;
}

}  // namespace

std::string PseudoFileSystemName(int64_t fsType) {
  // Cut to 32 bits so that a value with its top bit set, such as 0xCAFE4A11, matches even if it
  // arrived sign-extended.
  switch (static_cast<uint32_t>(fsType)) {
    case 0x00009FA0u:
      return "proc";
    case 0x62656572u:
      return "sysfs";
    case 0x0027E0EBu:
      return "cgroup";
    case 0x63677270u:
      return "cgroup2";
    case 0x64626720u:
      return "debugfs";
    case 0x73636673u:
      return "securityfs";
    case 0x74726163u:
      return "tracefs";
    case 0x6165676Cu:
      return "pstore";
    case 0xCAFE4A11u:
      return "bpf";
    case 0x62656570u:
      return "configfs";
    case 0xDE5E81E4u:
      return "efivarfs";
    case 0x65735543u:
      return "fusectl";
    case 0x958458F6u:
      return "hugetlbfs";
    case 0x19800202u:
      return "mqueue";
    case 0x00000187u:
      return "autofs";
    case 0x42494E4Du:
      return "binfmt_misc";
    case 0x00001CD1u:
      return "devpts";
    case 0xF97CFF8Cu:
      return "selinuxfs";
    case 0x43415D53u:
      return "smackfs";
    case 0x6E736673u:
      return "nsfs";
    case 0x67596969u:
      return "rpc_pipefs";
    case 0x6E667364u:
      return "nfsd";
    default:
      return std::string();
  }
}

std::string MountTypeOfDevice(std::string_view mountinfo, unsigned major, unsigned minor) {
  const std::string device = std::to_string(major) + ":" + std::to_string(minor);
  while (!mountinfo.empty()) {
    const std::size_t end = mountinfo.find('\n');
    const std::string_view line = mountinfo.substr(0, end);
    mountinfo = end == std::string_view::npos ? std::string_view() : mountinfo.substr(end + 1);
    // "id parent major:minor root mountpoint options [optional...] - type source super-options"
    std::size_t pos = 0;
    Field(line, pos);
    Field(line, pos);
    if (Field(line, pos) != device) continue;
    // The number of optional fields varies, so the type is found by the lone "-" before it: "25 1
    // 0:6 / /dev rw shared:2 - devtmpfs udev rw" gives devtmpfs for 0:6. A line without "-" ends
    // the loop and the next line is tried.
    for (std::string_view f = Field(line, pos); !f.empty(); f = Field(line, pos)) {
      if (f == "-") return std::string(Field(line, pos));
    }
  }
  return std::string();
}

std::string PseudoFileSystemOf(const std::wstring& path) {
  std::string bytes = WideToBytes(path);
  if (bytes.empty()) return std::string();
  struct statfs fs {};
  while (::statfs(bytes.c_str(), &fs) != 0) {
    // A target that does not exist yet would be made on its parent's file system.
    const std::size_t slash = bytes.find_last_of('/');
    // Nothing is left to climb to: a relative path's first component or the root itself failed.
    if (slash == std::string::npos || bytes == "/") return std::string();
    bytes = slash == 0 ? std::string("/") : bytes.substr(0, slash);
  }
  std::string name = PseudoFileSystemName(static_cast<int64_t>(fs.f_type));
  if (name.empty() && static_cast<uint32_t>(fs.f_type) == kTmpfsMagic) {
    struct stat st {};
    if (::stat(bytes.c_str(), &st) == 0 &&
        MountTypeOfDevice(ReadMountTable(), ::major(st.st_dev), ::minor(st.st_dev)) == "devtmpfs")
      name = "devtmpfs";
  }
  return name;
}

}  // namespace kv::os
