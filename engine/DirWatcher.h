#pragma once
// Reports changes below one folder as they happen, from a thread of its own,
// through inotify. The watcher decides nothing: it turns the kernel's records
// into FsEvent values and reports the two conditions under which changes
// were lost (Overflow) or watching ended (Error).
//
// inotify watches single folders, so the watcher arms one watch per folder of
// the tree, arms folders that appear later (reporting what a created folder
// already holds, since files made before its watch existed send no record),
// and drops the watches of folders that leave the tree.
//
// A file's change of content, modification time, mode or owner is reported
// as Modified, once per read of the kernel's queue however many records it
// sent. A folder's own attribute changes are not reported, except that a
// folder which becomes readable and so watchable is reported as Added.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace velm {

// Kinds 0 to 4 are the Windows file-action codes minus one; the values are
// shared with the engine and never renumbered.
enum class FsEventKind : int32_t {
  Added = 0,
  Removed = 1,
  Modified = 2,
  RenamedOld = 3,
  RenamedNew = 4,
  Overflow = 5,  // changes were lost; the whole root must be examined again
  Error = 6,     // watching failed and has ended; error carries the code
};

// Why a folder cannot be watched, on Error events with kWatchUnsupported.
enum class FsWatchCause : int32_t {
  None = 0,
  WatchLimit = 1,        // the per-user inotify watch table is full (fs.inotify.max_user_watches)
  InstanceLimit = 2,     // no inotify instance could be created (fs.inotify.max_user_instances)
  RemoteFileSystem = 3,  // network, cluster or FUSE file system: inotify misses changes there
};

// Error code of the events after which the engine scans the pair
// periodically instead of watching it (ERROR_NOT_SUPPORTED).
inline constexpr int32_t kWatchUnsupported = 50;

struct FsEvent {
  FsEventKind kind = FsEventKind::Added;
  // The root, one '/', and the path below the root ('/'-separated); for
  // Overflow and Error the root itself.
  std::wstring path;
  int32_t error = 0;  // Windows error code for Error; 0 otherwise
  FsWatchCause cause = FsWatchCause::None;
};

// What the user is told about a cause, German or English. For the watch and
// instance limits the text names the kernel setting, its current value when
// it can be read, and how to raise it; empty for None.
std::wstring WatchCauseText(FsWatchCause cause, bool german);

using FsEventCallback = std::function<void(const FsEvent&)>;

class DirWatcher {
 public:
  DirWatcher();
  // Stops a watcher that still runs, so a forgotten Stop cannot end the
  // process through a joinable thread.
  ~DirWatcher();
  // The working state lives in one heap block that the thread uses, so a
  // running watcher may be moved between containers.
  DirWatcher(DirWatcher&& other) noexcept;
  DirWatcher& operator=(DirWatcher&& other) noexcept;  // stops this watcher first
  DirWatcher(const DirWatcher&) = delete;
  DirWatcher& operator=(const DirWatcher&) = delete;

  // Stops the watcher if it runs, then watches root and its whole subtree
  // (trailing '/' removed, except from "/"). Every change made after Start
  // returned is reported. True when the thread runs. False when the folder
  // cannot be opened (3 missing, 267 not a folder or a symbolic link, 5 no
  // access) or the stop signal cannot be created; the Windows code is then
  // the thread's last error (kv::os::GetLastError) and nothing is kept.
  // Folders that cannot be watched (remote file systems, full watch tables)
  // still start: the thread reports one Error with kWatchUnsupported and
  // ends. Throws std::system_error when no thread can be created.
  bool Start(const std::wstring& root, FsEventCallback callback);

  // Ends watching and waits for the thread, including a callback in
  // progress; afterwards no callback runs. Returns within a few milliseconds
  // when no callback is running. Does nothing when no thread runs. Never
  // call it from the callback, nor while holding a lock the callback takes.
  void Stop();

 private:
  struct State;

  // Builds one event and hands it to the callback on the watcher thread;
  // an exception from the callback is discarded.
  static void Emit(State& s, FsEventKind kind, const std::wstring& path, int32_t error,
                   FsWatchCause cause = FsWatchCause::None);
  // The thread's body; works on the state block only, never on the handle.
  static void Run(State& s);

  std::unique_ptr<State> state_;
};

}  // namespace velm
