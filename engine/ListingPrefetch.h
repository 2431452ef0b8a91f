#pragma once
// Folder listings read ahead of a planner's walk by a small pool of threads.
//
// The walk itself stays on the planning thread and in its order; the pool
// only reads the listings it is going to ask for. A listed folder is one
// task for both sides. A thread that has listed a folder works out with the
// planner's rule which subfolders the walk will enter and queues them, so
// that the threads go down the tree ahead of the walk on their own; they
// take the queued folders in the walk's order, so that what the walk needs
// next is read first. When the walk needs a listing that no thread has
// started, it reads it itself, so it never waits for a queue.
//
// Memory stays small and bounded. The threads keep what they read as the
// entries' bytes in one block per side, not as listings: a thread allocates
// little, so its own malloc arena stays small, and the walk builds the
// listing when it takes the block, as it would when reading the folder
// itself. A thread builds the listings of a folder only for the moment it
// applies the rule. The threads stop when the finished listings that the walk has not
// taken reach kMaxAheadEntries entries, and a folder the walk has left drops
// whatever was read ahead below it. While they wait, a folder queued that the
// walk reaches before every one of those held takes the place of the last
// of them, which is read again later: what is held is what the walk needs
// next.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/FsHelpers.h"
#include "engine/RunControl.h"

namespace velm {

class ListingPrefetch;
struct PackedListing;

// The most listing threads a walk may use, whatever the machine.
inline constexpr unsigned kMaxListingThreads = 8;
// The most that ListingThreads chooses by itself. Each thread costs some
// 100 to 250 KiB of resident memory (its stack, its malloc arena, the
// folders it has read for the walk), which a backup's run should not grow
// by more than a tenth. Measured with kvscale on 6 of the 8 cores of the
// build machine, otherwise quiet (300 000 files, no change, interleaved,
// 3 each): 2 threads 1.55 s, 3 threads 1.15 s, 4 threads 0.90 s, 6 threads
// 0.85 s; the memory 6.8, 6.7, 6.9 and 7.3 MiB against 6.3 MiB for the
// single walk. 4 is where the time stops falling and the memory stays
// within the tenth.
inline constexpr unsigned kAutoListingThreads = 4;
// Entries of finished listings held ahead of the walk before the threads
// wait for it: a few dozen folders, enough to keep the threads busy while
// the walk compares, and a few large folders besides, so that the threads
// can read the next large sibling and still go on below the folder before
// it (some 100 KiB).
inline constexpr size_t kMaxAheadEntries = 2048;
// Subfolders of one folder queued for the threads ahead of the one the walk
// is in.
inline constexpr size_t kQueuedPerFolder = 16;

// How many threads should list the folders of a walk over roots a and b:
// the usable cores, at most kAutoListingThreads, whatever the load; 1 when
// either root lies on a rotating disk, where parallel reads only make the
// head seek. Below 2 the walk lists on its own thread.
unsigned ListingThreads(const std::wstring& a, const std::wstring& b);

// Makes ListingThreads give n for every walk of the process from now on (0:
// decide by the disks and the cores again). For the benchmarks, which
// measure the walk with and without the pool.
void OverrideListingThreads(unsigned n);

// A subfolder the walk of a folder will enter, in the order it enters
// them, with the sides to list (the folder has the name on both).
struct SubfolderToList {
  std::wstring name;
  bool first = false;
  bool second = false;
};

// The planner's rule: given a folder (relative path) and its listings on
// both sides (an empty one for a side not listed), the subfolders the walk
// will enter. Called on the listing threads, several at once, as soon as a
// folder is listed, and on the walk's thread for a folder it listed itself:
// it must only read. Only folders are entered: a folder that holds none on
// either side is not handed to the rule.
using SubfolderRule = std::function<void(const std::wstring& path, const DirListing& first, const DirListing& second,
                                         std::vector<SubfolderToList>& out)>;

// The listings of one folder the walk will enter, read or being read ahead.
// Move-only; when it goes, what was read ahead below it and not taken is
// dropped.
class PrefetchedFolder {
 public:
  PrefetchedFolder() = default;
  PrefetchedFolder(PrefetchedFolder&& other) noexcept;
  PrefetchedFolder& operator=(PrefetchedFolder&& other) noexcept;
  PrefetchedFolder(const PrefetchedFolder&) = delete;
  PrefetchedFolder& operator=(const PrefetchedFolder&) = delete;
  ~PrefetchedFolder();

  bool valid() const { return node_ != nullptr; }
  // True while a thread has read the folder's listings and they wait for the
  // walk to take them.
  bool ReadAhead() const;
  // Adds the listing of one side (0: the source, side A; 1: the target,
  // side B) to listing as ListDirectory does. The first call waits while a
  // thread reads the folder, or reads it on this thread when no thread has
  // started. A side that was not asked for, or not read because the first
  // side failed, is read here. listing must stay in place until the walk of
  // the folder is over: the subfolders to read ahead are found in it.
  bool Take(int side, const std::wstring& folder, DirListing& listing);
  // Moves the listings read ahead for the subfolder name to `to`, when the
  // next subfolder of this folder is that one; else leaves `to` as it is.
  // The first call queues the subfolders the walk will enter.
  void HandOn(std::wstring_view name, PrefetchedFolder& to);

  struct Node;  // one folder read ahead; defined with the pool

 private:
  friend class ListingPrefetch;
  PrefetchedFolder(ListingPrefetch* pool, std::shared_ptr<Node> node) : pool_(pool), node_(std::move(node)) {}
  void Release();

  ListingPrefetch* pool_ = nullptr;
  std::shared_ptr<Node> node_;
  bool taken_ = false;                             // the folder's listings are in hand
  bool expanded_ = false;                          // its subfolders are queued
  size_t nextChild_ = 0;                           // the next subfolder to hand on
  const DirListing* got_[2] = {nullptr, nullptr};  // the listings taken, for the rule
};

// Lists folder into listing: through listings when they are valid, else on
// this thread.
bool ListThrough(PrefetchedFolder& listings, int side, const std::wstring& folder, DirListing& listing);

// Attaches a pool to a planner for the duration of one walk: sets the
// planner's pool pointer, and on the way out drops the listings the walk
// left unclaimed and clears the pointer, before the pool itself goes.
class PrefetchScope {
 public:
  PrefetchScope(ListingPrefetch*& slot, PrefetchedFolder& pending, ListingPrefetch* pool)
      : slot_(slot), pending_(pending) {
    slot_ = pool;
  }
  ~PrefetchScope() {
    pending_ = PrefetchedFolder{};
    slot_ = nullptr;
  }
  PrefetchScope(const PrefetchScope&) = delete;
  PrefetchScope& operator=(const PrefetchScope&) = delete;

 private:
  ListingPrefetch*& slot_;
  PrefetchedFolder& pending_;
};

class ListingPrefetch {
 public:
  // threads: the listing threads to start (at least 1). first and second
  // are the roots of the two sides and must outlive the pool, as must the
  // rule's objects. control, when given, pauses the threads while the run is
  // paused and stops them when it is cancelled. The scratch-file sweep of
  // the walk's thread applies to every listing it takes.
  ListingPrefetch(unsigned threads, RunControl* control, const std::wstring& first, const std::wstring& second,
                  SubfolderRule rule);
  ~ListingPrefetch();
  ListingPrefetch(const ListingPrefetch&) = delete;
  ListingPrefetch& operator=(const ListingPrefetch&) = delete;

  // The folder at path (relative) where the walk starts, with the sides to
  // list.
  PrefetchedFolder Start(const std::wstring& path, bool first, bool second);

  // Entries of the finished listings the walk has not taken: now, and the
  // most there were at any time.
  size_t HeldEntries();
  size_t PeakHeldEntries();
  // Folders queued for the threads, including those that no thread needs to
  // list any more and that have not been taken off yet.
  size_t QueuedFolders();

 private:
  friend class PrefetchedFolder;
  using Node = PrefetchedFolder::Node;

  // Orders nodes by their place in the walk's order, the first it reaches
  // first; a node and its pointer compare alike.
  struct EarlierInWalk {
    using is_transparent = void;
    bool operator()(const Node* a, const Node* b) const;
    bool operator()(const std::shared_ptr<Node>& a, const std::shared_ptr<Node>& b) const {
      return (*this)(a.get(), b.get());
    }
    bool operator()(const std::shared_ptr<Node>& a, const Node* b) const { return (*this)(a.get(), b); }
    bool operator()(const Node* a, const std::shared_ptr<Node>& b) const { return (*this)(a, b.get()); }
  };

  void Work();
  void ListNode(Node& node);
  void ExpandListed(Node& node, std::vector<std::shared_ptr<Node>>& made);
  static void MakeChildren(Node& node, size_t from, size_t upTo, std::vector<std::shared_ptr<Node>>& made);
  void Expand(Node& node, const DirListing& first, const DirListing& second);
  std::shared_ptr<Node> TakeChild(Node& parent, size_t index);
  size_t Extend(Node& node, size_t upTo);
  void Enqueue(const std::shared_ptr<Node>& node);
  size_t WakeFor(const Node& first, size_t count) const;
  void Notify(size_t wake);
  bool MakeRoomFor(const Node& front, std::vector<PackedListing>& freed);
  void Evict(std::shared_ptr<Node> node, std::vector<PackedListing>& freed);
  void Await(const std::shared_ptr<Node>& node);
  void Prune(std::vector<std::shared_ptr<Node>>& stale);
  void Drop(const std::shared_ptr<Node>& node);
  void DropLocked(Node& node, std::vector<PackedListing>& freed);
  bool Resume();

  RunControl* control_;
  const std::wstring* roots_[2];
  SubfolderRule rule_;
  std::mutex mutex_;
  std::condition_variable work_;  // a thread may start a listing
  std::condition_variable done_;  // a listing the walk waits for was finished
  // Folders to list, kept as a heap by their place in the walk's order: the
  // one the walk reaches first is listed first.
  std::vector<std::shared_ptr<Node>> queue_;
  size_t held_ = 0;  // entries of finished listings not yet taken
  // The nodes of those listings, in the walk's order: the last of them makes
  // room for a folder the walk reaches earlier.
  std::set<std::shared_ptr<Node>, EarlierInWalk> heldNodes_;
  size_t peakHeld_ = 0;
  bool full_ = false;         // held_ reached the limit; the threads wait
  size_t idle_ = 0;           // threads waiting for work
  bool walkWaiting_ = false;  // the walk waits for a listing under way
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace velm
