#include "platform/os/Acl.h"

#include <acl/libacl.h>
#include <sys/acl.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/os/BeneathAt.h"
#include "platform/os/Encoding.h"
#include "platform/os/Error.h"
#include "platform/os/FaultInjection.h"

namespace kv::os {

namespace {

bool Fail(uint32_t code) {
  SetLastError(code);
  return false;
}

bool FailErrno(int err, const std::string& path) {
  SetLastErrorFromErrno(err, path);
  return false;
}

class Acl {
 public:
  explicit Acl(acl_t acl) : acl_(acl) {}
  ~Acl() {
    if (acl_) acl_free(acl_);
  }
  Acl(const Acl&) = delete;
  Acl& operator=(const Acl&) = delete;
  acl_t get() const { return acl_; }

 private:
  acl_t acl_;
};

bool AddOwnerAccess(acl_t acl) {
  acl_entry_t entry;
  for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl, which, &entry) == 1; which = ACL_NEXT_ENTRY) {
    acl_tag_t tag;
    if (acl_get_tag_type(entry, &tag) != 0) return false;
    if (tag != ACL_USER_OBJ) continue;
    acl_permset_t perms;
    if (acl_get_permset(entry, &perms) != 0) return false;
    acl_add_perm(perms, ACL_READ);
    acl_add_perm(perms, ACL_WRITE);
    acl_add_perm(perms, ACL_EXECUTE);
    return acl_set_permset(entry, perms) == 0;
  }
  return true;
}

// The path libacl is given for an entry: below a guarded root the entry's
// descriptor in /proc (opened without following any link, a final link
// included), elsewhere the path itself.
struct Named {
  int fd = -1;
  std::string path;
  struct stat st {};
  ~Named() {
    if (fd >= 0) ::close(fd);
  }
  bool Name(const std::string& bytes) {
    if (!beneath::Below(bytes)) {
      path = bytes;
      if (::lstat(bytes.c_str(), &st) != 0) return FailErrno(errno, bytes);
      return true;
    }
    fd = beneath::OpenForReading(bytes, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return FailErrno(errno, bytes);
    if (::fstat(fd, &st) != 0) return FailErrno(errno, bytes);
    path = "/proc/self/fd/" + std::to_string(fd);
    return true;
  }
};

}  // namespace

bool CopyAcl(const std::wstring& from, const std::wstring& to, bool keepOwnerAccess) {
  const std::string fromBytes = WideToBytes(from);
  const std::string toBytes = WideToBytes(to);
  // Below a guarded root each side is reached without links and then named
  // by its descriptor, as libacl takes only paths.
  Named srcNamed, dstNamed;
  if (!srcNamed.Name(fromBytes) || !dstNamed.Name(toBytes)) return false;
  const std::string& src = srcNamed.path;
  const std::string& dst = dstNamed.path;
  const struct stat& sst = srcNamed.st;
  const struct stat& dstSt = dstNamed.st;
  // libacl follows links; neither side's link target is ours to read or change.
  if (S_ISLNK(sst.st_mode) || S_ISLNK(dstSt.st_mode)) return Fail(kErrNotSupported);
  if (InjectedFault(FaultOp::SetInfo, to)) return false;

  Acl access(acl_get_file(src.c_str(), ACL_TYPE_ACCESS));
  if (!access.get()) return FailErrno(errno, fromBytes);
  if (keepOwnerAccess && !AddOwnerAccess(access.get())) return FailErrno(errno, fromBytes);
  if (acl_set_file(dst.c_str(), ACL_TYPE_ACCESS, access.get()) != 0) return FailErrno(errno, toBytes);

  if (S_ISDIR(sst.st_mode) && S_ISDIR(dstSt.st_mode)) {
    Acl def(acl_get_file(src.c_str(), ACL_TYPE_DEFAULT));
    if (!def.get()) return FailErrno(errno, fromBytes);
    if (acl_entries(def.get()) > 0) {
      if (acl_set_file(dst.c_str(), ACL_TYPE_DEFAULT, def.get()) != 0) return FailErrno(errno, toBytes);
    } else if (acl_delete_def_file(dst.c_str()) != 0) {
      return FailErrno(errno, toBytes);
    }
  }
  return true;
}

}  // namespace kv::os
