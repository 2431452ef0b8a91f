// The restore page's file work without a window: the bounded listing that
// never follows links, the versions of a backup on both sides, the worker
// thread, and copying files back so that every file stays whole, also when
// the copying process is killed half-way or a write fails.
// ctest-label: threaded
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <acl/libacl.h>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/time.h>

#include "PagesTestSupport.h"
#include "engine/RunControl.h"
#include "pages/RestoreWorker.h"
#include "platform/os/Encoding.h"
#include "platform/os/FaultInjection.h"
#include "platform/os/FileCopy.h"
#include "platform/os/ScratchNames.h"
#include "support/TempDir.h"
#include "support/Unprivileged.h"

namespace {

namespace fs = std::filesystem;
using kvtest::MakeDirs;
using kvtest::ReadBytes;

// The tests keep paths as byte strings for the system calls, while the restore functions take wide
// ones, so the paths handed to those functions pass through here.
std::wstring W(const std::string& s) { return kv::os::BytesToWide(s); }

// Writes the file, creating the folders above it.
void WriteBytes(const std::string& path, const std::string& content) {
  // Folders that already exist are no error here, so several files can go into the same folder one
  // after the other.
  fs::create_directories(fs::path(path).parent_path());
  kvtest::WriteBytes(path, content);
}

// A set makes the comparison independent of the order in which the listing found the files. It
// would also hide a file listed twice, so tests that care about that check the vector's size as
// well.
std::set<std::wstring> RelPaths(const std::vector<RestoreFile>& files) {
  std::set<std::wstring> out;
  for (const RestoreFile& f : files) out.insert(f.relPath);
  return out;
}

// Reads one level only and includes names that start with a dot, so a leftover scratch file shows
// up beside the user's files. Sorted because a directory iterator gives no fixed order.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The tree mixes what must be listed with what must not: five ordinary files stand against an old
// version, a real scratch file, three links and a pipe.
TEST(RestoreListing, ListsFilesButNoLinksSpecialsScratchOrTopLevelVersions) {
  kvtest::TempDir t;
  const std::string root = t.sub("target");
  WriteBytes(root + "/a.txt", "alpha");
  WriteBytes(root + "/.hidden", "h");
  WriteBytes(root + "/sub/deep/b.bin", std::string(3000, 'b'));
  // Written in capitals on purpose: the versions folder at the top is left out whatever the case
  // of its name.
  WriteBytes(root + "/_VERSIONEN/2026-01-01_000000/old.txt", "old");
  WriteBytes(root + "/sub/_Versionen/kept.txt", "a folder of that name below the top is ordinary");
  // TempNameBeside builds the name a copy to a.txt would use, so this file is real scratch to the
  // listing. The next one only resembles it and must stay listed, or a user's file would silently
  // be missing from the restore.
  WriteBytes(kv::os::WideToBytes(kv::os::TempNameBeside(W(root + "/a.txt"))), "scratch of an interrupted copy");
  WriteBytes(root + "/.a.txt.kvtmp-AbC123", "a user's file that merely looks like scratch");
  ASSERT_EQ(::symlink("a.txt", (root + "/link-to-file").c_str()), 0);
  // Following this link would enter the same folder again and again, and following the one to "/"
  // would pull the whole file system into the list.
  ASSERT_EQ(::symlink(".", (root + "/sub/loop").c_str()), 0);
  ASSERT_EQ(::symlink("/", (root + "/sub/to-root").c_str()), 0);
  // Opening a pipe that nobody writes to blocks, so a listing or copy that took it for a file
  // could hang.
  ASSERT_EQ(::mkfifo((root + "/pipe").c_str(), 0600), 0);

  std::vector<RestoreFile> files;
  const ListOutcome o = ListFolderFiles(W(root), L"", files);
  EXPECT_FALSE(o.countLimited);
  EXPECT_FALSE(o.depthLimited);
  EXPECT_FALSE(o.cancelled);
  EXPECT_EQ(RelPaths(files), (std::set<std::wstring>{L"a.txt", L".hidden", L".a.txt.kvtmp-AbC123", L"sub/deep/b.bin",
                                                     L"sub/_Versionen/kept.txt"}));
  for (const RestoreFile& f : files) {
    EXPECT_EQ(f.fullPath, W(root) + L"/" + f.relPath);
    if (f.relPath == L"sub/deep/b.bin") {
      EXPECT_EQ(f.size, 3000u);
      // The number is 1970-01-01 in steps of 100 ns, so a file written just now must lie above it.
      // A time left at zero, or one counted from 1970, would fail here.
      EXPECT_GT(f.lastWrite, 116444736000000000ull);
    }
  }

  // Below a relative folder the paths keep that folder in front.
  files.clear();
  ListFolderFiles(W(root), L"sub", files);
  // sub/_Versionen stays listed although the listing starts in sub: the rule for the versions
  // folder goes by the root, not by the folder where the listing begins. Both links in sub are met
  // again and still not followed.
  EXPECT_EQ(RelPaths(files), (std::set<std::wstring>{L"sub/deep/b.bin", L"sub/_Versionen/kept.txt"}));
  // A folder that cannot be listed adds nothing.
  files.clear();
  ListFolderFiles(W(t.sub("missing")), L"", files);
  EXPECT_TRUE(files.empty());
}

// Unlike RelPaths this keeps the order of the rows, which is what the sort test compares. The "/"
// is added only here; relPath itself has none, also for a folder.
std::vector<std::wstring> Paths(const std::vector<RestoreFile>& rows) {
  std::vector<std::wstring> out;
  for (const RestoreFile& f : rows) out.push_back(f.isDir ? f.relPath + L"/" : f.relPath);
  return out;
}

TEST(RestoreRows, FoldersListedSortedSoTheirContentFollowsAndAFolderRowTakesItsContent) {
  kvtest::TempDir t;
  const std::string root = t.sub("v");
  // A space and a dot both come before "/" in plain character order, so an ordinary string sort
  // would put "a/b c" and "a/b.txt" between "a/b" and its content. The names are chosen to show
  // that.
  WriteBytes(root + "/a/b c/x", "1");
  WriteBytes(root + "/a/b/x", "22");
  WriteBytes(root + "/a/b/y/z", "333");
  WriteBytes(root + "/a/b.txt", "4444");
  MakeDirs(root + "/a/b/empty");
  MakeDirs(root + "/e");
  WriteBytes(root + "/top", "55555");

  std::vector<RestoreFile> rows;
  ListLimits limits;
  // Folder rows have to be asked for; without this the empty folders a/b/empty and e would leave
  // no trace in the list.
  limits.folders = true;
  ListFolderFiles(W(root), L"", rows, limits);
  SortRestoreRows(rows);
  // "/" sorts before every other character: "a/b" and its content stand
  // together, before "a/b c" and "a/b.txt".
  const std::vector<std::wstring> want = {L"a/",     L"a/b/",    L"a/b/empty/", L"a/b/x", L"a/b/y/", L"a/b/y/z",
                                          L"a/b c/", L"a/b c/x", L"a/b.txt",    L"e/",    L"top"};
  ASSERT_EQ(Paths(rows), want);
  const RestoreSummary sum = SummarizeRestoreRows(rows);
  EXPECT_EQ(sum.files, 5u);
  EXPECT_EQ(sum.folders, 6u);
  // The contents are one to five bytes long, 1 + 2 + 3 + 4 + 5 = 15, so a file left out or counted
  // twice changes the sum.
  EXPECT_EQ(sum.bytes, 15u);
  // A listing without folders lists the same files.
  std::vector<RestoreFile> filesOnly;
  ListFolderFiles(W(root), L"", filesOnly);
  EXPECT_EQ(filesOnly.size(), 5u);

  // The numbers are positions in the sorted list above: 1 is a/b/, 6 is a/b c/, 8 is a/b.txt, 9 is
  // e/ and 10 is top.
  struct Case {
    const char* what;
    std::vector<std::size_t> selected;
    std::vector<std::size_t> want;
  } cases[] = {
      {"none selected: all", {}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"folder a/b: its content, not a/b c", {1}, {1, 2, 3, 4, 5}},
      {"an empty folder alone", {9}, {9}},
      {"a file alone", {8}, {8}},
      {"folder and a row inside it, and one after", {1, 3, 10}, {1, 2, 3, 4, 5, 10}},
      {"a/ takes everything below", {0}, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"a row beyond the list is ignored", {99}, {}},
  };
  // With 1, 3 and 10 selected, row 1 brings rows 2 to 5, row 3 is already among them and must not
  // come twice, and row 10 is added. An empty selection means everything, but a selection holding
  // only the invalid 99 yields nothing; taking it for empty would restore the whole version.
  for (const Case& c : cases) EXPECT_EQ(ExpandRestoreSelection(rows, c.selected), c.want) << c.what;
}

// 100 folders with 1000 files each give 100100 rows. The checks look at both ends of the list,
// where a sort or a display that breaks at this size would show first.
TEST(RestoreRows, AHundredThousandRowsShowTheirLastRowAndTheCountLine) {
  std::vector<RestoreFile> rows;
  for (int d = 0; d < 100; ++d) {
    RestoreFile folder;
    folder.relPath = L"Projekte/d" + std::to_wstring(d);
    folder.isDir = true;
    rows.push_back(folder);
    for (int i = 0; i < 1000; ++i) {
      RestoreFile f;
      f.relPath = folder.relPath + L"/f" + std::to_wstring(i) + L".txt";
      f.size = 1024;
      f.lastWrite = 116444736000000000ull + 10000000ull * 86400 * 365;  // 1971-01-01 00:00 UTC
      rows.push_back(f);
    }
  }
  // The rows were built parent first, so they are turned round to give the sort real work.
  std::reverse(rows.begin(), rows.end());
  SortRestoreRows(rows);
  ASSERT_EQ(rows.size(), 100100u);
  EXPECT_EQ(RestoreRowText(rows.front(), 0), CString(L"Projekte/d0/"));
  // A folder has no size of its own, so its size column stays empty instead of showing zero.
  EXPECT_EQ(RestoreRowText(rows.front(), 1), CString(L""));
  EXPECT_EQ(RestoreRowText(rows[1], 0), CString(L"Projekte/d0/f0.txt"));
  // Names are compared as text, not by number: "f999.txt" comes after "f99.txt" because "9" is
  // greater than ".", which makes it the last row of d99.
  EXPECT_EQ(RestoreRowText(rows.back(), 0), CString(L"Projekte/d99/f999.txt"));
  EXPECT_EQ(RestoreRowText(rows.back(), 1), CString(L"1,0 KB"));
  {
    // The date column shows local time, so the zone is fixed for this check; elsewhere the same
    // file time could read as the evening before.
    kvtest::ZoneScope zone("UTC");
    EXPECT_EQ(RestoreRowText(rows.back(), 2), CString(L"01.01.1971 00:00:00"));
  }
  const RestoreSummary sum = SummarizeRestoreRows(rows);
  EXPECT_EQ(sum.files, 100000u);
  EXPECT_EQ(sum.folders, 100u);
  {
    // True selects the German text, with a point between thousands and a comma before decimals.
    // The total is 100000 files of 1024 bytes, 102400000 bytes, which divided by 1048576 is 97.66
    // and shows as 97,7 MB.
    kvtest::LanguageScope lang(true);
    EXPECT_EQ(FormatRestoreFilesCaption(sum, {}),
              CString(L"100.000 Dateien und 100 Ordner, 97,7 MB (Auswahl leer = alle wiederherstellen, ein Ordner "
                      L"samt Inhalt):"));
    // Both limits at once: the caption has to say that the file count is only a part of the
    // version and also that deeper folders were left out.
    ListOutcome cut;
    cut.countLimited = true;
    cut.depthLimited = true;
    EXPECT_EQ(
        FormatRestoreFilesCaption({1000000, 3, 5}, cut),
        CString(L"Nur die ersten 1.000.000 Dateien wurden gelesen (dazu 3 Ordner, 5 B), der Stand enth\u00E4lt mehr "
                L"(Auswahl leer = diese wiederherstellen): Ordner tiefer als 64 Ebenen wurden nicht gelesen."));
  }
  kvtest::LanguageScope lang(false);
  EXPECT_EQ(FormatRestoreFilesCaption(sum, {}),
            CString(L"100,000 files and 100 folders, 97.7 MB (none selected = restore all; a folder with its "
                    L"content):"));
  EXPECT_EQ(FormatRestoreCount(1234567), CString(L"1,234,567"));
  EXPECT_EQ(FormatRestoreCount(999), CString(L"999"));
  // No folders means no text at all, so a message it is added to gains no empty line. With folders
  // the text brings its own line break in front.
  EXPECT_EQ(FormatRestoreFolders(0), CString());
  EXPECT_EQ(FormatRestoreFolders(2),
            CString(L"\n2 folders are created with the backup's times and permissions (empty ones too)."));
}

TEST(RestoreListing, StopsAtTheCountAndTheDepthAndSaysSo) {
  kvtest::TempDir t;
  const std::string root = t.sub("t");
  // 25 files at the top and one in each of six nested folders make 31, the number the case without
  // a limit must reach.
  for (int i = 0; i < 25; ++i) WriteBytes(root + "/f" + std::to_string(i), "x");
  std::string deep = root;
  for (int i = 0; i < 6; ++i) {
    deep += "/d" + std::to_string(i);
    WriteBytes(deep + "/at" + std::to_string(i + 1), "y");
  }
  struct Case {
    const char* what;
    // The first number is the depth, the second the count of files. Folder rows stay off, so only
    // files count towards the expected numbers.
    ListLimits limits;
    std::size_t wantFiles;
    bool countLimited;
    bool depthLimited;
  } cases[] = {
      {"no limit reached", {64, 1000}, 31, false, false},
      {"count", {64, 10}, 10, true, false},
      // Depth 3: the folders d0, d1 and d2 are entered (at1..at3), d3 is not.
      {"depth", {3, 1000}, 28, false, true},
  };
  for (const Case& c : cases) {
    std::vector<RestoreFile> files;
    // The count case ends with exactly 10 files. The depth case keeps the 25 at the top and at1 to
    // at3, which makes 28, and reports that something was left out; the caller learns of a partial
    // list only through these two flags.
    const ListOutcome o = ListFolderFiles(W(root), L"", files, c.limits);
    EXPECT_EQ(files.size(), c.wantFiles) << c.what;
    EXPECT_EQ(o.countLimited, c.countLimited) << c.what;
    EXPECT_EQ(o.depthLimited, c.depthLimited) << c.what;
  }
}

TEST(RestoreListing, CancelEndsTheListingAtOnce) {
  kvtest::TempDir t;
  for (int i = 0; i < 50; ++i) WriteBytes(t.sub("t/f" + std::to_string(i)), "x");
  // The flag is set before the listing starts, so the empty result shows that it is looked at
  // before the first file is added, not just between folders.
  std::atomic<bool> cancel{true};
  std::vector<RestoreFile> files;
  const ListOutcome o = ListFolderFiles(W(t.sub("t")), L"", files, {}, &cancel);
  EXPECT_TRUE(o.cancelled);
  EXPECT_TRUE(files.empty());
}

// One request is changed step by step: target side only, both sides, current state, then a target
// that does not exist. Fields not set again keep their value from the step before.
TEST(RestoreVersions, NewestFirstWithCountsAndBothSidesOfTwoWay) {
  kvtest::TempDir t;
  const std::string dst = t.sub("dst"), src = t.sub("src");
  WriteBytes(dst + "/now.txt", "current");
  WriteBytes(dst + "/_Versionen/2026-12-01_080000/f.txt", "first");
  WriteBytes(dst + "/_Versionen/2026-12-03_080000/f.txt", "third!");
  WriteBytes(dst + "/_Versionen/2026-12-03_080000/sub/g.txt", "g");
  WriteBytes(dst + "/_Versionen/.trash/x", "never a version");
  WriteBytes(dst + "/_Versionen/stray-file", "a file is no version");
  WriteBytes(src + "/_Versionen/2026-12-02_080000/h.txt", "src side");

  RestoreListRequest request;
  request.generation = 7;
  request.target = W(dst);
  request.source = W(src);
  RestoreListResult r = ListRestoreVersions(request);
  // The generation comes back unchanged, which lets a caller tell which request a result belongs
  // to.
  EXPECT_EQ(r.generation, 7u);
  // The dot folder and the stray file give no row, and the source's version stays out as long as
  // the request is not two-way.
  ASSERT_EQ(r.versions.size(), 2u);
  EXPECT_EQ(r.versions[0].name, L"2026-12-03_080000");
  EXPECT_EQ(r.versions[0].files, 2);
  // Six bytes of "third!" and one of "g": the size covers subfolders too.
  EXPECT_EQ(r.versions[0].size, 7u);
  EXPECT_EQ(r.versions[0].path, W(dst) + L"/_Versionen/2026-12-03_080000");
  EXPECT_EQ(r.versions[1].name, L"2026-12-01_080000");
  EXPECT_FALSE(r.versions[1].sourceSide);

  request.twoWay = true;
  r = ListRestoreVersions(request);
  ASSERT_EQ(r.versions.size(), 3u);
  // The rows of both sides are merged by their stamp, not listed side after side: the source's
  // version of the 2nd lands between the target's of the 3rd and the 1st.
  EXPECT_EQ(r.versions[1].name, L"2026-12-02_080000");
  EXPECT_TRUE(r.versions[1].sourceSide);
  EXPECT_EQ(r.versions[1].path, W(src) + L"/_Versionen/2026-12-02_080000");

  // The current state: the target itself, listed once, without its versions.
  request.currentState = true;
  r = ListRestoreVersions(request);
  // twoWay is still set here, yet the source adds no row: for the current state only the target
  // counts.
  ASSERT_EQ(r.versions.size(), 1u);
  EXPECT_EQ(r.versions[0].path, W(dst));
  EXPECT_EQ(r.versions[0].files, 1);
  EXPECT_EQ(RelPaths(r.files), (std::set<std::wstring>{L"now.txt"}));

  // No versions folder: no rows.
  request.currentState = false;
  request.target = W(src + "/nothing");
  request.twoWay = false;
  EXPECT_TRUE(ListRestoreVersions(request).versions.empty());
}

TEST(RestoreLister, DeliversOnceAndANewStartDropsTheOldResult) {
  kvtest::TempDir t;
  WriteBytes(t.sub("v1/a"), "1");
  WriteBytes(t.sub("v2/b"), "22");
  CRestoreLister lister;
  lister.StartFiles(1, W(t.sub("v1")));
  // The first listing may be running or already finished at this point. In either case its result
  // must not come out any more, or the page would show the files of a version no longer selected.
  lister.StartFiles(2, W(t.sub("v2")));
  std::optional<RestoreListResult> r;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // TakeResult does not wait; it is empty until the worker has finished, hence the polling. The 60
  // seconds only keep a broken worker from hanging the test.
  while (!(r = lister.TakeResult()) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->generation, 2u);
  EXPECT_EQ(RelPaths(r->files), (std::set<std::wstring>{L"b"}));
  // Taking the result empties the slot, so a second call finds nothing and the lister is idle
  // again.
  EXPECT_FALSE(lister.TakeResult().has_value());
  EXPECT_FALSE(lister.IsBusy());
}

TEST(RestoreLister, DestroyedWhileListingAHugeTreeEndsPromptly) {
  kvtest::TempDir t;
  for (int d = 0; d < 40; ++d)
    for (int i = 0; i < 200; ++i) WriteBytes(t.sub("big/d" + std::to_string(d) + "/f" + std::to_string(i)), "");
  // Taken after the 8000 files are made, so only the start and the end of the lister count.
  const auto start = std::chrono::steady_clock::now();
  {
    // The lister is destroyed at the end of this block, most likely while its thread is still
    // listing. The destructor has to bring that thread to a stop instead of waiting for the whole
    // tree.
    CRestoreLister lister;
    lister.StartFiles(1, W(t.sub("big")));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// A version with files in subfolders restored over a destination that holds
// older content of some of them.
struct RestoreFixture : ::testing::Test {
  kvtest::TempDir t;
  std::string version, dest;
  std::vector<RestoreFile> files;

  // File i goes into folder sub(i % 3), and every even i already has older content in the
  // destination. With six files, 0, 2 and 4 are replacements and 1, 3 and 5 are new.
  void Make(int count, std::size_t size) {
    version = t.sub("version");
    dest = t.sub("dest");
    for (int i = 0; i < count; ++i) {
      const std::string rel = "sub" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".dat";
      WriteBytes(version + "/" + rel, New(i, size));
      if (i % 2 == 0) WriteBytes(dest + "/" + rel, Old(i));
    }
    ListFolderFiles(W(version), L"", files);
    // A failed ASSERT leaves only this function; the test that called it goes on.
    ASSERT_EQ(files.size(), static_cast<std::size_t>(count));
  }
  // The letter repeats after 26 files, so the number is written over the start to keep each
  // content unique: file 27 with size 10 gives "27bbbbbbbb". The size must be at least the
  // number's digits, otherwise the string comes out longer than asked.
  static std::string New(int i, std::size_t size) {
    std::string s(size, static_cast<char>('a' + i % 26));
    s.replace(0, std::to_string(i).size(), std::to_string(i));
    return s;
  }
  static std::string Old(int i) { return "old content " + std::to_string(i); }
};

TEST_F(RestoreFixture, CopiesIntoSubfoldersAndReplacesExistingFiles) {
  Make(6, 100);
  // Of the six files only the even ones are there before the restore; afterwards all six are.
  EXPECT_EQ(CountExistingTargets(files, W(dest)), 3);
  const RestoreOutcome o = RestoreFileList(files, W(dest));
  EXPECT_EQ(o.restored, 6);
  EXPECT_EQ(o.failed, 0);
  for (const RestoreFile& f : files)
    EXPECT_EQ(ReadBytes(dest + "/" + kv::os::WideToBytes(f.relPath)), ReadBytes(kv::os::WideToBytes(f.fullPath)));
  EXPECT_EQ(CountExistingTargets(files, W(dest)), 6);
  // A folder where a file would go is not replaced: not counted, and its copy fails.
  fs::remove(dest + "/" + kv::os::WideToBytes(files[0].relPath));
  // Creates the folder at the file's own path and another one inside it, so the place is taken by
  // a folder that is not empty.
  MakeDirs(dest + "/" + kv::os::WideToBytes(files[0].relPath) + "/inner");
  EXPECT_EQ(CountExistingTargets(files, W(dest)), 5);
  // Only the blocked file fails; the other five are copied over themselves again.
  EXPECT_EQ(RestoreFileList(files, W(dest)).failed, 1);
}

TEST_F(RestoreFixture, AFailedWriteLeavesTheOldFileAndNoScratchFile) {
  Make(4, 3000);
  // The second file's content cannot be written.
  kv::os::FaultScope scope;
  kv::os::FaultRule rule;
  rule.op = kv::os::FaultOp::Write;
  rule.code = 112;
  // Only file 2 carries this name, so the other three copies run undisturbed. It is an even
  // number, so there is old content to lose.
  rule.pathContains = L"f2.dat";
  const int id = kv::os::ArmFault(rule);
  std::vector<RestoreFile> ordered = files;
  std::sort(ordered.begin(), ordered.end(),
            [](const RestoreFile& a, const RestoreFile& b) { return a.relPath < b.relPath; });
  const RestoreOutcome o = RestoreFileList(ordered, W(dest));
  // Proves that the fault really struck; without this the test could pass although the write was
  // never disturbed.
  EXPECT_EQ(kv::os::FaultsFired(id), 1u);
  EXPECT_EQ(o.restored, 3);
  EXPECT_EQ(o.failed, 1);
  EXPECT_EQ(ReadBytes(dest + "/sub2/f2.dat"), Old(2));
  EXPECT_EQ(ReadBytes(dest + "/sub0/f0.dat"), New(0, 3000));
  // The folder holds no other file of the version, so a scratch file left behind by the failed
  // write would show as a second name.
  EXPECT_EQ(Names(dest + "/sub2"), (std::vector<std::string>{"f2.dat"}));
}

TEST_F(RestoreFixture, AMissingSourceOrAnUnwritableFolderCountsAsNotCopied) {
  Make(2, 10);
  std::vector<RestoreFile> withMissing = files;
  // Starts from a real row, so that only the path leads nowhere, like a file deleted between the
  // listing and the restore.
  RestoreFile ghost = files[0];
  ghost.relPath = L"ghost.txt";
  ghost.fullPath = W(version) + L"/ghost.txt";
  withMissing.push_back(ghost);
  RestoreOutcome o = RestoreFileList(withMissing, W(dest));
  EXPECT_EQ(o.restored, 2);
  EXPECT_EQ(o.failed, 1);
  // The failed copy must not leave an empty file under the final name.
  EXPECT_FALSE(kvtest::Exists(dest + "/ghost.txt"));

  // A destination the user may not write: nothing is copied, all are counted.
  const std::string locked = t.sub("locked");
  MakeDirs(locked);
  // Root may write into a folder whatever its mode, so this part has to run without those rights
  // to meet a refusal. The lambda answers with a text naming what went wrong, empty when all is
  // well, which is checked outside.
  const std::string problem = kvtest::RunUnprivileged(t.path(), [&]() -> std::string {
    if (::chmod(locked.c_str(), 0555) != 0) return "chmod";
    const RestoreOutcome r = RestoreFileList(files, W(locked));
    if (r.restored != 0 || r.failed != 2)
      return "restored " + std::to_string(r.restored) + ", failed " + std::to_string(r.failed);
    return Names(locked).empty() ? std::string() : std::string("something was written");
  });
  EXPECT_EQ(problem, "");
}

TEST_F(RestoreFixture, ARestoreKilledHalfWayLeavesEveryFileWhole) {
  constexpr int kFiles = 40;
  // 40 files of 2 MiB are 80 MiB, enough that the copying is still under way when the signal
  // arrives.
  constexpr std::size_t kSize = 2u << 20;
  Make(kFiles, kSize);
  // The order has to be fixed because the wait below watches the first file of the list.
  std::sort(files.begin(), files.end(),
            [](const RestoreFile& a, const RestoreFile& b) { return a.relPath < b.relPath; });
  const std::string firstTarget = dest + "/" + kv::os::WideToBytes(files.front().relPath);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit, so it neither goes on with the test nor runs the destructors
  // of the objects it shares with the parent's copy.
  if (child == 0) {
    RestoreFileList(files, W(dest));
    ::_exit(0);
  }
  // Killed once the first file is in place, with most still to come.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < end) {
    struct stat st {};
    // The first file is sub0/f0.dat, an even number, so it exists from the start with 13 old
    // bytes. Only its size tells that the new content has arrived.
    if (::stat(firstTarget.c_str(), &st) == 0 && static_cast<std::size_t>(st.st_size) == kSize) break;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ::kill(child, SIGKILL);
  int status = 0;
  // Waits until the child is really gone; checking earlier could read files that are still
  // changing.
  ASSERT_EQ(::waitpid(child, &status, 0), child);

  int restored = 0;
  for (const RestoreFile& f : files) {
    const std::string rel = kv::os::WideToBytes(f.relPath);
    // The number in the name leads back to the expected content: in "sub1/f13.dat" the text after
    // "/f" is "13.dat", and stoi stops at the dot.
    const int i = std::stoi(rel.substr(rel.find("/f") + 2));
    const std::string path = dest + "/" + rel;
    if (!kvtest::Exists(path)) {
      // An odd file may be missing, since the restore did not get to it. An even one was there
      // before and must exist in its old or new form at any moment.
      EXPECT_NE(i % 2, 0) << rel << ": an existing file went missing";
      continue;
    }
    const std::string content = ReadBytes(path);
    if (content == New(i, kSize)) {
      ++restored;
      continue;
    }
    // Content that is not the new one can only be the old one, and only even files had any. For an
    // odd file it would be a half-written copy under the final name.
    EXPECT_EQ(i % 2, 0) << rel << ": a file that was not there has partial content";
    EXPECT_EQ(content, Old(i)) << rel << ": neither the old nor the restored content";
  }
  // Without one finished file the kill came before any work and the test would prove nothing.
  EXPECT_GE(restored, 1);
  // Whatever else is left is the interrupted copy's scratch file, which is no user file.
  for (const auto& e : fs::recursive_directory_iterator(dest)) {
    if (!e.is_regular_file()) continue;
    const std::string name = e.path().filename().string();
    // The files of the version and the destination all start with "f" and were checked above.
    if (name.rfind("f", 0) == 0) continue;
    EXPECT_TRUE(kv::os::IsScratchName(W(name))) << name;
  }
}

// A cancel while the restore copies: it stops after the file being copied,
// the files copied before it stand whole at their places, the rest is
// counted as skipped, and no scratch file is left, whether the cancel meets
// a large file being written on the restore's thread or small ones in the
// writers' hands.
TEST_F(RestoreFixture, ACancelStopsAfterTheCurrentFileLeavingWholeFilesAndNoScratchFile) {
  struct Case {
    const char* name;
    int files;
    std::size_t size;
  };
  for (const Case c : {Case{"large", 12, 3u << 20}, Case{"small", 400, 200}}) {
    SCOPED_TRACE(c.name);
    // Both cases share one fixture, so the folders and the list of the first are cleared away; its
    // larger files would otherwise mix with those of the second.
    fs::remove_all(t.sub("version"));
    fs::remove_all(t.sub("dest"));
    files.clear();
    Make(c.files, c.size);
    SortRestoreRows(files);
    velm::RunControl control;
    std::vector<std::wstring> told;
    const RestoreOutcome o = RestoreFileList(files, W(dest), false, &control, [&](const velm::RestoreProgress& p) {
      told.push_back(p.current);
      EXPECT_EQ(p.filesTotal, static_cast<std::uint64_t>(c.files));
      // The cancel is given from inside the progress call, after 3 of 12 large or 100 of 400 small
      // files, so it always falls into the middle of the work.
      if (p.filesDone == static_cast<std::uint64_t>(c.files / 4)) control.cancel = true;
    });
    EXPECT_TRUE(o.cancelled);
    EXPECT_EQ(o.failed, 0);
    EXPECT_GT(o.skipped, 0);
    // One less than the count at which the cancel was given, so at least 2 large or 99 small
    // files.
    EXPECT_GE(o.restored, c.files / 4 - 1);
    // Nothing failed, so each file is either restored or skipped; a file in neither count would go
    // unreported.
    EXPECT_EQ(o.restored + o.skipped, c.files);
    ASSERT_GE(told.size(), static_cast<std::size_t>(c.files / 4));
    EXPECT_EQ(told.front(), files.front().relPath);
    int restored = 0;
    for (const auto& e : fs::recursive_directory_iterator(dest)) {
      if (!e.is_regular_file()) continue;
      const std::string name = e.path().filename().string();
      // Stops the test before the name is parsed: a scratch name has no number after its first
      // letter, and stoi would throw.
      ASSERT_FALSE(kv::os::IsScratchName(W(name))) << name;
      const int i = std::stoi(name.substr(1));
      const std::string content = ReadBytes(e.path().string());
      if (content == New(i, c.size)) {
        ++restored;
      } else {
        EXPECT_EQ(content, Old(i)) << name << ": neither the old nor the restored content";
      }
    }
    // The reported number must match what stands on disk, also for files still in the writers'
    // hands when the cancel came.
    EXPECT_EQ(restored, o.restored);
  }
}

// One file that cannot be written (its folder is not the user's to write)
// is named and counted; every other file is restored.
TEST_F(RestoreFixture, AnUnwritableFileIsNamedAndTheRestIsRestored) {
  // sub1 receives files 1, 4 and 7. File 4 already exists there, but replacing it also needs a new
  // entry in the folder, so it fails like the other two.
  Make(9, 50);
  const std::string locked = dest + "/sub1";
  const std::string problem = kvtest::RunUnprivileged(t.path(), [&]() -> std::string {
    if (::chmod(locked.c_str(), 0555) != 0) return "chmod";
    const RestoreOutcome o = RestoreFileList(files, W(dest), false);
    ::chmod(locked.c_str(), 0755);
    std::string out;
    if (o.restored != 6 || o.failed != 3)
      out += "restored " + std::to_string(o.restored) + ", failed " + std::to_string(o.failed) + "; ";
    // Compared as a set because the order in which failures are reported is not part of the check.
    std::set<std::wstring> named(o.failedPaths.begin(), o.failedPaths.end());
    if (named != std::set<std::wstring>{L"sub1/f1.dat", L"sub1/f4.dat", L"sub1/f7.dat"})
      out += "named " + std::to_string(named.size()) + "; ";
    for (const RestoreFile& f : files) {
      const std::string rel = kv::os::WideToBytes(f.relPath);
      if (rel.rfind("sub1/", 0) == 0) continue;
      if (ReadBytes(dest + "/" + rel) != ReadBytes(kv::os::WideToBytes(f.fullPath))) out += rel + " not restored; ";
    }
    // The end names them.
    const std::wstring end = FormatRestoreEnd(o).GetStdString();
    // Each name has to begin a line of its own in the closing message.
    for (const std::wstring& n : named)
      if (end.find(L"\n" + n) == std::wstring::npos) out += "the end does not name a file; ";
    return out;
  });
  EXPECT_EQ(problem, "");
}

// Mode, nanosecond modification time and (where there is one) the access
// ACL of an entry, as a restore must bring them back.
struct Meta {
  mode_t mode = 0;
  std::int64_t mtimeSec = 0;
  long mtimeNsec = 0;
  std::string acl;
  // Compares all four fields, so a field added later takes part without further work.
  bool operator==(const Meta&) const = default;
};
// Lets a failed comparison print both sides readably, the mode in octal. The switch back to
// decimal is needed because the setting would stick to the stream and garble the times.
std::ostream& operator<<(std::ostream& os, const Meta& m) {
  return os << std::oct << m.mode << std::dec << " " << m.mtimeSec << "." << m.mtimeNsec << " [" << m.acl << "]";
}
Meta MetaOf(const std::string& path) {
  Meta m;
  struct stat st {};
  // A missing entry yields an empty Meta, which differs from that of any existing one. Two missing
  // entries would compare equal, so the tests also check the tree itself.
  if (::lstat(path.c_str(), &st) != 0) return m;
  m.mode = st.st_mode;
  m.mtimeSec = st.st_mtim.tv_sec;
  m.mtimeNsec = st.st_mtim.tv_nsec;
  // On a file system without ACLs this call fails and the text stays empty on both sides. Numeric
  // ids keep the text independent of the user names known to the machine. The text and the ACL are
  // separate allocations, each freed on its own.
  if (acl_t acl = acl_get_file(path.c_str(), ACL_TYPE_ACCESS)) {
    if (char* text = acl_to_any_text(acl, nullptr, ',', TEXT_NUMERIC_IDS)) {
      m.acl = text;
      acl_free(text);
    }
    acl_free(acl);
  }
  return m;
}
// Sets access and modification time alike; a symbolic link would get the time itself, not the file
// it points to.
void SetTime(const std::string& path, std::int64_t sec, long nsec) {
  const struct timespec times[2] = {{sec, nsec}, {sec, nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}
// Every entry below root by its relative path ("/" after a folder's).
std::set<std::string> Tree(const std::string& root) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).string();
    out.insert(e.is_directory() ? rel + "/" : rel);
  }
  return out;
}

TEST(RestoreFolders, AFoldersSelectionBringsBackExactlyItsFilesAndFoldersWithModesTimesAndAcls) {
  kvtest::TempDir t;
  const std::string version = t.sub("version"), dest = t.sub("dest");
  WriteBytes(version + "/Projekte/plan.txt", "plan");
  WriteBytes(version + "/Projekte/sub/deep/notes.md", "notes");
  MakeDirs(version + "/Projekte/.git/branches");
  MakeDirs(version + "/Projekte/.git/refs/tags");
  MakeDirs(version + "/Projekte/sub/locked");
  WriteBytes(version + "/Projekte/sub/locked/inside.txt", "in a folder its owner may not write");
  // This folder and Projekte.txt begin with the chosen folder's name, so a selection that compared
  // only the beginning of the path would take them along.
  WriteBytes(version + "/Projekte 2/other.txt", "not chosen");
  WriteBytes(version + "/Projekte.txt", "not chosen either");
  ASSERT_EQ(::chmod((version + "/Projekte/plan.txt").c_str(), 0640), 0);
  ASSERT_EQ(::chmod((version + "/Projekte/sub/deep").c_str(), 0750), 0);
  ASSERT_EQ(::chmod((version + "/Projekte/.git/refs/tags").c_str(), 0700), 0);
  // An ACL that names another user, where the file system holds ACLs.
  bool acls = false;
  if (acl_t acl = acl_from_text("u::rw-,u:65534:r--,g::r--,m::r--,o::---")) {
    // Remembers whether the ACL could be set; where it could not, the check for the named user
    // further down is left out.
    acls = acl_set_file((version + "/Projekte/plan.txt").c_str(), ACL_TYPE_ACCESS, acl) == 0;
    acl_free(acl);
  }
  // Distinct times, the folders' set after their content.
  std::int64_t sec = 1700000000;
  const std::vector<std::string> entries = {"Projekte/plan.txt",
                                            "Projekte/sub/deep/notes.md",
                                            "Projekte/sub/locked/inside.txt",
                                            "Projekte/sub/deep",
                                            "Projekte/sub/locked",
                                            "Projekte/.git/branches",
                                            "Projekte/.git/refs/tags",
                                            "Projekte/.git/refs",
                                            "Projekte/.git",
                                            "Projekte/sub",
                                            "Projekte"};
  // Each entry is an hour later than the one before, so a time given to the wrong entry shows. The
  // odd nanoseconds reveal a copy that rounds to seconds or microseconds.
  for (const std::string& e : entries) SetTime(version + "/" + e, sec += 3600, 123456789);
  // The restore has to put inside.txt into this folder before giving it mode 0555; in the other
  // order a user without root's rights could not create the file.
  ASSERT_EQ(::chmod((version + "/Projekte/sub/locked").c_str(), 0555), 0);

  std::vector<RestoreFile> rows;
  ListLimits limits;
  limits.folders = true;
  ListFolderFiles(W(version), L"", rows, limits);
  SortRestoreRows(rows);
  const auto folderRow =
      std::find_if(rows.begin(), rows.end(), [](const RestoreFile& f) { return f.relPath == L"Projekte"; });
  ASSERT_NE(folderRow, rows.end());
  std::vector<RestoreFile> chosen;
  for (std::size_t i : ExpandRestoreSelection(rows, {static_cast<std::size_t>(folderRow - rows.begin())}))
    chosen.push_back(rows[i]);

  const RestoreOutcome o = RestoreFileList(chosen, W(dest));
  EXPECT_EQ(o.restored, 3);
  // Projekte, sub, deep, locked, .git, branches, refs and tags; the two empty ones among them come
  // back only because they have rows of their own.
  EXPECT_EQ(o.folders, 8);
  EXPECT_EQ(o.failed, 0);
  EXPECT_EQ(Tree(dest),
            (std::set<std::string>{"Projekte/", "Projekte/plan.txt", "Projekte/sub/", "Projekte/sub/deep/",
                                   "Projekte/sub/deep/notes.md", "Projekte/sub/locked/",
                                   "Projekte/sub/locked/inside.txt", "Projekte/.git/", "Projekte/.git/branches/",
                                   "Projekte/.git/refs/", "Projekte/.git/refs/tags/"}));
  // Creating an entry changes the time of the folder around it, so folder times match only if they
  // are set after all content is in place.
  for (const std::string& e : entries) EXPECT_EQ(MetaOf(dest + "/" + e), MetaOf(version + "/" + e)) << e;
  EXPECT_EQ(ReadBytes(dest + "/Projekte/sub/locked/inside.txt"), "in a folder its owner may not write");
  if (acls) {
    EXPECT_NE(MetaOf(dest + "/Projekte/plan.txt").acl.find("user:65534:r--"), std::string::npos);
  }

  // Again over what is there now: the same result, nothing added.
  const RestoreOutcome again = RestoreFileList(chosen, W(dest));
  // Harder than the first run: the destination's locked folder now has mode 0555, and inside.txt
  // still has to be replaced in it and the mode brought back.
  EXPECT_EQ(again.restored, 3);
  EXPECT_EQ(again.failed, 0);
  for (const std::string& e : entries) EXPECT_EQ(MetaOf(dest + "/" + e), MetaOf(version + "/" + e)) << e;
  ::chmod((dest + "/Projekte/sub/locked").c_str(), 0755);
  ::chmod((version + "/Projekte/sub/locked").c_str(), 0755);
}

TEST(RestoreFolders, AFileInTheWayOfAFolderIsCountedAndTheRestGoesOn) {
  kvtest::TempDir t;
  const std::string version = t.sub("version"), dest = t.sub("dest");
  MakeDirs(version + "/blocked");
  WriteBytes(version + "/free/a.txt", "a");
  // The version has a folder of this name and the destination a file; the user's file must survive
  // rather than be removed to make room.
  WriteBytes(dest + "/blocked", "a file where the folder goes");
  std::vector<RestoreFile> rows;
  ListLimits limits;
  limits.folders = true;
  ListFolderFiles(W(version), L"", rows, limits);
  // The rows go in as the listing gave them, without the sort the page's order relies on.
  const RestoreOutcome o = RestoreFileList(rows, W(dest));
  EXPECT_EQ(o.restored, 1);
  EXPECT_EQ(o.folders, 1);
  // The blocked folder counts as the failure, while the folder "free" and its file are still made.
  EXPECT_EQ(o.failed, 1);
  EXPECT_EQ(ReadBytes(dest + "/blocked"), "a file where the folder goes");
  EXPECT_EQ(ReadBytes(dest + "/free/a.txt"), "a");
}

TEST(RestoreVersionRows, TimeInThePagesFormatAndTheBackupWhoseRunMadeIt) {
  kvtest::ZoneScope zone("Europe/Berlin");
  struct Case {
    const wchar_t* name;
    const wchar_t* shown;
  } cases[] = {
      {L"2026-12-18_004407", L"18.12.2026 00:44"},
      {L"2026-12-18_004501", L"18.12.2026 00:45"},
      {L"2026-13-01_000000", L"2026-13-01_000000"},
      {L"2026-12-18_0044", L"2026-12-18_0044"},
      {L"Ordner", L"Ordner"},
  };
  // A valid stamp loses its seconds in the display. A month 13, a stamp without seconds or any
  // other name is shown as it stands, so no row goes blank.
  for (const Case& c : cases) EXPECT_EQ(FormatVersionTime(c.name), CString(c.shown)) << kv::os::WideToBytes(c.name);
  std::int64_t ms = 0;
  // The stamp is local time, and Berlin is one hour ahead of UTC in December, which is why the
  // zone is fixed for the whole test.
  ASSERT_TRUE(VersionStampTime(L"2026-12-18_004407", ms));
  EXPECT_EQ(ms, 1797551047000);  // 23:44:07 UTC the day before

  velm::RunRecord keptVersions;
  // The run spans from two seconds before the stamp to five after it, so the stamp lies inside.
  // keptNone has the same span but kept no old files, and later begins a minute after the stamp.
  keptVersions.startMs = ms - 2000;
  keptVersions.endMs = ms + 5000;
  keptVersions.versioned = 300;
  velm::RunRecord keptNone = keptVersions;
  keptNone.versioned = 0;
  velm::RunRecord later = keptVersions;
  later.startMs = ms + 60000;
  later.endMs = ms + 65000;
  // The stamp is cut to the second: a run that began in that second made it.
  velm::RunRecord sameSecond = keptVersions;
  // The run starts 400 ms after the time the stamp stands for, so a plain "start is not after the
  // stamp" would turn the real maker away.
  sameSecond.startMs = ms + 400;
  const std::vector<RestoreRunOwner> owners = {{L"andere", {later, keptNone}}, {L"fotos", {keptVersions}}};
  // keptNone of the first backup fits in time just as well; it is passed over only because it kept
  // nothing.
  EXPECT_EQ(VersionMadeBy(L"2026-12-18_004407", owners), L"fotos");
  EXPECT_EQ(VersionMadeBy(L"2026-12-18_004407", {{L"x", {sameSecond}}}), L"x");
  // This stamp is 54 seconds later: keptVersions ended after 5 and later starts after 60, so it
  // falls between the runs and no backup is named.
  EXPECT_EQ(VersionMadeBy(L"2026-12-18_004501", owners), L"");
  EXPECT_EQ(VersionMadeBy(L"2026-12-18_004407", {{L"andere", {later, keptNone}}}), L"");
  // A name that is no stamp has no time to compare, and the answer is empty as well.
  EXPECT_EQ(VersionMadeBy(L"kein Stempel", owners), L"");
}

}  // namespace
