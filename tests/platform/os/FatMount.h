#pragma once
// A FAT file system in an image file inside a test's temporary folder,
// mounted through FUSE (dosfstools and fusefat) for the life of the object:
// a real target that keeps no modes, 2-second times and no hard links, and
// lacks rename-without-replace. mounted() is false where the tools or FUSE
// are missing; such tests skip.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "support/TempDir.h"

namespace kvtest {

class FatMount {
 public:
  explicit FatMount(const TempDir& dir) : image_(dir.sub("fat.img")), mount_(dir.sub("fat")) {
    if (std::system("command -v mkfs.fat >/dev/null 2>&1 && command -v fusefat >/dev/null 2>&1") != 0) return;
    MakeDirs(mount_);
    const std::string mk = "mkfs.fat -C '" + image_ + "' 8192 >/dev/null 2>&1";
    const std::string mount = "fusefat -o rw+ '" + image_ + "' '" + mount_ + "' >/dev/null 2>&1";
    if (std::system(mk.c_str()) != 0 || std::system(mount.c_str()) != 0) return;
    struct stat a, b;
    mounted_ = ::stat(mount_.c_str(), &a) == 0 && ::stat(dir.path().c_str(), &b) == 0 && a.st_dev != b.st_dev;
  }
  ~FatMount() {
    if (!mounted_) return;
    const std::string umount = "fusermount -u '" + mount_ + "' >/dev/null 2>&1";
    if (std::system(umount.c_str()) != 0) ADD_FAILURE() << "cannot unmount " << mount_;
  }
  FatMount(const FatMount&) = delete;
  FatMount& operator=(const FatMount&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& path() const { return mount_; }

 private:
  std::string image_;
  std::string mount_;
  bool mounted_ = false;
};

}  // namespace kvtest
