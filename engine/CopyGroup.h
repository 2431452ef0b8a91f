#pragma once
// A group of copies and its stages, as the types the stages hand on:
// a WrittenGroup is filled by the run's thread (engine/CopyPipeline.cpp),
// the flush pool turns it into a FlushingGroup and, once every file of it
// is on the device, into a FlushedGroup (engine/GroupFlush.cpp); only a
// FlushedGroup can be renamed into place, which gives a PlacedGroup
// (engine/CopyPlacer.cpp) whose outcomes the run's thread counts. Each stage
// owns the group it holds; no two threads touch one group's entries at once.
#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/FsHelpers.h"
#include "engine/MirrorOp.h"
#include "engine/MirrorOptions.h"
#include "platform/os/FileCopy.h"

namespace velm {

struct RunControl;
class VssSession;

// A copy written to its scratch file, waiting in its group to be put in place.
struct CopyEntry {
  kv::os::ScratchCopy scratch;
  MirrorOp op;                  // for its errors and its version
  MirrorOp* outcome = nullptr;  // the caller's operation, when it outlives the call
  std::wstring receivingRoot;
  std::wstring receiving;
  bool keepOld = false;
  std::wstring scratchName;  // kept from the run's sweep until the group is gone
  // Written after the group's first file on its file system was opened
  // (or that file itself): the flush through that file covers it.
  bool covered = false;
};

// A group's entries in the operations' order. Their scratch names stay
// noted in use for the run's sweep until the entries go, in whichever
// stage that is.
class GroupEntries {
 public:
  GroupEntries() = default;
  GroupEntries(GroupEntries&& other) noexcept : list(std::move(other.list)) { other.list.clear(); }
  GroupEntries& operator=(GroupEntries&& other) noexcept {
    if (this != &other) {
      Release();
      list = std::move(other.list);
      other.list.clear();
    }
    return *this;
  }
  GroupEntries(const GroupEntries&) = delete;
  GroupEntries& operator=(const GroupEntries&) = delete;
  ~GroupEntries() { Release(); }

  std::vector<CopyEntry> list;

 private:
  // The names go from the sweep's list, then the scratch files with the entries.
  void Release() {
    for (const CopyEntry& e : list) NoteScratchInUse(e.scratchName, false);
    list.clear();
  }
};

// What the run's thread keeps of a group in every stage, while other
// threads work on its files.
struct GroupSummary {
  size_t files = 0;
  uint64_t bytes = 0;
  uint64_t firstMs = 0;   // when the first of the entries joined
  bool keepsOld = false;  // an entry keeps the file it replaces as a version
  // The receiving paths of the entries, lower-cased: a copy that reads one
  // of them (a two-way conflict copy carried on to the other side) must
  // find it in place. Lower-cased, as the side may fold case.
  std::unordered_set<std::wstring> receivingKeys;
  bool Receives(const std::wstring& lowerPath) const { return receivingKeys.count(lowerPath) != 0; }
};

// The group being written, the run's thread's alone.
struct WrittenGroup {
  GroupEntries entries;
  GroupSummary summary;
  // Scratch files held open while the group is written: the first of the
  // group on each file system that is flushed as a whole (its descriptor,
  // opened before the others were written, is the one whose flush reports
  // their write-back errors) and those that are flushed one by one. The
  // others are parked.
  size_t open = 0;
  std::vector<uint64_t> anchored;  // devices whose first scratch file is held open
};

// Where a write began: the group being written then, and how many of its
// file systems had their first file open. A file joins the group's
// flush of its file system only when that first file was open before it
// was written: the flush reports the write-back errors of files written
// after it was opened, and a file written on another thread before it
// might have met its error unseen.
struct WriteStart {
  uint64_t generation = 0;
  size_t anchored = 0;
  bool parkable = false;  // the writer may park a file on this device (the group's first)
  uint64_t device = 0;
};

// A copy handed to the writer threads; its fields are the run's thread's
// but for scratch, result, ok and done, which the writer fills.
struct CopyWrite {
  CopyEntry entry;  // the scratch file, once written, and what the group needs of the copy
  std::wstring sending;
  std::wstring key;     // entry.receiving lower-cased, for Receives
  std::wstring folder;  // where the scratch file is made, busy for the sweep until it is noted
  uint64_t size = 0;    // planned
  bool replace = true;
  const MirrorOptions* options = nullptr;
  RunControl* control = nullptr;
  VssSession* session = nullptr;
  WriteStart start;
  kv::os::CopyFileResult result;
  bool ok = false;
  // Set by the writer under the writers' mutex once it is done with the
  // copy; read without the lock by the run's thread looking in passing.
  std::atomic<bool> done{false};

  CopyWrite() = default;
  CopyWrite(const CopyWrite&) = delete;
  CopyWrite& operator=(const CopyWrite&) = delete;
  ~CopyWrite() {
    Drop();
    Settled();
  }
  // Its scratch file, if any, is noted in use: the sweep may look at its folder again.
  void Settled() {
    if (!folder.empty()) NoteScratchFolderBusy(folder, false);
    folder.clear();
  }
  // The scratch file goes, and only then its name from the sweep's list.
  void Drop() {
    entry.scratch.Discard();
    if (!entry.scratchName.empty()) NoteScratchInUse(entry.scratchName, false);
    entry.scratchName.clear();
  }
};

// A group every file of which was flushed or failed to be: the only stage
// that can be renamed into place. Made by FlushPool::Finish alone.
class FlushedGroup {
 public:
  FlushedGroup(FlushedGroup&&) = default;
  FlushedGroup& operator=(FlushedGroup&&) = default;

  GroupEntries entries;
  std::vector<kv::os::CopyFileResult> synced;  // each entry's flush
  std::vector<kv::os::ScratchFlush> flushes;   // what the rename of each needs: its flush went through

 private:
  friend class FlushPool;
  FlushedGroup() = default;
};

// A group renamed into place, as far as it went: what the run's thread
// counts and records.
struct PlacedGroup {
  enum class Outcome : char {
    NotFlushed,  // its flush failed (synced tells why); no scratch file is left
    Placed,      // renamed into place
    Failed,      // not renamed: the old file kept as a version could not be, or the rename failed (result)
  };
  struct Copy {
    Outcome outcome = Outcome::NotFlushed;
    kv::os::CopyFileResult result;  // the rename's, or the version's code in error
    bool versioned = false;         // the old file went to the versions folder (and stayed there)
  };
  GroupEntries entries;
  std::vector<kv::os::CopyFileResult> synced;
  std::vector<Copy> copies;
};

}  // namespace velm
