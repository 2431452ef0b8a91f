// Synchronises folders A and B in both directions the way a two-way backup
// run does: load the saved state, plan the whole tree, execute each operation
// as it is planned, merge the new states and save them when they changed.
// Kelvaro's side of the two-way benchmark.
//   kvtwoway [-t THREADS] A B STATEFILE
// THREADS sets the listing threads of the walk (1: the walk lists every
// folder itself; "max": the most the engine chooses by itself, on an idle
// machine; up to 8), whatever the machine's load; without it the
// engine chooses by the disks and the load, as a backup run does.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "engine/Executor.h"
#include "engine/FsHelpers.h"
#include "engine/ListingPrefetch.h"
#include "engine/MirrorOptions.h"
#include "engine/SyncState.h"
#include "engine/TwoWayPlanner.h"
#include "platform/os/CaseProbe.h"
#include "platform/os/Encoding.h"

int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[1]) == "-t") {
    velm::OverrideListingThreads(std::string(argv[2]) == "max"
                                     ? velm::kAutoListingThreads
                                     : static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)));
    argv += 2;
    argc -= 2;
  }
  if (argc != 4) {
    std::fprintf(stderr, "usage: kvtwoway [-t THREADS] A B STATEFILE\n");
    return 2;
  }
  const std::wstring a = kv::os::BytesToWide(argv[1]);
  const std::wstring b = kv::os::BytesToWide(argv[2]);
  const std::wstring statePath = kv::os::BytesToWide(argv[3]);

  velm::MirrorOptions options;
  options.mode = velm::SyncMode::TwoWay;
  options.deleteExtra = true;
  options.deleteMode = velm::DeleteMode::Permanent;
  options.conflict = velm::ConflictRule::Newer;

  velm::SyncState state;
  velm::LoadSyncState(statePath, state);  // a missing file is a first run
  const bool foldCase = kv::os::FolderFoldsCase(b);
  velm::RunStats stats;
  velm::CopyPipeline pipeline;
  std::vector<velm::SyncStateChange> changes;
  // The new state is about as large as the old one; growing the list by
  // doubling would hold both the old and the new array at the largest step.
  changes.reserve(state.size() + state.size() / 16);
  velm::OpSink sink = [&](const velm::MirrorOp& planned) {
    velm::MirrorOp op = planned;
    bool go = velm::ExecuteOp(a, b, op, options, nullptr, stats, pipeline, nullptr);
    if (!op.ok) planned.ok = false;
    return go;
  };
  std::wstring errorSide;
  uint64_t counters[2] = {0, 0};
  if (!velm::PlanTwoWay(a, b, L"", options, &state, nullptr, sink, &errorSide, counters, &changes, foldCase)) {
    std::fprintf(stderr, "kvtwoway: planning failed (%ls)\n", errorSide.c_str());
    return 1;
  }
  velm::FlushNewNames(stats, pipeline);
  // Nothing changed: the state file already holds what the merge would give.
  const bool stored = velm::StatPath(statePath).exists;
  if (!stored || !velm::SyncStateMatches(state, changes, true)) {
    velm::MergeSyncState(state, std::move(changes), true);
    if (!velm::SaveSyncState(statePath, state)) {
      std::fprintf(stderr, "kvtwoway: cannot save the state\n");
      return 1;
    }
  }
  std::printf("seen %llu/%llu copied %d deleted %d failed %d\n", static_cast<unsigned long long>(counters[0]),
              static_cast<unsigned long long>(counters[1]), stats.copied, stats.deleted, stats.failed);
  if (stats.failed != 0) {
    std::fprintf(stderr, "kvtwoway: %d errors, first %d at %ls\n", stats.failed, stats.firstErrorCode,
                 stats.firstErrorPath.c_str());
    return 1;
  }
  return 0;
}
