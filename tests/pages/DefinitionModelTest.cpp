// The definitions list as values: the row texts, which engine record is
// whose while the engine still holds an older order, and the findings that
// involve two backups.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "PagesTestSupport.h"
#include "pages/DefinitionModel.h"

namespace {

using velm::BackupJob;

// Only the name and the two folders are set; every other option keeps its default, so a test
// changes just the field it is about. The "defaults" case below shows what such a backup reads as:
// checked, Mirror, Continuous, and the deletion way of the shared options.
BackupJob Job(const wchar_t* name, const wchar_t* src, const wchar_t* dst) {
  BackupJob j;
  j.name = name;
  j.pair.src = src;
  j.pair.dst = dst;
  return j;
}

// Each case changes one fresh backup and then reads its whole row, so a change that leaks into
// another column fails as well. Options the pair leaves unset come from d, and a value of its own
// wins: Versions from d becomes "Recycle bin" once the pair sets Recycle.
TEST(DefinitionModel, RowTextsFollowTheEffectiveOptions) {
  // The wanted texts are English, so the language must be fixed before the first row is made.
  kvtest::LanguageScope english(false);
  velm::MirrorOptions d;
  d.deleteExtra = true;
  d.deleteMode = velm::DeleteMode::Versions;
  d.guardMaxFiles = 100;
  struct Case {
    const char* what;
    std::function<void(BackupJob&)> change;
    const wchar_t* mode;
    const wchar_t* schedule;
    const wchar_t* deletion;
  } cases[] = {
      {"defaults", [](BackupJob&) {}, L"Mirror", L"Continuous", L"Versions"},
      {"update never deletes", [](BackupJob& j) { j.pair.mode = velm::SyncMode::Update; }, L"Update", L"Continuous",
       L"No"},
      {"own delete mode", [](BackupJob& j) { j.pair.deleteMode = velm::DeleteMode::Recycle; }, L"Mirror", L"Continuous",
       L"Recycle bin"},
      {"daily 21:30",
       [](BackupJob& j) {
         j.pair.run = velm::Schedule::Daily;
         // Minutes since midnight: 21 * 60 + 30 = 1290, which the schedule column turns back into
         // 21:30.
         j.pair.dailyMinute = 21 * 60 + 30;
       },
       L"Mirror", L"Daily 21:30", L"Versions"},
      {"zip", [](BackupJob& j) { j.pair.archiveToZip = true; }, L"ZIP", L"Continuous", L"Versions"},
      {"zip with password",
       [](BackupJob& j) {
         j.pair.archiveToZip = true;
         // The password alone is enough for the "(Pwd)" suffix here; zipEncrypt stays at its
         // default.
         j.pair.zipPassword = L"s";
       },
       L"ZIP (Pwd)", L"Continuous", L"Versions"},
  };
  for (const Case& c : cases) {
    std::vector<BackupJob> jobs = {Job(L"Backup 1", L"/a/src", L"/b/dst")};
    c.change(jobs[0]);
    const DefinitionRowTexts r = MakeDefinitionRow(jobs, 0, d);
    EXPECT_EQ(r.mode, CString(c.mode)) << c.what;
    EXPECT_EQ(r.schedule, CString(c.schedule)) << c.what;
    EXPECT_EQ(r.deletion, CString(c.deletion)) << c.what;
    // The two folders lie apart and there is no second backup, so no finding can take the place of
    // OK.
    EXPECT_EQ(r.warning, CString(L"OK")) << c.what;
    EXPECT_EQ(r.name, CString(L"Backup 1")) << c.what;
    EXPECT_TRUE(r.checked) << c.what;
  }
  // German texts of the same rows.
  kvtest::LanguageScope german(true);
  // The German scope opens while the English one is still alive, so the inner language has to win
  // until the test ends.
  std::vector<BackupJob> jobs = {Job(L"B", L"/a", L"/b")};
  jobs[0].pair.mode = velm::SyncMode::TwoWay;
  jobs[0].pair.deleteMode = velm::DeleteMode::Recycle;
  const DefinitionRowTexts r = MakeDefinitionRow(jobs, 0, d);
  EXPECT_EQ(r.mode, CString(L"Zwei-Wege"));
  EXPECT_EQ(r.deletion, CString(L"Papierkorb"));
  EXPECT_EQ(r.schedule, CString(L"Laufend"));
}

// The note column names the files a mirror would remove from its target
// when they were counted, and only for a backup that removes them.
// A ZIP backup whose password is not known says so in its row, before any
// other note, and still reads as one with a password.
TEST(DefinitionModel, AZipBackupMissingItsPasswordSaysSoInItsRow) {
  // The note is looked up in both languages, as the wanted text is chosen by the same flag that
  // sets the scope.
  for (const bool german : {true, false}) {
    kvtest::LanguageScope language(german);
    std::vector<BackupJob> jobs = {Job(L"Z", L"/a/src", L"/a/src/inner")};  // nested: a note of its own
    jobs[0].pair.archiveToZip = true;
    // Encryption is asked for while zipPassword is not assigned: this is the state the row must
    // report. The mode column still shows the password suffix because of this flag.
    jobs[0].pair.zipEncrypt = true;
    DefinitionRowTexts r = MakeDefinitionRow(jobs, 0, velm::MirrorOptions());
    EXPECT_EQ(r.warning, CString(german ? L"ZIP-Passwort fehlt" : L"ZIP password missing"));
    EXPECT_EQ(r.mode, CString(german ? L"ZIP (Passwort)" : L"ZIP (Pwd)"));
    jobs[0].pair.zipPassword = L"da";
    r = MakeDefinitionRow(jobs, 0, velm::MirrorOptions());
    // With a password known, only the absence of this note is checked, since the nested target may
    // now bring its own note forward.
    EXPECT_NE(r.warning, CString(german ? L"ZIP-Passwort fehlt" : L"ZIP password missing"));
  }
}

// A count becomes a note only if it is above zero and the backup is a mirror that deletes extra
// files. The pair inherits deleteExtra from d, so three files give a note by default, but none
// once the pair sets deleteExtra to false, uses Update or writes a ZIP. A count of 0 and no count
// at all both read OK.
TEST(DefinitionModel, TheNoteTellsOfCountedTargetOnlyFiles) {
  velm::MirrorOptions d;
  d.deleteExtra = true;
  struct Case {
    const char* what;
    std::function<void(BackupJob&)> change;
    std::optional<std::uint64_t> files;
    bool german;
    const wchar_t* want;
  } cases[] = {
      {"counted", [](BackupJob&) {}, 250, true, L"250 Dateien nur im Ziel"},
      {"one", [](BackupJob&) {}, 1, true, L"1 Datei nur im Ziel"},
      {"english", [](BackupJob&) {}, 3, false, L"3 target-only files"},
      {"none there", [](BackupJob&) {}, 0, true, L"OK"},
      {"not counted", [](BackupJob&) {}, std::nullopt, true, L"OK"},
      {"keeps extra files", [](BackupJob& j) { j.pair.deleteExtra = false; }, 3, true, L"OK"},
      {"update", [](BackupJob& j) { j.pair.mode = velm::SyncMode::Update; }, 3, true, L"OK"},
      {"zip", [](BackupJob& j) { j.pair.archiveToZip = true; }, 3, true, L"OK"},
  };
  for (const Case& c : cases) {
    kvtest::LanguageScope language(c.german);
    std::vector<BackupJob> jobs = {Job(L"Fotos", L"/a/src", L"/b/dst")};
    c.change(jobs[0]);
    EXPECT_EQ(MakeDefinitionRow(jobs, 0, d, {}, c.files).warning, CString(c.want)) << c.what;
  }
  // A pair that cannot run, or clashes with another, says that first.
  kvtest::LanguageScope english(false);
  std::vector<BackupJob> jobs = {Job(L"Fotos", L"/a/src", L"/a/src/dst")};
  // The exact text of the nested-folder note is left open; what matters is that it displaces the
  // count of 3.
  EXPECT_NE(MakeDefinitionRow(jobs, 0, d, {}, 3).warning, CString(L"3 target-only files"));
  jobs = {Job(L"Fotos", L"/a/src", L"/b/dst"), Job(L"Zwei", L"/a/src", L"/b/dst")};
  // Both backups share source and target, so the first cross-backup finding must win over the
  // count.
  EXPECT_EQ(MakeDefinitionRow(jobs, 0, d, {}, 3).warning, CrossBackupFindings(jobs, 0).front());
}

// Entry i of the result is the engine index of project backup i, or -1 if the engine has no record
// for it. An engine record goes to one backup at most, the earlier one: for the project a, a, b, c
// the second a gets -1 and b still finds record 1. Folders are compared exactly, so /s/A does not
// match /s/a.
TEST(DefinitionModel, EngineRecordsAreFoundByFoldersNotByPlace) {
  const std::vector<BackupJob> engineOrder = {Job(L"a", L"/s/a", L"/t/a"), Job(L"b", L"/s/b", L"/t/b"),
                                              Job(L"c", L"/s/c", L"/t/c")};
  std::vector<velm::MirrorPair> enginePairs;
  for (const BackupJob& j : engineOrder) enginePairs.push_back(j.pair);
  struct Case {
    const char* what;
    std::vector<BackupJob> project;
    std::vector<int> want;
  } cases[] = {
      {"same order", engineOrder, {0, 1, 2}},
      {"first one deleted", {engineOrder[1], engineOrder[2]}, {1, 2}},
      {"a duplicate behind the original is not the original's record",
       {engineOrder[0], engineOrder[0], engineOrder[1], engineOrder[2]},
       {0, -1, 1, 2}},
      {"new backup in front", {Job(L"n", L"/s/n", L"/t/n"), engineOrder[0]}, {-1, 0}},
      {"folders differ only in case", {Job(L"A", L"/s/A", L"/t/a")}, {-1}},
      {"reordered", {engineOrder[2], engineOrder[0]}, {2, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(MapBackupsToEngine(c.project, enginePairs), c.want) << c.what;
}

// Switched off beats everything: a disabled pair that is still copying does not count as running.
// Paused counts even when idle, while waiting after an error does not.
TEST(DefinitionModel, RunningMeansScanningCopyingOrPausedAndSwitchedOn) {
  struct Case {
    velm::PairActivity activity;
    bool paused;
    bool disabled;
    bool want;
  } cases[] = {
      {velm::PairActivity::Idle, false, false, false},   {velm::PairActivity::Scanning, false, false, true},
      {velm::PairActivity::Copying, false, false, true}, {velm::PairActivity::Idle, true, false, true},
      {velm::PairActivity::Copying, false, true, false}, {velm::PairActivity::ErrorWait, false, false, false},
  };
  for (const Case& c : cases) {
    velm::PairStatus s;
    s.activity = c.activity;
    s.paused = c.paused;
    s.disabled = c.disabled;
    // On failure the message is the activity's number followed by the two flags as 0 or 1.
    EXPECT_EQ(IsRecordRunning(s), c.want) << static_cast<int>(c.activity) << c.paused << c.disabled;
  }
}

// Findings are asked for backup 0 only, so the direction matters: its target is held against the
// other's source. A trailing slash makes no difference (/s/a/ equals /s/a), and a target equal to
// the other's source counts as inside it. The prefix must end at a folder boundary, so /database
// is not inside /data.
TEST(DefinitionModel, SamePairTwiceAndTargetInsideAnotherSourceAreFound) {
  kvtest::LanguageScope english(false);
  struct Case {
    const char* what;
    std::vector<BackupJob> jobs;
    // Left at {} the names are compared exactly; {true} makes /Data/x lie inside /data.
    TargetFoldsCase folds;
    std::vector<CString> want;  // findings of backup 0
  } cases[] = {
      {"independent", {Job(L"a", L"/s/a", L"/t/a"), Job(L"b", L"/s/b", L"/t/b")}, {}, {}},
      {"same pair",
       {Job(L"a", L"/s/a", L"/t/a"), Job(L"b", L"/s/a/", L"/t/a")},
       {},
       {L"Same source and target as backup \"b\""}},
      {"target inside another's source",
       {Job(L"a", L"/s/a", L"/data/backup"), Job(L"b", L"/data", L"/t/b")},
       {},
       {L"Target lies inside the source of backup \"b\""}},
      {"target is another's source",
       {Job(L"a", L"/s/a", L"/data"), Job(L"b", L"/data", L"/t/b")},
       {},
       {L"Target lies inside the source of backup \"b\""}},
      {"a longer name is no folder inside", {Job(L"a", L"/s/a", L"/database"), Job(L"b", L"/data", L"/t/b")}, {}, {}},
      {"names differ in case: exact compare", {Job(L"a", L"/s/a", L"/Data/x"), Job(L"b", L"/data", L"/t/b")}, {}, {}},
      {"target that folds case",
       {Job(L"a", L"/s/a", L"/Data/x"), Job(L"b", L"/data", L"/t/b")},
       {true},
       {L"Target lies inside the source of backup \"b\""}},
      {"same pair on a folding target",
       {Job(L"a", L"/s/a", L"/T/A"), Job(L"b", L"/s/a", L"/t/a")},
       {true},
       {L"Same source and target as backup \"b\""}},
      {"empty targets are no finding", {Job(L"a", L"/s/a", L""), Job(L"b", L"/s/a", L"")}, {}, {}},
  };
  for (const Case& c : cases) {
    // The whole list is compared, so an additional finding fails too, such as a same pair that is
    // also reported as lying inside.
    EXPECT_EQ(CrossBackupFindings(c.jobs, 0, c.folds), c.want) << c.what;
    const DefinitionRowTexts r = MakeDefinitionRow(c.jobs, 0, velm::MirrorOptions(), c.folds);
    // The row has space for one note and shows the first finding, which ties the order of the list
    // to what the user sees.
    EXPECT_EQ(r.warning, c.want.empty() ? CString(L"OK") : c.want.front()) << c.what;
  }
}

}  // namespace
