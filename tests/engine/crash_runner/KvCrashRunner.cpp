// Runs one backup through the engine and exits; the crash test kills it at
// random moments. Usage: kv_crash_runner SRC DST STATE_FOLDER MODE
// (MODE: mirror or twoway). Exit code 0 when the run ended without error.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "engine/MirrorEngine.h"
#include "platform/os/Encoding.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s SRC DST STATE_FOLDER mirror|twoway\n", argv[0]);
    return 2;
  }
  velm::MirrorOptions defaults;
  defaults.stateFolder = kv::os::BytesToWide(argv[3]);
  defaults.retryCount = 0;
  defaults.retryWaitMs = 0;
  velm::MirrorPair pair;
  pair.src = kv::os::BytesToWide(argv[1]);
  pair.dst = kv::os::BytesToWide(argv[2]);
  pair.run = velm::Schedule::Manual;
  pair.mode = std::string(argv[4]) == "twoway" ? velm::SyncMode::TwoWay : velm::SyncMode::Mirror;
  pair.deleteMode = velm::DeleteMode::Versions;
  pair.deleteExtra = true;

  velm::EngineClock clock;
  clock.quietMs = 50;
  clock.timerLookMs = 50;
  velm::MirrorEngine engine(clock);
  engine.SetPairs({pair}, defaults);
  if (!engine.Start() || !engine.RunNow(0)) return 3;
  for (;;) {
    const velm::PairStatus s = engine.GetStatus()[0];
    if (s.lastEndMs > 0 && !s.pending && s.queuePos == 0 &&
        (s.activity == velm::PairActivity::Idle || s.activity == velm::PairActivity::ErrorWait)) {
      engine.Stop();
      return s.errorCode == 0 ? 0 : 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}
