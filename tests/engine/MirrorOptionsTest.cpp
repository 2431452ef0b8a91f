/*
 * Checks the backup options from their texts to the values a run works with. Enum names must
 * survive a trip through their parsers, which hand back a given fallback for unknown text.
 * Defaults come in two sets, one from the class and one from MakeDefaultMirrorOptions;
 * EffectiveOptions lays a pair's optional overrides over given defaults and applies the rules of
 * mode, speed and range. Pair equality must notice each field changed here. Tests that touch the
 * state folder point XDG_STATE_HOME at a temporary directory first.
 */
#include "engine/MirrorOptions.h"

#include "engine/BackupJob.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "support/TempDir.h"
#include "support/EnvGuard.h"

namespace {

using kvtest::EnvGuard;

using velm::ConflictRule;
using velm::DeleteMode;
using velm::MirrorOptions;
using velm::MirrorPair;
using velm::Schedule;
using velm::Speed;
using velm::SyncMode;

// --- names and parsing -------------------------------------------------------

TEST(MirrorOptionsTest, NamesRoundTripThroughParse) {
  // The loops rely on enum values that run from 0 without gaps: 0 to 2 for these four, 0 to 4 for
  // Schedule.
  for (int i = 0; i <= 2; ++i) {
    auto v = static_cast<DeleteMode>(i);
    // The fallback is always a value other than v. If it were v itself, a parser that knows none
    // of the texts would still pass.
    EXPECT_EQ(velm::ParseDeleteMode(velm::DeleteModeName(v),
                                    DeleteMode::Versions == v ? DeleteMode::Permanent : DeleteMode::Versions),
              v);
    auto m = static_cast<SyncMode>(i);
    EXPECT_EQ(velm::ParseSyncMode(velm::SyncModeName(m), m == SyncMode::TwoWay ? SyncMode::Mirror : SyncMode::TwoWay),
              m);
    auto c = static_cast<ConflictRule>(i);
    EXPECT_EQ(velm::ParseConflictRule(velm::ConflictRuleName(c),
                                      c == ConflictRule::Both ? ConflictRule::Newer : ConflictRule::Both),
              c);
    auto s = static_cast<Speed>(i);
    EXPECT_EQ(velm::ParseSpeed(velm::SpeedName(s), s == Speed::Full ? Speed::Low : Speed::Full), s);
  }
  for (int i = 0; i <= 4; ++i) {
    auto r = static_cast<Schedule>(i);
    EXPECT_EQ(velm::ParseSchedule(velm::ScheduleName(r), r == Schedule::Manual ? Schedule::Start : Schedule::Manual),
              r);
  }
}

// The literal texts matter: the round trip above would still pass if a name and its parser changed
// together, while settings saved with the old text would then be read as the fallback.
TEST(MirrorOptionsTest, PersistedTexts) {
  EXPECT_EQ(velm::DeleteModeName(DeleteMode::Permanent), L"permanent");
  EXPECT_EQ(velm::DeleteModeName(DeleteMode::Recycle), L"recycle");
  EXPECT_EQ(velm::DeleteModeName(DeleteMode::Versions), L"versions");
  EXPECT_EQ(velm::SyncModeName(SyncMode::Mirror), L"mirror");
  EXPECT_EQ(velm::SyncModeName(SyncMode::Update), L"update");
  EXPECT_EQ(velm::SyncModeName(SyncMode::TwoWay), L"twoway");
  EXPECT_EQ(velm::ConflictRuleName(ConflictRule::Newer), L"newer");
  EXPECT_EQ(velm::ConflictRuleName(ConflictRule::Source), L"source");
  EXPECT_EQ(velm::ConflictRuleName(ConflictRule::Both), L"both");
  EXPECT_EQ(velm::ScheduleName(Schedule::Continuous), L"continuous");
  EXPECT_EQ(velm::ScheduleName(Schedule::Interval), L"interval");
  EXPECT_EQ(velm::ScheduleName(Schedule::Daily), L"daily");
  EXPECT_EQ(velm::ScheduleName(Schedule::Start), L"start");
  EXPECT_EQ(velm::ScheduleName(Schedule::Manual), L"manual");
  EXPECT_EQ(velm::SpeedName(Speed::Low), L"low");
  EXPECT_EQ(velm::SpeedName(Speed::Normal), L"normal");
  EXPECT_EQ(velm::SpeedName(Speed::Full), L"full");
}

TEST(MirrorOptionsTest, OutOfRangeValuesGiveTheFixedTexts) {
  // The casts yield values without an enumerator, for which the name functions must still answer
  // with a fixed text. Schedule has its own list below because 3 is a real value there.
  for (int v : {-1, 3, 7, 1000}) {
    EXPECT_EQ(velm::DeleteModeName(static_cast<DeleteMode>(v)), L"permanent") << v;
    EXPECT_EQ(velm::SyncModeName(static_cast<SyncMode>(v)), L"mirror") << v;
    EXPECT_EQ(velm::ConflictRuleName(static_cast<ConflictRule>(v)), L"newer") << v;
    EXPECT_EQ(velm::SpeedName(static_cast<Speed>(v)), L"normal") << v;
  }
  for (int v : {-1, 5, 7}) EXPECT_EQ(velm::ScheduleName(static_cast<Schedule>(v)), L"continuous") << v;
}

// Text that is not an exact match returns the fallback: no trimming, no case folding, no prefixes.
TEST(MirrorOptionsTest, ParseIsExactAndCaseSensitive) {
  EXPECT_EQ(velm::ParseSyncMode(L"TwoWay", SyncMode::Mirror), SyncMode::Mirror);
  EXPECT_EQ(velm::ParseSyncMode(L"twoway", SyncMode::Mirror), SyncMode::TwoWay);
  EXPECT_EQ(velm::ParseSyncMode(L" twoway", SyncMode::Update), SyncMode::Update);
  EXPECT_EQ(velm::ParseSyncMode(L"twoway ", SyncMode::Update), SyncMode::Update);
  EXPECT_EQ(velm::ParseSchedule(L"", Schedule::Daily), Schedule::Daily);
  EXPECT_EQ(velm::ParseSchedule(L"dail", Schedule::Manual), Schedule::Manual);
  EXPECT_EQ(velm::ParseDeleteMode(L"Versions", DeleteMode::Recycle), DeleteMode::Recycle);
  // The text is five characters long, the last a NUL. A comparison that stops at the NUL would see
  // only the first four and accept it, so the length must count.
  EXPECT_EQ(velm::ParseConflictRule(std::wstring(L"both\0", 5), ConflictRule::Source), ConflictRule::Source);
  EXPECT_EQ(velm::ParseSpeed(L"LOW", Speed::Full), Speed::Full);
}

// --- defaults ----------------------------------------------------------------

TEST(MirrorOptionsTest, ClassDefaults) {
  // These values hold for options built directly. MakeDefaultMirrorOptions changes some of them:
  // dailyMinute is 120 (02:00) here but 1260 (21:00) there, and deleteExtra is off here but on
  // there.
  const MirrorOptions o;
  EXPECT_TRUE(o.excludes.empty());
  EXPECT_TRUE(o.includes.empty());
  EXPECT_FALSE(o.deleteExtra);
  EXPECT_EQ(o.batchDelayMs, 30000);
  EXPECT_EQ(o.deleteMode, DeleteMode::Permanent);
  EXPECT_EQ(o.keepDays, 30);
  EXPECT_EQ(o.keepCount, 0);
  EXPECT_EQ(o.guardMaxFiles, 100);
  EXPECT_EQ(o.guardPercent, 25);
  EXPECT_EQ(o.mode, SyncMode::Mirror);
  EXPECT_EQ(o.conflict, ConflictRule::Newer);
  EXPECT_EQ(o.run, Schedule::Continuous);
  EXPECT_EQ(o.intervalMin, 60);
  EXPECT_EQ(o.dailyMinute, 120);
  EXPECT_EQ(o.speed, Speed::Normal);
  EXPECT_EQ(o.bytesPerSecond, 0u);
  EXPECT_EQ(o.retryCount, 3);
  EXPECT_EQ(o.retryWaitMs, 10000);
  EXPECT_EQ(o.timeToleranceSec, 2);
  EXPECT_TRUE(o.stateFolder.empty());

  const MirrorPair p;
  EXPECT_TRUE(p.enabled);
  EXPECT_EQ(p.zipLevel, -1);
  // An optional in a condition tells whether it is set, not what it holds, so this proves that a
  // new pair overrides none of these; a deleteExtra set to false would already make it fail.
  EXPECT_FALSE(p.deleteExtra || p.deleteMode || p.excludes || p.includes || p.mode || p.conflict || p.run ||
               p.intervalMin || p.dailyMinute || p.speed);
}

// Sets an environment variable for one scope and restores the old value.

bool IsDir(const std::string& p) {
  struct stat st {};
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Neither level of the state home exists at first, so the missing parents have to be made along
// with the folder itself.
TEST(MirrorOptionsTest, DefaultStateFolderIsCreatedBelowStateHome) {
  kvtest::TempDir tmp;
  // Declared after tmp and so destroyed before it: the variable is restored before the directory
  // object goes.
  EnvGuard env("XDG_STATE_HOME", tmp.sub("not yet/there"));
  const std::wstring folder = velm::GetDefaultStateFolder();
  EXPECT_EQ(folder, tmp.wsub(L"not yet/there/Kelvaro/State"));
  EXPECT_TRUE(IsDir(tmp.sub("not yet/there/Kelvaro/State")));
  // Existing folder: same result, no harm.
  EXPECT_EQ(velm::GetDefaultStateFolder(), folder);
  EXPECT_TRUE(IsDir(tmp.sub("not yet/there/Kelvaro/State")));
}

// A plain file stands where the state home should be, so no folder can be made below it. The path
// is still returned, hence a caller cannot take the result as proof that the folder exists.
TEST(MirrorOptionsTest, DefaultStateFolderIsReturnedEvenWhenItCannotBeMade) {
  kvtest::TempDir tmp;
  kvtest::WriteBytes(tmp.sub("file"), "x");
  EnvGuard env("XDG_STATE_HOME", tmp.sub("file"));
  EXPECT_EQ(velm::GetDefaultStateFolder(), tmp.wsub(L"file/Kelvaro/State"));
  EXPECT_EQ(kvtest::ReadBytes(tmp.sub("file")), "x");
}

TEST(MirrorOptionsTest, UserFacingDefaults) {
  kvtest::TempDir tmp;
  EnvGuard env("XDG_STATE_HOME", tmp.path());
  // Making the defaults also creates the state folder, so the variable must be set before this
  // call or the test would write to the user's own state.
  const MirrorOptions d = velm::MakeDefaultMirrorOptions();
  EXPECT_TRUE(d.deleteExtra);
  EXPECT_EQ(d.deleteMode, DeleteMode::Versions);
  EXPECT_EQ(d.dailyMinute, 1260);
  EXPECT_EQ(d.stateFolder, tmp.wsub(L"Kelvaro/State"));
  EXPECT_TRUE(IsDir(tmp.sub("Kelvaro/State")));
  // Everything else as the class defaults.
  const MirrorOptions c;
  EXPECT_EQ(d.mode, c.mode);
  EXPECT_EQ(d.keepDays, c.keepDays);
  EXPECT_EQ(d.intervalMin, c.intervalMin);
  EXPECT_EQ(d.speed, c.speed);
  EXPECT_EQ(d.batchDelayMs, c.batchDelayMs);
  EXPECT_EQ(d.guardMaxFiles, c.guardMaxFiles);
}

// --- effective options ---------------------------------------------------------

struct MergeCase {
  const char* name;
  std::function<void(MirrorOptions&)> defaults;
  std::function<void(MirrorPair&)> pair;
  std::function<void(const MirrorOptions&)> check;
};

// The mode has the last word on deleteExtra: Update turns it off and TwoWay turns it on, whatever
// the override says, while Mirror keeps the given value. Low speed sets a rate only where the
// defaults have none, so 1000 bytes per second stays 1000. Range limits apply to overrides alone.
TEST(MirrorOptionsTest, EffectiveOptionsMerge) {
  const MergeCase cases[] = {
      {"no overrides: defaults pass, Mirror keeps deleteExtra",
       [](MirrorOptions& d) {
         d.deleteExtra = true;
         d.deleteMode = DeleteMode::Recycle;
         d.excludes = {L"*.tmp"};
       },
       [](MirrorPair&) {},
       [](const MirrorOptions& o) {
         EXPECT_TRUE(o.deleteExtra);
         EXPECT_EQ(o.deleteMode, DeleteMode::Recycle);
         EXPECT_EQ(o.excludes, (std::vector<std::wstring>{L"*.tmp"}));
         EXPECT_EQ(o.bytesPerSecond, 0u);
       }},
      {"deleteExtra and deleteMode overrides taken", [](MirrorOptions& d) { d.deleteExtra = true; },
       [](MirrorPair& p) {
         p.deleteExtra = false;
         p.deleteMode = DeleteMode::Versions;
       },
       [](const MirrorOptions& o) {
         EXPECT_FALSE(o.deleteExtra);
         EXPECT_EQ(o.deleteMode, DeleteMode::Versions);
       }},
      {"Update forces deleteExtra off over a true override", [](MirrorOptions& d) { d.deleteExtra = true; },
       [](MirrorPair& p) {
         p.mode = SyncMode::Update;
         p.deleteExtra = true;
       },
       [](const MirrorOptions& o) {
         EXPECT_EQ(o.mode, SyncMode::Update);
         EXPECT_FALSE(o.deleteExtra);
       }},
      {"Update from the defaults forces deleteExtra off too",
       [](MirrorOptions& d) {
         d.mode = SyncMode::Update;
         d.deleteExtra = true;
       },
       [](MirrorPair&) {}, [](const MirrorOptions& o) { EXPECT_FALSE(o.deleteExtra); }},
      {"TwoWay forces deleteExtra on over a false override", [](MirrorOptions&) {},
       [](MirrorPair& p) {
         p.mode = SyncMode::TwoWay;
         p.deleteExtra = false;
       },
       [](const MirrorOptions& o) {
         EXPECT_EQ(o.mode, SyncMode::TwoWay);
         EXPECT_TRUE(o.deleteExtra);
       }},
      {"Mirror override on TwoWay defaults keeps the override's deleteExtra",
       [](MirrorOptions& d) { d.mode = SyncMode::TwoWay; },
       [](MirrorPair& p) {
         // TwoWay from the defaults would force deleteExtra on; false comes through because the
         // rule looks at the merged mode, not at the default one.
         p.mode = SyncMode::Mirror;
         p.deleteExtra = false;
       },
       [](const MirrorOptions& o) {
         EXPECT_EQ(o.mode, SyncMode::Mirror);
         EXPECT_FALSE(o.deleteExtra);
       }},
      {"pattern overrides are parsed",
       [](MirrorOptions& d) {
         d.excludes = {L"*.tmp"};
         d.includes = {L"*.doc"};
       },
       [](MirrorPair& p) {
         p.excludes = L"./build/ \"a b\";*.o";
         p.includes = L"\\docs\\";
       },
       [](const MirrorOptions& o) {
         // Blanks and semicolons part the patterns, and quotes keep the blank inside one. The
         // leading ./ and the trailing slash of ./build/ are dropped.
         EXPECT_EQ(o.excludes, (std::vector<std::wstring>{L"build", L"a b", L"*.o"}));
         // Backslashes become slashes and the trailing one goes, but the leading one stays.
         EXPECT_EQ(o.includes, (std::vector<std::wstring>{L"/docs"}));
       }},
      {"empty excludes override clears the default list",
       [](MirrorOptions& d) {
         d.excludes = {L"*.tmp", L"cache"};
         d.includes = {L"*.doc"};
       },
       [](MirrorPair& p) { p.excludes = L""; },
       [](const MirrorOptions& o) {
         // An empty text is a set override and replaces the list; leaving excludes unset would
         // have kept both patterns.
         EXPECT_TRUE(o.excludes.empty());
         EXPECT_EQ(o.includes, (std::vector<std::wstring>{L"*.doc"}));
       }},
      {"conflict, run and speed overrides taken", [](MirrorOptions&) {},
       [](MirrorPair& p) {
         p.conflict = ConflictRule::Both;
         p.run = Schedule::Manual;
         p.speed = Speed::Full;
       },
       [](const MirrorOptions& o) {
         EXPECT_EQ(o.conflict, ConflictRule::Both);
         EXPECT_EQ(o.run, Schedule::Manual);
         EXPECT_EQ(o.speed, Speed::Full);
         EXPECT_EQ(o.bytesPerSecond, 0u);
       }},
      {"Low speed from the defaults limits to 5 MiB/s", [](MirrorOptions& d) { d.speed = Speed::Low; },
       [](MirrorPair&) {}, [](const MirrorOptions& o) { EXPECT_EQ(o.bytesPerSecond, 5242880u); }},
      {"Low speed override limits to 5 MiB/s", [](MirrorOptions&) {}, [](MirrorPair& p) { p.speed = Speed::Low; },
       [](const MirrorOptions& o) {
         EXPECT_EQ(o.speed, Speed::Low);
         // 5 MiB is 5 * 1024 * 1024 = 5242880 bytes. The rate follows the merged speed, so a
         // Normal override on Low defaults leaves it at 0.
         EXPECT_EQ(o.bytesPerSecond, 5242880u);
       }},
      {"Normal override on Low defaults: no limit", [](MirrorOptions& d) { d.speed = Speed::Low; },
       [](MirrorPair& p) { p.speed = Speed::Normal; }, [](const MirrorOptions& o) { EXPECT_EQ(o.bytesPerSecond, 0u); }},
      {"a rate from the defaults is never changed", [](MirrorOptions& d) { d.bytesPerSecond = 1000; },
       [](MirrorPair& p) { p.speed = Speed::Low; }, [](const MirrorOptions& o) { EXPECT_EQ(o.bytesPerSecond, 1000u); }},
      {"intervalMin override 0 gives 1", [](MirrorOptions&) {}, [](MirrorPair& p) { p.intervalMin = 0; },
       [](const MirrorOptions& o) { EXPECT_EQ(o.intervalMin, 1); }},
      {"intervalMin override -5 gives 1", [](MirrorOptions&) {}, [](MirrorPair& p) { p.intervalMin = -5; },
       [](const MirrorOptions& o) { EXPECT_EQ(o.intervalMin, 1); }},
      {"intervalMin override 15 taken", [](MirrorOptions&) {}, [](MirrorPair& p) { p.intervalMin = 15; },
       [](const MirrorOptions& o) { EXPECT_EQ(o.intervalMin, 15); }},
      {"dailyMinute override 2000 gives 1439", [](MirrorOptions&) {}, [](MirrorPair& p) { p.dailyMinute = 2000; },
       [](const MirrorOptions& o) { EXPECT_EQ(o.dailyMinute, 1439); }},
      {"dailyMinute override -3 gives 0", [](MirrorOptions&) {}, [](MirrorPair& p) { p.dailyMinute = -3; },
       [](const MirrorOptions& o) { EXPECT_EQ(o.dailyMinute, 0); }},
      {"dailyMinute override 1439 stays", [](MirrorOptions&) {}, [](MirrorPair& p) { p.dailyMinute = 1439; },
       [](const MirrorOptions& o) { EXPECT_EQ(o.dailyMinute, 1439); }},
      {"out-of-range values in the defaults pass unchanged",
       [](MirrorOptions& d) {
         // Neither value is brought into range by the merge, unlike the same numbers as overrides
         // (-5 gives 1, 2000 gives 1439). Code that reads merged options has to limit them itself,
         // as NextRunTime does by counting minute 2000 as 23:59.
         d.intervalMin = -5;
         d.dailyMinute = 2000;
       },
       [](MirrorPair&) {},
       [](const MirrorOptions& o) {
         EXPECT_EQ(o.intervalMin, -5);
         EXPECT_EQ(o.dailyMinute, 2000);
       }},
      {"options without an override and the unstored fields come from the defaults",
       [](MirrorOptions& d) {
         // batchDelayMs 5 and retryCount 0 differ from the class defaults 30000 and 3, so a field
         // lost in the merge shows up instead of passing by chance.
         d.stateFolder = L"/state";
         d.batchDelayMs = 5;
         d.guardMaxFiles = 7;
         d.useVss = true;
         d.minSize = 9;
         d.retryCount = 0;
         d.keepCount = 4;
       },
       [](MirrorPair& p) {
         p.archiveToZip = true;
         p.zipLevel = 9;
         p.src = L"/a";
         p.dst = L"/b";
       },
       [](const MirrorOptions& o) {
         EXPECT_EQ(o.stateFolder, L"/state");
         EXPECT_EQ(o.batchDelayMs, 5);
         EXPECT_EQ(o.guardMaxFiles, 7);
         EXPECT_TRUE(o.useVss);
         EXPECT_EQ(o.minSize, 9u);
         EXPECT_EQ(o.retryCount, 0);
         EXPECT_EQ(o.keepCount, 4);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // New objects for each case keep its changes from reaching the next one.
    MirrorOptions d;
    c.defaults(d);
    MirrorPair p;
    c.pair(p);
    c.check(velm::EffectiveOptions(d, p));
  }
}

// --- pair equality -------------------------------------------------------------

TEST(MirrorOptionsTest, PairEquality) {
  MirrorPair base;
  base.src = L"/home/u/Docs";
  base.dst = L"/media/usb/Docs";
  base.zipPassword = L"secret";
  EXPECT_TRUE(base == MirrorPair(base));

  // Each entry changes one field of a copy. Setting an override to the value it would have by
  // default still counts as a difference, since a set optional never equals an unset one; such a
  // pair would also keep its value if the defaults changed. Paths are compared as plain text, so
  // case and a trailing slash matter.
  const std::pair<const char*, std::function<void(MirrorPair&)>> changes[] = {
      {"src case", [](MirrorPair& p) { p.src = L"/home/u/docs"; }},
      {"dst trailing slash", [](MirrorPair& p) { p.dst += L"/"; }},
      {"enabled", [](MirrorPair& p) { p.enabled = false; }},
      {"deleteExtra set to the default value", [](MirrorPair& p) { p.deleteExtra = false; }},
      {"deleteMode set", [](MirrorPair& p) { p.deleteMode = DeleteMode::Permanent; }},
      {"excludes set empty", [](MirrorPair& p) { p.excludes = L""; }},
      {"includes set", [](MirrorPair& p) { p.includes = L"*"; }},
      {"mode set", [](MirrorPair& p) { p.mode = SyncMode::Mirror; }},
      {"conflict set", [](MirrorPair& p) { p.conflict = ConflictRule::Newer; }},
      {"run set", [](MirrorPair& p) { p.run = Schedule::Continuous; }},
      {"intervalMin set", [](MirrorPair& p) { p.intervalMin = 60; }},
      {"dailyMinute set", [](MirrorPair& p) { p.dailyMinute = 120; }},
      {"speed set", [](MirrorPair& p) { p.speed = Speed::Normal; }},
      {"archiveToZip", [](MirrorPair& p) { p.archiveToZip = true; }},
      {"zipLevel", [](MirrorPair& p) { p.zipLevel = 0; }},
      {"zipPassword", [](MirrorPair& p) { p.zipPassword = L"Secret"; }},
      {"saveZipPassword", [](MirrorPair& p) { p.saveZipPassword = true; }},
      {"zipTimestamp", [](MirrorPair& p) { p.zipTimestamp = true; }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    MirrorPair other = base;
    change(other);
    EXPECT_FALSE(base == other);
    EXPECT_FALSE(other == base);
  }

  // Both set to equal values is equal; set to different values is not.
  MirrorPair a = base, b = base;
  // Two set optionals compare by what they hold, so separate assignments of equal values keep the
  // pairs equal, while 5 against 6 minutes does not.
  a.excludes = L"*.tmp";
  b.excludes = L"*.tmp";
  a.intervalMin = 5;
  b.intervalMin = 5;
  EXPECT_TRUE(a == b);
  b.intervalMin = 6;
  EXPECT_FALSE(a == b);
}

TEST(MirrorOptionsTest, BackupJobDefaultsAndCopies) {
  velm::BackupJob job;
  EXPECT_TRUE(job.name.IsEmpty());
  // A new job holds a pair equal to a default one, so it brings no overrides of its own.
  EXPECT_TRUE(job.pair == MirrorPair());
  job.name = L"Fotos";
  job.pair.src = L"/home/u/Bilder";
  job.pair.speed = Speed::Low;
  // The copy has to carry the override inside the pair as well as the name and the source folder.
  const velm::BackupJob copy = job;
  EXPECT_EQ(copy.name, CString(L"Fotos"));
  EXPECT_TRUE(copy.pair == job.pair);
}

}  // namespace
