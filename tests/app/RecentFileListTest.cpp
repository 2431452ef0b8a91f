/*
 * Checks the recent file list against a settings store kept in a temporary file. The fixture
 * points the registry at that file and creates the application object before a test body runs, and
 * undoes the redirection afterwards. A test then drives a CRecentFileList and compares up to three
 * views of it: the list in memory, the raw File1..FileN values read past the list, and a second
 * list that reads the store afresh. The last two tests turn to which stored file is taken at
 * start-up, one of them in a child process that has given up root's rights.
 */
#include "app/RecentFileList.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "framework/ui/WinApp.h"
#include "framework/util/Registry.h"
#include "platform/os/Encoding.h"
#include "platform/os/SettingsStore.h"
#include "support/TempDir.h"

namespace {

constexpr const wchar_t* kListKey = L"Software\\Kelvaro\\Kelvaro\\Recent File List";

// A registry file of the test's own and an application object with the
// program's registry key.
struct RecentFileListTest : testing::Test {
  kvtest::TempDir dir;
  // Built from dir, so it has to stay declared after it.
  std::string file = dir.sub("registry.txt");
  // Held by pointer so that a test can destroy the application object halfway through.
  std::unique_ptr<CWinApp> app = std::make_unique<CWinApp>();

  RecentFileListTest() {
    SetRegistryFile(CString(file));
    app->SetRegistryKey(L"Kelvaro");
  }
  // The body runs before the members are destroyed, so the registry is pointed away from the file
  // while dir still exists.
  ~RecentFileListTest() override { SetRegistryFile(CString()); }

  // Plants a value past the list, which allows states with gaps, repeats or empty texts. A failed
  // ASSERT leaves just this method, not the calling test.
  void Store(const std::wstring& name, const std::wstring& text) const {
    kv::os::SettingsStore store(kv::os::BytesToWide(file));
    ASSERT_TRUE(store.SetValue(kListKey, name, kv::os::SettingValue::String(text)));
  }
  // Every value of the list's section, by name.
  std::vector<kv::os::NamedSetting> StoredValues() const {
    kv::os::SettingsStore store(kv::os::BytesToWide(file));
    std::vector<kv::os::NamedSetting> values;
    store.ListValues(kListKey, values);
    // Sorted so that the store's own listing order does not matter. As text "File10" would come
    // before "File2"; with one-digit numbers the order is that of the list.
    std::sort(values.begin(), values.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return values;
  }
  // What the store must hold for this list: File1..FileN as texts, nothing else.
  static std::vector<kv::os::NamedSetting> Expected(const std::vector<std::wstring>& files) {
    // Index i becomes File(i+1): {"/p/a", "/p/b"} gives File1 = /p/a and File2 = /p/b. Up to nine
    // files this is already the order StoredValues sorts into, so the two compare directly.
    std::vector<kv::os::NamedSetting> values;
    for (size_t i = 0; i < files.size(); ++i)
      values.push_back({L"File" + std::to_wstring(i + 1), kv::os::SettingValue::String(files[i])});
    return values;
  }
};

std::vector<std::wstring> Contents(const CRecentFileList& list) {
  std::vector<std::wstring> files;
  for (int i = 0; i < list.GetSize(); ++i) files.push_back(list.GetAt(i).GetStdString());
  return files;
}

// A new list knows nothing but the store, so agreement with the list under test shows that its
// changes were saved without a call of WriteList.
std::vector<std::wstring> ReadBack() {
  CRecentFileList list;
  list.ReadList();
  return Contents(list);
}

}  // namespace

TEST_F(RecentFileListTest, AddPutsTheNewestFirstMovesARepeatAndKeepsEight) {
  CRecentFileList list;
  // One list runs through all the steps, so each `after` builds on the step before and the order
  // of the rows matters.
  const struct {
    const wchar_t* add;
    std::vector<std::wstring> after;
  } steps[] = {
      {L"/p/a.kvlprj", {L"/p/a.kvlprj"}},
      {L"/p/b.xkvlprj", {L"/p/b.xkvlprj", L"/p/a.kvlprj"}},
      {L"/p/a.kvlprj", {L"/p/a.kvlprj", L"/p/b.xkvlprj"}},  // moves, no second entry
      {L"/p/a.kvlprj", {L"/p/a.kvlprj", L"/p/b.xkvlprj"}},  // already first
      {L"", {L"/p/a.kvlprj", L"/p/b.xkvlprj"}},             // ignored
      {L"/p/c", {L"/p/c", L"/p/a.kvlprj", L"/p/b.xkvlprj"}},
      {L"/p/b.xkvlprj", {L"/p/b.xkvlprj", L"/p/c", L"/p/a.kvlprj"}},  // from the end
  };
  for (const auto& s : steps) {
    list.Add(s.add);
    EXPECT_EQ(Contents(list), s.after) << "after adding " << kv::os::WideToBytes(s.add);
    EXPECT_EQ(StoredValues(), Expected(s.after)) << "after adding " << kv::os::WideToBytes(s.add);
    EXPECT_EQ(ReadBack(), s.after);
  }
}

TEST_F(RecentFileListTest, BeyondEightFilesTheOldestDropsOffTheListAndTheStore) {
  CRecentFileList list;
  // Ten files for eight places: 10 down to 3 stay, newest first, while 1 and 2 fall off the end.
  for (int i = 1; i <= 10; ++i) list.Add(CString(L"/p/" + std::to_wstring(i) + L".kvlprj"));
  const std::vector<std::wstring> newest8 = {L"/p/10.kvlprj", L"/p/9.kvlprj", L"/p/8.kvlprj", L"/p/7.kvlprj",
                                             L"/p/6.kvlprj",  L"/p/5.kvlprj", L"/p/4.kvlprj", L"/p/3.kvlprj"};
  EXPECT_EQ(list.GetSize(), CRecentFileList::kMaxFiles);
  EXPECT_EQ(Contents(list), newest8);
  // The whole section is compared, so a left-over File9 or File10 would fail here.
  EXPECT_EQ(StoredValues(), Expected(newest8));

  // A file that is already in a full list moves up without pushing one out.
  list.Add(L"/p/3.kvlprj");
  const std::vector<std::wstring> moved = {L"/p/3.kvlprj", L"/p/10.kvlprj", L"/p/9.kvlprj", L"/p/8.kvlprj",
                                           L"/p/7.kvlprj", L"/p/6.kvlprj",  L"/p/5.kvlprj", L"/p/4.kvlprj"};
  EXPECT_EQ(Contents(list), moved);
  EXPECT_EQ(ReadBack(), moved);
}

TEST_F(RecentFileListTest, PathsAreComparedExactly) {
  // Linux names differ by case and by a trailing slash; each is a file of its own.
  CRecentFileList list;
  for (const wchar_t* p : {L"/p/Projekt.kvlprj", L"/p/projekt.kvlprj", L"/p/PROJEKT.KVLPRJ", L"/p/dir", L"/p/dir/"})
    list.Add(p);
  // Folding case or dropping the slash would merge entries and leave fewer than five.
  EXPECT_EQ(Contents(list), (std::vector<std::wstring>{L"/p/dir/", L"/p/dir", L"/p/PROJEKT.KVLPRJ",
                                                       L"/p/projekt.kvlprj", L"/p/Projekt.kvlprj"}));
}

TEST_F(RecentFileListTest, RemoveTakesOutOneFileAndLeavesNoStaleValue) {
  for (int i = 1; i <= 4; ++i) Store(L"File" + std::to_wstring(i), L"/p/" + std::to_wstring(i));
  CRecentFileList list;
  list.ReadList();
  ASSERT_EQ(list.GetSize(), 4);

  // The index counts from zero in the list as it stands at that step. With three files left, -1
  // and 3 both lie outside 0..2 and change nothing; the last row removes from an empty list.
  const struct {
    int index;
    std::vector<std::wstring> after;
  } steps[] = {
      {1, {L"/p/1", L"/p/3", L"/p/4"}}, {-1, {L"/p/1", L"/p/3", L"/p/4"}},  // outside: nothing
      {3, {L"/p/1", L"/p/3", L"/p/4"}}, {2, {L"/p/1", L"/p/3"}},           {0, {L"/p/3"}}, {0, {}}, {0, {}},
  };
  for (const auto& s : steps) {
    list.Remove(s.index);
    EXPECT_EQ(Contents(list), s.after) << "after removing " << s.index;
    // The files behind the gap move up in the store too: removing index 1 of four makes /p/3 File2
    // and /p/4 File3, and File4 has to disappear.
    EXPECT_EQ(StoredValues(), Expected(s.after)) << "after removing " << s.index;
  }
}

TEST_F(RecentFileListTest, ReadingSkipsEmptyTextsAndRepeatsAndLooksNoFurtherThanEight) {
  // File2 is empty, File4 repeats File1, File5 and File7 do not exist, and File9 lies beyond the
  // limit. None of the gaps may end the reading early.
  Store(L"File1", L"/p/a");
  Store(L"File2", L"");
  Store(L"File3", L"/p/b");
  Store(L"File4", L"/p/a");
  Store(L"File6", L"/p/c");
  Store(L"File8", L"/p/d");
  Store(L"File9", L"/p/too-far");
  CRecentFileList list;
  list.ReadList();
  EXPECT_EQ(Contents(list), (std::vector<std::wstring>{L"/p/a", L"/p/b", L"/p/c", L"/p/d"}));
  EXPECT_EQ(list.GetAt(4), CString());
  EXPECT_EQ(list.GetAt(-1), CString());

  // Reading again replaces what the list held; writing closes the gaps.
  Store(L"File1", L"/p/z");
  // With File1 now /p/z, the /p/a in File4 is no longer a repeat and becomes the third entry.
  list.ReadList();
  EXPECT_EQ(list.GetAt(0), CString(L"/p/z"));
  // Five entries go to File1..File5, so the old File6 and File8 must be gone afterwards.
  list.WriteList();
  std::vector<kv::os::NamedSetting> expected = Expected({L"/p/z", L"/p/b", L"/p/a", L"/p/c", L"/p/d"});
  expected.push_back({L"File9", kv::os::SettingValue::String(L"/p/too-far")});  // not the list's value
  std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  EXPECT_EQ(StoredValues(), expected);
}

TEST_F(RecentFileListTest, WithoutAnApplicationObjectNothingIsReadOrStored) {
  Store(L"File1", L"/p/a");
  app.reset();
  CRecentFileList list;
  list.ReadList();
  EXPECT_EQ(list.GetSize(), 0);
  // The list still works in memory; just the saving falls away, so the store keeps its /p/a.
  list.Add(L"/p/b");
  EXPECT_EQ(Contents(list), std::vector<std::wstring>{L"/p/b"});
  EXPECT_EQ(StoredValues(), Expected({L"/p/a"}));
}

TEST_F(RecentFileListTest, TheStartUpTakesTheNewestFileOnlyWhenItCanBeLookedAt) {
  kvtest::WriteBytes(dir.sub("there.kvlprj"), "x");
  kvtest::MakeDirs(dir.sub("folder"));
  const std::wstring there = dir.wsub(L"there.kvlprj");
  const std::wstring folder = dir.wsub(L"folder");
  const std::wstring gone = dir.wsub(L"gone.kvlprj");
  // The last case names a path below a regular file, which cannot be looked up although the file
  // itself exists.
  const struct {
    std::vector<std::wstring> stored;  // File1 first
    std::wstring expected;
  } cases[] = {
      {{}, L""},
      {{there}, there},
      {{folder}, folder},     // attributes of a folder can be read too
      {{gone}, L""},          // deleted since
      {{gone, there}, L""},   // only the newest counts
      {{L"", there}, there},  // an empty text is no entry
      {{dir.wsub(L"there.kvlprj/x")}, L""},
  };
  for (const auto& c : cases) {
    // The store outlives the loop's rounds; without this a File2 from one case would still be
    // there in a shorter one that follows.
    kv::os::SettingsStore(kv::os::BytesToWide(file)).DeleteKey(kListKey);
    for (size_t i = 0; i < c.stored.size(); ++i) Store(L"File" + std::to_wstring(i + 1), c.stored[i]);
    CRecentFileList list;
    list.ReadList();
    const std::vector<std::wstring> before = Contents(list);
    const std::vector<kv::os::NamedSetting> storedBefore = StoredValues();
    EXPECT_EQ(list.GetFirstExisting().GetStdString(), c.expected) << kv::os::WideToBytes(c.expected);
    EXPECT_EQ(Contents(list), before);  // never changed by the look
    EXPECT_EQ(StoredValues(), storedBefore);
  }
}

TEST_F(RecentFileListTest, AFileInAFolderTheUserMayNotSearchIsNotTaken) {
  // The attributes of a file below a folder without search rights cannot be
  // read; an ordinary user is needed to see that, so the check runs in a
  // child that becomes one.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become an ordinary user";
  kvtest::MakeDirs(dir.sub("locked"));
  kvtest::WriteBytes(dir.sub("locked/p.kvlprj"), "x");
  // The outer folder is opened to others, so that the 0700 on "locked" is what stops the child.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(dir.sub("locked").c_str(), 0700), 0);
  CRecentFileList list;
  list.Add(CString(dir.wsub(L"locked/p.kvlprj")));
  ASSERT_EQ(list.GetFirstExisting().GetStdString(), dir.wsub(L"locked/p.kvlprj"));  // root may look
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The group goes first: once the user id is no longer 0, the process may not change its group
    // ids. Setting real, effective and saved ids together leaves no way back to root.
    if (setresgid(54321, 54321, 54321) != 0 || setresuid(54321, 54321, 54321) != 0) _exit(2);
    // _exit ends the child at once, so neither the fixture's destructor nor the rest of the test
    // run happens a second time. Code 0 means nothing was taken and the entry is still listed, 1
    // that this failed, 2 that the change of user failed.
    _exit(list.GetFirstExisting().IsEmpty() && list.GetSize() == 1 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // The exit code has a meaning only if the child ended by itself and not by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
