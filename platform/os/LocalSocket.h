#pragma once
// Unix domain stream sockets, which stand in for the named pipes that the
// shadow-copy helper and its service are reached through. The byte protocol
// above them is the caller's; this layer only connects, moves bytes and
// reports failures in the program's error vocabulary (platform/os/Error.h):
//
//   no socket at the path ............. 2   (file not found)
//   socket without a listener ......... 233 (no process on the other end)
//   listener's queue full past timeout  231 (pipe busy)
//   peer closed / reset ............... 109 (broken pipe)
//   server runs under another user .... 5   (access denied)
//   path longer than sockaddr_un holds  206 (file name too long)
//
// Every connect, send and receive consults the fault-injection seam
// (FaultOp::Socket) with the socket's path.
#include <sys/types.h>

#include <cstddef>
#include <string>

namespace kv::os {

// Longest socket path, in bytes, that fits sockaddr_un with its terminator.
size_t MaxLocalSocketPathBytes();

class LocalListener;

// One connected stream socket (either end). Move-only; closes on destruction.
class LocalSocket {
 public:
  LocalSocket() = default;
  ~LocalSocket();
  LocalSocket(LocalSocket&& other) noexcept;
  LocalSocket& operator=(LocalSocket&& other) noexcept;
  LocalSocket(const LocalSocket&) = delete;
  LocalSocket& operator=(const LocalSocket&) = delete;

  // Connects to the server listening at path, closing any connection held
  // before. A server whose queue of waiting clients is full is retried until
  // timeoutMs has passed (0: one attempt); a missing socket or one without a
  // listener fails at once, as waiting for a pipe that does not exist does.
  // A socket in a shared folder may have been planted by someone else, so the
  // server must run under this process's user or root; otherwise the
  // connection is dropped with 5.
  bool Connect(const std::wstring& path, int timeoutMs);

  // Sends all bytes (no SIGPIPE; interrupted calls are resumed). Length 0
  // sends nothing and succeeds.
  bool WriteAll(const void* data, size_t length);
  // Receives exactly length bytes. The peer closing before that is 109.
  bool ReadExact(void* data, size_t length);

  // Credentials of the process at the other end, as the kernel recorded them
  // when the connection was made.
  bool PeerCredentials(pid_t& pid, uid_t& uid) const;

  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  const std::wstring& Path() const { return path_; }

 private:
  friend class LocalListener;
  LocalSocket(int fd, std::wstring path) : fd_(fd), path_(std::move(path)) {}

  int fd_ = -1;
  std::wstring path_;  // the server's socket path, for the fault seam
};

// The listening end: owns the socket file while it listens.
class LocalListener {
 public:
  LocalListener() = default;
  ~LocalListener();
  LocalListener(const LocalListener&) = delete;
  LocalListener& operator=(const LocalListener&) = delete;

  // Creates the socket file at path, readable and writable by its owner only,
  // and listens with the given queue length. A leftover socket file of this
  // user that no server answers on is replaced; a live server at the path, or
  // any other file there, fails with 183.
  bool Listen(const std::wstring& path, int backlog = 16);

  // Waits up to timeoutMs (negative: without limit) for the next client.
  // No client in time: false with 1460.
  bool Accept(LocalSocket& client, int timeoutMs);

  // Stops listening and removes the socket file, unless another server has
  // replaced it meanwhile.
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  const std::wstring& Path() const { return path_; }

 private:
  int fd_ = -1;
  std::wstring path_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

}  // namespace kv::os
