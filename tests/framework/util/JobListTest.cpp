#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "framework/util/JobList.h"
#include "framework/util/UiThread.h"
#include "support/CpuWait.h"

namespace {

ULONGLONG g_fakeNow = 0;
ULONGLONG FakeNow() { return g_fakeNow; }

// What the jobs of a test did: the order they ran in and which were deleted.
struct Journal {
  std::vector<std::string> runs;
  std::vector<std::string> deleted;
  std::vector<ULONGLONG> runTimes;
};

class TestJob : public CvgJob {
 public:
  TestJob(Journal& journal, std::string tag, int delay = 0, CString name = CString())
      : m_journal(journal), m_tag(std::move(tag)), m_delay(delay), m_name(std::move(name)) {}
  ~TestJob() override { m_journal.deleted.push_back(m_tag); }

  void Execute() override {
    m_journal.runs.push_back(m_tag);
    m_journal.runTimes.push_back(GetJobTickCount());
    if (m_work) m_work();
  }
  CString GetName() const override { return m_name; }
  int GetDelay() const override { return m_delay; }

  std::function<void()> m_work;

 private:
  Journal& m_journal;
  std::string m_tag;
  int m_delay;
  CString m_name;
};

class JobListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_fakeNow = 1000;
    SetJobClock(FakeNow);
  }
  void TearDown() override {
    list.RunAllJobs();
    SetJobClock(nullptr);
  }

  // Runs n ticks, advancing the clock by step after each; returns how many ran a job.
  int Tick(int n, ULONGLONG step = 0) {
    int ran = 0;
    for (int i = 0; i < n; ++i) {
      if (list.RunDueJob()) ++ran;
      g_fakeNow += step;
    }
    return ran;
  }

  using Strings = std::vector<std::string>;
  Journal journal;
  CJobList list;
};

}  // namespace

TEST_F(JobListTest, ClockSeamDrivesDueTimes) {
  EXPECT_EQ(GetJobTickCount(), 1000u);
  TestJob* job = new TestJob(journal, "a", 250);
  EXPECT_EQ(job->GetDueTime(), 1000u);  // the tick at construction
  g_fakeNow = 1100;
  list.AddJob(job);
  EXPECT_EQ(job->GetDueTime(), 1350u);
  SetJobClock(nullptr);
  const ULONGLONG real = GetJobTickCount();
  EXPECT_NE(real, 1000u);
  EXPECT_LE(real, GetJobTickCount());  // monotonic
  SetJobClock(FakeNow);
}

TEST_F(JobListTest, AJobRunsOnTheNextTickNotWhenAdded) {
  list.AddJob(new TestJob(journal, "a"));
  EXPECT_TRUE(journal.runs.empty());
  EXPECT_EQ(list.GetSize(), 1);
  EXPECT_TRUE(list.RunDueJob());
  EXPECT_EQ(journal.runs, Strings{"a"});
  EXPECT_EQ(journal.deleted, Strings{"a"});  // auto-delete
  EXPECT_EQ(list.GetSize(), 0);
  EXPECT_FALSE(list.RunDueJob());  // empty queue
}

TEST_F(JobListTest, DueJobsRunOnePerTickInQueueOrder) {
  for (const char* tag : {"a", "b", "c", "d"}) list.AddJob(new TestJob(journal, tag));
  EXPECT_TRUE(list.RunDueJob());
  EXPECT_EQ(journal.runs, Strings{"a"});
  EXPECT_TRUE(list.RunDueJob());
  EXPECT_TRUE(list.RunDueJob());
  EXPECT_TRUE(list.RunDueJob());
  EXPECT_EQ(journal.runs, (Strings{"a", "b", "c", "d"}));
  EXPECT_FALSE(list.RunDueJob());
}

TEST_F(JobListTest, JobsNotYetDueArePassedOverAndRunInALaterRound) {
  list.AddJob(new TestJob(journal, "late", 500));
  list.AddJob(new TestJob(journal, "now1"));
  list.AddJob(new TestJob(journal, "now2"));
  EXPECT_FALSE(list.RunDueJob());  // "late" is examined and stays
  EXPECT_TRUE(list.RunDueJob());
  EXPECT_TRUE(list.RunDueJob());
  EXPECT_EQ(journal.runs, (Strings{"now1", "now2"}));
  EXPECT_EQ(list.GetSize(), 1);
  EXPECT_EQ(Tick(10), 0);  // still not due, however often it is looked at
  g_fakeNow += 500;
  EXPECT_TRUE(list.RunDueJob());
  EXPECT_EQ(journal.runs.back(), "late");

  // A due job behind a waiting one runs on the very next tick.
  list.AddJob(new TestJob(journal, "w", 10000));
  list.AddJob(new TestJob(journal, "x"));
  list.AddJob(new TestJob(journal, "y"));
  EXPECT_EQ(Tick(3), 2);
  EXPECT_EQ(journal.runs, (Strings{"now1", "now2", "late", "x", "y"}));
}

TEST_F(JobListTest, RepeatingJobRunsAgainAfterItsDelay) {
  auto* job = new TestJob(journal, "r", 500);
  job->SetRepeating(TRUE);
  list.AddJob(job);  // due at 1500
  Tick(30, 100);     // 100 ms timer ticks from 1000 to 3900
  EXPECT_EQ(journal.runTimes, (std::vector<ULONGLONG>{1500, 2000, 2500, 3000, 3500}));
  EXPECT_TRUE(journal.deleted.empty());
  EXPECT_EQ(list.GetSize(), 1);
  EXPECT_EQ(job->GetDueTime(), 4000u);
}

TEST_F(JobListTest, AddOrReplaceKeepsOneJobOfANameWithTheNewDueTime) {
  list.AddJob(new TestJob(journal, "first", 100, L"Save"));
  list.AddJob(new TestJob(journal, "other", 100, L"Other"));
  g_fakeNow = 5000;
  list.AddOrReplaceJob(new TestJob(journal, "second", 300, L"Save"));
  ASSERT_EQ(list.GetSize(), 2);
  EXPECT_EQ(list.GetAt(0)->GetName(), CString(L"Save"));
  EXPECT_EQ(list.GetAt(0)->GetDueTime(), 5300u);  // the queued job keeps its place with the new time
  EXPECT_EQ(list.GetAt(1)->GetDueTime(), 1100u);
  EXPECT_EQ(journal.deleted, Strings{"second"});

  // Names are compared exactly.
  list.AddOrReplaceJob(new TestJob(journal, "lower", 0, L"save"));
  EXPECT_EQ(list.GetSize(), 3);

  // A new job that its maker keeps is not deleted when it is not queued.
  TestJob kept(journal, "kept", 0, L"Save");
  kept.SetAutoDelete(FALSE);
  list.AddOrReplaceJob(&kept);
  EXPECT_EQ(list.GetSize(), 3);
  EXPECT_EQ(journal.deleted, Strings{"second"});

  // Unnamed jobs never stand in for one another.
  list.AddOrReplaceJob(new TestJob(journal, "u1"));
  list.AddOrReplaceJob(new TestJob(journal, "u2"));
  EXPECT_EQ(list.GetSize(), 5);

  // Posting the queued job itself again only renews its time.
  auto* self = new TestJob(journal, "self", 50, L"Self");
  list.AddOrReplaceJob(self);
  g_fakeNow = 6000;
  list.AddOrReplaceJob(self);
  EXPECT_EQ(list.GetSize(), 6);
  EXPECT_EQ(self->GetDueTime(), 6050u);
  EXPECT_EQ(journal.deleted, Strings{"second"});
}

TEST_F(JobListTest, RemoveJobsByNameRemovesOnlyTheFirst) {
  list.AddJob(new TestJob(journal, "n1", 0, L"N"));
  list.AddJob(new TestJob(journal, "x", 0, L"X"));
  list.AddJob(new TestJob(journal, "n2", 0, L"N"));
  TestJob owned(journal, "n3", 0, L"Owned");
  owned.SetAutoDelete(FALSE);
  list.AddJob(&owned);

  list.RemoveJobsByName(L"N");
  EXPECT_EQ(list.GetSize(), 3);
  EXPECT_EQ(journal.deleted, Strings{"n1"});
  list.RemoveJobsByName(L"n");  // case matters
  list.RemoveJobsByName(L"");   // no name matches nothing
  EXPECT_EQ(list.GetSize(), 3);
  list.RemoveJobsByName(L"Owned");
  EXPECT_EQ(list.GetSize(), 2);
  EXPECT_EQ(journal.deleted, Strings{"n1"});  // the maker keeps it
  Tick(2);
  EXPECT_EQ(journal.runs, (Strings{"x", "n2"}));
}

TEST_F(JobListTest, RemovingAJobKeepsTheTurnOrder) {
  list.AddJob(new TestJob(journal, "w", 10000, L"W"));
  list.AddJob(new TestJob(journal, "a"));
  list.AddJob(new TestJob(journal, "b"));
  ASSERT_FALSE(list.RunDueJob());  // w waits; a has the next turn
  list.RemoveJobsByName(L"W");     // a and b move up, a keeps its turn
  Tick(2);
  EXPECT_EQ(journal.runs, (Strings{"a", "b"}));
}

TEST_F(JobListTest, PostponeAutosaveJobsRenewsOnlyThoseJobs) {
  list.AddJob(new TestJob(journal, "s", 1000, L"jbSaveTmpDocument42"));
  list.AddJob(new TestJob(journal, "s0", 1000, L"jbSaveTmpDocumen"));
  list.AddJob(new TestJob(journal, "o", 1000, L"Other"));
  g_fakeNow = 1800;
  list.PostponeAutosaveJobs();
  EXPECT_EQ(list.GetAt(0)->GetDueTime(), 2800u);
  EXPECT_EQ(list.GetAt(1)->GetDueTime(), 2000u);
  EXPECT_EQ(list.GetAt(2)->GetDueTime(), 2000u);
}

TEST_F(JobListTest, RunAllJobsEmptiesWithoutRunningAndRefusesNewJobs) {
  auto* spawner = new TestJob(journal, "spawner");
  list.AddJob(spawner);
  TestJob owned(journal, "owned");
  owned.SetAutoDelete(FALSE);
  list.AddJob(&owned);
  list.AddJob(new TestJob(journal, "plain", 5000));

  // A job handed over while the queue is being emptied is refused (and,
  // being the queue's, deleted).
  struct Spawning : CvgJob {
    CJobList* list;
    Journal* journal;
    ~Spawning() override { list->AddJob(new TestJob(*journal, "late")); }
  };
  auto* spawning = new Spawning;
  spawning->list = &list;
  spawning->journal = &journal;
  list.AddJob(spawning);

  list.RunAllJobs();
  EXPECT_EQ(list.GetSize(), 0);
  EXPECT_TRUE(journal.runs.empty());
  EXPECT_EQ(journal.deleted, (Strings{"spawner", "plain", "late"}));
  EXPECT_FALSE(list.IsRunningAll());
  list.AddJob(new TestJob(journal, "after"));  // accepted again
  EXPECT_EQ(list.GetSize(), 1);

  list.SetRunningAll(TRUE);
  EXPECT_FALSE(list.RunDueJob());
  list.AddOrReplaceJob(new TestJob(journal, "refused", 0, L"R"));
  EXPECT_EQ(list.GetSize(), 1);
  list.SetRunningAll(FALSE);
  EXPECT_TRUE(list.RunDueJob());
  EXPECT_EQ(journal.runs, Strings{"after"});
}

TEST_F(JobListTest, AFailingJobCountsAsRunAndTheQueueGoesOn) {
  auto* framework = new TestJob(journal, "throws-framework");
  framework->m_work = [] { throw new CException; };
  auto* standard = new TestJob(journal, "throws-standard");
  standard->m_work = [] { throw std::runtime_error("x"); };
  auto* repeating = new TestJob(journal, "throws-repeating", 100);
  repeating->SetRepeating(TRUE);
  repeating->m_work = [] { throw new CException; };
  list.AddJob(framework);
  list.AddJob(standard);
  list.AddJob(repeating);
  list.AddJob(new TestJob(journal, "next"));

  g_fakeNow += 100;
  EXPECT_EQ(Tick(4), 4);
  EXPECT_EQ(journal.runs, (Strings{"throws-framework", "throws-standard", "throws-repeating", "next"}));
  EXPECT_EQ(journal.deleted, (Strings{"throws-framework", "throws-standard", "next"}));
  ASSERT_EQ(list.GetSize(), 1);  // the repeating one is queued again
  EXPECT_EQ(list.GetAt(0), repeating);
  EXPECT_FALSE(list.RunDueJob());
  g_fakeNow += 100;
  EXPECT_TRUE(list.RunDueJob());
}

TEST_F(JobListTest, AJobThatPumpsDoesNotStartASecondJob) {
  auto* pumping = new TestJob(journal, "pumping");
  BOOL innerResult = TRUE;
  pumping->m_work = [&] { innerResult = list.RunDueJob(); };
  list.AddJob(pumping);
  list.AddJob(new TestJob(journal, "second"));
  EXPECT_TRUE(list.RunDueJob());
  EXPECT_FALSE(innerResult);
  EXPECT_EQ(journal.runs, Strings{"pumping"});
  EXPECT_TRUE(list.RunDueJob());
  EXPECT_EQ(journal.runs, (Strings{"pumping", "second"}));
}

TEST_F(JobListTest, AJobMayQueueFurtherJobsFromItsWork) {
  auto* parent = new TestJob(journal, "parent");
  parent->m_work = [&] { list.AddOrReplaceJob(new TestJob(journal, "child", 0, L"Child")); };
  list.AddJob(parent);
  EXPECT_EQ(Tick(2), 2);
  EXPECT_EQ(journal.runs, (Strings{"parent", "child"}));
}

TEST_F(JobListTest, ABusyLockLeavesTheQueueUnchangedAfterHalfASecond) {
  // A queued job whose name lookup blocks holds the queue's lock for as long
  // as another thread's RemoveJobsByName waits in it.
  struct Blocking : CvgJob {
    mutable std::promise<void> entered;
    std::shared_future<void> release;
    CString GetName() const override {
      entered.set_value();
      release.wait();
      return L"B";
    }
  };
  std::promise<void> release;
  auto* blocking = new Blocking;
  blocking->release = release.get_future().share();
  std::future<void> entered = blocking->entered.get_future();
  list.AddJob(blocking);

  std::thread holder([&] { list.RemoveJobsByName(L"B"); });
  entered.wait();
  const auto start = std::chrono::steady_clock::now();
  // It gives up on its own: the thread's own time, less what a loaded
  // machine kept it waiting for a processor.
  const kvtest::ReactionClock own;
  list.AddJob(new TestJob(journal, "refused"));
  const auto waited = std::chrono::steady_clock::now() - start;
  const long long ownMs = own.ElapsedMs();
  release.set_value();
  holder.join();

  EXPECT_GE(waited, std::chrono::milliseconds(450));
  EXPECT_LT(ownMs, 5000);
  EXPECT_EQ(journal.deleted, Strings{"refused"});  // not queued, and the queue's to delete
  EXPECT_EQ(list.GetSize(), 0);                    // the holder removed the blocking job
}

TEST_F(JobListTest, COJobRunsItsFunctionAndPostReplacesByName) {
  int calls = 0;
  auto* job = new COJob([&] { ++calls; }, 40);
  job->SetName(L"Title");
  job->SetAutoDelete(FALSE);
  EXPECT_EQ(job->GetDelay(), 40);
  EXPECT_FALSE(job->IsDone());
  list.AddJob(job);
  g_fakeNow += 40;
  EXPECT_TRUE(list.RunDueJob());
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(job->IsDone());
  delete job;

  // Post goes to the process-wide queue.
  CJobList& global = GetJobList();
  global.RunAllJobs();
  (new COJob([&] { calls += 10; }))->Post();
  auto* second = new COJob([&] { calls += 100; });
  second->SetName(L"P");
  second->Post();
  (new COJob([&] { calls += 1000; }))->Post();  // unnamed: queued beside the first
  EXPECT_EQ(global.GetSize(), 3);
  EXPECT_EQ(global.RunDueJob() + global.RunDueJob() + global.RunDueJob(), 3);
  EXPECT_EQ(calls, 1111);
}

// ---------------------------------------------------------------------------

namespace {

class PostJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_fakeNow = 1000;
    SetJobClock(FakeNow);
    GetJobList().RunAllJobs();
    SetUiThreadId(std::thread::id());
  }
  void TearDown() override {
    GetJobList().RunAllJobs();
    SetUiThreadId(std::thread::id());
    SetJobClock(nullptr);
  }
};

}  // namespace

TEST_F(PostJobTest, UiThreadRecordStartsEmpty) {
  EXPECT_EQ(GetUiThreadId(), std::thread::id());
  EXPECT_FALSE(IsUiThread());
  SetUiThreadId(std::this_thread::get_id());
  EXPECT_TRUE(IsUiThread());
  BOOL onOther = TRUE;
  std::thread([&] { onOther = IsUiThread(); }).join();
  EXPECT_FALSE(onOther);
}

TEST_F(PostJobTest, ShortDelayOnTheUiThreadRunsAtOnce) {
  SetUiThreadId(std::this_thread::get_id());
  int calls = 0;
  PostJob(1, [&] { ++calls; });
  EXPECT_EQ(calls, 1);
  PostJob(100, [&] { ++calls; });
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(GetJobList().GetSize(), 0);

  PostJob(
      101, [&] { ++calls; }, L"Later");  // longer delays are queued
  EXPECT_EQ(calls, 2);
  ASSERT_EQ(GetJobList().GetSize(), 1);
  EXPECT_EQ(GetJobList().GetAt(0)->GetName(), CString(L"Later"));
  EXPECT_EQ(GetJobList().GetAt(0)->GetDueTime(), 1101u);

  // A run-at-once post with the same name still removes the queued one.
  PostJob(
      1, [&] { calls += 10; }, L"Later");
  EXPECT_EQ(calls, 12);
  EXPECT_EQ(GetJobList().GetSize(), 0);
}

TEST_F(PostJobTest, OtherThreadsAndEarlyPostsGoThroughTheQueue) {
  int calls = 0;
  PostJob(1, [&] { ++calls; });  // no user-interface thread yet
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(GetJobList().GetSize(), 1);

  SetUiThreadId(std::this_thread::get_id());
  std::thread::id ranOn;
  std::thread worker([&] {
    PostJob(
        1, [&] { ranOn = std::this_thread::get_id(); }, L"Title");
    PostJob(
        1, [&] { calls += 100; }, L"Title");  // replaces the one before
  });
  worker.join();
  EXPECT_EQ(GetJobList().GetSize(), 2);
  g_fakeNow += 1;
  EXPECT_TRUE(GetJobList().RunDueJob());
  EXPECT_TRUE(GetJobList().RunDueJob());
  EXPECT_EQ(calls, 101);
  EXPECT_EQ(ranOn, std::thread::id());  // the replaced function never ran
}

TEST_F(PostJobTest, InstallDeleteJobQueuesOneDeleteJob) {
  InstallDeleteJob();
  InstallDeleteJob();
  ASSERT_EQ(GetJobList().GetSize(), 1);
  CvgJob* job = GetJobList().GetAt(0);
  EXPECT_EQ(job->GetName(), CString(L"DoDelete"));
  EXPECT_EQ(job->GetDueTime(), 1000u + 10000u);
  EXPECT_NE(dynamic_cast<CJobDoDelete*>(job), nullptr);
}

// ---------------------------------------------------------------------------

namespace {

class Tracked : public CObject {
 public:
  explicit Tracked(std::vector<std::string>& log, std::string tag, std::function<void()> onDelete = {})
      : m_log(log), m_tag(std::move(tag)), m_onDelete(std::move(onDelete)) {}
  ~Tracked() override {
    if (m_onDelete) m_onDelete();
    m_log.push_back(m_tag);
  }

 private:
  std::vector<std::string>& m_log;
  std::string m_tag;
  std::function<void()> m_onDelete;
};

}  // namespace

TEST_F(JobListTest, DeleteJobEmptiesThePendingMapEveryTenSeconds) {
  std::vector<std::string> log;
  AddPendingDelete(L"a", new Tracked(log, "a"));
  AddPendingDelete(L"b", new Tracked(log, "b", [&] {
                     // Handed over while the job deletes: waits for the next run.
                     AddPendingDelete(L"c", new Tracked(log, "c"));
                   }));
  AddPendingDelete(L"a", new Tracked(log, "a2"));  // the one held before is deleted at once
  EXPECT_EQ(log, std::vector<std::string>{"a"});
  EXPECT_EQ(GetPendingDeleteCount(), 2);

  auto* job = new CJobDoDelete;
  list.AddJob(job);
  EXPECT_FALSE(job->HasRun());
  EXPECT_FALSE(job->IsRepeating());
  Tick(5);
  EXPECT_EQ(log.size(), 1u);  // not before ten seconds
  g_fakeNow += 10000;
  ASSERT_TRUE(list.RunDueJob());
  EXPECT_TRUE(job->HasRun());
  EXPECT_TRUE(job->IsRepeating());
  EXPECT_EQ(log, (std::vector<std::string>{"a", "a2", "b"}));
  EXPECT_EQ(GetPendingDeleteCount(), 1);
  ASSERT_EQ(list.GetSize(), 1);
  EXPECT_EQ(job->GetDueTime(), g_fakeNow + 10000);

  g_fakeNow += 9999;
  EXPECT_FALSE(list.RunDueJob());
  g_fakeNow += 1;
  EXPECT_TRUE(list.RunDueJob());
  EXPECT_EQ(log.back(), "c");
  EXPECT_EQ(GetPendingDeleteCount(), 0);
}

TEST(SafeDelete, DeletesAlsoFromInsideAnotherDeletion) {
  std::vector<std::string> log;
  SafeDelete(nullptr);
  auto* child = new Tracked(log, "child");
  // A destructor that deletes further objects the same way takes the lock again.
  SafeDelete(new Tracked(log, "parent", [&] { SafeDelete(child); }));
  EXPECT_EQ(log, (std::vector<std::string>{"child", "parent"}));

  // Deleting from several threads at once, while the pending-delete job runs.
  std::vector<std::string> logs[4];
  std::vector<std::thread> threads;
  for (auto& threadLog : logs) {
    threads.emplace_back([&threadLog] {
      for (int i = 0; i < 200; ++i) SafeDelete(new Tracked(threadLog, "x"));
    });
  }
  CJobDoDelete job;
  for (int i = 0; i < 50; ++i) job.Execute();
  for (auto& t : threads) t.join();
  for (const auto& threadLog : logs) EXPECT_EQ(threadLog.size(), 200u);
}

namespace {
std::atomic<int> g_queuedCalls{0};
void CountQueued() { ++g_queuedCalls; }
}  // namespace

// What a sleeping job timer needs: the earliest due time, and a word each
// time a job is handed over or moved (from any thread), none for a refused one.
TEST_F(JobListTest, TheNextDueTimeAndTheHookFollowEveryHandOver) {
  g_queuedCalls = 0;
  list.SetQueuedHook(&CountQueued);
  ULONGLONG due = 0;
  EXPECT_FALSE(list.GetNextDueTime(due));  // nothing queued: no tick needed

  list.AddJob(new TestJob(journal, "late", 5000));
  EXPECT_EQ(g_queuedCalls, 1);
  ASSERT_TRUE(list.GetNextDueTime(due));
  EXPECT_EQ(due, 6000u);
  list.AddOrReplaceJob(new TestJob(journal, "soon", 300, L"S"));
  EXPECT_EQ(g_queuedCalls, 2);
  ASSERT_TRUE(list.GetNextDueTime(due));
  EXPECT_EQ(due, 1300u);  // the earliest, wherever it stands in the queue
  // A replacement moves the queued job's time: told, too.
  g_fakeNow = 2000;
  list.AddOrReplaceJob(new TestJob(journal, "soon2", 4500, L"S"));
  EXPECT_EQ(g_queuedCalls, 3);
  ASSERT_TRUE(list.GetNextDueTime(due));
  EXPECT_EQ(due, 6000u);
  list.AddJob(new TestJob(journal, "save", 100, L"jbSaveTmpDocument1"));
  g_fakeNow = 2050;
  list.PostponeAutosaveJobs();
  EXPECT_EQ(g_queuedCalls, 5);
  ASSERT_TRUE(list.GetNextDueTime(due));
  EXPECT_EQ(due, 2150u);

  // From another thread, as the engine's threads hand jobs over.
  std::thread([&] { list.AddJob(new TestJob(journal, "thread", 0)); }).join();
  EXPECT_EQ(g_queuedCalls, 6);
  ASSERT_TRUE(list.GetNextDueTime(due));
  EXPECT_EQ(due, 2050u);

  // Refused while the queue is emptied: no word, and nothing due.
  list.SetRunningAll(TRUE);
  list.AddJob(new TestJob(journal, "refused"));
  list.AddOrReplaceJob(new TestJob(journal, "refused2", 0, L"R"));
  EXPECT_EQ(g_queuedCalls, 6);
  list.SetRunningAll(FALSE);
  list.RunAllJobs();
  EXPECT_FALSE(list.GetNextDueTime(due));
  list.SetQueuedHook(nullptr);
  list.AddJob(new TestJob(journal, "unheard"));
  EXPECT_EQ(g_queuedCalls, 6);
}
