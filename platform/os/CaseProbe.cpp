#include "platform/os/CaseProbe.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/os/Encoding.h"
#include "platform/os/Error.h"
#include "platform/os/FaultInjection.h"
#include "platform/os/Files.h"

namespace kv::os {

namespace {

enum class Verdict { Folds, Exact, Unknown };

// Case-swapped spellings use ASCII letters only: every folding file system
// folds those, while the folding of other letters depends on its code page.
bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string AsciiLower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

std::string AsciiUpper(std::string s) {
  for (auto& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

std::string SwapAsciiCase(std::string s) {
  for (auto& c : s) {
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 32);
    else if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c + 32);
  }
  return s;
}

std::string Join(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// 0 when path names an entry (not followed), else the errno of the lookup.
int LookUp(const std::string& path) {
  if (InjectedFault(FaultOp::Stat, BytesToWide(path))) return EIO;
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? 0 : errno;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

uint64_t RandomBits() {
  uint64_t value = 0;
  if (::getrandom(&value, sizeof value, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof value)) return value;
  // Without entropy the name only needs to be unlikely to exist; the
  // exclusive create catches the rest.
  static std::atomic<uint64_t> counter{0};
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return (static_cast<uint64_t>(ts.tv_sec) << 32) ^ static_cast<uint64_t>(ts.tv_nsec) ^
         (static_cast<uint64_t>(::getpid()) << 48) ^ counter.fetch_add(1);
}

// Judges the spellings of the probe found in folder. Any entry under another
// spelling of the freshly created, unique name is the probe itself. Device
// and inode are not compared: FUSE file systems that do not pass inode
// numbers through (fusefat among them) number every looked-up spelling anew.
Verdict JudgeSpellings(const std::string& folder, const std::string& name) {
  Verdict verdict = Verdict::Unknown;
  for (const std::string& spelling : {AsciiLower(name), AsciiUpper(name)}) {
    int err = LookUp(Join(folder, spelling));
    if (err == 0) return Verdict::Folds;
    if (err == ENOENT) verdict = Verdict::Exact;
  }
  return verdict;
}

Verdict ProbeWithFile(const std::string& folder) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    char name[64];
    std::snprintf(name, sizeof name, ".KvCaseProbe-%016llx.Tmp", static_cast<unsigned long long>(RandomBits()));
    std::string path = Join(folder, name);
    std::wstring widePath = BytesToWide(path);
    if (InjectedFault(FaultOp::Open, widePath)) return Verdict::Unknown;
    int fd;
    do {
      fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return Verdict::Unknown;  // read-only, full, no permission: try the read-only test
    }
    ::close(fd);
    Verdict verdict = JudgeSpellings(folder, name);
    // Only the exact spelling is removed: on a case-sensitive file system
    // another spelling would be someone else's file.
    if (!InjectedFault(FaultOp::Remove, widePath)) ::unlink(path.c_str());
    return verdict;
  }
  return Verdict::Unknown;
}

Verdict ProbeReadOnly(const std::string& folder) {
  std::vector<FolderItem> items;
  if (!ListFolder(BytesToWide(folder), items, ListDetail::TypeOnly)) return Verdict::Unknown;
  std::vector<std::string> names;
  names.reserve(items.size());
  std::unordered_set<std::string> folded;
  for (const auto& item : items) {
    std::string name = WideToBytes(item.name);
    // Two entries that differ only in case can only live side by side on a
    // case-sensitive file system.
    if (!folded.insert(AsciiLower(name)).second) return Verdict::Exact;
    names.push_back(std::move(name));
  }
  // A few lookups decide it; a failing one (permissions on a network share)
  // is not a reason to give up, nor one to look up every name.
  constexpr int kMaxLookups = 8;
  int lookups = 0;
  for (const auto& name : names) {
    bool hasLetter = false;
    for (char c : name) hasLetter = hasLetter || IsAsciiLetter(c);
    if (!hasLetter) continue;
    int err = LookUp(Join(folder, SwapAsciiCase(name)));
    if (err == 0) return Verdict::Folds;  // the swapped spelling is not listed, yet it resolves
    if (err == ENOENT) return Verdict::Exact;
    if (++lookups == kMaxLookups) break;
  }
  return Verdict::Unknown;
}

std::string StripTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The folder above path; empty when there is none to go to.
std::string ParentOf(const std::string& path) {
  if (path == "/" || path == "." || path.empty()) return {};
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return StripTrailingSlashes(path.substr(0, slash));
}

}  // namespace

bool FolderFoldsCase(const std::wstring& folder, CaseProbeMethod* method) {
  std::string path = StripTrailingSlashes(WideToBytes(folder));
  if (path.empty()) path.push_back('.');  // the current folder
  Verdict verdict = Verdict::Unknown;
  CaseProbeMethod how = CaseProbeMethod::Assumed;
  if (IsDirectory(path)) {
    verdict = ProbeWithFile(path);
    how = CaseProbeMethod::ProbeFile;
    if (verdict == Verdict::Unknown) {
      verdict = ProbeReadOnly(path);
      how = CaseProbeMethod::ExistingEntry;
    }
  } else {
    std::string parent = ParentOf(path);
    while (!parent.empty() && !IsDirectory(parent)) parent = ParentOf(parent);
    if (!parent.empty()) {
      verdict = ProbeReadOnly(parent);
      how = CaseProbeMethod::ExistingEntry;
    }
  }
  if (verdict == Verdict::Unknown) how = CaseProbeMethod::Assumed;
  if (method) *method = how;
  return verdict != Verdict::Exact;
}

}  // namespace kv::os
