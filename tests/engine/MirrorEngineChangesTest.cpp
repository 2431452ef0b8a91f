// Changes the comparison must see and changes that happen under a copy,
// through whole runs of the engine: a same-size edit seconds after the
// backed-up time, a file rewritten while it is copied, a file that grows
// faster than it is copied.
// ctest-label: threaded
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "MirrorEngineTestSupport.h"
#include "engine/Executor.h"
#include "platform/os/Error.h"
#include "platform/os/Files.h"
#include "support/ChangeWhileRead.h"

using namespace kvtest;
using velm::MirrorEngine;
using velm::PairActivity;
using velm::PairStatus;
using velm::RunRecord;
using velm::Schedule;
using velm::SyncMode;

namespace {

std::string Pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = static_cast<char>(x >> 24);
  }
  return s;
}

void SetTime(const std::string& path, time_t sec, long nsec) {
  struct timespec ts[2] = {{sec, nsec}, {sec, nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), ts, 0), 0) << path;
}

struct timespec MTime(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mtim;
}

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  std::vector<kv::os::FolderItem> items;
  if (!kv::os::ListFolder(kv::os::BytesToWide(folder), items)) return {"<unlistable>"};
  for (const auto& it : items) names.push_back(kv::os::WideToBytes(it.name));
  std::sort(names.begin(), names.end());
  return names;
}

// One run of pair 0 on a fresh engine, to its end; its history line.
RunRecord RunToEnd(const velm::MirrorPair& pair, const velm::MirrorOptions& defaults) {
  const std::size_t before = History(defaults, pair).size();
  MirrorEngine engine(FastClock());
  engine.SetPairs({pair}, defaults);
  EXPECT_TRUE(engine.Start());
  EXPECT_TRUE(engine.RunNow(0));
  // A run takes a second or two; the limit only catches one that never ends.
  const bool ended =
      WaitUntil([&] { return History(defaults, pair).size() > before; }, 120s) &&
      WaitForStatus(
          engine, 0,
          [](const PairStatus& s) { return s.activity == PairActivity::Idle && !s.pending && s.queuePos == 0; }, 120s);
  EXPECT_TRUE(ended) << "the run did not end";
  engine.Stop();
  const std::vector<RunRecord> runs = History(defaults, pair);
  return runs.empty() ? RunRecord{} : runs[0];
}

bool HasError(const RunRecord& run, uint32_t code, const std::wstring& path) {
  for (const auto& e : run.errors)
    if (e.code == static_cast<int32_t>(code) && e.path == path) return true;
  return false;
}

// Both sides keep exact times: an edit of the same size 1.7 s after the time
// the backup holds is copied, in every mode.
TEST(MirrorEngineChanges, ASameSizeEditSecondsAfterTheBackupIsCopied) {
  for (const SyncMode mode : {SyncMode::Mirror, SyncMode::Update, SyncMode::TwoWay}) {
    SCOPED_TRACE(static_cast<int>(mode));
    TempDir dir;
    MakeDirs(dir.sub("src"));
    WriteBytes(dir.sub("src/notes.txt"), "draft 1");
    SetTime(dir.sub("src/notes.txt"), 1700000000, 200000000);
    auto defaults = TestDefaults(dir);
    auto pair = MakePair(dir, Schedule::Manual);
    pair.mode = mode;
    ASSERT_EQ(RunToEnd(pair, defaults).failed, 0);
    ASSERT_EQ(ReadBytes(dir.sub("dst/notes.txt")), "draft 1");

    WriteBytes(dir.sub("src/notes.txt"), "draft 2");
    SetTime(dir.sub("src/notes.txt"), 1700000001, 900000000);
    const RunRecord run = RunToEnd(pair, defaults);
    EXPECT_EQ(run.copied, 1);
    EXPECT_EQ(ReadBytes(dir.sub("dst/notes.txt")), "draft 2");
  }
}

// A file rewritten in place during every try of its copy: the run records it
// as changed while it was being copied, copies the other files, keeps the
// target's previous version with its time (nothing records the copy as done,
// also not a two-way run's state), and the next run copies the file.
TEST(MirrorEngineChanges, AFileRewrittenWhileItIsCopiedIsCopiedByTheNextRun) {
  constexpr size_t kSize = 3 * 1024 * 1024;
  for (const SyncMode mode : {SyncMode::Mirror, SyncMode::TwoWay}) {
    SCOPED_TRACE(mode == SyncMode::TwoWay ? "two-way" : "mirror");
    TempDir dir;
    MakeDirs(dir.sub("src"));
    WriteBytes(dir.sub("src/a.txt"), "a");
    WriteBytes(dir.sub("src/big.bin"), Pattern(kSize, 1));
    WriteBytes(dir.sub("src/z.txt"), "z");
    auto defaults = TestDefaults(dir);
    defaults.retryCount = 2;
    auto pair = MakePair(dir, Schedule::Manual);
    pair.mode = mode;
    ASSERT_EQ(RunToEnd(pair, defaults).failed, 0);
    const struct timespec backedUp = MTime(dir.sub("dst/big.bin"));

    WriteBytes(dir.sub("src/big.bin"), Pattern(kSize, 2));
    WriteBytes(dir.sub("src/z.txt"), "zz");
    RunRecord run;
    {
      ChangeWhileRead writer(L"src/big.bin",
                             [&](int read) { RewriteInPlace(dir.sub("src/big.bin"), Pattern(kSize, 10 + read)); });
      run = RunToEnd(pair, defaults);
    }
    EXPECT_EQ(run.failed, 1);
    EXPECT_EQ(run.retries, 2);
    EXPECT_TRUE(HasError(run, kv::os::kErrFileChanged, L"big.bin"));
    EXPECT_EQ(ReadBytes(dir.sub("dst/z.txt")), "zz");
    EXPECT_TRUE(ReadBytes(dir.sub("dst/big.bin")) == Pattern(kSize, 1)) << "the previous version is gone";
    EXPECT_EQ(MTime(dir.sub("dst/big.bin")).tv_sec, backedUp.tv_sec);
    EXPECT_EQ(MTime(dir.sub("dst/big.bin")).tv_nsec, backedUp.tv_nsec);
    EXPECT_EQ(Names(dir.sub("dst")), (std::vector<std::string>{"a.txt", "big.bin", "z.txt"}));

    const std::string now = ReadBytes(dir.sub("src/big.bin"));
    const RunRecord next = RunToEnd(pair, defaults);
    EXPECT_EQ(next.failed, 0);
    EXPECT_EQ(next.copied, 1);
    EXPECT_TRUE(ReadBytes(dir.sub("dst/big.bin")) == now) << "the next run did not copy the file as it is";
    EXPECT_TRUE(ReadBytes(dir.sub("src/big.bin")) == now) << "the source lost its version";
  }
}

// A log that grows at every chunk read from it: its copy reads no more than
// it held when opened and is not put in place, the run ends, and the files
// after it are backed up in the same run.
TEST(MirrorEngineChanges, AGrowingFileHoldsUpNoOtherFile) {
  TempDir dir;
  MakeDirs(dir.sub("src/sub"));
  WriteBytes(dir.sub("src/a.log"), Pattern(1024 * 1024, 1));
  WriteBytes(dir.sub("src/b.txt"), "b");
  WriteBytes(dir.sub("src/c.txt"), "c");
  WriteBytes(dir.sub("src/sub/d.txt"), "d");
  auto defaults = TestDefaults(dir);
  defaults.retryCount = 2;
  auto pair = MakePair(dir, Schedule::Manual);
  RunRecord run;
  {
    // Capped so that a copy that followed the growth would still end.
    ChangeWhileRead writer(L"src/a.log", [&](int read) {
      if (read <= 64) Append(dir.sub("src/a.log"), Pattern(1024 * 1024, 100 + read));
    });
    run = RunToEnd(pair, defaults);
  }
  EXPECT_TRUE(HasError(run, kv::os::kErrFileChanged, L"a.log"));
  EXPECT_EQ(run.failed, 1);
  EXPECT_EQ(run.copied, 3);
  EXPECT_EQ(ReadBytes(dir.sub("dst/b.txt")), "b");
  EXPECT_EQ(ReadBytes(dir.sub("dst/c.txt")), "c");
  EXPECT_EQ(ReadBytes(dir.sub("dst/sub/d.txt")), "d");
  EXPECT_EQ(Names(dir.sub("dst")), (std::vector<std::string>{"b.txt", "c.txt", "sub"}));
  // Once it stops growing, it is copied.
  const RunRecord next = RunToEnd(pair, defaults);
  EXPECT_EQ(next.failed, 0);
  EXPECT_TRUE(ReadBytes(dir.sub("dst/a.log")) == ReadBytes(dir.sub("src/a.log")));
}

}  // namespace
