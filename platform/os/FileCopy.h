#pragma once
// Copying one file so that the copy never destroys what it replaces: the
// content goes to a temporary file beside the target, which gets the
// source's modification time (nanoseconds) and permission bits and is
// renamed over the target only when it is complete and the caller's last
// check has passed. A cancelled or failed copy leaves the old target as it
// was and no temporary file behind.
//
// Content moves with copy_file_range (a reflink or an in-kernel copy where
// the file system offers one) and falls back to read/write where the kernel
// refuses it. Every step consults the fault-injection seam: Copy once per
// copy (source and target path), Open for the source and for the temporary
// file, Read (source) and Write (temporary file) once per chunk, SetInfo
// before the mode and the time are set (a fired fault skips that step, as a
// file system without modes does), Fsync for the temporary file, Close for
// the temporary file, and Rename (temporary file and target) before the
// rename. The time is set last, after the rename, as some file systems stamp
// it on close or rename.
//
// A copy that replaces an existing target is flushed to the device before
// the rename, so that a power cut leaves the old file or the new one, never
// an empty or partial file in place of a good one; a new file is flushed
// before its name only when the caller asks for it (flushNew): a caller
// that records the copy as done (a two-way run's state) must not find the
// name with no data behind it after a power cut. The folder is flushed after the rename, or, when the caller
// asks for it, left to the caller, who flushes it once for all the copies
// into that folder (see CopyFileResult::folderFlushDue).
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

#include "platform/os/Error.h"

namespace kv::os {

// Files of this size and more are copied in larger chunks, and the pages
// read from the source are dropped from the cache as the copy moves on.
inline constexpr uint64_t kLargeFileBytes = 64ull * 1024 * 1024;
inline constexpr uint64_t kCopyChunkBytes = 1ull * 1024 * 1024;
inline constexpr uint64_t kLargeCopyChunkBytes = 4ull * 1024 * 1024;

// Called after each chunk with the bytes written so far; false stops the
// copy, which then fails with kErrRequestAborted.
using CopyProgressFn = std::function<bool(uint64_t bytesDone)>;

// Called with the path of the complete temporary file (content and mode in
// place, file closed) just before it replaces the target. False
// keeps the old target: the temporary file is removed and the copy fails
// with the code stored through error (5 when none is stored).
using CopyCommitHook = std::function<bool(const std::wstring& tempPath, uint32_t& error)>;

struct CopyFileOptions {
  CopyProgressFn progress;      // may be empty
  CopyCommitHook beforeCommit;  // may be empty
  bool replace = true;          // false: an existing target is never replaced (183)
  bool keepTime = true;         // source's access and modification time
  bool keepMode = true;         // source's permission bits (rwx for user, group, other)
  bool flush = true;            // flush a copy that replaces an existing target (see above)
  bool flushNew = false;        // with flush: a new file, too, is flushed before its name
  bool flushFolder = true;      // flush the folder after the rename; false: the caller does
};

// Where a failed copy stopped.
enum class CopyStage : uint8_t {
  None,     // no failure
  Source,   // opening or examining the source
  Target,   // creating the temporary file beside the target
  Content,  // moving the bytes (including a cancel from the progress function)
  Hook,     // the commit hook refused
  Commit,   // renaming the temporary file over the target
};

struct CopyFileResult {
  uint64_t bytes = 0;  // bytes written to the temporary file
  CopyStage stage = CopyStage::None;
  uint32_t error = 0;          // the code of the failure, also set as the thread's last error
  bool usedCopyRange = false;  // at least one chunk went through copy_file_range
  // The copy renamed a file into the target's folder and the folder is not
  // flushed yet (flushFolder off): the new name, or the new file at an old
  // name, lasts through a power cut only once it is.
  bool folderFlushDue = false;
  bool replaced = false;  // an existing target was replaced (CopyFileAtomic only)
};

// Copies the regular file source to target as described above. A source
// that is not a regular file is refused with 5 without being opened for
// reading (a FIFO would block); a symbolic link is never followed (1921).
// The copy reads at most the size the source had when it was opened; when
// the source's size, modification time or change time differ after the
// content was read from what they were at the open (it was written to, or
// grew, meanwhile), the copy fails at stage Content with kErrFileChanged
// and the old target stays. The same holds for WriteScratchCopy.
// False on failure with the thread's last error set; result (optional)
// tells where the failure happened.
bool CopyFileAtomic(const std::wstring& source, const std::wstring& target, const CopyFileOptions& options,
                    CopyFileResult* result = nullptr);

// A copy in two steps, for callers that put several copies in place
// together: WriteScratchCopy writes the scratch file (content, mode, the
// commit hook run with the file still open); SyncScratchCopy makes its data
// durable and closes it; CommitScratchCopy renames it over the target (or
// to a new name, with replace off) and sets its time. Between the two the
// caller may start the file's write-back (StartScratchWriteBack) or close
// it to wait for its flush without a descriptor (ParkScratchCopy). A
// ScratchCopy that is destroyed or discarded before its commit takes its
// scratch file with it, so a group given up leaves nothing behind. Each
// step that fails removes the scratch file and reports its stage and code
// as CopyFileAtomic does; the fault-injection seam is consulted as there
// (Close in ParkScratchCopy; Open, Fsync and Close for the scratch file in
// SyncScratchCopy, Open only for a parked one; Rename in
// CommitScratchCopy).
struct ScratchCopy {
  ScratchCopy() = default;
  ~ScratchCopy();
  ScratchCopy(ScratchCopy&& other) noexcept;
  ScratchCopy& operator=(ScratchCopy&& other) noexcept;
  ScratchCopy(const ScratchCopy&) = delete;
  ScratchCopy& operator=(const ScratchCopy&) = delete;

  // Closes and removes the scratch file, if any.
  void Discard();
  const std::wstring& TempPath() const { return temp_; }
  const std::wstring& Target() const { return target_; }
  uint64_t Bytes() const { return bytes_; }
  bool Pending() const { return !temp_.empty(); }
  // The file system (st_dev) the scratch file was written to.
  uint64_t Device() const { return device_; }
  // The scratch file is open (written, or parked and opened again, and not
  // yet flushed and closed).
  bool Open() const { return fd_ >= 0; }
  // Closed by ParkScratchCopy and not flushed since.
  bool Parked() const { return parked_; }
  // Its permission bits let its owner open it again for reading, which a
  // flush of a parked file needs.
  bool OwnerCanReopen() const { return (mode_ & 0400) != 0; }

  // Owned by the functions below.
  int fd_ = -1;        // open until synced
  std::wstring temp_;  // empty once committed or discarded
  std::wstring target_;
  std::string tempBytes_;  // the two paths as Linux takes them, converted once
  std::string targetBytes_;
  bool replace_ = true;
  bool keepTime_ = true;
  struct timespec atime_ {};
  struct timespec mtime_ {};
  uint64_t bytes_ = 0;
  uint64_t device_ = 0;
  uint64_t inode_ = 0;  // st_ino and st_ctim: a parked file opened again must still be this one
  struct timespec ctime_ {};
  uint32_t mode_ = 0600;  // the permission bits given to the scratch file
  bool parked_ = false;
};

// What a scratch copy's flush gives back: true when its data reached the
// device. CommitScratchCopy takes it, so that a copy cannot be renamed into
// place without having been flushed; only SyncScratchCopy and
// CloseSyncedScratch make a true one.
class ScratchFlush {
 public:
  ScratchFlush() = default;  // not flushed
  explicit operator bool() const { return flushed_; }

 private:
  explicit ScratchFlush(bool flushed) : flushed_(flushed) {}
  friend ScratchFlush SyncScratchCopy(ScratchCopy&, CopyFileResult*);
  friend ScratchFlush CloseSyncedScratch(ScratchCopy&, CopyFileResult*);
  bool flushed_ = false;
};

bool WriteScratchCopy(const std::wstring& source, const std::wstring& target, const CopyFileOptions& options,
                      ScratchCopy& scratch, CopyFileResult* result = nullptr);
// A parked scratch file is opened again by its name first, read-only (a
// flush needs no more), and refused (kErrAccessDenied) when what stands at
// that name is not the file that was written.
ScratchFlush SyncScratchCopy(ScratchCopy& scratch, CopyFileResult* result = nullptr);
// Starts writing the scratch file's data to the device (sync_file_range,
// which waits for nothing and flushes nothing), so that its own flush later
// finds most of it there. Not worth its system call when a flush of the
// whole file system follows: that one writes every file out at once.
void StartScratchWriteBack(const ScratchCopy& scratch);
// Closes the scratch file with its data not yet flushed, so that a group of
// copies waiting for their flush holds no descriptor per file. Its data must
// still reach the device before its commit: by a flush of its whole file
// system (SyncScratchFileSystem on a scratch file of the group that was
// opened before this one was written and is still open), after which
// CloseSyncedScratch ends the wait, or by SyncScratchCopy, which opens it
// again. On failure (close reports a write error) the scratch file is
// removed.
bool ParkScratchCopy(ScratchCopy& scratch, CopyFileResult* result = nullptr);

// A group of scratch files on one file system can be made durable by one
// flush of that file system (syncfs) instead of one per file: where the
// kernel reports write-back errors from it (Linux 5.8 and later) and the
// file system flushes as a whole (not FUSE, not a network file system,
// whose syncfs may flush nothing or nothing of this client's). The answer
// is a property of the file system; callers may keep it per device.
bool FileSystemFlushesWhole(const ScratchCopy& scratch);
// The same, by the file system's type (statfs f_type) and the kernel's
// release (uname); for tests.
bool FileSystemFlushesWhole(int64_t fsType, const char* kernelRelease);
// Flushes the whole file system that holds the scratch file, which is still
// open: every file written there reaches the device, the other scratch files
// of its group among them. The seam is consulted as SyncFs with the scratch
// file's path. A write-back error of any file since the scratch file was
// opened fails the call, so the scratch file to use is the first of its
// group on that file system. On failure nothing is removed (the caller
// decides for the whole group); FileSystemFlushUnsupported tells a failure
// that only says the file system cannot do it, after which each file is
// flushed on its own.
bool SyncScratchFileSystem(const ScratchCopy& scratch, uint32_t& error);
bool FileSystemFlushUnsupported(uint32_t code);
// Folders that received new names are made durable the same way where their
// file system flushes as a whole: one syncfs puts every folder's entries
// there on the device, instead of one fsync per folder. FolderFlushesWhole
// tells it for the folder (and gives its device, for callers that keep the
// answer per device); SyncFolderFileSystem makes the call, consulting the
// seam as SyncFs with the folder's path. On failure the caller flushes each
// folder on its own.
bool FolderFlushesWhole(const std::wstring& folder, uint64_t& device);
bool FolderDevice(const std::wstring& folder, uint64_t& device);
bool SyncFolderFileSystem(const std::wstring& folder, uint32_t& error);
// Closes a scratch file whose data a file-system flush made durable, as
// SyncScratchCopy does after its own flush; a parked one is only marked
// flushed.
ScratchFlush CloseSyncedScratch(ScratchCopy& scratch, CopyFileResult* result = nullptr);
// Renames the flushed scratch file into place. Only the flushes above make
// a ScratchFlush that lets it: a scratch file is never renamed over its
// target before its data is on the device. A failed flush, or a scratch
// file still open or parked (a flush of another one), is refused with
// kErrInvalidHandle and the scratch file removed.
bool CommitScratchCopy(ScratchCopy& scratch, const ScratchFlush& flush, CopyFileResult* result = nullptr);

// A name beside target, in its folder, that no entry had at the moment of
// the call: "." + target's name + a tag IsScratchName knows as ours (random
// characters and a check), or the tag alone when the name would get too long
// for the file system (room is left for a further suffix of up to 16 bytes).
std::wstring TempNameBeside(const std::wstring& target);

}  // namespace kv::os
