// Folder listings that take more than one read of the kernel's entries, and
// the reuse of the listing's storage from one call to the next.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/os/Encoding.h"
#include "platform/os/Error.h"
#include "platform/os/FaultInjection.h"
#include "platform/os/Files.h"
#include "support/TempDir.h"

using namespace kv::os;
using kvtest::TempDir;

namespace {

// A set drops the order, which the file system decides. Equal names collapse into one, so a test
// that cares about the number of entries has to check the vector's size too.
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
  // With 120 bytes of padding, 2000 names take about 247,000 bytes, more than seven buffers even
  // without the record headers.
  const std::string pad(120, 'n');
  for (int i = 0; i < 2000; ++i) {
    const std::string name = pad + std::to_string(i);
    // Sizes cycle through 0 to 6, so a size attached to the wrong entry is likely to show.
    kvtest::WriteBytes(dir.sub("big/" + name), std::string(static_cast<size_t>(i % 7), 'x'));
    expected.insert(BytesToWide(name));
  }
  std::vector<FolderItem> items;
  ASSERT_TRUE(ListFolder(dir.wsub(L"big"), items, ListDetail::Full));
  EXPECT_EQ(Names(items), expected);
  for (const auto& item : items) {
    // Recovers the index from the name, since entries come in any order: the padding followed by
    // "13" gives 13, whose file holds 13 % 7 = 6 bytes.
    const int i = std::stoi(WideToBytes(item.name).substr(pad.size()));
    EXPECT_EQ(item.info.size, static_cast<uint64_t>(i % 7)) << i;
    EXPECT_TRUE(item.info.exists);
  }
}

TEST(ListFolderBatch, NextListingHoldsOnlyItsOwnFolder) {
  TempDir dir;
  kvtest::MakeDirs(dir.sub("a"));
  kvtest::MakeDirs(dir.sub("b/sub"));
  // The longer folder is listed first, so entries left in reused storage would turn up in the
  // short listing that follows.
  for (int i = 0; i < 50; ++i) kvtest::WriteBytes(dir.sub("a/f" + std::to_string(i)), "x");
  kvtest::WriteBytes(dir.sub("b/only"), "y");
  std::vector<FolderItem> first;
  std::vector<FolderItem> second;
  ASSERT_TRUE(ListFolder(dir.wsub(L"a"), first));
  ASSERT_TRUE(ListFolder(dir.wsub(L"b"), second, ListDetail::TypeOnly));
  // Checked after the second call: the first result must not change when the storage is used
  // again.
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
  // Fills the vector first, so that the failing call has old items to preserve.
  ASSERT_TRUE(ListFolder(dir.wsub(L"c"), items));
  {
    FaultScope faults;
    // The fault names folder "a" and carries the error code that the failed listing must report
    // unchanged.
    ArmFault({FaultOp::ReadDir, kErrIoDevice, 5, 1, L"", dir.wsub(L"a")});
    EXPECT_FALSE(ListFolder(dir.wsub(L"a"), items));
    EXPECT_EQ(GetLastError(), kErrIoDevice);
  }
  // A failed listing leaves the caller's vector as it was, whereas a successful one replaces its
  // content.
  EXPECT_EQ(Names(items), (std::set<std::wstring>{L"one"}));
  // The entries read before the failure do not leak into the next listing.
  std::vector<FolderItem> next;
  ASSERT_TRUE(ListFolder(dir.wsub(L"c"), next));
  EXPECT_EQ(Names(next), (std::set<std::wstring>{L"one"}));
}

}  // namespace

// VisitFolder hands on what ListFolder lists, with the names' bytes as
// stored, and tells before each read how many entries and name bytes follow.
TEST(ListFolderBatch, VisitFolderMatchesListFolderAndAnnouncesEachRead) {
  TempDir dir;
  // With the four files below, "small" holds five entries. The dot file counts; "." and ".." do
  // not.
  kvtest::MakeDirs(dir.sub("small/sub"));
  kvtest::WriteBytes(dir.sub("small/.hidden"), "abc");
  kvtest::WriteBytes(dir.sub("small/plain"), "12345");
  kvtest::WriteBytes(dir.sub("small/caf\xc3\xa9"), "");
  kvtest::WriteBytes(dir.sub("small/bad\xff"), "z");  // not UTF-8: kept as bytes
  kvtest::MakeDirs(dir.sub("big"));
  const std::string pad(120, 'n');
  for (int i = 0; i < 2000; ++i) kvtest::WriteBytes(dir.sub("big/" + pad + std::to_string(i)), std::string(i % 5, 'x'));

  struct Case {
    const char* folder;
    size_t entries;
    bool manyReads;
  };
  for (const Case& c : {Case{"small", 5, false}, Case{"big", 2000, true}}) {
    std::vector<FolderItem> listed;
    ASSERT_TRUE(ListFolder(dir.wsub(BytesToWide(c.folder)), listed)) << c.folder;
    std::vector<std::pair<std::string, FileInfo>> visited;
    // The announced totals are summed apart from what is really handed on, so the two can be
    // compared during and after the visit.
    size_t announced = 0, announcedBytes = 0, reads = 0, nameBytes = 0;
    ASSERT_TRUE(VisitFolder(
        dir.wsub(BytesToWide(c.folder)),
        [&](size_t entries, size_t bytes) {
          // Each read is announced after the previous one was handed on.
          EXPECT_EQ(announced, visited.size()) << c.folder;
          announced += entries;
          announcedBytes += bytes;
          ++reads;
        },
        [&](std::string_view name, const FileInfo& info) {
          // The name is copied, so the comparison below does not depend on how long the view stays
          // valid.
          visited.emplace_back(std::string(name), info);
          nameBytes += name.size();
        }))
        << c.folder;
    EXPECT_EQ(visited.size(), c.entries) << c.folder;
    EXPECT_EQ(announced, visited.size()) << c.folder;
    // The announced bytes count the names alone, without terminators or record headers, because
    // the other sum adds up name.size().
    EXPECT_EQ(announcedBytes, nameBytes) << c.folder;
    // For "small" a single announcement must cover all five entries, so a closing read that finds
    // nothing may not be announced.
    EXPECT_EQ(reads > 1, c.manyReads) << c.folder << ": " << reads << " reads";
    // Fatal on a mismatch, because the loop below uses one index for both vectors.
    ASSERT_EQ(listed.size(), visited.size()) << c.folder;
    for (size_t i = 0; i < listed.size(); ++i) {
      // Compared position by position, so both functions must also deliver the same order. The
      // stored bytes are widened first, which lets the name that is not UTF-8 match as well.
      EXPECT_EQ(BytesToWide(visited[i].first), listed[i].name) << c.folder;
      EXPECT_EQ(visited[i].second.size, listed[i].info.size) << WideToBytes(listed[i].name);
      EXPECT_EQ(visited[i].second.isDir, listed[i].info.isDir) << WideToBytes(listed[i].name);
      EXPECT_EQ(visited[i].second.attributes, listed[i].info.attributes) << WideToBytes(listed[i].name);
      EXPECT_EQ(visited[i].second.lastWrite, listed[i].info.lastWrite) << WideToBytes(listed[i].name);
    }
  }
}

TEST(ListFolderBatch, VisitFolderFailsWhereListFolderFails) {
  TempDir dir;
  kvtest::WriteBytes(dir.sub("file"), "x");
  size_t handed = 0;
  // Counts the entries handed on. It has to stay 0 through both failures: a missing path and a
  // path that is a file are refused before any entry is delivered, each with its own error code.
  auto count = [&](std::string_view, const FileInfo&) { ++handed; };
  auto none = [](size_t, size_t) {};
  EXPECT_FALSE(VisitFolder(dir.wsub(L"missing"), none, count));
  EXPECT_EQ(GetLastError(), kErrPathNotFound);
  EXPECT_FALSE(VisitFolder(dir.wsub(L"file"), none, count));
  EXPECT_EQ(GetLastError(), kErrDirectory);
  EXPECT_EQ(handed, 0u);
}
