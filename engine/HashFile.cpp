#include "engine/HashFile.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "engine/RunControl.h"
#include "platform/os/Beneath.h"
#include "platform/os/Encoding.h"
#include "platform/os/Error.h"
#include "platform/os/FaultInjection.h"

namespace velm {

namespace {

// The algorithm is fetched once; an explicit fetch spares every hash the
// provider lookup that the implicit form does on each initialisation.
class Sha256Algorithm {
 public:
  Sha256Algorithm() : md_(EVP_MD_fetch(nullptr, "SHA256", nullptr)) {}
  ~Sha256Algorithm() { EVP_MD_free(md_); }
  Sha256Algorithm(const Sha256Algorithm&) = delete;
  Sha256Algorithm& operator=(const Sha256Algorithm&) = delete;
  const EVP_MD* get() const { return md_; }

 private:
  EVP_MD* md_;
};

const EVP_MD* Sha256() {
  static Sha256Algorithm algorithm;
  return algorithm.get();
}

unsigned char* ThreadBuffer() {
  thread_local std::unique_ptr<unsigned char[]> buffer;
  if (!buffer) buffer.reset(new unsigned char[kHashBufferSize]());
  return buffer.get();
}

struct DigestContext {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~DigestContext() { EVP_MD_CTX_free(ctx); }
};

struct FileHandle {
  int fd = -1;
  ~FileHandle() {
    if (fd >= 0) ::close(fd);
  }
};

bool Fail(uint32_t code) {
  kv::os::SetLastError(code);
  return false;
}

}  // namespace

bool HashFile(const std::wstring& path, std::wstring& out, RunControl* control) {
  out.clear();
  const EVP_MD* md = Sha256();
  if (!md) return Fail(kv::os::kErrNotSupported);
  if (kv::os::InjectedFault(kv::os::FaultOp::Open, path)) return false;

  std::string bytes = kv::os::WideToBytes(path);
  FileHandle file;
  // Non-blocking so that a FIFO put in place of the file cannot hang the
  // open; the type check right after refuses it anyway.
  // Below a backup's root no link on the way is followed either.
  do {
    file.fd = kv::os::OpenNoFollow(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (file.fd < 0 && errno == EINTR);
  if (file.fd < 0) {
    kv::os::SetLastErrorFromErrno(errno, bytes);
    return false;
  }
  struct stat st;
  if (::fstat(file.fd, &st) != 0) {
    kv::os::SetLastErrorFromErrno(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) return Fail(kv::os::kErrAccessDenied);
  // A regular file after all: reads should block normally (some FUSE file
  // systems would otherwise answer EAGAIN).
  int flags = ::fcntl(file.fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(file.fd, F_SETFL, flags & ~O_NONBLOCK);
  (void)::posix_fadvise(file.fd, 0, 0, POSIX_FADV_SEQUENTIAL);

  DigestContext digest;
  if (!digest.ctx || EVP_DigestInit_ex(digest.ctx, md, nullptr) != 1) return Fail(kv::os::kErrNotEnoughMemory);

  unsigned char* buffer = ThreadBuffer();
  // What the file held when it was opened, no more: one that grows as fast
  // as it is read would keep the hash from ever ending.
  uint64_t left = static_cast<uint64_t>(st.st_size);
  while (left > 0) {
    if (!WaitWhilePaused(control)) return Fail(kv::os::kErrCancelled);
    if (kv::os::InjectedFault(kv::os::FaultOp::Read, path)) return false;
    ssize_t n = ::read(file.fd, buffer, static_cast<size_t>(std::min<uint64_t>(kHashBufferSize, left)));
    if (n < 0) {
      if (errno == EINTR) continue;
      kv::os::SetLastErrorFromErrno(errno);
      return false;
    }
    if (n == 0) break;
    if (EVP_DigestUpdate(digest.ctx, buffer, static_cast<size_t>(n)) != 1) return Fail(kv::os::kErrInvalidFunction);
    left -= static_cast<uint64_t>(n);
  }

  unsigned char value[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(digest.ctx, value, &length) != 1 || length != 32) return Fail(kv::os::kErrInvalidFunction);

  static const wchar_t kHex[] = L"0123456789abcdef";
  out.resize(64);
  for (unsigned i = 0; i < 32; ++i) {
    out[2 * i] = kHex[value[i] >> 4];
    out[2 * i + 1] = kHex[value[i] & 0x0F];
  }
  return true;
}

}  // namespace velm
