#include "engine/ListingPrefetch.h"

#include <sched.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "platform/os/Encoding.h"
#include "platform/os/Error.h"
#include "platform/os/Files.h"

namespace velm {

namespace {

unsigned UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

bool ReadFlag(const std::string& path, bool& value) {
  FILE* f = std::fopen(path.c_str(), "re");
  if (!f) return false;
  int c = std::fgetc(f);
  std::fclose(f);
  if (c != '0' && c != '1') return false;
  value = c == '1';
  return true;
}

// The name of the driver bound to the block device in sysfs folder dev.
std::string DriverOf(const std::string& dev) {
  char target[PATH_MAX];
  const ssize_t n = ::readlink((dev + "/device/driver").c_str(), target, sizeof target - 1);
  if (n <= 0) return {};
  target[n] = '\0';
  const char* slash = std::strrchr(target, '/');
  return slash ? slash + 1 : target;
}

// True when the block device holding path (or its nearest existing folder
// above it) says it rotates. Devices that do not say (network and virtual
// file systems) count as not rotating, and so do virtio disks: they report
// rotating whatever the host stores them on, as the protocol cannot carry
// it.
bool OnRotatingDisk(const std::wstring& path) {
  std::wstring probe = path;
  struct stat st {};
  while (::stat(kv::os::WideToBytes(probe).c_str(), &st) != 0) {
    probe = ParentPath(probe);
    if (probe.empty()) return false;
  }
  if (major(st.st_dev) == 0) return false;
  std::string dev = "/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
  bool rotating = false;
  if (!ReadFlag(dev + "/queue/rotational", rotating)) {
    // A partition has no queue of its own; its disk's is one folder up.
    dev += "/..";
    if (!ReadFlag(dev + "/queue/rotational", rotating)) return false;
  }
  return rotating && DriverOf(dev) != "virtio_blk";
}

std::atomic<unsigned> g_threadsOverride{0};

}  // namespace

void OverrideListingThreads(unsigned n) { g_threadsOverride.store(std::min(n, kMaxListingThreads)); }

unsigned ListingThreads(const std::wstring& a, const std::wstring& b) {
  if (const unsigned n = g_threadsOverride.load()) return n;
  if (OnRotatingDisk(a) || OnRotatingDisk(b)) return 1;
  // Whatever the load: on a busy machine the listing threads still take
  // the walk's system calls off its thread, at the same CPU time (see
  // kAutoListingThreads). A backup that is not at full speed runs them in
  // the background mode of the thread that starts them.
  return std::min(UsableCores(), kAutoListingThreads);
}

// One side of a folder as a listing thread read it: the entries' records
// followed by their names' bytes, in one block. The block is made when the
// first names arrive, with room for just them, so that a listing thread
// allocates once per folder as a rule and keeps nothing of its own between
// folders.
struct PackedListing {
  struct Entry {
    FileStat stat;
    uint32_t nameStart;  // in the names after the records
    uint32_t nameLength;
  };

  std::unique_ptr<char[]> block;
  uint32_t count = 0;
  uint32_t room = 0;  // records the block has room for
  size_t namesUsed = 0;
  size_t namesRoom = 0;

  char* Names() const { return block.get() + room * sizeof(Entry); }
  void Clear() {
    block.reset();
    count = room = 0;
    namesUsed = namesRoom = 0;
  }
  // Room for entries more records and nameBytes more bytes of names.
  void Reserve(size_t entries, size_t nameBytes) {
    if (count + entries <= room && namesUsed + nameBytes <= namesRoom) return;
    // A folder of a single read gets just its room; one that takes many
    // grows by half at least, so that its copies stay linear.
    const size_t newRoom = std::max<size_t>(room + room / 2, count + entries);
    const size_t newNames = std::max(namesRoom + namesRoom / 2, namesUsed + nameBytes);
    std::unique_ptr<char[]> grown(new char[newRoom * sizeof(Entry) + newNames]);
    if (count > 0) std::memcpy(grown.get(), block.get(), count * sizeof(Entry));
    if (namesUsed > 0) std::memcpy(grown.get() + newRoom * sizeof(Entry), Names(), namesUsed);
    block = std::move(grown);
    room = static_cast<uint32_t>(newRoom);
    namesRoom = newNames;
  }
  void Add(std::string_view name, const FileStat& stat) {
    // The system's count came first; this only guards against a name that
    // was not in it.
    if (count == room || namesUsed + name.size() > namesRoom) Reserve(1, name.size());
    const Entry e{stat, static_cast<uint32_t>(namesUsed), static_cast<uint32_t>(name.size())};
    std::memcpy(block.get() + count * sizeof(Entry), &e, sizeof e);
    if (!name.empty()) std::memcpy(Names() + namesUsed, name.data(), name.size());
    namesUsed += name.size();
    ++count;
  }
};

namespace {

// Reads folder into packed, which is empty.
bool ReadPacked(const std::wstring& folder, PackedListing& packed) {
  const bool ok = kv::os::VisitFolder(
      folder, [&packed](size_t entries, size_t nameBytes) { packed.Reserve(entries, nameBytes); },
      [&packed](std::string_view name, const kv::os::FileInfo& info) { packed.Add(name, FileStatOf(info)); });
  if (!ok) packed.Clear();
  return ok;
}

// Adds the packed entries read from folder to listing, as ListDirectory
// adds the entries it reads.
void Unpack(const PackedListing& packed, const std::wstring& folder, DirListing& listing) {
  ListingBuilder builder(folder, listing);
  const char* names = packed.Names();
  builder.Reserve(packed.count, packed.namesUsed);
  for (uint32_t i = 0; i < packed.count; ++i) {
    PackedListing::Entry e;
    std::memcpy(&e, packed.block.get() + i * sizeof e, sizeof e);
    builder.Add(std::string_view(names + e.nameStart, e.nameLength), e.stat);
  }
  builder.Finish();
}

bool HasFolder(const PackedListing& packed) {
  for (uint32_t i = 0; i < packed.count; ++i) {
    PackedListing::Entry e;
    std::memcpy(&e, packed.block.get() + i * sizeof e, sizeof e);
    if (e.stat.isDir) return true;
  }
  return false;
}

}  // namespace

struct PrefetchedFolder::Node : std::enable_shared_from_this<PrefetchedFolder::Node> {
  enum class State { Pending, Running, Done, Taken, Dropped };
  std::wstring path;            // relative
  std::vector<uint32_t> place;  // child indexes from the start folder: the walk's order
  bool list[2] = {false, false};
  // Written under the pool's lock; read without it only by the walk waiting
  // for a listing under way.
  std::atomic<State> state{State::Pending};
  // Written by the one thread that lists the node, before it is Done; read
  // by the walk after that.
  PackedListing packed[2];
  bool listed[2] = {false, false};
  bool ok[2] = {false, false};
  uint32_t error[2] = {0, 0};  // why a listing failed, for the walk to report
  size_t entries = 0;
  // The subfolders the walk will enter, by the rule, and the nodes of the
  // first of them, a few ahead of the one the walk is in. Made by the walk
  // once it has the listings; then only the walk touches them, but for the
  // pool dropping the nodes under the lock.
  std::vector<SubfolderToList> subfolders;
  std::vector<std::shared_ptr<Node>> children;  // under the pool's lock
  std::weak_ptr<Node> parent;
  uint32_t index = 0;  // among the parent's subfolders
  // The thread that listed it found its subfolders, by the rule, before it
  // was Done.
  bool expanded = false;
};

namespace {

// How long the walk looks at a listing under way before it sleeps until the
// listing is done: a folder is usually read in microseconds, and a sleep
// costs a wake-up of its own.
constexpr auto kSpinBeforeSleep = std::chrono::microseconds(50);

// The heap's order: the node the walk reaches last on top of the "less"
// side, so that the front is the one it reaches first. A folder comes
// before its subfolders, and they before the folder's next sibling.
struct LaterInWalk {
  template <class NodePtr>
  bool operator()(const NodePtr& a, const NodePtr& b) const {
    return std::lexicographical_compare(b->place.begin(), b->place.end(), a->place.begin(), a->place.end());
  }
};

}  // namespace

bool ListingPrefetch::EarlierInWalk::operator()(const Node* a, const Node* b) const {
  if (a->place != b->place)
    return std::lexicographical_compare(a->place.begin(), a->place.end(), b->place.begin(), b->place.end());
  return a < b;
}

PrefetchedFolder::PrefetchedFolder(PrefetchedFolder&& other) noexcept
    : pool_(other.pool_),
      node_(std::move(other.node_)),
      taken_(other.taken_),
      expanded_(other.expanded_),
      nextChild_(other.nextChild_),
      got_{other.got_[0], other.got_[1]} {
  other.pool_ = nullptr;
}

PrefetchedFolder& PrefetchedFolder::operator=(PrefetchedFolder&& other) noexcept {
  if (this != &other) {
    Release();
    pool_ = other.pool_;
    node_ = std::move(other.node_);
    taken_ = other.taken_;
    expanded_ = other.expanded_;
    nextChild_ = other.nextChild_;
    got_[0] = other.got_[0];
    got_[1] = other.got_[1];
    other.pool_ = nullptr;
  }
  return *this;
}

PrefetchedFolder::~PrefetchedFolder() { Release(); }

void PrefetchedFolder::Release() {
  if (pool_ && node_) pool_->Drop(node_);
  pool_ = nullptr;
  node_.reset();
  taken_ = false;
  expanded_ = false;
  nextChild_ = 0;
  got_[0] = got_[1] = nullptr;
}

bool PrefetchedFolder::ReadAhead() const { return node_ && node_->state.load() == Node::State::Done; }

bool PrefetchedFolder::Take(int side, const std::wstring& folder, DirListing& listing) {
  if (!node_) return ListDirectory(folder, listing);
  if (!taken_) {
    pool_->Await(node_);
    taken_ = true;
  }
  Node& node = *node_;
  bool ok;
  if (!node.listed[side]) {
    ok = ListDirectory(folder, listing);
  } else {
    ok = node.ok[side];
    if (ok)
      Unpack(node.packed[side], folder, listing);
    else
      kv::os::SetLastError(node.error[side]);  // read on another thread: its cause, as a listing here would give
    node.packed[side].Clear();
  }
  if (ok) got_[side] = &listing;
  return ok;
}

void PrefetchedFolder::HandOn(std::wstring_view name, PrefetchedFolder& to) {
  if (!node_ || !taken_) return;
  Node& node = *node_;
  if (!expanded_) {
    expanded_ = true;
    // A folder the walk listed itself has not been through the rule yet.
    static const DirListing kNone;
    if (!node.expanded) pool_->Expand(node, got_[0] ? *got_[0] : kNone, got_[1] ? *got_[1] : kNone);
  }
  if (nextChild_ >= node.subfolders.size() || node.subfolders[nextChild_].name != name) return;
  // The walk enters this one now: the next few go on the queue behind it.
  to = PrefetchedFolder(pool_, pool_->TakeChild(node, nextChild_++));
}

bool ListThrough(PrefetchedFolder& listings, int side, const std::wstring& folder, DirListing& listing) {
  return listings.Take(side, folder, listing);
}

ListingPrefetch::ListingPrefetch(unsigned threads, RunControl* control, const std::wstring& first,
                                 const std::wstring& second, SubfolderRule rule)
    : control_(control), roots_{&first, &second}, rule_(std::move(rule)) {
  threads = std::max(threads, 1u);
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) {
    try {
      threads_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      break;  // fewer threads; what none of them takes is listed by the walk
    }
  }
}

ListingPrefetch::~ListingPrefetch() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  for (std::thread& t : threads_) t.join();
}

PrefetchedFolder ListingPrefetch::Start(const std::wstring& path, bool first, bool second) {
  auto node = std::make_shared<Node>();
  node->path = path;
  node->list[0] = first;
  node->list[1] = second;
  size_t wake;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    wake = WakeFor(*node, 1);
    Enqueue(node);
  }
  Notify(wake);
  return PrefetchedFolder(this, std::move(node));
}

size_t ListingPrefetch::HeldEntries() {
  std::lock_guard<std::mutex> lock(mutex_);
  return held_;
}

size_t ListingPrefetch::PeakHeldEntries() {
  std::lock_guard<std::mutex> lock(mutex_);
  return peakHeld_;
}

size_t ListingPrefetch::QueuedFolders() {
  std::lock_guard<std::mutex> lock(mutex_);
  return queue_.size();
}

// Reads the node's listings, the second side only when the first could be
// read, as the walk would. Runs without the lock, on the one thread that
// moved the node out of Pending.
void ListingPrefetch::ListNode(Node& node) {
  bool ok = true;
  for (int side = 0; side < 2 && ok; ++side) {
    if (!node.list[side]) continue;
    node.listed[side] = true;
    node.ok[side] = ok = ReadPacked(JoinPath(*roots_[side], node.path), node.packed[side]);
    if (!ok) node.error[side] = kv::os::GetLastError();
    node.entries += node.packed[side].count;
  }
}

// Makes the nodes of the node's subfolders from index from up to upTo
// (excluded), in made. Only the first few subfolders of a folder get nodes
// before the walk gets near them: a folder of thousands of subfolders holds
// nodes for the few the threads may list next, not for all of them.
void ListingPrefetch::MakeChildren(Node& node, size_t from, size_t upTo, std::vector<std::shared_ptr<Node>>& made) {
  upTo = std::min(upTo, node.subfolders.size());
  if (from >= upTo) return;
  made.reserve(made.size() + (upTo - from));
  for (size_t i = from; i < upTo; ++i) {
    const SubfolderToList& sub = node.subfolders[i];
    auto child = std::make_shared<Node>();
    child->path = JoinPath(node.path, sub.name);
    child->place.reserve(node.place.size() + 1);
    child->place = node.place;
    child->place.push_back(static_cast<uint32_t>(i));
    child->list[0] = sub.first;
    child->list[1] = sub.second;
    child->parent = node.weak_from_this();
    child->index = static_cast<uint32_t>(i);
    made.push_back(std::move(child));
  }
}

// A thread that listed a node finds the subfolders the walk will enter
// below it, by the planner's rule over the listings as the walk will build
// them, so that the threads go on below it without waiting for the walk to
// get there. Nothing when a side failed: the walk does not enter such a
// folder. Without the lock, on the thread that listed the node, which is
// still Running; the caller queues the nodes made.
void ListingPrefetch::ExpandListed(Node& node, std::vector<std::shared_ptr<Node>>& made) {
  bool folders = false;
  for (int side = 0; side < 2; ++side) {
    if (node.listed[side] && !node.ok[side]) return;
    if (node.listed[side] && !folders) folders = HasFolder(node.packed[side]);
  }
  node.expanded = true;
  // Most folders hold none: nothing to enter, and no listing to build.
  if (!folders) return;
  DirListing listings[2];
  // No folder: the scratch files are left to the walk, which removes them
  // as it takes the listing.
  static const std::wstring kNoFolder;
  for (int side = 0; side < 2; ++side)
    if (node.listed[side]) Unpack(node.packed[side], kNoFolder, listings[side]);
  rule_(node.path, listings[0], listings[1], node.subfolders);
  MakeChildren(node, 0, kQueuedPerFolder, made);
}

// The walk's fallback for a folder it listed itself: the rule over the
// listings it took. On the walk's thread.
void ListingPrefetch::Expand(Node& node, const DirListing& first, const DirListing& second) {
  rule_(node.path, first, second, node.subfolders);
  size_t wake;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    wake = Extend(node, kQueuedPerFolder);
  }
  Notify(wake);
}

// The node of the parent's subfolder at index, which the walk enters now,
// with the next few after it queued. On the walk's thread.
std::shared_ptr<PrefetchedFolder::Node> ListingPrefetch::TakeChild(Node& parent, size_t index) {
  size_t wake;
  std::shared_ptr<Node> child;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    wake = Extend(parent, index + 1 + kQueuedPerFolder);
    child = std::move(parent.children[index]);
  }
  Notify(wake);
  return child;
}

// Under the lock: makes and queues the nodes of the node's subfolders up to
// index upTo (excluded); the idle threads to wake for them. Both the walk,
// as it enters a subfolder, and the threads, as they finish one, move the
// window on: so the threads keep to the folder the walk is in rather than
// run dry and read the far siblings that the walk needs last.
size_t ListingPrefetch::Extend(Node& node, size_t upTo) {
  std::vector<std::shared_ptr<Node>> made;
  MakeChildren(node, node.children.size(), upTo, made);
  if (made.empty()) return 0;
  const size_t wake = WakeFor(*made.front(), made.size());
  for (auto& child : made) {
    Enqueue(child);
    node.children.push_back(std::move(child));
  }
  return wake;
}

// Under the lock: puts a node on the queue.
void ListingPrefetch::Enqueue(const std::shared_ptr<Node>& node) {
  queue_.push_back(node);
  std::push_heap(queue_.begin(), queue_.end(), LaterInWalk{});
}

// Under the lock: how many idle threads to wake for count new folders to
// list, the first of which in the walk's order is first. While the threads
// wait for the walk, only a folder it reaches before one held ahead is worth
// a wake-up: it is listed in place of the held ones last in the walk's order.
size_t ListingPrefetch::WakeFor(const Node& first, size_t count) const {
  if (full_ && (heldNodes_.empty() || !EarlierInWalk{}(&first, heldNodes_.rbegin()->get()))) return 0;
  return std::min(idle_, count);
}

void ListingPrefetch::Notify(size_t wake) {
  if (wake == 0) return;
  if (wake > 1)
    work_.notify_all();
  else
    work_.notify_one();
}

// Under the lock, with the threads stopped by what is held ahead: true when
// front, the next folder to list, may be listed now. When the walk reaches
// front before every listing held ahead, those are of no use to it for now:
// the last of them in the walk's order go back on the queue to make room.
// Without this, the listings of far siblings, read while nothing nearer was
// queued, would keep the threads waiting while the walk reads every folder
// below the current one itself. Held listings the walk reaches before front
// stay: evicting them as soon as something nearer turns up would have the
// threads read the same far folders again and again.
bool ListingPrefetch::MakeRoomFor(const Node& front, std::vector<PackedListing>& freed) {
  if (!heldNodes_.empty() && EarlierInWalk{}(&front, heldNodes_.begin()->get()))
    while (held_ >= kMaxAheadEntries && !heldNodes_.empty()) Evict(*heldNodes_.rbegin(), freed);
  if (held_ <= kMaxAheadEntries / 2) {
    full_ = false;
    return true;
  }
  return held_ < kMaxAheadEntries && !heldNodes_.empty() && EarlierInWalk{}(&front, heldNodes_.rbegin()->get());
}

// Under the lock: a listing held ahead goes back to the queue, to be read
// again when the walk gets nearer; what was queued below it is dropped.
void ListingPrefetch::Evict(std::shared_ptr<Node> node, std::vector<PackedListing>& freed) {
  heldNodes_.erase(node);
  held_ -= node->entries;
  node->entries = 0;
  for (int side = 0; side < 2; ++side) {
    if (node->packed[side].block) freed.push_back(std::move(node->packed[side]));
    node->packed[side].Clear();
    node->listed[side] = node->ok[side] = false;
  }
  for (const auto& child : node->children)
    if (child) DropLocked(*child, freed);
  node->children.clear();
  node->subfolders.clear();
  node->expanded = false;
  node->state = Node::State::Pending;
  Enqueue(node);
}

void ListingPrefetch::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  std::vector<PackedListing> freed;
  std::vector<std::shared_ptr<Node>> made;
  while (!stopping_) {
    if (IsCancelled(control_)) {
      work_.wait(lock);  // the walk ends soon; only the pool's end wakes us for good
      continue;
    }
    if (control_ && control_->pause.load()) {
      work_.wait_for(lock, std::chrono::milliseconds(kRunControlWaitStepMs));
      continue;
    }
    // Folders the walk listed itself or dropped leave the front.
    while (!queue_.empty() && queue_.front()->state != Node::State::Pending) {
      std::pop_heap(queue_.begin(), queue_.end(), LaterInWalk{});
      queue_.pop_back();
    }
    if (held_ >= kMaxAheadEntries) full_ = true;
    const bool go = !queue_.empty() && (!full_ || MakeRoomFor(*queue_.front(), freed));
    if (!freed.empty()) {
      lock.unlock();
      freed.clear();
      lock.lock();
      continue;  // look again: the queue may have changed meanwhile
    }
    if (!go) {
      ++idle_;
      work_.wait(lock);
      --idle_;
      continue;
    }
    std::pop_heap(queue_.begin(), queue_.end(), LaterInWalk{});
    std::shared_ptr<Node> node = std::move(queue_.back());
    queue_.pop_back();
    node->state = Node::State::Running;
    // The next few of its folder go on the queue now: while the threads are
    // busy with the ones queued, an idle one would otherwise take a far
    // sibling that the walk needs last. The parent is gone, or going, when
    // the walk has left it.
    size_t wake = 0;
    if (const std::shared_ptr<Node> parent = node->parent.lock()) {
      const Node::State state = parent->state;
      if (state == Node::State::Done || state == Node::State::Taken)
        wake = Extend(*parent, node->index + 1 + kQueuedPerFolder);
    }
    lock.unlock();
    Notify(wake);

    ListNode(*node);
    ExpandListed(*node, made);

    lock.lock();
    if (node->state == Node::State::Dropped) {
      // Nobody wants it any more: free it without holding the lock.
      lock.unlock();
      for (PackedListing& p : node->packed) p.Clear();
      made.clear();
      node.reset();
      lock.lock();
      continue;
    }
    wake = made.empty() ? 0 : WakeFor(*made.front(), made.size());
    for (auto& child : made) {
      Enqueue(child);
      node->children.push_back(std::move(child));
    }
    made.clear();
    held_ += node->entries;
    peakHeld_ = std::max(peakHeld_, held_);
    node->state = Node::State::Done;
    heldNodes_.insert(node);
    if (walkWaiting_) done_.notify_all();
    // This thread goes on by itself; the others get the rest.
    if (wake > 1) Notify(wake - 1);
  }
}

// True when the threads, stopped because too much was held ahead, should go
// on: the walk has taken half of it. Waking them at every listing the walk
// takes would cost a wake-up per listing. Under the lock.
bool ListingPrefetch::Resume() {
  if (!full_ || held_ > kMaxAheadEntries / 2) return false;
  full_ = false;
  return idle_ > 0;
}

// Makes the node's listings the walk's: waits while a thread reads them, or
// reads them here when no thread has started.
void ListingPrefetch::Await(const std::shared_ptr<Node>& node) {
  std::vector<std::shared_ptr<Node>> stale;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    const Node::State state = node->state;
    if (state == Node::State::Pending) {
      node->state = Node::State::Running;
      Prune(stale);
      lock.unlock();
      stale.clear();
      ListNode(*node);
      lock.lock();
      node->state = Node::State::Taken;
      return;
    }
    if (state != Node::State::Running) break;
    lock.unlock();
    const auto until = std::chrono::steady_clock::now() + kSpinBeforeSleep;
    while (node->state.load(std::memory_order_acquire) == Node::State::Running &&
           std::chrono::steady_clock::now() < until) {
    }
    lock.lock();
    walkWaiting_ = true;
    done_.wait(lock, [&] { return node->state != Node::State::Running; });
    walkWaiting_ = false;
    // Done now, as a rule; put back on the queue meanwhile, it is read here.
  }
  if (node->state == Node::State::Done) {
    // It leaves the listings held ahead of the walk.
    heldNodes_.erase(node);
    held_ -= node->entries;
  }
  node->state = Node::State::Taken;
  const bool wake = Resume();
  Prune(stale);
  lock.unlock();
  if (wake) work_.notify_all();
}

// Takes off the front of the queue the folders no thread needs to list any
// more: those the walk read itself and those it dropped. They are the ones
// it reached first, so they gather at the front; left there while the
// threads wait, they would pile up through the whole walk. Under the lock;
// the caller lets them go after it.
void ListingPrefetch::Prune(std::vector<std::shared_ptr<Node>>& stale) {
  while (!queue_.empty() && queue_.front()->state != Node::State::Pending) {
    std::pop_heap(queue_.begin(), queue_.end(), LaterInWalk{});
    stale.push_back(std::move(queue_.back()));
    queue_.pop_back();
  }
}

// The walk has left the node's folder, or will not enter it: drops it, if
// not taken, and what was read ahead below it.
void ListingPrefetch::Drop(const std::shared_ptr<Node>& node) {
  std::vector<PackedListing> freed;
  std::vector<std::shared_ptr<Node>> stale;
  bool wake;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    DropLocked(*node, freed);
    wake = Resume();
    Prune(stale);
  }
  if (wake) work_.notify_all();
}

void ListingPrefetch::DropLocked(Node& node, std::vector<PackedListing>& freed) {
  switch (node.state.load()) {
    case Node::State::Pending:
    case Node::State::Running:  // its thread frees it when it finishes
      node.state = Node::State::Dropped;
      return;
    case Node::State::Done: {
      held_ -= node.entries;
      for (PackedListing& l : node.packed)
        if (l.block) freed.push_back(std::move(l));
      node.state = Node::State::Dropped;
      // Found by its place: the set holds the node that is dropped here.
      const auto it = heldNodes_.find(&node);
      if (it != heldNodes_.end()) heldNodes_.erase(it);
      break;
    }
    case Node::State::Taken:
      break;
    case Node::State::Dropped:
      return;
  }
  for (const auto& child : node.children)
    if (child) DropLocked(*child, freed);
  node.children.clear();
}

}  // namespace velm
