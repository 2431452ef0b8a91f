#include "platform/zip/ZipCrypto.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>

#include "platform/os/Error.h"

namespace kv::zip {

namespace {

// One step of CRC-32 over a single byte, on the already inverted register as
// the encryption's key schedule uses it (no pre- or post-inversion).
inline uint32_t CrcStep(uint32_t crc, uint8_t b) {
  static const z_crc_t* const table = get_crc_table();
  return static_cast<uint32_t>(table[(crc ^ b) & 0xFF]) ^ (crc >> 8);
}

}  // namespace

ZipCrypto::ZipCrypto(std::string_view password) : keys_{0x12345678u, 0x23456789u, 0x34567890u} {
  for (char c : password) Update(static_cast<uint8_t>(c));
}

ZipCrypto::~ZipCrypto() { ::explicit_bzero(keys_, sizeof keys_); }

void ZipCrypto::Update(uint8_t plain) {
  keys_[0] = CrcStep(keys_[0], plain);
  keys_[1] = (keys_[1] + (keys_[0] & 0xFF)) * 134775813u + 1;
  keys_[2] = CrcStep(keys_[2], static_cast<uint8_t>(keys_[1] >> 24));
}

uint8_t ZipCrypto::StreamByte() const {
  // The product needs 32 bits; only its second byte is used.
  uint32_t t = (keys_[2] | 2u) & 0xFFFFu;
  return static_cast<uint8_t>((t * (t ^ 1u)) >> 8);
}

void ZipCrypto::Encrypt(uint8_t* data, size_t len) {
  for (size_t i = 0; i < len; ++i) {
    uint8_t plain = data[i];
    data[i] = plain ^ StreamByte();
    Update(plain);
  }
}

bool ZipCrypto::MakeHeader(uint8_t checkByte, uint8_t out[kHeaderSize]) {
  if (!FillRandom(out, kHeaderSize - 1)) return false;
  out[kHeaderSize - 1] = checkByte;
  Encrypt(out, kHeaderSize);
  return true;
}

bool FillRandom(void* buf, size_t len) {
  auto* p = static_cast<uint8_t*>(buf);
  size_t done = 0;
  while (done < len) {
    ssize_t n = ::getrandom(p + done, len - done, 0);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == ENOSYS) break;  // very old kernel: fall back to the device
    kv::os::SetLastErrorFromErrno(n < 0 ? errno : EIO);
    return false;
  }
  if (done == len) return true;

  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    kv::os::SetLastErrorFromErrno(errno);
    return false;
  }
  while (done < len) {
    ssize_t n = ::read(fd, p + done, len - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      kv::os::SetLastErrorFromErrno(n < 0 ? errno : EIO);
      ::close(fd);
      return false;
    }
  }
  ::close(fd);
  return true;
}

}  // namespace kv::zip
