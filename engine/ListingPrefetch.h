#pragma once
// Folder listings read ahead of a planner's walk by a small pool of threads.
//
// The walk itself stays on the planning thread and in its order; the pool
// only reads the listings it is going to ask for. A listed folder is one
// task for both sides. A thread that has listed a folder works out, with the
// planner's own rule, which subfolders the walk will enter, and puts them on
// a stack that the threads take from the top: they follow the tree depth
// first, as the walk does, a little ahead of it, without waiting for the
// walk to get there. When the walk needs a listing that no thread has
// started, it reads it itself, so it never waits for a queue.
//
// Memory stays bounded: the threads stop when the finished listings that the
// walk has not taken reach kMaxAheadEntries entries, and a folder the walk
// has left drops whatever was read ahead below it.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/FsHelpers.h"
#include "engine/RunControl.h"

namespace velm {

class ListingPrefetch;

// The most listing threads a walk uses.
inline constexpr unsigned kMaxListingThreads = 8;
// Entries of finished listings held ahead of the walk before the threads
// wait for it.
inline constexpr size_t kMaxAheadEntries = 4096;

// How many threads should list the folders of a walk over roots a and b:
// the usable cores, less those the rest of the machine keeps busy, at most
// kMaxListingThreads; 1 when either root lies on a rotating disk, where
// parallel reads only make the head seek. Below 2 the walk lists on its own
// thread.
unsigned ListingThreads(const std::wstring& a, const std::wstring& b);

// A subfolder the walk of a folder will enter, in the order it enters
// them, with the sides to list (the folder has the name on both).
struct SubfolderToList {
  std::wstring name;
  bool first = false;
  bool second = false;
};

// The planner's rule: given a folder (relative path) and its listings on
// both sides (an empty one for a side not listed), the subfolders the walk
// will enter. Called on the pool's threads: it must only read.
using SubfolderRule = std::function<void(const std::wstring& path, const DirListing& first,
                                         const DirListing& second, std::vector<SubfolderToList>& out)>;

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
  // The listing of one side (0: the source, side A; 1: the target, side B)
  // as ListDirectory gives it. The first call waits while a thread reads the
  // folder, or reads it on this thread when no thread has started. A side
  // that was not asked for, or not read because the first side failed, is
  // read here.
  bool Take(int side, const std::wstring& folder, DirListing& listing);
  // Moves the listings read ahead for the subfolder name to `to`, when the
  // next subfolder of this folder is that one; else leaves `to` as it is.
  void HandOn(const std::wstring& name, PrefetchedFolder& to);

  struct Node;  // one folder read ahead; defined with the pool

 private:
  friend class ListingPrefetch;
  PrefetchedFolder(ListingPrefetch* pool, std::shared_ptr<Node> node) : pool_(pool), node_(std::move(node)) {}
  void Release();

  ListingPrefetch* pool_ = nullptr;
  std::shared_ptr<Node> node_;
  bool taken_ = false;    // the folder's listings are in hand
  size_t nextChild_ = 0;  // the next subfolder to hand on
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
  // the constructing thread applies to every listing.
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

 private:
  friend class PrefetchedFolder;
  using Node = PrefetchedFolder::Node;

  void Work();
  void ListNode(Node& node);
  void Queue(Node& parent, std::vector<std::shared_ptr<Node>>& children);
  void Await(const std::shared_ptr<Node>& node);
  void Drop(const std::shared_ptr<Node>& node);
  void DropLocked(Node& node, std::vector<DirListing>& freed);
  void WakeWorkers(size_t available);
  bool Resume();

  RunControl* control_;
  const std::wstring* roots_[2];
  SubfolderRule rule_;
  bool sweep_;
  std::mutex mutex_;
  std::condition_variable work_;  // a thread may start a listing
  std::condition_variable done_;  // a listing the walk waits for was finished
  // Folders to list, kept as a heap by their place in the walk's order: the
  // one the walk reaches first is listed first.
  std::vector<std::shared_ptr<Node>> queue_;
  size_t held_ = 0;           // entries of finished listings not yet taken
  size_t peakHeld_ = 0;
  bool full_ = false;         // held_ reached the limit; the threads wait
  size_t idle_ = 0;           // threads waiting for work
  bool walkWaiting_ = false;  // the walk waits for a listing under way
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace velm
