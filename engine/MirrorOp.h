#pragma once
// One planned operation on one relative path, as the planners hand it to a sink
// and the executor carries it out.
#include <cstdint>
#include <functional>
#include <string>

namespace velm {

enum class MirrorOpKind : int32_t {
  Create = 0,
  Update = 1,
  Delete = 2,
  TypeClash = 3,
  Unreadable = 4,
  Rename = 5,
  // The target folds case and a second source name falls on a target name that
  // another source entry already claims. Nothing is written through the clash;
  // the executor records an error for the path.
  NameClash = 6,
  // A mirrored folder takes its source folder's modification time and
  // permission bits, once its content has been written: planned after the
  // folder's own operations (its deletions included), carried out after the
  // run's deletions. Planned when the times differ or when something inside
  // the folder was written, which changes the folder's time.
  FolderInfo = 7,
};

// The user's choice for one row of the preview of changes.
enum class UserAction : int32_t {
  Skip = 0,
  SourceToTarget = 1,
  TargetToSource = 2,
  DeleteTarget = 3,
  DeleteSource = 4,
  Rename = 5,
};

struct MirrorOp {
  MirrorOpKind kind = MirrorOpKind::Create;
  std::wstring path;  // relative to the roots, '/'-separated, no leading '/'; for Rename the new name
  bool isDir = false;
  uint64_t size = 0;             // bytes to copy, or the entry's size for a deletion; 0 for folders
  std::wstring oldPath;          // Rename: the relative path as it stands before renaming
  uint64_t count = 1;            // entries covered: 1, or for a deleted folder 1 plus what is inside
  bool reverse = false;          // runs from the target side to the source side
  bool keepOld = false;          // keep the replaced file in the versions folder whatever the delete mode
  bool childrenHandled = false;  // folder deletion whose children carry their own operations
  bool conflict = false;         // resolves a two-way conflict
  // Two-way: changed on one side since the last synchronisation and deleted
  // on the other; the changed version is copied back (with conflict set).
  bool changedAndDeleted = false;
  std::wstring altPath;      // when set, the relative path written on the receiving side instead of path
  std::wstring clashWith{};  // NameClash: the relative path of the entry that takes the name on the receiving side
  // TypeClash: the receiving side's entry of the other type goes where the
  // delete mode sends removed entries (versions or trash; with keepOld, the
  // versions folder), and the operations for the entry that replaces it
  // follow this one. Without it the clash is an error of the path.
  bool replaceOther = false;
  // Unreadable: the code the folder's listing failed with (a path longer
  // than the system takes, no access, ...); 0 when none is known.
  uint32_t error = 0;
  mutable bool ok = true;  // cleared when executing the operation recorded an error
  bool hasSrc = false;
  bool hasDst = false;
  uint64_t srcSize = 0;
  uint64_t dstSize = 0;
  uint64_t srcTime = 0;  // FILETIME units (100 ns since 1601)
  uint64_t dstTime = 0;

  // Turns the planned operation into the one the user chose in the preview;
  // false when the action does not fit the operation (or is Skip).
  static bool ApplyUserAction(const MirrorOp& planned, UserAction action, MirrorOp& out);
};

// Whether carrying out the operation shows in a run's counts (copied,
// deleted, failed, renamed, skipped): every operation but a folder's
// creation and a folder's times, so that what an ended run left undone is
// what it planned less what it counted.
inline bool IsCountedOperation(const MirrorOp& op) {
  if (op.kind == MirrorOpKind::FolderInfo) return false;
  return !(op.isDir && (op.kind == MirrorOpKind::Create || op.kind == MirrorOpKind::Update));
}

// Keeps the replacement of a target entry of the other type (a TypeClash
// with replaceOther, not a two-way conflict, which is resolved on the spot)
// together with what replaces it. The replacement removes the target's
// entry, so it waits with the run's deletions, under their guard; the
// operations on the new entry, planned right after it at its path and
// below, wait behind it and are left out when it failed, as they would
// only meet the old entry again.
class TypeChangeHold {
 public:
  // True when op is to wait with the held deletions.
  bool Holds(const MirrorOp& op) {
    if (op.kind == MirrorOpKind::TypeClash && op.replaceOther && !op.conflict) {
      holding_ = op.path;
      return true;
    }
    if (!holding_.empty() && AtOrBelow(op.path, holding_)) return true;
    holding_.clear();
    return false;
  }
  // Of the held operations, in their order: whether op is carried out, and
  // after it was, its outcome.
  bool Skips(const MirrorOp& op) const {
    return !failed_.empty() && op.kind != MirrorOpKind::TypeClash && AtOrBelow(op.path, failed_);
  }
  void Done(const MirrorOp& op) {
    if (op.kind == MirrorOpKind::TypeClash && op.replaceOther) failed_ = op.ok ? std::wstring() : op.path;
  }

 private:
  static bool AtOrBelow(const std::wstring& path, const std::wstring& top) {
    return path.size() >= top.size() && path.compare(0, top.size(), top) == 0 &&
           (path.size() == top.size() || path[top.size()] == L'/');
  }
  std::wstring holding_;
  std::wstring failed_;
};

// Receives each planned operation; false stops planning.
using OpSink = std::function<bool(const MirrorOp&)>;

}  // namespace velm
