/*
 * Builds folder listings as flat arrays sorted by key over text blocks that each listing owns,
 * with path, stat and whole-file helpers beside them. ListDirectory drives a build: VisitFolder
 * hands each entry to a ListingBuilder, which appends it unsorted behind what the listing held,
 * and Finish sorts that tail, merges it in and drops duplicates. The lookups are binary searches,
 * so they hold only on a finished listing. Scratch files stay out of listings; a per-thread flag
 * decides whether they are also deleted, and a mutex-guarded record, shared by the process, of
 * names in use and busy folders spares live ones.
 */
#include "engine/FsHelpers.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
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
  // A folder's size is forced to 0, so that two records of one folder never differ by it under
  // FileStat's operator==.
  s.size = info.isDir ? 0 : info.size;
  s.lastWrite = info.lastWrite;
  s.attributes = info.attributes;
  return s;
}

}  // namespace

FileStat FileStatOf(const kv::os::FileInfo& info) { return FromInfo(info); }

// The key owns both strings and so outlives name. A DirKeyView made from it does not: it must not
// outlast the key.
DirKey MakeDirKey(std::wstring_view name) { return DirKey{kv::os::ToLower(name), std::wstring(name)}; }

namespace {

// Sorting, merging and the binary searches must agree on one order. Changing the comparison in one
// place only would make lookups miss entries that are there.
inline int CompareUnits(std::wstring_view a, std::wstring_view b) { return kv::os::CompareUtf16OrderInline(a, b); }

inline int CompareKeys(const DirKeyView& a, const DirKeyView& b) {
  const int c = CompareUnits(a.folded, b.folded);
  return c != 0 ? c : CompareUnits(a.name, b.name);
}

// Names are mostly ASCII; the others go through the full case mapping.
inline wchar_t LowerChar(wchar_t c) {
  if (c < 0x80) return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + 32) : c;
  return kv::os::ToLowerChar(c);
}

}  // namespace

int CompareFolded(DirKeyView a, DirKeyView b) { return CompareUnits(a.folded, b.folded); }

int CompareDirKeys(DirKeyView a, DirKeyView b) { return CompareKeys(a, b); }

namespace {

// A listing's first block holds a small folder whole.
constexpr size_t kFirstBlockChars = 256;

// A function object rather than a pointer, so that sorting inlines it.
constexpr auto kKeyLess = [](const DirListing::value_type& a, const DirListing::value_type& b) {
  return CompareKeys(a.first, b.first) < 0;
};

}  // namespace

// Copying items_ alone would leave views into the other listing's text, so each name is stored
// again. Reserving twice the name lengths covers a separate lower-cased form for every name, so
// one block takes them all. The source is in key order, so plain appending keeps it.
DirListing::DirListing(const DirListing& other) {
  size_t chars = 0;
  for (const value_type& item : other.items_) chars += 2 * item.second.name.size();
  Reserve(other.items_.size(), chars);
  for (const value_type& item : other.items_) {
    const DirKeyView key = Store(item.second.name);
    items_.push_back(value_type{key, DirEntry{key.name, item.second.stat}});
  }
}

DirListing& DirListing::operator=(const DirListing& other) {
  if (this != &other) {
    // The copy is completed before this listing is touched: if an allocation throws, the old
    // contents are still there.
    DirListing copy(other);
    *this = std::move(copy);
  }
  return *this;
}

void DirListing::clear() {
  items_.clear();
  blocks_.clear();
  // Both counters must fall to 0 with the blocks, or Room would believe that a freed block still
  // has space.
  used_ = room_ = 0;
}

// Hands out the next chars characters of the last block. With 250 of 256 used, a request for 10
// finds only 6 left, opens a block of 512 and leaves those 6 unused.
wchar_t* DirListing::Room(size_t chars) {
  if (room_ - used_ < chars) {
    // A new block, never a grown one: the views into the old ones stay.
    const size_t size = std::max({chars, kFirstBlockChars, 2 * room_});
    blocks_.emplace_back(new wchar_t[size]);
    used_ = 0;
    room_ = size;
  }
  wchar_t* at = blocks_.back().get() + used_;
  used_ += chars;
  return at;
}

void DirListing::Reserve(size_t entries, size_t chars) {
  items_.reserve(items_.size() + entries);
  if (room_ - used_ >= chars) return;
  blocks_.emplace_back(new wchar_t[std::max(chars, kFirstBlockChars)]);
  used_ = 0;
  room_ = std::max(chars, kFirstBlockChars);
}

// Widens ASCII bytes directly; the first byte of 0x80 or above stops that, and the whole name is
// decoded over what was written so far. The surplus goes back: "é.txt" takes 6 bytes of room,
// decodes to 5 characters and returns 1.
std::wstring_view DirListing::StoreBytes(std::string_view bytes, bool& lowerAscii) {
  // A name decodes to at most as many characters as it has bytes.
  wchar_t* at = Room(bytes.size());
  size_t n = 0;
  bool ascii = true;
  bool upper = false;
  for (char c : bytes) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
    upper = upper || (c >= 'A' && c <= 'Z');
    at[n++] = static_cast<wchar_t>(c);
  }
  lowerAscii = ascii && !upper;
  if (!ascii) {
    const std::wstring wide = kv::os::BytesToWide(bytes);
    std::copy(wide.begin(), wide.end(), at);
    n = wide.size();
  }
  GiveBack(bytes.size() - n);
  return std::wstring_view(at, n);
}

DirKeyView DirListing::Store(std::wstring_view name) {
  wchar_t* at = Room(name.size());
  std::copy(name.begin(), name.end(), at);
  const std::wstring_view stored(at, name.size());
  // This second piece may open a new block; the first stays where it is. GiveBack only lowers the
  // last block's counter, so it may return nothing but the piece taken most recently, which is
  // this one.
  wchar_t* folded = Room(name.size());
  bool same = true;
  for (size_t i = 0; i < name.size(); ++i) {
    folded[i] = LowerChar(name[i]);
    same = same && folded[i] == name[i];
  }
  if (!same) return DirKeyView(std::wstring_view(folded, name.size()), stored);
  // Most names are lower case already: the key shares the name's text.
  GiveBack(name.size());
  return DirKeyView(stored, stored);
}

DirListing::const_iterator DirListing::find(DirKeyView key) const {
  auto it = std::lower_bound(items_.begin(), items_.end(), key, [](const value_type& item, const DirKeyView& k) {
    return CompareDirKeys(item.first, k) < 0;
  });
  return it != items_.end() && CompareDirKeys(it->first, key) == 0 ? it : items_.end();
}

// The lower-cased name is the first part of the sort order, so all entries sharing it are
// neighbours and two searches on that part alone bound them.
std::pair<DirListing::const_iterator, DirListing::const_iterator> DirListing::equal_range(FoldedName folded) const {
  auto first = std::lower_bound(items_.begin(), items_.end(), folded, [](const value_type& item, FoldedName f) {
    return kv::os::CompareUtf16Order(item.first.folded, f.folded) < 0;
  });
  auto last = std::upper_bound(first, items_.end(), folded, [](FoldedName f, const value_type& item) {
    return kv::os::CompareUtf16Order(f.folded, item.first.folded) < 0;
  });
  return {first, last};
}

// The text is stored before the search, so replacing an entry leaves the old name's characters
// unused in their block until the listing is cleared or destroyed. Name may itself view this
// listing's text, as storing never moves older blocks.
void DirListing::insert_or_assign(std::wstring_view name, const FileStat& stat) {
  const DirKeyView key = Store(name);
  const value_type item{key, DirEntry{key.name, stat}};
  auto it = std::lower_bound(items_.begin(), items_.end(), item, kKeyLess);
  if (it != items_.end() && CompareDirKeys(it->first, key) == 0)
    *it = item;
  else
    items_.insert(it, item);
}

// Everything from start_ on belongs to this builder and is unsorted until Finish, so the listing
// must not be searched or changed by others meanwhile. Only a reference to folder is kept: the
// string must outlive the builder.
ListingBuilder::ListingBuilder(const std::wstring& folder, DirListing& listing)
    : folder_(folder), listing_(listing), start_(listing.items_.size()) {}

ListingBuilder::~ListingBuilder() {
  // Cutting the array back to start_ undoes every Add. The older entries were never moved, so they
  // are still in order.
  if (!finished_) listing_.items_.resize(start_);
}

void ListingBuilder::Reserve(size_t entries, size_t nameBytes) {
  // The name, and its lower-cased form when that differs.
  listing_.Reserve(entries, 2 * nameBytes);
}

namespace {

// By name alone: a scratch name carries random letters, so one in use is
// not mistaken for another folder's leftover in any way that matters (that
// one would only stay until a later sweep).
std::mutex g_inUseMutex;
std::unordered_set<std::wstring> g_inUse;

// Counts per folder. An entry is erased when it reaches 0, so being in the map means busy.
std::unordered_map<std::wstring, size_t> g_busyFolders;

// A folder as the busy list keeps it: a root given with a trailing slash is
// listed under that name, while the copies into it name their folder without.
std::wstring_view BusyKey(std::wstring_view folder) {
  while (folder.size() > 1 && folder.back() == L'/') folder.remove_suffix(1);
  return folder;
}

// Both records are read under one lock. A creator notes the name before it releases the folder, so
// one of the two always covers the new file; with separate locks, both steps could fall between
// the checks and the file would pass for a leftover.
bool ScratchInUse(const std::wstring& folder, std::wstring_view name) {
  std::lock_guard<std::mutex> lock(g_inUseMutex);
  return g_inUse.count(std::wstring(name)) != 0 ||
         (!g_busyFolders.empty() && g_busyFolders.count(std::wstring(BusyKey(folder))) != 0);
}

}  // namespace

// Kept as a set, not counted: noting a name twice still takes one release, and releasing an
// unknown name does nothing.
void NoteScratchInUse(const std::wstring& path, bool inUse) {
  const size_t slash = path.find_last_of(L'/');
  std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
  if (name.empty()) return;
  std::lock_guard<std::mutex> lock(g_inUseMutex);
  if (inUse)
    g_inUse.insert(std::move(name));
  else
    g_inUse.erase(name);
}

void NoteScratchFolderBusy(const std::wstring& folder, bool busy) {
  const std::wstring key(BusyKey(folder));
  std::lock_guard<std::mutex> lock(g_inUseMutex);
  if (busy) {
    ++g_busyFolders[key];
    return;
  }
  auto it = g_busyFolders.find(key);
  // Two copies into one folder count 1, 2, then 1, 0, and only the last release erases the entry.
  // A release without a matching mark finds nothing and is ignored, so the count cannot wrap below
  // 0.
  if (it != g_busyFolders.end() && --it->second == 0) g_busyFolders.erase(it);
}

void ListingBuilder::Add(std::string_view name, const FileStat& stat) {
  bool lowerAscii = false;
  const std::wstring_view stored = listing_.StoreBytes(name, lowerAscii);
  if (kv::os::IsScratchName(stored)) {
    // Folders and reparse points with a scratch name are left out of the listing too, but never
    // queued for removal. The check that takes the lock comes last.
    if (ScratchSweepActive() && !stat.isDir && !stat.isReparse && !ScratchInUse(folder_, stored)) {
      scratch_.emplace_back(stored);
    }
    // The queue holds its own copy of the name, so the text can be given back and overwritten by
    // the next entry.
    listing_.GiveBack(stored.size());
    return;
  }
  // Most names are lower-case ASCII: their key is the name itself.
  if (lowerAscii) {
    listing_.items_.push_back(DirListing::value_type{DirKeyView(stored, stored), DirEntry{stored, stat}});
    return;
  }
  wchar_t* folded = listing_.Room(stored.size());
  bool same = true;
  for (size_t i = 0; i < stored.size(); ++i) {
    folded[i] = LowerChar(stored[i]);
    same = same && folded[i] == stored[i];
  }
  DirKeyView key(stored, stored);
  if (same)
    listing_.GiveBack(stored.size());
  else
    key.folded = std::wstring_view(folded, stored.size());
  listing_.items_.push_back(DirListing::value_type{key, DirEntry{stored, stat}});
}

// Requires that the entries held before are in key order. With old a, c and new b, a the merge
// gives a(old), a(new), b, c, and the pass below keeps a(new), b, c.
void ListingBuilder::Finish() {
  auto& items = listing_.items_;
  const auto mid = items.begin() + static_cast<std::ptrdiff_t>(start_);
  std::sort(mid, items.end(), kKeyLess);
  // Entries the listing held before come first among equal keys, so that
  // the one just read is the last of them and replaces them below.
  if (start_ > 0) std::inplace_merge(items.begin(), mid, items.end(), kKeyLess);
  // Compacts in place: kept never exceeds i, so no item is overwritten before it has been read.
  size_t kept = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    if (kept > 0 && CompareKeys(items[kept - 1].first, items[i].first) == 0)
      items[kept - 1] = items[i];
    else
      items[kept++] = items[i];
  }
  items.resize(kept);
  finished_ = true;
  // Removal waits for a complete read, so a failed listing deletes nothing. A file that cannot be
  // removed is no error; it stays for a later sweep.
  for (const std::wstring& name : scratch_) (void)kv::os::RemoveFile(JoinPath(folder_, name));
  scratch_.clear();
}

void InsertEntry(DirListing& listing, DirEntry entry) { listing.insert_or_assign(entry.name, entry.stat); }

// ToLower must fold a name just as LowerChar did when it was stored, or the search misses it. The
// result points into the listing and is valid until that changes.
const DirEntry* FindExact(const DirListing& listing, std::wstring_view name) {
  const std::wstring folded = kv::os::ToLower(name);
  auto it = listing.find(DirKeyView(folded, name));
  return it == listing.end() ? nullptr : &it->second;
}

// The folded string is needed only during the search; the iterators refer to the listing. With
// A.txt and a.txt listed, "A.TXT" finds both, A.txt first.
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
  // "/etc" has its only slash at 0 and gives "/", while "/" itself gives an empty path, so
  // repeated calls come to an end.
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
  // Callers must look at statError before taking exists == false for a missing entry: a refused
  // access, say, also leaves exists false.
  s.statError = code != kv::os::kErrFileNotFound && code != kv::os::kErrPathNotFound;
  return s;
}

namespace {
// Per thread, so a sweep on one thread does not make listings on another delete files.
thread_local bool t_sweepScratch = false;
}  // namespace

bool ListDirectory(const std::wstring& folder, DirListing& listing, uint32_t* error) {
  ListingBuilder builder(folder, listing);
  const bool ok = kv::os::VisitFolder(
      folder, [&builder](size_t entries, size_t nameBytes) { builder.Reserve(entries, nameBytes); },
      [&builder](std::string_view name, const kv::os::FileInfo& info) { builder.Add(name, FromInfo(info)); });
  if (!ok) {
    // The code is fetched before any further system call could replace it.
    if (error) *error = kv::os::GetLastError();
    return false;  // the builder leaves the listing as it was
  }
  builder.Finish();
  return true;
}

// The earlier value is kept so that sweeps can nest: the end of an inner one leaves the outer one
// active. Each must end on the thread that began it, in reverse order.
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
    // Moved out before the pop because the loop pushes onto pending, which may reallocate it.
    std::wstring current = std::move(pending.back());
    pending.pop_back();
    // A folder that fails is passed over, so an unreadable top folder counts 0, the same as an
    // empty one.
    if (!kv::os::ListFolder(current, items, kv::os::ListDetail::TypeOnly)) continue;
    for (const auto& item : items) {
      // Stops in mid-folder: with a limit of 3, a folder of 5 entries returns 3 at the third,
      // without entering any subfolder.
      if (++count >= limit) return limit;
      if (item.info.isDir && !item.info.isReparse) pending.push_back(JoinPath(current, item.name));
    }
  }
  return count;
}

std::string ToUtf8(std::wstring_view text) { return kv::os::WideToBytes(text); }

// Text is assigned only after the read has succeeded, which keeps it unchanged on failure.
bool ReadTextFile(const std::wstring& path, std::wstring& text) {
  std::string bytes;
  if (!kv::os::ReadWholeFile(path, bytes, kMaxTextFileSize)) return false;
  std::string_view content(bytes);
  // A file holding just these three bytes reads as empty text.
  if (content.size() > 2 && content.substr(0, 3) == "\xEF\xBB\xBF") content.remove_prefix(3);
  text = kv::os::BytesToWide(content);
  return true;
}

bool WriteStateFile(const std::wstring& path, std::string_view bytes) {
  // Empty for a bare file name, in which case there is no folder to create.
  const std::wstring parent = ParentFolder(path);
  // A folder that cannot be created shows up as a failure to create the
  // temporary file below.
  if (!parent.empty()) (void)kv::os::CreatePrivateFolderTree(parent);
  return kv::os::WritePrivateFileAtomic(path, bytes);
}

bool WriteTextFileAtomic(const std::wstring& path, std::wstring_view text) {
  // The temporary string lives until the call returns, so the view passed on stays valid
  // throughout the write.
  return WriteStateFile(path, ToUtf8(text));
}

}  // namespace velm
