// What the user is told before files leave a target: the count of the files
// a deleting mirror would remove from a target that already holds them (on
// real folders, as the run's planner sees them), the sentence that says it,
// the question before held-back deletions run, and the counter that counts
// off the window's thread.
// ctest-label: threaded
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "PagesTestSupport.h"
#include "pages/DeletionNotice.h"
#include "support/TempDir.h"

namespace {

using kvtest::LanguageScope;
using velm::DeleteMode;

void Write(const std::string& path) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  kvtest::WriteBytes(path, "x");
}

// src holds a, sub/b; dst holds those, three loose extras (one in sub), a
// folder of two files only the target has, an excluded scratch file and a
// versions folder.
struct Trees {
  kvtest::TempDir dir;
  velm::MirrorPair pair;
  velm::MirrorOptions defaults;
  Trees() {
    for (const char* f : {"src/a", "src/sub/b", "dst/a", "dst/sub/b", "dst/alt1", "dst/alt2", "dst/sub/alt3",
                          "dst/nur-hier/x", "dst/nur-hier/tief/y", "dst/entwurf.tmp", "dst/_Versionen/2026/a"})
      Write(dir.sub(f));
    pair.src = dir.wsub(L"src");
    pair.dst = dir.wsub(L"dst");
    pair.excludes = L"*.tmp";
    defaults.deleteExtra = true;
    defaults.deleteMode = DeleteMode::Versions;
  }
  velm::MirrorOptions Eff() const { return velm::EffectiveOptions(defaults, pair); }
};

TEST(TargetOnlyFiles, CountsWhatTheMirrorWouldRemoveAndNothingElse) {
  Trees t;
  std::uint64_t files = 99;
  ASSERT_TRUE(CountTargetOnlyFiles(t.Eff(), t.pair, nullptr, files));
  EXPECT_EQ(files, 5u) << "three extras and the two files of the folder only the target has";

  // The versions folder is left alone in any delete mode while the source
  // has none; the delete mode changes only where the files go.
  t.defaults.deleteMode = DeleteMode::Permanent;
  ASSERT_TRUE(CountTargetOnlyFiles(t.Eff(), t.pair, nullptr, files));
  EXPECT_EQ(files, 5u);
  t.defaults.deleteMode = DeleteMode::Versions;

  struct Case {
    const char* what;
    std::function<void(Trees&)> change;
  } nothingToSay[] = {
      {"keeps extra files", [](Trees& x) { x.pair.deleteExtra = false; }},
      {"update", [](Trees& x) { x.pair.mode = velm::SyncMode::Update; }},
      {"two-way", [](Trees& x) { x.pair.mode = velm::SyncMode::TwoWay; }},
      {"ZIP archive", [](Trees& x) { x.pair.archiveToZip = true; }},
      {"target inside the source", [](Trees& x) { x.pair.dst = x.dir.wsub(L"src/sub"); }},
      {"no source", [](Trees& x) { x.pair.src = x.dir.wsub(L"fehlt"); }},
      {"empty target", [](Trees& x) { x.pair.dst.clear(); }},
  };
  for (const Case& c : nothingToSay) {
    Trees x;
    c.change(x);
    std::uint64_t n = 0;
    EXPECT_FALSE(CountTargetOnlyFiles(x.Eff(), x.pair, nullptr, n)) << c.what;
  }
  // A target that does not exist yet holds nothing to remove.
  t.pair.dst = t.dir.wsub(L"neu");
  ASSERT_TRUE(CountTargetOnlyFiles(t.Eff(), t.pair, nullptr, files));
  EXPECT_EQ(files, 0u);
  // A cancelled count says nothing.
  velm::RunControl cancelled;
  cancelled.cancel.store(true);
  t.pair.dst = t.dir.wsub(L"dst");
  EXPECT_FALSE(CountTargetOnlyFiles(t.Eff(), t.pair, &cancelled, files));
}

TEST(TargetOnlyFiles, TheSentenceSaysHowManyAndWhereTheyGo) {
  struct Case {
    std::uint64_t files;
    DeleteMode mode;
    const wchar_t* de;
    const wchar_t* en;
  } cases[] = {
      {250, DeleteMode::Versions,
       L"Der Zielordner enth\u00E4lt 250 Dateien, die nicht in der Quelle sind. Beim Spiegeln werden sie entfernt (in "
       L"den Ordner _Versionen).",
       L"The target folder holds 250 files that are not in the source. Mirroring removes them (into the _Versionen "
       L"folder)."},
      {2, DeleteMode::Recycle,
       L"Der Zielordner enth\u00E4lt 2 Dateien, die nicht in der Quelle sind. Beim Spiegeln werden sie entfernt (in "
       L"den Papierkorb).",
       L"The target folder holds 2 files that are not in the source. Mirroring removes them (to the recycle bin)."},
      {1, DeleteMode::Permanent,
       L"Der Zielordner enth\u00E4lt 1 Datei, die nicht in der Quelle ist. Beim Spiegeln wird sie entfernt "
       L"(endg\u00FCltig).",
       L"The target folder holds 1 file that is not in the source. Mirroring removes it (permanently)."},
  };
  for (const Case& c : cases)
    for (bool german : {true, false}) {
      LanguageScope lang(german);
      EXPECT_STREQ(FormatTargetOnlyFiles(c.files, c.mode).GetString(), german ? c.de : c.en);
    }
}

TEST(ConfirmDeletes, TheQuestionSaysHowManyAndWhereTheyGo) {
  struct Case {
    std::uint64_t count;
    DeleteMode mode;
    const wchar_t* de;
    const wchar_t* en;
  } cases[] = {
      // The held count takes a deleted folder with all it holds, so the
      // sentence cannot call the entries files.
      {480, DeleteMode::Versions, L"480 Dateien und Ordner werden in _Versionen verschoben.",
       L"480 files and folders will be moved to _Versionen."},
      {480, DeleteMode::Recycle, L"480 Dateien und Ordner werden in den Papierkorb verschoben.",
       L"480 files and folders will be moved to the recycle bin."},
      {480, DeleteMode::Permanent, L"480 Dateien und Ordner werden endg\u00FCltig gel\u00F6scht.",
       L"480 files and folders will be deleted permanently."},
      {2, DeleteMode::Versions, L"2 Dateien und Ordner werden in _Versionen verschoben.",
       L"2 files and folders will be moved to _Versionen."},
      {1, DeleteMode::Versions, L"1 Datei oder Ordner wird in _Versionen verschoben.",
       L"1 file or folder will be moved to _Versionen."},
      {1, DeleteMode::Recycle, L"1 Datei oder Ordner wird in den Papierkorb verschoben.",
       L"1 file or folder will be moved to the recycle bin."},
      {1, DeleteMode::Permanent, L"1 Datei oder Ordner wird endg\u00FCltig gel\u00F6scht.",
       L"1 file or folder will be deleted permanently."},
  };
  for (const Case& c : cases)
    for (bool german : {true, false}) {
      LanguageScope lang(german);
      const std::wstring want =
          std::wstring(german ? c.de : c.en) +
          (german ? L"\n\nL\u00F6schungen jetzt ausf\u00FChren?" : L"\n\nCarry out the deletions now?");
      EXPECT_STREQ(FormatConfirmDeletes(c.count, c.mode).GetString(), want.c_str());
    }
}

// Held deletions whose cause is known: the cause first, then whose entries
// go and where, then the question.
TEST(ConfirmDeletes, TheQuestionForHeldDeletionsSaysWhyWhoseAndWhere) {
  const CString reason = L"<reason>";
  struct Case {
    std::uint64_t count;
    DeleteMode mode;
    int side;
    const wchar_t* de;
    const wchar_t* en;
  } cases[] = {
      {510, DeleteMode::Versions, 1, L"510 Dateien und Ordner des Ziels werden in _Versionen verschoben.",
       L"510 files and folders of the target will be moved to _Versionen."},
      {1043, DeleteMode::Versions, 0, L"1043 Dateien und Ordner der Quelle werden in _Versionen verschoben.",
       L"1043 files and folders of the source will be moved to _Versionen."},
      {30, DeleteMode::Recycle, -1, L"30 Dateien und Ordner auf beiden Seiten werden in den Papierkorb verschoben.",
       L"30 files and folders on both sides will be moved to the recycle bin."},
      {2, DeleteMode::Permanent, 1, L"2 Dateien und Ordner des Ziels werden endg\u00FCltig gel\u00F6scht.",
       L"2 files and folders of the target will be deleted permanently."},
      {1, DeleteMode::Permanent, 0, L"1 Datei oder Ordner der Quelle wird endg\u00FCltig gel\u00F6scht.",
       L"1 file or folder of the source will be deleted permanently."},
      {1, DeleteMode::Versions, 1, L"1 Datei oder Ordner des Ziels wird in _Versionen verschoben.",
       L"1 file or folder of the target will be moved to _Versionen."},
  };
  for (const Case& c : cases)
    for (bool german : {true, false}) {
      LanguageScope lang(german);
      const std::wstring question =
          german ? L"\n\nL\u00F6schungen jetzt ausf\u00FChren?" : L"\n\nCarry out the deletions now?";
      const std::wstring want = L"<reason>\n\n" + std::wstring(german ? c.de : c.en) + question;
      EXPECT_STREQ(FormatConfirmDeletes(reason, c.count, c.mode, c.side).GetString(), want.c_str());
      // Without a known cause the question starts with the sentence.
      EXPECT_STREQ(FormatConfirmDeletes(CString(), c.count, c.mode, c.side).GetString(),
                   (std::wstring(german ? c.de : c.en) + question).c_str());
    }
}

// Up to a deadline that only ends a hung test.
bool WaitFinished(CTargetOnlyCounter& counter) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < end) {
    if (counter.TakeFinished()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST(TargetOnlyCounter, CountsOffTheCallersThreadOncePerBackupAndAgainWhenItChanges) {
  Trees t;
  CTargetOnlyCounter counter;
  EXPECT_FALSE(counter.Get(t.Eff(), t.pair).has_value()) << "nothing known at first";
  ASSERT_TRUE(WaitFinished(counter));
  EXPECT_EQ(counter.Get(t.Eff(), t.pair), std::optional<std::uint64_t>(5));
  EXPECT_FALSE(counter.IsBusy()) << "a known count is not counted again";
  EXPECT_FALSE(counter.TakeFinished());
  // Another pattern is another count.
  t.pair.excludes = L"alt*";
  EXPECT_FALSE(counter.Get(t.Eff(), t.pair).has_value());
  ASSERT_TRUE(WaitFinished(counter));
  EXPECT_EQ(counter.Get(t.Eff(), t.pair), std::optional<std::uint64_t>(3));
  // What was counted stays known, without a count, for the list to show.
  velm::MirrorPair first = t.pair;
  first.excludes = L"*.tmp";
  EXPECT_EQ(counter.Known(velm::EffectiveOptions(t.defaults, first), first), std::optional<std::uint64_t>(5));
  EXPECT_EQ(counter.Get(velm::EffectiveOptions(t.defaults, first), first), std::optional<std::uint64_t>(5));
  EXPECT_FALSE(counter.IsBusy()) << "a kept count is not counted again";
  // After a run it is counted anew.
  counter.Forget(velm::EffectiveOptions(t.defaults, first), first);
  EXPECT_FALSE(counter.Known(velm::EffectiveOptions(t.defaults, first), first).has_value());
  EXPECT_EQ(counter.Known(t.Eff(), t.pair), std::optional<std::uint64_t>(3)) << "the other backup's count stays";
  counter.ForgetAll();
  EXPECT_FALSE(counter.Known(t.Eff(), t.pair).has_value());
  // A backup that removes nothing gives nothing and counts nothing.
  t.pair.deleteExtra = false;
  EXPECT_FALSE(counter.Get(t.Eff(), t.pair).has_value());
  EXPECT_FALSE(counter.Known(t.Eff(), t.pair).has_value());
  EXPECT_FALSE(counter.IsBusy());
  // A count under way is ended by the next one and by the destructor.
  t.pair.deleteExtra = true;
  t.pair.excludes = L"x*";
  counter.Get(t.Eff(), t.pair);
}

}  // namespace
