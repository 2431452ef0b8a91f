#pragma once
// Inside the layer: the system calls of an operation on a path, resolved as
// Beneath.h describes. Below a guarded root each call acts from a folder
// descriptor opened without following any link; elsewhere it is the plain
// call on the path. Each returns what the system call returns (-1 with errno
// set on failure); a link met below a root fails with ELOOP.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <memory>
#include <string>

namespace kv::os {

struct GuardedRootEntry;

namespace beneath {

// True when bytePath lies below a guarded root (not the root itself).
bool Below(const std::string& bytePath);

// The folder holding a path's last component, and that name.
class At {
 public:
  At() = default;
  ~At();
  At(const At&) = delete;
  At& operator=(const At&) = delete;

  // False with errno set when the folder cannot be reached (ELOOP: a link
  // on the way; ENOENT or ENOTDIR: a folder on the way is missing).
  bool Resolve(const std::string& bytePath);
  // AT_FDCWD with the whole path when not below a guarded root.
  int dir() const { return dir_; }
  const char* name() const { return name_; }
  bool guarded() const { return guarded_; }

 private:
  std::shared_ptr<GuardedRootEntry> root_;
  int dir_ = AT_FDCWD;
  bool owned_ = false;
  bool guarded_ = false;
  const char* name_ = "";
  std::string leaf_;
};

// open(2). Below a root the last component is opened from its folder with
// the C library's openat (and O_NOFOLLOW), so that a program that watches
// the library's calls sees files created and flushed through it.
int Open(const std::string& bytePath, int flags, mode_t mode = 0);
// open(2) for reading (no O_CREAT): below a root one openat2 call where the
// kernel has it. Elsewhere plain open, with the caller's flags.
int OpenForReading(const std::string& bytePath, int flags);
// lstat(2).
int Lstat(const std::string& bytePath, struct stat& st);
// stat(2): follows a final link only outside a guarded root.
int Stat(const std::string& bytePath, struct stat& st);
// unlink(2) (flags 0) or rmdir(2) (AT_REMOVEDIR).
int Unlink(const std::string& bytePath, int flags);
int Mkdir(const std::string& bytePath, mode_t mode);
// renameat2(2) with flags (0: rename(2)).
int Rename(const std::string& from, const std::string& to, unsigned flags);
int Link(const std::string& from, const std::string& to);
int Symlink(const char* linkTarget, const std::string& bytePath);
int Mknod(const std::string& bytePath, mode_t mode, dev_t dev);
ssize_t Readlink(const std::string& bytePath, char* buf, size_t size);
// utimensat(2) without following a final link.
int Utimens(const std::string& bytePath, const struct timespec times[2]);
// chmod(2); below a root a final link is refused (EOPNOTSUPP), not followed.
int Chmod(const std::string& bytePath, mode_t mode);

}  // namespace beneath
}  // namespace kv::os
