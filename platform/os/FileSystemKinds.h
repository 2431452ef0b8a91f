#pragma once
// File systems told apart by their statfs type.
#include <cstdint>
#include <string>
#include <string_view>

namespace kv::os {

// A network share or a FUSE file system (its daemon decides what a flush or
// a stored time means): the local kernel cannot vouch for either.
inline bool IsNetworkOrFuseFileSystem(int64_t fsType) {
  switch (static_cast<uint32_t>(fsType)) {
    case 0x65735546u:  // FUSE (also fuseblk)
    case 0x00006969u:  // NFS
    case 0x0000517Bu:  // SMB
    case 0xFF534D42u:  // CIFS
    case 0xFE534D42u:  // SMB2
    case 0x0000564Cu:  // NCP
    case 0x01021997u:  // 9P
    case 0x00C36400u:  // Ceph
    case 0x5346414Fu:  // AFS
    case 0x6B414653u:  // kAFS
    case 0x73757245u:  // Coda
    case 0x47504653u:  // GPFS
    case 0x013111A8u:  // IBRIX
    case 0x0BD00BD0u:  // Lustre
    case 0x19830326u:  // FhGFS / BeeGFS
      return true;
    default:
      return false;
  }
}

// The name of a kernel pseudo file system (proc, sysfs, cgroup, debugfs and
// their kin) by its statfs type; empty for any other. Their files are views
// of kernel state, not data: a size of 0 or 4096 that reads without end, or
// files that block. tmpfs is not among them (it holds real files), so
// devtmpfs, which reports tmpfs's type, is told apart by its mount.
std::string PseudoFileSystemName(int64_t fsType);

// The file-system type that a mount table in the form of
// /proc/self/mountinfo gives the device major:minor; empty when none does.
std::string MountTypeOfDevice(std::string_view mountinfo, unsigned major, unsigned minor);

// The pseudo file system that path lies on, or the nearest existing folder
// above it when the path does not exist yet; empty when it lies on none or
// nothing of it can be examined.
std::string PseudoFileSystemOf(const std::wstring& path);

}  // namespace kv::os
