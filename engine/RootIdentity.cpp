#include "engine/RootIdentity.h"

#include <string_view>

#include "engine/FsHelpers.h"
#include "platform/os/Error.h"
#include "platform/os/Files.h"

namespace velm {

namespace {

// The file holds three short lines; anything much larger is not ours.
constexpr std::uint64_t kMaxRootsFileSize = 4096;

constexpr std::string_view kSrcTag = "src\t";
constexpr std::string_view kDstTag = "dst\t";
constexpr std::string_view kHeldTag = "held\t";

kv::os::FolderIdentity IdentityOf(const std::wstring& folder) {
  kv::os::FolderIdentity identity;
  if (folder.empty() || !kv::os::GetFolderIdentity(folder, identity)) return kv::os::FolderIdentity{};
  return identity;
}

// The root is an existing folder without entries.
bool IsEmptyFolder(const std::wstring& folder) {
  bool empty = false;
  return kv::os::IsFolderEmpty(folder, empty) && empty;
}

// The root stands where the drive of the last run was, but is not it.
bool IsUnpluggedRoot(const std::wstring& folder, const kv::os::FolderIdentity& now,
                     const kv::os::FolderIdentity& before, bool heldEntries) {
  if (!now.Known() || !before.Known()) return false;
  if (kv::os::SameFolder(now, before) && !heldEntries) return false;
  return IsEmptyFolder(folder);
}

}  // namespace

bool LoadRootMemory(const std::wstring& path, RootMemory& memory) {
  memory = RootMemory{};
  std::string bytes;
  if (!kv::os::ReadWholeFile(path, bytes, kMaxRootsFileSize)) return false;
  std::string_view text(bytes);
  bool first = true;
  RootMemory loaded;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first) {
      if (line != kRootsHeader) return false;
      first = false;
    } else if (line.starts_with(kSrcTag)) {
      kv::os::ParseFolderIdentityText(line.substr(kSrcTag.size()), loaded.src);
    } else if (line.starts_with(kDstTag)) {
      kv::os::ParseFolderIdentityText(line.substr(kDstTag.size()), loaded.dst);
    } else if (line.starts_with(kHeldTag)) {
      loaded.dstHeld = line.substr(kHeldTag.size()) == "1";
    }
  }
  if (first) return false;
  memory = loaded;
  return true;
}

bool SaveRootMemory(const std::wstring& path, const RootMemory& memory) {
  std::string bytes = kRootsHeader;
  bytes += '\n';
  bytes += kSrcTag;
  bytes += kv::os::FolderIdentityText(memory.src);
  bytes += '\n';
  bytes += kDstTag;
  bytes += kv::os::FolderIdentityText(memory.dst);
  bytes += '\n';
  bytes += kHeldTag;
  bytes += memory.dstHeld ? '1' : '0';
  bytes += '\n';
  const std::wstring parent = ParentFolder(path);
  if (!parent.empty()) (void)kv::os::CreateFolderTree(parent);
  return kv::os::WriteFileAtomic(path, bytes);
}

StateFit FitSyncStateToRoots(SyncState& state, const kv::os::FolderIdentity& src, const kv::os::FolderIdentity& dst) {
  StateFit fit;
  const SyncStateRoots& made = state.Roots();
  auto differs = [](const kv::os::FolderIdentity& before, const kv::os::FolderIdentity& now) {
    return before.Known() && now.Known() && !kv::os::SameFolder(before, now);
  };
  if (differs(made.src, src) || differs(made.dst, dst)) {
    fit.mismatch = !state.empty();
    state.clear();
  }
  if (src.Known() && dst.Known()) {
    const SyncStateRoots now{src, dst};
    if (state.Roots() != now) {
      state.SetRoots(now);
      fit.rootsChanged = true;
    }
  }
  return fit;
}

StateFit FitSyncStateToRoots(SyncState& state, const MirrorPair& resolved) {
  return FitSyncStateToRoots(state, IdentityOf(resolved.src), IdentityOf(resolved.dst));
}

RootCheck CheckRoots(const std::wstring& stateFolder, const MirrorPair& pair, const MirrorPair& resolved,
                     SyncState* state) {
  RootCheck check;
  check.src = IdentityOf(resolved.src);
  check.dst = IdentityOf(resolved.dst);
  check.remembered = LoadRootMemory(StateFilePath(stateFolder, pair, kRootsSuffix), check.memory);
  if (check.remembered) {
    if (IsUnpluggedRoot(resolved.src, check.src, check.memory.src, false)) {
      check.failedSide = L"src";
      check.code = kSourceUnavailableError;
      check.path = resolved.src;
      return check;
    }
    if (IsUnpluggedRoot(resolved.dst, check.dst, check.memory.dst, check.memory.dstHeld)) {
      check.failedSide = L"dst";
      check.code = kTargetUnavailableError;
      check.path = resolved.dst;
      return check;
    }
  }
  if (state != nullptr) check.state = FitSyncStateToRoots(*state, check.src, check.dst);
  return check;
}

bool MakeMissingTarget(const MirrorPair& resolved, RootCheck& check) {
  const FileStat st = StatPath(resolved.dst);
  if (st.exists || st.statError) return true;
  if (check.remembered && check.memory.dstHeld) {
    check.failedSide = L"dst";
    check.code = kTargetUnavailableError;
    check.path = resolved.dst;
    return false;
  }
  if (kv::os::CreateFolderTree(resolved.dst)) return true;
  const std::uint32_t error = kv::os::GetLastError();
  check.failedSide = L"dst";
  check.code = error != 0 ? static_cast<std::int32_t>(error) : static_cast<std::int32_t>(kv::os::kErrAccessDenied);
  check.path = resolved.dst;
  return false;
}

bool RememberRoots(const std::wstring& stateFolder, const MirrorPair& pair, const MirrorPair& resolved,
                   RootCheck& check, SyncState* state) {
  RootMemory now;
  now.src = IdentityOf(resolved.src);
  now.dst = IdentityOf(resolved.dst);
  if (!now.src.Known() || !now.dst.Known()) return true;
  // A root that became another folder during the run says nothing of the
  // drive the run wrote to. A target the run created was not there to see.
  if ((check.src.Known() && !kv::os::SameFolder(check.src, now.src)) ||
      (check.dst.Known() && !kv::os::SameFolder(check.dst, now.dst)))
    return true;
  if (state != nullptr && FitSyncStateToRoots(*state, now.src, now.dst).rootsChanged) check.state.rootsChanged = true;
  bool empty = false;
  if (!kv::os::IsFolderEmpty(resolved.dst, empty)) return true;
  now.dstHeld = !empty;
  if (check.remembered && check.memory == now) return true;
  return SaveRootMemory(StateFilePath(stateFolder, pair, kRootsSuffix), now);
}

}  // namespace velm
