#pragma once
// The records that describe a backup: every option (MirrorOptions), one folder
// pair with its per-backup overrides and ZIP settings (MirrorPair), and the
// merge of both into the options a run works with (EffectiveOptions).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velm {

// 32-bit values; the names are the configuration's vocabulary, compared exactly.
enum class DeleteMode : std::int32_t { Permanent = 0, Recycle = 1, Versions = 2 };
enum class SyncMode : std::int32_t { Mirror = 0, Update = 1, TwoWay = 2 };
enum class ConflictRule : std::int32_t { Newer = 0, Source = 1, Both = 2 };
enum class Schedule : std::int32_t { Continuous = 0, Interval = 1, Daily = 2, Start = 3, Manual = 4 };
enum class Speed : std::int32_t { Low = 0, Normal = 1, Full = 2 };

// Value to text. A value outside the enumeration gives the text of value 0,
// except SpeedName, which gives "normal" for anything but Low and Full.
std::wstring DeleteModeName(DeleteMode value);
std::wstring SyncModeName(SyncMode value);
std::wstring ConflictRuleName(ConflictRule value);
std::wstring ScheduleName(Schedule value);
std::wstring SpeedName(Speed value);

// Text to value: exact, case-sensitive match; anything else gives `fallback`.
DeleteMode ParseDeleteMode(std::wstring_view text, DeleteMode fallback);
SyncMode ParseSyncMode(std::wstring_view text, SyncMode fallback);
ConflictRule ParseConflictRule(std::wstring_view text, ConflictRule fallback);
Schedule ParseSchedule(std::wstring_view text, Schedule fallback);
Speed ParseSpeed(std::wstring_view text, Speed fallback);

// Copy-rate limit that the Low speed sets when the defaults set none.
inline constexpr std::uint64_t kLowSpeedBytesPerSecond = 5ull * 1024 * 1024;

struct MirrorOptions {
  std::vector<std::wstring> excludes;  // parsed patterns
  bool deleteExtra = false;
  std::int32_t batchDelayMs = 30000;  // not stored
  DeleteMode deleteMode = DeleteMode::Permanent;
  std::int32_t keepDays = 30;        // <= 0: no age limit
  std::int32_t keepCount = 0;        // <= 0: no count limit
  std::int32_t guardMaxFiles = 100;  // 0: off
  std::int32_t guardPercent = 25;    // 0: off
  SyncMode mode = SyncMode::Mirror;
  ConflictRule conflict = ConflictRule::Newer;
  std::vector<std::wstring> includes;  // parsed patterns; empty: all files
  std::uint64_t minSize = 0;           // 0: no lower bound
  std::uint64_t maxSize = 0;           // 0: no upper bound
  std::int32_t olderThanDays = 0;
  std::int32_t newerThanDays = 0;
  bool skipHidden = false;
  bool skipSystem = false;
  Schedule run = Schedule::Continuous;
  std::int32_t intervalMin = 60;
  std::int32_t dailyMinute = 120;  // minute of the day, 0..1439
  bool notOnBattery = false;
  Speed speed = Speed::Normal;
  std::uint64_t bytesPerSecond = 0;  // not stored; 0: unlimited
  std::int32_t retryCount = 3;
  std::int32_t retryWaitMs = 10000;
  std::int32_t timeToleranceSec = 2;
  bool ignoreDstShift = false;
  bool verifyHash = false;
  bool compareHash = false;
  bool copyAcl = false;
  bool useVss = false;
  std::wstring stateFolder;  // not stored
};

// One backup's folder pair. An override that is set counts even when it
// equals the default.
struct MirrorPair {
  std::wstring src;
  std::wstring dst;
  bool enabled = true;
  std::optional<bool> deleteExtra;
  std::optional<DeleteMode> deleteMode;
  std::optional<std::wstring> excludes;  // raw pattern text
  std::optional<std::wstring> includes;  // raw pattern text
  std::optional<SyncMode> mode;
  std::optional<ConflictRule> conflict;
  std::optional<Schedule> run;
  std::optional<std::int32_t> intervalMin;
  std::optional<std::int32_t> dailyMinute;
  std::optional<Speed> speed;
  bool archiveToZip = false;
  std::int32_t zipLevel = -1;  // -1: compressor's default, 0: store
  std::wstring zipPassword;    // plain text in memory
  bool saveZipPassword = false;
  bool zipTimestamp = false;
  // The archive is to be encrypted. Kept apart from the password, which is
  // not always known: one that was not saved, or that the secret store did
  // not give back, must not turn the next archive into a readable one.
  bool zipEncrypt = false;
  // The user agreed to keep the password in the project file's reversible
  // form, where no secret store answers.
  bool zipPasswordInFile = false;
  // The backup's key in the desktop's secret store when its password is
  // saved there; empty otherwise.
  std::wstring zipPasswordKey;

  // Every field, texts exactly (case-sensitive, no path normalisation).
  bool operator==(const MirrorPair& other) const = default;
};

// The pair's archive is to be encrypted: asked for, or a password is set.
inline bool WantsZipPassword(const MirrorPair& pair) { return pair.zipEncrypt || !pair.zipPassword.empty(); }

// A ZIP backup that is to be encrypted but whose password is not known; it
// must not run, or it would write an archive anyone can read.
inline bool ZipPasswordMissing(const MirrorPair& pair) {
  return pair.archiveToZip && pair.zipEncrypt && pair.zipPassword.empty();
}

// The defaults with one pair's overrides applied; intervalMin and dailyMinute
// overrides are clamped, the Low speed sets a rate limit, Update forces
// deleteExtra off and TwoWay forces it on.
MirrorOptions EffectiveOptions(const MirrorOptions& defaults, const MirrorPair& pair);

// Brings every number into the range that the options' fields take when
// typed: counts, days and limits not below 0, guardPercent 0..100,
// intervalMin at least 1, dailyMinute 0..1439, retryWaitMs 0..2147483000;
// of a pair its interval and daily-minute overrides alike and zipLevel
// -1..9 (else -1, the compressor's default). True when a value was changed.
bool LimitToValidRanges(MirrorOptions& options);
bool LimitToValidRanges(MirrorPair& pair);

// The options a new project starts from; creates the default state folder.
MirrorOptions MakeDefaultMirrorOptions();

// $XDG_STATE_HOME/Kelvaro/State, or below the temporary folder when there is
// no state home; created with its parents when missing. Computed on every call.
std::wstring GetDefaultStateFolder();

}  // namespace velm
