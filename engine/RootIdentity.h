#pragma once
// What a backup's roots were after its last good run, and the check of the
// roots before a run against it. A path names a folder only while the same
// drive is mounted there: an unplugged drive leaves its empty mount point,
// which a run would fill with a fresh backup on the system disk, and a drive
// swapped in at the same path would be taken for the one whose two-way state
// the engine holds, so that the state's deletions fall on the wrong files.
//
// The memory is the backup's ".roots" file in the state folder, beside its
// state and history (UTF-8, lines ended by LF):
//   VELMROOTS1
//   src TAB <identity>       kv::os::FolderIdentityText
//   dst TAB <identity>
//   held TAB <0 or 1>        the target held entries after that run
#include <cstdint>
#include <string>

#include "engine/MirrorOptions.h"
#include "engine/SyncState.h"
#include "platform/os/VolumeIdentity.h"

namespace velm {

inline constexpr wchar_t kRootsSuffix[] = L".roots";
inline constexpr char kRootsHeader[] = "VELMROOTS1";

// The run's codes for a root that is an empty folder where the drive of the
// last run was: ErrorText names the folder (the error's path).
inline constexpr std::int32_t kSourceUnavailableError = 0x20000101;
inline constexpr std::int32_t kTargetUnavailableError = 0x20000102;

struct RootMemory {
  kv::os::FolderIdentity src;
  kv::os::FolderIdentity dst;
  bool dstHeld = false;

  friend bool operator==(const RootMemory&, const RootMemory&) = default;
};

// False, memory empty, when the file is missing, larger than a few KB, or
// does not start with the header; lines that do not fit are skipped.
bool LoadRootMemory(const std::wstring& path, RootMemory& memory);
bool SaveRootMemory(const std::wstring& path, const RootMemory& memory);

// What a two-way state's roots say about the roots of now.
struct StateFit {
  bool mismatch = false;      // made on other folders: cleared
  bool rootsChanged = false;  // the roots it records changed: to be written
};
// A state whose recorded roots are other folders than src and dst is
// cleared, so that every difference is a copy or a conflict and none a
// deletion; a state that records no roots (written before roots were
// recorded) is taken as it is. Either way it records src and dst afterwards,
// where both are known.
StateFit FitSyncStateToRoots(SyncState& state, const kv::os::FolderIdentity& src, const kv::os::FolderIdentity& dst);
// The same with the identities of resolved's folders.
StateFit FitSyncStateToRoots(SyncState& state, const MirrorPair& resolved);

struct RootCheck {
  kv::os::FolderIdentity src;  // the roots as they are now; empty where they cannot be examined
  kv::os::FolderIdentity dst;
  bool remembered = false;  // the memory file was read
  RootMemory memory;
  // Not empty when the run must not start: "src" or "dst", its code and
  // the root.
  std::wstring failedSide;
  std::int32_t code = 0;
  std::wstring path;
  StateFit state;
};

// The root check before a run. A root that is an empty folder is refused
// when it is another folder than after the last good run (another file
// system, or another folder of it), and the target also when it held
// entries then; without a memory (a first run) nothing is refused. Then,
// given the two-way state, fits it to the roots (FitSyncStateToRoots).
RootCheck CheckRoots(const std::wstring& stateFolder, const MirrorPair& pair, const MirrorPair& resolved,
                     SyncState* state);

// A one-way target that is not there yet and never held this backup's files
// is made, with its missing parents, before the run plans: without it every
// copy would fail on a folder that is not there. A target that held files
// after an earlier run stays missing: its drive is not mounted, and a fresh
// target would fill whatever disk holds that path now. True when the target
// is there afterwards (or cannot be examined, which the run finds out
// itself); false with the error and check.failedSide, code and path naming
// the target.
bool MakeMissingTarget(const MirrorPair& resolved, RootCheck& check);

// After a good run: the roots as they are now, unless one of them is another
// folder than the check saw; the file is written only when it changes. A
// two-way state that records no roots yet (the run made the target) records
// them, and check.state then says so. False when the file could not be
// written.
bool RememberRoots(const std::wstring& stateFolder, const MirrorPair& pair, const MirrorPair& resolved,
                   RootCheck& check, SyncState* state);

}  // namespace velm
