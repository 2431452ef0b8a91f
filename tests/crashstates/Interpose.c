// The C library's calls that change files and folders, taken over in this
// program so that the recorder sees every one the engine makes, with the
// data written (see Recorder.h). Each passes straight on to the C library
// while nothing is recorded. While recording, the call and its record are
// one step under the recorder's lock, so the record's order is the order in
// which the calls completed.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/sendfile.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "crashstates/RecorderHooks.h"

// The C library's function behind the name. Several threads of the engine
// make these calls (the flush threads, the writers of scratch files), so the
// pointer found is kept through atomic loads and stores: whichever thread
// asks first finds it, the others may find it again, all the same one.
#define REAL(name)                                                                  \
  static __typeof__(name)* found_##name;                                            \
  __typeof__(name)* real_##name = __atomic_load_n(&found_##name, __ATOMIC_ACQUIRE); \
  if (!real_##name) {                                                               \
    real_##name = (__typeof__(name)*)dlsym(RTLD_NEXT, #name);                       \
    __atomic_store_n(&found_##name, real_##name, __ATOMIC_RELEASE);                 \
  }

// Runs call; while recording, under the lock, and hands a success to hook.
#define RECORDED(call, ok, hook)    \
  do {                              \
    if (!kvcs_armed()) return call; \
    kvcs_lock();                    \
    __typeof__(call) r_ = call;     \
    int e_ = errno;                 \
    if (ok) hook;                   \
    kvcs_unlock();                  \
    errno = e_;                     \
    return r_;                      \
  } while (0)

static mode_t ModeArg(int flags, va_list ap) {
  return (flags & O_CREAT) || (flags & __O_TMPFILE) == __O_TMPFILE ? (mode_t)va_arg(ap, int) : 0;
}

int open(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = ModeArg(flags, ap);
  va_end(ap);
  REAL(open);
  RECORDED(real_open(path, flags, mode), r_ >= 0, kvcs_on_open(AT_FDCWD, path, flags, r_));
}

int open64(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = ModeArg(flags, ap);
  va_end(ap);
  REAL(open64);
  RECORDED(real_open64(path, flags, mode), r_ >= 0, kvcs_on_open(AT_FDCWD, path, flags, r_));
}

int openat(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = ModeArg(flags, ap);
  va_end(ap);
  REAL(openat);
  RECORDED(real_openat(dirfd, path, flags, mode), r_ >= 0, kvcs_on_open(dirfd, path, flags, r_));
}

int openat64(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = ModeArg(flags, ap);
  va_end(ap);
  REAL(openat64);
  RECORDED(real_openat64(dirfd, path, flags, mode), r_ >= 0, kvcs_on_open(dirfd, path, flags, r_));
}

int creat(const char* path, mode_t mode) { return open(path, O_CREAT | O_WRONLY | O_TRUNC, mode); }
int creat64(const char* path, mode_t mode) { return open(path, O_CREAT | O_WRONLY | O_TRUNC, mode); }

int close(int fd) {
  REAL(close);
  RECORDED(real_close(fd), 1, kvcs_on_close(fd));
}

ssize_t write(int fd, const void* buf, size_t n) {
  REAL(write);
  RECORDED(real_write(fd, buf, n), r_ > 0, kvcs_on_write(fd, buf, (size_t)r_, -1));
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t at) {
  REAL(pwrite);
  RECORDED(real_pwrite(fd, buf, n, at), r_ > 0, kvcs_on_write(fd, buf, (size_t)r_, (int64_t)at));
}

ssize_t pwrite64(int fd, const void* buf, size_t n, off_t at) {
  REAL(pwrite64);
  RECORDED(real_pwrite64(fd, buf, n, at), r_ > 0, kvcs_on_write(fd, buf, (size_t)r_, (int64_t)at));
}

ssize_t copy_file_range(int in, off_t* inAt, int out, off_t* outAt, size_t n, unsigned flags) {
  REAL(copy_file_range);
  RECORDED(real_copy_file_range(in, inAt, out, outAt, n, flags), r_ > 0,
           kvcs_on_copied(out, (size_t)r_, outAt ? (int64_t)*outAt - r_ : -1));
}

ssize_t sendfile(int out, int in, off_t* inAt, size_t n) {
  REAL(sendfile);
  RECORDED(real_sendfile(out, in, inAt, n), r_ > 0, kvcs_on_copied(out, (size_t)r_, -1));
}

int ftruncate(int fd, off_t length) {
  REAL(ftruncate);
  RECORDED(real_ftruncate(fd, length), r_ == 0, kvcs_on_truncate(fd, AT_FDCWD, 0, (int64_t)length));
}

int truncate(const char* path, off_t length) {
  REAL(truncate);
  RECORDED(real_truncate(path, length), r_ == 0, kvcs_on_truncate(-1, AT_FDCWD, path, (int64_t)length));
}

int fallocate(int fd, int mode, off_t at, off_t length) {
  REAL(fallocate);
  RECORDED(real_fallocate(fd, mode, at, length), r_ == 0, kvcs_on_fallocate(fd, mode, (int64_t)at, (int64_t)length));
}

int posix_fallocate(int fd, off_t at, off_t length) {
  REAL(posix_fallocate);
  RECORDED(real_posix_fallocate(fd, at, length), r_ == 0, kvcs_on_fallocate(fd, 0, (int64_t)at, (int64_t)length));
}

int rename(const char* from, const char* to) {
  REAL(rename);
  RECORDED(real_rename(from, to), r_ == 0, kvcs_on_rename(AT_FDCWD, from, AT_FDCWD, to, 0));
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
  REAL(renameat);
  RECORDED(real_renameat(fromDir, from, toDir, to), r_ == 0, kvcs_on_rename(fromDir, from, toDir, to, 0));
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
  REAL(renameat2);
  RECORDED(real_renameat2(fromDir, from, toDir, to, flags), r_ == 0, kvcs_on_rename(fromDir, from, toDir, to, flags));
}

int unlink(const char* path) {
  REAL(unlink);
  RECORDED(real_unlink(path), r_ == 0, kvcs_on_unlink(AT_FDCWD, path, 0));
}

int unlinkat(int dirfd, const char* path, int flags) {
  REAL(unlinkat);
  RECORDED(real_unlinkat(dirfd, path, flags), r_ == 0, kvcs_on_unlink(dirfd, path, flags));
}

int rmdir(const char* path) {
  REAL(rmdir);
  RECORDED(real_rmdir(path), r_ == 0, kvcs_on_unlink(AT_FDCWD, path, AT_REMOVEDIR));
}

int remove(const char* path) {
  // The C library's remove calls its own unlink and rmdir, which this
  // program does not see.
  struct stat st;
  if (lstat(path, &st) == 0 && S_ISDIR(st.st_mode)) return rmdir(path);
  return unlink(path);
}

int mkdir(const char* path, mode_t mode) {
  REAL(mkdir);
  RECORDED(real_mkdir(path, mode), r_ == 0, kvcs_on_mkdir(AT_FDCWD, path));
}

int mkdirat(int dirfd, const char* path, mode_t mode) {
  REAL(mkdirat);
  RECORDED(real_mkdirat(dirfd, path, mode), r_ == 0, kvcs_on_mkdir(dirfd, path));
}

int link(const char* from, const char* to) {
  REAL(link);
  RECORDED(real_link(from, to), r_ == 0, kvcs_on_link(AT_FDCWD, from, AT_FDCWD, to));
}

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
  REAL(linkat);
  RECORDED(real_linkat(fromDir, from, toDir, to, flags), r_ == 0, kvcs_on_link(fromDir, from, toDir, to));
}

int symlink(const char* target, const char* path) {
  REAL(symlink);
  RECORDED(real_symlink(target, path), r_ == 0, kvcs_on_symlink(target, AT_FDCWD, path));
}

int symlinkat(const char* target, int dirfd, const char* path) {
  REAL(symlinkat);
  RECORDED(real_symlinkat(target, dirfd, path), r_ == 0, kvcs_on_symlink(target, dirfd, path));
}

int chmod(const char* path, mode_t mode) {
  REAL(chmod);
  RECORDED(real_chmod(path, mode), r_ == 0, kvcs_on_attr(-1, AT_FDCWD, path, 0));
}

int fchmod(int fd, mode_t mode) {
  REAL(fchmod);
  RECORDED(real_fchmod(fd, mode), r_ == 0, kvcs_on_attr(fd, AT_FDCWD, 0, 0));
}

int fchmodat(int dirfd, const char* path, mode_t mode, int flags) {
  REAL(fchmodat);
  RECORDED(real_fchmodat(dirfd, path, mode, flags), r_ == 0, kvcs_on_attr(-1, dirfd, path, flags));
}

int utimensat(int dirfd, const char* path, const struct timespec times[2], int flags) {
  REAL(utimensat);
  RECORDED(real_utimensat(dirfd, path, times, flags), r_ == 0,
           kvcs_on_attr(dirfd, dirfd, path, flags));  // without a path: the descriptor's file
}

int futimens(int fd, const struct timespec times[2]) {
  REAL(futimens);
  RECORDED(real_futimens(fd, times), r_ == 0, kvcs_on_attr(fd, AT_FDCWD, 0, 0));
}

int fsync(int fd) {
  REAL(fsync);
  RECORDED(real_fsync(fd), r_ == 0, kvcs_on_flush(fd, KVCS_FSYNC));
}

int fdatasync(int fd) {
  REAL(fdatasync);
  RECORDED(real_fdatasync(fd), r_ == 0, kvcs_on_flush(fd, KVCS_FDATASYNC));
}

int syncfs(int fd) {
  REAL(syncfs);
  RECORDED(real_syncfs(fd), r_ == 0, kvcs_on_flush(fd, KVCS_SYNCFS));
}

void sync(void) {
  REAL(sync);
  if (!kvcs_armed()) {
    real_sync();
    return;
  }
  kvcs_lock();
  real_sync();
  kvcs_on_flush(-1, KVCS_SYNCFS);
  kvcs_unlock();
}

int sync_file_range(int fd, off_t at, off_t n, unsigned flags) {
  REAL(sync_file_range);
  RECORDED(real_sync_file_range(fd, at, n, flags), r_ == 0, kvcs_on_flush(fd, KVCS_SYNC_RANGE));
}

// Calls made through syscall() bypass the wrappers above; the flushes and the
// rename with flags are taken here too (the recorder's check of the final
// tree finds any other change made this way). The arguments a call does not
// have are read all the same, to pass them on unchanged: harmless, but not
// to the address checker, which is told to leave the function alone.
__attribute__((no_sanitize_address)) long syscall(long number, ...) {
  va_list ap;
  va_start(ap, number);
  long a[6];
  for (int i = 0; i < 6; ++i) a[i] = va_arg(ap, long);
  va_end(ap);
  REAL(syscall);
  switch (number) {
    case SYS_syncfs:
      RECORDED(real_syscall(number, a[0]), r_ == 0, kvcs_on_flush((int)a[0], KVCS_SYNCFS));
    case SYS_fsync:
      RECORDED(real_syscall(number, a[0]), r_ == 0, kvcs_on_flush((int)a[0], KVCS_FSYNC));
    case SYS_fdatasync:
      RECORDED(real_syscall(number, a[0]), r_ == 0, kvcs_on_flush((int)a[0], KVCS_FDATASYNC));
    case SYS_renameat2:
      RECORDED(real_syscall(number, a[0], a[1], a[2], a[3], a[4]), r_ == 0,
               kvcs_on_rename((int)a[0], (const char*)a[1], (int)a[2], (const char*)a[3], (unsigned)a[4]));
    default:
      return real_syscall(number, a[0], a[1], a[2], a[3], a[4], a[5]);
  }
}
