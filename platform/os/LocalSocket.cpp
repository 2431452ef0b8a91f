#include "platform/os/LocalSocket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "platform/os/Encoding.h"
#include "platform/os/Error.h"
#include "platform/os/FaultInjection.h"

namespace kv::os {

namespace {

// Step between connection attempts while a server's queue is full.
constexpr int kBusyRetryMs = 10;

bool MakeAddress(const std::wstring& path, sockaddr_un& addr, socklen_t& len) {
  std::string bytes = WideToBytes(path);
  if (bytes.empty()) {
    SetLastError(kErrInvalidName);
    return false;
  }
  if (bytes.size() > MaxLocalSocketPathBytes()) {
    SetLastError(kErrFilenameExcedRange);
    return false;
  }
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, bytes.data(), bytes.size());
  len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + bytes.size() + 1);
  return true;
}

// The connect errors in the pipe vocabulary.
uint32_t ConnectError(int err) {
  switch (err) {
    case ENOENT:
      return kErrFileNotFound;
    case ECONNREFUSED:
      return kErrPipeNotConnected;
    case EAGAIN:
      return kErrPipeBusy;
    default:
      return Win32FromErrno(err);
  }
}

// Errors of a connection in use: the peer going away is a broken pipe.
uint32_t TransferError(int err) {
  switch (err) {
    case EPIPE:
    case ECONNRESET:
    case ENOTCONN:
      return kErrBrokenPipe;
    default:
      return Win32FromErrno(err);
  }
}

// One non-blocking connect attempt; a connected socket is switched back to
// blocking mode. Returns the descriptor or -1 with errno set.
int TryConnect(const sockaddr_un& addr, socklen_t len) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), len);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

bool PeerIsTrusted(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::geteuid() || cred.uid == 0;
}

}  // namespace

size_t MaxLocalSocketPathBytes() { return sizeof(sockaddr_un::sun_path) - 1; }

// ---- LocalSocket -----------------------------------------------------------

LocalSocket::~LocalSocket() { Close(); }

LocalSocket::LocalSocket(LocalSocket&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

LocalSocket& LocalSocket::operator=(LocalSocket&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

void LocalSocket::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool LocalSocket::Connect(const std::wstring& path, int timeoutMs) {
  Close();
  path_ = path;
  if (InjectedFault(FaultOp::Socket, path)) return false;
  sockaddr_un addr;
  socklen_t len;
  if (!MakeAddress(path, addr, len)) return false;

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
  int fd;
  for (;;) {
    fd = TryConnect(addr, len);
    if (fd >= 0) break;
    int err = errno;
    if (err != EAGAIN || std::chrono::steady_clock::now() >= deadline) {
      SetLastError(ConnectError(err));
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kBusyRetryMs));
  }
  if (!PeerIsTrusted(fd)) {
    ::close(fd);
    SetLastError(kErrAccessDenied);
    return false;
  }
  fd_ = fd;
  return true;
}

bool LocalSocket::WriteAll(const void* data, size_t length) {
  if (fd_ < 0) {
    SetLastError(kErrInvalidHandle);
    return false;
  }
  auto* p = static_cast<const char*>(data);
  while (length > 0) {
    if (InjectedFault(FaultOp::Socket, path_)) return false;
    ssize_t n = ::send(fd_, p, length, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      SetLastError(TransferError(errno));
      return false;
    }
    if (n == 0) {
      SetLastError(kErrBrokenPipe);
      return false;
    }
    p += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool LocalSocket::ReadExact(void* data, size_t length) {
  if (fd_ < 0) {
    SetLastError(kErrInvalidHandle);
    return false;
  }
  auto* p = static_cast<char*>(data);
  while (length > 0) {
    if (InjectedFault(FaultOp::Socket, path_)) return false;
    ssize_t n = ::recv(fd_, p, length, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      SetLastError(TransferError(errno));
      return false;
    }
    if (n == 0) {
      SetLastError(kErrBrokenPipe);
      return false;
    }
    p += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool LocalSocket::PeerCredentials(pid_t& pid, uid_t& uid) const {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (fd_ < 0 || ::getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
    SetLastError(fd_ < 0 ? kErrInvalidHandle : Win32FromErrno(errno));
    return false;
  }
  pid = cred.pid;
  uid = cred.uid;
  return true;
}

// ---- LocalListener ---------------------------------------------------------

LocalListener::~LocalListener() { Close(); }

bool LocalListener::Listen(const std::wstring& path, int backlog) {
  Close();
  sockaddr_un addr;
  socklen_t len;
  if (!MakeAddress(path, addr, len)) return false;
  // Non-blocking, so that a client giving up between poll and accept
  // cannot block Accept.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  auto fail = [&](uint32_t code) {
    ::close(fd);
    SetLastError(code);
    return false;
  };

  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
    int err = errno;
    if (err != EADDRINUSE) return fail(Win32FromErrnoForPath(err, addr.sun_path));
    // Only a dead socket of our own may be cleared away; a live server or
    // a file of another kind or owner stays.
    struct stat st;
    if (::lstat(addr.sun_path, &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid())
      return fail(kErrAlreadyExists);
    int probe = TryConnect(addr, len);
    if (probe >= 0 || errno != ECONNREFUSED) {
      if (probe >= 0) ::close(probe);
      return fail(kErrAlreadyExists);
    }
    if (::unlink(addr.sun_path) != 0 && errno != ENOENT) return fail(Win32FromErrno(errno));
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0)
      return fail(errno == EADDRINUSE ? kErrAlreadyExists : Win32FromErrno(errno));
  }
  // Clients check who the server is; the file mode keeps other users from
  // connecting at all.
  struct stat st;
  if (::chmod(addr.sun_path, 0600) != 0 || ::lstat(addr.sun_path, &st) != 0) {
    uint32_t code = Win32FromErrno(errno);
    ::unlink(addr.sun_path);
    return fail(code);
  }
  if (::listen(fd, backlog) != 0) {
    uint32_t code = Win32FromErrno(errno);
    ::unlink(addr.sun_path);
    return fail(code);
  }
  fd_ = fd;
  path_ = path;
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  return true;
}

bool LocalListener::Accept(LocalSocket& client, int timeoutMs) {
  if (fd_ < 0) {
    SetLastError(kErrInvalidHandle);
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int wait = -1;
    if (timeoutMs >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      wait = left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }
    pollfd pfd{fd_, POLLIN, 0};
    int rc = ::poll(&pfd, 1, wait);
    if (rc < 0) {
      if (errno == EINTR) continue;
      SetLastErrorFromErrno(errno);
      return false;
    }
    if (rc == 0) {
      SetLastError(kErrTimeout);
      return false;
    }
    int cfd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (cfd < 0) {
      // A client that gave up between poll and accept is no failure.
      if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
      SetLastErrorFromErrno(errno);
      return false;
    }
    client = LocalSocket(cfd, path_);
    return true;
  }
}

void LocalListener::Close() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  std::string bytes = WideToBytes(path_);
  struct stat st;
  if (::lstat(bytes.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_) ::unlink(bytes.c_str());
  path_.clear();
}

}  // namespace kv::os
