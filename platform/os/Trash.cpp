#include "platform/os/Trash.h"

#include <gio/gio.h>
#include <limits.h>

#include "platform/os/Encoding.h"
#include "platform/os/Error.h"
#include "platform/os/FaultInjection.h"

namespace kv::os {

namespace {

constexpr uint32_t kErrNetworkUnreachable = 1231;
constexpr uint32_t kErrConnectionRefused = 1225;

uint32_t CodeFromGError(const GError* error) {
  if (!error || error->domain != G_IO_ERROR) return kErrAccessDenied;
  switch (error->code) {
    case G_IO_ERROR_NOT_FOUND: return kErrFileNotFound;
    case G_IO_ERROR_NOT_DIRECTORY: return kErrPathNotFound;
    case G_IO_ERROR_EXISTS: return kErrAlreadyExists;
    case G_IO_ERROR_IS_DIRECTORY: return kErrDirectory;
    case G_IO_ERROR_NOT_EMPTY: return kErrDirNotEmpty;
    case G_IO_ERROR_FILENAME_TOO_LONG: return kErrFilenameExcedRange;
    case G_IO_ERROR_INVALID_FILENAME: return kErrInvalidName;
    case G_IO_ERROR_TOO_MANY_LINKS: return kErrCantResolveFilename;
    case G_IO_ERROR_NO_SPACE: return kErrDiskFull;
    case G_IO_ERROR_INVALID_ARGUMENT: return kErrInvalidParameter;
    case G_IO_ERROR_PERMISSION_DENIED: return kErrAccessDenied;
    case G_IO_ERROR_NOT_SUPPORTED: return kErrNotSupported;
    case G_IO_ERROR_CANCELLED: return kErrCancelled;
    case G_IO_ERROR_READ_ONLY: return kErrWriteProtect;
    case G_IO_ERROR_TIMED_OUT: return kErrTimeout;
    case G_IO_ERROR_BUSY: return kErrSharingViolation;
    case G_IO_ERROR_WOULD_BLOCK: return kErrLockViolation;
    case G_IO_ERROR_HOST_NOT_FOUND: return kErrBadNetPath;
    case G_IO_ERROR_NETWORK_UNREACHABLE: return kErrNetworkUnreachable;
    case G_IO_ERROR_CONNECTION_REFUSED: return kErrConnectionRefused;
    case G_IO_ERROR_NOT_CONNECTED: return kErrPipeNotConnected;
    default: return kErrAccessDenied;
  }
}

}  // namespace

bool MoveToTrash(const std::wstring& path) {
  if (InjectedFault(FaultOp::Remove, path)) return false;
  const std::string bytes = WideToBytes(path);
  if (bytes.empty()) {
    SetLastError(kErrInvalidName);
    return false;
  }
  if (bytes.size() >= PATH_MAX) {
    SetLastError(kErrFilenameExcedRange);
    return false;
  }
  GFile* file = g_file_new_for_path(bytes.c_str());
  GError* error = nullptr;
  gboolean ok = g_file_trash(file, nullptr, &error);
  g_object_unref(file);
  if (ok) return true;
  SetLastError(CodeFromGError(error));
  if (error) g_error_free(error);
  return false;
}

}  // namespace kv::os
