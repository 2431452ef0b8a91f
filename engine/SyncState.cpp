#include "engine/SyncState.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <stdexcept>
#include <utility>

#include "engine/FsHelpers.h"
#include "platform/os/Encoding.h"
#include "platform/os/Files.h"
#include "platform/os/KnownFolders.h"
#include "platform/os/TextOrder.h"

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
// read by ParseEntryLine, which gives the same result for these lines. The
// path is handed back as its bytes, which are its characters.
bool ParsePlainLine(std::string_view line, std::string_view& path, SyncStateEntry& entry) {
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
  path = rest;
  entry.isDir = line[0] == 'd';
  entry.size = numbers[0];
  entry.lastWrite = numbers[1];
  return true;
}

uint64_t HashPath(std::wstring_view path) {
  uint64_t h = 0xCBF29CE484222325ULL;
  for (wchar_t c : path) h = (h ^ static_cast<uint32_t>(c)) * 0x100000001B3ULL;
  return h ^ (h >> 29);
}

inline int ComparePaths(std::wstring_view a, std::wstring_view b) { return kv::os::CompareUtf16OrderInline(a, b); }

inline bool PathLess(std::wstring_view a, std::wstring_view b) { return ComparePaths(a, b) < 0; }

// The root lines: tag, then the identity's fields. The second character is
// no TAB, so that a reader of entry lines alone skips them.
constexpr std::string_view kSrcRootTag = "@src\t";
constexpr std::string_view kDstRootTag = "@dst\t";
constexpr size_t kRootTagLength = 5;
static_assert(kSrcRootTag.size() == kRootTagLength && kDstRootTag.size() == kRootTagLength);

// Most states hold paths of a few dozen characters: blocks of this size keep
// the allocations few while staying below the size that malloc maps on its
// own, so that a block can reuse the room of freed paths of a run's records.
constexpr size_t kStateBlockChars = 16 * 1024;

}  // namespace

SyncState::SyncState(std::initializer_list<std::pair<std::wstring_view, SyncStateEntry>> items) {
  for (const auto& [path, entry] : items) emplace(path, entry);
}

SyncState::SyncState(const SyncState& other) : roots_(other.roots_) {
  size_t chars = 0;
  for (const value_type& item : other.items_) chars += item.first.size();
  if (chars > 0) {
    blocks_.emplace_back(new wchar_t[chars]);
    room_ = allocated_ = chars;
  }
  items_.reserve(other.items_.size());
  for (const value_type& item : other.items_) items_.push_back(value_type{Store(item.first), item.second});
  slots_ = other.slots_;
}

SyncState& SyncState::operator=(const SyncState& other) {
  if (this != &other) {
    SyncState copy(other);
    swap(copy);
  }
  return *this;
}

SyncState::SyncState(SyncState&& other) noexcept { swap(other); }

SyncState& SyncState::operator=(SyncState&& other) noexcept {
  if (this != &other) {
    SyncState gone(std::move(other));
    swap(gone);
  }
  return *this;
}

void SyncState::swap(SyncState& other) noexcept {
  items_.swap(other.items_);
  slots_.swap(other.slots_);
  blocks_.swap(other.blocks_);
  std::swap(used_, other.used_);
  std::swap(room_, other.room_);
  std::swap(allocated_, other.allocated_);
  std::swap(roots_, other.roots_);
}

void SyncState::clear() {
  std::vector<value_type>().swap(items_);
  std::vector<uint32_t>().swap(slots_);
  std::vector<std::unique_ptr<wchar_t[]>>().swap(blocks_);
  used_ = room_ = allocated_ = 0;
  roots_ = SyncStateRoots{};
}

wchar_t* SyncState::Room(size_t chars) {
  if (room_ - used_ < chars) {
    // A new block, never a grown one: the views into the old ones stay.
    const size_t size = std::max(chars, kStateBlockChars);
    blocks_.emplace_back(new wchar_t[size]);
    used_ = 0;
    room_ = size;
    allocated_ += size;
  }
  wchar_t* at = blocks_.back().get() + used_;
  used_ += chars;
  return at;
}

std::wstring_view SyncState::Store(std::wstring_view text) {
  if (text.empty()) return {};
  wchar_t* at = Room(text.size());
  std::copy(text.begin(), text.end(), at);
  return std::wstring_view(at, text.size());
}

std::wstring_view SyncState::StoreAscii(std::string_view text) {
  if (text.empty()) return {};
  wchar_t* at = Room(text.size());
  for (size_t i = 0; i < text.size(); ++i) at[i] = static_cast<wchar_t>(static_cast<unsigned char>(text[i]));
  return std::wstring_view(at, text.size());
}

void SyncState::RebuildIndex() {
  size_t size = 16;
  while (size < 2 * items_.size()) size *= 2;
  slots_.assign(size, 0);
  const size_t mask = size - 1;
  for (size_t i = 0; i < items_.size(); ++i) {
    size_t slot = static_cast<size_t>(HashPath(items_[i].first)) & mask;
    while (slots_[slot] != 0) slot = (slot + 1) & mask;
    slots_[slot] = static_cast<uint32_t>(i + 1);
  }
}

void SyncState::SortAndIndex() {
  bool sorted = true;
  for (size_t i = 1; i < items_.size() && sorted; ++i) sorted = ComparePaths(items_[i - 1].first, items_[i].first) < 0;
  if (!sorted) {
    // Stable, so that of equal paths the one that came last stays last.
    std::stable_sort(items_.begin(), items_.end(),
                     [](const value_type& a, const value_type& b) { return PathLess(a.first, b.first); });
    size_t kept = 0;
    for (size_t i = 0; i < items_.size(); ++i) {
      if (kept > 0 && items_[kept - 1].first == items_[i].first)
        items_[kept - 1] = items_[i];
      else
        items_[kept++] = items_[i];
    }
    items_.resize(kept);
  }
  RebuildIndex();
}

size_t SyncState::IndexOf(std::wstring_view path) const {
  if (slots_.empty()) return items_.size();
  const size_t mask = slots_.size() - 1;
  for (size_t slot = static_cast<size_t>(HashPath(path)) & mask;; slot = (slot + 1) & mask) {
    const uint32_t at = slots_[slot];
    if (at == 0) return items_.size();
    if (items_[at - 1].first == path) return at - 1;
  }
}

SyncState::const_iterator SyncState::find(std::wstring_view path) const {
  return items_.begin() + static_cast<std::ptrdiff_t>(IndexOf(path));
}

SyncState::const_iterator SyncState::lower_bound(std::wstring_view path) const {
  return std::lower_bound(items_.begin(), items_.end(), path,
                          [](const value_type& item, std::wstring_view p) { return PathLess(item.first, p); });
}

const SyncStateEntry& SyncState::at(std::wstring_view path) const {
  const size_t i = IndexOf(path);
  if (i == items_.size()) throw std::out_of_range("SyncState::at");
  return items_[i].second;
}

size_t SyncState::InsertNew(std::wstring_view path, const SyncStateEntry& entry) {
  const auto at = lower_bound(path);
  const size_t i = static_cast<size_t>(at - items_.begin());
  items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(i), value_type{Store(path), entry});
  RebuildIndex();
  return i;
}

SyncStateEntry& SyncState::operator[](std::wstring_view path) {
  size_t i = IndexOf(path);
  if (i == items_.size()) i = InsertNew(path, SyncStateEntry{});
  return items_[i].second;
}

bool SyncState::insert_or_assign(std::wstring_view path, const SyncStateEntry& entry) {
  const size_t i = IndexOf(path);
  if (i != items_.size()) {
    items_[i].second = entry;
    return false;
  }
  InsertNew(path, entry);
  return true;
}

bool SyncState::emplace(std::wstring_view path, const SyncStateEntry& entry) {
  if (IndexOf(path) != items_.size()) return false;
  InsertNew(path, entry);
  return true;
}

void SyncState::EmplaceAll(const std::vector<std::pair<std::wstring_view, SyncStateEntry>>& items) {
  std::vector<size_t> order;
  order.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i)
    if (IndexOf(items[i].first) == items_.size()) order.push_back(i);
  if (order.empty()) return;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return PathLess(items[a].first, items[b].first); });
  std::vector<value_type> merged;
  merged.reserve(items_.size() + order.size());
  auto old = items_.cbegin();
  for (size_t k = 0; k < order.size(); ++k) {
    const auto& [path, entry] = items[order[k]];
    if (k > 0 && items[order[k - 1]].first == path) continue;  // the first counts
    while (old != items_.cend() && PathLess(old->first, path)) merged.push_back(*old++);
    merged.push_back(value_type{Store(path), entry});
  }
  merged.insert(merged.end(), old, items_.cend());
  items_.swap(merged);
  RebuildIndex();
}

SyncState::size_type SyncState::erase(std::wstring_view path) {
  const size_t i = IndexOf(path);
  if (i == items_.size()) return 0;
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
  RebuildIndex();
  return 1;
}

bool operator==(const SyncState& a, const SyncState& b) {
  if (a.roots_ != b.roots_ || a.items_.size() != b.items_.size()) return false;
  for (size_t i = 0; i < a.items_.size(); ++i)
    if (a.items_[i].first != b.items_[i].first || a.items_[i].second != b.items_[i].second) return false;
  return true;
}

std::wstring EscapeFileField(std::wstring_view text) {
  std::wstring out;
  out.reserve(text.size());
  for (wchar_t c : text) {
    switch (c) {
      case L'\t':
        out += L"\\t";
        break;
      case L'\n':
        out += L"\\n";
        break;
      case L'\r':
        out += L"\\r";
        break;
      case L'\\':
        out += L"\\\\";
        break;
      default:
        out.push_back(c);
        break;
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
      case L't':
        out.push_back(L'\t');
        break;
      case L'n':
        out.push_back(L'\n');
        break;
      case L'r':
        out.push_back(L'\r');
        break;
      case L'\\':
        out.push_back(L'\\');
        break;
      default:
        return false;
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
  // Room for the paths at once: a line holds at most as many characters as
  // it has bytes, and its path is most of them. The room past the last path
  // is never touched, so it costs no memory; a very large file goes on in
  // further blocks.
  {
    const size_t chars = std::min<size_t>(text.size(), size_t{16} << 20);
    loaded.blocks_.emplace_back(new wchar_t[chars]);
    loaded.room_ = loaded.allocated_ = chars;
    size_t lines = 1;
    for (const char* at = text.data();
         (at = static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(text.data() + text.size() - at))));
         ++at)
      ++lines;
    loaded.items_.reserve(std::min(lines, maxEntries + 1));
  }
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
    if (line.starts_with(kSrcRootTag) || line.starts_with(kDstRootTag)) {
      // A malformed root line is skipped like a malformed entry: the roots
      // are then not known.
      kv::os::FolderIdentity identity;
      if (kv::os::ParseFolderIdentityText(line.substr(kRootTagLength), identity))
        (line.starts_with(kSrcRootTag) ? loaded.roots_.src : loaded.roots_.dst) = std::move(identity);
      continue;
    }
    SyncStateEntry entry;
    std::string_view plainPath;
    std::wstring_view stored;
    if (ParsePlainLine(line, plainPath, entry)) {
      stored = loaded.StoreAscii(plainPath);
    } else {
      const std::wstring wide = kv::os::BytesToWide(line);
      if (wide.size() > kMaxSyncStateLineLength) continue;
      if (!ParseEntryLine(wide, entryPath, entry)) continue;
      stored = loaded.Store(entryPath);
    }
    // The lines come in key order; SortAndIndex orders them when they do not
    // and lets the later of two lines with the same path count.
    loaded.items_.push_back(SyncState::value_type{stored, entry});
    if (loaded.items_.size() > maxEntries) return false;
  }
  loaded.SortAndIndex();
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
  const SyncStateRoots& roots = state.Roots();
  for (const auto& [tag, identity] : {std::pair{kSrcRootTag, &roots.src}, std::pair{kDstRootTag, &roots.dst}}) {
    if (*identity == kv::os::FolderIdentity{}) continue;
    bytes += tag;
    bytes += kv::os::FolderIdentityText(*identity);
    bytes += '\n';
  }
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
  return WriteStateFile(path, bytes);
}

// Applies a run's records to a state in one pass over both: the records in
// key order (the later of two for one path counting), merged with the
// entries, and every entry, old or new, dropped when a removed record made
// after it covers its path or a folder above it. That is what applying the
// records one by one gives, without moving the array for each.
struct SyncStateMerge {
  // owned, when given, is changes itself, whose paths are released as they
  // are taken over.
  static void Apply(SyncState& state, const std::vector<SyncStateChange>& changes, bool fullScan,
                    std::vector<SyncStateChange>* owned) {
    auto release = [owned](size_t i) {
      if (owned) std::wstring().swap((*owned)[i].path);
    };
    if (fullScan) {
      const SyncStateRoots roots = state.roots_;
      state.clear();
      state.roots_ = roots;
    }
    constexpr size_t kOld = static_cast<size_t>(-1);  // made before every record
    std::vector<size_t> stored;
    std::vector<std::pair<std::wstring_view, size_t>> removed;  // path, latest record
    stored.reserve(changes.size());
    for (size_t i = 0; i < changes.size(); ++i) {
      if (changes[i].removed)
        removed.emplace_back(changes[i].path, i);
      else
        stored.push_back(i);
    }
    if (!removed.empty()) {
      std::stable_sort(removed.begin(), removed.end(),
                       [](const auto& a, const auto& b) { return PathLess(a.first, b.first); });
      size_t kept = 0;
      for (size_t i = 0; i < removed.size(); ++i) {
        if (kept > 0 && removed[kept - 1].first == removed[i].first)
          removed[kept - 1].second = removed[i].second;
        else
          removed[kept++] = removed[i];
      }
      removed.resize(kept);
    }
    // The latest removal of path or of a folder above it, or kOld for none.
    auto latestRemoval = [&](std::wstring_view path) {
      size_t latest = kOld;
      auto consider = [&](std::wstring_view covering) {
        auto it = std::lower_bound(removed.begin(), removed.end(), covering,
                                   [](const auto& r, std::wstring_view p) { return PathLess(r.first, p); });
        if (it != removed.end() && it->first == covering && (latest == kOld || it->second > latest))
          latest = it->second;
      };
      consider(path);
      for (size_t at = path.find(L'/'); at != std::wstring_view::npos; at = path.find(L'/', at + 1))
        consider(path.substr(0, at));
      return latest;
    };
    auto survives = [&](std::wstring_view path, size_t made) {
      if (removed.empty()) return true;
      const size_t gone = latestRemoval(path);
      return gone == kOld || (made != kOld && made > gone);
    };

    bool sorted = true;
    for (size_t k = 1; k < stored.size() && sorted; ++k)
      sorted = PathLess(changes[stored[k - 1]].path, changes[stored[k]].path);
    if (!sorted)
      std::stable_sort(stored.begin(), stored.end(),
                       [&](size_t a, size_t b) { return PathLess(changes[a].path, changes[b].path); });

    std::vector<SyncState::value_type> merged;
    merged.reserve(state.items_.size() + stored.size());
    auto old = state.items_.cbegin();
    const auto oldEnd = state.items_.cend();
    for (size_t k = 0; k < stored.size(); ++k) {
      const SyncStateChange& change = changes[stored[k]];
      // Of several records for one path the last one counts.
      if (k + 1 < stored.size() && changes[stored[k + 1]].path == change.path) {
        release(stored[k]);
        continue;
      }
      const std::wstring_view path = change.path;
      while (old != oldEnd && PathLess(old->first, path)) {
        if (survives(old->first, kOld)) merged.push_back(*old);
        ++old;
      }
      const SyncStateEntry entry{change.isDir, change.size, change.lastWrite};
      if (old != oldEnd && old->first == path) {
        // The old entry's text serves as the key.
        if (survives(path, stored[k])) merged.push_back(SyncState::value_type{old->first, entry});
        ++old;
      } else if (survives(path, stored[k])) {
        merged.push_back(SyncState::value_type{state.Store(path), entry});
      }
      release(stored[k]);
    }
    for (; old != oldEnd; ++old)
      if (survives(old->first, kOld)) merged.push_back(*old);
    state.items_.swap(merged);
    state.RebuildIndex();
    // The text of removed entries stays in the blocks; a state kept in
    // memory from run to run is copied afresh before that outgrows it.
    size_t live = 0;
    for (const SyncState::value_type& item : state.items_) live += item.first.size();
    if (state.AllocatedChars() > 2 * live + 2 * kStateBlockChars) {
      SyncState compact(state);
      state.swap(compact);
    }
  }
};

void MergeSyncState(SyncState& state, const std::vector<SyncStateChange>& changes, bool fullScan) {
  SyncStateMerge::Apply(state, changes, fullScan, nullptr);
}

void MergeSyncState(SyncState& state, std::vector<SyncStateChange>&& changes, bool fullScan) {
  SyncStateMerge::Apply(state, changes, fullScan, &changes);
  std::vector<SyncStateChange>().swap(changes);
}

bool SyncStateMatches(const SyncState& state, const std::vector<SyncStateChange>& changes, bool fullScan) {
  // The entries recorded, to tell at the end whether a full scan recorded
  // all of them; a path recorded twice counts once.
  std::vector<bool> seen;
  size_t seenCount = 0;
  if (fullScan) seen.assign(state.size(), false);
  for (const SyncStateChange& change : changes) {
    if (change.removed) {
      if (state.contains(change.path)) return false;
      const std::wstring prefix = change.path + L'/';
      auto below = state.lower_bound(prefix);
      if (below != state.end() && below->first.starts_with(prefix)) return false;
      continue;
    }
    auto it = state.find(change.path);
    if (it == state.end()) return false;
    const SyncStateEntry& e = it->second;
    if (e.isDir != change.isDir || e.size != change.size || e.lastWrite != change.lastWrite) return false;
    if (fullScan) {
      const size_t at = static_cast<size_t>(it - state.begin());
      if (!seen[at]) {
        seen[at] = true;
        ++seenCount;
      }
    }
  }
  return !fullScan || seenCount == state.size();
}

}  // namespace velm
