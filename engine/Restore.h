#pragma once
// Bringing chosen entries of a backup (a version folder or the target's
// current state) back into a destination folder, through the run's own copy
// path: each file is written to a scratch file beside its place, flushed
// with its group and only then renamed over what stands there, so that an
// interrupted or cancelled restore leaves every file whole, the old content
// or the restored one, and no scratch file. Below both the backup folder and
// the destination no link is followed (they are guarded roots, as a run's
// roots are), so a link swapped into the destination cannot lead a restored
// file out of it.
//
// Runs on the calling thread (a page's worker); the copy pipeline's own
// threads work beside it. Progress is told on the calling thread.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace velm {

struct RunControl;

// One entry to restore, relative to the backup folder ('/'-separated).
struct RestoreItem {
  std::wstring relPath;
  bool isDir = false;
  std::uint64_t size = 0;
};

struct RestoreRequest {
  std::wstring from;  // the backup folder the entries lie in
  std::wstring to;    // the destination; created when missing
  std::vector<RestoreItem> items;
  // The backup kept its sources' ACLs (its copyAcl option): they travel back
  // with the files and folders. Without it, modes and times alone.
  bool copyAcl = false;
};

struct RestoreProgress {
  std::uint64_t filesDone = 0;  // files written, restored or failed
  std::uint64_t filesTotal = 0;
  std::uint64_t bytesDone = 0;
  std::uint64_t bytesTotal = 0;
  std::wstring current;  // the entry last handled, relative
};

struct RestoreResult {
  int restored = 0;  // files
  int folders = 0;   // folders made or found, given their times and modes
  int failed = 0;    // files and folders
  int skipped = 0;   // files a cancel left untouched
  bool cancelled = false;
  std::vector<std::wstring> failedPaths;  // relative, in the order they failed
};

using RestoreProgressFn = std::function<void(const RestoreProgress&)>;

// Restores the request's entries: the folders first, each after the one
// above it (so empty ones come back too), then the files in the given
// order, replacing what stands at their place, then each folder's ACL (with
// copyAcl), mode and times, the deepest first. An entry that cannot be
// restored is counted and named, and the next one follows. A cancel in
// control stops after the file being copied; the files copied before it are
// put in place, the rest count as skipped and the folders keep the times
// their new content gave them.
RestoreResult RestoreEntries(const RestoreRequest& request, RunControl* control,
                             const RestoreProgressFn& progress = {});

}  // namespace velm
