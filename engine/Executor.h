#pragma once
// Carries out planned operations against the two roots of a backup: copies
// (throttled, retried on transient errors, with the shadow-copy fallback for
// locked files and an optional verification), folder creation, case-only
// renames and deletions (permanently, into the trash, or into the run's
// versions folder). Every outcome is counted in a RunStats; failures are
// recorded there as Win32 codes, never thrown.
//
// A copy never destroys what it replaces: it is written to a temporary file
// beside the receiving file, verified and given its ACL there, and renamed
// over the receiving file only then; the old version, when it is kept, is
// moved into the versions folder just before that rename.
//
// This file and Executor.cpp hold the operations, the file copy, deletion
// and versions. A run's copies go in place through its CopyPipeline, whose
// stages have a file each: the run's thread's side (CopyPipeline.h), the
// writer threads (CopyWriters.h), the group flush (GroupFlush.h), the
// placer with the one rename loop (CopyPlacer.h), and a group's stages as
// types (CopyGroup.h).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/MirrorOp.h"
#include "engine/MirrorOptions.h"

namespace kv::os {
struct LocalTime;
}

namespace velm {

struct RunControl;
class VssSession;
class CopyGroups;

struct RunError {
  int32_t code = 0;      // Win32 code
  std::wstring path;     // relative path; empty for an error of a whole root
  bool folder = false;   // the path names a folder
  std::wstring other{};  // for a name the target holds in another spelling: the entry that took it
};

inline constexpr size_t kMaxRunErrors = 10;

// A group's bounds. Fewer flushes of the file system are what a larger
// group saves; each copy waiting in one costs a few KiB of memory. On 30,000
// small files groups of 1,024 took half the time of groups of 64, and four
// times as many added little more.
inline constexpr size_t kCopyBatchFiles = 1024;
inline constexpr uint64_t kCopyBatchBytes = 64ull * 1024 * 1024;
// Scratch files a group holds open at most: on a file system flushed as a
// whole a group holds one, the others are parked; elsewhere each waits open
// for its own flush. The copies handed to the writers count as open files,
// so the bound leaves room for all of them (kCopyWritesInFlight) besides.
inline constexpr size_t kCopyBatchOpenFiles = 128;
// Threads that flush a group's files at once, for a run's copies: a flush
// mostly waits for the device, and flushes issued together are served
// together.
inline constexpr size_t kCopySyncThreads = 16;
// Threads that write a group's scratch files while the run's thread walks
// on: a first backup of many small files is bound by the kernel's work of
// creating and filling each file, which one thread does one file at a time.
inline constexpr size_t kCopyWriteThreads = 4;
// Copies handed to them and not yet taken back, at most: each holds its
// paths and, until it is taken back, at most two descriptors. Enough of
// them span several folders, so that the writers need not all create their
// files in one (see CopyWriters::WriteUntilStopped).
inline constexpr size_t kCopyWritesInFlight = 64;
// Larger copies are written on the run's thread: their time is the device's,
// and there a pause or a cancel stops them part-way.
inline constexpr uint64_t kCopyWriteHandOverBytes = 1ull << 20;

// The descriptors of a run's copies: a group being written holds at most
// kCopyBatchOpenFiles, its copies handed to the writers among them, and
// so at most does each of the two groups after it (flushing, and being
// renamed into place); each writer and the run's thread hold a source and
// a scratch file besides. That stays far below the usual limit of 1024.
static_assert(kCopyWritesInFlight < kCopyBatchOpenFiles,
              "the copies handed to the writers leave room in a group for files written on the run's thread");
static_assert(3 * kCopyBatchOpenFiles + 2 * (kCopyWriteThreads + 1) <= 1024 / 2,
              "the three groups in flight stay far below the usual limit of 1024 descriptors");

// The most copies a group holds in a run: kCopyBatchFiles, unless
// OverrideCopyBatchFiles said otherwise.
size_t DefaultCopyBatchFiles();
// Makes the runs of the process started from now on put their copies in
// place in groups of n at most (0: kCopyBatchFiles again). For the replays
// of crash states, whose runs are too short for a group of the usual size.
void OverrideCopyBatchFiles(size_t n);

// What a run leaves out on purpose and without an error, by why: symbolic
// links and special files (FIFOs, sockets, devices), which are neither
// followed nor copied, and a source folder that bears the versions folder's
// name where the target's versions folder takes it. Each counts as skipped.
// Also a file its program deleted between the scan and the copy (a
// temporary file, typically): gone, not failed, as rsync's "vanished".
struct LeftOut {
  int32_t links = 0;
  int32_t special = 0;
  int32_t reserved = 0;
  int32_t vanished = 0;             // planned and then not found; the others were never planned
  std::vector<std::wstring> names;  // the first kMaxRunErrors, relative paths

  int32_t Count() const { return links + special + reserved + vanished; }
  bool operator==(const LeftOut&) const = default;
};

// The counters and first errors of one run; created zeroed by the caller.
struct RunStats {
  int32_t copied = 0;            // files copied (and verified when asked)
  int32_t deleted = 0;           // entries deleted, trashed or versioned as a deletion (also when already gone)
  int32_t failed = 0;            // errors recorded
  int32_t skipped = 0;           // deletions skipped (deleteExtra off, folder not empty, already gone), files vanished
  int32_t renamed = 0;           // case-only renames done
  int32_t versioned = 0;         // entries moved into the versions folder
  int32_t retries = 0;           // copy attempts repeated after a transient error
  uint64_t retryWaitUsedMs = 0;  // retry waiting granted so far in this run
  uint64_t bytesCopied = 0;
  std::wstring firstErrorPath;
  int32_t firstErrorCode = 0;
  std::vector<RunError> errors;  // the first kMaxRunErrors errors
  std::wstring versionStamp;     // the run's versions subfolder, set at the first versioning
  LeftOut leftOut;               // what the planning left out (also counted in skipped, by the run)

  // The copy-rate limit holds for the run as a whole: bytes counted against
  // it since throttleStartMs (monotonic), which moves forward when copying
  // paused for a while so that idle time does not turn into a burst.
  bool throttleActive = false;
  uint64_t throttleStartMs = 0;
  uint64_t throttledBytes = 0;

  // Told the path of every error recorded (RecordError), also of a copy
  // whose group was put in place during a later operation; may be empty.
  std::function<void(const std::wstring& path)> onError;
};

// How a run puts its copies and new names in place, and what it has in
// flight; owned by the run beside its RunStats and given to every call of
// the executor for that run (see engine/CopyPipeline.h for the stages).
//
// With batchCopies set, copies are put in place in groups: each is written
// to its scratch file as its operation comes, and the group is made durable
// together (one flush of each file system it was written to, or, where a
// file system cannot be flushed as a whole, one flush per file; either at
// the group's end, when the data is mostly on the device already) and only
// then renamed into place, in the order of the operations. A flush per copy
// as it comes costs a journal commit each. While a group waits for the
// flush of its file system, its scratch files but the first are closed
// (the first one's descriptor is what the flush goes through, and it
// reports the others' write-back errors); a file that must then be flushed
// on its own is opened again by its name. Where each file is flushed on its
// own from the start, the files wait open and their write-back starts as
// each is written; kCopyBatchOpenFiles bounds them. A file-system flush
// that fails with a write-back error puts none of the group's copies on
// that file system in place (each fails with the code) and leaves the rest
// of the run to flush file by file; one that the file system does not
// support falls back to the files' own flushes at once.
//
// A copy's outcome (its counts, its error, its ok) is known only when its
// group is put in place and counted, on the run's thread, before the group
// after it is: before any operation other than a copy, a folder or a
// skipped deletion, when the group is full (copyBatchFiles, kCopyBatchBytes,
// kCopyBatchOpenFiles), when its first copy has waited copyBatchWaitMs,
// before the run waits in a pause, when the run is cancelled, and in
// FlushNewNames. A cancelled run puts the whole copies of its group in place
// as one-by-one copying would have; only the copy being written at the
// cancel is dropped. A throttled run (MirrorOptions::bytesPerSecond) copies
// one by one all the same.
struct CopyPipeline {
  bool batchCopies = false;
  // A slow run (a slow device, large files) shows its copies in the target
  // as it goes rather than a group at a time.
  uint64_t copyBatchWaitMs = 1000;
  // The most copies a group holds (tests take smaller groups).
  size_t copyBatchFiles = DefaultCopyBatchFiles();
  // Threads that write the scratch files of a group's small copies (up to
  // kCopyWriteHandOverBytes, without verification or ACLs) while the run's
  // thread goes on; 0: every copy is written on the run's thread. The first
  // copy of a group is always written on the run's thread: the flush of its
  // file system goes through it and must see the write-back of every file
  // written after it. The others' outcomes are taken back in the order of
  // their operations, on the run's thread: a written one joins the group as
  // if written there; one that failed goes on there from its failed first
  // attempt (retries, the missing folder, the shadow copy, its error). They
  // are all taken back before the group is flushed and before anything that
  // waits for the group. A copy handed over is not stopped by a cancel or a
  // pause (it is small); a cancel that stops one that went on there (a retry)
  // drops the ones handed over after it.
  size_t copyWriteThreads = kCopyWriteThreads;
  // Monotonic milliseconds for copyBatchWaitMs; empty: kv::os::TickCountMs.
  std::function<uint64_t()> clockMs;
  // Told after copies of a group were put in place and counted; may be empty.
  std::function<void()> onCopiesPlaced;

  // Folders that received new names (new files, new folders, new files
  // renamed over old ones) not yet flushed to the device. They are flushed
  // together at the end of the run (FlushNewNames): on a journalling file
  // system the first flush commits them all, while a flush per folder as the
  // walk moves on costs a commit each.
  std::unordered_set<std::wstring> unflushedFolders;
  // Per device: whether its folders are flushed by one flush of their file
  // system (see kv::os::FolderFlushesWhole); learnt by the first flush there.
  std::unordered_map<uint64_t, bool> folderFlushesWhole;

  std::shared_ptr<CopyGroups> groups;  // the groups in flight; the executor's own
};

// Clears the operation's ok, counts the failure, keeps the first error and
// the first kMaxRunErrors errors (with the operation's path).
void RecordError(const MirrorOp& op, uint32_t code, RunStats& stats);
// Clears the operation's ok and notes its file as vanished (LeftOut) and
// skipped, no failure.
void NoteVanished(const MirrorOp& op, RunStats& stats);

// Carries out one operation between the source root src and the target
// root dst. False means stop (cancelled); every other outcome, failures
// included, gives true. session may be null: a shadow copy then opens a
// session for this operation alone. pipeline is the run's, the same for
// every call of the run. An operation of a kind the executor does not know
// does nothing and is recorded as error 1 (kErrInvalidFunction).
bool ExecuteOp(const std::wstring& src, const std::wstring& dst, MirrorOp& op, const MirrorOptions& options,
               RunControl* control, RunStats& stats, CopyPipeline& pipeline, VssSession* session);

// ExecuteOp for an operation that stays where it is until its group is put
// in place: a copy that fails then clears its ok, too. The roots, options,
// control and session given for a copy must last until its group is put in
// place (FlushNewNames at the latest): a copy handed to the writer threads
// is finished with them.
bool ExecuteStableOp(const std::wstring& src, const std::wstring& dst, MirrorOp& op, const MirrorOptions& options,
                     RunControl* control, RunStats& stats, CopyPipeline& pipeline, VssSession* session);

// The copies waiting in their group and their bytes: written, not yet in
// place and not yet counted as copied.
size_t WaitingCopies(const CopyPipeline& pipeline);
uint64_t WaitingCopyBytes(const CopyPipeline& pipeline);

// Puts the group of copies being written in place, and those before it (see
// CopyPipeline).
void CommitCopies(RunStats& stats, CopyPipeline& pipeline);

// Puts the group of copies in place, also for a cancelled run, then flushes
// the folders that still hold unflushed names of this run. Called by
// whoever ends a run.
void FlushNewNames(RunStats& stats, CopyPipeline& pipeline);

using OpListProgressFn = std::function<void(uint64_t done)>;

struct OpListContext {
  std::vector<MirrorOp>* ops = nullptr;
  RunControl** control = nullptr;     // the run-control pointer may be changed by its owner between passes
  uint64_t* deleteCounter = nullptr;  // deletions done, kept across calls
  std::wstring src;
  std::wstring dst;
  RunStats* stats = nullptr;
  CopyPipeline* pipeline = nullptr;  // null: the passes' own, its copies in place when each returns
  const MirrorOptions* options = nullptr;
  VssSession* session = nullptr;
  OpListProgressFn progress;  // may be empty
  uint64_t* done = nullptr;   // operations done so far; needed with progress
};

// Executes the deletions and folder times of the list (deletionsPass) or
// everything else, in list order, its copies in groups (batchCopies); each
// operation's ok tells its outcome once the pass has returned. Before the 1st, 26th, 51st ... deletion both roots must
// still be folders, else error 3 is recorded for that operation and the pass stops. False when cancelled or when a root
// vanished.
bool ExecuteOpList(OpListContext& context, bool deletionsPass);

// ---- the file operations the above uses -------------------------------------------------------

inline constexpr int kMaxVersionSuffix = 999;
inline constexpr uint64_t kRetryBudgetMs = 120000;
inline constexpr int kRetryWaitStepMs = 50;
inline constexpr uint64_t kThrottleMaxSleepMs = 25;
inline constexpr uint64_t kThrottleSlackMs = 15;
// Unused throttle allowance older than this is forgotten.
inline constexpr uint64_t kThrottleBurstMs = 1000;

// False for an empty path; true when path is a folder (a link to one counts)
// afterwards, creating it and the folders above it as needed. The thread's
// last error tells why it failed (183: something else is in the way).
bool CreateFolders(const std::wstring& path);

// Gives the owner write permission on a file or folder that lacks it.
void ClearReadOnly(const std::wstring& path);

// Removes path and everything below it without following any link (see
// kv::os::DeleteTree); waits on control before each entry. Absent: true.
// Cancelled: false at once. Failure: false with the code in error.
bool DeleteTree(const std::wstring& path, RunControl* control, uint32_t& error);

// Moves root/relPath into root/_Versionen/<stamp>/relPath (the folder name
// is kVersionsFolderName of engine/MirrorPlanner.h), the stamp made
// once per run (stats.versionStamp) from the local time. A taken name gets
// the first free suffix .2 ... .999; nothing there is ever replaced.
// Failure: false with the code in error.
bool MoveToVersions(const std::wstring& root, const std::wstring& relPath, RunStats& stats, uint32_t& error);

// Moves path into the user's trash (kv::os::MoveToTrash). Failure: false with
// the code in error; kErrNoTrash when the path's file system has no usable
// trash (the entry stays), 206 for a path longer than PATH_MAX.
bool MoveToRecycleBin(const std::wstring& path, uint32_t& error);

// Copies the POSIX ACL of from onto to (a folder keeps the owner's full
// access so that it can receive its content); failures are ignored.
void CopyAcl(const std::wstring& from, const std::wstring& to);

// "%04u-%02u-%02u_%02u%02u%02u" of the given local time.
std::wstring MakeVersionStamp(const kv::os::LocalTime& time);

// The error codes after which a copy is tried again: the file was in use
// or the network failed for a moment, or the source changed while it was
// copied.
bool IsTransientCopyError(uint32_t code);

// State of the copy loop's progress function for one copy attempt.
struct CopyProgressContext {
  RunControl* control = nullptr;
  uint64_t bytesPerSecond = 0;       // 0: unlimited
  RunStats* stats = nullptr;         // holds the run-wide throttle
  uint64_t reported = 0;             // bytes of this attempt already counted
  CopyPipeline* pipeline = nullptr;  // its waiting copies go in place meanwhile; may be null
};

// Called after each chunk with the bytes of this attempt so far: waits while
// paused, then throttles against the run's budget, sleeping at most
// kThrottleMaxSleepMs at a time. False when the run is cancelled.
bool CopyProgress(uint64_t bytesDone, CopyProgressContext& context);

// Counts bytes against the run's rate limit and sleeps until they are due;
// the copies waiting in pipeline (may be null) go in place meanwhile when
// due. False when the run was cancelled while waiting.
bool ThrottleRun(RunStats& stats, uint64_t bytesPerSecond, uint64_t bytes, RunControl* control,
                 CopyPipeline* pipeline = nullptr);

}  // namespace velm
