#include "engine/Executor.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "engine/CopyPipeline.h"
#include "engine/FsHelpers.h"
#include "engine/HashFile.h"
#include "engine/MirrorPlanner.h"
#include "engine/RunControl.h"
#include "engine/VssSession.h"
#include "platform/os/Acl.h"
#include "platform/os/CaseMap.h"
#include "platform/os/Clock.h"
#include "platform/os/Encoding.h"
#include "platform/os/Error.h"
#include "platform/os/FileCopy.h"
#include "platform/os/Files.h"
#include "platform/os/Trash.h"
#include "platform/os/TreeOps.h"

namespace velm {

namespace {

using kv::os::CopyStage;

constexpr uint32_t kErrVerifyFailed = kv::os::kErrCrc;  // 23
constexpr uint32_t kErrRequestAborted = kv::os::kErrRequestAborted;

uint32_t OrAccessDenied(uint32_t code) { return code == 0 ? kv::os::kErrAccessDenied : code; }

void SleepMs(uint64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Waits in kRetryWaitStepMs steps, waiting on the run control before each.
// The copies of the waiting group do not wait for the retried one.
bool WaitRetry(int waitMs, RunControl* control, RunStats& stats, CopyPipeline& pipeline) {
  for (int left = waitMs; left > 0; left -= kRetryWaitStepMs) {
    SettleCopies(stats, pipeline, control);
    if (!WaitWhilePaused(control)) return false;
    SleepMs(static_cast<uint64_t>(std::min(left, kRetryWaitStepMs)));
  }
  return WaitWhilePaused(control);
}

// A missing receiving root is created only when the folder that should hold
// it exists: that is a new backup folder on a present disk. A root whose
// parent is gone is an unplugged drive or an unmounted share, and recreating
// its path would write the backup onto whatever disk holds the mount point.
bool RootIsThere(const std::wstring& root, uint32_t& error) {
  if (kv::os::IsFolderOrLinkToFolder(root)) return true;
  const std::wstring parent = ParentPath(root);
  if (!parent.empty() && parent != root && kv::os::IsFolderOrLinkToFolder(parent) &&
      (kv::os::CreateFolder(root, 0755) || kv::os::IsFolderOrLinkToFolder(root))) {
    return true;
  }
  error = kv::os::kErrPathNotFound;
  return false;
}

// Longest name, in bytes, that Linux file systems take.
constexpr size_t kNameMaxBytes = 255;

size_t Utf8Size(std::wstring_view text) { return kv::os::WideToBytes(std::wstring(text)).size(); }

// base + "." + n. A name already at the length limit has no room for the
// suffix: its stem (the name before its extension) is cut by whole
// characters, never inside a UTF-8 sequence, so that the suffix fits.
std::wstring WithVersionSuffix(const std::wstring& base, int n) {
  const std::wstring suffix = L"." + std::to_wstring(n);
  const size_t slash = base.find_last_of(L'/');
  const size_t nameAt = slash == std::wstring::npos ? 0 : slash + 1;
  std::wstring stem = base.substr(nameAt);
  if (Utf8Size(stem) + suffix.size() <= kNameMaxBytes) return base + suffix;
  std::wstring extension;
  const size_t dot = stem.find_last_of(L'.');
  if (dot != std::wstring::npos && dot > 0 && Utf8Size(stem.substr(dot)) + suffix.size() < kNameMaxBytes) {
    extension = stem.substr(dot);
    stem.resize(dot);
  }
  const size_t room = kNameMaxBytes - suffix.size() - Utf8Size(extension);
  while (!stem.empty() && Utf8Size(stem) > room) stem.pop_back();
  return base.substr(0, nameAt) + stem + extension + suffix;
}

// The versioning step of MoveToVersions, also telling where the entry went
// so that a copy that cannot take its place afterwards can put it back.
// With linked given, the entry is a file about to be replaced: it gets its
// versions name as a second name and stays in place, so that the receiving
// path holds the old file until the new one is renamed over it (a crash in
// between leaves the old file, not a gap). *linked tells whether that
// happened; on file systems without hard links the file is moved.
bool MoveToVersionsAt(const std::wstring& root, const std::wstring& relPath, RunStats& stats, uint32_t& error,
                      std::wstring* movedTo, bool* linked = nullptr) {
  if (linked) *linked = false;
  error = 0;
  if (relPath.empty()) {
    error = kv::os::kErrInvalidParameter;  // the root itself is never versioned
    return false;
  }
  if (stats.versionStamp.empty()) {
    kv::os::LocalTime now;
    if (!kv::os::LocalTimeFromUnixMs(kv::os::NowUnixMs(), now)) {
      error = kv::os::kErrInvalidFunction;
      return false;
    }
    stats.versionStamp = MakeVersionStamp(now);
  }
  const std::wstring base = JoinPath(JoinPath(JoinPath(root, kVersionsFolderName), stats.versionStamp), relPath);
  if (!RootIsThere(root, error)) return false;
  if (!CreateFolders(ParentPath(base))) {
    error = OrAccessDenied(kv::os::GetLastError());
    return false;
  }
  const std::wstring from = JoinPath(root, relPath);
  // Trying each name in turn with a move that never replaces is what makes
  // "the first free suffix" safe against anything created meanwhile.
  bool tryLink = linked != nullptr;
  for (int n = 1; n <= kMaxVersionSuffix; ++n) {
    std::wstring candidate = n == 1 ? base : WithVersionSuffix(base, n);
    if (tryLink) {
      if (kv::os::LinkNoReplace(from, candidate)) {
        if (movedTo) *movedTo = candidate;
        *linked = true;
        return true;
      }
      const uint32_t code = kv::os::GetLastError();
      if (code == kv::os::kErrAlreadyExists || code == kv::os::kErrFileExists) continue;
      if (code != kv::os::kErrNotSupported && code != kv::os::kErrNotSameDevice) {
        error = OrAccessDenied(code);
        return false;
      }
      tryLink = false;  // no hard links here: move, as on any such disk
    }
    if (kv::os::MoveNoReplace(from, candidate)) {
      if (movedTo) *movedTo = candidate;
      return true;
    }
    uint32_t code = kv::os::GetLastError();
    if (code != kv::os::kErrAlreadyExists && code != kv::os::kErrFileExists) {
      error = OrAccessDenied(code);
      return false;
    }
  }
  error = kv::os::kErrAlreadyExists;
  return false;
}

// A case-only rename on a target that folds case finds the new name taken
// by the entry itself; renaming it over itself is then what is asked for.
// Whether the name is really the entry's own shows in its folder's listing:
// a case-sensitive folder lists both names, a folding one only the old.
bool RenameEntry(const std::wstring& from, const std::wstring& to) {
  if (kv::os::RenameNoReplace(from, to)) return true;
  if (kv::os::GetLastError() != kv::os::kErrAlreadyExists) return false;
  const std::wstring folder = ParentPath(to);
  const std::wstring name = to.substr(to.find_last_of(L'/') + 1);
  std::vector<kv::os::FolderItem> items;
  bool ownName = ParentPath(from) == folder && kv::os::ToLower(from) == kv::os::ToLower(to) &&
                 kv::os::ListFolder(folder, items, kv::os::ListDetail::TypeOnly) &&
                 std::none_of(items.begin(), items.end(), [&](const kv::os::FolderItem& i) { return i.name == name; });
  if (ownName) return kv::os::MoveReplace(from, to);
  kv::os::SetLastError(kv::os::AlreadyExistsCode(kv::os::WideToBytes(to)));
  return false;
}

// Creates the receiving folder of a folder operation; false when an error
// was recorded. Folders are planned before their content, so the parent is
// nearly always there and one mkdir does it: a parent that exists is inside
// the root, so the root is there too and needs no look of its own.
bool MakeReceivingFolder(const std::wstring& receivingRoot, const std::wstring& receiving, MirrorOp& op,
                         RunStats& stats) {
  if (kv::os::CreateFolder(receiving, 0755)) return true;
  const uint32_t code = kv::os::GetLastError();
  if (code == kv::os::kErrAlreadyExists && kv::os::IsFolderOrLinkToFolder(receiving)) return true;
  if (code != kv::os::kErrAlreadyExists && code != kv::os::kErrFileNotFound && code != kv::os::kErrPathNotFound) {
    RecordError(op, OrAccessDenied(code), stats);
    return false;
  }
  uint32_t rootError = 0;
  if (!RootIsThere(receivingRoot, rootError)) {
    RecordError(op, rootError, stats);
    return false;
  }
  if (!CreateFolders(receiving)) {
    RecordError(op, OrAccessDenied(kv::os::GetLastError()), stats);
    return false;
  }
  return true;
}

}  // namespace

namespace {

// One file copy of ExecuteOp, from sending to receiving.
class FileCopyJob {
 public:
  FileCopyJob(const std::wstring& receivingRoot, const std::wstring& sending, const std::wstring& receiving,
              MirrorOp& op, const MirrorOptions& options, RunControl* control, RunStats& stats, CopyPipeline& pipeline,
              VssSession* session, CopyGroups* groups = nullptr, MirrorOp* outcome = nullptr)
      : groups_(groups),
        outcome_(outcome),
        receivingRoot_(receivingRoot),
        sending_(sending),
        receiving_(receiving),
        op_(op),
        options_(options),
        control_(control),
        stats_(stats),
        pipeline_(pipeline),
        session_(session),
        rule_(CopyRuleOf(op, options)) {}

  // handedBack: the failed first attempt the writer threads made; the
  // copy goes on from it.
  bool Run(const kv::os::CopyFileResult* handedBack = nullptr);

 private:
  enum class Shadow { Copied, Cancelled, Recorded, NoCode };

  bool KeepOldVersion(uint32_t& error);
  void UndoOldVersion();
  bool BeforeCommit(const std::wstring& temp, uint32_t& error);
  Shadow TryShadowCopy();
  void CountCopied(uint64_t bytes);

  CopyGroups* groups_;  // null: the copy is put in place at once
  MirrorOp* outcome_;   // the caller's own operation, told a failure found when the group is put in place
  const std::wstring& receivingRoot_;
  const std::wstring& sending_;
  const std::wstring& receiving_;
  MirrorOp& op_;
  const MirrorOptions& options_;
  RunControl* control_;
  RunStats& stats_;
  CopyPipeline& pipeline_;
  VssSession* session_;
  const CopyRule rule_;
  bool hookCancelled_ = false;
  std::wstring versionPath_;    // where the old receiving file went; empty while it is in place
  bool versionLinked_ = false;  // versionPath_ is a second name of the file still in place
};

// Moves the receiving file into the versions folder just before the new
// copy takes its place. A file that vanished meanwhile has nothing to keep.
bool KeepVersionOf(const std::wstring& receivingRoot, const std::wstring& receiving, const MirrorOp& op,
                   RunStats& stats, std::wstring& versionPath, bool& versionLinked, uint32_t& error) {
  uint32_t code = 0;
  const std::wstring rel = op.altPath.empty() ? op.path : op.altPath;
  if (MoveToVersionsAt(receivingRoot, rel, stats, code, &versionPath, &versionLinked)) return true;
  FileStat now = StatPath(receiving);
  if (!now.exists && !now.statError) return true;
  error = OrAccessDenied(code);
  return false;
}

// The new copy could not be renamed into place: the old file goes back.
void UndoVersionOf(const std::wstring& receiving, std::wstring& versionPath, bool versionLinked) {
  if (versionPath.empty()) return;
  if (versionLinked) {
    // The old file never left: only its second name goes.
    if (kv::os::RemoveFile(versionPath)) versionPath.clear();
    return;
  }
  if (kv::os::RenameNoReplace(versionPath, receiving)) versionPath.clear();
}

bool FileCopyJob::KeepOldVersion(uint32_t& error) {
  if (!rule_.keepOld) return true;
  return KeepVersionOf(receivingRoot_, receiving_, op_, stats_, versionPath_, versionLinked_, error);
}

void FileCopyJob::UndoOldVersion() { UndoVersionOf(receiving_, versionPath_, versionLinked_); }

bool FileCopyJob::BeforeCommit(const std::wstring& temp, uint32_t& error) {
  if (options_.verifyHash) {
    std::wstring sent, written;
    bool ok = HashFile(sending_, sent, control_) && HashFile(temp, written, control_);
    if (IsCancelled(control_)) {
      hookCancelled_ = true;
      error = kErrRequestAborted;
      return false;
    }
    if (!ok || sent != written) {
      error = kErrVerifyFailed;
      return false;
    }
  }
  if (options_.copyAcl) CopyAcl(sending_, temp);
  // In a group the old file is kept when its copy is put in place.
  return groups_ ? true : KeepOldVersion(error);
}

FileCopyJob::Shadow FileCopyJob::TryShadowCopy() {
  // The shadow copy is put in place at once: the copies before it go first.
  if (groups_) CommitCopies(stats_, pipeline_);
  std::optional<VssSession> own;
  VssSession* session = session_;
  if (!session) session = &own.emplace();
  // The shadow copy, too, is written beside the receiving file and only
  // then takes its place.
  // The plain copy may have failed before it looked for the receiving
  // folder (a first run into a new root); the shadow copy needs it too.
  const std::wstring parent = ParentPath(receiving_);
  if (!parent.empty() && !kv::os::IsFolderOrLinkToFolder(parent)) {
    uint32_t rootError = 0;
    if (!RootIsThere(receivingRoot_, rootError)) {
      if (own) own->End();
      RecordError(op_, rootError, stats_);
      return Shadow::Recorded;
    }
    if (!CreateFolders(parent)) {
      if (own) own->End();
      RecordError(op_, kv::os::GetLastError(), stats_);
      return Shadow::Recorded;
    }
  }
  const std::wstring temp = kv::os::TempNameBeside(receiving_);
  uint64_t bytes = 0;
  int32_t error = 0;
  bool ok = VssCopyFile(*session, sending_, temp, control_, options_.bytesPerSecond, bytes, error);
  if (own) own->End();
  if (!ok) {
    kv::os::RemoveFile(temp);
    if (IsCancelled(control_) || static_cast<uint32_t>(error) == kErrRequestAborted) return Shadow::Cancelled;
    if (error != 0) {
      RecordError(op_, static_cast<uint32_t>(error), stats_);
      return Shadow::Recorded;
    }
    return Shadow::NoCode;
  }
  uint32_t code = 0;
  if (!KeepOldVersion(code)) {
    kv::os::RemoveFile(temp);
    RecordError(op_, code, stats_);
    return Shadow::Recorded;
  }
  const bool moved =
      rule_.neverReplace ? kv::os::RenameNoReplace(temp, receiving_) : kv::os::MoveReplace(temp, receiving_);
  if (!moved) {
    code = kv::os::GetLastError();
    kv::os::RemoveFile(temp);
    UndoOldVersion();
    if (!versionPath_.empty()) ++stats_.versioned;
    RecordError(op_, code, stats_);
    return Shadow::Recorded;
  }
  // Rare enough to flush at once: the shadow copy may have replaced a file.
  (void)kv::os::FlushFolder(ParentPath(receiving_));
  // The helper throttled this file on its own; the run's budget learns of
  // the bytes so that the next file waits for them.
  ThrottleRun(stats_, options_.bytesPerSecond, bytes, control_, &pipeline_);
  CountCopied(bytes);
  return Shadow::Copied;
}

void FileCopyJob::CountCopied(uint64_t bytes) {
  if (!versionPath_.empty()) ++stats_.versioned;
  ++stats_.copied;
  stats_.bytesCopied += bytes;
}

bool FileCopyJob::Run(const kv::os::CopyFileResult* handedBack) {
  kv::os::CopyFileOptions copy;
  copy.replace = !rule_.neverReplace;
  // Every copy is on the device before its name, new files too: a two-way
  // run records a copy as in step, and a power cut must not leave that
  // name with no data behind it (the next run would carry the empty file
  // back to the other side). The folder is flushed once for all the copies
  // into it.
  copy.flushNew = true;
  copy.flushFolder = false;
  copy.beforeCommit = [this](const std::wstring& temp, uint32_t& error) { return BeforeCommit(temp, error); };
  bool parentCreated = false;
  int attempt = 0;
  for (;;) {
    CopyProgressContext progress{control_, options_.bytesPerSecond, &stats_, 0, &pipeline_};
    copy.progress = [&progress](uint64_t done) { return CopyProgress(done, progress); };
    kv::os::CopyFileResult result;
    versionPath_.clear();
    if (handedBack) {
      result = *handedBack;
      handedBack = nullptr;
    } else if (groups_) {
      CopyEntry entry;
      const WriteStart start = groups_->StartOfWrite();
      if (kv::os::WriteScratchCopy(sending_, receiving_, copy, entry.scratch, &result)) {
        entry.op = op_;
        entry.outcome = outcome_;
        entry.receivingRoot = receivingRoot_;
        entry.receiving = receiving_;
        entry.keepOld = rule_.keepOld;
        if (groups_->Add(entry, start, NowMs(pipeline_), result)) return true;
      }
    } else if (kv::os::CopyFileAtomic(sending_, receiving_, copy, &result)) {
      if (result.folderFlushDue) NoteNewName(pipeline_, ParentPath(receiving_));
      CountCopied(result.bytes);
      return true;
    }
    uint32_t error = result.error;
    if (result.stage == CopyStage::Source && error == kv::os::kErrFileNotFound &&
        kv::os::IsFolderOrLinkToFolder(ParentPath(sending_))) {
      // Its program deleted it after the scan (a temporary file): there is
      // nothing to back up, and that is no fault. Its folder still being
      // there tells it from a drive that went away.
      NoteVanished(op_, stats_);
      return true;
    }
    if (result.stage == CopyStage::Target && error == kv::os::kErrPathNotFound && !parentCreated) {
      // Folders are planned before their files, so the parent is nearly
      // always there; it is only looked for when the copy misses it.
      parentCreated = true;
      uint32_t rootError = 0;
      if (!RootIsThere(receivingRoot_, rootError)) {
        RecordError(op_, rootError, stats_);
        return true;
      }
      if (!CreateFolders(ParentPath(receiving_))) {
        RecordError(op_, OrAccessDenied(kv::os::GetLastError()), stats_);
        return true;
      }
      continue;
    }
    if (result.stage == CopyStage::Hook) {
      if (hookCancelled_) return false;
      RecordError(op_, error, stats_);
      return true;
    }
    if (result.stage == CopyStage::Commit) {
      UndoOldVersion();
      if (!versionPath_.empty()) {
        // The old file is kept but could not be put back: count it, report the copy.
        ++stats_.versioned;
        RecordError(op_, error, stats_);
        return true;
      }
    }
    if (error == kErrRequestAborted || IsCancelled(control_)) return false;

    if (options_.useVss && (error == kv::os::kErrSharingViolation || error == kv::os::kErrLockViolation ||
                            error == kv::os::kErrAccessDenied)) {
      switch (TryShadowCopy()) {
        case Shadow::Copied:
        case Shadow::Recorded:
          return true;
        case Shadow::Cancelled:
          return false;
        case Shadow::NoCode:
          break;
      }
    }

    const int wait = std::max(options_.retryWaitMs, 0);
    if (IsTransientCopyError(error) && attempt < options_.retryCount &&
        stats_.retryWaitUsedMs + static_cast<uint64_t>(wait) <= kRetryBudgetMs) {
      ++stats_.retries;
      stats_.retryWaitUsedMs += static_cast<uint64_t>(wait);
      if (!WaitRetry(wait, control_, stats_, pipeline_)) return false;
      ++attempt;
      continue;
    }
    RecordError(op_, error, stats_);
    return true;
  }
}

bool ExecuteDelete(const std::wstring& receivingRoot, const std::wstring& receiving, MirrorOp& op,
                   const MirrorOptions& options, RunControl* control, RunStats& stats) {
  if (!options.deleteExtra) {
    ++stats.skipped;
    return true;
  }
  if (op.childrenHandled && op.isDir) {
    // Its content had operations of its own; what stayed keeps the folder.
    if (kv::os::RemoveFolder(receiving)) {
      ++stats.deleted;
    } else {
      uint32_t code = kv::os::GetLastError();
      if (code == kv::os::kErrDirNotEmpty || code == kv::os::kErrFileNotFound || code == kv::os::kErrPathNotFound) {
        ++stats.skipped;
      } else {
        RecordError(op, code, stats);
      }
    }
    return true;
  }
  FileStat st = StatPath(receiving);
  if (!st.exists && !st.statError) {
    ++stats.deleted;  // already gone
    return true;
  }
  uint32_t error = 0;
  bool ok;
  switch (options.deleteMode) {
    case DeleteMode::Recycle:
      ok = MoveToRecycleBin(receiving, error);
      break;
    case DeleteMode::Permanent:
      ok = DeleteTree(receiving, control, error);
      break;
    default:  // Versions, and any value that is not a mode: never lose the file
      ok = MoveToVersions(receivingRoot, op.altPath.empty() ? op.path : op.altPath, stats, error);
      if (ok) ++stats.versioned;
      break;
  }
  if (ok) {
    ++stats.deleted;
    return true;
  }
  if (IsCancelled(control)) return false;
  RecordError(op, OrAccessDenied(error), stats);
  return true;
}

}  // namespace

void NoteVanished(const MirrorOp& op, RunStats& stats) {
  op.ok = false;
  ++stats.skipped;
  ++stats.leftOut.vanished;
  if (stats.leftOut.names.size() < kMaxRunErrors) stats.leftOut.names.push_back(op.path);
}

void RecordError(const MirrorOp& op, uint32_t code, RunStats& stats) {
  op.ok = false;
  if (stats.onError) stats.onError(op.path);
  ++stats.failed;
  if (stats.firstErrorPath.empty()) {
    stats.firstErrorPath = op.path;
    stats.firstErrorCode = static_cast<int32_t>(code);
  }
  if (stats.errors.size() < kMaxRunErrors) {
    RunError error{static_cast<int32_t>(code), op.path, op.isDir && !op.path.empty()};
    if (code == kv::os::kErrNameTakenInOtherCase) error.other = op.clashWith;
    stats.errors.push_back(std::move(error));
  }
}

namespace {

// Operations that may run while copies before them wait in their group: a
// copy joins it, a folder does not change what the copies replace, and a
// skipped deletion touches nothing. Everything else sees the copies in place.
bool MayPassCopies(const MirrorOp& op, const MirrorOptions& options) {
  switch (op.kind) {
    case MirrorOpKind::Create:
    case MirrorOpKind::Update:
      return true;
    case MirrorOpKind::Delete:
      return !options.deleteExtra;
    default:
      return false;
  }
}

}  // namespace

// A name the target holds in another spelling though the run did not take it
// for a target that folds case (a folder below its root on such a file
// system): the entry in the way is named beside the path, as the planner
// names a clash it foresaw. Looked up only for errors of that kind.
void NameOtherSpellings(RunStats& stats, size_t from, const std::wstring& path, const std::wstring& receivingRoot) {
  for (size_t i = from; i < stats.errors.size(); ++i) {
    RunError& error = stats.errors[i];
    if (error.code != static_cast<int32_t>(kv::os::kErrNameTakenInOtherCase) || !error.other.empty() ||
        error.path != path)
      continue;
    // The clash may be at any folder on the way (a file where a folder of
    // the path is to go), so each is looked at from the root down.
    for (size_t end = path.find(L'/');; end = path.find(L'/', end + 1)) {
      const std::wstring part = path.substr(0, end);
      const std::wstring full = JoinPath(receivingRoot, part);
      if (kv::os::AlreadyExistsCode(kv::os::WideToBytes(full)) == kv::os::kErrNameTakenInOtherCase) {
        error.other = JoinPath(ParentPath(part), kv::os::OtherSpelling(full));
        break;
      }
      if (end == std::wstring::npos) break;
    }
  }
}

namespace {

// The code of a type clash at the operation's path: the source's entry is a
// folder (isDir, as the planners set it) or a file.
uint32_t TypeClashCode(bool sourceIsFolder) {
  return sourceIsFolder ? kv::os::kErrFolderWhereFileIs : kv::os::kErrFileWhereFolderIs;
}

bool IsTypeClashCode(int32_t code) {
  return code == static_cast<int32_t>(kv::os::kErrFileWhereFolderIs) ||
         code == static_cast<int32_t>(kv::os::kErrFolderWhereFileIs);
}

// A copy or a folder that met an entry of the other type on the receiving
// side, at its own name or at a folder on the way (the entry changed after
// it was planned, or a run of one changed path did not look above it):
// whatever the system said, the error names the clash and where it is.
// Looked at only for errors, from the receiving root down.
void NameTypeClashes(RunStats& stats, size_t from, const MirrorOp& op, const std::wstring& receivingRoot) {
  if (op.kind != MirrorOpKind::Create && op.kind != MirrorOpKind::Update) return;
  const std::wstring& rel = op.altPath.empty() ? op.path : op.altPath;
  for (size_t i = from; i < stats.errors.size(); ++i) {
    RunError& error = stats.errors[i];
    // Another spelling of the name is the clash already named (the stat of
    // the name would find that entry), and so is a link swapped into the
    // path during the run, which was not followed.
    if (error.path != op.path || IsTypeClashCode(error.code) || rel.empty() ||
        error.code == static_cast<int32_t>(kv::os::kErrNameTakenInOtherCase) ||
        error.code == static_cast<int32_t>(kv::os::kErrChangedDuringRun))
      continue;
    for (size_t end = rel.find(L'/');; end = rel.find(L'/', end + 1)) {
      const bool last = end == std::wstring::npos;
      const std::wstring part = rel.substr(0, end);
      const FileStat st = StatPath(JoinPath(receivingRoot, part));
      if (!st.exists) break;
      const bool wantFolder = last ? op.isDir : true;
      if (st.isDir != wantFolder || st.isReparse) {
        // The sending side holds a folder here when one is wanted; a reverse
        // operation sends from the target.
        const bool sourceIsFolder = wantFolder != op.reverse;
        error.code = static_cast<int32_t>(TypeClashCode(sourceIsFolder));
        error.path = part;
        error.folder = sourceIsFolder;
        if (i == 0) {
          stats.firstErrorPath = part;
          stats.firstErrorCode = error.code;
        }
        break;
      }
      if (last) break;
    }
  }
}

}  // namespace

void NameClashes(RunStats& stats, size_t from, const MirrorOp& op, const std::wstring& receivingRoot) {
  NameOtherSpellings(stats, from, op.path, receivingRoot);
  NameTypeClashes(stats, from, op, receivingRoot);
}

namespace {

// The receiving side's entry of the other type goes where removed entries go
// (with keepOld, into the versions folder), so that the operations after
// this one can put the new entry in its place. When it cannot be moved, or
// the delete mode would destroy it, the clash is the path's one error.
bool MoveOtherTypeAside(const std::wstring& receivingRoot, const std::wstring& receiving, MirrorOp& op,
                        const MirrorOptions& options, RunControl* control, RunStats& stats) {
  const bool newIsFolder = op.isDir != op.reverse;  // the sending side's type; isDir is the source's
  const FileStat st = StatPath(receiving);
  if (!st.statError && (!st.exists || (st.isDir == newIsFolder && !st.isReparse))) return true;  // nothing in the way
  uint32_t error = 0;
  bool moved = false;
  if (op.keepOld || options.deleteMode == DeleteMode::Versions) {
    moved = MoveToVersions(receivingRoot, op.altPath.empty() ? op.path : op.altPath, stats, error);
    if (moved) ++stats.versioned;
  } else if (options.deleteMode == DeleteMode::Recycle) {
    moved = MoveToRecycleBin(receiving, error);
  }
  if (moved) {
    ++stats.deleted;
    return true;
  }
  if (IsCancelled(control)) return false;
  RecordError(op, TypeClashCode(op.isDir), stats);
  return true;
}

bool ExecuteOpAt(const std::wstring& src, const std::wstring& dst, MirrorOp& op, const MirrorOptions& options,
                 RunControl* control, RunStats& stats, CopyPipeline& pipeline, VssSession* session, MirrorOp* outcome);

bool ExecuteOpNamed(const std::wstring& src, const std::wstring& dst, MirrorOp& op, const MirrorOptions& options,
                    RunControl* control, RunStats& stats, CopyPipeline& pipeline, VssSession* session,
                    MirrorOp* outcome) {
  const size_t before = stats.errors.size();
  const bool go = ExecuteOpAt(src, dst, op, options, control, stats, pipeline, session, outcome);
  NameClashes(stats, before, op, op.reverse ? src : dst);
  return go;
}

// A folder operation: the receiving folder, and for a new one its
// permissions and ACL.
void ExecuteFolder(const std::wstring& receivingRoot, const std::wstring& sending, const std::wstring& receiving,
                   MirrorOp& op, const MirrorOptions& options, RunStats& stats, CopyPipeline& pipeline) {
  if (!MakeReceivingFolder(receivingRoot, receiving, op, stats)) return;
  if (op.kind != MirrorOpKind::Create) return;
  NoteNewName(pipeline, ParentPath(receiving));
  if (!options.copyAcl) return;
  // Hidden is a matter of the name and system has no meaning here,
  // so of the folder's attributes only its permissions travel; the
  // owner keeps full access so that the content can follow.
  kv::os::FileInfo info;
  if (kv::os::GetFileInfo(sending, info) && info.isDir) {
    kv::os::SetPermissions(receiving, (info.mode & 07777) | S_IRWXU);
  }
  CopyAcl(sending, receiving);
}

// A file copy that joins the group being written: handed to the writers,
// or written here after the ones handed over before it. False: stop.
bool ExecuteGroupedCopy(const std::wstring& receivingRoot, const std::wstring& sending, const std::wstring& receiving,
                        MirrorOp& op, const MirrorOptions& options, RunControl* control, RunStats& stats,
                        CopyPipeline& pipeline, VssSession* session, MirrorOp* outcome) {
  if (!pipeline.groups)
    pipeline.groups = std::make_shared<CopyGroups>(pipeline.copyBatchFiles, pipeline.copyWriteThreads);
  CopyGroups& groups = *pipeline.groups;
  if (groups.Receives(sending)) CommitCopies(stats, pipeline);
  if (groups.NoRoomFor(op.size)) SealCopies(stats, pipeline);
  if (CopiesCut(stats, pipeline)) return false;
  if (!HandOverCopy(receivingRoot, sending, receiving, op, options, control, stats, pipeline, session, outcome)) {
    // Copied here, after the ones handed over before it.
    TakeBackWrites(stats, pipeline, 0);
    if (CopiesCut(stats, pipeline)) return false;
    if (!FileCopyJob(receivingRoot, sending, receiving, op, options, control, stats, pipeline, session, &groups,
                     outcome)
             .Run()) {
      // Only the copy being written was cut short, and it left no
      // scratch file; the whole ones before it go in place.
      CommitCopies(stats, pipeline);
      return false;
    }
  }
  if (CopiesCut(stats, pipeline)) return false;
  if (groups.Full()) SealCopies(stats, pipeline);
  SettleCopies(stats, pipeline, control);
  return !CopiesCut(stats, pipeline);
}

bool ExecuteOpAt(const std::wstring& src, const std::wstring& dst, MirrorOp& op, const MirrorOptions& options,
                 RunControl* control, RunStats& stats, CopyPipeline& pipeline, VssSession* session, MirrorOp* outcome) {
  SettleCopies(stats, pipeline, control);
  if (!WaitWhilePaused(control)) {
    // The copies written before the cancel are whole: they go in place.
    CommitCopies(stats, pipeline);
    return false;
  }
  if (WaitingCopies(pipeline) > 0 && !MayPassCopies(op, options)) CommitCopies(stats, pipeline);
  if (CopiesCut(stats, pipeline)) return false;
  const std::wstring& sendingRoot = op.reverse ? dst : src;
  const std::wstring& receivingRoot = op.reverse ? src : dst;
  const std::wstring sending = JoinPath(sendingRoot, op.path);
  const std::wstring receiving = JoinPath(receivingRoot, op.altPath.empty() ? op.path : op.altPath);

  switch (op.kind) {
    case MirrorOpKind::TypeClash:
      if (op.replaceOther) return MoveOtherTypeAside(receivingRoot, receiving, op, options, control, stats);
      RecordError(op, TypeClashCode(op.isDir), stats);
      return true;
    case MirrorOpKind::Unreadable:
      RecordError(op, op.error != 0 ? op.error : kv::os::kErrAccessDenied, stats);
      return true;
    case MirrorOpKind::NameClash:
      RecordError(op, kv::os::kErrNameTakenInOtherCase, stats);
      return true;
    case MirrorOpKind::Rename:
      if (RenameEntry(JoinPath(receivingRoot, op.oldPath), receiving)) {
        ++stats.renamed;
      } else {
        RecordError(op, OrAccessDenied(kv::os::GetLastError()), stats);
      }
      return true;
    case MirrorOpKind::Delete:
      return ExecuteDelete(receivingRoot, receiving, op, options, control, stats);
    case MirrorOpKind::FolderInfo:
      // Best effort, as for files: a file system without modes or without
      // folder times still holds the content.
      (void)kv::os::CopyFolderTimeAndMode(sending, receiving);
      return true;
    case MirrorOpKind::Create:
    case MirrorOpKind::Update:
      if (op.isDir) {
        ExecuteFolder(receivingRoot, sending, receiving, op, options, stats, pipeline);
        return true;
      }
      // A throttled run copies one by one: its pace is what the user asked
      // for, and a group would put its files in place (and on the card) in
      // bursts; the flushes a group saves hardly count at that pace.
      if (pipeline.batchCopies && options.bytesPerSecond == 0)
        return ExecuteGroupedCopy(receivingRoot, sending, receiving, op, options, control, stats, pipeline, session,
                                  outcome);
      return FileCopyJob(receivingRoot, sending, receiving, op, options, control, stats, pipeline, session).Run();
  }
  // A kind this executor does not know (a plan from a newer program, a
  // damaged value): nothing is done, and the run says so.
  RecordError(op, kv::os::kErrInvalidFunction, stats);
  return true;
}

}  // namespace

CopyRule CopyRuleOf(const MirrorOp& op, const MirrorOptions& options) {
  CopyRule rule;
  rule.keepOld = op.kind == MirrorOpKind::Update && (options.deleteMode == DeleteMode::Versions || op.keepOld);
  rule.neverReplace = op.kind == MirrorOpKind::Create && (!op.altPath.empty() || op.conflict);
  return rule;
}

KeepOldHook VersionsHook(RunStats& stats) {
  KeepOldHook hook;
  hook.keep = [&stats](const CopyEntry& e, std::wstring& versionPath, bool& linked, uint32_t& error) {
    return KeepVersionOf(e.receivingRoot, e.receiving, e.op, stats, versionPath, linked, error);
  };
  hook.undo = [](const CopyEntry& e, std::wstring& versionPath, bool linked) {
    UndoVersionOf(e.receiving, versionPath, linked);
  };
  return hook;
}

bool ContinueFailedWrite(CopyWrite& w, RunStats& stats, CopyPipeline& pipeline) {
  CopyEntry& e = w.entry;
  const size_t before = stats.errors.size();
  const bool go = FileCopyJob(e.receivingRoot, w.sending, e.receiving, e.op, *w.options, w.control, stats, pipeline,
                              w.session, pipeline.groups.get(), e.outcome)
                      .Run(&w.result);
  // Its errors named as ExecuteOpNamed names them.
  NameClashes(stats, before, e.op, e.receivingRoot);
  if (!e.op.ok && e.outcome) e.outcome->ok = false;
  return go;
}

bool ExecuteOp(const std::wstring& src, const std::wstring& dst, MirrorOp& op, const MirrorOptions& options,
               RunControl* control, RunStats& stats, CopyPipeline& pipeline, VssSession* session) {
  return ExecuteOpNamed(src, dst, op, options, control, stats, pipeline, session, nullptr);
}

bool ExecuteStableOp(const std::wstring& src, const std::wstring& dst, MirrorOp& op, const MirrorOptions& options,
                     RunControl* control, RunStats& stats, CopyPipeline& pipeline, VssSession* session) {
  return ExecuteOpNamed(src, dst, op, options, control, stats, pipeline, session, &op);
}

bool ExecuteOpList(OpListContext& context, bool deletionsPass) {
  uint64_t localDeletions = 0;
  uint64_t localDone = 0;
  uint64_t& deletions = context.deleteCounter ? *context.deleteCounter : localDeletions;
  uint64_t& done = context.done ? *context.done : localDone;
  if (!context.ops || !context.stats || !context.options) return true;
  CopyPipeline passOwn;
  CopyPipeline& pipeline = context.pipeline ? *context.pipeline : passOwn;
  const bool batched = pipeline.batchCopies;
  pipeline.batchCopies = true;
  struct Restore {
    CopyPipeline& pipeline;
    bool batched;
    ~Restore() { pipeline.batchCopies = batched; }
  } restore{pipeline, batched};
  for (MirrorOp& op : *context.ops) {
    // Folder times go last, after the deletions that would change them.
    const bool late = op.kind == MirrorOpKind::Delete || op.kind == MirrorOpKind::FolderInfo;
    if (late != deletionsPass) continue;
    RunControl* control = context.control ? *context.control : nullptr;
    SettleCopies(*context.stats, pipeline, control);
    if (!WaitWhilePaused(control)) {
      FlushNewNames(*context.stats, pipeline);
      return false;
    }
    if (op.kind == MirrorOpKind::Delete && deletions++ % 25 == 0) {
      // A root that vanished (an unplugged drive, an unmounted share) must
      // not turn into deletions of everything below it.
      if (!kv::os::IsFolderOrLinkToFolder(context.src) || !kv::os::IsFolderOrLinkToFolder(context.dst)) {
        RecordError(op, kv::os::kErrPathNotFound, *context.stats);
        return false;
      }
    }
    if (!ExecuteOpAt(context.src, context.dst, op, *context.options, control, *context.stats, pipeline, context.session,
                     &op)) {
      FlushNewNames(*context.stats, pipeline);
      return false;
    }
    if (context.progress) context.progress(++done);
  }
  FlushNewNames(*context.stats, pipeline);
  return true;
}

bool CreateFolders(const std::wstring& path) {
  if (path.empty()) {
    kv::os::SetLastError(kv::os::kErrPathNotFound);
    return false;
  }
  return kv::os::CreateFolderTree(path);
}

void ClearReadOnly(const std::wstring& path) { kv::os::ClearReadOnly(path); }

bool DeleteTree(const std::wstring& path, RunControl* control, uint32_t& error) {
  error = 0;
  kv::os::TreeContinueFn keepGoing;
  if (control) keepGoing = [control] { return WaitWhilePaused(control); };
  if (kv::os::DeleteTree(path, keepGoing)) return true;
  error = OrAccessDenied(kv::os::GetLastError());
  return false;
}

bool MoveToVersions(const std::wstring& root, const std::wstring& relPath, RunStats& stats, uint32_t& error) {
  return MoveToVersionsAt(root, relPath, stats, error, nullptr);
}

bool MoveToRecycleBin(const std::wstring& path, uint32_t& error) {
  error = 0;
  if (kv::os::MoveToTrash(path)) return true;
  error = OrAccessDenied(kv::os::GetLastError());
  return false;
}

void CopyAcl(const std::wstring& from, const std::wstring& to) {
  kv::os::FileInfo info;
  bool folder = kv::os::GetFileInfo(to, info) && info.isDir;
  (void)kv::os::CopyAcl(from, to, folder);
}

std::wstring MakeVersionStamp(const kv::os::LocalTime& t) {
  wchar_t buf[32];
  std::swprintf(buf, sizeof buf / sizeof buf[0], L"%04u-%02u-%02u_%02u%02u%02u", static_cast<unsigned>(t.year),
                static_cast<unsigned>(t.month), static_cast<unsigned>(t.day), static_cast<unsigned>(t.hour),
                static_cast<unsigned>(t.minute), static_cast<unsigned>(t.second));
  return buf;
}

bool IsTransientCopyError(uint32_t code) {
  switch (code) {
    case 32:    // sharing violation
    case 33:    // lock violation
    case 51:    // remote computer not listening
    case 54:    // network busy
    case 55:    // network resource gone
    case 59:    // unexpected network error
    case 64:    // network name deleted
    case 121:   // semaphore timeout
    case 1006:  // the source changed while it was being copied (kErrFileChanged)
    case 1231:  // network unreachable
      return true;
    default:
      return false;
  }
}

bool ThrottleRun(RunStats& stats, uint64_t bytesPerSecond, uint64_t bytes, RunControl* control,
                 CopyPipeline* pipeline) {
  if (bytesPerSecond == 0 || bytes == 0) return true;
  uint64_t now = kv::os::TickCountMs();
  if (!stats.throttleActive) {
    stats.throttleActive = true;
    stats.throttleStartMs = now;
    stats.throttledBytes = 0;
  }
  const uint64_t paidUntil = stats.throttleStartMs + stats.throttledBytes * 1000 / bytesPerSecond;
  if (paidUntil + kThrottleBurstMs < now) {
    stats.throttleStartMs = now > kThrottleBurstMs ? now - kThrottleBurstMs : 0;
    stats.throttledBytes = 0;
  }
  stats.throttledBytes += bytes;
  const uint64_t due = stats.throttleStartMs + stats.throttledBytes * 1000 / bytesPerSecond;
  for (;;) {
    now = kv::os::TickCountMs();
    if (now + kThrottleSlackMs >= due) return true;
    SleepMs(std::min(due - now, kThrottleMaxSleepMs));
    // A slow copy does not keep the whole ones before it out of place.
    if (pipeline) SettleCopies(stats, *pipeline, control);
    if (!WaitWhilePaused(control)) return false;
  }
}

bool CopyProgress(uint64_t bytesDone, CopyProgressContext& context) {
  if (context.stats && context.pipeline) SettleCopies(*context.stats, *context.pipeline, context.control);
  if (!WaitWhilePaused(context.control)) return false;
  const uint64_t delta = bytesDone > context.reported ? bytesDone - context.reported : 0;
  context.reported = bytesDone;
  if (context.bytesPerSecond == 0 || bytesDone == 0 || !context.stats) return true;
  return ThrottleRun(*context.stats, context.bytesPerSecond, delta, context.control, context.pipeline);
}

}  // namespace velm
