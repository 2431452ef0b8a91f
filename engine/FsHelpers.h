#pragma once
// The engine's access to the file system: path joining and splitting, one
// stat, one folder listing, a bounded tree count, and whole-file UTF-8 text
// reading and atomic writing. Stateless; safe on any thread. Failures are
// results, never exceptions.
//
// Paths use '/' as the only separator; a backslash is an ordinary character
// of a name.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv::os {
struct FileInfo;
}

namespace velm {

// The result of one stat, and the per-entry payload of a listing. A
// value-initialised record means "no such entry"; the planners pass one for
// the side on which an entry is missing.
struct FileStat {
  bool exists = false;
  bool isDir = false;       // attribute 0x10
  bool isReparse = false;   // attribute 0x400: symbolic link, FIFO, socket or device
  bool statError = false;   // the entry could not be examined for a reason other than being absent
  uint64_t size = 0;        // bytes; 0 for a folder
  uint64_t lastWrite = 0;   // FILETIME (100-ns ticks since 1601-01-01 UTC)
  uint32_t attributes = 0;  // Win32 attribute bits

  friend bool operator==(const FileStat&, const FileStat&) = default;
};

// Key of a listing entry. Entries are ordered by the lower-cased name first,
// which is the order in which the planners visit a folder, and then by the
// exact name, so two names that differ only in case (a.txt, A.txt) are two
// entries of the listing and keep a fixed order (upper case first, as its
// code units are smaller). Both parts compare by UTF-16 code units.
struct DirKey {
  std::wstring folded;  // kv::os::ToLower(name)
  std::wstring name;    // exact name

  friend bool operator==(const DirKey&, const DirKey&) = default;
};

// A key as a listing holds it: views of the listing's own text.
struct DirKeyView {
  std::wstring_view folded;
  std::wstring_view name;

  DirKeyView() = default;
  DirKeyView(std::wstring_view f, std::wstring_view n) : folded(f), name(n) {}
  DirKeyView(const DirKey& key) : folded(key.folded), name(key.name) {}  // NOLINT: a key is its view
};

DirKey MakeDirKey(std::wstring_view name);

// Three-way comparisons for planners that walk two listings side by side:
// CompareDirKeys matches exact names (a case-sensitive target),
// CompareFolded matches lower-cased names (a target that folds case).
int CompareDirKeys(DirKeyView a, DirKeyView b);
int CompareFolded(DirKeyView a, DirKeyView b);

// Lookup by lower-cased name alone; finds every entry whose name folds to it.
struct FoldedName {
  std::wstring_view folded;
};

// One entry of a listing. In a listing, name views the listing's own text
// and stays valid as long as the listing does (also when it is moved).
struct DirEntry {
  std::wstring_view name;  // as stored on disk
  FileStat stat;           // exists true, statError false
};

// One folder's entries, in key order (see DirKey). A flat, sorted array
// whose names live in a few blocks of the listing's own: a folder of n
// entries costs a few allocations, not several per entry, which is most of
// what a rescan that finds nothing to do spends outside the system calls.
// Iterators and views stay valid until the listing is changed or destroyed;
// moving a listing keeps them valid.
class DirListing {
 public:
  struct value_type {
    DirKeyView first;
    DirEntry second;
  };
  using const_iterator = std::vector<value_type>::const_iterator;
  using iterator = const_iterator;

  DirListing() = default;
  DirListing(const DirListing& other);
  DirListing& operator=(const DirListing& other);
  DirListing(DirListing&&) noexcept = default;
  DirListing& operator=(DirListing&&) noexcept = default;

  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }
  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  void clear();

  // The entry of exactly this key, or end().
  const_iterator find(DirKeyView key) const;
  // Every entry whose lower-cased name is folded (which must be lower-cased).
  std::pair<const_iterator, const_iterator> equal_range(FoldedName folded) const;
  // Stores an entry under its own key, replacing one of exactly that name.
  void insert_or_assign(std::wstring_view name, const FileStat& stat);

 private:
  friend class ListingBuilder;

  // Copies name (and its lower-cased form, when that differs) into the
  // listing's text; the views of both.
  DirKeyView Store(std::wstring_view name);
  // Also tells whether the name is ASCII without upper case, so that it is
  // its own lower-cased form.
  std::wstring_view StoreBytes(std::string_view bytes, bool& lowerAscii);
  wchar_t* Room(size_t chars);
  void GiveBack(size_t chars) { used_ -= chars; }
  void Reserve(size_t entries, size_t chars);

  std::vector<value_type> items_;
  std::vector<std::unique_ptr<wchar_t[]>> blocks_;  // never moved: the views point into them
  size_t used_ = 0;                                 // of the last block
  size_t room_ = 0;
};

// Builds the listing of one folder as ListDirectory does, from the entries
// of one read: Add each entry with its name's bytes as stored, then Finish
// once the whole folder was read. The program's scratch files are left out
// (and removed by Finish while a ScratchSweep is active); the others are put
// in key order, replacing entries of the same exact name that the listing
// held before. Without Finish the listing is left as it was.
class ListingBuilder {
 public:
  ListingBuilder(const std::wstring& folder, DirListing& listing);
  ~ListingBuilder();
  ListingBuilder(const ListingBuilder&) = delete;
  ListingBuilder& operator=(const ListingBuilder&) = delete;

  // Room for entries more entries whose names have nameBytes bytes.
  void Reserve(size_t entries, size_t nameBytes);
  void Add(std::string_view name, const FileStat& stat);
  void Finish();

 private:
  const std::wstring& folder_;
  DirListing& listing_;
  size_t start_;
  bool finished_ = false;
  std::vector<std::wstring> scratch_;  // to remove once the read is complete
};

// Stores entry under its own key, replacing an entry of exactly that name.
void InsertEntry(DirListing& listing, DirEntry entry);
// The entry of exactly this name, or null.
const DirEntry* FindExact(const DirListing& listing, std::wstring_view name);
// Every entry whose name lower-cases like name does (name may already be
// lower-cased), in key order; empty range when there is none.
std::pair<DirListing::const_iterator, DirListing::const_iterator> FindFolded(const DirListing& listing,
                                                                             std::wstring_view name);

// base + "/" + name; the name alone when base is empty, the base alone when
// name is empty, no second '/' when base ends in one.
std::wstring JoinPath(std::wstring_view base, std::wstring_view name);
// The text before the last '/' (a trailing '/' counts as the last one);
// "/" for an entry directly under the root; empty for "/" itself and for a
// path without '/'.
std::wstring ParentPath(std::wstring_view path);
// The folder to create before writing path: the same rule as ParentPath.
std::wstring ParentFolder(std::wstring_view path);
// The form of a path handed to the system. Linux needs no long-path form;
// the path is returned unchanged.
std::wstring LongPath(std::wstring_view path);

// The record of an entry that the system described (info.exists true).
FileStat FileStatOf(const kv::os::FileInfo& info);

// lstat of path. Absent (missing, or a component on the way is not a
// folder): a value-initialised record. Any other failure: statError set,
// everything else zero.
FileStat StatPath(const std::wstring& path);

// Adds the entries of folder to listing, replacing entries of the same exact
// name; entries already there stay. The program's own scratch files (see
// platform/os/ScratchNames.h) are never listed; while a ScratchSweep is
// active on the calling thread they are also removed. On failure, also one part-way through
// the folder, returns false, stores the Win32 code through error when given,
// and leaves listing as it was.
bool ListDirectory(const std::wstring& folder, DirListing& listing, uint32_t* error = nullptr);

// Active for the lifetime of the object on the constructing thread: the
// listings of a backup run remove scratch files that an interrupted earlier
// run left behind. Only the engine's run sets one up: runs are serialised, in
// the process and, per backup, across processes (RunLock.h), so no other run
// is writing a scratch file in a folder being listed.
class ScratchSweep {
 public:
  ScratchSweep();
  ~ScratchSweep();
  ScratchSweep(const ScratchSweep&) = delete;
  ScratchSweep& operator=(const ScratchSweep&) = delete;

 private:
  bool previous_;
};

// True while a ScratchSweep is active on the calling thread.
bool ScratchSweepActive();

// A scratch file of this process's own that a copy has written and not yet
// put in place (inUse), or no longer (!inUse): a sweep leaves it alone, as a
// group of copies waits for its commit while the walk lists on.
void NoteScratchInUse(const std::wstring& path, bool inUse);

// A folder in which another thread is creating a scratch file for this
// process (busy), or has created it and noted it in use (!busy); counted.
// A sweep leaves every scratch file of a busy folder alone: it cannot tell
// the new one from a leftover before its name is noted.
void NoteScratchFolderBusy(const std::wstring& folder, bool busy);

// min(limit, number of files and folders in the tree below folder). Folders
// that are reparse points count as one entry and are not entered; a folder
// that cannot be listed adds nothing below itself.
uint64_t CountEntries(const std::wstring& folder, uint64_t limit);

// UTF-8 form of text; escaped bytes of undecodable file names turn back into
// the original bytes.
std::string ToUtf8(std::wstring_view text);

// Files of this size or larger are not read as text.
inline constexpr uint64_t kMaxTextFileSize = 268435456;  // 256 MiB

// Reads a UTF-8 text file (a leading byte order mark is dropped). False when
// it cannot be read or is kMaxTextFileSize or larger; text is then unchanged.
bool ReadTextFile(const std::wstring& path, std::wstring& text);
// Writes bytes through a temporary file path + ".tmp" that replaces path
// only when it is complete and flushed; the folders above path are created
// first. What the program keeps about a backup (history, state, last run)
// names the user's files, so the file is its owner's alone (0600, an older
// one tightened) and so are the folders made for it (0700). On failure the
// previous file is untouched and no temporary file is left.
bool WriteStateFile(const std::wstring& path, std::string_view bytes);
// WriteStateFile of text as UTF-8 (no byte order mark).
bool WriteTextFileAtomic(const std::wstring& path, std::wstring_view text);

}  // namespace velm
