/*
 * Runs the scan of a source folder on real temporary trees and follows its result through the
 * model that turns choices into exclude patterns. Preset takes a scan and the current pattern
 * text, unchecks what the text names and returns the patterns it could not assign to a listed
 * entry. The test keeps that remainder, changes checks or adds a filter, and hands it back to
 * BuildResult, which joins it to the patterns for the unchecked entries. The model therefore needs
 * Preset or PresetWithoutScan first, and the remainder must travel with it.
 */
#include "pages/ExcludesScan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/os/Encoding.h"
#include "support/TempDir.h"

namespace {

// The test framework builds a new fixture for each test, so no tree is shared. The member dir has
// to stay declared before source, whose initializer uses it.
struct ExcludesScanTest : testing::Test {
  kvtest::TempDir dir;
  std::wstring source = kv::os::BytesToWide(dir.sub("src"));

  void File(const std::string& rel) { kvtest::WriteBytes(dir.sub("src/" + rel), "x"); }
  void Folder(const std::string& rel) { kvtest::MakeDirs(dir.sub("src/" + rel)); }

  // A complete walk: the flag is local and never raised. Tests that cancel or scan another folder
  // call ScanSourceFolder themselves.
  ExcludesScanResult Scan() {
    std::atomic<bool> cancel{false};
    return ScanSourceFolder(source, cancel);
  }
  static std::vector<std::wstring> Paths(const ExcludesScanResult& r) {
    std::vector<std::wstring> paths;
    for (const ScanFolder& f : r.folders) paths.push_back(f.path);
    return paths;
  }
  // Gives null for a path that is not listed. The callers dereference the result at once, so they
  // ask only for folders they created before the scan.
  static const ScanFolder* Find(const CExcludesModel& m, const std::wstring& path) {
    for (const ScanFolder& f : m.Folders())
      if (f.path == path) return &f;
    return nullptr;
  }
  // SetFolderChecked takes positions in Folders(), and looking them up by path keeps the tests
  // independent of the sort order. A missing path is recorded as a failure and gives SIZE_MAX,
  // which is no valid position.
  static size_t IndexOf(const CExcludesModel& m, const std::wstring& path) {
    for (size_t i = 0; i < m.Folders().size(); ++i)
      if (m.Folders()[i].path == path) return i;
    ADD_FAILURE() << kv::os::WideToBytes(path);
    return SIZE_MAX;
  }
};

// Counts belong to the folder that holds the file directly: Build has 3 files, and the one in
// Build/Debug is counted there. Extensions are lowered to .txt, start at the last dot (.gz for
// archive.tar.gz), and a name such as .gitignore is an extension as a whole. README adds none.
TEST_F(ExcludesScanTest, ScanRecordsFoldersCountsAndExtensionsAndSkipsLinks) {
  Folder("Build/Debug");
  File("a.TXT");
  File(".gitignore");
  File("README");
  File("Build/x.obj");
  File("Build/y.obj");
  File("Build/archive.tar.gz");
  File("Build/Debug/trailing.");
  Folder("zeta");
  // If the walk followed this link, the list would also hold link and link/Debug, and a link to a
  // parent folder could make it endless.
  ASSERT_EQ(::symlink(dir.sub("src/Build").c_str(), dir.sub("src/link").c_str()), 0);
  ASSERT_EQ(::symlink(dir.sub("src/a.TXT").c_str(), dir.sub("src/zeta/file-link.txt").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir.sub("src/zeta/pipe").c_str(), 0600), 0);

  const ExcludesScanResult r = Scan();
  EXPECT_FALSE(r.truncated);
  EXPECT_EQ(Paths(r), (std::vector<std::wstring>{L"Build", L"Build/Debug", L"zeta"}));
  EXPECT_EQ(r.rootExtensions, (std::map<std::wstring, uint32_t>{{L".gitignore", 1}, {L".txt", 1}}));
  EXPECT_EQ(r.folders[0].files, 3u);
  EXPECT_EQ(r.folders[0].extensions, (std::map<std::wstring, uint32_t>{{L".gz", 1}, {L".obj", 2}}));
  EXPECT_EQ(r.folders[1].files, 1u);
  EXPECT_TRUE(r.folders[1].extensions.empty()) << "a name ending in a dot has no extension";
  EXPECT_EQ(r.folders[2].files, 0u) << "links and pipes are neither shown nor counted";
}

// Blanks around the path go as well as the slashes after it, but the root keeps its only slash,
// since removing it would leave an empty path.
TEST_F(ExcludesScanTest, SourceFolderIsTrimmedOfTrailingSeparators) {
  EXPECT_EQ(NormalizeExcludesSource(L"  /data/src//  "), CString(L"/data/src"));
  EXPECT_EQ(NormalizeExcludesSource(L"/"), CString(L"/"));
  EXPECT_EQ(NormalizeExcludesSource(L""), CString(L""));
}

// 6000 folders directly in the source are all listed; a folder with
// subfolders met while 5000 records exist ends the scan as truncated; the
// 150000th file ends it too.
TEST_F(ExcludesScanTest, LimitsOfFoldersAndFiles) {
  for (int i = 0; i < 6000; ++i) Folder("f" + std::to_string(i));
  ExcludesScanResult r = Scan();
  EXPECT_EQ(r.folders.size(), 6000u);
  EXPECT_FALSE(r.truncated);

  // This folder would be record 6001. The scan ends before the list is complete, so the count has
  // to stay below that.
  Folder("f5999/deeper");
  r = Scan();
  EXPECT_TRUE(r.truncated);
  EXPECT_LT(r.folders.size(), 6001u);

  // A separate tree with files only, so that the file limit alone can end this scan and not the
  // folder limit reached above.
  kvtest::TempDir many;
  for (int i = 0; i < 150001; ++i) {
    const std::string name = many.sub("n" + std::to_string(i));
    FILE* f = std::fopen(name.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  std::atomic<bool> cancel{false};
  r = ScanSourceFolder(kv::os::BytesToWide(many.path()), cancel);
  EXPECT_TRUE(r.truncated);
}

TEST_F(ExcludesScanTest, CancelStopsTheWalk) {
  for (int i = 0; i < 50; ++i) Folder("d" + std::to_string(i));
  std::atomic<bool> cancel{false};
  int folders = 0;
  // The hook raises the flag on its third call, in the middle of the walk. The result then holds
  // two of the 50 folders: a cancelled scan returns what it had recorded.
  SetExcludesScanHook([&] {
    if (++folders == 3) cancel = true;
  });
  const ExcludesScanResult r = ScanSourceFolder(source, cancel);
  // The hook refers to locals of this test, so it must be removed before they go out of scope and
  // before another test scans.
  SetExcludesScanHook(nullptr);
  EXPECT_EQ(r.folders.size(), 2u);
}

// The text \build; *.obj; *.tmp; Thumbs.db on a source whose .obj files lie
// only in build: build comes unchecked, .obj is not listed, so *.obj,
// *.tmp and Thumbs.db stay extra patterns; an unchanged apply gives the same
// patterns, folders first.
TEST_F(ExcludesScanTest, PresetFromTheCurrentPatternsAndAnUnchangedApply) {
  Folder("build");
  Folder("src");
  File("build/a.obj");
  File("src/main.cpp");
  CExcludesModel model;
  const CString extra = model.Preset(Scan(), L"/build; *.obj; *.tmp; Thumbs.db");
  EXPECT_EQ(extra, CString(L"*.obj; *.tmp; Thumbs.db"));
  EXPECT_FALSE(Find(model, L"build")->checked);
  EXPECT_TRUE(Find(model, L"src")->checked);
  EXPECT_EQ(model.ExtensionEntries(), (std::vector<ExtensionEntry>{{L".cpp", 1}}));
  EXPECT_EQ(model.BuildResult(extra), CString(L"/build; *.obj; *.tmp; Thumbs.db"));
}

TEST_F(ExcludesScanTest, UncheckingFoldersAndExtensionsGivesTheirPatterns) {
  Folder("build/obj");
  Folder("My Docs");
  Folder("a/b");
  File("build/obj/x.o");
  File("notes.my ext");
  File("keep.txt");
  CExcludesModel model;
  // The semicolon lies inside the quotes, so this is one pattern and not two.
  const CString extra = model.Preset(Scan(), L"\"*.bak; old\"");
  EXPECT_EQ(extra, CString(L"\"*.bak; old\"")) << "extra patterns keep their quotes";

  // Unchecking build unchecks build/obj too, hidden by a filter or not, and
  // its files leave the extension counts.
  EXPECT_EQ(model.VisibleFolders(L"obj"),
            (std::vector<size_t>{IndexOf(model, L"build"), IndexOf(model, L"build/obj")}));
  model.SetFolderChecked(IndexOf(model, L"build"), false);
  EXPECT_FALSE(Find(model, L"build/obj")->checked);
  for (const ExtensionEntry& e : model.ExtensionEntries()) EXPECT_NE(e.extension, L".o");

  model.SetFolderChecked(IndexOf(model, L"My Docs"), false);
  model.SetFolderChecked(IndexOf(model, L"a/b"), false);
  model.SetExtensionExcluded(L".my ext", true);
  // Folders come first, then extensions, then the extra patterns. The folder order ignores case,
  // or My Docs would precede a/b. build/obj is unchecked too but gives no part, because /build
  // covers it; a is still checked, so a/b is named by itself.
  EXPECT_EQ(model.BuildResult(extra), CString(L"/a/b; /build; \"/My Docs\"; \"*.my ext\"; \"*.bak; old\""));

  // a and a/b unchecked: only /a.
  model.SetFolderChecked(IndexOf(model, L"a"), false);
  EXPECT_EQ(model.BuildResult(L""), CString(L"/a; /build; \"/My Docs\"; \"*.my ext\""));
  // A folder the extra patterns exclude already gives no part of its own.
  EXPECT_EQ(model.BuildResult(L"build"), CString(L"/a; \"/My Docs\"; \"*.my ext\"; build"));
}

TEST_F(ExcludesScanTest, ExcludeAsFilterAddsThePatternOnceAndUnchecksMatchingFolders) {
  Folder("Debug");
  Folder("src/Debug");
  Folder("src/Release");
  CExcludesModel model;
  CString extra = model.Preset(Scan(), L"");
  // The filter text is trimmed and wrapped in asterisks, and extra is changed in place. Adding the
  // same filter again still succeeds but leaves one *Debug* in the text.
  ASSERT_TRUE(model.ExcludeAsFilter(L" Debug ", extra));
  ASSERT_TRUE(model.ExcludeAsFilter(L"Debug", extra));
  EXPECT_EQ(extra, CString(L"*Debug*"));
  EXPECT_FALSE(Find(model, L"Debug")->checked);
  EXPECT_FALSE(Find(model, L"src/Debug")->checked);
  EXPECT_TRUE(Find(model, L"src/Release")->checked);
  EXPECT_TRUE(Find(model, L"src")->checked);
  // The folders the extra pattern covers give no part of their own.
  EXPECT_EQ(model.BuildResult(extra), CString(L"*Debug*"));
  // A filter of blanks alone is refused, since wrapping nothing in asterisks would give a pattern
  // that matches every name.
  EXPECT_FALSE(model.ExcludeAsFilter(L"   ", extra));
}

TEST_F(ExcludesScanTest, WithoutAScanTheTextStaysAsTheExtraPatterns) {
  CExcludesModel model;
  const CString extra = model.PresetWithoutScan(L"/build; \"a b\"");
  EXPECT_EQ(model.BuildResult(extra), CString(L"/build; \"a b\""));
  // A pattern needs quotes if it holds the separator or white space, a tab included; without them
  // it could not be read back as one pattern.
  EXPECT_EQ(QuoteExcludePattern(L"a;b"), CString(L"\"a;b\""));
  EXPECT_EQ(QuoteExcludePattern(L"a\tb"), CString(L"\"a\tb\""));
  EXPECT_EQ(QuoteExcludePattern(L"ab"), CString(L"ab"));
}

}  // namespace
