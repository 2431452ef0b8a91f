// ctest-label: threaded
#include "pages/PreviewWorkers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "PagesTestSupport.h"
#include "engine/RunControl.h"
#include "engine/RunHistory.h"
#include "engine/SyncState.h"
#include "support/CpuWait.h"
#include "support/TempDir.h"

namespace {

// How long a wait for a worker goes on before the test is taken to hang; it
// ends as soon as the worker does.
constexpr std::chrono::seconds kHungWait{60};

namespace fs = std::filesystem;

// Checks the predicate before the deadline, so a condition that already holds returns without a
// sleep, and one that comes true during the last sleep still counts. False means it stayed false
// for the whole of kHungWait.
bool WaitFor(const std::function<bool()>& pred) {
  const auto end = std::chrono::steady_clock::now() + kHungWait;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Linux lists the threads of a process as folders under /proc/self/task, each named by its numeric
// id. Two calls compared show which threads were started in between; the cancel test finds the
// worker's thread that way.
std::set<pid_t> ThreadIds() {
  std::set<pid_t> ids;
  for (const auto& e : fs::directory_iterator("/proc/self/task")) ids.insert(std::stoi(e.path().filename().string()));
  return ids;
}

// The wall time since the start less what the given threads waited for a
// processor meanwhile, each as last seen alive (Sample while they run).
class ChainClock {
 public:
  // The start time is taken before the first readings. A thread whose wait cannot be read is left
  // out, so nothing is deducted for it. The other threads begin with last equal to atStart, which
  // makes their share zero until a later sample sees it grow.
  explicit ChainClock(const std::vector<pid_t>& tids) : start_(std::chrono::steady_clock::now()) {
    for (pid_t tid : tids)
      if (const auto wait = kvtest::CpuWaitOf(tid)) threads_.push_back({tid, *wait, *wait});
  }
  // Keeps the largest reading so far. When a thread gives no reading, its last value stays, so
  // what it waited before that is still deducted afterwards.
  void Sample() {
    for (Thread& t : threads_)
      if (const auto wait = kvtest::CpuWaitOf(t.tid)) t.last = std::max(t.last, *wait);
  }
  // Plain wall time with nothing deducted. The cancel test bounds its loop with this one, so the
  // loop ends on time even when the threads wait long for a processor.
  long long WallMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count();
  }
  // Takes a last sample, adds up each thread's growth since the start and deducts the sum from the
  // wall time. With 500 ms on the wall and waits of 150 ms and 100 ms, the result is 250 ms.
  long long ElapsedMs() {
    Sample();
    std::chrono::nanoseconds waited{};
    for (const Thread& t : threads_) waited += t.last - t.atStart;
    return WallMs() - std::chrono::duration_cast<std::chrono::milliseconds>(waited).count();
  }

 private:
  // atStart is the baseline read in the constructor and last the newest reading. Their difference
  // is what the thread waited while this clock ran, whatever it had waited before.
  struct Thread {
    pid_t tid;
    std::chrono::nanoseconds atStart, last;
  };
  std::chrono::steady_clock::time_point start_;
  std::vector<Thread> threads_;
};
using kvtest::LanguageScope;
using velm::MirrorOpKind;
using velm::UserAction;

using Tree = std::map<std::string, std::string>;  // relative path -> content ("/" ends a folder)

// Turns a folder into a map that two sides can be compared by, whatever order the file system
// lists them in. A folder holding sub/c gives the keys "sub/" and "sub/c", so empty folders count
// too. A missing root gives an empty map, the same as an empty folder; a test that cares about the
// difference has to ask for existence itself.
Tree Snapshot(const std::string& root) {
  Tree t;
  if (!fs::exists(root)) return t;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), root).string();
    // The link test has to come first: is_directory follows links, so a link to a folder would
    // otherwise be recorded as a folder. The iterator does not descend into linked folders by
    // default, so their content stays out of the map.
    if (it->is_symlink())
      t[rel] = "->";
    else if (it->is_directory())
      t[rel + "/"] = "";
    else
      t[rel] = kvtest::ReadBytes(it->path().string());
  }
  return t;
}

// One temporary source, target and state folder for a test. tmp has to stay the first member,
// since the initialisers of the paths below it call it and members are initialised in the order of
// their declaration.
struct Fixture {
  kvtest::TempDir tmp;
  std::string src = tmp.sub("src"), dst = tmp.sub("dst"), state = tmp.sub("state");
  velm::MirrorOptions defaults;

  // Creates the source and the state folder but not the target. A test that needs an existing
  // target makes it, and the others compare against a missing one.
  Fixture() {
    kvtest::MakeDirs(src);
    kvtest::MakeDirs(state);
    // The same folder as the state member, in the wide form. Tests later pass it to LoadRunHistory
    // to read back what an execution recorded.
    defaults.stateFolder = tmp.wsub(L"state");
  }
  // Jobs made by one fixture share its source and target, whatever their names. A test that wants
  // other folders changes the pair afterwards.
  velm::BackupJob Job(const wchar_t* name, velm::SyncMode mode = velm::SyncMode::Mirror, bool deleteExtra = true) {
    velm::BackupJob job;
    job.name = name;
    job.pair.src = tmp.wsub(L"src");
    job.pair.dst = tmp.wsub(L"dst");
    job.pair.mode = mode;
    job.pair.deleteExtra = deleteExtra;
    return job;
  }
};

// Runs a comparison to its end and returns every row, in the order produced.
std::vector<PreviewRow> Compare(CPreviewWorkers& w, const std::vector<velm::BackupJob>& jobs,
                                const velm::MirrorOptions& defaults) {
  // An expectation and not an assertion, since ASSERT macros return void and cannot be used in a
  // function that returns a value. If the start is refused, the helper still goes on and the test
  // is marked as failed.
  EXPECT_TRUE(w.StartCompare(jobs, defaults));
  std::vector<PreviewRow> rows;
  const auto end = std::chrono::steady_clock::now() + kHungWait;
  while (!w.IsFinished() && std::chrono::steady_clock::now() < end) {
    // Rows are taken while the worker runs, in batches, and appended, so the result keeps the
    // order in which they were handed over.
    for (PreviewRow& r : w.TakePendingRows()) rows.push_back(std::move(r));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(w.IsFinished());
  w.FinishOff();
  // The worker may hand over rows between the last take in the loop and its end. This second take
  // collects them; without it the tail of a comparison could be missing from the result.
  for (PreviewRow& r : w.TakePendingRows()) rows.push_back(std::move(r));
  return rows;
}

// Takes the rows by value, so the caller's vector stays usable after they are moved into the
// worker. A row's job is an index into jobs, so both must come from the same list the comparison
// was given. confirmed is what lets deletions through that the guard would hold.
velm::RunStats Execute(CPreviewWorkers& w, std::vector<PreviewRow> rows, const std::vector<velm::BackupJob>& jobs,
                       const velm::MirrorOptions& defaults, bool confirmed = false) {
  EXPECT_TRUE(w.StartExecute(std::move(rows), jobs, defaults, confirmed));
  const auto end = std::chrono::steady_clock::now() + kHungWait;
  while (!w.IsFinished() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(w.IsFinished());
  w.FinishOff();
  // Read after the worker is finished and joined off, so the figures are those of the complete
  // execution.
  return w.GetResult();
}

// Drops the FolderInfo rows, which the expectations do not deal with, and keeps the order of the
// rest. Comparing the result with a list therefore checks the order as well as the content.
std::vector<std::pair<std::wstring, UserAction>> PathsAndActions(const std::vector<PreviewRow>& rows) {
  std::vector<std::pair<std::wstring, UserAction>> out;
  for (const PreviewRow& r : rows)
    if (r.op.kind != MirrorOpKind::FolderInfo) out.emplace_back(r.op.path, r.action);
  return out;
}

// Returns the first row with that path, whichever backup it belongs to. The pointer goes into the
// vector and is good only until the vector is changed. The callers dereference it directly, so the
// path they ask for must be listed.
PreviewRow* Find(std::vector<PreviewRow>& rows, const std::wstring& path) {
  for (PreviewRow& r : rows)
    if (r.op.path == path) return &r;
  return nullptr;
}

// Covers the whole path once: compare, change one row, execute, compare again, read the history.
// The extra folder's content is listed before the folder because a folder can be removed only when
// it is empty.
TEST(PreviewWorkers, MirrorListsNewFilesAndAnExtraFolderContentFirstThenRunsTheRowsNotSkipped) {
  Fixture f;
  kvtest::WriteBytes(f.src + "/a", "A");
  kvtest::WriteBytes(f.src + "/b", "BB");
  kvtest::MakeDirs(f.src + "/sub");
  kvtest::WriteBytes(f.src + "/sub/c", "CCC");
  kvtest::MakeDirs(f.dst + "/extra/sub");
  kvtest::WriteBytes(f.dst + "/extra/a.txt", "x");
  kvtest::WriteBytes(f.dst + "/extra/sub/b.txt", "y");
  const std::vector<velm::BackupJob> jobs{f.Job(L"Docs")};

  CPreviewWorkers w;
  std::vector<PreviewRow> rows = Compare(w, jobs, f.defaults);
  using P = std::pair<std::wstring, UserAction>;
  const std::vector<P> want{
      P{L"a", UserAction::SourceToTarget},
      P{L"b", UserAction::SourceToTarget},
      P{L"sub", UserAction::SourceToTarget},
      P{L"sub/c", UserAction::SourceToTarget},
      // Target-only entries follow the source's; a listed folder comes last.
      P{L"extra/a.txt", UserAction::DeleteTarget},
      P{L"extra/sub/b.txt", UserAction::DeleteTarget},
      P{L"extra/sub", UserAction::DeleteTarget},
      P{L"extra", UserAction::DeleteTarget},
  };
  EXPECT_EQ(PathsAndActions(rows), want);
  // A job of -1 stands for no error; from 0 on it is the index of the backup that failed.
  EXPECT_EQ(w.GetError().job, -1);
  // Compared with the unfiltered rows, so any FolderInfo rows that PathsAndActions drops are
  // counted here.
  EXPECT_EQ(w.GetRowCount(), static_cast<std::int32_t>(rows.size()));

  // Changes the action and leaves planned as the comparison set it. The execution goes by the
  // action.
  Find(rows, L"b")->action = UserAction::Skip;
  const velm::RunStats result = Execute(w, rows, jobs, f.defaults);
  // Files and folders are counted differently. The copies are a with 1 byte and sub/c with 3,
  // together 4 bytes, and the new folder sub is not among them. The 4 deletions are two files and
  // the two folders extra and extra/sub.
  EXPECT_EQ(result.copied, 2);
  EXPECT_EQ(result.deleted, 4);
  EXPECT_EQ(result.failed, 0);
  EXPECT_EQ(result.bytesCopied, 4u);
  // The source's own tree less the skipped file is what the target must hold, so this also proves
  // that the extra folder is gone.
  Tree want_tree = Snapshot(f.src);
  want_tree.erase("b");
  EXPECT_EQ(Snapshot(f.dst), want_tree);

  // What is left to do is the skipped row.
  std::vector<PreviewRow> again = Compare(w, jobs, f.defaults);
  EXPECT_EQ(PathsAndActions(again), (std::vector<P>{P{L"b", UserAction::SourceToTarget}}));

  // The execution is in the backup's history like a run.
  std::vector<velm::RunRecord> history;
  ASSERT_TRUE(velm::LoadRunHistory(f.defaults.stateFolder, jobs[0].pair, history));
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].copied, 2);
  EXPECT_EQ(history[0].deleted, 4);
  EXPECT_FALSE(history[0].aborted);
  EXPECT_GT(history[0].endMs, 0);
}

// Each case gives three backups: the broken one at index 0, a usable one at 1 and another broken
// one at 2. A root error in one backup must not stop the rows of the next, and the error reported
// must stay that of index 0.
TEST(PreviewWorkers, RootsThatCannotBeComparedGiveNoRowsAndTheFirstErrorWins) {
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas in the table must not capture anything; what they
    // need comes in through the fixture.
    void (*prepare)(Fixture&);
    // Set where the fault lies in the job's paths and not on disk, so prepare has nothing to do
    // and the loop changes the target path instead.
    bool nested;
    const wchar_t* side;
    kvtest::LangPair reason;
  };
  const Case cases[] = {
      {"missing source",
       [](Fixture& f) { fs::remove_all(f.src); },
       false,
       L"src",
       {L"\"Bad\": Der Quellordner fehlt oder ist kein Ordner.",
        L"\"Bad\": The source folder is missing or is not a folder."}},
      {"target is a file",
       [](Fixture& f) { kvtest::WriteBytes(f.dst, "file"); },
       false,
       L"dst",
       {L"\"Bad\": Der Zielordner ist nicht verwendbar.", L"\"Bad\": The target folder cannot be used."}},
      {"target inside source",
       [](Fixture&) {},
       true,
       L"nested",
       {L"\"Bad\": Quelle und Ziel dürfen nicht gleich sein oder ineinander liegen.",
        L"\"Bad\": Source and target must not be identical or nested."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    kvtest::WriteBytes(f.src + "/a", "A");
    c.prepare(f);
    velm::BackupJob bad = f.Job(L"Bad");
    // The target lies below the source, where copies made into it would themselves become part of
    // the source. The folder does not exist at this point; the path is enough for the error.
    if (c.nested) bad.pair.dst = f.tmp.wsub(L"src/inner");
    // A second, usable backup still gets its rows; its own error would not replace the first.
    Fixture g;
    kvtest::WriteBytes(g.src + "/x", "X");
    velm::BackupJob good = g.Job(L"Good");
    velm::BackupJob alsoBad = g.Job(L"Also bad");
    alsoBad.pair.src = g.tmp.wsub(L"nowhere");
    CPreviewWorkers w;
    const std::vector<PreviewRow> rows = Compare(w, {bad, good, alsoBad}, f.defaults);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].job, 1);
    EXPECT_EQ(rows[0].op.path, L"x");
    // The missing source of the backup at index 2 is an error too, but a later one does not
    // replace the first.
    EXPECT_EQ(w.GetError().job, 0);
    EXPECT_EQ(w.GetError().side, c.side);
    // The user reads what is wrong, in words.
    for (bool german : {true, false}) {
      LanguageScope lang(german);
      EXPECT_STREQ(FormatPreviewError(w.GetError(), {bad, good, alsoBad}).GetString(), c.reason.In(german));
    }
  }
}

// The fixture leaves the target uncreated, so both the file and the empty folder have to come out
// as new and to be copied from the source.
TEST(PreviewWorkers, MissingTargetPlansEverythingAsNew) {
  Fixture f;
  kvtest::WriteBytes(f.src + "/a", "A");
  kvtest::MakeDirs(f.src + "/d");
  CPreviewWorkers w;
  const std::vector<PreviewRow> rows = Compare(w, {f.Job(L"New")}, f.defaults);
  ASSERT_EQ(rows.size(), 2u);
  for (const PreviewRow& r : rows) {
    EXPECT_EQ(r.op.kind, MirrorOpKind::Create);
    EXPECT_EQ(r.planned, UserAction::SourceToTarget);
  }
  EXPECT_EQ(w.GetError().job, -1);
  // The new folder is created too, not only files.
  Execute(w, rows, {f.Job(L"New")}, f.defaults);
  // The snapshot holds the key "d/" for the empty folder, so a run that copied only files would
  // fail here.
  EXPECT_EQ(Snapshot(f.dst), Snapshot(f.src));
}

// The kind says what differs and the action what will be done. In update mode an extra entry is
// still of kind Delete but is set to Skip, even though the job has deleteExtra on. Because nothing
// below it will be deleted, one row stands for the whole folder.
TEST(PreviewWorkers, UpdateModeShowsAnExtraFolderOnceAsSkipWithoutListingIt) {
  Fixture f;
  kvtest::MakeDirs(f.dst + "/extra/sub");
  kvtest::WriteBytes(f.dst + "/extra/a.txt", "x");
  CPreviewWorkers w;
  const std::vector<PreviewRow> rows = Compare(w, {f.Job(L"Upd", velm::SyncMode::Update)}, f.defaults);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].op.path, L"extra");
  EXPECT_EQ(rows[0].op.kind, MirrorOpKind::Delete);
  EXPECT_EQ(rows[0].action, UserAction::Skip);
}

// The linked folder lies outside the target. Following the link while deleting would destroy files
// that belong to no backup, so the link must survive together with what it points to.
TEST(PreviewWorkers, AFolderWithALinkInsideIsNotOfferedForDeletionAndTheLinkedFilesStay) {
  Fixture f;
  kvtest::MakeDirs(f.tmp.sub("outside"));
  kvtest::WriteBytes(f.tmp.sub("outside/keep.txt"), "keep");
  kvtest::MakeDirs(f.dst + "/extra");
  kvtest::WriteBytes(f.dst + "/extra/a.txt", "x");
  fs::create_directory_symlink(f.tmp.sub("outside"), f.dst + "/extra/link");
  const std::vector<velm::BackupJob> jobs{f.Job(L"Docs")};
  CPreviewWorkers w;
  const std::vector<PreviewRow> rows = Compare(w, jobs, f.defaults);
  using P = std::pair<std::wstring, UserAction>;
  EXPECT_EQ(PathsAndActions(rows),
            (std::vector<P>{P{L"extra/a.txt", UserAction::DeleteTarget}, P{L"extra", UserAction::Skip}}));
  // The source is empty: the deletion guard holds the deletion unless it is confirmed.
  const velm::RunStats result = Execute(w, rows, jobs, f.defaults, true);
  // Just extra/a.txt is deleted. The folder extra still holds the link, which is why its row is
  // set to Skip and it stays.
  EXPECT_EQ(result.deleted, 1);
  EXPECT_TRUE(fs::is_symlink(f.dst + "/extra/link"));
  EXPECT_EQ(kvtest::ReadBytes(f.tmp.sub("outside/keep.txt")), "keep");
}

// Both backups read the same source, so if the archive backup were compared, its file would show
// up as a second row. It has a target of its own, where a change can be told from the mirror's
// copy.
TEST(PreviewWorkers, ArchiveBackupsAreLeftOutOfCompareAndExecution) {
  Fixture f;
  kvtest::WriteBytes(f.src + "/a", "A");
  velm::BackupJob zip = f.Job(L"Archive");
  zip.pair.dst = f.tmp.wsub(L"zipdst");
  zip.pair.archiveToZip = true;
  kvtest::MakeDirs(f.tmp.sub("zipdst"));
  kvtest::WriteBytes(f.tmp.sub("zipdst/Archive.zip"), "PK-old");
  const std::vector<velm::BackupJob> jobs{zip, f.Job(L"Mirror")};
  CPreviewWorkers w;
  std::vector<PreviewRow> rows = Compare(w, jobs, f.defaults);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].job, 1);
  // A row forged for the archive backup is not executed either.
  PreviewRow forged = rows[0];
  // Turns a copy of the valid row into one for the archive backup at index 0. The execution gets
  // two rows and must carry out one of them.
  forged.job = 0;
  rows.push_back(forged);
  const Tree zipBefore = Snapshot(f.tmp.sub("zipdst"));
  const velm::RunStats result = Execute(w, rows, jobs, f.defaults);
  EXPECT_EQ(result.copied, 1);
  EXPECT_EQ(Snapshot(f.tmp.sub("zipdst")), zipBefore);
  EXPECT_EQ(ArchiveBackups(jobs), std::vector<std::int32_t>{0});
}

// A two-way comparison needs the state of the last synchronisation to tell a deleted file from a
// new one: a file found on one side alone could be either. The steps build on one another, so
// their order matters.
TEST(PreviewWorkers, TwoWayKeepsASkippedDeletionPendingAndRecordsWhatWasDone) {
  Fixture f;
  const velm::BackupJob job = f.Job(L"Both", velm::SyncMode::TwoWay);
  kvtest::WriteBytes(f.src + "/gone", "G");
  kvtest::WriteBytes(f.src + "/kept", "K");
  kvtest::MakeDirs(f.dst);
  kvtest::WriteBytes(f.dst + "/fromB", "B");
  CPreviewWorkers w;
  // First synchronisation: no state, so everything is copied, nothing deleted.
  std::vector<PreviewRow> rows = Compare(w, {job}, f.defaults);
  using P = std::pair<std::wstring, UserAction>;
  EXPECT_EQ(PathsAndActions(rows),
            (std::vector<P>{P{L"gone", UserAction::SourceToTarget}, P{L"kept", UserAction::SourceToTarget},
                            P{L"fromB", UserAction::TargetToSource}}));
  // Copies in both directions count together: gone and kept go to the target and fromB goes to the
  // source.
  EXPECT_EQ(Execute(w, rows, {job}, f.defaults).copied, 3);
  EXPECT_TRUE(Compare(w, {job}, f.defaults).empty()) << "the state says both sides are in step";

  // Deleted on A, new on A: the deletion travels to B unless skipped.
  fs::remove(f.src + "/gone");
  kvtest::WriteBytes(f.src + "/new", "N");
  rows = Compare(w, {job}, f.defaults);
  // Without the saved state, gone would look like a new file on the target side and be copied
  // back. The state knows it from both sides, so its absence from the source is a deletion.
  EXPECT_EQ(PathsAndActions(rows),
            (std::vector<P>{P{L"new", UserAction::SourceToTarget}, P{L"gone", UserAction::DeleteTarget}}));
  // Skipping must leave the file's old state in place. If the state forgot the file, the next
  // comparison would offer to copy it back to the source.
  Find(rows, L"gone")->action = UserAction::Skip;
  EXPECT_EQ(Execute(w, rows, {job}, f.defaults).copied, 1);
  // Still a deletion to do, not a file to copy back.
  EXPECT_EQ(PathsAndActions(Compare(w, {job}, f.defaults)), (std::vector<P>{P{L"gone", UserAction::DeleteTarget}}));
  EXPECT_TRUE(kvtest::Exists(f.dst + "/gone"));

  std::vector<velm::RunRecord> history;
  ASSERT_TRUE(velm::LoadRunHistory(f.defaults.stateFolder, job.pair, history));
  // Two executions give two records; the comparisons between them leave none.
  ASSERT_EQ(history.size(), 2u);
  // The newest record comes first: this is the second execution with its 1 copy, not the first one
  // with 3.
  EXPECT_EQ(history[0].copied, 1);
  EXPECT_EQ(history[0].mode, static_cast<std::int32_t>(velm::SyncMode::TwoWay));
}

// RunGate is the mutex that a run holds while it works. The first half holds it, watches the
// execution wait and lets it go; the second half holds it to the end and cancels, so the execution
// has to finish without ever getting it.
TEST(PreviewWorkers, ExecutionWaitsForTheRunGateAndCancelDuringTheWaitEndsAtOnce) {
  Fixture f;
  kvtest::WriteBytes(f.src + "/a", "A");
  const std::vector<velm::BackupJob> jobs{f.Job(L"Docs")};
  CPreviewWorkers w;
  const std::vector<PreviewRow> rows = Compare(w, jobs, f.defaults);
  ASSERT_EQ(rows.size(), 1u);

  {
    std::unique_lock<std::timed_mutex> engineRun(velm::RunGate());
    ASSERT_TRUE(w.StartExecute(rows, jobs, f.defaults));
    ASSERT_TRUE(WaitFor([&] { return w.IsWaitingForRun(); })) << "the execution did not wait for the gate";
    // Held on: it goes on waiting, copying nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
    // The gate is still held after the pause, so the execution has to be waiting and unfinished,
    // with nothing copied. Looking just once, right after the start, would not show that the wait
    // goes on.
    EXPECT_TRUE(w.IsWaitingForRun());
    EXPECT_FALSE(w.IsFinished());
    EXPECT_FALSE(kvtest::Exists(f.dst + "/a"));
  }
  const auto end = std::chrono::steady_clock::now() + kHungWait;
  while (!w.IsFinished() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(w.IsFinished());
  w.FinishOff();
  EXPECT_EQ(w.GetResult().copied, 1);
  EXPECT_TRUE(kvtest::Exists(f.dst + "/a"));

  // Removes the first execution's copy, so that a copy made by the second one would be noticed at
  // the end.
  fs::remove(f.dst + "/a");
  std::unique_lock<std::timed_mutex> engineRun(velm::RunGate());
  // Taken before the start, so that any thread that appears afterwards can be put down to the
  // execution.
  const std::set<pid_t> before = ThreadIds();
  ASSERT_TRUE(w.StartExecute(rows, jobs, f.defaults));
  // The worker must have reached the gate before its thread id is looked up and before the cancel.
  // Otherwise the cancel could arrive earlier and the test would not measure the end of a wait.
  ASSERT_TRUE(WaitFor([&] { return w.IsWaitingForRun(); })) << "the execution did not wait for the gate";
  // How soon counts the time of the two threads that see the cancel through,
  // the execution's and this one: what a loaded machine kept them waiting for
  // a processor is taken off.
  std::vector<pid_t> chain{kvtest::CurrentThreadId()};
  for (pid_t tid : ThreadIds())
    if (!before.count(tid)) chain.push_back(tid);
  // Made immediately before the cancel, so that the search for the thread ids is not part of the
  // measured time.
  ChainClock clock(chain);
  w.Cancel();
  // The limit is 60 s as milliseconds, 60000, in wall time. A worker that ignores the cancel ends
  // the loop there and fails the limit below.
  while (!w.IsFinished() && clock.WallMs() < kHungWait.count() * 1000) {
    // Sampled in each round because a thread that has ended can no longer be read; what it waited
    // since the last sample would be lost.
    clock.Sample();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Measured net of waiting for a processor: a cancel that took 450 ms on the wall with 200 ms of
  // such waiting counts as 250 ms and passes.
  EXPECT_LT(clock.ElapsedMs(), 300) << "the cancel did not end the wait at once";
  // The test still holds the gate here, so the worker can have ended through the cancel alone and
  // not by getting its turn.
  w.FinishOff();
  EXPECT_EQ(w.GetResult().copied, 0);
  EXPECT_EQ(w.GetResult().failed, 0);
  EXPECT_FALSE(kvtest::Exists(f.dst + "/a"));
}

// An execution cancelled early knows its whole plan: its history line says
// how many of the chosen operations it left undone, not only the one that
// was cut short.
TEST(PreviewWorkers, ACancelledExecutionSaysHowMuchOfItsPlanItLeftUndone) {
  Fixture f;
  constexpr int kFiles = 30;
  // 256 shifted left by 10 is 262144 bytes, 256 KiB per file. Each copy thus takes long enough for
  // the cancel to arrive while most of the files are still to be done.
  const std::string content(256u << 10, 'k');
  for (int i = 0; i < kFiles; ++i) kvtest::WriteBytes(f.src + "/f" + std::to_string(i), content);
  kvtest::MakeDirs(f.src + "/sub");
  kvtest::WriteBytes(f.src + "/sub/last", "x");
  velm::BackupJob job = f.Job(L"Docs");
  // The low speed copies one file after another, some tens of ms each.
  job.pair.speed = velm::Speed::Low;
  const std::vector<velm::BackupJob> jobs{job};
  CPreviewWorkers w;
  const std::vector<PreviewRow> rows = Compare(w, jobs, f.defaults);
  // 30 files at the top, the folder sub and sub/last make 32 rows.
  ASSERT_EQ(PathsAndActions(rows).size(), static_cast<std::size_t>(kFiles + 2));  // the folder and its file too

  ASSERT_TRUE(w.StartExecute(rows, jobs, f.defaults));
  const auto end = std::chrono::steady_clock::now() + kHungWait;
  // Waits until the second file shows up in the target, so that the cancel meets an execution
  // already copying and the record has some copies to show.
  while (!kvtest::Exists(f.dst + "/f1") && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  w.Cancel();
  // Uses the same deadline as the loop above, so both waits together stay within kHungWait.
  while (!w.IsFinished() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(w.IsFinished());
  w.FinishOff();

  std::vector<velm::RunRecord> history;
  ASSERT_TRUE(velm::LoadRunHistory(f.defaults.stateFolder, job.pair, history));
  ASSERT_EQ(history.size(), 1u);
  const velm::RunRecord& run = history[0];
  EXPECT_TRUE(run.aborted);
  // The lower limit shows that copying had begun and the upper one that it was cut short. Between
  // them the sum below has both a copied and an undone part to check.
  EXPECT_GE(run.copied, 2);
  EXPECT_LT(run.copied, kFiles) << "the run was not cut short early enough to tell";
  EXPECT_EQ(run.failed, 0);
  // Every planned file is either copied or left undone; the folder's own
  // creation is no file.
  EXPECT_EQ(run.copied + run.notDone, kFiles + 1);
}

// "Run selection" goes through the deletion guard of the engine's runs: an
// empty source (an unplugged drive's mount point), too many deletions or too
// large a share of the target are held unless the user confirmed them, and
// the held run is recorded as a run's is; a missing source deletes nothing
// even when confirmed.
TEST(PreviewWorkers, RunSelectionHoldsDeletionsAsARunDoesUnlessConfirmed) {
  struct Case {
    const char* name;
    int sourceFiles;  // in the source and backed up in the target already
    int extraFiles;   // only in the target
    // With a limit of 0 that check does not trip: 11 deletions with maxFiles 0 and percent 25 are
    // held for their share and not for their count. Each case leaves the other limit at 0, so its
    // reason is unambiguous.
    int maxFiles;     // the guard's limits
    int percent;
    velm::GuardReason reason;
    // Index 0 is the source and 1 the target. In the second case the source has 20 shared files
    // and new, which makes 21, and the target has 20 shared and 6 extra, which makes 26. In the
    // third, 2 and 1 make 3, and 2 and 11 make 13, of which 11 are about 85 %.
    std::uint64_t seen[2];  // what the comparison saw of source and target
    kvtest::LangPair cause;
  };
  const Case cases[] = {
      {"empty source",
       0,
       12,
       0,
       0,
       velm::GuardReason::EmptySide,
       {0, 12},
       {L"Löschschutz: Der Quellordner ist leer, das Ziel enthält aber 12 Einträge. Ist das Laufwerk der Quelle "
        L"angeschlossen? Gelöscht würden 12 von 12 Einträgen im Ziel.",
        L"Delete guard: the source folder is empty, but the target holds 12 entries. Is the source drive "
        L"connected? 12 of the target's 12 entries would be deleted."}},
      {"more than the limit",
       20,
       6,
       5,
       0,
       velm::GuardReason::Count,
       {21, 26},
       {L"Löschschutz: 6 Einträge würden gelöscht, mehr als die 5, die er auf einmal zulässt.",
        L"Delete guard: 6 entries would be deleted, more than the 5 it allows at once."}},
      {"too large a share",
       2,
       11,
       0,
       25,
       velm::GuardReason::Percent,
       {3, 13},
       {L"Löschschutz: 11 von 13 Einträgen würden gelöscht, mehr als 25 %.",
        L"Delete guard: 11 of 13 entries would be deleted, more than 25 %."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.defaults.guardMaxFiles = c.maxFiles;
    f.defaults.guardPercent = c.percent;
    kvtest::MakeDirs(f.dst);
    for (int i = 0; i < c.sourceFiles; ++i) {
      kvtest::WriteBytes(f.src + "/s" + std::to_string(i), "S");
      kvtest::WriteBytes(f.dst + "/s" + std::to_string(i), "S");
    }
    for (int i = 0; i < c.extraFiles; ++i) kvtest::WriteBytes(f.dst + "/x" + std::to_string(i), "X");
    kvtest::WriteBytes(f.src + "/new", "N");  // a copy the held run still makes
    // The empty-source case needs a source without a single entry, so the file written above has
    // to go again.
    if (c.sourceFiles == 0) fs::remove(f.src + "/new");
    const std::vector<velm::BackupJob> jobs{f.Job(L"Docs")};
    CPreviewWorkers w;
    const std::vector<PreviewRow> rows = Compare(w, jobs, f.defaults);
    // Backup filter 0 takes in every backup, and an empty selection stands for all shown rows. So
    // this is what running the whole preview would carry out, without rows set to Skip.
    const std::vector<std::int32_t> all = SelectRowsToRun(rows, FilterPreviewRows(rows, 0, 0), {});

    // Before running: the guard, its reason and its numbers, in the question.
    const std::vector<PreviewGuard> guards = PredictGuards(rows, all, jobs, f.defaults, w.GetPlans());
    // One backup is concerned, so one guard is predicted, before anything has been executed.
    ASSERT_EQ(guards.size(), 1u);
    EXPECT_EQ(guards[0].job, 0);
    EXPECT_EQ(guards[0].reason, c.reason);
    EXPECT_EQ(guards[0].held, static_cast<std::uint64_t>(c.extraFiles));
    EXPECT_EQ(guards[0].seen[0], c.seen[0]);
    EXPECT_EQ(guards[0].seen[1], c.seen[1]);
    for (bool german : {true, false}) {
      LanguageScope lang(german);
      EXPECT_STREQ(FormatGuardReason(guards[0]).GetString(), c.cause.In(german));
      const CString question = FormatRunQuestion(rows, all, jobs, guards);
      // Find gives -1 when the text is absent. The question must name the backup and the cause in
      // the language set, since the user decides on it.
      EXPECT_NE(question.Find(CString(L"\"Docs\": ") + c.cause.In(german)), -1) << question;
    }

    // Without the confirmation nothing is deleted; the rest of the selection runs.
    const Tree before = Snapshot(f.dst);
    // confirmed is left at false here, which is the one thing that differs from the execution at
    // the end of the loop.
    const velm::RunStats held = Execute(w, rows, jobs, f.defaults);
    EXPECT_EQ(held.deleted, 0);
    for (int i = 0; i < c.extraFiles; ++i) EXPECT_TRUE(kvtest::Exists(f.dst + "/x" + std::to_string(i))) << i;
    Tree want = before;
    // Holding the deletions must not hold the copies: the target gains new and keeps everything it
    // had. In the empty-source case there is nothing to copy and the target stays as it was.
    if (c.sourceFiles > 0) want["new"] = "N";
    EXPECT_EQ(Snapshot(f.dst), want);
    const std::vector<PreviewOutcome> outcomes = w.GetOutcomes();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].outcome.guard, c.reason);
    EXPECT_EQ(outcomes[0].outcome.heldCount, static_cast<std::uint64_t>(c.extraFiles));
    {
      LanguageScope lang(true);
      const CString result = FormatPreviewResult(held, outcomes, jobs);
      CString line;
      // The headline gives the number held and the cause follows directly after it, so the two are
      // looked for as one piece of text.
      line.Format(L"\"Docs\": Löschungen angehalten (%d Dateien). ", c.extraFiles);
      EXPECT_NE(result.Find(line + c.cause.In(true)), -1) << result;
    }
    // Recorded as a held run is: guard tripped, the held count, not aborted.
    std::vector<velm::RunRecord> history;
    ASSERT_TRUE(velm::LoadRunHistory(f.defaults.stateFolder, jobs[0].pair, history));
    ASSERT_EQ(history.size(), 1u);
    // A held run is not an aborted one: the guard did its work and the rest was carried out, so
    // the record carries the held count and no abort.
    EXPECT_TRUE(history[0].guardTripped);
    EXPECT_EQ(history[0].heldDeletes, static_cast<std::uint64_t>(c.extraFiles));
    EXPECT_EQ(history[0].deleted, 0);
    EXPECT_FALSE(history[0].aborted);

    // Confirmed, the deletions run.
    const std::vector<PreviewRow> again = Compare(w, jobs, f.defaults);
    const velm::RunStats confirmed = Execute(w, again, jobs, f.defaults, true);
    // Just the extra files are left as deletions, as the held run has already copied new. With an
    // empty source the confirmation is enough too, as long as the source folder itself exists.
    EXPECT_EQ(confirmed.deleted, c.extraFiles);
    for (int i = 0; i < c.extraFiles; ++i) EXPECT_FALSE(kvtest::Exists(f.dst + "/x" + std::to_string(i))) << i;
    EXPECT_TRUE(w.GetOutcomes().at(0).outcome.ok);
    EXPECT_EQ(w.GetOutcomes().at(0).outcome.guard, velm::GuardReason::None);
  }
}

// An empty source folder can be confirmed, a missing one cannot. The execution has to look at the
// roots again, because the rows were made while the source was still there.
TEST(PreviewWorkers, ASourceGoneSinceTheComparisonDeletesNothingEvenConfirmed) {
  Fixture f;
  kvtest::WriteBytes(f.src + "/a", "A");
  kvtest::MakeDirs(f.dst);
  for (int i = 0; i < 3; ++i) kvtest::WriteBytes(f.dst + "/x" + std::to_string(i), "X");
  const std::vector<velm::BackupJob> jobs{f.Job(L"Docs")};
  CPreviewWorkers w;
  const std::vector<PreviewRow> rows = Compare(w, jobs, f.defaults);
  // One copy for a and three deletions for x0 to x2.
  ASSERT_EQ(rows.size(), 4u);
  fs::remove_all(f.src);  // the drive is unplugged after the comparison
  const Tree before = Snapshot(f.dst);
  // Confirmed on purpose: the guard no longer holds anything, so what keeps the target intact is
  // the check of the source folder.
  const velm::RunStats result = Execute(w, rows, jobs, f.defaults, true);
  EXPECT_EQ(result.deleted, 0);
  EXPECT_EQ(result.copied, 0);
  EXPECT_EQ(Snapshot(f.dst), before);
  const std::vector<PreviewOutcome> outcomes = w.GetOutcomes();
  ASSERT_EQ(outcomes.size(), 1u);
  // The side carries the same words as a comparison's error, and the result text is made from it.
  EXPECT_EQ(outcomes[0].outcome.failedSide, L"src");
  for (bool german : {true, false}) {
    LanguageScope lang(german);
    const CString text = FormatPreviewResult(result, outcomes, jobs);
    EXPECT_NE(text.Find(german ? L"\"Docs\": Der Quellordner fehlt oder ist kein Ordner."
                               : L"\"Docs\": The source folder is missing or is not a folder."),
              -1)
        << text;
  }
  // As a run that could not start: its root error, nothing done.
  std::vector<velm::RunRecord> history;
  ASSERT_TRUE(velm::LoadRunHistory(f.defaults.stateFolder, jobs[0].pair, history));
  ASSERT_EQ(history.size(), 1u);
  // Although nothing was done, a record is written, so the history shows the attempt and why it
  // failed.
  EXPECT_TRUE(history[0].startFailed);
  ASSERT_EQ(history[0].errors.size(), 1u);
  EXPECT_EQ(history[0].errors[0].code, velm::kSourceRootError);
}

TEST(PreviewWorkers, OneWorkerAtATimeAndDestructionJoinsARunningOne) {
  Fixture f;
  for (int i = 0; i < 200; ++i) kvtest::WriteBytes(f.src + "/f" + std::to_string(i), "x");
  const std::vector<velm::BackupJob> jobs{f.Job(L"Docs")};
  // Held for the whole test, so the worker cannot finish by itself. It is certain to be busy when
  // the next two starts are tried and still running when it is destroyed.
  std::unique_lock<std::timed_mutex> engineRun(velm::RunGate());
  // On the heap, so that the destruction can be set off in the middle of the test and the target
  // looked at afterwards.
  auto w = std::make_unique<CPreviewWorkers>();
  // Even an execution without rows waits for the gate and occupies the worker.
  ASSERT_TRUE(w->StartExecute({}, jobs, f.defaults));
  EXPECT_FALSE(w->StartCompare(jobs, f.defaults)) << "busy";
  EXPECT_FALSE(w->StartExecute({}, jobs, f.defaults)) << "busy";
  w.reset();  // cancels the waiting worker and joins it
  EXPECT_FALSE(kvtest::Exists(f.dst));
}

// ---- the rows' model ------------------------------------------------------------------------

PreviewRow Row(MirrorOpKind kind, const wchar_t* path, std::int32_t job, UserAction action, bool isDir = false,
               std::uint64_t size = 0) {
  PreviewRow r;
  r.op.kind = kind;
  r.op.path = path;
  r.op.isDir = isDir;
  r.op.size = size;
  r.job = job;
  r.action = action;
  // Planned starts out equal to the action, as for a row the user has not touched. Tests that need
  // a changed row set one of the two afterwards.
  r.planned = action;
  return r;
}

// The rows differ in backup, kind, current action and conflict flag, so that each filter has
// something to take and something to leave out.
TEST(PreviewRows, FiltersByBackupAndByKindOrCurrentAction) {
  std::vector<PreviewRow> rows{
      Row(MirrorOpKind::Create, L"new", 0, UserAction::SourceToTarget),
      Row(MirrorOpKind::Update, L"changed", 1, UserAction::SourceToTarget),
      Row(MirrorOpKind::Delete, L"extra", 0, UserAction::DeleteTarget),
      Row(MirrorOpKind::Delete, L"extra-skipped", 1, UserAction::Skip),
      Row(MirrorOpKind::TypeClash, L"clash", 0, UserAction::Skip),
      // Both versions of a two-way conflict kept: a copy under another name,
      // and the changed file taking the name.
      Row(MirrorOpKind::Create, L"report (conflict copy).txt", 0, UserAction::TargetToSource),
      Row(MirrorOpKind::Update, L"report.txt", 1, UserAction::SourceToTarget),
  };
  // Makes this row one that was planned as a deletion and then skipped. It stays among the extras,
  // which go by kind, but drops out of the rows to delete, which go by the current action.
  rows[3].planned = UserAction::DeleteTarget;
  // The conflict flag outranks the kind: these two rows are left out of the new and the changed
  // ones and appear with the conflicts, next to the type clash.
  rows[5].op.conflict = true;
  rows[6].op.conflict = true;
  struct Case {
    // Backup 0 or below stands for every backup and n for the job at index n - 1: 2 shows the rows
    // of job 1, and 3 finds none. shown holds indices into the rows, in their order.
    int backup, kind;
    std::vector<std::int32_t> shown;
  };
  const Case cases[] = {
      {0, PreviewKindAll, {0, 1, 2, 3, 4, 5, 6}},
      {-1, PreviewKindAll, {0, 1, 2, 3, 4, 5, 6}},
      {1, PreviewKindAll, {0, 2, 4, 5}},
      {2, PreviewKindAll, {1, 3, 6}},
      {0, PreviewKindNew, {0}},
      {0, PreviewKindChanged, {1}},
      {0, PreviewKindExtra, {2, 3}},
      {0, PreviewKindToDelete, {2}},
      {0, PreviewKindConflict, {4, 5, 6}},
      {2, PreviewKindExtra, {3}},
      {3, PreviewKindAll, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "backup " << c.backup << " kind " << c.kind);
    EXPECT_EQ(FilterPreviewRows(rows, c.backup, c.kind), c.shown);
  }
  // The type column says so too.
  kvtest::LanguageScope german(true);
  for (std::size_t i : {4u, 5u, 6u})
    EXPECT_EQ(GetPreviewCellText(rows[i], PreviewColType, {}), CString(L"Konflikt")) << i;
  EXPECT_EQ(GetPreviewCellText(rows[0], PreviewColType, {}), CString(L"Neu"));
}

// The selection counts positions in the shown list, not rows. With the shown rows 2 and 3,
// selecting position 1 runs row 3.
TEST(PreviewRows, RunSelectionTakesSelectedShownRowsOrAllShownAndNeverSkipped) {
  const std::vector<PreviewRow> rows{
      Row(MirrorOpKind::Create, L"a", 0, UserAction::SourceToTarget),
      Row(MirrorOpKind::Create, L"b", 0, UserAction::Skip),
      Row(MirrorOpKind::Create, L"c", 1, UserAction::SourceToTarget),
      Row(MirrorOpKind::Create, L"d", 1, UserAction::SourceToTarget),
  };
  const std::vector<std::int32_t> shownAll{0, 1, 2, 3}, shownJob1{2, 3};
  EXPECT_EQ(SelectRowsToRun(rows, shownAll, {}), (std::vector<std::int32_t>{0, 2, 3}));
  EXPECT_EQ(SelectRowsToRun(rows, shownJob1, {}), (std::vector<std::int32_t>{2, 3}));
  EXPECT_EQ(SelectRowsToRun(rows, shownJob1, {1}), (std::vector<std::int32_t>{3}));
  // Position 1 is a skipped row and drops out, so of the two selected rows only row 0 is run.
  EXPECT_EQ(SelectRowsToRun(rows, shownAll, {1, 0}), (std::vector<std::int32_t>{0}));
  EXPECT_EQ(SelectRowsToRun(rows, shownAll, {1}), std::vector<std::int32_t>{}) << "only a skipped row selected";
  // Position 7 lies beyond the shown list and is ignored. A selection that yields nothing does not
  // fall back to all shown rows.
  EXPECT_EQ(SelectRowsToRun(rows, shownJob1, {7}), std::vector<std::int32_t>{}) << "not a shown row";
}

// An empty text means there is something to run. Otherwise the message depends on whether rows
// were selected, none were selected, or none are shown at all.
TEST(PreviewRows, RunningNothingSaysWhy) {
  const std::vector<PreviewRow> rows{
      Row(MirrorOpKind::Create, L"a", 0, UserAction::SourceToTarget),
      Row(MirrorOpKind::Create, L"b", 0, UserAction::Skip),
      Row(MirrorOpKind::Create, L"c", 1, UserAction::Skip),
  };
  struct Case {
    std::vector<std::int32_t> shown, selected;
    const wchar_t* de;
    const wchar_t* en;
  };
  const Case cases[] = {
      {{0, 1, 2}, {0}, L"", L""},
      {{0, 1, 2}, {}, L"", L""},
      {{0, 1, 2},
       {1},
       L"Nichts auszuf\u00FChren: die ausgew\u00E4hlten Zeilen werden \u00FCbersprungen.",
       L"Nothing to run: the selected rows are skipped."},
      {{0, 1, 2},
       {2, 1},
       L"Nichts auszuf\u00FChren: die ausgew\u00E4hlten Zeilen werden \u00FCbersprungen.",
       L"Nothing to run: the selected rows are skipped."},
      {{1, 2},
       {},
       L"Nichts auszuf\u00FChren: alle angezeigten Zeilen werden \u00FCbersprungen.",
       L"Nothing to run: all shown rows are skipped."},
      {{}, {}, L"Nichts auszuf\u00FChren: keine Zeile wird angezeigt.", L"Nothing to run: no row is shown."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.en);
    for (bool german : {true, false}) {
      LanguageScope lang(german);
      EXPECT_STREQ(FormatNothingToRun(rows, c.shown, c.selected).GetString(), german ? c.de : c.en);
    }
  }
}

// Covers one row of each kind of total. The skipped row e must not appear in any of them.
TEST(PreviewRows, TotalsSummaryAndQuestionPerBackup) {
  std::vector<PreviewRow> rows{
      Row(MirrorOpKind::Create, L"a", 0, UserAction::SourceToTarget, false, 1000),
      Row(MirrorOpKind::Update, L"b", 0, UserAction::SourceToTarget, false, 24),
      Row(MirrorOpKind::Delete, L"c", 1, UserAction::DeleteTarget, false, 5000),
      Row(MirrorOpKind::Rename, L"D", 1, UserAction::Rename),
      Row(MirrorOpKind::Create, L"e", 1, UserAction::Skip, false, 7),
  };
  rows[1].op.hasSrc = rows[1].op.hasDst = true;
  rows[1].op.srcSize = 24;
  rows[3].op.oldPath = L"d";
  PreviewTotals t;
  // Each row is counted by its current action, not by its planned one.
  for (const PreviewRow& r : rows) t.Add(r, r.action);
  EXPECT_EQ(t.copied, 1);
  EXPECT_EQ(t.updated, 1);
  EXPECT_EQ(t.deleted, 1);
  EXPECT_EQ(t.other, 1);
  // 1000 and 24 bytes of the two copies. The 5000 bytes of the deletion and the 7 of the skipped
  // row are not transferred and so not counted.
  EXPECT_EQ(t.bytes, 1024u);
  std::vector<velm::BackupJob> jobs(2);
  jobs[0].name = L"Fotos";
  jobs[1].name = L"Musik";
  {
    LanguageScope lang(false);
    EXPECT_STREQ(FormatPreviewSummary(t).GetString(),
                 L"1 file will be copied, 1 updated, 1 deleted (1.0 KB). Plus 1 other change.");
    // The third argument picks rows by index. Row 3, the rename, is not among them, so the line
    // for the second backup says nothing of other changes.
    EXPECT_STREQ(FormatRunQuestion(rows, {0, 1, 2}, jobs).GetString(),
                 L"\"Fotos\": 1 file will be copied, 1 updated, 0 deleted (1.0 KB).\n"
                 L"\"Musik\": 0 files will be copied, 0 updated, 1 deleted (0 B).\n\n"
                 L"Do you want to apply these changes now?");
  }
  {
    LanguageScope lang(true);
    // A backup without a chosen row gets no line of its own.
    EXPECT_STREQ(FormatRunQuestion(rows, {2}, jobs).GetString(),
                 L"\"Musik\": 0 Dateien werden kopiert, 0 aktualisiert, 1 gelöscht (0 B).\n\n"
                 L"Möchten Sie diese Änderungen jetzt durchführen?");
  }
}

// The table also covers what is not a plain name: a job index beyond the list gives an empty
// backup cell, a folder shows a word in place of a size, and 2048 bytes read 2,0 KB or 2.0 KB by
// the language's decimal sign.
TEST(PreviewRows, CellTextsInBothLanguages) {
  std::vector<velm::BackupJob> jobs(1);
  jobs[0].name = L"Fotos";
  struct Case {
    PreviewRow row;
    int column;
    kvtest::LangPair text;
  };
  const Case cases[] = {
      {Row(MirrorOpKind::Create, L"a/b", 0, UserAction::SourceToTarget), PreviewColType, {L"Neu", L"New"}},
      {Row(MirrorOpKind::Update, L"a", 0, UserAction::TargetToSource), PreviewColType, {L"Geändert", L"Changed"}},
      {Row(MirrorOpKind::Delete, L"a", 0, UserAction::DeleteTarget), PreviewColType, {L"Extra", L"Extra"}},
      {Row(MirrorOpKind::TypeClash, L"a", 0, UserAction::Skip), PreviewColType, {L"Konflikt", L"Conflict"}},
      {Row(MirrorOpKind::Rename, L"a", 0, UserAction::Rename), PreviewColType, {L"Schreibweise", L"Case"}},
      {Row(MirrorOpKind::Unreadable, L"a", 0, UserAction::Skip), PreviewColType, {L"Nicht lesbar", L"Unreadable"}},
      {Row(MirrorOpKind::Create, L"a", 0, UserAction::SourceToTarget),
       PreviewColAction,
       {L"Quelle -> Ziel", L"Source -> Target"}},
      {Row(MirrorOpKind::Update, L"a", 0, UserAction::TargetToSource),
       PreviewColAction,
       {L"Ziel -> Quelle", L"Target -> Source"}},
      {Row(MirrorOpKind::Delete, L"a", 0, UserAction::DeleteTarget),
       PreviewColAction,
       {L"Im Ziel löschen", L"Delete target"}},
      {Row(MirrorOpKind::Delete, L"a", 0, UserAction::DeleteSource),
       PreviewColAction,
       {L"In Quelle löschen", L"Delete source"}},
      {Row(MirrorOpKind::Delete, L"a", 0, UserAction::Skip), PreviewColAction, {L"Überspringen", L"Skip"}},
      {Row(MirrorOpKind::Create, L"a/b", 0, UserAction::Skip), PreviewColPath, {L"a/b", L"a/b"}},
      {Row(MirrorOpKind::Create, L"a", 0, UserAction::Skip), PreviewColBackup, {L"Fotos", L"Fotos"}},
      {Row(MirrorOpKind::Create, L"a", 3, UserAction::Skip), PreviewColBackup, {L"", L""}},
      {Row(MirrorOpKind::Create, L"a", 0, UserAction::Skip, true), PreviewColSize, {L"<Ordner>", L"<Folder>"}},
      {Row(MirrorOpKind::Create, L"a", 0, UserAction::Skip, false, 2048), PreviewColSize, {L"2,0 KB", L"2.0 KB"}},
  };
  for (bool german : {true, false}) {
    LanguageScope lang(german);
    for (const Case& c : cases)
      EXPECT_STREQ(GetPreviewCellText(c.row, c.column, jobs).GetString(), c.text.In(german))
          << kvtest::LanguageName(german) << " column " << c.column;
  }
}

// The preview's counted sentences at 0, 1 and 2: singular exactly for one.
TEST(PreviewRows, SummaryAndStatusCountsAreSingularForOne) {
  const struct {
    int n;
    const wchar_t* german;
    const wchar_t* english;
  } cases[] = {
      {0, L"0 Abweichungen angezeigt. 0 Dateien werden kopiert, 0 aktualisiert, 0 gelöscht (0 B).",
       L"0 differences shown. 0 files will be copied, 0 updated, 0 deleted (0 B)."},
      {1, L"1 Abweichung angezeigt. 1 Datei wird kopiert, 0 aktualisiert, 0 gelöscht (0 B).",
       L"1 difference shown. 1 file will be copied, 0 updated, 0 deleted (0 B)."},
      {2, L"2 Abweichungen angezeigt. 2 Dateien werden kopiert, 0 aktualisiert, 0 gelöscht (0 B).",
       L"2 differences shown. 2 files will be copied, 0 updated, 0 deleted (0 B)."},
  };
  const struct {
    int n;
    const wchar_t* german;
    const wchar_t* english;
  } others[] = {
      {1, L" Außerdem 1 weitere Änderung.", L" Plus 1 other change."},
      {2, L" Außerdem 2 weitere Änderungen.", L" Plus 2 other changes."},
  };
  for (bool german : {true, false}) {
    LanguageScope lang(german);
    for (const auto& c : cases) {
      // The status line as the dialog shows it: n rows, each a new file.
      std::vector<PreviewRow> rows;
      std::vector<std::int32_t> shown;
      const std::wstring name = L"f";
      for (int i = 0; i < c.n; ++i) {
        rows.push_back(Row(MirrorOpKind::Create, name.c_str(), 0, UserAction::SourceToTarget));
        shown.push_back(i);
      }
      // The input holds pointers to the vectors, which must outlive the call. jobs is left unset
      // here, as no text in these cases names a backup.
      PreviewStatusInput in;
      in.rows = &rows;
      in.shown = &shown;
      EXPECT_STREQ(FormatPreviewStatus(in).GetString(), german ? c.german : c.english) << c.n;
    }
    for (const auto& o : others) {
      PreviewTotals t;
      // Sets just the count of other changes, since only the end of the sentence is checked.
      t.other = o.n;
      const CString summary = FormatPreviewSummary(t);
      const CString tail = german ? o.german : o.english;
      // Compares the last characters alone, so the test does not depend on the wording in front of
      // the added sentence.
      EXPECT_EQ(summary.Right(tail.GetLength()), tail) << summary.GetString();
    }
  }
}

TEST(PreviewRows, StatusNamesCapErrorAndArchiveBackups) {
  std::vector<velm::BackupJob> jobs(2);
  jobs[0].name = L"Archiv";
  jobs[0].pair.archiveToZip = true;
  jobs[1].name = L"Docs";
  const std::vector<PreviewRow> rows{Row(MirrorOpKind::Create, L"a", 1, UserAction::SourceToTarget, false, 10)};
  const std::vector<std::int32_t> shown{0};
  PreviewStatusInput in;
  in.rows = &rows;
  in.shown = &shown;
  in.jobs = &jobs;
  in.rowCount = 1;
  LanguageScope lang(false);
  EXPECT_STREQ(FormatPreviewStatus(in).GetString(),
               L"1 difference shown. 1 file will be copied, 0 updated, 0 deleted (10 B).  |  "
               L"\"Archiv\" writes a ZIP archive and is not compared.");
  // The note about the ZIP backup belongs to it: not while only the other backup is shown.
  in.backupFilter = 2;
  EXPECT_EQ(FormatPreviewStatus(in).Find(L"Archiv"), -1) << FormatPreviewStatus(in).GetString();
  in.backupFilter = 1;
  EXPECT_NE(FormatPreviewStatus(in).Find(L"\"Archiv\" writes a ZIP archive"), -1);
  in.backupFilter = 0;
  // The count is a field of its own, so reaching the limit can be shown with a single row in the
  // list.
  in.rowCount = kPreviewRowLimit;
  // Job index 1 is Docs, so its name has to appear in front of the cause, alongside the note on
  // the row limit.
  in.error = PreviewError{1, L"dst"};
  const CString capped = FormatPreviewStatus(in);
  EXPECT_NE(capped.Find(L"100000 rows"), -1) << capped.GetString();
  EXPECT_NE(capped.Find(L"\"Docs\": The target folder cannot be used."), -1) << capped.GetString();
  EXPECT_STREQ(FormatPreviewResult(velm::RunStats()).GetString(), L"Done: 0 copied, 0 deleted, 0 failed.");
  velm::RunStats failed;
  failed.failed = 1;
  // A result with failures adds a hint at the cause; the clean result above is compared in full
  // and has none.
  EXPECT_NE(FormatPreviewResult(failed).Find(L"Possible cause"), -1);
}

}  // namespace

namespace {

TEST(PreviewDialogLayout, RowsListAndMinimumFollowTheClientSizeAndDpi) {
  struct Case {
    int cx, cy;
    UINT dpi;
    int buttonHeight;
    // The least width each control needs for its text. 0 leaves the design's width: in the fourth
    // case 180 widens the kind list from 150, while its neighbours keep their widths and move.
    int minWidths[PreviewCtlCount];
    CRect list, run, close, kind, planned;
  };
  // At 96 dpi the bottom row ends at 560 - 10 = 550, starts 26 higher at 524, and the list stops 8
  // above it at 516. At 144 dpi everything grows by one half and is rounded: the button width 145
  // becomes 217.5 and then 218, so the run button reaches from 971 to 1189. In the last case the
  // list would end at 106 and is held at 44 + 100 = 144.
  const Case cases[] = {
      // The design's rows: list at 10 + 26 + 8, bottom row 10 above the edge.
      {900,
       560,
       96,
       0,
       {},
       CRect(12, 44, 888, 516),
       CRect(648, 524, 793, 550),
       CRect(800, 524, 888, 550),
       CRect(178, 10, 328, 36),
       CRect(611, 10, 846, 36)},
      // Taller buttons move the list down, not over them.
      {900,
       560,
       96,
       34,
       {},
       CRect(12, 52, 888, 508),
       CRect(648, 516, 793, 550),
       CRect(800, 516, 888, 550),
       CRect(178, 10, 328, 44),
       CRect(611, 10, 846, 44)},
      {1350,
       840,
       144,
       0,
       {},
       CRect(18, 66, 1332, 774),
       CRect(971, 786, 1189, 825),
       CRect(1200, 786, 1332, 825),
       CRect(267, 15, 492, 54),
       CRect(917, 15, 1270, 54)},
      // Wider texts push the controls of a row apart by the design's gaps.
      {900,
       560,
       96,
       0,
       {0, 180, 0, 0, 0, 160, 100},
       CRect(12, 44, 888, 516),
       CRect(621, 524, 781, 550),
       CRect(788, 524, 888, 550),
       CRect(178, 10, 358, 36),
       CRect(641, 10, 876, 36)},
      // Too low: the list keeps its 100 px.
      {900,
       150,
       96,
       0,
       {},
       CRect(12, 44, 888, 144),
       CRect(648, 114, 793, 140),
       CRect(800, 114, 888, 140),
       CRect(178, 10, 328, 36),
       CRect(611, 10, 846, 36)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.cx << "x" << c.cy << " at " << c.dpi);
    const PreviewDialogLayout l = LayoutPreviewDialog(c.cx, c.cy, c.dpi, c.buttonHeight, c.minWidths);
    EXPECT_EQ(l.list, c.list);
    EXPECT_EQ(l.run, c.run);
    EXPECT_EQ(l.close, c.close);
    EXPECT_EQ(l.kindCombo, c.kind);
    EXPECT_EQ(l.planned, c.planned);
    // The smallest client width must leave the design's margin of 12, scaled to the dpi, to the
    // right of the last control in the top row.
    EXPECT_GE(l.minClient.cx, l.planned.right + MulDiv(12, static_cast<int>(c.dpi), 96)) << "the top row fits";
    // 420 at 96 dpi and 630 at 144 dpi, whatever the button height and texts.
    EXPECT_EQ(l.minClient.cy, MulDiv(420, static_cast<int>(c.dpi), 96));
    // The status text shares the bottom row with the buttons, so it has to end to the left of the
    // run button and be as high as it.
    EXPECT_LT(l.status.right, l.run.left) << "the status ends before the buttons";
    EXPECT_EQ(l.status.Height(), l.run.Height());
  }
}

}  // namespace
