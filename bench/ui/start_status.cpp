// The time of one refresh of the start page: the main window with a project
// of many continuously watched backups over temporary folders shows its
// first page, and the page's poll step (CKvStartView::UpdateStatus) is
// called in rounds, once with the engine off and once with the engine on and
// every backup up to date. The step repaints the cards only when what they
// show changed; a second series times the step with a full repaint of the
// cards after each call, the cost of a poll that finds a card changed.
// Needs a display: bench/ui/run starts it on an X server of its own.
//
//   start_status [--backups N] [--rounds R] [--calls C] [--folder DIR]
//
// Prints the figures and `ratio ui/start-status time` (the step alone) and
// `time-with-paint` lines against the 5 ms a refresh may take; there is no
// other program to compare with.
#include <wx/app.h>
#include <wx/image.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchUtil.h"
#include "WxBench.h"
#include "app/MainFrame.h"
#include "app/Options.h"
#include "app/ShellGlobals.h"
#include "engine/BackupService.h"
#include "framework/model/ProjektDokument.h"
#include "framework/model/ProjektRoot.h"
#include "framework/ui/ProjectTree.h"
#include "framework/ui/TreeFormView.h"
#include "framework/ui/WinApp.h"
#include "framework/ui/WxServices.h"
#include "framework/util/JobList.h"
#include "framework/util/UiThread.h"
#include "pages/StartView.h"
#include "platform/os/Encoding.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kTargetMs = 5.0;

int g_asserts = 0;

void OnWxAssert(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg) {
  ++g_asserts;
  std::fprintf(stderr, "start_status: toolkit assertion %s:%d in %s: %s %s\n", file.utf8_str().data(), line,
               func.utf8_str().data(), cond.utf8_str().data(), msg.utf8_str().data());
}

// The toolkit's events, timers and idle handlers for about this long.
void Pump(std::chrono::milliseconds duration) {
  const auto end = Clock::now() + duration;
  do {
    wxTheApp->ProcessPendingEvents();
    wxYield();
    wxTheApp->ProcessIdle();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (Clock::now() < end);
}

template <class Pred>
bool PumpUntil(Pred pred, std::chrono::milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  while (!pred()) {
    if (Clock::now() >= end) return pred();
    Pump(std::chrono::milliseconds(20));
  }
  return true;
}

struct Spread {
  double median = 0, low = 0, high = 0;
};

Spread SpreadOf(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  Spread s;
  s.median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  s.low = v.front();
  s.high = v.back();
  return s;
}

// A small source tree per backup: two folders of three files.
void MakeSource(const fs::path& src, int index) {
  for (int d = 0; d < 2; ++d) {
    const fs::path dir = src / ("ordner" + std::to_string(d));
    fs::create_directories(dir);
    for (int f = 0; f < 3; ++f)
      std::ofstream(dir / ("datei" + std::to_string(f) + ".txt"), std::ios::binary)
          << std::string(static_cast<std::size_t>(200 + 37 * ((index + f) % 50)), 'a' + static_cast<char>(f));
  }
}
constexpr int kFilesPerSource = 6;

struct Bench {
  CMainFrame* frame = nullptr;

  CKvStartView* Page() const {
    CTreeFormView* form = frame && frame->GetTreeView() ? frame->GetTreeView()->GetFormView() : nullptr;
    return dynamic_cast<CKvStartView*>(form);
  }
};

// Per call, in ms: R rounds of C calls of the poll step; with `paint` each
// call is followed by a full paint of the cards, done at once.
std::vector<double> TimeRounds(CKvStartView& page, int rounds, int calls, bool paint) {
  std::vector<double> perCall;
  wxWindow* cards = page.GetCards().GetSafeHwnd();
  for (int r = 0; r < rounds; ++r) {
    // What earlier rounds left to do (paints, the page's own timer) is done
    // before the clock starts, so that a round holds only its own calls.
    Pump(std::chrono::milliseconds(150));
    const auto t0 = Clock::now();
    for (int c = 0; c < calls; ++c) {
      page.UpdateStatus();
      if (paint && cards) {
        cards->Refresh(false);
        cards->Update();
      }
    }
    const auto t1 = Clock::now();
    perCall.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count() / calls);
  }
  return perCall;
}

void Report(const char* scenario, const char* what, const std::vector<double>& v) {
  const Spread s = SpreadOf(v);
  std::printf("  %-27s %-31s %.3f ms (%.3f-%.3f)\n", scenario, what, s.median, s.low, s.high);
}

void PrintRatio(const char* metric, const char* what, const std::vector<double>& off, const std::vector<double>& on,
                int backups) {
  const bool onWorse = SpreadOf(on).median >= SpreadOf(off).median;
  const Spread w = SpreadOf(onWorse ? on : off);
  std::printf(
      "  %s: target under %.0f ms with %d backups %s (worse state: engine %s); the ratio is against the "
      "%.0f ms target, there is no other program to compare with, and its spread is the rounds' lowest "
      "and highest\n",
      what, kTargetMs, backups, w.median < kTargetMs ? "met" : "NOT met", onWorse ? "on" : "off", kTargetMs);
  const double lo = w.low / kTargetMs, hi = w.high / kTargetMs;
  std::printf("ratio ui/start-status %s %.2f spread %.2f-%.2f%s\n", metric, w.median / kTargetMs, lo, hi,
              lo < 1.0 && 1.0 < hi ? " crosses 1.0" : "");
}

int Run(int backups, int rounds, int calls, const fs::path& dir) {
  CWinApp app(L"Kelvaro");
  app.SetRegistryKey(L"Kelvaro");
  g_Options = COptions();
  InitImageListAndMenus();
  CWxMainWindowService& service = InstallUiServices();
  auto doc = std::make_unique<CProjektDokument>();
  service.SetDocumentGetter([&doc]() -> CTreeDocument* { return doc.get(); });
  if (!doc->OnNewDocument()) {
    std::fprintf(stderr, "start_status: no new project\n");
    return 1;
  }
  CProjektRoot* root = doc->GetProjektRoot();
  root->m_strBezeichnung = L"Benchmark";
  root->m_DefaultOptions.stateFolder = kv::os::BytesToWide((dir / "state").string());
  for (int k = 1; k <= backups; ++k) {
    const fs::path src = dir / ("quelle" + std::to_string(k)), dst = dir / ("ziel" + std::to_string(k));
    MakeSource(src, k);
    fs::create_directories(dst);
    velm::BackupJob job;
    job.name.Format(L"Sicherung %d", k);
    job.pair.src = kv::os::BytesToWide(src.string());
    job.pair.dst = kv::os::BytesToWide(dst.string());
    job.pair.enabled = true;
    job.pair.run = velm::Schedule::Continuous;
    root->m_Backups.push_back(std::move(job));
  }

  Bench b;
  b.frame = new CMainFrame(doc.get());
  AfxSetMainWnd(b.frame);
  service.SetFrame(b.frame);
  if (!b.frame->CreateFrame()) {
    std::fprintf(stderr, "start_status: the main window could not be created\n");
    return 1;
  }
  b.frame->SetPosition(wxPoint(0, 0));
  b.frame->OnDocumentReloaded();
  b.frame->Show(true);
  int rc = 0;
  velm::BackupService& engine = velm::GetBackupService();
  if (!PumpUntil([&] { return b.Page() != nullptr; }, std::chrono::seconds(10))) {
    std::fprintf(stderr, "start_status: the start page was not shown\n");
    rc = 1;
  }
  if (rc == 0) {
    Pump(std::chrono::milliseconds(500));
    CKvStartView& page = *b.Page();
    const wxSize size = b.frame->GetSize();
    std::printf(
        "ui/start-status: one refresh of the start page (the 500 ms poll of the engine) with %d "
        "continuously watched backups; window %dx%d; %d rounds of %d calls, ms per call, median "
        "(lowest-highest)\n",
        backups, size.x, size.y, rounds, calls);
    if (page.GetCards().GetStatus().size() != static_cast<std::size_t>(backups)) {
      std::fprintf(stderr, "start_status: the page shows %zu records, not %d\n", page.GetCards().GetStatus().size(),
                   backups);
      rc = 1;
    }
  }
  std::vector<double> stoppedOnly, stoppedPaint, runningOnly, runningPaint;
  if (rc == 0) {
    CKvStartView& page = *b.Page();
    stoppedOnly = TimeRounds(page, rounds, calls, false);
    stoppedPaint = TimeRounds(page, rounds, calls, true);
    Report("engine off", "refresh", stoppedOnly);
    Report("engine off", "refresh and full cards' paint", stoppedPaint);

    // On, as the page's own button turns it on, and waited for until every
    // backup made its first run and is watched (or polled) with nothing to do.
    page.OnPageCommand(IDC_KV_AUTO_BACKUP);
    const auto started = Clock::now();
    const auto done = [&] {
      if (engine.GetState() != velm::EngineState::Running) return false;
      const std::vector<velm::PairStatus> status = engine.Engine().GetStatus();
      if (status.size() != static_cast<std::size_t>(backups)) return false;
      for (const velm::PairStatus& s : status)
        if (s.activity != velm::PairActivity::Idle || s.pending || s.queuePos != 0 || !s.synced ||
            s.copied != kFilesPerSource)
          return false;
      return true;
    };
    if (!PumpUntil(done, std::chrono::seconds(180))) {
      std::fprintf(stderr, "start_status: the backups were not all up to date within 180 s\n");
      rc = 1;
    } else {
      const double secs = std::chrono::duration<double>(Clock::now() - started).count();
      // The watchers settle and the rates fall back to zero.
      Pump(std::chrono::seconds(2));
      int polled = 0;
      for (const velm::PairStatus& s : engine.Engine().GetStatus())
        if (s.polling) ++polled;
      runningOnly = TimeRounds(page, rounds, calls, false);
      runningPaint = TimeRounds(page, rounds, calls, true);
      Report("engine on, all up to date", "refresh", runningOnly);
      Report("engine on, all up to date", "refresh and full cards' paint", runningPaint);
      std::printf(
          "  the first runs of all %d backups took %.1f s; %d of them are polled instead of watched "
          "(the system's limit of change-notification handles)\n",
          backups, secs, polled);
    }
  }

  engine.Engine().Stop();
  if (b.frame) {
    b.frame->Close(true);
    Pump(std::chrono::milliseconds(200));
  }
  engine.SetJobs({}, velm::MirrorOptions());
  doc.reset();
  UninstallUiServices();
  GetJobList().RunAllJobs();
  SetUiThreadId(std::thread::id());
  velm::ShutdownBackupService();

  if (rc == 0) {
    // The slower of the two states is the one held against the target, for
    // the step alone and for the step with a full paint of the cards.
    PrintRatio("time", "refresh", stoppedOnly, runningOnly, backups);
    PrintRatio("time-with-paint", "refresh and a full paint of the cards", stoppedPaint, runningPaint, backups);
  }
  if (g_asserts) {
    std::fprintf(stderr, "start_status: %d toolkit assertions\n", g_asserts);
    rc = 1;
  }
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  const int backups = kvbench::ArgInt(argc, argv, "--backups", 200);
  const int rounds = kvbench::ArgInt(argc, argv, "--rounds", 5);
  const int calls = kvbench::ArgInt(argc, argv, "--calls", 50);
  if (backups < 1 || backups > 1000 || rounds < 1 || calls < 1) {
    std::fprintf(stderr, "usage: start_status [--backups 1..1000] [--rounds R] [--calls C] [--folder DIR]\n");
    return 2;
  }
  fs::path dir;
  if (const char* folder = kvbench::ArgText(argc, argv, "--folder")) {
    dir = fs::path(folder) / ("kv-start-status-" + std::to_string(::getpid()));
  } else {
    dir = fs::temp_directory_path() / ("kv-start-status-" + std::to_string(::getpid()));
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir);

  wxSetAssertHandler(&OnWxAssert);
  if (!kvbench::StartToolkit("start_status", argv[0])) {
    fs::remove_all(dir, ec);
    return 98;
  }
  wxInitAllImageHandlers();
  const int rc = Run(backups, rounds, calls, dir);
  kvbench::StopToolkit();
  fs::remove_all(dir, ec);
  return rc;
}
