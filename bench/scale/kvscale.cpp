// Runs one backup of SRC into DST through the whole engine (scheduler
// thread, planner, executor, deletion guard, history), the way the service
// runs a manual backup, and exits when that run has been published. Used by
// the scale benchmark as Kelvaro's side.
//   kvscale [-t THREADS] [-x PATTERNS] SRC DST WORK [HELD]
// WORK holds the engine's state folder and XDG folders. With HELD the run
// must end with exactly HELD deletions held by the guard; without it the run
// must end without errors and without a tripped guard. PATTERNS is the
// backup's exclude text. THREADS sets the listing threads of the walk (1:
// the walk lists every folder itself; "max": the most the engine chooses by
// itself; up to 8), whatever the disks and cores.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "engine/ListingPrefetch.h"
#include "engine/MirrorEngine.h"
#include "platform/os/Encoding.h"

int main(int argc, char** argv) {
  const char* excludes = nullptr;
  while (argc > 2 && (std::string(argv[1]) == "-x" || std::string(argv[1]) == "-t")) {
    if (argv[1][1] == 'x')
      excludes = argv[2];
    else
      velm::OverrideListingThreads(std::string(argv[2]) == "max"
                                       ? velm::kAutoListingThreads
                                       : static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)));
    argv += 2;
    argc -= 2;
  }
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: kvscale [-t THREADS] [-x PATTERNS] SRC DST WORK [HELD]\n");
    return 2;
  }
  const std::string work = argv[3];
  // Keep the engine's files out of the user's folders.
  ::setenv("XDG_STATE_HOME", (work + "/xdg-state").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (work + "/xdg-config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (work + "/xdg-data").c_str(), 1);
  const bool expectHeld = argc == 5;
  const unsigned long long held = expectHeld ? std::strtoull(argv[4], nullptr, 10) : 0;

  velm::MirrorOptions defaults;  // permanent deletion, like rsync --delete
  defaults.deleteExtra = true;
  defaults.deleteMode = velm::DeleteMode::Permanent;
  // rsync runs at normal priority; so does a Full-speed backup.
  defaults.speed = velm::Speed::Full;
  defaults.stateFolder = kv::os::BytesToWide(work + "/state");

  velm::MirrorPair pair;
  pair.src = kv::os::BytesToWide(argv[1]);
  pair.dst = kv::os::BytesToWide(argv[2]);
  pair.run = velm::Schedule::Manual;
  if (excludes) pair.excludes = kv::os::BytesToWide(excludes);

  velm::MirrorEngine engine;
  engine.SetPairs({pair}, defaults);
  if (!engine.Start() || !engine.RunNow(0)) {
    std::fprintf(stderr, "kvscale: the engine did not start the backup\n");
    return 1;
  }
  velm::PairStatus st;
  for (;;) {
    st = engine.GetStatus()[0];
    if (st.lastEndMs != 0 && st.activity == velm::PairActivity::Idle && !st.pending) break;
    if (st.activity == velm::PairActivity::ErrorWait) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  engine.Stop();
  std::printf("copied %d deleted %d failed %d bytes %llu guard %d held %llu\n", st.copied, st.deleted, st.failed,
              static_cast<unsigned long long>(st.bytesCopied), st.guardTripped ? 1 : 0,
              static_cast<unsigned long long>(st.guardCount));
  if (st.activity == velm::PairActivity::ErrorWait || st.failed != 0 || st.errorCode != 0) {
    std::fprintf(stderr, "kvscale: run failed: %d errors, code %d at %ls\n", st.failed, st.errorCode,
                 st.errorPath.c_str());
    return 1;
  }
  if (expectHeld ? (!st.guardTripped || st.guardCount != held || st.deleted != 0) : st.guardTripped) {
    std::fprintf(stderr, "kvscale: guard %d with %llu held, expected %llu\n", st.guardTripped ? 1 : 0,
                 static_cast<unsigned long long>(st.guardCount), held);
    return 1;
  }
  return 0;
}
