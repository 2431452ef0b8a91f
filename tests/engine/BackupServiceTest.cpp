// The backup service: rate histories, the completion of handed-over
// defaults, runs through the service with a measured transfer rate,
// hand-over while running, the engine-wide pause, and the process-wide
// service with its explicit shutdown.
// ctest-label: threaded
#include "engine/BackupService.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ExecutorTestSupport.h"
#include "MirrorEngineTestSupport.h"
#include "engine/VssSession.h"
#if __has_include("engine/ZipBackup.h")
#include "engine/ZipBackup.h"
#endif
#include "platform/os/Clock.h"
#include "platform/os/Encoding.h"
#include "platform/os/Error.h"
#include "platform/os/FaultInjection.h"
#include "support/EnvGuard.h"

using namespace kvtest;
using velm::BackupJob;
using velm::BackupService;
using velm::EngineState;
using velm::MirrorOptions;
using velm::PairActivity;
using velm::PairStatus;
using velm::RateHistory;
using velm::Schedule;

namespace {

constexpr double kMiB = 1024.0 * 1024.0;

// Installs a reader of the program's shadow-copy option for one scope.
class VssOption {
 public:
  explicit VssOption(bool on) {
    velm::SetUseVssOptionReader([on] { return on; });
  }
  ~VssOption() { velm::SetUseVssOptionReader(nullptr); }
  VssOption(const VssOption&) = delete;
  VssOption& operator=(const VssOption&) = delete;
};

BackupJob Job(const TempDir& dir, const char* name, Schedule run, const std::wstring& src = L"src",
              const std::wstring& dst = L"dst") {
  return BackupJob{CString(name), MakePair(dir, run, src, dst)};
}

std::vector<float> Newest(const RateHistory& h) {
  std::vector<float> out;
  for (std::size_t i = 0; i < h.count; ++i) out.push_back(h.Recent(i));
  return out;  // newest first
}

PairStatus WithBytes(std::uint64_t bytes) {
  PairStatus s;
  s.bytesCopied = bytes;
  return s;
}

std::size_t ThreadCount() {
  std::size_t n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ++n;
    ::closedir(d);
  }
  return n;
}

// Many files rather than one: the status counts bytes per finished file.
void WriteFiles(const TempDir& dir, const std::string& folder, int files, std::size_t bytes) {
  MakeDirs(dir.sub(folder));
  for (int i = 0; i < files; ++i) WriteBytes(dir.sub(folder + "/f" + std::to_string(i) + ".bin"), BigContent(bytes));
}

// ---------------------------------------------------------------- RateHistory

struct RateCase {
  const char* name;
  std::vector<std::pair<std::int64_t, std::uint64_t>> calls;  // (now ms, summed bytes)
  std::vector<float> expected;                                // newest first
};

TEST(BackupServiceRateHistory, SamplesFollowElapsedSeconds) {
  const std::uint64_t tenMiB = 10485760;
  const std::int64_t t0 = 1700000000000;
  const std::vector<RateCase> cases = {
      {"first call only takes the baseline", {{t0, 5000}}, {}},
      {"every 500 ms at 10 MiB/s: a sample per elapsed second",
       {{t0, 0},
        {t0 + 500, tenMiB / 2},
        {t0 + 1000, tenMiB},
        {t0 + 1500, tenMiB * 3 / 2},
        {t0 + 2000, tenMiB * 2},
        {t0 + 2500, tenMiB * 5 / 2}},
       {10485760.0f, 10485760.0f}},
      {"short intervals add up to one sample",
       {{t0, 0}, {t0 + 400, 100}, {t0 + 800, 200}, {t0 + 1200, 3000}},
       {2500.0f}},
      {"a 5 s gap adds five equal samples", {{t0, 0}, {t0 + 5000, 50000}}, {10000.0f, 10000, 10000, 10000, 10000}},
      {"a gap of 5.9 s still counts five seconds",
       {{t0, 0}, {t0 + 5900, 59000}},
       {10000.0f, 10000, 10000, 10000, 10000}},
      {"the counter went back: a new baseline only",
       {{t0, 0}, {t0 + 1000, 4000}, {t0 + 2000, 100}, {t0 + 3000, 1100}},
       {1000.0f, 4000.0f}},
      {"the clock went back: a new baseline only",
       {{t0, 0}, {t0 + 1000, 2000}, {t0 - 5000, 3000}, {t0 - 4000, 3500}},
       {500.0f, 2000.0f}},
  };
  for (const RateCase& c : cases) {
    SCOPED_TRACE(c.name);
    RateHistory h;
    for (auto [now, bytes] : c.calls) h.AddSample(now, bytes);
    EXPECT_EQ(Newest(h), c.expected);
    EXPECT_TRUE(h.hasBase);
  }
}

TEST(BackupServiceRateHistory, RingHoldsTheLastMinute) {
  RateHistory fresh;
  EXPECT_FALSE(fresh.hasBase);
  EXPECT_EQ(fresh.count, 0u);
  EXPECT_EQ(fresh.head, 0u);
  EXPECT_TRUE(std::all_of(fresh.samples.begin(), fresh.samples.end(), [](float f) { return f == 0.0f; }));

  // A gap of more than a minute writes 60 samples, not one per second.
  RateHistory gap;
  gap.AddSample(0, 0);
  gap.AddSample(90000, 900000);
  EXPECT_EQ(gap.count, velm::kRateSamples);
  EXPECT_EQ(gap.head, 0u);
  EXPECT_TRUE(std::all_of(gap.samples.begin(), gap.samples.end(), [](float f) { return f == 10000.0f; }));

  // 100 one-second samples with rising rates: the newest 60 remain, in order.
  RateHistory h;
  std::uint64_t bytes = 0;
  h.AddSample(0, 0);
  for (int s = 1; s <= 100; ++s) {
    bytes += static_cast<std::uint64_t>(s) * 10;
    h.AddSample(s * 1000, bytes);
  }
  EXPECT_EQ(h.count, velm::kRateSamples);
  EXPECT_EQ(h.head, 100u % velm::kRateSamples);
  auto newest = Newest(h);
  ASSERT_EQ(newest.size(), 60u);
  for (std::size_t i = 0; i < newest.size(); ++i) EXPECT_EQ(newest[i], static_cast<float>((100 - i) * 10)) << i;
  EXPECT_EQ(h.Recent(60), 0.0f);
}

// ---------------------------------------------------------------- SampleRates

TEST(BackupServiceRates, SampleRatesFollowsTheStatusListAndCurrentRateTheRecentSamples) {
  BackupService service(FastClock());
  const std::int64_t t0 = 1700000000000;
  EXPECT_EQ(service.CurrentRate(0), 0.0f);  // no history yet

  service.SampleRates(t0, {WithBytes(0), WithBytes(0)});
  service.SampleRates(t0 + 1000, {WithBytes(3000), WithBytes(0)});
  EXPECT_EQ(service.CurrentRate(0), 3000.0f);
  EXPECT_EQ(service.CurrentRate(1), 0.0f);  // samples, but none positive
  EXPECT_EQ(service.CurrentRate(2), 0.0f);  // not a job
  RateHistory h;
  ASSERT_TRUE(service.GetRateHistory(1, h));
  EXPECT_EQ(h.count, 1u);
  EXPECT_FALSE(service.GetRateHistory(2, h));

  // The copy stops: the newest sample (0) is the rate while one of the newest
  // five is positive; once all five are 0 the rate is 0.
  for (int s = 2; s <= 5; ++s) {
    service.SampleRates(t0 + s * 1000, {WithBytes(3000), WithBytes(0)});
    EXPECT_EQ(service.CurrentRate(0), 0.0f) << s;
    ASSERT_TRUE(service.GetRateHistory(0, h));
    EXPECT_EQ(h.Recent(static_cast<std::size_t>(s - 1)), 3000.0f);  // still among the newest five
  }
  service.SampleRates(t0 + 6000, {WithBytes(4000), WithBytes(0)});
  EXPECT_EQ(service.CurrentRate(0), 1000.0f);
  service.SampleRates(t0 + 11000, {WithBytes(4000), WithBytes(0)});  // five zero samples
  EXPECT_EQ(service.CurrentRate(0), 0.0f);

  // A status list of another length replaces every history.
  service.SampleRates(t0 + 12000, {WithBytes(9000)});
  ASSERT_TRUE(service.GetRateHistory(0, h));
  EXPECT_EQ(h.count, 0u);
  EXPECT_EQ(h.baseBytes, 9000u);
  EXPECT_FALSE(service.GetRateHistory(1, h));
}

// ---------------------------------------------------------------- hand-over of defaults

TEST(BackupServiceDefaults, StateFolderAndShadowCopyAreCompleted) {
  TempDir dir;
  EnvGuard state("XDG_STATE_HOME", dir.sub("statehome"));
  MakeDirs(dir.sub("src"));
  const std::wstring defaultFolder = dir.wsub(L"statehome/Kelvaro/State");
  struct Case {
    const char* name;
    bool stateFolderSet;
    bool programVss;
    bool projectVss;
    bool expectVss;
  };
  const Case cases[] = {
      {"empty state folder, option on", false, true, false, true},
      {"state folder set, option on, project on", true, true, true, true},
      {"option off keeps the project's off", true, false, false, false},
      {"option off keeps the project's on", false, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VssOption option(c.programVss);
    BackupService service(FastClock());
    MirrorOptions d = TestDefaults(dir);
    if (!c.stateFolderSet) d.stateFolder.clear();
    d.useVss = c.projectVss;
    d.keepDays = 17;  // everything else is passed unchanged
    service.SetJobs({Job(dir, "a", Schedule::Manual)}, d);
    const MirrorOptions got = service.GetDefaults();
    EXPECT_EQ(got.stateFolder, c.stateFolderSet ? dir.wsub(L"state") : defaultFolder);
    EXPECT_EQ(got.useVss, c.expectVss);
    EXPECT_EQ(got.keepDays, 17);
    ASSERT_EQ(service.GetJobs().size(), 1u);
    EXPECT_EQ(service.GetJobs()[0].name, CString("a"));
  }
  EXPECT_TRUE(Exists(dir.sub("statehome/Kelvaro/State")));

  // Without a reader the program option's default (on) applies.
  BackupService service(FastClock());
  MirrorOptions d = TestDefaults(dir);
  service.SetJobs({}, d);
  EXPECT_TRUE(service.GetDefaults().useVss);
}

// The completed state folder is the one the engine writes into.
TEST(BackupServiceDefaults, EngineWritesIntoTheDefaultStateFolder) {
  TempDir dir;
  EnvGuard state("XDG_STATE_HOME", dir.sub("statehome"));
  VssOption option(false);
  MakeDirs(dir.sub("src"));
  WriteBytes(dir.sub("src/a.txt"), "a");
  BackupService service(FastClock());
  MirrorOptions d = TestDefaults(dir);
  d.stateFolder.clear();
  const BackupJob job = Job(dir, "a", Schedule::Start);
  service.SetJobs({job}, d);
  ASSERT_TRUE(service.Start());
  ASSERT_TRUE(WaitForStatus(service.Engine(), 0, IdleSynced));
  service.Engine().Stop();
  EXPECT_EQ(ReadBytes(dir.sub("dst/a.txt")), "a");
  std::vector<velm::RunRecord> runs;
  ASSERT_TRUE(velm::LoadRunHistory(dir.wsub(L"statehome/Kelvaro/State"), job.pair, runs));
  EXPECT_EQ(runs.size(), 1u);
  EXPECT_FALSE(Exists(dir.sub("state")));
}

// A file that another program holds (sharing violation on open) is read
// through the shadow copy when the program option or the project asks for it.
TEST(BackupServiceDefaults, ProgramOptionTurnsOnTheShadowCopyFallback) {
  if (!Exists(kv::os::WideToBytes(velm::VssHelperPath()))) GTEST_SKIP() << "no stand-in helper";
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the child starts engine threads
  struct Case {
    const char* name;
    bool programVss;
    bool projectVss;
    bool copied;
  };
  const Case cases[] = {
      {"option on, project off", true, false, true},
      {"option off, project on", false, true, true},
      {"option off, project off", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exectest::InChildProcess([&c] {
      TempDir dir;
      TempDir runtime;
      ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
      ::setenv("KVTEST_VSS_STANDIN", "", 1);
      // No target yet: the shadow copy of a first run creates it too.
      MakeDirs(dir.sub("src"));
      WriteBytes(dir.sub("src/locked.bin"), BigContent(300000));
      kv::os::FaultScope faults;
      kv::os::ArmFault({kv::os::FaultOp::Open, kv::os::kErrSharingViolation, 1, kv::os::kFaultAlways, L"",
                        dir.wsub(L"src/locked.bin")});
      VssOption option(c.programVss);
      {
        BackupService service(FastClock());
        MirrorOptions d = TestDefaults(dir);
        d.useVss = c.projectVss;
        service.SetJobs({Job(dir, "a", Schedule::Start)}, d);
        ASSERT_TRUE(service.Start());
        ASSERT_TRUE(WaitForStatus(service.Engine(), 0, [](const PairStatus& s) {
          return s.activity == PairActivity::Idle && s.lastEndMs > 0 && !s.pending;
        }));
        const PairStatus s = service.Engine().GetStatus()[0];
        if (c.copied) {
          EXPECT_EQ(s.copied, 1);
          EXPECT_EQ(s.failed, 0) << "error " << s.errorCode;
          ASSERT_TRUE(Exists(dir.sub("dst/locked.bin")));
          EXPECT_EQ(ReadBytes(dir.sub("dst/locked.bin")), BigContent(300000));
        } else {
          EXPECT_EQ(s.copied, 0);
          EXPECT_EQ(s.failed, 1);
          EXPECT_EQ(s.errorCode, static_cast<std::int32_t>(kv::os::kErrSharingViolation));
          EXPECT_FALSE(Exists(dir.sub("dst/locked.bin")));
        }
      }
      velm::VssShutdown();
    });
  }
}

// ---------------------------------------------------------------- runs through the service

// A throttled run, sampled as the start page samples it. Both the throttle
// and the sampler are measured on the throttle's own clock (the sampler uses
// whatever time it is handed): how fast a loaded machine lets the copy go
// changes neither bound, as each is an upper bound the throttle promises
// whatever the copier's pace, and each sample is checked against the bytes
// the test itself saw pass in that interval. That an idle machine's copy
// runs near the limit is a figure of bench/throttle.
TEST(BackupServiceRun, SampledRateMatchesTheThrottledCopy) {
  VssOption option(false);
  const int files = 48;
  const std::size_t fileBytes = 128 * 1024;  // 6 MiB in all
  const double limit = 2 * kMiB;             // so the run takes at least 3 s
  const double perMs = limit / 1000;
  const double slackMs = static_cast<double>(velm::kThrottleSlackMs);
  const double burstMs = static_cast<double>(velm::kThrottleBurstMs);
  TempDir dir;
  WriteFiles(dir, "src", files, fileBytes);
  BackupService service(FastClock());
  MirrorOptions d = TestDefaults(dir);
  d.bytesPerSecond = static_cast<std::uint64_t>(limit);
  service.SetJobs({Job(dir, "throttled", Schedule::Start)}, d);
  EXPECT_EQ(service.GetState(), EngineState::Stopped);

  // One reading of the copy: its bytes were counted at some moment between
  // before and after; the sampler is handed after. The first baseline is
  // taken before the start, so that however late the test thread runs, the
  // samples cover the whole run.
  struct Reading {
    double before, after, bytes;
  };
  const std::uint64_t start = kv::os::TickCountMs();  // no byte is throttled before
  const double t0 = static_cast<double>(start);
  Reading base{t0, t0, 0};  // the sampler's baseline
  PairStatus s = service.Engine().GetStatus().at(0);
  ASSERT_EQ(s.bytesCopied, 0u);
  service.SampleRates(static_cast<std::int64_t>(start), {s});
  ASSERT_TRUE(service.Start());
  EXPECT_FALSE(service.Start());  // already on
  EXPECT_EQ(service.GetState(), EngineState::Running);
  RateHistory h;
  float rateWhileCopying = 0;
  std::string problems;
  const auto end = std::chrono::steady_clock::now() + kHungWait;
  for (;;) {
    const auto before = kv::os::TickCountMs();
    s = service.Engine().GetStatus()[0];
    const auto after = kv::os::TickCountMs();
    const Reading r{static_cast<double>(before), static_cast<double>(after), static_cast<double>(s.bytesCopied)};
    const std::uint64_t countBefore = service.GetRateHistory(0, h) ? h.count : 0;
    service.SampleRates(static_cast<std::int64_t>(after), {s});
    ASSERT_TRUE(service.GetRateHistory(0, h));
    if (s.activity == PairActivity::Copying && service.CurrentRate(0) > 0) rateWhileCopying = service.CurrentRate(0);

    // The throttle over the whole run: no more bytes than the rate allows
    // since the start (the throttle lets a copy on once it is this close to
    // its due time).
    if (r.bytes > perMs * (r.after + slackMs - t0))
      problems += " " + std::to_string(r.bytes) + " bytes after " + std::to_string(r.after - t0) + " ms;";
    // The sampler moved its baseline here: the samples it wrote for the
    // seconds since the last one are checked against what the test saw.
    if (h.baseMs == static_cast<std::int64_t>(after) && r.after > base.after) {
      const double dt = r.after - base.after;
      const double seen = (r.bytes - base.bytes) * 1000 / dt;
      const std::uint64_t added = h.count - countBefore;
      const std::string at = " at " + std::to_string(r.after - t0) + " ms:";
      if (added != std::min<std::uint64_t>(static_cast<std::uint64_t>(dt / 1000), velm::kRateSamples - countBefore))
        problems += at + " " + std::to_string(added) + " samples for " + std::to_string(dt) + " ms;";
      for (std::uint64_t k = 0; k < added; ++k) {
        const float v = h.Recent(static_cast<std::size_t>(k));
        if (std::abs(v - seen) > seen * 1e-4 + 1)
          problems += at + " sample " + std::to_string(v) + " against " + std::to_string(seen) + ";";
      }
      // No second above the throttle: the bytes since the baseline's
      // reading are what the rate allows from where the throttle stood
      // then (the run's bytes so far paid for, or at most one second of
      // unused allowance back), plus the file then under way.
      const double paidUntil = std::max(t0 + base.bytes / perMs, base.before - burstMs);
      if (r.bytes - base.bytes > perMs * (r.after + slackMs - paidUntil) + fileBytes)
        problems += at + " " + std::to_string(seen / kMiB) + " MiB/s above the throttle;";
      base = r;
    }
    if (IdleSynced(s)) break;
    ASSERT_LT(std::chrono::steady_clock::now(), end) << "the run did not end";
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(s.bytesCopied, static_cast<std::uint64_t>(files) * fileBytes);
  EXPECT_EQ(problems, "");
  ASSERT_TRUE(service.GetRateHistory(0, h));
  ASSERT_GE(h.count, 2u) << "a copy of at least 3 s gives a sample per second";
  EXPECT_GT(rateWhileCopying, 0.0f);
  const std::int64_t last = h.baseMs;

  // Once the copy is over, five seconds without bytes bring the rate to 0
  // (the first call takes in what came after the last baseline).
  service.SampleRates(last + 1000, {s});
  service.SampleRates(last + 6000, {s});
  EXPECT_EQ(service.CurrentRate(0), 0.0f);

  // Stopped and started again: the engine resets its counters, and the next
  // sampling only takes a new baseline.
  service.Engine().Stop();
  ASSERT_TRUE(service.Start());
  const PairStatus fresh = service.Engine().GetStatus()[0];
  ASSERT_LT(fresh.bytesCopied, s.bytesCopied);
  ASSERT_TRUE(service.GetRateHistory(0, h));
  const std::uint64_t countBefore = h.count;
  service.SampleRates(last + 9000, {fresh});
  ASSERT_TRUE(service.GetRateHistory(0, h));
  EXPECT_EQ(h.count, countBefore);
  EXPECT_EQ(h.baseBytes, fresh.bytesCopied);
  service.Engine().Stop();
}

TEST(BackupServiceRun, HandOverWhileRunningAddsAndRemovesJobs) {
  TempDir dir;
  VssOption option(false);
  MakeDirs(dir.sub("a"));
  MakeDirs(dir.sub("b"));
  WriteBytes(dir.sub("a/one.txt"), "one");
  WriteBytes(dir.sub("b/two.txt"), "two");
  BackupService service(FastClock());
  const MirrorOptions d = TestDefaults(dir);
  const BackupJob a = Job(dir, "a", Schedule::Continuous, L"a", L"a-dst");
  const BackupJob b = Job(dir, "b", Schedule::Continuous, L"b", L"b-dst");
  service.SetJobs({a}, d);
  ASSERT_TRUE(service.Start());
  ASSERT_TRUE(WaitForStatus(service.Engine(), 0, IdleSynced));
  EXPECT_EQ(ReadBytes(dir.sub("a-dst/one.txt")), "one");
  const std::int64_t t0 = 1700000000000;
  service.SampleRates(t0, service.Engine().GetStatus());
  service.SampleRates(t0 + 2000, service.Engine().GetStatus());
  RateHistory h;
  ASSERT_TRUE(service.GetRateHistory(0, h));
  ASSERT_EQ(h.count, 2u);

  // A second job while the engine runs: it is armed and backed up at once;
  // the first job's history stays, the new one starts empty.
  service.SetJobs({a, b}, d);
  EXPECT_EQ(service.GetState(), EngineState::Running);
  ASSERT_TRUE(WaitForStatus(service.Engine(), 1, IdleSynced));
  EXPECT_EQ(ReadBytes(dir.sub("b-dst/two.txt")), "two");
  ASSERT_TRUE(service.GetRateHistory(0, h));
  EXPECT_EQ(h.count, 2u);
  ASSERT_TRUE(service.GetRateHistory(1, h));
  EXPECT_EQ(h.count, 0u);
  EXPECT_FALSE(h.hasBase);
  ASSERT_EQ(service.GetJobs().size(), 2u);

  // The running engine keeps watching the new job.
  WriteBytes(dir.sub("b/three.txt"), "three");
  ASSERT_TRUE(WaitUntil([&] { return Exists(dir.sub("b-dst/three.txt")); }));

  // Down to one job: the surplus history goes, the list follows.
  service.SetJobs({b}, d);
  EXPECT_FALSE(service.GetRateHistory(1, h));
  ASSERT_TRUE(service.GetRateHistory(0, h));
  EXPECT_EQ(h.count, 2u);  // the history at index 0 stays with its place
  ASSERT_TRUE(WaitUntil([&] { return service.Engine().GetStatus().size() == 1; }));
  service.Engine().Stop();
  EXPECT_EQ(service.GetState(), EngineState::Stopped);
}

TEST(BackupServiceRun, PauseAllHoldsTheRunningCopyAndResumeLetsItFinish) {
  TempDir dir;
  VssOption option(false);
  const int files = 40;
  const std::size_t fileBytes = 64 * 1024;
  WriteFiles(dir, "src", files, fileBytes);
  BackupService service(FastClock());
  MirrorOptions d = TestDefaults(dir);
  d.bytesPerSecond = 512 * 1024;  // about five seconds
  service.SetJobs({Job(dir, "a", Schedule::Start)}, d);

  service.PauseAll();  // a stopped engine has nothing to pause
  EXPECT_EQ(service.GetState(), EngineState::Stopped);
  ASSERT_TRUE(service.Start());
  service.Resume();  // not paused: no change
  EXPECT_EQ(service.GetState(), EngineState::Running);

  ASSERT_TRUE(WaitForStatus(service.Engine(), 0, [](const PairStatus& s) { return s.copied >= 3; }));
  service.PauseAll();
  EXPECT_EQ(service.GetState(), EngineState::Paused);
  // The copy under way stops at its next progress callback; allow it that.
  // On a loaded machine that callback may come after the first reading, and
  // the file under way may still be counted then, but never another one:
  // unpaused, the throttle would let about nine more through meanwhile.
  std::this_thread::sleep_for(400ms);
  const PairStatus held = service.Engine().GetStatus()[0];
  std::this_thread::sleep_for(1200ms);
  const PairStatus later = service.Engine().GetStatus()[0];
  EXPECT_LE(later.bytesCopied, held.bytesCopied + fileBytes) << "copying went on while paused";
  EXPECT_NE(later.activity, PairActivity::Idle);
  EXPECT_LT(later.copied, files);

  service.Resume();
  EXPECT_EQ(service.GetState(), EngineState::Running);
  ASSERT_TRUE(WaitForStatus(service.Engine(), 0, IdleSynced, kHungWait));
  const PairStatus done = service.Engine().GetStatus()[0];
  EXPECT_EQ(done.copied, files);
  EXPECT_EQ(done.bytesCopied, static_cast<std::uint64_t>(files) * fileBytes);
  service.Engine().Stop();
}

// Destroying a service whose engine is running stops it and joins its threads.
TEST(BackupServiceRun, DestroyingARunningServiceJoinsItsThreads) {
  TempDir dir;
  VssOption option(false);
  WriteFiles(dir, "src", 20, 64 * 1024);
  {
    std::thread([] {}).join();
  }  // any lazily started helper thread exists now
  const std::size_t before = ThreadCount();
  {
    BackupService service(FastClock());
    MirrorOptions d = TestDefaults(dir);
    d.bytesPerSecond = 256 * 1024;  // still copying when destroyed
    service.SetJobs({Job(dir, "a", Schedule::Continuous)}, d);
    ASSERT_TRUE(service.Start());
    ASSERT_TRUE(WaitForStatus(service.Engine(), 0, [](const PairStatus& s) { return s.copied >= 1; }));
    EXPECT_GT(ThreadCount(), before);
  }
  EXPECT_EQ(ThreadCount(), before);
  // The run was cancelled: the target holds whole files only.
  std::size_t whole = 0;
  for (int i = 0; i < 20; ++i)
    if (Exists(dir.sub("dst/f" + std::to_string(i) + ".bin"))) ++whole;
  EXPECT_LT(whole, 20u);
}

// ---------------------------------------------------------------- the process-wide service

// Process-wide and one-way, so it runs in a child process of its own.
TEST(BackupServiceProcess, CreatedOnceShutDownDeterministically) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  exectest::InChildProcess([] {
    TempDir dir;
    EnvGuard state("XDG_STATE_HOME", dir.sub("statehome"));
    EnvGuard config("XDG_CONFIG_HOME", dir.sub("config"));
    VssOption option(false);
    MakeDirs(dir.sub("src"));
    WriteBytes(dir.sub("src/a.txt"), "a");
    {
      std::thread([] {}).join();
    }
    const std::size_t before = ThreadCount();
    EXPECT_FALSE(velm::BackupServiceIsShutDown());

    // Concurrent first calls meet one service.
    std::vector<BackupService*> seen(4, nullptr);
    std::vector<std::thread> callers;
    for (auto& p : seen) callers.emplace_back([&p] { p = &velm::GetBackupService(); });
    for (auto& t : callers) t.join();
    for (auto* p : seen) EXPECT_EQ(p, seen[0]);
    BackupService& service = velm::GetBackupService();
    EXPECT_EQ(&service, seen[0]);
#if __has_include("engine/ZipBackup.h")
    EXPECT_EQ(velm::GetArchiveRunner(), &velm::RunZipBackup);
#else
    EXPECT_EQ(velm::GetArchiveRunner(), nullptr);
#endif

    EXPECT_TRUE(service.Engine().SetClock(FastClock()));
    std::vector<BackupJob> jobs = {Job(dir, "a", Schedule::Continuous)};
#if __has_include("engine/ZipBackup.h")
    // The installed runner writes the archive of a ZIP job.
    MakeDirs(dir.sub("zsrc"));
    MakeDirs(dir.sub("zdst"));
    WriteBytes(dir.sub("zsrc/z.txt"), "zipped");
    jobs.push_back(Job(dir, "z", Schedule::Start, L"zsrc", L"zdst"));
    jobs.back().pair.archiveToZip = true;
#endif
    service.SetJobs(jobs, TestDefaults(dir));
    ASSERT_TRUE(service.Start());
    ASSERT_TRUE(WaitForStatus(service.Engine(), 0, IdleSynced));
    EXPECT_EQ(ReadBytes(dir.sub("dst/a.txt")), "a");
#if __has_include("engine/ZipBackup.h")
    ASSERT_TRUE(WaitForStatus(service.Engine(), 1, IdleSynced));
    EXPECT_EQ(service.Engine().GetStatus()[1].errorCode, 0);
    ASSERT_TRUE(Exists(dir.sub("zdst/zsrc.zip")));
    EXPECT_EQ(ReadBytes(dir.sub("zdst/zsrc.zip")).substr(0, 4), std::string("PK\x03\x04"));
#endif
    EXPECT_GT(ThreadCount(), before);  // scheduler and watcher

    velm::ShutdownBackupService();
    EXPECT_EQ(ThreadCount(), before);
    EXPECT_TRUE(velm::BackupServiceIsShutDown());
    EXPECT_THROW(velm::GetBackupService(), std::logic_error);
    velm::ShutdownBackupService();  // a second call does nothing
    EXPECT_TRUE(velm::BackupServiceIsShutDown());
  });
}

}  // namespace
