#include "engine/Restore.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "engine/Executor.h"
#include "engine/FsHelpers.h"
#include "engine/MirrorOp.h"
#include "engine/MirrorOptions.h"
#include "engine/RunControl.h"
#include "platform/os/Beneath.h"
#include "platform/os/Files.h"

namespace velm {

namespace {

// A restore replaces what it finds and keeps no version of it: the user
// chose to bring the backup's content back over it.
MirrorOptions RestoreOptions(const RestoreRequest& request) {
  MirrorOptions options;
  options.deleteMode = DeleteMode::Permanent;
  options.copyAcl = request.copyAcl;
  return options;
}

// The operations of the restore: folders (parents first), then files.
std::vector<MirrorOp> RestoreOps(const RestoreRequest& request) {
  std::vector<const RestoreItem*> folders, files;
  for (const RestoreItem& item : request.items) (item.isDir ? folders : files).push_back(&item);
  // A parent's path sorts before the paths below it.
  std::stable_sort(folders.begin(), folders.end(),
                   [](const RestoreItem* a, const RestoreItem* b) { return a->relPath < b->relPath; });
  std::vector<MirrorOp> ops;
  ops.reserve(request.items.size());
  auto add = [&](const RestoreItem& item) {
    MirrorOp op;
    op.path = item.relPath;
    op.isDir = item.isDir;
    op.size = item.isDir ? 0 : item.size;
    op.hasSrc = true;
    op.hasDst = StatPath(JoinPath(request.to, item.relPath)).exists;
    op.kind = op.hasDst ? MirrorOpKind::Update : MirrorOpKind::Create;
    ops.push_back(std::move(op));
  };
  for (const RestoreItem* f : folders) add(*f);
  for (const RestoreItem* f : files) add(*f);
  return ops;
}

}  // namespace

RestoreResult RestoreEntries(const RestoreRequest& request, RunControl* control, const RestoreProgressFn& progress) {
  RestoreResult result;
  std::vector<MirrorOp> ops = RestoreOps(request);
  RestoreProgress shown;
  for (const MirrorOp& op : ops) {
    if (op.isDir) continue;
    ++shown.filesTotal;
    shown.bytesTotal += op.size;
  }
  if (!CreateFolders(request.to)) {
    for (const MirrorOp& op : ops) result.failedPaths.push_back(op.path);
    result.failed = static_cast<int>(ops.size());
    return result;
  }
  // Below both no link is followed for as long as the restore runs.
  const kv::os::GuardedRoot fromGuard(request.from);
  const kv::os::GuardedRoot toGuard(request.to);

  const MirrorOptions options = RestoreOptions(request);
  RunStats stats;
  std::mutex failedMutex;
  stats.onError = [&](const std::wstring& path) {
    std::lock_guard<std::mutex> lock(failedMutex);
    result.failedPaths.push_back(path);
  };
  CopyPipeline pipeline;
  pipeline.batchCopies = true;
  std::uint64_t deletions = 0, done = 0;
  RunControl* listControl = control;
  OpListContext list;
  list.ops = &ops;
  list.control = &listControl;
  list.deleteCounter = &deletions;
  list.src = request.from;
  list.dst = request.to;
  list.stats = &stats;
  list.pipeline = &pipeline;
  list.options = &options;
  list.done = &done;
  list.progress = [&](std::uint64_t n) {
    const MirrorOp& op = ops[static_cast<std::size_t>(n - 1)];
    if (!op.isDir) {
      ++shown.filesDone;
      shown.bytesDone += op.size;
    }
    shown.current = op.path;
    if (progress) progress(shown);
  };
  const bool whole = ExecuteOpList(list, false);
  result.cancelled = !whole || IsCancelled(control);

  // Each folder that is there takes its ACL, mode and times once its content
  // is in place, the deepest first: every name written into a folder changes
  // its time, and its mode may forbid writing.
  std::vector<MirrorOp> folderInfo;
  for (auto it = ops.rbegin(); it != ops.rend(); ++it) {
    if (!it->isDir || !it->ok) continue;
    ++result.folders;
    MirrorOp info;
    info.kind = MirrorOpKind::FolderInfo;
    info.isDir = true;
    info.path = it->path;
    folderInfo.push_back(std::move(info));
  }
  if (!result.cancelled) {
    if (options.copyAcl)
      for (const MirrorOp& op : folderInfo) CopyAcl(JoinPath(request.from, op.path), JoinPath(request.to, op.path));
    list.ops = &folderInfo;
    list.progress = nullptr;
    list.done = nullptr;
    (void)ExecuteOpList(list, true);
  }
  FlushNewNames(stats, pipeline);

  result.restored = stats.copied;
  // A run counts a file gone since its scan as vanished; a file the user
  // chose to restore and the backup no longer holds was not restored.
  result.failed = stats.failed + stats.leftOut.vanished;
  if (stats.leftOut.vanished > 0)
    for (const std::wstring& name : stats.leftOut.names) result.failedPaths.push_back(name);
  int failedFiles = 0;
  for (const MirrorOp& op : ops)
    if (!op.isDir && !op.ok) ++failedFiles;
  result.skipped = std::max(0, static_cast<int>(shown.filesTotal) - result.restored - failedFiles);
  return result;
}

}  // namespace velm
