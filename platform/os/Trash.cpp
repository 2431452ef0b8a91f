#include "platform/os/Trash.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>

#include "platform/os/BeneathAt.h"
#include "platform/os/Encoding.h"
#include "platform/os/Error.h"
#include "platform/os/FaultInjection.h"
#include "platform/os/FileSystemKinds.h"
#include "platform/os/KnownFolders.h"

namespace kv::os {

namespace {

constexpr size_t kNameMax = 255;
constexpr std::string_view kInfoSuffix = ".trashinfo";
// Candidates "name", "name.2" ... before the trash is taken as unusable.
constexpr unsigned kMaxCandidates = 10000;

// A descriptor closed when it goes; closing keeps errno for the caller.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(Fd&& other) noexcept : fd_(other.Release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  int Release() {
    const int f = fd_;
    fd_ = -1;
    return f;
  }
  void Reset(int fd = -1) {
    if (fd_ >= 0) {
      const int saved = errno;
      ::close(fd_);
      errno = saved;
    }
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

Fd OpenFolder(int at, const char* name, int extra = 0) {
  return Fd(::openat(at, name, O_PATH | O_DIRECTORY | O_CLOEXEC | extra));
}

// Where a folder lies: its mount (where the kernel names it; two mounts of
// one file system are apart for a rename) and its identity.
struct Place {
  bool hasMount = false;
  uint64_t mount = 0;
  dev_t dev = 0;
  ino_t ino = 0;
};

bool PlaceOf(int fd, Place& place) {
  struct statx sx;
  if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_MNT_ID, &sx) == 0) {
    place.dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    place.ino = sx.stx_ino;
    place.hasMount = (sx.stx_mask & STATX_MNT_ID) != 0;
    place.mount = sx.stx_mnt_id;
    return true;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  place.dev = st.st_dev;
  place.ino = st.st_ino;
  place.hasMount = false;
  return true;
}

bool SameMount(const Place& a, const Place& b) {
  if (a.hasMount && b.hasMount) return a.mount == b.mount;
  return a.dev == b.dev;
}

// The path the kernel knows for a descriptor; empty when it has none to give.
std::string PathOfFd(int fd) {
  char link[48];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  std::string buf(PATH_MAX, '\0');
  const ssize_t n = ::readlink(link, buf.data(), buf.size());
  if (n <= 0 || static_cast<size_t>(n) >= buf.size()) return {};
  buf.resize(static_cast<size_t>(n));
  if (buf[0] != '/' || buf.ends_with(" (deleted)")) return {};
  return buf;
}

// Every missing folder of path made, 0700 as the program's folders under the
// XDG folders are. False with errno set when the last one is not a folder.
bool MakeFolders(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    (void)::mkdir(path.substr(0, slash).c_str(), 0700);
  }
  if (::mkdir(path.c_str(), 0700) == 0) return true;
  if (errno != EEXIST) return false;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  return true;
}

// at/name as a folder, made (0700) when missing, opened without following a
// link; with mustOwn only when it belongs to this user (a folder another
// user made in a shared place could be read by them).
Fd SubFolder(int at, const char* name, bool mustOwn) {
  if (::mkdirat(at, name, 0700) != 0 && errno != EEXIST) return Fd();
  Fd fd = OpenFolder(at, name, O_NOFOLLOW);
  if (!fd.ok() || !mustOwn) return fd;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || st.st_uid != ::geteuid()) {
    errno = EACCES;
    return Fd();
  }
  return fd;
}

struct TrashFolders {
  Fd files;
  Fd info;
  bool home = false;
  std::string top;  // the file system's top folder, for a relative Path (not the home trash)
};

bool FilesAndInfo(int trash, bool mustOwn, TrashFolders& out) {
  out.files = SubFolder(trash, "files", mustOwn);
  if (!out.files.ok()) return false;
  out.info = SubFolder(trash, "info", mustOwn);
  return out.info.ok();
}

// 1: the home trash holds entries of this mount (out filled); 0: it lies on
// another; -1: it should but cannot be made (errno set).
int HomeTrash(const Place& where, TrashFolders& out) {
  const std::string data = WideToBytes(DataHome());
  if (data.empty() || data[0] != '/') return 0;
  const std::string trashPath = data == "/" ? "/Trash" : data + "/Trash";
  // The nearest existing folder of the trash's path tells its mount before
  // anything is made there.
  std::string probe = trashPath;
  Fd nearest;
  for (;;) {
    nearest = OpenFolder(AT_FDCWD, probe.c_str());
    if (nearest.ok() || probe == "/") break;
    const size_t slash = probe.find_last_of('/');
    probe = slash == 0 ? std::string("/") : probe.substr(0, slash);
  }
  Place place;
  if (!nearest.ok() || !PlaceOf(nearest.get(), place) || !SameMount(place, where)) return 0;
  if (!MakeFolders(trashPath)) return -1;
  Fd trash = OpenFolder(AT_FDCWD, trashPath.c_str());
  if (!trash.ok()) return -1;
  if (!PlaceOf(trash.get(), place) || !SameMount(place, where)) return 0;  // the folder leads elsewhere
  if (!FilesAndInfo(trash.get(), false, out)) return -1;
  out.home = true;
  return 1;
}

// The top folder of the mount that holds folder: ".." from it while that
// stays on the same mount.
Fd MountTop(int folder, const Place& where) {
  Fd cur = OpenFolder(folder, ".");
  Place curPlace = where;
  for (int depth = 0; cur.ok() && depth < 4096; ++depth) {
    Fd up = OpenFolder(cur.get(), "..");
    Place upPlace;
    if (!up.ok() || !PlaceOf(up.get(), upPlace)) break;
    if (!SameMount(upPlace, where)) break;
    if (upPlace.dev == curPlace.dev && upPlace.ino == curPlace.ino) break;  // the process's root
    cur = std::move(up);
    curPlace = upPlace;
  }
  return cur;
}

// A mount of the system itself, or a pseudo file system: no trash folder is
// made at its top (on "/" it would sit beside /usr, for every user alike).
// /home is not among them: a shared /home is what a top trash is for.
bool IsSystemMount(int top) {
  static const char* const kSystemFolders[] = {
      "/",      "/bin",   "/boot", "/boot/efi",  "/dev",  "/efi",     "/etc",     "/lib",
      "/lib32", "/lib64", "/opt",  "/proc",      "/root", "/run",     "/sbin",    "/srv",
      "/sys",   "/tmp",   "/usr",  "/usr/local", "/var",  "/var/lib", "/var/log", "/var/tmp",
  };
  Place place;
  if (!PlaceOf(top, place)) return true;
  for (const char* folder : kSystemFolders) {
    struct stat st;
    if (::stat(folder, &st) == 0 && st.st_dev == place.dev && st.st_ino == place.ino) return true;
  }
  struct statfs fs;
  return ::fstatfs(top, &fs) != 0 || !PseudoFileSystemName(static_cast<int64_t>(fs.f_type)).empty();
}

// $top/.Trash/$uid when $top/.Trash is a sticky folder and not a link, else
// $top/.Trash-$uid; each only when it is this user's own.
bool TopTrash(int top, TrashFolders& out) {
  const std::string uid = std::to_string(::geteuid());
  Fd shared = OpenFolder(top, ".Trash", O_NOFOLLOW);
  struct stat st;
  if (shared.ok() && ::fstat(shared.get(), &st) == 0 && (st.st_mode & S_ISVTX)) {
    Fd own = SubFolder(shared.get(), uid.c_str(), true);
    if (own.ok() && FilesAndInfo(own.get(), true, out)) return true;
  }
  Fd own = SubFolder(top, (".Trash-" + uid).c_str(), true);
  return own.ok() && FilesAndInfo(own.get(), true, out);
}

// The n-th name tried in the trash for leaf: leaf, then leaf.2, leaf.3, ...,
// its stem cut (not inside a UTF-8 character) so that the name and its
// .trashinfo fit a file name.
std::string Candidate(const std::string& leaf, unsigned n) {
  const std::string suffix = n <= 1 ? std::string() : "." + std::to_string(n);
  const size_t room = kNameMax - kInfoSuffix.size() - suffix.size();
  std::string stem = leaf;
  if (stem.size() > room) {
    size_t cut = room;
    for (int i = 0; i < 3 && cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80; ++i) --cut;
    stem.resize(cut);
  }
  return stem + suffix;
}

std::string TrashInfoText(const std::string& path) {
  const std::time_t now = std::time(nullptr);
  struct tm local {};
  ::localtime_r(&now, &local);
  char date[64];
  std::snprintf(date, sizeof date, "%04d-%02d-%02dT%02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return "[Trash Info]\nPath=" + TrashInfoEscape(path) + "\nDeletionDate=" + date + "\n";
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string Absolute(const std::string& bytes) {
  if (!bytes.empty() && bytes[0] == '/') return bytes;
  std::string cwd(PATH_MAX, '\0');
  if (!::getcwd(cwd.data(), cwd.size())) return bytes;
  cwd.resize(std::char_traits<char>::length(cwd.c_str()));
  return cwd == "/" ? "/" + bytes : cwd + "/" + bytes;
}

}  // namespace

std::string TrashInfoEscape(std::string_view bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' || b == '_' ||
        b == '.' || b == '~' || b == '/') {
      out += c;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    }
  }
  return out;
}

bool MoveToTrash(const std::wstring& path) {
  if (InjectedFault(FaultOp::Remove, path)) return false;
  std::string bytes = WideToBytes(path);
  if (bytes.empty()) {
    SetLastError(kErrInvalidName);
    return false;
  }
  if (bytes.size() >= PATH_MAX) {
    SetLastError(kErrFilenameExcedRange);
    return false;
  }
  while (bytes.size() > 1 && bytes.back() == '/') bytes.pop_back();

  // The entry's folder is held open from here on and the entry moved from
  // it, so nothing swapped into the path later is followed. Below a guarded
  // root the folder is reached without following any link.
  beneath::At at;
  if (!at.Resolve(bytes)) {
    SetLastErrorFromErrno(errno, bytes);
    return false;
  }
  Fd ownFolder;
  int folder = at.dir();
  std::string leaf = at.name();
  if (!at.guarded()) {
    const size_t slash = bytes.find_last_of('/');
    const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : bytes.substr(0, slash);
    leaf = slash == std::string::npos ? bytes : bytes.substr(slash + 1);
    ownFolder = OpenFolder(AT_FDCWD, parent.c_str());
    if (!ownFolder.ok()) {
      SetLastErrorFromErrno(errno, bytes);
      return false;
    }
    folder = ownFolder.get();
  }
  if (leaf.empty() || leaf == "." || leaf == "..") {
    SetLastError(kErrInvalidName);
    return false;
  }
  struct stat entry;
  if (::fstatat(folder, leaf.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
    SetLastErrorFromErrno(errno, bytes);
    return false;
  }
  Place where;
  if (!PlaceOf(folder, where)) {
    SetLastErrorFromErrno(errno, bytes);
    return false;
  }

  TrashFolders trash;
  const int home = HomeTrash(where, trash);
  if (home < 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  if (home == 0) {
    Fd top = MountTop(folder, where);
    if (!top.ok() || IsSystemMount(top.get()) || !TopTrash(top.get(), trash)) {
      SetLastError(kErrNoTrash);
      return false;
    }
    trash.top = PathOfFd(top.get());
  }

  // Path: where the entry is now (its folder as the kernel names it),
  // relative to the top folder in a top trash, as restoring expects.
  std::string origin = PathOfFd(folder);
  origin = origin.empty() ? Absolute(bytes) : (origin == "/" ? "/" : origin + "/") + leaf;
  std::string recorded = origin;
  if (!trash.home && trash.top.size() > 1 && origin.size() > trash.top.size() + 1 &&
      origin.compare(0, trash.top.size(), trash.top) == 0 && origin[trash.top.size()] == '/') {
    recorded = origin.substr(trash.top.size() + 1);
  }
  const std::string text = TrashInfoText(recorded);
  const std::string filesPath = PathOfFd(trash.files.get());

  for (unsigned n = 1; n <= kMaxCandidates; ++n) {
    const std::string name = Candidate(leaf, n);
    const std::string infoName = name + std::string(kInfoSuffix);
    // The .trashinfo claims the name first, so two programs trashing at
    // once never take the same one.
    Fd info(::openat(trash.info.get(), infoName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!info.ok()) {
      if (errno == EEXIST) continue;
      SetLastErrorFromErrno(errno);
      return false;
    }
    auto dropInfo = [&] {
      const int saved = errno;
      ::unlinkat(trash.info.get(), infoName.c_str(), 0);
      errno = saved;
    };
    if (!WriteAll(info.get(), text) || ::close(info.Release()) != 0) {
      dropInfo();
      SetLastErrorFromErrno(errno);
      return false;
    }
    if (InjectedFault(FaultOp::Rename, path, BytesToWide(filesPath + "/" + name))) {
      const uint32_t code = GetLastError();
      dropInfo();
      SetLastError(code);
      return false;
    }
    int rc = ::renameat2(folder, leaf.c_str(), trash.files.get(), name.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && errno == EINVAL) {
      // A file system without RENAME_NOREPLACE: the name is claimed by the
      // .trashinfo, so only a foreign entry without one could be in the way.
      struct stat st;
      if (::fstatat(trash.files.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
      } else if (errno == ENOENT) {
        rc = ::renameat(folder, leaf.c_str(), trash.files.get(), name.c_str());
      } else {
        errno = EINVAL;
      }
    }
    if (rc == 0) return true;
    const int err = errno;
    dropInfo();
    if (err == EEXIST || err == ENOTEMPTY) continue;  // an entry of files/ without its .trashinfo
    if (err == EXDEV) {
      SetLastError(kErrNoTrash);
      return false;
    }
    SetLastErrorFromErrno(err, bytes);
    return false;
  }
  SetLastError(kErrAlreadyExists);  // every name tried is taken
  return false;
}

}  // namespace kv::os
