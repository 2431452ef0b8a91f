#pragma once
/* Between the C library's taken-over calls (Interpose.c) and the recorder. */
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { KVCS_FSYNC = 1, KVCS_FDATASYNC = 2, KVCS_SYNCFS = 3, KVCS_SYNC_RANGE = 4 };

int kvcs_armed(void);
void kvcs_lock(void);
void kvcs_unlock(void);
void kvcs_on_open(int dirfd, const char* path, int flags, int fd);
void kvcs_on_close(int fd);
/* at < 0: the data went to the file position before the call. */
void kvcs_on_write(int fd, const void* data, size_t n, int64_t at);
/* Copied in the kernel: the data is read back from the file. */
void kvcs_on_copied(int fd, size_t n, int64_t at);
void kvcs_on_truncate(int fd, int dirfd, const char* path, int64_t length);
void kvcs_on_fallocate(int fd, int mode, int64_t at, int64_t length);
void kvcs_on_rename(int fromDir, const char* from, int toDir, const char* to, unsigned flags);
void kvcs_on_unlink(int dirfd, const char* path, int flags);
void kvcs_on_mkdir(int dirfd, const char* path);
void kvcs_on_link(int fromDir, const char* from, int toDir, const char* to);
void kvcs_on_symlink(const char* target, int dirfd, const char* path);
/* Mode or times changed: the recorder reads the result back. */
void kvcs_on_attr(int fd, int dirfd, const char* path, int flags);
void kvcs_on_flush(int fd, int kind);

#ifdef __cplusplus
}
#endif
