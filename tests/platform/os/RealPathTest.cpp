#include "platform/os/RealPath.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/os/Encoding.h"
#include "support/TempDir.h"

namespace {

using kv::os::JoinRealPath;
using kv::os::ResolveRealPath;

std::wstring Canonical(const std::string& path) {
  char* r = ::realpath(path.c_str(), nullptr);
  std::wstring out = r ? kv::os::BytesToWide(r) : std::wstring();
  free(r);
  return out;
}

TEST(RealPathTest, ResolvesLinksAndTheMissingTail) {
  kvtest::TempDir tmp;
  kvtest::MakeDirs(tmp.sub("data/sub"));
  kvtest::WriteBytes(tmp.sub("file"), "x");
  ASSERT_EQ(::symlink("data", tmp.sub("link").c_str()), 0);
  const std::wstring data = Canonical(tmp.sub("data"));
  const std::wstring root = Canonical(tmp.path());

  struct Case {
    std::wstring path;
    std::wstring existing;
    std::wstring rest;
  } cases[] = {
      {tmp.wsub(L"data/sub"), data + L"/sub", L""},
      {tmp.wsub(L"link/sub"), data + L"/sub", L""},
      {tmp.wsub(L"link//sub/./"), data + L"/sub", L""},
      {tmp.wsub(L"link/new/deeper"), data, L"new/deeper"},
      {tmp.wsub(L"link/new/./x/../y"), data, L"new/y"},
      {tmp.wsub(L"data/missing/../../other"), root, L"other"},
      {tmp.wsub(L"file/below"), root + L"/file", L"below"},
      {L"/", L"/", L""},
      {L"/kvtest-no-such-top/a", L"/", L"kvtest-no-such-top/a"},
  };
  for (const Case& c : cases) {
    const auto parts = ResolveRealPath(c.path);
    EXPECT_EQ(parts.existing, c.existing) << c.path;
    EXPECT_EQ(parts.rest, c.rest) << c.path;
  }
  EXPECT_EQ(JoinRealPath(ResolveRealPath(tmp.wsub(L"link/new"))), data + L"/new");
  EXPECT_EQ(JoinRealPath(ResolveRealPath(L"/kvtest-no-such-top")), L"/kvtest-no-such-top");
  EXPECT_TRUE(ResolveRealPath(L"").existing.empty());
}

TEST(RealPathTest, IdentityFollowsLinks) {
  kvtest::TempDir tmp;
  kvtest::MakeDirs(tmp.sub("data"));
  kvtest::MakeDirs(tmp.sub("other"));
  ASSERT_EQ(::symlink("data", tmp.sub("link").c_str()), 0);
  uint64_t d1 = 0, i1 = 0, d2 = 0, i2 = 0, d3 = 0, i3 = 0;
  ASSERT_TRUE(kv::os::GetFileIdentity(tmp.wsub(L"data"), d1, i1));
  ASSERT_TRUE(kv::os::GetFileIdentity(tmp.wsub(L"link"), d2, i2));
  ASSERT_TRUE(kv::os::GetFileIdentity(tmp.wsub(L"other"), d3, i3));
  EXPECT_EQ(d1, d2);
  EXPECT_EQ(i1, i2);
  EXPECT_NE(i1, i3);
  EXPECT_FALSE(kv::os::GetFileIdentity(tmp.wsub(L"missing"), d1, i1));
}

}  // namespace
