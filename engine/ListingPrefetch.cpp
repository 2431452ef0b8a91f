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

// Listings of one group read ahead of the walk (finished or under way), per
// thread, and the entries the finished ones of a group may hold: enough to
// keep the threads busy, little enough that a walk over huge folders holds
// few of them.
constexpr size_t kAheadPerThread = 2;
constexpr size_t kMaxAheadEntries = 512;
// How long the walk looks at a listing under way before it sleeps until
// the listing is done.
constexpr auto kSpinBeforeSleep = std::chrono::microseconds(20);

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
  // and for each other: the walk is then faster on its own. Measured on a
  // virtio disk with a warm cache, the threads did not beat the walk on its
  // own even on an idle machine, so full rescans list on their own thread
  // until a benchmark shows a gain.
  (void)IdleCores(UsableCores());
  return 1;
}

struct ListingGroup::Data {
  std::deque<std::shared_ptr<ListingTicket::Slot>> pending;
  size_t ahead = 0;    // listings finished or under way and not yet taken
  size_t entries = 0;  // entries of the finished ones
};

struct ListingTicket::Slot {
  enum class State { Pending, Running, Done, Taken, Withdrawn };
  std::shared_ptr<ListingGroup::Data> group;
  std::wstring folder;
  bool sweep = false;
  // Written under the pool's lock; read without it only by the walk waiting
  // for a listing under way.
  std::atomic<State> state{State::Pending};
  DirListing listing;
  bool ok = false;
  uint32_t error = 0;
};

ListingTicket::ListingTicket(ListingTicket&& other) noexcept
    : pool_(other.pool_), slot_(std::move(other.slot_)) {
  other.pool_ = nullptr;
}

ListingTicket& ListingTicket::operator=(ListingTicket&& other) noexcept {
  if (this != &other) {
    Release();
    pool_ = other.pool_;
    slot_ = std::move(other.slot_);
    other.pool_ = nullptr;
  }
  return *this;
}

ListingTicket::~ListingTicket() { Release(); }

void ListingTicket::Release() {
  if (pool_ && slot_) pool_->Withdraw(slot_);
  pool_ = nullptr;
  slot_.reset();
}

bool ListingTicket::Take(DirListing& listing, uint32_t* error) {
  std::shared_ptr<Slot> slot = std::move(slot_);
  ListingPrefetch* pool = pool_;
  pool_ = nullptr;
  return pool->Take(slot, listing, error);
}

void ListingsAhead::Begin(ListingPrefetch* pool, const std::wstring* first, const std::wstring* second,
                          const std::wstring* folder) {
  pool_ = pool;
  roots_[0] = first;
  roots_[1] = second;
  folder_ = folder;
}

void ListingsAhead::Add(const DirEntry* entry, bool listFirst, bool listSecond) {
  folders_.push_back(Folder{entry, listFirst, listSecond, PrefetchedFolder{}});
}

void ListingsAhead::Fill() {
  if (!pool_) return;
  const size_t limit = pool_->lookahead();
  while (asked_ < folders_.size() && asked_ - next_ < limit) {
    if (!group_.valid()) group_ = pool_->BeginGroup();
    Folder& f = folders_[asked_++];
    const std::wstring child = JoinPath(*folder_, f.entry->name);
    if (f.listFirst) f.listings.first = pool_->Request(group_, JoinPath(*roots_[0], child));
    if (f.listSecond) f.listings.second = pool_->Request(group_, JoinPath(*roots_[1], child));
  }
}

void ListingsAhead::HandOn(const DirEntry* entry, PrefetchedFolder& to) {
  if (next_ >= folders_.size() || folders_[next_].entry != entry) return;
  to = std::move(folders_[next_++].listings);
  Fill();
}

bool ListThrough(ListingTicket& ticket, const std::wstring& folder, DirListing& listing) {
  if (ticket.valid()) return ticket.Take(listing);
  return ListDirectory(folder, listing);
}

ListingPrefetch::ListingPrefetch(unsigned threads, RunControl* control)
    : control_(control), aheadPerGroup_(kAheadPerThread * std::max(threads, 1u)) {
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
  // Groups hold their waiting slots and the slots their group.
  for (const auto& group : groups_) group->pending.clear();
}

ListingGroup::ListingGroup(ListingGroup&& other) noexcept : pool_(other.pool_), group_(std::move(other.group_)) {
  other.pool_ = nullptr;
}

ListingGroup& ListingGroup::operator=(ListingGroup&& other) noexcept {
  if (this != &other) {
    Release();
    pool_ = other.pool_;
    group_ = std::move(other.group_);
    other.pool_ = nullptr;
  }
  return *this;
}

ListingGroup::~ListingGroup() { Release(); }

void ListingGroup::Release() {
  if (pool_ && group_) pool_->EndGroup(group_);
  pool_ = nullptr;
  group_.reset();
}

ListingGroup ListingPrefetch::BeginGroup() {
  auto group = std::make_shared<Group>();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    groups_.push_back(group);
  }
  return ListingGroup(this, std::move(group));
}

void ListingPrefetch::EndGroup(const std::shared_ptr<Group>& group) {
  std::deque<std::shared_ptr<Slot>> left;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = groups_.end(); it != groups_.begin();) {
      --it;
      if (*it == group) {
        groups_.erase(it);
        break;
      }
    }
    // What is still waiting is not needed any more; its slots refer to the
    // group, so the group lets go of them.
    left.swap(group->pending);
    for (const auto& slot : left)
      if (slot->state == Slot::State::Pending) slot->state = Slot::State::Withdrawn;
  }
  work_.notify_one();
}

ListingTicket ListingPrefetch::Request(ListingGroup& group, std::wstring folder) {
  auto slot = std::make_shared<Slot>();
  slot->folder = std::move(folder);
  slot->sweep = ScratchSweepActive();
  slot->group = group.group_;
  bool wake;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    slot->group->pending.push_back(slot);
    wake = idle_ > 0 && slot->group->ahead < aheadPerGroup_;
  }
  if (wake) work_.notify_one();
  return ListingTicket(this, std::move(slot));
}

// The next request of the newest group that still has one waiting, when
// that group is not too far ahead of the walk. Groups stay until the walk
// ends them: a group whose requests are all under way or done may still
// be asked for more.
std::shared_ptr<ListingPrefetch::Slot> ListingPrefetch::NextPending() {
  for (auto it = groups_.rbegin(); it != groups_.rend(); ++it) {
    Group& group = **it;
    while (!group.pending.empty() && group.pending.front()->state != Slot::State::Pending) group.pending.pop_front();
    if (group.pending.empty()) continue;
    if (group.ahead >= aheadPerGroup_ || group.entries >= kMaxAheadEntries) return nullptr;
    std::shared_ptr<Slot> slot = std::move(group.pending.front());
    group.pending.pop_front();
    return slot;
  }
  return nullptr;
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
    std::shared_ptr<Slot> slot = NextPending();
    if (!slot) {
      ++idle_;
      work_.wait(lock);
      --idle_;
      continue;
    }
    slot->state = Slot::State::Running;
    ++slot->group->ahead;
    lock.unlock();

    DirListing listing;
    uint32_t error = 0;
    bool ok;
    {
      std::optional<ScratchSweep> sweep;
      if (slot->sweep) sweep.emplace();
      ok = ListDirectory(slot->folder, listing, &error);
    }

    lock.lock();
    if (slot->state == Slot::State::Withdrawn) {
      // Nobody wants it any more: free it without holding the lock.
      --slot->group->ahead;
      lock.unlock();
      listing.clear();
      slot.reset();
      lock.lock();
      continue;
    }
    slot->listing.swap(listing);
    slot->ok = ok;
    slot->error = error;
    slot->group->entries += slot->listing.size();
    slot->state = Slot::State::Done;
    if (walkWaiting_) done_.notify_all();
  }
}

// True when idle threads should go on: the group has fallen to half its
// listings ahead. Waking them one listing at a time would cost a wake-up per
// listing; at half they each read several before they wait again.
bool ListingPrefetch::Refill(const Group& group) const {
  return idle_ > 0 && group.ahead <= aheadPerGroup_ / 2;
}

// A finished or running listing leaves its group's count ahead of the walk.
void ListingPrefetch::Settle(Slot& slot) {
  --slot.group->ahead;
  slot.group->entries -= slot.listing.size();
}

bool ListingPrefetch::Take(const std::shared_ptr<Slot>& slot, DirListing& listing, uint32_t* error) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (slot->state == Slot::State::Pending) {
    // No thread has got to it: faster to read it here than to wait.
    slot->state = Slot::State::Taken;
    lock.unlock();
    return ListDirectory(slot->folder, listing, error);
  }
  if (slot->state == Slot::State::Running) {
    // A listing under way is usually done in microseconds: look again for a
    // moment before sleeping, which costs a wake-up of its own.
    lock.unlock();
    const auto until = std::chrono::steady_clock::now() + kSpinBeforeSleep;
    while (slot->state.load(std::memory_order_acquire) == Slot::State::Running &&
           std::chrono::steady_clock::now() < until) {
    }
    lock.lock();
    walkWaiting_ = true;
    done_.wait(lock, [&] { return slot->state != Slot::State::Running; });
    walkWaiting_ = false;
  }
  Settle(*slot);
  DirListing got;
  got.swap(slot->listing);
  const bool ok = slot->ok;
  const uint32_t code = slot->error;
  slot->state = Slot::State::Taken;
  const bool wake = Refill(*slot->group);
  lock.unlock();
  if (wake) work_.notify_all();
  if (!ok) {
    if (error) *error = code;
    return false;
  }
  listing.swap(got);
  return true;
}

void ListingPrefetch::Withdraw(const std::shared_ptr<Slot>& slot) {
  DirListing unused;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    switch (slot->state) {
      case Slot::State::Pending:
      case Slot::State::Running:
        // A running one is settled by its thread when it finishes.
        slot->state = Slot::State::Withdrawn;
        return;
      case Slot::State::Done:
        Settle(*slot);
        unused.swap(slot->listing);
        slot->state = Slot::State::Withdrawn;
        if (!Refill(*slot->group)) return;
        break;
      case Slot::State::Taken:
      case Slot::State::Withdrawn: return;
    }
  }
  work_.notify_all();
}

}  // namespace velm
