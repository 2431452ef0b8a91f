#include "platform/mfc/MirrorFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "platform/os/Encoding.h"
#include "platform/os/Error.h"
#include "platform/os/FaultInjection.h"

IMPLEMENT_DYNAMIC(CMirrorFile, CFile)

namespace {

std::atomic<unsigned> g_nextMirror{0};

std::string FolderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

void SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

// The part of a temporary file's name after "<target>.kvtmp": "<pid>.<n>".
// The pid, or -1 when the rest is not of that form.
long ScratchOwner(const std::string& rest) {
  const auto dot = rest.find('.');
  if (dot == 0 || dot == std::string::npos || dot + 1 == rest.size() || dot > 10) return -1;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (i != dot && (rest[i] < '0' || rest[i] > '9')) return -1;
  }
  return std::strtol(rest.substr(0, dot).c_str(), nullptr, 10);
}

// Temporary files of this target that a process killed while saving left
// behind: their owner no longer runs. Those of a living process (another
// instance saving now) stay.
void RemoveStaleScratch(const std::string& target) {
  const std::string folder = FolderOf(target);
  const auto slash = target.find_last_of('/');
  const std::string prefix = (slash == std::string::npos ? target : target.substr(slash + 1)) + ".kvtmp";
  DIR* d = ::opendir(folder.c_str());
  if (!d) return;
  const long self = static_cast<long>(::getpid());
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    const long owner = ScratchOwner(name.substr(prefix.size()));
    if (owner <= 0 || owner == self || owner > INT_MAX) continue;
    if (::kill(static_cast<pid_t>(owner), 0) == 0 || errno != ESRCH) continue;
    const std::string path = folder + "/" + name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) (void)::unlink(path.c_str());
  }
  ::closedir(d);
}

CFileIdentity IdentityOf(const struct stat& st) {
  CFileIdentity id;
  id.bKnown = TRUE;
  id.nDevice = static_cast<std::uint64_t>(st.st_dev);
  id.nInode = static_cast<std::uint64_t>(st.st_ino);
  id.nSize = static_cast<std::uint64_t>(st.st_size);
  id.nTimeSec = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  id.nTimeNsec = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
  return id;
}

}  // namespace

CFileIdentity CFileIdentity::OfPath(LPCTSTR lpszPath, BOOL* pbMissing) {
  if (pbMissing) *pbMissing = FALSE;
  struct stat st {};
  if (::stat(kv::os::WideToBytes(CString(lpszPath).GetStdString()).c_str(), &st) != 0) {
    if (pbMissing) *pbMissing = errno == ENOENT || errno == ENOTDIR;
    return CFileIdentity();
  }
  return IdentityOf(st);
}

CFileIdentity CFileIdentity::OfDescriptor(int fd) {
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) return CFileIdentity();
  return IdentityOf(st);
}

CMirrorFile::~CMirrorFile() {
  // An unfinished write never replaces the target.
  Discard();
}

BOOL CMirrorFile::Open(LPCTSTR lpszFileName, UINT nOpenFlags, CFileException* pError) {
  Discard();
  m_committed = CFileIdentity();
  const bool writes = (nOpenFlags & 0x3) == modeWrite || (nOpenFlags & 0x3) == modeReadWrite;
  if (!(nOpenFlags & modeCreate) || (nOpenFlags & modeNoTruncate) || !writes)
    return CFile::Open(lpszFileName, nOpenFlags, pError);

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

  std::string target = kv::os::WideToBytes(m_strFileName.GetStdString());
  struct stat st {};
  bool exists = false;
  if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char* resolved = ::realpath(target.c_str(), nullptr);
    if (!resolved) return fail(kv::os::Win32FromErrnoForPath(errno, target));
    target = resolved;
    std::free(resolved);
  }
  if (::stat(target.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return fail(kv::os::kErrAccessDenied);
    exists = true;
  } else if (errno != ENOENT) {
    return fail(kv::os::Win32FromErrnoForPath(errno, target));
  }

  RemoveStaleScratch(target);
  int fd = -1;
  std::string temp;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = target + ".kvtmp" + std::to_string(::getpid()) + "." + std::to_string(g_nextMirror.fetch_add(1));
    if (kv::os::InjectedFault(kv::os::FaultOp::Open, kv::os::BytesToWide(temp))) return fail(kv::os::GetLastError());
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0 && errno != EEXIST && errno != EINTR) return fail(kv::os::Win32FromErrnoForPath(errno, temp));
  }
  if (fd < 0) return fail(kv::os::kErrFileExists);
  if (exists) (void)::fchmod(fd, st.st_mode & 07777);

  m_hFile = fd;
  m_bCloseOnDelete = TRUE;
  m_bWritten = FALSE;
  m_strMirrorName = CString(kv::os::BytesToWide(temp));
  m_strTargetName = CString(kv::os::BytesToWide(target));
  return TRUE;
}

void CMirrorFile::Discard() {
  if (m_strMirrorName.IsEmpty()) return;
  CFile::Abort();
  ::unlink(kv::os::WideToBytes(m_strMirrorName.GetStdString()).c_str());
  m_strMirrorName.Empty();
  m_strTargetName.Empty();
}

void CMirrorFile::Abort() {
  if (!m_strMirrorName.IsEmpty()) {
    Discard();
    return;
  }
  CFile::Abort();
}

void CMirrorFile::Close() {
  if (m_strMirrorName.IsEmpty()) {
    CFile::Close();
    return;
  }
  CFileIdentity written;
  try {
    m_bWritten = TRUE;  // a close error of the new content always matters
    CFile::Flush();
    // Renaming keeps inode, size and time: this is the file the target becomes.
    written = CFileIdentity::OfDescriptor(m_hFile);
    CFile::Close();
  } catch (CException*) {
    Discard();
    throw;
  }
  const std::wstring temp = m_strMirrorName.GetStdString();
  const std::wstring target = m_strTargetName.GetStdString();
  const std::string targetBytes = kv::os::WideToBytes(target);
  uint32_t code = 0;
  if (kv::os::InjectedFault(kv::os::FaultOp::Rename, temp, target)) {
    code = kv::os::GetLastError();
  } else if (::rename(kv::os::WideToBytes(temp).c_str(), targetBytes.c_str()) != 0) {
    code = kv::os::Win32FromErrnoForPath(errno, targetBytes);
  }
  if (code != 0) {
    Discard();
    CFileException::ThrowOsError(static_cast<LONG>(code), m_strFileName);
  }
  m_strMirrorName.Empty();
  m_strTargetName.Empty();
  m_committed = written;
  SyncFolder(FolderOf(targetBytes));
}
