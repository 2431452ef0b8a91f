#include "platform/os/Trash.h"

#include <dlfcn.h>
#include <gio/gio.h>
#include <limits.h>

#include <cerrno>
#include <mutex>

#include "platform/os/BeneathAt.h"
#include "platform/os/Encoding.h"
#include "platform/os/Error.h"
#include "platform/os/FaultInjection.h"

namespace kv::os {

namespace {

constexpr uint32_t kErrNetworkUnreachable = 1231;
constexpr uint32_t kErrConnectionRefused = 1225;

// GIO and the libraries under it are loaded on the first move to the trash:
// most runs never trash anything, and a process that does not need them
// should not carry them (they are about a third of a small run's memory).
struct Gio {
  decltype(&g_file_new_for_path) newForPath = nullptr;
  decltype(&g_file_trash) trash = nullptr;
  decltype(&g_object_unref) unref = nullptr;
  decltype(&g_error_free) errorFree = nullptr;
  decltype(&g_io_error_quark) ioErrorQuark = nullptr;
  bool ok = false;
};

const Gio& LoadGio() {
  static Gio gio;
  static std::once_flag once;
  std::call_once(once, [] {
    void* lib = dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return;
    gio.newForPath = reinterpret_cast<decltype(gio.newForPath)>(dlsym(lib, "g_file_new_for_path"));
    gio.trash = reinterpret_cast<decltype(gio.trash)>(dlsym(lib, "g_file_trash"));
    gio.unref = reinterpret_cast<decltype(gio.unref)>(dlsym(lib, "g_object_unref"));
    gio.errorFree = reinterpret_cast<decltype(gio.errorFree)>(dlsym(lib, "g_error_free"));
    gio.ioErrorQuark = reinterpret_cast<decltype(gio.ioErrorQuark)>(dlsym(lib, "g_io_error_quark"));
    gio.ok = gio.newForPath && gio.trash && gio.unref && gio.errorFree && gio.ioErrorQuark;
  });
  return gio;
}

uint32_t CodeFromGError(const GError* error, GQuark ioErrorDomain) {
  if (!error || error->domain != ioErrorDomain) return kErrAccessDenied;
  switch (error->code) {
    case G_IO_ERROR_NOT_FOUND:
      return kErrFileNotFound;
    case G_IO_ERROR_NOT_DIRECTORY:
      return kErrPathNotFound;
    case G_IO_ERROR_EXISTS:
      return kErrAlreadyExists;
    case G_IO_ERROR_IS_DIRECTORY:
      return kErrDirectory;
    case G_IO_ERROR_NOT_EMPTY:
      return kErrDirNotEmpty;
    case G_IO_ERROR_FILENAME_TOO_LONG:
      return kErrFilenameExcedRange;
    case G_IO_ERROR_INVALID_FILENAME:
      return kErrInvalidName;
    case G_IO_ERROR_TOO_MANY_LINKS:
      return kErrCantResolveFilename;
    case G_IO_ERROR_NO_SPACE:
      return kErrDiskFull;
    case G_IO_ERROR_INVALID_ARGUMENT:
      return kErrInvalidParameter;
    case G_IO_ERROR_PERMISSION_DENIED:
      return kErrAccessDenied;
    case G_IO_ERROR_NOT_SUPPORTED:
      return kErrNoTrash;  // GIO's answer when it finds and can make no trash there
    case G_IO_ERROR_CANCELLED:
      return kErrCancelled;
    case G_IO_ERROR_READ_ONLY:
      return kErrWriteProtect;
    case G_IO_ERROR_TIMED_OUT:
      return kErrTimeout;
    case G_IO_ERROR_BUSY:
      return kErrSharingViolation;
    case G_IO_ERROR_WOULD_BLOCK:
      return kErrLockViolation;
    case G_IO_ERROR_HOST_NOT_FOUND:
      return kErrBadNetPath;
    case G_IO_ERROR_NETWORK_UNREACHABLE:
      return kErrNetworkUnreachable;
    case G_IO_ERROR_CONNECTION_REFUSED:
      return kErrConnectionRefused;
    case G_IO_ERROR_NOT_CONNECTED:
      return kErrPipeNotConnected;
    default:
      return kErrAccessDenied;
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
  {
    // GIO takes a path; below a guarded root a link on the way to the entry
    // is refused here first (what is swapped in between stays a window).
    beneath::At at;
    if (!at.Resolve(bytes)) {
      SetLastErrorFromErrno(errno, bytes);
      return false;
    }
  }
  const Gio& gio = LoadGio();
  if (!gio.ok) {
    SetLastError(kErrNotSupported);  // no trash to be had: the entry stays
    return false;
  }
  GFile* file = gio.newForPath(bytes.c_str());
  GError* error = nullptr;
  gboolean ok = gio.trash(file, nullptr, &error);
  gio.unref(file);
  if (ok) return true;
  SetLastError(CodeFromGError(error, gio.ioErrorQuark()));
  if (error) gio.errorFree(error);
  return false;
}

}  // namespace kv::os
