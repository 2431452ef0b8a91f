#include "platform/mfc/File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <string>

#include "platform/os/Encoding.h"
#include "platform/os/Error.h"
#include "platform/os/FaultInjection.h"

IMPLEMENT_DYNAMIC(CFile, CObject)

namespace {

constexpr LONG kNegativeSeek = 131;

}  // namespace

CFile::CFile() = default;

CFile::CFile(int hFile) : m_hFile(hFile) {}

CFile::CFile(LPCTSTR lpszFileName, UINT nOpenFlags) {
  CFileException error;
  if (!Open(lpszFileName, nOpenFlags, &error))
    AfxThrowFileException(error.m_cause, error.m_lOsError, error.m_strFileName);
}

CFile::~CFile() {
  if (m_bCloseOnDelete) Abort();
}

BOOL CFile::Open(LPCTSTR lpszFileName, UINT nOpenFlags, CFileException* pError) {
  if (m_hFile != hFileNull && m_bCloseOnDelete) Abort();
  m_hFile = hFileNull;
  m_bCloseOnDelete = FALSE;
  m_bWritten = FALSE;
  m_strFileName = lpszFileName;

  auto fail = [&](uint32_t code) {
    kv::os::SetLastError(code);
    if (pError) {
      pError->m_cause = CFileException::OsErrorToException(static_cast<LONG>(code));
      pError->m_lOsError = static_cast<LONG>(code);
      pError->m_strFileName = m_strFileName;
    }
    return FALSE;
  };

  int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;  // non-blocking only until the type is known
  switch (nOpenFlags & 0x3) {
    case modeRead:
      flags |= O_RDONLY;
      break;
    case modeWrite:
      flags |= O_WRONLY;
      break;
    case modeReadWrite:
      flags |= O_RDWR;
      break;
    default:
      return fail(kv::os::kErrInvalidParameter);
  }
  if (nOpenFlags & modeCreate) flags |= O_CREAT;

  const std::wstring& widePath = m_strFileName.GetStdString();
  if (kv::os::InjectedFault(kv::os::FaultOp::Open, widePath)) return fail(kv::os::GetLastError());
  const std::string bytePath = kv::os::WideToBytes(widePath);
  int fd = -1;
  do {
    fd = ::open(bytePath.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  // A folder is refused like any other file that is not a regular one.
  if (fd < 0) return fail(errno == EISDIR ? kv::os::kErrAccessDenied : kv::os::Win32FromErrnoForPath(errno, bytePath));

  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(kv::os::Win32FromErrno(err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(kv::os::kErrAccessDenied);
  }
  // Truncation only now that the target is known to be a regular file.
  if ((nOpenFlags & modeCreate) && !(nOpenFlags & modeNoTruncate) && st.st_size != 0 && ::ftruncate(fd, 0) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(kv::os::Win32FromErrno(err));
  }
  const int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) (void)::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);

  m_hFile = fd;
  m_bCloseOnDelete = TRUE;
  return TRUE;
}

void CFile::ThrowLastError() const {
  CFileException::ThrowOsError(static_cast<LONG>(kv::os::GetLastError()), m_strFileName);
}

void CFile::CheckOpen() const {
  if (m_hFile == hFileNull)
    AfxThrowFileException(CFileException::invalidFile, kv::os::kErrInvalidHandle, m_strFileName);
}

UINT CFile::Read(void* lpBuf, UINT nCount) {
  CheckOpen();
  if (nCount == 0) return 0;
  if (kv::os::InjectedFault(kv::os::FaultOp::Read, m_strFileName.GetStdString())) ThrowLastError();
  auto* p = static_cast<char*>(lpBuf);
  UINT done = 0;
  while (done < nCount) {
    const ssize_t n = ::read(m_hFile, p + done, nCount - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      kv::os::SetLastErrorFromErrno(errno);
      ThrowLastError();
    }
    if (n == 0) break;
    done += static_cast<UINT>(n);
  }
  return done;
}

void CFile::Write(const void* lpBuf, UINT nCount) {
  CheckOpen();
  if (nCount == 0) return;
  if (kv::os::InjectedFault(kv::os::FaultOp::Write, m_strFileName.GetStdString())) ThrowLastError();
  m_bWritten = TRUE;
  const auto* p = static_cast<const char*>(lpBuf);
  UINT done = 0;
  while (done < nCount) {
    const ssize_t n = ::write(m_hFile, p + done, nCount - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      kv::os::SetLastErrorFromErrno(errno);
      ThrowLastError();
    }
    if (n == 0) {
      kv::os::SetLastError(kv::os::kErrDiskFull);
      ThrowLastError();
    }
    done += static_cast<UINT>(n);
  }
}

ULONGLONG CFile::Seek(LONGLONG lOff, UINT nFrom) {
  CheckOpen();
  int whence = SEEK_SET;
  switch (nFrom) {
    case begin:
      whence = SEEK_SET;
      break;
    case current:
      whence = SEEK_CUR;
      break;
    case end:
      whence = SEEK_END;
      break;
    default:
      AfxThrowFileException(CFileException::badSeek, kv::os::kErrInvalidParameter, m_strFileName);
  }
  const off_t pos = ::lseek(m_hFile, static_cast<off_t>(lOff), whence);
  if (pos < 0) {
    if (errno == EINVAL) AfxThrowFileException(CFileException::badSeek, kNegativeSeek, m_strFileName);
    kv::os::SetLastErrorFromErrno(errno);
    ThrowLastError();
  }
  return static_cast<ULONGLONG>(pos);
}

ULONGLONG CFile::GetPosition() const {
  CheckOpen();
  const off_t pos = ::lseek(m_hFile, 0, SEEK_CUR);
  if (pos < 0) {
    kv::os::SetLastErrorFromErrno(errno);
    ThrowLastError();
  }
  return static_cast<ULONGLONG>(pos);
}

ULONGLONG CFile::GetLength() const {
  CheckOpen();
  struct stat st {};
  if (::fstat(m_hFile, &st) != 0) {
    kv::os::SetLastErrorFromErrno(errno);
    ThrowLastError();
  }
  return st.st_size > 0 ? static_cast<ULONGLONG>(st.st_size) : 0;
}

void CFile::SetLength(ULONGLONG dwNewLen) {
  CheckOpen();
  if (dwNewLen > static_cast<ULONGLONG>(std::numeric_limits<off_t>::max()))
    AfxThrowFileException(CFileException::badSeek, kNegativeSeek, m_strFileName);
  if (kv::os::InjectedFault(kv::os::FaultOp::Write, m_strFileName.GetStdString())) ThrowLastError();
  m_bWritten = TRUE;
  if (::ftruncate(m_hFile, static_cast<off_t>(dwNewLen)) != 0) {
    kv::os::SetLastErrorFromErrno(errno);
    ThrowLastError();
  }
}

void CFile::Flush() {
  if (m_hFile == hFileNull) return;
  if (kv::os::InjectedFault(kv::os::FaultOp::Fsync, m_strFileName.GetStdString())) ThrowLastError();
  if (::fsync(m_hFile) != 0 && errno != EINVAL && errno != EROFS) {
    kv::os::SetLastErrorFromErrno(errno);
    ThrowLastError();
  }
}

void CFile::Close() {
  if (m_hFile == hFileNull) return;
  const int fd = m_hFile;
  const BOOL written = m_bWritten;
  m_hFile = hFileNull;
  m_bCloseOnDelete = FALSE;
  m_bWritten = FALSE;
  // Linux releases the descriptor even when close reports an error, so it is
  // never closed twice.
  const bool injected = written && kv::os::InjectedFault(kv::os::FaultOp::Close, m_strFileName.GetStdString());
  if (::close(fd) != 0 && errno != EINTR) {
    kv::os::SetLastErrorFromErrno(errno);
    ThrowLastError();
  }
  if (injected) ThrowLastError();
}

void CFile::Abort() {
  if (m_hFile == hFileNull) return;
  if (m_bCloseOnDelete) ::close(m_hFile);
  m_hFile = hFileNull;
  m_bCloseOnDelete = FALSE;
  m_bWritten = FALSE;
}

CString CFile::GetFileName() const {
  const int slash = m_strFileName.ReverseFind(L'/');
  return slash < 0 ? m_strFileName : m_strFileName.Mid(slash + 1);
}

CString CFile::GetFileTitle() const {
  const CString name = GetFileName();
  const int dot = name.ReverseFind(L'.');
  return dot > 0 ? name.Left(dot) : name;
}
