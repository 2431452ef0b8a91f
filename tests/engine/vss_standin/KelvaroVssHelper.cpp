// Stand-in for the shadow-copy helper, for the tests of the client. It speaks
// the helper's socket protocol but takes no snapshots: it serves the live
// files, which is all the client can tell apart.
//
//   KelvaroVssHelper --pipe <socket path> --parent-pid <pid>
//       listens on that socket, serves one client until it closes, then ends
//   KelvaroVssHelper --start-service
//       starts a background instance on <runtime folder>/KelvaroVssSvc, exit 0
//   KelvaroVssHelper --stop-service
//       stops that instance, exit 0
//
// Tests steer faults through extra switches in the environment variable
// KVTEST_VSS_STANDIN (space-separated; the client never reads it):
//   --log <file>           one line per start, request and end
//   --refuse-service       --start-service fails with exit code 1
//   --exit-early           --pipe ends with exit code 3 before listening
//   --start-delay-ms <n>   --pipe waits before listening
//   --prepare-error <n>    PrepareVolume answers n
//   --open-error <n>       OpenFile answers n
//   --read-error <n>       Read answers n
//   --oversize             Read announces one byte more than the client allows
//   --exit-after-reads <n> ends without answering the n-th Read
//   --chunk <n>            at most n bytes per Read
//   --read-delay-ms <n>    waits before answering each Read
//   --attributes <n>       OpenFile reports these attributes
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/Clock.h"
#include "platform/os/Encoding.h"
#include "platform/os/Error.h"
#include "platform/os/KnownFolders.h"
#include "platform/os/LocalSocket.h"

namespace {

constexpr uint32_t kMaxChunk = 1048576;
// Serve checks the announced length against this before it allocates the payload, so a garbled
// header cannot ask for gigabytes.
constexpr uint32_t kMaxPayload = 65536;
// Counted per connection, because each Serve call keeps its own table of open files.
constexpr size_t kMaxOpenFiles = 64;
// Counted from the moment the socket listens; --start-delay-ms comes on top.
constexpr int kPipeAcceptLimitMs = 30000;
constexpr int kServiceIdleLimitMs = 60000;

// For the error codes, counts and delays, 0 means the fault is off.
struct Options {
  std::string mode;  // "pipe", "start-service", "stop-service"
  std::string pipePath;
  pid_t parentPid = 0;
  std::string log;
  bool refuseService = false;
  bool exitEarly = false;
  int startDelayMs = 0;
  uint32_t prepareError = 0;
  uint32_t openError = 0;
  uint32_t readError = 0;
  bool oversize = false;
  int exitAfterReads = 0;
  uint32_t chunk = kMaxChunk;
  int readDelayMs = 0;
  // A flag of its own, because 0 is itself a value a test may want OpenFile to report.
  bool haveAttributes = false;
  uint32_t attributes = 0;
};

// ParseArgs fills this before a mode runs and nothing writes it later, so the daemon's threads
// read it without a lock. The forked daemon inherits the values.
Options g_opt;
volatile sig_atomic_t g_stop = 0;

// Opens the file anew for each line and appends it in one write, so several processes and threads
// can share a log and the daemon may close all inherited descriptors. Failures are dropped:
// logging must not change the outcome of a test.
void Log(const std::string& line) {
  if (g_opt.log.empty()) return;
  int fd = ::open(g_opt.log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::string l = line + "\n";
  ssize_t ignored = ::write(fd, l.data(), l.size());
  (void)ignored;
  ::close(fd);
}

std::string ServicePath() { return kv::os::WideToBytes(kv::os::RuntimeFolder()) + "/KelvaroVssSvc"; }
std::string PidFilePath() { return ServicePath() + ".pid"; }

// Integers travel low byte first whatever the host's order: 0x01020304 is sent as 04 03 02 01.
void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void PutU64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
// The top byte is widened to unsigned before the shift; as a plain int, a value from 0x80 up would
// run into the sign bit.
uint32_t GetU32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
uint64_t GetU64(const uint8_t* p) { return GetU32(p) | (uint64_t(GetU32(p + 4)) << 32); }

// The payload is bare UTF-16, low byte first, with no terminator: 2F 00 is "/". An odd last byte
// is ignored, and an empty payload gives no units.
std::string PathFromPayload(const std::vector<uint8_t>& payload) {
  std::u16string units;
  for (size_t i = 0; i + 1 < payload.size(); i += 2)
    units.push_back(static_cast<char16_t>(payload[i] | (payload[i + 1] << 8)));
  return kv::os::WideToBytes(kv::os::Utf16ToWide(units));
}

// Compares the text exactly, without resolving links or trimming slashes: "/mnt/" does not match a
// mount at "/mnt". The mount point is the fifth field of a mountinfo line.
bool IsMountPoint(const std::string& path) {
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, dev, root, mount;
    fields >> id >> parent >> dev >> root >> mount;
    std::string decoded;
    for (size_t i = 0; i < mount.size(); ++i) {
      // The kernel writes blanks and similar characters as a backslash and three octal digits:
      // "\040" becomes 32, a space. Skipping 3 here plus the loop's own step passes all four
      // characters.
      if (mount[i] == '\\' && i + 3 < mount.size()) {
        decoded.push_back(static_cast<char>(std::stoi(mount.substr(i + 1, 3), nullptr, 8)));
        i += 3;
      } else {
        decoded.push_back(mount[i]);
      }
    }
    if (decoded == path) return true;
  }
  return false;
}

bool Reply(kv::os::LocalSocket& conn, const uint8_t* data, size_t length) { return conn.WriteAll(data, length); }

bool ReplyCode(kv::os::LocalSocket& conn, uint32_t code) {
  uint8_t r[4];
  PutU32(r, code);
  return Reply(conn, r, 4);
}

// Serves one client until it closes the connection or breaks the protocol.
void Serve(kv::os::LocalSocket& conn) {
  // Owns the descriptors of this connection. An id means nothing on another connection.
  std::map<uint64_t, int> files;
  // Ids are not reused, not even after EndSession, so a stale id is answered as invalid and never
  // reaches a newer file.
  uint64_t nextId = 1;
  int reads = 0;
  std::vector<uint8_t> buffer;
  for (;;) {
    // Layout: 4 bytes of magic, 2 of type, 2 that must be zero, 4 of payload length. 4B 56 56 53
    // 03 00 00 00 0C 00 00 00 announces a Read with 12 bytes to follow.
    uint8_t header[12];
    if (!conn.ReadExact(header, sizeof header)) break;
    // A malformed header ends the connection unanswered, since the start of the next request could
    // no longer be found in the stream.
    if (std::memcmp(header, "KVVS", 4) != 0 || header[6] != 0 || header[7] != 0) break;
    const unsigned type = header[4] | (header[5] << 8);
    const uint32_t length = GetU32(header + 8);
    if (type < 1 || type > 5 || length > kMaxPayload) break;
    std::vector<uint8_t> payload(length);
    if (length != 0 && !conn.ReadExact(payload.data(), length)) break;

    if (type == 1) {  // PrepareVolume
      std::string root = PathFromPayload(payload);
      Log("req 1 " + root);
      // A forced error wins over the real check, so it is reported for a valid mount point too.
      uint32_t code = g_opt.prepareError != 0 ? g_opt.prepareError
                      : IsMountPoint(root)    ? 0u
                                              : uint32_t{kv::os::kErrInvalidParameter};
      if (!ReplyCode(conn, code)) break;
    } else if (type == 2) {  // OpenFile
      std::string path = PathFromPayload(payload);
      Log("req 2 " + path);
      // The answer is 32 bytes even on failure, with the rest left zero: code at 0, id at 4, size
      // at 12, modification time at 20, attributes at 28.
      uint8_t r[32] = {};
      uint32_t code = g_opt.openError;
      int fd = -1;
      struct stat st {};
      if (code == 0 && files.size() >= kMaxOpenFiles) code = kv::os::kErrTooManyOpenFiles;
      if (code == 0) {
        // O_NONBLOCK keeps the open of a FIFO from hanging until a writer comes; O_NOFOLLOW makes
        // a symbolic link as last component fail.
        fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
          code = kv::os::Win32FromErrno(errno);
        } else if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
          // Directories, devices and FIFOs can be opened but not served, so they are closed again
          // and refused.
          code = kv::os::kErrAccessDenied;
          ::close(fd);
          fd = -1;
        }
      }
      PutU32(r, code);
      if (code == 0) {
        uint64_t id = nextId++;
        files[id] = fd;
        PutU64(r + 4, id);
        PutU64(r + 12, static_cast<uint64_t>(st.st_size));
        PutU64(r + 20, kv::os::FileTimeFromTimespec(st.st_mtim));
        // Without the switch, mode 0644 gives 0x20 and mode 0444, lacking the owner's write bit,
        // gives 0x21.
        uint32_t attrs = g_opt.haveAttributes ? g_opt.attributes : 0x20u | ((st.st_mode & S_IWUSR) ? 0u : 0x01u);
        PutU32(r + 28, attrs);
      }
      if (!Reply(conn, r, sizeof r)) break;
    } else if (type == 3) {  // Read
      // GetU64 and GetU32 do not check bounds, so the exact size, 8 bytes of id and 4 of maximum,
      // is tested first.
      if (length != 12) break;
      const uint64_t id = GetU64(payload.data());
      const uint32_t max = GetU32(payload.data() + 8);
      Log("req 3 " + std::to_string(id) + " " + std::to_string(max));
      ++reads;
      // The current request is already counted, also when its id is unknown: with 3, two Reads are
      // answered and the third ends the whole process, including a daemon's other connections.
      if (g_opt.exitAfterReads != 0 && reads >= g_opt.exitAfterReads) {
        Log("exit during read");
        ::_exit(5);
      }
      if (g_opt.readDelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(g_opt.readDelayMs));
      uint8_t r[8] = {};
      auto it = files.find(id);
      // Comes before the id check and --read-error, so it overrides both. Only the header with the
      // length 1048577 is sent; no data follows.
      if (g_opt.oversize) {
        PutU32(r + 4, kMaxChunk + 1);
        if (!Reply(conn, r, sizeof r)) break;
        continue;
      }
      if (it == files.end() || g_opt.readError != 0) {
        PutU32(r, it == files.end() ? kv::os::kErrInvalidHandle : g_opt.readError);
        if (!Reply(conn, r, sizeof r)) break;
        continue;
      }
      // The smallest limit wins: a request for 65536 with --chunk 4096 yields at most 4096 bytes.
      buffer.resize(std::min({max, g_opt.chunk, kMaxChunk}));
      ssize_t n;
      // A request carries no offset; each Read goes on where the last one on this descriptor
      // stopped, and 0 bytes mean the end of the file.
      do {
        n = ::read(it->second, buffer.data(), buffer.size());
      } while (n < 0 && errno == EINTR);
      // The length must become 0 as well, or the client would wait for data after the error code.
      if (n < 0) {
        PutU32(r, kv::os::Win32FromErrno(errno));
        n = 0;
      }
      PutU32(r + 4, static_cast<uint32_t>(n));
      if (!Reply(conn, r, sizeof r) || !Reply(conn, buffer.data(), static_cast<size_t>(n))) break;
    } else if (type == 4) {  // CloseFile
      if (length != 8) break;
      const uint64_t id = GetU64(payload.data());
      Log("req 4 " + std::to_string(id));
      auto it = files.find(id);
      // Stays the answer for an unknown id and for a second close of the same one.
      uint32_t code = kv::os::kErrInvalidHandle;
      if (it != files.end()) {
        ::close(it->second);
        files.erase(it);
        code = 0;
      }
      if (!ReplyCode(conn, code)) break;
    } else {  // EndSession
      Log("req 5");
      // Only the files go; the connection stays open and the client may open others.
      for (auto& f : files) ::close(f.second);
      files.clear();
      if (!ReplyCode(conn, 0)) break;
    }
  }
  // Every break above lands here, so a client that vanishes or breaks the protocol leaks no
  // descriptors.
  for (auto& f : files) ::close(f.second);
}

// Accepts peers running as this process's effective user or as root; credentials that cannot be
// read count as a refusal.
bool PeerTrusted(const kv::os::LocalSocket& conn) {
  pid_t pid;
  uid_t uid;
  return conn.PeerCredentials(pid, uid) && (uid == ::geteuid() || uid == 0);
}

// Exit codes: 0 after serving a client, 2 when listening failed, 3 for --exit-early, 4 when no
// acceptable client came.
int RunPipe() {
  Log("start pipe " + g_opt.pipePath);
  if (g_opt.exitEarly) {
    Log("end pipe early");
    return 3;
  }
  if (g_opt.startDelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(g_opt.startDelayMs));
  kv::os::LocalListener listener;
  if (!listener.Listen(kv::os::BytesToWide(g_opt.pipePath), 4)) {
    Log("listen failed " + std::to_string(kv::os::GetLastError()));
    return 2;
  }
  kv::os::LocalSocket conn;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPipeAcceptLimitMs);
  for (;;) {
    if (listener.Accept(conn, 200)) {
      if (PeerTrusted(conn)) break;
      conn.Close();
    }
    // Nobody to serve once the parent is gone.
    if ((g_opt.parentPid > 0 && ::kill(g_opt.parentPid, 0) != 0 && errno == ESRCH) ||
        std::chrono::steady_clock::now() >= deadline) {
      // Signal 0 delivers nothing and only tests for existence. ESRCH alone means gone; other
      // errors, such as a lack of permission, do not.
      Log("end pipe unserved");
      return 4;
    }
  }
  listener.Close();  // the one client is connected; nobody else may join
  Serve(conn);
  Log("end pipe");
  return 0;
}

// Only sets the flag; the accept loop notices it and cleans up outside the handler.
void OnTerm(int) { g_stop = 1; }

// Runs in the forked child and leaves through _exit, so the parent's exit handlers and buffered
// output are not run a second time.
[[noreturn]] void RunServiceDaemon(int readyFd) {
  ::setsid();
  // Drops the inherited standard streams, so that a caller reading the starter's output to its end
  // is not kept waiting by the daemon.
  int devnull = ::open("/dev/null", O_RDWR);
  if (devnull >= 0) {
    ::dup2(devnull, 0);
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
    if (devnull > 2) ::close(devnull);
  }
  for (int fd = 3; fd < 1024; ++fd)
    if (fd != readyFd) ::close(fd);
  ::signal(SIGTERM, OnTerm);

  // The SIGTERM handler is in place before the pid file exists, so a stop that finds the file
  // cannot hit the default action.
  kv::os::LocalListener listener;
  const std::string path = ServicePath();
  char ok = 'R';
  if (!listener.Listen(kv::os::BytesToWide(path))) {
    ok = 'F';
  } else {
    // The stream closes with this block, so the number is in the file before the starter hears
    // 'R'.
    std::ofstream pid(PidFilePath(), std::ios::trunc);
    pid << ::getpid() << "\n";
    if (!pid) ok = 'F';
  }
  ssize_t ignored = ::write(readyFd, &ok, 1);
  (void)ignored;
  ::close(readyFd);
  if (ok != 'R') ::_exit(1);
  Log("start service-daemon " + std::to_string(::getpid()));

  // Remembers which socket file is ours, to notice later that another one has taken its path.
  struct stat own;
  ::lstat(path.c_str(), &own);
  // The detached threads hold a reference to this local; that works because the function ends the
  // process instead of returning.
  std::atomic<int> active{0};
  auto lastActivity = std::chrono::steady_clock::now();
  while (!g_stop) {
    kv::os::LocalSocket conn;
    if (listener.Accept(conn, 200)) {
      lastActivity = std::chrono::steady_clock::now();
      if (!PeerTrusted(conn)) continue;
      // Raised before the thread exists; raised inside it, the idle check could still see 0 for a
      // client just accepted.
      ++active;
      std::thread([c = std::move(conn), &active]() mutable {
        Serve(c);
        --active;
      }).detach();
      continue;
    }
    // Gone with its folder, replaced, or idle for long: nothing left to do.
    struct stat now;
    if (::lstat(path.c_str(), &now) != 0 || now.st_ino != own.st_ino || now.st_dev != own.st_dev) break;
    // Idle time runs from the last accepted connection, not from its end. After a client served
    // for 70 seconds, the daemon may end at once.
    if (active == 0 && std::chrono::steady_clock::now() - lastActivity > std::chrono::milliseconds(kServiceIdleLimitMs))
      break;
  }
  listener.Close();
  ::unlink(PidFilePath().c_str());
  Log("stop service-daemon");
  ::_exit(0);
}

int StartService() {
  Log("start start-service");
  // Tested before the probe, so the start fails even when an instance is running.
  if (g_opt.refuseService) {
    Log("refuse start-service");
    return 1;
  }
  {
    kv::os::LocalSocket probe;
    // Only an answered connection counts; a socket file left behind without a listener does not.
    if (probe.Connect(kv::os::BytesToWide(ServicePath()), 0)) return 0;  // already running
  }
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return 1;
  pid_t pid = ::fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    ::close(fds[0]);
    RunServiceDaemon(fds[1]);
  }
  ::close(fds[1]);
  // With the parent's write end closed, a child that dies silently shows up as end of file at
  // once, not after the full 5 seconds.
  pollfd pfd{fds[0], POLLIN, 0};
  char c = 0;
  if (::poll(&pfd, 1, 5000) == 1 && ::read(fds[0], &c, 1) == 1 && c == 'R') return 0;
  return 1;
}

// Waits up to about 4 seconds (400 times 10 ms) for the socket path to vanish, and returns 1 if it
// is still there.
int StopService() {
  Log("start stop-service");
  std::ifstream in(PidFilePath());
  long pid = 0;
  if (!(in >> pid) || pid <= 0) return 0;  // not running
  // Pids are reused, so the process must carry the helper's name before it is signalled. An ended
  // process yields an empty text and counts as stopped.
  std::ifstream cmd("/proc/" + std::to_string(pid) + "/cmdline");
  std::string cmdline((std::istreambuf_iterator<char>(cmd)), std::istreambuf_iterator<char>());
  if (cmdline.find("KelvaroVssHelper") == std::string::npos) return 0;  // a stale file, another process
  ::kill(static_cast<pid_t>(pid), SIGTERM);
  for (int i = 0; i < 400; ++i) {
    struct stat st;
    if (::lstat(ServicePath().c_str(), &st) != 0) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 1;
}

// Later words override earlier ones, the mode included; an unknown word or a missing value fails
// the whole parse.
bool ParseArgs(const std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next word whatever it looks like and moves the loop's index past it.
    auto next = [&](std::string& out) {
      if (i + 1 >= args.size()) return false;
      out = args[++i];
      return true;
    };
    // Text that is no number becomes 0, which for most switches leaves the fault off.
    auto nextInt = [&](auto& out) {
      std::string v;
      if (!next(v)) return false;
      out = static_cast<std::remove_reference_t<decltype(out)>>(std::strtoll(v.c_str(), nullptr, 10));
      return true;
    };
    bool ok = true;
    if (a == "--pipe") {
      g_opt.mode = "pipe";
      ok = next(g_opt.pipePath);
    } else if (a == "--parent-pid") {
      ok = nextInt(g_opt.parentPid);
    } else if (a == "--start-service") {
      g_opt.mode = "start-service";
    } else if (a == "--stop-service") {
      g_opt.mode = "stop-service";
    } else if (a == "--log") {
      ok = next(g_opt.log);
    } else if (a == "--refuse-service") {
      g_opt.refuseService = true;
    } else if (a == "--exit-early") {
      g_opt.exitEarly = true;
    } else if (a == "--start-delay-ms") {
      ok = nextInt(g_opt.startDelayMs);
    } else if (a == "--prepare-error") {
      ok = nextInt(g_opt.prepareError);
    } else if (a == "--open-error") {
      ok = nextInt(g_opt.openError);
    } else if (a == "--read-error") {
      ok = nextInt(g_opt.readError);
    } else if (a == "--oversize") {
      g_opt.oversize = true;
    } else if (a == "--exit-after-reads") {
      ok = nextInt(g_opt.exitAfterReads);
    } else if (a == "--chunk") {
      // A limit of 0 would make every Read look like the end of the file.
      ok = nextInt(g_opt.chunk) && g_opt.chunk > 0;
    } else if (a == "--read-delay-ms") {
      ok = nextInt(g_opt.readDelayMs);
    } else if (a == "--attributes") {
      g_opt.haveAttributes = true;
      ok = nextInt(g_opt.attributes);
    } else {
      ok = false;
    }
    if (!ok) return false;
  }
  return !g_opt.mode.empty() && (g_opt.mode != "pipe" || !g_opt.pipePath.empty());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // These words come after the real arguments and so win over them. They are split at blanks, so a
  // value cannot contain a space.
  if (const char* extra = std::getenv("KVTEST_VSS_STANDIN")) {
    std::istringstream in(extra);
    std::string word;
    while (in >> word) args.push_back(word);
  }
  if (!ParseArgs(args)) return 64;
  ::signal(SIGPIPE, SIG_IGN);
  // With SIGPIPE ignored, writing to a client that has gone fails as an ordinary error and does
  // not kill the process.
  if (g_opt.mode == "pipe") return RunPipe();
  if (g_opt.mode == "start-service") return StartService();
  return StopService();
}
