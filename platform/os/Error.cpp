#include "platform/os/Error.h"

#include <sys/stat.h>

#include <cerrno>

namespace kv::os {

namespace {
thread_local uint32_t t_lastError = 0;
}

uint32_t GetLastError() { return t_lastError; }
void SetLastError(uint32_t code) { t_lastError = code; }

uint32_t Win32FromErrno(int err) {
  switch (err) {
    case 0: return kErrSuccess;
    case ENOENT: return kErrFileNotFound;
    case ENOTDIR: return kErrPathNotFound;
    case EACCES:
    case EPERM: return kErrAccessDenied;
    case EROFS: return kErrWriteProtect;
    case EBUSY:
    case ETXTBSY: return kErrSharingViolation;
    case ENOSPC: return kErrDiskFull;
    case EDQUOT: return kErrDiskQuotaExceeded;
    case EEXIST: return kErrAlreadyExists;
    case ENOTEMPTY: return kErrDirNotEmpty;
    case EISDIR: return kErrDirectory;
    case ENAMETOOLONG: return kErrFilenameExcedRange;
    case EINVAL: return kErrInvalidParameter;
    case EBADF: return kErrInvalidHandle;
    case ENOMEM: return kErrNotEnoughMemory;
    case EMFILE:
    case ENFILE: return kErrTooManyOpenFiles;
    case EIO: return kErrIoDevice;
    case EXDEV: return kErrNotSameDevice;
    case EMLINK: return kErrTooManyLinks;
    case ELOOP: return kErrCantResolveFilename;
    case EPIPE:
    case ECONNRESET: return kErrBrokenPipe;
    case EFBIG: return kErrFileTooLarge;
    case ETIMEDOUT: return kErrTimeout;
    case ECANCELED: return kErrOperationAborted;
    case EAGAIN: return kErrLockViolation;
    case EOPNOTSUPP: return kErrNotSupported;
    case ENOTCONN: return kErrPipeNotConnected;
    case ECONNREFUSED: return kErrPipeNotConnected;
    case ENODEV:
    case ENXIO:
    case ENOMEDIUM: return kErrNotReady;
    case ESTALE:
    case ENETDOWN:
    case ENETUNREACH:
    case EHOSTDOWN:
    case EHOSTUNREACH: return kErrNetNameDeleted;
    case EILSEQ: return kErrInvalidName;
    default: return kErrInvalidFunction;
  }
}

uint32_t Win32FromErrnoForPath(int err, const std::string& bytePath) {
  if (err != ENOENT) return Win32FromErrno(err);
  auto slash = bytePath.find_last_of('/');
  if (slash == std::string::npos) return kErrFileNotFound;
  std::string parent = slash == 0 ? std::string("/") : bytePath.substr(0, slash);
  struct stat st;
  if (::stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kErrPathNotFound;
  return kErrFileNotFound;
}

uint32_t SetLastErrorFromErrno(int err) {
  t_lastError = Win32FromErrno(err);
  return t_lastError;
}

uint32_t SetLastErrorFromErrno(int err, const std::string& bytePath) {
  t_lastError = Win32FromErrnoForPath(err, bytePath);
  return t_lastError;
}

}  // namespace kv::os
