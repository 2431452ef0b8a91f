#pragma once
// Folder listings read ahead of a planner's walk on a small pool of threads.
//
// The walk itself stays on the planning thread and in its order: it asks for
// the listings of the subfolders it is about to enter (in the order it will
// enter them), and takes each one when it gets there. The threads serve the
// most recent request group first, front to back, which is the order a
// depth-first walk needs them in. A listing no thread has started yet when
// the walk needs it is read on the planning thread, so the walk never waits
// for a queue. Only a bounded number of finished listings is held at any
// time; the threads pause while the walk catches up, or while the run
// control is paused.
#include <condition_variable>
#include <cstdint>
#include <deque>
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

// How many threads should list the folders of a walk over roots a and b.
// Below 2 the walk lists on its own thread, which is what it does now: the
// threads did not beat the single walk in any measurement yet. A root on a
// rotating disk would get 1 in any case, since parallel reads only make the
// head seek.
unsigned ListingThreads(const std::wstring& a, const std::wstring& b);

// One requested listing. Move-only; a ticket that is neither taken nor
// valid any more withdraws its request when it goes.
class ListingTicket {
 public:
  ListingTicket() = default;
  ListingTicket(ListingTicket&& other) noexcept;
  ListingTicket& operator=(ListingTicket&& other) noexcept;
  ListingTicket(const ListingTicket&) = delete;
  ListingTicket& operator=(const ListingTicket&) = delete;
  ~ListingTicket();

  bool valid() const { return slot_ != nullptr; }
  // The listing as ListDirectory gives it (listing replaced, or false with
  // the error code). Waits while a thread reads it; reads it on this thread
  // when no thread has started. Uses the ticket up.
  bool Take(DirListing& listing, uint32_t* error = nullptr);

 private:
  friend class ListingPrefetch;
  friend class ListingGroup;
  struct Slot;
  ListingTicket(ListingPrefetch* pool, std::shared_ptr<Slot> slot) : pool_(pool), slot_(std::move(slot)) {}
  void Release();

  ListingPrefetch* pool_ = nullptr;
  std::shared_ptr<Slot> slot_;
};

// The requests made for one folder's subfolders; when it goes (the walk
// has left the folder), what is left of them is dropped.
class ListingGroup {
 public:
  ListingGroup() = default;
  ListingGroup(ListingGroup&& other) noexcept;
  ListingGroup& operator=(ListingGroup&& other) noexcept;
  ListingGroup(const ListingGroup&) = delete;
  ListingGroup& operator=(const ListingGroup&) = delete;
  ~ListingGroup();

  bool valid() const { return pool_ != nullptr; }

 private:
  friend class ListingPrefetch;
  friend class ListingTicket;
  struct Data;
  ListingGroup(ListingPrefetch* pool, std::shared_ptr<Data> group) : pool_(pool), group_(std::move(group)) {}
  void Release();

  ListingPrefetch* pool_ = nullptr;
  std::shared_ptr<Data> group_;
};

// The listings of one folder that a walk will enter, on one or both sides.
struct PrefetchedFolder {
  ListingTicket first;   // the source side (side A)
  ListingTicket second;  // the target side (side B)
};

// The subfolders of one folder that the walk will enter, in the order it
// enters them, with their listings asked for a few at a time: as the walk
// takes one folder's listings, the next folder's are asked for, so that
// only a bounded number is ever waiting or held.
class ListingsAhead {
 public:
  // first and second are the roots of the two sides, folder the relative
  // path of the folder being walked; all must outlive this object.
  void Begin(ListingPrefetch* pool, const std::wstring* first, const std::wstring* second,
             const std::wstring* folder);
  bool active() const { return pool_ != nullptr; }
  // The walk enters entry's folder, to be listed on the sides asked for
  // (the folder has entry's name on both).
  void Add(const DirEntry* entry, bool listFirst, bool listSecond);
  // Asks for the first listings; call after the last Add.
  void Start() { Fill(); }
  // Moves the listings asked for entry, if any, to `to`, for the
  // comparison of entry that follows, and asks for the next ones.
  void HandOn(const DirEntry* entry, PrefetchedFolder& to);

 private:
  struct Folder {
    const DirEntry* entry;
    bool listFirst;
    bool listSecond;
    PrefetchedFolder listings;
  };
  void Fill();

  ListingGroup group_;  // first, so that the tickets go before their group ends
  ListingPrefetch* pool_ = nullptr;
  const std::wstring* roots_[2] = {nullptr, nullptr};
  const std::wstring* folder_ = nullptr;
  std::vector<Folder> folders_;
  size_t next_ = 0;    // the next folder the walk enters
  size_t asked_ = 0;   // folders whose listings were asked for
};

// Lists folder into listing: through the ticket when it is valid, else on
// this thread.
bool ListThrough(ListingTicket& ticket, const std::wstring& folder, DirListing& listing);

// Attaches a pool to a planner for the duration of one walk: sets the
// planner's pool pointer, and on the way out gives back the listings the walk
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
  // threads: the listing threads to start (at least 1). control, when
  // given, pauses them while the run is paused and stops them when it is
  // cancelled.
  ListingPrefetch(unsigned threads, RunControl* control);
  ~ListingPrefetch();
  ListingPrefetch(const ListingPrefetch&) = delete;
  ListingPrefetch& operator=(const ListingPrefetch&) = delete;

  // Starts a new group: the requests made from now on, until the group
  // ends or another one begins, are served before the rest of the earlier
  // groups.
  ListingGroup BeginGroup();
  // Asks for the listing of folder (an absolute path) in group. The
  // scratch-file sweep of the calling thread applies to it, wherever it is
  // read.
  ListingTicket Request(ListingGroup& group, std::wstring folder);
  // How many folders of a group are asked for ahead of the walk.
  size_t lookahead() const { return aheadPerGroup_; }

 private:
  friend class ListingTicket;
  friend class ListingGroup;
  using Slot = ListingTicket::Slot;
  using Group = ListingGroup::Data;

  void Work();
  std::shared_ptr<Slot> NextPending();
  bool Take(const std::shared_ptr<Slot>& slot, DirListing& listing, uint32_t* error);
  void Withdraw(const std::shared_ptr<Slot>& slot);
  void Settle(Slot& slot);
  bool Refill(const Group& group) const;
  void EndGroup(const std::shared_ptr<Group>& group);

  RunControl* control_;
  std::mutex mutex_;
  std::condition_variable work_;  // a worker may start a listing
  std::condition_variable done_;  // a listing was finished
  // Newest last. Only the newest group that still has requests waiting is
  // served; it holds what the walk needs next.
  std::vector<std::shared_ptr<Group>> groups_;
  size_t aheadPerGroup_;
  size_t idle_ = 0;           // threads waiting for work
  bool walkWaiting_ = false;  // the walk waits for a listing under way
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace velm
