#include "platform/os/FileCopy.h"
#include "platform/os/FileSystemKinds.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <random>

#include "platform/os/BeneathAt.h"
#include "platform/os/Clock.h"
#include "platform/os/Encoding.h"
#include "platform/os/Error.h"
#include "platform/os/FaultInjection.h"
#include "platform/os/ScratchNames.h"
#include "platform/os/Files.h"
#include "platform/os/TreeOps.h"

namespace kv::os {

namespace {

// Longest name most Linux file systems take, less room for a suffix that a
// caller may append to our temporary name (the shadow-copy client does).
constexpr size_t kNameMax = 255;
constexpr size_t kSuffixRoom = 16;
constexpr int kTempAttempts = 16;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void reset(int fd) {
    Close();
    fd_ = fd;
  }
  void release() { fd_ = -1; }
  // Closes and reports close's own failure (write errors that some file
  // systems deliver late).
  int CloseChecked() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_;
};

std::string RandomChars(size_t n) {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937_64 gen([] {
    std::random_device rd;
    std::seed_seq seq{rd(), rd(), static_cast<unsigned>(::getpid()), static_cast<unsigned>(TickCountMs())};
    return std::mt19937_64(seq);
  }());
  std::uniform_int_distribution<size_t> pick(0, sizeof kAlphabet - 2);
  std::string s;
  s.reserve(n);
  for (size_t i = 0; i < n; ++i) s.push_back(kAlphabet[pick(gen)]);
  return s;
}

std::string TempBytesBeside(const std::string& target) {
  auto slash = target.find_last_of('/');
  std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  const std::string random = RandomChars(kScratchRandomChars);
  const std::string tag = ScratchTag(BytesToWide(name), random);
  if (1 + name.size() + tag.size() + kSuffixRoom <= kNameMax) return folder + "." + name + tag;
  return folder + ScratchTag(L"", random);
}

// The kernel refuses copy_file_range for this pair of files; read and
// write do the job instead.
bool CopyRangeUnsupported(int err) {
  return err == EXDEV || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == EBADF;
}

bool WriteAll(int fd, const char* data, size_t length, int& err) {
  while (length > 0) {
    ssize_t n = ::write(fd, data, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    if (n == 0) {
      err = ENOSPC;
      return false;
    }
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::wstring TempNameBeside(const std::wstring& target) {
  const std::string bytes = WideToBytes(target);
  std::string candidate;
  for (int i = 0; i < kTempAttempts; ++i) {
    candidate = TempBytesBeside(bytes);
    struct stat st;
    if (beneath::Lstat(candidate, st) != 0 && errno == ENOENT) break;
  }
  return BytesToWide(candidate);
}

namespace {

// Where a step of a copy failed, and its error code.
struct StepFault {
  CopyStage stage = CopyStage::None;
  uint32_t code = kErrSuccess;
};

bool Faulted(StepFault& fault, CopyStage stage, uint32_t code) {
  fault.stage = stage;
  fault.code = code;
  return false;
}

// The source opened for reading and checked to be a regular file; st holds
// what it was at the open.
bool OpenSource(const std::wstring& source, const std::wstring& target, Fd& in, struct stat& st, StepFault& fault) {
  if (InjectedFault(FaultOp::Copy, source, target)) return Faulted(fault, CopyStage::Source, GetLastError());
  if (InjectedFault(FaultOp::Open, source)) return Faulted(fault, CopyStage::Source, GetLastError());
  const std::string src = WideToBytes(source);
  // O_NONBLOCK: a FIFO that took the file's place must not block the open;
  // it is refused below without a byte read.
  in.reset(beneath::OpenForReading(src, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
  if (!in.valid()) return Faulted(fault, CopyStage::Source, Win32FromErrnoForPath(errno, src));
  if (::fstat(in.get(), &st) != 0) return Faulted(fault, CopyStage::Source, Win32FromErrno(errno));
  if (!S_ISREG(st.st_mode)) return Faulted(fault, CopyStage::Source, kErrAccessDenied);
  // Read-ahead covers a small file whole anyway; the hint is one system call
  // per file for nothing.
  if (static_cast<uint64_t>(st.st_size) > kCopyChunkBytes) (void)::posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  return true;
}

// The scratch file created beside the target (dst), under a name of its
// own: temp and tempW give that name.
bool CreateScratchBeside(const std::string& dst, Fd& out, std::string& temp, std::wstring& tempW, StepFault& fault) {
  for (int i = 0; i < kTempAttempts && !out.valid(); ++i) {
    temp = TempBytesBeside(dst);
    tempW = BytesToWide(temp);
    if (InjectedFault(FaultOp::Open, tempW)) return Faulted(fault, CopyStage::Target, GetLastError());
    // Created exclusively and never through a link: whatever sits at the
    // name is not ours to write into.
    out.reset(beneath::Open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.valid() && errno != EEXIST)
      return Faulted(fault, CopyStage::Target, Win32FromErrnoForNewName(errno, temp));
  }
  if (!out.valid()) return Faulted(fault, CopyStage::Target, kErrAlreadyExists);
  return true;
}

// The bytes of the source (in, of size st.st_size at its open) moved to the
// scratch file (out); r.bytes counts them.
bool CopyContent(const std::wstring& source, const std::wstring& tempW, int in, int out, const struct stat& st,
                 const CopyFileOptions& options, bool writeBack, CopyFileResult& r, StepFault& fault) {
  const bool large = static_cast<uint64_t>(st.st_size) >= kLargeFileBytes;
  const size_t chunk = large ? kLargeCopyChunkBytes : kCopyChunkBytes;
  // No more than the file held when it was opened: a file that grows faster
  // than it is copied (a log, or a pseudo file that never ends) would keep
  // the copy going for ever.
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  bool useRange = true;
  std::unique_ptr<char[]> buffer;
  while (r.bytes < size) {
    if (InjectedFault(FaultOp::Read, source)) return Faulted(fault, CopyStage::Content, GetLastError());
    if (InjectedFault(FaultOp::Write, tempW)) return Faulted(fault, CopyStage::Content, GetLastError());
    const size_t want = static_cast<size_t>(std::min<uint64_t>(chunk, size - r.bytes));
    size_t moved = 0;
    if (useRange) {
      ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, want, 0);
      if (n < 0) {
        int err = errno;
        if (err == EINTR) continue;
        // Nothing was transferred by the failed call, so both file
        // positions are where read and write go on from.
        if (CopyRangeUnsupported(err)) {
          useRange = false;
          continue;
        }
        return Faulted(fault, CopyStage::Content, Win32FromErrno(err));
      }
      if (n == 0) {
        // Some kernels answer "nothing" for files they cannot copy in
        // place; only a read can tell that from a file that shrank.
        useRange = false;
        continue;
      }
      if (n > 0) r.usedCopyRange = true;
      moved = static_cast<size_t>(n);
    } else {
      if (!buffer) buffer.reset(new char[chunk]);
      ssize_t n = ::read(in, buffer.get(), want);
      if (n < 0) {
        if (errno == EINTR) continue;
        return Faulted(fault, CopyStage::Content, Win32FromErrno(errno));
      }
      int err = 0;
      if (n > 0 && !WriteAll(out, buffer.get(), static_cast<size_t>(n), err)) {
        return Faulted(fault, CopyStage::Content, Win32FromErrno(err));
      }
      moved = static_cast<size_t>(n);
    }
    if (moved == 0) break;  // the file shrank: the caller's check refuses the copy
    if (large) {
      // A backup reads each file once; keeping it cached only pushes out
      // what the user is working with.
      (void)::posix_fadvise(in, static_cast<off_t>(r.bytes), static_cast<off_t>(moved), POSIX_FADV_DONTNEED);
      // A large file streams to the device as it is written instead of
      // waiting in the cache for its flush.
      if (writeBack) {
        (void)::sync_file_range(out, static_cast<off_t>(r.bytes), static_cast<off_t>(moved), SYNC_FILE_RANGE_WRITE);
      }
    }
    r.bytes += moved;
    if (options.progress && !options.progress(r.bytes)) return Faulted(fault, CopyStage::Content, kErrRequestAborted);
  }
  return true;
}

// A file written to while it was read may hold parts of two versions, and
// would carry the time read at the open: the copy is refused when the
// file's size, time or change time moved in the meantime, so that its
// caller tries again or keeps the old target (whose time then still
// differs, so the next run copies it).
bool SourceUnchanged(int in, const struct stat& st, uint64_t copied, StepFault& fault) {
  struct stat after;
  if (::fstat(in, &after) != 0) return Faulted(fault, CopyStage::Content, Win32FromErrno(errno));
  if (copied != static_cast<uint64_t>(st.st_size) || after.st_size != st.st_size ||
      after.st_mtim.tv_sec != st.st_mtim.tv_sec || after.st_mtim.tv_nsec != st.st_mtim.tv_nsec ||
      after.st_ctim.tv_sec != st.st_ctim.tv_sec || after.st_ctim.tv_nsec != st.st_ctim.tv_nsec) {
    return Faulted(fault, CopyStage::Content, kErrFileChanged);
  }
  return true;
}

// The part every copy shares: the source opened and checked, the scratch
// file created beside the target and filled, its mode set. On success the
// scratch file is open in scratch (fd, temp, times); on failure nothing is
// left behind and r tells why.
bool FillScratch(const std::wstring& source, const std::wstring& target, const CopyFileOptions& options, bool writeBack,
                 ScratchCopy& scratch, CopyFileResult& r) {
  auto fail = [&r](const StepFault& fault) {
    const uint32_t code = fault.code == kErrSuccess ? kErrAccessDenied : fault.code;
    r.stage = fault.stage;
    r.error = code;
    SetLastError(code);
    return false;
  };
  StepFault fault;
  Fd in;
  struct stat st;
  if (!OpenSource(source, target, in, st, fault)) return fail(fault);
  const std::string dst = WideToBytes(target);
  std::string temp;
  std::wstring tempW;
  Fd out;
  if (!CreateScratchBeside(dst, out, temp, tempW, fault)) return fail(fault);
  if (!CopyContent(source, tempW, in.get(), out.get(), st, options, writeBack, r, fault) ||
      !SourceUnchanged(in.get(), st, r.bytes, fault)) {
    // The scratch file goes with the failure.
    out.reset(-1);
    beneath::Unlink(temp, 0);
    return fail(fault);
  }

  // Time and mode are best effort: FAT keeps neither modes nor nanoseconds,
  // and the copy still counts; the comparison allows for what such a file
  // system cannot keep.
  uint32_t mode = 0600;
  if (options.keepMode && !InjectedFault(FaultOp::SetInfo, tempW) && ::fchmod(out.get(), st.st_mode & 0777) == 0) {
    mode = st.st_mode & 0777;
  }

  scratch.Discard();
  scratch.fd_ = out.get();
  out.release();
  scratch.temp_ = std::move(tempW);
  scratch.target_ = target;
  scratch.tempBytes_ = std::move(temp);
  scratch.targetBytes_ = dst;
  scratch.replace_ = options.replace;
  scratch.keepTime_ = options.keepTime;
  scratch.atime_ = st.st_atim;
  scratch.mtime_ = st.st_mtim;
  scratch.bytes_ = r.bytes;
  scratch.mode_ = mode;
  scratch.parked_ = false;
  return true;
}

bool FailScratch(ScratchCopy& scratch, CopyFileResult& r, CopyStage stage, uint32_t code) {
  if (code == kErrSuccess) code = kErrAccessDenied;
  scratch.Discard();
  r.stage = stage;
  r.error = code;
  SetLastError(code);
  return false;
}

// Closes the scratch file, reporting close's own failure (write errors that
// some file systems deliver late); the scratch file goes on failure.
bool CloseScratch(ScratchCopy& scratch, CopyFileResult& r) {
  if (InjectedFault(FaultOp::Close, scratch.temp_)) return FailScratch(scratch, r, CopyStage::Content, GetLastError());
  const int rc = ::close(scratch.fd_);
  scratch.fd_ = -1;
  if (rc != 0 && errno != EINTR) return FailScratch(scratch, r, CopyStage::Content, Win32FromErrno(errno));
  return true;
}

}  // namespace

ScratchCopy::~ScratchCopy() { Discard(); }

ScratchCopy::ScratchCopy(ScratchCopy&& other) noexcept { *this = std::move(other); }

ScratchCopy& ScratchCopy::operator=(ScratchCopy&& other) noexcept {
  if (this == &other) return *this;
  Discard();
  fd_ = other.fd_;
  other.fd_ = -1;
  temp_ = std::move(other.temp_);
  target_ = std::move(other.target_);
  tempBytes_ = std::move(other.tempBytes_);
  targetBytes_ = std::move(other.targetBytes_);
  replace_ = other.replace_;
  keepTime_ = other.keepTime_;
  atime_ = other.atime_;
  mtime_ = other.mtime_;
  bytes_ = other.bytes_;
  device_ = other.device_;
  inode_ = other.inode_;
  ctime_ = other.ctime_;
  mode_ = other.mode_;
  parked_ = other.parked_;
  other.temp_.clear();
  return *this;
}

void ScratchCopy::Discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) beneath::Unlink(tempBytes_.empty() ? WideToBytes(temp_) : tempBytes_, 0);
  temp_.clear();
  tempBytes_.clear();
  parked_ = false;
}

bool WriteScratchCopy(const std::wstring& source, const std::wstring& target, const CopyFileOptions& options,
                      ScratchCopy& scratch, CopyFileResult* result) {
  CopyFileResult local;
  CopyFileResult& r = result ? *result : local;
  r = CopyFileResult{};
  if (!FillScratch(source, target, options, true, scratch, r)) return false;
  if (options.beforeCommit) {
    uint32_t hookError = 0;
    if (!options.beforeCommit(scratch.temp_, hookError)) return FailScratch(scratch, r, CopyStage::Hook, hookError);
  }
  // After the hook, which may have set the file's ACL: its change time is
  // part of what tells the file from another at its name later.
  struct stat st;
  if (::fstat(scratch.fd_, &st) != 0) return FailScratch(scratch, r, CopyStage::Target, Win32FromErrno(errno));
  scratch.device_ = static_cast<uint64_t>(st.st_dev);
  scratch.inode_ = static_cast<uint64_t>(st.st_ino);
  scratch.ctime_ = st.st_ctim;
  return true;
}

void StartScratchWriteBack(const ScratchCopy& scratch) {
  // A large file streamed its write-back chunk by chunk as it was written.
  if (scratch.fd_ >= 0 && scratch.bytes_ < kLargeFileBytes) {
    (void)::sync_file_range(scratch.fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
  }
}

bool ParkScratchCopy(ScratchCopy& scratch, CopyFileResult* result) {
  CopyFileResult local;
  CopyFileResult& r = result ? *result : local;
  if (scratch.fd_ < 0) return FailScratch(scratch, r, CopyStage::Content, kErrInvalidHandle);
  if (!CloseScratch(scratch, r)) return false;
  scratch.parked_ = true;
  return true;
}

namespace {

// SyncScratchCopy's flush.
bool FlushScratch(ScratchCopy& scratch, CopyFileResult* result) {
  CopyFileResult local;
  CopyFileResult& r = result ? *result : local;
  if (scratch.parked_ && scratch.fd_ < 0 && !scratch.temp_.empty()) {
    if (InjectedFault(FaultOp::Open, scratch.temp_)) return FailScratch(scratch, r, CopyStage::Content, GetLastError());
    // By the name it was created under, which only this run knows; the
    // descriptor must lead to the very file written, not to whatever took
    // the name since.
    const int fd = beneath::Open(scratch.tempBytes_, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) return FailScratch(scratch, r, CopyStage::Content, Win32FromErrnoForPath(errno, scratch.tempBytes_));
    scratch.fd_ = fd;
    struct stat st;
    if (::fstat(fd, &st) != 0) return FailScratch(scratch, r, CopyStage::Content, Win32FromErrno(errno));
    // A freed inode number is soon given to the next new file; the change
    // time to the nanosecond and the size tell that one from ours.
    if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_dev) != scratch.device_ ||
        static_cast<uint64_t>(st.st_ino) != scratch.inode_ || st.st_ctim.tv_sec != scratch.ctime_.tv_sec ||
        st.st_ctim.tv_nsec != scratch.ctime_.tv_nsec || static_cast<uint64_t>(st.st_size) != scratch.bytes_) {
      // Not ours: it stays where it is, and so does the target.
      ::close(fd);
      scratch.fd_ = -1;
      scratch.temp_.clear();
      scratch.tempBytes_.clear();
      scratch.parked_ = false;
      r.stage = CopyStage::Content;
      r.error = kErrAccessDenied;
      SetLastError(kErrAccessDenied);
      return false;
    }
    scratch.parked_ = false;
  }
  if (scratch.fd_ < 0) return FailScratch(scratch, r, CopyStage::Content, kErrInvalidHandle);
  if (InjectedFault(FaultOp::Fsync, scratch.temp_)) return FailScratch(scratch, r, CopyStage::Content, GetLastError());
  if (::fdatasync(scratch.fd_) != 0 && !FsyncUnsupported(errno)) {
    return FailScratch(scratch, r, CopyStage::Content, Win32FromErrno(errno));
  }
  return CloseScratch(scratch, r);
}

}  // namespace

ScratchFlush SyncScratchCopy(ScratchCopy& scratch, CopyFileResult* result) {
  return ScratchFlush(FlushScratch(scratch, result));
}

bool FileSystemFlushesWhole(int64_t fsType, const char* kernelRelease) {
  // Before 5.8 syncfs flushed but returned 0 whatever write-back failed.
  unsigned major = 0, minor = 0;
  if (!kernelRelease || std::sscanf(kernelRelease, "%u.%u", &major, &minor) != 2) return false;
  if (major < 5 || (major == 5 && minor < 8)) return false;
  return !IsNetworkOrFuseFileSystem(fsType);
}

namespace {

const std::string& KernelRelease() {
  static const std::string release = [] {
    struct utsname u;
    return ::uname(&u) == 0 ? std::string(u.release) : std::string();
  }();
  return release;
}

}  // namespace

bool FileSystemFlushesWhole(const ScratchCopy& scratch) {
  struct statfs fs;
  if (scratch.fd_ < 0 || ::fstatfs(scratch.fd_, &fs) != 0) return false;
  return FileSystemFlushesWhole(static_cast<int64_t>(fs.f_type), KernelRelease().c_str());
}

bool FolderDevice(const std::wstring& folder, uint64_t& device) {
  struct stat st;
  if (beneath::Stat(WideToBytes(folder), st) != 0 || !S_ISDIR(st.st_mode)) return false;
  device = static_cast<uint64_t>(st.st_dev);
  return true;
}

bool FolderFlushesWhole(const std::wstring& folder, uint64_t& device) {
  if (!FolderDevice(folder, device)) return false;
  struct statfs fs;
  if (::statfs(WideToBytes(folder).c_str(), &fs) != 0) return false;
  return FileSystemFlushesWhole(static_cast<int64_t>(fs.f_type), KernelRelease().c_str());
}

bool SyncFolderFileSystem(const std::wstring& folder, uint32_t& error) {
  error = 0;
  if (InjectedFault(FaultOp::SyncFs, folder)) {
    error = GetLastError();
    if (error == kErrSuccess) error = kErrAccessDenied;
    return false;
  }
  const std::string bytes = WideToBytes(folder);
  const int fd = beneath::Open(bytes, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    error = Win32FromErrno(errno);
    if (error == kErrSuccess) error = kErrAccessDenied;
    SetLastError(error);
    return false;
  }
  const int rc = ::syncfs(fd);
  const int err = errno;
  ::close(fd);
  if (rc == 0) return true;
  error = FsyncUnsupported(err) ? kErrNotSupported : Win32FromErrno(err);
  if (error == kErrSuccess) error = kErrAccessDenied;
  SetLastError(error);
  return false;
}

bool SyncScratchFileSystem(const ScratchCopy& scratch, uint32_t& error) {
  error = 0;
  if (scratch.fd_ < 0) {
    error = kErrInvalidHandle;
    SetLastError(error);
    return false;
  }
  if (InjectedFault(FaultOp::SyncFs, scratch.temp_)) {
    error = GetLastError();
    if (error == kErrSuccess) error = kErrAccessDenied;
    return false;
  }
  if (::syncfs(scratch.fd_) == 0) return true;
  const int err = errno;
  error = FsyncUnsupported(err) || err == EBADF ? kErrNotSupported : Win32FromErrno(err);
  if (error == kErrSuccess) error = kErrAccessDenied;
  SetLastError(error);
  return false;
}

bool FileSystemFlushUnsupported(uint32_t code) { return code == kErrNotSupported || code == kErrInvalidFunction; }

ScratchFlush CloseSyncedScratch(ScratchCopy& scratch, CopyFileResult* result) {
  CopyFileResult local;
  CopyFileResult& r = result ? *result : local;
  if (scratch.parked_ && scratch.fd_ < 0 && !scratch.temp_.empty()) {
    scratch.parked_ = false;
    return ScratchFlush(true);
  }
  if (scratch.fd_ < 0) return ScratchFlush(FailScratch(scratch, r, CopyStage::Content, kErrInvalidHandle));
  return ScratchFlush(CloseScratch(scratch, r));
}

namespace {

// CommitScratchCopy's rename; CopyFileAtomic's, too, which flushes only
// the copies that need it (a new name nobody records as done does not).
bool RenameScratch(ScratchCopy& scratch, CopyFileResult* result) {
  CopyFileResult local;
  CopyFileResult& r = result ? *result : local;
  if (scratch.fd_ >= 0 && !CloseScratch(scratch, r)) return false;
  if (scratch.temp_.empty()) return FailScratch(scratch, r, CopyStage::Commit, kErrInvalidHandle);
  const std::wstring& target = scratch.target_;
  const std::string& dst = scratch.targetBytes_;
  if (scratch.replace_) {
    if (InjectedFault(FaultOp::Rename, scratch.temp_, target)) {
      return FailScratch(scratch, r, CopyStage::Commit, GetLastError());
    }
    if (beneath::Rename(scratch.tempBytes_, dst, 0) != 0) {
      return FailScratch(scratch, r, CopyStage::Commit, Win32FromErrnoForNewName(errno, dst));
    }
  } else if (!RenameNoReplace(scratch.temp_, target)) {
    return FailScratch(scratch, r, CopyStage::Commit, GetLastError());
  }
  const std::wstring temp = std::move(scratch.temp_);
  scratch.temp_.clear();  // the name is the target's now
  scratch.tempBytes_.clear();
  r.bytes = scratch.bytes_;
  r.folderFlushDue = true;
  // Last of all: some file systems stamp the time of the last write when
  // the file is closed (network shares) or even when it is renamed (FAT
  // through FUSE).
  if (scratch.keepTime_ && !InjectedFault(FaultOp::SetInfo, temp)) {
    struct timespec times[2] = {scratch.atime_, scratch.mtime_};
    (void)beneath::Utimens(dst, times);
  }
  return true;
}

}  // namespace

bool CommitScratchCopy(ScratchCopy& scratch, const ScratchFlush& flush, CopyFileResult* result) {
  if (!flush || scratch.fd_ >= 0 || scratch.parked_) {
    CopyFileResult local;
    return FailScratch(scratch, result ? *result : local, CopyStage::Commit, kErrInvalidHandle);
  }
  return RenameScratch(scratch, result);
}

bool CopyFileAtomic(const std::wstring& source, const std::wstring& target, const CopyFileOptions& options,
                    CopyFileResult* result) {
  CopyFileResult local;
  CopyFileResult& r = result ? *result : local;
  r = CopyFileResult{};
  ScratchCopy scratch;
  if (!FillScratch(source, target, options, false, scratch, r)) return false;
  // A copy that takes the place of a file needs its content on the device
  // before the rename; a new name replaces nothing that could be lost,
  // unless the caller records it as done (flushNew).
  struct stat old;
  const bool replacing = options.replace && beneath::Lstat(WideToBytes(target), old) == 0;
  if (options.flush && (replacing || options.flushNew)) {
    if (!SyncScratchCopy(scratch, &r)) return false;
  } else if (!CloseScratch(scratch, r)) {
    return false;
  }
  if (options.beforeCommit) {
    uint32_t hookError = 0;
    if (!options.beforeCommit(scratch.temp_, hookError)) return FailScratch(scratch, r, CopyStage::Hook, hookError);
  }
  const uint64_t bytes = r.bytes;
  if (!RenameScratch(scratch, &r)) return false;
  r.bytes = bytes;
  r.replaced = replacing;
  if (options.flushFolder) {
    // The new content is in place; a folder that cannot be flushed does not
    // undo that.
    const size_t slash = target.find_last_of(L'/');
    (void)FlushFolder(slash == std::wstring::npos ? std::wstring(L".")
                      : slash == 0                ? std::wstring(L"/")
                                                  : target.substr(0, slash));
    r.folderFlushDue = false;
  }
  return true;
}

}  // namespace kv::os
