#include "platform/os/FaultInjection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "platform/os/Error.h"
#include "platform/os/Files.h"
#include "support/TempDir.h"

using namespace kv::os;

namespace {

// Which of `calls` consecutive calls fire, as a string of 0/1.
std::string Pattern(FaultOp op, const std::wstring& path, int calls) {
  std::string out;
  for (int i = 0; i < calls; ++i) out += InjectedFault(op, path) ? '1' : '0';
  return out;
}

}  // namespace

TEST(FaultInjection, NoRuleNeverFires) {
  ClearFaults();
  EXPECT_EQ(Pattern(FaultOp::Open, L"/x", 5), "00000");
}

TEST(FaultInjection, CallNumberAndTimes) {
  struct Case {
    uint32_t atCall, times;
    const char* pattern;
  } cases[] = {
      {1, 1, "100000"}, {3, 1, "001000"}, {3, 2, "001100"}, {2, kFaultAlways, "011111"},
      {0, 1, "100000"},  // 0 counts as the first call
  };
  for (const auto& c : cases) {
    FaultScope faults;
    int id = ArmFault({FaultOp::Write, kErrDiskFull, c.atCall, c.times, L"", L""});
    EXPECT_EQ(Pattern(FaultOp::Write, L"/f", 6), c.pattern) << c.atCall << "/" << c.times;
    EXPECT_EQ(FaultsFired(id), static_cast<uint32_t>(std::count(c.pattern, c.pattern + 6, '1')));
  }
}

TEST(FaultInjection, FiringSetsTheCode) {
  FaultScope faults;
  ArmFault({FaultOp::Rename, kErrSharingViolation, 1, 1, L"", L""});
  SetLastError(0);
  EXPECT_TRUE(InjectedFault(FaultOp::Rename, L"/a", L"/b"));
  EXPECT_EQ(GetLastError(), kErrSharingViolation);
}

TEST(FaultInjection, FiltersByOperationAndPath) {
  FaultScope faults;
  ArmFault({FaultOp::Stat, kErrAccessDenied, 2, kFaultAlways, L"/data/", L""});
  ArmFault({FaultOp::Open, kErrAccessDenied, 1, kFaultAlways, L"", L"/exact"});
  // Only matching calls are counted towards the call number.
  EXPECT_FALSE(InjectedFault(FaultOp::Stat, L"/other/x"));
  EXPECT_FALSE(InjectedFault(FaultOp::Stat, L"/data/x"));
  EXPECT_FALSE(InjectedFault(FaultOp::Stat, L"/other/y"));
  EXPECT_TRUE(InjectedFault(FaultOp::Stat, L"/data/y"));
  EXPECT_FALSE(InjectedFault(FaultOp::Open, L"/data/y"));
  EXPECT_FALSE(InjectedFault(FaultOp::Open, L"/exact/below"));
  EXPECT_TRUE(InjectedFault(FaultOp::Open, L"/exact"));
  // Either path of a two-path operation can match.
  ArmFault({FaultOp::Rename, kErrAccessDenied, 1, kFaultAlways, L"", L"/to"});
  EXPECT_TRUE(InjectedFault(FaultOp::Rename, L"/from", L"/to"));
  EXPECT_FALSE(InjectedFault(FaultOp::Rename, L"/from", L"/elsewhere"));
  ClearFaults();
  EXPECT_FALSE(InjectedFault(FaultOp::Stat, L"/data/y"));
  EXPECT_FALSE(InjectedFault(FaultOp::Open, L"/exact"));
}

TEST(FaultInjection, FiresExactlyTimesAcrossThreads) {
  FaultScope faults;
  int id = ArmFault({FaultOp::Socket, kErrBrokenPipe, 1, 100, L"", L""});
  std::atomic<int> fired{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        if (InjectedFault(FaultOp::Socket, L"/run/sock")) fired.fetch_add(1);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(fired.load(), 100);
  EXPECT_EQ(FaultsFired(id), 100u);
}

TEST(FaultInjection, RealOperationsFailWithTheCode) {
  kvtest::TempDir dir;
  kvtest::WriteBytes(dir.sub("a"), "x");
  kvtest::WriteBytes(dir.sub("b"), "x");
  FaultScope faults;
  ArmFault({FaultOp::Stat, kErrAccessDenied, 1, kFaultAlways, L"", dir.wsub(L"a")});
  FileInfo info;
  EXPECT_FALSE(GetFileInfo(dir.wsub(L"a"), info));
  EXPECT_EQ(GetLastError(), kErrAccessDenied);
  EXPECT_TRUE(GetFileInfo(dir.wsub(L"b"), info));
  ArmFault({FaultOp::Remove, kErrSharingViolation, 1, 1, L"", L""});
  EXPECT_FALSE(RemoveFile(dir.wsub(L"b")));
  EXPECT_EQ(GetLastError(), kErrSharingViolation);
  EXPECT_TRUE(kvtest::Exists(dir.sub("b")));
}

// The observer hears every consulted call in order, told whether it fired,
// while the firing call still fails with the rule's code; clearing the rules
// removes it, and so does setting none.
TEST(FaultInjection, TheObserverHearsEveryCallInOrder) {
  ClearFaults();
  std::vector<std::string> heard;
  SetFaultObserver([&heard](FaultOp op, std::wstring_view path, std::wstring_view other, bool fired) {
    heard.push_back(std::to_string(static_cast<int>(op)) + " " + std::string(path.begin(), path.end()) + " " +
                    std::string(other.begin(), other.end()) + (fired ? " fired" : ""));
    SetLastError(0);  // a careless observer must not hide the failure's code
  });
  ArmFault({FaultOp::Rename, kErrAccessDenied, 2, 1, L"", L""});
  EXPECT_FALSE(InjectedFault(FaultOp::Open, L"/a"));
  EXPECT_FALSE(InjectedFault(FaultOp::Rename, L"/a", L"/b"));
  EXPECT_TRUE(InjectedFault(FaultOp::Rename, L"/c", L"/d"));
  EXPECT_EQ(GetLastError(), kErrAccessDenied);
  EXPECT_EQ(heard, (std::vector<std::string>{"0 /a ", "5 /a /b", "5 /c /d fired"}));

  ClearFaults();
  EXPECT_FALSE(InjectedFault(FaultOp::Open, L"/e"));
  EXPECT_EQ(heard.size(), 3u) << "the observer stayed after the rules were cleared";

  SetFaultObserver([&heard](FaultOp, std::wstring_view, std::wstring_view, bool) { heard.push_back("x"); });
  EXPECT_FALSE(InjectedFault(FaultOp::Stat, L"/f"));
  SetFaultObserver(nullptr);
  EXPECT_FALSE(InjectedFault(FaultOp::Stat, L"/g"));
  EXPECT_EQ(heard.size(), 4u);
}
