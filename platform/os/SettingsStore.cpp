#include "platform/os/SettingsStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <utility>

#include "platform/os/CaseMap.h"
#include "platform/os/Encoding.h"
#include "platform/os/Error.h"
#include "platform/os/ErrorText.h"
#include "platform/os/FaultInjection.h"
#include "platform/os/Files.h"
#include "platform/os/KnownFolders.h"

namespace kv::os {

// File format, one item per line, UTF-8:
//   KelvaroSettings 1
//   key "Software" "Kelvaro"        a key, by its names from the root; "key" alone is the root
//   sz "Name" "text"                values of the key above: sz, expand, dword (decimal), binary (hex)
//   dword "Count" 42
//   binary "Blob" 00ff10
// Texts are quoted; backslash, quote and control characters are escaped
// (\\ \" \n \r \t \uXXXX \UXXXXXXXX), so a line never breaks and every wide
// text, lone surrogates included, round-trips exactly. Blank lines and lines
// beginning with '#' are ignored.

namespace {

constexpr char kHeaderWord[] = "KelvaroSettings";
constexpr int kFormatVersion = 1;

std::wstring Key(std::wstring_view name) { return ToLower(name); }

bool Fail(uint32_t code) {
  SetLastError(code);
  return false;
}

// Splits a key path into its names; false (87) for an empty name in the middle,
// a name that is too long, or a path that is too deep.
bool SplitKeyPath(std::wstring_view path, std::vector<std::wstring>& names) {
  names.clear();
  if (!path.empty() && path.front() == L'\\') path.remove_prefix(1);
  if (!path.empty() && path.back() == L'\\') path.remove_suffix(1);
  if (path.empty()) return true;
  size_t start = 0;
  for (;;) {
    size_t end = path.find(L'\\', start);
    std::wstring_view name = path.substr(start, end == std::wstring_view::npos ? std::wstring_view::npos : end - start);
    if (name.empty() || name.size() > kMaxKeyNameLength) return Fail(kErrInvalidParameter);
    names.emplace_back(name);
    if (names.size() > kMaxKeyDepth) return Fail(kErrInvalidParameter);
    if (end == std::wstring_view::npos) break;
    start = end + 1;
  }
  return true;
}

bool ValidValue(std::wstring_view name, const SettingValue& v) {
  if (name.size() > kMaxValueNameLength) return false;
  switch (v.type) {
    case SettingType::String:
    case SettingType::ExpandString:
      return v.text.size() <= kMaxSettingTextLength;
    case SettingType::Binary:
      return v.bytes.size() <= kMaxSettingBinaryBytes;
    case SettingType::Dword:
      return true;
  }
  return false;
}

// Only the fields of the value's own type take part in comparing and storing.
SettingValue Canonical(const SettingValue& v) {
  SettingValue c;
  c.type = v.type;
  if (v.type == SettingType::String || v.type == SettingType::ExpandString) c.text = v.text;
  if (v.type == SettingType::Dword) c.number = v.number;
  if (v.type == SettingType::Binary) c.bytes = v.bytes;
  return c;
}

void AppendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

void AppendQuoted(std::string& out, std::wstring_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  out.push_back('"');
  for (wchar_t wc : text) {
    const auto c = static_cast<uint32_t>(wc);  // NOLINT(bugprone-signed-char-misuse): a code point, never negative
    switch (c) {
      case '\\':
        out += "\\\\";
        continue;
      case '"':
        out += "\\\"";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7F || (c >= 0xD800 && c <= 0xDFFF)) {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(c >> shift) & 0xF]);
    } else if (c > 0x10FFFF) {
      out += "\\U";
      for (int shift = 28; shift >= 0; shift -= 4) out.push_back(kHex[(c >> shift) & 0xF]);
    } else {
      AppendUtf8(out, c);
    }
  }
  out.push_back('"');
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Why a line could not be read, in both languages.
struct ParseError {
  size_t line = 0;
  const wchar_t* german = L"";
  const wchar_t* english = L"";
};

using Reason = std::pair<const wchar_t*, const wchar_t*>;  // German, English
constexpr Reason kBadHeader{L"keine Einstellungsdatei", L"not a settings file"};
constexpr Reason kBadLine{L"unbekannte Zeile", L"unknown line"};
constexpr Reason kBadText{L"fehlerhafter Text in Anführungszeichen", L"malformed quoted text"};
constexpr Reason kBadName{L"ungültiger oder zu langer Name", L"invalid or too long name"};
constexpr Reason kTooDeep{L"zu tief verschachtelter Schlüssel", L"key nested too deeply"};
constexpr Reason kNoKey{L"Wert außerhalb eines Schlüssels", L"value outside a key"};
constexpr Reason kDuplicate{L"Wert doppelt vorhanden", L"value appears twice"};
constexpr Reason kBadNumber{L"ungültige Zahl", L"invalid number"};
constexpr Reason kBadHex{L"ungültige Binärdaten", L"invalid binary data"};
constexpr Reason kTooLong{L"Wert zu lang", L"value too long"};

class LineReader {
 public:
  explicit LineReader(std::string_view line) : m_s(line) {}

  void SkipBlanks() {
    while (m_p < m_s.size() && (m_s[m_p] == ' ' || m_s[m_p] == '\t')) ++m_p;
  }
  bool AtEnd() {
    SkipBlanks();
    return m_p >= m_s.size();
  }
  std::string_view Word() {
    SkipBlanks();
    size_t start = m_p;
    while (m_p < m_s.size() && m_s[m_p] != ' ' && m_s[m_p] != '\t' && m_s[m_p] != '"') ++m_p;
    return m_s.substr(start, m_p - start);
  }
  bool Quoted(std::wstring& out) {
    SkipBlanks();
    out.clear();
    if (m_p >= m_s.size() || m_s[m_p] != '"') return false;
    ++m_p;
    std::string raw;
    auto flush = [&] {
      out += BytesToWide(raw);
      raw.clear();
    };
    while (m_p < m_s.size()) {
      char c = m_s[m_p++];
      if (c == '"') {
        flush();
        return out.size() <= kMaxSettingTextLength;
      }
      if (c != '\\') {
        raw.push_back(c);
        if (raw.size() > kMaxSettingTextLength * 4) return false;
        continue;
      }
      if (m_p >= m_s.size()) return false;
      char e = m_s[m_p++];
      uint32_t cp = 0;
      int digits = 0;
      switch (e) {
        case '\\':
          raw.push_back('\\');
          continue;
        case '"':
          raw.push_back('"');
          continue;
        case 'n':
          raw.push_back('\n');
          continue;
        case 'r':
          raw.push_back('\r');
          continue;
        case 't':
          raw.push_back('\t');
          continue;
        case 'u':
          digits = 4;
          break;
        case 'U':
          digits = 8;
          break;
        default:
          return false;
      }
      if (m_s.size() - m_p < static_cast<size_t>(digits)) return false;
      for (int i = 0; i < digits; ++i) {
        int d = HexDigit(m_s[m_p++]);
        if (d < 0) return false;
        cp = (cp << 4) | static_cast<uint32_t>(d);
      }
      flush();
      out.push_back(static_cast<wchar_t>(cp));
    }
    return false;
  }

 private:
  std::string_view m_s;
  size_t m_p = 0;
};

}  // namespace

struct detail::SettingsNode {
  using Node = SettingsNode;
  std::wstring name;
  std::map<std::wstring, NamedSetting> values;         // by lower-cased name
  std::map<std::wstring, std::unique_ptr<Node>> keys;  // by lower-cased name

  Node* Find(const std::vector<std::wstring>& path) {
    Node* n = this;
    for (const auto& name : path) {
      auto it = n->keys.find(Key(name));
      if (it == n->keys.end()) return nullptr;
      n = it->second.get();
    }
    return n;
  }
  Node* Make(const std::vector<std::wstring>& path, bool& created) {
    Node* n = this;
    for (const auto& name : path) {
      auto& slot = n->keys[Key(name)];
      if (!slot) {
        slot = std::make_unique<Node>();
        slot->name = name;
        created = true;
      }
      n = slot.get();
    }
    return n;
  }
};

namespace {

using Node = detail::SettingsNode;

enum class Change { Applied, Unchanged, Failed };

void Serialise(const Node& node, std::vector<const std::wstring*>& path, std::string& out) {
  if (!path.empty() || !node.values.empty()) {
    out += "key";
    for (const auto* name : path) {
      out.push_back(' ');
      AppendQuoted(out, *name);
    }
    out.push_back('\n');
  }
  for (const auto& [key, item] : node.values) {
    static const char kHex[] = "0123456789abcdef";
    const SettingValue& v = item.value;
    switch (v.type) {
      case SettingType::String:
        out += "sz ";
        break;
      case SettingType::ExpandString:
        out += "expand ";
        break;
      case SettingType::Dword:
        out += "dword ";
        break;
      case SettingType::Binary:
        out += "binary ";
        break;
    }
    AppendQuoted(out, item.name);
    switch (v.type) {
      case SettingType::String:
      case SettingType::ExpandString:
        out.push_back(' ');
        AppendQuoted(out, v.text);
        break;
      case SettingType::Dword:
        out.push_back(' ');
        out += std::to_string(v.number);
        break;
      case SettingType::Binary:
        if (!v.bytes.empty()) out.push_back(' ');
        for (uint8_t b : v.bytes) {
          out.push_back(kHex[b >> 4]);
          out.push_back(kHex[b & 0xF]);
        }
        break;
    }
    out.push_back('\n');
  }
  for (const auto& [key, child] : node.keys) {
    path.push_back(&child->name);
    Serialise(*child, path, out);
    path.pop_back();
  }
}

std::string Serialise(const Node& root) {
  std::string out = std::string(kHeaderWord) + " " + std::to_string(kFormatVersion) + "\n";
  std::vector<const std::wstring*> path;
  Serialise(root, path, out);
  return out;
}

enum class ParseResult { Ok, Corrupt, Newer };

ParseResult Parse(std::string_view text, Node& root, ParseError& error) {
  size_t lineNo = 0;
  size_t pos = 0;
  Node* current = nullptr;
  auto fail = [&](const Reason& reason) {
    error.line = lineNo;
    error.german = reason.first;
    error.english = reason.second;
    return ParseResult::Corrupt;
  };
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    LineReader r(line);
    if (lineNo == 1) {
      if (r.Word() != kHeaderWord) return fail(kBadHeader);
      std::string_view v = r.Word();
      if (v.empty() || v.size() > 9 || v.find_first_not_of("0123456789") != std::string_view::npos || !r.AtEnd()) {
        return fail(kBadHeader);
      }
      if (std::stoi(std::string(v)) > kFormatVersion) return ParseResult::Newer;
      continue;
    }
    if (r.AtEnd() || line.front() == '#') continue;
    std::string_view word = r.Word();
    if (word == "key") {
      std::vector<std::wstring> names;
      std::wstring name;
      while (!r.AtEnd()) {
        if (!r.Quoted(name)) return fail(kBadText);
        if (name.empty() || name.size() > kMaxKeyNameLength || name.find(L'\\') != std::wstring::npos) {
          return fail(kBadName);
        }
        if (names.size() == kMaxKeyDepth) return fail(kTooDeep);
        names.push_back(name);
      }
      bool created = false;
      current = root.Make(names, created);
      continue;
    }
    SettingValue v;
    if (word == "sz") {
      v.type = SettingType::String;
    } else if (word == "expand") {
      v.type = SettingType::ExpandString;
    } else if (word == "dword") {
      v.type = SettingType::Dword;
    } else if (word == "binary") {
      v.type = SettingType::Binary;
    } else {
      return fail(kBadLine);
    }
    if (!current) return fail(kNoKey);
    std::wstring name;
    if (!r.Quoted(name)) return fail(kBadText);
    if (name.size() > kMaxValueNameLength) return fail(kBadName);
    switch (v.type) {
      case SettingType::String:
      case SettingType::ExpandString:
        if (!r.Quoted(v.text)) return fail(kBadText);
        break;
      case SettingType::Dword: {
        std::string_view digits = r.Word();
        if (digits.empty() || digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string_view::npos) {
          return fail(kBadNumber);
        }
        uint64_t n = std::stoull(std::string(digits));
        if (n > UINT32_MAX) return fail(kBadNumber);
        v.number = static_cast<uint32_t>(n);
        break;
      }
      case SettingType::Binary: {
        std::string_view hex = r.Word();
        if (hex.size() % 2 != 0) return fail(kBadHex);
        if (hex.size() / 2 > kMaxSettingBinaryBytes) return fail(kTooLong);
        v.bytes.reserve(hex.size() / 2);
        for (size_t i = 0; i < hex.size(); i += 2) {
          int hi = HexDigit(hex[i]), lo = HexDigit(hex[i + 1]);
          if (hi < 0 || lo < 0) return fail(kBadHex);
          v.bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
        }
        break;
      }
    }
    if (!r.AtEnd()) return fail(kBadLine);
    auto [it, inserted] = current->values.try_emplace(Key(name), NamedSetting{name, std::move(v)});
    if (!inserted) return fail(kDuplicate);
  }
  return ParseResult::Ok;  // an empty file is an empty store
}

// Holds the exclusive lock on the lock file while it lives.
class FileLock {
 public:
  explicit FileLock(const std::wstring& lockPath) {
    if (InjectedFault(FaultOp::Open, lockPath)) return;
    std::string bytes = WideToBytes(lockPath);
    do {
      m_fd = ::open(bytes.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    } while (m_fd < 0 && errno == EINTR);
    if (m_fd < 0) {
      SetLastErrorFromErrno(errno, bytes);
      return;
    }
    KeepToOwner(m_fd);
    int rc;
    do {
      rc = ::flock(m_fd, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      SetLastErrorFromErrno(errno);
      ::close(m_fd);
      m_fd = -1;
    }
  }
  ~FileLock() {
    if (m_fd >= 0) ::close(m_fd);  // closing releases the lock
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool Held() const { return m_fd >= 0; }

 private:
  int m_fd = -1;
};

std::wstring Folder(const std::wstring& path) {
  auto slash = path.find_last_of(L'/');
  if (slash == std::wstring::npos) return L".";
  if (slash == 0) return L"/";
  return path.substr(0, slash);
}

}  // namespace

SettingValue SettingValue::String(std::wstring text) {
  SettingValue v;
  v.type = SettingType::String;
  v.text = std::move(text);
  return v;
}

SettingValue SettingValue::ExpandString(std::wstring text) {
  SettingValue v;
  v.type = SettingType::ExpandString;
  v.text = std::move(text);
  return v;
}

SettingValue SettingValue::Dword(uint32_t number) {
  SettingValue v;
  v.type = SettingType::Dword;
  v.number = number;
  return v;
}

SettingValue SettingValue::Binary(std::vector<uint8_t> bytes) {
  SettingValue v;
  v.type = SettingType::Binary;
  v.bytes = std::move(bytes);
  return v;
}

SettingsStore::SettingsStore(std::wstring filePath) : m_path(std::move(filePath)) {}

std::wstring SettingsStore::DefaultPath() {
  std::wstring config = ConfigHome();
  if (config.empty()) return {};
  return config + L"/Kelvaro/registry.txt";
}

void SettingsStore::NoteProblem(std::wstring german, std::wstring english) const {
  std::lock_guard<std::mutex> lock(m_problemMutex);
  m_problemGerman = std::move(german);
  m_problemEnglish = std::move(english);
}

std::wstring SettingsStore::Problem(bool german) const {
  std::lock_guard<std::mutex> lock(m_problemMutex);
  return german ? m_problemGerman : m_problemEnglish;
}

// Reads the file into root (left empty when there is no file). A damaged
// file fails with kErrBadDb, unless forWrite: then it is set aside and root
// stays empty. A newer format always fails.
bool SettingsStore::Load(Node& root, bool forWrite) const {
  std::string bytes;
  ParseError error;
  ParseResult result;
  if (ReadWholeFile(m_path, bytes, kMaxSettingsFileBytes)) {
    result = Parse(bytes, root, error);
  } else {
    const uint32_t code = GetLastError();
    if (code == kErrFileNotFound || code == kErrPathNotFound) return true;
    if (code != kErrFileTooLarge) return false;
    result = ParseResult::Corrupt;
    error.german = L"die Datei ist zu groß";
    error.english = L"the file is too large";
  }
  if (result == ParseResult::Ok) return true;
  if (result == ParseResult::Newer) {
    NoteProblem(L"Die Einstellungsdatei " + m_path +
                    L" stammt von einer neueren Programmversion und wird weder gelesen noch geändert.",
                L"The settings file " + m_path +
                    L" was written by a newer version of the program; it is neither read nor changed.");
    return Fail(kErrBadDb);
  }
  std::wstring whereDe = error.line ? L"Zeile " + std::to_wstring(error.line) + L": " : std::wstring();
  std::wstring whereEn = error.line ? L"line " + std::to_wstring(error.line) + L": " : std::wstring();
  std::wstring german = L"Die Einstellungsdatei " + m_path + L" ist beschädigt (" + whereDe + error.german + L").";
  std::wstring english = L"The settings file " + m_path + L" is damaged (" + whereEn + error.english + L").";
  if (!forWrite) {
    NoteProblem(german, english);
    return Fail(kErrBadDb);
  }
  if (!MoveReplace(m_path, SetAsidePath())) {
    const uint32_t code = GetLastError();
    NoteProblem(german, english);
    return Fail(code);
  }
  root.values.clear();
  root.keys.clear();
  NoteProblem(german + L" Sie wurde als " + SetAsidePath() + L" aufbewahrt; die Einstellungen beginnen neu.",
              english + L" It was kept as " + SetAsidePath() + L"; the settings start anew.");
  return true;
}

bool SettingsStore::CheckAtStart() {
  if (m_path.empty()) return false;
  Node root;
  if (Load(root, false)) return false;
  const uint32_t code = GetLastError();
  if (code == kErrBadDb) {
    // Damaged (or from a newer version, which stays as it is): set aside
    // as the first change would, under the writers' lock.
    if (!CreatePrivateFolderTree(Folder(m_path), Folder(m_path))) return true;
    FileLock lock(LockPath());
    if (lock.Held()) (void)Load(root, true);
    return true;
  }
  const auto reason = [code](bool german) {
    std::wstring text = ErrorMessage(code, german);
    while (!text.empty() && text.back() == L'.') text.pop_back();
    return text;
  };
  const std::wstring why = reason(true), whyEnglish = reason(false);
  NoteProblem(L"Die Einstellungsdatei " + m_path + L" kann nicht gelesen werden (" + why +
                  L"). Das Programm beginnt mit den Standardeinstellungen; \u00C4nderungen an den Einstellungen "
                  L"k\u00F6nnen erst gespeichert werden, wenn die Zugriffsrechte der Datei berichtigt sind.",
              L"The settings file " + m_path + L" cannot be read (" + whyEnglish +
                  L"). The program starts with the default settings; changes to the settings cannot be saved "
                  L"until the file's permissions are mended.");
  return true;
}

template <class F>
bool SettingsStore::Modify(F&& change) {
  if (m_path.empty()) return Fail(kErrPathNotFound);
  // The settings name the user's projects and folders: the folder holding
  // them is the user's alone.
  if (!CreatePrivateFolderTree(Folder(m_path), Folder(m_path))) return false;
  FileLock lock(LockPath());
  if (!lock.Held()) return false;
  Node root;
  if (!Load(root, true)) return false;
  switch (change(root)) {
    case Change::Failed:
      return false;
    case Change::Unchanged:
      return true;
    case Change::Applied:
      break;
  }
  std::string bytes = Serialise(root);
  // Never write what could not be read back.
  if (bytes.size() >= kMaxSettingsFileBytes) return Fail(kErrFileTooLarge);
  return WritePrivateFileAtomic(m_path, bytes);
}

bool SettingsStore::KeyExists(std::wstring_view keyPath) const {
  std::vector<std::wstring> names;
  if (!SplitKeyPath(keyPath, names)) return false;
  Node root;
  if (!Load(root, false)) return false;
  if (!root.Find(names)) return Fail(kErrFileNotFound);
  return true;
}

bool SettingsStore::GetValue(std::wstring_view keyPath, std::wstring_view name, SettingValue& value) const {
  std::vector<std::wstring> names;
  if (!SplitKeyPath(keyPath, names)) return false;
  Node root;
  if (!Load(root, false)) return false;
  Node* key = root.Find(names);
  if (!key) return Fail(kErrFileNotFound);
  auto it = key->values.find(Key(name));
  if (it == key->values.end()) return Fail(kErrFileNotFound);
  value = it->second.value;
  return true;
}

bool SettingsStore::ListSubkeys(std::wstring_view keyPath, std::vector<std::wstring>& out) const {
  std::vector<std::wstring> names;
  if (!SplitKeyPath(keyPath, names)) return false;
  Node root;
  if (!Load(root, false)) return false;
  Node* key = root.Find(names);
  if (!key) return Fail(kErrFileNotFound);
  out.clear();
  for (const auto& [k, child] : key->keys) out.push_back(child->name);
  return true;
}

bool SettingsStore::ListValues(std::wstring_view keyPath, std::vector<NamedSetting>& out) const {
  std::vector<std::wstring> names;
  if (!SplitKeyPath(keyPath, names)) return false;
  Node root;
  if (!Load(root, false)) return false;
  Node* key = root.Find(names);
  if (!key) return Fail(kErrFileNotFound);
  out.clear();
  for (const auto& [k, item] : key->values) out.push_back(item);
  return true;
}

bool SettingsStore::CreateKey(std::wstring_view keyPath) {
  std::vector<std::wstring> names;
  if (!SplitKeyPath(keyPath, names)) return false;
  return Modify([&](Node& root) {
    bool created = false;
    root.Make(names, created);
    return created ? Change::Applied : Change::Unchanged;
  });
}

bool SettingsStore::SetValue(std::wstring_view keyPath, std::wstring_view name, const SettingValue& value) {
  return SetValues(keyPath, {NamedSetting{std::wstring(name), value}});
}

bool SettingsStore::SetValues(std::wstring_view keyPath, const std::vector<NamedSetting>& values) {
  std::vector<std::wstring> names;
  if (!SplitKeyPath(keyPath, names)) return false;
  for (const auto& item : values) {
    if (!ValidValue(item.name, item.value)) return Fail(kErrInvalidParameter);
  }
  return Modify([&](Node& root) {
    bool changed = false;
    Node* key = root.Make(names, changed);
    for (const auto& item : values) {
      SettingValue v = Canonical(item.value);
      auto it = key->values.find(Key(item.name));
      if (it == key->values.end()) {
        key->values.emplace(Key(item.name), NamedSetting{item.name, std::move(v)});
        changed = true;
      } else if (!(it->second.value == v)) {
        it->second.value = std::move(v);  // the first spelling of the name stays
        changed = true;
      }
    }
    return changed ? Change::Applied : Change::Unchanged;
  });
}

bool SettingsStore::DeleteValue(std::wstring_view keyPath, std::wstring_view name) {
  std::vector<std::wstring> names;
  if (!SplitKeyPath(keyPath, names)) return false;
  return Modify([&](Node& root) {
    Node* key = root.Find(names);
    if (!key || key->values.erase(Key(name)) == 0) {
      SetLastError(kErrFileNotFound);
      return Change::Failed;
    }
    return Change::Applied;
  });
}

bool SettingsStore::DeleteKey(std::wstring_view keyPath) {
  std::vector<std::wstring> names;
  if (!SplitKeyPath(keyPath, names)) return false;
  if (names.empty()) return Fail(kErrInvalidParameter);
  return Modify([&](Node& root) {
    std::vector<std::wstring> parentPath(names.begin(), names.end() - 1);
    Node* parent = root.Find(parentPath);
    if (!parent || parent->keys.erase(Key(names.back())) == 0) {
      SetLastError(kErrFileNotFound);
      return Change::Failed;
    }
    return Change::Applied;
  });
}

}  // namespace kv::os
