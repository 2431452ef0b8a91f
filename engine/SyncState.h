#pragma once
// The two-way state of a backup: what both folders held after the last
// successful synchronisation, in memory and in the backup's ".sync" file in
// the state folder. Also the pair key and the path rule that name every
// per-backup file of the engine (".sync", ".log", ".run").
//
// File format (UTF-8, lines ended by LF):
//   VELMSYNC1
//   @src TAB <identity>                             the roots the state was made on
//   @dst TAB <identity>                             (kv::os::FolderIdentityText)
//   <type> TAB <size> TAB <lastWrite> TAB <path>     one line per entry, key order
// type is "d" for a folder and "f" for a file; size and lastWrite are
// unsigned decimal; path is the relative path up to the end of the line.
// A TAB, LF, CR or backslash inside the path is written as "\t", "\n",
// "\r" or "\\", so that no name can break or forge a line; every other
// character is written as it is. The root lines are written only for roots
// whose identity is known; a file without them (of an earlier version) says
// nothing about its roots, and readers of that version skip them as lines
// that do not fit.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/MirrorOptions.h"
#include "platform/os/TextOrder.h"
#include "platform/os/VolumeIdentity.h"

namespace velm {

struct SyncStateEntry {
  bool isDir = false;
  uint64_t size = 0;       // bytes; 0 for folders
  uint64_t lastWrite = 0;  // FILETIME (100-ns ticks since 1601-01-01 UTC)

  friend bool operator==(const SyncStateEntry&, const SyncStateEntry&) = default;
};

// The source and target folders a state was made on; empty identities where
// that is not known.
struct SyncStateRoots {
  kv::os::FolderIdentity src;
  kv::os::FolderIdentity dst;

  friend bool operator==(const SyncStateRoots&, const SyncStateRoots&) = default;
};

// Keyed by the exact relative path ('/'-separated, no leading '/'): names
// differing only in case are two entries. Ordered by UTF-16 code units, which
// is the order of the lines in the file.
//
// A flat array in key order whose paths live in a few blocks of the state's
// own, with a hash table over it: a state of n entries costs a handful of
// allocations instead of two per entry, and a lookup by exact path hashes
// the path once instead of comparing it with a score of keys. Loading,
// merging and the no-change check work on the whole array at once; the
// single-entry changes below move the entries after the changed one and
// rebuild the table, and are meant for small states.
class SyncState {
 public:
  struct value_type {
    std::wstring_view first;  // the path, in the state's own text
    SyncStateEntry second;
  };
  using const_iterator = std::vector<value_type>::const_iterator;
  using iterator = const_iterator;
  using size_type = std::size_t;

  SyncState() = default;
  // Of two items with the same path the first counts, as with a map.
  SyncState(std::initializer_list<std::pair<std::wstring_view, SyncStateEntry>> items);
  SyncState(const SyncState& other);
  SyncState& operator=(const SyncState& other);
  SyncState(SyncState&& other) noexcept;
  SyncState& operator=(SyncState&& other) noexcept;
  ~SyncState() = default;

  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }
  size_type size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  // Removes every entry and forgets the roots.
  void clear();
  void swap(SyncState& other) noexcept;

  // The entry of exactly this path, or end().
  const_iterator find(std::wstring_view path) const;
  size_type count(std::wstring_view path) const { return find(path) != end() ? 1 : 0; }
  bool contains(std::wstring_view path) const { return find(path) != end(); }
  // The first entry whose path does not order before path.
  const_iterator lower_bound(std::wstring_view path) const;
  // The entry of path; std::out_of_range when there is none.
  const SyncStateEntry& at(std::wstring_view path) const;

  // The entry of path, added as a default one when there is none.
  SyncStateEntry& operator[](std::wstring_view path);
  // Stores entry under path, replacing one there; true when it was added.
  bool insert_or_assign(std::wstring_view path, const SyncStateEntry& entry);
  // Adds entry under path unless the path is there; true when it was added.
  bool emplace(std::wstring_view path, const SyncStateEntry& entry);
  // Adds every item whose path is not there yet, the first of two with the
  // same path counting: emplace for each, in one pass.
  void EmplaceAll(const std::vector<std::pair<std::wstring_view, SyncStateEntry>>& items);
  // Removes the entry of path; the number removed (0 or 1).
  size_type erase(std::wstring_view path);

  // The roots the entries describe; they travel with the state through
  // copies, loading and saving, and a merge keeps them.
  const SyncStateRoots& Roots() const { return roots_; }
  void SetRoots(const SyncStateRoots& roots) { roots_ = roots; }

  // Equal entries and equal roots.
  friend bool operator==(const SyncState& a, const SyncState& b);

 private:
  friend bool LoadSyncState(const std::wstring&, SyncState&, std::size_t);
  friend struct SyncStateMerge;

  // Copies text into the state's own blocks; the view of the copy.
  std::wstring_view Store(std::wstring_view text);
  // The same for text of ASCII characters, given as its bytes.
  std::wstring_view StoreAscii(std::string_view text);
  wchar_t* Room(size_t chars);
  // Puts items in key order, keeping of equal paths the one that came last,
  // and builds the table.
  void SortAndIndex();
  void RebuildIndex();
  size_t AllocatedChars() const { return allocated_; }
  // The place of path in items_, or items_.size().
  size_t IndexOf(std::wstring_view path) const;
  // Inserts at the sorted place of path, which must not be there.
  size_t InsertNew(std::wstring_view path, const SyncStateEntry& entry);

  std::vector<value_type> items_;
  // Open addressing over items_: index + 1, 0 for a free slot; a power of two
  // at least twice the entries, so that a probe ends after a few slots.
  std::vector<uint32_t> slots_;
  std::vector<std::unique_ptr<wchar_t[]>> blocks_;  // never moved: the views point into them
  size_t used_ = 0;                                 // of the last block
  size_t room_ = 0;
  size_t allocated_ = 0;  // characters of all blocks
  SyncStateRoots roots_;
};

// One record of a run's new-state list, as the two-way planner makes it.
struct SyncStateChange {
  std::wstring path;     // exact relative path, '/'-separated
  bool removed = false;  // the entry no longer exists on either side
  bool isDir = false;
  uint64_t size = 0;       // 0 for folders and removed entries
  uint64_t lastWrite = 0;  // 0 for removed entries

  friend bool operator==(const SyncStateChange&, const SyncStateChange&) = default;
};

inline constexpr wchar_t kSyncStateHeader[] = L"VELMSYNC1";
// Folder below the temporary folder used when no state folder is configured.
inline constexpr wchar_t kFallbackStateSubfolder[] = L"VelmaranthMirror";
// Bounds of what a state file may hold. A longer line is skipped like any
// other malformed line; more entries than this make the whole file unusable.
inline constexpr std::size_t kMaxSyncStateLineLength = 65536;
inline constexpr std::size_t kMaxSyncStateEntries = 10000000;

// 16 lower-case hexadecimal digits naming the pair's files. Computed from
// source and target exactly as written in the backup definition (before
// placeholders are resolved, and without folding case: /data/A and /data/a
// are different folders). Swapping source and target gives another key.
std::wstring PairKey(const MirrorPair& pair);

// stateFolder + "/" + PairKey(pair) + suffix. An empty stateFolder stands for
// the temporary folder (trailing '/' removed) + "/VelmaranthMirror". A
// configured folder is used as it is.
std::wstring StateFilePath(const std::wstring& stateFolder, const MirrorPair& pair, std::wstring_view suffix);

// Replaces state with the file's content. False, with state empty, when the
// file cannot be read, is empty, does not start with the header line, or
// holds more than maxEntries entries. Lines that do not fit the format are
// skipped; of two lines with the same path the later one counts.
bool LoadSyncState(const std::wstring& path, SyncState& state, std::size_t maxEntries = kMaxSyncStateEntries);

// Writes state atomically (creating the folders above path); false when the
// file could not be written, the previous file then being intact.
bool SaveSyncState(const std::wstring& path, const SyncState& state);

// Applies a run's records in order. With fullScan the state is cleared first,
// so that it holds exactly what that scan recorded. A removed record erases
// its path and everything below it (path + "/" ...), not siblings that merely
// share the beginning of the name.
void MergeSyncState(SyncState& state, const std::vector<SyncStateChange>& changes, bool fullScan);
// The same, moving the paths into the state instead of copying them; changes
// is left empty with its memory released. For a large tree this keeps one
// copy of every path instead of two.
void MergeSyncState(SyncState& state, std::vector<SyncStateChange>&& changes, bool fullScan);

// True when MergeSyncState(state, changes, fullScan) would leave state as it
// is: every recorded entry is there with the same type, size and time, no
// removed record erases anything, and with fullScan every entry of state was
// recorded. A run that changed nothing then has no state to write.
bool SyncStateMatches(const SyncState& state, const std::vector<SyncStateChange>& changes, bool fullScan);

// The line escape shared by the state and history files: TAB, LF, CR and
// backslash become \t, \n, \r and \\; nothing else changes.
std::wstring EscapeFileField(std::wstring_view text);
// The reverse. False for a backslash that is not followed by one of t, n, r
// or a backslash (also a lone one at the end); out is then unspecified.
bool UnescapeFileField(std::wstring_view text, std::wstring& out);

}  // namespace velm
