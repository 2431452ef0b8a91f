#include "Unprivileged.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kvtest {
namespace {

int HandOver(const char* path, const struct stat*, int, struct FTW*) {
  return ::lchown(path, kUnprivilegedId, kUnprivilegedId) == 0 ? 0 : 1;
}

// Runs check in a forked child that has become the user id.
std::string RunAs(unsigned id, const std::function<std::string()>& check) {
  int fds[2];
  if (::pipe(fds) != 0) return "no pipe";
  const pid_t pid = ::fork();
  if (pid < 0) return "no fork";
  if (pid == 0) {
    ::close(fds[0]);
    std::string result;
    if (::setgroups(0, nullptr) != 0 || ::setresgid(id, id, id) != 0 || ::setresuid(id, id, id) != 0) {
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

// What an open for reading, or a listing, of path gives; empty when refused.
std::string TryToRead(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return errno == EACCES ? std::string() : path + ": cannot be looked at\n";
  if (S_ISDIR(st.st_mode)) {
    DIR* d = ::opendir(path.c_str());
    if (!d) return errno == EACCES ? std::string() : path + ": not listed, but not refused\n";
    ::closedir(d);
    return path + ": listed\n";
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == EACCES ? std::string() : path + ": not opened, but not refused\n";
  ::close(fd);
  return path + ": read\n";
}

}  // namespace

std::string RunUnprivileged(const std::string& ownedFolder, const std::function<std::string()>& check) {
  if (::geteuid() != 0) return check();
  if (::nftw(ownedFolder.c_str(), HandOver, 16, FTW_PHYS) != 0) return "could not hand the folder over";
  return RunAs(kUnprivilegedId, check);
}

std::string ReadableByOtherUser(const std::vector<std::string>& paths) {
  if (::geteuid() != 0) {
    std::string open;
    for (const std::string& path : paths) {
      struct stat st;
      if (::lstat(path.c_str(), &st) != 0)
        open += path + ": missing\n";
      else if ((st.st_mode & 077) != 0)
        open += path + ": open to others\n";
    }
    return open;
  }
  return RunAs(kOtherUserId, [&] {
    std::string open;
    for (const std::string& path : paths) open += TryToRead(path);
    return open;
  });
}

}  // namespace kvtest
