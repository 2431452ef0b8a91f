// The run history file (".log": one "R1" line per run). Input: the file's
// bytes. Every run read must write back to a line that reads back the same,
// and the history report must be made from whatever was read.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/RunHistory.h"
#include "engine/SyncState.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::wstring folder = kv::os::BytesToWide(kvfuzz::ScratchFolder());
  static const velm::MirrorPair pair = [] {
    velm::MirrorPair p;
    p.src = L"/fuzz/source";
    p.dst = L"/fuzz/target";
    return p;
  }();
  static const std::wstring path = velm::StateFilePath(folder, pair, velm::kHistorySuffix);
  kvfuzz::WriteFileBytes(path, data, size);

  std::vector<velm::RunRecord> runs;
  KVFUZZ_CHECK(velm::LoadRunHistory(folder, pair, runs));
  KVFUZZ_CHECK(runs.size() <= velm::kMaxHistoryRuns);
  for (const velm::RunRecord& run : runs) {
    KVFUZZ_CHECK(run.errors.size() <= velm::kMaxHistoryErrors);
    const std::wstring line = velm::FormatRunLine(run);
    KVFUZZ_CHECK(line.find(L'\n') == std::wstring::npos && line.find(L'\r') == std::wstring::npos);
    velm::RunRecord back;
    KVFUZZ_CHECK(velm::ParseRunLine(line, back));
    // Values the writer cannot hold (negative times and counts) come back as
    // 0; from then on the record is stable.
    KVFUZZ_CHECK(velm::FormatRunLine(back) == line);
    velm::RunRecord again;
    KVFUZZ_CHECK(velm::ParseRunLine(velm::FormatRunLine(back), again));
    KVFUZZ_CHECK(again == back);
  }
  for (bool onlyProblems : {false, true}) {
    const std::wstring report = velm::FormatRunHistory({pair}, {runs}, onlyProblems);
    if (!onlyProblems && !runs.empty()) KVFUZZ_CHECK(!report.empty());
  }
  return 0;
}
