// Planner and executor together on a generated tree, the way a backup run
// drives them: copies executed as they are planned, deletions afterwards.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "engine/Executor.h"
#include "engine/MirrorOptions.h"
#include "engine/MirrorPlanner.h"
#include "platform/os/Encoding.h"
#include "platform/os/Files.h"
#include "support/TempDir.h"

namespace {

using velm::MirrorOp;
using velm::MirrorOpKind;

struct RunResult {
  std::vector<MirrorOp> planned;
  velm::RunStats stats;
  bool ok = false;
};

RunResult Mirror(const std::wstring& src, const std::wstring& dst, const velm::MirrorOptions& options) {
  RunResult r;
  std::vector<MirrorOp> deletions;
  velm::OpSink sink = [&](const MirrorOp& planned) {
    r.planned.push_back(planned);
    if (planned.kind == MirrorOpKind::Delete) {
      deletions.push_back(planned);
      return true;
    }
    MirrorOp op = planned;
    return velm::ExecuteOp(src, dst, op, options, nullptr, r.stats, nullptr);
  };
  std::wstring side;
  r.ok = velm::PlanMirror(src, dst, L"", options, nullptr, sink, &side, nullptr, false);
  for (auto& op : deletions) velm::ExecuteOp(src, dst, op, options, nullptr, r.stats, nullptr);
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

}  // namespace
