#include "engine/VssSession.h"

#include <fcntl.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/RunControl.h"
#include "platform/os/Beneath.h"
#include "platform/os/Clock.h"
#include "support/CpuWait.h"
#include "platform/os/Encoding.h"
#include "platform/os/Error.h"
#include "support/TempDir.h"

extern char** environ;

namespace {

using kvtest::TempDir;

std::wstring W(const std::string& s) { return kv::os::BytesToWide(s); }
std::string B(const std::wstring& s) { return kv::os::WideToBytes(s); }

// The client starts its helper at most once per process, so each scenario
// runs in a child process of its own and starts from a clean slate. A child
// reports no results of its own, so its failures travel back on stderr.
[[noreturn]] void RunAndReport(const std::function<void()>& scenario) {
  ::testing::TestPartResultArray results;
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
    scenario();
  }
  int failed = 0;
  for (int i = 0; i < results.size(); ++i) {
    const ::testing::TestPartResult& r = results.GetTestPartResult(i);
    if (!r.failed()) continue;
    ++failed;
    std::fprintf(stderr, "%s:%d: %s\n", r.file_name() ? r.file_name() : "?", r.line_number(), r.message());
  }
  std::fflush(stderr);
  ::_exit(failed != 0 ? 1 : 0);
}

void InFreshProcess(const std::function<void()>& scenario) {
  EXPECT_EXIT(RunAndReport(scenario), ::testing::ExitedWithCode(0), "");
}

// Points the client at a private runtime folder and gives the stand-in
// helper its switches (it reads them from the environment at its start).
void UseStandIn(const TempDir& runtime, const std::string& switches) {
  ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  ::setenv("KVTEST_VSS_STANDIN", switches.c_str(), 1);
}

std::vector<std::string> LogLines(const std::string& log) {
  std::vector<std::string> lines;
  std::ifstream in(log);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

int CountPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
  int n = 0;
  for (const auto& l : lines) n += l.rfind(prefix, 0) == 0;
  return n;
}

// The request types in the order the helper received them.
std::string RequestTypes(const std::vector<std::string>& lines) {
  std::string types;
  for (const auto& l : lines)
    if (l.rfind("req ", 0) == 0) types += l.substr(4, 1);
  return types;
}

std::string Pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7919 + seed) ^ (i >> 9));
  return s;
}

void SetMtime(const std::string& path, time_t sec, long nsec) {
  struct timespec times[2];
  times[0] = {sec, nsec};
  times[1] = {sec, nsec};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

bool WaitFor(const std::function<bool()>& cond, int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!cond()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Runs the stand-in helper directly, as an administrator would, and returns
// its exit code.
int RunStandIn(const char* option) {
  std::string helper = B(velm::VssHelperPath());
  char* argv[] = {helper.data(), const_cast<char*>(option), nullptr};
  pid_t pid;
  if (::posix_spawn(&pid, helper.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Collected {
  std::string bytes;
  int calls = 0;
  velm::VssSink Sink() {
    return [this](const uint8_t* d, size_t n) {
      bytes.append(reinterpret_cast<const char*>(d), n);
      ++calls;
      return true;
    };
  }
};

// ---- without a helper process ---------------------------------------------

TEST(VssMapPath, ResolvesTheFolderButNotTheEntry) {
  TempDir dir;
  kvtest::MakeDirs(dir.sub("real"));
  kvtest::WriteBytes(dir.sub("real/f.txt"), "x");
  ASSERT_EQ(::symlink("real", dir.sub("link").c_str()), 0);
  ASSERT_EQ(::symlink("f.txt", dir.sub("real/alias").c_str()), 0);
  char* realDir = ::realpath(dir.path().c_str(), nullptr);
  ASSERT_NE(realDir, nullptr);
  const std::string base = realDir;
  std::free(realDir);

  std::wstring mapped, root;
  ASSERT_TRUE(velm::VssMapPath(W(dir.sub("link/f.txt")), mapped, root));
  EXPECT_EQ(B(mapped), base + "/real/f.txt");
  ASSERT_TRUE(velm::VssMapPath(W(dir.sub("link/alias")), mapped, root));
  EXPECT_EQ(B(mapped), base + "/real/alias");  // a link entry keeps its own name
  ASSERT_TRUE(velm::VssMapPath(W(dir.sub("link/")), mapped, root));
  EXPECT_EQ(B(mapped), base + "/link");
  // The volume root is a folder above the file, on the file's device.
  const std::string r = B(root);
  ASSERT_FALSE(r.empty());
  EXPECT_TRUE(r == "/" || (base + "/").rfind(r + "/", 0) == 0) << r;
  EXPECT_EQ(StatOf(r).st_dev, StatOf(base).st_dev);

  // Names that are not valid UTF-8 survive the mapping unchanged.
  const std::string odd = dir.sub("real/caf\xff");
  kvtest::WriteBytes(odd, "y");
  ASSERT_TRUE(velm::VssMapPath(W(odd), mapped, root));
  EXPECT_EQ(B(mapped), base + "/real/caf\xff");
  EXPECT_NE(mapped.find(L'\xDCFF'), std::wstring::npos);
}

TEST(VssMapPath, FindsTheMountPointAndRefusesWhatItCannotPlace) {
  // /proc is a mount of its own on every Linux, and /proc/self a link.
  std::wstring mapped, root;
  ASSERT_TRUE(velm::VssMapPath(L"/proc/self/status", mapped, root));
  EXPECT_EQ(root, L"/proc");
  EXPECT_EQ(mapped, L"/proc/" + std::to_wstring(::getpid()) + L"/status");
  ASSERT_TRUE(velm::VssMapPath(L"/", mapped, root));
  EXPECT_EQ(mapped, L"/");
  EXPECT_EQ(root, L"/");

  TempDir dir;
  for (const std::wstring& bad :
       {std::wstring(L"relative/file"), std::wstring(L""), std::wstring(L"C:\\Data\\x"), W(dir.sub("missing/file"))}) {
    mapped = L"stale";
    root = L"stale";
    EXPECT_FALSE(velm::VssMapPath(bad, mapped, root)) << B(bad);
    EXPECT_TRUE(root.empty());
  }
  EXPECT_EQ(velm::DriveRootOf(L"/home/a"), L"/");
  EXPECT_EQ(velm::DriveRootOf(L"home/a"), L"");
  EXPECT_EQ(velm::DriveRootOf(L""), L"");
}

TEST(VssNames, SocketsLiveInTheRuntimeFolderAndTheHelperBesideTheProgram) {
  TempDir runtime;
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved = old ? old : "";
  ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  EXPECT_EQ(B(velm::VssServiceSocketPath()), runtime.path() + "/KelvaroVssSvc");
  EXPECT_EQ(B(velm::VssPrivateSocketPath(4242, 18446744073709551615ull)),
            runtime.path() + "/KelvaroVss_4242_18446744073709551615");
  if (old)
    ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  else
    ::unsetenv("XDG_RUNTIME_DIR");

  // The build places the stand-in helper there for the tests below.
  char* expected = ::realpath((std::string(KV_BINARY_DIR) + "/tests/KelvaroVssHelper").c_str(), nullptr);
  ASSERT_NE(expected, nullptr) << "the stand-in helper is not built beside the test program";
  EXPECT_EQ(B(velm::VssHelperPath()), expected);
  std::free(expected);
}

TEST(VssSendRequest, FramesHeaderAndPayloadLittleEndian) {
  TempDir dir;
  kv::os::LocalListener listener;
  ASSERT_TRUE(listener.Listen(W(dir.sub("s"))));
  kv::os::LocalSocket client, server;
  ASSERT_TRUE(client.Connect(W(dir.sub("s")), 0));
  ASSERT_TRUE(listener.Accept(server, 1000));

  const uint8_t payload[] = {'/', 0, 0xFF, 0xDC};
  ASSERT_TRUE(velm::VssSendRequest(client, velm::VssRequest::OpenFile, payload, sizeof payload));
  ASSERT_TRUE(velm::VssSendRequest(client, velm::VssRequest::EndSession, nullptr, 0));
  uint8_t got[16 + 12];
  ASSERT_TRUE(server.ReadExact(got, sizeof got));
  const uint8_t want[] = {'K',  'V',  'V', 'S', 2,   0,   0, 0, 4, 0, 0, 0, '/', 0,
                          0xFF, 0xDC, 'K', 'V', 'V', 'S', 5, 0, 0, 0, 0, 0, 0,   0};
  EXPECT_EQ(std::string(reinterpret_cast<char*>(got), sizeof got),
            std::string(reinterpret_cast<const char*>(want), sizeof want));
}

// ---- with the stand-in helper ----------------------------------------------

TEST(VssSession, PathOutsideAnyVolumeFailsWithoutTraffic) {
  TempDir runtime, work;
  const std::string log = work.sub("helper.log");
  InFreshProcess([&] {
    UseStandIn(runtime, "--log " + log);
    velm::VssSession session;
    Collected c;
    uint64_t size = 0, time = 0;
    uint32_t attrs = 0;
    int32_t error = 0;
    EXPECT_FALSE(session.ReadLockedFile(L"relative/file.txt", c.Sink(), size, time, attrs, error));
    EXPECT_EQ(error, 50);
    uint64_t bytes = 1;
    EXPECT_FALSE(velm::VssCopyFile(session, L"relative/file.txt", W(work.sub("out")), nullptr, 0, bytes, error));
    EXPECT_EQ(error, 50);
    EXPECT_EQ(bytes, 0u);
    EXPECT_FALSE(kvtest::Exists(work.sub("out.vss.tmp")));
    EXPECT_FALSE(session.IsConnected());
    EXPECT_FALSE(session.HasFailed());
    // Nothing was started and nothing was asked.
    EXPECT_FALSE(kvtest::Exists(log));
    EXPECT_FALSE(kvtest::Exists(runtime.sub("KelvaroVssSvc")));
  });
}

TEST(VssSession, StartsTheServiceThroughTheHelperAndStopsItAtExit) {
  TempDir runtime, work;
  const std::string log = work.sub("helper.log");
  InFreshProcess([&] {
    UseStandIn(runtime, "--log " + log + " --chunk 300000");
    const std::string src = work.sub("data.bin");
    const std::string content = Pattern(1000000, 1);
    kvtest::WriteBytes(src, content);
    SetMtime(src, 981173106, 123456789);

    velm::VssSession session;
    Collected c;
    uint64_t size = 0, time = 0;
    uint32_t attrs = 0;
    int32_t error = -1;
    ASSERT_TRUE(session.ReadLockedFile(W(src), c.Sink(), size, time, attrs, error));
    EXPECT_EQ(error, 0);
    EXPECT_TRUE(c.bytes == content);
    EXPECT_EQ(c.calls, 4);
    EXPECT_EQ(size, content.size());
    EXPECT_EQ(time, kv::os::FileTimeFromTimespec({981173106, 123456789}));
    EXPECT_EQ(attrs, 0x20u);
    EXPECT_TRUE(session.IsConnected());
    EXPECT_TRUE(session.OwnsPipe());

    auto lines = LogLines(log);
    EXPECT_EQ(CountPrefix(lines, "start start-service"), 1);
    EXPECT_EQ(CountPrefix(lines, "start service-daemon"), 1);
    EXPECT_EQ(CountPrefix(lines, "start pipe"), 0);
    EXPECT_EQ(RequestTypes(lines), "12333334");
    std::wstring mapped, root;
    ASSERT_TRUE(velm::VssMapPath(W(src), mapped, root));
    EXPECT_EQ(CountPrefix(lines, "req 1 " + B(root)), 1);
    EXPECT_EQ(CountPrefix(lines, "req 2 " + B(mapped)), 1);

    session.End();
    EXPECT_FALSE(session.IsConnected());
    EXPECT_FALSE(session.OwnsPipe());
    EXPECT_EQ(RequestTypes(LogLines(log)), "123333345");

    // A zero-length file: one Read that reports the end, and an empty copy.
    const std::string empty = work.sub("empty");
    kvtest::WriteBytes(empty, "");
    velm::VssSession second;
    uint64_t bytes = 99;
    ASSERT_TRUE(velm::VssCopyFile(second, W(empty), W(work.sub("empty.copy")), nullptr, 0, bytes, error));
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(StatOf(work.sub("empty.copy")).st_size, 0);
    EXPECT_TRUE(second.OwnsPipe());
    EXPECT_EQ(RequestTypes(LogLines(log)),
              "123333345"
              "1234");
    second.End();

    velm::VssShutdown();
    lines = LogLines(log);
    EXPECT_EQ(CountPrefix(lines, "start stop-service"), 1);
    EXPECT_EQ(CountPrefix(lines, "stop service-daemon"), 1);
    EXPECT_FALSE(kvtest::Exists(runtime.sub("KelvaroVssSvc")));
  });
}

TEST(VssSession, UsesAnAlreadyRunningService) {
  TempDir runtime, work;
  const std::string log = work.sub("helper.log");
  InFreshProcess([&] {
    UseStandIn(runtime, "--log " + log);
    ASSERT_EQ(RunStandIn("--start-service"), 0);
    kvtest::WriteBytes(work.sub("f"), "from the service");

    velm::VssSession session;
    uint64_t bytes;
    int32_t error;
    ASSERT_TRUE(velm::VssCopyFile(session, W(work.sub("f")), W(work.sub("g")), nullptr, 0, bytes, error));
    EXPECT_EQ(kvtest::ReadBytes(work.sub("g")), "from the service");
    EXPECT_TRUE(session.OwnsPipe());
    session.End();
    auto lines = LogLines(log);
    EXPECT_EQ(CountPrefix(lines, "start start-service"), 1);  // ours only: the client found it running
    EXPECT_EQ(CountPrefix(lines, "start pipe"), 0);
    EXPECT_EQ(RequestTypes(lines), "123345");

    // Used, so stopped at exit, although this process did not start it.
    velm::VssShutdown();
    EXPECT_EQ(CountPrefix(LogLines(log), "stop service-daemon"), 1);
    EXPECT_FALSE(kvtest::Exists(runtime.sub("KelvaroVssSvc")));
  });
}

TEST(VssSession, StartsThePrivateHelperOnceAndSharesIt) {
  TempDir runtime, work;
  const std::string log = work.sub("helper.log");
  InFreshProcess([&] {
    UseStandIn(runtime, "--log " + log + " --refuse-service");
    kvtest::WriteBytes(work.sub("a"), "first file");
    kvtest::WriteBytes(work.sub("b"), "second file");
    Collected ca, cb;
    uint64_t size, time;
    uint32_t attrs;
    int32_t error;
    {
      velm::VssSession run1;
      ASSERT_TRUE(run1.ReadLockedFile(W(work.sub("a")), ca.Sink(), size, time, attrs, error));
      EXPECT_FALSE(run1.OwnsPipe());
      run1.End();
    }
    velm::VssSession run2;
    ASSERT_TRUE(run2.ReadLockedFile(W(work.sub("b")), cb.Sink(), size, time, attrs, error));
    EXPECT_EQ(ca.bytes, "first file");
    EXPECT_EQ(cb.bytes, "second file");
    EXPECT_FALSE(run2.OwnsPipe());

    auto lines = LogLines(log);
    EXPECT_EQ(CountPrefix(lines, "refuse start-service"), 1);  // tried once, then the private helper
    ASSERT_EQ(CountPrefix(lines, "start pipe "), 1);
    for (const auto& l : lines) {
      if (l.rfind("start pipe ", 0) != 0) continue;
      // <runtime folder>/KelvaroVss_<our pid>_<tick count>
      const std::string prefix = "start pipe " + runtime.path() + "/KelvaroVss_" + std::to_string(::getpid()) + "_";
      ASSERT_EQ(l.rfind(prefix, 0), 0u) << l;
      const std::string tick = l.substr(prefix.size());
      EXPECT_FALSE(tick.empty());
      EXPECT_EQ(tick.find_first_not_of("0123456789"), std::string::npos) << l;
    }
    EXPECT_EQ(RequestTypes(lines),
              "123345"
              "12334");
    run2.End();

    velm::VssShutdown();
    lines = LogLines(log);
    EXPECT_EQ(CountPrefix(lines, "end pipe"), 1);            // it ended once its connection closed
    EXPECT_EQ(CountPrefix(lines, "start stop-service"), 0);  // no service was used

    // The helper is gone and is not started a second time.
    velm::VssSession run3;
    EXPECT_FALSE(run3.Connect(error));
    EXPECT_EQ(error, 1223);
    EXPECT_FALSE(run3.IsHelperUnavailable());
    EXPECT_EQ(CountPrefix(LogLines(log), "start pipe "), 1);
  });
}

TEST(VssCopyFile, WritesTimeAndReadOnlyModeAndRenamesOverTheTarget) {
  TempDir runtime, work;
  const std::string log = work.sub("helper.log");
  InFreshProcess([&] {
    UseStandIn(runtime, "--log " + log + " --refuse-service --chunk 65536");
    ::umask(022);
    const std::string src = work.sub("in/caf\xff.bin");
    kvtest::MakeDirs(work.sub("in"));
    kvtest::MakeDirs(work.sub("out"));
    const std::string content = Pattern(300000, 7);
    kvtest::WriteBytes(src, content);
    SetMtime(src, 1700000000, 987654300);
    ASSERT_EQ(::chmod(src.c_str(), 0444), 0);
    const std::string dst = work.sub("out/copy.bin");
    kvtest::WriteBytes(dst, "old version");

    velm::VssSession session;
    uint64_t bytes = 0;
    int32_t error = -1;
    ASSERT_TRUE(velm::VssCopyFile(session, W(src), W(dst), nullptr, 0, bytes, error));
    EXPECT_EQ(error, 0);
    EXPECT_EQ(bytes, content.size());
    EXPECT_TRUE(kvtest::ReadBytes(dst) == content);
    const struct stat st = StatOf(dst);
    EXPECT_EQ(st.st_mtim.tv_sec, 1700000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 987654300);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
    EXPECT_FALSE(kvtest::Exists(dst + ".vss.tmp"));

    // A writable source leaves the usual mode; a stale temporary file from an
    // interrupted copy is replaced, even when it is a link.
    const std::string src2 = work.sub("in/plain");
    kvtest::WriteBytes(src2, "plain");
    kvtest::WriteBytes(work.sub("victim"), "untouched");
    ASSERT_EQ(::symlink(work.sub("victim").c_str(), (work.sub("out/plain") + ".vss.tmp").c_str()), 0);
    ASSERT_TRUE(velm::VssCopyFile(session, W(src2), W(work.sub("out/plain")), nullptr, 0, bytes, error));
    EXPECT_EQ(StatOf(work.sub("out/plain")).st_mode & 0777, 0644u);
    EXPECT_EQ(kvtest::ReadBytes(work.sub("victim")), "untouched");

    // The helper was asked for the file by its name, in its real folder.
    char* folder = ::realpath(work.sub("in").c_str(), nullptr);
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(CountPrefix(LogLines(log), "req 2 " + std::string(folder) + "/caf\xff.bin"), 1);
    std::free(folder);
  });
}

TEST(VssCopyFile, TemporaryFileFailuresReportTheirErrorAndLeaveNothing) {
  TempDir runtime, work;
  InFreshProcess([&] {
    UseStandIn(runtime, "--refuse-service --chunk 4096");
    const std::string src = work.sub("src");
    kvtest::WriteBytes(src, Pattern(65536, 3));
    uint64_t bytes;
    int32_t error;
    velm::VssSession session;

    // The folder of the target is missing.
    EXPECT_FALSE(velm::VssCopyFile(session, W(src), W(work.sub("nofolder/t")), nullptr, 0, bytes, error));
    EXPECT_EQ(error, 3);

    // The target is a folder that holds something: the rename fails.
    kvtest::MakeDirs(work.sub("dir/inner"));
    EXPECT_FALSE(velm::VssCopyFile(session, W(src), W(work.sub("dir")), nullptr, 0, bytes, error));
    EXPECT_EQ(error, 267);
    EXPECT_FALSE(kvtest::Exists(work.sub("dir.vss.tmp")));
    EXPECT_TRUE(kvtest::Exists(work.sub("dir/inner")));

    // Writing fails part-way (a file size limit of 10,000 bytes).
    kvtest::WriteBytes(work.sub("t"), "old");
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim {
      10000, 10000
    };
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lim), 0);
    EXPECT_FALSE(velm::VssCopyFile(session, W(src), W(work.sub("t")), nullptr, 0, bytes, error));
    EXPECT_EQ(error, 223);
    EXPECT_FALSE(kvtest::Exists(work.sub("t.vss.tmp")));
    EXPECT_EQ(kvtest::ReadBytes(work.sub("t")), "old");
    // The exchange ended cleanly, so the same connection goes on working.
    EXPECT_TRUE(session.IsConnected());
    kvtest::WriteBytes(work.sub("small"), "ok");
    EXPECT_TRUE(velm::VssCopyFile(session, W(work.sub("small")), W(work.sub("small.copy")), nullptr, 0, bytes, error));
  });
}

TEST(VssCopyFile, CancelWhilePausedRemovesTheTemporaryFile) {
  TempDir runtime, work;
  const std::string log = work.sub("helper.log");
  InFreshProcess([&] {
    UseStandIn(runtime, "--log " + log + " --refuse-service --chunk 4096");
    const std::string src = work.sub("src");
    const std::string dst = work.sub("dst");
    kvtest::WriteBytes(src, Pattern(65536, 5));
    kvtest::WriteBytes(dst, "old");

    velm::RunControl control;
    control.pause = true;
    velm::VssSession session;
    uint64_t bytes = 0;
    int32_t error = 0;
    bool result = true;
    std::thread copy([&] { result = velm::VssCopyFile(session, W(src), W(dst), &control, 0, bytes, error); });
    // The first chunk has arrived and waits for the pause to end.
    const bool waiting =
        WaitFor([&] { return kvtest::Exists(dst + ".vss.tmp") && CountPrefix(LogLines(log), "req 3") == 1; }, 10000);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_EQ(CountPrefix(LogLines(log), "req 3"), 1);  // nothing more is read while paused
    control.cancel = true;
    copy.join();
    ASSERT_TRUE(waiting);
    EXPECT_FALSE(result);
    EXPECT_EQ(error, 1235);
    EXPECT_EQ(bytes, 0u);
    EXPECT_FALSE(kvtest::Exists(dst + ".vss.tmp"));
    EXPECT_EQ(kvtest::ReadBytes(dst), "old");
    EXPECT_EQ(RequestTypes(LogLines(log)), "1234");  // the file was closed in order

    // A throttled copy takes as long as its rate says (64 KiB at 128 KiB/s).
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(velm::VssCopyFile(session, W(src), W(dst), nullptr, 131072, bytes, error));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
    EXPECT_EQ(bytes, 65536u);
  });
}

// Below a guarded root the copy's rename resolves its path without following
// links: a folder swapped for a link to outside while the copy was read is
// not written through, and what lies outside stays as it was.
TEST(VssCopyFile, ALinkSwappedIntoTheTargetsPathIsNotFollowed) {
  TempDir runtime, work;
  const std::string log = work.sub("helper.log");
  InFreshProcess([&] {
    UseStandIn(runtime, "--log " + log + " --refuse-service --chunk 4096");
    const std::string src = work.sub("src");
    kvtest::WriteBytes(src, Pattern(65536, 9));
    kvtest::MakeDirs(work.sub("root/d"));
    kvtest::MakeDirs(work.sub("outside"));
    const std::string dst = work.sub("root/d/t");
    kv::os::GuardedRoot guard(W(work.sub("root")));

    velm::RunControl control;
    control.pause = true;
    velm::VssSession session;
    uint64_t bytes = 0;
    int32_t error = 0;
    bool result = true;
    std::thread copy([&] { result = velm::VssCopyFile(session, W(src), W(dst), &control, 0, bytes, error); });
    const bool waiting = WaitFor([&] { return kvtest::Exists(dst + ".vss.tmp"); }, 10000);
    ASSERT_EQ(::rename(work.sub("root/d").c_str(), work.sub("root/d.moved").c_str()), 0);
    kvtest::WriteBytes(work.sub("outside/t.vss.tmp"), "planted");
    ASSERT_EQ(::symlink(work.sub("outside").c_str(), work.sub("root/d").c_str()), 0);
    control.pause = false;
    copy.join();
    ASSERT_TRUE(waiting);
    EXPECT_FALSE(result);
    EXPECT_EQ(static_cast<uint32_t>(error), kv::os::kErrChangedDuringRun);
    EXPECT_FALSE(kvtest::Exists(work.sub("outside/t")));
    EXPECT_EQ(kvtest::ReadBytes(work.sub("outside/t.vss.tmp")), "planted");
    EXPECT_FALSE(kvtest::Exists(work.sub("root/d.moved/t")));
  });
}

// Faults of the helper, each reported with its own code; the target stays.
TEST(VssCopyFile, HelperFaultsAreReported) {
  struct Case {
    const char* switches;
    int32_t error;
    const char* requests;  // what the helper saw, in order
  } cases[] = {
      {"--prepare-error 21", 21, "1"},
      {"--open-error 32", 32, "12"},
      {"--read-error 23", 23, "1234"},
      {"--oversize", 13, "123"},                           // the stream is out of step: no more requests on it
      {"--exit-after-reads 2 --chunk 1000", 109, "1233"},  // the helper ends during the transfer
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.switches);
    TempDir runtime, work;
    const std::string log = work.sub("helper.log");
    InFreshProcess([&] {
      UseStandIn(runtime, std::string("--refuse-service --log ") + log + " " + c.switches);
      kvtest::WriteBytes(work.sub("src"), Pattern(5000, 9));
      kvtest::WriteBytes(work.sub("dst"), "old");
      velm::VssSession session;
      uint64_t bytes;
      int32_t error = 0;
      EXPECT_FALSE(velm::VssCopyFile(session, W(work.sub("src")), W(work.sub("dst")), nullptr, 0, bytes, error));
      EXPECT_EQ(error, c.error);
      EXPECT_FALSE(session.IsHelperUnavailable());
      EXPECT_FALSE(kvtest::Exists(work.sub("dst.vss.tmp")));
      EXPECT_EQ(kvtest::ReadBytes(work.sub("dst")), "old");
      EXPECT_EQ(RequestTypes(LogLines(log)), c.requests);
    });
  }
}

TEST(VssSession, HelperThatEndsBeforeListeningFailsFastAfterwards) {
  TempDir runtime, work;
  const std::string log = work.sub("helper.log");
  InFreshProcess([&] {
    UseStandIn(runtime, "--log " + log + " --refuse-service --exit-early");
    kvtest::WriteBytes(work.sub("src"), "data");
    velm::VssSession session;
    uint64_t bytes;
    int32_t error = 0;
    EXPECT_FALSE(velm::VssCopyFile(session, W(work.sub("src")), W(work.sub("dst")), nullptr, 0, bytes, error));
    EXPECT_EQ(error, 1067);
    EXPECT_TRUE(session.HasFailed());
    EXPECT_FALSE(session.IsHelperUnavailable());
    EXPECT_FALSE(kvtest::Exists(work.sub("dst")));
    EXPECT_FALSE(kvtest::Exists(work.sub("dst.vss.tmp")));

    // Later files and later runs fail at once, without a second launch
    // (the thread's own time: a wait for a processor is not counted).
    const kvtest::ReactionClock start;
    EXPECT_FALSE(velm::VssCopyFile(session, W(work.sub("src")), W(work.sub("dst")), nullptr, 0, bytes, error));
    EXPECT_EQ(error, 1067);
    velm::VssSession next;
    EXPECT_FALSE(next.Connect(error));
    EXPECT_EQ(error, 1067);
    EXPECT_LT(start.ElapsedMs(), 2000);
    EXPECT_EQ(CountPrefix(LogLines(log), "start pipe "), 1);
  });
}

TEST(VssSession, SlowHelperIsWaitedFor) {
  TempDir runtime, work;
  InFreshProcess([&] {
    UseStandIn(runtime, "--refuse-service --start-delay-ms 1500");
    kvtest::WriteBytes(work.sub("src"), "late");
    velm::VssSession session;
    uint64_t bytes;
    int32_t error = 0;
    EXPECT_TRUE(velm::VssCopyFile(session, W(work.sub("src")), W(work.sub("dst")), nullptr, 0, bytes, error));
    EXPECT_EQ(kvtest::ReadBytes(work.sub("dst")), "late");
  });
}

// ---- no helper at all --------------------------------------------------------
//
// The helper is looked for beside the running program, and the build puts the
// stand-in beside this one. So the test runs itself again from a copy of the
// test program in a folder of its own, where no helper is.

void NoHelperScenario() {
  TempDir work;
  kvtest::WriteBytes(work.sub("src"), "data");
  kvtest::WriteBytes(work.sub("dst"), "old");

  EXPECT_FALSE(velm::EnsureVssService());
  velm::VssSession session;
  Collected c;
  uint64_t size, time, bytes = 7;
  uint32_t attrs;
  int32_t error = -1;
  EXPECT_FALSE(session.ReadLockedFile(W(work.sub("src")), c.Sink(), size, time, attrs, error));
  EXPECT_EQ(error, 0);
  EXPECT_TRUE(session.HasFailed());
  EXPECT_TRUE(session.IsHelperUnavailable());
  EXPECT_EQ(session.Error(), 2);

  error = -1;
  EXPECT_FALSE(velm::VssCopyFile(session, W(work.sub("src")), W(work.sub("dst")), nullptr, 0, bytes, error));
  EXPECT_EQ(error, 0);
  EXPECT_EQ(bytes, 0u);
  EXPECT_EQ(kvtest::ReadBytes(work.sub("dst")), "old");
  EXPECT_FALSE(kvtest::Exists(work.sub("dst.vss.tmp")));

  // A later run fails at once the same way.
  velm::VssSession next;
  const kvtest::ReactionClock start;
  EXPECT_FALSE(velm::VssCopyFile(next, W(work.sub("src")), W(work.sub("dst")), nullptr, 0, bytes, error));
  EXPECT_EQ(error, 0);
  EXPECT_EQ(next.Error(), 2);
  EXPECT_TRUE(next.IsHelperUnavailable());
  EXPECT_LT(start.ElapsedMs(), 1000);

  // A path that no volume holds is still reported as such.
  EXPECT_FALSE(velm::VssCopyFile(next, L"relative", W(work.sub("dst")), nullptr, 0, bytes, error));
  EXPECT_EQ(error, 50);
  velm::VssShutdown();
}

TEST(VssNoHelper, CallerKeepsItsOwnError) {
  if (!kvtest::Exists(B(velm::VssHelperPath()))) {
    NoHelperScenario();  // this is the copy
    return;
  }
  TempDir bin, runtime;
  char exe[4096];
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  exe[n] = '\0';
  const std::string copy = bin.sub("test_engine");
  if (::link(exe, copy.c_str()) != 0) {
    kvtest::WriteBytes(copy, kvtest::ReadBytes(exe));
    ASSERT_EQ(::chmod(copy.c_str(), 0755), 0);
  }
  const std::string out = bin.sub("output.txt");
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    ::execl(copy.c_str(), copy.c_str(), "--gtest_filter=VssNoHelper.CallerKeepsItsOwnError",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  const std::string output = kvtest::ReadBytes(out);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
  // Nothing was left in the runtime folder.
  EXPECT_EQ(::rmdir(runtime.path().c_str()), 0);
  ::mkdir(runtime.path().c_str(), 0700);
}

}  // namespace
