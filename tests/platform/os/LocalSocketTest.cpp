#include "platform/os/LocalSocket.h"

#include <gtest/gtest.h>
#include "support/CpuWait.h"
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/Encoding.h"
#include "platform/os/Error.h"
#include "platform/os/FaultInjection.h"
#include "support/TempDir.h"

namespace {

using kv::os::GetLastError;
using kv::os::LocalListener;
using kv::os::LocalSocket;

std::wstring W(const std::string& s) { return kv::os::BytesToWide(s); }

// A socket file that nobody listens on, as a crashed server leaves it.
void MakeStaleSocket(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
}

TEST(LocalSocket, ConnectsAndCarriesBytesBothWays) {
  kvtest::TempDir dir;
  const std::string path = dir.sub("srv");
  LocalListener listener;
  ASSERT_TRUE(listener.Listen(W(path)));
  struct stat st;
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Larger than any socket buffer, so sends and receives go in parts.
  std::string big(8 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 + (i >> 16));

  std::string received;
  std::thread server([&] {
    LocalSocket conn;
    ASSERT_TRUE(listener.Accept(conn, 5000));
    pid_t pid = 0;
    uid_t uid = 1;
    ASSERT_TRUE(conn.PeerCredentials(pid, uid));
    EXPECT_EQ(pid, ::getpid());
    EXPECT_EQ(uid, ::geteuid());
    received.resize(big.size());
    ASSERT_TRUE(conn.ReadExact(received.data(), received.size()));
    ASSERT_TRUE(conn.WriteAll("pong", 4));
  });
  LocalSocket client;
  ASSERT_TRUE(client.Connect(W(path), 0));
  EXPECT_TRUE(client.WriteAll(big.data(), big.size()));
  EXPECT_TRUE(client.WriteAll(nullptr, 0));
  char reply[4];
  EXPECT_TRUE(client.ReadExact(reply, 4));
  server.join();
  EXPECT_EQ(std::string(reply, 4), "pong");
  EXPECT_TRUE(received == big);

  listener.Close();
  EXPECT_FALSE(kvtest::Exists(path));
}

TEST(LocalSocket, ConnectFailuresUseThePipeCodes) {
  kvtest::TempDir dir;
  MakeStaleSocket(dir.sub("stale"));
  kvtest::WriteBytes(dir.sub("plain"), "x");
  const std::string tooLong = dir.path() + "/" + std::string(kv::os::MaxLocalSocketPathBytes(), 'n');
  struct Case {
    std::string path;
    uint32_t code;
  } cases[] = {
      {dir.sub("absent"), kv::os::kErrFileNotFound},    {dir.sub("no/such/folder/s"), kv::os::kErrFileNotFound},
      {dir.sub("stale"), kv::os::kErrPipeNotConnected}, {dir.sub("plain"), kv::os::kErrPipeNotConnected},
      {tooLong, kv::os::kErrFilenameExcedRange},
  };
  for (const auto& c : cases) {
    LocalSocket s;
    // The thread's own time: a wait for a processor on a loaded machine is not counted.
    const kvtest::ReactionClock start;
    EXPECT_FALSE(s.Connect(W(c.path), 2000)) << c.path;
    EXPECT_EQ(GetLastError(), c.code) << c.path;
    EXPECT_FALSE(s.IsOpen());
    // Only a busy server is waited for.
    EXPECT_LT(start.ElapsedMs(), 1000) << c.path;
  }
}

TEST(LocalSocket, LongestPathThatFitsWorks) {
  kvtest::TempDir dir;
  std::string path = dir.path() + "/";
  path += std::string(kv::os::MaxLocalSocketPathBytes() - path.size(), 's');
  LocalListener listener;
  ASSERT_TRUE(listener.Listen(W(path)));
  LocalSocket client;
  EXPECT_TRUE(client.Connect(W(path), 0));
}

TEST(LocalSocket, PeerGoneIsBrokenPipeWithoutSignal) {
  kvtest::TempDir dir;
  LocalListener listener;
  ASSERT_TRUE(listener.Listen(W(dir.sub("srv"))));
  LocalSocket client;
  ASSERT_TRUE(client.Connect(W(dir.sub("srv")), 0));
  {
    LocalSocket conn;
    ASSERT_TRUE(listener.Accept(conn, 5000));
    ASSERT_TRUE(conn.WriteAll("abc", 3));
  }  // the server side closes after three bytes
  char buf[8];
  EXPECT_FALSE(client.ReadExact(buf, sizeof buf));
  EXPECT_EQ(GetLastError(), kv::os::kErrBrokenPipe);
  // Without MSG_NOSIGNAL this would kill the test with SIGPIPE.
  EXPECT_FALSE(client.WriteAll("x", 1));
  EXPECT_EQ(GetLastError(), kv::os::kErrBrokenPipe);

  LocalSocket never;
  EXPECT_FALSE(never.WriteAll("x", 1));
  EXPECT_EQ(GetLastError(), kv::os::kErrInvalidHandle);
}

TEST(LocalSocket, BusyServerIsWaitedForUntilTimeout) {
  kvtest::TempDir dir;
  const std::wstring path = W(dir.sub("srv"));
  LocalListener listener;
  ASSERT_TRUE(listener.Listen(path, 0));  // room for one waiting client
  LocalSocket first;
  ASSERT_TRUE(first.Connect(path, 0));
  LocalSocket second;
  EXPECT_FALSE(second.Connect(path, 0));
  EXPECT_EQ(GetLastError(), kv::os::kErrPipeBusy);

  std::thread acceptor([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    LocalSocket conn;
    EXPECT_TRUE(listener.Accept(conn, 1000));
  });
  LocalSocket third;
  EXPECT_TRUE(third.Connect(path, 5000));
  acceptor.join();
}

TEST(LocalListener, ReplacesOnlyDeadSocketsOfItsOwn) {
  kvtest::TempDir dir;
  MakeStaleSocket(dir.sub("stale"));
  LocalListener a;
  EXPECT_TRUE(a.Listen(W(dir.sub("stale"))));
  LocalSocket c;
  EXPECT_TRUE(c.Connect(W(dir.sub("stale")), 0));

  LocalListener b;
  EXPECT_FALSE(b.Listen(W(dir.sub("stale"))));  // a live server is there
  EXPECT_EQ(GetLastError(), kv::os::kErrAlreadyExists);

  kvtest::WriteBytes(dir.sub("file"), "keep");
  EXPECT_FALSE(b.Listen(W(dir.sub("file"))));
  EXPECT_EQ(GetLastError(), kv::os::kErrAlreadyExists);
  EXPECT_EQ(kvtest::ReadBytes(dir.sub("file")), "keep");
}

TEST(LocalListener, CloseLeavesASuccessorsSocketAlone) {
  kvtest::TempDir dir;
  const std::string path = dir.sub("srv");
  LocalListener first;
  ASSERT_TRUE(first.Listen(W(path)));
  ASSERT_EQ(::unlink(path.c_str()), 0);
  LocalListener second;
  ASSERT_TRUE(second.Listen(W(path)));
  first.Close();
  LocalSocket c;
  EXPECT_TRUE(c.Connect(W(path), 0));
  LocalSocket conn;
  EXPECT_TRUE(second.Accept(conn, 1000));
}

TEST(LocalListener, AcceptTimesOut) {
  kvtest::TempDir dir;
  LocalListener listener;
  ASSERT_TRUE(listener.Listen(W(dir.sub("srv"))));
  LocalSocket conn;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(listener.Accept(conn, 100));
  EXPECT_EQ(GetLastError(), kv::os::kErrTimeout);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(90));
  EXPECT_FALSE(conn.IsOpen());
}

// A socket in a shared folder may belong to another user; the client must
// not talk to it. Needs root to run a server under a second user.
TEST(LocalSocket, RefusesServerOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a server under another user";
  kvtest::TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  const std::string path = dir.sub("planted");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(ready[0]);
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    LocalListener l;
    if (!l.Listen(W(path))) ::_exit(3);
    ::chmod(path.c_str(), 0666);
    char c = 'R';
    if (::write(ready[1], &c, 1) != 1) ::_exit(4);
    LocalSocket conn;
    l.Accept(conn, 5000);
    ::_exit(0);
  }
  ::close(ready[1]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  LocalSocket client;
  EXPECT_FALSE(client.Connect(W(path), 0));
  EXPECT_EQ(GetLastError(), kv::os::kErrAccessDenied);
  EXPECT_FALSE(client.IsOpen());
  ::kill(pid, SIGKILL);
  int status;
  ::waitpid(pid, &status, 0);
}

TEST(LocalSocket, ConsultsTheFaultSeam) {
  kvtest::TempDir dir;
  const std::wstring path = W(dir.sub("srv"));
  LocalListener listener;
  ASSERT_TRUE(listener.Listen(path));
  kv::os::FaultScope scope;
  kv::os::FaultRule connectRule;
  connectRule.op = kv::os::FaultOp::Socket;
  connectRule.code = kv::os::kErrSemTimeout;
  connectRule.pathExact = path;
  int id = kv::os::ArmFault(connectRule);
  LocalSocket client;
  EXPECT_FALSE(client.Connect(path, 0));
  EXPECT_EQ(GetLastError(), kv::os::kErrSemTimeout);
  EXPECT_EQ(kv::os::FaultsFired(id), 1u);

  ASSERT_TRUE(client.Connect(path, 0));
  kv::os::FaultRule sendRule = connectRule;
  sendRule.code = kv::os::kErrNetNameDeleted;
  kv::os::ArmFault(sendRule);
  EXPECT_FALSE(client.WriteAll("x", 1));
  EXPECT_EQ(GetLastError(), kv::os::kErrNetNameDeleted);
  EXPECT_TRUE(client.WriteAll("x", 1));
}

}  // namespace
