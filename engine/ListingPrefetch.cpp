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

// The cores the rest of the machine leaves idle, by the load average of
// the last minute; all of them when it cannot be read.
unsigned IdleCores(unsigned cores) {
  FILE* f = std::fopen("/proc/loadavg", "re");
  if (!f) return cores;
  double load = 0;
  const bool read = std::fscanf(f, "%lf", &load) == 1;
  std::fclose(f);
  if (!read || load < 0) return cores;
  const double idle = static_cast<double>(cores) - load + 0.5;
  return idle < 1 ? 1u : std::min(cores, static_cast<unsigned>(idle));
}

std::atomic<unsigned> g_threadsOverride{0};

}  // namespace

void OverrideListingThreads(unsigned n) { g_threadsOverride.store(std::min(n, kMaxListingThreads)); }

unsigned ListingThreads(const std::wstring& a, const std::wstring& b) {
  if (const unsigned n = g_threadsOverride.load()) return n;
  if (OnRotatingDisk(a) || OnRotatingDisk(b)) return 1;
  // On a machine that is busy already, more threads only wait for a core
  // and for each other: the walk is then faster on its own.
  return std::min(IdleCores(UsableCores()), kAutoListingThreads);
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
  uint32_t room = 0;      // records the block has room for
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

}  // namespace

struct PrefetchedFolder::Node {
  enum class State { Pending, Running, Done, Taken, Dropped };
  std::wstring path;             // relative
  std::vector<uint32_t> place;   // child indexes from the start folder: the walk's order
  bool list[2] = {false, false};
  // Written under the pool's lock; read without it only by the walk waiting
  // for a listing under way.
  std::atomic<State> state{State::Pending};
  // Written by the one thread that lists the node, before it is Done; read
  // by the walk after that.
  PackedListing packed[2];
  bool listed[2] = {false, false};
  bool ok[2] = {false, false};
  size_t entries = 0;
  // The subfolders the walk will enter, by the rule, and the nodes of the
  // first of them, a few ahead of the one the walk is in. Made by the walk
  // once it has the listings; then only the walk touches them, but for the
  // pool dropping the nodes under the lock.
  std::vector<SubfolderToList> subfolders;
  std::vector<std::shared_ptr<Node>> children;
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
    if (ok) Unpack(node.packed[side], folder, listing);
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
    static const DirListing kNone;
    pool_->Expand(node, got_[0] ? *got_[0] : kNone, got_[1] ? *got_[1] : kNone);
  }
  if (nextChild_ >= node.subfolders.size() || node.subfolders[nextChild_].name != name) return;
  // The walk enters this one now: the next few go on the queue behind it.
  pool_->QueueMore(node, nextChild_ + 1 + kQueuedPerFolder);
  to = PrefetchedFolder(pool_, std::move(node.children[nextChild_++]));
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
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(node);
    std::push_heap(queue_.begin(), queue_.end(), LaterInWalk{});
  }
  WakeWorkers(1);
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
    node.entries += node.packed[side].count;
  }
}

// Makes and queues the nodes of the subfolders the walk will enter below a
// node it has taken, by the planner's rule over the listings it took. On
// the walk's thread.
void ListingPrefetch::Expand(Node& node, const DirListing& first, const DirListing& second) {
  rule_(node.path, first, second, node.subfolders);
  QueueMore(node, kQueuedPerFolder);
}

// Makes and queues the nodes of the node's subfolders up to index upTo
// (excluded). A folder of thousands of subfolders thus holds nodes for the
// few the threads may list next, not for all of them. On the walk's thread.
void ListingPrefetch::QueueMore(Node& node, size_t upTo) {
  upTo = std::min(upTo, node.subfolders.size());
  const size_t from = node.children.size();
  if (from >= upTo) return;
  std::vector<std::shared_ptr<Node>> made;
  made.reserve(upTo - from);
  for (size_t i = from; i < upTo; ++i) {
    const SubfolderToList& sub = node.subfolders[i];
    auto child = std::make_shared<Node>();
    child->path = JoinPath(node.path, sub.name);
    child->place.reserve(node.place.size() + 1);
    child->place = node.place;
    child->place.push_back(static_cast<uint32_t>(i));
    child->list[0] = sub.first;
    child->list[1] = sub.second;
    made.push_back(std::move(child));
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& child : made) {
      queue_.push_back(child);
      std::push_heap(queue_.begin(), queue_.end(), LaterInWalk{});
      node.children.push_back(std::move(child));
    }
  }
  WakeWorkers(upTo - from);
}

void ListingPrefetch::WakeWorkers(size_t available) {
  size_t wake;
  bool all;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    wake = full_ ? 0 : std::min(idle_, available);
    all = wake > 1 && wake >= idle_;
  }
  if (all)
    work_.notify_all();
  else
    for (size_t i = 0; i < wake; ++i) work_.notify_one();
}

void ListingPrefetch::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    if (IsCancelled(control_)) {
      work_.wait(lock);  // the walk ends soon; only the pool's end wakes us for good
      continue;
    }
    if (control_ && control_->pause.load()) {
      work_.wait_for(lock, std::chrono::milliseconds(kRunControlWaitStepMs));
      continue;
    }
    if (held_ >= kMaxAheadEntries) full_ = true;
    if (queue_.empty() || full_) {
      ++idle_;
      work_.wait(lock);
      --idle_;
      continue;
    }
    std::pop_heap(queue_.begin(), queue_.end(), LaterInWalk{});
    std::shared_ptr<Node> node = std::move(queue_.back());
    queue_.pop_back();
    if (node->state != Node::State::Pending) continue;  // taken by the walk, or dropped
    node->state = Node::State::Running;
    lock.unlock();

    ListNode(*node);

    lock.lock();
    if (node->state == Node::State::Dropped) {
      // Nobody wants it any more: free it without holding the lock.
      lock.unlock();
      for (PackedListing& p : node->packed) p.Clear();
      node.reset();
      lock.lock();
      continue;
    }
    held_ += node->entries;
    peakHeld_ = std::max(peakHeld_, held_);
    node->state = Node::State::Done;
    if (walkWaiting_) done_.notify_all();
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
  if (node->state == Node::State::Pending) {
    node->state = Node::State::Running;
    Prune(stale);
    lock.unlock();
    stale.clear();
    ListNode(*node);
    lock.lock();
    node->state = Node::State::Taken;
    return;
  }
  if (node->state == Node::State::Running) {
    lock.unlock();
    const auto until = std::chrono::steady_clock::now() + kSpinBeforeSleep;
    while (node->state.load(std::memory_order_acquire) == Node::State::Running &&
           std::chrono::steady_clock::now() < until) {
    }
    lock.lock();
    walkWaiting_ = true;
    done_.wait(lock, [&] { return node->state != Node::State::Running; });
    walkWaiting_ = false;
  }
  // Done: it leaves the listings held ahead of the walk.
  held_ -= node->entries;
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
    case Node::State::Done:
      held_ -= node.entries;
      for (PackedListing& l : node.packed)
        if (l.block) freed.push_back(std::move(l));
      node.state = Node::State::Dropped;
      break;
    case Node::State::Taken: break;
    case Node::State::Dropped: return;
  }
  for (const auto& child : node.children)
    if (child) DropLocked(*child, freed);
  node.children.clear();
}

}  // namespace velm
