/*
 * Exercises the file layer on real files, each test in a temporary folder of its own, setting up
 * and checking the state mostly through helpers and plain system calls instead of the layer under
 * test. Failing calls are judged by three things: the returned false, the code that GetLastError
 * gives right after, and what the call left behind, both in its output argument and on disk. Steps
 * that rarely fail by themselves are made to fail by rules armed inside a FaultScope before the
 * call, which pick an operation, a path and the number of the call to hit. Tests that depend on
 * the umask set it for the whole process and put the old one back at the end.
 */
#include "platform/os/Files.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>

#include "platform/os/Clock.h"
#include "platform/os/Encoding.h"
#include "platform/os/Error.h"
#include "platform/os/FaultInjection.h"
#include "support/TempDir.h"
#include "support/Unprivileged.h"

using namespace kv::os;
using kvtest::TempDir;

namespace {

// Names that a Windows-minded layer would get wrong: bytes that are not
// UTF-8, a backslash (an ordinary character here), and two names that differ
// only in case.
const std::string kOddNames[] = {"bad\xff\xfe.bin", "back\\slash.txt", "a.txt", "A.txt"};

// Two items with one name would collapse into one entry, and indexing the map with a missing name
// adds an empty FileInfo. The tests therefore check the count, or that the name is there, before
// they index.
std::map<std::wstring, FileInfo> ByName(const std::vector<FolderItem>& items) {
  std::map<std::wstring, FileInfo> m;
  for (const auto& it : items) m[it.name] = it.info;
  return m;
}

// Tells whether a name ending in .tmp is left in the folder. A folder that cannot be listed counts
// as having one, so the tests that expect false fail instead of passing on an unseen folder.
bool HasTemporaryFile(const TempDir& dir) {
  std::vector<FolderItem> items;
  if (!ListFolder(dir.wpath(), items)) return true;
  for (const auto& it : items) {
    // The length is checked first because the subtraction is unsigned and would wrap for a shorter
    // name. For a.tmp, five characters, the comparison starts at index 1.
    if (it.name.size() >= 4 && it.name.compare(it.name.size() - 4, 4, L".tmp") == 0) return true;
  }
  return false;
}

}  // namespace

TEST(Files, OddNamesListStatReadAndReplaceByName) {
  TempDir dir;
  for (const auto& n : kOddNames) kvtest::WriteBytes(dir.sub(n), "content of " + n);

  std::vector<FolderItem> items;
  ASSERT_TRUE(ListFolder(dir.wpath(), items));
  // Four items means that a.txt and A.txt were listed apart and that no name was dropped for its
  // bytes.
  ASSERT_EQ(items.size(), std::size(kOddNames));
  auto byName = ByName(items);
  for (const auto& n : kOddNames) {
    std::wstring w = BytesToWide(n);
    ASSERT_TRUE(byName.count(w)) << n;
    // The wide form must turn back into the same bytes, \xff and \xfe included, or a listed name
    // could not be used to open its file.
    EXPECT_EQ(WideToBytes(w), n);
    EXPECT_EQ(byName[w].size, ("content of " + n).size());

    // The listed name reaches the same file again.
    std::wstring path = dir.wpath() + L"/" + w;
    FileInfo info;
    ASSERT_TRUE(GetFileInfo(path, info)) << n;
    EXPECT_TRUE(info.exists);
    // The same inode proves that the path built from the listed name leads to that very file and
    // not to one with a similar name.
    EXPECT_EQ(info.inode, byName[w].inode);
    std::string bytes;
    ASSERT_TRUE(ReadWholeFile(path, bytes)) << n;
    EXPECT_EQ(bytes, "content of " + n);
    ASSERT_TRUE(WriteFileAtomic(path, "new " + n)) << n;
    EXPECT_EQ(kvtest::ReadBytes(dir.sub(n)), "new " + n);
  }
  // a.txt and A.txt stayed two files.
  EXPECT_EQ(kvtest::ReadBytes(dir.sub("a.txt")), "new a.txt");
  EXPECT_EQ(kvtest::ReadBytes(dir.sub("A.txt")), "new A.txt");
  // The vector still holds the first listing, so a count of four shows that a listing replaces the
  // old items instead of adding to them. It also shows that the four replacing writes left no
  // extra file.
  ASSERT_TRUE(ListFolder(dir.wpath(), items));
  EXPECT_EQ(items.size(), std::size(kOddNames));
}

TEST(Files, StatDescribesEachKindWithoutFollowing) {
  TempDir dir;
  kvtest::WriteBytes(dir.sub("file"), "12345");
  kvtest::WriteBytes(dir.sub(".hidden"), "x");
  kvtest::WriteBytes(dir.sub("readonly"), "x");
  ASSERT_EQ(::chmod(dir.sub("readonly").c_str(), 0444), 0);
  kvtest::MakeDirs(dir.sub("folder"));
  ASSERT_EQ(::symlink("folder", dir.sub("link").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", dir.sub("dangling").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir.sub("fifo").c_str(), 0644), 0);

  // Links and FIFOs are reported as reparse points, and a link to a folder is not a folder. Their
  // size is 0, although lstat gives a link the length of its target text, 6 for "folder" and 7 for
  // "nowhere". Attributes are compared as a whole, so kAttrNormal stands only where no other flag
  // applies.
  struct Case {
    const char* name;
    bool isDir, isReparse;
    uint64_t size;
    uint32_t attributes;
  } cases[] = {
      {"file", false, false, 5, kAttrNormal},       {".hidden", false, false, 1, kAttrHidden},
      {"readonly", false, false, 1, kAttrReadOnly}, {"folder", true, false, 0, kAttrDirectory},
      {"link", false, true, 0, kAttrReparsePoint},  {"dangling", false, true, 0, kAttrReparsePoint},
      {"fifo", false, true, 0, kAttrReparsePoint},
  };
  for (const auto& c : cases) {
    FileInfo info;
    ASSERT_TRUE(GetFileInfo(dir.wsub(BytesToWide(c.name)), info)) << c.name;
    EXPECT_TRUE(info.exists) << c.name;
    EXPECT_EQ(info.isDir, c.isDir) << c.name;
    EXPECT_EQ(info.isReparse, c.isReparse) << c.name;
    EXPECT_EQ(info.size, c.size) << c.name;
    EXPECT_EQ(info.attributes, c.attributes) << c.name;
  }
  // The same through a listing.
  std::vector<FolderItem> items;
  ASSERT_TRUE(ListFolder(dir.wpath(), items));
  auto byName = ByName(items);
  // Checked before the loop, since indexing with a name the listing missed would quietly compare
  // against an empty FileInfo.
  ASSERT_EQ(byName.size(), std::size(cases));
  for (const auto& c : cases) {
    const FileInfo& info = byName[BytesToWide(c.name)];
    EXPECT_EQ(info.isDir, c.isDir) << c.name;
    EXPECT_EQ(info.isReparse, c.isReparse) << c.name;
    EXPECT_EQ(info.attributes, c.attributes) << c.name;
  }
}

TEST(Files, StatOfSocketIsReparsePoint) {
  TempDir dir;
  int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string p = dir.sub("sock");
  // Strictly less, so that at least one byte of the zeroed sun_path stays behind the copied name
  // and ends it.
  ASSERT_LT(p.size(), sizeof addr.sun_path);
  std::copy(p.begin(), p.end(), addr.sun_path);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  FileInfo info;
  // A check that does not end the test, so that the socket is closed whatever the result.
  EXPECT_TRUE(GetFileInfo(dir.wsub(L"sock"), info));
  ::close(s);
  EXPECT_TRUE(info.isReparse);
  EXPECT_FALSE(info.isDir);
}

TEST(Files, StatKeepsNanosecondModificationTime) {
  TempDir dir;
  kvtest::WriteBytes(dir.sub("f"), "x");
  struct timespec times[2] = {{1700000000, 123456789}, {1700000000, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, dir.sub("f").c_str(), times, 0), 0);
  FileInfo info;
  ASSERT_TRUE(GetFileInfo(dir.wsub(L"f"), info));
  // lastWrite counts steps of 100 ns, so 123456789 ns becomes 1234567 and the last 89 ns are
  // dropped. mtime, checked next, keeps them.
  EXPECT_EQ(info.lastWrite, kFileTimeUnixEpoch + 1700000000ULL * 10000000ULL + 1234567ULL);
  EXPECT_EQ(info.mtime.tv_sec, 1700000000);
  EXPECT_EQ(info.mtime.tv_nsec, 123456789);
}

TEST(Files, StatOfMissingPathsTellsFileFromPath) {
  TempDir dir;
  kvtest::WriteBytes(dir.sub("file"), "x");
  // If only the last name is missing, the file is not found; if a folder on the way is missing or
  // is no folder, the path is not found.
  struct Case {
    const wchar_t* rel;
    uint32_t code;
  } cases[] = {
      {L"missing", kErrFileNotFound},
      {L"nofolder/x", kErrPathNotFound},
      {L"file/x", kErrPathNotFound},  // a file where a folder should be
  };
  for (const auto& c : cases) {
    FileInfo info;
    // Starts out true so that the check below proves the failed call cleared it.
    info.exists = true;
    // Clears the code of the case before, which could otherwise make this one pass without the
    // call setting anything.
    SetLastError(0);
    EXPECT_FALSE(GetFileInfo(dir.wsub(c.rel), info)) << c.rel;
    EXPECT_EQ(GetLastError(), c.code) << c.rel;
    EXPECT_FALSE(info.exists);
  }
}

TEST(Files, ListingFailuresLeaveItemsAndReportCode) {
  TempDir dir;
  kvtest::WriteBytes(dir.sub("file"), "x");
  kvtest::MakeDirs(dir.sub("folder"));
  ASSERT_EQ(::symlink("folder", dir.sub("link").c_str()), 0);
  // A missing folder gives kErrPathNotFound here even when only its last name is missing, where
  // GetFileInfo gives kErrFileNotFound.
  struct Case {
    const wchar_t* rel;
    uint32_t code;
  } cases[] = {
      {L"missing", kErrPathNotFound},
      {L"missing/deeper", kErrPathNotFound},
      {L"file", kErrDirectory},
      {L"link", kErrDirectory},  // a link to a folder is not listed through
  };
  for (const auto& c : cases) {
    // One made-up item goes in, and it must come out unchanged: a failed listing may not clear or
    // partly fill the caller's vector.
    std::vector<FolderItem> items(1);
    items[0].name = L"sentinel";
    EXPECT_FALSE(ListFolder(dir.wsub(c.rel), items)) << c.rel;
    EXPECT_EQ(GetLastError(), c.code) << c.rel;
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].name, L"sentinel");
  }
}

TEST(Files, ListingThatFailsPartWayReportsFailure) {
  TempDir dir;
  for (int i = 0; i < 6; ++i) kvtest::WriteBytes(dir.sub("f" + std::to_string(i)), "x");
  FaultScope faults;
  FaultRule rule;
  rule.op = FaultOp::ReadDir;
  rule.code = kErrIoDevice;
  rule.atCall = 4;  // three entries were read already
  // An exact path keeps the rule from counting reads of other folders, which would shift the call
  // it hits.
  rule.pathExact = dir.wpath();
  int id = ArmFault(rule);
  std::vector<FolderItem> items(1);
  items[0].name = L"sentinel";
  EXPECT_FALSE(ListFolder(dir.wpath(), items));
  EXPECT_EQ(GetLastError(), kErrIoDevice);
  EXPECT_EQ(FaultsFired(id), 1u);
  // The entries read before the fault must not reach the caller, who could take them for the whole
  // folder.
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].name, L"sentinel");
  // The rule fired once; the next listing is whole.
  ASSERT_TRUE(ListFolder(dir.wpath(), items));
  // Six and not seven: the made-up item is gone once a listing succeeds.
  EXPECT_EQ(items.size(), 6u);
}

TEST(Files, UnreadableFolderIsAccessDenied) {
  TempDir dir;
  kvtest::MakeDirs(dir.sub("closed"));
  // Written while the folder is still open, because mode 0 would also stop a file from being made
  // in it.
  kvtest::WriteBytes(dir.sub("closed/x"), "x");
  // Mode 0 does not keep root from listing a folder, so the attempt goes through RunUnprivileged.
  // The callback reports by its returned text, and an empty text means that all went well.
  EXPECT_EQ(kvtest::RunUnprivileged(dir.path(),
                                    [&]() -> std::string {
                                      if (::chmod(dir.sub("closed").c_str(), 0) != 0) return "chmod failed";
                                      std::vector<FolderItem> items;
                                      if (ListFolder(dir.wsub(L"closed"), items)) return "a closed folder was listed";
                                      if (GetLastError() != kErrAccessDenied)
                                        return "error " + std::to_string(GetLastError());
                                      return std::string();
                                    }),
            "");
}

TEST(Files, TypeOnlyListingKnowsKinds) {
  TempDir dir;
  kvtest::WriteBytes(dir.sub("file"), "12345");
  kvtest::MakeDirs(dir.sub("folder"));
  ASSERT_EQ(::symlink("folder", dir.sub("link").c_str()), 0);
  std::vector<FolderItem> items;
  // Only the kinds are checked in this mode, not sizes or times. The link must still be told from
  // the folder it points to.
  ASSERT_TRUE(ListFolder(dir.wpath(), items, ListDetail::TypeOnly));
  auto byName = ByName(items);
  ASSERT_EQ(byName.size(), 3u);
  EXPECT_FALSE(byName[L"file"].isDir);
  EXPECT_FALSE(byName[L"file"].isReparse);
  EXPECT_TRUE(byName[L"folder"].isDir);
  EXPECT_FALSE(byName[L"folder"].isReparse);
  EXPECT_TRUE(byName[L"link"].isReparse);
  EXPECT_FALSE(byName[L"link"].isDir);
}

TEST(Files, ReadWholeFileHonoursLimitAndKinds) {
  TempDir dir;
  kvtest::WriteBytes(dir.sub("ten"), "0123456789");
  // The file must be smaller than the limit, not equal to it: ten bytes pass with 11 and fail with
  // 10. UINT64_MAX is there because arithmetic that adds one to the limit would wrap to 0.
  struct Case {
    uint64_t limit;
    bool ok;
  } cases[] = {{11, true}, {10, false}, {1, false}, {UINT64_MAX, true}};
  for (const auto& c : cases) {
    std::string bytes = "untouched";
    EXPECT_EQ(ReadWholeFile(dir.wsub(L"ten"), bytes, c.limit), c.ok) << c.limit;
    // A refused read leaves the caller's string as it was instead of handing over the part that
    // fits.
    EXPECT_EQ(bytes, c.ok ? "0123456789" : "untouched") << c.limit;
    if (!c.ok) {
      EXPECT_EQ(GetLastError(), kErrFileTooLarge);
    }
  }

  // Neither a FIFO (opening it would block) nor a folder is read.
  ASSERT_EQ(::mkfifo(dir.sub("fifo").c_str(), 0644), 0);
  kvtest::MakeDirs(dir.sub("folder"));
  std::string bytes;
  // An open that waited for a writer would hang here, as none ever comes. The five seconds also
  // catch an implementation that waits for a while and then gives up.
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(ReadWholeFile(dir.wsub(L"fifo"), bytes));
  EXPECT_EQ(GetLastError(), kErrAccessDenied);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_FALSE(ReadWholeFile(dir.wsub(L"folder"), bytes));
  EXPECT_EQ(GetLastError(), kErrAccessDenied);
  EXPECT_FALSE(ReadWholeFile(dir.wsub(L"missing"), bytes));
  EXPECT_EQ(GetLastError(), kErrFileNotFound);
}

TEST(Files, ReadFailingHalfWayGivesNothing) {
  TempDir dir;
  // 3 MiB, large enough that reading it takes more than one call, so the second can fail after the
  // first has brought data.
  std::string big(3u << 20, 'x');
  kvtest::WriteBytes(dir.sub("big"), big);
  FaultScope faults;
  // Fires at the second read and only once. The rule is spent after that, so the same read
  // repeated below succeeds without clearing anything.
  ArmFault({FaultOp::Read, kErrIoDevice, 2, 1, L"big", L""});
  std::string bytes = "untouched";
  EXPECT_FALSE(ReadWholeFile(dir.wsub(L"big"), bytes));
  EXPECT_EQ(GetLastError(), kErrIoDevice);
  EXPECT_EQ(bytes, "untouched");
  EXPECT_TRUE(ReadWholeFile(dir.wsub(L"big"), bytes));
  EXPECT_EQ(bytes, big);
}

TEST(Files, AtomicWriteCreatesAndReplaces) {
  TempDir dir;
  std::wstring path = dir.wsub(L"state");
  ASSERT_TRUE(WriteFileAtomic(path, "first"));
  EXPECT_EQ(kvtest::ReadBytes(dir.sub("state")), "first");
  // Empty content is still a write: the file must end up with no bytes, not keep "first".
  ASSERT_TRUE(WriteFileAtomic(path, ""));
  EXPECT_EQ(kvtest::ReadBytes(dir.sub("state")), "");
  std::string big(5u << 20, 'y');
  ASSERT_TRUE(WriteFileAtomic(path, big));
  EXPECT_EQ(kvtest::ReadBytes(dir.sub("state")), big);
  EXPECT_FALSE(HasTemporaryFile(dir));
}

TEST(Files, AtomicWriteKeepsPermissionsOfOldFile) {
  TempDir dir;
  kvtest::WriteBytes(dir.sub("wide"), "old");
  // The rename puts a new file in place of the old one, so the mode has to be carried over. Asking
  // for it at creation is not enough: with a umask of 022, 0666 would come out as 0644.
  ASSERT_EQ(::chmod(dir.sub("wide").c_str(), 0666), 0);  // wider than the usual umask allows
  kvtest::WriteBytes(dir.sub("narrow"), "old");
  ASSERT_EQ(::chmod(dir.sub("narrow").c_str(), 0600), 0);
  for (auto [name, mode] : {std::pair{"wide", 0666}, std::pair{"narrow", 0600}}) {
    ASSERT_TRUE(WriteFileAtomic(dir.wsub(BytesToWide(name)), "new"));
    struct stat st;
    ASSERT_EQ(::stat(dir.sub(name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, static_cast<mode_t>(mode)) << name;
  }
  // With no old file to take the mode from, the one passed in counts.
  ASSERT_TRUE(WriteFileAtomic(dir.wsub(L"private"), "new", 0600));
  struct stat st;
  ASSERT_EQ(::stat(dir.sub("private").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

namespace {

// Gives the permission bits of the path itself, without following a link. If it cannot be read the
// result is 07777, which no test here expects, so a missing file fails the comparison.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 07777;
}

}  // namespace

// A private file is its owner's alone, whatever the old file or the umask
// allowed; an owner's own narrower rights stay.
TEST(Files, PrivateWriteTakesOthersRightsAndNeverWidens) {
  // The resulting mode is the old one cut down to 0600: 0666 and 0640 both become 0600, while 0400
  // stays 0400 and does not gain the owner's write right.
  struct Case {
    const char* name;
    int oldMode;  // -1: no old file
    mode_t mode;
  } cases[] = {{"new", -1, 0600},
               {"open", 0666, 0600},
               {"group", 0640, 0600},
               {"readonly", 0400, 0400},
               {"private", 0600, 0600}};
  // The umask belongs to the whole process, so the old value is kept and set again after the loop.
  const mode_t oldMask = ::umask(0);  // a umask that would leave a new file open to all
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.oldMode >= 0) {
      kvtest::WriteBytes(dir.sub(c.name), "old");
      ASSERT_EQ(::chmod(dir.sub(c.name).c_str(), static_cast<mode_t>(c.oldMode)), 0);
    }
    // The read-only file is replaced as well: a rename needs rights on the folder, not write
    // access to the old file.
    ASSERT_TRUE(WritePrivateFileAtomic(dir.wsub(BytesToWide(c.name)), "new"));
    EXPECT_EQ(kvtest::ReadBytes(dir.sub(c.name)), "new");
    EXPECT_EQ(ModeOf(dir.sub(c.name)), c.mode);
  }
  ::umask(oldMask);
  EXPECT_FALSE(HasTemporaryFile(dir));
}

// Folders made for private files are 0700; folders that were there are
// tightened only from ownedFrom down, never widened, and a folder above it
// (the user's home, the XDG folder) is left as it was.
TEST(Files, PrivateFolderTreeTightensOnlyTheProgramsOwnFolders) {
  // Existing folders from ownedFrom down lose the bits outside 0700, so 0755 and 0775 become 0700
  // and 0500 stays. Folders made by the call are 0700 in each case. In the last case x is not
  // above a/b, so nothing that existed is tightened: a keeps 0755 and only the new a/b gets 0700.
  struct Case {
    const char* label;
    std::vector<std::pair<std::string, mode_t>> before;  // folders made first, top down
    std::string path, ownedFrom;
    std::vector<std::pair<std::string, mode_t>> after;
  } cases[] = {
      {"all new", {}, "a/b/c", "a", {{"a", 0700}, {"a/b", 0700}, {"a/b/c", 0700}}},
      {"open ones tightened", {{"a", 0755}, {"a/b", 0775}}, "a/b", "a", {{"a", 0700}, {"a/b", 0700}}},
      {"above ownedFrom left alone",
       {{"a", 0755}, {"a/b", 0755}},
       "a/b/c",
       "a/b",
       {{"a", 0755}, {"a/b", 0700}, {"a/b/c", 0700}}},
      {"no ownedFrom: only made ones", {{"a", 0755}}, "a/b", "", {{"a", 0755}, {"a/b", 0700}}},
      {"narrower stays", {{"a", 0500}}, "a", "a", {{"a", 0500}}},
      {"ownedFrom not above path", {{"a", 0755}, {"x", 0755}}, "a/b", "x", {{"a", 0755}, {"a/b", 0700}, {"x", 0755}}},
  };
  // A fixed, common umask, so that the result does not hang on the one the tests were started
  // with.
  const mode_t oldMask = ::umask(022);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    for (const auto& [rel, mode] : c.before) {
      kvtest::MakeDirs(dir.sub(rel));
      // Set explicitly, because the mode a folder gets when it is made is subject to the umask;
      // 0775 would turn into 0755.
      ASSERT_EQ(::chmod(dir.sub(rel).c_str(), mode), 0);
    }
    // An empty ownedFrom is passed on as an empty string, not joined to the temporary folder,
    // since that is how a caller says that no existing folder is its own.
    ASSERT_TRUE(CreatePrivateFolderTree(dir.wsub(BytesToWide(c.path)),
                                        c.ownedFrom.empty() ? std::wstring() : dir.wsub(BytesToWide(c.ownedFrom))));
    for (const auto& [rel, mode] : c.after) EXPECT_EQ(ModeOf(dir.sub(rel)), mode) << rel;
    ::chmod(dir.sub("a").c_str(), 0700);  // so that the folder can be removed
  }
  ::umask(oldMask);
}

// A file in the way, and a link to a folder counts as the folder (it is
// not changed: its target may be anyone's).
TEST(Files, PrivateFolderTreeOverFileAndLink) {
  TempDir dir;
  kvtest::WriteBytes(dir.sub("file"), "x");
  // The file is also named as ownedFrom, so being listed as the program's own does not make it
  // pass for a folder.
  EXPECT_FALSE(CreatePrivateFolderTree(dir.wsub(L"file"), dir.wsub(L"file")));
  EXPECT_EQ(GetLastError(), kErrAlreadyExists);
  kvtest::MakeDirs(dir.sub("target"));
  ASSERT_EQ(::chmod(dir.sub("target").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("target", dir.sub("link").c_str()), 0);
  EXPECT_TRUE(CreatePrivateFolderTree(dir.wsub(L"link"), dir.wsub(L"link")));
  // Read from the target, not the link: tightening through the link would have turned 0755 into
  // 0700 here.
  EXPECT_EQ(ModeOf(dir.sub("target")), 0755u);
}

TEST(Files, AtomicWriteFailureAtEveryStepKeepsOldFile) {
  struct Case {
    FaultOp op;
    uint32_t atCall;
    const char* what;
  } cases[] = {
      {FaultOp::Open, 1, "creating the temporary file"},
      {FaultOp::Write, 1, "the first write"},
      {FaultOp::Write, 2, "a write half-way"},
      {FaultOp::Fsync, 1, "flushing"},
      {FaultOp::Close, 1, "closing"},
      {FaultOp::Rename, 1, "renaming over the old file"},
  };
  const std::string payload(3u << 20, 'n');  // three write calls
  for (const auto& c : cases) {
    // Each case gets a new folder and a new FaultScope, so neither files nor call counts carry
    // over from the step before.
    TempDir dir;
    kvtest::WriteBytes(dir.sub("target"), "old content");
    FaultScope faults;
    // The filter matches part of the path, so it covers target.tmp as well as target, and the
    // steps on the temporary file can be hit.
    int id = ArmFault({c.op, kErrDiskFull, c.atCall, 1, L"target", L""});
    EXPECT_FALSE(WriteFileAtomic(dir.wsub(L"target"), payload)) << c.what;
    // Shows that the write failed at the intended step and not for some other reason.
    EXPECT_EQ(FaultsFired(id), 1u) << c.what;
    // Removing the temporary file after the failure must not replace the code of the step that
    // failed.
    EXPECT_EQ(GetLastError(), kErrDiskFull) << c.what;
    EXPECT_EQ(kvtest::ReadBytes(dir.sub("target")), "old content") << c.what;
    EXPECT_FALSE(kvtest::Exists(dir.sub("target.tmp"))) << c.what;
  }
}

TEST(Files, AtomicWriteReplacesStaleTemporaryWithoutFollowingIt) {
  TempDir dir;
  kvtest::WriteBytes(dir.sub("victim"), "must stay");
  kvtest::WriteBytes(dir.sub("a"), "old");
  // The temporary file has a fixed name, the target's plus .tmp, so something may already lie
  // there. Opening it for writing through this link would put "new a" into victim; the entry
  // itself has to go first.
  ASSERT_EQ(::symlink("victim", dir.sub("a.tmp").c_str()), 0);
  kvtest::WriteBytes(dir.sub("b.tmp"), "leftover of a crash");
  ASSERT_TRUE(WriteFileAtomic(dir.wsub(L"a"), "new a"));
  ASSERT_TRUE(WriteFileAtomic(dir.wsub(L"b"), "new b"));
  EXPECT_EQ(kvtest::ReadBytes(dir.sub("victim")), "must stay");
  EXPECT_EQ(kvtest::ReadBytes(dir.sub("a")), "new a");
  EXPECT_EQ(kvtest::ReadBytes(dir.sub("b")), "new b");
  // Both leftovers are gone because the names were used for the new files, which the rename then
  // moved away.
  EXPECT_FALSE(kvtest::Exists(dir.sub("a.tmp")));
  EXPECT_FALSE(kvtest::Exists(dir.sub("b.tmp")));
}

TEST(Files, AtomicWriteThatCannotReplaceLeavesNothing) {
  TempDir dir;
  kvtest::MakeDirs(dir.sub("folder/inner"));  // a non-empty folder cannot be replaced by a file
  EXPECT_FALSE(WriteFileAtomic(dir.wsub(L"folder"), "x"));
  FileInfo info;
  // The refused replacement must leave the folder with what is in it, not empty it to make room.
  ASSERT_TRUE(GetFileInfo(dir.wsub(L"folder/inner"), info));
  EXPECT_FALSE(kvtest::Exists(dir.sub("folder.tmp")));
  // Into a folder that does not exist: nothing to create, 3.
  EXPECT_FALSE(WriteFileAtomic(dir.wsub(L"nofolder/x"), "x"));
  EXPECT_EQ(GetLastError(), kErrPathNotFound);
  // A write makes no missing parent folders; that is left to CreateFolderTree.
  EXPECT_FALSE(kvtest::Exists(dir.sub("nofolder")));
}

TEST(Files, CreateFolderTree) {
  TempDir dir;
  // The slash at the end must not count as one more, nameless folder.
  ASSERT_TRUE(CreateFolderTree(dir.wsub(L"a/b/c/")));
  FileInfo info;
  ASSERT_TRUE(GetFileInfo(dir.wsub(L"a/b/c"), info));
  EXPECT_TRUE(info.isDir);
  EXPECT_TRUE(CreateFolderTree(dir.wsub(L"a/b")));  // already there
  kvtest::WriteBytes(dir.sub("file"), "x");
  // A file at the end of the path gives kErrAlreadyExists, while a file further up gives
  // kErrPathNotFound, so the two can be told apart.
  EXPECT_FALSE(CreateFolderTree(dir.wsub(L"file")));
  EXPECT_EQ(GetLastError(), kErrAlreadyExists);
  EXPECT_FALSE(CreateFolderTree(dir.wsub(L"file/sub")));
  EXPECT_EQ(GetLastError(), kErrPathNotFound);

  FaultScope faults;
  // The exact path lets x be made and stops at x/y. The call then ends without trying z, and x
  // stays: folders made before the failure are not taken back.
  ArmFault({FaultOp::Mkdir, kErrAccessDenied, 1, 1, L"", dir.wsub(L"x/y")});
  EXPECT_FALSE(CreateFolderTree(dir.wsub(L"x/y/z")));
  EXPECT_EQ(GetLastError(), kErrAccessDenied);
  EXPECT_TRUE(kvtest::Exists(dir.sub("x")));
  EXPECT_FALSE(kvtest::Exists(dir.sub("x/y")));
}

TEST(Files, CreateRemoveAndMove) {
  TempDir dir;
  ASSERT_TRUE(CreateFolder(dir.wsub(L"d")));
  EXPECT_FALSE(CreateFolder(dir.wsub(L"d")));
  EXPECT_EQ(GetLastError(), kErrAlreadyExists);
  kvtest::WriteBytes(dir.sub("d/f"), "x");
  EXPECT_FALSE(RemoveFolder(dir.wsub(L"d")));
  EXPECT_EQ(GetLastError(), kErrDirNotEmpty);

  kvtest::WriteBytes(dir.sub("g"), "g");
  // The target exists already, and its old content "x" gives way to "g".
  ASSERT_TRUE(MoveReplace(dir.wsub(L"g"), dir.wsub(L"d/f")));
  EXPECT_EQ(kvtest::ReadBytes(dir.sub("d/f")), "g");
  // The code tells which side was at fault: a missing source gives kErrFileNotFound, a missing
  // folder for the target kErrPathNotFound.
  EXPECT_FALSE(MoveReplace(dir.wsub(L"gone"), dir.wsub(L"d/f")));
  EXPECT_EQ(GetLastError(), kErrFileNotFound);
  EXPECT_FALSE(MoveReplace(dir.wsub(L"d/f"), dir.wsub(L"nofolder/f")));
  EXPECT_EQ(GetLastError(), kErrPathNotFound);

  ASSERT_TRUE(RemoveFile(dir.wsub(L"d/f")));
  EXPECT_FALSE(RemoveFile(dir.wsub(L"d/f")));
  EXPECT_EQ(GetLastError(), kErrFileNotFound);
  // The same call failed above while f was inside; it succeeds now that the folder is empty.
  ASSERT_TRUE(RemoveFolder(dir.wsub(L"d")));
  EXPECT_FALSE(kvtest::Exists(dir.sub("d")));
}
