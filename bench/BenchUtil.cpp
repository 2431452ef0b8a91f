/*
 * Starts programs as measured child processes, builds and compares the folder trees they work on,
 * and condenses their figures into printed lines. RunProcess sends an argument list down one pipe
 * to a helper process and reads a RunResult back from another; the two pipe ends, kept in
 * file-level variables, are the state they share. StartLauncher sets them up, so it has to run
 * before RunProcess and before LinkCopy, which runs cp the same way. Tree comparison goes through
 * one walk that yields sorted entries, and the printed spreads all come from SpreadOf.
 */
#include "BenchUtil.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>

namespace kvbench {

bool SmallScale() {
  const char* s = std::getenv("BENCH_SCALE");
  return s && std::string(s) == "small";
}

int ArgInt(int argc, char** argv, const char* name, int fallback) {
  // The bound leaves room for a value: an option that stands last on the command line counts as
  // absent. The first match wins, and a value that is not a number reads as 0, not as the
  // fallback.
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return std::atoi(argv[i + 1]);
  return fallback;
}

const char* ArgText(int argc, char** argv, const char* name) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
  return nullptr;
}

namespace {

// Peak RSS from wait4 includes the memory of the process that forked the
// child (the kernel keeps the high-water mark of the address space replaced
// by exec). Children are therefore started by a small launcher process forked
// before the benchmark allocates anything, so its own size stays far below
// what either side uses.
int g_toLauncher = -1;
// Both stay -1 until StartLauncher has run; RunProcess tests the other one to detect that.
int g_fromLauncher = -1;

// A pipe may deliver fewer bytes than asked for, so this loops until all n have arrived. End of
// file before that counts as failure, even after a partial read.
bool ReadFull(int fd, void* buf, size_t n) {
  auto* p = static_cast<char*>(buf);
  while (n > 0) {
    ssize_t r = read(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool WriteFull(int fd, const void* buf, size_t n) {
  auto* p = static_cast<const char*>(buf);
  while (n > 0) {
    ssize_t r = write(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// Serves one request at a time: a 32-bit length, then that many bytes of NUL-terminated arguments,
// answered by the raw bytes of a RunResult. Raw structs are fine here because both ends are forks
// of the same program.
[[noreturn]] void LauncherLoop(int in, int out) {
  for (;;) {
    uint32_t len = 0;
    // End of file here is the normal end: the benchmark's side of the pipe has been closed, for
    // instance by its exit.
    if (!ReadFull(in, &len, sizeof len)) _exit(0);
    std::string blob(len, '\0');
    if (!ReadFull(in, blob.data(), len)) _exit(1);
    std::vector<char*> args;
    // Steps from one argument to the next inside the blob: "cp", "-al" take 7 bytes with their
    // NULs, so i goes 0, 3, 7 and stops. The pointers lead into blob, which must stay unchanged
    // until the exec.
    for (size_t i = 0; i < blob.size(); i += std::strlen(blob.data() + i) + 1) args.push_back(blob.data() + i);
    args.push_back(nullptr);
    RunResult r;
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
      int devnull = open("/dev/null", O_WRONLY);
      if (devnull >= 0) dup2(devnull, 1);
      execvp(args[0], args.data());
      // Reached only when execvp fails; RunProcess turns 127 into an exception, so a program that
      // itself exits with 127 is reported as not startable too.
      _exit(127);
    }
    int status = 0;
    struct rusage ru {};
    if (pid > 0) {
      while (wait4(pid, &status, 0, &ru) < 0 && errno == EINTR) {
      }
      // A child killed by a signal gets 128 plus its number, as in a shell: signal 9 gives 137.
      // When fork failed, exitCode keeps its -1.
      r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.maxRssKiB = ru.ru_maxrss;
    r.cpuSeconds = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                   static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    if (!WriteFull(out, &r, sizeof r)) _exit(1);
  }
}

}  // namespace

void StartLauncher() {
  int down[2], up[2];
  if (pipe(down) != 0 || pipe(up) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // The helper must not hold the write end of its own request pipe, or it would never see end of
    // file and would outlive the benchmark.
    close(down[1]);
    close(up[0]);
    LauncherLoop(down[0], up[1]);
  }
  close(down[0]);
  close(up[1]);
  g_toLauncher = down[1];
  g_fromLauncher = up[0];
}

RunResult RunProcess(const std::vector<std::string>& argv) {
  if (g_toLauncher < 0) throw std::runtime_error("StartLauncher was not called");
  std::string blob;
  for (auto& a : argv) {
    blob += a;
    blob.push_back('\0');
  }
  uint32_t len = static_cast<uint32_t>(blob.size());
  RunResult r;
  // The order is the protocol: length, bytes, then the wait for the answer, which arrives only
  // once the child has ended.
  if (!WriteFull(g_toLauncher, &len, sizeof len) || !WriteFull(g_toLauncher, blob.data(), len) ||
      !ReadFull(g_fromLauncher, &r, sizeof r)) {
    throw std::runtime_error("launcher failed");
  }
  if (r.exitCode == 127) throw std::runtime_error("cannot start " + argv[0]);
  return r;
}

std::string MakeWorkDir(const std::string& name) {
  const char* base = std::getenv("BENCH_DIR");
  std::string root = base && *base ? base : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
  std::string tmpl = root + "/kvbench-" + name + ".XXXXXX";
  // mkdtemp replaces the X characters in place, so it needs a writable, NUL-terminated copy.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed in " + root);
  return buf.data();
}

static int RemoveOne(const char* p, const struct stat*, int flag, struct FTW*) {
  return flag == FTW_DP ? rmdir(p) : unlink(p);
}

// FTW_DEPTH reports a folder after its contents, so rmdir finds it empty; FTW_PHYS removes
// symbolic links themselves instead of following them. The result is ignored, so a missing path is
// no error.
void RemoveTree(const std::string& path) { nftw(path.c_str(), RemoveOne, 64, FTW_DEPTH | FTW_PHYS); }

void MakeDirs(const std::string& path) {
  // Creates each prefix in turn: "/a/b" gives "/a", then "/a/b". Starting at 1 skips the leading
  // slash. Failures of mkdir are ignored, which lets existing folders pass.
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
  }
}

void WriteFileOfSize(const std::string& path, uint64_t size, Rng& rng) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  static thread_local std::vector<uint64_t> buf(1 << 17);  // 1 MiB
  uint64_t left = size;
  while (left > 0) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(left, buf.size() * 8));
    // Rounds up to whole 8-byte numbers: 100 bytes draw 13 numbers and write 100 of their 104
    // bytes. The generator's position afterwards therefore depends on the sizes written so far.
    for (size_t i = 0; i < (n + 7) / 8; ++i) buf[i] = rng.Next();
    if (write(fd, buf.data(), n) != static_cast<ssize_t>(n)) throw std::runtime_error("write failed " + path);
    left -= n;
  }
  close(fd);
}

namespace {
void Walk(const std::string& root, const std::string& rel,
          const std::function<void(const std::string&, const struct stat&)>& fn) {
  std::string dir = rel.empty() ? root : root + "/" + rel;
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  while (auto* e = readdir(d)) {
    if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
    std::string r = rel.empty() ? e->d_name : rel + "/" + e->d_name;
    struct stat st;
    // lstat describes a link itself, so links to folders are not descended into. An entry that
    // vanished since readdir is skipped.
    if (lstat((root + "/" + r).c_str(), &st) != 0) continue;
    fn(r, st);
    if (S_ISDIR(st.st_mode)) Walk(root, r, fn);
  }
  closedir(d);
}

struct Item {
  std::string rel;
  bool dir;
  off_t size;
  time_t mtime;
};

std::vector<Item> Items(const std::string& root) {
  std::vector<Item> v;
  Walk(root, "", [&](const std::string& r, const struct stat& st) {
    // Kelvaro keeps replaced versions there; they are not part of the synced content.
    if (r == "_Versionen" || r.rfind("_Versionen/", 0) == 0) return;
    // Folder sizes are stored as 0, since they reflect the file system's bookkeeping and not the
    // content.
    v.push_back({r, S_ISDIR(st.st_mode), S_ISDIR(st.st_mode) ? 0 : st.st_size, st.st_mtim.tv_sec});
  });
  // readdir gives no fixed order; sorting by path lets CompareTrees match two lists index by
  // index.
  std::sort(v.begin(), v.end(), [](const Item& a, const Item& b) { return a.rel < b.rel; });
  return v;
}

bool SameContent(const std::string& a, const std::string& b) {
  FILE* fa = fopen(a.c_str(), "rb");
  FILE* fb = fopen(b.c_str(), "rb");
  bool same = fa && fb;
  static thread_local std::vector<char> ba(1 << 20), bb(1 << 20);
  while (same) {
    size_t na = fread(ba.data(), 1, ba.size(), fa);
    size_t nb = fread(bb.data(), 1, bb.size(), fb);
    if (na != nb || memcmp(ba.data(), bb.data(), na) != 0) same = false;
    if (na == 0) break;
  }
  if (fa) fclose(fa);
  if (fb) fclose(fb);
  return same;
}
}  // namespace

std::vector<std::string> ListFiles(const std::string& root) {
  std::vector<std::string> out;
  for (auto& i : Items(root))
    if (!i.dir) out.push_back(i.rel);
  return out;
}

std::string CompareTrees(const std::string& a, const std::string& b, uint64_t compareBytesUpTo) {
  auto ia = Items(a);
  auto ib = Items(b);
  size_t n = std::min(ia.size(), ib.size());
  // A missing entry shows up as a name mismatch at its sorted position. The count check after the
  // loop decides only when one list is the beginning of the other.
  for (size_t i = 0; i < n; ++i) {
    const Item& x = ia[i];
    const Item& y = ib[i];
    if (x.rel != y.rel) return "entry differs: " + x.rel + " vs " + y.rel;
    if (x.dir != y.dir) return "type differs: " + x.rel;
    // Folders are compared by path and type alone, not by modification time.
    if (x.dir) continue;
    if (x.size != y.size) return "size differs: " + x.rel;
    if (x.mtime != y.mtime) return "time differs: " + x.rel;
    if (static_cast<uint64_t>(x.size) <= compareBytesUpTo && !SameContent(a + "/" + x.rel, b + "/" + y.rel))
      return "content differs: " + x.rel;
  }
  if (ia.size() != ib.size())
    return "entry count differs: " + std::to_string(ia.size()) + " vs " + std::to_string(ib.size());
  return {};
}

bool DropCaches() {
  // The kernel drops only clean pages, so modified ones are written out first.
  sync();
  int fd = open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = write(fd, "3", 1) == 1;
  close(fd);
  return ok;
}

void PrintRatio(const std::string& bench, const std::string& scenario, const std::string& metric, double value) {
  std::printf("ratio %s/%s %s %.2f\n", bench.c_str(), scenario.c_str(), metric.c_str(), value);
  std::fflush(stdout);
}

Spread SpreadOf(std::vector<double> values) {
  Spread s;
  if (values.empty()) return s;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  // With an even count the two middle values are averaged: 1, 2, 4, 8 gives 3. An empty list has
  // already returned zeros.
  s.median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  s.min = values.front();
  s.max = values.back();
  return s;
}

void PrintRatioSpread(const std::string& bench, const std::string& scenario, const std::string& metric,
                      const std::vector<double>& ratios) {
  const Spread s = SpreadOf(ratios);
  std::printf("ratio %s/%s %s %.2f spread %.2f-%.2f%s\n", bench.c_str(), scenario.c_str(), metric.c_str(), s.median,
              s.min, s.max, s.min < 1.0 && s.max > 1.0 ? " crosses 1.0" : "");
  std::fflush(stdout);
}

std::string Series::Text() const {
  const Spread t = SpreadOf(seconds);
  const Spread m = SpreadOf(rssKiB);
  const Spread c = SpreadOf(cpuSeconds);
  char buf[160];
  std::snprintf(buf, sizeof buf, "%.3f s (%.3f-%.3f), %.0f KiB, cpu %.3f s (%.3f-%.3f)", t.median, t.min, t.max,
                m.median, c.median, c.min, c.max);
  return buf;
}

void PrintMachineLoad(const std::string& bench) {
  double load = -1;
  if (FILE* f = std::fopen("/proc/loadavg", "re")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = -1;
    std::fclose(f);
  }
  const long cores = sysconf(_SC_NPROCESSORS_ONLN);
  if (load < 0) {
    std::printf("%s: machine load unknown, %ld cores\n", bench.c_str(), cores);
  } else {
    // Busy means more than half a runnable task per core: on 8 cores a load of 4.1 is marked, 4.0
    // is not.
    std::printf("%s: machine load %.1f (one-minute average) on %ld cores%s\n", bench.c_str(), load, cores,
                cores > 0 && load > 0.5 * static_cast<double>(cores) ? ": busy, the figures are noisy" : "");
  }
  std::fflush(stdout);
}

std::vector<double> Ratios(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> r;
  // Stops at the shorter list; a divisor of zero or less yields 0 instead of infinity, and that 0
  // counts in later medians.
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) r.push_back(b[i] > 0 ? a[i] / b[i] : 0);
  return r;
}

void LinkCopy(const std::string& from, const std::string& to) {
  // With an existing target folder, cp would put the copy inside it instead of at that path.
  RemoveTree(to);
  RunResult r = RunProcess({"cp", "-al", from, to});
  if (r.exitCode != 0) throw std::runtime_error("cp -al failed for " + from);
}

std::string BenchDataDir() {
  const char* base = std::getenv("BENCH_DIR");
  std::string dir = base && *base ? base : "/tmp/kv-bench";
  MakeDirs(dir);
  return dir;
}

std::string MakeTempDirIn(const std::string& parent, const std::string& name) {
  MakeDirs(parent);
  std::string tmpl = parent + "/" + name + ".XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed in " + parent);
  return buf.data();
}

bool PathExists(const std::string& path) {
  struct stat st;
  // lstat also finds a symbolic link whose target is missing.
  return lstat(path.c_str(), &st) == 0;
}

uint64_t FreeBytes(const std::string& path) {
  struct statvfs vfs;
  if (statvfs(path.c_str(), &vfs) != 0) return 0;
  // f_bavail counts blocks open to unprivileged users, in units of f_frsize; widening before the
  // multiplication keeps large volumes from overflowing.
  return static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
}

}  // namespace kvbench
