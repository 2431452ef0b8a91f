/*
 * Turns a backup configuration, the defaults and a list of jobs, into XML elements or a binary
 * archive block, and reads both back. XML is found by attribute name, so a missing attribute keeps
 * the value already there; the binary block has no names, so StoreBlock and LoadBlock must handle
 * the fields in the same order, with a version number deciding which later fields are present.
 * Both readers start from MakeDefaultMirrorOptions, put its values in place of unknown enumeration
 * values, and pass the result through LimitToValidRanges, noting what that changed. ZIP passwords
 * go through ScramblePassword and UnscramblePassword in both forms.
 */
#include "engine/MirrorConfig.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>

#include "engine/PatternText.h"
#include "engine/Patterns.h"
#include "platform/mfc/Exceptions.h"
#include "platform/os/Encoding.h"
#include "platform/os/SettingsStore.h"

namespace velm {

namespace {

using tinyxml2::XMLElement;
using tinyxml2::XMLNode;

// The program's own key of the "v1:" scramble, with which every existing
// file was written. An installation may set its own (see ScrambleKeyFrom);
// changing it makes the passwords stored before unreadable.
constexpr ScrambleKeyBytes kDefaultScrambleKey = {0x4B, 0x76, 0x1D, 0xA3, 0x5E, 0x92, 0x37, 0xC8};

// The settings are read at the first call only, and the key then stays for the life of the
// process. Writing and reading passwords both use it, so a setting changed while the program runs
// cannot split them between two keys.
const ScrambleKeyBytes& ScrambleKey() {
  static const ScrambleKeyBytes key = ScrambleKeyFrom(kv::os::SettingsStore(kv::os::SettingsStore::DefaultPath()));
  return key;
}

// Number of values of each enumeration (0 .. count-1).
constexpr std::int32_t kDeleteModeCount = 3;
// A new enumerator needs its count raised here: otherwise the writers save it as the user-facing
// default, and the binary reader replaces it in the same way.
constexpr std::int32_t kSyncModeCount = 3;
constexpr std::int32_t kConflictRuleCount = 3;
constexpr std::int32_t kScheduleCount = 5;
constexpr std::int32_t kSpeedCount = 3;

// The smallest job of each version in bytes: three empty 8-bit strings, the
// enabled byte and ten unset optionals; from version 2 the ZIP byte, level,
// password flag and an empty password; from version 3 the time-stamp byte;
// from version 5 the encryption byte and an empty key.
std::uint64_t MinJobBytes(std::int32_t version) {
  // Gives 14 bytes for version 1, 21 for 2, 22 for 3 and 4, and 24 from 5; version 4 added a field
  // to the defaults only. Ten jobs of version 5 thus need at least 240 bytes. The result must stay
  // a lower bound, because LoadBlock demands this much data before it reads the jobs: a figure too
  // high would refuse good files.
  std::uint64_t n = 3 + 1 + 10;
  if (version >= 2) n += 1 + 4 + 1 + 1;
  if (version >= 3) n += 1;
  if (version >= 5) n += 1 + 1;
  return n;
}

// A value this program does not know is replaced by the user-facing default.
template <typename E>
E KnownOr(E value, std::int32_t count, E fallback) {
  // Compared as a signed number, so negative values are caught too: with a count of 3, the value 2
  // is kept, while 3 and -1 give the fallback.
  const auto raw = static_cast<std::int32_t>(value);
  return (raw >= 0 && raw < count) ? value : fallback;
}

// The user-facing defaults, for the writers' fallbacks: taken once, so that
// saving does not create the state folder each time; the enumeration
// defaults do not depend on the environment.
const MirrorOptions& UserDefaultsForWriting() {
  static const MirrorOptions user = MakeDefaultMirrorOptions();
  return user;
}

// ---- XML -------------------------------------------------------------------

const char* BoolText(bool value) { return value ? "1" : "0"; }

// tinyxml2 copies the text into the attribute, so the temporary UTF-8 string may go at the end of
// the statement.
void SetTextAttribute(XMLElement* element, const char* name, const std::wstring& text) {
  element->SetAttribute(name, kv::os::ToUtf8(text).c_str());
}

// Folds only A to Z, so the result does not depend on the locale. The loop ends with the shorter
// text, and the last comparison then tells a full match from a prefix: "tru" against "true"
// compares the terminator with 'e' and fails.
bool EqualsNoCaseAscii(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    char ca = *a, cb = *b;
    if (ca >= 'A' && ca <= 'Z') ca = static_cast<char>(ca - 'A' + 'a');
    if (cb >= 'A' && cb <= 'Z') cb = static_cast<char>(cb - 'A' + 'a');
    if (ca != cb) return false;
  }
  return *a == *b;
}

// A missing attribute keeps the value, but one that is present always sets it: "1", "yes" and
// "TRUE" give true, and anything else, such as "0", "t" or an empty text, gives false. Only the
// first character counts for '1' and 'y'.
void ReadBool(const XMLElement* element, const char* name, bool& value) {
  const char* v = element->Attribute(name);
  if (!v) return;
  value = v[0] == '1' || v[0] == 'Y' || v[0] == 'y' || EqualsNoCaseAscii(v, "true");
}

// As "%d" scans: white space, an optional sign, digits up to the first other
// character. Without digits the value stays; beyond 32 bits it is clamped.
void ReadInt(const XMLElement* element, const char* name, std::int32_t& value) {
  const char* v = element->Attribute(name);
  if (!v) return;
  char* end = nullptr;
  // Read in a wider type so that the clamping below can see the overflow: "5000000000" becomes
  // 2147483647. Digits beyond even that type make strtoll return its own limit, which is clamped
  // in the same way.
  const long long n = std::strtoll(v, &end, 10);
  if (end == v) return;
  if (n < INT32_MIN)
    value = INT32_MIN;
  else if (n > INT32_MAX)
    value = INT32_MAX;
  else
    value = static_cast<std::int32_t>(n);
}

// The C library's unsigned conversion: no digits give 0, overflow the largest
// value; an empty text leaves the size.
void ReadSize(const XMLElement* element, const char* name, std::uint64_t& value) {
  const char* v = element->Attribute(name);
  if (!v || !*v) return;
  value = std::strtoull(v, nullptr, 10);
}

// An attribute that is present but empty clears the value; only a missing one leaves it.
void ReadText(const XMLElement* element, const char* name, std::wstring& value) {
  if (const char* v = element->Attribute(name)) value = Utf8ToWide(v);
}

void ReadText(const XMLElement* element, const char* name, CString& value) {
  if (const char* v = element->Attribute(name)) value = CString(Utf8ToWide(v));
}

// Two different defaults are at work: a missing attribute keeps what value already holds, while a
// text that is present goes to parse together with fallback, the value for a name it does not
// know.
template <typename E, typename Parse>
void ReadEnum(const XMLElement* element, const char* name, E& value, E fallback, Parse parse) {
  if (const char* v = element->Attribute(name)) value = parse(Utf8ToWide(v), fallback);
}

// The attribute's presence alone makes the override: an unknown name still sets the optional, and
// only a missing attribute leaves it unset.
template <typename E, typename Parse>
void ReadOptionalEnum(const XMLElement* element, const char* name, std::optional<E>& value, E fallback, Parse parse) {
  if (const char* v = element->Attribute(name)) value = parse(Utf8ToWide(v), fallback);
}

// Writes every field, also when it equals the built-in default, so that a later change of those
// defaults does not alter a saved configuration. The attribute names must match those in
// ReadDefaultsXml, where a name that is not found is passed over without an error.
void WriteDefaultsXml(XMLElement* d, const MirrorOptions& o, const MirrorOptions& user) {
  SetTextAttribute(d, "excludes", PatternListToText(o.excludes));
  SetTextAttribute(d, "includes", PatternListToText(o.includes));
  d->SetAttribute("deleteExtra", BoolText(o.deleteExtra));
  SetTextAttribute(d, "deleteMode", DeleteModeName(KnownOr(o.deleteMode, kDeleteModeCount, user.deleteMode)));
  d->SetAttribute("keepDays", o.keepDays);
  d->SetAttribute("keepCount", o.keepCount);
  d->SetAttribute("guardMaxFiles", o.guardMaxFiles);
  d->SetAttribute("guardPercent", o.guardPercent);
  SetTextAttribute(d, "mode", SyncModeName(KnownOr(o.mode, kSyncModeCount, user.mode)));
  SetTextAttribute(d, "conflict", ConflictRuleName(KnownOr(o.conflict, kConflictRuleCount, user.conflict)));
  SetUInt64Attribute(d, "minSize", o.minSize);
  SetUInt64Attribute(d, "maxSize", o.maxSize);
  d->SetAttribute("olderThanDays", o.olderThanDays);
  d->SetAttribute("newerThanDays", o.newerThanDays);
  d->SetAttribute("skipHidden", BoolText(o.skipHidden));
  d->SetAttribute("skipSystem", BoolText(o.skipSystem));
  SetTextAttribute(d, "run", ScheduleName(KnownOr(o.run, kScheduleCount, user.run)));
  d->SetAttribute("intervalMin", o.intervalMin);
  d->SetAttribute("dailyMinute", o.dailyMinute);
  d->SetAttribute("notOnBattery", BoolText(o.notOnBattery));
  SetTextAttribute(d, "speed", SpeedName(KnownOr(o.speed, kSpeedCount, user.speed)));
  d->SetAttribute("retryCount", o.retryCount);
  d->SetAttribute("retryWaitMs", o.retryWaitMs);
  d->SetAttribute("timeToleranceSec", o.timeToleranceSec);
  d->SetAttribute("ignoreDstShift", BoolText(o.ignoreDstShift));
  d->SetAttribute("verifyHash", BoolText(o.verifyHash));
  d->SetAttribute("compareHash", BoolText(o.compareHash));
  d->SetAttribute("copyAcl", BoolText(o.copyAcl));
  d->SetAttribute("useVss", BoolText(o.useVss));
}

// An override is written only when it is set, because ReadPairXml takes the mere presence of the
// attribute as an override. Writing an unset one with some default value would cut the job off
// from later changes to the defaults.
void WritePairXml(XMLElement* e, const BackupJob& job, const MirrorOptions& user) {
  const MirrorPair& p = job.pair;
  SetTextAttribute(e, "name", job.name.GetStdString());
  SetTextAttribute(e, "src", p.src);
  SetTextAttribute(e, "dst", p.dst);
  e->SetAttribute("enabled", BoolText(p.enabled));
  if (p.deleteExtra) e->SetAttribute("deleteExtra", BoolText(*p.deleteExtra));
  if (p.deleteMode)
    SetTextAttribute(e, "deleteMode", DeleteModeName(KnownOr(*p.deleteMode, kDeleteModeCount, user.deleteMode)));
  if (p.excludes) SetTextAttribute(e, "excludes", *p.excludes);
  if (p.includes) SetTextAttribute(e, "includes", *p.includes);
  if (p.mode) SetTextAttribute(e, "mode", SyncModeName(KnownOr(*p.mode, kSyncModeCount, user.mode)));
  if (p.conflict)
    SetTextAttribute(e, "conflict", ConflictRuleName(KnownOr(*p.conflict, kConflictRuleCount, user.conflict)));
  if (p.run) SetTextAttribute(e, "run", ScheduleName(KnownOr(*p.run, kScheduleCount, user.run)));
  if (p.intervalMin) e->SetAttribute("intervalMin", *p.intervalMin);
  if (p.dailyMinute) e->SetAttribute("dailyMinute", *p.dailyMinute);
  if (p.speed) SetTextAttribute(e, "speed", SpeedName(KnownOr(*p.speed, kSpeedCount, user.speed)));
  if (p.archiveToZip) e->SetAttribute("archiveToZip", "1");
  // A level of -1 is left out, and the reader then keeps the level a new pair starts with.
  if (p.zipLevel != -1) e->SetAttribute("zipLevel", p.zipLevel);
  // With a key for the secret store, only that key is written and the password stays out of the
  // file, even if one is in memory. Without a key the scrambled password is written, provided it
  // belongs in the file. If neither applies, the flag stands alone, and the job is read back as
  // wanting a saved password but having none.
  if (p.saveZipPassword) {
    e->SetAttribute("saveZipPassword", "1");
    if (!p.zipPasswordKey.empty())
      SetTextAttribute(e, "zipPasswordKeyring", p.zipPasswordKey);
    else if (p.zipPasswordInFile && !p.zipPassword.empty())
      SetTextAttribute(e, "zipPassword", ScramblePassword(p.zipPassword));
  }
  if (p.zipTimestamp) e->SetAttribute("zipTimestamp", "1");
  // Kept apart from the password, so that a job whose password is not in the file is still read
  // back as an encrypted one.
  if (WantsZipPassword(p)) e->SetAttribute("zipEncrypt", "1");
}

// The caller must fill o with defaults first, since missing attributes leave its fields alone. A
// missing "excludes" therefore keeps the default patterns, while an empty one replaces them with
// whatever ParsePatternList makes of an empty text.
void ReadDefaultsXml(const XMLElement* d, MirrorOptions& o, const MirrorOptions& user) {
  if (const char* v = d->Attribute("excludes")) o.excludes = ParsePatternList(Utf8ToWide(v));
  if (const char* v = d->Attribute("includes")) o.includes = ParsePatternList(Utf8ToWide(v));
  ReadBool(d, "deleteExtra", o.deleteExtra);
  ReadEnum(d, "deleteMode", o.deleteMode, user.deleteMode, ParseDeleteMode);
  ReadInt(d, "keepDays", o.keepDays);
  ReadInt(d, "keepCount", o.keepCount);
  ReadInt(d, "guardMaxFiles", o.guardMaxFiles);
  ReadInt(d, "guardPercent", o.guardPercent);
  ReadEnum(d, "mode", o.mode, user.mode, ParseSyncMode);
  ReadEnum(d, "conflict", o.conflict, user.conflict, ParseConflictRule);
  ReadSize(d, "minSize", o.minSize);
  ReadSize(d, "maxSize", o.maxSize);
  ReadInt(d, "olderThanDays", o.olderThanDays);
  ReadInt(d, "newerThanDays", o.newerThanDays);
  ReadBool(d, "skipHidden", o.skipHidden);
  ReadBool(d, "skipSystem", o.skipSystem);
  ReadEnum(d, "run", o.run, user.run, ParseSchedule);
  ReadInt(d, "intervalMin", o.intervalMin);
  ReadInt(d, "dailyMinute", o.dailyMinute);
  ReadBool(d, "notOnBattery", o.notOnBattery);
  ReadEnum(d, "speed", o.speed, user.speed, ParseSpeed);
  ReadInt(d, "retryCount", o.retryCount);
  ReadInt(d, "retryWaitMs", o.retryWaitMs);
  ReadInt(d, "timeToleranceSec", o.timeToleranceSec);
  ReadBool(d, "ignoreDstShift", o.ignoreDstShift);
  ReadBool(d, "verifyHash", o.verifyHash);
  ReadBool(d, "compareHash", o.compareHash);
  ReadBool(d, "copyAcl", o.copyAcl);
  ReadBool(d, "useVss", o.useVss);
}

// An override that is present is set, also when its value cannot be read:
// enumerations then hold the user-facing default, numbers the defaults' value.
void ReadPairXml(const XMLElement* e, const MirrorOptions& defaults, const MirrorOptions& user, BackupJob& job) {
  MirrorPair& p = job.pair;
  ReadText(e, "name", job.name);
  ReadText(e, "src", p.src);
  ReadText(e, "dst", p.dst);
  ReadBool(e, "enabled", p.enabled);
  // Presence is tested here because ReadBool does not report a missing attribute. A text such as
  // "no" gives an override of false, not an unset override.
  if (e->Attribute("deleteExtra")) {
    bool v = false;
    ReadBool(e, "deleteExtra", v);
    p.deleteExtra = v;
  }
  ReadOptionalEnum(e, "deleteMode", p.deleteMode, user.deleteMode, ParseDeleteMode);
  if (const char* v = e->Attribute("excludes")) p.excludes = Utf8ToWide(v);
  if (const char* v = e->Attribute("includes")) p.includes = Utf8ToWide(v);
  ReadOptionalEnum(e, "mode", p.mode, user.mode, ParseSyncMode);
  ReadOptionalEnum(e, "conflict", p.conflict, user.conflict, ParseConflictRule);
  ReadOptionalEnum(e, "run", p.run, user.run, ParseSchedule);
  if (e->Attribute("intervalMin")) {
    // These defaults have already been limited by ReadMirrorConfigXml, so a text without digits
    // gives the override a value that is already limited.
    std::int32_t v = defaults.intervalMin;
    ReadInt(e, "intervalMin", v);
    p.intervalMin = v;
  }
  if (e->Attribute("dailyMinute")) {
    std::int32_t v = defaults.dailyMinute;
    ReadInt(e, "dailyMinute", v);
    p.dailyMinute = v;
  }
  ReadOptionalEnum(e, "speed", p.speed, user.speed, ParseSpeed);
  ReadBool(e, "archiveToZip", p.archiveToZip);
  ReadInt(e, "zipLevel", p.zipLevel);
  ReadBool(e, "saveZipPassword", p.saveZipPassword);
  // Without the flag, a key or password left in the file is ignored. A scrambled text that cannot
  // be decoded comes back empty, and zipPasswordInFile then stays false, as if no password had
  // been there.
  if (p.saveZipPassword) {
    if (const char* v = e->Attribute("zipPasswordKeyring")) p.zipPasswordKey = Utf8ToWide(v);
    if (const char* v = e->Attribute("zipPassword")) p.zipPassword = UnscramblePassword(Utf8ToWide(v));
    // A file that holds the password in its old form was written with it
    // there; it stays there only until the secret store takes it.
    p.zipPasswordInFile = !p.zipPassword.empty();
  }
  ReadBool(e, "zipTimestamp", p.zipTimestamp);
  ReadBool(e, "zipEncrypt", p.zipEncrypt);
  // A password implies encryption, whatever the attribute says, so a pair that has a password but
  // no "zipEncrypt" is still encrypted.
  if (!p.zipPassword.empty()) p.zipEncrypt = true;
}

// ---- binary ----------------------------------------------------------------

void PutBool(CArchive& ar, bool value) { ar << static_cast<BYTE>(value ? 1 : 0); }

// Any byte other than zero counts as true, although PutBool writes only 0 and 1.
bool GetBool(CArchive& ar) {
  BYTE b = 0;
  ar >> b;
  return b != 0;
}

// The archive operators are chosen by type, and the type sets how many bytes are read. The int
// here must match the casts to int in the writers, or every field after it would be read from the
// wrong place.
std::int32_t GetInt(CArchive& ar) {
  int v = 0;
  ar >> v;
  return v;
}

template <typename E>
void PutEnum(CArchive& ar, E value, std::int32_t count, E fallback) {
  ar << static_cast<int>(KnownOr(value, count, fallback));
}

// The number is checked before the cast, so no enumeration value outside its range is ever made.
// It is taken from the archive even when the fallback is used, which keeps the next field in
// place.
template <typename E>
E GetEnum(CArchive& ar, std::int32_t count, E fallback) {
  const std::int32_t raw = GetInt(ar);
  return (raw >= 0 && raw < count) ? static_cast<E>(raw) : fallback;
}

// One byte says whether a value follows. An unset optional takes that byte alone, which is what
// MinJobBytes counts; a set one takes five.
template <typename E>
void PutOptionalEnum(CArchive& ar, const std::optional<E>& value, std::int32_t count, E fallback) {
  PutBool(ar, value.has_value());
  if (value) PutEnum(ar, *value, count, fallback);
}

// A stored number out of range gives an override holding the fallback, not an unset one, as in the
// XML reader.
template <typename E>
std::optional<E> GetOptionalEnum(CArchive& ar, std::int32_t count, E fallback) {
  if (!GetBool(ar)) return std::nullopt;
  return GetEnum(ar, count, fallback);
}

std::optional<std::int32_t> GetOptionalInt(CArchive& ar) {
  if (!GetBool(ar)) return std::nullopt;
  return GetInt(ar);
}

std::wstring GetText(CArchive& ar) {
  CString s;
  ar >> s;
  return s.GetStdString();
}

// Always writes the layout of kMirrorConfigVersion. Any change in the order or type of a field
// must be made in LoadBlock as well, and a new field needs a higher version and a test for it
// there, or existing files can no longer be read.
void StoreBlock(CArchive& ar, const MirrorOptions& o, const std::vector<BackupJob>& jobs) {
  // Refused before the first byte is written: LoadBlock rejects a larger count, so the block could
  // be saved but never loaded again. The check also ensures that the cast of the count to int
  // below loses nothing.
  if (jobs.size() > static_cast<std::size_t>(kMaxMirrorConfigJobs))
    AfxThrowArchiveException(CArchiveException::genericException, ar.m_strFileName);
  const MirrorOptions& user = UserDefaultsForWriting();
  ar << static_cast<int>(kMirrorConfigVersion);
  ar << CString(PatternListToText(o.excludes));
  ar << CString(PatternListToText(o.includes));
  PutBool(ar, o.deleteExtra);
  PutEnum(ar, o.deleteMode, kDeleteModeCount, user.deleteMode);
  ar << static_cast<int>(o.keepDays) << static_cast<int>(o.keepCount);
  ar << static_cast<int>(o.guardMaxFiles) << static_cast<int>(o.guardPercent);
  PutEnum(ar, o.mode, kSyncModeCount, user.mode);
  PutEnum(ar, o.conflict, kConflictRuleCount, user.conflict);
  // The cast picks the 64-bit operator, which LoadBlock matches by reading into a ULONGLONG.
  ar << static_cast<ULONGLONG>(o.minSize) << static_cast<ULONGLONG>(o.maxSize);
  ar << static_cast<int>(o.olderThanDays) << static_cast<int>(o.newerThanDays);
  PutBool(ar, o.skipHidden);
  PutBool(ar, o.skipSystem);
  PutEnum(ar, o.run, kScheduleCount, user.run);
  ar << static_cast<int>(o.intervalMin) << static_cast<int>(o.dailyMinute);
  PutBool(ar, o.notOnBattery);
  PutEnum(ar, o.speed, kSpeedCount, user.speed);
  ar << static_cast<int>(o.retryCount) << static_cast<int>(o.retryWaitMs) << static_cast<int>(o.timeToleranceSec);
  PutBool(ar, o.ignoreDstShift);
  PutBool(ar, o.verifyHash);
  PutBool(ar, o.compareHash);
  PutBool(ar, o.copyAcl);
  PutBool(ar, o.useVss);
  ar << static_cast<int>(jobs.size());
  for (const BackupJob& job : jobs) {
    const MirrorPair& p = job.pair;
    ar << job.name << CString(p.src) << CString(p.dst);
    PutBool(ar, p.enabled);
    PutBool(ar, p.deleteExtra.has_value());
    if (p.deleteExtra) PutBool(ar, *p.deleteExtra);
    PutOptionalEnum(ar, p.deleteMode, kDeleteModeCount, user.deleteMode);
    WriteOptionalText(ar, p.excludes);
    WriteOptionalText(ar, p.includes);
    PutOptionalEnum(ar, p.mode, kSyncModeCount, user.mode);
    PutOptionalEnum(ar, p.conflict, kConflictRuleCount, user.conflict);
    PutOptionalEnum(ar, p.run, kScheduleCount, user.run);
    WriteOptionalInt(ar, p.intervalMin);
    WriteOptionalInt(ar, p.dailyMinute);
    PutOptionalEnum(ar, p.speed, kSpeedCount, user.speed);
    PutBool(ar, p.archiveToZip);
    ar << static_cast<int>(p.zipLevel);
    PutBool(ar, p.saveZipPassword);
    // The same choice as in WritePairXml, but here an empty string is written when the password
    // stays out, since the reader expects a string at this place in any case.
    const bool inFile = p.saveZipPassword && p.zipPasswordKey.empty() && p.zipPasswordInFile;
    ar << CString(inFile ? ScramblePassword(p.zipPassword) : std::wstring());
    PutBool(ar, p.zipTimestamp);
    PutBool(ar, WantsZipPassword(p));
    ar << CString(p.saveZipPassword ? p.zipPasswordKey : std::wstring());
  }
}

// Reads into copies and hands them over only when the whole block was read,
// so a damaged block leaves the caller's configuration as it was.
void LoadBlock(CArchive& ar, MirrorOptions& defaults, std::vector<BackupJob>& jobs, OutOfRangeValues& outOfRange,
               bool* tooManyJobs) {
  const std::int32_t version = GetInt(ar);
  // Returns without an exception and without touching the caller's values; whatever follows the
  // number stays unread.
  if (version < 1) return;
  const MirrorOptions user = MakeDefaultMirrorOptions();
  MirrorOptions o = user;
  o.excludes = ParsePatternList(GetText(ar));
  o.includes = ParsePatternList(GetText(ar));
  o.deleteExtra = GetBool(ar);
  o.deleteMode = GetEnum(ar, kDeleteModeCount, user.deleteMode);
  o.keepDays = GetInt(ar);
  o.keepCount = GetInt(ar);
  o.guardMaxFiles = GetInt(ar);
  o.guardPercent = GetInt(ar);
  o.mode = GetEnum(ar, kSyncModeCount, user.mode);
  o.conflict = GetEnum(ar, kConflictRuleCount, user.conflict);
  // The archive reads into a ULONGLONG, which may be a different type from std::uint64_t even at
  // the same width, so the sizes go through this variable.
  ULONGLONG size = 0;
  ar >> size;
  o.minSize = size;
  ar >> size;
  o.maxSize = size;
  o.olderThanDays = GetInt(ar);
  o.newerThanDays = GetInt(ar);
  o.skipHidden = GetBool(ar);
  o.skipSystem = GetBool(ar);
  o.run = GetEnum(ar, kScheduleCount, user.run);
  o.intervalMin = GetInt(ar);
  o.dailyMinute = GetInt(ar);
  o.notOnBattery = GetBool(ar);
  o.speed = GetEnum(ar, kSpeedCount, user.speed);
  o.retryCount = GetInt(ar);
  o.retryWaitMs = GetInt(ar);
  o.timeToleranceSec = GetInt(ar);
  o.ignoreDstShift = GetBool(ar);
  o.verifyHash = GetBool(ar);
  o.compareHash = GetBool(ar);
  o.copyAcl = GetBool(ar);
  // In a block older than version 4 the byte does not exist, and useVss keeps the user-facing
  // default that o was started with.
  if (version >= 4) o.useVss = GetBool(ar);

  // Both a negative and a too large count end in an exception, but only the latter sets
  // tooManyJobs, so that the caller can tell it from damaged data. The flag is never cleared here;
  // the caller must set it to false beforehand.
  const std::int32_t count = GetInt(ar);
  if (count < 0 || count > kMaxMirrorConfigJobs) {
    if (count > kMaxMirrorConfigJobs && tooManyJobs) *tooManyJobs = true;
    AfxThrowArchiveException(CArchiveException::genericException, ar.m_strFileName);
  }
  // Checked before reserving: a count the rest of the data cannot hold.
  ar.EnsureAvailable(static_cast<ULONGLONG>(count) * MinJobBytes(version));
  std::vector<BackupJob> read;
  read.reserve(static_cast<std::size_t>(count));
  for (std::int32_t i = 0; i < count; ++i) {
    BackupJob job;
    MirrorPair& p = job.pair;
    ar >> job.name;
    p.src = GetText(ar);
    p.dst = GetText(ar);
    p.enabled = GetBool(ar);
    if (GetBool(ar)) p.deleteExtra = GetBool(ar);
    p.deleteMode = GetOptionalEnum(ar, kDeleteModeCount, user.deleteMode);
    ReadOptionalText(ar, p.excludes);
    ReadOptionalText(ar, p.includes);
    p.mode = GetOptionalEnum(ar, kSyncModeCount, user.mode);
    p.conflict = GetOptionalEnum(ar, kConflictRuleCount, user.conflict);
    p.run = GetOptionalEnum(ar, kScheduleCount, user.run);
    p.intervalMin = GetOptionalInt(ar);
    p.dailyMinute = GetOptionalInt(ar);
    p.speed = GetOptionalEnum(ar, kSpeedCount, user.speed);
    if (version >= 2) {
      p.archiveToZip = GetBool(ar);
      p.zipLevel = GetInt(ar);
      p.saveZipPassword = GetBool(ar);
      // Read whether or not it is used, to stay in step with the data. In versions 2 to 4 a
      // password that is present is the only sign of encryption, so zipEncrypt is derived from it.
      const std::wstring stored = GetText(ar);
      if (p.saveZipPassword && !stored.empty()) p.zipPassword = UnscramblePassword(stored);
      p.zipPasswordInFile = !p.zipPassword.empty();
      p.zipEncrypt = !p.zipPassword.empty();
    }
    if (version >= 3) p.zipTimestamp = GetBool(ar);
    if (version >= 5) {
      // GetBool must stand on the left: with the operands swapped, a zipEncrypt that is already
      // true would skip the call, and the unread byte would be taken as the start of the key's
      // text.
      p.zipEncrypt = GetBool(ar) || p.zipEncrypt;
      const std::wstring key = GetText(ar);
      if (p.saveZipPassword) p.zipPasswordKey = key;
    }
    read.push_back(std::move(job));
  }
  // The limits are applied to the copies once the archive has been read. The positions collected
  // here are those in read, and they stay right when the list is moved into jobs.
  OutOfRangeValues limited;
  limited.defaults = LimitToValidRanges(o);
  for (std::size_t i = 0; i < read.size(); ++i)
    if (LimitToValidRanges(read[i].pair)) limited.jobs.push_back(i);
  defaults = std::move(o);
  jobs = std::move(read);
  outOfRange = std::move(limited);
}

// Gives -1 for a character that is no hexadecimal digit. Lower case is accepted as well, though
// ScramblePassword writes upper case only.
int HexValue(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  return -1;
}

}  // namespace

// Appends a new KelvaroMirror element with the children Defaults and Pairs, and does nothing for a
// null parent. Calling it twice on one parent leaves two such elements, of which
// ReadMirrorConfigXml uses the first.
void WriteMirrorConfigXml(XMLNode* parent, const MirrorOptions& defaults, const std::vector<BackupJob>& jobs) {
  if (!parent) return;
  // The nodes have to come from the parent's own document: it owns their memory, and tinyxml2 does
  // not insert a node made by another document.
  tinyxml2::XMLDocument* doc = parent->GetDocument();
  const MirrorOptions& user = UserDefaultsForWriting();
  XMLElement* mirror = doc->NewElement("KelvaroMirror");
  parent->InsertEndChild(mirror);
  XMLElement* d = doc->NewElement("Defaults");
  mirror->InsertEndChild(d);
  WriteDefaultsXml(d, defaults, user);
  XMLElement* pairs = doc->NewElement("Pairs");
  mirror->InsertEndChild(pairs);
  for (const BackupJob& job : jobs) {
    XMLElement* e = doc->NewElement("Pair");
    pairs->InsertEndChild(e);
    WritePairXml(e, job, user);
  }
}

// Unlike the binary reader, this one resets the caller's values first, so a missing element gives
// the defaults and an empty job list, not the previous configuration. With too many pairs, the
// defaults from the file are kept and jobs stays empty.
void ReadMirrorConfigXml(const XMLNode* parent, MirrorOptions& defaults, std::vector<BackupJob>& jobs,
                         OutOfRangeValues* outOfRange, bool* tooManyJobs) {
  const MirrorOptions user = MakeDefaultMirrorOptions();
  defaults = user;
  jobs.clear();
  OutOfRangeValues limited;
  if (tooManyJobs) *tooManyJobs = false;
  if (outOfRange) *outOfRange = limited;
  if (!parent) return;
  const XMLElement* mirror = parent->FirstChildElement("KelvaroMirror");
  if (!mirror) return;
  if (const XMLElement* d = mirror->FirstChildElement("Defaults")) ReadDefaultsXml(d, defaults, user);
  // Pairs read after the defaults' limits would take limited values as theirs.
  limited.defaults = LimitToValidRanges(defaults);
  // Handed over already here, because the returns below for missing or too many pairs never reach
  // the assignment at the end.
  if (outOfRange) *outOfRange = limited;
  const XMLElement* pairs = mirror->FirstChildElement("Pairs");
  if (!pairs) return;
  // Counted before any job is made: the binary form holds no more, and a
  // file of a million pairs must not take the memory they would.
  std::size_t count = 0;
  for (const XMLElement* e = pairs->FirstChildElement("Pair"); e; e = e->NextSiblingElement("Pair")) {
    if (++count > static_cast<std::size_t>(kMaxMirrorConfigJobs)) {
      if (tooManyJobs) *tooManyJobs = true;
      return;
    }
  }
  jobs.reserve(count);
  for (const XMLElement* e = pairs->FirstChildElement("Pair"); e; e = e->NextSiblingElement("Pair")) {
    BackupJob job;
    ReadPairXml(e, defaults, user, job);
    // The job is not in the list yet, so the present size is the position it is about to take: 0
    // for the first one.
    if (LimitToValidRanges(job.pair)) limited.jobs.push_back(jobs.size());
    jobs.push_back(std::move(job));
  }
  if (outOfRange) *outOfRange = std::move(limited);
}

// The archive's direction decides: when storing, the last two parameters are not used. When
// loading, an exception from LoadBlock passes through before outOfRange is set, so the caller's
// object keeps its old content.
void SerializeMirrorConfig(CArchive& ar, MirrorOptions& defaults, std::vector<BackupJob>& jobs,
                           OutOfRangeValues* outOfRange, bool* tooManyJobs) {
  if (ar.IsStoring()) {
    StoreBlock(ar, defaults, jobs);
    return;
  }
  OutOfRangeValues limited;
  LoadBlock(ar, defaults, jobs, limited, tooManyJobs);
  if (outOfRange) *outOfRange = std::move(limited);
}

std::wstring Utf8ToWide(const char* utf8) {
  if (!utf8 || !*utf8) return {};
  return kv::os::FromUtf8(utf8);
}

// Written as decimal text, the form ReadSize converts back, so the full 64-bit range survives.
void SetUInt64Attribute(XMLElement* element, const char* name, std::uint64_t value) {
  element->SetAttribute(name, std::to_string(value).c_str());
}

// The layout must match GetOptionalInt: a presence byte, then the number only if there is one.
void WriteOptionalInt(CArchive& ar, const std::optional<std::int32_t>& value) {
  PutBool(ar, value.has_value());
  if (value) ar << static_cast<int>(*value);
}

void WriteOptionalText(CArchive& ar, const std::optional<std::wstring>& value) {
  PutBool(ar, value.has_value());
  if (value) ar << CString(*value);
}

// An unset text clears value, so nothing the caller had there survives. A stored empty text is
// different: it gives an override that is set and empty.
void ReadOptionalText(CArchive& ar, std::optional<std::wstring>& value) {
  if (GetBool(ar))
    value = GetText(ar);
  else
    value.reset();
}

// Only a binary value of exactly the key's length is accepted; a missing one, another type or
// another length gives the built-in key without any notice. The length has to be checked before
// the copy, since the array cannot grow.
ScrambleKeyBytes ScrambleKeyFrom(const kv::os::SettingsStore& store) {
  kv::os::SettingValue value;
  if (store.GetValue(kScrambleKeySettingKey, kScrambleKeySettingName, value) &&
      value.type == kv::os::SettingType::Binary && value.bytes.size() == kDefaultScrambleKey.size()) {
    ScrambleKeyBytes key;
    std::copy(value.bytes.begin(), value.bytes.end(), key.begin());
    return key;
  }
  return kDefaultScrambleKey;
}

// Combines each UTF-8 byte with a key byte by exclusive or, repeating the key every 8 bytes, and
// writes two hexadecimal digits: 0x41 with a key byte of 0x0F gives "4E". Eight bytes thus become
// 19 characters with the prefix. An empty password gives an empty text without the prefix, which
// the readers take as no password.
std::wstring ScramblePassword(std::wstring_view password) {
  if (password.empty()) return {};
  static constexpr wchar_t kDigits[] = L"0123456789ABCDEF";
  const std::string bytes = kv::os::ToUtf8(password);
  const ScrambleKeyBytes& key = ScrambleKey();
  std::wstring text = L"v1:";
  text.reserve(3 + 2 * bytes.size());
  for (std::size_t k = 0; k < bytes.size(); ++k) {
    // The bytes of non-ASCII characters are above 0x7F and may be negative as char. Held as
    // unsigned char, b >> 4 stays within 0 to 15, as the digit table needs.
    const auto b = static_cast<unsigned char>(static_cast<unsigned char>(bytes[k]) ^ key[k % 8]);
    text += kDigits[b >> 4];
    text += kDigits[b & 0x0F];
  }
  return text;
}

// Undoes ScramblePassword by applying the same key again, since a second exclusive or restores the
// byte: "4E" with a key byte of 0x0F gives 0x41.
std::wstring UnscramblePassword(std::wstring_view text) {
  if (text.empty()) return {};
  if (text.size() < 3 || text.substr(0, 3) != L"v1:") {
    // A password stored as it stands (older files). It ends at a zero
    // character, as the scrambled form does, so that saving and loading it
    // again gives the same password.
    return std::wstring(text.substr(0, text.find(L'\0')));
  }
  const ScrambleKeyBytes& key = ScrambleKey();
  const std::wstring_view digits = text.substr(3);
  std::string bytes;
  bytes.reserve(digits.size() / 2);
  // Takes whole pairs only, so a single digit left at the end is ignored. k counts bytes, not
  // digits, to follow the key in the same step as the writer.
  for (std::size_t i = 0, k = 0; i + 1 < digits.size(); i += 2, ++k) {
    const int hi = HexValue(digits[i]);
    const int lo = HexValue(digits[i + 1]);
    // One bad character voids the whole password: part of it would be of no use, and the callers
    // treat an empty result as no password.
    if (hi < 0 || lo < 0) return {};
    bytes.push_back(static_cast<char>(((hi << 4) | lo) ^ key[k % 8]));
  }
  // Cut before the conversion, so that nothing after a zero byte gets into the password.
  const std::size_t zero = bytes.find('\0');
  if (zero != std::string::npos) bytes.resize(zero);
  return kv::os::FromUtf8(bytes);
}

}  // namespace velm
