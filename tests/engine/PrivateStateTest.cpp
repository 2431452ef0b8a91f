// What the program keeps about a user's backups names the user's files; no
// other user of the machine may read it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/FsHelpers.h"
#include "engine/MirrorOptions.h"
#include "engine/RunHistory.h"
#include "engine/RunLock.h"
#include "engine/SyncState.h"
#include "engine/ZipBackup.h"
#include "platform/os/Encoding.h"
#include "support/EnvGuard.h"
#include "support/TempDir.h"
#include "support/Unprivileged.h"

namespace {

using kv::os::BytesToWide;
using kv::os::WideToBytes;
using kvtest::TempDir;

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 07777;
}

velm::MirrorPair PairOf(const TempDir& dir) {
  velm::MirrorPair pair;
  pair.src = dir.wsub(L"src");
  pair.dst = dir.wsub(L"dst");
  return pair;
}

// The files a run writes into the state folder: history, two-way state,
// last run, run lock.
std::vector<std::string> StateFiles(const std::wstring& folder, const velm::MirrorPair& pair) {
  return {WideToBytes(velm::StateFilePath(folder, pair, velm::kHistorySuffix)),
          WideToBytes(velm::StateFilePath(folder, pair, L".sync")),
          WideToBytes(velm::StateFilePath(folder, pair, L".run")), WideToBytes(velm::RunLockPath(folder, pair))};
}

// Writes them as the engine's run does; empty, or what failed.
std::string WriteState(const velm::MirrorPair& pair) {
  const std::wstring folder = velm::GetDefaultStateFolder();
  velm::RunRecord record;
  record.startMs = 1718000000000;
  record.endMs = 1718000004500;
  record.copied = 1;
  record.errors = {{5, L"Kuendigung_Arbeitgeber_2027.pdf"}};
  if (!velm::AppendRunRecord(folder, pair, record)) return "no history row";
  const velm::SyncState state{{L"Kuendigung_Arbeitgeber_2027.pdf", velm::SyncStateEntry{false, 12, 1718000000}}};
  if (!velm::SaveSyncState(velm::StateFilePath(folder, pair, L".sync"), state)) return "no two-way state";
  if (!velm::WriteTextFileAtomic(velm::StateFilePath(folder, pair, L".run"), L"1718000004500")) return "no last run";
  velm::BackupRunLock lock;
  if (lock.Acquire(folder, pair, 0, nullptr) != velm::RunLockResult::Locked) return "no run lock";
  for (const std::string& path : StateFiles(folder, pair))
    if (::access(path.c_str(), F_OK) != 0) return path + " was not written";
  return {};
}

// The state folder, its own folder above it, and the history, two-way state,
// last-run and lock files in it are the user's alone: 0700 and 0600, and
// another user is refused. A home whose folders are open to all (the usual
// 0755) shows that the program's own modes are what keeps the other user out.
TEST(PrivateState, AnotherUserCannotReadWhatIsBackedUp) {
  struct Case {
    const char* label;
    bool olderVersionLeftThemOpen;
  } cases[] = {{"fresh", false}, {"left open by an older version", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    kvtest::MakeDirs(dir.sub("state"));
    ASSERT_EQ(::chmod(dir.sub("state").c_str(), 0755), 0);
    kvtest::EnvGuard stateHome("XDG_STATE_HOME", dir.sub("state"));
    const velm::MirrorPair pair = PairOf(dir);
    const std::string own = dir.sub("state/Kelvaro");
    const std::string folder = own + "/State";
    const std::vector<std::string> files = StateFiles(BytesToWide(folder), pair);
    if (c.olderVersionLeftThemOpen) {
      kvtest::MakeDirs(folder);
      ASSERT_EQ(::chmod(own.c_str(), 0755), 0);
      ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
      for (const std::string& path : files) {
        kvtest::WriteBytes(path, "");
        ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
      }
    }
    ASSERT_EQ(kvtest::RunUnprivileged(dir.path(), [&] { return WriteState(pair); }), "");

    EXPECT_EQ(ModeOf(dir.sub("state")), 0755u) << "the user's own folder is left as it was";
    EXPECT_EQ(ModeOf(own), 0700u);
    EXPECT_EQ(ModeOf(folder), 0700u);
    for (const std::string& path : files) EXPECT_EQ(ModeOf(path), 0600u) << path;
    std::vector<std::string> targets = files;
    targets.push_back(own);
    targets.push_back(folder);
    EXPECT_EQ(kvtest::ReadableByOtherUser(targets), "");
  }
}

// A state folder the user chose is made private when the program makes it,
// and its files are private, but a folder that existed is not changed: it
// may be one the user shares on purpose.
TEST(PrivateState, ChosenStateFolderOnlyMadePrivateWhenTheProgramMakesIt) {
  TempDir dir;
  const velm::MirrorPair pair = PairOf(dir);
  kvtest::MakeDirs(dir.sub("shared"));
  ASSERT_EQ(::chmod(dir.sub("shared").c_str(), 0755), 0);
  for (const std::string& folder : {dir.sub("shared"), dir.sub("made/below")}) {
    SCOPED_TRACE(folder);
    ASSERT_TRUE(velm::WriteTextFileAtomic(velm::StateFilePath(BytesToWide(folder), pair, L".run"), L"1"));
    EXPECT_EQ(ModeOf(WideToBytes(velm::StateFilePath(BytesToWide(folder), pair, L".run"))), 0600u);
  }
  EXPECT_EQ(ModeOf(dir.sub("shared")), 0755u);
  EXPECT_EQ(ModeOf(dir.sub("made")), 0700u);
  EXPECT_EQ(ModeOf(dir.sub("made/below")), 0700u);
}

// A ZIP archive with a password is its owner's alone; one without keeps the
// rights the umask gives, as any file the user makes.
TEST(PrivateState, ArchiveWithPasswordIsTheOwnersAlone) {
  struct Case {
    const char* password;
    mode_t mode;
  } cases[] = {{"geheim", 0600}, {"", 0644}};
  const mode_t oldMask = ::umask(022);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password);
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    kvtest::MakeDirs(dir.sub("src"));
    kvtest::WriteBytes(dir.sub("src/Kuendigung_Arbeitgeber_2027.pdf"), "letter");
    velm::MirrorPair pair = PairOf(dir);
    pair.archiveToZip = true;
    pair.zipPassword = BytesToWide(c.password);
    velm::MirrorOptions options;
    options.retryCount = 0;
    velm::RunStats stats;
    std::wstring side;
    ASSERT_TRUE(velm::RunZipBackup(pair, options, nullptr, nullptr, &stats, &side));
    const std::string archive = dir.sub("dst/src.zip");
    EXPECT_EQ(ModeOf(archive), c.mode);
    if (c.mode == 0600) {
      EXPECT_EQ(kvtest::ReadableByOtherUser({archive}), "");
    }
  }
  ::umask(oldMask);
}

}  // namespace
