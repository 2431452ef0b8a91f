/*
 * Starts programs with posix_spawnp, ends or waits for them through waitpid, and reads /proc for
 * the live children of a process. A pid is stored only when the spawn worked, and a pid above zero
 * without a stored exit code means a child still to be reaped. WaitExit stores the code as it
 * reaps the child; from then on it answers from that code, and neither Signal nor the destructor
 * touches the pid. RunTool puts start, wait and cleanup into one call.
 */
#include "ChildProcess.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace kve2e {

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::string& outputPath) {
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string out = outputPath.empty() ? std::string("/dev/null") : outputPath;
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // Must follow the opening of descriptor 1: the file actions run in order, and standard error
  // becomes a copy of what 1 is then.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  if (posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) m_pid = pid;
  posix_spawn_file_actions_destroy(&actions);
}

ChildProcess::~ChildProcess() {
  // A reaped pid may already belong to another process, so it is killed only while no exit code is
  // stored.
  if (m_pid > 0 && !m_exitCode) {
    ::kill(m_pid, SIGKILL);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
  }
}

bool ChildProcess::Running() { return m_pid > 0 && !WaitExit(std::chrono::milliseconds(0)); }

std::optional<int> ChildProcess::WaitExit(std::chrono::milliseconds timeout) {
  if (m_exitCode || m_pid <= 0) return m_exitCode;
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
    if (r == m_pid) {
      // A process killed by SIGTERM (15) gives 143.
      m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return m_exitCode;
    }
    // The clock is read after the poll, so a timeout of 0 still polls once.
    if (r < 0 || std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void ChildProcess::Signal(int signal) {
  if (m_pid > 0 && !m_exitCode) ::kill(m_pid, signal);
}

int RunTool(const std::vector<std::string>& args, std::chrono::milliseconds timeout) {
  if (args.empty()) return -1;
  ChildProcess tool(args.front(), std::vector<std::string>(args.begin() + 1, args.end()));
  if (!tool.Started()) return -1;
  const auto code = tool.WaitExit(timeout);
  return code ? *code : -1;
}

std::vector<pid_t> LiveChildrenOf(pid_t parent) {
  std::vector<pid_t> result;
  DIR* proc = ::opendir("/proc");
  if (!proc) return result;
  while (dirent* e = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end) continue;
    std::string text;
    // A process that ends between the open and the read makes the read fail
    // (ESRCH), which the stream turns into an exception: it is no child then.
    try {
      std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
      text.assign(std::istreambuf_iterator<char>(stat), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
      continue;
    }
    // pid (comm) state ppid ...: the command may hold blanks and parentheses.
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    // From "12 (a) b) S 7" the part after the last parenthesis is " S 7": state S, parent 7.
    std::istringstream rest(text.substr(close + 1));
    char state = 0;
    long ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent && state != 'Z' && state != 'X') result.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(proc);
  return result;
}

}  // namespace kve2e
