// Packs SRC into the archive ARCHIVE.zip at LEVEL the way a ZIP backup run
// does. Used by the benchmark as Kelvaro's side.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/ZipBackup.h"
#include "platform/os/Encoding.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: kvzip SRC ARCHIVE.zip LEVEL\n");
    return 2;
  }
  velm::MirrorPair pair;
  pair.src = kv::os::BytesToWide(argv[1]);
  pair.dst = kv::os::BytesToWide(argv[2]);
  pair.archiveToZip = true;
  pair.zipLevel = std::atoi(argv[3]);
  velm::MirrorOptions options;
  options.retryCount = 0;
  velm::RunStats stats;
  std::wstring side;
  if (!velm::RunZipBackup(pair, options, nullptr, nullptr, &stats, &side)) {
    std::fprintf(stderr, "kvzip: failed (%ls)\n", side.c_str());
    return 1;
  }
  std::printf("packed %d failed %d bytes %llu\n", stats.copied, stats.failed,
              static_cast<unsigned long long>(stats.bytesCopied));
  if (stats.failed != 0) {
    std::fprintf(stderr, "kvzip: %d errors, first %d at %ls\n", stats.failed, stats.firstErrorCode,
                 stats.firstErrorPath.c_str());
    return 1;
  }
  return 0;
}
