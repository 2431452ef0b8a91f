#include "platform/os/Trash.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "platform/os/Encoding.h"
#include "platform/os/Error.h"
#include "platform/os/FaultInjection.h"
#include "support/TempDir.h"

using namespace kv::os;
using kvtest::TempDir;

namespace {

// GIO reads the home and data folders once per process, so every test that
// reaches it runs in a child process that points both at its own temporary
// folder before the first call; the user's own trash is never touched. The
// child's failures travel back on stderr. Its temporary folders live inside
// the scenario, so they are removed before the child ends.
void InChildProcess(const std::function<void()>& scenario) {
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

void UseHome(const std::string& home, const std::string& dataHome) {
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
}

bool SameDevice(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

TEST(MoveToTrash, GoesIntoTheTrashOfTheDataHome) {
  InChildProcess([] {
    TempDir dir;
    kvtest::MakeDirs(dir.sub("home/.local/share"));
    UseHome(dir.sub("home"), dir.sub("home/.local/share"));
    kvtest::WriteBytes(dir.sub("doc.txt"), "document");
    kvtest::MakeDirs(dir.sub("folder/inner"));
    kvtest::WriteBytes(dir.sub("folder/inner/x"), "x");
    kvtest::WriteBytes(dir.sub("pointed.txt"), "pointed");
    ASSERT_EQ(::symlink(dir.sub("pointed.txt").c_str(), dir.sub("link").c_str()), 0);

    EXPECT_TRUE(MoveToTrash(dir.wsub(L"doc.txt")));
    EXPECT_TRUE(MoveToTrash(dir.wsub(L"folder")));
    EXPECT_TRUE(MoveToTrash(dir.wsub(L"link")));
    EXPECT_FALSE(kvtest::Exists(dir.sub("doc.txt")));
    EXPECT_FALSE(kvtest::Exists(dir.sub("folder")));
    EXPECT_FALSE(kvtest::Exists(dir.sub("link")));
    EXPECT_EQ(kvtest::ReadBytes(dir.sub("pointed.txt")), "pointed");  // the link went, not its target

    const std::string trash = dir.sub("home/.local/share/Trash");
    EXPECT_EQ(kvtest::ReadBytes(trash + "/files/doc.txt"), "document");
    EXPECT_EQ(kvtest::ReadBytes(trash + "/files/folder/inner/x"), "x");
    struct stat st;
    EXPECT_EQ(::lstat((trash + "/files/link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    std::string info = kvtest::ReadBytes(trash + "/info/doc.txt.trashinfo");
    EXPECT_NE(info.find("Path="), std::string::npos);
    EXPECT_NE(info.find("doc.txt"), std::string::npos);

    EXPECT_FALSE(MoveToTrash(dir.wsub(L"doc.txt")));
    EXPECT_EQ(GetLastError(), kErrFileNotFound);
  });
}

// Where the file system has no trash this user can use, the entry stays and
// the error says the drive has no trash.
TEST(MoveToTrash, NoTrashOnTheFileSystemSaysSo) {
  TempDir probe;
  // With the home folder on another file system, GIO looks for a trash on
  // the file's own mount; the root mount is system-internal, so GIO refuses
  // without creating anything there. Elsewhere it might create one, outside
  // the test's folder, so the test runs only on the root file system.
  if (!SameDevice(probe.path(), "/")) GTEST_SKIP() << "the temporary folder is not on the root file system";
  if (SameDevice("/proc", "/")) GTEST_SKIP() << "no /proc of its own";
  InChildProcess([] {
    TempDir dir;
    kvtest::MakeDirs(dir.sub("data"));
    UseHome("/proc", dir.sub("data"));
    kvtest::WriteBytes(dir.sub("stays.txt"), "stays");
    const bool rootTrashBefore = kvtest::Exists("/.Trash-" + std::to_string(::getuid()));
    EXPECT_FALSE(MoveToTrash(dir.wsub(L"stays.txt")));
    EXPECT_EQ(GetLastError(), kErrNoTrash);
    EXPECT_EQ(kvtest::ReadBytes(dir.sub("stays.txt")), "stays");
    EXPECT_EQ(kvtest::Exists("/.Trash-" + std::to_string(::getuid())), rootTrashBefore);
  });
}

// These fail before GIO is reached, so they need no child process.
TEST(MoveToTrash, RefusesBeforeAskingGio) {
  TempDir dir;
  std::wstring tooLong = dir.wpath();
  while (WideToBytes(tooLong).size() < PATH_MAX) tooLong += L"/" + std::wstring(200, L'n');
  EXPECT_FALSE(MoveToTrash(tooLong));
  EXPECT_EQ(GetLastError(), kErrFilenameExcedRange);
  EXPECT_FALSE(MoveToTrash(L""));
  EXPECT_EQ(GetLastError(), kErrInvalidName);

  kvtest::WriteBytes(dir.sub("f"), "f");
  FaultScope faults;
  ArmFault({FaultOp::Remove, kErrNotSupported, 1, 1, L"", dir.wsub(L"f")});
  EXPECT_FALSE(MoveToTrash(dir.wsub(L"f")));
  EXPECT_EQ(GetLastError(), kErrNotSupported);
  EXPECT_TRUE(kvtest::Exists(dir.sub("f")));
}

}  // namespace
