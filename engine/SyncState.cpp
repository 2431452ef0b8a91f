#include "engine/SyncState.h"

#include <cwchar>

#include "engine/FsHelpers.h"
#include "platform/os/Encoding.h"
#include "platform/os/KnownFolders.h"

namespace velm {

namespace {

// C-library reading of an unsigned decimal field: leading blanks, digits up
// to the first other character, 0 without digits.
uint64_t ParseDecimal(const std::wstring& text) {
  return static_cast<uint64_t>(std::wcstoull(text.c_str(), nullptr, 10));
}

void AppendDecimal(std::wstring& out, uint64_t value) {
  wchar_t digits[24];
  std::size_t n = 0;
  do {
    digits[n++] = static_cast<wchar_t>(L'0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) out.push_back(digits[--n]);
}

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

bool LoadSyncState(const std::wstring& path, SyncState& state, std::size_t maxEntries) {
  state.clear();
  std::wstring text;
  if (!ReadTextFile(path, text) || text.empty()) return false;

  SyncState loaded;
  bool first = true;
  std::size_t pos = 0;
  std::wstring entryPath;
  while (pos <= text.size()) {
    std::size_t end = text.find(L'\n', pos);
    if (end == std::wstring::npos) end = text.size();
    std::wstring_view line(text.data() + pos, end - pos);
    pos = end + 1;
    while (!line.empty() && line.back() == L'\r') line.remove_suffix(1);

    if (first) {
      if (line != kSyncStateHeader) return false;
      first = false;
      continue;
    }
    if (line.size() > kMaxSyncStateLineLength) continue;
    SyncStateEntry entry;
    if (!ParseEntryLine(line, entryPath, entry)) continue;
    loaded.insert_or_assign(entryPath, entry);
    if (loaded.size() > maxEntries) return false;
  }
  state.swap(loaded);
  return true;
}

bool SaveSyncState(const std::wstring& path, const SyncState& state) {
  std::wstring text;
  text.reserve(16 + state.size() * 60);
  text += kSyncStateHeader;
  text += L'\n';
  for (const auto& [key, entry] : state) {
    text += entry.isDir ? L'd' : L'f';
    text += L'\t';
    AppendDecimal(text, entry.size);
    text += L'\t';
    AppendDecimal(text, entry.lastWrite);
    text += L'\t';
    text += EscapeFileField(key);
    text += L'\n';
  }
  // WriteTextFileAtomic creates the folders above path.
  return WriteTextFileAtomic(path, text);
}

void MergeSyncState(SyncState& state, const std::vector<SyncStateChange>& changes, bool fullScan) {
  if (fullScan) state.clear();
  for (const SyncStateChange& change : changes) {
    if (!change.removed) {
      state.insert_or_assign(change.path, SyncStateEntry{change.isDir, change.size, change.lastWrite});
      continue;
    }
    state.erase(change.path);
    // Everything below the folder sorts together directly after "path/".
    const std::wstring prefix = change.path + L'/';
    auto it = state.lower_bound(prefix);
    while (it != state.end() && std::wstring_view(it->first).starts_with(prefix)) it = state.erase(it);
  }
}

}  // namespace velm
