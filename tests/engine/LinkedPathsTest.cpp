// Links and whole runs of the engine: a folder swapped for a link to another
// place while the run copies it is never followed, on the source side
// (nothing from outside the source reaches the target) and on the target
// side (nothing is written outside the target); each such file is an error
// of the run. A root that is itself a link is backed up, the links below it
// still are not followed, and the empty-source guard judges the folder it
// leads to.
// ctest-label: threaded
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "MirrorEngineTestSupport.h"
#include "TreeCheck.h"
#include "engine/PairValidation.h"
#include "engine/PathResolve.h"
#include "platform/os/Error.h"
#include "platform/os/FaultInjection.h"

namespace fs = std::filesystem;
using namespace kvtest;
using velm::MirrorEngine;
using velm::PairActivity;
using velm::PairStatus;
using velm::Schedule;

namespace {

constexpr int kFiles = 30;

std::string Name(int i) { return "f" + std::to_string(i) + ".txt"; }

PairStatus RunOnce(const velm::MirrorPair& pair, const velm::MirrorOptions& defaults) {
  MirrorEngine engine(FastClock());
  engine.SetPairs({pair}, defaults);
  EXPECT_TRUE(engine.Start());
  const std::size_t before = History(defaults, pair).size();
  EXPECT_TRUE(engine.RunNow(0));
  // One generous limit that only ends a hung run.
  EXPECT_TRUE(WaitUntil(
      [&] {
        const PairStatus s = engine.GetStatus()[0];
        return (History(defaults, pair).size() > before || s.guardTripped) && s.activity != PairActivity::Scanning &&
               s.activity != PairActivity::Copying;
      },
      90s));
  PairStatus st = engine.GetStatus()[0];
  engine.Stop();
  return st;
}

int Count(const std::vector<velm::RunError>& errors, uint32_t code) {
  int n = 0;
  for (const auto& e : errors) n += e.code == static_cast<int32_t>(code) ? 1 : 0;
  return n;
}

// At the first operation of the given kind on a path holding `inside`, the
// folder `folder` is renamed and a link to `outside` takes its name, as a
// user (or an attacker) could do while the run goes on. The swap is done with
// plain system calls: the observer must not call into the layer.
class SwapOnFirst {
 public:
  SwapOnFirst(kv::os::FaultOp op, std::wstring inside, std::string folder, std::string outside)
      : op_(op), inside_(std::move(inside)), folder_(std::move(folder)), outside_(std::move(outside)) {
    kv::os::SetFaultObserver([this](kv::os::FaultOp op, std::wstring_view path, std::wstring_view, bool) {
      if (op != op_ || path.find(inside_) == std::wstring_view::npos || swapped_.exchange(true)) return;
      ok_ = ::rename(folder_.c_str(), (folder_ + ".moved").c_str()) == 0 &&
            ::symlink(outside_.c_str(), folder_.c_str()) == 0;
    });
  }
  bool Swapped() const { return swapped_ && ok_; }

 private:
  kv::os::FaultScope scope_;
  kv::os::FaultOp op_;
  std::wstring inside_;
  std::string folder_;
  std::string outside_;
  std::atomic<bool> swapped_{false};
  std::atomic<bool> ok_{false};
};

TEST(LinkedPaths, ASourceFolderSwappedForALinkDuringTheCopyIsNotFollowed) {
  TempDir dir;
  MakeDirs(dir.sub("src/sub"));
  MakeDirs(dir.sub("outside"));
  for (int i = 0; i < kFiles; ++i) {
    WriteBytes(dir.sub("src/sub/" + Name(i)), "inside " + std::to_string(i));
    WriteBytes(dir.sub("outside/" + Name(i)), "OUTSIDE");
  }
  auto defaults = TestDefaults(dir);
  auto pair = MakePair(dir, Schedule::Manual);
  PairStatus st;
  {
    SwapOnFirst swap(kv::os::FaultOp::Open, L"/src/sub/", dir.sub("src/sub"), dir.sub("outside"));
    st = RunOnce(pair, defaults);
    ASSERT_TRUE(swap.Swapped());
  }
  for (int i = 0; i < kFiles; ++i) {
    const std::string copy = dir.sub("dst/sub/" + Name(i));
    if (Exists(copy)) {
      EXPECT_EQ(ReadBytes(copy), "inside " + std::to_string(i)) << "read through the link";
    }
  }
  const auto runs = History(defaults, pair);
  ASSERT_FALSE(runs.empty());
  EXPECT_EQ(runs[0].failed, kFiles);
  EXPECT_EQ(Count(runs[0].errors, kv::os::kErrChangedDuringRun), static_cast<int>(runs[0].errors.size()));
  EXPECT_EQ(st.lastRunFailed, kFiles);
  EXPECT_EQ(st.errorCode, static_cast<int32_t>(kv::os::kErrChangedDuringRun));
}

TEST(LinkedPaths, ATargetFolderSwappedForALinkDuringTheCopyIsNotWrittenThrough) {
  TempDir dir;
  MakeDirs(dir.sub("src/sub"));
  MakeDirs(dir.sub("elsewhere"));
  for (int i = 0; i < kFiles; ++i) {
    WriteBytes(dir.sub("src/sub/" + Name(i)), "old");
    WriteBytes(dir.sub("elsewhere/" + Name(i)), "KEEP");
  }
  auto defaults = TestDefaults(dir);
  auto pair = MakePair(dir, Schedule::Manual);
  ASSERT_EQ(RunOnce(pair, defaults).errorCode, 0);
  // Every file changes, so that the next run replaces each one.
  for (int i = 0; i < kFiles; ++i) WriteBytes(dir.sub("src/sub/" + Name(i)), "new content " + std::to_string(i));
  for (int i = 0; i < kFiles; ++i) {
    struct timespec later[2] = {{0, UTIME_OMIT}, {time(nullptr) + 60, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, dir.sub("src/sub/" + Name(i)).c_str(), later, 0), 0);
  }
  const Tree elsewhere = Snapshot(dir.sub("elsewhere"));
  PairStatus st;
  {
    SwapOnFirst swap(kv::os::FaultOp::Open, L"/dst/sub/", dir.sub("dst/sub"), dir.sub("elsewhere"));
    st = RunOnce(pair, defaults);
    ASSERT_TRUE(swap.Swapped());
  }
  EXPECT_EQ(DiffTrees(Snapshot(dir.sub("elsewhere")), elsewhere), "") << "written through the link";
  const auto runs = History(defaults, pair);
  ASSERT_FALSE(runs.empty());
  EXPECT_EQ(runs[0].failed, kFiles);
  EXPECT_GT(Count(runs[0].errors, kv::os::kErrChangedDuringRun), 0);
  EXPECT_EQ(st.lastRunFailed, kFiles);
}

TEST(LinkedPaths, ARootThatIsALinkIsBackedUpAndTheLinksBelowItAreNotFollowed) {
  TempDir dir;
  MakeDirs(dir.sub("disk/docs/sub"));
  MakeDirs(dir.sub("outside"));
  WriteBytes(dir.sub("disk/docs/a.txt"), "a");
  WriteBytes(dir.sub("disk/docs/sub/b.txt"), "b");
  WriteBytes(dir.sub("outside/secret.txt"), "OUTSIDE");
  ASSERT_EQ(::symlink(dir.sub("outside").c_str(), dir.sub("disk/docs/link").c_str()), 0);
  ASSERT_EQ(::symlink(dir.sub("disk/docs").c_str(), dir.sub("Dokumente").c_str()), 0);
  MakeDirs(dir.sub("drive/backup"));
  ASSERT_EQ(::symlink(dir.sub("drive/backup").c_str(), dir.sub("target").c_str()), 0);
  auto defaults = TestDefaults(dir);
  auto pair = MakePair(dir, Schedule::Manual, L"Dokumente", L"target");

  const velm::MirrorOptions effective = velm::EffectiveOptions(defaults, pair);
  EXPECT_EQ(velm::ValidatePair(effective, pair, true), std::vector<velm::PairIssue>{});
  EXPECT_EQ(velm::ResolvePath(pair.src), dir.wsub(L"disk/docs"));

  PairStatus st = RunOnce(pair, defaults);
  EXPECT_EQ(st.errorCode, 0);
  EXPECT_EQ(ReadBytes(dir.sub("drive/backup/a.txt")), "a");
  EXPECT_EQ(ReadBytes(dir.sub("drive/backup/sub/b.txt")), "b");
  EXPECT_FALSE(Exists(dir.sub("drive/backup/link")));
  EXPECT_FALSE(Exists(dir.sub("drive/backup/secret.txt")));
  struct stat lst {};
  ASSERT_EQ(::lstat(dir.sub("target").c_str(), &lst), 0);
  EXPECT_TRUE(S_ISLNK(lst.st_mode)) << "the target's link was replaced";
}

TEST(LinkedPaths, TheEmptySourceGuardJudgesTheFolderARootLinkLeadsTo) {
  TempDir dir;
  MakeDirs(dir.sub("disk/docs"));
  for (int i = 0; i < 5; ++i) WriteBytes(dir.sub("disk/docs/" + Name(i)), "data");
  MakeDirs(dir.sub("empty"));
  ASSERT_EQ(::symlink(dir.sub("disk/docs").c_str(), dir.sub("Dokumente").c_str()), 0);
  auto defaults = TestDefaults(dir);
  auto pair = MakePair(dir, Schedule::Manual, L"Dokumente", L"dst");
  pair.deleteExtra = true;
  pair.deleteMode = velm::DeleteMode::Permanent;
  ASSERT_EQ(RunOnce(pair, defaults).errorCode, 0);
  const Tree full = Snapshot(dir.sub("dst"));
  ASSERT_EQ(full.size(), 5u);

  // The folder the link leads to is emptied: the guard holds the deletions.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(::unlink(dir.sub("disk/docs/" + Name(i)).c_str()), 0);
  PairStatus held = RunOnce(pair, defaults);
  EXPECT_TRUE(held.guardTripped);
  EXPECT_EQ(held.guardReason, velm::GuardReason::EmptySide);
  EXPECT_EQ(DiffTrees(Snapshot(dir.sub("dst")), full), "") << "the target was emptied";

  // The link now leads to another, empty folder (the disk it named is not
  // there): that folder is judged, and the target keeps its files.
  ASSERT_EQ(::unlink(dir.sub("Dokumente").c_str()), 0);
  ASSERT_EQ(::symlink(dir.sub("empty").c_str(), dir.sub("Dokumente").c_str()), 0);
  held = RunOnce(pair, defaults);
  EXPECT_TRUE(held.guardTripped || held.errorCode != 0) << "the run went ahead on an empty source";
  EXPECT_EQ(DiffTrees(Snapshot(dir.sub("dst")), full), "") << "the target was emptied";
}

}  // namespace
