#include "resources/ResourceModule.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "platform/os/Encoding.h"
#include "resources/ActiveResourceModule.h"

namespace {

// Collects the first problem of a load; the message is only worded when the
// caller asked for it (the built-in table is parsed before any language is
// active, so it must not ask for one).
class CLoadError {
 public:
  CLoadError(const CString& source, CString* pError) : m_source(source), m_pError(pError) {}

  template <class... Args>
  BOOL AtLine(std::size_t line, const wchar_t* de, const wchar_t* en, const Args&... args) {
    if (m_pError) {
      CString what;
      what.Format(IsGermanUI() ? de : en, args...);
      m_pError->Format(IsGermanUI() ? L"%s, Zeile %zu: %s" : L"%s, line %zu: %s", m_source, line, what);
    }
    return FALSE;
  }

  template <class... Args>
  BOOL Whole(const wchar_t* de, const wchar_t* en, const Args&... args) {
    if (m_pError) {
      CString what;
      what.Format(IsGermanUI() ? de : en, args...);
      m_pError->Format(L"%s: %s", m_source, what);
    }
    return FALSE;
  }

 private:
  const CString& m_source;
  CString* m_pError;
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

BOOL CResourceModule::LoadFromText(std::string_view text, const CString& sourceName, CString* pError) {
  CLoadError error(sourceName, pError);
  if (text.size() > kMaxFileBytes) {
    return error.Whole(L"größer als %zu Bytes", L"larger than %zu bytes", kMaxFileBytes);
  }
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);

  std::map<UINT, CString> strings;
  std::map<UINT, std::size_t> lineOf;
  std::size_t lineNo = 0;
  while (!text.empty()) {
    ++lineNo;
    if (lineNo > kMaxLines) {
      return error.Whole(L"mehr als %zu Zeilen", L"more than %zu lines", kMaxLines);
    }
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > kMaxLineBytes) {
      return error.AtLine(lineNo, L"Zeile länger als %zu Bytes", L"line longer than %zu bytes", kMaxLineBytes);
    }

    std::size_t first = 0;
    while (first < line.size() && IsBlank(line[first])) ++first;
    if (first == line.size() || line[first] == '#') continue;

    std::size_t pos = 0;
    UINT id = 0;
    while (pos < line.size() && line[pos] >= '0' && line[pos] <= '9' && pos < 6) {
      id = id * 10 + static_cast<UINT>(line[pos] - '0');
      ++pos;
    }
    if (pos == 0 || pos > 5 || id == 0 || id > kMaxStringId) {
      return error.AtLine(lineNo, L"ungültige Textnummer (erwartet: 1 bis %u, ein TAB, der Text)",
                          L"invalid string number (expected 1 to %u, a TAB, the text)", kMaxStringId);
    }
    if (pos >= line.size() || line[pos] != '\t') {
      return error.AtLine(lineNo, L"nach der Nummer %u fehlt das TAB", L"the TAB after number %u is missing", id);
    }
    ++pos;

    std::string bytes;
    bytes.reserve(line.size() - pos);
    for (; pos < line.size(); ++pos) {
      const char c = line[pos];
      if (c == '\\') {
        if (pos + 1 >= line.size()) {
          return error.AtLine(lineNo, L"Backslash am Zeilenende", L"backslash at the end of the line");
        }
        switch (line[++pos]) {
          case 't': bytes += '\t'; break;
          case 'n': bytes += '\n'; break;
          case 'r': bytes += '\r'; break;
          case '\\': bytes += '\\'; break;
          default:
            return error.AtLine(lineNo, L"unbekannte Escape-Folge in Spalte %zu",
                                L"unknown escape sequence in column %zu", pos);
        }
      } else if (static_cast<unsigned char>(c) < 0x20 && c != '\t') {
        return error.AtLine(lineNo, L"Steuerzeichen im Text", L"control character in the text");
      } else {
        bytes += c;
      }
    }
    std::wstring wide = kv::os::BytesToWide(bytes);
    for (wchar_t w : wide) {
      if (w >= 0xDC80 && w <= 0xDCFF) {  // the decoder's mark for a byte that is not UTF-8
        return error.AtLine(lineNo, L"Text ist kein gültiges UTF-8", L"the text is not valid UTF-8");
      }
    }
    auto [it, inserted] = lineOf.emplace(id, lineNo);
    if (!inserted) {
      return error.AtLine(lineNo, L"Nummer %u steht schon in Zeile %zu", L"number %u already appears in line %zu",
                          id, it->second);
    }
    strings.emplace(id, CString(std::move(wide)));
  }
  m_strings.swap(strings);
  return TRUE;
}

BOOL CResourceModule::LoadFromFile(const CString& path, CString* pError) {
  CLoadError error(path, pError);
  auto reason = [](int err) { return CString(std::error_code(err, std::generic_category()).message()); };
  // Non-blocking open and a type check, so that a FIFO or device under that
  // name can never hang the start of the program.
  const int fd = ::open(kv::os::WideToBytes(path.GetStdString()).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    return error.Whole(L"kann nicht geöffnet werden (%s)", L"cannot be opened (%s)", reason(errno));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    return error.Whole(L"kann nicht gelesen werden (%s)", L"cannot be read (%s)", reason(errno));
  }
  if (!S_ISREG(st.st_mode)) {
    return error.Whole(L"ist keine gewöhnliche Datei", L"is not a regular file");
  }
  std::string content;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return error.Whole(L"kann nicht gelesen werden (%s)", L"cannot be read (%s)", reason(errno));
    }
    if (n == 0) break;
    content.append(buf, static_cast<std::size_t>(n));
    if (content.size() > kMaxFileBytes) {
      return error.Whole(L"größer als %zu Bytes", L"larger than %zu bytes", kMaxFileBytes);
    }
  }
  return LoadFromText(content, path, pError);
}

const CString* CResourceModule::FindString(UINT nID) const {
  auto it = m_strings.find(nID);
  return it == m_strings.end() ? nullptr : &it->second;
}

BOOL CResourceModule::LookupString(UINT nID, CString& rString) const {
  const CString* s = FindString(nID);
  if (!s) return FALSE;
  rString = *s;
  return TRUE;
}

std::vector<UINT> CResourceModule::GetStringIds() const {
  std::vector<UINT> ids;
  ids.reserve(m_strings.size());
  for (const auto& entry : m_strings) ids.push_back(entry.first);
  return ids;
}
