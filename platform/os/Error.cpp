#include "platform/os/Error.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "platform/os/BeneathAt.h"
#include "platform/os/CaseMap.h"
#include "platform/os/Encoding.h"

namespace kv::os {

namespace {
thread_local uint32_t t_lastError = 0;
}

uint32_t GetLastError() { return t_lastError; }
void SetLastError(uint32_t code) { t_lastError = code; }

uint32_t Win32FromErrno(int err) {
  switch (err) {
    case 0:
      return kErrSuccess;
    case ENOENT:
      return kErrFileNotFound;
    case ENOTDIR:
      return kErrPathNotFound;
    case EACCES:
    case EPERM:
      return kErrAccessDenied;
    case EROFS:
      return kErrWriteProtect;
    case EBUSY:
    case ETXTBSY:
      return kErrSharingViolation;
    case ENOSPC:
      return kErrDiskFull;
    case EDQUOT:
      return kErrDiskQuotaExceeded;
    case EEXIST:
      return kErrAlreadyExists;
    case ENOTEMPTY:
      return kErrDirNotEmpty;
    case EISDIR:
      return kErrDirectory;
    case ENAMETOOLONG:
      return kErrFilenameExcedRange;
    case EINVAL:
      return kErrInvalidParameter;
    case EBADF:
      return kErrInvalidHandle;
    case ENOMEM:
      return kErrNotEnoughMemory;
    case EMFILE:
    case ENFILE:
      return kErrTooManyOpenFiles;
    case EIO:
      return kErrIoDevice;
    case EXDEV:
      return kErrNotSameDevice;
    case EMLINK:
      return kErrTooManyLinks;
    case ELOOP:
      return kErrCantResolveFilename;
    case EPIPE:
    case ECONNRESET:
      return kErrBrokenPipe;
    case EFBIG:
      return kErrFileTooLarge;
    case ETIMEDOUT:
      return kErrTimeout;
    case ECANCELED:
      return kErrOperationAborted;
    case EAGAIN:
      return kErrLockViolation;
    case EOPNOTSUPP:
      return kErrNotSupported;
    case ENOTCONN:
      return kErrPipeNotConnected;
    case ECONNREFUSED:
      return kErrPipeNotConnected;
    case ENODEV:
    case ENXIO:
    case ENOMEDIUM:
      return kErrNotReady;
    case ESTALE:
    case ENETDOWN:
    case ENETUNREACH:
    case EHOSTDOWN:
    case EHOSTUNREACH:
      return kErrNetNameDeleted;
    case EILSEQ:
      return kErrInvalidName;
    default:
      return kErrInvalidFunction;
  }
}

uint32_t Win32FromErrnoForPath(int err, const std::string& bytePath) {
  if (err == ELOOP && beneath::Below(bytePath)) return kErrChangedDuringRun;
  if (err != ENOENT) return Win32FromErrno(err);
  auto slash = bytePath.find_last_of('/');
  if (slash == std::string::npos) return kErrFileNotFound;
  std::string parent = slash == 0 ? std::string("/") : bytePath.substr(0, slash);
  struct stat st;
  if (beneath::Stat(parent, st) != 0 || !S_ISDIR(st.st_mode)) return kErrPathNotFound;
  return kErrFileNotFound;
}

namespace {

std::string ParentOf(const std::string& bytePath) {
  const auto slash = bytePath.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : bytePath.substr(0, slash);
}

std::string LeafOf(const std::string& bytePath) {
  const auto slash = bytePath.find_last_of('/');
  return slash == std::string::npos ? bytePath : bytePath.substr(slash + 1);
}

// The folder's entry whose name equals leaf but for case, without leaf
// itself; sets exact when leaf itself is there.
std::string FindOtherSpelling(const std::string& folder, const std::string& leaf, bool& exact) {
  exact = false;
  const int fd = beneath::Open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
  if (!dir) {
    if (fd >= 0) ::close(fd);
    return {};
  }
  const std::wstring key = ToLower(BytesToWide(leaf));
  std::string other;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name == leaf) {
      exact = true;
      continue;
    }
    if (other.empty() && ToLower(BytesToWide(name)) == key) other = name;
  }
  ::closedir(dir);
  return other;
}

// Whether a plain short name can be created in folder: the folder itself
// takes new entries, so a refusal of another name is about that name.
bool FolderTakesNewNames(const std::string& folder) {
  static std::atomic<unsigned> counter{0};
  char name[64];
  std::snprintf(name, sizeof name, "/kvprobe%u_%u.tmp", static_cast<unsigned>(::getpid()), counter++);
  const std::string probe = folder + name;
  const int fd = beneath::Open(probe, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  beneath::Unlink(probe, 0);
  return true;
}

}  // namespace

uint32_t AlreadyExistsCode(const std::string& bytePath) {
  bool exact = false;
  const std::string other = FindOtherSpelling(ParentOf(bytePath), LeafOf(bytePath), exact);
  return !exact && !other.empty() ? kErrNameTakenInOtherCase : kErrAlreadyExists;
}

std::wstring OtherSpelling(const std::wstring& path) {
  const std::string bytes = WideToBytes(path);
  bool exact = false;
  return BytesToWide(FindOtherSpelling(ParentOf(bytes), LeafOf(bytes), exact));
}

uint32_t Win32FromErrnoForNewName(int err, const std::string& bytePath) {
  switch (err) {
    case EPERM:
    case EACCES:
    case EINVAL:
    case EILSEQ: {
      struct stat st;
      if (beneath::Lstat(bytePath, st) == 0) break;
      const std::string folder = ParentOf(bytePath);
      if (beneath::Stat(folder, st) != 0 || !S_ISDIR(st.st_mode)) break;
      if (FolderTakesNewNames(folder)) return kErrNameNotAllowed;
      break;
    }
    case EISDIR:
    case ENOTDIR:
    case ENOTEMPTY:
      // An entry of the other kind holds the name: on a file system that
      // does not tell case apart it may be another spelling of it.
      if (AlreadyExistsCode(bytePath) == kErrNameTakenInOtherCase) return kErrNameTakenInOtherCase;
      break;
    default:
      break;
  }
  return Win32FromErrnoForPath(err, bytePath);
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
