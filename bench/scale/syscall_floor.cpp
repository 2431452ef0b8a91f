// The floor of a serial stat pass: walks every tree given, single-threaded,
// with only the system calls such a pass cannot do without: open and close
// of each folder, getdents64 for its names and one statx (type, size and
// modification time) per entry. Nothing is kept beyond the folders still to
// walk; prints the number of entries and their total size.
//   syscall_floor ROOT...
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct LinuxDirent64 {
  uint64_t d_ino;
  int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

uint64_t g_entries = 0;
uint64_t g_bytes = 0;
char g_buffer[32 * 1024];

// Depth-first with an explicit stack of paths, like a planner's walk.
bool Walk(const std::string& root) {
  std::vector<std::string> pending{root};
  while (!pending.empty()) {
    const std::string folder = std::move(pending.back());
    pending.pop_back();
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      std::perror(folder.c_str());
      return false;
    }
    for (;;) {
      const long n = ::syscall(SYS_getdents64, fd, g_buffer, sizeof g_buffer);
      if (n < 0) {
        std::perror(folder.c_str());
        ::close(fd);
        return false;
      }
      if (n == 0) break;
      for (long used = 0; used < n;) {
        const auto* e = reinterpret_cast<const LinuxDirent64*>(g_buffer + used);
        used += e->d_reclen;
        const char* name = e->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        struct statx st;
        if (::statx(fd, name, AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT, STATX_TYPE | STATX_SIZE | STATX_MTIME,
                    &st) != 0)
          continue;  // removed since it was listed
        ++g_entries;
        g_bytes += st.stx_size;
        if (S_ISDIR(st.stx_mode)) pending.push_back(folder + "/" + name);
      }
    }
    ::close(fd);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: syscall_floor ROOT...\n");
    return 2;
  }
  for (int i = 1; i < argc; ++i)
    if (!Walk(argv[i])) return 1;
  std::printf("%llu entries, %llu bytes\n", static_cast<unsigned long long>(g_entries),
              static_cast<unsigned long long>(g_bytes));
  return 0;
}
