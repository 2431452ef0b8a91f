#include "engine/VssSession.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/RunControl.h"
#include "platform/os/Beneath.h"
#include "platform/os/Clock.h"
#include "platform/os/Encoding.h"
#include "platform/os/Error.h"
#include "platform/os/Files.h"
#include "platform/os/KnownFolders.h"

extern char** environ;

namespace velm {

namespace {

using kv::os::LocalSocket;
using Clock = std::chrono::steady_clock;

constexpr int kServiceConnectTimeoutMs = 500;
constexpr int kHelperRounds = 60;
constexpr int kHelperRoundConnectMs = 250;
constexpr int kHelperRoundSleepMs = 100;
constexpr int kStartServiceWaitMs = 10000;
constexpr int kStopServiceWaitMs = 5000;
constexpr int kHelperExitWaitMs = 3000;
constexpr int kThrottleMaxSleepMs = 100;
constexpr int32_t kErrChunkTooLarge = kv::os::kErrInvalidData;
constexpr int32_t kErrRequestAborted = kv::os::kErrRequestAborted;  // the transfer was stopped
constexpr int32_t kErrProcessAborted = kv::os::kErrProcessAborted;  // the helper ended before it could be reached

// Process-wide client state. Connecting to the private helper and the
// shutdown run under `mutex`; the private helper's connection is then used
// without a lock, because the run gate lets only one session work at a time.
struct HelperState {
  std::mutex mutex;
  LocalSocket sharedPipe;
  pid_t helperPid = -1;
  bool helperLaunchAttempted = false;
  int32_t launchError = 0;
  bool launchUnavailable = false;  // the launch failed for want of a helper
  std::vector<pid_t> unreaped;     // helper runs that outlived their wait
};

HelperState& State() {
  static HelperState* state = new HelperState;  // never destroyed: the exit path still uses it
  return *state;
}

std::atomic<bool> g_serviceUsed{false};
std::atomic<bool> g_serviceStartAttempted{false};

// ---- little-endian fields ---------------------------------------------------

void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void PutU64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t GetU32(const uint8_t* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
uint64_t GetU64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

std::string Utf16LeBytes(const std::wstring& text) {
  std::u16string units = kv::os::WideToUtf16(text);
  std::string out;
  out.reserve(units.size() * 2);
  for (char16_t u : units) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  }
  return out;
}

int32_t LastError() { return static_cast<int32_t>(kv::os::GetLastError()); }

// ---- helper processes --------------------------------------------------------

bool IsRegularFile(const std::wstring& path) {
  struct stat st;
  return ::stat(kv::os::WideToBytes(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Starts the helper without a shell, its input from /dev/null and with
// default signal handling. Returns the pid, or -1 with error set.
pid_t SpawnHelper(const std::wstring& program, const std::vector<std::string>& args, int32_t& error) {
  std::string file = kv::os::WideToBytes(program);
  std::vector<char*> argv;
  argv.push_back(file.data());
  std::vector<std::string> copies(args);
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Nothing of ours beyond the standard streams: an inherited descriptor
  // would keep pipes of this process open for as long as the helper runs.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, file.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    error = static_cast<int32_t>(kv::os::Win32FromErrno(rc));
    return -1;
  }
  return pid;
}

// True while the child runs. Once it has ended it is reaped, pid becomes -1
// and exitCode holds its exit code (-1 when it was killed by a signal or was
// reaped elsewhere).
bool ChildRunning(pid_t& pid, int& exitCode) {
  if (pid <= 0) return false;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == 0) return true;
    if (r < 0 && errno == EINTR) continue;
    exitCode = (r == pid && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
    pid = -1;
    return false;
  }
}

bool ChildRunning(pid_t& pid) {
  int ignored;
  return ChildRunning(pid, ignored);
}

// Waits up to timeoutMs for the child to end. True when it ended.
bool WaitChild(pid_t& pid, int timeoutMs, int& exitCode) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (ChildRunning(pid, exitCode)) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void KeepForReaping(pid_t pid) {
  HelperState& st = State();
  std::lock_guard lock(st.mutex);
  st.unreaped.push_back(pid);
}

// Runs the helper with one switch and waits for it. True for exit code 0.
// A helper still running after the wait is left to finish and reaped later.
bool RunHelperAndWait(const std::wstring& helper, const char* option, int timeoutMs) {
  int32_t error = 0;
  pid_t pid = SpawnHelper(helper, {option}, error);
  if (pid < 0) return false;
  int exitCode = -1;
  if (!WaitChild(pid, timeoutMs, exitCode)) {
    KeepForReaping(pid);
    return false;
  }
  return exitCode == 0;
}

// A private helper that could not be reached is of no further use.
void StopChild(pid_t& pid) {
  if (pid <= 0) return;
  int exitCode;
  ::kill(pid, SIGTERM);
  if (WaitChild(pid, 1000, exitCode)) return;
  ::kill(pid, SIGKILL);
  WaitChild(pid, 1000, exitCode);
}

// ---- volumes ------------------------------------------------------------------

std::string DecodeMountField(const std::string& field) {
  // mountinfo writes space, tab, newline and backslash as \ooo.
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' && field[i + 2] >= '0' &&
        field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
      out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(field[i]);
    }
  }
  return out;
}

bool IsPathPrefix(const std::string& prefix, const std::string& path) {
  if (prefix == "/") return true;
  return path.compare(0, prefix.size(), prefix) == 0 && (path.size() == prefix.size() || path[prefix.size()] == '/');
}

// The mount point that holds folder (resolved, absolute). Mount points are
// taken from the mount table; of those above the folder, the deepest one on
// the folder's device wins, so a mount hidden by a later one on top does not
// count. Only ancestors of the folder are examined, which were just reached,
// so no stat waits on an unrelated, unresponsive mount.
std::string MountPointOf(const std::string& folder) {
  struct stat fst;
  if (::stat(folder.c_str(), &fst) != 0) return {};
  std::vector<std::string> candidates;
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    // id parent major:minor root mount-point ...
    size_t pos = 0;
    for (int field = 0; field < 4 && pos != std::string::npos; ++field) {
      pos = line.find(' ', pos);
      if (pos != std::string::npos) ++pos;
    }
    if (pos == std::string::npos) continue;
    size_t end = line.find(' ', pos);
    std::string mount = DecodeMountField(line.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
    if (!mount.empty() && mount[0] == '/' && IsPathPrefix(mount, folder)) candidates.push_back(mount);
  }
  std::string best;
  for (const auto& m : candidates) {
    if (m.size() <= best.size() && !best.empty()) continue;
    struct stat mst;
    if (::stat(m.c_str(), &mst) == 0 && mst.st_dev == fst.st_dev) best = m;
  }
  if (!best.empty()) return best;

  // No usable mount table (or a file system whose folders report their own
  // devices): climb while the device stays the same.
  std::string cur = folder;
  while (cur != "/") {
    size_t slash = cur.find_last_of('/');
    std::string parent = slash == 0 ? std::string("/") : cur.substr(0, slash);
    struct stat pst;
    if (::stat(parent.c_str(), &pst) != 0 || pst.st_dev != fst.st_dev) break;
    cur = parent;
  }
  return cur;
}

bool RealFolder(const std::string& path, std::string& out) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return false;
  out = resolved;
  std::free(resolved);
  return true;
}

// ---- copy helpers ---------------------------------------------------------------

bool WriteFully(int fd, const uint8_t* data, size_t length) {
  while (length > 0) {
    ssize_t n = ::write(fd, data, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      kv::os::SetLastErrorFromErrno(errno);
      return false;
    }
    if (n == 0) {
      kv::os::SetLastError(kv::os::kErrDiskFull);
      return false;
    }
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

void SyncFolderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  std::string folder = slash == std::string::npos ? std::string(".")
                       : slash == 0               ? std::string("/")
                                                  : path.substr(0, slash);
  int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return;
  ::fsync(dfd);
  ::close(dfd);
}

}  // namespace

// ---- names ------------------------------------------------------------------------

std::wstring VssServiceSocketPath() { return kv::os::RuntimeFolder() + L"/" + kVssServiceName; }

std::wstring VssPrivateSocketPath(uint32_t processId, uint64_t tickCount) {
  return kv::os::RuntimeFolder() + L"/KelvaroVss_" + std::to_wstring(processId) + L"_" + std::to_wstring(tickCount);
}

std::wstring VssHelperPath() {
  std::vector<char> buf(PATH_MAX + 1);
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0 || static_cast<size_t>(n) >= buf.size() - 1) return {};
  std::wstring exe = kv::os::BytesToWide(std::string_view(buf.data(), static_cast<size_t>(n)));
  size_t slash = exe.find_last_of(L'/');
  if (slash == std::wstring::npos) return kVssHelperName;
  return exe.substr(0, slash + 1) + kVssHelperName;
}

std::wstring DriveRootOf(const std::wstring& path) {
  return !path.empty() && path[0] == L'/' ? std::wstring(L"/") : std::wstring();
}

bool VssMapPath(const std::wstring& path, std::wstring& mapped, std::wstring& volumeRoot) {
  mapped.clear();
  volumeRoot.clear();
  if (path.empty() || path[0] != L'/') return false;
  std::string p = kv::os::WideToBytes(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();

  // Resolve the folder, not the entry itself: a symbolic link is never
  // followed by the engine, and the name must stay the one asked for.
  size_t slash = p.find_last_of('/');
  std::string name = p.substr(slash + 1);
  std::string folder;
  std::string full;
  if (p == "/" || name == "." || name == "..") {
    if (!RealFolder(p, full)) return false;
    folder = full;
  } else {
    if (!RealFolder(slash == 0 ? std::string("/") : p.substr(0, slash), folder)) return false;
    full = folder == "/" ? "/" + name : folder + "/" + name;
  }
  std::string root = MountPointOf(folder);
  mapped = kv::os::BytesToWide(full);
  volumeRoot = root.empty() ? DriveRootOf(mapped) : kv::os::BytesToWide(root);
  return !volumeRoot.empty();
}

// ---- wire ---------------------------------------------------------------------------

bool VssWriteAll(LocalSocket& pipe, const void* data, size_t length) { return pipe.WriteAll(data, length); }

bool VssSendRequest(LocalSocket& pipe, VssRequest type, const void* payload, uint32_t length) {
  uint8_t header[kVssHeaderSize];
  std::memcpy(header, kVssMagic, 4);
  header[4] = static_cast<uint8_t>(static_cast<uint16_t>(type) & 0xFF);
  header[5] = static_cast<uint8_t>(static_cast<uint16_t>(type) >> 8);
  header[6] = 0;
  header[7] = 0;
  PutU32(header + 8, length);
  if (!VssWriteAll(pipe, header, sizeof header)) return false;
  return length == 0 || VssWriteAll(pipe, payload, length);
}

// ---- service --------------------------------------------------------------------------

bool EnsureVssService() {
  {
    LocalSocket probe;
    if (probe.Connect(VssServiceSocketPath(), 0)) {
      g_serviceUsed = true;
      return true;
    }
  }
  if (g_serviceStartAttempted.exchange(true)) return false;
  std::wstring helper = VssHelperPath();
  if (helper.empty() || !IsRegularFile(helper)) return false;
  if (!RunHelperAndWait(helper, "--start-service", kStartServiceWaitMs)) return false;
  g_serviceUsed = true;
  return true;
}

// ---- session ----------------------------------------------------------------------------

VssSession::~VssSession() { End(); }

void VssSession::Fail(int32_t error, bool unavailable) {
  failed_ = true;
  error_ = error;
  unavailable_ = unavailable;
  connected_ = false;
  pipe_ = nullptr;
  ownsPipe_ = false;
}

void VssSession::Drop() {
  if (ownsPipe_) {
    ownPipe_.Close();
  } else if (pipe_) {
    // The private helper ends when its connection closes; later sessions
    // then find it gone and fail fast.
    std::lock_guard lock(State().mutex);
    pipe_->Close();
  }
  pipe_ = nullptr;
  ownsPipe_ = false;
  connected_ = false;
}

bool VssSession::Connect(int32_t& error) {
  if (connected_ && pipe_ && pipe_->IsOpen()) {
    error = 0;
    return true;
  }
  if (failed_) {
    error = error_;
    return false;
  }
  connected_ = false;
  pipe_ = nullptr;
  ownsPipe_ = false;

  EnsureVssService();
  if (ownPipe_.Connect(VssServiceSocketPath(), kServiceConnectTimeoutMs)) {
    pipe_ = &ownPipe_;
    ownsPipe_ = true;
    connected_ = true;
    error = 0;
    return true;
  }

  HelperState& st = State();
  std::lock_guard lock(st.mutex);
  if (st.sharedPipe.IsOpen() && ChildRunning(st.helperPid)) {
    pipe_ = &st.sharedPipe;
    connected_ = true;
    error = 0;
    return true;
  }
  st.sharedPipe.Close();
  if (st.helperPid > 0 && ChildRunning(st.helperPid)) {
    // Its connection is gone; it ends on its own.
    st.unreaped.push_back(st.helperPid);
    st.helperPid = -1;
  }
  if (st.helperLaunchAttempted) {
    Fail(st.launchError != 0 ? st.launchError : static_cast<int32_t>(kv::os::kErrCancelled),
         st.launchUnavailable && st.launchError != 0);
    error = error_;
    return false;
  }
  st.helperLaunchAttempted = true;

  pid_t pid = -1;
  auto launchFailed = [&](int32_t code, bool unavailable) {
    StopChild(pid);
    st.launchError = code;
    st.launchUnavailable = unavailable;
    Fail(code, unavailable);
    error = code;
    return false;
  };

  std::wstring helper = VssHelperPath();
  if (helper.empty() || !IsRegularFile(helper)) return launchFailed(kv::os::kErrFileNotFound, true);

  const std::wstring socketPath = VssPrivateSocketPath(static_cast<uint32_t>(::getpid()), kv::os::TickCountMs());
  if (kv::os::WideToBytes(socketPath).size() > kv::os::MaxLocalSocketPathBytes())
    return launchFailed(kv::os::kErrFilenameExcedRange, false);

  int32_t spawnError = 0;
  pid = SpawnHelper(helper, {"--pipe", kv::os::WideToBytes(socketPath), "--parent-pid", std::to_string(::getpid())},
                    spawnError);
  if (pid < 0) return launchFailed(spawnError, true);

  int32_t remembered = 0;
  for (int round = 0; round < kHelperRounds; ++round) {
    LocalSocket conn;
    if (conn.Connect(socketPath, kHelperRoundConnectMs)) {
      st.sharedPipe = std::move(conn);
      st.helperPid = pid;
      st.launchError = 0;
      st.launchUnavailable = false;
      pipe_ = &st.sharedPipe;
      connected_ = true;
      error = 0;
      return true;
    }
    int32_t e = LastError();
    if (e == static_cast<int32_t>(kv::os::kErrAccessDenied)) return launchFailed(e, false);
    if (e != static_cast<int32_t>(kv::os::kErrFileNotFound) && e != static_cast<int32_t>(kv::os::kErrPipeBusy))
      remembered = e;
    if (!ChildRunning(pid)) return launchFailed(kErrProcessAborted, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(kHelperRoundSleepMs));
  }
  return launchFailed(remembered != 0 ? remembered : static_cast<int32_t>(kv::os::kErrTimeout), false);
}

bool VssSession::PrepareVolume(const std::wstring& path, int32_t& error) {
  if (!Connect(error)) return false;
  std::wstring mapped, root;
  if (!VssMapPath(path, mapped, root)) {
    error = static_cast<int32_t>(kv::os::kErrNotSupported);
    return false;
  }
  std::string payload = Utf16LeBytes(root);
  uint8_t reply[4];
  if (!VssSendRequest(*pipe_, VssRequest::PrepareVolume, payload.data(), static_cast<uint32_t>(payload.size())) ||
      !pipe_->ReadExact(reply, sizeof reply)) {
    error = LastError();
    Drop();
    return false;
  }
  error = static_cast<int32_t>(GetU32(reply));
  return error == 0;
}

bool VssSession::ReadLockedFile(const std::wstring& path, const VssSink& sink, uint64_t& size, uint64_t& lastWrite,
                                uint32_t& attributes, int32_t& error) {
  error = 0;
  std::wstring mapped, root;
  if (!VssMapPath(path, mapped, root)) {
    error = static_cast<int32_t>(kv::os::kErrNotSupported);
    return false;
  }
  if (!PrepareVolume(mapped, error)) {
    if (IsHelperUnavailable()) error = 0;
    return false;
  }

  std::string payload = Utf16LeBytes(mapped);
  uint8_t openReply[32];
  if (!VssSendRequest(*pipe_, VssRequest::OpenFile, payload.data(), static_cast<uint32_t>(payload.size())) ||
      !pipe_->ReadExact(openReply, sizeof openReply)) {
    error = LastError();
    Drop();
    return false;
  }
  if (uint32_t e = GetU32(openReply); e != 0) {
    error = static_cast<int32_t>(e);
    return false;
  }
  const uint64_t fileId = GetU64(openReply + 4);
  size = GetU64(openReply + 12);
  lastWrite = GetU64(openReply + 20);
  attributes = GetU32(openReply + 28);

  bool complete = false;
  bool broken = false;  // the stream is out of step with the helper
  std::vector<uint8_t> buffer;
  for (;;) {
    uint8_t request[12];
    PutU64(request, fileId);
    PutU32(request + 8, kVssMaxChunk);
    uint8_t header[8];
    if (!VssSendRequest(*pipe_, VssRequest::Read, request, sizeof request) ||
        !pipe_->ReadExact(header, sizeof header)) {
      error = LastError();
      broken = true;
      break;
    }
    const uint32_t e = GetU32(header);
    const uint32_t length = GetU32(header + 4);
    if (e != 0) {
      error = static_cast<int32_t>(e);
      broken = length != 0;  // data announced with an error cannot be told apart
      break;
    }
    if (length == 0) {
      complete = true;
      break;
    }
    if (length > kVssMaxChunk) {
      error = kErrChunkTooLarge;
      broken = true;
      break;
    }
    buffer.resize(length);
    if (!pipe_->ReadExact(buffer.data(), length)) {
      error = LastError();
      broken = true;
      break;
    }
    if (!sink(buffer.data(), length)) {
      error = kErrRequestAborted;
      break;
    }
  }

  if (broken) {
    Drop();
  } else {
    uint8_t request[8];
    PutU64(request, fileId);
    uint8_t reply[4];
    if (!VssSendRequest(*pipe_, VssRequest::CloseFile, request, sizeof request) ||
        !pipe_->ReadExact(reply, sizeof reply))
      Drop();
  }
  if (complete) error = 0;
  return complete;
}

void VssSession::End() {
  if (connected_ && pipe_ && pipe_->IsOpen()) {
    uint8_t reply[4];
    bool ok = VssSendRequest(*pipe_, VssRequest::EndSession, nullptr, 0) && pipe_->ReadExact(reply, sizeof reply);
    if (!ok && !ownsPipe_) {
      Drop();
      return;
    }
  }
  if (ownsPipe_) ownPipe_.Close();
  pipe_ = nullptr;
  ownsPipe_ = false;
  connected_ = false;
}

// ---- copy -----------------------------------------------------------------------------------

bool VssCopyFile(VssSession& session, const std::wstring& source, const std::wstring& target, RunControl* control,
                 uint64_t bytesPerSecond, uint64_t& bytesWritten, int32_t& error) {
  bytesWritten = 0;
  error = 0;
  const std::string targetBytes = kv::os::WideToBytes(target);
  const std::string temp = targetBytes + ".vss.tmp";

  // A leftover of an interrupted copy is replaced; creating exclusively
  // never writes through a link or into a FIFO that sits at the name. Like
  // every operation below a root, the removal and the rename resolve the
  // path without following a link swapped in meanwhile.
  const std::wstring tempWide = kv::os::BytesToWide(temp);
  (void)kv::os::RemoveFile(tempWide);
  int fd = kv::os::OpenNoFollow(kv::os::BytesToWide(temp), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = static_cast<int32_t>(kv::os::Win32FromErrnoForPath(errno, temp));
    return false;
  }

  const auto start = Clock::now();
  int32_t writeError = 0;
  auto sink = [&](const uint8_t* data, size_t length) {
    if (!WaitWhilePaused(control)) return false;
    if (!WriteFully(fd, data, length)) {
      writeError = LastError();
      return false;
    }
    bytesWritten += length;
    if (bytesPerSecond != 0) {
      const auto due = std::chrono::milliseconds(bytesWritten * 1000 / bytesPerSecond);
      const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
      if (elapsed < due)
        std::this_thread::sleep_for(std::min(due - elapsed, std::chrono::milliseconds(kThrottleMaxSleepMs)));
    }
    return true;
  };

  uint64_t size = 0, lastWrite = 0;
  uint32_t attributes = 0;
  bool ok = session.ReadLockedFile(source, sink, size, lastWrite, attributes, error);
  if (ok) {
    if (lastWrite != 0) {
      struct timespec times[2];
      times[0].tv_sec = 0;
      times[0].tv_nsec = UTIME_OMIT;
      times[1] = kv::os::TimespecFromFileTime(lastWrite);
      ::futimens(fd, times);
    }
    // Read-only is the only attribute with a Linux meaning.
    struct stat st;
    if (attributes != 0 && attributes != 0xFFFFFFFFu && (attributes & 0x01) != 0 && ::fstat(fd, &st) == 0)
      ::fchmod(fd, st.st_mode & 07555);
    if (::fsync(fd) != 0) writeError = static_cast<int32_t>(kv::os::Win32FromErrno(errno));
  }
  if (::close(fd) != 0 && ok && writeError == 0) writeError = static_cast<int32_t>(kv::os::Win32FromErrno(errno));

  if (!ok || writeError != 0) {
    (void)kv::os::RemoveFile(tempWide);
    if (writeError != 0) error = writeError;
    return false;
  }
  if (!kv::os::MoveReplace(tempWide, target)) {
    error = static_cast<int32_t>(kv::os::GetLastError());
    (void)kv::os::RemoveFile(tempWide);
    return false;
  }
  SyncFolderOf(targetBytes);
  return true;
}

// ---- exit -------------------------------------------------------------------------------------

void VssShutdown() {
  {
    HelperState& st = State();
    std::lock_guard lock(st.mutex);
    if (st.sharedPipe.IsOpen()) {
      uint8_t reply[4];
      if (VssSendRequest(st.sharedPipe, VssRequest::EndSession, nullptr, 0))
        st.sharedPipe.ReadExact(reply, sizeof reply);
      st.sharedPipe.Close();
    }
    int exitCode;
    if (st.helperPid > 0 && !WaitChild(st.helperPid, kHelperExitWaitMs, exitCode)) {
      st.unreaped.push_back(st.helperPid);
      st.helperPid = -1;
    }
    for (auto it = st.unreaped.begin(); it != st.unreaped.end();) {
      pid_t pid = *it;
      if (ChildRunning(pid)) {
        ++it;
      } else {
        it = st.unreaped.erase(it);
      }
    }
  }
  if (g_serviceUsed.exchange(false)) {
    std::wstring helper = VssHelperPath();
    if (!helper.empty() && IsRegularFile(helper)) RunHelperAndWait(helper, "--stop-service", kStopServiceWaitMs);
  }
}

}  // namespace velm
