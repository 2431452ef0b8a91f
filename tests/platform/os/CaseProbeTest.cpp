#include "platform/os/CaseProbe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/Encoding.h"
#include "platform/os/FaultInjection.h"
#include "platform/os/Files.h"
#include "support/FatMount.h"
#include "support/TempDir.h"

using kv::os::CaseProbeMethod;
using kv::os::FolderFoldsCase;
using kvtest::TempDir;

namespace {

std::vector<std::string> Listing(const std::string& folder) {
  std::vector<kv::os::FolderItem> items;
  EXPECT_TRUE(kv::os::ListFolder(kv::os::BytesToWide(folder), items));
  std::vector<std::string> names;
  for (const auto& item : items) names.push_back(kv::os::WideToBytes(item.name));
  return names;
}

int ArmAlways(kv::os::FaultOp op, const std::wstring& contains) {
  kv::os::FaultRule rule;
  rule.op = op;
  rule.code = 5;
  rule.times = kv::os::kFaultAlways;
  rule.pathContains = contains;
  return kv::os::ArmFault(rule);
}

}  // namespace

TEST(CaseProbe, PlainTempFolderIsExactAndKeepsNoProbe) {
  TempDir dir;
  kvtest::WriteBytes(dir.sub("Existing.txt"), "x");
  CaseProbeMethod how = CaseProbeMethod::Assumed;
  EXPECT_FALSE(FolderFoldsCase(dir.wpath(), &how));
  EXPECT_EQ(how, CaseProbeMethod::ProbeFile);
  EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"Existing.txt"});
  EXPECT_FALSE(FolderFoldsCase(dir.wpath() + L"/"));  // a trailing slash changes nothing
}

TEST(CaseProbe, ReadOnlyFallbackOnACaseSensitiveFolder) {
  struct Case {
    const char* what;
    std::vector<std::string> entries;
    bool failLookups;  // every lookup of a spelling fails for another reason than absence
    bool folds;
    CaseProbeMethod how;
  } cases[] = {
      {"an entry with letters", {"123", "Readme.txt"}, false, false, CaseProbeMethod::ExistingEntry},
      {"two names differing only in case", {"a.txt", "A.txt"}, true, false, CaseProbeMethod::ExistingEntry},
      {"no entry with a letter", {"123", "4-5"}, false, true, CaseProbeMethod::Assumed},
      {"an empty folder", {}, false, true, CaseProbeMethod::Assumed},
      {"lookups that fail", {"Readme.txt"}, true, true, CaseProbeMethod::Assumed},
  };
  for (const auto& c : cases) {
    TempDir dir;
    for (const auto& name : c.entries) kvtest::WriteBytes(dir.sub(name), "x");
    kv::os::FaultScope scope;
    int open = ArmAlways(kv::os::FaultOp::Open, dir.wpath());  // the folder cannot be written
    if (c.failLookups) ArmAlways(kv::os::FaultOp::Stat, dir.wpath());
    CaseProbeMethod how = CaseProbeMethod::ProbeFile;
    EXPECT_EQ(FolderFoldsCase(dir.wpath(), &how), c.folds) << c.what;
    EXPECT_EQ(how, c.how) << c.what;
    EXPECT_GE(kv::os::FaultsFired(open), 1u) << c.what;
    EXPECT_EQ(Listing(dir.path()).size(), c.entries.size()) << c.what;
  }
}

TEST(CaseProbe, MissingFolderIsJudgedByItsNearestParent) {
  TempDir dir;
  kvtest::WriteBytes(dir.sub("Readme.txt"), "x");
  CaseProbeMethod how = CaseProbeMethod::ProbeFile;
  EXPECT_FALSE(FolderFoldsCase(dir.wsub(L"not/yet/there"), &how));
  EXPECT_EQ(how, CaseProbeMethod::ExistingEntry);
  EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"Readme.txt"});  // nothing written into the parent
}

TEST(CaseProbe, FatFileSystemFolds) {
  TempDir dir;
  kvtest::FatMount fat(dir);
  KV_MOUNT_FAT_OR_SKIP(fat);

  CaseProbeMethod how = CaseProbeMethod::Assumed;
  EXPECT_TRUE(FolderFoldsCase(fat.wpath(), &how));
  EXPECT_EQ(how, CaseProbeMethod::ProbeFile);
  EXPECT_TRUE(Listing(fat.path()).empty());  // the probe is gone

  // Read-only: the folder cannot be written, an existing entry decides.
  kvtest::WriteBytes(fat.path() + "/Readme.txt", "x");
  {
    kv::os::FaultScope scope;
    ArmAlways(kv::os::FaultOp::Open, fat.wpath());
    EXPECT_TRUE(FolderFoldsCase(fat.wpath(), &how));
    EXPECT_EQ(how, CaseProbeMethod::ExistingEntry);
  }
  EXPECT_TRUE(FolderFoldsCase(fat.wpath() + L"/Backup/new", &how));
  EXPECT_EQ(how, CaseProbeMethod::ExistingEntry);
  EXPECT_EQ(Listing(fat.path()), std::vector<std::string>{"Readme.txt"});
}
