// Start-up probe: starts a program and watches the screen of $DISPLAY until
// enough pixels of one colour are on it, then reports how long that took from
// the moment of the spawn. With --hold it then leaves the program alone for a
// while and reports the CPU time it used meanwhile, all threads together and
// each thread on its own. Finally the program gets SIGTERM and is reaped with
// wait4, whose ru_maxrss gives its peak resident size.
//
//   first_paint [options] -- COMMAND [ARGS...]
//     --colour RRGGBB   colour to look for (default F6F8FC, the header bar)
//     --tolerance N     largest difference per channel (default 2)
//     --pixels N        pixels of that colour that count as painted (default 20000)
//     --interval-ms N   pause between two looks at the screen (default 5)
//     --timeout S       give up when nothing was seen after S seconds (default 30)
//     --settle S        with --hold: wait S seconds after the first sight first
//     --hold S          measure S seconds of the program at rest
//     --quiet S         with --hold: after the settling, wait further until
//                       the program used under 1 ms of CPU in S seconds (at
//                       most 60 s), so that work left from its start (the
//                       engine's first runs) is not measured as rest
//     --hide HOW        with --hold: after the first sight, take the program's
//                       largest window off the screen first, as a user does:
//                       "close" sends it the window manager's close request
//                       (a program with a tray icon hides there), "iconify"
//                       asks the window manager to minimise it (one must run)
//     --log FILE        the program's output and errors go there (default: ours)
//
// Prints "key value" lines on standard output. Exit status 0 when the colour
// was seen, 2 when it was not (the program ended first, or the timeout
// passed), 1 on a usage or display error.
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ipc.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Options {
  unsigned colour = 0xF6F8FC;
  int tolerance = 2;
  long pixels = 20000;
  int intervalMs = 5;
  double timeoutSeconds = 30;
  double settleSeconds = 0;
  double holdSeconds = 0;
  double quietSeconds = 0;
  std::string hide;
  std::string log;
  std::vector<std::string> command;
};

void Usage() {
  std::fprintf(stderr,
               "usage: first_paint [--colour RRGGBB] [--tolerance N] [--pixels N] [--interval-ms N]\n"
               "                   [--timeout S] [--settle S] [--hold S] [--quiet S] [--hide close|iconify]\n"
               "                   [--log FILE] -- COMMAND [ARGS...]\n");
}

bool ParseArgs(int argc, char** argv, Options& o) {
  int k = 1;
  for (; k < argc; ++k) {
    const std::string a = argv[k];
    if (a == "--") {
      ++k;
      break;
    }
    if (k + 1 >= argc) return false;
    const char* v = argv[++k];
    char* end = nullptr;
    if (a == "--colour") {
      o.colour = static_cast<unsigned>(std::strtoul(v, &end, 16));
      if (std::strlen(v) != 6) return false;
    } else if (a == "--tolerance") {
      o.tolerance = static_cast<int>(std::strtol(v, &end, 10));
    } else if (a == "--pixels") {
      o.pixels = std::strtol(v, &end, 10);
    } else if (a == "--interval-ms") {
      o.intervalMs = static_cast<int>(std::strtol(v, &end, 10));
    } else if (a == "--timeout") {
      o.timeoutSeconds = std::strtod(v, &end);
    } else if (a == "--settle") {
      o.settleSeconds = std::strtod(v, &end);
    } else if (a == "--hold") {
      o.holdSeconds = std::strtod(v, &end);
    } else if (a == "--quiet") {
      o.quietSeconds = std::strtod(v, &end);
    } else if (a == "--log") {
      o.log = v;
      continue;
    } else if (a == "--hide") {
      o.hide = v;
      if (o.hide != "close" && o.hide != "iconify") return false;
      continue;
    } else {
      return false;
    }
    if (!end || *end) return false;
  }
  for (; k < argc; ++k) o.command.push_back(argv[k]);
  return !o.command.empty() && o.tolerance >= 0 && o.pixels > 0 && o.intervalMs >= 0 && o.timeoutSeconds > 0 &&
         o.settleSeconds >= 0 && o.holdSeconds >= 0 && o.quietSeconds >= 0;
}

double Now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void SleepSeconds(double s) {
  if (s <= 0) return;
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(s);
  ts.tv_nsec = static_cast<long>((s - static_cast<double>(ts.tv_sec)) * 1e9);
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// Bit position and width of a channel mask of the visual.
struct Channel {
  int shift = 0;
  int bits = 0;
  explicit Channel(unsigned long mask) {
    if (!mask) return;
    while (!(mask & 1)) {
      mask >>= 1;
      ++shift;
    }
    while (mask & 1) {
      mask >>= 1;
      ++bits;
    }
  }
  int Value(unsigned long pixel) const {
    if (bits == 0) return 0;
    const unsigned long v = (pixel >> shift) & ((1ul << bits) - 1);
    return bits >= 8 ? static_cast<int>(v >> (bits - 8)) : static_cast<int>((v * 255) / ((1ul << bits) - 1));
  }
};

// X errors during the shared-memory set-up mean "use the plain request"; any
// other error is reported by Xlib as usual.
bool g_xError = false;
int RecordXError(Display*, XErrorEvent*) {
  g_xError = true;
  return 0;
}

class ScreenReader {
 public:
  bool Open() {
    display_ = XOpenDisplay(nullptr);
    if (!display_) return false;
    root_ = DefaultRootWindow(display_);
    XWindowAttributes attr{};
    XGetWindowAttributes(display_, root_, &attr);
    width_ = attr.width;
    height_ = attr.height;
    // The program is not to inherit our connection.
    fcntl(ConnectionNumber(display_), F_SETFD, FD_CLOEXEC);
    if (width_ <= 0 || height_ <= 0) return false;
    OpenSharedImage(attr);
    return true;
  }
  ~ScreenReader() {
    if (shm_) {
      XShmDetach(display_, &segment_);
      shmdt(segment_.shmaddr);
      shm_->data = nullptr;
      XDestroyImage(shm_);
    }
    if (display_) XCloseDisplay(display_);
  }
  const char* Method() const { return shm_ ? "shared-memory" : "GetImage"; }

  // The size of the largest window shown on the root (there is no window
  // manager, so the program's frames are its children); empty without one.
  std::string LargestWindow() {
    Window rootOut = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, root_, &rootOut, &parent, &children, &count)) return {};
    long best = 0;
    std::string size;
    for (unsigned k = 0; k < count; ++k) {
      XWindowAttributes attr{};
      if (!XGetWindowAttributes(display_, children[k], &attr) || attr.map_state != IsViewable) continue;
      const long area = static_cast<long>(attr.width) * attr.height;
      if (area > best) {
        best = area;
        size = std::to_string(attr.width) + "x" + std::to_string(attr.height);
      }
    }
    if (children) XFree(children);
    return size;
  }

  // The largest viewable window that the process owns (_NET_WM_PID), searched
  // below the root to the depth at which a window manager's frames hold
  // their clients; 0 when there is none.
  Window LargestWindowOf(pid_t pid) {
    Window best = 0;
    long bestArea = 0;
    FindOwned(root_, pid, 0, best, bestArea);
    return best;
  }

  bool IsOnScreen(Window w) {
    XWindowAttributes attr{};
    return XGetWindowAttributes(display_, w, &attr) && attr.map_state == IsViewable;
  }

  // The window manager's close request (what the close box sends).
  void SendCloseRequest(Window w) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, w, False, NoEventMask, &e);
    XFlush(display_);
  }

  void Iconify(Window w) {
    XIconifyWindow(display_, w, DefaultScreen(display_));
    XFlush(display_);
  }

  // Pixels of the root window's current contents within tolerance of the
  // colour; -1 when the screen could not be read.
  long Count(unsigned colour, int tolerance) {
    XImage* image = nullptr;
    if (shm_) {
      if (!XShmGetImage(display_, root_, shm_, 0, 0, AllPlanes)) return -1;
      image = shm_;
    } else {
      image = XGetImage(display_, root_, 0, 0, static_cast<unsigned>(width_), static_cast<unsigned>(height_), AllPlanes,
                        ZPixmap);
      if (!image) return -1;
    }
    const long n = CountIn(image, colour, tolerance);
    if (image != shm_) XDestroyImage(image);
    return n;
  }

 private:
  // The server's copy of the screen into shared memory costs a fraction of
  // sending it over the socket. The server is single-threaded: every
  // millisecond it spends on our looks is one the measured program waits.
  void OpenSharedImage(const XWindowAttributes& attr) {
    if (!XShmQueryExtension(display_)) return;
    XImage* image = XShmCreateImage(display_, attr.visual, static_cast<unsigned>(attr.depth), ZPixmap, nullptr,
                                    &segment_, static_cast<unsigned>(width_), static_cast<unsigned>(height_));
    if (!image) return;
    segment_.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image->bytes_per_line) * image->height, IPC_CREAT | 0600);
    if (segment_.shmid < 0) {
      XDestroyImage(image);
      return;
    }
    segment_.shmaddr = image->data = static_cast<char*>(shmat(segment_.shmid, nullptr, 0));
    segment_.readOnly = False;
    g_xError = false;
    XErrorHandler previous = XSetErrorHandler(RecordXError);
    const bool attached = segment_.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(display_, &segment_);
    XSync(display_, False);
    XSetErrorHandler(previous);
    // Marked for removal now, so it goes with the last detach whatever happens.
    shmctl(segment_.shmid, IPC_RMID, nullptr);
    if (!attached || g_xError) {
      if (segment_.shmaddr != reinterpret_cast<char*>(-1)) shmdt(segment_.shmaddr);
      image->data = nullptr;
      XDestroyImage(image);
      return;
    }
    shm_ = image;
  }

  void FindOwned(Window w, pid_t pid, int depth, Window& best, long& bestArea) {
    Window rootOut = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, w, &rootOut, &parent, &children, &count)) return;
    const Atom pidAtom = XInternAtom(display_, "_NET_WM_PID", False);
    for (unsigned k = 0; k < count; ++k) {
      Atom type = 0;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* data = nullptr;
      const bool owned = XGetWindowProperty(display_, children[k], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format,
                                            &items, &after, &data) == Success &&
                         data && format == 32 && items == 1 &&
                         *reinterpret_cast<unsigned long*>(data) == static_cast<unsigned long>(pid);
      if (data) XFree(data);
      XWindowAttributes attr{};
      if (owned && XGetWindowAttributes(display_, children[k], &attr) && attr.map_state == IsViewable) {
        const long area = static_cast<long>(attr.width) * attr.height;
        if (area > bestArea) {
          bestArea = area;
          best = children[k];
        }
      }
      if (depth < 2) FindOwned(children[k], pid, depth + 1, best, bestArea);
    }
    if (children) XFree(children);
  }

  static long CountIn(XImage* image, unsigned colour, int tolerance) {
    const int wantR = static_cast<int>((colour >> 16) & 0xFF);
    const int wantG = static_cast<int>((colour >> 8) & 0xFF);
    const int wantB = static_cast<int>(colour & 0xFF);
    auto near = [tolerance](int a, int b) { return std::abs(a - b) <= tolerance; };
    long n = 0;
    if (image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->red_mask == 0xFF0000 &&
        image->green_mask == 0xFF00 && image->blue_mask == 0xFF) {
      // The usual 24-bit TrueColor screen: read the words directly, a
      // per-pixel call would cost more than the look itself.
      for (int y = 0; y < image->height; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(image->data + static_cast<long>(y) * image->bytes_per_line);
        for (int x = 0; x < image->width; ++x) {
          const uint32_t p = row[x];
          if (near(static_cast<int>((p >> 16) & 0xFF), wantR) && near(static_cast<int>((p >> 8) & 0xFF), wantG) &&
              near(static_cast<int>(p & 0xFF), wantB))
            ++n;
        }
      }
      return n;
    }
    const Channel r(image->red_mask), g(image->green_mask), b(image->blue_mask);
    for (int y = 0; y < image->height; ++y)
      for (int x = 0; x < image->width; ++x) {
        const unsigned long p = XGetPixel(image, x, y);
        if (near(r.Value(p), wantR) && near(g.Value(p), wantG) && near(b.Value(p), wantB)) ++n;
      }
    return n;
  }

  Display* display_ = nullptr;
  Window root_ = 0;
  int width_ = 0;
  int height_ = 0;
  XImage* shm_ = nullptr;
  XShmSegmentInfo segment_{};
};

std::string ReadSmallFile(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct ThreadSample {
  std::string name;
  unsigned long long ticks = 0;     // utime + stime
  unsigned long long runNs = 0;     // schedstat: time on a CPU
  unsigned long long switches = 0;  // voluntary + involuntary context switches
};

// Fields of a /proc stat line after the command name, which may hold blanks
// and parentheses: counted from its last ')'. Field 3 is the state.
bool StatTicks(const std::string& text, std::string* name, unsigned long long& ticks) {
  const size_t open = text.find('(');
  const size_t close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  if (name) *name = text.substr(open + 1, close - open - 1);
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int k = 3; k <= 15 && rest >> field; ++k) {
    if (k == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
    if (k == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
  }
  ticks = utime + stime;
  return true;
}

struct ProcessSample {
  double at = 0;
  unsigned long long ticks = 0;  // the whole process, ended threads included
  std::map<int, ThreadSample> threads;
};

ProcessSample SampleProcess(pid_t pid) {
  ProcessSample s;
  s.at = Now();
  const std::string base = "/proc/" + std::to_string(pid);
  StatTicks(ReadSmallFile(base + "/stat"), nullptr, s.ticks);
  DIR* d = opendir((base + "/task").c_str());
  if (!d) return s;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    const std::string task = base + "/task/" + e->d_name;
    ThreadSample t;
    if (!StatTicks(ReadSmallFile(task + "/stat"), &t.name, t.ticks)) continue;
    t.runNs = std::strtoull(ReadSmallFile(task + "/schedstat").c_str(), nullptr, 10);
    std::istringstream status(ReadSmallFile(task + "/status"));
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        t.switches += std::strtoull(line.substr(line.find(':') + 1).c_str(), nullptr, 10);
    s.threads[std::atoi(e->d_name)] = t;
  }
  closedir(d);
  return s;
}

// The CPU time of all threads the two samples have in common or that
// started between them.
unsigned long long RunNsBetween(const ProcessSample& a, const ProcessSample& b) {
  unsigned long long ns = 0;
  for (const auto& [tid, t] : b.threads) {
    const auto it = a.threads.find(tid);
    ns += t.runNs - std::min(it != a.threads.end() ? it->second.runNs : 0ull, t.runNs);
  }
  return ns;
}

// A thread that ended between two looks is gone from the last sample: it
// is kept with its figures of the last look that saw it, so that what it
// did until then is counted.
void KeepEndedThreads(ProcessSample& last, const ProcessSample& earlier) {
  for (const auto& [tid, t] : earlier.threads) last.threads.emplace(tid, t);
}

void PrintIdle(const ProcessSample& a, const ProcessSample& b, size_t ended) {
  const double seconds = b.at - a.at;
  const double hz = static_cast<double>(sysconf(_SC_CLK_TCK));
  const unsigned long long ticks = b.ticks - std::min(a.ticks, b.ticks);
  unsigned long long runNs = 0, switches = 0;
  std::printf("idle_seconds %.3f\n", seconds);
  // Their last half second or so is missing from the figures.
  std::printf("idle_threads_ended %zu\n", ended);
  for (const auto& [tid, t] : b.threads) {
    // A thread that started during the measurement counts from zero.
    ThreadSample before;
    if (auto it = a.threads.find(tid); it != a.threads.end()) before = it->second;
    const unsigned long long ns = t.runNs - std::min(before.runNs, t.runNs);
    const unsigned long long sw = t.switches - std::min(before.switches, t.switches);
    runNs += ns;
    switches += sw;
    std::printf("thread %d %s cpu_ms %.3f wakeups_per_s %.2f\n", tid, t.name.c_str(), static_cast<double>(ns) / 1e6,
                static_cast<double>(sw) / seconds);
  }
  std::printf("idle_threads %zu\n", b.threads.size() - ended);
  std::printf("idle_cpu_ticks %llu\n", ticks);
  // utime + stime comes in clock ticks (10 ms); the scheduler's run time of
  // each thread is exact and shows what a few ticks cannot.
  std::printf("idle_cpu_percent %.4f\n", seconds > 0 ? static_cast<double>(ticks) / hz / seconds * 100 : 0.0);
  std::printf("idle_cpu_percent_exact %.4f\n", seconds > 0 ? static_cast<double>(runNs) / 1e9 / seconds * 100 : 0.0);
  std::printf("idle_wakeups_per_s %.2f\n", seconds > 0 ? static_cast<double>(switches) / seconds : 0.0);
}

void PrintExit(int status, const rusage& usage) {
  std::printf("maxrss_kib %ld\n", usage.ru_maxrss);
  if (WIFEXITED(status))
    std::printf("child_exit code %d\n", WEXITSTATUS(status));
  else if (WIFSIGNALED(status))
    std::printf("child_exit signal %d\n", WTERMSIG(status));
}

// The child's end without waiting; true when it has ended.
bool Reaped(pid_t pid, int& status, rusage& usage) {
  const pid_t r = wait4(pid, &status, WNOHANG, &usage);
  return r == pid;
}

// Waits up to seconds for the child's end, watching it every 10 ms.
bool WaitEnd(pid_t pid, double seconds, int& status, rusage& usage) {
  const double until = Now() + seconds;
  while (Now() < until) {
    if (Reaped(pid, status, usage)) return true;
    SleepSeconds(0.01);
  }
  return Reaped(pid, status, usage);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseArgs(argc, argv, o)) {
    Usage();
    return 1;
  }
  ScreenReader screen;
  if (!screen.Open()) {
    std::fprintf(stderr, "first_paint: cannot open the display \"%s\"\n",
                 std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "");
    return 1;
  }
  const long already = screen.Count(o.colour, o.tolerance);
  if (already < 0 || already >= o.pixels) {
    std::fprintf(stderr, "first_paint: the screen %s before the program started\n",
                 already < 0 ? "cannot be read" : "already shows the colour");
    return 1;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!o.log.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, o.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  }
  std::vector<char*> args;
  for (auto& a : o.command) args.push_back(a.data());
  args.push_back(nullptr);
  std::fflush(stdout);
  pid_t pid = 0;
  const double start = Now();
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    std::fprintf(stderr, "first_paint: cannot start %s: %s\n", args[0], std::strerror(rc));
    return 1;
  }
  std::printf("pid %d\n", static_cast<int>(pid));
  std::fflush(stdout);

  int status = 0;
  rusage usage{};
  bool ended = false;
  double seenAt = -1;
  std::vector<double> looks;  // how long each look at the screen took
  while (Now() - start < o.timeoutSeconds) {
    if (Reaped(pid, status, usage)) {
      ended = true;
      break;
    }
    const double before = Now();
    const long n = screen.Count(o.colour, o.tolerance);
    const double after = Now();
    looks.push_back(after - before);
    if (n >= o.pixels) {
      // The server answered the look somewhere between before and after;
      // after is the conservative end of that span.
      seenAt = after;
      break;
    }
    SleepSeconds(o.intervalMs / 1000.0);
  }
  std::sort(looks.begin(), looks.end());
  if (!looks.empty()) std::printf("look_ms %.2f %s\n", looks[looks.size() / 2] * 1000, screen.Method());

  if (seenAt >= 0) {
    std::printf("first_paint_ms %.1f\n", (seenAt - start) * 1000);
    const std::string window = screen.LargestWindow();
    if (!window.empty()) std::printf("window %s\n", window.c_str());
    std::fflush(stdout);
    if (o.holdSeconds > 0 && !o.hide.empty()) {
      // Off the screen before the settling starts, so that the figures are
      // those of the hidden program.
      const Window w = screen.LargestWindowOf(pid);
      const double hideAt = Now();
      bool hidden = false;
      if (w) {
        if (o.hide == "close")
          screen.SendCloseRequest(w);
        else
          screen.Iconify(w);
        while (!hidden && Now() - hideAt < 10) {
          if (Reaped(pid, status, usage)) {
            ended = true;
            break;
          }
          SleepSeconds(0.02);
          hidden = !screen.IsOnScreen(w);
        }
      }
      if (ended) {
        std::printf("not_hidden the program ended when it was asked to go off the screen\n");
        o.holdSeconds = 0;
      } else if (hidden) {
        std::printf("hidden_ms %.1f\n", (Now() - hideAt) * 1000);
      } else {
        std::printf("not_hidden %s\n", w ? "the window stayed on the screen for 10 s" : "no window of the program");
        std::fflush(stdout);
        o.holdSeconds = 0;
      }
    }
    if (o.holdSeconds > 0) {
      const double settleFrom = Now();
      SleepSeconds(o.settleSeconds);
      ended = Reaped(pid, status, usage);
      if (!ended && o.quietSeconds > 0) {
        // Quiet means under 1 ms of CPU over the last quietSeconds, looked
        // at every half second.
        std::vector<ProcessSample> window{SampleProcess(pid)};
        const double giveUp = Now() + 60;
        bool quiet = false;
        while (!ended && !quiet && Now() < giveUp) {
          SleepSeconds(0.5);
          ended = Reaped(pid, status, usage);
          window.push_back(SampleProcess(pid));
          while (window.size() > 1 && window.back().at - window[1].at >= o.quietSeconds) window.erase(window.begin());
          quiet = window.back().at - window.front().at >= o.quietSeconds &&
                  RunNsBetween(window.front(), window.back()) < 1000000;
        }
        if (!ended && !quiet)
          std::printf("not_quiet the program used 1 ms of CPU or more in every %.1f s for 60 s\n", o.quietSeconds);
      }
      if (!ended) std::printf("settled_s %.1f\n", Now() - settleFrom);
      if (!ended) {
        const ProcessSample a = SampleProcess(pid);
        std::printf("idle_begin\n");
        std::fflush(stdout);
        // Looks at the child only now and then: the probe's own wake-ups are
        // not the child's, but fewer of them disturb less.
        const double until = a.at + o.holdSeconds;
        ProcessSample seen = a;
        while (!ended && Now() < until) {
          SleepSeconds(std::min(0.5, until - Now()));
          ended = Reaped(pid, status, usage);
          if (!ended) {
            ProcessSample now = SampleProcess(pid);
            KeepEndedThreads(now, seen);
            seen = std::move(now);
          }
        }
        if (!ended) {
          ProcessSample b = SampleProcess(pid);
          const size_t before = b.threads.size();
          KeepEndedThreads(b, seen);
          std::printf("idle_end\n");
          PrintIdle(a, b, b.threads.size() - before);
        }
      }
      if (ended) std::printf("not_idle the program ended during the measurement\n");
    }
  } else if (ended) {
    std::printf("not_seen the program ended before the colour was on the screen\n");
  } else {
    std::printf("not_seen the colour was not on the screen after %.1f s\n", o.timeoutSeconds);
  }

  if (!ended) {
    const double termAt = Now();
    kill(pid, SIGTERM);
    if (WaitEnd(pid, 10, status, usage)) {
      std::printf("term_ms %.1f\n", (Now() - termAt) * 1000);
    } else {
      std::printf("term_ms timeout: killed after 10 s\n");
      kill(pid, SIGKILL);
      wait4(pid, &status, 0, &usage);
    }
  }
  PrintExit(status, usage);
  std::fflush(stdout);
  return seenAt >= 0 ? 0 : 2;
}
