#pragma once
// Finds out whether the file system holding a folder folds the case of names
// (vfat, exFAT, NTFS, SMB shares, casefolded ext4 folders), so that a run
// can match names the way the target will store them.
#include <string>

namespace kv::os {

enum class CaseProbeMethod {
  ProbeFile,      // a probe file was created in the folder and looked up in other spellings
  ExistingEntry,  // read-only: an existing entry was looked up in its case-swapped spelling
  Assumed,        // nothing could be probed; the answer is the assumption below
};

// True when the file system of folder treats names that differ only in case
// as one name.
//
// The probe creates a uniquely named file with mixed case in folder
// (exclusive create), looks it up by its lower- and upper-cased spelling and
// removes it. When the folder cannot be written, the test is read-only: an
// existing entry with a letter is looked up under its case-swapped spelling,
// and a folder holding two names that differ only in case is case-sensitive.
// A folder that does not exist yet is judged read-only by its nearest
// existing parent, whose file system it will normally be created on.
//
// When nothing can be probed the answer is true (folds). Matching a
// case-sensitive target by folded names costs little: the second of two
// source names that differ only in case is reported as an error instead of
// being copied, and target entries differing only in case are kept. Matching
// a folding target exactly destroys data: the second twin overwrites the
// first, and a name whose case changed is copied onto the old file and then
// deleted through the old spelling, which is the same file.
//
// The fault seam (FaultInjection.h) applies: Open for creating the probe,
// Stat for each lookup, List for the read-only listing, Remove for removing
// the probe.
bool FolderFoldsCase(const std::wstring& folder, CaseProbeMethod* method = nullptr);

}  // namespace kv::os
