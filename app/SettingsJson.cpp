/*
 * Moves the program's settings between the registry store and a JSON file with the groups
 * "panels", "main_window" and "parameter". Export walks the keys and builds the whole text in
 * memory before writing it. Import reads the file, parses it into a JsonValue tree, and has
 * FileChecker turn the tree into a list of key writes; up to there the store is unchanged. It then
 * takes a snapshot, deletes the old panel keys and applies the list, restoring the snapshot if a
 * write fails. Reset is an import of the default file followed by corrections to single options.
 */
#include "app/SettingsJson.h"

#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>

#include "app/Options.h"
#include "framework/ui/WinApp.h"
#include "framework/util/LangText.h"
#include "framework/util/ProgramFolders.h"
#include "framework/util/Registry.h"
#include "platform/mfc/CStringArray.h"
#include "platform/os/CaseMap.h"
#include "platform/os/Encoding.h"
#include "platform/os/Error.h"
#include "platform/os/Files.h"
#include "platform/os/SettingsStore.h"

namespace {

using kv::os::NamedSetting;
using kv::os::SettingType;
using kv::os::SettingValue;

constexpr const char* kCrLf = "\r\n";
// Paths below the application key, shared by the export, the check of a file and the snapshot. A
// key added to one of the three must be added to the others, or it is exported but refused, or
// changed without being restorable.
constexpr const wchar_t* kSettingsKey = L"Settings";
constexpr const wchar_t* kWindowPlacementKey = L"Settings\\WindowPlacement";
constexpr const wchar_t* kMainFrameKey = L"MainFrame";
constexpr const wchar_t* kOptionsKey = L"COptions";
constexpr const wchar_t* kWindowPlacement = L"WindowPlacement";

// The range covers signed and unsigned notation of 32 bits. -1 and 4294967295 are both accepted
// and are stored as the same value.
constexpr double kLeastNumber = -2147483648.0;  // INT_MIN, stored as its 32 bits
constexpr double kMostNumber = 4294967295.0;    // UINT32_MAX

void SetError(CString* pError, const CString& strText) {
  if (pError) *pError = strText;
}

CString Utf8Text(std::string_view utf8) { return CString(kv::os::BytesToWide(utf8)); }

// Key and value names are compared without regard to case throughout the check, so "coptions" in a
// file means the key "COptions".
bool EqualsNoCase(std::wstring_view a, std::wstring_view b) { return kv::os::ToLower(a) == kv::os::ToLower(b); }

// The length is tested first, so a text shorter than the prefix is simply no match.
bool StartsWithNoCase(std::wstring_view text, std::wstring_view prefix) {
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

// Subkeys of "Settings" that hold toolbar and window state of the old
// framework; they are never part of an export.
bool IsLeftOutSettingsSubkey(const CString& strName) {
  // WindowPlacement is kept out of "panels" because BuildSettingsJson lists it under
  // "main_window"; without this test it would be written twice.
  const std::wstring& name = strName.GetStdString();
  return EqualsNoCase(name, kWindowPlacement) || EqualsNoCase(name, L"ControlBars-Summary") ||
         StartsWithNoCase(name, L"MFCToolBar") || StartsWithNoCase(name, L"BCG");
}

// ---------------------------------------------------------------------------
// Reading: nlohmann-json's event parser builds our own tree, which keeps the
// members in file order and refuses nesting beyond the limit before it is
// built.

class TreeBuilder {
 public:
  using json = nlohmann::json;
  // The parser calls the public methods in the order of the text, and a false from any of them
  // ends the parse. The builder keeps a reference, so the root must outlive it.
  explicit TreeBuilder(JsonValue& root) : m_root(root) {}

  bool null() { return Scalar(JsonValue{}); }
  bool boolean(bool b) {
    JsonValue v;
    v.kind = JsonValue::kBoolean;
    v.boolean = b;
    return Scalar(std::move(v));
  }
  // Whole numbers become doubles too, so the checker has one kind of number to deal with. A double
  // is exact up to 2^53, well beyond the 32-bit range accepted later.
  bool number_integer(json::number_integer_t n) { return Number(static_cast<double>(n)); }
  bool number_unsigned(json::number_unsigned_t n) { return Number(static_cast<double>(n)); }
  bool number_float(json::number_float_t d, const std::string&) { return Number(d); }
  bool string(std::string& s) {
    JsonValue v;
    v.kind = JsonValue::kString;
    v.text = std::move(s);
    return Scalar(std::move(v));
  }
  // Part of the interface the parser requires. JSON text has no binary values, so this is not
  // reached from a text file.
  bool binary(json::binary_t&) { return Fail(GetLangText(L"Ungültiges JSON-Format.", L"Invalid JSON format.")); }
  bool start_object(size_t) { return Open(JsonValue::kObject); }
  bool key(std::string& name) {
    // The member is added with a null value that the next event fills through Slot. Appending
    // instead of looking the name up keeps duplicates in the tree, which is what lets the later
    // checks report them.
    m_stack.back()->members.push_back({std::move(name), JsonValue{}});
    return true;
  }
  bool end_object() { return Close(); }
  bool start_array(size_t) { return Open(JsonValue::kArray); }
  bool end_array() { return Close(); }
  bool parse_error(size_t nPosition, const std::string&, const nlohmann::detail::exception& ex) {
    // An error already set says more than the parser's own, so it is kept.
    if (!m_strError.IsEmpty()) return false;
    // Once the root value is closed, an error can only come from what follows it: in "{} x" the
    // object is complete and the x is reported as an unexpected character.
    if (m_bComplete) {
      m_strError = GetLangText(L"Unerwartete Zeichen nach JSON-Ende.", L"Unexpected characters after end of JSON.");
    } else if (ex.id == 406) {  // a number beyond the range of a double
      m_strError = GetLangText(L"Die Datei enthält eine Zahl außerhalb des gültigen Bereichs.",
                               L"The file holds a number out of range.");
    } else {
      m_strError = GetLangText(L"Ungültiges JSON-Format.", L"Invalid JSON format.");
      CString strAt;
      strAt.Format(GetLangText(L" (bei Byte %d)", L" (at byte %d)"), static_cast<int>(nPosition));
      m_strError += strAt;
    }
    return false;
  }

  const CString& Error() const { return m_strError; }

 private:
  // Where the next value goes: the root, the last member of an object or a
  // new element of an array.
  JsonValue* Slot() {
    // For an object, key() has already added the member, so the last one is the open place. For an
    // array there is no such event and the element is added here.
    if (m_stack.empty()) return &m_root;
    JsonValue* top = m_stack.back();
    if (top->kind == JsonValue::kObject) return &top->members.back().second;
    top->elements.emplace_back();
    return &top->elements.back();
  }
  // With nothing open, the scalar is the root itself and completes the text. A file holding just 5
  // therefore parses, and is turned down later for having no root object.
  bool Scalar(JsonValue v) {
    *Slot() = std::move(v);
    if (m_stack.empty()) m_bComplete = true;
    return true;
  }
  bool Number(double d) {
    // Infinity and NaN are stopped here, so the range comparison in ToSetting works on finite
    // numbers.
    if (!std::isfinite(d))
      return Fail(GetLangText(L"Die Datei enthält eine Zahl außerhalb des gültigen Bereichs.",
                              L"The file holds a number out of range."));
    JsonValue v;
    v.kind = JsonValue::kNumber;
    v.number = d;
    return Scalar(std::move(v));
  }
  bool Open(JsonValue::Kind kind) {
    // Tested before Slot adds anything. With the limit's number of objects and arrays open, the
    // next one is refused, which bounds the depth of the tree and of its recursive destruction.
    if (static_cast<int>(m_stack.size()) >= kMaxSettingsJsonDepth)
      return Fail(GetLangText(L"Die Datei ist zu tief verschachtelt.", L"The file is nested too deeply."));
    JsonValue* slot = Slot();
    slot->kind = kind;
    m_stack.push_back(slot);
    return true;
  }
  bool Close() {
    m_stack.pop_back();
    if (m_stack.empty()) m_bComplete = true;
    return true;
  }
  bool Fail(const CString& strText) {
    // The first reason is kept, so a later failure cannot cover it.
    if (m_strError.IsEmpty()) m_strError = strText;
    return false;
  }

  JsonValue& m_root;
  // The objects and arrays still open, outermost first. The pointers lead into the vectors of
  // their parents; they stay valid because a parent gets no new member or element while a child is
  // open, so its vector cannot move.
  std::vector<JsonValue*> m_stack;
  bool m_bComplete = false;
  CString m_strError;
};

// ---------------------------------------------------------------------------
// Checking: the file becomes a list of key writes, or an error, before
// anything is changed.

struct KeyWrite {
  std::wstring path;  // relative to the application key
  // Collected per key so that ApplyWrites can hand them to the store in one call.
  std::vector<NamedSetting> values;
};

// What a value of "COptions" must be: flags and the language are the numbers 0 or 1, a number is
// any 32-bit value, and the others are texts. Help and folder texts must also pass KeepsItsPlace.
// kAny sets no condition.
enum class OptionKind { kAny, kFlag, kLanguage, kNumber, kText, kHelp, kFolder };

// The program options of "COptions" and what each may hold.
OptionKind KindOfOption(const std::wstring& name) {
  static const std::pair<const wchar_t*, OptionKind> kOptions[] = {
      {L"Layout_beim_Beenden_speichern", OptionKind::kFlag},
      {L"Sprache", OptionKind::kLanguage},
      {L"Automatisches_Speichern", OptionKind::kFlag},
      {L"AutomatischSpeichernNachSekunden", OptionKind::kNumber},
      {L"UseVss", OptionKind::kFlag},
      {L"CloseToTray", OptionKind::kFlag},
      {L"AutoStart", OptionKind::kFlag},
      {L"Hilfedatei", OptionKind::kHelp},
      {L"Verzeichnis_Projekte", OptionKind::kFolder},
      {L"Lib_Verzeichnis", OptionKind::kFolder},
  };
  // The name is matched without case. One that is not in the table is kAny, so an option unknown
  // to this table is imported with any valid type.
  for (const auto& [option, kind] : kOptions)
    if (EqualsNoCase(name, option)) return kind;
  return OptionKind::kAny;
}

// The canonical form of the path, or of the nearest folder above it that
// exists followed by the rest; empty when no part of it exists.
std::string CanonicalOrAbove(const std::string& path, bool& exists) {
  // Cuts names off the end until realpath succeeds, then puts them back. With "/data" existing and
  // "/data/a/b" not, the tail grows from "b" to "a/b", the head becomes "/data", and the result is
  // "/data/a/b" with exists false. A relative path of which nothing exists gives an empty text.
  exists = false;
  std::string head = path;
  std::string tail;
  while (!head.empty()) {
    char real[PATH_MAX];
    if (::realpath(head.c_str(), real)) {
      exists = tail.empty();
      std::string out = real;
      // The root already ends with a slash, so none is added after it; "/new" would otherwise come
      // back as "//new".
      if (!tail.empty()) out += (out == "/" ? "" : "/") + tail;
      return out;
    }
    const size_t slash = head.rfind('/');
    if (slash == std::string::npos) return std::string();
    const std::string part = head.substr(slash + 1);
    if (!part.empty()) tail = tail.empty() ? part : part + "/" + tail;
    // A slash at the front means the root is tried next. If the root itself was just tried, the
    // head becomes empty and the loop ends.
    head = slash == 0 ? (head == "/" ? std::string() : std::string("/")) : head.substr(0, slash);
  }
  return std::string();
}

// The slash at the end of the prefix makes the comparison stop at whole names: "/mnt/disk" is
// below "/mnt", "/mnt2" is not. Both paths must be canonical, since the text alone is compared.
bool IsAtOrBelow(const std::string& path, const std::string& folder) {
  if (folder.empty()) return false;
  if (path == folder) return true;
  const std::string prefix = folder.back() == '/' ? folder : folder + "/";
  return path.compare(0, prefix.size(), prefix) == 0;
}

// An unset or empty HOME falls back to the account entry of the effective user. The result is
// empty when that has no folder either, and IsAtOrBelow then matches nothing.
std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  const passwd* pw = ::getpwuid(::geteuid());
  return pw && pw->pw_dir ? pw->pw_dir : std::string();
}

// Checks the parsed file and produces the key writes without touching the store. The first error
// stops the check and rejects the whole file, while a help path or folder in the wrong place is
// only noted and left out. One checker serves all groups of a file, so the notes collect across
// calls.
class FileChecker {
 public:
  // The key paths a group may hold.
  enum class Group { kPanels, kMainWindow, kParameter };

  bool CheckGroup(const JsonValue& group, Group which, const std::string& groupName, std::vector<KeyWrite>& writes) {
    if (group.kind != JsonValue::kObject)
      return Fail(GetLangText(L"Die Gruppe \"%s\" ist kein Objekt.", L"The group \"%s\" is not an object."),
                  Utf8Text(groupName));
    // Paths already met in this group, compared without case, so "MainFrame" and "mainframe"
    // together are an error instead of two writes to one key.
    std::vector<std::wstring> seen;
    for (const auto& [keyName, keyObject] : group.members) {
      if (!CheckText(keyName)) return false;
      const std::wstring path = kv::os::BytesToWide(keyName);
      if (!BelongsTo(path, which))
        return Fail2(GetLangText(L"Der Schlüssel \"%s\" gehört nicht in die Gruppe \"%s\".",
                                 L"The key \"%s\" does not belong in the group \"%s\"."),
                     CString(path), Utf8Text(groupName));
      for (const std::wstring& other : seen)
        if (EqualsNoCase(other, path))
          return Fail(GetLangText(L"Der Schlüssel \"%s\" steht mehrfach in der Datei.",
                                  L"The key \"%s\" appears more than once in the file."),
                      CString(path));
      seen.push_back(path);
      if (keyObject.kind != JsonValue::kObject)
        return Fail(GetLangText(L"Der Schlüssel \"%s\" ist kein Objekt.", L"The key \"%s\" is not an object."),
                    CString(path));
      KeyWrite write;
      write.path = path;
      // Done before the toolbar keys are skipped, so a malformed value in such a key still rejects
      // the file.
      if (!CheckValues(keyObject, which == Group::kParameter, write)) return false;
      // Toolbar state of the old framework is never written back.
      if (StartsWithNoCase(path, L"Settings\\MFCToolBar")) continue;
      writes.push_back(std::move(write));
    }
    return true;
  }

  const CString& Error() const { return m_strError; }

 private:
  // A name with a backslash would reach a deeper level, so one level below "Settings" is the most
  // that "panels" can address.
  static bool IsKeyName(std::wstring_view name) {
    return !name.empty() && name.size() <= kv::os::kMaxKeyNameLength && name.find(L'\\') == std::wstring_view::npos;
  }

  // Keeps a file from writing anywhere but the listed keys. For "panels", "Settings" and
  // "Settings\Tree" pass; "Settings\A\B", "Settings\" and "Settings\WindowPlacement" do not, the
  // last because it belongs to "main_window".
  static bool BelongsTo(const std::wstring& path, Group which) {
    switch (which) {
      case Group::kPanels: {
        if (EqualsNoCase(path, kSettingsKey)) return true;
        const std::wstring prefix = std::wstring(kSettingsKey) + L"\\";
        if (!StartsWithNoCase(path, prefix)) return false;
        const std::wstring_view sub = std::wstring_view(path).substr(prefix.size());
        return IsKeyName(sub) && !EqualsNoCase(sub, kWindowPlacement);
      }
      case Group::kMainWindow:
        return EqualsNoCase(path, kWindowPlacementKey) || EqualsNoCase(path, kMainFrameKey);
      case Group::kParameter:
        return EqualsNoCase(path, kOptionsKey);
    }
    return false;
  }

  // UTF-8 from the parser is valid; a zero character would cut the text
  // short wherever it is used.
  bool CheckText(const std::string& text) {
    // Called on the UTF-8 text of key names, value names and string values alike. The message
    // shows the part before the zero, as the rest could not be displayed.
    if (text.find('\0') != std::string::npos)
      return Fail(
          GetLangText(L"Die Datei enthält ein Nullzeichen in \"%s\".", L"The file holds a zero character in \"%s\"."),
          Utf8Text(text.substr(0, text.find('\0'))));
    return true;
  }

  bool CheckValues(const JsonValue& keyObject, bool bOptions, KeyWrite& write) {
    for (const auto& [valueName, value] : keyObject.members) {
      if (!CheckText(valueName)) return false;
      const std::wstring name = kv::os::BytesToWide(valueName);
      // The full place of the value, such as "COptions\Sprache", for the error messages.
      const CString where = CString(write.path + L"\\" + name);
      if (name.size() > kv::os::kMaxValueNameLength)
        return Fail(
            GetLangText(L"Der Name des Werts \"%s\" ist zu lang.", L"The name of the value \"%s\" is too long."),
            CString(write.path));
      // "UseVss" and "usevss" in one key count as the same value and reject the file, since it
      // would be unclear which one holds.
      for (const NamedSetting& other : write.values)
        if (EqualsNoCase(other.name, name))
          return Fail(GetLangText(L"Der Wert \"%s\" steht mehrfach in der Datei.",
                                  L"The value \"%s\" appears more than once in the file."),
                      where);
      SettingValue setting;
      if (!ToSetting(value, where, setting)) return false;
      // The type is checked before the place: KeepsItsPlace reads the setting's text and relies on
      // it being a string for the help and folder options.
      if (bOptions && !CheckOption(name, setting, where)) return false;
      if (bOptions && !KeepsItsPlace(name, setting)) continue;
      write.values.push_back({name, std::move(setting)});
    }
    return true;
  }

  bool ToSetting(const JsonValue& value, const CString& where, SettingValue& setting) {
    switch (value.kind) {
      case JsonValue::kBoolean:
        setting = SettingValue::Dword(value.boolean ? 1 : 0);
        return true;
      case JsonValue::kNumber: {
        // The fraction is dropped before the comparison, so 4294967295.5 still fits while
        // 4294967296 does not.
        const double t = std::trunc(value.number);
        if (t < kLeastNumber || t > kMostNumber)
          return Fail(GetLangText(L"Die Zahl für \"%s\" liegt außerhalb des gültigen Bereichs.",
                                  L"The number for \"%s\" is out of range."),
                      where);
        // The way through int64_t is needed for negative numbers, since converting a negative
        // double straight to an unsigned type is undefined. -1 becomes 4294967295.
        setting = SettingValue::Dword(static_cast<uint32_t>(static_cast<int64_t>(t)));
        return true;
      }
      case JsonValue::kString: {
        if (!CheckText(value.text)) return false;
        std::wstring text = kv::os::BytesToWide(value.text);
        // The length counts wide characters after the conversion, not the bytes of the UTF-8 text.
        if (text.size() > kv::os::kMaxSettingTextLength)
          return Fail(GetLangText(L"Der Text für \"%s\" ist zu lang.", L"The text for \"%s\" is too long."), where);
        setting = SettingValue::String(std::move(text));
        return true;
      }
      case JsonValue::kObject: {
        // A binary value is an object such as { "type": "binary", "value": "0AFF" }, the form
        // ValueText writes. The type is compared without case, the two member names exactly.
        const JsonValue* type = value.Find("type");
        const JsonValue* hex = value.Find("value");
        if (type && type->kind == JsonValue::kString && EqualsNoCase(kv::os::BytesToWide(type->text), L"binary") &&
            hex && hex->kind == JsonValue::kString) {
          std::vector<uint8_t> bytes;
          if (!HexDecode(hex->text, bytes))
            return Fail(GetLangText(L"Ungültiger Hex-Wert für '%s'.", L"Invalid hex value for '%s'."), where);
          if (bytes.size() > kv::os::kMaxSettingBinaryBytes)
            return Fail(
                GetLangText(L"Der Binärwert für \"%s\" ist zu lang.", L"The binary value for \"%s\" is too long."),
                where);
          setting = SettingValue::Binary(std::move(bytes));
          return true;
        }
        break;
      }
      case JsonValue::kNull:
      case JsonValue::kArray:
        break;
    }
    // Reached by null, arrays and objects that are not in the binary form.
    return Fail(GetLangText(L"Der Wert \"%s\" hat keine gültige Form (Zahl, true/false, Text oder Binärwert).",
                            L"The value \"%s\" has no valid form (number, true/false, text or binary value)."),
                where);
  }

  // A wrong type or range is an error for the whole file, unlike a path in the wrong place, which
  // only costs that one value.
  bool CheckOption(const std::wstring& name, const SettingValue& setting, const CString& where) {
    const OptionKind kind = KindOfOption(name);
    const bool bNumber = setting.type == SettingType::Dword;
    switch (kind) {
      case OptionKind::kAny:
        return true;
      case OptionKind::kText:
      case OptionKind::kHelp:
      case OptionKind::kFolder:
        if (setting.type == SettingType::String) return true;
        break;
      case OptionKind::kNumber:
        if (bNumber) return true;
        break;
      case OptionKind::kFlag:
      case OptionKind::kLanguage:
        // Since the number is unsigned, -1 in the file arrives as 4294967295 and fails here; true
        // and false arrive as 1 and 0 and pass.
        if (bNumber && setting.number <= 1) return true;
        break;
    }
    return Fail(GetLangText(L"Der Wert \"%s\" passt nicht zu dieser Einstellung.",
                            L"The value \"%s\" does not suit this setting."),
                where);
  }

  // A help path or folder of a file from elsewhere is taken only where it
  // belongs; else the value is left out, the rest of the file applies, and
  // the user is told which value was not taken and why.
  bool KeepsItsPlace(const std::wstring& name, const SettingValue& setting) {
    // True means that the value is written. Otherwise the note with name, value and reason is
    // stored for the user and CheckValues leaves the value out of the write.
    const OptionKind kind = KindOfOption(name);
    const CString value(setting.text);
    CString strNote;
    if (kind == OptionKind::kHelp && !IsOwnHelpOption(value)) {
      strNote.Format(GetLangText(L"\"%s\" (%s): Die Hilfe ist immer die des Programms; diese Angabe liegt "
                                 L"außerhalb davon.",
                                 L"\"%s\" (%s): the help is always the program's own; this lies outside it."),
                     CString(name), value);
    } else if (kind == OptionKind::kFolder && !IsUsersOwnFolder(value) &&
               !(EqualsNoCase(name, L"Lib_Verzeichnis") && SameFolderText(value, GetProgramDirectory()))) {
      strNote.Format(GetLangText(L"\"%s\" (%s): kein Ordner, der Ihnen gehört und in den Sie schreiben dürfen "
                                 L"(Ihr persönlicher Ordner oder ein eingehängtes Laufwerk).",
                                 L"\"%s\" (%s): not a folder that you own and may write to (your home folder or "
                                 L"a mounted drive)."),
                     CString(name), value);
    }
    if (strNote.IsEmpty()) return true;
    m_ignored.push_back(strNote);
    return false;
  }

  // Compares by text after removing slashes at the end, so "/opt/app/" equals "/opt/app"; a lone
  // "/" is kept and empty texts match nothing. It lets "Lib_Verzeichnis" name the program's own
  // folder, which need not belong to the user.
  static bool SameFolderText(const CString& a, const CString& b) {
    std::wstring x = a.GetStdString(), y = b.GetStdString();
    while (x.size() > 1 && x.back() == L'/') x.pop_back();
    while (y.size() > 1 && y.back() == L'/') y.pop_back();
    return !x.empty() && x == y;
  }

 public:
  const std::vector<CString>& Ignored() const { return m_ignored; }

 private:
  // One finished message for each value left out, in file order. They are not errors and do not
  // change what CheckGroup returns.
  std::vector<CString> m_ignored;

  bool Fail(const CString& strFormat, const CString& strArg) {
    m_strError.Format(strFormat, strArg);
    return false;
  }
  bool Fail2(const CString& strFormat, const CString& strArg1, const CString& strArg2) {
    m_strError.Format(strFormat, strArg1, strArg2);
    return false;
  }

  CString m_strError;
};

// ---------------------------------------------------------------------------
// Writing.

std::string NumberText(uint32_t n) { return std::to_string(n); }

// Gives the JSON form of a stored value. Both string types become plain text, so an ExpandString
// comes back from an import as an ordinary String.
std::string ValueText(const SettingValue& value) {
  switch (value.type) {
    case SettingType::Dword:
      return NumberText(value.number);
    case SettingType::String:
    case SettingType::ExpandString: {
      std::wstring text = value.text;
      while (!text.empty() && text.back() == L'\0') text.pop_back();
      return JsonQuote(kv::os::WideToBytes(text));
    }
    case SettingType::Binary:
      // Must keep the form that ToSetting recognizes, or exported binary values could not be read
      // back.
      return "{ \"type\": \"binary\", \"value\": \"" + HexEncode(value.bytes) + "\" }";
  }
  return std::string();
}

// The types ValueText has a form for. A type added here needs a case there, or its value would
// come out empty and break the JSON.
bool IsKeptType(SettingType type) {
  return type == SettingType::Dword || type == SettingType::String || type == SettingType::ExpandString ||
         type == SettingType::Binary;
}

// The open application key's path, for the store's own calls.
std::wstring AppKeyPath(CRegistryKey& appKey) { return appKey.GetFullPath().GetStdString(); }

// An empty base gives the bare name, without a leading backslash.
std::wstring JoinKey(const std::wstring& base, const std::wstring& sub) {
  if (base.empty()) return sub;
  return base + L"\\" + sub;
}

// Writes one group's objects: "{", one line per exported key, "  }".
void AppendGroup(std::string& out, CRegistryKey& appKey, const std::vector<CString>& keyPaths) {
  // The keys are collected before anything is written, because a missing or empty key drops out
  // and the comma depends on which one is last. A group with no keys still comes out as an empty
  // object.
  std::vector<std::pair<std::string, std::string>> keys;
  for (const CString& path : keyPaths) {
    std::string object;
    if (RegistryKeyToJson(appKey, path, object)) keys.emplace_back(kv::os::WideToBytes(path.GetStdString()), object);
  }
  out += "{";
  out += kCrLf;
  for (size_t i = 0; i < keys.size(); ++i) {
    out += "    " + JsonQuote(keys[i].first) + ": " + keys[i].second;
    if (i + 1 < keys.size()) out += ",";
    out += kCrLf;
  }
  out += "  }";
}

// Changes the store only through these, so that every value of one key goes
// in one write.
bool ApplyWrites(CRegistryKey& appKey, const std::vector<KeyWrite>& writes, CString* pError) {
  const std::wstring base = AppKeyPath(appKey);
  for (const KeyWrite& write : writes) {
    CRegistryKey key;
    // TRUE creates a missing key, and a key listed without values is created as well. The first
    // failure stops the loop and leaves the earlier writes in the store; undoing them is the
    // caller's part.
    LONG rc = key.Open(CString(base), CString(write.path), TRUE);
    if (rc == 0 && !write.values.empty() && !GetRegistryStore()->SetValues(JoinKey(base, write.path), write.values))
      rc = static_cast<LONG>(kv::os::GetLastError());
    if (rc != 0) {
      CString strText;
      strText.Format(GetLangText(L"Registry-Schlüssel '%s' konnte nicht erstellt werden (Fehler %ld).",
                                 L"Could not create registry key '%s' (error %ld)."),
                     CString(write.path), static_cast<long>(rc));
      SetError(pError, strText);
      return false;
    }
  }
  return true;
}

// The keys an import changes, with everything below them, so that an import
// that fails while writing (a full disk, a store grown beyond its bound) can
// put them back.
struct KeySnapshot {
  // One entry per existing key, with the full path, since RestoreSnapshot works on the store
  // directly and not through the application key.
  std::wstring path;  // full path
  std::vector<NamedSetting> values;
};

bool TakeSnapshot(const kv::os::SettingsStore& store, const std::wstring& path, std::vector<KeySnapshot>& out) {
  // A missing key is no error and leaves no entry. RestoreSnapshot deletes every top key first, so
  // a key that did not exist before is not created again.
  if (!store.KeyExists(path)) return true;
  KeySnapshot snap{path, {}};
  std::vector<std::wstring> subkeys;
  if (!store.ListValues(path, snap.values) || !store.ListSubkeys(path, subkeys)) return false;
  // The key is added before its subkeys are visited, so the list has parents ahead of their
  // children and can be replayed from front to back.
  out.push_back(std::move(snap));
  for (const std::wstring& name : subkeys)
    if (!TakeSnapshot(store, path + L"\\" + name, out)) return false;
  return true;
}

void RestoreSnapshot(kv::os::SettingsStore& store, const std::vector<std::wstring>& tops,
                     const std::vector<KeySnapshot>& snapshot) {
  // Deleting first removes the keys the failed import added; creating the old ones over them would
  // leave those in place.
  for (const std::wstring& top : tops) store.DeleteKey(top);
  for (const KeySnapshot& snap : snapshot) {
    store.CreateKey(snap.path);
    // A key without values is still created above, so empty keys come back too.
    if (!snap.values.empty()) store.SetValues(snap.path, snap.values);
  }
}

CString ExecutableFolder() {
  std::string buffer(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  // readlink adds no terminating zero and cuts a long path off without an error. A result that
  // fills the buffer may be cut and is treated as not found.
  if (n <= 0 || static_cast<size_t>(n) >= buffer.size()) return CString();
  buffer.resize(static_cast<size_t>(n));
  const size_t slash = buffer.rfind('/');
  if (slash == std::string::npos) return CString();
  // The slash is kept at the end, ready for a file name or "../" to follow.
  return CString(kv::os::BytesToWide(buffer.substr(0, slash + 1)));
}

}  // namespace

// Decides by where the path leads after links are resolved, not by its spelling. An empty value
// passes, a plain name that matches nothing passes, and an existing target must be the help folder
// or something in it. If the program has no help folder, an existing target is refused.
bool IsOwnHelpOption(const CString& strValue) {
  if (strValue.IsEmpty()) return true;
  const std::string value = kv::os::WideToBytes(strValue.GetStdString());
  bool exists = false;
  const std::string resolved = CanonicalOrAbove(kv::os::WideToBytes(FindProgramFile(strValue).GetStdString()), exists);
  // A plain name that names nothing: the program's own help is shown.
  if (!exists) return value.find('/') == std::string::npos;
  bool helpExists = false;
  const std::string help = CanonicalOrAbove(kv::os::WideToBytes(FindProgramFile(L"help").GetStdString()), helpExists);
  return helpExists && IsAtOrBelow(resolved, help);
}

// Takes an empty value or an absolute path that lies in the home folder or below a mount folder,
// and whose folder belongs to the user. The folder need not exist yet; the nearest existing one
// above it is judged instead.
bool IsUsersOwnFolder(const CString& strValue) {
  if (strValue.IsEmpty()) return true;
  const std::string value = kv::os::WideToBytes(strValue.GetStdString());
  if (value.front() != '/') return false;
  bool exists = false;
  const std::string real = CanonicalOrAbove(value, exists);
  if (real.empty()) return false;
  bool homeExists = false;
  // The home folder is resolved like the value, because a home reached through a link would
  // otherwise not match the resolved path.
  const std::string home = CanonicalOrAbove(HomeFolder(), homeExists);
  const bool placed = (homeExists && IsAtOrBelow(real, home)) || IsAtOrBelow(real, "/media") ||
                      IsAtOrBelow(real, "/run/media") || IsAtOrBelow(real, "/mnt");
  if (!placed) return false;
  // The folder, or for one still to be made the nearest folder above it
  // that exists, is the user's own and writable to them.
  std::string probe = real;
  struct stat st {};
  // Climbs to the nearest part that can be read: for "/mnt/d/a/b" with only "/mnt/d" present, it
  // stops there after two steps.
  while (::stat(probe.c_str(), &st) != 0) {
    const size_t slash = probe.rfind('/');
    if (slash == std::string::npos || probe == "/") return false;
    probe = slash == 0 ? "/" : probe.substr(0, slash);
  }
  // Making an entry in a folder takes both write and search permission, so both are asked for. A
  // plain file in the folder's place fails the first test.
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && ::access(probe.c_str(), W_OK | X_OK) == 0;
}

// The match is exact in case. With duplicate names the first one is returned, and the pointer is
// valid only as long as the members are not changed.
const JsonValue* JsonValue::Find(std::string_view name) const {
  for (const auto& member : members)
    if (member.first == name) return &member.second;
  return nullptr;
}

// Escapes what JSON does not allow inside a string and copies all other bytes, so UTF-8 text
// passes unchanged. The input must be valid UTF-8, as it is not checked here.
std::string JsonQuote(std::string_view utf8) {
  std::string out = "\"";
  for (const char c : utf8) {
    const auto b = static_cast<unsigned char>(c);
    switch (c) {
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (b < 32) {
          char esc[8];
          std::snprintf(esc, sizeof esc, "\\u%04x", b);
          out += esc;
        } else {
          out += c;
        }
    }
  }
  out += "\"";
  return out;
}

std::string HexEncode(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const uint8_t b : bytes) {
    // The high four bits come first, so 60 (0x3C) gives "3C". HexDecode relies on this order.
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

bool HexDecode(std::string_view hex, std::vector<uint8_t>& bytes) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // Two digits make one byte, so an odd length cannot be read. An empty text is valid and gives no
  // bytes.
  if (hex.size() % 2 != 0) return false;
  std::vector<uint8_t> out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = digit(hex[i]), lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    // For "3C" the digits are 3 and 12, and 3 * 16 + 12 gives 60.
    out.push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  // Handed over only when every digit was good, so a failed call leaves the caller's bytes as they
  // were.
  bytes = std::move(out);
  return true;
}

bool ParseJsonText(std::string_view text, JsonValue& root, CString* pError) {
  // The tree is built apart and moved at the end, so a text that fails halfway leaves root
  // unchanged.
  JsonValue parsed;
  TreeBuilder builder(parsed);
  const bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder);
  if (!ok) {
    SetError(pError, builder.Error().IsEmpty() ? GetLangText(L"Ungültiges JSON-Format.", L"Invalid JSON format.")
                                               : builder.Error());
    return false;
  }
  root = std::move(parsed);
  return true;
}

BOOL ReadSettingsFile(const CString& strPath, std::string& bytes, CString* pError) {
  std::string data;
  if (!kv::os::ReadWholeFile(strPath.GetStdString(), data, kMaxSettingsJsonBytes + 1)) {
    CString strText;
    if (kv::os::GetLastError() == 223)
      strText.Format(GetLangText(L"Konfigurationsdatei '%s' ist leer oder zu groß.",
                                 L"Configuration file '%s' is empty or too large."),
                     strPath);
    else
      strText.Format(GetLangText(L"Standardkonfiguration '%s' konnte nicht geöffnet werden.",
                                 L"Could not open configuration file '%s'."),
                     strPath);
    SetError(pError, strText);
    return FALSE;
  }
  if (data.empty()) {
    CString strText;
    strText.Format(GetLangText(L"Konfigurationsdatei '%s' ist leer oder zu groß.",
                               L"Configuration file '%s' is empty or too large."),
                   strPath);
    SetError(pError, strText);
    return FALSE;
  }
  // Removes a UTF-8 byte order mark, so byte positions in parse errors count from the first byte
  // after it. A file holding just the mark becomes an empty text, which the parser refuses.
  if (data.size() >= 3 && data.compare(0, 3, "\xEF\xBB\xBF") == 0) data.erase(0, 3);
  bytes = std::move(data);
  return TRUE;
}

// Writes the key's own values, not its subkeys. False means that the key is missing, unreadable or
// has nothing to export, and json is then unchanged; AppendGroup leaves such a key out.
bool RegistryKeyToJson(CRegistryKey& baseKey, const CString& strKeyPath, std::string& json) {
  CRegistryKey key;
  if (key.Open(baseKey.GetFullPath(), strKeyPath, FALSE, KEY_QUERY_VALUE) != 0) return false;
  std::vector<NamedSetting> values;
  if (!GetRegistryStore()->ListValues(key.GetFullPath().GetStdString(), values)) return false;
  // Pointers into values, which must not change while they are used. Filtering first makes the
  // last kept value known, so no comma follows it.
  std::vector<const NamedSetting*> kept;
  for (const NamedSetting& v : values)
    if (IsKeptType(v.value.type)) kept.push_back(&v);
  if (kept.empty()) return false;
  std::string out = "{";
  out += kCrLf;
  for (size_t i = 0; i < kept.size(); ++i) {
    out += "      " + JsonQuote(kv::os::WideToBytes(kept[i]->name)) + ": " + ValueText(kept[i]->value);
    if (i + 1 < kept.size()) out += ",";
    out += kCrLf;
  }
  out += "    }";
  json = std::move(out);
  return true;
}

std::string BuildSettingsJson(CRegistryKey& appKey) {
  // "Settings" itself comes first and its direct subkeys follow. Deeper keys are not visited, in
  // keeping with the single level BelongsTo accepts.
  std::vector<CString> panels{CString(kSettingsKey)};
  CRegistryKey settings;
  if (settings.Open(appKey.GetFullPath(), kSettingsKey, FALSE, KEY_QUERY_VALUE) == 0) {
    CStringArray names;
    if (settings.EnumSubKeys(names) == 0)
      for (INT_PTR i = 0; i < names.GetSize(); ++i)
        if (!IsLeftOutSettingsSubkey(names[i])) panels.push_back(CString(kSettingsKey) + L"\\" + names[i]);
  }
  std::string out = "{";
  out += kCrLf;
  out += "  \"panels\": ";
  AppendGroup(out, appKey, panels);
  out += ",";
  out += kCrLf;
  out += "  \"main_window\": ";
  // Both keys are always asked for; one that does not exist is dropped by AppendGroup.
  AppendGroup(out, appKey, {CString(kWindowPlacementKey), CString(kMainFrameKey)});
  out += ",";
  out += kCrLf;
  out += "  \"parameter\": ";
  AppendGroup(out, appKey, {CString(kOptionsKey)});
  out += kCrLf;
  out += "}";
  out += kCrLf;
  return out;
}

BOOL ExportSettingsJson(const CString& strPath, CRegistryKey* pAppKey, CString* pError) {
  if (!pAppKey || !pAppKey->IsOpen()) {
    SetError(pError, GetLangText(L"Ungültiger Registry-Stammschlüssel.", L"Invalid registry root key."));
    return FALSE;
  }
  // The text is finished before the file is opened, so nothing found in the store can leave a
  // half-written file.
  const std::string text = BuildSettingsJson(*pAppKey);
  if (!kv::os::WriteFileAtomic(strPath.GetStdString(), text)) {
    CString strText;
    strText.Format(GetLangText(L"Konfigurationsdatei '%s' konnte nicht geschrieben werden.",
                               L"Could not write configuration file '%s'."),
                   strPath);
    SetError(pError, strText);
    return FALSE;
  }
  return TRUE;
}

void DeleteSettingsSubkeys(CRegistryKey& appKey) {
  CRegistryKey settings;
  if (settings.Open(appKey.GetFullPath(), kSettingsKey) != 0) return;
  // The names are listed before the first deletion, so deleting does not shift the loop.
  // WindowPlacement stays because it belongs to "main_window"; the values of "Settings" itself are
  // not touched either.
  CStringArray names;
  if (settings.EnumSubKeys(names) != 0) return;
  for (INT_PTR i = 0; i < names.GetSize(); ++i)
    if (!EqualsNoCase(names[i].GetStdString(), kWindowPlacement)) settings.DeleteSubKey(names[i]);
}

BOOL ImportSettingsJson(const CString& strPath, CRegistryKey* pAppKey, BOOL bWithParameter, CString* pError,
                        std::vector<CString>* pIgnored) {
  // Cleared at once, so after a failure the caller does not find notes from an earlier import.
  if (pIgnored) pIgnored->clear();
  if (!pAppKey || !pAppKey->IsOpen()) {
    SetError(pError, GetLangText(L"Ungültiger Registry-Stammschlüssel.", L"Invalid registry root key."));
    return FALSE;
  }
  std::string text;
  if (!ReadSettingsFile(strPath, text, pError)) return FALSE;
  JsonValue root;
  if (!ParseJsonText(text, root, pError)) return FALSE;
  if (root.kind != JsonValue::kObject) {
    SetError(pError, GetLangText(L"Konfigurationsdatei enthält kein JSON-Wurzelobjekt.",
                                 L"Configuration file does not contain a JSON root object."));
    return FALSE;
  }

  // What becomes of each known group: whether it is applied, whether the file has it, and the
  // writes the check produced. The array order is also the order of writing.
  struct GroupPlan {
    const char* name;
    FileChecker::Group group;
    bool wanted;
    bool present = false;
    std::vector<KeyWrite> writes;
  };
  GroupPlan plans[] = {{"panels", FileChecker::Group::kPanels, true, false, {}},
                       {"main_window", FileChecker::Group::kMainWindow, true, false, {}},
                       {"parameter", FileChecker::Group::kParameter, bWithParameter != FALSE, false, {}}};
  FileChecker checker;
  for (const auto& [name, value] : root.members) {
    // Group names are matched exactly, so "Panels" is unknown. An unknown group rejects the file
    // instead of being passed over.
    GroupPlan* plan = nullptr;
    for (GroupPlan& p : plans)
      if (name == p.name) plan = &p;
    if (!plan) {
      CString strText;
      strText.Format(
          GetLangText(L"Die Datei enthält die unbekannte Gruppe \"%s\".", L"The file holds the unknown group \"%s\"."),
          Utf8Text(name));
      SetError(pError, strText);
      return FALSE;
    }
    // Needed because the tree keeps duplicate members; a second "panels" would otherwise add its
    // writes to those of the first.
    if (plan->present) {
      CString strText;
      strText.Format(GetLangText(L"Die Gruppe \"%s\" steht mehrfach in der Datei.",
                                 L"The group \"%s\" appears more than once in the file."),
                     Utf8Text(name));
      SetError(pError, strText);
      return FALSE;
    }
    plan->present = true;
    // Every group is checked, also one that is not applied.
    if (!checker.CheckGroup(value, plan->group, name, plan->writes)) {
      SetError(pError, checker.Error());
      return FALSE;
    }
  }
  // An empty root object passes the loop without an error. It is stopped here, since the deletion
  // below would still remove the panel keys.
  if (!plans[0].present && !plans[1].present && !plans[2].present) {
    SetError(pError, GetLangText(L"Die Datei enthält keine der Gruppen \"panels\", \"main_window\" und \"parameter\".",
                                 L"The file holds none of the groups \"panels\", \"main_window\" and \"parameter\"."));
    return FALSE;
  }

  const std::shared_ptr<kv::os::SettingsStore> store = GetRegistryStore();
  const std::wstring base = AppKeyPath(*pAppKey);
  // The three tops cover every path BelongsTo accepts, WindowPlacement being below "Settings". A
  // group with a key elsewhere would need another entry for the snapshot to restore it.
  const std::vector<std::wstring> tops{JoinKey(base, kSettingsKey), JoinKey(base, kMainFrameKey),
                                       JoinKey(base, kOptionsKey)};
  std::vector<KeySnapshot> snapshot;
  // Must be finished before the first deletion. If a key cannot be read, the import ends here with
  // the store unchanged.
  for (const std::wstring& top : tops) {
    if (!TakeSnapshot(*store, top, snapshot)) {
      CString strText;
      strText.Format(GetLangText(L"Die Einstellungen konnten nicht gelesen werden (Fehler %ld).",
                                 L"Could not read the settings (error %ld)."),
                     static_cast<long>(kv::os::GetLastError()));
      SetError(pError, strText);
      return FALSE;
    }
  }
  // Removes panel keys the file does not name, so the result does not mix old and new panels. From
  // this line on, a failure must go through RestoreSnapshot.
  DeleteSettingsSubkeys(*pAppKey);
  for (const GroupPlan& plan : plans) {
    if (plan.wanted && !ApplyWrites(*pAppKey, plan.writes, pError)) {
      // Puts back all the keys, also those of groups already written and the subkeys deleted
      // above, so the import applies as a whole or not at all.
      RestoreSnapshot(*store, tops, snapshot);
      return FALSE;
    }
  }
  // Without the parameter group none of its values are applied, so its notes would only confuse
  // the user.
  if (pIgnored && bWithParameter) *pIgnored = checker.Ignored();
  return TRUE;
}

// Tries the program's own lookup, then the executable's folder and the three above it, then the
// current folder, and returns the first file that exists.
CString FindDefaultSettingsFile() {
  const CString strFirst = FindProgramFile(kDefaultSettingsFileName);
  std::vector<CString> candidates{strFirst};
  const CString strExe = ExecutableFolder();
  if (!strExe.IsEmpty()) {
    CString strUp;
    for (int i = 0; i < 4; ++i) {
      // strUp grows by one step after each turn: "", "../", "../../", "../../../".
      candidates.push_back(CombinePath(strExe, strUp + kDefaultSettingsFileName));
      strUp += L"../";
    }
  }
  // With a null buffer, getcwd allocates the text itself, so it has to be freed here. If it fails,
  // this candidate is simply missing.
  if (char* cwd = ::getcwd(nullptr, 0)) {
    candidates.push_back(CombinePath(CString(kv::os::BytesToWide(cwd)) + L"/", kDefaultSettingsFileName));
    std::free(cwd);
  }
  for (const CString& c : candidates)
    if (FileExists(c)) return c;
  // Nothing was found; the first candidate is returned anyway, so that the error of the later read
  // can name a path.
  return strFirst;
}

void SetDefaultProjectFolder(CRegistryKey& appKey, const CString& strBase) {
  CString strRoot = strBase;
  // Without a base the folder goes below the user's documents. If that place is unknown, nothing
  // is created or stored.
  if (strRoot.IsEmpty()) {
    const CDirectory documents;
    if (documents.GetPath().IsEmpty()) return;
    strRoot = documents.GetPath() + L"/Kelvaro";
  }
  // The folder's name follows the language in use at the time of the call, "Projekt" or
  // "Projects", and is stored as it is; a later change of language does not rename it.
  const CString strProjects = CombinePath(strRoot, GetLangText(L"Projekt", L"Projects"));
  kv::os::CreateFolderTree(strProjects.GetStdString());
  CRegistryKey options;
  if (options.Open(appKey.GetFullPath(), kOptionsKey, TRUE) != 0) return;
  options.SetStringValue(L"Verzeichnis_Projekte", strProjects);
}

BOOL ResetSettingsToDefaults(CString* pError) {
  CWinApp* pApp = AfxGetApp();
  if (!pApp) {
    SetError(pError, GetLangText(L"Anwendungsobjekt ist nicht verfügbar.", L"Application object is not available."));
    return FALSE;
  }
  CRegistryKey appKey;
  const CString strAppKey = pApp->GetAppRegistryKeyPath();
  if (strAppKey.IsEmpty() || appKey.Open(strAppKey, CString(), TRUE) != 0) {
    SetError(pError, GetLangText(L"Registry-Schlüssel der Anwendung konnte nicht geöffnet werden.",
                                 L"Could not open application registry key."));
    return FALSE;
  }
  // Does the main part of the reset with the same checks and the same restoring as any import, so
  // a missing or faulty default file leaves the settings as they were.
  const BOOL bOk = ImportSettingsJson(FindDefaultSettingsFile(), &appKey, TRUE, pError);
  if (!bOk) return FALSE;
  // Options the default file does not name go back to the program's own
  // defaults too, as the reset's question says.
  CRegistryKey options;
  if (options.Open(appKey.GetFullPath(), kOptionsKey, TRUE) == 0) {
    // Deleted after the import, so values for these two in the default file do not last either.
    options.DeleteValue(L"Sprache");
    options.DeleteValue(L"Lib_Verzeichnis");
    // The folder of the language the reset goes back to, which is the one
    // shown afterwards.
    const CDirectory documents;
    // Without a documents folder the project folder is left as the import set it.
    if (!documents.GetPath().IsEmpty()) {
      const CString strProjects = COptions::DefaultProjectFolder(COptions().m_nSprache);
      kv::os::CreateFolderTree(strProjects.GetStdString());
      options.SetStringValue(L"Verzeichnis_Projekte", strProjects);
    }
  }
  return TRUE;
}
