// Folder listings that take more than one read of the kernel's entries, and
// the reuse of the listing's storage from one call to the next.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "platform/os/Encoding.h"
#include "platform/os/Error.h"
#include "platform/os/FaultInjection.h"
#include "platform/os/Files.h"
#include "support/TempDir.h"

using namespace kv::os;
using kvtest::TempDir;

namespace {

std::set<std::wstring> Names(const std::vector<FolderItem>& items) {
  std::set<std::wstring> out;
  for (const auto& i : items) out.insert(i.name);
  return out;
}

TEST(ListFolderBatch, LargeFolderIsListedWholeWithSizes) {
  TempDir dir;
  kvtest::MakeDirs(dir.sub("big"));
  // Long names fill the 32 KiB read buffer many times over.
  std::set<std::wstring> expected;
  const std::string pad(120, 'n');
  for (int i = 0; i < 2000; ++i) {
    const std::string name = pad + std::to_string(i);
    kvtest::WriteBytes(dir.sub("big/" + name), std::string(static_cast<size_t>(i % 7), 'x'));
    expected.insert(BytesToWide(name));
  }
  std::vector<FolderItem> items;
  ASSERT_TRUE(ListFolder(dir.wsub(L"big"), items, ListDetail::Full));
  EXPECT_EQ(Names(items), expected);
  for (const auto& item : items) {
    const int i = std::stoi(WideToBytes(item.name).substr(pad.size()));
    EXPECT_EQ(item.info.size, static_cast<uint64_t>(i % 7)) << i;
    EXPECT_TRUE(item.info.exists);
  }
}

TEST(ListFolderBatch, NextListingHoldsOnlyItsOwnFolder) {
  TempDir dir;
  kvtest::MakeDirs(dir.sub("a"));
  kvtest::MakeDirs(dir.sub("b/sub"));
  for (int i = 0; i < 50; ++i) kvtest::WriteBytes(dir.sub("a/f" + std::to_string(i)), "x");
  kvtest::WriteBytes(dir.sub("b/only"), "y");
  std::vector<FolderItem> first;
  std::vector<FolderItem> second;
  ASSERT_TRUE(ListFolder(dir.wsub(L"a"), first));
  ASSERT_TRUE(ListFolder(dir.wsub(L"b"), second, ListDetail::TypeOnly));
  EXPECT_EQ(first.size(), 50u);
  EXPECT_EQ(Names(second), (std::set<std::wstring>{L"only", L"sub"}));
  // Listing into a vector that held entries replaces them.
  ASSERT_TRUE(ListFolder(dir.wsub(L"b"), first));
  EXPECT_EQ(Names(first), (std::set<std::wstring>{L"only", L"sub"}));
}

TEST(ListFolderBatch, FailurePartWayKeepsTheOldItemsAndNextListingIsClean) {
  TempDir dir;
  kvtest::MakeDirs(dir.sub("a"));
  for (int i = 0; i < 10; ++i) kvtest::WriteBytes(dir.sub("a/f" + std::to_string(i)), "x");
  kvtest::MakeDirs(dir.sub("c"));
  kvtest::WriteBytes(dir.sub("c/one"), "1");
  std::vector<FolderItem> items;
  ASSERT_TRUE(ListFolder(dir.wsub(L"c"), items));
  {
    FaultScope faults;
    ArmFault({FaultOp::ReadDir, kErrIoDevice, 5, 1, L"", dir.wsub(L"a")});
    EXPECT_FALSE(ListFolder(dir.wsub(L"a"), items));
    EXPECT_EQ(GetLastError(), kErrIoDevice);
  }
  EXPECT_EQ(Names(items), (std::set<std::wstring>{L"one"}));
  // The entries read before the failure do not leak into the next listing.
  std::vector<FolderItem> next;
  ASSERT_TRUE(ListFolder(dir.wsub(L"c"), next));
  EXPECT_EQ(Names(next), (std::set<std::wstring>{L"one"}));
}

}  // namespace
