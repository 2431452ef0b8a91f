#pragma once
// Traditional PKWARE encryption ("ZipCrypto"): three 32-bit keys derived from
// the password, updated by every plain-text byte. It is weak by today's
// standards, but it is the one encryption every ZIP reader understands.
//
// The password is only read while the keys are set up; the object keeps no
// copy of it, and the keys are wiped when the object goes away.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kv::zip {

class ZipCrypto {
 public:
  static constexpr size_t kHeaderSize = 12;

  explicit ZipCrypto(std::string_view password);
  ~ZipCrypto();
  ZipCrypto(const ZipCrypto&) = delete;
  ZipCrypto& operator=(const ZipCrypto&) = delete;

  // Encrypts len bytes in place.
  void Encrypt(uint8_t* data, size_t len);

  // Builds the encrypted header that precedes an entry's data: eleven random
  // bytes from the system's CSPRNG and checkByte, the byte a reader compares
  // to reject a wrong password early. False when no random bytes could be
  // had (the thread's last error is set); out is then unspecified.
  bool MakeHeader(uint8_t checkByte, uint8_t out[kHeaderSize]);

 private:
  void Update(uint8_t plain);
  uint8_t StreamByte() const;

  uint32_t keys_[3];
};

// Fills buf with bytes from the kernel's CSPRNG. False (last error set) when
// none are available.
bool FillRandom(void* buf, size_t len);

}  // namespace kv::zip
