// A throttled backup of 128 files of 256 KiB (BENCH_SCALE=small: 48) at
// 4 MiB/s, sampled once a second as the start page samples it. Prints the
// rate the copy kept and the median of the steady samples, each against the
// limit: on a machine whose disk keeps up both are near 1. The tests only
// hold the throttle to its upper bounds, which a slow machine cannot break;
// how close it comes to the limit depends on the machine, so it is measured
// here. There is no peer with the same sampling, so no ratio is printed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "BenchUtil.h"
#include "engine/BackupService.h"
#include "platform/os/Clock.h"
#include "platform/os/Encoding.h"

using namespace kvbench;

int main() {
  const int files = SmallScale() ? 48 : 128;
  const uint64_t fileBytes = 256 * 1024;
  const uint64_t limit = 4 * 1024 * 1024;
  const std::string work = MakeWorkDir("throttle");
  MakeDirs(work + "/src");
  Rng rng(7);
  for (int i = 0; i < files; ++i) WriteFileOfSize(work + "/src/f" + std::to_string(i) + ".bin", fileBytes, rng);

  velm::MirrorOptions defaults;
  defaults.stateFolder = kv::os::BytesToWide(work + "/state");
  defaults.bytesPerSecond = limit;
  velm::BackupJob job;
  job.name = L"throttled";
  job.pair.src = kv::os::BytesToWide(work + "/src");
  job.pair.dst = kv::os::BytesToWide(work + "/dst");
  job.pair.run = velm::Schedule::Start;
  velm::BackupService service;  // the program's own clock and time constants
  service.SetJobs({job}, defaults);

  const uint64_t total = static_cast<uint64_t>(files) * fileBytes;
  const uint64_t start = kv::os::TickCountMs();
  service.SampleRates(static_cast<int64_t>(start), service.GetStatus());
  if (!service.Start()) {
    std::fprintf(stderr, "throttle_bench: the engine did not start\n");
    return 1;
  }
  // The copy's end is looked for every 10 ms; the sampler is called once a
  // second, as the start page's timer does.
  uint64_t copied = 0, end = start;
  uint64_t next = start + 1000;
  while (copied < total) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::vector<velm::PairStatus> status = service.GetStatus();
    end = kv::os::TickCountMs();
    copied = status.at(0).bytesCopied;
    if (end >= next || copied == total) {
      service.SampleRates(static_cast<int64_t>(end), status);
      next += 1000;
    }
    if (end - start > 600000) {
      std::fprintf(stderr, "throttle_bench: the copy did not end within 10 minutes\n");
      return 1;
    }
  }
  service.Engine().Stop();

  velm::RateHistory h;
  service.GetRateHistory(0, h);
  // The newest sample holds the end of the copy; the others are steady.
  std::vector<float> steady;
  for (size_t i = 1; i < h.count; ++i) steady.push_back(h.Recent(i));
  std::sort(steady.begin(), steady.end());
  const double kept = static_cast<double>(total) * 1000.0 / static_cast<double>(end - start);
  const double median = steady.empty() ? 0 : steady[steady.size() / 2];
  std::printf("throttle: %llu bytes at a limit of %llu B/s in %llu ms\n", static_cast<unsigned long long>(total),
              static_cast<unsigned long long>(limit), static_cast<unsigned long long>(end - start));
  std::printf("throttle: kept rate / limit %.3f\n", kept / static_cast<double>(limit));
  std::printf("throttle: median sample / limit %.3f (%zu samples)\n", median / static_cast<double>(limit),
              steady.size());
  RemoveTree(work);
  return 0;
}
