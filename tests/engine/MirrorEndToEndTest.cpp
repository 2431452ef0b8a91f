// Planner and executor together on a generated tree, the way a backup run
// drives them: copies executed as they are planned, deletions afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "engine/Executor.h"
#include "engine/MirrorOptions.h"
#include "engine/MirrorPlanner.h"
#include "platform/os/CaseProbe.h"
#include "platform/os/Encoding.h"
#include "platform/os/Error.h"
#include "platform/os/Files.h"
#include "support/FatMount.h"
#include "support/TempDir.h"

namespace {

using velm::MirrorOp;
using velm::MirrorOpKind;

struct RunResult {
  std::vector<MirrorOp> planned;      // everything but the folder times
  std::vector<std::wstring> folders;  // the folders whose time and mode were set
  velm::RunStats stats;
  bool ok = false;
};

RunResult Mirror(const std::wstring& src, const std::wstring& dst, const velm::MirrorOptions& options,
                 bool foldCase = false) {
  RunResult r;
  velm::CopyPipeline pipeline;
  std::vector<MirrorOp> deletions;
  velm::OpSink sink = [&](const MirrorOp& planned) {
    if (planned.kind == MirrorOpKind::FolderInfo)
      r.folders.push_back(planned.path);
    else
      r.planned.push_back(planned);
    // Folder times after the deletions, as the engine's run does.
    if (planned.kind == MirrorOpKind::Delete || planned.kind == MirrorOpKind::FolderInfo) {
      deletions.push_back(planned);
      return true;
    }
    MirrorOp op = planned;
    return velm::ExecuteOp(src, dst, op, options, nullptr, r.stats, pipeline, nullptr);
  };
  std::wstring side;
  r.ok = velm::PlanMirror(src, dst, L"", options, nullptr, sink, &side, nullptr, foldCase);
  for (auto& op : deletions) velm::ExecuteOp(src, dst, op, options, nullptr, r.stats, pipeline, nullptr);
  return r;
}

// Every regular file below root with its content.
void Collect(const std::string& root, const std::string& rel, std::map<std::string, std::string>& out) {
  std::vector<kv::os::FolderItem> items;
  ASSERT_TRUE(kv::os::ListFolder(kv::os::BytesToWide(rel.empty() ? root : root + "/" + rel), items));
  for (const auto& it : items) {
    const std::string name = kv::os::WideToBytes(it.name);
    const std::string r = rel.empty() ? name : rel + "/" + name;
    const std::string full = root + "/" + r;
    struct stat st {};
    ASSERT_EQ(::lstat(full.c_str(), &st), 0);
    if (S_ISDIR(st.st_mode)) {
      if (rel.empty() && name == "_Versionen") continue;
      Collect(root, r, out);
    } else if (S_ISREG(st.st_mode)) {
      out[r] = kvtest::ReadBytes(full);
    } else {
      out[r] = "<special>";
    }
  }
}

std::map<std::string, std::string> Tree(const std::string& root) {
  std::map<std::string, std::string> out;
  Collect(root, "", out);
  return out;
}

class MirrorEndToEnd : public ::testing::Test {
 protected:
  MirrorEndToEnd() {
    kvtest::MakeDirs(dir_.sub("src"));
    options_ = velm::MirrorOptions();
    options_.deleteExtra = true;
    options_.deleteMode = velm::DeleteMode::Versions;
  }

  // 3,000 files in 60 folders, names that only differ in case, a backslash
  // in a name, and bytes that are not UTF-8.
  void Generate() {
    for (int d = 0; d < 60; ++d) {
      const std::string folder = "src/d" + std::to_string(d % 6) + "/s" + std::to_string(d);
      kvtest::MakeDirs(dir_.sub(folder));
      for (int f = 0; f < 50; ++f) {
        kvtest::WriteBytes(dir_.sub(folder + "/f" + std::to_string(f) + ".txt"),
                           "content " + std::to_string(d) + "/" + std::to_string(f));
      }
    }
    kvtest::WriteBytes(dir_.sub("src/a.txt"), "lower");
    kvtest::WriteBytes(dir_.sub("src/A.txt"), "upper");
    kvtest::WriteBytes(dir_.sub("src/back\\slash.txt"), "backslash");
    kvtest::WriteBytes(dir_.sub("src/bad\xff.bin"), "not utf-8");
  }

  std::wstring Src() const { return dir_.wsub(L"src"); }
  std::wstring Dst() const { return dir_.wsub(L"dst"); }

  kvtest::TempDir dir_;
  velm::MirrorOptions options_;
};

TEST_F(MirrorEndToEnd, MirrorsATreeAndTheRerunPlansNothing) {
  Generate();
  RunResult first = Mirror(Src(), Dst(), options_);
  ASSERT_TRUE(first.ok);
  EXPECT_EQ(first.stats.failed, 0) << "first error " << first.stats.firstErrorCode;
  EXPECT_EQ(first.stats.copied, 3004);
  EXPECT_EQ(Tree(dir_.sub("dst")), Tree(dir_.sub("src")));
  EXPECT_EQ(kvtest::ReadBytes(dir_.sub("dst/a.txt")), "lower");
  EXPECT_EQ(kvtest::ReadBytes(dir_.sub("dst/A.txt")), "upper");

  RunResult second = Mirror(Src(), Dst(), options_);
  ASSERT_TRUE(second.ok);
  EXPECT_TRUE(second.planned.empty()) << "first planned: " << kv::os::WideToBytes(second.planned[0].path);
  EXPECT_TRUE(second.folders.empty()) << "first folder: " << kv::os::WideToBytes(second.folders[0]);
}

TEST_F(MirrorEndToEnd, TouchedAndDeletedFilesKeepTheirOldCopiesInTheVersionsFolder) {
  Generate();
  ASSERT_TRUE(Mirror(Src(), Dst(), options_).ok);
  kvtest::WriteBytes(dir_.sub("src/d0/s0/f1.txt"), "changed and longer");
  ASSERT_EQ(::unlink(dir_.sub("src/d1/s1/f2.txt").c_str()), 0);

  RunResult run = Mirror(Src(), Dst(), options_);
  ASSERT_TRUE(run.ok);
  EXPECT_EQ(run.stats.failed, 0);
  ASSERT_EQ(run.planned.size(), 2u);
  EXPECT_EQ(run.planned[0].kind, MirrorOpKind::Update);
  EXPECT_EQ(run.planned[1].kind, MirrorOpKind::Delete);
  EXPECT_EQ(run.folders, (std::vector<std::wstring>{L"d0/s0", L"d1/s1"}));
  EXPECT_EQ(Tree(dir_.sub("dst")), Tree(dir_.sub("src")));
  ASSERT_FALSE(run.stats.versionStamp.empty());
  const std::string stamp = dir_.sub("dst/_Versionen/" + kv::os::WideToBytes(run.stats.versionStamp));
  EXPECT_EQ(kvtest::ReadBytes(stamp + "/d0/s0/f1.txt"), "content 0/1");
  EXPECT_EQ(kvtest::ReadBytes(stamp + "/d1/s1/f2.txt"), "content 1/2");

  EXPECT_TRUE(Mirror(Src(), Dst(), options_).planned.empty());
}

// A FIFO and a symbolic link in the source are neither followed nor copied,
// and the run does not hang on them.
TEST_F(MirrorEndToEnd, FifoAndSymlinkInTheSourceAreLeftAlone) {
  kvtest::MakeDirs(dir_.sub("outside"));
  kvtest::WriteBytes(dir_.sub("outside/secret.txt"), "outside the source");
  kvtest::WriteBytes(dir_.sub("src/plain.txt"), "plain");
  ASSERT_EQ(::mkfifo(dir_.sub("src/pipe").c_str(), 0644), 0);
  ASSERT_EQ(::symlink(dir_.sub("outside").c_str(), dir_.sub("src/link").c_str()), 0);

  auto done = std::async(std::launch::async, [&] { return Mirror(Src(), Dst(), options_); });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the run hangs";
  RunResult run = done.get();
  ASSERT_TRUE(run.ok);
  EXPECT_EQ(run.stats.failed, 0);
  EXPECT_EQ(run.stats.copied, 1);
  EXPECT_FALSE(kvtest::Exists(dir_.sub("dst/pipe")));
  EXPECT_FALSE(kvtest::Exists(dir_.sub("dst/link")));
  EXPECT_EQ(kvtest::ReadBytes(dir_.sub("dst/plain.txt")), "plain");
}

// ---- folder times and modes -------------------------------------------------------------------

struct FolderInfo {
  uint32_t mode = 0;
  int64_t sec = 0;
  long nsec = 0;
  bool operator==(const FolderInfo&) const = default;
};

// Time and mode of every folder below root (root and the versions folder aside).
std::map<std::string, FolderInfo> Folders(const std::string& root) {
  namespace fs = std::filesystem;
  std::map<std::string, FolderInfo> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), root).string();
    if (rel == "_Versionen") {
      it.disable_recursion_pending();
      continue;
    }
    struct stat st {};
    EXPECT_EQ(::lstat(it->path().c_str(), &st), 0);
    if (S_ISDIR(st.st_mode)) out[rel] = FolderInfo{st.st_mode & 07777, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
  }
  return out;
}

void SetFolderTime(const std::string& path, time_t sec, long nsec) {
  struct timespec ts[2] = {{sec, nsec}, {sec, nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Runs body in a child process as the user nobody when the tests run as
// root (who may write into any folder), so that folder modes count; the
// whole temporary folder is given to nobody first. The body's exit code.
int AsNobody(const std::string& tree, const std::function<int()>& body) {
  if (::geteuid() != 0) return body();
  constexpr uid_t kNobody = 65534;
  namespace fs = std::filesystem;
  if (::lchown(tree.c_str(), kNobody, kNobody) != 0) return 77;
  for (auto it = fs::recursive_directory_iterator(tree); it != fs::recursive_directory_iterator(); ++it)
    if (::lchown(it->path().c_str(), kNobody, kNobody) != 0) return 77;
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return 77;
  if (pid == 0) {
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(77);
    int rc = 10;
    try {
      rc = body();
    } catch (...) {
    }
    ::_exit(rc);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return 78;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Folders take their source's time (nanoseconds) and mode once their content
// is written, a read-only one too, also for an ordinary user; a run that
// writes nothing into a folder leaves its time alone, one that does puts it
// back.
TEST_F(MirrorEndToEnd, FoldersKeepTheirSourcesTimeAndMode) {
  kvtest::MakeDirs(dir_.sub("src/old/older/oldest"));
  kvtest::MakeDirs(dir_.sub("src/readonly/inner"));
  kvtest::MakeDirs(dir_.sub("src/nanos"));
  kvtest::MakeDirs(dir_.sub("src/empty"));
  kvtest::WriteBytes(dir_.sub("src/old/older/oldest/f.txt"), "deep");
  kvtest::WriteBytes(dir_.sub("src/old/a.txt"), "a");
  kvtest::WriteBytes(dir_.sub("src/readonly/r.txt"), "r");
  kvtest::WriteBytes(dir_.sub("src/readonly/inner/i.txt"), "i");
  kvtest::WriteBytes(dir_.sub("src/nanos/n.txt"), "n");
  ASSERT_EQ(::chmod(dir_.sub("src/nanos").c_str(), 0750), 0);
  // Times last, bottom up, as writing into a folder stamps it.
  SetFolderTime(dir_.sub("src/old/older/oldest"), 315532800, 0);  // 1980
  SetFolderTime(dir_.sub("src/old/older"), 631152000, 0);
  SetFolderTime(dir_.sub("src/old"), 946684800, 0);
  SetFolderTime(dir_.sub("src/readonly/inner"), 1200000000, 0);
  SetFolderTime(dir_.sub("src/readonly"), 1300000000, 0);
  SetFolderTime(dir_.sub("src/nanos"), 1600000000, 123456789);
  SetFolderTime(dir_.sub("src/empty"), 1400000000, 999999999);
  ASSERT_EQ(::chmod(dir_.sub("src/readonly/inner").c_str(), 0555), 0);
  ASSERT_EQ(::chmod(dir_.sub("src/readonly").c_str(), 0555), 0);
  const auto source = Folders(dir_.sub("src"));
  ASSERT_EQ(source.size(), 7u);

  velm::MirrorOptions options = options_;
  const int rc = AsNobody(dir_.path(), [&] {
    RunResult first = Mirror(Src(), Dst(), options);
    return first.ok && first.stats.failed == 0 && first.stats.copied == 5 ? 0 : 1;
  });
  ASSERT_EQ(rc, 0) << "the run as an ordinary user failed";
  EXPECT_EQ(kvtest::ReadBytes(dir_.sub("dst/readonly/inner/i.txt")), "i");
  EXPECT_EQ(Folders(dir_.sub("dst")), source);

  RunResult second = Mirror(Src(), Dst(), options_);
  ASSERT_TRUE(second.ok);
  EXPECT_TRUE(second.planned.empty());
  EXPECT_TRUE(second.folders.empty());
  EXPECT_EQ(Folders(dir_.sub("dst")), source);

  // A change inside: the folder is stamped by the copy and set back after it.
  ASSERT_EQ(::chmod(dir_.sub("src/nanos").c_str(), 0755), 0);
  kvtest::WriteBytes(dir_.sub("src/nanos/new.txt"), "new");
  ASSERT_EQ(::unlink(dir_.sub("src/old/a.txt").c_str()), 0);
  SetFolderTime(dir_.sub("src/nanos"), 1600000001, 5);
  SetFolderTime(dir_.sub("src/old"), 946684800, 0);
  RunResult third = Mirror(Src(), Dst(), options_);
  ASSERT_TRUE(third.ok);
  EXPECT_EQ(third.stats.failed, 0);
  EXPECT_EQ(third.folders, (std::vector<std::wstring>{L"nanos", L"old"}));
  EXPECT_EQ(Folders(dir_.sub("dst")), Folders(dir_.sub("src")));
  EXPECT_TRUE(Mirror(Src(), Dst(), options_).folders.empty());
}

// A FAT target cannot hold 1971, wraps 2100 into its range or not, and keeps
// 2-second steps: such files are copied once and then compared as the target
// stores them, so the next run copies nothing and keeps no versions.
TEST_F(MirrorEndToEnd, TimesAFatTargetCannotHoldAreCopiedOnce) {
  kvtest::FatMount fat(dir_);
  KV_MOUNT_FAT_OR_SKIP(fat);
  kvtest::MakeDirs(dir_.sub("src/old"));
  kvtest::WriteBytes(dir_.sub("src/old/1971.txt"), "seventy-one");
  kvtest::WriteBytes(dir_.sub("src/2100.txt"), "twenty-one hundred");
  kvtest::WriteBytes(dir_.sub("src/odd.txt"), "odd seconds");
  kvtest::WriteBytes(dir_.sub("src/now.txt"), "an ordinary time");
  SetFolderTime(dir_.sub("src/old/1971.txt"), 44000000, 0);
  SetFolderTime(dir_.sub("src/2100.txt"), 4102444801, 0);
  SetFolderTime(dir_.sub("src/odd.txt"), 1700000003, 700000000);
  SetFolderTime(dir_.sub("src/old"), 44000000, 0);
  const std::wstring target = fat.wpath() + L"/backup";

  RunResult first = Mirror(Src(), target, options_);
  ASSERT_TRUE(first.ok);
  EXPECT_EQ(first.stats.failed, 0) << kv::os::WideToBytes(first.stats.firstErrorPath);
  EXPECT_EQ(first.stats.copied, 4);
  EXPECT_EQ(Tree(fat.path() + "/backup"), Tree(dir_.sub("src")));

  RunResult second = Mirror(Src(), target, options_);
  ASSERT_TRUE(second.ok);
  EXPECT_EQ(second.stats.copied, 0);
  EXPECT_EQ(second.stats.versioned, 0);
  EXPECT_TRUE(second.planned.empty()) << "first planned: " << kv::os::WideToBytes(second.planned[0].path);
  EXPECT_TRUE(second.folders.empty()) << "first folder: " << kv::os::WideToBytes(second.folders[0]);
  EXPECT_FALSE(kvtest::Exists(fat.path() + "/backup/_Versionen"));

  // A real change is still seen.
  kvtest::WriteBytes(dir_.sub("src/old/1971.txt"), "changed in 1971");
  SetFolderTime(dir_.sub("src/old/1971.txt"), 44000000, 0);
  RunResult third = Mirror(Src(), target, options_);
  EXPECT_EQ(third.stats.copied, 1);
  EXPECT_EQ(kvtest::ReadBytes(fat.path() + "/backup/old/1971.txt"), "changed in 1971");
}

// On a FAT target a name it refuses and two names that fall on one are
// recorded as such, with both names, and every other file is backed up.
TEST_F(MirrorEndToEnd, NamesAFatTargetCannotHoldAreReportedAsNames) {
  kvtest::FatMount fat(dir_);
  KV_MOUNT_FAT_OR_SKIP(fat);
  kvtest::MakeDirs(dir_.sub("src/d"));
  kvtest::WriteBytes(dir_.sub("src/d/a:b.txt"), "colon");
  kvtest::WriteBytes(dir_.sub("src/d/Case.txt"), "upper");
  kvtest::WriteBytes(dir_.sub("src/d/case.txt"), "lower");
  kvtest::WriteBytes(dir_.sub("src/plain.txt"), "plain");
  const std::wstring target = fat.wpath() + L"/backup";

  // The engine's run asks the target whether it folds case; FAT does.
  RunResult run = Mirror(Src(), target, options_, kv::os::FolderFoldsCase(fat.wpath()));
  ASSERT_TRUE(run.ok);
  EXPECT_EQ(run.stats.copied, 2);
  EXPECT_EQ(run.stats.failed, 2);
  EXPECT_EQ(kvtest::ReadBytes(fat.path() + "/backup/plain.txt"), "plain");
  std::map<std::wstring, velm::RunError> errors;
  for (const velm::RunError& e : run.stats.errors) errors[e.path] = e;
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[L"d/a:b.txt"].code, static_cast<int32_t>(kv::os::kErrNameNotAllowed));
  // One of the two spellings is copied; the other is reported with it.
  const bool upperCopied = errors.count(L"d/case.txt") != 0;
  const velm::RunError& clash = upperCopied ? errors[L"d/case.txt"] : errors[L"d/Case.txt"];
  EXPECT_EQ(clash.code, static_cast<int32_t>(kv::os::kErrNameTakenInOtherCase));
  EXPECT_EQ(clash.other, upperCopied ? L"d/Case.txt" : L"d/case.txt");
  EXPECT_EQ(kvtest::ReadBytes(fat.path() + "/backup/d/Case.txt"), upperCopied ? "upper" : "lower");
}

// A folder of the target that folds case though the run did not expect it
// (another file system mounted below the target's root): a file and a
// folder that fall on one name there are reported as that clash, with both
// names, not as "is a folder" or "already exists".
TEST_F(MirrorEndToEnd, AClashTheRunDidNotForeseeIsReportedWithBothNames) {
  kvtest::FatMount fat(dir_);
  KV_MOUNT_FAT_OR_SKIP(fat);
  kvtest::MakeDirs(dir_.sub("src/sub/D"));
  kvtest::WriteBytes(dir_.sub("src/sub/D/x.txt"), "in the folder");
  kvtest::WriteBytes(dir_.sub("src/sub/d"), "the file");
  kvtest::WriteBytes(dir_.sub("src/plain.txt"), "plain");

  RunResult run = Mirror(Src(), fat.wpath() + L"/backup", options_, /*foldCase=*/false);
  ASSERT_TRUE(run.ok);
  EXPECT_EQ(kvtest::ReadBytes(fat.path() + "/backup/plain.txt"), "plain");
  ASSERT_FALSE(run.stats.errors.empty());
  for (const velm::RunError& e : run.stats.errors) {
    EXPECT_EQ(e.code, static_cast<int32_t>(kv::os::kErrNameTakenInOtherCase)) << kv::os::WideToBytes(e.path);
    // Whichever came first holds the name; the other is reported with it.
    const bool fileLost = e.path == L"sub/d";
    EXPECT_TRUE(fileLost || e.path == L"sub/D" || e.path == L"sub/D/x.txt") << kv::os::WideToBytes(e.path);
    EXPECT_EQ(e.other, fileLost ? L"sub/D" : L"sub/d") << kv::os::WideToBytes(e.path);
  }
}

}  // namespace
