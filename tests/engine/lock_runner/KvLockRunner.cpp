// A backup run, or a plain holder of a backup's run lock, in a process of its
// own, for the tests of runs in two processes at once.
//   kv_lock_runner run SRC DST STATE_FOLDER mirror|twoway WAIT_MS [GATE]
//     runs the backup once; exit 0 when it ended without error, 4 when it
//     was skipped because another process held the lock for WAIT_MS, 1 for
//     any other error. With GATE (a path) the process, once ready, writes
//     GATE.ready.PID and asks for the run as soon as GATE exists, so that two
//     processes ask at once however long each took to get ready.
//   kv_lock_runner hold SRC DST STATE_FOLDER
//     takes the backup's run lock, writes "locked" to stdout and sleeps
//     until it is killed.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "engine/MirrorEngine.h"
#include "engine/RunLock.h"
#include "platform/os/Clock.h"
#include "platform/os/Encoding.h"

namespace {

velm::MirrorPair MakePair(const char* src, const char* dst, bool twoWay) {
  velm::MirrorPair pair;
  pair.src = kv::os::BytesToWide(src);
  pair.dst = kv::os::BytesToWide(dst);
  pair.run = velm::Schedule::Manual;
  pair.mode = twoWay ? velm::SyncMode::TwoWay : velm::SyncMode::Mirror;
  pair.deleteMode = velm::DeleteMode::Versions;
  pair.deleteExtra = true;
  return pair;
}

int Hold(const char* src, const char* dst, const char* state) {
  velm::BackupRunLock lock;
  if (lock.Acquire(kv::os::BytesToWide(state), MakePair(src, dst, false), 0, nullptr) != velm::RunLockResult::Locked)
    return 3;
  std::printf("locked\n");
  std::fflush(stdout);
  for (;;) ::pause();
}

int Run(const char* src, const char* dst, const char* state, bool twoWay, std::uint64_t waitMs,
        const std::string& gate) {
  velm::MirrorOptions defaults;
  defaults.stateFolder = kv::os::BytesToWide(state);
  defaults.retryCount = 0;
  defaults.retryWaitMs = 0;
  velm::EngineClock clock;
  clock.quietMs = 50;
  clock.timerLookMs = 50;
  clock.runLockWaitMs = waitMs;
  velm::MirrorEngine engine(clock);
  engine.SetPairs({MakePair(src, dst, twoWay)}, defaults);
  if (!engine.Start()) return 3;
  if (!gate.empty()) {
    if (FILE* ready = std::fopen((gate + ".ready." + std::to_string(::getpid())).c_str(), "w")) std::fclose(ready);
    while (::access(gate.c_str(), F_OK) != 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  if (!engine.RunNow(0)) return 3;
  for (;;) {
    const velm::PairStatus s = engine.GetStatus()[0];
    if (s.activity == velm::PairActivity::ErrorWait) {
      engine.Stop();
      return s.errorCode == velm::kRunBusyError ? 4 : 1;
    }
    if (s.lastEndMs > 0 && !s.pending && s.queuePos == 0 && s.activity == velm::PairActivity::Idle) {
      engine.Stop();
      return s.errorCode == 0 ? 0 : 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string verb = argc > 1 ? argv[1] : "";
  if (verb == "hold" && argc == 5) return Hold(argv[2], argv[3], argv[4]);
  if (verb == "run" && (argc == 7 || argc == 8))
    return Run(argv[2], argv[3], argv[4], std::string(argv[5]) == "twoway", std::strtoull(argv[6], nullptr, 10),
               argc == 8 ? std::string(argv[7]) : std::string());
  std::fprintf(stderr, "usage: %s run SRC DST STATE mirror|twoway WAIT_MS [GATE] | hold SRC DST STATE\n", argv[0]);
  return 2;
}
