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
#include <optional>
#include <system_error>

#include "platform/os/Encoding.h"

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

}  // namespace

unsigned ListingThreads(const std::wstring& a, const std::wstring& b) {
  if (OnRotatingDisk(a) || OnRotatingDisk(b)) return 1;
  // On a machine that is busy already, more threads only wait for a core
  // and for each other: the walk is then faster on its own.
  return std::min(IdleCores(UsableCores()), kMaxListingThreads);
}

struct PrefetchedFolder::Node {
  enum class State { Pending, Running, Done, Taken, Dropped };
  std::wstring path;             // relative
  std::wstring name;             // its last component
  std::vector<uint32_t> place;   // child indexes from the start folder: the walk's order
  bool list[2] = {false, false};
  // Written under the pool's lock; read without it only by the walk waiting
  // for a listing under way.
  std::atomic<State> state{State::Pending};
  // Written by the one thread that lists the node, before it is Done; read
  // by the walk after that.
  DirListing listing[2];
  bool listed[2] = {false, false};
  bool ok[2] = {false, false};
  size_t entries = 0;
  // Set under the lock when the node is listed; taken apart by the walk.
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
    : pool_(other.pool_), node_(std::move(other.node_)), taken_(other.taken_), nextChild_(other.nextChild_) {
  other.pool_ = nullptr;
}

PrefetchedFolder& PrefetchedFolder::operator=(PrefetchedFolder&& other) noexcept {
  if (this != &other) {
    Release();
    pool_ = other.pool_;
    node_ = std::move(other.node_);
    taken_ = other.taken_;
    nextChild_ = other.nextChild_;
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
  nextChild_ = 0;
}

bool PrefetchedFolder::Take(int side, const std::wstring& folder, DirListing& listing) {
  if (!node_) return ListDirectory(folder, listing);
  if (!taken_) {
    pool_->Await(node_);
    taken_ = true;
  }
  Node& node = *node_;
  if (!node.listed[side]) return ListDirectory(folder, listing);
  if (!node.ok[side]) return false;
  listing.swap(node.listing[side]);
  return true;
}

void PrefetchedFolder::HandOn(const std::wstring& name, PrefetchedFolder& to) {
  if (!node_ || !taken_) return;
  std::vector<std::shared_ptr<Node>>& children = node_->children;
  if (nextChild_ >= children.size() || !children[nextChild_] || children[nextChild_]->name != name) return;
  to = PrefetchedFolder(pool_, std::move(children[nextChild_++]));
}

bool ListThrough(PrefetchedFolder& listings, int side, const std::wstring& folder, DirListing& listing) {
  return listings.Take(side, folder, listing);
}

ListingPrefetch::ListingPrefetch(unsigned threads, RunControl* control, const std::wstring& first,
                                 const std::wstring& second, SubfolderRule rule)
    : control_(control), roots_{&first, &second}, rule_(std::move(rule)), sweep_(ScratchSweepActive()) {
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

// Reads the node's listings (the second side only when the first could be
// read, as the walk would) and, when both could be read, makes the nodes of
// the subfolders the walk will enter. Runs without the lock, on the one
// thread that moved the node out of Pending.
void ListingPrefetch::ListNode(Node& node) {
  std::optional<ScratchSweep> sweep;
  if (sweep_ && !ScratchSweepActive()) sweep.emplace();
  bool ok = true;
  for (int side = 0; side < 2 && ok; ++side) {
    if (!node.list[side]) continue;
    node.listed[side] = true;
    node.ok[side] = ok = ListDirectory(JoinPath(*roots_[side], node.path), node.listing[side]);
    node.entries += node.listing[side].size();
  }
  if (!ok) return;
  std::vector<SubfolderToList> subfolders;
  rule_(node.path, node.listing[0], node.listing[1], subfolders);
  node.children.reserve(subfolders.size());
  for (size_t i = 0; i < subfolders.size(); ++i) {
    auto child = std::make_shared<Node>();
    child->path = JoinPath(node.path, subfolders[i].name);
    child->name = std::move(subfolders[i].name);
    child->place.reserve(node.place.size() + 1);
    child->place = node.place;
    child->place.push_back(static_cast<uint32_t>(i));
    child->list[0] = subfolders[i].first;
    child->list[1] = subfolders[i].second;
    node.children.push_back(std::move(child));
  }
}

// Puts a listed node's subfolders on the queue. Under the lock.
void ListingPrefetch::Queue(Node& parent, std::vector<std::shared_ptr<Node>>& children) {
  for (const auto& child : children) {
    queue_.push_back(child);
    std::push_heap(queue_.begin(), queue_.end(), LaterInWalk{});
  }
  parent.children = std::move(children);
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

    std::vector<std::shared_ptr<Node>> children;
    ListNode(*node);
    children.swap(node->children);

    lock.lock();
    if (node->state == Node::State::Dropped) {
      // Nobody wants it any more: free it without holding the lock.
      lock.unlock();
      children.clear();
      node.reset();
      lock.lock();
      continue;
    }
    const size_t more = children.size();
    Queue(*node, children);
    held_ += node->entries;
    peakHeld_ = std::max(peakHeld_, held_);
    node->state = Node::State::Done;
    if (walkWaiting_) done_.notify_all();
    if (more > 0 && idle_ > 0 && !full_) {
      if (more >= idle_)
        work_.notify_all();
      else
        for (size_t i = 0; i < more; ++i) work_.notify_one();
    }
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
  std::unique_lock<std::mutex> lock(mutex_);
  if (node->state == Node::State::Pending) {
    node->state = Node::State::Running;
    lock.unlock();
    std::vector<std::shared_ptr<Node>> children;
    ListNode(*node);
    children.swap(node->children);
    lock.lock();
    const size_t more = children.size();
    Queue(*node, children);
    node->state = Node::State::Taken;
    lock.unlock();
    if (more > 0) WakeWorkers(more);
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
  lock.unlock();
  if (wake) work_.notify_all();
}

// The walk has left the node's folder, or will not enter it: drops it, if
// not taken, and what was read ahead below it.
void ListingPrefetch::Drop(const std::shared_ptr<Node>& node) {
  std::vector<DirListing> freed;
  bool wake;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    DropLocked(*node, freed);
    wake = Resume();
  }
  if (wake) work_.notify_all();
}

void ListingPrefetch::DropLocked(Node& node, std::vector<DirListing>& freed) {
  switch (node.state.load()) {
    case Node::State::Pending:
    case Node::State::Running:  // its thread frees it when it finishes
      node.state = Node::State::Dropped;
      return;
    case Node::State::Done:
      held_ -= node.entries;
      for (DirListing& l : node.listing)
        if (!l.empty()) freed.push_back(std::move(l));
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
