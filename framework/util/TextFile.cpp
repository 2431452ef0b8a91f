#include "framework/util/TextFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/os/Cp1252.h"
#include "platform/os/Encoding.h"
#include "platform/os/Error.h"
#include "platform/os/FaultInjection.h"

namespace {

constexpr int kOpRead = 1;
constexpr int kOpWrite = 2;

bool ValidInput(const void* p, int n) { return n >= 0 && (p != nullptr || n == 0); }

// The narrow form of a text, or false for an unsupported code page.
bool ToNarrow(const wchar_t* pWide, int nWideLength, int nCodePage, char chDefault, std::string& out) {
  std::wstring_view text(pWide ? pWide : L"", static_cast<size_t>(nWideLength));
  switch (CStdioFileEx::ResolveCodePage(nCodePage)) {
    case CStdioFileEx::kUtf8CodePage:
      out = kv::os::WideToBytes(text);
      return true;
    case CStdioFileEx::kAnsiCodePage:
      out = kv::os::WideToCp1252(text, chDefault);
      return true;
    default:
      return false;
  }
}

bool ToWide(const char* pNarrow, int nNarrowLength, int nCodePage, std::wstring& out) {
  std::string_view bytes(pNarrow ? pNarrow : "", static_cast<size_t>(nNarrowLength));
  switch (CStdioFileEx::ResolveCodePage(nCodePage)) {
    case CStdioFileEx::kUtf8CodePage:
      out = kv::os::BytesToWide(bytes);
      return true;
    case CStdioFileEx::kAnsiCodePage:
      out = kv::os::Cp1252ToWide(bytes);
      return true;
    default:
      return false;
  }
}

}  // namespace

CStdioFileEx::CStdioFileEx() {
  std::memset(m_wideBuffer, 0, sizeof m_wideBuffer);
  std::memset(m_narrowBuffer, 0, sizeof m_narrowBuffer);
}

CStdioFileEx::~CStdioFileEx() { Close(); }

int CStdioFileEx::ResolveCodePage(int nCodePage) {
  return nCodePage == -1 || nCodePage == 0 ? kAnsiCodePage : nCodePage;
}

BOOL CStdioFileEx::IsSupportedCodePage(int nCodePage) {
  int cp = ResolveCodePage(nCodePage);
  return cp == kAnsiCodePage || cp == kUtf8CodePage;
}

int CStdioFileEx::GetRequiredNarrowLength(const wchar_t* pWide, int nWideLength, int nCodePage) {
  if (!ValidInput(pWide, nWideLength)) return 0;
  std::string out;
  if (!ToNarrow(pWide, nWideLength, nCodePage, '#', out) || out.size() >= INT_MAX) return 0;
  return static_cast<int>(out.size()) + 1;
}

int CStdioFileEx::WideToNarrow(const wchar_t* pWide, int nWideLength, char* pNarrow, int nNarrowSize, int nCodePage,
                               char chDefault) {
  if (!pNarrow || nNarrowSize <= 0) return 0;
  std::memset(pNarrow, 0, static_cast<size_t>(nNarrowSize));
  if (!ValidInput(pWide, nWideLength)) return 0;
  std::string out;
  if (!ToNarrow(pWide, nWideLength, nCodePage, chDefault, out) || out.size() > static_cast<size_t>(nNarrowSize)) {
    return 0;
  }
  std::memcpy(pNarrow, out.data(), out.size());
  return static_cast<int>(out.size());
}

int CStdioFileEx::GetRequiredWideLength(const char* pNarrow, int nNarrowLength, int nCodePage) {
  if (!ValidInput(pNarrow, nNarrowLength)) return 0;
  std::wstring out;
  if (!ToWide(pNarrow, nNarrowLength, nCodePage, out) || out.size() >= INT_MAX) return 0;
  return static_cast<int>(out.size()) + 1;
}

int CStdioFileEx::NarrowToWide(const char* pNarrow, int nNarrowLength, wchar_t* pWide, int nWideSize, int nCodePage) {
  if (!pWide || nWideSize <= 0) return 0;
  std::memset(pWide, 0, sizeof(wchar_t) * static_cast<size_t>(nWideSize));
  if (!ValidInput(pNarrow, nNarrowLength)) return 0;
  std::wstring out;
  if (!ToWide(pNarrow, nNarrowLength, nCodePage, out) || out.size() > static_cast<size_t>(nWideSize)) return 0;
  std::memcpy(pWide, out.data(), sizeof(wchar_t) * out.size());
  return static_cast<int>(out.size());
}

BOOL CStdioFileEx::Fail(DWORD dwError) {
  m_dwError = dwError;
  kv::os::SetLastError(dwError);
  return FALSE;
}

BOOL CStdioFileEx::Open(const CString& strFileName, UINT nOpenFlags, DWORD* pError) {
  Close();
  m_dwError = 0;
  auto fail = [&](DWORD code) {
    if (pError) *pError = code;
    return Fail(code);
  };
  m_bIsUnicodeText = (nOpenFlags & modeWriteUnicode) ? 1 : 0;
  m_bBigEndian = 0;
  m_nFlags = (nOpenFlags & ~typeText) | typeBinary;
  if (!(m_nFlags & modeWriteUnicode) && !IsSupportedCodePage(m_nCodePage)) return fail(kv::os::kErrInvalidParameter);
  if (kv::os::InjectedFault(kv::os::FaultOp::Open, strFileName.GetStdString())) return fail(kv::os::GetLastError());

  const bool readWrite = (m_nFlags & modeReadWrite) != 0;
  const bool write = (m_nFlags & modeWrite) != 0;
  int flags = (readWrite ? O_RDWR : write ? O_WRONLY : O_RDONLY) | O_CLOEXEC | O_NONBLOCK;
  if (m_nFlags & modeCreate) flags |= O_CREAT | ((m_nFlags & modeNoTruncate) ? 0 : O_TRUNC);
  const std::string bytes = kv::os::WideToBytes(strFileName.GetStdString());
  int fd;
  do {
    fd = ::open(bytes.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(kv::os::Win32FromErrnoForPath(errno, bytes));
  // Folders, FIFOs and devices are no text files; O_NONBLOCK kept a FIFO from
  // blocking the open itself.
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(kv::os::kErrAccessDenied);
  }
  (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  m_pStream = ::fdopen(fd, readWrite ? "r+b" : write ? "wb" : "rb");
  if (!m_pStream) {
    DWORD code = kv::os::Win32FromErrno(errno);
    ::close(fd);
    return fail(code);
  }
  m_strFileName = strFileName;
  m_nLastOp = 0;

  if (!write && !(m_nFlags & modeCreate)) {
    unsigned char mark[2] = {0, 0};
    size_t got = std::fread(mark, 1, 2, m_pStream);
    m_bIsUnicodeText = 0;
    if (got == 2 && mark[0] == 0xFF && mark[1] == 0xFE) m_bIsUnicodeText = 1;
    if (got == 2 && mark[0] == 0xFE && mark[1] == 0xFF) m_bIsUnicodeText = m_bBigEndian = 1;
    std::rewind(m_pStream);
  }
  m_bCheckFilePos = 1;
  return TRUE;
}

void CStdioFileEx::Close() {
  if (!m_pStream) return;
  if (std::fclose(m_pStream) != 0 && m_dwError == 0) m_dwError = kv::os::Win32FromErrno(errno);
  m_pStream = nullptr;
}

BOOL CStdioFileEx::Flush() {
  if (!m_pStream) return Fail(kv::os::kErrInvalidHandle);
  if (std::fflush(m_pStream) != 0) return Fail(kv::os::Win32FromErrno(errno));
  return TRUE;
}

LONGLONG CStdioFileEx::Seek(LONGLONG lOff, UINT nFrom) {
  m_bCheckFilePos = 1;
  if (!m_pStream) {
    Fail(kv::os::kErrInvalidHandle);
    return -1;
  }
  const int whence = nFrom == current ? SEEK_CUR : nFrom == end ? SEEK_END : SEEK_SET;
  if (::fseeko(m_pStream, static_cast<off_t>(lOff), whence) != 0) {
    Fail(kv::os::Win32FromErrno(errno));
    return -1;
  }
  m_nLastOp = 0;
  return static_cast<LONGLONG>(::ftello(m_pStream));
}

ULONGLONG CStdioFileEx::GetPosition() const {
  if (!m_pStream) return ULLONG_MAX;
  off_t pos = ::ftello(m_pStream);
  return pos < 0 ? ULLONG_MAX : static_cast<ULONGLONG>(pos);
}

void CStdioFileEx::SwitchTo(int nOp) {
  // A stream that was read must be positioned before it is written, and the
  // other way round.
  if (m_nLastOp != 0 && m_nLastOp != nOp) (void)::fseeko(m_pStream, 0, SEEK_CUR);
  m_nLastOp = nOp;
}

// Drops the byte-order mark at the start of the file, and only a real one:
// text that begins without a mark keeps its first bytes.
BOOL CStdioFileEx::SkipMark() {
  unsigned char got[3] = {0, 0, 0};
  size_t want;
  const unsigned char* mark;
  static const unsigned char kLe[2] = {0xFF, 0xFE}, kBe[2] = {0xFE, 0xFF}, kUtf8[3] = {0xEF, 0xBB, 0xBF};
  if (m_bIsUnicodeText) {
    want = 2;
    mark = m_bBigEndian ? kBe : kLe;
  } else if (ResolveCodePage(m_nCodePage) == kUtf8CodePage) {
    want = 3;
    mark = kUtf8;
  } else {
    return TRUE;
  }
  size_t n = std::fread(got, 1, want, m_pStream);
  if (n == want && std::memcmp(got, mark, want) == 0) return TRUE;
  if (std::ferror(m_pStream)) return Fail(kv::os::kErrIoDevice);
  std::rewind(m_pStream);
  return TRUE;
}

BOOL CStdioFileEx::ReadUnicodeLine(CString& rString, bool& bGotAny) {
  std::u16string line;
  for (;;) {
    int a = getc_unlocked(m_pStream);
    if (a == EOF) break;
    bGotAny = true;
    int b = getc_unlocked(m_pStream);
    if (b == EOF) {
      line.push_back(u'\uFFFD');  // an odd byte at the end cannot be a whole unit
      break;
    }
    const auto unit = static_cast<char16_t>(m_bBigEndian ? (a << 8) | b : (b << 8) | a);
    if (unit == u'\n') break;
    line.push_back(unit);
  }
  if (std::ferror(m_pStream)) return Fail(kv::os::kErrIoDevice);
  if (!line.empty() && line.back() == u'\r') line.pop_back();
  rString = kv::os::Utf16ToWide(line);
  return TRUE;
}

BOOL CStdioFileEx::ReadNarrowLine(CString& rString, bool& bGotAny) {
  // Lines that fit stay in the object's own buffer; longer ones move to an
  // allocated one.
  int n = 0;
  std::string longLine;
  bool isLong = false;
  for (;;) {
    int c = getc_unlocked(m_pStream);
    if (c == EOF) break;
    bGotAny = true;
    if (c == '\n') break;
    if (!isLong) {
      if (n < kBufferSize) {
        m_narrowBuffer[n++] = static_cast<char>(c);
        continue;
      }
      longLine.assign(m_narrowBuffer, static_cast<size_t>(n));
      isLong = true;
    }
    longLine.push_back(static_cast<char>(c));
  }
  if (std::ferror(m_pStream)) return Fail(kv::os::kErrIoDevice);
  const char* p = isLong ? longLine.data() : m_narrowBuffer;
  size_t len = isLong ? longLine.size() : static_cast<size_t>(n);
  if (len > 0 && p[len - 1] == '\r') --len;
  if (len > static_cast<size_t>(INT_MAX - 1)) return Fail(kv::os::kErrNotEnoughMemory);
  const int need = GetRequiredWideLength(p, static_cast<int>(len), m_nCodePage);
  if (need <= 0) return Fail(kv::os::kErrInvalidParameter);
  CTemplateSmartPtrArray<wchar_t> wide;
  if (need <= kBufferSize) {
    wide.Assign(m_wideBuffer, false);
  } else {
    wide.Assign(new wchar_t[static_cast<size_t>(need)], true);
  }
  const int got = NarrowToWide(p, static_cast<int>(len), wide, need, m_nCodePage);
  rString.SetString(wide, got);
  return TRUE;
}

BOOL CStdioFileEx::ReadString(CString& rString) {
  rString.Empty();
  if (!m_pStream) return Fail(kv::os::kErrInvalidHandle);
  m_dwError = 0;
  SwitchTo(kOpRead);
  if (m_bCheckFilePos && GetPosition() == 0 && !SkipMark()) return FALSE;
  bool gotAny = false;
  BOOL ok = m_bIsUnicodeText ? ReadUnicodeLine(rString, gotAny) : ReadNarrowLine(rString, gotAny);
  if (!ok) {
    rString.Empty();
    return FALSE;
  }
  if (!gotAny) {
    rString.Empty();
    return FALSE;
  }
  m_bCheckFilePos = 0;
  return TRUE;
}

BOOL CStdioFileEx::WriteString(const CString& str) {
  if (!m_pStream) return Fail(kv::os::kErrInvalidHandle);
  m_dwError = 0;
  SwitchTo(kOpWrite);
  if (kv::os::InjectedFault(kv::os::FaultOp::Write, m_strFileName.GetStdString())) {
    return Fail(kv::os::GetLastError());
  }
  auto put = [&](const void* p, size_t n) { return n == 0 || std::fwrite(p, 1, n, m_pStream) == n; };
  const bool unicode = (m_nFlags & modeWriteUnicode) != 0;
  if (m_bWriteBOM && GetPosition() == 0) {
    static const unsigned char kLe[2] = {0xFF, 0xFE}, kUtf8[3] = {0xEF, 0xBB, 0xBF};
    bool ok = true;
    if (unicode) {
      ok = put(kLe, 2);
    } else if (ResolveCodePage(m_nCodePage) == kUtf8CodePage) {
      ok = put(kUtf8, 3);
    }
    if (!ok) return Fail(kv::os::Win32FromErrno(errno));
  }
  if (unicode) {
    std::u16string units = kv::os::WideToUtf16(str.GetStdString());
    std::string bytes;
    bytes.reserve(units.size() * 2);
    for (char16_t u : units) {
      bytes.push_back(static_cast<char>(u & 0xFF));
      bytes.push_back(static_cast<char>(u >> 8));
    }
    if (!put(bytes.data(), bytes.size())) return Fail(kv::os::Win32FromErrno(errno));
    return TRUE;
  }
  const int need = GetRequiredNarrowLength(str.GetString(), str.GetLength(), m_nCodePage);
  if (need <= 0) return Fail(kv::os::kErrInvalidParameter);
  CTemplateSmartPtrArray<char> narrow;
  if (need <= kBufferSize) {
    narrow.Assign(m_narrowBuffer, false);
  } else {
    narrow.Assign(new char[static_cast<size_t>(need)], true);
  }
  const int got = WideToNarrow(str.GetString(), str.GetLength(), narrow, need, m_nCodePage, m_chDefault);
  if (!put(narrow.Get(), static_cast<size_t>(got))) return Fail(kv::os::Win32FromErrno(errno));
  return TRUE;
}
