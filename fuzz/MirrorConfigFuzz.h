#pragma once
// Shared by the two mirror-configuration targets: the stored form of a
// configuration, which stands in for comparing options and jobs field by
// field (a configuration that reads back as it was stores the same bytes).
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/MirrorConfig.h"
#include "fuzz/FuzzSupport.h"
#include "platform/mfc/MemFile.h"

namespace kvfuzz {

inline std::vector<BYTE> StoredForm(velm::MirrorOptions defaults, std::vector<velm::BackupJob> jobs) {
  CMemFile file;
  {
    CArchive ar(&file, CArchive::store);
    velm::SerializeMirrorConfig(ar, defaults, jobs);
    // The job names are not part of the block's comparison otherwise.
    for (const velm::BackupJob& job : jobs) ar << job.name;
    ar.Close();
  }
  return file.GetBytes();
}

// The readers start from the default options, which name the default state
// folder (and create it): keep that in the scratch folder.
inline void UseScratchStateHome() {
  static const bool done = [] {
    ::setenv("XDG_STATE_HOME", ScratchFolder().c_str(), 1);
    return true;
  }();
  (void)done;
}

}  // namespace kvfuzz
