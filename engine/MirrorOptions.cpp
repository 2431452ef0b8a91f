/*
 * Turns backup settings between text and enum values, merges them per backup, and keeps numbers
 * within range. The name and parse functions share one table per enum, so a name written by one is
 * read back by the other as the same value. EffectiveOptions lays a backup's own settings over the
 * defaults, while the LimitToValidRanges overloads correct either set in place and report whether
 * anything changed. Building the default options also touches the disk, because finding the state
 * folder tries to create it.
 */
#include "engine/MirrorOptions.h"

#include <algorithm>
#include <climits>

#include "engine/Patterns.h"
#include "platform/os/Files.h"
#include "platform/os/KnownFolders.h"

namespace velm {

namespace {

// The enum's numeric value is the table index, so a table must keep its enum's order. A value
// outside the table gives the first name instead of reading past the end.
template <typename E, size_t N>
std::wstring NameOf(E value, const wchar_t* const (&names)[N]) {
  const auto i = static_cast<std::int32_t>(value);
  return names[(i >= 0 && static_cast<size_t>(i) < N) ? i : 0];
}

// Matching is exact, case included: "Mirror" is not "mirror" and gives the fallback.
template <typename E, size_t N>
E ParseOf(std::wstring_view text, E fallback, const wchar_t* const (&names)[N]) {
  for (size_t i = 0; i < N; ++i)
    if (text == names[i]) return static_cast<E>(i);
  return fallback;
}

const wchar_t* const kDeleteModeNames[] = {L"permanent", L"recycle", L"versions"};
const wchar_t* const kSyncModeNames[] = {L"mirror", L"update", L"twoway"};
const wchar_t* const kConflictRuleNames[] = {L"newer", L"source", L"both"};
const wchar_t* const kScheduleNames[] = {L"continuous", L"interval", L"daily", L"start", L"manual"};
const wchar_t* const kSpeedNames[] = {L"low", L"normal", L"full"};

std::wstring JoinPath(std::wstring base, std::wstring_view rest) {
  if (base.empty() || base.back() != L'/') base += L'/';
  base += rest;
  return base;
}

}  // namespace

std::wstring DeleteModeName(DeleteMode value) { return NameOf(value, kDeleteModeNames); }
std::wstring SyncModeName(SyncMode value) { return NameOf(value, kSyncModeNames); }
std::wstring ConflictRuleName(ConflictRule value) { return NameOf(value, kConflictRuleNames); }
std::wstring ScheduleName(Schedule value) { return NameOf(value, kScheduleNames); }

// An unknown value reads as normal here; through NameOf it would become "low", the first entry of
// the table.
std::wstring SpeedName(Speed value) {
  switch (value) {
    case Speed::Low:
      return L"low";
    case Speed::Full:
      return L"full";
    default:
      return L"normal";
  }
}

DeleteMode ParseDeleteMode(std::wstring_view text, DeleteMode fallback) {
  return ParseOf(text, fallback, kDeleteModeNames);
}
SyncMode ParseSyncMode(std::wstring_view text, SyncMode fallback) { return ParseOf(text, fallback, kSyncModeNames); }
ConflictRule ParseConflictRule(std::wstring_view text, ConflictRule fallback) {
  return ParseOf(text, fallback, kConflictRuleNames);
}
Schedule ParseSchedule(std::wstring_view text, Schedule fallback) { return ParseOf(text, fallback, kScheduleNames); }
Speed ParseSpeed(std::wstring_view text, Speed fallback) { return ParseOf(text, fallback, kSpeedNames); }

// A field the backup leaves unset keeps the default. The steps that depend on speed and mode come
// after those are merged, so they see the final values.
MirrorOptions EffectiveOptions(const MirrorOptions& defaults, const MirrorPair& pair) {
  MirrorOptions o = defaults;
  if (pair.deleteExtra) o.deleteExtra = *pair.deleteExtra;
  if (pair.deleteMode) o.deleteMode = *pair.deleteMode;
  if (pair.excludes) o.excludes = ParsePatternList(*pair.excludes);
  if (pair.includes) o.includes = ParsePatternList(*pair.includes);
  if (pair.mode) o.mode = *pair.mode;
  if (pair.conflict) o.conflict = *pair.conflict;
  if (pair.run) o.run = *pair.run;
  if (pair.speed) o.speed = *pair.speed;
  // A limit already set in the defaults wins, even over a backup's Low speed; only 0 is replaced.
  if (o.bytesPerSecond == 0 && o.speed == Speed::Low) o.bytesPerSecond = kLowSpeedBytesPerSecond;
  if (pair.intervalMin) o.intervalMin = std::max<std::int32_t>(*pair.intervalMin, 1);
  if (pair.dailyMinute) o.dailyMinute = std::clamp<std::int32_t>(*pair.dailyMinute, 0, 1439);
  // The mode overrules deleteExtra, even one set by the backup itself: Update never deletes
  // extras, TwoWay always does.
  if (o.mode == SyncMode::Update) o.deleteExtra = false;
  if (o.mode == SyncMode::TwoWay) o.deleteExtra = true;
  return o;
}

namespace {

// Sets changed but never clears it, so one flag collects the result of many calls.
template <typename T>
void Limit(T& value, T low, T high, bool& changed) {
  const T limited = std::clamp(value, low, high);
  if (limited != value) {
    value = limited;
    changed = true;
  }
}

constexpr std::int32_t kMaxInt = INT32_MAX;
constexpr std::int32_t kMaxRetryWaitMs = 2147483000;
constexpr std::int32_t kLastMinuteOfDay = 1439;

}  // namespace

bool LimitToValidRanges(MirrorOptions& o) {
  bool changed = false;
  Limit(o.keepDays, 0, kMaxInt, changed);
  Limit(o.keepCount, 0, kMaxInt, changed);
  Limit(o.guardMaxFiles, 0, kMaxInt, changed);
  Limit(o.guardPercent, 0, 100, changed);
  Limit(o.olderThanDays, 0, kMaxInt, changed);
  Limit(o.newerThanDays, 0, kMaxInt, changed);
  Limit(o.intervalMin, 1, kMaxInt, changed);
  Limit(o.dailyMinute, 0, kLastMinuteOfDay, changed);
  Limit(o.retryCount, 0, kMaxInt, changed);
  Limit(o.retryWaitMs, 0, kMaxRetryWaitMs, changed);
  Limit(o.timeToleranceSec, 0, kMaxInt, changed);
  return changed;
}

// Unset values stay unset and go on following the defaults.
bool LimitToValidRanges(MirrorPair& p) {
  bool changed = false;
  if (p.intervalMin) Limit(*p.intervalMin, 1, kMaxInt, changed);
  if (p.dailyMinute) Limit(*p.dailyMinute, 0, kLastMinuteOfDay, changed);
  // An invalid level falls back to -1 rather than to the nearest bound: 12 becomes -1, not 9.
  if (p.zipLevel < -1 || p.zipLevel > 9) {
    p.zipLevel = -1;
    changed = true;
  }
  return changed;
}

MirrorOptions MakeDefaultMirrorOptions() {
  MirrorOptions o;
  o.deleteExtra = true;
  o.deleteMode = DeleteMode::Versions;
  // Minutes since midnight: 1260 / 60 = 21, so 21:00.
  o.dailyMinute = 1260;
  o.stateFolder = GetDefaultStateFolder();
  return o;
}

std::wstring GetDefaultStateFolder() {
  std::wstring base = kv::os::StateHome();
  // Without a state home the temporary folder serves as the base.
  if (base.empty()) base = kv::os::TempFolder();
  const std::wstring own = JoinPath(std::move(base), L"Kelvaro");
  std::wstring folder = JoinPath(own, L"State");
  // Only the user may see what is backed up, also in folders an older
  // version made open to all. A folder that cannot be made is reported by
  // the first write into it.
  (void)kv::os::CreatePrivateFolderTree(folder, own);
  return folder;
}

}  // namespace velm
