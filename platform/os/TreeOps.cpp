/*
 * Deletes folder trees, and renames, links or moves entries to a name that must still be free; it
 * also sets modes and times. A move tries a rename first and, when the error names another device,
 * copies the tree and deletes the source with the same DeleteTree that clears a half-made copy.
 * Deletion goes through open folder descriptors, notes the first error and carries on, so one
 * stuck entry does not keep its neighbours from going. Failures come back as false with the detail
 * in the last error, so a code needed after further calls has to be saved first.
 */
#include "platform/os/TreeOps.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/os/BeneathAt.h"
#include "platform/os/CaseMap.h"
#include "platform/os/Encoding.h"
#include "platform/os/Error.h"
#include "platform/os/FaultInjection.h"
#include "platform/os/FileCopy.h"
#include "platform/os/Files.h"
#include "platform/os/TextOrder.h"

namespace kv::os {

namespace {

bool Fail(uint32_t code) {
  SetLastError(code);
  return false;
}

bool FailErrno(int err, const std::string& path) {
  SetLastErrorFromErrno(err, path);
  return false;
}

bool IsDotOrDotDot(const char* n) { return n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0')); }

// "/a/b" gives "/a"; a name without a slash and one directly below "/" both give an empty string.
// The result serves to compare two parents, not as a path to open.
std::string ParentOfBytes(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// A missing source is reported for the source, a missing target folder for the target.
// Within one folder any other refusal is about the new name (a FAT
// target's rules).
bool FailRename(int err, const std::string& from, const std::string& to) {
  if (err == EEXIST || err == ENOTEMPTY) return Fail(kErrAlreadyExists);
  struct stat st;
  // ENOENT from a rename does not say which side is missing. If the source can still be found, the
  // target's folder must be the missing one.
  if (err == ENOENT && beneath::Lstat(from, st) == 0) return FailErrno(err, to);
  if (ParentOfBytes(from) == ParentOfBytes(to)) return Fail(Win32FromErrnoForNewName(err, to));
  return FailErrno(err, from);
}

// ---- deleting ---------------------------------------------------------------------------------

struct NameEntry {
  // The name exactly as readdir gave it, which is what the system calls get; wide and folded serve
  // the sort order.
  std::string bytes;
  std::wstring wide;
  std::wstring folded;
  unsigned char type;
};

// State carried through the whole recursion of one DeleteTree call. keepGoing is a reference, so
// the caller's function has to outlive the walk.
struct DeleteWalk {
  const TreeContinueFn& keepGoing;
  bool stopped = false;
  uint32_t firstError = 0;

  void Note(uint32_t code) {
    // Zero stands for "no error yet", so a failure that brings code 0 is kept as access denied;
    // otherwise it would vanish and the tree would count as deleted. Later codes are dropped.
    if (firstError == 0) firstError = code == 0 ? kErrAccessDenied : code;
  }
};

// Reads all names of the open folder (the descriptor stays open and usable).
bool ReadNames(int dirFd, const std::wstring& folderW, const std::string& folder, std::vector<NameEntry>& names) {
  // fdopendir takes over the descriptor it is given and closedir closes it. Reading through a
  // duplicate leaves dirFd open for the unlinkat and openat calls that follow.
  int dup = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
  if (dup < 0) return FailErrno(errno, folder);
  DIR* dir = ::fdopendir(dup);
  if (!dir) {
    int err = errno;
    ::close(dup);
    return FailErrno(err, folder);
  }
  bool ok = true;
  for (;;) {
    if (InjectedFault(FaultOp::ReadDir, folderW)) {
      ok = false;
      break;
    }
    // readdir returns null both at the end and on an error; clearing errno beforehand is what
    // tells the two apart.
    errno = 0;
    struct dirent* e = ::readdir(dir);
    if (!e) {
      if (errno != 0) ok = FailErrno(errno, folder);
      break;
    }
    if (IsDotOrDotDot(e->d_name)) continue;
    NameEntry n;
    n.bytes = e->d_name;
    n.wide = BytesToWide(n.bytes);
    n.folded = ToLower(n.wide);
    n.type = e->d_type;
    names.push_back(std::move(n));
  }
  ::closedir(dir);
  if (!ok) return false;
  // Gives a fixed order whatever the file system returns: case-folded first, then the unfolded
  // name to settle ties, so "a" and "A" come together ahead of "B". Sorting the complete list also
  // means that removals start after the reading has ended.
  std::sort(names.begin(), names.end(), [](const NameEntry& a, const NameEntry& b) {
    int c = CompareUtf16Order(a.folded, b.folded);
    return c != 0 ? c < 0 : CompareUtf16Order(a.wide, b.wide) < 0;
  });
  return true;
}

// Declared ahead because the two functions call each other: RemoveContents walks the names of a
// folder, and RemoveEntry goes back into it for a subfolder. dirSt describes the folder behind
// dirFd.
bool RemoveContents(DeleteWalk& walk, int dirFd, const struct stat& dirSt, const std::string& folder,
                    const std::wstring& folderW);

// Removes one entry of an open folder. False only when the walk was stopped.
bool RemoveEntry(DeleteWalk& walk, int dirFd, const struct stat& dirSt, const std::string& folder,
                 const NameEntry& entry) {
  const std::string path = folder + "/" + entry.bytes;
  const std::wstring pathW = BytesToWide(path);
  bool isDir = entry.type == DT_DIR;
  // Some file systems leave the type out of readdir, so it is looked up here. An entry that has
  // gone meanwhile counts as removed, as it does at the later steps.
  if (entry.type == DT_UNKNOWN) {
    struct stat st;
    if (::fstatat(dirFd, entry.bytes.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) walk.Note(Win32FromErrno(errno));
      return true;
    }
    isDir = S_ISDIR(st.st_mode);
  }
  if (isDir) {
    if (InjectedFault(FaultOp::List, pathW)) {
      walk.Note(GetLastError());
      return true;
    }
    // O_NOFOLLOW with O_DIRECTORY: an entry that was swapped for a link (or
    // a FIFO) since it was read is refused here instead of being entered.
    int fd = ::openat(dirFd, entry.bytes.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
      int err = errno;
      if (err == ENOENT) return true;
      if (err != ENOTDIR && err != ELOOP) {
        walk.Note(Win32FromErrno(err));
        return true;
      }
      isDir = false;  // not a folder any more: unlink whatever it is now
    } else {
      struct stat st;
      bool entered = false;
      if (::fstat(fd, &st) != 0) {
        walk.Note(Win32FromErrno(errno));
      } else if (st.st_dev != dirSt.st_dev) {
        // A mount point: another file system is not part of this tree.
        walk.Note(kErrSharingViolation);
      } else {
        entered = true;
        // Note keeps the first code alone, so a new failure inside shows only if none was held
        // before. With an older error held, the folder removal below is tried anyway; it fails on
        // a folder that still has content, and the older code stays.
        bool before = walk.firstError == 0;
        bool go = RemoveContents(walk, fd, st, path, pathW);
        ::close(fd);
        // A stop leaves this folder and those above it in place, with whatever has not been
        // removed yet.
        if (!go) return false;
        if (before && walk.firstError != 0) return true;  // something inside stayed: so does the folder
        if (InjectedFault(FaultOp::Remove, pathW)) {
          walk.Note(GetLastError());
        } else if (::unlinkat(dirFd, entry.bytes.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
          // The folder was emptied as far as its list went, so "not empty" here can come from an
          // entry added after the names were read.
          walk.Note(errno == ENOTEMPTY || errno == EEXIST ? kErrDirNotEmpty : Win32FromErrno(errno));
        }
        return true;
      }
      if (!entered) ::close(fd);
      return true;
    }
  }
  // Reached by entries that are not folders and by those that stopped being one before the open.
  // Without AT_REMOVEDIR the call refuses a real folder instead of removing it.
  if (InjectedFault(FaultOp::Remove, pathW)) {
    walk.Note(GetLastError());
  } else if (::unlinkat(dirFd, entry.bytes.c_str(), 0) != 0 && errno != ENOENT) {
    walk.Note(Win32FromErrno(errno));
  }
  return true;
}

// Returns false for a stop alone; failures go into walk. Missing owner bits are added first, so
// 0555 becomes 0755. The result of that change is not checked, since a folder that stays closed
// shows up as an error when it is read or emptied.
bool RemoveContents(DeleteWalk& walk, int dirFd, const struct stat& dirSt, const std::string& folder,
                    const std::wstring& folderW) {
  // Removing entries needs write and search permission on their folder;
  // listing needs read.
  if ((dirSt.st_mode & S_IRWXU) != S_IRWXU && !InjectedFault(FaultOp::SetInfo, folderW)) {
    (void)::fchmod(dirFd, (dirSt.st_mode & 07777) | S_IRWXU);
  }
  std::vector<NameEntry> names;
  if (!ReadNames(dirFd, folderW, folder, names)) {
    // A folder that cannot be listed is noted and left, and true lets the walk go on with its
    // neighbours.
    walk.Note(GetLastError());
    return true;
  }
  for (const auto& entry : names) {
    // Asked before each entry at every depth, so a long deletion can be stopped between two
    // entries. An empty function means the walk cannot be stopped.
    if (walk.keepGoing && !walk.keepGoing()) {
      walk.stopped = true;
      return false;
    }
    if (!RemoveEntry(walk, dirFd, dirSt, folder, entry)) return false;
  }
  return true;
}

// True when the folder at path (described by st) lies on another file
// system than the folder that holds it.
bool IsMountPoint(const std::string& path, const struct stat& st) {
  // Works out the holding folder from the text: "/mnt/x/" gives "/mnt", "/x" gives "/" and "x"
  // gives ".". If that folder cannot be examined, the answer is false.
  std::string parent = path;
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  auto slash = parent.find_last_of('/');
  if (slash == std::string::npos) {
    parent = ".";
  } else {
    parent.resize(slash == 0 ? 1 : slash);
  }
  struct stat pst;
  if (beneath::Stat(parent, pst) != 0) return false;
  return pst.st_dev != st.st_dev;
}

// ---- copying across file systems --------------------------------------------------------------

bool CopyEntryNoReplace(const std::string& from, const std::string& to);

bool CopyFolderNoReplace(const std::string& from, const std::string& to, const struct stat& st) {
  const std::wstring toW = BytesToWide(to);
  if (InjectedFault(FaultOp::Mkdir, toW)) return false;
  // Made with 0700 so that the children can be created whatever the source's mode is; a source of
  // 0555 would otherwise shut out its own content. mkdir itself refuses a name that exists.
  if (beneath::Mkdir(to, 0700) != 0) return errno == EEXIST ? Fail(kErrAlreadyExists) : FailErrno(errno, to);
  std::vector<FolderItem> items;
  if (!ListFolder(BytesToWide(from), items, ListDetail::TypeOnly)) return false;
  for (const auto& item : items) {
    std::string name = WideToBytes(item.name);
    if (!CopyEntryNoReplace(from + "/" + name, to + "/" + name)) return false;
  }
  // Mode and times come after the children, because creating entries stamps the folder's
  // modification time anew. Both are best effort: a refusal does not fail the copy.
  if (!InjectedFault(FaultOp::SetInfo, toW)) {
    (void)beneath::Chmod(to, st.st_mode & 07777);
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    (void)beneath::Utimens(to, times);
  }
  return true;
}

bool CopyEntryNoReplace(const std::string& from, const std::string& to) {
  struct stat st;
  if (InjectedFault(FaultOp::Stat, BytesToWide(from))) return false;
  if (beneath::Lstat(from, st) != 0) return FailErrno(errno, from);
  if (S_ISDIR(st.st_mode)) return CopyFolderNoReplace(from, to, st);
  if (S_ISREG(st.st_mode)) {
    CopyFileOptions options;
    options.replace = false;
    return CopyFileAtomic(BytesToWide(from), BytesToWide(to), options);
  }
  if (S_ISLNK(st.st_mode)) {
    // One byte more than the length lstat gave: for a link of 12 bytes the buffer has 13, so a
    // read that fills it shows that the link has grown. Where the size is given as 0, PATH_MAX is
    // used instead.
    std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
    ssize_t n = beneath::Readlink(from, buf.data(), buf.size());
    if (n < 0) return FailErrno(errno, from);
    if (static_cast<size_t>(n) >= buf.size()) return Fail(kErrMoreData);  // changed while read
    std::string linkTarget(buf.data(), static_cast<size_t>(n));
    // The link's text is copied as it stands and not resolved, so a relative link is read from its
    // new folder.
    if (beneath::Symlink(linkTarget.c_str(), to) != 0) {
      return errno == EEXIST ? Fail(kErrAlreadyExists) : FailErrno(errno, to);
    }
    return true;
  }
  // FIFOs, sockets and device files are entries, not content: recreated.
  if (beneath::Mknod(to, st.st_mode, st.st_rdev) != 0) {
    return errno == EEXIST ? Fail(kErrAlreadyExists) : FailErrno(errno, to);
  }
  (void)beneath::Chmod(to, st.st_mode & 07777);
  return true;
}

}  // namespace

// Tries up to three ways: a rename that refuses an existing target; for anything but a folder, a
// hard link followed by removing the old name; and last a check of the target followed by a plain
// rename.
bool RenameNoReplace(const std::wstring& from, const std::wstring& to) {
  if (InjectedFault(FaultOp::Rename, from, to)) return false;
  const std::string src = WideToBytes(from);
  const std::string dst = WideToBytes(to);
  if (beneath::Rename(src, dst, RENAME_NOREPLACE) == 0) return true;
  int err = errno;
  // These three codes say that the flag is not supported here. Any other error is the real answer,
  // including the one for another device that MoveNoReplace looks for.
  if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP) return FailRename(err, src, dst);

  // The file system cannot rename without replacing.
  struct stat st;
  if (beneath::Lstat(src, st) != 0) return FailErrno(errno, src);
  if (!S_ISDIR(st.st_mode)) {
    // Making a hard link fails when the name exists, so testing and claiming it are one step.
    // Folders skip this way, since Linux makes no hard links to them.
    if (beneath::Link(src, dst) == 0) {
      if (beneath::Unlink(src, 0) == 0) return true;
      // Saved before the undo, whose own unlink may change errno.
      int uerr = errno;
      beneath::Unlink(dst, 0);  // undo: the entry stays where it was
      return FailErrno(uerr, src);
    }
    err = errno;
    if (err == EEXIST) return Fail(kErrAlreadyExists);
    // Other refusals mean no hard links here (FAT); check and rename instead.
    if (err != EPERM && err != EOPNOTSUPP && err != ENOSYS && err != EMLINK) return FailRename(err, src, dst);
  }
  struct stat existing;
  // Lstat, so that a link pointing nowhere also counts as taken. Only ENOENT from it shows the
  // name to be free; another error ends the call, because the rename below runs without the
  // no-replace flag.
  if (beneath::Lstat(dst, existing) == 0) return Fail(kErrAlreadyExists);
  if (errno != ENOENT) return FailErrno(errno, dst);
  if (beneath::Rename(src, dst, 0) != 0) return FailRename(errno, src, dst);
  return true;
}

// Leaves both names in place on success. Unlike RenameNoReplace it has no other way to fall back
// on: kErrNotSupported tells the caller that no hard link can be made for this entry.
bool LinkNoReplace(const std::wstring& from, const std::wstring& to) {
  if (InjectedFault(FaultOp::Rename, from, to)) return false;
  const std::string src = WideToBytes(from);
  const std::string dst = WideToBytes(to);
  if (beneath::Link(src, dst) == 0) return true;
  const int err = errno;
  if (err == EEXIST) return Fail(kErrAlreadyExists);
  if (err == EPERM || err == EOPNOTSUPP || err == ENOSYS || err == EMLINK) return Fail(kErrNotSupported);
  return FailRename(err, src, dst);
}

bool MoveNoReplace(const std::wstring& from, const std::wstring& to) {
  if (RenameNoReplace(from, to)) return true;
  if (GetLastError() != kErrNotSameDevice) return false;
  const std::string src = WideToBytes(from);
  const std::string dst = WideToBytes(to);
  struct stat existing;
  // Checked before copying because the cleanup after a failed copy deletes whatever is at the
  // target; an entry that was already there must not get that far.
  if (beneath::Lstat(dst, existing) == 0) return Fail(kErrAlreadyExists);
  if (!CopyEntryNoReplace(src, dst)) {
    // Saved first, as DeleteTree sets a last error of its own and the caller needs the reason the
    // copy failed.
    uint32_t code = GetLastError();
    // Remove what this call created (nothing was at the name before it).
    if (code != kErrAlreadyExists) DeleteTree(to);
    return Fail(code);
  }
  // The source goes only after the whole copy has succeeded. If this deletion fails, the call
  // returns false with the complete copy at the target and the rest of the source still in place.
  return DeleteTree(from);
}

// An entry that is already missing counts as deleted. A link is removed itself, not what it points
// at. On a stop, stopped becomes true and the last error is kErrRequestAborted; what was removed
// by then stays removed.
bool DeleteTree(const std::wstring& path, const TreeContinueFn& keepGoing, bool* stopped) {
  if (stopped) *stopped = false;
  const std::string bytes = WideToBytes(path);
  if (InjectedFault(FaultOp::Stat, path)) return false;
  struct stat st;
  if (beneath::Lstat(bytes, st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return true;
    return FailErrno(errno, bytes);
  }
  if (S_ISDIR(st.st_mode)) {
    if (InjectedFault(FaultOp::List, path)) return false;
    int fd = beneath::OpenForReading(bytes, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
      int err = errno;
      if (err == ENOENT) return true;
      if (err != ENOTDIR && err != ELOOP) return FailErrno(err, bytes);
      // Swapped for something else since the stat: removed below as an entry.
    } else {
      DeleteWalk walk{keepGoing};
      struct stat fst;
      bool go = true;
      // Taken from the open descriptor and not from the earlier lstat, so the device compared is
      // that of the folder about to be emptied.
      if (::fstat(fd, &fst) != 0) {
        walk.Note(Win32FromErrno(errno));
      } else if (IsMountPoint(bytes, fst)) {
        // The path is where another file system is mounted; its content is
        // not the entry to delete, and the mount point cannot be removed.
        walk.Note(kErrSharingViolation);
      } else {
        go = RemoveContents(walk, fd, fst, bytes, path);
      }
      ::close(fd);
      if (!go) {
        if (stopped) *stopped = true;
        return Fail(kErrRequestAborted);
      }
      // Something inside stayed, so the top folder is not tried; the caller gets the first failure
      // of the walk.
      if (walk.firstError != 0) return Fail(walk.firstError);
      if (InjectedFault(FaultOp::Remove, path)) return false;
      if (beneath::Unlink(bytes, AT_REMOVEDIR) != 0) {
        int err = errno;
        if (err == ENOENT) return true;
        if (err == ENOTEMPTY || err == EEXIST) return Fail(kErrDirNotEmpty);
        return FailErrno(err, bytes);
      }
      return true;
    }
  }
  if (InjectedFault(FaultOp::Remove, path)) return false;
  if (beneath::Unlink(bytes, 0) != 0) {
    if (errno == ENOENT) return true;
    return FailErrno(errno, bytes);
  }
  return true;
}

// Read-only here means that the owner's write bit is missing: 0444 becomes 0644 and the other bits
// stay. Links, FIFOs, sockets and devices are left alone and reported as success.
bool ClearReadOnly(const std::wstring& path) {
  const std::string bytes = WideToBytes(path);
  struct stat st;
  if (beneath::Lstat(bytes, st) != 0) return FailErrno(errno, bytes);
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return true;
  if (st.st_mode & S_IWUSR) return true;
  if (InjectedFault(FaultOp::SetInfo, path)) return false;
  if (beneath::Chmod(bytes, (st.st_mode & 07777) | S_IWUSR) != 0) return FailErrno(errno, bytes);
  return true;
}

bool SetPermissions(const std::wstring& path, uint32_t mode) {
  const std::string bytes = WideToBytes(path);
  struct stat st;
  if (beneath::Lstat(bytes, st) != 0) return FailErrno(errno, bytes);
  // Links are refused up front, because on Linux they have no permissions of their own to set.
  if (S_ISLNK(st.st_mode)) return Fail(kErrNotSupported);
  if (InjectedFault(FaultOp::SetInfo, path)) return false;
  // The mask keeps the permission, set-id and sticky bits, so a full st_mode such as 0100644 can
  // be passed and gives 0644.
  if (beneath::Chmod(bytes, static_cast<mode_t>(mode & 07777)) != 0) return FailErrno(errno, bytes);
  return true;
}

bool CopyFolderTimeAndMode(const std::wstring& source, const std::wstring& target) {
  if (InjectedFault(FaultOp::Stat, source)) return false;
  const std::string from = WideToBytes(source);
  const std::string to = WideToBytes(target);
  struct stat src, dst;
  if (beneath::Lstat(from, src) != 0) return FailErrno(errno, from);
  if (InjectedFault(FaultOp::Stat, target)) return false;
  if (beneath::Lstat(to, dst) != 0) return FailErrno(errno, to);
  // Both sides were read with Lstat, so outside the two real folders this accepts nothing, not
  // even a link to a folder.
  if (!S_ISDIR(src.st_mode) || !S_ISDIR(dst.st_mode)) return Fail(kErrNotSupported);
  if (InjectedFault(FaultOp::SetInfo, target)) return false;
  uint32_t error = kErrSuccess;
  // Equal modes skip the call. A failed mode change does not keep the times from being set; its
  // code is held and reported at the end, ahead of one from the times.
  if ((dst.st_mode & 07777) != (src.st_mode & 07777) && beneath::Chmod(to, src.st_mode & 07777) != 0)
    error = Win32FromErrnoForPath(errno, to);
  // The time last: the mode change stamps only the change time, but a
  // file system may stamp more.
  struct timespec times[2] = {src.st_atim, src.st_mtim};
  if (beneath::Utimens(to, times) != 0 && error == kErrSuccess) error = Win32FromErrnoForPath(errno, to);
  return error == kErrSuccess ? true : Fail(error);
}

// False carries a reason: the errno's code when the path or a link's target cannot be reached,
// kErrDirectory when it exists but is something other than a folder.
bool IsFolderOrLinkToFolder(const std::wstring& path) {
  if (InjectedFault(FaultOp::Stat, path)) return false;
  const std::string bytes = WideToBytes(path);
  struct stat st;
  if (beneath::Stat(bytes, st) != 0) return FailErrno(errno, bytes);
  // Below a guarded root a link is not followed, and not a folder.
  if (S_ISLNK(st.st_mode)) return Fail(kErrChangedDuringRun);
  if (!S_ISDIR(st.st_mode)) return Fail(kErrDirectory);
  return true;
}

}  // namespace kv::os
