// The executor's other operations: deletions (permanent, trash, versions),
// folders, renames, the kinds that only record an error, and the list
// runner with its root check.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/FatMount.h"
#include "ExecutorTestSupport.h"
#include "engine/EngineTexts.h"
#include "engine/Executor.h"
#include "engine/RunControl.h"
#include "platform/os/Error.h"
#include "platform/os/ErrorText.h"
#include "platform/os/FaultInjection.h"

using namespace exectest;
using velm::MirrorOpKind;

namespace {

using ExecutorDelete = Roots;

TEST_F(ExecutorDelete, WithoutDeleteExtraNothingIsDeleted) {
  options_.deleteExtra = false;
  kvtest::WriteBytes(D("extra.txt"), "x");
  auto op = FileOp(MirrorOpKind::Delete, L"extra.txt", 1);
  ASSERT_TRUE(Exec(op));
  EXPECT_TRUE(op.ok);
  EXPECT_EQ(stats_.skipped, 1);
  EXPECT_EQ(stats_.deleted, 0);
  EXPECT_TRUE(kvtest::Exists(D("extra.txt")));
}

TEST_F(ExecutorDelete, OutcomesByEntryAndMode) {
  struct Case {
    const char* what;
    velm::DeleteMode mode;
    bool isDir;
    bool childrenHandled;
    bool makeEntry;    // the entry exists on the target
    bool makeContent;  // the folder still holds a file
    int deleted;
    int skipped;
    int versioned;
    bool entryStays;
  };
  const Case cases[] = {
      {"already gone", velm::DeleteMode::Permanent, false, false, false, false, 1, 0, 0, false},
      {"file, permanent", velm::DeleteMode::Permanent, false, false, true, false, 1, 0, 0, false},
      {"folder tree, permanent", velm::DeleteMode::Permanent, true, false, true, true, 1, 0, 0, false},
      {"folder tree, versions", velm::DeleteMode::Versions, true, false, true, true, 1, 0, 1, false},
      {"emptied folder", velm::DeleteMode::Versions, true, true, true, false, 1, 0, 0, false},
      {"folder that kept content", velm::DeleteMode::Permanent, true, true, true, true, 0, 1, 0, true},
      {"folder already gone", velm::DeleteMode::Permanent, true, true, false, false, 0, 1, 0, false},
      // A value that is no mode keeps the file: it goes to the versions folder.
      {"unknown mode", static_cast<velm::DeleteMode>(7), true, false, true, true, 1, 0, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    stats_ = velm::RunStats{};
    pipeline_ = velm::CopyPipeline{};
    options_.deleteMode = c.mode;
    if (c.makeEntry) {
      if (c.isDir) {
        kvtest::MakeDirs(D("entry"));
        if (c.makeContent) kvtest::WriteBytes(D("entry/inner.txt"), "i");
      } else {
        kvtest::WriteBytes(D("entry"), "e");
      }
    }
    auto op = c.isDir ? DirOp(MirrorOpKind::Delete, L"entry") : FileOp(MirrorOpKind::Delete, L"entry", 1);
    op.childrenHandled = c.childrenHandled;
    ASSERT_TRUE(Exec(op));
    EXPECT_TRUE(op.ok);
    EXPECT_EQ(stats_.failed, 0);
    EXPECT_EQ(stats_.deleted, c.deleted);
    EXPECT_EQ(stats_.skipped, c.skipped);
    EXPECT_EQ(stats_.versioned, c.versioned);
    EXPECT_EQ(kvtest::Exists(D("entry")), c.entryStays);
    if (c.versioned) {
      EXPECT_EQ(kvtest::ReadBytes(D("_Versionen/" + kv::os::WideToBytes(stats_.versionStamp) + "/entry/inner.txt")),
                "i");
    }
    uint32_t ignored = 0;
    velm::DeleteTree(W(D("entry")), nullptr, ignored);
    velm::DeleteTree(W(D("_Versionen")), nullptr, ignored);
  }
}

// Deleting a folder never follows a link out of it, and a FIFO inside is
// unlinked, not opened.
TEST_F(ExecutorDelete, DeletingATreeStaysInsideIt) {
  kvtest::MakeDirs(dir_.sub("outside/keep"));
  kvtest::WriteBytes(dir_.sub("outside/keep/precious.txt"), "precious");
  kvtest::MakeDirs(D("gone/sub"));
  kvtest::WriteBytes(D("gone/sub/a.txt"), "a");
  ASSERT_EQ(::symlink(dir_.sub("outside").c_str(), D("gone/sub/escape").c_str()), 0);
  ASSERT_EQ(::mkfifo(D("gone/pipe").c_str(), 0644), 0);
  auto op = DirOp(MirrorOpKind::Delete, L"gone");
  ASSERT_TRUE(Exec(op));
  EXPECT_EQ(stats_.deleted, 1);
  EXPECT_EQ(stats_.failed, 0);
  EXPECT_FALSE(kvtest::Exists(D("gone")));
  EXPECT_EQ(kvtest::ReadBytes(dir_.sub("outside/keep/precious.txt")), "precious");
}

TEST_F(ExecutorDelete, FailedDeletionsAreRecorded) {
  kvtest::WriteBytes(D("stuck.txt"), "s");
  kv::os::FaultScope faults;
  kv::os::ArmFault({kv::os::FaultOp::Remove, kv::os::kErrSharingViolation, 1, kv::os::kFaultAlways, L"stuck", L""});
  for (velm::DeleteMode mode : {velm::DeleteMode::Permanent, velm::DeleteMode::Recycle}) {
    options_.deleteMode = mode;
    auto op = FileOp(MirrorOpKind::Delete, L"stuck.txt", 1);
    ASSERT_TRUE(Exec(op));
    EXPECT_FALSE(op.ok);
  }
  EXPECT_EQ(stats_.failed, 2);
  EXPECT_EQ(stats_.deleted, 0);
  EXPECT_EQ(stats_.errors.size(), 2u);
  EXPECT_EQ(stats_.errors[0].code, 32);
  EXPECT_EQ(stats_.errors[1].code, 32);
  EXPECT_TRUE(kvtest::Exists(D("stuck.txt")));

  // A cancel while a tree is deleted stops the run instead of recording.
  kv::os::ClearFaults();
  kvtest::MakeDirs(D("tree"));
  kvtest::WriteBytes(D("tree/a"), "a");
  velm::RunControl control;
  options_.deleteMode = velm::DeleteMode::Permanent;
  auto op = DirOp(MirrorOpKind::Delete, L"tree");
  control.cancel = true;
  EXPECT_FALSE(Exec(op, &control));
  EXPECT_EQ(stats_.failed, 2);
}

// Recycle mode where the file system has no trash: error 50, the file stays.
TEST_F(ExecutorDelete, RecycleWithoutTrashGivesError50) {
  options_.deleteMode = velm::DeleteMode::Recycle;
  kvtest::WriteBytes(D("stays.txt"), "stays");
  kv::os::FaultScope faults;
  kv::os::ArmFault({kv::os::FaultOp::Remove, kv::os::kErrNotSupported, 1, 1, L"", W(D("stays.txt"))});
  auto op = FileOp(MirrorOpKind::Delete, L"stays.txt", 5);
  ASSERT_TRUE(Exec(op));
  EXPECT_FALSE(op.ok);
  EXPECT_EQ(stats_.firstErrorCode, 50);
  EXPECT_EQ(stats_.deleted, 0);
  EXPECT_EQ(kvtest::ReadBytes(D("stays.txt")), "stays");
}

// The same through the trash, in child processes whose home and data folders are
// temporary ones, so that the user's trash is never touched.
TEST_F(ExecutorDelete, RecycleThroughTheTrash) {
  InChildProcess([this] {
    kvtest::MakeDirs(dir_.sub("home/.local/share"));
    ::setenv("HOME", dir_.sub("home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", dir_.sub("home/.local/share").c_str(), 1);
    options_.deleteMode = velm::DeleteMode::Recycle;
    kvtest::WriteBytes(D("old.txt"), "old");
    kvtest::MakeDirs(D("folder"));
    kvtest::WriteBytes(D("folder/in.txt"), "in");
    ASSERT_TRUE(Exec(FileOp(MirrorOpKind::Delete, L"old.txt", 3)));
    ASSERT_TRUE(Exec(DirOp(MirrorOpKind::Delete, L"folder")));
    EXPECT_EQ(stats_.deleted, 2);
    EXPECT_EQ(stats_.failed, 0);
    EXPECT_EQ(Names(D("")), std::vector<std::string>{});
    const std::string trash = dir_.sub("home/.local/share/Trash/files");
    EXPECT_EQ(kvtest::ReadBytes(trash + "/old.txt"), "old");
    EXPECT_EQ(kvtest::ReadBytes(trash + "/folder/in.txt"), "in");
  });
}

// A drive without a trash is named as such, not as a request the system
// does not support; the file stays.
TEST_F(ExecutorDelete, RecycleOnAFileSystemWithoutTrash) {
  struct stat here, root;
  if (::stat(dir_.path().c_str(), &here) != 0 || ::stat("/", &root) != 0 || here.st_dev != root.st_dev) {
    GTEST_SKIP() << "the temporary folder is not on the root file system";
  }
  InChildProcess([this] {
    // The data home on another file system: the trash would be at the top
    // of the file's own mount, the system's root, where none is made.
    ::setenv("HOME", "/proc", 1);
    ::setenv("XDG_DATA_HOME", "/proc/kelvaro-no-data", 1);
    options_.deleteMode = velm::DeleteMode::Recycle;
    kvtest::WriteBytes(D("stays.txt"), "stays");
    auto op = FileOp(MirrorOpKind::Delete, L"stays.txt", 5);
    ASSERT_TRUE(Exec(op));
    EXPECT_FALSE(op.ok);
    EXPECT_EQ(stats_.firstErrorCode, static_cast<int32_t>(kv::os::kErrNoTrash));
    EXPECT_EQ(stats_.failed, 1);
    EXPECT_EQ(kvtest::ReadBytes(D("stays.txt")), "stays");
    EXPECT_EQ(velm::ErrorText(kv::os::kErrNoTrash).rfind(L"Dieses Laufwerk hat keinen Papierkorb. ", 0), 0u);
    EXPECT_EQ(kv::os::ErrorMessage(kv::os::kErrNoTrash, false), L"This drive has no trash.");
  });
}

TEST_F(ExecutorDelete, FoldersAreCreatedAndCanCarryTheirPermissions) {
  kvtest::MakeDirs(S("plain/deeper"));
  ASSERT_TRUE(Exec(DirOp(MirrorOpKind::Create, L"plain/deeper")));
  EXPECT_TRUE(S_ISDIR(Lstat(D("plain/deeper")).st_mode));
  ASSERT_TRUE(Exec(DirOp(MirrorOpKind::Update, L"plain/deeper")));  // already there: fine
  EXPECT_EQ(stats_.failed, 0);

  options_.copyAcl = true;
  kvtest::MakeDirs(S("shared"));
  ASSERT_EQ(::chmod(S("shared").c_str(), 0750), 0);
  kvtest::MakeDirs(S("readonly"));
  ASSERT_EQ(::chmod(S("readonly").c_str(), 0555), 0);
  ASSERT_TRUE(Exec(DirOp(MirrorOpKind::Create, L"shared")));
  ASSERT_TRUE(Exec(DirOp(MirrorOpKind::Create, L"readonly")));
  EXPECT_EQ(Lstat(D("shared")).st_mode & 07777, 0750u);
  // The owner keeps full access, so the folder can still receive its content.
  EXPECT_EQ(Lstat(D("readonly")).st_mode & 07777, 0755u);

  kvtest::WriteBytes(D("blocked"), "a file");
  kvtest::MakeDirs(S("blocked"));
  auto op = DirOp(MirrorOpKind::Create, L"blocked");
  ASSERT_TRUE(Exec(op));
  EXPECT_FALSE(op.ok);
  // The file in the way is named as what it is, not as "already exists".
  EXPECT_EQ(stats_.firstErrorCode, static_cast<int32_t>(kv::os::kErrFolderWhereFileIs));
  EXPECT_EQ(kvtest::ReadBytes(D("blocked")), "a file");
}

// A copy that meets an entry of the other type, which the plan did not see
// (it changed since, or a run of one changed path did not look above it):
// the error names the clash and where it is, not the system's word for it,
// and the entry in the way is left as it was.
TEST_F(ExecutorDelete, ACopyThatMeetsAnEntryOfTheOtherTypeNamesTheClash) {
  struct Case {
    const char* name;
    const char* source;  // the file to copy, made in the source
    const char* inWay;   // made in the target: a file, or a folder when it ends with '/'
    MirrorOpKind kind;
    const wchar_t* errorPath;
    uint32_t code;
  };
  const Case cases[] = {
      {"a file where the file's folder goes", "notes/a.txt", "notes", MirrorOpKind::Create, L"notes",
       kv::os::kErrFolderWhereFileIs},
      {"a file two folders up", "notes/deep/a.txt", "notes", MirrorOpKind::Create, L"notes",
       kv::os::kErrFolderWhereFileIs},
      {"a folder where the file goes", "x", "x/", MirrorOpKind::Update, L"x", kv::os::kErrFileWhereFolderIs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stats_ = velm::RunStats{};
    std::filesystem::remove_all(S(""));
    std::filesystem::remove_all(D(""));
    kvtest::MakeDirs(S(""));
    kvtest::MakeDirs(D(""));
    const std::string source = c.source;
    kvtest::MakeDirs(S(source.substr(0, source.find_last_of('/') == std::string::npos ? 0 : source.find_last_of('/'))));
    kvtest::WriteBytes(S(source), "new");
    std::string inWay = c.inWay;
    const bool folder = inWay.back() == '/';
    if (folder) {
      inWay.pop_back();
      kvtest::MakeDirs(D(inWay));
      kvtest::WriteBytes(D(inWay + "/kept.txt"), "kept");
    } else {
      kvtest::WriteBytes(D(inWay), "kept");
    }
    auto op = FileOp(c.kind, kv::os::BytesToWide(source), 3);
    ASSERT_TRUE(Exec(op));
    EXPECT_FALSE(op.ok);
    EXPECT_EQ(stats_.failed, 1);
    ASSERT_EQ(stats_.errors.size(), 1u);
    EXPECT_EQ(stats_.errors[0].code, static_cast<int32_t>(c.code));
    EXPECT_EQ(stats_.errors[0].path, c.errorPath);
    EXPECT_EQ(stats_.firstErrorCode, static_cast<int32_t>(c.code));
    EXPECT_EQ(stats_.firstErrorPath, c.errorPath);
    EXPECT_EQ(kvtest::ReadBytes(folder ? D(inWay + "/kept.txt") : D(inWay)), "kept");
  }
}

TEST_F(ExecutorDelete, CaseOnlyRenamesAndTakenNames) {
  kvtest::WriteBytes(D("report.txt"), "r");
  auto op = FileOp(MirrorOpKind::Rename, L"Report.txt");
  op.oldPath = L"report.txt";
  ASSERT_TRUE(Exec(op));
  EXPECT_EQ(stats_.renamed, 1);
  EXPECT_EQ(Names(D("")), (std::vector<std::string>{"Report.txt"}));

  kvtest::WriteBytes(D("other.txt"), "o");
  auto taken = FileOp(MirrorOpKind::Rename, L"other.txt");
  taken.oldPath = L"Report.txt";
  ASSERT_TRUE(Exec(taken));
  EXPECT_FALSE(taken.ok);
  EXPECT_EQ(stats_.firstErrorCode, static_cast<int32_t>(kv::os::kErrAlreadyExists));
  EXPECT_EQ(kvtest::ReadBytes(D("other.txt")), "o");
  EXPECT_EQ(kvtest::ReadBytes(D("Report.txt")), "r");

  // Here names do not fold: a.txt and A.txt are two files, and a rename of
  // one onto the other's name never replaces it.
  kvtest::WriteBytes(D("a.txt"), "lower");
  kvtest::WriteBytes(D("A.txt"), "upper");
  auto clash = FileOp(MirrorOpKind::Rename, L"A.txt");
  clash.oldPath = L"a.txt";
  ASSERT_TRUE(Exec(clash));
  EXPECT_FALSE(clash.ok);
  EXPECT_EQ(stats_.failed, 2);
  EXPECT_EQ(kvtest::ReadBytes(D("a.txt")), "lower");
  EXPECT_EQ(kvtest::ReadBytes(D("A.txt")), "upper");
}

TEST_F(ExecutorDelete, KindsThatOnlyRecordAnError) {
  kvtest::WriteBytes(S("x"), "source");
  kvtest::WriteBytes(D("x"), "target");
  struct Case {
    MirrorOpKind kind;
    int32_t code;
  };
  const Case cases[] = {
      {MirrorOpKind::TypeClash, static_cast<int32_t>(kv::os::kErrFileWhereFolderIs)},
      {MirrorOpKind::Unreadable, 5},
      // Nothing is written through a case clash.
      {MirrorOpKind::NameClash, static_cast<int32_t>(kv::os::kErrNameTakenInOtherCase)},
  };
  for (const Case& c : cases) {
    stats_ = velm::RunStats{};
    pipeline_ = velm::CopyPipeline{};
    auto op = FileOp(c.kind, L"x", 6);
    ASSERT_TRUE(Exec(op));
    EXPECT_FALSE(op.ok);
    EXPECT_EQ(stats_.failed, 1);
    EXPECT_EQ(stats_.firstErrorCode, c.code);
    EXPECT_EQ(stats_.firstErrorPath, L"x");
  }
  stats_ = velm::RunStats{};
  pipeline_ = velm::CopyPipeline{};
  // A kind the executor does not know touches nothing, and the run says so.
  auto unknown = FileOp(static_cast<MirrorOpKind>(42), L"x", 6);
  ASSERT_TRUE(Exec(unknown));
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(stats_.failed, 1);
  EXPECT_EQ(stats_.firstErrorCode, static_cast<int32_t>(kv::os::kErrInvalidFunction));
  EXPECT_EQ(stats_.firstErrorPath, L"x");
  EXPECT_EQ(kvtest::ReadBytes(D("x")), "target");
  EXPECT_EQ(Names(D("")), (std::vector<std::string>{"x"}));
}

TEST(RecordError, KeepsTheFirstErrorAndTenInAll) {
  velm::RunStats stats;
  for (int i = 0; i < 12; ++i) {
    velm::MirrorOp op = FileOp(MirrorOpKind::Create, L"p" + std::to_wstring(i));
    velm::RecordError(op, 100 + i, stats);
    EXPECT_FALSE(op.ok);
  }
  EXPECT_EQ(stats.failed, 12);
  EXPECT_EQ(stats.firstErrorPath, L"p0");
  EXPECT_EQ(stats.firstErrorCode, 100);
  ASSERT_EQ(stats.errors.size(), velm::kMaxRunErrors);
  EXPECT_EQ(stats.errors[9].code, 109);
  EXPECT_EQ(stats.errors[9].path, L"p9");
}

class ExecutorList : public Roots {
 protected:
  ExecutorList() {
    kvtest::WriteBytes(S("a.txt"), "a");
    kvtest::MakeDirs(S("c"));
    kvtest::WriteBytes(D("b.txt"), "b");
    kvtest::WriteBytes(D("d.txt"), "d");
    ops_ = {FileOp(MirrorOpKind::Create, L"a.txt", 1), FileOp(MirrorOpKind::Delete, L"b.txt", 1),
            DirOp(MirrorOpKind::Create, L"c"), FileOp(MirrorOpKind::Delete, L"d.txt", 1)};
    context_.ops = &ops_;
    context_.control = &controlPtr_;
    context_.deleteCounter = &deletions_;
    context_.src = SrcRoot();
    context_.dst = DstRoot();
    context_.stats = &stats_;
    context_.pipeline = &pipeline_;
    context_.options = &options_;
    context_.progress = [this](uint64_t done) { reported_.push_back(done); };
    context_.done = &done_;
  }

  std::vector<velm::MirrorOp> ops_;
  velm::RunControl control_;
  velm::RunControl* controlPtr_ = &control_;
  uint64_t deletions_ = 0;
  uint64_t done_ = 0;
  std::vector<uint64_t> reported_;
  velm::OpListContext context_;
};

TEST_F(ExecutorList, RunsEachPassInOrderAndCountsProgress) {
  ASSERT_TRUE(velm::ExecuteOpList(context_, false));
  EXPECT_EQ(Names(D("")), (std::vector<std::string>{"a.txt", "b.txt", "c", "d.txt"}));
  EXPECT_EQ(reported_, (std::vector<uint64_t>{1, 2}));
  ASSERT_TRUE(velm::ExecuteOpList(context_, true));
  EXPECT_EQ(Names(D("")), (std::vector<std::string>{"a.txt", "c"}));
  EXPECT_EQ(reported_, (std::vector<uint64_t>{1, 2, 3, 4}));
  EXPECT_EQ(deletions_, 2u);
  EXPECT_EQ(stats_.copied, 1);
  EXPECT_EQ(stats_.deleted, 2);
  EXPECT_EQ(stats_.failed, 0);
}

// Before the 1st, 26th, 51st ... deletion the roots must still be there.
TEST_F(ExecutorList, AVanishedRootStopsTheDeletions) {
  ASSERT_EQ(::rename(dir_.sub("dst").c_str(), dir_.sub("unplugged").c_str()), 0);
  deletions_ = 25;  // the next deletion is the 26th
  EXPECT_FALSE(velm::ExecuteOpList(context_, true));
  EXPECT_EQ(stats_.failed, 1);
  EXPECT_EQ(stats_.firstErrorCode, 3);
  EXPECT_EQ(stats_.firstErrorPath, L"b.txt");
  EXPECT_FALSE(ops_[1].ok);
  EXPECT_EQ(Names(dir_.sub("unplugged")), (std::vector<std::string>{"b.txt", "d.txt"}));

  // Between the checks a deletion trusts the roots (and finds its entry gone).
  stats_ = velm::RunStats{};
  pipeline_ = velm::CopyPipeline{};
  deletions_ = 1;
  EXPECT_TRUE(velm::ExecuteOpList(context_, true));
  EXPECT_EQ(stats_.failed, 0);
  EXPECT_EQ(stats_.deleted, 2);

  // A root that is a link to a folder counts as a folder.
  ASSERT_EQ(::symlink(dir_.sub("unplugged").c_str(), dir_.sub("dst").c_str()), 0);
  stats_ = velm::RunStats{};
  pipeline_ = velm::CopyPipeline{};
  deletions_ = 0;
  EXPECT_TRUE(velm::ExecuteOpList(context_, true));
  EXPECT_EQ(stats_.failed, 0);
  EXPECT_EQ(Names(dir_.sub("unplugged")), std::vector<std::string>{});
}

TEST_F(ExecutorList, CancelStops) {
  control_.cancel = true;
  EXPECT_FALSE(velm::ExecuteOpList(context_, false));
  EXPECT_TRUE(reported_.empty());
  EXPECT_FALSE(kvtest::Exists(D("a.txt")));
  // Without a run control nothing is ever cancelled.
  controlPtr_ = nullptr;
  EXPECT_TRUE(velm::ExecuteOpList(context_, false));
  EXPECT_TRUE(kvtest::Exists(D("a.txt")));
}

}  // namespace

namespace {

// A FAT target: no modes, 2-second times, names that fold case, and neither
// rename-without-replace nor hard links.
TEST_F(ExecutorDelete, WorksOnAFatTarget) {
  kvtest::FatMount fat(dir_);
  KV_MOUNT_FAT_OR_SKIP(fat);
  const std::string f = fat.path();
  const std::wstring fatRoot = W(f);
  options_.deleteMode = velm::DeleteMode::Versions;
  auto run = [&](velm::MirrorOp op) {
    EXPECT_TRUE(velm::ExecuteOp(SrcRoot(), fatRoot, op, options_, nullptr, stats_, pipeline_, nullptr));
    return op.ok;
  };
  kvtest::WriteBytes(f + "/report.txt", "old");
  kvtest::WriteBytes(S("report.txt"), "first");
  struct timespec ts[2] = {{1600000000, 0}, {1600000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, S("report.txt").c_str(), ts, 0), 0);
  EXPECT_TRUE(run(FileOp(MirrorOpKind::Update, L"report.txt", 5)));
  kvtest::WriteBytes(S("report.txt"), "second");
  EXPECT_TRUE(run(FileOp(MirrorOpKind::Update, L"report.txt", 6)));
  EXPECT_EQ(kvtest::ReadBytes(f + "/report.txt"), "second");
  const std::string v = f + "/_Versionen/" + kv::os::WideToBytes(stats_.versionStamp);
  EXPECT_EQ(kvtest::ReadBytes(v + "/report.txt"), "old");
  EXPECT_EQ(kvtest::ReadBytes(v + "/report.txt.2"), "first");
  EXPECT_EQ(stats_.versioned, 2);

  // The case-only rename that a folding target needs.
  auto rename = FileOp(MirrorOpKind::Rename, L"Report.txt");
  rename.oldPath = L"report.txt";
  EXPECT_TRUE(run(rename));
  EXPECT_EQ(stats_.renamed, 1);
  EXPECT_EQ(Names(f), (std::vector<std::string>{"Report.txt", "_Versionen"}));

  EXPECT_TRUE(run(FileOp(MirrorOpKind::Delete, L"Report.txt", 6)));
  EXPECT_EQ(Names(f), (std::vector<std::string>{"_Versionen"}));
  // The folding file system takes "Report.txt" and its ".2" as taken too.
  EXPECT_EQ(Names(v), (std::vector<std::string>{"Report.txt.3", "report.txt", "report.txt.2"}));
  EXPECT_EQ(stats_.failed, 0);
}

}  // namespace
