#pragma once
// trayer as the tray host of the test's display; stopped when the object goes.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace kvgui {

class TrayHost {
 public:
  TrayHost() {
    const char* argv[] = {"trayer", "--SetDockType", "true", "--edge", "bottom", nullptr};
    if (posix_spawnp(&m_pid, "trayer", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) m_pid = 0;
  }
  ~TrayHost() { Stop(); }
  TrayHost(const TrayHost&) = delete;
  TrayHost& operator=(const TrayHost&) = delete;

  bool Started() const { return m_pid > 0; }
  void Stop() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGTERM);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = 0;
  }

 private:
  pid_t m_pid = 0;
};

}  // namespace kvgui
