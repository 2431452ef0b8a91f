#pragma once
// The settings store that stands in for the registry: keys with
// case-insensitive names (the spelling of the first creation is kept), each
// holding subkeys and typed values, in one text file of the user's
// configuration folder.
//
// Every change is one read-modify-write under an exclusive lock on a lock file
// beside the store: the file is read afresh under the lock, only this change is
// applied, and the result replaces the file atomically. So two processes that
// write at the same time never lose each other's values, and a crash during a
// save leaves the previous file in place. Readers take no lock; they see
// either the old or the new file.
//
// A file that cannot be understood is never overwritten silently: reading it
// fails with kErrBadDb and Problem() says why; the next change moves it aside
// (path + ".bad", replacing an older one) and starts with an empty store, and
// Problem() says so. A file written by a newer format version is refused for
// reading and writing alike.
//
// Key paths are registry paths: names joined by backslashes, relative to the
// user's root key; one leading and one trailing backslash are ignored, and the
// empty path is the root itself. Value names may be empty (the key's default
// value).
//
// Failures return false and set the thread's last error (Error.h): 2 for a
// missing key or value, 87 for an invalid path, name or size, kErrBadDb for an
// unreadable store, 223 when a change would make the file too large, and the
// file layer's codes otherwise.
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kv::os {

namespace detail {
struct SettingsNode;
}

// The registry's numbers for the types (REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD).
enum class SettingType : uint32_t {
  String = 1,
  ExpandString = 2,
  Binary = 3,
  Dword = 4,
};

struct SettingValue {
  SettingType type = SettingType::String;
  std::wstring text;           // String, ExpandString (kept unexpanded)
  uint32_t number = 0;         // Dword
  std::vector<uint8_t> bytes;  // Binary

  static SettingValue String(std::wstring text);
  static SettingValue ExpandString(std::wstring text);
  static SettingValue Dword(uint32_t number);
  static SettingValue Binary(std::vector<uint8_t> bytes);
  bool operator==(const SettingValue&) const = default;
};

struct NamedSetting {
  std::wstring name;
  SettingValue value;
  bool operator==(const NamedSetting&) const = default;
};

// "The configuration registry database is corrupt."
inline constexpr uint32_t kErrBadDb = 1009;

// Bounds of the file and of what it holds (those of the registry where it has one).
inline constexpr size_t kMaxSettingsFileBytes = size_t{16} << 20;
inline constexpr size_t kMaxKeyNameLength = 255;
inline constexpr size_t kMaxValueNameLength = 16383;
inline constexpr size_t kMaxKeyDepth = 512;
inline constexpr size_t kMaxSettingTextLength = size_t{1} << 20;  // characters
inline constexpr size_t kMaxSettingBinaryBytes = size_t{1} << 20;

class SettingsStore {
 public:
  explicit SettingsStore(std::wstring filePath);
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  // ConfigHome()/Kelvaro/registry.txt; empty when there is no home folder.
  static std::wstring DefaultPath();

  const std::wstring& FilePath() const { return m_path; }
  std::wstring LockPath() const { return m_path + L".lock"; }
  std::wstring SetAsidePath() const { return m_path + L".bad"; }

  // Reading. The lists are ordered by lower-cased name.
  bool KeyExists(std::wstring_view keyPath) const;
  bool GetValue(std::wstring_view keyPath, std::wstring_view name, SettingValue& value) const;
  bool ListSubkeys(std::wstring_view keyPath, std::vector<std::wstring>& names) const;
  bool ListValues(std::wstring_view keyPath, std::vector<NamedSetting>& values) const;

  // Changing. Setting values creates the key and the keys above it. A change
  // that leaves the store as it was writes nothing.
  bool CreateKey(std::wstring_view keyPath);
  bool SetValue(std::wstring_view keyPath, std::wstring_view name, const SettingValue& value);
  // Several values of one key in one locked write.
  bool SetValues(std::wstring_view keyPath, const std::vector<NamedSetting>& values);
  bool DeleteValue(std::wstring_view keyPath, std::wstring_view name);
  // Deletes the key with everything below it; the root cannot be deleted (87).
  bool DeleteKey(std::wstring_view keyPath);

  // The latest trouble with the file: why it could not be read, or that a
  // damaged file was set aside. Empty while there was none.
  std::wstring Problem(bool german) const;

  // For the start, before the settings are read: true when the file is
  // there but cannot be used, Problem() then telling the user why. A
  // damaged file is set aside now (SetAsidePath()), so that the message can
  // say where it is and the settings start anew; an unreadable one stays,
  // and changes cannot be saved until its rights are mended.
  bool CheckAtStart();

 private:
  template <class F>
  bool Modify(F&& change);
  bool Load(detail::SettingsNode& root, bool forWrite) const;
  void NoteProblem(std::wstring german, std::wstring english) const;

  std::wstring m_path;
  mutable std::mutex m_problemMutex;
  mutable std::wstring m_problemGerman;
  mutable std::wstring m_problemEnglish;
};

}  // namespace kv::os
