#include "engine/ZipBackup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cwchar>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "engine/FsHelpers.h"
#include "engine/MirrorPlanner.h"
#include "engine/Patterns.h"
#include "engine/VssSession.h"
#include "platform/os/Beneath.h"
#include "platform/os/Clock.h"
#include "platform/os/Encoding.h"
#include "platform/os/Error.h"
#include "platform/os/FaultInjection.h"
#include "platform/os/Files.h"
#include "platform/zip/ZipWriter.h"

namespace velm {
namespace {

constexpr std::array<std::wstring_view, 38> kCompressedExtensions = {
    L".zip", L".7z",   L".rar",  L".gz",    L".bz2", L".xz",   L".zst",  L".lz4",  // archives
    L".jpg", L".jpeg", L".png",  L".webp",  L".gif", L".heic", L".avif",           // images
    L".mp3", L".aac",  L".ogg",  L".flac",  L".m4a", L".opus",                     // audio
    L".mp4", L".mkv",  L".avi",  L".mov",   L".wmv", L".webm",                     // video
    L".pdf", L".docx", L".xlsx", L".pptx",  L".odt", L".ods",  L".odp",            // documents
    L".jar", L".apk",  L".whl",  L".nupkg",                                        // packages
};

// Extensions are ASCII; no other letter may turn into one by case mapping.
wchar_t AsciiLower(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

bool EqualsAsciiNoCase(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

std::wstring StripTrailingSlashes(std::wstring path, size_t keep) {
  while (path.size() > keep && path.back() == L'/') path.pop_back();
  return path;
}

std::wstring StampText(const kv::os::LocalTime& t) {
  wchar_t buf[64];
  std::swprintf(buf, sizeof buf / sizeof buf[0], L"_%04d-%02d-%02d_%02d%02d%02d", t.year, t.month, t.day, t.hour,
                t.minute, std::min(t.second, 59));
  return buf;
}

bool IsFolder(const std::wstring& path) {
  FileStat st = StatPath(path);
  return st.exists && st.isDir;
}

// The names this backup's archives have in their folder (with and without a
// time stamp, and their temporary files), so that an archive kept inside the
// source is never packed into the next one.
class OwnArchiveNames {
 public:
  explicit OwnArchiveNames(const std::wstring& plainArchive) {
    const size_t slash = plainArchive.rfind(L'/');
    folder_ = slash == std::wstring::npos ? std::wstring() : StripTrailingSlashes(plainArchive.substr(0, slash + 1), 1);
    std::wstring name = slash == std::wstring::npos ? plainArchive : plainArchive.substr(slash + 1);
    const size_t cut = name.size() >= 4 ? name.size() - 4 : 0;
    stem_ = name.substr(0, cut);
    ext_ = name.substr(cut);
  }

  const std::wstring& Folder() const { return folder_; }

  bool Matches(std::wstring_view name) const {
    constexpr std::wstring_view kTmp = L".tmp";
    if (name.size() > kTmp.size() && name.substr(name.size() - kTmp.size()) == kTmp) name.remove_suffix(kTmp.size());
    if (name.size() < stem_.size() + ext_.size() || name.substr(0, stem_.size()) != stem_ ||
        name.substr(name.size() - ext_.size()) != ext_)
      return false;
    std::wstring_view middle = name.substr(stem_.size(), name.size() - stem_.size() - ext_.size());
    if (middle.empty()) return true;
    // "_YYYY-MM-DD_HHMMSS"
    constexpr std::wstring_view kShape = L"_dddd-dd-dd_dddddd";
    if (middle.size() != kShape.size()) return false;
    for (size_t i = 0; i < middle.size(); ++i) {
      if (kShape[i] == L'd' ? (middle[i] < L'0' || middle[i] > L'9') : middle[i] != kShape[i]) return false;
    }
    return true;
  }

 private:
  std::wstring folder_;
  std::wstring stem_;
  std::wstring ext_;
};

struct ZipItem {
  std::wstring rel;
  uint64_t size = 0;
  uint64_t lastWrite = 0;
};

// Throttled progress reports of one run.
struct ProgressThrottle {
  const ProgressFn* fn = nullptr;
  const RunStats* stats = nullptr;
  uint64_t lastTick = 0;
  bool reported = false;
  uint64_t filesTotal = 0;
  uint64_t filesDone = 0;
  uint64_t bytesTotal = 0;

  void Report(const std::wstring& item, bool forced) {
    if (!fn || !*fn) return;
    const uint64_t now = kv::os::TickCountMs();
    if (!forced && reported && now - lastTick < kZipProgressIntervalMs) return;
    lastTick = now;
    reported = true;
    (*fn)(item, stats->copied, stats->failed, stats->bytesCopied, filesTotal, filesDone, bytesTotal);
  }
};

void RecordFileError(const std::wstring& rel, int32_t code, RunStats& stats) {
  MirrorOp op;
  op.path = rel;
  RecordError(op, static_cast<uint32_t>(code), stats);
}

// Collects the files to pack, depth first, files before subfolders, each
// folder in listing order. False when cancelled.
bool WalkSource(const std::wstring& root, const MirrorOptions& options, const OwnArchiveNames& own, RunControl* control,
                std::vector<ZipItem>& files, uint64_t& bytesTotal) {
  std::vector<std::wstring> stack;
  stack.emplace_back();
  std::vector<std::wstring> subfolders;
  const FileStat none;
  while (!stack.empty()) {
    if (!WaitWhilePaused(control)) return false;
    const std::wstring folder = std::move(stack.back());
    stack.pop_back();
    if (control) control->SetCurrentFolder(folder);
    const std::wstring full = JoinPath(root, folder);
    DirListing listing;
    if (!ListDirectory(full, listing)) continue;  // an unreadable folder is left out
    const bool ownFolder = !own.Folder().empty() && StripTrailingSlashes(full, 1) == own.Folder();
    subfolders.clear();
    for (const auto& [key, entry] : listing) {
      if (!WaitWhilePaused(control)) return false;
      const FileStat& st = entry.stat;
      if (st.isReparse) continue;  // links, FIFOs, sockets, devices
      std::wstring rel = JoinPath(folder, entry.name);
      if (st.isDir) {
        if (IsFilteredOut(options, rel, st, none)) continue;  // hidden or system
        if (!options.excludes.empty() && MatchPatternList(options.excludes, rel)) continue;
        subfolders.push_back(std::move(rel));
        continue;
      }
      if (ownFolder && own.Matches(entry.name)) continue;
      if (!options.excludes.empty() && MatchPatternList(options.excludes, rel)) continue;
      if (IsFilteredOut(options, rel, st, none)) continue;
      bytesTotal += st.size;
      files.push_back(ZipItem{std::move(rel), st.size, st.lastWrite});
    }
    for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it) stack.push_back(std::move(*it));
  }
  if (control) control->SetCurrentFolder(std::wstring());
  return true;
}

// The source file, opened for reading: never through a symbolic link and
// without blocking on a FIFO that took the file's place since the walk.
struct SourceFile {
  int fd = -1;
  struct stat st {};
  ~SourceFile() { Close(); }
  void Close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// 0 on success; otherwise the Win32 code. notRegular: the entry is no longer
// a regular file (no retry and no shadow copy can help).
uint32_t OpenSource(const std::wstring& path, SourceFile& file, bool& notRegular) {
  notRegular = false;
  if (kv::os::InjectedFault(kv::os::FaultOp::Open, path)) return kv::os::GetLastError();
  const std::string bytes = kv::os::WideToBytes(path);
  int fd;
  // Below the source root no link on the way is followed either.
  do {
    fd = kv::os::OpenNoFollow(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ELOOP) notRegular = true;
    return kv::os::Win32FromErrnoForPath(errno, bytes);
  }
  file.fd = fd;
  if (::fstat(fd, &file.st) != 0) {
    const uint32_t code = kv::os::Win32FromErrno(errno);
    file.Close();
    return code;
  }
  if (!S_ISREG(file.st.st_mode)) {
    file.Close();
    notRegular = true;
    return kv::os::kErrAccessDenied;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return 0;
}

bool IsRetryableOpenError(uint32_t code) {
  switch (code) {
    case kv::os::kErrPathNotFound:
    case kv::os::kErrAccessDenied:
    case kv::os::kErrSharingViolation:
    case kv::os::kErrLockViolation:
    case kv::os::kErrBadNetPath:
    case kv::os::kErrNetNameDeleted:
      return true;
    default:
      return false;
  }
}

bool IsShadowCopyError(uint32_t code) {
  return code == kv::os::kErrSharingViolation || code == kv::os::kErrLockViolation || code == kv::os::kErrAccessDenied;
}

// Sleeps ms in steps, so that a cancel or pause is seen within one step.
bool SleepWatching(uint64_t ms, RunControl* control) {
  const uint64_t end = kv::os::TickCountMs() + ms;
  for (;;) {
    if (!WaitWhilePaused(control)) return false;
    const uint64_t now = kv::os::TickCountMs();
    if (now >= end) return true;
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::min<uint64_t>(end - now, static_cast<uint64_t>(kRunControlWaitStepMs))));
  }
}

struct FileIdentity {
  bool known = false;
  uint64_t device = 0;
  uint64_t inode = 0;
  bool Is(const struct stat& st) const {
    return known && device == static_cast<uint64_t>(st.st_dev) && inode == static_cast<uint64_t>(st.st_ino);
  }
};

FileIdentity IdentityOf(const std::wstring& path) {
  FileIdentity id;
  kv::os::FileInfo info;
  if (kv::os::GetFileInfo(path, info) && info.exists && !info.isDir && !info.isReparse) {
    id.known = true;
    id.device = info.device;
    id.inode = info.inode;
  }
  return id;
}

std::wstring LeafName(const std::wstring& rel) {
  const size_t slash = rel.rfind(L'/');
  return slash == std::wstring::npos ? rel : rel.substr(slash + 1);
}

void SyncFolder(const std::wstring& folder) {
  const std::string bytes = kv::os::WideToBytes(folder.empty() ? std::wstring(L".") : folder);
  const int fd = ::open(bytes.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

// How one file of the list ended. Changed: the file changed while it was
// read (its entry discarded), also on the last try.
enum class FileOutcome { Packed, Failed, Skipped, Cancelled, OutputFailed, Changed };

// Whether the file differs after reading it from what it was when opened:
// its size, last write or change time.
bool ChangedSinceOpen(int fd, const struct stat& before) {
  struct stat after {};
  if (::fstat(fd, &after) != 0) return true;
  return after.st_size != before.st_size || after.st_mtim.tv_sec != before.st_mtim.tv_sec ||
         after.st_mtim.tv_nsec != before.st_mtim.tv_nsec || after.st_ctim.tv_sec != before.st_ctim.tv_sec ||
         after.st_ctim.tv_nsec != before.st_ctim.tv_nsec;
}

// The writing stage of a run: one archive writer, one read buffer, the
// shadow-copy session, all for the whole run.
class ZipRun {
 public:
  ZipRun(const MirrorPair& pair, const MirrorOptions& options, RunControl* control, RunStats& stats,
         ProgressThrottle& progress, kv::zip::ZipWriter& writer, const std::wstring& root)
      : options_(options),
        control_(control),
        stats_(stats),
        progress_(progress),
        writer_(writer),
        root_(root),
        password_(kv::os::WideToBytes(pair.zipPassword)) {}

  std::vector<FileIdentity> ownFiles;  // the temporary file and the previous archive

  // The file packed; one that changes while it is read is tried again
  // within the run's retries, as a copy is.
  FileOutcome PackFile(const ZipItem& item, int level, int32_t& code);
  void EndSession() { session_.End(); }

 private:
  FileOutcome PackOnce(const ZipItem& item, int level, int32_t& code);
  FileOutcome PackOpened(const ZipItem& item, int level, SourceFile& file, const std::wstring& full, int32_t& code);
  FileOutcome PackShadowCopy(const ZipItem& item, int level, const std::wstring& full, uint32_t openError,
                             int32_t& code);
  FileOutcome Refused(int32_t& code) {
    if (writer_.OutputError() != 0) {
      code = static_cast<int32_t>(writer_.OutputError());
      return FileOutcome::OutputFailed;
    }
    code = kZipEntryRefusedError;
    return FileOutcome::Failed;
  }
  bool Throttle(uint64_t bytes) {
    return options_.bytesPerSecond == 0 || ThrottleRun(stats_, options_.bytesPerSecond, bytes, control_);
  }

  const MirrorOptions& options_;
  RunControl* control_;
  RunStats& stats_;
  ProgressThrottle& progress_;
  kv::zip::ZipWriter& writer_;
  const std::wstring& root_;
  std::string password_;
  std::unique_ptr<uint8_t[]> buffer_ = std::make_unique<uint8_t[]>(kZipReadBufferSize);
  VssSession session_;
};

FileOutcome ZipRun::PackFile(const ZipItem& item, int level, int32_t& code) {
  for (int attempt = 0;; ++attempt) {
    const FileOutcome outcome = PackOnce(item, level, code);
    if (outcome != FileOutcome::Changed || attempt >= options_.retryCount) return outcome;
    const uint64_t wait = options_.retryWaitMs > 0 ? static_cast<uint64_t>(options_.retryWaitMs) : 0;
    if (stats_.retryWaitUsedMs + wait > kZipRetryBudgetMs) return outcome;
    ++stats_.retries;
    stats_.retryWaitUsedMs += wait;
    if (wait != 0 && !SleepWatching(wait, control_)) return FileOutcome::Cancelled;
    code = 0;
  }
}

FileOutcome ZipRun::PackOnce(const ZipItem& item, int level, int32_t& code) {
  const std::wstring full = JoinPath(root_, item.rel);
  SourceFile file;
  uint32_t error = 0;
  for (int attempt = 0;; ++attempt) {
    if (!WaitWhilePaused(control_)) return FileOutcome::Cancelled;
    bool notRegular = false;
    error = OpenSource(full, file, notRegular);
    if (error == 0) break;
    if (notRegular) {
      code = static_cast<int32_t>(error);
      return FileOutcome::Failed;
    }
    if (options_.useVss && IsShadowCopyError(error)) return PackShadowCopy(item, level, full, error, code);
    if (!IsRetryableOpenError(error) || attempt >= options_.retryCount) break;
    const uint64_t wait = options_.retryWaitMs > 0 ? static_cast<uint64_t>(options_.retryWaitMs) : 0;
    if (stats_.retryWaitUsedMs + wait > kZipRetryBudgetMs) break;
    ++stats_.retries;
    stats_.retryWaitUsedMs += wait;
    if (wait != 0 && !SleepWatching(wait, control_)) return FileOutcome::Cancelled;
  }
  if (error != 0) {
    code = static_cast<int32_t>(error);
    return FileOutcome::Failed;
  }
  for (const FileIdentity& id : ownFiles)
    if (id.Is(file.st)) return FileOutcome::Skipped;
  return PackOpened(item, level, file, full, code);
}

FileOutcome ZipRun::PackOpened(const ZipItem& item, int level, SourceFile& file, const std::wstring& full,
                               int32_t& code) {
  kv::zip::ZipEntry entry;
  entry.name = kv::os::WideToBytes(item.rel);
  entry.mtime = file.st.st_mtim;
  entry.unixMode = file.st.st_mode & 07777;
  const uint32_t attrs = kv::os::Win32Attributes(file.st.st_mode, LeafName(item.rel));
  entry.attributes = kv::zip::kZipAttrArchive | (attrs & (kv::zip::kZipAttrReadOnly | kv::zip::kZipAttrHidden));
  entry.sizeHint = static_cast<uint64_t>(file.st.st_size);
  if (entry.name.empty() || !writer_.OpenEntry(entry, level, password_)) return Refused(code);

  uint8_t* buffer = buffer_.get();
  // At most the size the file had when it was opened: a file that grows
  // faster than it is read must not hold up the run.
  const uint64_t size = static_cast<uint64_t>(file.st.st_size);
  uint64_t done = 0;
  for (;;) {
    if (kv::os::InjectedFault(kv::os::FaultOp::Read, full)) {
      code = static_cast<int32_t>(kv::os::GetLastError());
      break;
    }
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kZipReadBufferSize, size - done));
    const ssize_t n = want == 0 ? 0 : ::read(file.fd, buffer, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      code = static_cast<int32_t>(kv::os::Win32FromErrno(errno));
      break;
    }
    if (n == 0) {
      // Shorter than at the open, or different now: the entry may mix two
      // versions of the file and would pass for it.
      if (done != size || ChangedSinceOpen(file.fd, file.st)) {
        code = static_cast<int32_t>(kv::os::kErrFileChanged);
        if (!writer_.DiscardEntry() && writer_.OutputError() != 0) {
          code = static_cast<int32_t>(writer_.OutputError());
          return FileOutcome::OutputFailed;
        }
        return FileOutcome::Changed;
      }
      file.Close();
      if (!writer_.CloseEntry()) return Refused(code);
      return FileOutcome::Packed;
    }
    done += static_cast<uint64_t>(n);
    if (!writer_.Write(buffer, static_cast<size_t>(n))) return Refused(code);
    stats_.bytesCopied += static_cast<uint64_t>(n);
    if (!WaitWhilePaused(control_) || !Throttle(static_cast<uint64_t>(n))) return FileOutcome::Cancelled;
    progress_.Report(item.rel, false);
  }
  // A read failed part-way: what was written would pass for the whole file.
  if (!writer_.DiscardEntry() && writer_.OutputError() != 0) {
    code = static_cast<int32_t>(writer_.OutputError());
    return FileOutcome::OutputFailed;
  }
  if (code == 0) code = kZipEntryRefusedError;
  return FileOutcome::Failed;
}

FileOutcome ZipRun::PackShadowCopy(const ZipItem& item, int level, const std::wstring& full, uint32_t openError,
                                   int32_t& code) {
  kv::zip::ZipEntry entry;
  entry.name = kv::os::WideToBytes(item.rel);
  if (item.lastWrite != 0) entry.mtime = kv::os::TimespecFromFileTime(item.lastWrite);
  entry.sizeHint = item.size;
  bool opened = false;
  bool refused = false;
  bool cancelled = false;
  VssSink sink = [&](const uint8_t* data, size_t length) -> bool {
    if (!WaitWhilePaused(control_)) {
      cancelled = true;
      return false;
    }
    if (!opened) {
      if (entry.name.empty() || !writer_.OpenEntry(entry, level, password_)) {
        refused = true;
        return false;
      }
      opened = true;
    }
    if (!writer_.Write(data, length)) {
      refused = true;
      return false;
    }
    stats_.bytesCopied += length;
    if (!Throttle(length)) {
      cancelled = true;
      return false;
    }
    progress_.Report(item.rel, false);
    return true;
  };
  uint64_t size = 0, lastWrite = 0;
  uint32_t attributes = 0;
  int32_t vssError = 0;
  const bool ok = session_.ReadLockedFile(full, sink, size, lastWrite, attributes, vssError);
  if (cancelled) return FileOutcome::Cancelled;
  if (ok) {
    if (!opened) {
      // An empty file: the sink never ran.
      if (entry.name.empty() || !writer_.OpenEntry(entry, level, password_)) return Refused(code);
    }
    if (!writer_.CloseEntry()) return Refused(code);
    return FileOutcome::Packed;
  }
  if (opened && !writer_.DiscardEntry() && writer_.OutputError() != 0) {
    code = static_cast<int32_t>(writer_.OutputError());
    return FileOutcome::OutputFailed;
  }
  if (refused) return Refused(code);
  code = vssError != 0 ? vssError : static_cast<int32_t>(openError);
  return FileOutcome::Failed;
}

// How packing the walked files ended.
struct PackResult {
  bool cancelled = false;
  int32_t outputError = 0;  // the archive itself failed (disk full, device gone)
  bool changed = false;     // a file kept changing while it was read
};

// The walked files packed one by one; a file that cannot be read is the
// file's error, an archive that cannot be written ends the packing.
PackResult PackFiles(ZipRun& run, const std::vector<ZipItem>& files, int zipLevel, RunControl* control,
                     ProgressThrottle& throttle, RunStats& stats) {
  PackResult result;
  for (size_t i = 0; i < files.size(); ++i) {
    const ZipItem& item = files[i];
    if (!WaitWhilePaused(control)) {
      result.cancelled = true;
      break;
    }
    throttle.Report(item.rel, i == 0);
    int level = zipLevel;
    if (level < -1 || level > 9) level = -1;
    if (level != 0 && IsCompressedExtension(item.rel)) level = 0;
    int32_t code = 0;
    const FileOutcome outcome = run.PackFile(item, level, code);
    if (outcome == FileOutcome::Cancelled) {
      result.cancelled = true;
      break;
    }
    if (outcome == FileOutcome::OutputFailed) {
      result.outputError = code;
      break;
    }
    if (outcome == FileOutcome::Packed) ++stats.copied;
    if (outcome == FileOutcome::Failed || outcome == FileOutcome::Changed) RecordFileError(item.rel, code, stats);
    if (outcome == FileOutcome::Changed) result.changed = true;
    ++throttle.filesDone;
    throttle.Report(item.rel, i + 1 == files.size());
  }
  return result;
}

// The archive's scratch file closed after packing, or abandoned and
// removed when the packing did not get through. False when there is no
// finished archive to put in place.
bool EndArchive(kv::zip::ZipWriter& writer, ZipRun& run, const PackResult& packed, const std::wstring& temp,
                RunStats& stats, std::wstring& failedSide) {
  if (packed.cancelled || packed.outputError != 0 || packed.changed) {
    writer.Abandon();
    run.EndSession();
    kv::os::RemoveFile(temp);
    // A file that kept changing is missing from the new archive, which would
    // replace the previous one that holds it: the previous one is kept, the
    // file's error says why, and the next run tries again.
    if (packed.cancelled || packed.changed) return false;
    // The archive cannot be finished (disk full, device gone): a failure
    // of the target, not of the file that was being packed.
    RecordFileError(std::wstring(), packed.outputError, stats);
    failedSide = L"dst";
    return false;
  }
  const bool written = writer.Close();
  const uint32_t closeError = written ? 0 : kv::os::GetLastError();
  run.EndSession();
  if (!written) {
    kv::os::RemoveFile(temp);
    RecordFileError(std::wstring(), static_cast<int32_t>(closeError != 0 ? closeError : kZipEntryRefusedError), stats);
    failedSide = L"dst";
    return false;
  }
  return true;
}

}  // namespace

bool IsCompressedExtension(std::wstring_view relPath) {
  const size_t dot = relPath.rfind(L'.');
  if (dot == std::wstring_view::npos) return false;
  const std::wstring_view ext = relPath.substr(dot);
  for (std::wstring_view known : kCompressedExtensions)
    if (EqualsAsciiNoCase(ext, known)) return true;
  return false;
}

std::wstring ZipArchivePath(const std::wstring& source, const std::wstring& target, bool timestamp,
                            const kv::os::LocalTime& time) {
  const std::wstring stamp = timestamp ? StampText(time) : std::wstring();
  if (target.size() > 3 && EqualsAsciiNoCase(std::wstring_view(target).substr(target.size() - 4), L".zip")) {
    if (!timestamp) return target;
    return target.substr(0, target.size() - 4) + stamp + target.substr(target.size() - 4);
  }
  const std::wstring src = StripTrailingSlashes(source, 0);
  const size_t slash = src.rfind(L'/');
  std::wstring base = slash == std::wstring::npos ? src : src.substr(slash + 1);
  if (base.empty()) base = L"Backup";
  std::wstring path = StripTrailingSlashes(target, 1);
  if (!path.empty() && path.back() != L'/') path.push_back(L'/');
  return path + base + stamp + L".zip";
}

std::wstring ZipArchivePath(const std::wstring& source, const std::wstring& target, bool timestamp) {
  kv::os::LocalTime now;
  if (timestamp) kv::os::LocalTimeFromUnixMs(kv::os::NowUnixMs(), now);
  return ZipArchivePath(source, target, timestamp, now);
}

bool RunZipBackup(const MirrorPair& resolved, const MirrorOptions& options, RunControl* control,
                  const ProgressFn* progress, RunStats* statsOut, std::wstring* failedSideOut) {
  RunStats localStats;
  RunStats& stats = statsOut ? *statsOut : localStats;
  std::wstring localSide;
  std::wstring& failedSide = failedSideOut ? *failedSideOut : localSide;

  const FileStat srcStat = StatPath(resolved.src);
  if (!srcStat.exists || !srcStat.isDir || srcStat.isReparse) {
    failedSide = L"src";
    return false;
  }
  if (resolved.dst.empty()) {
    failedSide = L"dst";
    return false;
  }
  const std::wstring root = StripTrailingSlashes(resolved.src, 1);

  // Walk.
  std::vector<ZipItem> files;
  uint64_t bytesTotal = 0;
  const OwnArchiveNames own(ZipArchivePath(resolved.src, resolved.dst, false));
  if (!WalkSource(root, options, own, control, files, bytesTotal)) return false;

  // Names. Only the archive's own folder is created, and only where the
  // folder holding it exists: a missing drive must not be recreated as an
  // empty folder tree on the system disk.
  const std::wstring archive = ZipArchivePath(resolved.src, resolved.dst, resolved.zipTimestamp);
  const std::wstring folder = ParentPath(archive);
  if (!folder.empty() && !IsFolder(folder) && IsFolder(ParentPath(folder))) kv::os::CreateFolder(folder);
  const std::wstring temp = archive + L".tmp";
  kv::os::RemoveFile(temp);

  try {
    kv::zip::ZipWriter writer;
    writer.SetBufferSize(kZipWriteBufferSize);
    // An archive with a password is for its owner only; without one it
    // takes the rights the user's umask gives new files.
    if (!writer.Create(temp, resolved.zipPassword.empty() ? 0666 : 0600)) {
      RecordFileError(std::wstring(), static_cast<int32_t>(kv::os::GetLastError()), stats);
      failedSide = L"dst";
      return false;
    }

    ProgressThrottle throttle;
    throttle.fn = progress;
    throttle.stats = &stats;
    throttle.filesTotal = files.size();
    throttle.bytesTotal = bytesTotal;

    ZipRun run(resolved, options, control, stats, throttle, writer, root);
    run.ownFiles.push_back(IdentityOf(temp));
    run.ownFiles.push_back(IdentityOf(archive));

    const PackResult packed = PackFiles(run, files, resolved.zipLevel, control, throttle, stats);
    if (!EndArchive(writer, run, packed, temp, stats, failedSide)) return packed.changed && !packed.cancelled;
  } catch (...) {
    int32_t code = kRunExceptionError;
    try {
      throw;
    } catch (const std::bad_alloc&) {
      code = kOutOfMemoryError;
    } catch (...) {
    }
    kv::os::RemoveFile(temp);
    RecordFileError(std::wstring(), code, stats);
    failedSide = L"dst";
    return false;
  }

  if (!kv::os::MoveReplace(temp, archive)) {
    const uint32_t code = kv::os::GetLastError();
    kv::os::RemoveFile(temp);
    RecordFileError(std::wstring(), static_cast<int32_t>(code != 0 ? code : kv::os::kErrAccessDenied), stats);
    failedSide = L"dst";
    return false;
  }
  SyncFolder(folder);
  return true;
}

}  // namespace velm
