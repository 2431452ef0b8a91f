#include "engine/FsHelpers.h"

#include <vector>

#include "platform/os/CaseMap.h"
#include "platform/os/Encoding.h"
#include "platform/os/Error.h"
#include "platform/os/Files.h"
#include "platform/os/ScratchNames.h"
#include "platform/os/TextOrder.h"

namespace velm {

namespace {

FileStat FromInfo(const kv::os::FileInfo& info) {
  FileStat s;
  s.exists = info.exists;
  s.isDir = info.isDir;
  s.isReparse = info.isReparse;
  s.size = info.isDir ? 0 : info.size;
  s.lastWrite = info.lastWrite;
  s.attributes = info.attributes;
  return s;
}

}  // namespace

FileStat FileStatOf(const kv::os::FileInfo& info) { return FromInfo(info); }

DirKey MakeDirKey(std::wstring_view name) { return DirKey{kv::os::ToLower(name), std::wstring(name)}; }

int CompareFolded(const DirKey& a, const DirKey& b) { return kv::os::CompareUtf16Order(a.folded, b.folded); }

int CompareDirKeys(const DirKey& a, const DirKey& b) {
  int c = kv::os::CompareUtf16Order(a.folded, b.folded);
  return c != 0 ? c : kv::os::CompareUtf16Order(a.name, b.name);
}

bool DirKeyLess::operator()(const DirKey& a, FoldedName b) const {
  return kv::os::CompareUtf16Order(a.folded, b.folded) < 0;
}

bool DirKeyLess::operator()(FoldedName a, const DirKey& b) const {
  return kv::os::CompareUtf16Order(a.folded, b.folded) < 0;
}

void InsertEntry(DirListing& listing, DirEntry entry) {
  DirKey key = MakeDirKey(entry.name);
  listing.insert_or_assign(std::move(key), std::move(entry));
}

const DirEntry* FindExact(const DirListing& listing, std::wstring_view name) {
  auto it = listing.find(MakeDirKey(name));
  return it == listing.end() ? nullptr : &it->second;
}

std::pair<DirListing::const_iterator, DirListing::const_iterator> FindFolded(const DirListing& listing,
                                                                             std::wstring_view name) {
  std::wstring folded = kv::os::ToLower(name);
  return listing.equal_range(FoldedName{folded});
}

std::wstring JoinPath(std::wstring_view base, std::wstring_view name) {
  if (name.empty()) return std::wstring(base);
  if (base.empty()) return std::wstring(name);
  std::wstring out(base);
  if (out.back() != L'/') out.push_back(L'/');
  out.append(name);
  return out;
}

std::wstring ParentPath(std::wstring_view path) {
  auto slash = path.find_last_of(L'/');
  if (slash == std::wstring_view::npos) return {};
  if (slash == 0) return path.size() > 1 ? std::wstring(L"/") : std::wstring();
  return std::wstring(path.substr(0, slash));
}

std::wstring ParentFolder(std::wstring_view path) { return ParentPath(path); }

std::wstring LongPath(std::wstring_view path) { return std::wstring(path); }

FileStat StatPath(const std::wstring& path) {
  kv::os::FileInfo info;
  if (kv::os::GetFileInfo(path, info)) return FromInfo(info);
  FileStat s;
  uint32_t code = kv::os::GetLastError();
  s.statError = code != kv::os::kErrFileNotFound && code != kv::os::kErrPathNotFound;
  return s;
}

namespace {
thread_local bool t_sweepScratch = false;
}  // namespace

bool ListDirectory(const std::wstring& folder, DirListing& listing, uint32_t* error) {
  std::vector<kv::os::FolderItem> items;
  if (!kv::os::ListFolder(folder, items, kv::os::ListDetail::Full)) {
    if (error) *error = kv::os::GetLastError();
    return false;
  }
  for (auto& item : items) AddListedEntry(folder, std::move(item.name), FromInfo(item.info), listing);
  return true;
}

void AddListedEntry(const std::wstring& folder, std::wstring name, const FileStat& stat, DirListing& listing) {
  if (kv::os::IsScratchName(name)) {
    if (t_sweepScratch && !stat.isDir && !stat.isReparse) (void)kv::os::RemoveFile(JoinPath(folder, name));
    return;
  }
  InsertEntry(listing, DirEntry{std::move(name), stat});
}

ScratchSweep::ScratchSweep() : previous_(t_sweepScratch) { t_sweepScratch = true; }
ScratchSweep::~ScratchSweep() { t_sweepScratch = previous_; }
bool ScratchSweepActive() { return t_sweepScratch; }

uint64_t CountEntries(const std::wstring& folder, uint64_t limit) {
  uint64_t count = 0;
  if (limit == 0) return 0;
  // Depth-first with an explicit stack: the depth of a tree is not bounded
  // by anything the engine controls.
  std::vector<std::wstring> pending{folder};
  std::vector<kv::os::FolderItem> items;
  while (!pending.empty()) {
    std::wstring current = std::move(pending.back());
    pending.pop_back();
    if (!kv::os::ListFolder(current, items, kv::os::ListDetail::TypeOnly)) continue;
    for (const auto& item : items) {
      if (++count >= limit) return limit;
      if (item.info.isDir && !item.info.isReparse) pending.push_back(JoinPath(current, item.name));
    }
  }
  return count;
}

std::string ToUtf8(std::wstring_view text) { return kv::os::WideToBytes(text); }

bool ReadTextFile(const std::wstring& path, std::wstring& text) {
  std::string bytes;
  if (!kv::os::ReadWholeFile(path, bytes, kMaxTextFileSize)) return false;
  std::string_view content(bytes);
  if (content.size() > 2 && content.substr(0, 3) == "\xEF\xBB\xBF") content.remove_prefix(3);
  text = kv::os::BytesToWide(content);
  return true;
}

bool WriteTextFileAtomic(const std::wstring& path, std::wstring_view text) {
  std::wstring parent = ParentFolder(path);
  // A folder that cannot be created shows up as a failure to create the
  // temporary file below.
  if (!parent.empty()) (void)kv::os::CreateFolderTree(parent);
  return kv::os::WriteFileAtomic(path, ToUtf8(text));
}

}  // namespace velm
