#include "engine/BackupService.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <utility>

#include "engine/RunControl.h"

#if __has_include("engine/ZipBackup.h")
#include "engine/ZipBackup.h"
#define KV_HAVE_ZIP_BACKUP 1
#endif

namespace velm {

// ---- RateHistory ----

void RateHistory::AddSample(std::int64_t nowMs, std::uint64_t bytes) {
  if (hasBase && nowMs >= baseMs && bytes >= baseBytes) {
    // Unsigned difference: exact for any pair with nowMs >= baseMs.
    const std::uint64_t dt = static_cast<std::uint64_t>(nowMs) - static_cast<std::uint64_t>(baseMs);
    if (dt < static_cast<std::uint64_t>(kRateSampleMs)) return;
    const double rate = static_cast<double>(bytes - baseBytes) * 1000.0 / static_cast<double>(dt);
    const auto value = static_cast<float>(rate);
    const std::uint64_t n = std::min<std::uint64_t>(dt / static_cast<std::uint64_t>(kRateSampleMs), kRateSamples);
    for (std::uint64_t k = 0; k < n; ++k) {
      samples[head % kRateSamples] = value;
      head = (head + 1) % kRateSamples;
      count = std::min<std::uint64_t>(count + 1, kRateSamples);
    }
  } else {
    hasBase = true;
  }
  baseMs = nowMs;
  baseBytes = bytes;
}

float RateHistory::Recent(std::size_t i) const {
  if (i >= count || i >= kRateSamples) return 0.0f;
  const std::uint64_t at = (head % kRateSamples + kRateSamples - 1 - i) % kRateSamples;
  return samples[at];
}

float RateHistory::Newest() const { return Recent(0); }

// ---- the program's shadow-copy option ----

namespace {

std::mutex g_vssReaderMutex;  // leaf lock: held only to copy the reader
UseVssOptionReader g_vssReader;

}  // namespace

void SetUseVssOptionReader(UseVssOptionReader reader) {
  std::lock_guard<std::mutex> lock(g_vssReaderMutex);
  g_vssReader = std::move(reader);
}

bool ReadUseVssOption() {
  UseVssOptionReader reader;
  {
    std::lock_guard<std::mutex> lock(g_vssReaderMutex);
    reader = g_vssReader;
  }
  return reader ? reader() : true;
}

// ---- BackupService ----

BackupService::BackupService() : BackupService(RealEngineClock()) {}

BackupService::BackupService(EngineClock clock) : engine(std::make_unique<MirrorEngine>(std::move(clock))) {}

BackupService::~BackupService() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    rates.clear();
    defaults = MirrorOptions{};
    jobs.clear();
  }
  engine->Stop();
}

void BackupService::SetJobs(const std::vector<BackupJob>& newJobs, const MirrorOptions& newDefaults) {
  // Read before the lock: the reader is the application's code.
  const bool programVss = ReadUseVssOption();
  std::lock_guard<std::mutex> lock(mutex);
  if (&newJobs != &jobs) jobs = newJobs;
  if (&newDefaults != &defaults) defaults = newDefaults;
  if (programVss) defaults.useVss = true;
  if (defaults.stateFolder.empty()) defaults.stateFolder = GetDefaultStateFolder();
  std::vector<MirrorPair> pairs;
  pairs.reserve(jobs.size());
  for (const BackupJob& job : jobs) pairs.push_back(job.pair);
  engine->SetPairs(std::move(pairs), defaults);
  rates.resize(jobs.size());
}

bool BackupService::Start(bool paused, std::size_t requested) {
  std::lock_guard<std::mutex> lock(mutex);
  return engine->Start(paused, requested);
}

void BackupService::PauseAll() { engine->PauseAll(); }

void BackupService::Resume() { engine->Resume(); }

EngineState BackupService::GetState() { return engine->GetState(); }

void BackupService::SampleRates(std::int64_t nowMs, const std::vector<PairStatus>& statuses) {
  std::lock_guard<std::mutex> lock(mutex);
  if (rates.size() != statuses.size()) rates.assign(statuses.size(), RateHistory{});
  for (std::size_t i = 0; i < statuses.size(); ++i) rates[i].AddSample(nowMs, statuses[i].bytesCopied);
}

float BackupService::CurrentRate(std::size_t i) {
  std::lock_guard<std::mutex> lock(mutex);
  if (i >= rates.size()) return 0.0f;
  const RateHistory& h = rates[i];
  const std::uint64_t look = std::min<std::uint64_t>(h.count, kRateRecentSamples);
  for (std::uint64_t k = 0; k < look; ++k) {
    if (h.Recent(static_cast<std::size_t>(k)) > 0.0f) return h.Newest();
  }
  return 0.0f;
}

std::vector<BackupJob> BackupService::GetJobs() {
  std::lock_guard<std::mutex> lock(mutex);
  return jobs;
}

MirrorOptions BackupService::GetDefaults() {
  std::lock_guard<std::mutex> lock(mutex);
  return defaults;
}

bool BackupService::GetRateHistory(std::size_t i, RateHistory& out) {
  std::lock_guard<std::mutex> lock(mutex);
  if (i >= rates.size()) return false;
  out = rates[i];
  return true;
}

// ---- the process-wide service ----

namespace {

// Constant-initialised, so both outlive every exit handler.
std::mutex g_serviceMutex;
BackupService* g_service = nullptr;  // owned; released by ShutdownBackupService
bool g_shutDown = false;
std::once_flag g_runnerOnce;

void ShutdownAtExit() { ShutdownBackupService(); }

}  // namespace

BackupService& GetBackupService() {
  std::call_once(g_runnerOnce, [] {
#ifdef KV_HAVE_ZIP_BACKUP
    SetArchiveRunner(&RunZipBackup);
#endif
  });
  std::lock_guard<std::mutex> lock(g_serviceMutex);
  if (g_shutDown) throw std::logic_error("GetBackupService called after ShutdownBackupService");
  if (!g_service) {
    // The run gate must outlive the exit handler below, which may still
    // cancel a run that holds it: a function-local static constructed
    // before the handler is registered is destroyed after it runs.
    (void)RunGate();
    auto service = std::make_unique<BackupService>();
    // Registered once, since g_shutDown keeps a second service from being
    // made. Should registering fail, the owner's explicit shutdown still works.
    (void)std::atexit(&ShutdownAtExit);
    g_service = service.release();
  }
  return *g_service;
}

void ShutdownBackupService() {
  BackupService* service;
  {
    std::lock_guard<std::mutex> lock(g_serviceMutex);
    g_shutDown = true;
    service = std::exchange(g_service, nullptr);
  }
  // Outside the lock: the engine joins its threads here.
  delete service;
}

bool BackupServiceIsShutDown() {
  std::lock_guard<std::mutex> lock(g_serviceMutex);
  return g_shutDown;
}

}  // namespace velm
