#pragma once
// The window layout and the options as a JSON file: export, import and the
// reset to the default settings file "std_config.json" beside the program.
//
// The file (UTF-8 without byte-order mark, CR LF lines) holds one root object
// with the groups "panels" (the key "Settings" and its direct subkeys),
// "main_window" ("Settings\WindowPlacement" and "MainFrame") and "parameter"
// ("COptions"). Each group maps key paths, relative to the application's key,
// to objects of that key's values: numbers for REG_DWORD, strings for
// REG_SZ and REG_EXPAND_SZ, { "type": "binary", "value": "<HEX>" } for
// REG_BINARY. The writer is our own, since the layout is exact; the reader is
// nlohmann-json's.
//
// An import checks the whole file before it changes anything: its size, its
// syntax, a nesting limit, that every key belongs to its group, that every
// value has a kind and a range the store can hold (and the known options
// their own kind and range), that strings hold no zero character. A file that
// fails any check leaves every setting as it was, and so does a file that
// names none of the groups.
//
// Failures come back as FALSE with a German/English text in *pError (when
// given); nothing throws.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mfc/AfxTypes.h"
#include "platform/mfc/CString.h"

class CRegistryKey;

struct JsonMember;

// One parsed value. Object members stay in file order.
struct JsonValue {
  enum Kind { kNull, kBoolean, kNumber, kString, kArray, kObject };
  Kind kind = kNull;
  bool boolean = false;
  double number = 0;
  std::string text;  // UTF-8
  std::vector<JsonValue> elements;
  std::vector<JsonMember> members;

  // The first member of that name, or null.
  const JsonValue* Find(std::string_view name) const;
};

struct JsonMember {
  std::string first;  // the name
  JsonValue second;
};

// Bounds of what an import reads.
inline constexpr size_t kMaxSettingsJsonBytes = size_t{16} << 20;
// The file's own structure needs four levels (root, group, key, binary value).
inline constexpr int kMaxSettingsJsonDepth = 16;

inline constexpr const wchar_t* kDefaultSettingsFileName = L"std_config.json";
inline constexpr const wchar_t* kSettingsExportFileName = L"StdConfig.json";
inline constexpr const wchar_t* kSettingsJsonFilter = L"JSON Config (*.json)|*.json||";

// Writes the settings below the open application key into the file, which
// is replaced as a whole (a failed write leaves an older file as it was).
BOOL ExportSettingsJson(const CString& strPath, CRegistryKey* pAppKey, CString* pError = nullptr);
// Reads, checks and applies a settings file; "parameter" only with
// bWithParameter. The subkeys of "Settings" (except "WindowPlacement") are
// replaced by those of the file; values of the other keys are overlaid.
// A help option outside the program's own help (IsOwnHelpOption) and a
// folder option that is not the user's own (IsUsersOwnFolder; the library
// folder may also be the program's folder, its default) are left out, the
// rest applies; *pIgnored (when given) then holds one German/English line
// for each value left out.
BOOL ImportSettingsJson(const CString& strPath, CRegistryKey* pAppKey, BOOL bWithParameter, CString* pError = nullptr,
                        std::vector<CString>* pIgnored = nullptr);
// Imports the default settings file with all groups into the application's
// key; the language and the library folder, which that file does not name,
// go back to the program's defaults, and the project folder to the default
// one of the default language (made when missing).
BOOL ResetSettingsToDefaults(CString* pError = nullptr);
// Whether the help option keeps the help within the program's own help
// pages: empty; a plain name (no '/') that names no file, for which the
// program's help is shown; or, looked up like every program file, a file or
// folder inside the program's "help" folder (links resolved).
bool IsOwnHelpOption(const CString& strValue);
// Whether the folder is one the user owns and may write: empty, or an
// absolute path that (links resolved) lies in the user's home folder or
// below it, or on a mounted drive (below /media, /run/media or /mnt), and
// whose folder - or, while it does not exist, the nearest folder above it -
// belongs to the user and is writable to them.
bool IsUsersOwnFolder(const CString& strValue);

// "std_config.json" where the program's files are found (FindProgramFile:
// beside the program, or under share/kelvaro when installed); else beside
// the executable or up to three folders above it; else in the current
// folder; else the path in the program folder, which need not exist.
CString FindDefaultSettingsFile();

// The whole file, without a leading UTF-8 byte-order mark. Refused when it
// cannot be opened, is empty or is larger than kMaxSettingsJsonBytes.
BOOL ReadSettingsFile(const CString& strPath, std::string& bytes, CString* pError = nullptr);
// Parses one JSON text (blanks around the value allowed) within the nesting
// limit; numbers must be finite. The error text says what was wrong.
bool ParseJsonText(std::string_view text, JsonValue& root, CString* pError = nullptr);

// The export text of the key's values; false when the key cannot be opened
// or has no value of a kept type.
bool RegistryKeyToJson(CRegistryKey& baseKey, const CString& strKeyPath, std::string& json);
// The whole export text of the application key.
std::string BuildSettingsJson(CRegistryKey& appKey);
// Removes every subkey of "Settings" except "WindowPlacement".
void DeleteSettingsSubkeys(CRegistryKey& appKey);
// Stores "Verzeichnis_Projekte" in "COptions": strBase (default: the
// documents folder followed by "/Kelvaro") followed by "/Projekt", created
// with its parents. Nothing when the base is empty.
void SetDefaultProjectFolder(CRegistryKey& appKey, const CString& strBase = CString());

// Helpers of the file's text forms.
std::string JsonQuote(std::string_view utf8);
std::string HexEncode(const std::vector<uint8_t>& bytes);
// Two digits of either case per byte; false for an odd count or another character.
bool HexDecode(std::string_view hex, std::vector<uint8_t>& bytes);
