// The replies of the shadow-copy helper. A stand-in service listens on the
// service socket and answers the client's first request with the input's
// bytes, whatever is asked afterwards; the client copies one file through it
// (VssCopyFile), so the open, read and close replies are all taken from the
// input. However the replies are forged, the copy either writes the target
// or leaves the old target as it was and no temporary file behind.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/VssSession.h"
#include "fuzz/FuzzSupport.h"
#include "platform/os/LocalSocket.h"

namespace {

struct Service {
  kv::os::LocalListener listener;
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<uint8_t> script;  // the replies of the current input
  uint64_t served = 0;          // connections that asked something and ended
};

bool RecvExact(int fd, uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t r = ::recv(fd, p, n, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

void Serve(Service& s) {
  for (;;) {
    kv::os::LocalSocket conn;
    if (!s.listener.Accept(conn, -1)) continue;
    const int fd = conn.Fd();
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    uint8_t header[velm::kVssHeaderSize];
    // The service probe connects and closes without asking anything.
    if (!RecvExact(fd, header, sizeof header)) continue;
    std::vector<uint8_t> script;
    {
      std::lock_guard lock(s.mutex);
      script = s.script;
    }
    size_t off = 0;
    while (off < script.size()) {
      ssize_t w = ::send(fd, script.data() + off, script.size() - off, MSG_NOSIGNAL);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) break;
      off += static_cast<size_t>(w);
    }
    ::shutdown(fd, SHUT_WR);
    uint8_t sink[4096];
    while (::recv(fd, sink, sizeof sink, 0) > 0) {
    }
    conn.Close();
    {
      std::lock_guard lock(s.mutex);
      ++s.served;
    }
    s.cv.notify_all();
  }
}

Service& TheService() {
  static Service* service = [] {
    const std::string runtime = kvfuzz::ScratchFolder();
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    auto* s = new Service;
    KVFUZZ_CHECK(s->listener.Listen(velm::VssServiceSocketPath()));
    std::thread(Serve, std::ref(*s)).detach();
    return s;
  }();
  return *service;
}

bool FileIs(const std::string& path, const std::string& content) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::string got;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) got.append(buf, n);
  std::fclose(f);
  return got == content;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Service& s = TheService();
  static const std::wstring source = kvfuzz::ScratchPath("locked.bin");
  static const std::wstring target = kvfuzz::ScratchPath("copy.bin");
  static const std::string targetBytes = kv::os::WideToBytes(target);
  static const std::string oldContent = "the previous copy";

  ::chmod(targetBytes.c_str(), 0644);
  ::unlink(targetBytes.c_str());
  kvfuzz::WriteFileBytes(target, reinterpret_cast<const uint8_t*>(oldContent.data()), oldContent.size());

  uint64_t servedBefore;
  {
    std::lock_guard lock(s.mutex);
    s.script.assign(data, data + size);
    servedBefore = s.served;
  }
  uint64_t written = 0;
  int32_t error = 0;
  bool ok;
  {
    velm::VssSession session;
    ok = velm::VssCopyFile(session, source, target, nullptr, 0, written, error);
    KVFUZZ_CHECK(!session.IsHelperUnavailable());
  }
  {
    // The service has finished with this input before the next one is set.
    std::unique_lock lock(s.mutex);
    KVFUZZ_CHECK(s.cv.wait_for(lock, std::chrono::seconds(10), [&] { return s.served > servedBefore; }));
  }

  if (kvfuzz::Verbose())
    std::fprintf(stderr, "vss: ok=%d error=%d written=%llu\n", ok, error, static_cast<unsigned long long>(written));
  struct stat st;
  KVFUZZ_CHECK(::lstat((targetBytes + ".vss.tmp").c_str(), &st) != 0);
  if (ok) {
    KVFUZZ_CHECK(error == 0);
    KVFUZZ_CHECK(::stat(targetBytes.c_str(), &st) == 0);
    KVFUZZ_CHECK(static_cast<uint64_t>(st.st_size) == written);
  } else {
    KVFUZZ_CHECK(error != 0);
    KVFUZZ_CHECK(FileIs(targetBytes, oldContent));
  }
  return 0;
}
