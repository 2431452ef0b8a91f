// The new-backup wizard's rules without its window: the steps' checks on
// real temporary folders, the backup it builds and the review text.
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>

#include "PagesTestSupport.h"
#include "engine/EngineTexts.h"
#include "engine/PairValidation.h"
#include "pages/BackupWizardDlg.h"
#include "pages/DeletionNotice.h"
#include "support/EnvGuard.h"
#include "support/TempDir.h"

namespace {

// Checks the wizard as functions on one set of input values. ValidateWizardStep judges one step
// and names the field at fault, BuildWizardJob turns the input into a backup, and
// BuildWizardSummary writes the review text from that backup and the defaults. SetUp makes real
// folders and fills the input so that it passes, and a test then changes only what it is about.
// googletest builds a new fixture for each test, so folders, input and defaults changed in one do
// not reach the next; within a test they stay changed from case to case.
struct WizardRules : ::testing::Test {
  void SetUp() override {
    kvtest::MakeDirs(dir.sub("src/sub"));
    kvtest::MakeDirs(dir.sub("dst"));
    // A plain file beside the folders, for the cases where something exists but is no folder.
    kvtest::WriteBytes(dir.sub("file.txt"), "x");
    input.strName = L"Fotos";
    input.strSource = CString(dir.wsub(L"src"));
    input.strTarget = CString(dir.wsub(L"dst"));
    // The wizard's list has no "(Default)" entry: index 0 is already Continuous, unlike in the
    // backup editor, where 0 means inherited.
    input.nSchedule = 0;
    input.strInterval = L"60";
    input.strTime = L"02:00";
  }
  // The field pointer may be left out by tests that look at the message alone.
  CString Check(int step, WizardField* field = nullptr) { return ValidateWizardStep(step, input, defaults, 3, field); }
  kvtest::TempDir dir;
  CWizardInput input;
  velm::MirrorOptions defaults;
};

TEST_F(WizardRules, EmptyNameGivesTheNumberedDefaultNameInBothLanguages) {
  // Blanks alone count as no name. The 3 handed to BuildWizardJob below is the number that ends up
  // in the default name.
  input.strName = L"   ";
  for (bool german : {true, false}) {
    kvtest::LanguageScope lang(german);
    EXPECT_EQ(BuildWizardJob(input, defaults, 3).name, CString(german ? L"Sicherung 3" : L"Backup 3"));
  }
  input.strName = L"  Fotos  ";
  EXPECT_EQ(BuildWizardJob(input, defaults, 3).name, CString(L"Fotos"));
}

TEST_F(WizardRules, TheBuiltBackupSetsOnlyFoldersEnabledAndSchedule) {
  input.strSource = CString(L"  " + dir.wsub(L"src") + L" ");
  const velm::BackupJob job = BuildWizardJob(input, defaults, 1);
  // Comparing with a pair that sets just these values also catches an override the wizard should
  // not write, without naming each possible one.
  velm::MirrorPair expected;
  expected.src = dir.wsub(L"src");
  expected.dst = dir.wsub(L"dst");
  expected.run = velm::Schedule::Continuous;
  EXPECT_EQ(job.pair, expected) << "no other override, no ZIP setting";
  // Checked on its own, because the comparison above would also hold if both pairs were switched
  // off.
  EXPECT_TRUE(job.pair.enabled);
}

// Only the value of the chosen kind is stored: the rows for Continuous and Manual fill in both
// texts and still expect neither override. An index outside the list is brought back into it, -1
// to the first entry and 9 to the last.
TEST_F(WizardRules, ScheduleOverridesByKind) {
  struct Case {
    int schedule;
    const wchar_t* interval;
    const wchar_t* time;
    velm::Schedule run;
    std::optional<int> intervalMin;
    std::optional<int> dailyMinute;
  };
  // Differs from the 60 that SetUp types, so a 45 in the result can only have come from the
  // defaults. "7.30" becomes 7 * 60 + 30 = 450, and an interval of 0 is raised to 1.
  defaults.intervalMin = 45;
  const Case cases[] = {
      {2, L"", L"7.30", velm::Schedule::Daily, {}, 450},
      {2, L"", L"21:30", velm::Schedule::Daily, {}, 1290},
      {2, L"", L"24:00", velm::Schedule::Daily, {}, {}},  // refused by the step; no time is set
      {1, L"15", L"", velm::Schedule::Interval, 15, {}},
      {1, L"", L"", velm::Schedule::Interval, 45, {}},  // the default interval
      {1, L"0", L"", velm::Schedule::Interval, 1, {}},
      {-1, L"5", L"7:00", velm::Schedule::Continuous, {}, {}},  // no selection
      {4, L"5", L"7:00", velm::Schedule::Manual, {}, {}},
      {9, L"5", L"7:00", velm::Schedule::Manual, {}, {}},  // limited to the list
  };
  for (const Case& c : cases) {
    input.nSchedule = c.schedule;
    input.strInterval = c.interval;
    input.strTime = c.time;
    const velm::BackupJob job = BuildWizardJob(input, defaults, 1);
    EXPECT_EQ(job.pair.run, c.run) << c.schedule;
    EXPECT_EQ(job.pair.intervalMin, c.intervalMin) << c.schedule << " " << CString(c.interval);
    EXPECT_EQ(job.pair.dailyMinute, c.dailyMinute) << c.schedule << " " << CString(c.time);
  }
}

// Links are followed and judged by what they lead to: a folder passes, a file or a missing path
// does not, and one into /proc gets the pseudo file system's text. $HOME and [USBSTICK] are taken
// as typed, and no folder has such a name.
TEST_F(WizardRules, StepZeroWantsAnExistingFolderAsTyped) {
  struct Case {
    std::wstring source;
    const wchar_t* en;
  };
  // ASSERT, since a link that could not be made would let the later cases fail for the wrong
  // reason.
  ASSERT_EQ(::symlink(dir.sub("src").c_str(), dir.sub("folder-link").c_str()), 0);
  ASSERT_EQ(::symlink(dir.sub("file.txt").c_str(), dir.sub("file-link").c_str()), 0);
  ASSERT_EQ(::symlink(dir.sub("missing").c_str(), dir.sub("dangling-link").c_str()), 0);
  ASSERT_EQ(::symlink("/proc/self", dir.sub("proc-link").c_str()), 0);
  const wchar_t* const pseudo =
      L"Source or target lies on a kernel pseudo file system (such as /proc or /sys). Its files are not data and "
      L"cannot be backed up; choose another folder.";
  const Case cases[] = {
      {L"/proc", pseudo},
      {L"/sys/kernel", pseudo},
      {dir.wsub(L"proc-link"), pseudo},  // reached through a link, still /proc
      {dir.wsub(L"folder-link"), L""},   // a folder reached through a link is backed up
      {dir.wsub(L"file-link"), L"This source folder does not exist. Choose an existing folder."},
      {dir.wsub(L"dangling-link"), L"This source folder does not exist. Choose an existing folder."},
      {L"", L"Please choose the folder to back up."},
      {L"   ", L"Please choose the folder to back up."},
      {dir.wsub(L"file.txt"), L"This source folder does not exist. Choose an existing folder."},
      {dir.wsub(L"missing"), L"This source folder does not exist. Choose an existing folder."},
      {L"$HOME", L"This source folder does not exist. Choose an existing folder."},
      {L"[USBSTICK]/data", L"This source folder does not exist. Choose an existing folder."},
  };
  kvtest::LanguageScope lang(false);
  for (const Case& c : cases) {
    input.strSource = CString(c.source);
    WizardField field = WizardField::None;
    EXPECT_EQ(Check(0, &field), CString(c.en)) << CString(c.source);
    // The first character of the expected text tells whether there is one: no message goes with no
    // field, and any message here points to the source.
    EXPECT_EQ(field, *c.en ? WizardField::Source : WizardField::None);
  }
  input.strSource = CString(dir.wsub(L"src"));
  input.strName = L"";
  // Set to another field beforehand, so that None afterwards shows the check resets it on success.
  WizardField field = WizardField::Target;
  EXPECT_EQ(Check(0, &field), CString(L"")) << "the name is not checked";
  EXPECT_EQ(field, WizardField::None);
}

// The target is judged by its path and need not exist, as its drive may not be plugged in. The
// same goes for refusals: src/sub/backup is missing but lies in the source, and
// /proc/self/not-there is missing but lies on /proc.
TEST_F(WizardRules, StepOneRefusesAnEmptyOrNestedTargetButNotAMissingDrive) {
  kvtest::LanguageScope lang(false);
  // The same message serves for a target inside the source and for one equal to it, with or
  // without a trailing slash.
  const CString nested = velm::PairIssueText(velm::PairIssue::Nested);
  struct Case {
    std::wstring target;
    CString expected;
  };
  const Case cases[] = {
      {L"", CString(L"Please choose the target folder.")},
      {dir.wsub(L"src/sub/backup"), nested},
      {dir.wsub(L"src"), nested},
      {dir.wsub(L"src/"), nested},
      {dir.wsub(L"dst"), CString()},
      {L"/media/nicht-eingesteckt/backup", CString()},
      {L"/sys/kernel/backup", velm::PairIssueText(velm::PairIssue::PseudoFileSystem)},
      {L"/proc/self/not-there/backup", velm::PairIssueText(velm::PairIssue::PseudoFileSystem)},
  };
  for (const Case& c : cases) {
    input.strTarget = CString(c.target);
    WizardField field = WizardField::None;
    EXPECT_EQ(Check(1, &field), c.expected) << CString(c.target);
    EXPECT_EQ(field, c.expected.IsEmpty() ? WizardField::None : WizardField::Target);
  }
  // A source that is a link to a folder is accepted as that folder, and a
  // target inside it is still refused.
  ASSERT_EQ(::symlink(dir.sub("src").c_str(), dir.sub("source-link").c_str()), 0);
  // The typed source and target share no common start here: one goes through source-link, the
  // other through src. Only the resolved source shows that src/inner lies inside it.
  input.strSource = CString(dir.wsub(L"source-link"));
  input.strTarget = CString(dir.wsub(L"dst"));
  EXPECT_EQ(Check(1), CString());
  input.strTarget = CString(dir.wsub(L"src/inner"));
  EXPECT_EQ(Check(1), nested);
  // The source as the engine resolves it: a placeholder that names the target's parent.
  kvtest::EnvGuard env("KV_WIZARD_SRC", dir.sub("src"));
  // The placeholder stands for src. Compared as typed, it would have nothing in common with the
  // target and the nesting would go unseen.
  input.strSource = L"%KV_WIZARD_SRC%";
  input.strTarget = CString(dir.wsub(L"src/inner"));
  EXPECT_EQ(Check(1), nested);
}

// The field of the other kind holds something unusable in most rows, "0" as interval or "xx" as
// time, so a check that looked at both would fail. The step refuses an interval of 0, although
// BuildWizardJob would raise it to 1.
TEST_F(WizardRules, StepTwoChecksOnlyTheFieldOfTheChosenSchedule) {
  kvtest::LanguageScope lang(true);
  struct Case {
    int schedule;
    const wchar_t* interval;
    const wchar_t* time;
    WizardField field;
  };
  const Case cases[] = {
      {2, L"0", L"7.30", WizardField::None},   {2, L"0", L"24:00", WizardField::Time},
      {2, L"0", L"7h30", WizardField::Time},   {2, L"", L"", WizardField::Time},
      {1, L"0", L"xx", WizardField::Interval}, {1, L"", L"xx", WizardField::Interval},
      {1, L"1", L"xx", WizardField::None},     {0, L"0", L"xx", WizardField::None},
      {3, L"", L"", WizardField::None},
  };
  for (const Case& c : cases) {
    input.nSchedule = c.schedule;
    input.strInterval = c.interval;
    input.strTime = c.time;
    // Set to a field this step does not have, so a check that left it untouched would show.
    WizardField field = WizardField::Source;
    const CString error = Check(2, &field);
    EXPECT_EQ(field, c.field) << c.schedule << " " << CString(c.interval) << " " << CString(c.time);
    if (c.field == WizardField::Time) {
      EXPECT_EQ(error, CString(L"Bitte geben Sie eine gültige Uhrzeit im Format HH:MM ein, zum Beispiel 22:30."));
    } else if (c.field == WizardField::Interval) {
      EXPECT_EQ(error, CString(L"Bitte geben Sie einen Abstand von mindestens 1 Minute ein."));
    } else {
      EXPECT_TRUE(error.IsEmpty());
    }
  }
  // The input still has the empty interval and time of the last row; the review step has nothing
  // of its own to refuse.
  EXPECT_TRUE(Check(3).IsEmpty());
}

// The whole text is compared, so order, indents and line ends are fixed here. The findings'
// wording comes from the functions that write it, and this test settles which ones appear and in
// what order.
TEST_F(WizardRules, ReviewTextListsTheSettingsAndTheFindings) {
  kvtest::LanguageScope lang(false);
  defaults.deleteExtra = true;
  defaults.deleteMode = velm::DeleteMode::Permanent;
  // Both limits at 0 switch the guard off, which brings up the last finding.
  defaults.guardMaxFiles = 0;
  defaults.guardPercent = 0;
  // The one file in the target that the source lacks, hence the count of 1. The finding is based
  // on the real folders, not on the settings.
  kvtest::WriteBytes(dir.sub("dst/old.txt"), "y");
  input.nSchedule = 2;
  input.strTime = L"7.30";
  // The time is typed as 7.30 but stored as a minute, so the review shows it as 07:30.
  const velm::BackupJob job = BuildWizardJob(input, defaults, 1);
  const CString expected = CString(L"Name:\r\n    Fotos\r\n\r\n") + L"Source folder:\r\n    " +
                           dir.wsub(L"src").c_str() + L"\r\n\r\n" + L"Target folder:\r\n    " +
                           dir.wsub(L"dst").c_str() + L"\r\n\r\n" + L"Type:\r\n    Mirror\r\n\r\n" +
                           L"Schedule:\r\n    Daily 07:30\r\n\r\n" +
                           L"Earlier versions:\r\n    Earlier versions are not kept. Replaced and deleted files "
                           L"cannot be restored.\r\n" +
                           L"\r\nPlease note:\r\n" + L"    - " + FormatTargetOnlyFiles(1, velm::DeleteMode::Permanent) +
                           L"\r\n" + L"    - " + velm::PairIssueText(velm::PairIssue::MirrorPermanent) + L"\r\n" +
                           L"    - " + velm::PairIssueText(velm::PairIssue::GuardOff) + L"\r\n";
  EXPECT_EQ(BuildWizardSummary(job, defaults), expected);
}

// The mode is set on the defaults, as the built backup does not override it; the review has to
// show the effective one. With 0 days to keep, the text leaves out the number rather than speaking
// of 0 days.
TEST_F(WizardRules, ReviewTextByDeleteModeAndSyncMode) {
  struct Case {
    velm::DeleteMode deleteMode;
    int keepDays;
    velm::SyncMode mode;
    const wchar_t* versions;
    const wchar_t* type;
  };
  const Case cases[] = {
      {velm::DeleteMode::Versions, 30, velm::SyncMode::Mirror,
       L"Geänderte und gelöschte Dateien bleiben 30 Tage als frühere Version erhalten.", L"Spiegeln"},
      {velm::DeleteMode::Versions, 0, velm::SyncMode::Update,
       L"Geänderte und gelöschte Dateien bleiben als frühere Version erhalten.", L"Aktualisieren"},
      {velm::DeleteMode::Recycle, 30, velm::SyncMode::TwoWay,
       L"Gelöschte Dateien kommen in den Papierkorb; frühere Versionen werden nicht aufbewahrt.", L"Zwei-Wege"},
  };
  kvtest::LanguageScope lang(true);
  for (const Case& c : cases) {
    defaults.deleteMode = c.deleteMode;
    defaults.keepDays = c.keepDays;
    defaults.mode = c.mode;
    const CString text = BuildWizardSummary(BuildWizardJob(input, defaults, 1), defaults);
    // Find gives -1 when the text is missing. Heading and value are searched as one piece, so a
    // value under the wrong heading does not pass.
    EXPECT_GE(text.Find((CString(L"Frühere Versionen:\r\n    ") + c.versions + L"\r\n").GetString()), 0) << text;
    EXPECT_GE(text.Find((CString(L"Art der Sicherung:\r\n    ") + c.type + L"\r\n").GetString()), 0) << text;
    // The schedule is still index 0 from SetUp, so each row expects the continuous one.
    EXPECT_GE(text.Find(L"Zeitplan:\r\n    Laufend\r\n"), 0) << text;
  }
}

}  // namespace
