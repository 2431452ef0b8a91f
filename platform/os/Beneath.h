#pragma once
// Roots below which no symbolic link is followed. While a GuardedRoot lives,
// every operation of this layer on a path below its root (stat, listing,
// opening, creating, renaming, removing, setting times and modes) resolves
// the path from the root's descriptor without following any link:
// openat2 with RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH where the kernel has
// it, else openat with O_NOFOLLOW, one component after the other. A folder
// on the way that was swapped for a link since it was listed therefore ends
// the operation with kErrChangedDuringRun instead of leading out of the
// tree. The root itself is opened once, when the GuardedRoot is made (a
// root that does not exist yet is opened when it first does), and is
// examined by its path as before: only what lies below it is guarded.
//
// Paths belong to a root when they begin with the root's text followed by
// '/', as the engine joins them; the text is not resolved further.
#include <memory>
#include <string>

namespace kv::os {

struct GuardedRootEntry;

class GuardedRoot {
 public:
  // An empty root guards nothing.
  explicit GuardedRoot(const std::wstring& root);
  ~GuardedRoot();
  GuardedRoot(const GuardedRoot&) = delete;
  GuardedRoot& operator=(const GuardedRoot&) = delete;

 private:
  std::shared_ptr<GuardedRootEntry> entry_;
};

// open(2) of path for callers outside this layer that read files below a
// root (hashing, archives): below a guarded root without following any
// link, also not at the last component; elsewhere as open with O_NOFOLLOW.
// The descriptor, or -1 with errno set (ELOOP for a link met).
int OpenNoFollow(const std::wstring& path, int flags, unsigned mode = 0);

// Tests: resolve by the walk of openat calls even where openat2 exists.
void ForceBeneathWalk(bool walk);

}  // namespace kv::os
