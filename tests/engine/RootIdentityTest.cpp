// A backup's roots are folders, not paths: a drive swapped in at the same
// mount point, a two-way state of another backup, and a drive unplugged from
// its mount point must not be taken for the folders of the last run.
// ctest-label: threaded
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "MirrorEngineTestSupport.h"
#include "engine/EngineTexts.h"
#include "engine/RootIdentity.h"
#include "engine/SyncState.h"

namespace fs = std::filesystem;
using namespace kvtest;
using velm::MirrorEngine;
using velm::PairActivity;
using velm::PairStatus;
using velm::RunRecord;
using velm::Schedule;
using velm::SyncMode;

namespace {

bool Settled(const PairStatus& s) {
  return s.queuePos == 0 && ((s.activity == PairActivity::Idle && s.lastEndMs > 0 && !s.pending) || s.guardTripped ||
                             s.activity == PairActivity::ErrorWait);
}

// One run of pair 0 on a fresh engine, which reads every file of the backup
// afresh; waits for the run to end, whatever its outcome.
PairStatus RunOnce(const velm::MirrorPair& pair, const velm::MirrorOptions& defaults) {
  MirrorEngine engine(FastClock());
  engine.SetPairs({pair}, defaults);
  EXPECT_TRUE(engine.Start());
  EXPECT_TRUE(engine.RunNow(0));
  // Only a hung run ends the wait.
  EXPECT_TRUE(WaitForStatus(engine, 0, Settled, 90s)) << "run did not end";
  PairStatus st = engine.GetStatus()[0];
  engine.Stop();
  return st;
}

// Runs pair 0 of a running engine once more and waits for the run's history
// line (lines: the count with it).
void RunAgain(MirrorEngine& engine, const velm::MirrorOptions& defaults, const velm::MirrorPair& pair,
              std::size_t lines) {
  ASSERT_TRUE(engine.RunNow(0));
  ASSERT_TRUE(WaitUntil([&] { return History(defaults, pair).size() == lines; }, 90s));
  ASSERT_TRUE(WaitForStatus(engine, 0, IdleSynced, 90s));
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

// Two drives swapped at one mount point: the state of the first says that
// the source's files were on the target too, and without them on the second
// drive it would have the source's copies deleted. The state is set aside
// once, and the one made afresh is trusted again.
TEST(RootIdentity, DrivesSwappedAtOnePathDeleteNothingAndSayItOnce) {
  TempDir dir;
  MakeDirs(dir.sub("src"));
  MakeDirs(dir.sub("driveB"));
  WriteBytes(dir.sub("src/notes.txt"), "notes");
  WriteBytes(dir.sub("src/thesis.txt"), "the newest chapter");
  WriteBytes(dir.sub("driveB/other.txt"), "the other drive's file");
  auto defaults = TestDefaults(dir);
  auto pair = MakePair(dir, Schedule::Manual, L"src", L"drive");
  pair.mode = SyncMode::TwoWay;
  MakeDirs(dir.sub("drive"));

  MirrorEngine engine(FastClock());
  engine.SetPairs({pair}, defaults);
  ASSERT_TRUE(engine.Start());
  RunAgain(engine, defaults, pair, 1);
  ASSERT_TRUE(Exists(dir.sub("drive/thesis.txt")));

  // The same path, another folder behind it.
  fs::rename(dir.sub("drive"), dir.sub("driveA"));
  fs::rename(dir.sub("driveB"), dir.sub("drive"));
  RunAgain(engine, defaults, pair, 2);
  EXPECT_EQ(ReadBytes(dir.sub("src/thesis.txt")), "the newest chapter");
  EXPECT_TRUE(Exists(dir.sub("src/notes.txt")));
  EXPECT_EQ(ReadBytes(dir.sub("drive/thesis.txt")), "the newest chapter");
  EXPECT_EQ(ReadBytes(dir.sub("src/other.txt")), "the other drive's file");
  auto runs = History(defaults, pair);
  EXPECT_EQ(runs[0].deleted, 0);
  EXPECT_TRUE(runs[0].stateMismatch);
  EXPECT_EQ(runs[0].failed, 0);

  // The state made on this drive applies to it: said no more, and a
  // deletion on it is carried over.
  RunAgain(engine, defaults, pair, 3);
  EXPECT_FALSE(History(defaults, pair)[0].stateMismatch);
  fs::remove(dir.sub("drive/other.txt"));
  RunAgain(engine, defaults, pair, 4);
  runs = History(defaults, pair);
  EXPECT_FALSE(runs[0].stateMismatch);
  EXPECT_EQ(runs[0].deleted, 1);
  EXPECT_FALSE(Exists(dir.sub("src/other.txt")));
  engine.Stop();
}

// A state file of another backup copied over this one's names files this
// backup never had in step; a run that took it as its own would delete the
// source's new files, since the target lacks them.
TEST(RootIdentity, StateFileOfAnotherBackupDeletesNothing) {
  TempDir dir;
  auto defaults = TestDefaults(dir);
  auto other = MakePair(dir, Schedule::Manual, L"src2", L"dst2");
  other.mode = SyncMode::TwoWay;
  MakeDirs(dir.sub("src2"));
  WriteBytes(dir.sub("src2/a.txt"), "a");
  WriteBytes(dir.sub("src2/b.txt"), "b");
  ASSERT_EQ(RunOnce(other, defaults).errorCode, 0);

  auto pair = MakePair(dir, Schedule::Manual, L"src1", L"dst1");
  pair.mode = SyncMode::TwoWay;
  MakeDirs(dir.sub("src1"));
  WriteBytes(dir.sub("src1/c.txt"), "c");
  ASSERT_EQ(RunOnce(pair, defaults).errorCode, 0);
  // The same names and contents as the other backup's, new in this source.
  fs::copy_file(dir.sub("src2/a.txt"), dir.sub("src1/a.txt"));
  fs::copy_file(dir.sub("src2/b.txt"), dir.sub("src1/b.txt"));
  fs::last_write_time(dir.sub("src1/a.txt"), fs::last_write_time(dir.sub("src2/a.txt")));
  fs::last_write_time(dir.sub("src1/b.txt"), fs::last_write_time(dir.sub("src2/b.txt")));

  const std::string mine = kv::os::WideToBytes(velm::StateFilePath(defaults.stateFolder, pair, L".sync"));
  const std::string theirs = kv::os::WideToBytes(velm::StateFilePath(defaults.stateFolder, other, L".sync"));
  fs::copy_file(theirs, mine, fs::copy_options::overwrite_existing);

  ASSERT_EQ(RunOnce(pair, defaults).errorCode, 0);
  EXPECT_EQ(ReadBytes(dir.sub("src1/a.txt")), "a");
  EXPECT_EQ(ReadBytes(dir.sub("src1/b.txt")), "b");
  EXPECT_EQ(ReadBytes(dir.sub("dst1/a.txt")), "a");
  EXPECT_EQ(ReadBytes(dir.sub("dst1/b.txt")), "b");
  const auto runs = History(defaults, pair);
  EXPECT_EQ(runs[0].deleted, 0);
  EXPECT_TRUE(runs[0].stateMismatch);
}

// A state file written before roots were recorded is trusted as before, and
// the run that uses it records them.
TEST(RootIdentity, StateFileWithoutRootsIsTrustedAndGainsThem) {
  TempDir dir;
  auto defaults = TestDefaults(dir);
  auto pair = MakePair(dir, Schedule::Manual);
  pair.mode = SyncMode::TwoWay;
  MakeDirs(dir.sub("src"));
  WriteBytes(dir.sub("src/x.txt"), "x");
  WriteBytes(dir.sub("src/y.txt"), "y");
  ASSERT_EQ(RunOnce(pair, defaults).errorCode, 0);

  const std::wstring statePath = velm::StateFilePath(defaults.stateFolder, pair, L".sync");
  const std::string path = kv::os::WideToBytes(statePath);
  std::istringstream lines(ReadText(path));
  std::string old;
  for (std::string line; std::getline(lines, line);)
    if (!line.starts_with("@")) old += line + "\n";
  ASSERT_NE(old, ReadText(path)) << "the file held no roots to take out";
  WriteBytes(path, old);
  velm::SyncState loaded;
  ASSERT_TRUE(velm::LoadSyncState(statePath, loaded));
  EXPECT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded.Roots(), velm::SyncStateRoots{});

  fs::remove(dir.sub("dst/y.txt"));
  ASSERT_EQ(RunOnce(pair, defaults).errorCode, 0);
  EXPECT_FALSE(Exists(dir.sub("src/y.txt"))) << "the deletion was not carried over";
  EXPECT_TRUE(Exists(dir.sub("src/x.txt")));
  const auto runs = History(defaults, pair);
  EXPECT_EQ(runs[0].deleted, 1);
  EXPECT_FALSE(runs[0].stateMismatch);
  ASSERT_TRUE(velm::LoadSyncState(statePath, loaded));
  EXPECT_TRUE(loaded.Roots().src.Known());
  EXPECT_TRUE(loaded.Roots().dst.Known());
}

// Without a drive behind it a mount point is an empty folder of the disk
// that holds it.
TEST(RootIdentity, EmptyTargetFolderRunsFirstAndIsRefusedAfterItHeldFiles) {
  TempDir dir;
  auto defaults = TestDefaults(dir);
  MakeDirs(dir.sub("src"));
  WriteBytes(dir.sub("src/a.txt"), "a");
  MakeDirs(dir.sub("dst"));
  auto pair = MakePair(dir, Schedule::Manual);

  // A first run onto an empty folder.
  PairStatus first = RunOnce(pair, defaults);
  ASSERT_EQ(first.errorCode, 0);
  EXPECT_EQ(ReadBytes(dir.sub("dst/a.txt")), "a");

  // The folder that held the backup is now another, empty one.
  fs::rename(dir.sub("dst"), dir.sub("dst.away"));
  MakeDirs(dir.sub("dst"));
  PairStatus replaced = RunOnce(pair, defaults);
  EXPECT_EQ(replaced.activity, PairActivity::ErrorWait);
  EXPECT_EQ(replaced.errorCode, velm::kTargetUnavailableError);
  EXPECT_EQ(replaced.errorPath, pair.dst);
  EXPECT_TRUE(fs::is_empty(dir.sub("dst")));

  // The same folder, emptied: it held files after the last run.
  fs::remove(dir.sub("dst"));
  fs::rename(dir.sub("dst.away"), dir.sub("dst"));
  fs::remove(dir.sub("dst/a.txt"));
  EXPECT_EQ(RunOnce(pair, defaults).errorCode, velm::kTargetUnavailableError);
  EXPECT_TRUE(fs::is_empty(dir.sub("dst")));

  // A target that was empty after its last run may be empty now.
  auto empty = MakePair(dir, Schedule::Manual, L"nothing", L"dst2");
  MakeDirs(dir.sub("nothing"));
  MakeDirs(dir.sub("dst2"));
  ASSERT_EQ(RunOnce(empty, defaults).errorCode, 0);
  ASSERT_EQ(RunOnce(empty, defaults).errorCode, 0);
  WriteBytes(dir.sub("nothing/late.txt"), "late");
  ASSERT_EQ(RunOnce(empty, defaults).errorCode, 0);
  EXPECT_TRUE(Exists(dir.sub("dst2/late.txt")));
}

// A target below folders that are not there yet: the first run makes them
// and copies everything, in every mode. Gone as a whole after a run that
// filled it, it is an unplugged drive: refused, named, not made afresh. A
// target that cannot be made is named by the error, not the source's files.
TEST(RootIdentity, MissingTargetIsMadeWithItsParentsUntilItHeldTheBackup) {
  struct Case {
    const char* name;
    SyncMode mode;
  };
  const Case cases[] = {{"mirror", SyncMode::Mirror}, {"update", SyncMode::Update}, {"two-way", SyncMode::TwoWay}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto defaults = TestDefaults(dir);
    MakeDirs(dir.sub("src/sub"));
    WriteBytes(dir.sub("src/a.txt"), "a");
    WriteBytes(dir.sub("src/sub/b.txt"), "b");
    auto pair = MakePair(dir, Schedule::Manual, L"src", L"Backups/work/dst");
    pair.mode = c.mode;
    ASSERT_FALSE(Exists(dir.sub("Backups")));

    const PairStatus first = RunOnce(pair, defaults);
    EXPECT_EQ(first.errorCode, 0);
    EXPECT_EQ(first.failed, 0);
    EXPECT_EQ(ReadBytes(dir.sub("Backups/work/dst/a.txt")), "a");
    EXPECT_EQ(ReadBytes(dir.sub("Backups/work/dst/sub/b.txt")), "b");

    fs::remove_all(dir.sub("Backups"));
    const PairStatus gone = RunOnce(pair, defaults);
    EXPECT_EQ(gone.activity, PairActivity::ErrorWait);
    EXPECT_NE(gone.errorCode, 0);
    EXPECT_EQ(gone.errorPath, pair.dst);
    EXPECT_FALSE(Exists(dir.sub("Backups"))) << "a target that held the backup was made afresh";
    const std::vector<RunRecord> runs = History(defaults, pair);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_TRUE(runs[0].startFailed);
    ASSERT_EQ(runs[0].errors.size(), 1u);
    EXPECT_EQ(runs[0].errors[0].path, pair.dst);
  }

  // Below a file no folder can be made.
  TempDir dir;
  auto defaults = TestDefaults(dir);
  MakeDirs(dir.sub("src"));
  WriteBytes(dir.sub("src/a.txt"), "a");
  WriteBytes(dir.sub("file"), "not a folder");
  auto pair = MakePair(dir, Schedule::Manual, L"src", L"file/dst");
  const PairStatus refused = RunOnce(pair, defaults);
  EXPECT_EQ(refused.activity, PairActivity::ErrorWait);
  EXPECT_NE(refused.errorCode, 0);
  EXPECT_EQ(refused.errorPath, pair.dst);
  EXPECT_EQ(refused.failed, 0) << "the source's files were each reported";
}

namespace {

// A file system mounted for the test, unmounted at the end at the latest.
class TestMount {
 public:
  ~TestMount() { Unmount(); }
  // errno of the failed mount, 0 when mounted.
  int Tmpfs(const std::string& at) { return Mount("kvtest", at, "tmpfs", 0, "size=16m"); }
  int Bind(const std::string& from, const std::string& at) { return Mount(from, at, nullptr, MS_BIND, nullptr); }
  void Unmount() {
    for (auto it = points_.rbegin(); it != points_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
    points_.clear();
  }
  void Unmount(const std::string& at) {
    ASSERT_EQ(::umount2(at.c_str(), 0), 0) << std::strerror(errno);
    std::erase(points_, at);
  }

 private:
  int Mount(const std::string& from, const std::string& at, const char* type, unsigned long flags, const char* data) {
    if (::mount(from.c_str(), at.c_str(), type, flags, data) != 0) return errno;
    points_.push_back(at);
    return 0;
  }
  std::vector<std::string> points_;
};

}  // namespace

// The drive is a tmpfs, shown at the backup's path by a bind mount that can
// be taken away (the drive unplugged: the empty mount point remains) and put
// back (the same drive again).
TEST(RootIdentity, UnpluggedDriveStopsTheRunOnceUntilItIsBack) {
  struct Case {
    const char* name;
    bool sourceOnDrive;
    SyncMode mode;
    std::int32_t code;
  } cases[] = {
      {"target drive, mirror", false, SyncMode::Mirror, velm::kTargetUnavailableError},
      {"target drive, two-way", false, SyncMode::TwoWay, velm::kTargetUnavailableError},
      {"source drive, mirror", true, SyncMode::Mirror, velm::kSourceUnavailableError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    TestMount mounts;
    MakeDirs(dir.sub("drive"));
    MakeDirs(dir.sub("media/usb"));
    if (const int err = mounts.Tmpfs(dir.sub("drive")); err != 0)
      GTEST_SKIP() << "a tmpfs cannot be mounted here (" << std::strerror(err) << "); root with CAP_SYS_ADMIN can";
    ASSERT_EQ(mounts.Bind(dir.sub("drive"), dir.sub("media/usb")), 0);
    const std::string local = c.sourceOnDrive ? "dst" : "src";
    const std::string data = c.sourceOnDrive ? "media/usb" : "src";
    MakeDirs(dir.sub(local));
    for (int i = 0; i < 5; ++i) WriteBytes(dir.sub(data + "/f" + std::to_string(i)), "data");

    auto defaults = TestDefaults(dir);
    auto pair = c.sourceOnDrive ? MakePair(dir, Schedule::Manual, L"media/usb", L"dst")
                                : MakePair(dir, Schedule::Manual, L"src", L"media/usb");
    pair.mode = c.mode;
    pair.deleteExtra = true;
    pair.deleteMode = velm::DeleteMode::Permanent;
    const std::wstring root = dir.wsub(L"media/usb");

    MirrorEngine engine(FastClock());
    std::atomic<int> runs{0};
    velm::MirrorEngineTestPeer::OnRunEnd(engine, [&](velm::RunEndStep step) {
      if (step == velm::RunEndStep::Finished) ++runs;
    });
    engine.SetPairs({pair}, defaults);
    ASSERT_TRUE(engine.Start());
    RunAgain(engine, defaults, pair, 1);
    ASSERT_EQ(History(defaults, pair)[0].copied, 5);

    mounts.Unmount(dir.sub("media/usb"));
    ASSERT_TRUE(fs::is_empty(dir.sub("media/usb")));
    ASSERT_TRUE(engine.RunNow(0));
    ASSERT_TRUE(WaitForStatus(
        engine, 0, [&](const PairStatus& s) { return s.activity == PairActivity::ErrorWait && s.errorCode == c.code; },
        90s));
    // Its retries, while the drive stays away, add no line.
    const int seen = runs.load();
    ASSERT_TRUE(WaitUntil([&] { return runs.load() >= seen + 2; }, 90s));
    const PairStatus waiting = engine.GetStatus()[0];
    EXPECT_EQ(waiting.errorCode, c.code);
    EXPECT_EQ(waiting.errorPath, root);
    const std::wstring text = velm::ErrorText(static_cast<std::uint32_t>(waiting.errorCode), waiting.errorPath, L"");
    EXPECT_EQ(text, (c.sourceOnDrive ? L"Quelle nicht verf\u00FCgbar: " : L"Ziel nicht verf\u00FCgbar: ") + root +
                        L" ist leer und liegt nicht mehr auf dem Laufwerk des letzten Laufs. Ist das Laufwerk "
                        L"angeschlossen?");
    auto history = History(defaults, pair);
    ASSERT_EQ(history.size(), 2u);
    EXPECT_TRUE(history[0].startFailed);
    ASSERT_EQ(history[0].errors.size(), 1u);
    EXPECT_EQ(history[0].errors[0].code, c.code);
    EXPECT_EQ(history[0].errors[0].path, root);
    // Nothing was written onto the disk under the mount point, nor deleted.
    EXPECT_TRUE(fs::is_empty(dir.sub("media/usb")));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.sub(local)), fs::directory_iterator()), 5);

    // The drive is back: the next retry runs.
    WriteBytes(dir.sub("drive/back.txt"), "back");
    ASSERT_EQ(mounts.Bind(dir.sub("drive"), dir.sub("media/usb")), 0);
    ASSERT_TRUE(WaitForStatus(
        engine, 0,
        [](const PairStatus& s) { return s.activity == PairActivity::Idle && s.errorCode == 0 && !s.pending; }, 90s));
    history = History(defaults, pair);
    EXPECT_FALSE(history[0].startFailed);
    if (c.sourceOnDrive) {
      EXPECT_TRUE(Exists(dir.sub("dst/back.txt")));
    } else {
      EXPECT_EQ(c.mode == SyncMode::TwoWay, Exists(dir.sub("src/back.txt")));
    }
    engine.Stop();
  }
}
