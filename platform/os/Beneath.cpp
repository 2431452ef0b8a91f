#include "platform/os/Beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <vector>

#include "platform/os/BeneathAt.h"
#include "platform/os/Encoding.h"

namespace kv::os {

struct GuardedRootEntry {
  std::string key;  // the root's bytes without trailing '/'
  std::atomic<int> fd{-1};
  std::mutex opening;

  ~GuardedRootEntry() {
    const int f = fd.load();
    if (f >= 0) ::close(f);
  }

  // The root's descriptor, opened now if the root did not exist before;
  // -1 while it does not.
  int Fd() {
    int f = fd.load(std::memory_order_acquire);
    if (f >= 0) return f;
    std::lock_guard lock(opening);
    f = fd.load(std::memory_order_relaxed);
    if (f >= 0) return f;
    const int saved = errno;
    f = ::open(key.empty() ? "/" : key.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    errno = saved;
    if (f >= 0) fd.store(f, std::memory_order_release);
    return f;
  }
};

namespace {

struct Registry {
  std::shared_mutex mutex;
  std::vector<std::shared_ptr<GuardedRootEntry>> roots;
};

Registry& Roots() {
  static Registry* r = new Registry;  // never destroyed: operations may run during exit
  return *r;
}

std::atomic<int> g_rootCount{0};

// 0: not yet known, 1: openat2 works, 2: walk with openat.
std::atomic<int> g_resolveMode{0};
std::atomic<bool> g_forceWalk{false};

long RawOpenat2(int dirfd, const char* path, int flags, mode_t mode) {
  struct open_how how;
  std::memset(&how, 0, sizeof how);
  how.flags = static_cast<uint64_t>(flags);
  how.mode = (flags & O_CREAT) || (flags & __O_TMPFILE) == __O_TMPFILE ? mode : 0;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  return ::syscall(SYS_openat2, dirfd, path, &how, sizeof how);
}

bool UseOpenat2() {
  if (g_forceWalk.load(std::memory_order_relaxed)) return false;
  int mode = g_resolveMode.load(std::memory_order_relaxed);
  if (mode == 0) {
    // Kernels before 5.6 lack the call; a sandbox may refuse it (EPERM).
    const int saved = errno;
    const long fd = RawOpenat2(AT_FDCWD, ".", O_PATH | O_CLOEXEC, 0);
    mode = fd >= 0 ? 1 : 2;
    if (fd >= 0) ::close(static_cast<int>(fd));
    errno = saved;
    g_resolveMode.store(mode, std::memory_order_relaxed);
  }
  return mode == 1;
}

bool IsLinkAt(int dir, const char* name) {
  struct stat st;
  return ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// rel relative to the folder descriptor root, without following any link:
// each folder on the way opened with O_NOFOLLOW, the last component opened
// with flags and O_NOFOLLOW (O_PATH | O_NOFOLLOW describes a final link, as
// openat2 does). ".." is refused: nothing below a root leads above it.
int Walk(int root, const std::string& rel, int flags, mode_t mode) {
  int cur = root;
  size_t at = 0;
  std::string part;
  auto closeCur = [&] {
    if (cur != root) ::close(cur);
  };
  for (;;) {
    while (at < rel.size() && rel[at] == '/') ++at;
    size_t end = rel.find('/', at);
    if (end == std::string::npos) end = rel.size();
    size_t next = end;
    while (next < rel.size() && rel[next] == '/') ++next;
    const bool last = next >= rel.size();
    part.assign(rel, at, end - at);
    if (part == "..") {
      closeCur();
      errno = EXDEV;
      return -1;
    }
    if (part.empty() || part == ".") {
      if (last) {
        const int fd = ::openat(cur, ".", flags | O_CLOEXEC, mode);
        const int err = errno;
        closeCur();
        errno = err;
        return fd;
      }
      at = next;
      continue;
    }
    if (last) {
      int fd = ::openat(cur, part.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
      int err = errno;
      // A final link refused through O_DIRECTORY reads ENOTDIR; it is a link all the same.
      if (fd < 0 && err == ENOTDIR && IsLinkAt(cur, part.c_str())) err = ELOOP;
      closeCur();
      errno = err;
      return fd;
    }
    const int fd = ::openat(cur, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      int err = errno;
      if ((err == ENOTDIR || err == ELOOP) && IsLinkAt(cur, part.c_str())) err = ELOOP;
      closeCur();
      errno = err;
      return -1;
    }
    closeCur();
    cur = fd;
    at = next;
  }
}

// rel below the root descriptor, by openat2 where the kernel has it.
int OpenRel(int root, const std::string& rel, int flags, mode_t mode) {
  if (rel.empty()) return ::openat(root, ".", flags | O_CLOEXEC, mode);
  if (UseOpenat2()) {
    for (int attempt = 0;; ++attempt) {
      const long fd = RawOpenat2(root, rel.c_str(), flags | O_CLOEXEC, mode);
      if (fd >= 0) return static_cast<int>(fd);
      if (errno == EINTR) continue;
      // A rename on the way while resolving: the kernel asks to try again.
      if (errno == EAGAIN && attempt < 8) continue;
      if (errno == ENOSYS) {
        g_resolveMode.store(2, std::memory_order_relaxed);
        break;
      }
      if (errno == EAGAIN) break;
      return -1;
    }
  }
  int fd;
  do {
    fd = Walk(root, rel, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The guarded root that holds bytePath, and the path relative to it.
std::shared_ptr<GuardedRootEntry> Find(const std::string& bytePath, std::string& rel) {
  if (g_rootCount.load(std::memory_order_relaxed) == 0) return nullptr;
  Registry& reg = Roots();
  std::shared_ptr<GuardedRootEntry> best;
  {
    std::shared_lock lock(reg.mutex);
    for (const auto& e : reg.roots) {
      const std::string& key = e->key;
      if (bytePath.size() <= key.size() + 1 || bytePath.compare(0, key.size(), key) != 0 || bytePath[key.size()] != '/')
        continue;
      if (!best || key.size() > best->key.size()) best = e;
    }
  }
  if (!best) return nullptr;
  size_t from = best->key.size();
  while (from < bytePath.size() && bytePath[from] == '/') ++from;
  size_t to = bytePath.size();
  while (to > from && bytePath[to - 1] == '/') --to;
  if (from >= to) return nullptr;      // the root itself
  if (best->Fd() < 0) return nullptr;  // not there (yet): nothing below it to guard
  rel.assign(bytePath, from, to - from);
  return best;
}

}  // namespace

GuardedRoot::GuardedRoot(const std::wstring& root) {
  if (root.empty()) return;
  auto e = std::make_shared<GuardedRootEntry>();
  e->key = WideToBytes(root);
  while (!e->key.empty() && e->key.back() == '/') e->key.pop_back();
  (void)e->Fd();
  Registry& reg = Roots();
  std::unique_lock lock(reg.mutex);
  reg.roots.push_back(e);
  g_rootCount.fetch_add(1, std::memory_order_relaxed);
  entry_ = std::move(e);
}

GuardedRoot::~GuardedRoot() {
  if (!entry_) return;
  Registry& reg = Roots();
  std::unique_lock lock(reg.mutex);
  for (auto it = reg.roots.begin(); it != reg.roots.end(); ++it) {
    if (*it == entry_) {
      reg.roots.erase(it);
      g_rootCount.fetch_sub(1, std::memory_order_relaxed);
      break;
    }
  }
}

void ForceBeneathWalk(bool walk) { g_forceWalk.store(walk, std::memory_order_relaxed); }

int OpenNoFollow(const std::wstring& path, int flags, unsigned mode) {
  const std::string bytes = WideToBytes(path);
  if ((flags & O_ACCMODE) == O_RDONLY && !(flags & O_CREAT)) return beneath::OpenForReading(bytes, flags | O_NOFOLLOW);
  return beneath::Open(bytes, flags | O_NOFOLLOW, static_cast<mode_t>(mode));
}

namespace beneath {

bool Below(const std::string& bytePath) {
  std::string rel;
  return Find(bytePath, rel) != nullptr;
}

At::~At() {
  if (owned_) ::close(dir_);
}

bool At::Resolve(const std::string& bytePath) {
  if (owned_) ::close(dir_);
  owned_ = false;
  dir_ = AT_FDCWD;
  guarded_ = false;
  std::string rel;
  root_ = Find(bytePath, rel);
  if (!root_) {
    name_ = bytePath.c_str();
    return true;
  }
  guarded_ = true;
  const size_t slash = rel.find_last_of('/');
  leaf_ = slash == std::string::npos ? rel : rel.substr(slash + 1);
  name_ = leaf_.c_str();
  if (leaf_ == "..") {
    errno = EXDEV;
    return false;
  }
  const int root = root_->Fd();
  if (slash == std::string::npos) {
    dir_ = root;
    return true;
  }
  const int fd = OpenRel(root, rel.substr(0, slash), O_PATH | O_DIRECTORY, 0);
  if (fd < 0) return false;
  dir_ = fd;
  owned_ = true;
  return true;
}

int Open(const std::string& bytePath, int flags, mode_t mode) {
  At at;
  if (!at.Resolve(bytePath)) return -1;
  int fd;
  do {
    fd = at.guarded() ? ::openat(at.dir(), at.name(), flags | O_NOFOLLOW, mode) : ::open(at.name(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0 && at.guarded() && errno == ENOTDIR && (flags & O_DIRECTORY) && IsLinkAt(at.dir(), at.name())) {
    errno = ELOOP;
  }
  return fd;
}

int OpenForReading(const std::string& bytePath, int flags) {
  std::string rel;
  const std::shared_ptr<GuardedRootEntry> root = Find(bytePath, rel);
  if (!root) {
    int fd;
    do {
      fd = ::open(bytePath.c_str(), flags);
    } while (fd < 0 && errno == EINTR);
    return fd;
  }
  if (rel == ".." || rel.ends_with("/..")) {
    errno = EXDEV;
    return -1;
  }
  return OpenRel(root->Fd(), rel, flags | O_NOFOLLOW, 0);
}

int Lstat(const std::string& bytePath, struct stat& st) {
  At at;
  if (!at.Resolve(bytePath)) return -1;
  return at.guarded() ? ::fstatat(at.dir(), at.name(), &st, AT_SYMLINK_NOFOLLOW) : ::lstat(at.name(), &st);
}

int Stat(const std::string& bytePath, struct stat& st) {
  At at;
  if (!at.Resolve(bytePath)) return -1;
  return at.guarded() ? ::fstatat(at.dir(), at.name(), &st, AT_SYMLINK_NOFOLLOW) : ::stat(at.name(), &st);
}

int Unlink(const std::string& bytePath, int flags) {
  At at;
  if (!at.Resolve(bytePath)) return -1;
  if (at.guarded()) return ::unlinkat(at.dir(), at.name(), flags);
  return flags & AT_REMOVEDIR ? ::rmdir(at.name()) : ::unlink(at.name());
}

int Mkdir(const std::string& bytePath, mode_t mode) {
  At at;
  if (!at.Resolve(bytePath)) return -1;
  return at.guarded() ? ::mkdirat(at.dir(), at.name(), mode) : ::mkdir(at.name(), mode);
}

namespace {

// The folder part of a path, for telling two paths in one folder.
std::string_view FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string_view() : std::string_view(path).substr(0, slash);
}

}  // namespace

int Rename(const std::string& from, const std::string& to, unsigned flags) {
  At a, b;
  if (!a.Resolve(from)) return -1;
  // A scratch file put in place beside its target: one folder, resolved once.
  if (a.guarded() && FolderOf(from) == FolderOf(to) && !FolderOf(from).empty()) {
    const std::string_view leaf = std::string_view(to).substr(FolderOf(to).size() + 1);
    if (leaf.empty() || leaf == "." || leaf == "..") {
      errno = EINVAL;
      return -1;
    }
    const std::string name(leaf);
    return flags == 0 ? ::renameat(a.dir(), a.name(), a.dir(), name.c_str())
                      : ::renameat2(a.dir(), a.name(), a.dir(), name.c_str(), flags);
  }
  if (!b.Resolve(to)) return -1;
  if (!a.guarded() && !b.guarded() && flags == 0) return ::rename(from.c_str(), to.c_str());
  if (flags == 0) return ::renameat(a.dir(), a.name(), b.dir(), b.name());
  return ::renameat2(a.dir(), a.name(), b.dir(), b.name(), flags);
}

int Link(const std::string& from, const std::string& to) {
  At a, b;
  if (!a.Resolve(from) || !b.Resolve(to)) return -1;
  if (!a.guarded() && !b.guarded()) return ::link(from.c_str(), to.c_str());
  return ::linkat(a.dir(), a.name(), b.dir(), b.name(), 0);
}

int Symlink(const char* linkTarget, const std::string& bytePath) {
  At at;
  if (!at.Resolve(bytePath)) return -1;
  return at.guarded() ? ::symlinkat(linkTarget, at.dir(), at.name()) : ::symlink(linkTarget, at.name());
}

int Mknod(const std::string& bytePath, mode_t mode, dev_t dev) {
  At at;
  if (!at.Resolve(bytePath)) return -1;
  return at.guarded() ? ::mknodat(at.dir(), at.name(), mode, dev) : ::mknod(at.name(), mode, dev);
}

ssize_t Readlink(const std::string& bytePath, char* buf, size_t size) {
  At at;
  if (!at.Resolve(bytePath)) return -1;
  return at.guarded() ? ::readlinkat(at.dir(), at.name(), buf, size) : ::readlink(at.name(), buf, size);
}

int Utimens(const std::string& bytePath, const struct timespec times[2]) {
  At at;
  if (!at.Resolve(bytePath)) return -1;
  return ::utimensat(at.dir(), at.name(), times, AT_SYMLINK_NOFOLLOW);
}

int Chmod(const std::string& bytePath, mode_t mode) {
  At at;
  if (!at.Resolve(bytePath)) return -1;
  if (!at.guarded()) return ::chmod(at.name(), mode);
  // The folder is reached without links; the entry itself is looked at
  // first, as chmod would follow a link there.
  if (IsLinkAt(at.dir(), at.name())) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return ::fchmodat(at.dir(), at.name(), mode, 0);
}

}  // namespace beneath
}  // namespace kv::os
