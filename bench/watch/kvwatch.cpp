// Watches a folder tree the way the engine does, stays idle for the given
// seconds and ends. Kelvaro's side of the arming benchmark, the counterpart
// of `inotifywait -r -t SECONDS`.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "engine/DirWatcher.h"
#include "platform/os/Encoding.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kvwatch FOLDER SECONDS\n");
    return 2;
  }
  velm::DirWatcher watcher;
  bool failed = false;
  if (!watcher.Start(kv::os::BytesToWide(argv[1]), [&failed](const velm::FsEvent& e) {
        if (e.kind == velm::FsEventKind::Error) failed = true;
      })) {
    std::fprintf(stderr, "kvwatch: cannot watch %s\n", argv[1]);
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(std::atof(argv[2])));
  watcher.Stop();
  if (failed) {
    std::fprintf(stderr, "kvwatch: watching failed\n");
    return 1;
  }
  return 0;
}
