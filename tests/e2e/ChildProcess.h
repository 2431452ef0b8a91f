#pragma once
// A program started by the test and ended by it: its own process, its output
// in files, its exit code. A process still running when the object goes is
// killed and reaped, so no test leaves one behind.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kve2e {

class ChildProcess {
 public:
  // Starts program with args (looked up in PATH when it has no slash);
  // standard output and error go to outputPath (/dev/null when empty).
  ChildProcess(const std::string& program, const std::vector<std::string>& args, const std::string& outputPath = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Started() const { return m_pid > 0; }
  pid_t Pid() const { return m_pid; }
  // True while the process has not ended.
  bool Running();
  // The exit code once the process ended within the time (128 + signal for
  // one killed by a signal); nothing while it still runs.
  std::optional<int> WaitExit(std::chrono::milliseconds timeout);
  void Signal(int signal);

 private:
  pid_t m_pid = -1;
  std::optional<int> m_exitCode;
};

// Runs a tool to its end (at most timeout) and returns its exit code; -1 when
// it could not run or took too long.
int RunTool(const std::vector<std::string>& args, std::chrono::milliseconds timeout = std::chrono::seconds(60));

// The processes whose parent is pid and that have not ended (zombies left out).
std::vector<pid_t> LiveChildrenOf(pid_t pid);

}  // namespace kve2e
