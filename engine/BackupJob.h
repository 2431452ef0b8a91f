#pragma once
// One backup as the project keeps it: its display name and its folder pair.
#include "engine/MirrorOptions.h"
#include "platform/mfc/CString.h"

namespace velm {

// The name is not part of the pair's equality; callers comparing jobs compare
// the names themselves.
struct BackupJob {
  CString name;
  MirrorPair pair;
};

}  // namespace velm
