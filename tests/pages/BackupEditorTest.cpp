// The backup editor as values: what its fields show, and the backup they
// give back after an edit. The defaults' interval and time are no override
// until the user changes them; a change of the schedule kind stores the kind
// alone; unusable values are refused and named, and change nothing.
#include <gtest/gtest.h>

#include "PagesTestSupport.h"
#include "pages/BackupEditor.h"

#include <string>
#include <vector>

#include "platform/os/Encoding.h"

namespace {

using velm::BackupJob;
using velm::MirrorOptions;
using velm::Schedule;

// Checks the two directions of the backup editor. LoadEditorFields turns a backup and the
// project's defaults into plain field values; a test edits those, and ApplyEditorFields gives back
// a changed copy of the backup with the refusals it met. Apply's last two arguments to watch are a
// flag, false when the schedule kind has just been changed, and the value text as it was loaded,
// which tells a shown default from a typed value. So the text has to be kept from before the edit.
// The backups start from Job(), whose pair sets the two folders and no override, so an override
// found afterwards comes from the test's own steps.
BackupJob Job() {
  BackupJob j;
  j.name = L"Fotos";
  j.pair.src = L"/home/u/Fotos";
  j.pair.dst = L"/media/nas/Fotos";
  return j;
}

// Minutes count from midnight: 21 * 60 = 1260 shows as 21:00. Interval and deletion settings stay
// as MirrorOptions starts them, which is where the interval 60 in the table below comes from.
MirrorOptions DailyDefaults(int minute) {
  MirrorOptions d;
  d.run = Schedule::Daily;
  d.dailyMinute = minute;
  return d;
}

// Index 0 of an override combo means "(Default)", so a set override sits one above its enum value.
// The backup leaves the conflict rule and the schedule unset, and both must therefore load as 0.
TEST(BackupEditorFields, LoadShowsOverridesAsComboIndicesAndTheEffectiveValue) {
  BackupJob j = Job();
  j.pair.mode = velm::SyncMode::TwoWay;
  j.pair.deleteExtra = false;
  j.pair.deleteMode = velm::DeleteMode::Versions;
  j.pair.zipLevel = 9;
  j.pair.excludes = L"\"My Docs\"; *.tmp";
  const BackupEditorFields f = LoadEditorFields(j, DailyDefaults(21 * 60));
  EXPECT_EQ(f.mode, 3);
  EXPECT_EQ(f.conflict, 0);
  EXPECT_EQ(f.schedule, 0);
  // An optional bool needs three entries: 0 inherits, 1 is true, 2 is false. An override of false
  // must not load as 0, or the next apply would drop it.
  EXPECT_EQ(f.deleteExtra, 2);
  EXPECT_EQ(f.deleteMode, 3);
  // The compression combo has no "(Default)" entry and lists positions, not levels: level 9 is the
  // entry at index 3.
  EXPECT_EQ(f.zipLevel, 3);
  EXPECT_EQ(f.excludes, CString(L"\"My Docs\"; *.tmp"));
  EXPECT_TRUE(f.includes.IsEmpty());
  // The project's daily 21:00 shows, enabled, though the backup has no time of its own.
  EXPECT_EQ(f.value, CString(L"21:00"));
  EXPECT_TRUE(f.valueEnabled);

  // The project defaults are daily at 21:00 in each row, while the backup overrides the kind. The
  // field follows the backup's kind: interval without a number of its own shows the default 60,
  // and continuous and manual show nothing and are disabled even when an interval of 15 is stored.
  struct Case {
    std::optional<Schedule> run;
    std::optional<int> interval;
    const wchar_t* want;
    bool enabled;
  } cases[] = {
      {Schedule::Interval, std::nullopt, L"60", true}, {Schedule::Interval, 15, L"15", true},
      {Schedule::Daily, 7 * 60 + 5, L"21:00", true},  // the interval override does not matter for daily
      {Schedule::Continuous, 15, L"", false},          {Schedule::Manual, std::nullopt, L"", false},
  };
  for (const Case& c : cases) {
    // A fresh backup per row keeps an interval from one row out of the next.
    BackupJob k = Job();
    k.pair.run = c.run;
    k.pair.intervalMin = c.interval;
    const BackupEditorFields g = LoadEditorFields(k, DailyDefaults(21 * 60));
    EXPECT_EQ(g.value, CString(c.want));
    EXPECT_EQ(g.valueEnabled, c.enabled);
  }
}

// The backup holds values that a careless round trip would alter: blanks at the end of the name,
// blanks around the password, a time of its own and patterns in the includes. Applying the fields
// just as loaded has to reproduce them.
TEST(BackupEditorFields, UnchangedFieldsGiveTheSameBackup) {
  BackupJob j = Job();
  j.name = L"Fotos  ";  // trailing blanks are part of the name
  j.pair.run = Schedule::Daily;
  j.pair.dailyMinute = 21 * 60 + 30;
  j.pair.speed = velm::Speed::Low;
  j.pair.archiveToZip = true;
  j.pair.zipPassword = L" geheim ";
  j.pair.zipEncrypt = true;
  j.pair.saveZipPassword = true;
  j.pair.includes = L"*.docx; *.xlsx";
  const MirrorOptions d;
  const BackupEditorFields f = LoadEditorFields(j, d);
  // The field's own text is passed as the loaded text, so the time counts as untouched.
  const EditorApplyResult r = ApplyEditorFields(j, f, d, true, f.value);
  EXPECT_TRUE(SameBackup(r.job, j));
  EXPECT_EQ(r.problem, EditorValueProblem::None);
}

// Both applies start from the same stored backup and the same loaded text. What differs is the
// value field, so the second result shows that the edit of the time alone creates the override.
TEST(BackupEditorFields, TheShownDefaultIsNoOverrideUntilTheUserChangesIt) {
  const MirrorOptions d = DailyDefaults(21 * 60);
  BackupJob j = Job();
  BackupEditorFields f = LoadEditorFields(j, d);
  // Copied before any edit. If the text were read from the fields after typing, it would equal the
  // new value and the typed time would pass for the shown default.
  const CString loaded = f.value;
  // Renaming the backup keeps the schedule inherited.
  f.name = L"Fotos neu";
  EditorApplyResult r = ApplyEditorFields(j, f, d, true, loaded);
  EXPECT_EQ(r.job.name, CString(L"Fotos neu"));
  // The field reads 21:00 at this point, yet nothing is stored. A stored copy would cut the backup
  // off from later changes of the project's time.
  EXPECT_FALSE(r.job.pair.dailyMinute.has_value());
  EXPECT_FALSE(r.job.pair.run.has_value());
  // Typing a time makes it the backup's own.
  f.value = L"21:30";
  // Applied to the stored backup again, not to the first result. 21:30 differs from the loaded
  // 21:00, so it is read as a time: 21 * 60 + 30 = 1290.
  r = ApplyEditorFields(j, f, d, true, loaded);
  ASSERT_TRUE(r.job.pair.dailyMinute.has_value());
  EXPECT_EQ(*r.job.pair.dailyMinute, 21 * 60 + 30);
}

// The kind is stored on the backup before loading, so the text is read by that kind's rules. A
// time may use a colon or a dot and have blanks around it, but needs both parts and nothing after
// them. An empty time is no error and leaves the time inherited.
TEST(BackupEditorFields, DailyTimesAndIntervalsAreTakenOrRefused) {
  // An interval of 0 is raised to 1 and reported as no problem, while -5 and a number too large
  // for an int are refused. In the refused rows the override stays unset, as it was before the
  // edit.
  struct Case {
    Schedule run;
    const wchar_t* text;
    std::optional<int> want;  // the override afterwards (before: none)
    EditorValueProblem problem;
  } cases[] = {
      {Schedule::Daily, L"21:30", 21 * 60 + 30, EditorValueProblem::None},
      {Schedule::Daily, L"7.30", 7 * 60 + 30, EditorValueProblem::None},
      {Schedule::Daily, L" 07:05 ", 7 * 60 + 5, EditorValueProblem::None},
      {Schedule::Daily, L"0:00", 0, EditorValueProblem::None},
      {Schedule::Daily, L"23:59", 23 * 60 + 59, EditorValueProblem::None},
      {Schedule::Daily, L"25:00", std::nullopt, EditorValueProblem::BadTime},
      {Schedule::Daily, L"12:60", std::nullopt, EditorValueProblem::BadTime},
      {Schedule::Daily, L"7-30", std::nullopt, EditorValueProblem::BadTime},
      {Schedule::Daily, L"12", std::nullopt, EditorValueProblem::BadTime},
      {Schedule::Daily, L"7:30pm", std::nullopt, EditorValueProblem::BadTime},
      {Schedule::Daily, L"-1:30", std::nullopt, EditorValueProblem::BadTime},
      {Schedule::Daily, L"", std::nullopt, EditorValueProblem::None},
      {Schedule::Interval, L"15", 15, EditorValueProblem::None},
      {Schedule::Interval, L"0", 1, EditorValueProblem::None},
      {Schedule::Interval, L"abc", std::nullopt, EditorValueProblem::BadInterval},
      {Schedule::Interval, L"15 min", std::nullopt, EditorValueProblem::BadInterval},
      {Schedule::Interval, L"1.5", std::nullopt, EditorValueProblem::BadInterval},
      {Schedule::Interval, L"-5", std::nullopt, EditorValueProblem::BadInterval},
      {Schedule::Interval, L"99999999999", std::nullopt, EditorValueProblem::BadInterval},
  };
  const MirrorOptions d;
  for (const Case& c : cases) {
    BackupJob j = Job();
    j.pair.run = c.run;
    BackupEditorFields f = LoadEditorFields(j, d);
    // The loaded text is that of the defaults, since the backup has no override for its kind.
    const CString loaded = f.value;
    f.value = c.text;
    const EditorApplyResult r = ApplyEditorFields(j, f, d, true, loaded);
    // Picks the override that belongs to the row's kind. The reference points into r, which lives
    // to the end of the round.
    const std::optional<int>& got = c.run == Schedule::Daily ? r.job.pair.dailyMinute : r.job.pair.intervalMin;
    EXPECT_EQ(got, c.want) << CString(c.text).GetString();
    EXPECT_EQ(r.problem, c.problem) << CString(c.text).GetString();
    // The message is empty exactly when there is no problem, so a caller can use it without asking
    // for the problem first.
    EXPECT_EQ(EditorValueProblemText(r.problem).IsEmpty(), c.problem == EditorValueProblem::None);
  }
  // A refused value keeps the override the backup had.
  BackupJob j = Job();
  j.pair.run = Schedule::Interval;
  j.pair.intervalMin = 45;
  BackupEditorFields f = LoadEditorFields(j, d);
  f.value = L"4x";
  // The loaded text "45" differs from "4x", so the field counts as edited and is parsed. The parse
  // fails and the stored 45 stays, rather than the 4 at the start of the text.
  EXPECT_EQ(ApplyEditorFields(j, f, d, true, L"45").job.pair.intervalMin, std::optional<int>(45));
}

// The moment covered is the one right after the combo has changed, while the value field still
// holds text of the former kind. The flag false tells apply to leave that text alone.
TEST(BackupEditorFields, ChangingTheScheduleKindStoresTheKindAlone) {
  const MirrorOptions d;
  BackupJob j = Job();
  j.pair.run = Schedule::Daily;
  j.pair.dailyMinute = 22 * 60 + 30;
  BackupEditorFields f = LoadEditorFields(j, d);
  ASSERT_EQ(f.value, CString(L"22:30"));
  // The added 1 makes room for "(Default)" at index 0. Without it the index would name the entry
  // before the interval.
  f.schedule = static_cast<int>(Schedule::Interval) + 1;
  // The field still holds the time; it must not become an interval of 22 minutes.
  const EditorApplyResult r = ApplyEditorFields(j, f, d, false, L"");
  EXPECT_EQ(r.job.pair.run, std::optional<Schedule>(Schedule::Interval));
  EXPECT_FALSE(r.job.pair.intervalMin.has_value());
  // The daily time survives the switch, since the kind is the one thing written.
  EXPECT_EQ(r.job.pair.dailyMinute, std::optional<int>(22 * 60 + 30));
  EXPECT_EQ(r.problem, EditorValueProblem::None);
  // Reloaded, the field shows the effective interval of the defaults.
  EXPECT_EQ(LoadEditorFields(r.job, d).value, CString(L"60"));
}

// The first apply sets overrides from the combo indices, and the second takes them back. Folders
// and patterns lose the blanks at their ends; the password keeps them, since a blank can be part
// of it.
TEST(BackupEditorFields, CombosFoldersPatternsAndZipMapOntoThePair) {
  const MirrorOptions d;
  const BackupJob j = Job();
  BackupEditorFields f = LoadEditorFields(j, d);
  f.source = L"  /home/u/Neu  ";
  f.target = L"\t/media/z/Backup.zip ";
  // Index 2 less the "(Default)" entry gives the second sync mode, Update. The deletion and speed
  // combos are shifted in the same way.
  f.mode = 2;
  f.deleteExtra = 1;
  f.deleteMode = 2;
  f.speed = 3;
  f.zip = true;
  // Compression has no such shift: index 0 is level 0, a real setting and not "inherit".
  f.zipLevel = 0;
  f.password = L" p w ";
  // Only the outer blanks go. The quotes hold "a b" together as one pattern, and the blank after
  // the first semicolon is kept as typed.
  f.excludes = L"  \"a b\"; x;y  ";
  f.includes = L"   ";
  EditorApplyResult r = ApplyEditorFields(j, f, d, true, L"");
  // A reference into r, so it would show the new values once r is assigned again; the checks after
  // the second apply go through r.job.
  const velm::MirrorPair& p = r.job.pair;
  EXPECT_EQ(p.src, L"/home/u/Neu");
  EXPECT_EQ(p.dst, L"/media/z/Backup.zip");
  EXPECT_EQ(p.mode, std::optional<velm::SyncMode>(velm::SyncMode::Update));
  EXPECT_EQ(p.deleteExtra, std::optional<bool>(true));
  EXPECT_EQ(p.deleteMode, std::optional<velm::DeleteMode>(velm::DeleteMode::Recycle));
  EXPECT_EQ(p.speed, std::optional<velm::Speed>(velm::Speed::Full));
  EXPECT_TRUE(p.archiveToZip);
  EXPECT_EQ(p.zipLevel, 0);
  EXPECT_EQ(p.zipPassword, L" p w ") << "a password is taken as typed";
  EXPECT_EQ(p.excludes, std::optional<std::wstring>(L"\"a b\"; x;y")) << "the quotes stay";
  EXPECT_FALSE(p.includes.has_value()) << "a blank field unsets the override";
  // (Default) unsets again; level "Normal" is the compressor's default.
  f.mode = 0;
  f.deleteExtra = 0;
  // Index 2 stores -1, the value that leaves the level to the compressor.
  f.zipLevel = 2;
  f.excludes = L"";
  // Builds on the first result. Applied to j, which has no overrides, these fields would leave
  // them unset even if clearing did not work.
  r = ApplyEditorFields(r.job, f, d, true, L"");
  EXPECT_FALSE(r.job.pair.mode.has_value());
  EXPECT_FALSE(r.job.pair.deleteExtra.has_value());
  EXPECT_FALSE(r.job.pair.excludes.has_value());
  EXPECT_EQ(r.job.pair.zipLevel, -1);
}

// Nesting is refused in both directions, and a trailing slash or outer blanks do not hide that two
// folders are the same. /home/u/Fotos2 merely starts with the same letters as /home/u/Fotos and is
// accepted. An empty target is accepted here too, so a backup can be edited before its target is
// known.
TEST(BackupEditorFields, IdenticalOrNestedFoldersAreNotTaken) {
  const MirrorOptions d;
  const BackupJob j = Job();  // /home/u/Fotos -> /media/nas/Fotos
  struct Case {
    const wchar_t* source;
    const wchar_t* target;
    bool refused;
  } cases[] = {
      {L"/home/u/Fotos", L"/home/u/Fotos", true},    {L"/home/u/Fotos", L"/home/u/Fotos/Backup", true},
      {L"/home/u/Fotos", L" /home/u/Fotos/ ", true}, {L"/home/u/Fotos/Neu", L"/home/u", true},
      {L"/home/u/Fotos", L"/home/u/Fotos2", false},  {L"/home/u/Fotos", L"", false},
      {L"/home/u/Neu", L"/media/nas/Fotos", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.source << " -> " << c.target);
    // Each row begins with the stored folders and then types both, so a refused row can be
    // compared with the pair in j.
    BackupEditorFields f = LoadEditorFields(j, d);
    f.source = c.source;
    f.target = c.target;
    f.name = L"Fotos neu";
    const EditorApplyResult r = ApplyEditorFields(j, f, d, true, f.value);
    EXPECT_EQ(r.foldersRefused, c.refused);
    EXPECT_EQ(r.job.name, CString(L"Fotos neu")) << "the other fields are taken all the same";
    // A refusal keeps both old folders, not just the offending one. Taking one half could leave a
    // pair that nobody entered.
    if (c.refused) {
      EXPECT_EQ(r.job.pair.src, j.pair.src);
      EXPECT_EQ(r.job.pair.dst, j.pair.dst);
    } else {
      EXPECT_EQ(CString(r.job.pair.dst), CString(c.target).Trim());
    }
  }
  // Folders stored nested (by hand, in a project file) are no new input:
  // another field's edit is taken, and the page's checks name the pair.
  BackupJob nested = j;
  // The fields are loaded from the nested pair and its folders are left as they are. Refusing here
  // would block the edit of the conflict rule over folders the user did not touch.
  nested.pair.dst = L"/home/u/Fotos/in";
  BackupEditorFields f = LoadEditorFields(nested, d);
  f.conflict = 2;
  const EditorApplyResult r = ApplyEditorFields(nested, f, d, true, f.value);
  EXPECT_FALSE(r.foldersRefused);
  EXPECT_EQ(r.job.pair.conflict, std::optional<velm::ConflictRule>(velm::ConflictRule::Source));
}

// /proc's files never end: a typed folder on a kernel pseudo file system,
// source or target, is refused with that reason.
TEST(BackupEditorFields, FoldersOnAPseudoFileSystemAreNotTaken) {
  const MirrorOptions d;
  const BackupJob j = Job();  // /home/u/Fotos -> /media/nas/Fotos
  // The first two rows put the source on /proc or /sys, the third the target. The last row types
  // an ordinary new target and shows that a changed folder alone is no reason to refuse.
  struct Case {
    const wchar_t* source;
    const wchar_t* target;
    bool refused;
  } cases[] = {
      {L"/proc", L"/media/nas/Fotos", true},
      {L"/sys/kernel", L"/media/nas/Fotos", true},
      {L"/home/u/Fotos", L"/sys/kernel/neu", true},
      {L"/home/u/Fotos", L"/media/nas/Neu", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.source << " -> " << c.target);
    BackupEditorFields f = LoadEditorFields(j, d);
    f.source = c.source;
    f.target = c.target;
    const EditorApplyResult r = ApplyEditorFields(j, f, d, true, f.value);
    EXPECT_EQ(r.foldersRefused, c.refused);
    // Both flags are set in these rows: the general one says the folders were not taken, the
    // second gives the reason and selects the longer text checked below.
    EXPECT_EQ(r.foldersOnPseudoFileSystem, c.refused);
    EXPECT_EQ(r.job.pair.src, c.refused ? j.pair.src : std::wstring(c.source));
    // In the third row the typed target differs from the stored one, so this line shows that the
    // old target stays.
    EXPECT_EQ(r.job.pair.dst, c.refused ? j.pair.dst : std::wstring(c.target));
  }
  // No LanguageScope is set in this test, so the German text expected is that of the language in
  // force when it runs.
  EXPECT_EQ(EditorFoldersRefusedText(true),
            CString(L"Ordner nicht \u00FCbernommen: Quelle oder Ziel liegt auf einem Pseudo-Dateisystem des Kernels "
                    L"(wie /proc oder /sys). Seine Dateien sind keine Daten und lassen sich nicht sichern; w\u00E4hlen "
                    L"Sie einen anderen Ordner."));
  // Calling without an argument gives the general reason, the same text as for false.
  EXPECT_EQ(EditorFoldersRefusedText(false), EditorFoldersRefusedText());
}

// The suggested number starts at the backup's place in the list, counted from 1, and rises until
// no other backup has the name.
TEST(BackupEditorFields, AnEmptyNameGetsTheNumberedDefaultNeverNone) {
  const MirrorOptions d;
  std::vector<BackupJob> jobs(3, Job());
  jobs[0].name = L"Sicherung 2";
  jobs[1].name = L"Musik";
  jobs[2].name = L"Sicherung 3";
  kvtest::LanguageScope german(true);
  // Index 1 starts at "Sicherung 2", which jobs[0] has; jobs[2] has 3, so 4 is the first one free.
  EXPECT_EQ(EditorDefaultName(jobs, 1), CString(L"Sicherung 4")) << "2 and 3 are other backups' names";
  EXPECT_EQ(EditorDefaultName(jobs, 2), CString(L"Sicherung 3")) << "its own name is no other's";
  EXPECT_EQ(EditorDefaultName(jobs, 0), CString(L"Sicherung 1"));
  for (const wchar_t* typed : {L"", L"   "}) {
    BackupEditorFields f = LoadEditorFields(jobs[1], d);
    f.name = typed;
    // The last argument is the name to use when the field is blank. It is worked out from the
    // whole list, which ApplyEditorFields does not get.
    EXPECT_EQ(ApplyEditorFields(jobs[1], f, d, true, f.value, EditorDefaultName(jobs, 1)).job.name,
              CString(L"Sicherung 4"));
    EXPECT_EQ(ApplyEditorFields(jobs[1], f, d, true, f.value).job.name, CString(L"Musik"))
        << "without a default the stored name stays";
  }
  {
    kvtest::LanguageScope english(false);
    // The names taken are compared as full text. "Sicherung 2" does not block "Backup 2", so the
    // number of the place itself is used.
    EXPECT_EQ(EditorDefaultName(jobs, 1), CString(L"Backup 2"));
  }
}

// The summary shows effective settings: deletion to versions comes from the defaults, while the
// schedule is the backup's own. One backup is changed step by step, so each expected text also
// rests on the earlier assignments.
TEST(BackupEditorFields, SummaryNamesModeDeletionAndScheduleOrTheArchive) {
  kvtest::LanguageScope english(false);
  MirrorOptions d;
  d.deleteExtra = true;
  d.deleteMode = velm::DeleteMode::Versions;
  BackupJob j = Job();
  j.pair.run = Schedule::Daily;
  j.pair.dailyMinute = 21 * 60 + 30;
  EXPECT_EQ(
      BackupSummaryText(j, d),
      CString(L"Mirror (Source -> Target): make target match source  |  Delete: Versions  |  Schedule: Daily 21:30"));
  // Update never deletes, so the summary says "Keep extra" although the defaults still have
  // deleteExtra set.
  j.pair.mode = velm::SyncMode::Update;
  EXPECT_EQ(BackupSummaryText(j, d), CString(L"Update (Source -> Target): copy new/changed only, never delete  |  "
                                             L"Delete: Keep extra  |  Schedule: Daily 21:30"));
  // For an archive, compression and password replace mode and deletion. The mode stays Update on
  // the backup but is no longer shown.
  j.pair.archiveToZip = true;
  j.pair.zipLevel = 1;
  j.pair.zipPassword = L"x";
  EXPECT_EQ(BackupSummaryText(j, d), CString(L"ZIP Archive (Source -> .zip)  |  Compression: Fast  |  Password: Yes  "
                                             L"|  Schedule: Daily 21:30"));
}

// The password field and the wish for encryption: a typed password asks for
// an encrypted archive; a password that is missing keeps asking while the
// field is empty; clearing a known one, or turning ZIP output off, asks for
// none. The consent to keep it in the file goes only with "Save password".
TEST(BackupEditorFields, AMissingPasswordKeepsTheArchiveEncryptedUntilEntered) {
  // The last two members are the expected answers of WantsZipPassword and ZipPasswordMissing. An
  // empty field has two meanings, told apart by the stored password: with none stored and
  // encryption wished for, the wish stays and the password is missing; with "alt" stored, emptying
  // the field is the user's choice and ends the wish.
  struct Case {
    const char* what;
    const wchar_t* stored;  // the stored backup's password
    bool storedEncrypt;
    bool zip;              // the ZIP box
    const wchar_t* typed;  // the password field
    bool encrypt;
    bool missing;
  } cases[] = {
      {"typed into a new one", L"", false, true, L"neu", true, false},
      {"missing, left empty", L"", true, true, L"", true, true},
      {"missing, entered", L"", true, true, L"wieder da", true, false},
      {"known, cleared", L"alt", true, true, L"", false, false},
      {"missing, ZIP turned off", L"", true, false, L"", false, false},
      {"never asked for", L"", false, true, L"", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BackupJob j = Job();
    j.pair.archiveToZip = true;
    j.pair.zipPassword = c.stored;
    j.pair.zipEncrypt = c.storedEncrypt;
    BackupEditorFields f = LoadEditorFields(j, MirrorOptions());
    EXPECT_EQ(f.password, CString(c.stored));
    // With the ZIP box off the wish ends even though the password was missing, so a backup without
    // an archive does not keep asking for one.
    f.zip = c.zip;
    f.password = c.typed;
    const BackupJob r = ApplyEditorFields(j, f, MirrorOptions(), true, f.value).job;
    EXPECT_EQ(r.pair.zipPassword, std::wstring(c.typed));
    EXPECT_EQ(velm::WantsZipPassword(r.pair), c.encrypt);
    EXPECT_EQ(velm::ZipPasswordMissing(r.pair), c.missing);
  }

  BackupJob j = Job();
  j.pair.archiveToZip = true;
  j.pair.zipPassword = L"p";
  // Loaded before either box is set, so both values below come from the edit.
  BackupEditorFields f = LoadEditorFields(j, MirrorOptions());
  f.savePassword = true;
  f.passwordInFile = true;
  EXPECT_TRUE(ApplyEditorFields(j, f, MirrorOptions(), true, f.value).job.pair.zipPasswordInFile);
  // passwordInFile stays true in the fields, so apply itself has to drop the consent and cannot
  // leave that to the page.
  f.savePassword = false;
  EXPECT_FALSE(ApplyEditorFields(j, f, MirrorOptions(), true, f.value).job.pair.zipPasswordInFile)
      << "a password not saved has no place in the file";
  j.pair.saveZipPassword = true;
  j.pair.zipPasswordInFile = true;
  EXPECT_TRUE(LoadEditorFields(j, MirrorOptions()).passwordInFile);
}

// The backup wants encryption but has no password, the state in which the summary must not read
// like a finished setting.
TEST(BackupEditorFields, TheSummarySaysAPasswordIsWantedAndWhenItIsMissing) {
  for (const bool german : {true, false}) {
    kvtest::LanguageScope language(german);
    BackupJob j = Job();
    j.pair.archiveToZip = true;
    j.pair.zipEncrypt = true;
    // Searched for a part, not compared as a whole, so the mode and schedule texts around it may
    // change without touching this test.
    const std::wstring summary = BackupSummaryText(j, MirrorOptions()).GetStdString();
    EXPECT_NE(summary.find(german ? L"Passwortschutz: Ja (Passwort fehlt)" : L"Password: Yes (password missing)"),
              std::wstring::npos)
        << kv::os::ToUtf8(summary);
    // The note on the encryption names what it is and what it leaves open.
    const std::wstring note = ZipEncryptionNote().GetStdString();
    // The conditional gives one temporary vector, which the range-for keeps alive for the whole
    // loop. Single words are looked up, so the note may be reworded as long as these facts stay in
    // it.
    for (const wchar_t* word : german ? std::vector<const wchar_t*>{L"herk\u00F6mmliche ZIP-Verschl\u00FCsselung",
                                                                    L"unzip", L"bekanntem Klartext", L"Dateinamen"}
                                      : std::vector<const wchar_t*>{L"traditional ZIP encryption", L"unzip",
                                                                    L"known-plaintext", L"file names"})
      EXPECT_NE(note.find(word), std::wstring::npos) << kv::os::ToUtf8(word);
  }
}

}  // namespace
