#pragma once
// A small FAT file system in an image file inside a test's temporary folder,
// mounted through FUSE (dosfstools and fusefat) for the life of the object: a
// real case-insensitive target without privileges for kernel mounts, which
// keeps no modes, 2-second times and no hard links.
//
//   kvtest::FatMount fat(dir);
//   KV_MOUNT_FAT_OR_SKIP(fat);
//
// skips the test only where /dev/fuse cannot be opened; missing tools or a
// failed mount fail it.
#include <gtest/gtest.h>

#include <string>

#include "support/TempDir.h"

namespace kvtest {

class FatMount {
 public:
  explicit FatMount(const TempDir& dir);
  ~FatMount();
  FatMount(const FatMount&) = delete;
  FatMount& operator=(const FatMount&) = delete;

  // Empty when mounted, else the reason; skip tells that this machine cannot
  // mount through FUSE at all.
  std::string Mount(bool& skip);

  bool mounted() const { return mounted_; }
  const std::string& path() const { return mount_; }
  std::wstring wpath() const;

 private:
  bool IsMountPoint() const;
  void Unmount();

  std::string folder_, image_, mount_;
  bool mounted_ = false;
};

}  // namespace kvtest

#define KV_MOUNT_FAT_OR_SKIP(fat)                    \
  do {                                               \
    bool kvFatSkip_ = false;                         \
    std::string kvFatWhy_ = (fat).Mount(kvFatSkip_); \
    if (kvFatSkip_) GTEST_SKIP() << kvFatWhy_;       \
    ASSERT_TRUE(kvFatWhy_.empty()) << kvFatWhy_;     \
  } while (0)
