#pragma once
// POSIX access-control lists through libacl.
#include <string>

namespace kv::os {

// Sets the access ACL of from on to and, when both are folders, the default
// ACL too (an absent default ACL removes to's). The permission bits of to
// follow from the access ACL. With keepOwnerAccess the owner entry gets
// read, write and search permission added, so that a folder copied from a
// read-only one can still receive its content. Neither path may be a
// symbolic link (50). False with the thread's last error set when reading or
// setting fails, also on file systems without ACLs (50); consults the fault
// seam as SetInfo on to.
bool CopyAcl(const std::wstring& from, const std::wstring& to, bool keepOwnerAccess = false);

}  // namespace kv::os
