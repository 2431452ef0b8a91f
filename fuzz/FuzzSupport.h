#pragma once
// Shared pieces of the fuzz targets: a scratch folder per process for the
// parsers that read files, and a check that stops the fuzzer with a message
// (a broken invariant is a finding, like a crash).
#include <ftw.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/os/Encoding.h"

namespace kvfuzz {

#define KVFUZZ_CHECK(cond)                                                                \
  do {                                                                                    \
    if (!(cond)) {                                                                        \
      std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
      std::abort();                                                                       \
    }                                                                                     \
  } while (0)

// KVFUZZ_VERBOSE=1 makes the targets say what each input came to, for
// checking that the seeds reach what they are meant to.
inline bool Verbose() {
  static const bool verbose = std::getenv("KVFUZZ_VERBOSE") != nullptr;
  return verbose;
}

inline int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

// One folder per process, below $TMPDIR (or /tmp), removed when the process ends.
inline const std::string& ScratchFolder() {
  static const std::string folder = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/kvfuzz.XXXXXX";
    if (!::mkdtemp(templ.data())) {
      std::perror("mkdtemp");
      std::abort();
    }
    static std::string copy;
    copy = templ;
    std::atexit([] { ::nftw(copy.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS); });
    return templ;
  }();
  return folder;
}

inline std::wstring ScratchPath(std::string_view name) {
  return kv::os::BytesToWide(ScratchFolder() + "/" + std::string(name));
}

// Writes bytes to path, replacing the file; aborts when that fails, since
// the target would then test nothing.
inline void WriteFileBytes(const std::wstring& path, const uint8_t* data, size_t size) {
  const std::string p = kv::os::WideToBytes(path);
  FILE* f = std::fopen(p.c_str(), "wb");
  KVFUZZ_CHECK(f != nullptr);
  KVFUZZ_CHECK(size == 0 || std::fwrite(data, 1, size, f) == size);
  KVFUZZ_CHECK(std::fclose(f) == 0);
}

}  // namespace kvfuzz
