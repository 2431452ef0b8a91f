#pragma once
// What is wrong or risky about a backup under its effective options, and the
// wording of each finding in the user's language.
#include <cstdint>
#include <vector>

#include "engine/MirrorOptions.h"

namespace velm {

enum class PairIssue : std::int32_t {
  Nested = 0,            // source and target are one folder, or one lies inside the other
  SourceMissing = 1,     // the source is not an existing folder (file-system check only)
  TwoWayPermanent = 2,   // two-way with permanent deletion
  MirrorPermanent = 3,   // deleting mirror, permanent deletion, target not empty (file-system check only)
  GuardOff = 4,          // the pair deletes and both delete-guard limits are 0
  PseudoFileSystem = 5,  // source or target on a kernel pseudo file system such as /proc (file-system check only)
  TargetCreated = 6,     // the target folder is not there and never held this backup: the first run makes it
};

// The findings in the order of the codes, each at most once; empty when
// nothing is to be said. Source and target are resolved (ResolvePath) first.
// With checkFileSystem the source is examined and the target listed; a
// target that cannot be listed counts as empty; a target that is not there
// is made by the first run unless the backup's remembered roots say it held
// files (then the run refuses it and nothing is promised); a ZIP backup's
// target is its archive, a file, of which nothing is said. A ZIP backup and an update
// never delete, so they get none of the deletion findings.
std::vector<PairIssue> ValidatePair(const MirrorOptions& options, const MirrorPair& pair, bool checkFileSystem);

// The sentence for a finding in the language of the user interface at the
// moment of the call; a value outside the enumeration gives the GuardOff text.
const wchar_t* PairIssueText(PairIssue issue);

}  // namespace velm
