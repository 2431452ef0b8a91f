#include "Unprivileged.h"

#include <ftw.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kvtest {
namespace {

int HandOver(const char* path, const struct stat*, int, struct FTW*) {
  return ::lchown(path, kUnprivilegedId, kUnprivilegedId) == 0 ? 0 : 1;
}

}  // namespace

std::string RunUnprivileged(const std::string& ownedFolder, const std::function<std::string()>& check) {
  if (::geteuid() != 0) return check();
  if (::nftw(ownedFolder.c_str(), HandOver, 16, FTW_PHYS) != 0) return "could not hand the folder over";
  int fds[2];
  if (::pipe(fds) != 0) return "no pipe";
  const pid_t pid = ::fork();
  if (pid < 0) return "no fork";
  if (pid == 0) {
    ::close(fds[0]);
    std::string result;
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kUnprivilegedId, kUnprivilegedId, kUnprivilegedId) != 0 ||
        ::setresuid(kUnprivilegedId, kUnprivilegedId, kUnprivilegedId) != 0) {
      result = "could not become an ordinary user";
    } else {
      result = check();
    }
    const char* p = result.data();
    size_t left = result.size();
    while (left > 0) {
      const ssize_t n = ::write(fds[1], p, left);
      if (n <= 0) break;
      p += n;
      left -= static_cast<size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[256];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "the unprivileged check died" + (out.empty() ? std::string() : ": " + out);
  return out;
}

}  // namespace kvtest
