// The preview's list while 100,000 rows arrive: the dialog compares a
// source of 100,000 new files (into an empty target) and takes the rows
// every 150 ms, as it does for the user. Measured per round: the time until
// the comparison ended, the longest gap between two of the dialog's own
// timer ticks, and the longest stall of the event loop as a 20 ms probe
// timer sees it (its longest gap beyond its period). Needs a display:
// run-list starts it on an X server of its own.
//
//   preview_list [--files N] [--rounds R] [--folder DIR]
//
// Prints the figures and `ratio preview/rows-100k tick-gap` (the longest
// tick gap against 200 ms: the 150 ms period plus 50 ms of lateness allowed)
// and `stall` (the probe's longest stall against 100 ms); below 1 the list
// stayed responsive. There is no other program to compare with.
#include <wx/timer.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchUtil.h"
#include "WxBench.h"
#include "app/Options.h"
#include "framework/ui/WinApp.h"
#include "pages/BackupCompareDlg.h"
#include "platform/os/Encoding.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Round {
  double compareMs = 0, tickGapMs = 0, stallMs = 0;
  std::size_t rows = 0;
  int ticks = 0;
  bool capNamed = false;
};

Round RunRound(const velm::BackupJob& job, const velm::MirrorOptions& defaults) {
  Round r;
  CBackupCompareDlg dlg({job}, defaults, 0);
  Clock::time_point opened;
  Clock::time_point lastProbe;
  double stall = 0;
  wxTimer probe;
  probe.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    const Clock::time_point now = Clock::now();
    stall = std::max(stall, std::chrono::duration<double, std::milli>(now - lastProbe).count() - 20.0);
    lastProbe = now;
  });
  wxTimer watch;
  bool started = false;
  watch.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    if (!started) {
      started = true;
      opened = Clock::now();
      lastProbe = opened;
      probe.Start(20);
      return;
    }
    if (dlg.IsBusy() || dlg.IsTimerRunning()) return;
    r.compareMs = std::chrono::duration<double, std::milli>(Clock::now() - opened).count();
    probe.Stop();
    watch.Stop();
    r.rows = dlg.GetRows().size();
    r.ticks = dlg.GetTickCount();
    r.tickGapMs = static_cast<double>(dlg.GetLongestTickGapMs());
    r.stallMs = std::max(0.0, stall);
    r.capNamed = dlg.GetStatusText().Find(L"100000") >= 0;
    dlg.OnCancel();
  });
  watch.Start(10);
  dlg.DoModal();
  return r;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void Ratio(const char* metric, const std::vector<double>& values, double target) {
  const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
  std::printf("ratio preview/rows-100k %s %.2f spread %.2f-%.2f\n", metric, Median(values) / target, *lo / target,
              *hi / target);
}

}  // namespace

int main(int argc, char** argv) {
  const int files = kvbench::ArgInt(argc, argv, "--files", 100000);
  const int rounds = kvbench::ArgInt(argc, argv, "--rounds", 5);
  const char* folder = kvbench::ArgText(argc, argv, "--folder");
  const fs::path dir = fs::path(folder ? folder : fs::temp_directory_path().string()) /
                       ("kv-preview-list-" + std::to_string(::getpid()));
  std::error_code ec;
  fs::remove_all(dir, ec);
  const int folders = std::max(1, files / 200);
  for (int i = 0; i < files; ++i) {
    const fs::path sub = dir / "src" / ("d" + std::to_string(i % folders));
    if (i < folders) fs::create_directories(sub);
    std::ofstream(sub / ("f" + std::to_string(i) + ".dat")) << i;
  }
  if (!kvbench::StartToolkit("preview_list", argv[0])) {
    fs::remove_all(dir, ec);
    return 98;
  }
  int rc = 0;
  {
    CWinApp app(L"Kelvaro");
    g_Options = COptions();
    velm::BackupJob job;
    job.name = L"Benchmark";
    job.pair.src = kv::os::BytesToWide((dir / "src").string());
    job.pair.dst = kv::os::BytesToWide((dir / "dst").string());
    velm::MirrorOptions defaults;
    defaults.stateFolder = kv::os::BytesToWide((dir / "state").string());
    std::vector<double> compare, gap, stall;
    std::printf("preview/rows-100k: %d new files in %d folders, rows taken every 150 ms; %d rounds\n", files, folders,
                rounds);
    for (int k = 0; k < rounds; ++k) {
      const Round r = RunRound(job, defaults);
      std::printf("  round %d: %zu rows in %.0f ms, %d ticks, longest tick gap %.0f ms, longest stall %.0f ms%s\n",
                  k + 1, r.rows, r.compareMs, r.ticks, r.tickGapMs, r.stallMs,
                  r.capNamed ? ", the status names the cap" : "");
      if (r.rows < std::min<std::size_t>(static_cast<std::size_t>(files), kPreviewRowLimit)) rc = 1;
      compare.push_back(r.compareMs);
      gap.push_back(r.tickGapMs);
      stall.push_back(r.stallMs);
    }
    std::printf("  compare %.0f ms median; target: ticks within 200 ms of each other, stalls under 100 ms\n",
                Median(compare));
    Ratio("tick-gap", gap, 200.0);
    Ratio("stall", stall, 100.0);
  }
  kvbench::StopToolkit();
  fs::remove_all(dir, ec);
  return rc;
}
