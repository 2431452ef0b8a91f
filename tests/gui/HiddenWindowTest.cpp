// The program while its window is hidden in the tray or minimised: the
// window's own timers sleep and wake, deferred jobs still run (a job handed
// over wakes the loop), automatic backup goes on, and the window that comes
// back shows the present state at once.
#include <gtest/gtest.h>
#include <wx/weakref.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "GuiTestSupport.h"
#include "StartPageFixture.h"
#include "TrayHost.h"
#include "app/MainFrame.h"
#include "app/Options.h"
#include "app/TrayIcon.h"
#include "engine/BackupService.h"
#include "engine/EngineClock.h"
#include "framework/ui/WindowTimer.h"
#include "framework/util/JobList.h"
#include "pages/StartView.h"
#include "platform/os/Clock.h"

namespace {

using namespace std::chrono_literals;

struct CountingTimer : CWindowTimer {
  int ticks = 0;
  void Notify() override { ++ticks; }
};

TEST(WindowTimer, SleepsWithTheWindowAndTicksOnceAtOnceWhenItComesBack) {
  CountingTimer running, startedAsleep, stoppedAsleep, never;
  running.Start(40);
  ASSERT_TRUE(kvgui::PumpUntil([&] { return running.ticks >= 2; }));

  SetWindowTimersAsleep(true);
  EXPECT_TRUE(AreWindowTimersAsleep());
  EXPECT_TRUE(running.IsSleeping());
  EXPECT_FALSE(running.IsRunning());
  // Started while asleep: it waits for the window; stopped while asleep: it
  // stays stopped when the window comes back.
  startedAsleep.Start(40);
  stoppedAsleep.Start(40);
  stoppedAsleep.Stop();
  EXPECT_TRUE(startedAsleep.IsSleeping());
  EXPECT_FALSE(startedAsleep.IsRunning());
  const int asleepAt = running.ticks;
  kvgui::Pump(300ms);
  EXPECT_EQ(running.ticks, asleepAt);
  EXPECT_EQ(startedAsleep.ticks, 0);

  // Awake: the missed tick at once, then the period again.
  SetWindowTimersAsleep(false);
  EXPECT_FALSE(AreWindowTimersAsleep());
  EXPECT_EQ(running.ticks, asleepAt + 1);
  EXPECT_EQ(startedAsleep.ticks, 1);
  EXPECT_EQ(stoppedAsleep.ticks, 0);
  EXPECT_EQ(never.ticks, 0);
  EXPECT_TRUE(running.IsRunning());
  EXPECT_EQ(running.GetInterval(), 40);
  EXPECT_TRUE(kvgui::PumpUntil([&] { return running.ticks >= asleepAt + 3 && startedAsleep.ticks >= 3; }));
  EXPECT_FALSE(stoppedAsleep.IsRunning());
  EXPECT_EQ(stoppedAsleep.ticks, 0);

  // A timer that goes while asleep is forgotten; the others still wake.
  SetWindowTimersAsleep(true);
  {
    CountingTimer gone;
    gone.Start(40);
  }
  SetWindowTimersAsleep(false);
  EXPECT_TRUE(running.IsRunning());
}

class HiddenWindow : public kvstartpage::StartPageWindow {
 protected:
  void TearDown() override {
    velm::GetBackupService().Engine().Stop();
    velm::GetBackupService().Engine().SetClock(velm::RealEngineClock());
    StartPageWindow::TearDown();
  }
  int ShownCopies(size_t i) {
    const auto& status = Page()->GetCards().GetStatus();
    return i < status.size() ? status[i].copied : -1;
  }
  int EngineCopies(size_t i) {
    const auto status = velm::GetBackupService().Engine().GetStatus();
    return i < status.size() ? status[i].copied : -1;
  }
};

// Wall time the engine's test clock adds to the real one.
std::atomic<std::int64_t> g_wallOffsetMs{0};

TEST_F(HiddenWindow, InTheTrayTimersSleepJobsRunBackupsGoOnAndTheCardsAreCurrentAtOnceOnReturn) {
  kvgui::TrayHost host;
  ASSERT_TRUE(host.Started());
  ASSERT_TRUE(kvgui::PumpUntil([] { return CTrayIcon::IsAvailable(); }));
  g_Options.m_bCloseToTray = 1;
  // A watched backup and one every minute, whose minutes the test's clock
  // lets pass at once; the engine looks at the wall clock every 50 ms.
  AddBackup("laufend", {{"a.txt", "1"}});
  velm::BackupJob& timed = AddBackup("stuendlich", {{"b.txt", "1"}});
  timed.pair.run = velm::Schedule::Interval;
  timed.pair.intervalMin = 1;
  velm::EngineClock clock = velm::RealEngineClock();
  clock.wallMs = [] { return kv::os::NowUnixMs() + g_wallOffsetMs.load(); };
  clock.timerLookMs = 50;
  clock.quietMs = 100;
  g_wallOffsetMs = 0;
  ASSERT_TRUE(velm::GetBackupService().Engine().SetClock(clock));
  ASSERT_NO_FATAL_FAILURE(Open());
  ASSERT_NO_FATAL_FAILURE(Press(IDC_KV_AUTO_BACKUP));
  ASSERT_TRUE(kvgui::PumpUntil([&] { return ShownCopies(0) == 1 && ShownCopies(1) == 1; }));
  EXPECT_TRUE(Page()->IsPollTimerRunning());

  // The close box: the window goes behind the icon, its timers sleep.
  wxWeakRef<wxWindow> alive(frame);
  frame->Close(false);
  kvgui::Pump(100ms);
  ASSERT_TRUE(alive);
  ASSERT_FALSE(frame->IsShown());
  EXPECT_TRUE(frame->IsAsleep());
  EXPECT_TRUE(frame->IsTrayIconShown());
  EXPECT_FALSE(Page()->IsPollTimerRunning());

  // Deferred jobs run while hidden: one from another thread, one with a delay.
  std::atomic<bool> fromThread{false}, delayed{false};
  std::thread([&] { AddJob(new COJob([&] { fromThread = true; })); }).join();
  const auto posted = std::chrono::steady_clock::now();
  AddJob(new COJob([&] { delayed = true; }, 300));
  EXPECT_TRUE(kvgui::PumpUntil([&] { return fromThread.load(); }));
  EXPECT_TRUE(kvgui::PumpUntil([&] { return delayed.load(); }));
  EXPECT_GE(std::chrono::steady_clock::now() - posted, 300ms);

  // Automatic backup goes on: the watch copies a new file, the schedule
  // runs its backup when its minute has passed; the tray icon stays.
  // The timed backup's next run is set once its first run has ended, which
  // on a loaded machine can come well after its copy: the clock is moved
  // past that time, not by a fixed minute from whenever the test gets here.
  std::int64_t nextDueMs = 0;
  ASSERT_TRUE(kvgui::PumpUntil([&] {
    const auto status = velm::GetBackupService().Engine().GetStatus();
    if (status.size() < 2) return false;
    const velm::PairStatus& s = status[1];
    nextDueMs = s.nextDueMs;
    return s.activity == velm::PairActivity::Idle && s.lastEndMs > 0 && s.nextDueMs > s.lastEndMs;
  })) << "the timed backup's next run was not set";
  kvwindow::WriteFile(dir / "src-laufend" / "neu.txt", "2");
  kvwindow::WriteFile(dir / "src-stuendlich" / "neu.txt", "2");
  g_wallOffsetMs = std::max<std::int64_t>(61000, nextDueMs - kv::os::NowUnixMs() + 1000);
  EXPECT_TRUE(kvgui::PumpUntil([&] { return EngineCopies(0) == 2 && EngineCopies(1) == 2; }));
  EXPECT_TRUE(std::filesystem::exists(dir / "dst-laufend" / "neu.txt"));
  EXPECT_TRUE(std::filesystem::exists(dir / "dst-stuendlich" / "neu.txt"));
  EXPECT_TRUE(frame->IsTrayIconShown());
  EXPECT_TRUE(frame->IsAsleep());
  // Nobody looked: the cards still hold what they showed when the window went.
  EXPECT_EQ(ShownCopies(0), 1);
  EXPECT_EQ(ShownCopies(1), 1);

  // Back from the tray: the cards show the runs before the first paint.
  ASSERT_TRUE(frame->OnDesignCommand(ID_TRAY_RESTORE));
  EXPECT_FALSE(frame->IsAsleep());
  EXPECT_EQ(ShownCopies(0), 2);
  EXPECT_EQ(ShownCopies(1), 2);
  EXPECT_TRUE(Page()->IsPollTimerRunning());
  EXPECT_TRUE(frame->IsShown());
  EXPECT_FALSE(frame->IsTrayIconShown());
}

TEST_F(HiddenWindow, MinimisedTheTimersSleepAndWakeWithTheWindowManagersWord) {
  AddBackup("laufend", {{"a.txt", "1"}});
  ASSERT_NO_FATAL_FAILURE(Open());
  ASSERT_NO_FATAL_FAILURE(Press(IDC_KV_AUTO_BACKUP));
  ASSERT_TRUE(kvgui::PumpUntil([&] { return ShownCopies(0) == 1; }));

  // The window manager's report, as GTK hands it on (the test's X server has
  // no window manager to minimise anything).
  wxIconizeEvent minimised(frame->GetId(), true);
  minimised.SetEventObject(frame);
  frame->ProcessWindowEvent(minimised);
  EXPECT_TRUE(frame->IsAsleep());
  EXPECT_FALSE(Page()->IsPollTimerRunning());
  std::atomic<bool> ran{false};
  std::thread([&] { AddJob(new COJob([&] { ran = true; })); }).join();
  EXPECT_TRUE(kvgui::PumpUntil([&] { return ran.load(); }));
  kvwindow::WriteFile(dir / "src-laufend" / "neu.txt", "2");
  EXPECT_TRUE(kvgui::PumpUntil([&] { return EngineCopies(0) == 2; }));
  EXPECT_EQ(ShownCopies(0), 1);

  wxIconizeEvent restored(frame->GetId(), false);
  restored.SetEventObject(frame);
  frame->ProcessWindowEvent(restored);
  EXPECT_FALSE(frame->IsAsleep());
  EXPECT_EQ(ShownCopies(0), 2);
  EXPECT_TRUE(Page()->IsPollTimerRunning());
}

}  // namespace
