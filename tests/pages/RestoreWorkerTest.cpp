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

#include "pages/RestoreWorker.h"
#include "platform/os/Encoding.h"
#include "platform/os/FaultInjection.h"
#include "platform/os/ScratchNames.h"
#include "support/TempDir.h"
#include "support/Unprivileged.h"

namespace {

namespace fs = std::filesystem;
using kvtest::MakeDirs;
using kvtest::ReadBytes;

std::wstring W(const std::string& s) { return kv::os::BytesToWide(s); }

// Writes the file, creating the folders above it.
void WriteBytes(const std::string& path, const std::string& content) {
  fs::create_directories(fs::path(path).parent_path());
  kvtest::WriteBytes(path, content);
}

std::set<std::wstring> RelPaths(const std::vector<RestoreFile>& files) {
  std::set<std::wstring> out;
  for (const RestoreFile& f : files) out.insert(f.relPath);
  return out;
}

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(RestoreListing, ListsFilesButNoLinksSpecialsScratchOrTopLevelVersions) {
  kvtest::TempDir t;
  const std::string root = t.sub("target");
  WriteBytes(root + "/a.txt", "alpha");
  WriteBytes(root + "/.hidden", "h");
  WriteBytes(root + "/sub/deep/b.bin", std::string(3000, 'b'));
  WriteBytes(root + "/_VERSIONEN/2026-01-01_000000/old.txt", "old");
  WriteBytes(root + "/sub/_Versionen/kept.txt", "a folder of that name below the top is ordinary");
  WriteBytes(root + "/.a.txt.kvtmp-AbC123", "scratch of an interrupted copy");
  ASSERT_EQ(::symlink("a.txt", (root + "/link-to-file").c_str()), 0);
  ASSERT_EQ(::symlink(".", (root + "/sub/loop").c_str()), 0);
  ASSERT_EQ(::symlink("/", (root + "/sub/to-root").c_str()), 0);
  ASSERT_EQ(::mkfifo((root + "/pipe").c_str(), 0600), 0);

  std::vector<RestoreFile> files;
  const ListOutcome o = ListFolderFiles(W(root), L"", files);
  EXPECT_FALSE(o.countLimited);
  EXPECT_FALSE(o.depthLimited);
  EXPECT_FALSE(o.cancelled);
  EXPECT_EQ(RelPaths(files),
            (std::set<std::wstring>{L"a.txt", L".hidden", L"sub/deep/b.bin", L"sub/_Versionen/kept.txt"}));
  for (const RestoreFile& f : files) {
    EXPECT_EQ(f.fullPath, W(root) + L"/" + f.relPath);
    if (f.relPath == L"sub/deep/b.bin") {
      EXPECT_EQ(f.size, 3000u);
      EXPECT_GT(f.lastWrite, 116444736000000000ull);
    }
  }

  // Below a relative folder the paths keep that folder in front.
  files.clear();
  ListFolderFiles(W(root), L"sub", files);
  EXPECT_EQ(RelPaths(files), (std::set<std::wstring>{L"sub/deep/b.bin", L"sub/_Versionen/kept.txt"}));
  // A folder that cannot be listed adds nothing.
  files.clear();
  ListFolderFiles(W(t.sub("missing")), L"", files);
  EXPECT_TRUE(files.empty());
}

TEST(RestoreListing, StopsAtTheCountAndTheDepthAndSaysSo) {
  kvtest::TempDir t;
  const std::string root = t.sub("t");
  for (int i = 0; i < 25; ++i) WriteBytes(root + "/f" + std::to_string(i), "x");
  std::string deep = root;
  for (int i = 0; i < 6; ++i) {
    deep += "/d" + std::to_string(i);
    WriteBytes(deep + "/at" + std::to_string(i + 1), "y");
  }
  struct Case {
    const char* what;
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
    const ListOutcome o = ListFolderFiles(W(root), L"", files, c.limits);
    EXPECT_EQ(files.size(), c.wantFiles) << c.what;
    EXPECT_EQ(o.countLimited, c.countLimited) << c.what;
    EXPECT_EQ(o.depthLimited, c.depthLimited) << c.what;
  }
}

TEST(RestoreListing, CancelEndsTheListingAtOnce) {
  kvtest::TempDir t;
  for (int i = 0; i < 50; ++i) WriteBytes(t.sub("t/f" + std::to_string(i)), "x");
  std::atomic<bool> cancel{true};
  std::vector<RestoreFile> files;
  const ListOutcome o = ListFolderFiles(W(t.sub("t")), L"", files, {}, &cancel);
  EXPECT_TRUE(o.cancelled);
  EXPECT_TRUE(files.empty());
}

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
  EXPECT_EQ(r.generation, 7u);
  ASSERT_EQ(r.versions.size(), 2u);
  EXPECT_EQ(r.versions[0].name, L"2026-12-03_080000");
  EXPECT_EQ(r.versions[0].files, 2);
  EXPECT_EQ(r.versions[0].size, 7u);
  EXPECT_EQ(r.versions[0].path, W(dst) + L"/_Versionen/2026-12-03_080000");
  EXPECT_EQ(r.versions[1].name, L"2026-12-01_080000");
  EXPECT_FALSE(r.versions[1].sourceSide);

  request.twoWay = true;
  r = ListRestoreVersions(request);
  ASSERT_EQ(r.versions.size(), 3u);
  EXPECT_EQ(r.versions[1].name, L"2026-12-02_080000");
  EXPECT_TRUE(r.versions[1].sourceSide);
  EXPECT_EQ(r.versions[1].path, W(src) + L"/_Versionen/2026-12-02_080000");

  // The current state: the target itself, listed once, without its versions.
  request.currentState = true;
  r = ListRestoreVersions(request);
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
  lister.StartFiles(2, W(t.sub("v2")));
  std::optional<RestoreListResult> r;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!(r = lister.TakeResult()) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->generation, 2u);
  EXPECT_EQ(RelPaths(r->files), (std::set<std::wstring>{L"b"}));
  EXPECT_FALSE(lister.TakeResult().has_value());
  EXPECT_FALSE(lister.IsBusy());
}

TEST(RestoreLister, DestroyedWhileListingAHugeTreeEndsPromptly) {
  kvtest::TempDir t;
  for (int d = 0; d < 40; ++d)
    for (int i = 0; i < 200; ++i) WriteBytes(t.sub("big/d" + std::to_string(d) + "/f" + std::to_string(i)), "");
  const auto start = std::chrono::steady_clock::now();
  {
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

  void Make(int count, std::size_t size) {
    version = t.sub("version");
    dest = t.sub("dest");
    for (int i = 0; i < count; ++i) {
      const std::string rel = "sub" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".dat";
      WriteBytes(version + "/" + rel, New(i, size));
      if (i % 2 == 0) WriteBytes(dest + "/" + rel, Old(i));
    }
    ListFolderFiles(W(version), L"", files);
    ASSERT_EQ(files.size(), static_cast<std::size_t>(count));
  }
  static std::string New(int i, std::size_t size) {
    std::string s(size, static_cast<char>('a' + i % 26));
    s.replace(0, std::to_string(i).size(), std::to_string(i));
    return s;
  }
  static std::string Old(int i) { return "old content " + std::to_string(i); }
};

TEST_F(RestoreFixture, CopiesIntoSubfoldersAndReplacesExistingFiles) {
  Make(6, 100);
  EXPECT_EQ(CountExistingTargets(files, W(dest)), 3);
  const RestoreOutcome o = RestoreFileList(files, W(dest));
  EXPECT_EQ(o.restored, 6);
  EXPECT_EQ(o.failed, 0);
  for (const RestoreFile& f : files)
    EXPECT_EQ(ReadBytes(dest + "/" + kv::os::WideToBytes(f.relPath)), ReadBytes(kv::os::WideToBytes(f.fullPath)));
  EXPECT_EQ(CountExistingTargets(files, W(dest)), 6);
  // A folder where a file would go is not replaced: not counted, and its copy fails.
  fs::remove(dest + "/" + kv::os::WideToBytes(files[0].relPath));
  MakeDirs(dest + "/" + kv::os::WideToBytes(files[0].relPath) + "/inner");
  EXPECT_EQ(CountExistingTargets(files, W(dest)), 5);
  EXPECT_EQ(RestoreFileList(files, W(dest)).failed, 1);
}

TEST_F(RestoreFixture, AFailedWriteLeavesTheOldFileAndNoScratchFile) {
  Make(4, 3000);
  // The second file's content cannot be written.
  kv::os::FaultScope scope;
  kv::os::FaultRule rule;
  rule.op = kv::os::FaultOp::Write;
  rule.code = 112;
  rule.pathContains = L"f2.dat";
  const int id = kv::os::ArmFault(rule);
  std::vector<RestoreFile> ordered = files;
  std::sort(ordered.begin(), ordered.end(),
            [](const RestoreFile& a, const RestoreFile& b) { return a.relPath < b.relPath; });
  const RestoreOutcome o = RestoreFileList(ordered, W(dest));
  EXPECT_EQ(kv::os::FaultsFired(id), 1u);
  EXPECT_EQ(o.restored, 3);
  EXPECT_EQ(o.failed, 1);
  EXPECT_EQ(ReadBytes(dest + "/sub2/f2.dat"), Old(2));
  EXPECT_EQ(ReadBytes(dest + "/sub0/f0.dat"), New(0, 3000));
  EXPECT_EQ(Names(dest + "/sub2"), (std::vector<std::string>{"f2.dat"}));
}

TEST_F(RestoreFixture, AMissingSourceOrAnUnwritableFolderCountsAsNotCopied) {
  Make(2, 10);
  std::vector<RestoreFile> withMissing = files;
  RestoreFile ghost = files[0];
  ghost.relPath = L"ghost.txt";
  ghost.fullPath = W(version) + L"/ghost.txt";
  withMissing.push_back(ghost);
  RestoreOutcome o = RestoreFileList(withMissing, W(dest));
  EXPECT_EQ(o.restored, 2);
  EXPECT_EQ(o.failed, 1);
  EXPECT_FALSE(kvtest::Exists(dest + "/ghost.txt"));

  // A destination the user may not write: nothing is copied, all are counted.
  const std::string locked = t.sub("locked");
  MakeDirs(locked);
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
  constexpr std::size_t kSize = 2u << 20;
  Make(kFiles, kSize);
  std::sort(files.begin(), files.end(),
            [](const RestoreFile& a, const RestoreFile& b) { return a.relPath < b.relPath; });
  const std::string firstTarget = dest + "/" + kv::os::WideToBytes(files.front().relPath);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    RestoreFileList(files, W(dest));
    ::_exit(0);
  }
  // Killed once the first file is in place, with most still to come.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < end) {
    struct stat st {};
    if (::stat(firstTarget.c_str(), &st) == 0 && static_cast<std::size_t>(st.st_size) == kSize) break;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);

  int restored = 0;
  for (const RestoreFile& f : files) {
    const std::string rel = kv::os::WideToBytes(f.relPath);
    const int i = std::stoi(rel.substr(rel.find("/f") + 2));
    const std::string path = dest + "/" + rel;
    if (!kvtest::Exists(path)) {
      EXPECT_NE(i % 2, 0) << rel << ": an existing file went missing";
      continue;
    }
    const std::string content = ReadBytes(path);
    if (content == New(i, kSize)) {
      ++restored;
      continue;
    }
    EXPECT_EQ(i % 2, 0) << rel << ": a file that was not there has partial content";
    EXPECT_EQ(content, Old(i)) << rel << ": neither the old nor the restored content";
  }
  EXPECT_GE(restored, 1);
  // Whatever else is left is the interrupted copy's scratch file, which is no user file.
  for (const auto& e : fs::recursive_directory_iterator(dest)) {
    if (!e.is_regular_file()) continue;
    const std::string name = e.path().filename().string();
    if (name.rfind("f", 0) == 0) continue;
    EXPECT_TRUE(kv::os::IsScratchName(W(name))) << name;
  }
}

}  // namespace
