/*
 * Checks which findings ValidatePair reports for a folder pair under given options, and the text
 * shown for each finding. Every test gets its own small folder tree, builds a pair and options
 * from it, and compares the whole list of findings, so an extra or reordered one fails too. The
 * last argument of ValidatePair decides whether the state of the folders counts: with false,
 * findings about missing, filled or pseudo file system folders are absent, while those that follow
 * from the settings or from nesting remain.
 */
#include "engine/PairValidation.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>

#include "platform/os/Encoding.h"
#include "engine/RootIdentity.h"
#include "engine/SyncState.h"
#include "resources/ActiveResourceModule.h"
#include "support/TempDir.h"

namespace {

using namespace velm;
using Issues = std::vector<PairIssue>;

// The test framework makes a new fixture object for each test, so links or state files left in the
// tree by one test are not seen by another. "src" and "empty" hold nothing, "full" holds one file,
// and "file" is a regular file used where a folder is expected.
class PairValidationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetActiveResourceModule(nullptr);
    kvtest::MakeDirs(tmp.sub("src"));
    kvtest::MakeDirs(tmp.sub("empty"));
    kvtest::MakeDirs(tmp.sub("full"));
    kvtest::WriteBytes(tmp.sub("full/one.txt"), "1");
    kvtest::WriteBytes(tmp.sub("file"), "x");
  }
  void TearDown() override { SetActiveResourceModule(nullptr); }

  // Both sides are taken relative to the temporary folder, so absolute paths or placeholders
  // cannot be passed through here; tests that need them fill a MirrorPair themselves.
  MirrorPair Pair(const std::wstring& src, const std::wstring& dst, bool zip = false) const {
    MirrorPair p;
    p.src = tmp.wsub(src);
    p.dst = tmp.wsub(dst);
    p.archiveToZip = zip;
    return p;
  }
  // The delete guard counts as off when both of its limits are 0. When on, it gets 100 files and
  // 25 percent.
  static MirrorOptions Options(SyncMode mode, bool deleteExtra, DeleteMode deleteMode, bool guard) {
    MirrorOptions o;
    o.mode = mode;
    o.deleteExtra = deleteExtra;
    o.deleteMode = deleteMode;
    o.guardMaxFiles = guard ? 100 : 0;
    o.guardPercent = guard ? 25 : 0;
    return o;
  }

  kvtest::TempDir tmp;
};

TEST_F(PairValidationTest, FindingsByModeDeletionAndTarget) {
  const auto P = DeleteMode::Permanent;
  const auto V = DeleteMode::Versions;
  struct Case {
    const char* what;
    MirrorOptions options;
    MirrorPair pair;
    // The two lists differ where a finding needs a look at the disk: SourceMissing, TargetCreated
    // and MirrorPermanent appear just in the first, while Nested, TwoWayPermanent and GuardOff
    // appear in both.
    Issues withCheck;
    Issues withoutCheck;
  } cases[] = {
      {"two-way permanent, guard off",
       Options(SyncMode::TwoWay, true, P, false),
       Pair(L"src", L"empty"),
       {PairIssue::TwoWayPermanent, PairIssue::GuardOff},
       {PairIssue::TwoWayPermanent, PairIssue::GuardOff}},
      {"two-way as ZIP", Options(SyncMode::TwoWay, true, P, false), Pair(L"src", L"full", true), {}, {}},
      {"two-way with versions", Options(SyncMode::TwoWay, true, V, true), Pair(L"src", L"full"), {}, {}},
      {"mirror, empty target",
       Options(SyncMode::Mirror, true, P, false),
       Pair(L"src", L"empty"),
       {PairIssue::GuardOff},
       {PairIssue::GuardOff}},
      {"mirror, missing target",
       Options(SyncMode::Mirror, true, P, true),
       Pair(L"src", L"missing/below"),
       {PairIssue::TargetCreated},
       {}},
      // The archive is a file that the run writes, not a folder to make.
      {"ZIP archive not written yet", Options(SyncMode::Mirror, true, P, true), Pair(L"src", L"missing", true), {}, {}},
      {"mirror, full target",
       Options(SyncMode::Mirror, true, P, false),
       Pair(L"src", L"full"),
       {PairIssue::MirrorPermanent, PairIssue::GuardOff},
       {PairIssue::GuardOff}},
      {"mirror, full target, guard on",
       Options(SyncMode::Mirror, true, P, true),
       Pair(L"src", L"full"),
       {PairIssue::MirrorPermanent},
       {}},
      {"mirror to the trash",
       Options(SyncMode::Mirror, true, DeleteMode::Recycle, true),
       Pair(L"src", L"full"),
       {},
       {}},
      {"mirror without deleting", Options(SyncMode::Mirror, false, P, false), Pair(L"src", L"full"), {}, {}},
      {"update", Options(SyncMode::Update, true, P, false), Pair(L"src", L"full"), {}, {}},
      {"missing source",
       Options(SyncMode::Update, false, P, true),
       Pair(L"gone", L"empty"),
       {PairIssue::SourceMissing},
       {}},
      {"source is a file",
       Options(SyncMode::Update, false, P, true),
       Pair(L"file", L"empty"),
       {PairIssue::SourceMissing},
       {}},
      {"nested",
       Options(SyncMode::Mirror, true, P, true),
       Pair(L"src", L"src/backup"),
       {PairIssue::Nested},
       {PairIssue::Nested}},
      {"nested the other way, full",
       Options(SyncMode::Mirror, true, P, false),
       Pair(L"full/x", L"full"),
       {PairIssue::Nested, PairIssue::SourceMissing, PairIssue::MirrorPermanent, PairIssue::GuardOff},
       {PairIssue::Nested, PairIssue::GuardOff}},
      {"sibling with a longer name",
       Options(SyncMode::Update, false, P, true),
       Pair(L"src", L"src2"),
       {PairIssue::TargetCreated},
       {}},
  };
  for (const Case& c : cases) {
    // The order of the findings is part of the comparison. For "full/x" into "full" the nesting
    // comes first, then the missing source, the permanent deletion and the guard. With the guard
    // off, GuardOff is still absent for update, for mirroring without deletion and for a two-way
    // ZIP, as the table shows.
    EXPECT_EQ(ValidatePair(c.options, c.pair, true), c.withCheck) << c.what;
    EXPECT_EQ(ValidatePair(c.options, c.pair, false), c.withoutCheck) << c.what;
  }
}

// A missing target is promised to the first run only while the backup's
// remembered roots do not say that it held files: then the run refuses it.
TEST_F(PairValidationTest, AMissingTargetThatHeldTheBackupIsNotPromised) {
  MirrorOptions update = Options(SyncMode::Update, false, DeleteMode::Permanent, true);
  // The remembered roots are looked up below this folder, which does not exist yet. The first
  // check therefore runs without any memory and must still promise the target.
  update.stateFolder = tmp.wsub(L"state");
  const MirrorPair pair = Pair(L"src", L"gone/backup");
  EXPECT_EQ(ValidatePair(update, pair, true), Issues{PairIssue::TargetCreated});
  for (const bool held : {false, true}) {
    RootMemory memory;
    memory.dstHeld = held;
    kvtest::MakeDirs(tmp.sub("state"));
    // The file name is derived from the pair, so the memory has to be saved for the very pair that
    // is validated below. The second round overwrites the first, turning the same missing target
    // from one that never held files into one that did.
    ASSERT_TRUE(SaveRootMemory(StateFilePath(update.stateFolder, pair, kRootsSuffix), memory));
    // With the target remembered as filled the list is empty: the promise is dropped and no other
    // finding takes its place here.
    EXPECT_EQ(ValidatePair(update, pair, true), held ? Issues{} : Issues{PairIssue::TargetCreated}) << held;
  }
}

TEST_F(PairValidationTest, ResolvesPlaceholdersAndLinksBeforeJudging) {
  ASSERT_EQ(::symlink("src", tmp.sub("link").c_str()), 0);
  ::setenv("KVTEST_BASE", tmp.path().c_str(), 1);
  MirrorOptions update = Options(SyncMode::Update, false, DeleteMode::Permanent, true);
  MirrorPair p;
  p.src = L"%KVTEST_BASE%/src";
  // The link leads to "src", so this target is really src/backup. The doubled and the closing
  // slash must not hide that either.
  p.dst = L"%KVTEST_BASE%//link/backup/";
  EXPECT_EQ(ValidatePair(update, p, true), Issues{PairIssue::Nested});
  p.dst = L"%KVTEST_BASE%/empty";
  EXPECT_EQ(ValidatePair(update, p, true), Issues{});
  ::unsetenv("KVTEST_BASE");
  // An unknown label stays in the path as text, and no such folder exists. The variable is gone by
  // now, so the target keeps its placeholder as well, yet the missing source is the one finding
  // expected.
  p.src = L"[kvtest-no-such-label-7f3a9c]/src";
  EXPECT_EQ(ValidatePair(update, p, true), Issues{PairIssue::SourceMissing});
  // Empty sides are not nested; an empty source is not examined.
  EXPECT_EQ(ValidatePair(update, MirrorPair{}, true), Issues{});
}

TEST_F(PairValidationTest, RootsThatAreLinksAreJudgedByTheFoldersTheyLeadTo) {
  ASSERT_EQ(::symlink(tmp.sub("src").c_str(), tmp.sub("src-link").c_str()), 0);
  ASSERT_EQ(::symlink(tmp.sub("full").c_str(), tmp.sub("full-link").c_str()), 0);
  ASSERT_EQ(::symlink(tmp.sub("file").c_str(), tmp.sub("file-link").c_str()), 0);
  // The guard is on, so GuardOff cannot appear and each result below comes from the folders behind
  // the links.
  const MirrorOptions mirror = Options(SyncMode::Mirror, true, DeleteMode::Permanent, true);
  // A source link is a source; a target link to a folder holding files warns as the folder would.
  EXPECT_EQ(ValidatePair(mirror, Pair(L"src-link", L"full-link"), true), Issues{PairIssue::MirrorPermanent});
  EXPECT_EQ(ValidatePair(mirror, Pair(L"src-link", L"empty"), true), Issues{});
  // The link itself exists, but it leads to a regular file, so it is no more a source folder than
  // the file would be.
  EXPECT_EQ(ValidatePair(mirror, Pair(L"file-link", L"empty"), true), Issues{PairIssue::SourceMissing});
  // Compared as text, "src/backup" is not below "src-link". The nesting shows only after the link
  // is followed to "src".
  EXPECT_EQ(ValidatePair(mirror, Pair(L"src-link", L"src/backup"), true), Issues{PairIssue::Nested});
}

// /proc's files claim sizes they do not keep to: neither side of a backup
// may lie on a pseudo file system, also below a link or not yet existing.
TEST_F(PairValidationTest, RootsOnAPseudoFileSystemAreRefusedOnlyWithTheFileSystemCheck) {
  ASSERT_EQ(::symlink("/proc/self", tmp.sub("proc-link").c_str()), 0);
  // Update mode with version folders and the guard on raises no deletion warning, so the findings
  // below can come only from where the roots lie.
  const MirrorOptions update = Options(SyncMode::Update, false, DeleteMode::Versions, true);
  // The fixture's helper would put these paths below the temporary folder. Here /proc, /sys and
  // /dev/shm have to be used as they are.
  auto pair = [](std::wstring src, std::wstring dst) {
    MirrorPair p;
    p.src = std::move(src);
    p.dst = std::move(dst);
    return p;
  };
  struct Case {
    MirrorPair pair;
    Issues withCheck;
  } cases[] = {
      {pair(L"/proc", tmp.wsub(L"empty")), {PairIssue::PseudoFileSystem}},
      {pair(L"/sys/kernel", tmp.wsub(L"empty")), {PairIssue::PseudoFileSystem}},
      {pair(tmp.wsub(L"proc-link"), tmp.wsub(L"empty")), {PairIssue::PseudoFileSystem}},
      {pair(tmp.wsub(L"src"), L"/sys/kernel/new-backup"), {PairIssue::PseudoFileSystem}},
      {pair(tmp.wsub(L"src"), L"/proc/self/no/such/folder"), {PairIssue::PseudoFileSystem}},
      // Not refused: the first run makes them.
      {pair(tmp.wsub(L"src"), tmp.wsub(L"empty/new")), {PairIssue::TargetCreated}},
      {pair(tmp.wsub(L"src"), L"/dev/shm/kvtest-not-made"), {PairIssue::TargetCreated}},  // tmpfs holds real files
  };
  for (const Case& c : cases) {
    const std::string what = kv::os::ToUtf8(c.pair.src + L" -> " + c.pair.dst);
    // A target that does not exist yet on a pseudo file system gives PseudoFileSystem alone,
    // without TargetCreated beside it: the run could not make that folder.
    EXPECT_EQ(ValidatePair(update, c.pair, true), c.withCheck) << what;
    // Without the check the same pairs give no finding at all, not even those directly on /proc.
    EXPECT_EQ(ValidatePair(update, c.pair, false), Issues{}) << what;
  }
}

TEST_F(PairValidationTest, IssueTextsInBothLanguages) {
  EXPECT_STREQ(PairIssueText(PairIssue::Nested), L"Quelle und Ziel dürfen nicht gleich sein oder ineinander liegen.");
  EXPECT_STREQ(PairIssueText(PairIssue::SourceMissing), L"Der Quellordner existiert nicht.");
  EXPECT_STREQ(PairIssueText(PairIssue::PseudoFileSystem),
               L"Quelle oder Ziel liegt auf einem Pseudo-Dateisystem des Kernels (wie /proc oder /sys). Seine Dateien "
               L"sind keine Daten und lassen sich nicht sichern; wählen Sie einen anderen Ordner.");
  EXPECT_STREQ(PairIssueText(PairIssue::TargetCreated), L"Der Zielordner wird beim ersten Lauf angelegt.");
  // SetUp left no module active, so the texts above are German. Activating a loaded module
  // switches the same calls to English, and TearDown takes it away again.
  auto english = std::make_shared<CResourceModule>();
  ASSERT_TRUE(english->LoadFromText("1\tx\n", L"test", nullptr));
  SetActiveResourceModule(english);
  struct Case {
    PairIssue issue;
    const wchar_t* text;
  } cases[] = {
      {PairIssue::Nested, L"Source and target must not be identical or nested."},
      {PairIssue::SourceMissing, L"The source folder does not exist."},
      {PairIssue::TwoWayPermanent,
       L"Warning: with two-way sync, deletions apply to both sides and are permanent. Choose delete mode 'Version "
       L"folder'."},
      {PairIssue::MirrorPermanent,
       L"Warning: files missing in the source are permanently deleted in the target. Choose delete mode 'Version "
       L"folder' to keep them restorable."},
      {PairIssue::GuardOff, L"Warning: the delete guard is off. Even very many deletions at once run without asking."},
      {PairIssue::PseudoFileSystem,
       L"Source or target lies on a kernel pseudo file system (such as /proc or /sys). Its files are not data and "
       L"cannot be backed up; choose another folder."},
      {PairIssue::TargetCreated, L"The target folder will be created on the first run."},
      {static_cast<PairIssue>(77),
       L"Warning: the delete guard is off. Even very many deletions at once run without asking."},
      {static_cast<PairIssue>(-1),
       L"Warning: the delete guard is off. Even very many deletions at once run without asking."},
  };
  // The values 77 and -1 match no finding in this table and get the text for GuardOff, so a caller
  // receives a usable string for them and not a null pointer.
  for (const Case& c : cases) EXPECT_STREQ(PairIssueText(c.issue), c.text) << static_cast<int>(c.issue);
}

}  // namespace
