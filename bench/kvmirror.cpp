// Mirrors SRC into DST the way a backup run does: plan the whole tree, execute
// copies and updates as they are planned, deletions after the walk. Used by the
// benchmarks as Kelvaro's side.
#include <cstdio>
#include <string>
#include <vector>

#include "engine/Executor.h"
#include "engine/MirrorOptions.h"
#include "engine/MirrorPlanner.h"
#include "platform/os/CaseProbe.h"
#include "platform/os/Encoding.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kvmirror SRC DST\n");
    return 2;
  }
  const std::wstring src = kv::os::BytesToWide(argv[1]);
  const std::wstring dst = kv::os::BytesToWide(argv[2]);

  velm::MirrorOptions options;  // class defaults: mirror, permanent deletion like rsync --delete
  options.deleteExtra = true;
  options.deleteMode = velm::DeleteMode::Permanent;

  const bool foldCase = kv::os::FolderFoldsCase(dst);
  velm::RunStats stats;
  velm::CopyPipeline pipeline;
  pipeline.batchCopies = true;  // as a backup run of a mirror does
  std::vector<velm::MirrorOp> deletions;
  velm::OpSink sink = [&](const velm::MirrorOp& planned) {
    if (planned.kind == velm::MirrorOpKind::Delete || planned.kind == velm::MirrorOpKind::FolderInfo) {
      deletions.push_back(planned);
      return true;
    }
    velm::MirrorOp op = planned;
    return velm::ExecuteOp(src, dst, op, options, nullptr, stats, pipeline, nullptr);
  };
  std::wstring errorSide;
  uint64_t counters[2] = {0, 0};
  if (!velm::PlanMirror(src, dst, L"", options, nullptr, sink, &errorSide, counters, foldCase)) {
    std::fprintf(stderr, "kvmirror: planning failed (%ls)\n", errorSide.c_str());
    return 1;
  }
  for (auto& op : deletions) velm::ExecuteOp(src, dst, op, options, nullptr, stats, pipeline, nullptr);
  velm::FlushNewNames(stats, pipeline);
  std::printf("seen %llu/%llu copied %d deleted %d failed %d bytes %llu\n",
              static_cast<unsigned long long>(counters[0]), static_cast<unsigned long long>(counters[1]), stats.copied,
              stats.deleted, stats.failed, static_cast<unsigned long long>(stats.bytesCopied));
  if (stats.failed != 0) {
    std::fprintf(stderr, "kvmirror: %d errors, first %d at %ls\n", stats.failed, stats.firstErrorCode,
                 stats.firstErrorPath.c_str());
    return 1;
  }
  return 0;
}
