// The engine at rest: 20 continuously watched backups on trees of 1,000
// folders each (BENCH_SCALE=small: 100 folders, 3 s). Measures the time to
// arm every watch (MirrorEngine::Start arms them before it returns), then,
// after the first runs are done, the CPU time the process uses and the
// wake-ups of its threads (context switches) over 30 idle seconds. There is
// no peer that watches folders like this, so no ratio is printed.
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchUtil.h"
#include "engine/MirrorEngine.h"
#include "platform/os/Encoding.h"

using namespace kvbench;

namespace {

constexpr int kBackups = 20;

// utime + stime of the process, in clock ticks (/proc/self/stat fields 14, 15).
unsigned long long CpuTicks() {
  std::ifstream in("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name may hold blanks; the fields after it are counted from its ')'.
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int k = 3; k <= 15 && rest >> field; ++k) {
    if (k == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
    if (k == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
  }
  return utime + stime;
}

double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Context switches of every thread but the calling one, and how many threads.
struct Switches {
  unsigned long long total = 0;
  int threads = 0;
};

Switches ThreadSwitches() {
  Switches out;
  const std::string self = std::to_string(gettid());
  DIR* d = opendir("/proc/self/task");
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.' || self == e->d_name) continue;
    std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/status");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        out.total += std::strtoull(line.substr(line.find(':') + 1).c_str(), nullptr, 10);
    }
    ++out.threads;
  }
  closedir(d);
  return out;
}

void MakeTree(const std::string& root, int folders) {
  const int top = folders >= 100 ? folders / 100 : 1;
  const int perTop = folders / top;
  Rng rng(7);
  for (int k = 0; k < top; ++k) {
    const std::string t = root + "/t" + std::to_string(k);
    MakeDirs(t);
    WriteFileOfSize(t + "/a.dat", 100, rng);
    for (int j = 1; j < perTop; ++j) MakeDirs(t + "/s" + std::to_string(j));
  }
}

}  // namespace

int main() {
  const bool small = SmallScale();
  const int folders = small ? 100 : 1000;
  const int idleSeconds = small ? 3 : 30;
  const std::string work = MakeTempDirIn(BenchDataDir(), "idle-run");
  ::setenv("XDG_STATE_HOME", (work + "/xdg-state").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (work + "/xdg-config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (work + "/xdg-data").c_str(), 1);

  std::vector<velm::MirrorPair> pairs;
  for (int b = 0; b < kBackups; ++b) {
    const std::string src = work + "/src" + std::to_string(b);
    MakeTree(src, folders);
    velm::MirrorPair p;
    p.src = kv::os::BytesToWide(src);
    p.dst = kv::os::BytesToWide(work + "/dst" + std::to_string(b));
    p.run = velm::Schedule::Continuous;
    pairs.push_back(p);
  }
  velm::MirrorOptions defaults;
  defaults.stateFolder = kv::os::BytesToWide(work + "/state");

  int result = 0;
  {
    velm::MirrorEngine engine;  // the program's own clock and time constants
    engine.SetPairs(pairs, defaults);
    const auto t0 = std::chrono::steady_clock::now();
    if (!engine.Start()) {
      std::fprintf(stderr, "idle: the engine did not start\n");
      return 1;
    }
    const double armSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

    // The first full runs, then rest.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
      auto st = engine.GetStatus();
      bool done = true;
      for (const auto& s : st) {
        if (s.activity == velm::PairActivity::ErrorWait) {
          std::fprintf(stderr, "idle: a backup failed with code %d\n", s.errorCode);
          return 1;
        }
        done = done && s.synced && s.activity == velm::PairActivity::Idle && !s.pending && !s.polling;
      }
      if (done) break;
      if (std::chrono::steady_clock::now() > limit) {
        std::fprintf(stderr, "idle: the first runs did not finish\n");
        return 1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Let the last run's files settle before measuring.
    std::this_thread::sleep_for(std::chrono::seconds(small ? 1 : 3));

    // The window holds nothing but the sleep: this thread's own reading of
    // /proc stays outside it.
    const Switches sw0 = ThreadSwitches();
    const unsigned long long ticks0 = CpuTicks();
    const double cpu0 = CpuSeconds();
    const auto w0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    const double cpu1 = CpuSeconds();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    const unsigned long long ticks1 = CpuTicks();
    const Switches sw1 = ThreadSwitches();

    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    const double statPercent = static_cast<double>(ticks1 - ticks0) / tick / wall * 100.0;
    const double precisePercent = (cpu1 - cpu0) / wall * 100.0;
    std::printf("idle: %d watched backups of %d folders each, armed in %.3f s (%.2f ms per backup)\n", kBackups,
                folders, armSeconds, armSeconds * 1000.0 / kBackups);
    std::printf(
        "idle: over %.1f s idle: cpu %.4f %% of one core (/proc/self/stat: %llu ticks, %.3f %%), "
        "%llu wake-ups in %d engine threads\n",
        wall, precisePercent, ticks1 - ticks0, statPercent, sw1.total - sw0.total, sw1.threads);
    std::printf("idle cpu-percent %.4f\nidle wakeups %llu\nidle arm-seconds %.3f\n", precisePercent,
                sw1.total - sw0.total, armSeconds);
    engine.Stop();
  }
  RemoveTree(work);
  return result;
}
