// Restores every entry of FROM into TO the way the restore page does: the
// backup folder listed (folders and files, no link followed), then
// velm::RestoreEntries. Used by the benchmark as Kelvaro's side.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/FsHelpers.h"
#include "engine/Restore.h"
#include "platform/os/Encoding.h"
#include "platform/os/Files.h"

namespace {

void List(const std::wstring& root, const std::wstring& rel, std::vector<velm::RestoreItem>& out) {
  std::vector<kv::os::FolderItem> items;
  if (!kv::os::ListFolder(velm::JoinPath(root, rel), items)) return;
  for (const kv::os::FolderItem& item : items) {
    if (item.info.isReparse) continue;
    const std::wstring child = velm::JoinPath(rel, item.name);
    out.push_back(velm::RestoreItem{child, item.info.isDir, item.info.isDir ? 0 : item.info.size});
    if (item.info.isDir) List(root, child, out);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kvrestore FROM TO\n");
    return 2;
  }
  velm::RestoreRequest request;
  request.from = kv::os::BytesToWide(argv[1]);
  request.to = kv::os::BytesToWide(argv[2]);
  List(request.from, std::wstring(), request.items);
  // In the page's order: by path, a folder's content after it.
  std::sort(request.items.begin(), request.items.end(),
            [](const velm::RestoreItem& a, const velm::RestoreItem& b) { return a.relPath < b.relPath; });
  const velm::RestoreResult r = velm::RestoreEntries(request, nullptr);
  std::printf("restored %d folders %d failed %d\n", r.restored, r.folders, r.failed);
  if (r.failed != 0) {
    std::fprintf(stderr, "kvrestore: %d failed, first %ls\n", r.failed,
                 r.failedPaths.empty() ? L"" : r.failedPaths.front().c_str());
    return 1;
  }
  return 0;
}
