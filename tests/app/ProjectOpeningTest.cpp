// The mark of a project being opened: in the settings from before the read
// until the open ends, and SIGTERM ends the program at once in between.
#include "app/ProjectOpening.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "framework/ui/WinApp.h"
#include "framework/util/Registry.h"
#include "platform/os/Encoding.h"
#include "platform/os/SettingsStore.h"
#include "support/TempDir.h"

namespace {

constexpr const wchar_t* kStartKey = L"Software\\Kelvaro\\Kelvaro\\Start";

struct ProjectOpeningTest : testing::Test {
  kvtest::TempDir dir;
  std::string file = dir.sub("registry.txt");
  std::unique_ptr<CWinApp> app = std::make_unique<CWinApp>();

  ProjectOpeningTest() {
    SetRegistryFile(CString(file));
    app->SetRegistryKey(L"Kelvaro");
  }
  ~ProjectOpeningTest() override { SetRegistryFile(CString()); }

  // The mark as another process would find it in the file.
  std::wstring StoredMark() const {
    kv::os::SettingsStore store(kv::os::BytesToWide(file));
    kv::os::SettingValue value;
    return store.GetValue(kStartKey, kOpeningEntry, value) ? value.text : std::wstring(L"<none>");
  }
};

TEST_F(ProjectOpeningTest, TheMarkIsInTheFileWhileOpeningAndGoneAfter) {
  EXPECT_EQ(CProjectOpening::Unfinished(), CString());
  {
    CProjectOpening opening(L"/home/a/gross.xkvlprj");
    EXPECT_EQ(StoredMark(), L"/home/a/gross.xkvlprj");
    EXPECT_EQ(CProjectOpening::Unfinished(), CString(L"/home/a/gross.xkvlprj"));
  }
  EXPECT_EQ(StoredMark(), L"<none>");
  EXPECT_EQ(CProjectOpening::Unfinished(), CString());
}

// A process killed while opening leaves the mark for the next start, which
// reads it and clears it.
TEST_F(ProjectOpeningTest, AnOpenThatNeverEndedLeavesItsMark) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    CProjectOpening opening(L"/home/a/haengt.kvlprj");
    ::raise(SIGKILL);
    ::_exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(StoredMark(), L"/home/a/haengt.kvlprj");
  EXPECT_EQ(CProjectOpening::Unfinished(), CString(L"/home/a/haengt.kvlprj"));
  CProjectOpening::Forget();
  EXPECT_EQ(StoredMark(), L"<none>");
}

// SIGTERM ends the program during an open (its main loop does not run), and
// is left to the main loop again afterwards.
TEST_F(ProjectOpeningTest, SigtermEndsTheProgramDuringAnOpenOnly) {
  for (const bool during : {true, false}) {
    SCOPED_TRACE(during ? "during the open" : "after it");
    const pid_t pid = ::fork();
    if (pid == 0) {
      struct sigaction ignore {};
      ignore.sa_handler = SIG_IGN;
      sigemptyset(&ignore.sa_mask);
      ::sigaction(SIGTERM, &ignore, nullptr);  // stands for the main loop's handling
      {
        CProjectOpening opening(L"/home/a/p.kvlprj");
        if (during) ::raise(SIGTERM);
      }
      ::raise(SIGTERM);
      ::_exit(7);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), during ? 0 : 7);
    EXPECT_EQ(StoredMark(), during ? L"/home/a/p.kvlprj" : L"<none>");
    CProjectOpening::Forget();
  }
}

// A message about the file opens a dialog whose loop answers SIGTERM in
// order: while it is open the signal is left to that handling, after it the
// open ends the program at once again.
TEST_F(ProjectOpeningTest, ADialogDuringAnOpenLeavesSigtermToTheMainLoop) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGTERM, &ignore, nullptr);  // stands for the main loop's handling
    CProjectOpening opening(L"/home/a/kaputt.xkvlprj");
    CProjectOpening::DialogOpened();
    ::raise(SIGTERM);  // left to the main loop: goes on
    kvtest::WriteBytes(dir.sub("went-on"), "1");
    CProjectOpening::DialogClosed();
    ::raise(SIGTERM);  // during the read again: ends at once
    ::_exit(7);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_TRUE(kvtest::Exists(dir.sub("went-on"))) << "the signal during the dialog ended the program";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the signal after the dialog did not end the open at once";
  CProjectOpening::Forget();
}

}  // namespace
