#pragma once
// Change notification under the engine's directory watcher: an inotify
// instance, a wake-up signal for the waiting thread, one wait on both, and a
// fast folder reader for arming watches over a large tree (raw names and
// entry types from getdents64, no stat per entry).
//
// Failures are reported as errno values rather than the Win32 vocabulary:
// the watcher must tell a full watch table (ENOSPC) and a full instance table
// (EMFILE) from other failures, which the mapping would merge into "disk
// full" and "too many open files".
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kv::os {

// One inotify instance. Not copyable; closed by the destructor.
class Inotify {
 public:
  Inotify() = default;
  ~Inotify();
  Inotify(const Inotify&) = delete;
  Inotify& operator=(const Inotify&) = delete;

  // Opens a new instance, non-blocking and close-on-exec (an open one is
  // closed first). 0, or the errno.
  int Open();
  void Close();
  // Closes the instance on a short-lived thread of its own: the kernel drops
  // the watches on close, about a microsecond or two each, which for a large
  // tree would hold up the caller. Closes at once when no thread can start.
  void CloseInBackground();
  bool IsOpen() const { return fd_ >= 0; }
  int Fd() const { return fd_; }

  // inotify_add_watch of path (bytes). The watch descriptor; -1 with the
  // errno in err. Adding a folder that is already watched by this instance
  // returns its existing descriptor.
  int AddWatch(const std::string& path, uint32_t mask, int& err);
  // inotify_rm_watch; a descriptor the kernel has already dropped is ignored.
  void RemoveWatch(int wd);
  // Reads queued records into buffer (which must be aligned for
  // struct inotify_event). Bytes read, 0 when nothing is queued, -1 with the
  // errno in err.
  ssize_t Read(void* buffer, size_t size, int& err);

 private:
  int fd_ = -1;
};

// A signal that wakes a thread waiting in WaitReadable: once set it stays
// set until closed (an eventfd).
class WakeSignal {
 public:
  WakeSignal() = default;
  ~WakeSignal();
  WakeSignal(const WakeSignal&) = delete;
  WakeSignal& operator=(const WakeSignal&) = delete;

  // 0, or the errno.
  int Open();
  void Close();
  void Set();
  bool IsOpen() const { return fd_ >= 0; }
  int Fd() const { return fd_; }

 private:
  int fd_ = -1;
};

enum : int {
  kReadableA = 1,
  kReadableB = 2,
};

// Waits until descriptor a or b is readable, or timeoutMs passes (negative:
// no limit). Interrupted waits are resumed. The kReadable bits of the ready
// descriptors, 0 on time-out, -1 with the errno in err.
int WaitReadable(int a, int b, int timeoutMs, int& err);

enum class EntryType : uint8_t {
  File,
  Folder,
  Special,  // symbolic link, FIFO, socket or device: never entered
};

// Reads one folder at a time with a buffer that is reused from folder to
// folder. Names are the raw bytes Linux stores.
class FolderReader {
 public:
  FolderReader();
  ~FolderReader();
  FolderReader(const FolderReader&) = delete;
  FolderReader& operator=(const FolderReader&) = delete;

  // Opens a folder, never following a final symbolic link (the previous one
  // is closed). 0, or the errno (ENOTDIR or ELOOP for anything but a folder).
  int Open(const std::string& path);
  // statfs f_type of the open folder's file system. 0, or the errno.
  int FileSystemMagic(uint64_t& magic);
  // The next entry without "." and "..". False at the end (err 0) or on a
  // failure (err set). The name stays valid until the next call.
  bool Next(std::string_view& name, EntryType& type, int& err);
  void Close();

 private:
  int fd_ = -1;
  std::string path_;
  std::vector<char> buffer_;
  size_t pos_ = 0;
  size_t end_ = 0;
};

// True for file systems on which inotify misses changes: network and cluster
// file systems (changes made by other machines) and FUSE (changes made by the
// file system's own process or its remote side).
bool IsUnwatchableFileSystem(uint64_t magic);
// A short name of such a file system ("nfs", "cifs", "fuse", ...), for
// messages; empty for every other type.
std::string_view FileSystemTypeName(uint64_t magic);

// A setting of /proc/sys/fs/inotify ("max_user_watches", "max_user_instances",
// "max_queued_events"). False when it cannot be read.
bool ReadInotifySetting(std::string_view name, uint64_t& value);

// Test seams. They are process-wide and meant for tests only; with none set,
// the calls above pay one relaxed atomic load.
//
// Every Inotify::Open fails with err (EMFILE stands for a full instance table).
void SetInotifyOpenFailureForTesting(int err);
// From now on, Inotify::AddWatch succeeds `adds` more times and then fails
// with ENOSPC, as a full watch table does.
void SetWatchLimitForTesting(uint32_t adds);
// FolderReader::FileSystemMagic of exactly this folder path reports magic.
void SetFileSystemMagicForTesting(const std::string& path, uint64_t magic);
// Removes every seam above.
void ClearInotifyTestSeams();

// Clears the seams when it goes out of scope.
class InotifySeamScope {
 public:
  InotifySeamScope() = default;
  ~InotifySeamScope() { ClearInotifyTestSeams(); }
  InotifySeamScope(const InotifySeamScope&) = delete;
  InotifySeamScope& operator=(const InotifySeamScope&) = delete;
};

}  // namespace kv::os
