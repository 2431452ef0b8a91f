#pragma once
// Shared pieces of the executor tests: two roots in a temporary folder, the
// operations they run, and a child process for scenarios that must start
// from a fresh process (GIO's cached home folder, the shadow-copy helper).
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "engine/Executor.h"
#include "engine/MirrorOp.h"
#include "engine/MirrorOptions.h"
#include "engine/RunControl.h"
#include "platform/os/Encoding.h"
#include "platform/os/Files.h"
#include "support/TempDir.h"

namespace exectest {

inline std::wstring W(const std::string& s) { return kv::os::BytesToWide(s); }

// Deterministic bytes that differ with the seed.
inline std::string Pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = static_cast<char>(x >> 24);
  }
  return s;
}

inline std::vector<std::string> Names(const std::string& folder) {
  std::vector<kv::os::FolderItem> items;
  std::vector<std::string> names;
  if (!kv::os::ListFolder(W(folder), items)) return {"<unlistable>"};
  for (const auto& it : items) names.push_back(kv::os::WideToBytes(it.name));
  std::sort(names.begin(), names.end());
  return names;
}

inline struct stat Lstat(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

inline velm::MirrorOp FileOp(velm::MirrorOpKind kind, const std::wstring& path, uint64_t size = 0) {
  velm::MirrorOp op;
  op.kind = kind;
  op.path = path;
  op.size = size;
  return op;
}

inline velm::MirrorOp DirOp(velm::MirrorOpKind kind, const std::wstring& path) {
  velm::MirrorOp op = FileOp(kind, path);
  op.isDir = true;
  return op;
}

// A source root "src" and a target root "dst" in a temporary folder.
class Roots : public ::testing::Test {
 protected:
  Roots() {
    kvtest::MakeDirs(dir_.sub("src"));
    kvtest::MakeDirs(dir_.sub("dst"));
    options_.deleteExtra = true;
    options_.retryWaitMs = 10;
  }

  std::string S(const std::string& rel) const { return dir_.sub("src/" + rel); }
  std::string D(const std::string& rel) const { return dir_.sub("dst/" + rel); }
  std::wstring SrcRoot() const { return dir_.wsub(L"src"); }
  std::wstring DstRoot() const { return dir_.wsub(L"dst"); }

  // With batchCopies set, the copy's group is put in place at once, so that
  // its outcome is there to look at.
  bool Exec(velm::MirrorOp& op, velm::RunControl* control = nullptr, velm::VssSession* session = nullptr) {
    const bool go = velm::ExecuteStableOp(SrcRoot(), DstRoot(), op, options_, control, stats_, pipeline_, session);
    if (pipeline_.batchCopies) velm::CommitCopies(stats_, pipeline_);
    return go;
  }
  bool Exec(velm::MirrorOp&& op, velm::RunControl* control = nullptr) { return Exec(op, control); }

  kvtest::TempDir dir_;
  velm::MirrorOptions options_;
  velm::RunStats stats_;
  velm::CopyPipeline pipeline_;
};

// Runs scenario in a child process; its failures travel back on stderr.
// Everything the scenario creates must be gone when it returns (the child
// ends without running destructors of the enclosing test).
inline void InChildProcess(const std::function<void()>& scenario) {
  EXPECT_EXIT(
      {
        ::testing::TestPartResultArray results;
        {
          ::testing::ScopedFakeTestPartResultReporter reporter(
              ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
          scenario();
        }
        int failed = 0;
        for (int i = 0; i < results.size(); ++i) {
          const ::testing::TestPartResult& r = results.GetTestPartResult(i);
          if (!r.failed()) continue;
          ++failed;
          std::fprintf(stderr, "%s:%d: %s\n", r.file_name() ? r.file_name() : "?", r.line_number(), r.message());
        }
        std::fflush(stderr);
        ::_exit(failed != 0 ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace exectest
