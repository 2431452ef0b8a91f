// The row's own form of a planned operation: its paths in a byte form of
// their own, the fields its execution needs, and the hand-over of the rows
// to the list that keeps them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/MirrorPlanner.h"
#include "engine/RunControl.h"
#include "pages/PreviewWorkers.h"
#include "platform/os/Encoding.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using velm::MirrorOp;
using velm::MirrorOpKind;
using velm::UserAction;

// Follows a planned operation from the comparison into a compact row and back into execution,
// first on the row types alone and then with real worker threads on temporary folders. A
// comparison leaves its rows pending in the workers, the test takes them, may change a row's
// action, and hands them back to be executed. In between, a run is waited for and finished off
// before its result is read or the next one starts. The path tests need values no literal can
// spell, such as lone surrogates or numbers beyond Unicode, so texts are built here from raw
// 32-bit values, which takes a wchar_t of that size.
std::wstring Chars(std::initializer_list<std::uint32_t> values) {
  std::wstring text;
  for (std::uint32_t v : values) text.push_back(static_cast<wchar_t>(v));
  return text;
}

// The byte form has to be lossless for whatever a wchar_t can hold, not just for valid Unicode,
// because a file is later opened by the name that comes back.
TEST(PreviewPath, EveryWideCharacterComesBackAsItWent) {
  const std::wstring cases[] = {
      L"",
      L"a",
      L"d12/s7/f12345.dat",
      L"Größe/Übung.txt",
      L"文件夹/文件",
      Chars({'a', 0x1F600}),
      // The last and the first value of each length of the byte form.
      Chars({0x7F, 0x80, 0x7FF, 0x800, 0xFFFF, 0x10000, 0x10FFFF}),
      // The bytes of a name that is no UTF-8 come as lone surrogates.
      Chars({0xDCFF, 'x', 0xDC80, 0xD800}),
      Chars({0x110000, 0x1FFFFF, 0x200000, 0x3FFFFFF, 0x4000000, 0x7FFFFFFF}),
      Chars({0x80000000u, 0xFFFFFFFFu, '/', 0}),
  };
  for (const std::wstring& text : cases) {
    SCOPED_TRACE(testing::Message() << "case of " << text.size() << " characters, first "
                                    << (text.empty() ? 0u : static_cast<std::uint32_t>(text[0])));
    const PreviewPath path(text);
    // The last case ends in a zero character, so the length must be kept with the text and not
    // found by a terminator.
    EXPECT_EQ(path.str(), text);
    EXPECT_TRUE(path == text);
    EXPECT_EQ(path.empty(), text.empty());
    if (!text.empty()) {
      // Comparison has to notice a missing or an additional last character, not just a difference
      // within the common length.
      EXPECT_FALSE(path == std::wstring_view(text).substr(0, text.size() - 1));
      EXPECT_FALSE(path == text + L"x");
    }
    // Copying, moving and both assignments must each carry the bytes along. The moved-from copy is
    // not looked at again.
    PreviewPath copy(path);
    EXPECT_TRUE(copy == path);
    PreviewPath moved(std::move(copy));
    EXPECT_EQ(moved.str(), text);
    PreviewPath assigned;
    assigned = moved;
    EXPECT_TRUE(assigned == path);
    // Assigning over a path that already holds text replaces it.
    assigned = text;
    EXPECT_TRUE(assigned == path);
  }
}

// The pairs aim at encodings that would merge two names. 0x7FF and 0x800 sit on either side of a
// change in byte length, 0x80000000 and 0 differ in the top bit alone, and 0xDCFF would equal
// 0xFFFD if lone surrogates were replaced by the replacement character. Both orders are compared,
// as a check for a common beginning could pass in one direction.
TEST(PreviewPath, TextsThatDifferAreNeverEqual) {
  const std::pair<std::wstring, std::wstring> pairs[] = {
      {L"a", L"b"},
      {L"ab", L"a"},
      {L"", L"a"},
      {Chars({0x7FF}), Chars({0x800})},
      {Chars({0xFFFF}), Chars({0x10000})},
      {Chars({0x7FFFFFFF}), Chars({0xFFFFFFFFu})},
      {Chars({0x80000000u}), Chars({0})},
      {Chars({0xDCFF}), Chars({0xFFFD})},
  };
  for (const auto& [a, b] : pairs) {
    SCOPED_TRACE(testing::Message() << a.size() << " against " << b.size() << " characters");
    EXPECT_FALSE(PreviewPath(a) == PreviewPath(b));
    EXPECT_FALSE(PreviewPath(b) == PreviewPath(a));
    EXPECT_FALSE(PreviewPath(a) == b);
    EXPECT_FALSE(PreviewPath(b) == a);
  }
}

TEST(PreviewPath, ValidTextIsKeptAsUtf8AndAssignedFromEveryWideForm) {
  const std::wstring text = L"Größe/文件 ok.txt";
  std::ostringstream bytes;
  // Streaming writes the stored bytes, which for valid text must match the platform's own
  // conversion.
  bytes << PreviewPath(text);
  EXPECT_EQ(bytes.str(), kv::os::WideToBytes(text));

  PreviewPath path;
  path = L"from/a/literal";
  EXPECT_EQ(path.str(), L"from/a/literal");
  path = std::wstring(L"from a string");
  EXPECT_EQ(path.str(), L"from a string");
  // The view covers 9 characters of a longer literal, so no terminator follows its last one and
  // the assignment has to go by the view's length.
  path = std::wstring_view(L"a view of more", 9);
  EXPECT_EQ(path.str(), L"a view of");
  path = L"";
  EXPECT_TRUE(path.empty());
  EXPECT_TRUE(path == L"");
}

// The flags are all set and the sizes are 11, 22 and 33, so a field that is dropped or swapped
// with another shows up in the comparison.
TEST(PreviewOp, KeepsWhatTheListAndTheExecutionUse) {
  MirrorOp op;
  op.kind = MirrorOpKind::Update;
  op.path = L"dir/Größe.txt";
  op.oldPath = L"dir/old";
  op.altPath = L"dir/Größe (conflict).txt";
  op.isDir = true;
  op.size = 11;
  op.reverse = true;
  op.keepOld = true;
  op.childrenHandled = true;
  op.conflict = true;
  op.hasSrc = true;
  op.hasDst = true;
  op.srcSize = 22;
  op.dstSize = 33;
  const PreviewOp kept = PreviewOp::From(op);
  for (bool paths : {true, false}) {
    SCOPED_TRACE(paths ? "with paths" : "without paths");
    // Without paths the three texts stay empty while the remaining fields are filled as before,
    // enough for rules that look at kind, flags and sizes.
    const MirrorOp back = kept.ToMirrorOp(paths);
    EXPECT_EQ(back.kind, op.kind);
    EXPECT_EQ(back.path, paths ? op.path : L"");
    EXPECT_EQ(back.oldPath, paths ? op.oldPath : L"");
    EXPECT_EQ(back.altPath, paths ? op.altPath : L"");
    EXPECT_EQ(back.isDir, op.isDir);
    EXPECT_EQ(back.size, op.size);
    EXPECT_EQ(back.reverse, op.reverse);
    EXPECT_EQ(back.keepOld, op.keepOld);
    EXPECT_EQ(back.childrenHandled, op.childrenHandled);
    EXPECT_EQ(back.conflict, op.conflict);
    EXPECT_EQ(back.hasSrc, op.hasSrc);
    EXPECT_EQ(back.hasDst, op.hasDst);
    EXPECT_EQ(back.srcSize, op.srcSize);
    EXPECT_EQ(back.dstSize, op.dstSize);
    EXPECT_TRUE(back.ok);
  }
  // The rules of an action see the same operation: a changed file copied
  // the other way takes the other side's size.
  PreviewRow row;
  row.op = kept;
  row.op.isDir = false;
  PreviewTotals totals;
  totals.Add(row, UserAction::SourceToTarget);
  EXPECT_EQ(totals.updated, 1);
  // The 22 is srcSize. The operation's own size of 11 belongs to the planned direction, which the
  // action turns round.
  EXPECT_EQ(totals.bytes, 22u);
}

// ---- with the real workers ------------------------------------------------------------------

using Tree = std::map<std::string, std::string>;  // raw relative name -> content ("/" ends a folder)

// Folders get a trailing slash and empty content, so an empty folder and an empty file of the same
// name stay different. Names are relative to the root, which lets the trees of two sides be
// compared directly.
Tree Snapshot(const std::string& root) {
  Tree t;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), root).string();
    t[it->is_directory() ? rel + "/" : rel] = it->is_directory() ? "" : kvtest::ReadBytes(it->path().string());
  }
  return t;
}

// The members' order matters: src and dst are initialised from tmp, so tmp has to be declared
// before them. The state folder lies beside the two sides, not inside one, and therefore stays out
// of their snapshots.
struct Folders {
  kvtest::TempDir tmp;
  std::string src = tmp.sub("src"), dst = tmp.sub("dst");
  velm::MirrorOptions defaults;
  Folders() {
    kvtest::MakeDirs(src);
    kvtest::MakeDirs(dst);
    kvtest::MakeDirs(tmp.sub("state"));
    defaults.stateFolder = tmp.wsub(L"state");
  }
  // With deleteExtra set, what exists in the target alone is planned for deletion in a mirror job.
  velm::BackupJob Job(velm::SyncMode mode) {
    velm::BackupJob job;
    job.name = L"Job";
    job.pair.src = tmp.wsub(L"src");
    job.pair.dst = tmp.wsub(L"dst");
    job.pair.mode = mode;
    job.pair.deleteExtra = true;
    return job;
  }
};

// FinishOff follows even when the wait ran out, so a caller gets the failure as a false return.
// The tests read results and start the next run after this step.
bool WaitEnd(CPreviewWorkers& w) {
  const bool ended = w.WaitForFinish(std::chrono::seconds(60));
  w.FinishOff();
  return ended;
}

// The checks are EXPECT and not ASSERT, since a fatal assertion returns without a value and does
// not compile in a function that returns one. Rows are taken after the worker's end, so one call
// gets the full list.
std::vector<PreviewRow> CompareAll(CPreviewWorkers& w, const std::vector<velm::BackupJob>& jobs,
                                   const velm::MirrorOptions& defaults) {
  EXPECT_TRUE(w.StartCompare(jobs, defaults));
  std::vector<PreviewRow> rows;
  EXPECT_TRUE(WaitEnd(w));
  w.TakePendingRows(rows);
  return rows;
}

// The rows come by value and are moved on to the worker, so a caller passing a named list keeps
// its own copy.
velm::RunStats ExecuteAll(CPreviewWorkers& w, std::vector<PreviewRow> rows, const std::vector<velm::BackupJob>& jobs,
                          const velm::MirrorOptions& defaults) {
  EXPECT_TRUE(w.StartExecute(std::move(rows), jobs, defaults));
  EXPECT_TRUE(WaitEnd(w));
  return w.GetResult();
}

TEST(PreviewRowsTaken, AppendedAfterWhatTheListHoldsInTheOrderProducedAcrossBlocks) {
  Folders f;
  // More rows than one block of the pending rows holds.
  for (int d = 0; d < 5; ++d) {
    kvtest::MakeDirs(f.src + "/d" + std::to_string(d));
    for (int i = 0; i < 1000; ++i) kvtest::WriteBytes(f.src + "/d" + std::to_string(d) + "/f" + std::to_string(i), "x");
  }
  const std::vector<velm::BackupJob> jobs{f.Job(velm::SyncMode::Mirror)};
  CPreviewWorkers w;
  ASSERT_TRUE(w.StartCompare(jobs, f.defaults));
  ASSERT_TRUE(WaitEnd(w));
  const std::vector<PreviewRow> alone = w.TakePendingRows();
  // Five folders with 1000 files each give 5 + 5000 rows.
  ASSERT_EQ(alone.size(), 5005u);

  // This row stands for what the list already shows. Its job number 7 matches no job here, so it
  // cannot be mistaken for a compared row.
  PreviewRow first;
  first.op.path = L"already listed";
  first.job = 7;
  std::vector<PreviewRow> list{first};
  // Nothing was executed in between, so the second comparison sees the same folders and must
  // produce the same rows in the same order as the first.
  ASSERT_TRUE(w.StartCompare(jobs, f.defaults));
  // Taken while the comparison runs too, as the dialog's timer does.
  while (!w.WaitForFinish(std::chrono::milliseconds(2))) w.TakePendingRows(list);
  w.FinishOff();
  // Rows produced after the loop's last take are still pending when the worker ends. Without this
  // call the end of the list would be lost.
  w.TakePendingRows(list);
  w.TakePendingRows(list);  // nothing more: nothing added
  // The size is asserted first because the std::equal below takes no end for the second range and
  // would read past a shorter list.
  ASSERT_EQ(list.size(), alone.size() + 1);
  EXPECT_EQ(list.front(), first);
  EXPECT_TRUE(std::equal(alone.begin(), alone.end(), list.begin() + 1));
  for (std::size_t i = 0; i < alone.size(); ++i) ASSERT_EQ(list[i + 1].op.size, alone[i].op.size) << i;
}

TEST(PreviewRowsTaken, TheWaitEndsWhenTheWorkerDoesAndNotBefore) {
  Folders f;
  kvtest::WriteBytes(f.src + "/a", "A");
  const std::vector<velm::BackupJob> jobs{f.Job(velm::SyncMode::Mirror)};
  CPreviewWorkers w;
  std::vector<PreviewRow> rows = CompareAll(w, jobs, f.defaults);
  ASSERT_EQ(rows.size(), 1u);
  // The worker needs this gate to execute, so holding it here keeps the run unfinished for as long
  // as the test wants. It must be unlocked before the long wait, or both sides would wait for each
  // other.
  std::unique_lock<std::timed_mutex> engineRun(velm::RunGate());
  ASSERT_TRUE(w.StartExecute(rows, jobs, f.defaults));
  EXPECT_FALSE(w.WaitForFinish(std::chrono::milliseconds(250))) << "waits for the run gate";
  EXPECT_FALSE(w.IsFinished());
  engineRun.unlock();
  // A wait that missed the worker's end would last its whole limit.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(w.WaitForFinish(std::chrono::seconds(600)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  w.FinishOff();
  EXPECT_EQ(w.GetResult().copied, 1);
  EXPECT_EQ(kvtest::ReadBytes(f.dst + "/a"), "A");
}

TEST(PreviewRowPaths, NamesThatAreNoUtf8AreListedAndExecutedByTheirOwnBytes) {
  Folders f;
  // A hex escape swallows every hex digit that follows it, so the names go on with a dot or a
  // slash after the raw byte. A letter from a to f there would change the byte.
  kvtest::WriteBytes(f.src + "/new\xff.txt", "N");
  kvtest::WriteBytes(f.src + "/ok-\xc3\xa4.txt", "A");
  kvtest::MakeDirs(f.dst + "/extra\xfe");
  kvtest::WriteBytes(f.dst + "/extra\xfe/x\xfd", "X");
  kvtest::WriteBytes(f.dst + "/extra\xfe/keep", "K");
  const std::vector<velm::BackupJob> jobs{f.Job(velm::SyncMode::Mirror)};
  CPreviewWorkers w;
  std::vector<PreviewRow> rows = CompareAll(w, jobs, f.defaults);
  std::vector<std::wstring> paths;
  for (const PreviewRow& r : rows) paths.push_back(r.op.path.str());
  for (const char* name : {"new\xff.txt", "ok-\xc3\xa4.txt", "extra\xfe/x\xfd", "extra\xfe"})
    EXPECT_NE(std::find(paths.begin(), paths.end(), kv::os::BytesToWide(name)), paths.end()) << name;
  // The folder stays when one file inside is skipped; the rest goes.
  for (PreviewRow& r : rows)
    if (r.op.path == kv::os::BytesToWide("extra\xfe/keep")) r.action = UserAction::Skip;
  // Two files are copied and the extra file is deleted. The row of the extra folder is still in
  // the list, but a folder that holds a skipped file is left standing, and that does not count as
  // a failure.
  const velm::RunStats result = ExecuteAll(w, rows, jobs, f.defaults);
  EXPECT_EQ(result.failed, 0);
  EXPECT_EQ(result.copied, 2);
  // The expected target is the source plus the folder and the skipped file in it.
  Tree want = Snapshot(f.src);
  want["extra\xfe/"] = "";
  want["extra\xfe/keep"] = "K";
  EXPECT_EQ(Snapshot(f.dst), want);
}

// The first run gives both sides a common recorded state. Against it, the two later edits count as
// changes on both sides, which makes the file a conflict and not a plain update.
TEST(PreviewRowPaths, ATwoWayConflictKeptAsBothRunsWithItsCopyNameAndKeepsTheReplacedFile) {
  Folders f;
  f.defaults.conflict = velm::ConflictRule::Both;
  f.defaults.deleteMode = velm::DeleteMode::Permanent;
  const std::vector<velm::BackupJob> jobs{f.Job(velm::SyncMode::TwoWay)};
  kvtest::WriteBytes(f.src + "/c.txt", "same");
  kvtest::WriteBytes(f.src + "/seed", "S");
  CPreviewWorkers w;
  // The first synchronisation records both files in the state.
  EXPECT_EQ(ExecuteAll(w, CompareAll(w, jobs, f.defaults), jobs, f.defaults).copied, 2);
  // No rows after the first run means that both sides and the state agree, so the conflict below
  // comes from the edits alone.
  ASSERT_TRUE(CompareAll(w, jobs, f.defaults).empty());

  // The contents are 4, 11 and 15 bytes long, so the edits differ in size too and do not depend on
  // timestamps that may fall close together.
  kvtest::WriteBytes(f.src + "/c.txt", "A's version");
  kvtest::WriteBytes(f.dst + "/c.txt", "B's own version");
  std::vector<PreviewRow> rows = CompareAll(w, jobs, f.defaults);
  bool altPathSeen = false;
  for (const PreviewRow& r : rows) altPathSeen = altPathSeen || !r.op.altPath.empty();
  // The copy's name is chosen while planning and has to travel in the row. Execution would
  // otherwise not know what to call B's version.
  EXPECT_TRUE(altPathSeen);
  const velm::RunStats result = ExecuteAll(w, rows, jobs, f.defaults);
  EXPECT_EQ(result.failed, 0);

  // Both sides hold A's version under the name and B's under the copy's name.
  const Tree a = Snapshot(f.src), b = Snapshot(f.dst);
  EXPECT_EQ(a.at("c.txt"), "A's version");
  EXPECT_EQ(b.at("c.txt"), "A's version");
  std::vector<std::string> copiesA, copiesB, keptB;
  // The copy is looked up by its content, so the test does not depend on how its name is formed.
  for (const auto& [name, content] : a)
    if (content == "B's own version") copiesA.push_back(name);
  // On B the same content turns up twice, once as the conflict copy and once in the versions
  // folder. The rfind with position 0 tests whether the name begins with that folder and sorts the
  // two apart.
  for (const auto& [name, content] : b)
    if (content == "B's own version")
      (name.rfind(std::string(kv::os::WideToBytes(velm::kVersionsFolderName)) + "/", 0) == 0 ? keptB : copiesB)
          .push_back(name);
  ASSERT_EQ(copiesA.size(), 1u);
  EXPECT_EQ(copiesB, copiesA) << "the copy has the same name on both sides";
  // B's version that A's replaced went into B's versions folder first,
  // although deletions are permanent here.
  EXPECT_EQ(keptB.size(), 1u);
}

}  // namespace
