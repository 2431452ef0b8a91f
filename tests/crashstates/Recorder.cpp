/*
 * Records the file system calls made below one root folder as an ordered list of operations, while
 * keeping an in-memory image of what that folder holds after each of them. StartRecording scans
 * the root into the first image and arms the recorder. The kvcs_on_ functions then turn finished
 * calls into Ops, and StopRecording hands back both images and the list. Calls that change or
 * flush files meet in Add, which runs Apply on the live image before logging the Op, so the first
 * image plus the logged Ops gives the last one. Scan, Materialize and CompareImages move an image
 * from disk, to disk, and against another image. All recording state sits in one shared object
 * behind a recursive mutex that the hook functions expect their caller to hold.
 */
#include "crashstates/Recorder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include "crashstates/RecorderHooks.h"

namespace kvcs {

namespace {

namespace fs = std::filesystem;

// Kept distinct from -1, which means "not known". Tests for id < 0 drop both, while tests for -1
// alone let the root through, as flushes need.
constexpr int kRootInode = -2;  // the root folder itself, which no image names

// Strictly below: a folder is not under itself, and the check for a slash keeps /a/bc from
// counting as under /a/b. The size test comes first so that the index is in range.
bool Under(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

// Lexically: no empty or "." components, ".." taken back, no trailing slash.
std::string Normal(const std::string& path) {
  std::vector<std::string> parts;
  size_t at = 0;
  // The <= lets the last component through: when no slash is left, slash becomes path.size() and
  // the next start lies one past it, which ends the loop. For example, /a/./b/../c/ gives the
  // parts a and c, hence /a/c.
  while (at <= path.size()) {
    size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    std::string part = path.substr(at, slash - at);
    if (part == "..") {
      // A ".." at the top has nothing to take back and is dropped, as the kernel does at "/".
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(std::move(part));
    }
    at = slash + 1;
  }
  std::string out;
  for (const auto& p : parts) out += "/" + p;
  return out.empty() ? "/" : out;
}

struct Recording {
  std::recursive_mutex mutex;
  std::atomic<bool> armed{false};
  std::string root;
  Image initial;
  // The state after the last logged operation; new ids and name lookups come from here, not from
  // the disk.
  Image image;
  std::vector<Op> ops;
  std::unordered_map<int, int> fdInode;         // descriptors of files below the root
  std::unordered_map<int, std::string> fdPath;  // every descriptor opened while recording
};

Recording& Rec() {
  static Recording* r = new Recording;  // never destroyed: calls may come during exit
  return *r;
}

// Makes a path absolute the way the *at calls do: an absolute path ignores dirfd, otherwise the
// base is the working folder, the path recorded when dirfd was opened, or the /proc link for a
// descriptor opened before recording. A null path gives the base itself. The result is only
// normalised as text, so symlinks in it are not followed.
std::string Resolve(int dirfd, const char* path) {
  Recording& r = Rec();
  std::string p = path ? path : "";
  if (!p.empty() && p[0] == '/') return Normal(p);
  std::string base;
  if (dirfd == AT_FDCWD) {
    char buf[4096];
    base = ::getcwd(buf, sizeof buf) ? buf : "/";
  } else if (auto it = r.fdPath.find(dirfd); it != r.fdPath.end()) {
    base = it->second;
  } else {
    char buf[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(dirfd);
    // readlink adds no terminator, so the string is built from the returned length.
    ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
    base = n > 0 ? std::string(buf, static_cast<size_t>(n)) : "/";
  }
  return Normal(base + "/" + p);
}

// The path relative to the root; false when it lies outside. The root itself is "".
bool Rel(const std::string& abs, std::string& rel) {
  const std::string& root = Rec().root;
  if (abs == root) {
    rel.clear();
    return true;
  }
  if (!Under(abs, root)) return false;
  rel = abs.substr(root.size() + 1);
  return true;
}

// Gives kRootInode for the root, -1 for a name the image does not have, and otherwise an index
// into image.inodes.
int Lookup(const std::string& rel) {
  if (rel.empty()) return kRootInode;
  auto it = Rec().image.names.find(rel);
  return it == Rec().image.names.end() ? -1 : it->second;
}

// The one way into the log. Applying comes first because op is moved into the list afterwards, and
// because NextId and Lookup must see the effect before the next call is recorded. If Apply throws,
// nothing is logged.
void Add(Op op, const char* call) {
  Recording& r = Rec();
  op.call = call;
  Apply(r.image, op);
  r.ops.push_back(std::move(op));
}

bool StatFd(int fd, struct stat& st) { return ::fstat(fd, &st) == 0; }

bool StatPath(const std::string& abs, struct stat& st) { return ::lstat(abs.c_str(), &st) == 0; }

// The bytes a kernel-side copy wrote, read back through a descriptor of our
// own (the engine's is open for writing only).
std::string ReadBack(int fd, uint64_t at, size_t n) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  // Opening the /proc link makes a fresh open of the same file, so it works even after the name
  // was removed, and the traced descriptor keeps its own access mode and position.
  const int in = static_cast<int>(::syscall(SYS_openat, AT_FDCWD, link.c_str(), O_RDONLY | O_CLOEXEC));
  if (in < 0) throw std::runtime_error("cannot read back " + link);
  std::string data(n, '\0');
  size_t got = 0;
  while (got < n) {
    ssize_t k = ::pread(in, data.data() + got, n - got, static_cast<off_t>(at + got));
    if (k <= 0) break;
    got += static_cast<size_t>(k);
  }
  ::syscall(SYS_close, in);
  // A read that ends early leaves fewer than n bytes; the result is cut to what was read rather
  // than padded with zeros.
  data.resize(got);
  return data;
}

// Removes a name and all names below it. Names are sorted, so everything starting with "path/" is
// one contiguous run from lower_bound, and a sibling such as "pathx" is not touched. The inodes
// stay in the table.
void EraseTree(Image& image, const std::string& path) {
  image.names.erase(path);
  const std::string prefix = path + "/";
  for (auto it = image.names.lower_bound(prefix); it != image.names.end() && it->first.rfind(prefix, 0) == 0;) {
    it = image.names.erase(it);
  }
}

// Cuts a subtree out, keyed by what follows path: for "d" holding "d/x" the keys are "" and "/x".
// PutTree can then append them to another path, so "e" yields "e" and "e/x".
std::map<std::string, int> TakeTree(Image& image, const std::string& path) {
  std::map<std::string, int> taken;
  if (auto it = image.names.find(path); it != image.names.end()) taken[""] = it->second;
  const std::string prefix = path + "/";
  for (auto it = image.names.lower_bound(prefix); it != image.names.end() && it->first.rfind(prefix, 0) == 0; ++it) {
    taken[it->first.substr(path.size())] = it->second;
  }
  EraseTree(image, path);
  return taken;
}

void PutTree(Image& image, const std::string& path, const std::map<std::string, int>& tree) {
  for (const auto& [suffix, id] : tree) image.names[path + suffix] = id;
}

// Grows the table if needed and resets the slot to a blank inode. Growing may move the table, so
// references to inodes taken earlier must not be used afterwards.
Inode& NewInode(Image& image, int id) {
  if (static_cast<int>(image.inodes.size()) <= id) image.inodes.resize(static_cast<size_t>(id) + 1);
  image.inodes[static_cast<size_t>(id)] = Inode{};
  return image.inodes[static_cast<size_t>(id)];
}

}  // namespace

// Carries out one operation on an image, without touching the disk. It depends only on its two
// arguments, so a list of Ops can be replayed in order on a copy of the initial image. An inode id
// or a link source the image does not have makes at() throw.
void Apply(Image& image, const Op& op) {
  auto inode = [&]() -> Inode& { return image.inodes.at(static_cast<size_t>(op.inode)); };
  switch (op.kind) {
    case Kind::Create:
    case Kind::Mkdir:
    case Kind::Symlink: {
      Inode& n = NewInode(image, op.inode);
      n.type = op.kind == Kind::Create ? 'f' : op.kind == Kind::Mkdir ? 'd' : 'l';
      n.mode = op.mode;
      n.mtime = op.mtime;
      if (op.kind == Kind::Symlink) n.data = op.data;
      image.names[op.path] = op.inode;
      break;
    }
    case Kind::Rename: {
      if (op.path == op.path2) break;
      // The source is lifted out before the target's tree is erased, then put down under the new
      // name. Whatever the target held loses its name, as when rename replaces a file.
      auto moved = TakeTree(image, op.path);
      EraseTree(image, op.path2);
      PutTree(image, op.path2, moved);
      break;
    }
    case Kind::Exchange: {
      // Both trees are taken before either is put back; otherwise the second take would pick up
      // the first tree and lose the other.
      auto a = TakeTree(image, op.path);
      auto b = TakeTree(image, op.path2);
      PutTree(image, op.path2, a);
      PutTree(image, op.path, b);
      break;
    }
    case Kind::Unlink:
    case Kind::Rmdir:
      // Only the name goes. The inode keeps its slot, so ids stay stable, other hard links still
      // work, and writes through a descriptor that is still open have a place to go.
      image.names.erase(op.path);
      break;
    case Kind::Link:
      image.names[op.path2] = image.names.at(op.path);
      break;
    case Kind::SetAttr:
      inode().mode = op.mode;
      inode().mtime = op.mtime;
      break;
    case Kind::Write: {
      std::string& d = inode().data;
      // A write past the end first fills the gap with zeros, as a sparse file reads: with 3 bytes
      // of data, 2 bytes at offset 5 make the size 7 and leave bytes 3 and 4 zero.
      if (d.size() < op.offset + op.data.size()) d.resize(op.offset + op.data.size(), '\0');
      d.replace(op.offset, op.data.size(), op.data);
      inode().mtime = op.mtime;
      break;
    }
    case Kind::Truncate:
      inode().data.resize(op.offset, '\0');
      inode().mtime = op.mtime;
      break;
    // Flushes change no content, so the image stays as it is; they count only by their place in
    // the list.
    case Kind::Fsync:
    case Kind::Fdatasync:
    case Kind::Syncfs:
    case Kind::SyncRange:
      break;
  }
}

// Reads a folder into an image. The root must have no trailing slash, since relative names are cut
// at root.size() + 1. A root that does not exist gives an empty image, and the root itself gets no
// name.
Image Scan(const std::string& root) {
  Image image;
  std::map<std::pair<dev_t, ino_t>, int> seen;
  if (!fs::exists(root)) return image;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string abs = it->path().string();
    struct stat st;
    if (::lstat(abs.c_str(), &st) != 0) continue;
    const std::string rel = abs.substr(root.size() + 1);
    auto key = std::make_pair(st.st_dev, st.st_ino);
    // A second name for the same device and inode number is a hard link: it shares the first one's
    // id, so a later write through either name shows under both.
    if (auto s = seen.find(key); s != seen.end() && !S_ISDIR(st.st_mode)) {
      image.names[rel] = s->second;
      continue;
    }
    const int id = static_cast<int>(image.inodes.size());
    Inode& n = image.inodes.emplace_back();
    n.mode = st.st_mode & 07777;
    n.mtime = st.st_mtim;
    if (S_ISDIR(st.st_mode)) {
      n.type = 'd';
    } else if (S_ISLNK(st.st_mode)) {
      n.type = 'l';
      n.data = fs::read_symlink(it->path()).string();
    } else if (S_ISREG(st.st_mode)) {
      n.type = 'f';
      std::string data(static_cast<size_t>(st.st_size), '\0');
      const int fd = ::open(abs.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) throw std::runtime_error("cannot read " + abs);
      size_t got = 0;
      while (got < data.size()) {
        ssize_t k = ::read(fd, data.data() + got, data.size() - got);
        if (k <= 0) break;
        got += static_cast<size_t>(k);
      }
      ::close(fd);
      data.resize(got);
      n.data = std::move(data);
    } else {
      // Sockets, pipes and devices are not modelled. Dropping the inode just added frees its id
      // for the next entry, and n must not be used after this.
      image.inodes.pop_back();
      continue;
    }
    seen[key] = id;
    image.names[rel] = id;
  }
  return image;
}

// Makes the folder on disk match the image: empties root, creates every name, then sets modes and
// times. Creation or write failures throw and may leave the folder half built.
void Materialize(const Image& image, const std::string& root) {
  fs::create_directories(root);
  for (const auto& e : fs::directory_iterator(root)) {
    // Read-only folders would keep their entries from being removed.
    for (auto it = fs::recursive_directory_iterator(e.path()); it != fs::recursive_directory_iterator(); ++it) {
      std::error_code ec;
      if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
    }
    fs::remove_all(e.path());
  }
  std::map<int, std::string> written;
  // Sorted order puts a folder before its entries ("a" sorts before "a/b"), so each parent exists
  // by the time it is needed.
  for (const auto& [rel, id] : image.names) {
    const Inode& n = image.inodes.at(static_cast<size_t>(id));
    const std::string abs = root + "/" + rel;
    if (n.type == 'd') {
      // Created with 0700 whatever the image says, since a read-only folder would refuse its own
      // entries; the real mode is set in the last pass.
      if (::mkdir(abs.c_str(), 0700) != 0) throw std::runtime_error("cannot create " + abs);
    } else if (n.type == 'l') {
      // A link's data is its target text, written back as it is, even if the target does not
      // exist.
      if (::symlink(n.data.c_str(), abs.c_str()) != 0) throw std::runtime_error("cannot link " + abs);
    } else if (auto w = written.find(id); w != written.end()) {
      // This id already has a file on disk, so the further name becomes a hard link to it instead
      // of a copy.
      if (::link(w->second.c_str(), abs.c_str()) != 0) throw std::runtime_error("cannot link " + abs);
    } else {
      const int fd = ::open(abs.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0) throw std::runtime_error("cannot create " + abs);
      size_t done = 0;
      while (done < n.data.size()) {
        ssize_t k = ::write(fd, n.data.data() + done, n.data.size() - done);
        if (k <= 0) throw std::runtime_error("cannot write " + abs);
        done += static_cast<size_t>(k);
      }
      ::close(fd);
      written[id] = abs;
    }
  }
  // Modes and times last, the folders' after their entries, deepest first.
  for (auto it = image.names.rbegin(); it != image.names.rend(); ++it) {
    const Inode& n = image.inodes.at(static_cast<size_t>(it->second));
    // chmod follows symlinks and would change the target's mode instead.
    if (n.type == 'l') continue;
    const std::string abs = root + "/" + it->first;
    ::chmod(abs.c_str(), n.mode);
    // An image holds no access time, so the modification time is used for both. The reverse walk
    // matters here: creating an entry changes its folder's time, and a folder that loses its
    // search permission would shut out the entries below it.
    struct timespec times[2] = {n.mtime, n.mtime};
    ::utimensat(AT_FDCWD, abs.c_str(), times, AT_SYMLINK_NOFOLLOW);
  }
}

// Lists the differences as text, empty when none are found. Each wanted name reports only its
// first difference, in the order kind, content, mode, time. Ids are not compared, because two
// images may number the same files differently.
std::string CompareImages(const Image& got, const Image& want, bool withTimes) {
  std::string out;
  auto inode = [](const Image& im, int id) -> const Inode& { return im.inodes.at(static_cast<size_t>(id)); };
  for (const auto& [rel, id] : want.names) {
    auto it = got.names.find(rel);
    if (it == got.names.end()) {
      out += "missing " + rel + "; ";
      continue;
    }
    const Inode& w = inode(want, id);
    const Inode& g = inode(got, it->second);
    if (w.type != g.type)
      out += "kind of " + rel + "; ";
    else if (w.type != 'd' && w.data != g.data) {
      // Sizes come as got, then wanted, so equal sizes here mean the bytes themselves differ.
      out += "content of " + rel + " (" + std::to_string(g.data.size()) + " vs " + std::to_string(w.data.size()) +
             " bytes); ";
    } else if (w.type != 'l' && w.mode != g.mode) {
      out += "mode of " + rel + "; ";
    } else if (withTimes && w.type == 'f' && (w.mtime.tv_sec != g.mtime.tv_sec || w.mtime.tv_nsec != g.mtime.tv_nsec)) {
      out += "time of " + rel + "; ";
    }
  }
  for (const auto& [rel, id] : got.names) {
    if (!want.names.count(rel)) out += "extra " + rel + "; ";
  }
  return out;
}

// Any earlier recording is discarded. Writes through descriptors opened before this call are not
// recorded, because the descriptor tables start empty.
void StartRecording(const std::string& root) {
  Recording& r = Rec();
  std::lock_guard lock(r.mutex);
  r.root = Normal(root);
  r.initial = Scan(r.root);
  r.image = r.initial;
  r.ops.clear();
  r.fdInode.clear();
  r.fdPath.clear();
  // Arming comes last, once the scan and the tables are complete.
  r.armed.store(true);
}

// Disarms, then moves the images and the list out, so a recording can be collected once; the next
// StartRecording fills these fields again.
std::vector<Op> StopRecording(Image& initial, Image& final) {
  Recording& r = Rec();
  std::lock_guard lock(r.mutex);
  r.armed.store(false);
  initial = std::move(r.initial);
  final = std::move(r.image);
  r.fdInode.clear();
  r.fdPath.clear();
  // The list is a member, not a local, so without the move it would be copied.
  return std::move(r.ops);
}

// Gives one line for reports, such as "pwrite log @4096 512 bytes".
std::string Describe(const Op& op) {
  std::string s = op.call + " ";
  switch (op.kind) {
    case Kind::Rename:
    case Kind::Exchange:
    case Kind::Link:
      return s + op.path + " -> " + op.path2;
    case Kind::Write:
      return s + op.path + " @" + std::to_string(op.offset) + " " + std::to_string(op.data.size()) + " bytes";
    case Kind::Truncate:
      return s + op.path + " to " + std::to_string(op.offset);
    case Kind::Syncfs:
      return s + "(the file system)";
    default:
      return s + op.path;
  }
}

}  // namespace kvcs

using namespace kvcs;

namespace {

// The name of an inode in the recorder's image, for reports.
std::string NameOf(int id) {
  if (id == kRootInode) return ".";
  for (const auto& [rel, n] : Rec().image.names) {
    if (n == id) return rel;
  }
  return "(unnamed)";
}

// Gives -1 for a descriptor that is not tracked, but kRootInode for one opened on the root itself.
int FdInode(int fd) {
  auto it = Rec().fdInode.find(fd);
  return it == Rec().fdInode.end() ? -1 : it->second;
}

// Ids are handed out by table size, so the Op using one must go through Add before the next is
// asked for; otherwise two new files would share an id.
int NextId() { return static_cast<int>(Rec().image.inodes.size()); }

}  // namespace

extern "C" {

// Read without the lock, so it is a cheap first test; kvcs_on_open checks the flag again.
int kvcs_armed(void) { return Rec().armed.load(std::memory_order_relaxed) ? 1 : 0; }
// The handlers below take no lock themselves, so the caller must hold this one around them. The
// mutex is recursive, so a thread already holding it may take it again.
void kvcs_lock(void) { Rec().mutex.lock(); }
void kvcs_unlock(void) { Rec().mutex.unlock(); }

// Runs after a successful open, with the new descriptor. It logs a Create for a name the image
// lacks, a Truncate when existing content was cut, and nothing for a plain open, but ties the
// descriptor to its inode in all three cases.
void kvcs_on_open(int dirfd, const char* path, int flags, int fd) {
  Recording& r = Rec();
  if (!r.armed) return;
  const std::string abs = Resolve(dirfd, path);
  // Stored even for paths outside the root, because a later *at call may use this descriptor as
  // its base.
  r.fdPath[fd] = abs;
  std::string rel;
  if (!Rel(abs, rel)) return;
  int id = Lookup(rel);
  if (id == -1) {
    // O_CREAT alone does not prove that the file is new; the missing name in the image does.
    // Without the flag, an unknown name is left untracked.
    if (!(flags & O_CREAT)) return;
    struct stat st;
    if (!StatFd(fd, st)) return;
    Op op;
    op.kind = Kind::Create;
    op.inode = NextId();
    op.path = rel;
    // Taken from the file, not from the call's argument, so the umask is already applied.
    op.mode = st.st_mode & 07777;
    op.mtime = st.st_mtim;
    id = op.inode;
    Add(std::move(op), "open(O_CREAT)");
  } else if ((flags & O_TRUNC) && id >= 0 && r.image.inodes[static_cast<size_t>(id)].type == 'f' &&
             (flags & O_ACCMODE) != O_RDONLY) {
    struct stat st;
    Op op;
    op.kind = Kind::Truncate;
    op.inode = id;
    op.path = rel;
    op.offset = 0;
    if (StatFd(fd, st)) op.mtime = st.st_mtim;
    Add(std::move(op), "open(O_TRUNC)");
  }
  r.fdInode[fd] = id;
}

// The kernel reuses descriptor numbers, so a stale entry would credit later writes to the wrong
// file. Numbers that are not in the tables are ignored.
void kvcs_on_close(int fd) {
  Rec().fdInode.erase(fd);
  Rec().fdPath.erase(fd);
}

}  // extern "C"

namespace {

// data: the bytes, or null when the kernel copied them (read back from the file).
void RecordWrite(int fd, const void* data, size_t n, int64_t at, const char* call) {
  const int id = FdInode(fd);
  // Covers untracked descriptors as well as the root folder.
  if (id < 0) return;
  Op op;
  op.kind = Kind::Write;
  op.inode = id;
  op.path = NameOf(id);
  // A negative at means the write used the file position, which has already moved on: 10 bytes
  // that leave it at 110 began at 100. This also finds the true place of an appending write. So n
  // must be the count really written, and the position must not have moved since.
  op.offset = at >= 0 ? static_cast<uint64_t>(at) : static_cast<uint64_t>(::lseek(fd, 0, SEEK_CUR)) - n;
  if (data)
    op.data.assign(static_cast<const char*>(data), n);
  else
    op.data = ReadBack(fd, op.offset, n);
  struct stat st;
  if (StatFd(fd, st)) op.mtime = st.st_mtim;
  Add(std::move(op), call);
}

// The file a call names by path or by descriptor, and its state after the
// call; -1 when it lies outside the root.
int Target(int fd, int dirfd, const char* path, struct stat& st) {
  if (path) {
    const std::string abs = Resolve(dirfd, path);
    std::string rel;
    if (!Rel(abs, rel) || !StatPath(abs, st)) return -1;
    return Lookup(rel);
  }
  return StatFd(fd, st) ? FdInode(fd) : -1;
}

// A new folder or link; data: a link's target.
void RecordNew(Kind kind, int dirfd, const char* path, const std::string& data, const char* call) {
  const std::string abs = Resolve(dirfd, path);
  std::string rel;
  if (!Rel(abs, rel)) return;
  // Zeroed so that mode and time are 0, not garbage, if the lstat below fails.
  struct stat st {};
  StatPath(abs, st);
  Op op;
  op.kind = kind;
  op.inode = NextId();
  op.path = rel;
  op.data = data;
  op.mode = st.st_mode & 07777;
  op.mtime = st.st_mtim;
  Add(std::move(op), call);
}

// A rename, exchange or hard link.
void RecordTwoNames(Kind kind, int fromDir, const char* from, int toDir, const char* to, const char* call) {
  std::string a, b;
  const bool inA = Rel(Resolve(fromDir, from), a);
  const bool inB = Rel(Resolve(toDir, to), b);
  if (!inA && !inB) return;
  // The image knows nothing about files outside the root, so a move in or out could not be
  // replayed; stopping is better than a wrong log. Calls with both names outside are simply
  // ignored.
  if (inA != inB) throw std::runtime_error(std::string(call) + " across the recorded root is not modelled");
  Op op;
  op.kind = kind;
  // Looked up before Add, since applying the operation may take the name away.
  op.inode = Lookup(a);
  op.path = a;
  op.path2 = b;
  Add(std::move(op), call);
}

}  // namespace

extern "C" {

// A negative at stands for a plain write at the current file position.
void kvcs_on_write(int fd, const void* data, size_t n, int64_t at) {
  RecordWrite(fd, data, n, at, at >= 0 ? "pwrite" : "write");
}

void kvcs_on_copied(int fd, size_t n, int64_t at) { RecordWrite(fd, nullptr, n, at, "copy_file_range"); }

void kvcs_on_truncate(int fd, int dirfd, const char* path, int64_t length) {
  struct stat st {};
  const int id = Target(fd, dirfd, path, st);
  if (id < 0) return;
  Op op;
  op.kind = Kind::Truncate;
  op.inode = id;
  op.path = NameOf(id);
  op.offset = static_cast<uint64_t>(length);
  op.mtime = st.st_mtim;
  Add(std::move(op), path ? "truncate" : "ftruncate");
}

// An allocation is logged only if it grows the file, and then as a truncate to the new end. With
// 100 bytes, allocating 100 at offset 50 logs a truncate to 150, while 80 at offset 0 logs
// nothing.
void kvcs_on_fallocate(int fd, int mode, int64_t at, int64_t length) {
  const int id = FdInode(fd);
  if (id < 0 || mode != 0) return;  // only a plain allocation can change the size
  const uint64_t end = static_cast<uint64_t>(at + length);
  if (end <= Rec().image.inodes[static_cast<size_t>(id)].data.size()) return;
  kvcs_on_truncate(fd, AT_FDCWD, nullptr, static_cast<int64_t>(end));
}

void kvcs_on_rename(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
  // Only the exchange flag changes the effect on the image; with other flags a completed call is
  // recorded as a plain rename.
  RecordTwoNames((flags & RENAME_EXCHANGE) ? Kind::Exchange : Kind::Rename, fromDir, from, toDir, to,
                 flags ? "renameat2" : "rename");
}

void kvcs_on_unlink(int dirfd, const char* path, int flags) {
  std::string rel;
  if (!Rel(Resolve(dirfd, path), rel)) return;
  Op op;
  op.kind = (flags & AT_REMOVEDIR) ? Kind::Rmdir : Kind::Unlink;
  // The id is kept in the Op because the name no longer leads to it once the Op is applied.
  op.inode = Lookup(rel);
  op.path = rel;
  Add(std::move(op), (flags & AT_REMOVEDIR) ? "rmdir" : "unlink");
}

void kvcs_on_mkdir(int dirfd, const char* path) { RecordNew(Kind::Mkdir, dirfd, path, "", "mkdir"); }

void kvcs_on_link(int fromDir, const char* from, int toDir, const char* to) {
  RecordTwoNames(Kind::Link, fromDir, from, toDir, to, "link");
}

void kvcs_on_symlink(const char* target, int dirfd, const char* path) {
  RecordNew(Kind::Symlink, dirfd, path, target, "symlink");
}

// Mode and time are both read after the call and logged together, so one kind of Op serves chmod
// and utimensat alike.
void kvcs_on_attr(int fd, int dirfd, const char* path, int flags) {
  (void)flags;
  struct stat st {};
  const int id = Target(fd, dirfd, path, st);
  if (id < 0) return;
  Op op;
  op.kind = Kind::SetAttr;
  op.inode = id;
  op.path = NameOf(id);
  op.mode = st.st_mode & 07777;
  op.mtime = st.st_mtim;
  Add(std::move(op), path ? "chmod/utimensat" : "fchmod/futimens");
}

void kvcs_on_flush(int fd, int kind) {
  Op op;
  if (kind == KVCS_SYNCFS) {
    // One file system holds the whole root, so every syncfs there covers it.
    op.kind = Kind::Syncfs;
    Add(std::move(op), fd < 0 ? "sync" : "syncfs");
    return;
  }
  const int id = FdInode(fd);
  // Tests for -1 alone, so a flush of the root folder is kept.
  if (id == -1) return;
  op.inode = id;
  op.path = NameOf(id);
  // The root is tested first because its id is negative and must not be used as an index.
  op.onFolder = id == kRootInode || Rec().image.inodes[static_cast<size_t>(id)].type == 'd';
  op.kind = kind == KVCS_FSYNC ? Kind::Fsync : kind == KVCS_FDATASYNC ? Kind::Fdatasync : Kind::SyncRange;
  Add(std::move(op), kind == KVCS_FSYNC ? "fsync" : kind == KVCS_FDATASYNC ? "fdatasync" : "sync_file_range");
}

}  // extern "C"
