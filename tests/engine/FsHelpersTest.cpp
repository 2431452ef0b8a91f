/*
 * These tests run the path, stat, listing, counting and text file helpers against real files in a
 * temporary folder that each test makes for itself. Setup and checks mostly go through byte-level
 * support functions, so the wide-string helpers are compared with what is really on disk. Failures
 * come either from rules armed at the OS layer, which last as long as their FaultScope, or from
 * real permissions tried in an unprivileged run. The last test covers state shared between calls:
 * folders noted as busy, which decide whether a listing removes scratch files.
 */
#include "engine/FsHelpers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/os/CaseMap.h"
#include "platform/os/Encoding.h"
#include "platform/os/Error.h"
#include "platform/os/FaultInjection.h"
#include "platform/os/FileCopy.h"
#include "support/TempDir.h"
#include "support/Unprivileged.h"

using namespace velm;
using kv::os::BytesToWide;
using kv::os::WideToBytes;
using kvtest::TempDir;

namespace {

// Returns the names in the order the listing visits them, so comparing the result checks order and
// content together. Each name is copied out, and the key must carry the same name as its entry.
std::vector<std::wstring> Names(const DirListing& listing) {
  std::vector<std::wstring> out;
  for (const auto& [key, entry] : listing) {
    EXPECT_EQ(key.name, entry.name);
    out.emplace_back(entry.name);
  }
  return out;
}

// Sets the length without writing data, so a very large file takes next to no time or disk space
// where the file system supports holes. A failed ASSERT leaves only this helper; the calling test
// goes on.
void MakeSparse(const std::string& path, off_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}

}  // namespace

// A slash is put in only when both parts have text and the base does not already end in one: "/x"
// and "/x/" both give "/x/a" for "a", while an empty name leaves "/x" as it is.
TEST(FsHelpersPaths, JoinPath) {
  struct Case {
    const wchar_t *base, *name, *joined;
  } cases[] = {
      {L"", L"a", L"a"},        {L"/", L"a", L"/a"},     {L"/x", L"", L"/x"},
      {L"/x", L"a", L"/x/a"},   {L"/x/", L"a", L"/x/a"}, {L"rel/dir", L"b/c", L"rel/dir/b/c"},
      {L"x\\", L"a", L"x\\/a"},  // a backslash is part of the name, not a separator
      {L"", L"", L""},
  };
  for (const auto& c : cases) EXPECT_EQ(JoinPath(c.base, c.name), c.joined) << c.base << " + " << c.name;
}

// The path is cut at its last slash, except that the root keeps its own. Climbing from "/data/x"
// gives "/data", then "/", then an empty string, which is where an upward walk ends.
TEST(FsHelpersPaths, ParentPathAndParentFolder) {
  struct Case {
    const wchar_t *path, *parent;
  } cases[] = {
      {L"/data", L"/"},       {L"/", L""},    {L"data", L""}, {L"", L""},
      {L"a/b/", L"a/b"},  // a trailing separator counts as the last one
      {L"/data/x", L"/data"}, {L"a/b", L"a"}, {L"ab", L""},   {L"//srv/share/d", L"//srv/share"},
      {L"dir\\file", L""},  // no separator in it
      {L"/x", L"/"},        // a file directly under the root: its folder is the root
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParentPath(c.path), c.parent) << c.path;
    EXPECT_EQ(ParentFolder(c.path), c.parent) << c.path;
  }
}

TEST(FsHelpersPaths, LongPathChangesNothing) {
  // One path with a 300-character part and a Windows-style prefix in its middle: neither length
  // nor backslashes may cause a rewrite.
  std::wstring deep = L"/" + std::wstring(300, L'd') + L"/\\\\?\\x";
  for (const std::wstring& p : {deep, std::wstring(L"rel/a\\b"), std::wstring()}) EXPECT_EQ(LongPath(p), p);
}

TEST(FsHelpersStat, DescribesEntries) {
  TempDir dir;
  kvtest::WriteBytes(dir.sub("file"), "12345");
  kvtest::MakeDirs(dir.sub("folder"));
  // The link leads to a folder, so a stat that followed it would report isDir. The checks on it
  // below show that the link itself is described.
  ASSERT_EQ(::symlink("folder", dir.sub("link").c_str()), 0);

  FileStat f = StatPath(dir.wsub(L"file"));
  EXPECT_TRUE(f.exists);
  EXPECT_FALSE(f.isDir);
  EXPECT_FALSE(f.statError);
  EXPECT_EQ(f.size, 5u);
  EXPECT_EQ(f.attributes, 0x80u);
  EXPECT_GT(f.lastWrite, 130000000000000000ULL);  // after 2012

  FileStat d = StatPath(dir.wsub(L"folder"));
  EXPECT_TRUE(d.exists);
  EXPECT_TRUE(d.isDir);
  EXPECT_EQ(d.size, 0u);
  // Masked, because a folder may carry further attribute bits; the plain file above must match its
  // value exactly.
  EXPECT_EQ(d.attributes & 0x10u, 0x10u);

  FileStat l = StatPath(dir.wsub(L"link"));
  EXPECT_TRUE(l.exists);
  EXPECT_TRUE(l.isReparse);
  EXPECT_FALSE(l.isDir);
}

TEST(FsHelpersStat, AbsentIsNoErrorOtherFailuresAre) {
  TempDir dir;
  kvtest::WriteBytes(dir.sub("file"), "x");
  // Three ways to be absent: no such name, no such parent folder, and a plain file used as a
  // folder. All must equal a default FileStat, with statError off.
  for (const wchar_t* rel : {L"missing", L"nofolder/x", L"file/x"}) {
    EXPECT_EQ(StatPath(dir.wsub(rel)), FileStat{}) << rel;
  }
  kv::os::FaultScope faults;
  // Armed for the first stat of this one path and for one call only. The file does exist, so the
  // result below comes from the refusal alone.
  kv::os::ArmFault({kv::os::FaultOp::Stat, kv::os::kErrAccessDenied, 1, 1, L"", dir.wsub(L"file")});
  FileStat denied = StatPath(dir.wsub(L"file"));
  FileStat expected;
  // Only statError differs from the default: exists stays false, so a caller must look at
  // statError before it takes an entry for gone.
  expected.statError = true;
  EXPECT_EQ(denied, expected);
}

// Root is not held back by permission bits, so the check runs unprivileged. The lambda returns a
// message for the first thing that went wrong, and an empty string means success.
TEST(FsHelpersStat, UnreachableEntrySetsStatError) {
  TempDir dir;
  kvtest::MakeDirs(dir.sub("closed"));
  kvtest::WriteBytes(dir.sub("closed/f"), "x");
  EXPECT_EQ(kvtest::RunUnprivileged(dir.path(),
                                    [&]() -> std::string {
                                      // Mode 0 takes away the right to pass through the folder, so
                                      // the stat of the file inside fails although the file is
                                      // there.
                                      if (::chmod(dir.sub("closed").c_str(), 0) != 0) return "chmod failed";
                                      const FileStat s = StatPath(dir.wsub(L"closed/f"));
                                      if (!s.statError) return "no stat error";
                                      if (s.exists) return "reported as existing";
                                      return std::string();
                                    }),
            "");
}

TEST(FsHelpersListing, OddNamesListStatAndRoundTripByName) {
  TempDir dir;
  // Bytes that are not valid UTF-8, a backslash inside a name, and two names that differ only in
  // case. The last pair needs a case-sensitive file system, or the listing would hold three
  // entries instead of four.
  const std::string names[] = {"bad\xff\xfe.bin", "back\\slash.txt", "a.txt", "A.txt"};
  for (const auto& n : names) kvtest::WriteBytes(dir.sub(n), "old " + n);

  DirListing listing;
  ASSERT_TRUE(ListDirectory(dir.wpath(), listing));
  ASSERT_EQ(listing.size(), std::size(names));
  for (const auto& n : names) {
    const DirEntry* e = FindExact(listing, BytesToWide(n));
    ASSERT_NE(e, nullptr) << n;
    EXPECT_EQ(WideToBytes(e->name), n);
    EXPECT_TRUE(e->stat.exists);
    EXPECT_FALSE(e->stat.statError);

    std::wstring path = JoinPath(dir.wpath(), e->name);
    FileStat s = StatPath(path);
    // The stat gathered while listing must equal a separate one. This has to come before the
    // rewrite below, which changes the file's write time.
    EXPECT_EQ(s, e->stat) << n;
    std::wstring text;
    ASSERT_TRUE(ReadTextFile(path, text)) << n;
    EXPECT_EQ(WideToBytes(text), "old " + n);
    ASSERT_TRUE(WriteTextFileAtomic(path, L"new " + std::wstring(e->name))) << n;
    EXPECT_EQ(kvtest::ReadBytes(dir.sub(n)), "new " + n);
  }
  // Both case variants are there, under one lower-cased key, upper case first.
  auto [first, last] = FindFolded(listing, L"A.TXT");
  // The lookup folds its argument too, so asking for "A.TXT" finds both files although neither has
  // that exact name.
  ASSERT_EQ(std::distance(first, last), 2);
  EXPECT_EQ(first->second.name, L"A.txt");
  EXPECT_EQ(std::next(first)->second.name, L"a.txt");
  EXPECT_EQ(first->first.folded, L"a.txt");
}

// Entries sort by lower-cased name first and exact name second, by character code and not by
// language rules. "ALPHA" precedes "Alpha" because L is below l, and "Ärger" comes last because ä
// (U+00E4) lies above z (U+007A). Folders are mixed in with files.
TEST(FsHelpersListing, KeysAreLowerCasedAndOrderTheVisit) {
  TempDir dir;
  for (const char* n : {"Readme.TXT", "beta", "Alpha", "\xc3\x84rger", "zeta", "ALPHA"}) {
    kvtest::WriteBytes(dir.sub(n), "x");
  }
  kvtest::MakeDirs(dir.sub("Gamma"));
  DirListing listing;
  ASSERT_TRUE(ListDirectory(dir.wpath(), listing));
  EXPECT_EQ(Names(listing),
            (std::vector<std::wstring>{L"ALPHA", L"Alpha", L"beta", L"Gamma", L"Readme.TXT", L"zeta", L"\u00c4rger"}));
  auto it = listing.find(MakeDirKey(L"Readme.TXT"));
  ASSERT_NE(it, listing.end());
  EXPECT_EQ(it->first.folded, L"readme.txt");
  EXPECT_EQ(FindExact(listing, L"readme.txt"), nullptr);  // exact lookup does not fold
  auto [f, l] = FindFolded(listing, L"readme.txt");
  ASSERT_EQ(std::distance(f, l), 1);
  EXPECT_EQ(f->second.name, L"Readme.TXT");
  auto [nf, nl] = FindFolded(listing, L"nothing");
  EXPECT_EQ(nf, nl);
  EXPECT_TRUE(FindExact(listing, L"Gamma")->stat.isDir);
}

TEST(FsHelpersListing, ComparisonsForSideBySideWalks) {
  DirKey upper = MakeDirKey(L"A.txt"), lower = MakeDirKey(L"a.txt"), other = MakeDirKey(L"b.txt");
  // The folded names are equal, so the exact ones decide: A (0x41) is below a (0x61).
  // CompareFolded leaves out that second step and returns 0, which lets a walk over two listings
  // treat case variants as one group.
  EXPECT_LT(CompareDirKeys(upper, lower), 0);
  EXPECT_EQ(CompareDirKeys(lower, MakeDirKey(L"a.txt")), 0);
  EXPECT_EQ(CompareFolded(upper, lower), 0);
  EXPECT_LT(CompareFolded(lower, other), 0);
  EXPECT_LT(CompareDirKeys(lower, other), 0);
}

// ListDirectory adds to what the listing already holds. "earlier" is not on disk and still stays,
// while the outdated size 99 of "kept" gives way to the real 5. A caller who wants only the
// folder's content must pass an empty listing.
TEST(FsHelpersListing, AddsToExistingEntriesAndReplacesSameName) {
  TempDir dir;
  kvtest::WriteBytes(dir.sub("kept"), "12345");
  DirListing listing;
  InsertEntry(listing, DirEntry{L"earlier", FileStat{true, false, false, false, 7, 1, 0x80}});
  InsertEntry(listing, DirEntry{L"kept", FileStat{true, false, false, false, 99, 1, 0x80}});
  ASSERT_TRUE(ListDirectory(dir.wpath(), listing));
  ASSERT_EQ(listing.size(), 2u);
  EXPECT_EQ(FindExact(listing, L"earlier")->stat.size, 7u);
  EXPECT_EQ(FindExact(listing, L"kept")->stat.size, 5u);
}

TEST(FsHelpersListing, LargeFolderKeepsOrderAndNamesThroughCopiesAndMoves) {
  // Far more name text than a listing's first block holds, in mixed case and
  // with names outside ASCII, so that the names live in several blocks.
  TempDir dir;
  std::vector<std::wstring> expected;
  for (int i = 0; i < 700; ++i) {
    const char* stem = i % 3 == 0 ? "Name-" : i % 3 == 1 ? "name-" : "\xc3\xa9t\xc3\xa9-";
    // 7919 shares no factor with 1000, so the 700 numbers all differ and no two names are equal
    // even after folding. They also come in scrambled order (0, 919, 838, ...), and the run of up
    // to 39 x's varies the length.
    const std::string n =
        stem + std::to_string(i * 7919 % 1000) + std::string(static_cast<size_t>(i % 40), 'x') + ".dat";
    kvtest::WriteBytes(dir.sub(n), std::to_string(i));
    expected.push_back(BytesToWide(n));
  }
  // Sorted with the listing's own public comparison, so the test ties the visiting order to
  // CompareDirKeys.
  std::sort(expected.begin(), expected.end(), [](const std::wstring& a, const std::wstring& b) {
    return CompareDirKeys(MakeDirKey(a), MakeDirKey(b)) < 0;
  });

  // Held by pointer so that the original can be destroyed while its copies are still in use; names
  // that pointed into its storage would then dangle.
  auto listing = std::make_unique<DirListing>();
  ASSERT_TRUE(ListDirectory(dir.wpath(), *listing));
  EXPECT_EQ(Names(*listing), expected);
  for (const auto& [key, entry] : *listing) EXPECT_EQ(std::wstring(key.folded), kv::os::ToLower(entry.name));

  DirListing copy = *listing;
  DirListing assigned;
  // The target of the assignment is not empty, to show that assigning replaces the old entries
  // instead of merging as ListDirectory does.
  InsertEntry(assigned, DirEntry{L"gone", FileStat{true, false, false, false, 1, 1, 0x80}});
  assigned = copy;
  DirListing moved = std::move(*listing);
  listing.reset();  // the copies hold names of their own; the move took the original's
  for (const DirListing* l : {&copy, &assigned, &moved}) {
    EXPECT_EQ(Names(*l), expected);
    const DirEntry* e = FindExact(*l, expected[123]);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->stat, StatPath(JoinPath(dir.wpath(), expected[123])));
    EXPECT_EQ(FindExact(*l, L"gone"), nullptr);
  }
}

TEST(FsHelpersListing, FailuresReportCodeAndLeaveListing) {
  TempDir dir;
  for (int i = 0; i < 5; ++i) kvtest::WriteBytes(dir.sub("f" + std::to_string(i)), "x");
  kvtest::WriteBytes(dir.sub("plain"), "x");
  // The sentinel shows whether a failed listing cleared the caller's entries or left some of its
  // own among them.
  DirListing before;
  InsertEntry(before, DirEntry{L"sentinel", FileStat{true, false, false, false, 1, 1, 0x80}});

  struct Case {
    const wchar_t* rel;
    bool injectPartWay;
    uint32_t code;
  } cases[] = {
      {L"missing", false, kv::os::kErrPathNotFound},
      {L"plain", false, kv::os::kErrDirectory},
      {L"", true, kv::os::kErrIoDevice},  // the listing breaks off after two entries
  };
  for (const auto& c : cases) {
    kv::os::FaultScope faults;
    std::wstring folder = *c.rel ? dir.wsub(c.rel) : dir.wpath();
    if (c.injectPartWay) {
      // The rule goes on firing after the third call because ListDirectory runs twice below. With
      // a single shot, the second listing would succeed.
      kv::os::ArmFault({kv::os::FaultOp::ReadDir, kv::os::kErrIoDevice, 3, kv::os::kFaultAlways, L"", folder});
    }
    DirListing listing = before;
    uint32_t error = 0;
    EXPECT_FALSE(ListDirectory(folder, listing, &error)) << c.rel;
    EXPECT_EQ(error, c.code) << c.rel;
    // In the part-way case two entries had already been read; they must not show up in the
    // caller's listing.
    EXPECT_EQ(Names(listing), Names(before)) << c.rel;
    EXPECT_FALSE(ListDirectory(folder, listing)) << "without an error pointer";
  }
}

TEST(FsHelpersCount, CountsBoundedAndDoesNotEnterLinks) {
  TempDir dir;
  kvtest::MakeDirs(dir.sub("top/sub/deeper"));
  for (const char* f : {"top/a", "top/b", "top/sub/c", "top/sub/deeper/d"}) kvtest::WriteBytes(dir.sub(f), "x");
  kvtest::MakeDirs(dir.sub("elsewhere"));
  for (int i = 0; i < 10; ++i) kvtest::WriteBytes(dir.sub("elsewhere/f" + std::to_string(i)), "x");
  // The ten files behind the link would push the count well past 7 if the walk entered it. The
  // link itself counts as one entry.
  ASSERT_EQ(::symlink("../elsewhere", dir.sub("top/link").c_str()), 0);
  // top: a, b, sub, link; sub: c, deeper; deeper: d.
  struct Case {
    uint64_t limit, count;
  } cases[] = {{0, 0}, {1, 1}, {3, 3}, {7, 7}, {8, 7}, {1000000, 7}};
  // The limit caps the result: 3 gives 3, while 8 gives the true 7. A result equal to the limit
  // therefore means "at least this many".
  for (const auto& c : cases) EXPECT_EQ(CountEntries(dir.wsub(L"top"), c.limit), c.count) << c.limit;
  // A missing folder, a plain file and a link give 0 just as an empty folder would, so 0 alone
  // does not prove that a folder is empty.
  EXPECT_EQ(CountEntries(dir.wsub(L"missing"), 100), 0u);
  EXPECT_EQ(CountEntries(dir.wsub(L"top/a"), 100), 0u);
  EXPECT_EQ(CountEntries(dir.wsub(L"top/link"), 100), 0u);  // a link is not listed through
}

TEST(FsHelpersCount, UnlistableSubfolderCountsItselfOnly) {
  TempDir dir;
  kvtest::MakeDirs(dir.sub("top/bad"));
  kvtest::MakeDirs(dir.sub("top/good"));
  for (const char* f : {"top/bad/1", "top/bad/2", "top/good/3"}) kvtest::WriteBytes(dir.sub(f), "x");
  kv::os::FaultScope faults;
  // Only the listing of top/bad is refused. Its two files drop out, giving 3 instead of 5, and the
  // walk still goes on into top/good.
  kv::os::ArmFault(
      {kv::os::FaultOp::List, kv::os::kErrAccessDenied, 1, kv::os::kFaultAlways, L"", dir.wsub(L"top/bad")});
  EXPECT_EQ(CountEntries(dir.wsub(L"top"), 100), 3u);  // bad, good, 3
}

// A byte that is not part of valid UTF-8 becomes 0xDC00 plus its value, so 0xFF reads as U+DCFF.
// Writing turns it back into the single byte, which is why damaged text survives a round trip.
TEST(FsHelpersText, ReadTextFileCases) {
  TempDir dir;
  struct Case {
    std::string content;
    std::wstring text;
  } cases[] = {
      {"", L""},
      {"\xEF\xBB\xBF", L""},  // only the byte order mark
      {"\xEF\xBB\xBFhallo", L"hallo"},
      {"\xEF\xBB", L"\xDCEF\xDCBB"},  // too short to be a byte order mark: kept as bytes
      {"gr\xC3\xBC\xC3\x9F\n", L"gr\u00fc\u00df\n"},
      {"bad\xFF", L"bad\xDCFF"},
  };
  for (const auto& c : cases) {
    kvtest::WriteBytes(dir.sub("t"), c.content);
    // Starting with other text proves that a successful read of an empty file clears the string,
    // whereas the failed read at the end must leave it alone.
    std::wstring text = L"untouched";
    ASSERT_TRUE(ReadTextFile(dir.wsub(L"t"), text)) << c.content;
    EXPECT_EQ(text, c.text) << c.content;
    // What was read writes back to the same bytes (less the mark).
    ASSERT_TRUE(WriteTextFileAtomic(dir.wsub(L"back"), text));
    std::string expected = c.content.rfind("\xEF\xBB\xBF", 0) == 0 ? c.content.substr(3) : c.content;
    EXPECT_EQ(kvtest::ReadBytes(dir.sub("back")), expected);
  }
  std::wstring text = L"untouched";
  EXPECT_FALSE(ReadTextFile(dir.wsub(L"missing"), text));
  EXPECT_EQ(text, L"untouched");
}

TEST(FsHelpersText, ReadTextFileRefuses256MiB) {
  TempDir dir;
  // The file is exactly as long as the limit, so the limit itself is already refused; the largest
  // readable file is one byte shorter.
  MakeSparse(dir.sub("huge"), static_cast<off_t>(kMaxTextFileSize));
  std::wstring text = L"untouched";
  EXPECT_FALSE(ReadTextFile(dir.wsub(L"huge"), text));
  EXPECT_EQ(text, L"untouched");
}

TEST(FsHelpersText, ToUtf8) {
  EXPECT_EQ(ToUtf8(L""), "");
  // The character beyond U+FFFF becomes four bytes. In the check after it, a byte kept in its
  // escaped form comes back as it was, so the result is not necessarily valid UTF-8.
  EXPECT_EQ(ToUtf8(L"gr\u00fcn \U0001F600"), "gr\xC3\xBCn \xF0\x9F\x98\x80");
  EXPECT_EQ(ToUtf8(BytesToWide("a\xFF")), "a\xFF");
}

// The folders above the target do not exist beforehand; the write has to create each level before
// its temporary file.
TEST(FsHelpersText, AtomicWriteIntoMissingFolders) {
  TempDir dir;
  std::wstring path = dir.wsub(L"state/Kelvaro/State/0123456789abcdef.run");
  ASSERT_TRUE(WriteTextFileAtomic(path, L"1719835200000"));
  EXPECT_EQ(kvtest::ReadBytes(dir.sub("state/Kelvaro/State/0123456789abcdef.run")), "1719835200000");
  EXPECT_FALSE(kvtest::Exists(dir.sub("state/Kelvaro/State/0123456789abcdef.run.tmp")));
}

// New content goes to a temporary file and takes the target's name only by the final rename.
// Whichever step fails, the target must still hold its old bytes and the temporary file must be
// gone.
TEST(FsHelpersText, FailedAtomicWriteKeepsOldFileAndLeavesNoTemporary) {
  std::wstring big(3u << 20, L'z');  // three write calls
  struct Case {
    kv::os::FaultOp op;
    uint32_t atCall;
    const char* what;
  } cases[] = {
      {kv::os::FaultOp::Write, 2, "write fails half-way"},
      {kv::os::FaultOp::Fsync, 1, "flush fails"},
      {kv::os::FaultOp::Rename, 1, "the old file cannot be replaced"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    kvtest::WriteBytes(dir.sub("h.log"), "R1\told line\n");
    kv::os::FaultScope faults;
    // "h.log" is matched as part of the path, so the rule also catches calls on "h.log.tmp". For
    // the write case it fires on the second call, when part of the new text is already in the
    // temporary file.
    kv::os::ArmFault({c.op, kv::os::kErrDiskFull, c.atCall, 1, L"h.log", L""});
    EXPECT_FALSE(WriteTextFileAtomic(dir.wsub(L"h.log"), big)) << c.what;
    EXPECT_EQ(kvtest::ReadBytes(dir.sub("h.log")), "R1\told line\n") << c.what;
    EXPECT_FALSE(kvtest::Exists(dir.sub("h.log.tmp"))) << c.what;
  }
  // A folder in the way cannot be replaced, without any injection.
  TempDir dir;
  // A file cannot be renamed over a folder, so here the last step fails for real, after the
  // temporary file was written.
  kvtest::MakeDirs(dir.sub("taken/inner"));
  EXPECT_FALSE(WriteTextFileAtomic(dir.wsub(L"taken"), L"x"));
  EXPECT_TRUE(kvtest::Exists(dir.sub("taken/inner")));
  EXPECT_FALSE(kvtest::Exists(dir.sub("taken.tmp")));
}

TEST(FsHelpersText, AtomicWriteIntoReadOnlyFolderFails) {
  TempDir dir;
  kvtest::MakeDirs(dir.sub("ro"));
  kvtest::WriteBytes(dir.sub("ro/f"), "old");
  EXPECT_EQ(kvtest::RunUnprivileged(dir.path(),
                                    [&]() -> std::string {
                                      // Creating the temporary file needs write permission on the
                                      // folder, so the replacement fails there before the old file
                                      // is involved.
                                      if (::chmod(dir.sub("ro").c_str(), 0555) != 0) return "chmod failed";
                                      if (WriteTextFileAtomic(dir.wsub(L"ro/f"), L"new"))
                                        return "written into a read-only folder";
                                      return std::string();
                                    }),
            "");
  EXPECT_EQ(kvtest::ReadBytes(dir.sub("ro/f")), "old");
  EXPECT_FALSE(kvtest::Exists(dir.sub("ro/f.tmp")));
}

// A folder where another thread is making a scratch file keeps its scratch
// files from the sweep, however the folder's name ends (a root given with a
// trailing slash is listed under that name, its copies name it without);
// once the folder is left, the sweep takes a leftover.
TEST(ScratchSweepBusyFolder, ABusyFolderKeepsItsScratchFilesWhateverItsNameEndsWith) {
  TempDir dir;
  const std::string folder = dir.sub("ziel");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  // Only works out the name that a copy to neu.txt would use for its scratch file; the file is
  // made in the loop. The sweep has to recognise such a name, so an invented one would not do.
  const std::string scratch = WideToBytes(kv::os::TempNameBeside(BytesToWide(folder + "/neu.txt")));
  struct Case {
    const char* noted;
    const char* listed;
  };
  // The busy mark and the listing spell the folder differently in the first two cases. Compared as
  // plain text, "ziel" and "ziel/" would not match and a scratch file still in use would be
  // deleted.
  for (const Case& c : {Case{"", "/"}, Case{"/", ""}, Case{"", ""}}) {
    SCOPED_TRACE(std::string("noted as ziel") + c.noted + ", listed as ziel" + c.listed);
    // Made anew in each round, because the round before ended with its removal. A failed open
    // passes -1 to close, which then fails as well, so one check covers both calls.
    ASSERT_EQ(::close(::open(scratch.c_str(), O_CREAT | O_WRONLY, 0600)), 0);
    ScratchSweep sweep;
    // Marked and released under the same spelling; only the listing's spelling varies against it.
    NoteScratchFolderBusy(BytesToWide(folder + c.noted), true);
    DirListing listing;
    ASSERT_TRUE(ListDirectory(BytesToWide(folder + c.listed), listing));
    EXPECT_EQ(::access(scratch.c_str(), F_OK), 0) << "swept while its folder was busy";
    NoteScratchFolderBusy(BytesToWide(folder + c.noted), false);
    DirListing again;
    // The same listing call as before, now with the folder released: the busy mark alone decides
    // whether the scratch file goes.
    ASSERT_TRUE(ListDirectory(BytesToWide(folder + c.listed), again));
    EXPECT_NE(::access(scratch.c_str(), F_OK), 0) << "a leftover stayed after its folder was left";
  }
}
