#pragma once
// File systems told apart by their statfs type.
#include <cstdint>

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

}  // namespace kv::os
