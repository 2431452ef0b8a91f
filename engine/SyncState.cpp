#include "engine/SyncState.h"

#include <algorithm>
#include <cwchar>
#include <utility>

#include "engine/FsHelpers.h"
#include "platform/os/Encoding.h"
#include "platform/os/Files.h"
#include "platform/os/KnownFolders.h"

namespace velm {

namespace {

// C-library reading of an unsigned decimal field: leading blanks, digits up
// to the first other character, 0 without digits.
uint64_t ParseDecimal(const std::wstring& text) {
  return static_cast<uint64_t>(std::wcstoull(text.c_str(), nullptr, 10));
}

void AppendDecimal(std::string& out, uint64_t value) {
  char digits[24];
  std::size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) out.push_back(digits[--n]);
}

bool NeedsEscape(std::wstring_view text) { return text.find_first_of(L"\t\n\r\\") != std::wstring_view::npos; }

// Parses one entry line; false when it does not fit the format.
bool ParseEntryLine(std::wstring_view line, std::wstring& path, SyncStateEntry& entry) {
  if (line.size() < 2 || line[1] != L'\t') return false;
  const std::size_t second = line.find(L'\t', 2);
  if (second == std::wstring_view::npos) return false;
  const std::size_t third = line.find(L'\t', second + 1);
  if (third == std::wstring_view::npos) return false;
  if (!UnescapeFileField(line.substr(third + 1), path) || path.empty()) return false;
  entry.isDir = line[0] == L'd';
  entry.size = ParseDecimal(std::wstring(line.substr(2, second - 2)));
  entry.lastWrite = ParseDecimal(std::wstring(line.substr(second + 1, third - second - 1)));
  return true;
}

// The common line, read straight from its bytes: an ASCII type, size and
// time of digits only (no more than fit), a path of ASCII characters without
// a backslash, within the length bound. Anything else returns false and is
// read by ParseEntryLine, which gives the same result for these lines.
bool ParsePlainLine(std::string_view line, std::wstring& path, SyncStateEntry& entry) {
  if (line.size() < 2 || line.size() > kMaxSyncStateLineLength || line[1] != '\t' ||
      static_cast<unsigned char>(line[0]) >= 0x80)
    return false;
  size_t at = 2;
  uint64_t numbers[2];
  for (uint64_t& value : numbers) {
    const size_t start = at;
    value = 0;
    while (at < line.size() && line[at] >= '0' && line[at] <= '9') {
      value = value * 10 + static_cast<uint64_t>(line[at] - '0');
      ++at;
    }
    // Up to 19 digits cannot overflow; longer (or no) digits go the long way.
    if (at == start || at - start > 19 || at == line.size() || line[at] != '\t') return false;
    ++at;
  }
  const std::string_view rest = line.substr(at);
  if (rest.empty()) return false;
  for (char c : rest)
    if (static_cast<unsigned char>(c) >= 0x80 || c == '\\') return false;
  path.assign(rest.begin(), rest.end());
  entry.isDir = line[0] == 'd';
  entry.size = numbers[0];
  entry.lastWrite = numbers[1];
  return true;
}

}  // namespace

std::wstring EscapeFileField(std::wstring_view text) {
  std::wstring out;
  out.reserve(text.size());
  for (wchar_t c : text) {
    switch (c) {
      case L'\t': out += L"\\t"; break;
      case L'\n': out += L"\\n"; break;
      case L'\r': out += L"\\r"; break;
      case L'\\': out += L"\\\\"; break;
      default: out.push_back(c); break;
    }
  }
  return out;
}

bool UnescapeFileField(std::wstring_view text, std::wstring& out) {
  out.clear();
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    if (c != L'\\') {
      out.push_back(c);
      continue;
    }
    if (++i == text.size()) return false;
    switch (text[i]) {
      case L't': out.push_back(L'\t'); break;
      case L'n': out.push_back(L'\n'); break;
      case L'r': out.push_back(L'\r'); break;
      case L'\\': out.push_back(L'\\'); break;
      default: return false;
    }
  }
  return true;
}

std::wstring PairKey(const MirrorPair& pair) {
  // The key names files that already exist, so the hash works on UTF-16 code
  // units, whatever width wchar_t has here.
  std::wstring text = pair.src;
  text += L'|';
  text += pair.dst;
  uint64_t h = 0x14650FB0739D0383ULL;
  for (char16_t unit : kv::os::WideToUtf16(text)) {
    h = (h ^ static_cast<uint64_t>(unit)) * 0x100000001B3ULL;
  }
  static constexpr wchar_t kHex[] = L"0123456789abcdef";
  std::wstring key(16, L'0');
  for (int i = 15; i >= 0; --i) {
    key[static_cast<std::size_t>(i)] = kHex[h & 0xF];
    h >>= 4;
  }
  return key;
}

std::wstring StateFilePath(const std::wstring& stateFolder, const MirrorPair& pair, std::wstring_view suffix) {
  std::wstring folder = stateFolder;
  if (folder.empty()) {
    folder = kv::os::TempFolder();
    while (!folder.empty() && folder.back() == L'/') folder.pop_back();
    folder += L'/';
    folder += kFallbackStateSubfolder;
  }
  std::wstring path = std::move(folder);
  path += L'/';
  path += PairKey(pair);
  path += suffix;
  return path;
}

// The file is read and written as bytes, one line converted at a time: the
// whole text in wide characters would take four bytes per character, several
// times what the state itself needs for a large tree. Line breaks and TABs are
// single bytes that no UTF-8 sequence contains, so decoding line by line gives
// the same characters as decoding the whole file.
bool LoadSyncState(const std::wstring& path, SyncState& state, std::size_t maxEntries) {
  state.clear();
  std::string bytes;
  if (!kv::os::ReadWholeFile(path, bytes, kMaxTextFileSize)) return false;
  std::string_view text(bytes);
  if (text.size() > 2 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  if (text.empty()) return false;

  SyncState loaded;
  bool first = true;
  std::size_t pos = 0;
  std::wstring entryPath;
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    if (first) {
      if (kv::os::BytesToWide(line) != kSyncStateHeader) return false;
      first = false;
      continue;
    }
    // The bound counts characters; a character takes at most four bytes.
    if (line.size() > 4 * kMaxSyncStateLineLength) continue;
    SyncStateEntry entry;
    if (!ParsePlainLine(line, entryPath, entry)) {
      const std::wstring wide = kv::os::BytesToWide(line);
      if (wide.size() > kMaxSyncStateLineLength) continue;
      if (!ParseEntryLine(wide, entryPath, entry)) continue;
    }
    // The lines come in key order: the hint makes each insertion constant time.
    loaded.insert_or_assign(loaded.end(), entryPath, entry);
    if (loaded.size() > maxEntries) return false;
  }
  state.swap(loaded);
  return true;
}

bool SaveSyncState(const std::wstring& path, const SyncState& state) {
  std::size_t estimate = 16;
  for (const auto& [key, entry] : state) estimate += key.size() + 32;
  std::string bytes;
  bytes.reserve(estimate);
  bytes += kv::os::WideToBytes(kSyncStateHeader);
  bytes += '\n';
  for (const auto& [key, entry] : state) {
    bytes += entry.isDir ? 'd' : 'f';
    bytes += '\t';
    AppendDecimal(bytes, entry.size);
    bytes += '\t';
    AppendDecimal(bytes, entry.lastWrite);
    bytes += '\t';
    if (NeedsEscape(key))
      bytes += kv::os::WideToBytes(EscapeFileField(key));
    else
      bytes += kv::os::WideToBytes(key);
    bytes += '\n';
  }
  // A folder that cannot be created shows up as a failure to write below.
  const std::wstring parent = ParentFolder(path);
  if (!parent.empty()) (void)kv::os::CreateFolderTree(parent);
  return kv::os::WriteFileAtomic(path, bytes);
}

namespace {

void EraseSubtree(SyncState& state, const std::wstring& path) {
  state.erase(path);
  // Everything below the folder sorts together directly after "path/".
  const std::wstring prefix = path + L'/';
  auto it = state.lower_bound(prefix);
  while (it != state.end() && std::wstring_view(it->first).starts_with(prefix)) it = state.erase(it);
}

}  // namespace

void MergeSyncState(SyncState& state, const std::vector<SyncStateChange>& changes, bool fullScan) {
  if (fullScan) state.clear();
  for (const SyncStateChange& change : changes) {
    if (!change.removed)
      state.insert_or_assign(change.path, SyncStateEntry{change.isDir, change.size, change.lastWrite});
    else
      EraseSubtree(state, change.path);
  }
}

void MergeSyncState(SyncState& state, std::vector<SyncStateChange>&& changes, bool fullScan) {
  if (fullScan) state.clear();
  for (SyncStateChange& change : changes) {
    if (!change.removed)
      state.insert_or_assign(std::move(change.path), SyncStateEntry{change.isDir, change.size, change.lastWrite});
    else
      EraseSubtree(state, change.path);
  }
  std::vector<SyncStateChange>().swap(changes);
}

bool SyncStateMatches(const SyncState& state, const std::vector<SyncStateChange>& changes, bool fullScan) {
  // The entries recorded, to tell at the end whether a full scan recorded
  // all of them; a path recorded twice counts once.
  std::vector<const SyncStateEntry*> seen;
  if (fullScan) seen.reserve(changes.size());
  for (const SyncStateChange& change : changes) {
    if (change.removed) {
      if (state.count(change.path)) return false;
      const std::wstring prefix = change.path + L'/';
      auto below = state.lower_bound(prefix);
      if (below != state.end() && std::wstring_view(below->first).starts_with(prefix)) return false;
      continue;
    }
    auto it = state.find(change.path);
    if (it == state.end()) return false;
    const SyncStateEntry& e = it->second;
    if (e.isDir != change.isDir || e.size != change.size || e.lastWrite != change.lastWrite) return false;
    if (fullScan) seen.push_back(&e);
  }
  if (!fullScan) return true;
  std::sort(seen.begin(), seen.end());
  return static_cast<size_t>(std::unique(seen.begin(), seen.end()) - seen.begin()) == state.size();
}

}  // namespace velm
