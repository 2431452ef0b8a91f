#include "pages/RestoreWorker.h"

#include <algorithm>
#include <utility>

#include "engine/FsHelpers.h"
#include "platform/os/FileCopy.h"
#include "platform/os/Files.h"
#include "platform/os/ScratchNames.h"

namespace {

bool IsVersionsFolderName(const std::wstring& name) {
  const std::wstring_view want = kRestoreVersionsFolder;
  if (name.size() != want.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    wchar_t c = name[i];
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    wchar_t w = want[i];
    if (w >= L'A' && w <= L'Z') w = static_cast<wchar_t>(w - L'A' + L'a');
    if (c != w) return false;
  }
  return true;
}

bool Cancelled(const std::atomic<bool>* cancel) { return cancel && cancel->load(std::memory_order_relaxed); }

struct Walk {
  const std::wstring& root;
  std::vector<RestoreFile>& out;
  const ListLimits& limits;
  const std::atomic<bool>* cancel;
  ListOutcome outcome;
  std::size_t added = 0;
  // Folders count as well, so that a tree of countless empty folders ends too.
  std::size_t entries = 0;

  bool Stopped() const { return outcome.countLimited || outcome.cancelled; }

  void Folder(const std::wstring& relative, int depth) {
    std::vector<kv::os::FolderItem> items;
    if (!kv::os::ListFolder(velm::JoinPath(root, relative), items)) return;
    for (kv::os::FolderItem& item : items) {
      if (Cancelled(cancel)) {
        outcome.cancelled = true;
        return;
      }
      if (Stopped()) return;
      // Links are never followed, and FIFOs or devices are no files to restore.
      if (item.info.isReparse || kv::os::IsScratchName(item.name)) continue;
      if (++entries > 4 * limits.maxFiles) {
        outcome.countLimited = true;
        return;
      }
      std::wstring child = velm::JoinPath(relative, item.name);
      if (item.info.isDir) {
        if (relative.empty() && IsVersionsFolderName(item.name)) continue;
        if (depth >= limits.maxDepth) {
          outcome.depthLimited = true;
          continue;
        }
        Folder(child, depth + 1);
        continue;
      }
      if (added >= limits.maxFiles) {
        outcome.countLimited = true;
        return;
      }
      RestoreFile file;
      file.fullPath = velm::JoinPath(root, child);
      file.relPath = std::move(child);
      file.size = item.info.size;
      file.lastWrite = item.info.lastWrite;
      out.push_back(std::move(file));
      ++added;
    }
  }
};

}  // namespace

ListOutcome ListFolderFiles(const std::wstring& root, const std::wstring& relative, std::vector<RestoreFile>& out,
                            const ListLimits& limits, const std::atomic<bool>* cancel) {
  Walk walk{root, out, limits, cancel, {}};
  walk.Folder(relative, 0);
  return walk.outcome;
}

namespace {

void AddVersionsOf(const std::wstring& root, bool sourceSide, const RestoreListRequest& request,
                   RestoreListResult& result, const std::atomic<bool>* cancel) {
  const std::wstring versionsRoot = velm::JoinPath(root, kRestoreVersionsFolder);
  std::vector<kv::os::FolderItem> items;
  if (!kv::os::ListFolder(versionsRoot, items, kv::os::ListDetail::TypeOnly)) return;
  std::vector<std::wstring> names;
  for (const kv::os::FolderItem& item : items)
    if (item.info.isDir && !item.info.isReparse && !item.name.empty() && item.name[0] != L'.')
      names.push_back(item.name);
  // The newest time stamps first, and only the newest ones when there are too many.
  std::sort(names.begin(), names.end(), std::greater<>());
  if (names.size() > kRestoreMaxVersions) {
    names.resize(kRestoreMaxVersions);
    result.versionsLimited = true;
  }
  for (const std::wstring& name : names) {
    if (Cancelled(cancel)) return;
    RestoreVersion v;
    v.name = name;
    v.path = velm::JoinPath(versionsRoot, name);
    v.sourceSide = sourceSide;
    std::vector<RestoreFile> files;
    const ListOutcome o = ListFolderFiles(v.path, std::wstring(), files, request.limits, cancel);
    v.files = static_cast<int>(files.size());
    for (const RestoreFile& f : files) v.size += f.size;
    v.countLimited = o.countLimited;
    result.versions.push_back(std::move(v));
  }
}

}  // namespace

RestoreListResult ListRestoreVersions(const RestoreListRequest& request, const std::atomic<bool>* cancel) {
  RestoreListResult result;
  result.generation = request.generation;
  if (request.target.empty()) return result;
  if (request.currentState) {
    RestoreVersion v;
    v.path = request.target;
    result.filesOutcome = ListFolderFiles(request.target, std::wstring(), result.files, request.limits, cancel);
    v.files = static_cast<int>(result.files.size());
    for (const RestoreFile& f : result.files) v.size += f.size;
    v.countLimited = result.filesOutcome.countLimited;
    result.versions.push_back(std::move(v));
    return result;
  }
  AddVersionsOf(request.target, false, request, result, cancel);
  if (request.twoWay && !request.source.empty()) AddVersionsOf(request.source, true, request, result, cancel);
  // Both sides by time stamp; at one time stamp the target's first.
  std::stable_sort(result.versions.begin(), result.versions.end(),
                   [](const RestoreVersion& a, const RestoreVersion& b) { return a.name > b.name; });
  return result;
}

CRestoreLister::~CRestoreLister() { Cancel(); }

template <class Fn>
void CRestoreLister::Launch(Fn fn) {
  Cancel();
  m_cancel.store(false);
  m_running.store(true);
  m_thread = std::thread([this, fn = std::move(fn)]() mutable {
    RestoreListResult r = fn(&m_cancel);
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (!m_cancel.load()) m_result = std::move(r);
    }
    m_running.store(false);
  });
}

void CRestoreLister::StartVersions(RestoreListRequest request) {
  Launch(
      [request = std::move(request)](const std::atomic<bool>* cancel) { return ListRestoreVersions(request, cancel); });
}

void CRestoreLister::StartFiles(std::uint64_t generation, std::wstring folder, ListLimits limits) {
  Launch([generation, folder = std::move(folder), limits](const std::atomic<bool>* cancel) {
    RestoreListResult r;
    r.generation = generation;
    r.filesOutcome = ListFolderFiles(folder, std::wstring(), r.files, limits, cancel);
    return r;
  });
}

void CRestoreLister::Cancel() {
  m_cancel.store(true);
  if (m_thread.joinable()) m_thread.join();
  std::lock_guard<std::mutex> lock(m_mutex);
  m_result.reset();
}

bool CRestoreLister::IsBusy() const {
  if (m_running.load()) return true;
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_result.has_value();
}

std::optional<RestoreListResult> CRestoreLister::TakeResult() {
  std::optional<RestoreListResult> r;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    r.swap(m_result);
  }
  if (r && m_thread.joinable() && !m_running.load()) m_thread.join();
  return r;
}

std::wstring RestoreTargetPath(const std::wstring& destination, const RestoreFile& file) {
  return velm::JoinPath(destination, file.relPath);
}

int CountExistingTargets(const std::vector<RestoreFile>& files, const std::wstring& destination) {
  int n = 0;
  for (const RestoreFile& f : files)
    if (const velm::FileStat st = velm::StatPath(RestoreTargetPath(destination, f)); st.exists && !st.isDir) ++n;
  return n;
}

RestoreOutcome RestoreFileList(const std::vector<RestoreFile>& files, const std::wstring& destination) {
  RestoreOutcome outcome;
  kv::os::CopyFileOptions options;
  options.replace = true;
  for (const RestoreFile& f : files) {
    const std::wstring target = RestoreTargetPath(destination, f);
    const std::wstring parent = velm::ParentFolder(target);
    bool ok = parent.empty() || kv::os::CreateFolderTree(parent);
    ok = ok && kv::os::CopyFileAtomic(f.fullPath, target, options);
    if (ok)
      ++outcome.restored;
    else
      ++outcome.failed;
  }
  return outcome;
}
