/*
 * Runs velm::PruneVersions on real folders below a temporary directory and checks the stamp format
 * that names them. The fixture fills _Versionen with folders named for a time some days before
 * now, prunes with a count limit and an age limit, then compares the returned number and the names
 * left. Age is taken from the name, so folders made moments ago can count as years old. The last
 * test calls the stamp functions directly, without the fixture.
 */
#include "engine/PruneVersions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/Executor.h"
#include "engine/RunControl.h"
#include "platform/os/Clock.h"
#include "platform/os/Encoding.h"
#include "platform/os/Files.h"
#include "support/TempDir.h"

using kvtest::TempDir;

namespace {

constexpr int64_t kDayMs = 86400000;

// Stamps resolve to one second, so two calls with the same day count can give the same name; tests
// use different counts within one folder.
std::string StampDaysAgo(double days) {
  kv::os::LocalTime t;
  EXPECT_TRUE(kv::os::LocalTimeFromUnixMs(kv::os::NowUnixMs() - static_cast<int64_t>(days * kDayMs), t));
  return kv::os::WideToBytes(velm::MakeVersionStamp(t));
}

// Sorted, so tests need not rely on listing order. A failed listing yields one odd name, which
// cannot pass for an empty folder.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<kv::os::FolderItem> items;
  std::vector<std::string> names;
  if (!kv::os::ListFolder(kv::os::BytesToWide(folder), items)) return {"<unlistable>"};
  for (const auto& it : items) names.push_back(kv::os::WideToBytes(it.name));
  std::sort(names.begin(), names.end());
  return names;
}

class Prune : public ::testing::Test {
 protected:
  std::string V(const std::string& name = "") const {
    return dir_.sub("_Versionen" + (name.empty() ? "" : "/" + name));
  }
  // The nested file means pruning has to remove a whole tree, not just an empty folder.
  void MakeVersion(const std::string& name) {
    kvtest::MakeDirs(V(name + "/sub"));
    kvtest::WriteBytes(V(name + "/sub/file.txt"), name);
  }
  // A limit of 0 or less is off. The result is the number of run folders removed.
  int Run(int keepCount, int keepDays, velm::RunControl* control = nullptr) {
    velm::MirrorOptions options;
    options.keepCount = keepCount;
    options.keepDays = keepDays;
    return velm::PruneVersions(dir_.wpath(), options, control);
  }
  TempDir dir_;
};

TEST_F(Prune, KeepCountRemovesTheOldest) {
  std::vector<std::string> stamps;
  // Newest first: with keepCount 3 the folders of 40 and 50 days go.
  for (double d : {1.0, 2.0, 3.0, 40.0, 50.0}) stamps.push_back(StampDaysAgo(d));
  for (const auto& s : stamps) MakeVersion(s);
  MakeVersion("2020-01-0x_000000");  // stamp-like, with a letter
  // Three real stamps stay besides the stamp-like name, so that name uses up none of the three
  // places.
  EXPECT_EQ(Run(3, 0), 2);
  std::vector<std::string> kept = {stamps[2], stamps[1], stamps[0], "2020-01-0x_000000"};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(Names(V()), kept);
}

TEST_F(Prune, KeepDaysRemovesByAge) {
  // 29 and 31 lie a full day either side of the limit, so an hour's clock change cannot tip the
  // result.
  const std::string young = StampDaysAgo(29), old1 = StampDaysAgo(31), old2 = StampDaysAgo(400);
  for (const auto& s : {young, old1, old2}) MakeVersion(s);
  // Not run folders: names that do not make a date, a file and a link.
  MakeVersion("2001-02-29_120000");
  MakeVersion("1999-12-31_24000a");
  MakeVersion("1999-12-31_240000");
  // This name and the link's are valid dates far past the limit, so only the kind of entry keeps
  // them.
  kvtest::WriteBytes(V("2000-01-01_000000"), "a file");
  kvtest::MakeDirs(dir_.sub("elsewhere"));
  kvtest::WriteBytes(dir_.sub("elsewhere/precious.txt"), "p");
  ASSERT_EQ(::symlink(dir_.sub("elsewhere").c_str(), V("2000-01-02_000000").c_str()), 0);
  EXPECT_EQ(Run(0, 30), 2);
  std::vector<std::string> kept = {
      young, "1999-12-31_240000", "1999-12-31_24000a", "2000-01-01_000000", "2000-01-02_000000", "2001-02-29_120000"};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(Names(V()), kept);
  EXPECT_EQ(kvtest::ReadBytes(dir_.sub("elsewhere/precious.txt")), "p");
}

TEST_F(Prune, BothLimitsTogether) {
  const std::string a = StampDaysAgo(1), b = StampDaysAgo(10), c = StampDaysAgo(100);
  for (const auto& s : {a, b, c}) MakeVersion(s);
  EXPECT_EQ(Run(0, 0), 0);  // no limits: nothing at all
  EXPECT_EQ(Names(V()).size(), 3u);
  // c breaks both limits, being third by age and older than 50 days, yet counts once.
  EXPECT_EQ(Run(2, 50), 1);
  EXPECT_EQ(Names(V()), (std::vector<std::string>{std::min(a, b), std::max(a, b)}));
  // With the count limit off, age alone decides: b at 10 days goes, a at 1 day stays.
  EXPECT_EQ(Run(-1, 5), 1);
  EXPECT_EQ(Names(V()), (std::vector<std::string>{a}));
  // keepDays below 1 with keepCount 1 keeps the newest, however old; a
  // one-day-old folder is not older than two days.
  EXPECT_EQ(Run(1, -3), 0);
  EXPECT_EQ(Run(0, 2), 0);
  EXPECT_EQ(Names(V()), (std::vector<std::string>{a}));
}

TEST_F(Prune, RemovingTheLastRunFolderRemovesVersionen) {
  MakeVersion(StampDaysAgo(90));
  // The emptied _Versionen is removed as well but not counted.
  EXPECT_EQ(Run(0, 30), 1);
  EXPECT_FALSE(kvtest::Exists(V()));
  EXPECT_EQ(Run(0, 30), 0);  // no versions folder at all
}

TEST_F(Prune, CancelStopsTheWalk) {
  MakeVersion(StampDaysAgo(90));
  MakeVersion(StampDaysAgo(91));
  velm::RunControl control;
  // Set before the run starts, so neither overdue folder is touched.
  control.cancel = true;
  EXPECT_EQ(Run(0, 30, &control), 0);
  EXPECT_EQ(Names(V()).size(), 2u);
}

TEST(VersionStamp, FormatAndParse) {
  kv::os::LocalTime t;
  t.year = 2024;
  t.month = 3;
  t.day = 7;
  t.hour = 9;
  t.minute = 5;
  t.second = 1;
  EXPECT_EQ(velm::MakeVersionStamp(t), L"2024-03-07_090501");
  struct Case {
    const wchar_t* name;
    bool ok;
  };
  // After two valid names, each entry breaks one rule, such as 29 February in a common year, hour
  // 24, a wrong separator, a digit too few or a full-width digit.
  const Case cases[] = {
      {L"2024-03-07_090501", true},  {L"2024-02-29_235959", true},   {L"2023-02-29_000000", false},
      {L"2024-04-31_000000", false}, {L"2024-13-01_000000", false},  {L"2024-00-01_000000", false},
      {L"2024-01-00_000000", false}, {L"2024-01-01_240000", false},  {L"2024-01-01_006000", false},
      {L"2024-01-01_000060", false}, {L"1600-12-31_000000", false},  {L"2024-01-01-000000", false},
      {L"2024_01-01_000000", false}, {L"2024-01-01_00000", false},   {L"2024-01-01_0000000", false},
      {L"2024-0a-01_000000", false}, {L"２024-01-01_000000", false},
  };
  for (const Case& c : cases) {
    kv::os::LocalTime out;
    EXPECT_EQ(velm::ParseVersionStamp(c.name, out), c.ok) << kv::os::WideToBytes(c.name);
  }
  kv::os::LocalTime out;
  ASSERT_TRUE(velm::ParseVersionStamp(L"2024-03-07_090501", out));
  EXPECT_EQ(out.year, 2024);
  EXPECT_EQ(out.month, 3);
  EXPECT_EQ(out.day, 7);
  EXPECT_EQ(out.hour, 9);
  EXPECT_EQ(out.minute, 5);
  EXPECT_EQ(out.second, 1);
}

}  // namespace
