#include "platform/os/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "platform/os/BeneathAt.h"
#include "platform/os/Clock.h"
#include "platform/os/Encoding.h"
#include "platform/os/Error.h"
#include "platform/os/FaultInjection.h"

namespace kv::os {

namespace {

// Writes and reads go in pieces so that one call never exceeds what Linux
// transfers at once, and so that the fault seam can fail one half-way.
constexpr size_t kChunk = 1u << 20;

bool IsSpecial(mode_t mode) { return !S_ISREG(mode) && !S_ISDIR(mode); }

// The last component of a path, ignoring trailing slashes.
std::wstring_view LastComponent(std::wstring_view path) {
  while (path.size() > 1 && path.back() == L'/') path.remove_suffix(1);
  auto slash = path.find_last_of(L'/');
  return slash == std::wstring_view::npos ? path : path.substr(slash + 1);
}

// The folder that holds path, for flushing it after a rename.
std::string ContainingFolder(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string ParentBytes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return {};
  if (slash == 0) return path.size() > 1 ? "/" : std::string();
  path.resize(slash);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

int OpenRetry(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

void FillInfo(const struct stat& st, std::wstring_view name, FileInfo& info) {
  info.exists = true;
  info.isDir = S_ISDIR(st.st_mode);
  info.isReparse = IsSpecial(st.st_mode);
  info.size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
  info.mtime = st.st_mtim;
  info.lastWrite = FileTimeFromTimespec(st.st_mtim);
  info.mode = st.st_mode;
  info.attributes = Win32Attributes(st.st_mode, name);
  info.device = st.st_dev;
  info.inode = st.st_ino;
}

mode_t ModeFromDirentType(unsigned char type) {
  switch (type) {
    case DT_REG:
      return S_IFREG;
    case DT_DIR:
      return S_IFDIR;
    case DT_LNK:
      return S_IFLNK;
    case DT_FIFO:
      return S_IFIFO;
    case DT_SOCK:
      return S_IFSOCK;
    case DT_CHR:
      return S_IFCHR;
    case DT_BLK:
      return S_IFBLK;
    default:
      return 0;
  }
}

bool Fail(uint32_t code) {
  SetLastError(code);
  return false;
}

bool FailNewName(int err, const std::string& path) {
  SetLastError(Win32FromErrnoForNewName(err, path));
  return false;
}

bool FailErrno(int err, const std::string& path) {
  SetLastErrorFromErrno(err, path);
  return false;
}

// Something that is not a folder holds a folder's name: below a guarded root
// a link there is not followed.
bool FailInTheWay(const std::string& path, const struct stat& st) {
  if (S_ISLNK(st.st_mode) && beneath::Below(path)) return Fail(kErrChangedDuringRun);
  return Fail(AlreadyExistsCode(path));
}

}  // namespace

// File systems that cannot flush are not a reason to refuse a write.
bool FsyncUnsupported(int err) { return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP; }

bool FlushFolder(const std::wstring& folder) {
  if (InjectedFault(FaultOp::Fsync, folder)) return false;
  const std::string bytes = WideToBytes(folder);
  int dfd = bytes.empty() ? OpenRetry(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                          : beneath::Open(bytes, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return FailErrno(errno, bytes);
  int rc = ::fsync(dfd);
  int err = errno;
  ::close(dfd);
  if (rc != 0 && !FsyncUnsupported(err)) return Fail(Win32FromErrno(err));
  return true;
}

uint32_t Win32Attributes(uint32_t mode, std::wstring_view name) {
  uint32_t attr = 0;
  if (S_ISDIR(mode)) attr |= kAttrDirectory;
  if (IsSpecial(mode)) attr |= kAttrReparsePoint;
  if (!name.empty() && name[0] == L'.' && name != L"." && name != L"..") attr |= kAttrHidden;
  if (!(mode & S_IWUSR)) attr |= kAttrReadOnly;
  if (attr == 0) attr = kAttrNormal;
  return attr;
}

bool GetFileInfo(const std::wstring& path, FileInfo& info) {
  info = FileInfo{};
  if (InjectedFault(FaultOp::Stat, path)) return false;
  std::string bytes = WideToBytes(path);
  struct stat st;
  if (beneath::Lstat(bytes, st) != 0) return FailErrno(errno, bytes);
  FillInfo(st, LastComponent(path), info);
  return true;
}

namespace {

// The one reading of a folder behind ListFolder and VisitFolder: hands every
// entry but "." and ".." to add(name, info), after telling batch(entries,
// name bytes) how many names the next system call delivered. Failing
// part-way returns false after some entries were handed on; the caller
// drops them.
template <class Batch, class Add>
bool ReadFolder(const std::wstring& folder, ListDetail detail, Batch&& batch, Add&& add) {
  if (InjectedFault(FaultOp::List, folder)) return false;
  std::string bytes = WideToBytes(folder);
  int fd = beneath::OpenForReading(bytes, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    struct stat st;
    if (err == ENOENT) return Fail(kErrPathNotFound);
    if ((err == ENOTDIR || err == ELOOP) && beneath::Below(bytes)) {
      // Below a root a link in the folder's place or on the way to it was
      // put there since the folder was seen; it is not followed.
      if (beneath::Lstat(bytes, st) != 0) return Fail(errno == ELOOP ? kErrChangedDuringRun : kErrPathNotFound);
      return Fail(S_ISLNK(st.st_mode) ? kErrChangedDuringRun : kErrDirectory);
    }
    if (err == ENOTDIR || err == ELOOP) {
      // The path names something that is not a folder (or a link to one), or
      // a component on the way is a file.
      return Fail(::lstat(bytes.c_str(), &st) == 0 ? kErrDirectory : kErrPathNotFound);
    }
    return FailErrno(err, bytes);
  }
  // getdents64 on the descriptor we opened: opendir's stream would cost a
  // buffer allocation, an fstat and two fcntl calls per folder, which adds
  // up to a tenth of the system calls of a scan that finds nothing to do.
  thread_local std::unique_ptr<char[]> buffer;
  constexpr size_t kDirBufferBytes = 32 * 1024;
  if (!buffer) buffer.reset(new char[kDirBufferBytes]);
  size_t used = 0;
  size_t filled = 0;
  bool ok = true;
  FileInfo info;
  for (;;) {
    if (InjectedFault(FaultOp::ReadDir, folder)) {
      ok = false;
      break;
    }
    if (used == filled) {
      ssize_t n;
      do {
        n = ::getdents64(fd, buffer.get(), kDirBufferBytes);
      } while (n < 0 && errno == EINTR);
      if (n < 0) {
        ok = FailErrno(errno, bytes);
        break;
      }
      if (n == 0) break;
      used = 0;
      filled = static_cast<size_t>(n);
      size_t names = 0;
      size_t bytes = 0;
      for (size_t at = 0; at < filled;) {
        const auto* e = reinterpret_cast<const struct dirent64*>(buffer.get() + at);
        at += e->d_reclen;
        const char* d = e->d_name;
        if (d[0] == '.' && (d[1] == '\0' || (d[1] == '.' && d[2] == '\0'))) continue;
        ++names;
        bytes += std::strlen(d);
      }
      batch(names, bytes);
    }
    const auto* e = reinterpret_cast<const struct dirent64*>(buffer.get() + used);
    used += e->d_reclen;
    const char* n = e->d_name;
    if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
    // Only the leading '.' of the name counts for the attributes, and it
    // reads the same in the bytes as in the decoded name.
    const std::wstring_view dotName(n[0] == '.' ? L"._" : L"_");
    mode_t type = detail == ListDetail::TypeOnly ? ModeFromDirentType(e->d_type) : 0;
    if (type != 0) {
      info = FileInfo{};
      info.exists = true;
      info.isDir = S_ISDIR(type);
      info.isReparse = IsSpecial(type);
      info.mode = type;
      info.inode = e->d_ino;
      // Without permission bits, read-only is unknown and left out.
      info.attributes = Win32Attributes(type | S_IWUSR, dotName);
    } else {
      struct stat st;
      if (::fstatat(fd, n, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        const int err = errno;
        if (err == ENOENT) continue;  // removed since it was read
        ok = FailErrno(err, bytes + "/" + n);
        break;
      }
      FillInfo(st, dotName, info);
    }
    add(std::string_view(n), info);
  }
  ::close(fd);
  return ok;
}

}  // namespace

bool ListFolder(const std::wstring& folder, std::vector<FolderItem>& items, ListDetail detail) {
  thread_local std::vector<FolderItem> scratch;
  scratch.clear();
  const bool ok = ReadFolder(
      folder, detail, [](size_t, size_t) {},
      [](std::string_view name, const FileInfo& info) {
        FolderItem& item = scratch.emplace_back();
        item.name = BytesToWide(name);
        item.info = info;
      });
  if (!ok) {
    scratch.clear();
    return false;
  }
  // The caller's old entries go to the scratch list, whose room the next
  // listing on this thread reuses.
  items.swap(scratch);
  scratch.clear();
  return true;
}

bool VisitFolder(const std::wstring& folder, const FolderBatch& batch, const FolderVisitor& visit) {
  return ReadFolder(folder, ListDetail::Full, batch, visit);
}

bool ReadWholeFile(const std::wstring& path, std::string& bytes, uint64_t sizeLimit) {
  if (InjectedFault(FaultOp::Open, path)) return false;
  std::string name = WideToBytes(path);
  struct stat st;
  // Look before opening: opening a FIFO or a device can block or act.
  if (beneath::Stat(name, st) != 0) return FailErrno(errno, name);
  if (!S_ISREG(st.st_mode)) return Fail(kErrAccessDenied);
  int fd = beneath::OpenForReading(name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return FailErrno(errno, name);
  auto failClose = [fd](uint32_t code) {
    ::close(fd);
    return Fail(code);
  };
  if (::fstat(fd, &st) != 0) return failClose(Win32FromErrno(errno));
  if (!S_ISREG(st.st_mode)) return failClose(kErrAccessDenied);
  auto size = static_cast<uint64_t>(st.st_size);
  if (size >= sizeLimit) return failClose(kErrFileTooLarge);
  std::string buf;
  try {
    buf.resize(size);
  } catch (const std::bad_alloc&) {
    return failClose(kErrNotEnoughMemory);
  }
  size_t got = 0;
  while (got < size) {
    if (InjectedFault(FaultOp::Read, path)) {
      ::close(fd);
      return false;
    }
    size_t want = size - got < kChunk ? size - got : kChunk;
    ssize_t n = ::read(fd, buf.data() + got, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failClose(Win32FromErrno(errno));
    }
    if (n == 0) return failClose(kErrHandleEof);
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  bytes = std::move(buf);
  return true;
}

namespace {

// ownerOnly: the file keeps its owner's rights only, whatever the old file had.
bool WriteAtomic(const std::wstring& path, std::string_view data, uint32_t newFileMode, bool ownerOnly) {
  std::string target = WideToBytes(path);
  if (target.empty() || target.back() == '/') return Fail(kErrInvalidName);
  std::wstring tmpW = path + L".tmp";
  std::string tmp = target + ".tmp";

  struct stat old;
  bool haveOld = beneath::Lstat(target, old) == 0 && S_ISREG(old.st_mode);
  mode_t mode = haveOld ? (old.st_mode & 07777) : (newFileMode & 07777);
  if (ownerOnly) mode &= ~static_cast<mode_t>(077);

  if (InjectedFault(FaultOp::Open, tmpW)) return false;
  // O_EXCL with O_NOFOLLOW: never write through a link someone left at the
  // temporary name. A stale file from an interrupted write is removed first.
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = beneath::Open(tmp, flags, mode);
  if (fd < 0 && errno == EEXIST && beneath::Unlink(tmp, 0) == 0) fd = beneath::Open(tmp, flags, mode);
  if (fd < 0) return FailNewName(errno, tmp);

  auto failRemove = [&](uint32_t code, bool open) {
    if (open) ::close(fd);
    beneath::Unlink(tmp, 0);
    return Fail(code);
  };
  // The umask must not narrow the old file's permissions. File systems
  // without modes refuse; the content still counts.
  if (haveOld || ownerOnly) (void)::fchmod(fd, mode);

  size_t done = 0;
  while (done < data.size()) {
    if (InjectedFault(FaultOp::Write, tmpW)) return failRemove(GetLastError(), true);
    size_t want = data.size() - done < kChunk ? data.size() - done : kChunk;
    ssize_t n = ::write(fd, data.data() + done, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failRemove(Win32FromErrno(errno), true);
    }
    if (n == 0) return failRemove(kErrDiskFull, true);
    done += static_cast<size_t>(n);
  }
  if (InjectedFault(FaultOp::Fsync, tmpW)) return failRemove(GetLastError(), true);
  if (::fsync(fd) != 0 && !FsyncUnsupported(errno)) return failRemove(Win32FromErrno(errno), true);
  struct stat mine;
  if (::fstat(fd, &mine) != 0) return failRemove(Win32FromErrno(errno), true);
  if (InjectedFault(FaultOp::Close, tmpW)) return failRemove(GetLastError(), true);
  // close reports write errors that network file systems deliver late.
  if (::close(fd) != 0 && errno != EINTR) return failRemove(Win32FromErrno(errno), false);

  // Another writer of the same path may have replaced the temporary file in
  // the meantime; never rename its unfinished content into place.
  struct stat now;
  if (beneath::Lstat(tmp, now) != 0 || now.st_ino != mine.st_ino || now.st_dev != mine.st_dev) {
    return Fail(kErrSharingViolation);
  }
  if (InjectedFault(FaultOp::Rename, tmpW, path)) return failRemove(GetLastError(), false);
  if (beneath::Rename(tmp, target, 0) != 0) return failRemove(Win32FromErrnoForNewName(errno, target), false);

  // Make the rename itself durable. The new content is in place by now, so
  // a folder that cannot be flushed does not turn this into a failure.
  int dfd = beneath::Open(ContainingFolder(target), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

}  // namespace

bool WriteFileAtomic(const std::wstring& path, std::string_view data, uint32_t newFileMode) {
  return WriteAtomic(path, data, newFileMode, false);
}

bool WritePrivateFileAtomic(const std::wstring& path, std::string_view data) {
  return WriteAtomic(path, data, 0600, true);
}

void KeepToOwner(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || (st.st_mode & 077) == 0 || st.st_uid != ::geteuid()) return;
  (void)::fchmod(fd, st.st_mode & 07700);
}

bool CreateFolder(const std::wstring& path, uint32_t mode) {
  if (InjectedFault(FaultOp::Mkdir, path)) return false;
  std::string bytes = WideToBytes(path);
  if (beneath::Mkdir(bytes, mode) != 0) return FailNewName(errno, bytes);
  return true;
}

namespace {

bool CreateFolders(const std::wstring& path, mode_t mode) {
  std::string bytes = WideToBytes(path);
  while (bytes.size() > 1 && bytes.back() == '/') bytes.pop_back();
  if (bytes.empty()) return Fail(kErrPathNotFound);
  {
    // Mostly only the last folder is missing: one mkdir, without walking up.
    struct stat st;
    if (beneath::Stat(bytes, st) == 0) return S_ISDIR(st.st_mode) ? true : FailInTheWay(bytes, st);
    if (errno != ENOENT) return FailErrno(errno, bytes);
    if (InjectedFault(FaultOp::Mkdir, BytesToWide(bytes))) return false;
    if (beneath::Mkdir(bytes, mode) == 0) return true;
    const int err = errno;
    if (err == EEXIST && beneath::Stat(bytes, st) == 0 && S_ISDIR(st.st_mode)) return true;
    if (err != ENOENT) return FailNewName(err, bytes);
  }
  // Find the deepest folder that exists, then create downwards from it.
  std::vector<std::string> missing;
  std::string cur = bytes;
  for (;;) {
    struct stat st;
    if (beneath::Stat(cur, st) == 0) {
      if (!S_ISDIR(st.st_mode)) return FailInTheWay(cur, st);
      break;
    }
    if (errno != ENOENT) return FailErrno(errno, cur);
    missing.push_back(cur);
    cur = ParentBytes(cur);
    if (cur.empty()) break;  // a relative path: its first component is created in the working folder
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    std::wstring w = BytesToWide(*it);
    if (InjectedFault(FaultOp::Mkdir, w)) return false;
    if (beneath::Mkdir(*it, mode) != 0) {
      int err = errno;
      struct stat st;
      // Created meanwhile by someone else: fine when it is a folder.
      if (err == EEXIST && beneath::Stat(*it, st) == 0 && S_ISDIR(st.st_mode)) continue;
      return FailNewName(err, *it);
    }
  }
  return true;
}

// Takes the group's and others' rights from a folder of the user's own; a
// link, another's folder or a file system without modes is left alone.
void TightenFolder(const std::string& bytes) {
  struct stat st;
  if (::lstat(bytes.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_mode & 077) == 0) return;
  if (st.st_uid != ::geteuid()) return;
  (void)::chmod(bytes.c_str(), st.st_mode & 07700);
}

}  // namespace

bool CreateFolderTree(const std::wstring& path) { return CreateFolders(path, 0755); }

bool CreatePrivateFolderTree(const std::wstring& path, const std::wstring& ownedFrom) {
  if (!CreateFolders(path, 0700)) return false;
  std::string cur = WideToBytes(path);
  while (cur.size() > 1 && cur.back() == '/') cur.pop_back();
  std::string top = WideToBytes(ownedFrom);
  while (top.size() > 1 && top.back() == '/') top.pop_back();
  if (top.empty() || (cur != top && cur.compare(0, top.size() + 1, top + "/") != 0)) return true;
  for (;;) {
    TightenFolder(cur);
    if (cur.size() <= top.size()) break;
    cur = ParentBytes(cur);
  }
  return true;
}

bool RemoveFile(const std::wstring& path) {
  if (InjectedFault(FaultOp::Remove, path)) return false;
  std::string bytes = WideToBytes(path);
  if (beneath::Unlink(bytes, 0) != 0) return FailErrno(errno, bytes);
  return true;
}

bool RemoveFolder(const std::wstring& path) {
  if (InjectedFault(FaultOp::Remove, path)) return false;
  std::string bytes = WideToBytes(path);
  if (beneath::Unlink(bytes, AT_REMOVEDIR) != 0) {
    int err = errno;
    // Some file systems say EEXIST for a folder that is not empty.
    if (err == EEXIST || err == ENOTEMPTY) return Fail(kErrDirNotEmpty);
    return FailErrno(err, bytes);
  }
  return true;
}

bool MoveReplace(const std::wstring& from, const std::wstring& to) {
  if (InjectedFault(FaultOp::Rename, from, to)) return false;
  std::string src = WideToBytes(from);
  std::string dst = WideToBytes(to);
  if (beneath::Rename(src, dst, 0) != 0) {
    int err = errno;
    // A missing source is reported for the source, a missing target folder for the target.
    struct stat st;
    if (err == ENOENT && beneath::Lstat(src, st) == 0) return FailErrno(err, dst);
    // Within one folder a refusal is about the new name (a FAT target's rules).
    if (ParentBytes(src) == ParentBytes(dst)) return FailNewName(err, dst);
    return FailErrno(err, src);
  }
  return true;
}

}  // namespace kv::os
