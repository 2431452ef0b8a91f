#include "platform/os/Acl.h"

#include <acl/libacl.h>
#include <gtest/gtest.h>
#include <sys/acl.h>
#include <sys/stat.h>

#include <string>

#include "platform/os/Encoding.h"
#include "platform/os/Error.h"
#include "support/TempDir.h"

using namespace kv::os;
using kvtest::TempDir;

namespace {

bool SetAcl(const std::string& path, acl_type_t type, const char* text) {
  acl_t acl = acl_from_text(text);
  if (!acl) return false;
  bool ok = acl_set_file(path.c_str(), type, acl) == 0;
  acl_free(acl);
  return ok;
}

std::string AclText(const std::string& path, acl_type_t type) {
  acl_t acl = acl_get_file(path.c_str(), type);
  if (!acl) return "<none>";
  char* text = acl_to_any_text(acl, nullptr, ',', TEXT_ABBREVIATE | TEXT_NUMERIC_IDS);
  std::string s = text ? text : "<error>";
  acl_free(text);
  acl_free(acl);
  return s;
}

TEST(CopyAcl, CopiesAccessAndDefaultEntries) {
  TempDir dir;
  kvtest::WriteBytes(dir.sub("src"), "s");
  kvtest::WriteBytes(dir.sub("dst"), "d");
  if (!SetAcl(dir.sub("src"), ACL_TYPE_ACCESS, "u::rw-,u:12345:r--,g::r--,m::r--,o::---")) {
    GTEST_SKIP() << "no ACLs on this file system";
  }
  ASSERT_TRUE(CopyAcl(dir.wsub(L"src"), dir.wsub(L"dst")));
  EXPECT_EQ(AclText(dir.sub("dst"), ACL_TYPE_ACCESS), AclText(dir.sub("src"), ACL_TYPE_ACCESS));
  struct stat st;
  ASSERT_EQ(::stat(dir.sub("dst").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // A read-only folder with a default ACL; the copy keeps the owner's access
  // when asked, and a folder without a default ACL clears the target's.
  kvtest::MakeDirs(dir.sub("sdir"));
  kvtest::MakeDirs(dir.sub("ddir"));
  kvtest::MakeDirs(dir.sub("plain"));
  ASSERT_TRUE(SetAcl(dir.sub("sdir"), ACL_TYPE_ACCESS, "u::r-x,u:12345:r-x,g::r-x,m::r-x,o::r-x"));
  ASSERT_TRUE(SetAcl(dir.sub("sdir"), ACL_TYPE_DEFAULT, "u::rwx,u:12345:rwx,g::r-x,m::rwx,o::---"));
  ASSERT_TRUE(CopyAcl(dir.wsub(L"sdir"), dir.wsub(L"ddir"), true));
  EXPECT_EQ(AclText(dir.sub("ddir"), ACL_TYPE_DEFAULT), AclText(dir.sub("sdir"), ACL_TYPE_DEFAULT));
  EXPECT_EQ(AclText(dir.sub("ddir"), ACL_TYPE_ACCESS), "u::rwx,u:12345:r-x,g::r-x,m::r-x,o::r-x");
  ASSERT_TRUE(CopyAcl(dir.wsub(L"plain"), dir.wsub(L"ddir")));
  EXPECT_EQ(AclText(dir.sub("ddir"), ACL_TYPE_DEFAULT), "");
}

TEST(CopyAcl, RefusesLinksAndMissingEntries) {
  TempDir dir;
  kvtest::WriteBytes(dir.sub("f"), "f");
  ASSERT_EQ(::symlink(dir.sub("f").c_str(), dir.sub("l").c_str()), 0);
  EXPECT_FALSE(CopyAcl(dir.wsub(L"f"), dir.wsub(L"l")));
  EXPECT_EQ(GetLastError(), kErrNotSupported);
  EXPECT_FALSE(CopyAcl(dir.wsub(L"l"), dir.wsub(L"f")));
  EXPECT_FALSE(CopyAcl(dir.wsub(L"missing"), dir.wsub(L"f")));
  EXPECT_EQ(GetLastError(), kErrFileNotFound);
}

}  // namespace
