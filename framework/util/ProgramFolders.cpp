#include "framework/util/ProgramFolders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/util/TextFile.h"
#include "platform/os/Encoding.h"
#include "platform/os/Error.h"
#include "platform/os/FaultInjection.h"
#include "platform/os/Files.h"
#include "platform/os/KnownFolders.h"

namespace {

std::mutex& Mutex() {
  static std::mutex m;
  return m;
}

std::optional<CString>& ProgramDirectoryOverride() {
  static std::optional<CString> folder;
  return folder;
}

std::optional<CString>& ApplicationNameOverride() {
  static std::optional<CString> name;
  return name;
}

// The executable's path; it never changes while the process runs.
const CString& ExecutablePath() {
  static const CString path = [] {
    std::vector<char> buf(4096);
    for (;;) {
      ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
      if (n < 0) return CString();
      if (static_cast<size_t>(n) < buf.size()) return CString(kv::os::BytesToWide(std::string_view(buf.data(), n)));
      buf.resize(buf.size() * 2);
    }
  }();
  return path;
}

bool PathExists(const CString& path) {
  struct stat st;
  return ::stat(kv::os::WideToBytes(path.GetStdString()).c_str(), &st) == 0;
}

// '*' and '?' as the file finder reads them, on exact characters.
bool WildcardMatch(std::wstring_view pattern, std::wstring_view name) {
  size_t p = 0, n = 0, starP = std::wstring_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == L'?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == L'*') {
      starP = p++;
      starN = n;
    } else if (starP != std::wstring_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == L'*') ++p;
  return p == pattern.size();
}

}  // namespace

CString GetProgramDirectory() {
  {
    std::lock_guard<std::mutex> lock(Mutex());
    if (ProgramDirectoryOverride()) return *ProgramDirectoryOverride();
  }
  const CString& exe = ExecutablePath();
  int slash = exe.ReverseFind(L'/');
  return slash < 0 ? CString() : exe.Left(slash + 1);
}

void SetProgramDirectory(const CString& strFolder) {
  std::lock_guard<std::mutex> lock(Mutex());
  if (strFolder.IsEmpty()) {
    ProgramDirectoryOverride().reset();
    return;
  }
  CString folder = strFolder;
  if (folder[folder.GetLength() - 1] != L'/') folder += L'/';
  ProgramDirectoryOverride() = folder;
}

CString FindProgramFile(const CString& strRelativePath) {
  const CString base = GetProgramDirectory();
  if (base.IsEmpty()) return strRelativePath;
  const CString first = CombinePath(base, strRelativePath);
  // Beside the program (the build folder), where an installed program keeps
  // its files (bin/../share/kelvaro/), then above it (the source tree).
  for (const wchar_t* up : {L"", L"../share/kelvaro/", L"../", L"../../"}) {
    CString candidate = CombinePath(base, CString(up) + strRelativePath);
    if (PathExists(candidate)) return candidate;
  }
  return first;
}

CString GetApplicationName() {
  {
    std::lock_guard<std::mutex> lock(Mutex());
    if (ApplicationNameOverride()) return *ApplicationNameOverride();
  }
  CString drive, dir, name, ext;
  SplitPath(ExecutablePath(), drive, dir, name, ext);
  return name;
}

void SetApplicationName(const CString& strName) {
  std::lock_guard<std::mutex> lock(Mutex());
  if (strName.IsEmpty()) {
    ApplicationNameOverride().reset();
  } else {
    ApplicationNameOverride() = strName;
  }
}

CString CombinePath(const CString& strBase, const CString& strRelative) {
  if (!strRelative.IsEmpty() && strRelative[0] == L'/') return strRelative;
  CString joined;
  if (strBase.IsEmpty()) {
    joined = strRelative;
  } else {
    joined = strBase;
    if (joined[joined.GetLength() - 1] != L'/') joined += L'/';
    joined += strRelative;
  }
  // Separators and dots are ASCII, so normalising the byte form keeps every
  // other character as it was.
  std::filesystem::path p(kv::os::WideToBytes(joined.GetStdString()));
  return CString(kv::os::BytesToWide(p.lexically_normal().string()));
}

BOOL CreateFolderPath(const CString& strPath) {
  if (strPath.IsEmpty()) return FALSE;
  CString path = strPath;
  if (path[path.GetLength() - 1] != L'/') {
    // Only the last component decides: folders above it (".local", "a.b")
    // may well hold a dot.
    CString last = path.Mid(path.ReverseFind(L'/') + 1);
    if (last.Find(L'.') < 0) path += L'/';
  }
  int slash = path.ReverseFind(L'/');
  if (slash < 0) return TRUE;  // a bare file name: nothing to create
  CString folder = path.Left(slash);
  if (!folder.IsEmpty()) (void)kv::os::CreateFolderTree(folder.GetStdString());
  return TRUE;
}

void SplitPath(const CString& strPath, CString& strDrive, CString& strDir, CString& strName, CString& strExt) {
  strDrive.Empty();
  strDir.Empty();
  strName.Empty();
  strExt.Empty();
  const int slash = strPath.ReverseFind(L'/');
  CString dir = strPath.Left(slash + 1);
  CString file = strPath.Mid(slash + 1);
  const int dot = file.ReverseFind(L'.');
  CString name = dot < 0 ? file : file.Left(dot);
  CString ext = dot < 0 ? CString() : file.Mid(dot);
  if (name.IsEmpty() && !ext.IsEmpty()) {
    name = ext;
    ext.Empty();
  }
  if (dir.GetLength() > 4095 || name.GetLength() > 255 || ext.GetLength() > 255) return;
  strDir = dir;
  strName = name;
  strExt = ext;
}

CString GetFileNameWithExt(const CString& strPath) {
  CString drive, dir, name, ext;
  SplitPath(strPath, drive, dir, name, ext);
  return name + ext;
}

BOOL FileExists(const CString& strPath) {
  if (strPath.IsEmpty()) return FALSE;
  if (kv::os::InjectedFault(kv::os::FaultOp::Open, strPath.GetStdString())) return FALSE;
  const std::string bytes = kv::os::WideToBytes(strPath.GetStdString());
  struct stat st;
  // Checked before opening, so that a FIFO is never opened.
  if (::stat(bytes.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return FALSE;
  int fd;
  do {
    fd = ::open(bytes.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return FALSE;
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  return regular ? TRUE : FALSE;
}

BOOL ReadTextFile(const CString& strPath, CString& strText, int nCodePage) {
  if (!FileExists(strPath)) return FALSE;
  CStdioFileEx file;
  file.SetCodePage(nCodePage);
  if (!file.Open(strPath, CStdioFileEx::modeRead | CStdioFileEx::typeBinary | CStdioFileEx::shareDenyNone)) {
    return FALSE;
  }
  CString text, line;
  bool first = true;
  while (file.ReadString(line)) {
    if (!first) text += L"\r\n";
    text += line;
    first = false;
  }
  if (file.GetError() != 0) return FALSE;
  file.Close();
  strText = text;
  return TRUE;
}

CString GetAppDataFolder() { return CString(kv::os::DataHome()); }

CDirectory::CDirectory() : m_strPath(kv::os::DocumentsFolder()) {}

BOOL CFilename::Exists() const {
  if (m_strPath.IsEmpty()) return FALSE;
  const int slash = m_strPath.ReverseFind(L'/');
  const CString last = m_strPath.Mid(slash + 1);
  if (last.FindOneOf(L"*?") < 0) {
    kv::os::FileInfo info;
    return kv::os::GetFileInfo(m_strPath.GetStdString(), info) ? TRUE : FALSE;
  }
  CString folder = slash < 0 ? CString(L".") : m_strPath.Left(slash);
  if (folder.IsEmpty()) folder = L"/";
  std::vector<kv::os::FolderItem> items;
  if (!kv::os::ListFolder(folder.GetStdString(), items, kv::os::ListDetail::TypeOnly)) return FALSE;
  const std::wstring pattern = last == L"*.*" ? std::wstring(L"*") : last.GetStdString();
  for (const auto& item : items) {
    if (WildcardMatch(pattern, item.name)) return TRUE;
  }
  return FALSE;
}

BOOL CFilename::ReadText(CString& strText, int nCodePage) const {
  strText.Empty();
  return ReadTextFile(m_strPath, strText, nCodePage);
}
