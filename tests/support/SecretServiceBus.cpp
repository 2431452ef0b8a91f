#include "support/SecretServiceBus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace kvtest {

namespace {

// Ends a hung start only; a busy machine gets all of it.
constexpr auto kDeadline = std::chrono::seconds(60);

// The bus listens in a folder of its own and starts nothing by itself.
constexpr char kBusConfig[] = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=@DIR@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

struct Bus {
  TempDir dir;
  std::string address;
};

std::string StartBus(const std::string& folder) {
  std::string config = kBusConfig;
  config.replace(config.find("@DIR@"), 5, folder);
  WriteBytes(folder + "/bus.conf", config);
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    ::dup2(fds[1], 3);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    const std::string configArg = "--config-file=" + folder + "/bus.conf";
    ::execlp("dbus-daemon", "dbus-daemon", configArg.c_str(), "--nofork", "--print-address=3",
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string address;
  const auto end = std::chrono::steady_clock::now() + kDeadline;
  while (address.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, 1000) <= 0) continue;
    char buf[512];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    address.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  if (address.find('\n') == std::string::npos) throw std::runtime_error("dbus-daemon gave no address");
  address.resize(address.find('\n'));
  return address;
}

// Runs a command and gives its standard output.
std::string Output(const std::string& command) {
  std::string out;
  if (FILE* f = ::popen(command.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, f)) out += buf;
    ::pclose(f);
  }
  return out;
}

}  // namespace

const std::string& PrivateSessionBusAddress() {
  static Bus* bus = [] {
    auto* b = new Bus;
    b->address = StartBus(b->dir.path());
    ::setenv("DBUS_SESSION_BUS_ADDRESS", b->address.c_str(), 1);
    return b;
  }();
  return bus->address;
}

bool SecretServiceNameOwned() {
  const std::string out = Output("dbus-send --bus='" + PrivateSessionBusAddress() +
                                 "' --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                                 "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null");
  return out.find("boolean true") != std::string::npos;
}

TestKeyring::TestKeyring() {
  const std::string address = PrivateSessionBusAddress();
  for (const char* sub : {"home", "data", "config", "runtime"}) MakeDirs(dir_.sub(sub));
  ::chmod(dir_.sub("runtime").c_str(), 0700);
  int fds[2];
  if (::pipe(fds) != 0) return;
  pid_ = ::fork();
  if (pid_ == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    ::dup2(fds[0], 0);
    ::close(fds[1]);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::setenv("HOME", dir_.sub("home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", dir_.sub("data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", dir_.sub("config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", dir_.sub("runtime").c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    ::unsetenv("DISPLAY");
    ::execlp("gnome-keyring-daemon", "gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets",
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[0]);
  // The password of the login keyring, which it creates and unlocks.
  const char password[] = "kelvaro-test";
  (void)!::write(fds[1], password, sizeof password - 1);
  ::close(fds[1]);
  if (pid_ < 0) return;
  const auto end = std::chrono::steady_clock::now() + kDeadline;
  while (std::chrono::steady_clock::now() < end) {
    if (SecretServiceNameOwned()) {
      started_ = true;
      return;
    }
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

TestKeyring::~TestKeyring() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  // The bus lets go of the name when it sees the connection close.
  const auto end = std::chrono::steady_clock::now() + kDeadline;
  while (SecretServiceNameOwned() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace kvtest

// libsecret keeps its connection's allocations (GLib and GIO's own) until
// the process ends; they are not the program's. Only the test programs
// that use a keyring of their own link this file.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libsecret-1.so\nleak:libglib-2.0.so\nleak:libgio-2.0.so\nleak:libgobject-2.0.so\n";
}
