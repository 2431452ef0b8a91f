// Changes the comparison must see, through whole runs of the engine: a
// same-size edit seconds after the backed-up time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "MirrorEngineTestSupport.h"

using namespace kvtest;
using velm::MirrorEngine;
using velm::PairActivity;
using velm::PairStatus;
using velm::RunRecord;
using velm::Schedule;
using velm::SyncMode;

namespace {

void SetTime(const std::string& path, time_t sec, long nsec) {
  struct timespec ts[2] = {{sec, nsec}, {sec, nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), ts, 0), 0) << path;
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

}  // namespace
