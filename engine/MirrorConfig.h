#pragma once
// The backup configuration of a project (default options and backup list) as
// it travels inside both project file forms: the XML element "KelvaroMirror"
// and a versioned binary block in the project's archive. Both run on the
// user-interface thread while a project is loaded or saved.
//
// Readers start from MakeDefaultMirrorOptions, so options a file lacks (and
// the unstored batchDelayMs, bytesPerSecond, stateFolder) hold the
// user-facing defaults. An enumeration value that a file holds but this
// program does not know - an unmatched text, an out-of-range number - reads
// as the user-facing default of that option (delete mode: versions folder),
// so damaged or newer data never turns into permanent deletion.
//
// A ZIP password is stored only when the pair asks for it (saveZipPassword).
// The block then holds the backup's key in the desktop's secret store
// (zipPasswordKey; whoever saves the project puts the password there), or,
// only where the user agreed to it (zipPasswordInFile), the scrambled "v1:"
// form, which is no protection. Whether the archive is to be encrypted
// (zipEncrypt) is stored on its own, so a password not stored still keeps
// the backup from writing a readable archive. The password is never written
// to a log or an error message.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tinyxml2.h>

#include "engine/BackupJob.h"
#include "engine/MirrorOptions.h"
#include "platform/mfc/Archive.h"

namespace velm {

// Version the binary block is written with; versions 1 to 4 are read too.
inline constexpr std::int32_t kMirrorConfigVersion = 5;
// Most jobs a binary block may hold; the writer refuses more, so that every
// block it writes can be read back.
inline constexpr std::int32_t kMaxMirrorConfigJobs = 9999;

// What a reader had to bring into range (LimitToValidRanges): the default
// options, and the indexes of the jobs whose values were changed.
struct OutOfRangeValues {
  bool defaults = false;
  std::vector<std::size_t> jobs;

  bool Any() const { return defaults || !jobs.empty(); }
};

// Appends "KelvaroMirror" (with "Defaults" and "Pairs") as the last child of
// parent; nothing when parent is null. Texts are UTF-8.
void WriteMirrorConfigXml(tinyxml2::XMLNode* parent, const MirrorOptions& defaults, const std::vector<BackupJob>& jobs);

// Resets defaults to MakeDefaultMirrorOptions and empties jobs, then reads
// the first child element "KelvaroMirror" of parent when there is one. Never
// fails: missing or unreadable values keep their defaults. Numbers out of
// range are brought into it (outOfRange, when given, tells where). More
// than kMaxMirrorConfigJobs pairs are not read: the jobs stay empty, the
// defaults as read, and tooManyJobs (when given) is set.
void ReadMirrorConfigXml(const tinyxml2::XMLNode* parent, MirrorOptions& defaults, std::vector<BackupJob>& jobs,
                         OutOfRangeValues* outOfRange = nullptr, bool* tooManyJobs = nullptr);

// Storing: writes the block (version kMirrorConfigVersion); more than
// kMaxMirrorConfigJobs jobs throw CArchiveException genericException before
// anything is written. Loading: reads a block of any version from 1 on (a
// newer one as the newest known); a version below 1 changes nothing. A block
// that ends early, a string or job count larger than the data left, or a job
// count outside 0..kMaxMirrorConfigJobs throws CArchiveException (endOfFile
// or genericException); defaults and jobs are then left as they were. A job
// count above kMaxMirrorConfigJobs also sets tooManyJobs (when given) before
// the throw, and nothing after the count is read.
// Numbers out of range are brought into it as the XML reader does.
void SerializeMirrorConfig(CArchive& ar, MirrorOptions& defaults, std::vector<BackupJob>& jobs,
                           OutOfRangeValues* outOfRange = nullptr, bool* tooManyJobs = nullptr);

// Null and empty give an empty text. Bytes that are not UTF-8 map reversibly
// to U+DC80..U+DCFF, as file names do, so that every name written by
// WriteMirrorConfigXml reads back as it was.
std::wstring Utf8ToWide(const char* utf8);

// The value's decimal digits.
void SetUInt64Attribute(tinyxml2::XMLElement* element, const char* name, std::uint64_t value);

// The binary form of an optional value: a byte (1 set, 0 unset), then the
// value only when set. Any non-zero flag byte reads as set.
void WriteOptionalInt(CArchive& ar, const std::optional<std::int32_t>& value);
void WriteOptionalText(CArchive& ar, const std::optional<std::wstring>& value);
void ReadOptionalText(CArchive& ar, std::optional<std::wstring>& value);

}  // namespace velm

namespace kv::os {
class SettingsStore;
}

namespace velm {

// The key of the "v1:" scramble. It is a setting (a binary value of 8 bytes
// under kScrambleKeySettingKey, kScrambleKeySettingName) so that the program
// carries no fixed secret of its own that an installation cannot change;
// without the setting, or with one of another size, the program's original
// key applies, with which existing files were written.
using ScrambleKeyBytes = std::array<unsigned char, 8>;
inline constexpr wchar_t kScrambleKeySettingKey[] = L"Software\\Kelvaro\\Kelvaro\\Security";
inline constexpr wchar_t kScrambleKeySettingName[] = L"PasswordScrambleKey";
ScrambleKeyBytes ScrambleKeyFrom(const kv::os::SettingsStore& store);

// "v1:" and two upper-case hex digits per UTF-8 byte, each byte XOR-ed with
// the scramble key used cyclically (read once from the user's settings);
// empty stays empty.
std::wstring ScramblePassword(std::wstring_view password);
// The reverse. A text without the "v1:" prefix is taken literally, up to a
// first zero character; a pair of digits holding a non-hex character gives
// an empty password; a lone last digit is ignored; the bytes count up to the
// first zero byte.
std::wstring UnscramblePassword(std::wstring_view text);

}  // namespace velm
